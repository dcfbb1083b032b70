/*
 * Plans the console changes that let house music play from SD card 2, reads and drives that card,
 * and builds the fade cues around the music. A plan starts from the engine's copy of the console:
 * houseStrip picks the strip, a PlanSetter collects only the settings that differ, houseCard adds
 * the card's state, and keepUnlocked finishes the plan. ApplyHouse makes the plan again and hands
 * it to applyReviewed for writing. HouseStatus and HouseTransport need only the values under
 * /cards, and both end in houseCard, which asks the console before it uses the copy. The cue
 * builders contact no console: they return steps with times, for a caller to play.
 */
#include "internal/stage/house/house.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "internal/assistant/modelmemo.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/console/client.h"
#include "internal/stage/errors.h"
#include "internal/stage/goplan/goplan.h"
#include "internal/stage/house/house_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::house {

namespace {

// Ends in a slash because houseCard and HouseTransport append the rest of the key to it.
const std::string kHouseCard = "/cards/wlive/2/";
const std::string kHouseInput = "/io/in/CRD/33";
const base::Error ErrNoHouseSession = base::NewError("choose a session on SD card 2");

// The number after prefix in path ("/aux/3" → 3), as a scan of the pattern
// reads it: digits up to the first other character.
std::optional<int64_t> houseNumberAfter(std::string_view path, std::string_view prefix) {
  if (!base::HasPrefix(path, prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  int64_t n = 0;
  // Trailing text is ignored, so "/ch/39/fdr" after "/ch/" gives 39. No digits at all, or a number
  // too large for int64_t, gives nullopt.
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc()) return std::nullopt;
  return n;
}

// A whole number and nothing else, an optional sign before it; 0 otherwise.
int64_t houseWhole(std::string_view text) {
  // from_chars doesn't accept a leading plus, so it is removed first: "+12" gives 12.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The end check is what refuses a partly numeric text: "12 a" parses as 12 but stops early, so
  // the result is 0.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return n;
}

bool houseHasCard(const assistant::Values& values) { return values.Str("/cards/$type") == "WLIVE"; }

// The strip is free to take: nobody's, unnamed and with no input.
bool houseFree(const assistant::Values& values, const std::set<std::string>& taken, const std::string& path) {
  // taken holds only "/ch/N" paths, as bandChannels builds them, so an aux is judged by its name
  // and input alone.
  if (taken.contains(path) || !values.Str(path + "/name").empty()) return false;
  const std::string group = values.Str(path + "/in/conn/grp");
  return group.empty() || group == "OFF";
}

// One sentence for the first condition that applies, or an empty text when there is nothing to
// say. The session count matters only for a READY card; a write-protected one gets its own
// sentence whatever the count.
std::string houseProblem(const std::string& sd, int64_t sessions) {
  if (sd == "NONE") {
    return "There's no SD card in slot 2: put in one with a stereo house music session before the doors open.";
  }
  if (sd == "PROTECT") return "SD card 2 is write-protected. It still plays.";
  if (sd == "READY") {
    return sessions == 0 ? "SD card 2 has no sessions yet: copy a stereo house music session onto it." : "";
  }
  // An unread state is no problem in itself; without this line the sentence below would name an
  // empty state.
  if (sd.empty()) return "";
  return fmt::format("SD card 2 says {}: check it before the doors open.", sd);
}

// Brings each numeric type and bool to a double, so that PlanSetter::set can compare a wanted
// int64_t with a value held as a float. A text gives nullopt, which sends set to its text
// comparison.
std::optional<double> houseNumber(const osc::Value& v) {
  if (auto* i = std::get_if<int32_t>(&v)) return static_cast<double>(*i);
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* f = std::get_if<float>(&v)) return static_cast<double>(*f);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

}  // namespace

std::string stripLabel(std::string_view path) {
  if (auto n = houseNumberAfter(path, "/aux/")) return fmt::format("Aux {}", *n);
  return fmt::format("Ch {}", houseNumberAfter(path, "/ch/").value_or(0));
}

void PlanSetter::set(const std::string& path, const osc::Value& want) const {
  if (auto n = houseNumber(want)) {
    // The tolerance absorbs rounding in held levels: with -10 wanted, a held -10.04 is 0.04 away
    // and adds nothing, while -10.1 adds a change. A path with no number held falls through and is
    // added.
    if (auto now = values.Num(path); now && std::fabs(*now - *n) < 0.05) return;
  } else if (auto* s = std::get_if<std::string>(&want); s && values.Str(path) == *s) {
    return;
  }
  out.push_back({path, want});
}

void PlanSetter::off(const std::string& path) const {
  // Only a switch held as on gets a change, so sends that are already off don't fill the plan.
  if (values.On(path)) set(path, osc::Value(int64_t{0}));
}

// The result keeps references to both arguments, so the values and the list must outlive it.
PlanSetter planSetter(const assistant::Values& values, std::vector<assistant::SetRequest>& out) {
  return PlanSetter{values, out};
}

void mainsOnly(const PlanSetter& set, const std::string& strip) {
  // The on switch and the level go through set, so each is left out of the plan when main 1
  // already has it.
  set.set(strip + "/main/1/on", osc::Value(int64_t{1}));
  set.set(strip + "/main/1/lvl", osc::Value(int64_t{0}));
  for (int n = 2; n <= 4; ++n) set.off(fmt::format("{}/main/{}/on", strip, n));
  for (int n = 1; n <= 16; ++n) set.off(fmt::format("{}/send/{}/on", strip, n));
  for (int n = 1; n <= 8; ++n) set.off(fmt::format("{}/send/MX{}/on", strip, n));
}

std::set<std::string> bandChannels(const Service& svc) {
  std::set<std::string> out;
  auto file = svc.Load();
  // With no band file the set is empty, and houseStrip then has only names and inputs to tell a
  // used channel by.
  if (!file) return out;
  for (const band::Musician& m : file->Musicians) {
    for (const band::Source& s : m.Sources) {
      // Channel numbers of 0 or less stand for no channel and must not become a path.
      if (s.Channel > 0) out.insert(fmt::format("/ch/{}", s.Channel));
    }
  }
  return out;
}

base::Result<std::string> houseStrip(const Service& svc, const assistant::Values& values) {
  // A strip named HOUSE is the house strip whoever uses it.
  if (std::string named = goplan::HouseStrip(values); !named.empty()) return named;
  const std::set<std::string> taken = bandChannels(svc);
  for (int n = 1; n <= 8; ++n) {
    // Auxes are tried from 1 up before any channel; the channels below are tried from 39 down, so
    // the low ones are used last.
    if (std::string path = fmt::format("/aux/{}", n); houseFree(values, taken, path)) return path;
  }
  // Channel 40 stays out: consoles keep it for talkback or a spare.
  for (int n = 39; n >= 1; --n) {
    if (std::string path = fmt::format("/ch/{}", n); houseFree(values, taken, path)) return path;
  }
  // Then a channel on the computer's USB input as the console comes, which
  // no name or band claims: the plan says so. USB 1 stays out: the Mac's
  // music comes in there.
  for (int n = 39; n >= 1; --n) {
    const std::string path = fmt::format("/ch/{}", n);
    // houseFree refuses these channels because their input group is USB, hence a separate pass
    // with the other two conditions repeated. A channel on USB input 3 qualifies; one on input 1
    // doesn't.
    if (!taken.contains(path) && values.Str(path + "/name").empty() && values.Str(path + "/in/conn/grp") == "USB" &&
        values.Str(path + "/in/conn/in") != "1") {
      return path;
    }
  }
  return std::unexpected(ErrNoHouseStrip);
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  text = base::TrimSpaceUnicode(text);
  if (text.empty()) return out;
  // The loop ends at the piece with no comma after it, so "a,,b" gives "a", "" and "b", and "a,"
  // gives "a" and "". The empty pieces keep houseCard's names and ids matched by position.
  for (size_t from = 0;;) {
    const size_t comma = text.find(',', from);
    out.emplace_back(base::TrimSpaceUnicode(text.substr(from, comma == std::string_view::npos ? comma : comma - from)));
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

HouseCard houseCard(const Service& svc, const base::Context& ctx, const assistant::Values& values) {
  std::shared_ptr<assistant::Console> console = svc.Assistant ? svc.Assistant->Console : nullptr;
  // A console known gone would make each of the card's reads wait out its
  // time, one after the other, so a page took seconds to say nothing new:
  // the copy answers at once and says what it is.
  bool copy = svc.Assistant && svc.Assistant->Gone && svc.Assistant->Gone();
  // With no console to ask, each read below goes directly to the copy.
  if (copy) console = nullptr;
  // The console's own words first; a failed read falls back to the cache.
  // A console without one of the leaves doesn't answer it either, so one
  // unanswered read says the console is silent only while it has answered
  // none: then, before the monitor has noticed it's gone, the rest come
  // from the copy, and a page waits out one read, not one per key.
  bool answered = false;
  auto read = [&](std::string_view key) {
    const std::string path = kHouseCard + std::string(key);
    std::string text;
    // Starts as an error, so that a skipped read and a failed one both take the fallback below.
    base::Result<console::Value> v = std::unexpected(base::Error{});
    if (console) {
      v = console->Get(ctx, path);
      answered = answered || v.has_value();
      // Only an unreachable console or a timeout, before any answer, gives up on the console.
      // Another kind of error costs just this key, which comes from the copy while the next key is
      // still asked for, and the card isn't marked as a copy.
      if (!v && !answered && (console::Unreachable(v.error()) || base::Is(v.error(), base::ErrDeadlineExceeded))) {
        console = nullptr;
        copy = true;
      }
    }
    if (v) {
      text = v->Display.empty() ? v->String() : v->Display;
    } else {
      text = values.Str(path);
    }
    return std::string(base::TrimSpaceUnicode(text));
  };
  HouseCard card;
  // The order counts: the first reads decide whether the console is asked for the later ones.
  card.SD = read("$stat/sdstate");
  card.State = read("$stat/state");
  card.Elapsed = read("$stat/etime");
  card.Length = read("$stat/sessionlen");
  card.Mode = read("cfg/playmode");
  card.Sessions = houseWhole(read("$stat/sessions"));
  card.Session = houseWhole(read("$stat/sessionpos"));
  const std::vector<std::string> names = splitList(read("$stat/snamelist"));
  const std::vector<std::string> ids = splitList(read("$stat/sessionlist"));
  // Names and ids are paired by index up to the longer list. Names "Intro", "" with ids "A1", "B2"
  // give "Intro", "B2". A position with neither a name nor an id adds no entry.
  for (size_t i = 0; i < std::max(names.size(), ids.size()); ++i) {
    if (i < names.size() && !names[i].empty()) {
      card.List.push_back(names[i]);
    } else if (i < ids.size()) {
      card.List.push_back(ids[i]);
    }
  }
  card.Problem = houseProblem(card.SD, card.Sessions);
  if (copy) card.Copy = std::string(kCardCopy);
  return card;
}

base::Result<HousePlan> House(const Service& svc, const base::Context& ctx) {
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Values& values = *memo->Model().Values;
  if (!houseHasCard(values)) return std::unexpected(ErrNoLiveCard);
  auto strip = houseStrip(svc, values);
  if (!strip) return std::unexpected(strip.error());
  const std::string& s = *strip;

  HousePlan plan;
  plan.Strip = s;
  plan.Label = stripLabel(s);
  // Judged on the values held now, before any change is collected. Name, input group and input
  // number must all match already; one difference makes the strip fresh.
  plan.Fresh = !(base::EqualFoldUnicode(values.Str(s + "/name"), "HOUSE") && values.Str(s + "/in/conn/grp") == "CRD" &&
                 values.Str(s + "/in/conn/in") == "33");
  // A strip from the last pass of houseStrip arrives here with its USB input, so the plan says
  // what will be replaced.
  if (values.Str(s + "/in/conn/grp") == "USB") {
    plan.Warnings.push_back(fmt::format("{} takes USB.{} now, which nothing in the band uses: house music replaces it.",
                                        plan.Label, values.Str(s + "/in/conn/in")));
  }
  if (values.Str("/cards/wlive/sdlink") == "PAR") {
    plan.Warnings.emplace_back(
        "The SD cards are linked, so card 2 mirrors card 1: this makes them independent. Card 1 keeps recording the "
        "band on 1–32.");
  }
  std::vector<assistant::SetRequest> changes;
  const PlanSetter set = planSetter(values, changes);
  set.set("/cards/wlive/sdlink", osc::Value(std::string("IND")));
  set.set(kHouseInput + "/mode", osc::Value(std::string("ST")));
  set.set(kHouseInput + "/name", osc::Value(std::string("HOUSE")));
  set.set(s + "/name", osc::Value(std::string("HOUSE")));
  set.set(s + "/in/conn/grp", osc::Value(std::string("CRD")));
  set.set(s + "/in/conn/in", osc::Value(int64_t{33}));
  set.set(s + "/in/set/srcauto", osc::Value(int64_t{0}));
  // A strip already set up keeps the mute and fader it has now, so planning again during a show
  // doesn't move a level someone has set. The -10 dB is also where the fade cues start or end.
  if (plan.Fresh) {
    set.set(s + "/mute", osc::Value(int64_t{0}));
    set.set(s + "/fdr", osc::Value(int64_t{-10}));
  }
  mainsOnly(set, s);
  // Both settings must hold for the warning. The plan only reports this and adds no change for it.
  if (values.Str("/cards/wlive/autoin") == "2" && values.Str("/cards/wlive/auto_play") == "ALT") {
    plan.Warnings.emplace_back(
        "The card's input switching follows SD card 2, so playing house music would switch the band's channels to "
        "the card. Set the card's auto input to 1 on the WING.");
  }
  // This may wait on the console, unlike the steps above, which use held values. The card's
  // problem and copy notice are repeated as warnings so that they show beside the plan's own.
  plan.Card = houseCard(svc, ctx, values);
  if (!plan.Card->Problem.empty()) plan.Warnings.push_back(plan.Card->Problem);
  if (!plan.Card->Copy.empty()) plan.Warnings.push_back(plan.Card->Copy);
  // Changes, Ready and Token are set nowhere above, so this has to come after the last set call,
  // when the list is complete.
  keepUnlocked(svc, changes, plan);
  return plan;
}

std::tuple<std::optional<HousePlan>, std::optional<assistant::Recorded>, base::Error> ApplyHouse(
    const Service& svc, const assistant::Context& ctx, std::optional<int64_t> expect, std::string_view token) {
  // A plan that failed goes in as its error, so applyReviewed receives either a fresh plan or the
  // reason there is none.
  return applyReviewed(svc, ctx, House(svc, ctx), expect, token, "house music on SD card 2");
}

namespace {

// The card slot's values alone, which are all the card's status and
// transport read: a GO that plays house music drives the card without a
// model of the whole console.
std::shared_ptr<const assistant::Values> cardValues(const Service& svc) {
  // An empty set of values fails houseHasCard, so the callers return ErrNoLiveCard without a case
  // of their own.
  if (!svc.Assistant) return std::make_shared<const assistant::Values>();
  return svc.Assistant->ValuesUnder("/cards");
}

}  // namespace

base::Result<HouseCard> HouseStatus(const Service& svc, const base::Context& ctx) {
  const std::shared_ptr<const assistant::Values> card = cardValues(svc);
  const assistant::Values& values = *card;
  if (!houseHasCard(values)) return std::unexpected(ErrNoLiveCard);
  return houseCard(svc, ctx, values);
}

base::Result<HouseCard> HouseTransport(const Service& svc, const assistant::Context& ctx, std::string_view action,
                                       int64_t session) {
  const std::shared_ptr<const assistant::Values> card = cardValues(svc);
  const assistant::Values& values = *card;
  // The second test protects the use of svc.Assistant for the send further down.
  if (!houseHasCard(values) || !svc.Assistant) return std::unexpected(ErrNoLiveCard);
  std::string path = kHouseCard + "$ctl/control";
  osc::Value value;
  if (action == "play") {
    value = std::string("PLAY");
  } else if (action == "pause") {
    value = std::string("PPAUSE");
  } else if (action == "stop") {
    value = std::string("STOP");
  } else if (action == "open") {
    // session counts only for "open" and is checked before anything is sent; the other actions
    // ignore it.
    if (session < 1 || session > 100) return std::unexpected(ErrNoHouseSession);
    path = kHouseCard + "$ctl/opensession";
    value = session;
  } else {
    return std::unexpected(base::Errorf("{}: play, pause, stop or open", base::Quote(action)));
  }
  // Straight to the card: a transport command is never undone.
  if (base::Error err = svc.Assistant->Send(ctx, path, value)) return std::unexpected(err);
  return houseCard(svc, ctx, values);
}

void to_json(base::Json& j, const HouseCard& v) {
  j = base::Json::object();
  j["sd"] = v.SD;
  j["state"] = v.State;
  j["elapsed"] = v.Elapsed;
  j["length"] = v.Length;
  j["sessions"] = v.Sessions;
  j["session"] = v.Session;
  j["list"] = v.List;
  // Pages can loop over the list without a null check, even when the card has no sessions.
  if (j["list"].is_null()) j["list"] = base::Json::array();
  j["mode"] = v.Mode;
  // These two keys are present only when there is something to say, so their presence is the
  // signal.
  if (!v.Problem.empty()) j["problem"] = v.Problem;
  if (!v.Copy.empty()) j["copy"] = v.Copy;
}

void to_json(base::Json& j, const HousePlan& v) {
  j = base::Json::object();
  j["strip"] = v.Strip;
  j["label"] = v.Label;
  j["fresh"] = v.Fresh;
  listsJSON(j, v);
  j["ready"] = v.Ready;
  if (v.Card) j["card"] = *v.Card;
  j["token"] = v.Token;
}

// ---- The fade cues ----

namespace {

const std::string kHouseControl = "/cards/wlive/2/$ctl/control";

// The fade of "Band on": 17 steps of 5 dB over 4 s from -10 dB, the last
// one silence rather than -90 dB.
constexpr int kBandOnSteps = 16;
constexpr int64_t kBandOnMs = 4000;

// Both steps are due at 0 ms, with PLAY listed before the fader. The 3 s fade is carried in FadeMs
// rather than spelled out as steps, as "Band on" does.
HouseCue snapCue(const std::string& name, const std::string& color, const std::string& fader) {
  return HouseCue{.Name = name,
                  .Style = "snap",
                  .FadeMs = 3000,
                  .Color = color,
                  .Steps = {{kHouseControl, osc::Value(std::string("PLAY")), 0}, {fader, osc::Value(int64_t{-10}), 0}}};
}

}  // namespace

// HouseCues takes its names from here by position, so a change of order would give a name to the
// wrong cue.
const std::array<std::string, 3>& HouseCueNames() {
  static const std::array<std::string, 3> names = {"Walk-in music", "Band on", "Walk-out music"};
  return names;
}

std::vector<HouseCue> HouseCues(std::string_view strip) {
  const std::string fader = std::string(strip) + "/fdr";
  const auto& names = HouseCueNames();
  HouseCue bandOn{.Name = names[1], .Style = "timed", .Color = "amber"};
  for (int i = 0; i <= kBandOnSteps; ++i) {
    // Each step is -10 - 5i dB: i = 1 gives -15 and i = 15 gives -85. At i = 16 the formula would
    // give -90, which -144 replaces.
    const int64_t db = i == kBandOnSteps ? -144 : -10 + i * -80 / kBandOnSteps;
    // The times are 250 ms apart: step 1 at 250, step 15 at 3750 and step 16 at 4000.
    bandOn.Steps.push_back({fader, osc::Value(db), i * kBandOnMs / kBandOnSteps});
  }
  // The card stops once the fader is silent.
  bandOn.Steps.push_back({kHouseControl, osc::Value(std::string("STOP")), kBandOnMs + 50});
  return {snapCue(names[0], "emerald", fader), std::move(bandOn), snapCue(names[2], "violet", fader)};
}

std::vector<HouseCue> MacHouseCues(std::string_view strip) {
  const std::string fader = std::string(strip) + "/fdr";
  std::vector<HouseCue> cues = HouseCues(strip);
  // Goes by path, so PLAY and STOP drop out: "Band on" keeps its 17 fader steps and each snap cue
  // keeps one. The fader path must be built exactly as in HouseCues, or every step would be
  // removed.
  for (HouseCue& c : cues) std::erase_if(c.Steps, [&](const HouseStep& s) { return s.Path != fader; });
  return cues;
}

void to_json(base::Json& j, const HouseStep& v) {
  j = base::Json::object();
  j["path"] = v.Path;
  if (auto* s = std::get_if<std::string>(&v.Value)) {
    j["value"] = *s;
  } else if (auto* n = std::get_if<int64_t>(&v.Value)) {
    j["value"] = *n;
  } else {
    // Only texts and int64_t numbers are written out, the two types the cue builders here use. A
    // step given a float or an int32_t would come out as null.
    j["value"] = nullptr;
  }
  j["at_ms"] = v.At;
}

void to_json(base::Json& j, const HouseCue& v) {
  j = base::Json::object();
  j["name"] = v.Name;
  j["style"] = v.Style;
  // Left out at 0, as for "Band on", whose timing lies in its steps.
  if (v.FadeMs != 0) j["fade_ms"] = v.FadeMs;
  j["color"] = v.Color;
  j["steps"] = base::Json::array();
  for (const HouseStep& s : v.Steps) j["steps"].push_back(s);
}

}  // namespace tovanel::stage::house
