// The festival mics: their state, the talkback preview with locked paths
// left alone, the choice checked and saved, the talkback set-up and Talk.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/assistant/made.h"
#include "internal/base/text.h"
#include "internal/festival/festival.h"
#include "internal/stage/service.h"

namespace tovanel::festival {

namespace {

constexpr double kDefaultDuck = 15;
constexpr double kMostDuck = 40;
constexpr std::string_view kChooseTalkback = "choose the talkback mic first";

bool announcingIn(const changeover::Mics& m) { return !m.Ducked.empty() || m.AnnounceWas.has_value(); }

std::string mainPath(std::string_view strip, int n) {
  return std::string(strip) + "/main/" + std::to_string(n) + "/on";
}

// The mains 1 to 4 the strip is assigned to: present and not 0, as the
// set-up reads them (a missing assignment is one it leaves alone).
std::vector<int> mainsOf(const assistant::Values& values, std::string_view strip) {
  std::vector<int> on;
  if (strip.empty()) return on;
  for (int n = 1; n <= 4; ++n) {
    const auto v = values.Num(mainPath(strip, n));
    if (v && *v != 0) on.push_back(n);
  }
  return on;
}

// "main 1", "mains 1 and 3", "mains 1, 2 and 4".
std::string mainsInWords(const std::vector<int>& mains) {
  std::string out = mains.size() == 1 ? "main " : "mains ";
  for (size_t i = 0; i < mains.size(); ++i) {
    if (i > 0) out += i + 1 == mains.size() ? " and " : ", ";
    out += std::to_string(mains[i]);
  }
  return out;
}

}  // namespace

Festival::Festival(Parts parts) : parts_(std::move(parts)) {}

stage::Service* Festival::Stage() const { return parts_.Stage.get(); }

void to_json(base::Json& j, const MicsResp& v) {
  j = base::Json::object();
  changeover::to_json(j["mics"], v.Mics);
  base::Json strips = base::Json::array();
  for (const auto& s : v.Strips) {
    base::Json one;
    changeover::to_json(one, s);
    strips.push_back(std::move(one));
  }
  j["strips"] = std::move(strips);
  j["mixes"] = v.Mixes;
  j["setup"] = v.Setup;
  if (!j["setup"].is_array()) j["setup"] = base::Json::array();
  j["changes"] = v.Changes;
  j["token"] = v.Token;
  j["house"] = v.House;
  if (!j["house"].is_array()) j["house"] = base::Json::array();
  j["set_up"] = v.SetUp;
  j["talking"] = v.Talking;
  j["announcing"] = v.Announcing;
  if (v.Guessed) j["guessed"] = true;
}

// Channel 1-40 or aux input 1-8 as /ch/N or /aux/N (leading zeros allowed).
static bool stripPath(std::string_view path) {
  int most = 0;
  if (path.starts_with("/ch/")) {
    path.remove_prefix(4);
    most = 40;
  } else if (path.starts_with("/aux/")) {
    path.remove_prefix(5);
    most = 8;
  } else {
    return false;
  }
  if (path.empty()) return false;
  int n = 0;
  for (char c : path) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    if (n > most) return false;  // bounded before it can grow
  }
  return n >= 1;
}

std::pair<changeover::Changes, std::vector<std::string>> Festival::talkbackPlan(
    const assistant::Values& values, std::string_view talkback, const std::vector<std::string>& mixes) const {
  auto [planned, lines] = changeover::TalkbackPlan(values, talkback, mixes);
  if (!parts_.Stage) return {planned, lines};
  changeover::Changes kept;
  std::set<std::string> noted;
  std::vector<std::string> locked;
  for (auto& c : planned) {
    const std::string why = parts_.Stage->LockedWhy(c.Path);
    if (why.empty()) {
      kept.push_back(std::move(c));
      continue;
    }
    if (noted.insert(why).second) locked.push_back("Locked, so left alone: " + why);
  }
  lines.insert(lines.end(), locked.begin(), locked.end());
  return {kept, lines};
}

base::Result<MicsResp> Festival::Mics() const {
  if (!parts_.Stage || !parts_.Stage->Assistant || !parts_.Lineup)
    return std::unexpected(base::NewError(std::string(kMicsNeedServices)));
  const assistant::Model model = parts_.Stage->Assistant->Model();
  const assistant::Values& values = *model.Values;
  auto [lineup, read_err] = parts_.Lineup->Get();
  (void)read_err;  // an unread file shows as an empty line-up; every save says why

  MicsResp out;
  out.Strips = changeover::Strips(values);
  out.Mics = lineup.Mics;
  if (out.Mics.Talkback.empty() && out.Mics.Announce.empty() && out.Mics.Music.empty()) {
    out.Mics = changeover::GuessMics(out.Mics, out.Strips);
    out.Guessed = !out.Mics.Talkback.empty() || !out.Mics.Announce.empty() || !out.Mics.Music.empty();
  }
  if (out.Mics.DuckDB <= 0) out.Mics.DuckDB = kDefaultDuck;
  const std::vector<std::string> mixes = changeover::MonitorMixes(values);
  out.Mixes = static_cast<int>(mixes.size());
  auto [changes, lines] = talkbackPlan(values, out.Mics.Talkback, mixes);
  out.Setup = std::move(lines);
  out.Changes = static_cast<int>(changes.size());
  out.Token = stage::PlanToken(changes);
  out.Talking = !out.Mics.Talkback.empty() && !values.On(out.Mics.Talkback + "/mute");
  out.House = mainsOf(values, out.Mics.Talkback);
  const std::string mute = out.Mics.Talkback + "/mute";
  out.SetUp = !out.Mics.Talkback.empty() && out.House.empty() &&
              std::all_of(changes.begin(), changes.end(), [&](const auto& c) { return c.Path == mute; });
  out.Announcing = announcingIn(lineup.Mics);
  return out;
}

base::Json Festival::State() const {
  auto st = Mics();
  return st ? base::Json(*st) : base::Json(MicsResp{});
}

base::Error Festival::SaveMics(const changeover::Mics& choice) {
  std::vector<const std::string*> paths = {&choice.Talkback, &choice.Announce};
  for (const auto& m : choice.Music) paths.push_back(&m);
  for (const std::string* p : paths) {
    if (!p->empty() && !stripPath(*p)) return base::NewError(base::Quote(*p) + " isn't a channel or aux");
  }
  if (!choice.Talkback.empty() && choice.Talkback == choice.Announce) {
    return base::NewError("talkback and announcements need a mic each");
  }
  if (choice.DuckDB < 0 || choice.DuckDB > kMostDuck) return base::NewError("duck the music by up to 40 dB");
  if (!parts_.Lineup) return base::NewError(std::string(kMicsNeedServices));
  auto [after, err] = parts_.Lineup->Update([&](changeover::Lineup& l) {
    if (announcingIn(l.Mics)) return base::NewError("an announcement is on: end it first");
    l.Mics.Talkback = choice.Talkback;
    l.Mics.Announce = choice.Announce;
    l.Mics.Music = choice.Music;
    l.Mics.DuckDB = choice.DuckDB;
    return base::Error();
  });
  return err;
}

base::Result<Made> Festival::SetUpTalkback(const assistant::Context& ctx, int expect, std::string_view token) {
  auto st = Mics();
  if (!st) return std::unexpected(st.error());
  if (st->Mics.Talkback.empty()) return std::unexpected(base::NewError(std::string(kChooseTalkback)));
  const assistant::Model model = parts_.Stage->Assistant->Model();
  auto [changes, lines] = talkbackPlan(*model.Values, st->Mics.Talkback, changeover::MonitorMixes(*model.Values));
  // The token the page was shown goes with the count: as many changes to
  // other settings are as stale as another count.
  if (expect != static_cast<int>(changes.size()) || (!token.empty() && token != stage::PlanToken(changes))) {
    return std::unexpected(ErrTalkbackStale);
  }
  if (changes.empty()) return Made{.State = std::make_shared<const base::Json>(*st)};
  auto applied = parts_.Stage->Apply(ctx, "set up talkback to the monitors", changes);
  if (!applied) return std::unexpected(applied.error());
  // Taken but unsure is made: the mics are remembered as for a confirmed
  // set-up, so the page no longer offers the set-up again.
  const assistant::Entry& entry = applied->Entry;
  const changeover::Mics shown = st->Mics;
  (void)parts_.Lineup->Update([&](changeover::Lineup& l) {
    if (!l.Mics.Talkback.empty()) return base::Error();
    // What an announcement under way remembers stays: clearing it would
    // leave the music down with nothing to bring it back from.
    changeover::Mics next = shown;
    next.Ducked = l.Mics.Ducked;
    next.AnnounceWas = l.Mics.AnnounceWas;
    l.Mics = std::move(next);
    return base::Error();
  });
  return Made{.Entry = entry,
              .State = std::make_shared<const base::Json>(State()),
              .Strip = shown.Talkback,
              .Changes = static_cast<int>(changes.size()),
              .Warning = assistant::WarningOf(*applied)};
}

base::Error Festival::talkReachesHouse(const MicsResp& st) const {
  if (st.House.empty()) return base::Error();
  const std::string& strip = st.Mics.Talkback;
  const assistant::Model model = parts_.Stage->Assistant->Model();
  const std::string said = "Talk would reach the house: " + changeover::nameOf(*model.Values, strip) + " is still on " +
                           mainsInWords(st.House);
  // A lock on an assignment keeps it on the main whatever the set-up does:
  // the way out is the lock first.
  for (int n : st.House) {
    const std::string why = parts_.Stage->LockedWhy(mainPath(strip, n));
    if (!why.empty()) {
      return base::NewError(said + ", which a lock keeps (" + why +
                            "). Unlock it on the Back Panel first, then set up talkback on the Talkback page.");
    }
  }
  return base::NewError(said + ". Set up talkback on the Talkback page first: it takes the mic off the mains.");
}

base::Result<Made> Festival::Talk(const assistant::Context& ctx, bool on) {
  auto st = Mics();
  if (!st) return std::unexpected(st.error());
  if (st->Mics.Talkback.empty()) return std::unexpected(base::NewError(std::string(kChooseTalkback)));
  // Closing is never refused: it is how a mic open in the house is shut.
  if (on) {
    if (base::Error err = talkReachesHouse(*st)) return std::unexpected(err);
  }
  auto applied = parts_.Stage->Apply(ctx, on ? "talkback on" : "talkback off",
                                     {{.Path = st->Mics.Talkback + "/mute", .Value = osc::Value(on ? 0.0 : 1.0)}});
  if (!applied) return std::unexpected(applied.error());
  std::string warning = assistant::WarningOf(*applied);
  return Made{.Entry = std::move(applied->Entry),
              .State = std::make_shared<const base::Json>(State()),
              .Warning = std::move(warning)};
}

}  // namespace tovanel::festival
