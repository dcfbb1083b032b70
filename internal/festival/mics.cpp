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

#include <fmt/format.h>

#include "internal/assistant/made.h"
#include "internal/assistant/model.h"
#include "internal/base/text.h"
#include "internal/festival/festival.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/people.h"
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

// "A", "A and B", "A, B and C".
std::string andList(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// The number of a main's path (/main/3: 3), else 0.
int mainNumber(std::string_view path) {
  if (!path.starts_with("/main/") || path.size() != 7) return 0;
  const char c = path[6];
  return c >= '1' && c <= '4' ? c - '0' : 0;
}

// Where the audience hears the console: the mains, and every matrix a main
// feeds (a front fill, a delay line, the lobby), through the main's send or
// the matrix's direct input, and every matrix the Mixes page calls a house
// fill whether or not a main feeds it. Talk into any of them is Talk into
// the house.
class House {
 public:
  House(const assistant::Model& model, std::set<std::string, std::less<>> fills)
      : model_(model), fills_(std::move(fills)) {
    for (int n = 1; n <= 8; ++n) {
      const std::string mtx = fmt::format("/mtx/{}", n);
      if (model.Values->On(mtx + "/dir/on")) {
        const std::string in = model.Values->Str(mtx + "/dir/in");
        const size_t dot = in.find('.');
        if (dot != std::string::npos) {
          std::string from = fmt::format("/{}/{}", base::ToLower(in.substr(0, dot)), in.substr(dot + 1));
          direct_[from].push_back(mtx);
        }
      }
    }
    for (int n = 1; n <= 4; ++n) {
      const assistant::Strip* main = model.StripAt(fmt::format("/main/{}", n));
      if (main == nullptr) continue;
      for (const auto& r : main->Sends) carries_.emplace(r.To, n);
      if (auto it = direct_.find(main->Path); it != direct_.end()) {
        for (const auto& mtx : it->second) carries_.emplace(mtx, n);
      }
    }
  }

  // How the signal sent into a bus or matrix reaches the house, in words
  // that follow the mix's name: "carries main 1", "reaches main 2", "is a
  // house fill", "reaches the house through Front fill"; none when it
  // can't. Main is 0 for a house fill no main feeds. Every route
  // that is on counts whatever its level, mute or tap: a fader pushed up
  // or a mute let go mid-show would open it. The model's own reach follows
  // bus sends only, and the house includes matrices, so the walk is its own.
  struct Reach {
    int Main = 0;  // the main heard
    std::string Words{};
  };
  std::optional<Reach> From(std::string_view mix) const {
    if (auto it = carries_.find(mix); it != carries_.end()) {
      return Reach{it->second, "carries " + mainsInWords({it->second})};
    }
    if (fills_.contains(mix)) return Reach{0, "is a house fill"};
    std::set<std::string, std::less<>> seen{std::string(mix)};
    std::vector<std::string> todo{std::string(mix)};
    while (!todo.empty()) {
      const std::string at = std::move(todo.back());
      todo.pop_back();
      const assistant::Strip* s = model_.StripAt(at);
      if (s == nullptr) continue;
      for (const auto& r : s->Mains) {
        if (const int n = mainNumber(r.To)) return Reach{n, "reaches " + mainsInWords({n})};
      }
      std::vector<std::string> next;
      for (const auto& r : s->Sends) next.push_back(r.To);
      if (auto it = direct_.find(at); it != direct_.end()) {
        next.insert(next.end(), it->second.begin(), it->second.end());
      }
      for (const auto& to : next) {
        // A matrix a main feeds carries that main, it doesn't reach it:
        // what the mix reaches through it is the house.
        const auto carried = carries_.find(to);
        if (carried != carries_.end() || fills_.contains(to)) {
          const assistant::Strip* m = model_.StripAt(to);
          return Reach{carried != carries_.end() ? carried->second : 0,
                       "reaches the house through " + (m ? m->Label : to)};
        }
        if (seen.insert(to).second) todo.push_back(to);
      }
    }
    return std::nullopt;
  }

 private:
  const assistant::Model& model_;
  std::map<std::string, int, std::less<>> carries_;                      // matrix to the main it carries
  std::map<std::string, std::vector<std::string>, std::less<>> direct_;  // a source to the matrices it feeds directly
  std::set<std::string, std::less<>> fills_;                             // matrices the Mixes page calls the house
};

// The matrices the Mixes page shows as the house ("a house fill: Front
// fill"), by its own rule, so the two never disagree on what the audience
// hears.
std::set<std::string, std::less<>> houseFills(const stage::Service& svc, const assistant::Model& model) {
  std::set<std::string, std::less<>> out;
  const stage::mixes::MixesCtx ctx = stage::mixes::mixesCtxFor(svc, std::make_shared<const assistant::Model>(model));
  for (int n = 1; n <= 8; ++n) {
    const std::string path = fmt::format("/mtx/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    if (s != nullptr && ctx.classify(*s).Use == "house") out.insert(path);
  }
  return out;
}

// One way from the talkback strip into the house, opened by a switch of
// the strip's own: a main assignment, or a send into a mix that reaches
// the house. Turning that switch off closes the way without touching the
// mix, which is somebody else's (the vocal group, the front fill).
struct Way {
  std::string Switch{};  // /ch/1/main/1/on, /ch/1/send/5/on
  int Main = 0;          // the main heard
  std::string Into{};    // a send's mix label; "" for a main assignment
  std::string Words{};   // a send's "carries main 1", "reaches main 2"
};

std::vector<Way> waysIn(const assistant::Model& model, const House& house, std::string_view strip) {
  std::vector<Way> out;
  const assistant::Strip* s = model.StripAt(strip);
  if (s == nullptr) return out;
  for (const int n : mainsOf(*model.Values, strip)) out.push_back({.Switch = mainPath(strip, n), .Main = n});
  for (const auto& r : s->Sends) {
    auto reach = house.From(r.To);
    if (!reach) continue;
    out.push_back({.Switch = changeover::sendPath(strip, r.To) + "/on",
                   .Main = reach->Main,
                   .Into = r.ToLabel.empty() ? r.To : r.ToLabel,
                   .Words = std::move(reach->Words)});
  }
  return out;
}

// "TB is still on main 3 and sends to Vocals (it reaches main 1)".
std::string waysInWords(std::string_view name, const std::vector<Way>& ways) {
  std::vector<int> mains;
  std::vector<std::string> sends;
  for (const Way& w : ways) {
    if (w.Into.empty()) {
      mains.push_back(w.Main);
    } else {
      sends.push_back(w.Into + " (it " + w.Words + ")");
    }
  }
  std::string out(name);
  if (!mains.empty()) out += " is still on " + mainsInWords(mains);
  if (!mains.empty() && !sends.empty()) out += " and";
  if (!sends.empty()) out += " sends to " + andList(sends);
  return out;
}

// A matrix is somebody's monitor mix only when the band file or the person
// says so: a matrix's name alone says too little ("Front fill" is the house).
bool saidMonitor(const stage::MixGuess& g) {
  return stage::PersonalMixType(g.Type) && (g.Why == "the band file's" || g.Why == "set by hand");
}

}  // namespace

// The talkback set-up on one reading of the console.
struct Festival::Setup {
  changeover::Changes Changes{};     // less those a lock covers
  std::vector<std::string> Lines{};  // the plan's, then one per lock's reason
  std::vector<std::string> Mixes{};  // the monitor mixes talkback reaches
};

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
  if (!v.Ways.empty()) j["ways"] = v.Ways;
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

std::vector<std::string> Festival::monitorMixes(const assistant::Model& model) const {
  std::vector<std::string> out;
  const stage::MixTyper typer = stage::mixes::TyperOf(*parts_.Stage, model);
  const std::vector<std::string> named = changeover::MonitorMixes(*model.Values);
  auto add = [&](std::string_view kind, int count) {
    for (int n = 1; n <= count; ++n) {
      const std::string path = fmt::format("/{}/{}", kind, n);
      const assistant::Strip* strip = model.StripAt(path);
      if (strip == nullptr) continue;
      const stage::MixGuess g = typer.Of(*strip);
      // A type set by hand is the last word, a bus's name the guess below it.
      const bool by_name = std::find(named.begin(), named.end(), path) != named.end();
      const bool monitor = g.Why == "set by hand" ? stage::PersonalMixType(g.Type) : saidMonitor(g) || by_name;
      if (monitor) out.push_back(path);
    }
  };
  add("mtx", 8);
  add("bus", 16);
  return out;
}

Festival::Setup Festival::talkbackPlan(const assistant::Model& model, std::string_view talkback) const {
  Setup out;
  if (!parts_.Stage) return out;
  const assistant::Values& values = *model.Values;
  const House house(model, houseFills(*parts_.Stage, model));
  std::vector<std::string> kept_out;
  for (std::string& mix : monitorMixes(model)) {
    // A "monitor" that reaches the house would carry talkback there too.
    if (auto reach = house.From(mix)) {
      const assistant::Strip* s = model.StripAt(mix);
      kept_out.push_back(fmt::format("{} {}, so talkback stays out of it", s ? s->Label : mix, reach->Words));
      continue;
    }
    out.Mixes.push_back(std::move(mix));
  }
  auto [planned, lines] = changeover::TalkbackPlan(values, talkback, out.Mixes);
  if (!talkback.empty()) {
    const std::string name = changeover::nameOf(values, talkback);
    for (const Way& w : waysIn(model, house, talkback)) {
      if (w.Into.empty()) continue;  // the plan takes it off the mains
      planned.push_back({.Path = w.Switch, .Value = 0.0});
      lines.push_back(fmt::format("{}: out of {}, which {} (never the house)", name, w.Into, w.Words));
    }
  }
  lines.insert(lines.end(), kept_out.begin(), kept_out.end());
  std::set<std::string> noted;
  std::vector<std::string> locked;
  for (auto& c : planned) {
    const std::string why = parts_.Stage->LockedWhy(c.Path);
    if (why.empty()) {
      out.Changes.push_back(std::move(c));
      continue;
    }
    if (noted.insert(why).second) locked.push_back("Locked, so left alone: " + why);
  }
  lines.insert(lines.end(), locked.begin(), locked.end());
  out.Lines = std::move(lines);
  return out;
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
  Setup plan = talkbackPlan(model, out.Mics.Talkback);
  const changeover::Changes& changes = plan.Changes;
  out.Mixes = static_cast<int>(plan.Mixes.size());
  out.Setup = std::move(plan.Lines);
  out.Changes = static_cast<int>(changes.size());
  out.Token = stage::PlanToken(changes);
  out.Talking = !out.Mics.Talkback.empty() && !values.On(out.Mics.Talkback + "/mute");
  if (!out.Mics.Talkback.empty()) {
    const std::vector<Way> ways = waysIn(model, House(model, houseFills(*parts_.Stage, model)), out.Mics.Talkback);
    std::set<int> mains;
    // 0 stands for a house fill no main feeds: the card reads the ways.
    for (const Way& w : ways) mains.insert(w.Main);
    out.House.assign(mains.begin(), mains.end());
    if (!ways.empty()) out.Ways = waysInWords(changeover::nameOf(values, out.Mics.Talkback), ways);
  }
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
  const changeover::Changes changes = talkbackPlan(model, st->Mics.Talkback).Changes;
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
  const std::vector<Way> ways = waysIn(model, House(model, houseFills(*parts_.Stage, model)), strip);
  if (ways.empty()) return base::Error();
  const std::string said =
      "Talk would reach the house: " + waysInWords(changeover::nameOf(*model.Values, strip), ways);
  // A lock on an assignment or a send keeps it on whatever the set-up
  // does: the way out is the lock first.
  for (const Way& w : ways) {
    const std::string why = parts_.Stage->LockedWhy(w.Switch);
    if (!why.empty()) {
      return base::NewError(said + ", which a lock keeps (" + why +
                            "). Unlock it on the Back Panel first, then set up talkback on the Talkback page.");
    }
  }
  const bool sends = std::any_of(ways.begin(), ways.end(), [](const Way& w) { return !w.Into.empty(); });
  const bool mains = std::any_of(ways.begin(), ways.end(), [](const Way& w) { return w.Into.empty(); });
  const std::string does = !sends  ? "it takes the mic off the mains"
                           : !mains ? "it turns off the sends that reach the house"
                                    : "it takes the mic off the mains and turns off the sends that reach the house";
  return base::NewError(said + ". Set up talkback on the Talkback page first: " + does + ".");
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
