/*
 * Plans how one mixer strip comes to play house music from a Mac over USB, and checks what that
 * does to the levels at the speakers. MacHouse picks the strip with macHouseStrip, gathers
 * settings through a PlanSetter, and lets keepUnlocked put them in plan.Changes. Only then can
 * macLevelCheck compare the console before and after, and macLevelWords turn the result into a
 * sentence. ApplyMacHouse plans again from the console's present values and hands the result to
 * applyReviewed with the caller's count and token.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "internal/assistant/explain.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/goplan/goplan.h"
#include "internal/stage/house/house.h"
#include "internal/stage/house/house_internal.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/discover.h"
#include "internal/stage/service.h"

namespace tovanel::stage::house {

namespace {

// Matched without regard to case when looking for the strip, but written exactly like this.
const std::string kMacName = "MAC MUSIC";
// The mode and name of the pair are set here, on input 1, even when the strip itself listens to
// input 2.
const std::string kMacInput = "/io/in/USB/1";
const base::Error ErrNoMacStrip = base::NewError(
    "no free channel for house music from the Mac: free one up (no name, no source), or name one MAC MUSIC");

// The USB input the strip listens to: its whole input number when its
// group is USB and the number is 1 or more; else 0.
int64_t macUSBInput(const assistant::Values& values, const std::string& strip) {
  if (values.Str(strip + "/in/conn/grp") != "USB") return 0;
  // The number is a double, so a fraction is cut: 1.7 counts as input 1. The finite check and the
  // upper bound keep the cast to int64_t within range.
  auto n = values.Num(strip + "/in/conn/in");
  if (!n || !std::isfinite(*n) || *n < 1 || *n > 1e15) return 0;
  return static_cast<int64_t>(std::trunc(*n));
}

// The number after prefix in path, 0 when the path is of another kind.
int64_t macNumberAfter(std::string_view path, std::string_view prefix) {
  if (!base::HasPrefix(path, prefix)) return 0;
  int64_t n = 0;
  std::string_view rest = path.substr(prefix.size());
  // Without digits after the prefix n stays 0. "/ch/12" with prefix "/ch/" gives 12, "/aux/3"
  // gives 0.
  std::from_chars(rest.data(), rest.data() + rest.size(), n);
  return n;
}

// The strip's levels at the mains (by main label), above -100 dB only.
std::map<std::string, double> macLevels(const assistant::Model& model, std::string_view strip) {
  std::map<std::string, double> out;
  const assistant::Strip* s = model.StripAt(strip);
  // An unknown strip gives an empty map, the same answer as a strip that reaches no main.
  if (!s) return out;
  for (const auto& [main, db] : model.Explain(*s).CombinedDB) {
    if (db > -100) out[main] = db;
  }
  return out;
}

// A tenth of a decibel, halves away from zero.
double macTenth(double db) { return std::round(db * 10) / 10; }

}  // namespace

// With pair set, first has to be the odd input of the two, as 3 gives USB 3–4.
std::string usbWords(int64_t first, bool pair) {
  if (pair) return fmt::format("USB {}–{}", first, first + 1);
  return fmt::format("USB {}", first);
}

// Tries four kinds of strip in order of preference and returns the first match. The USB number in
// the result is the input the strip hears now, 0 for none, not the one it will be set to.
base::Result<MacStrip> macHouseStrip(const Service& svc, const assistant::Values& values) {
  for (const std::string& path : goplan::stripPaths()) {
    // This name wins over everything else, so neither the band's channels nor the strip's source
    // are checked here.
    if (base::EqualFoldUnicode(values.Str(path + "/name"), kMacName)) return MacStrip{path, macUSBInput(values, path)};
  }
  const std::set<std::string> taken = bandChannels(svc);
  // The console's own strip for the Mac keeps its name.
  for (const std::string& path : goplan::stripPaths()) {
    if (taken.contains(path) || values.Str(path + "/in/conn/grp") != "USB") continue;
    // MAC anywhere in the name is enough, so "MacBook" matches. The true below is KeepName, which
    // stops MacHouse from renaming the strip.
    if (base::ToUpperUnicode(values.Str(path + "/name")).find("MAC") == std::string::npos) continue;
    return MacStrip{path, macUSBInput(values, path), true};
  }
  for (int n = 1; n <= 40; ++n) {
    const std::string path = fmt::format("/ch/{}", n);
    // A channel already on USB 1 is taken even if it has some other name, unless it is the band's
    // or is called HOUSE.
    if (taken.contains(path) || values.Str(path + "/in/conn/grp") != "USB" || values.Str(path + "/in/conn/in") != "1" ||
        base::EqualFoldUnicode(values.Str(path + "/name"), "HOUSE")) {
      continue;
    }
    return MacStrip{path, 1};
  }
  // Auxes and channel 40 are never taken as free strips here.
  for (int n = 39; n >= 1; --n) {
    const std::string path = fmt::format("/ch/{}", n);
    const std::string group = values.Str(path + "/in/conn/grp");
    // Free means no name and no source. Counting down gives the highest free channel, so 39 goes
    // before 38.
    if (taken.contains(path) || !values.Str(path + "/name").empty() || !(group.empty() || group == "OFF")) continue;
    return MacStrip{path, 0};
  }
  return std::unexpected(ErrNoMacStrip);
}

// Compares two whole models instead of reading the changes, so it also catches effects on strips
// that the changes don't name directly.
MacLevels macLevelCheck(const assistant::Model& model, std::string_view strip,
                        const std::vector<assistant::SetRequest>& changes) {
  const assistant::Model after = ModelAfter(model, changes);
  MacLevels out{.Before = macLevels(model, strip), .After = macLevels(after, strip)};
  std::vector<std::string> paths;
  for (const auto& [path, s] : model.Strips) {
    if ((s.Kind == "ch" || s.Kind == "aux") && path != strip) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    const std::map<std::string, double> b = macLevels(model, path), a = macLevels(after, path);
    std::map<std::string, double> moved;
    for (const auto& [main, db] : a) {
      auto was = b.find(main);
      // A main that wasn't reached before counts as -144 dB, so a strip new there at -10 dB shows
      // a change of 134. Changes that round to 0.0 are dropped.
      const double change = macTenth(db - (was != b.end() ? was->second : -144.0));
      if (change != 0) moved[main] = change;
    }
    for (const auto& [main, db] : b) {
      // Here -144 is a fixed mark for a main the strip no longer reaches, whatever its level was.
      if (!a.contains(main)) moved[main] = -144;
    }
    if (!moved.empty()) out.Others[model.Strips.at(path).Label] = std::move(moved);
  }
  return out;
}

// The cases below are tested in order, and the later ones rely on after not being empty.
std::string macLevelWords(const Service& svc, const assistant::Model& model, const std::map<std::string, double>& before,
                          const std::map<std::string, double>& after) {
  if (after.empty()) return "It doesn't reach the speakers yet";
  std::map<std::string, std::string> names;  // main label → room name
  for (int n = 1; n <= 4; ++n) {
    const assistant::Strip* main = model.StripAt(fmt::format("/main/{}", n));
    if (!main) continue;
    names[main->Label] = n == 1 ? roster::mainRoomName(svc, model) : RoomName(*main);
  }
  std::vector<std::string> places;
  for (const auto& [main, db] : after) {
    auto named = names.find(main);
    // A main without a room name, or one not found in the model, is called by its label.
    places.push_back("the " + (named != names.end() && !named->second.empty() ? named->second : main) + " speakers");
  }
  // Sorted by the words and not by main number, so the Lobby on main 2 comes before the Sanctuary
  // on main 1.
  std::sort(places.begin(), places.end());
  std::string out = "Plays to ";
  for (size_t i = 0; i < places.size(); ++i) out += (i > 0 ? " and " : "") + places[i];
  if (places.size() == 1) out += " only";

  // 0.05 dB apart still counts as the same level; the tiny margin keeps a
  // difference of exactly 0.05 from reading as more in binary.
  bool same = before.size() == after.size();
  for (const auto& [main, db] : after) {
    auto was = before.find(main);
    // Equal sizes and a match for each main in after together mean that both maps hold the same
    // mains.
    if (was == before.end() || std::fabs(db - was->second) > 0.05 + 1e-9) same = false;
  }
  if (same) return out + ", at the same level as before";
  if (before.empty()) return out + ", starting a little below the rest";
  if (after.size() == 1 && before.contains(after.begin()->first)) {
    // Rounded before the sign is read: from -10 to -10.06 gives -0.1, so "0.1 dB quieter".
    const double change = macTenth(after.begin()->second - before.at(after.begin()->first));
    return fmt::format("{}, {:.1f} dB {} than before", out, std::fabs(change), change < 0 ? "quieter" : "louder");
  }
  return out + ", at a new level";
}

base::Result<MacHousePlan> MacHouse(const Service& svc) {
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();
  const assistant::Values& values = *model.Values;
  auto chosen = macHouseStrip(svc, values);
  if (!chosen) return std::unexpected(chosen.error());
  // A reference into chosen, so chosen must stay unmoved until the plan is done.
  const std::string& s = chosen->Path;
  const int64_t u = chosen->USB;
  const std::string current = values.Str(s + "/name");

  MacHousePlan plan;
  plan.Strip = s;
  plan.Ch = macNumberAfter(s, "/ch/");
  plan.Aux = macNumberAfter(s, "/aux/");
  plan.Label = stripLabel(s);
  plan.Name = chosen->KeepName ? current : kMacName;
  // A strip on USB input 2 stays there; any other moves to input 1.
  const int64_t input = u == 1 || u == 2 ? u : 1;
  // Fresh unless name, input and stereo mode are all right already. With KeepName the name always
  // matches, because plan.Name is then the current one. The mode is read from input 1 for input 2
  // as well.
  plan.Fresh = !(base::EqualFoldUnicode(current, plan.Name) && (u == 1 || u == 2) &&
                 values.Str(kMacInput + "/mode") == "ST");
  plan.USB = 1;
  plan.USBWords = usbWords(1, true);

  if (u != 0) {
    // The odd input that starts the pair: 3 and 4 both give 3.
    const int64_t pair = u % 2 == 1 ? u : u - 1;
    const bool stereo = values.Str(fmt::format("/io/in/USB/{}/mode", u)) == "ST";
    plan.Hears = stereo ? usbWords(pair, true) : fmt::format("USB {} only", u);
    if (pair == 1 && !stereo) {
      plan.Mismatch = true;
      plan.Warnings.push_back(
          fmt::format("{} ({}) hears only USB {}, the Mac's {} side: {} isn't one stereo input. Setting it up makes it "
                      "one.",
                      plan.Label, current, u, u == 1 ? "left" : "right", plan.USBWords));
    } else if (pair != 1) {
      plan.Mismatch = true;
      plan.Warnings.push_back(fmt::format("{} ({}) listens to {}; the Mac sends on {}. Setting it up moves it to {}.",
                                          plan.Label, current, plan.Hears, plan.USBWords, plan.USBWords));
    }
  }

  std::vector<assistant::SetRequest> changes;
  // A value the console already has adds no change, so a strip that is fully set up ends with an
  // empty list.
  const PlanSetter set = planSetter(values, changes);
  set.set(kMacInput + "/mode", osc::Value(std::string("ST")));
  if (!chosen->KeepName) {
    set.set(kMacInput + "/name", osc::Value(kMacName));
    set.set(s + "/name", osc::Value(kMacName));
  }
  set.set(s + "/in/conn/grp", osc::Value(std::string("USB")));
  set.set(s + "/in/conn/in", osc::Value(input));
  // Only a fresh strip gets its mute and fader set. On one already in use they stay as the person
  // left them.
  if (plan.Fresh) {
    set.set(s + "/mute", osc::Value(int64_t{0}));
    set.set(s + "/fdr", osc::Value(int64_t{-10}));
  }
  mainsOnly(set, s);

  for (const std::string& other : goplan::stripPaths()) {
    if (other == s) continue;
    // Other strips on either side of the pair only get a warning; this loop changes nothing on
    // them.
    const int64_t n = macUSBInput(values, other);
    if (n != 1 && n != 2) continue;
    const std::string name = values.Str(other + "/name");
    plan.Warnings.push_back(fmt::format("{} ({}) plays USB input {} too, so it would play the Mac's music as well.",
                                        stripLabel(other), name.empty() ? "no name" : name, n));
  }
  keepUnlocked(svc, changes, plan);

  // Reads plan.Changes and not the raw list, so the levels match what the plan really carries. The
  // words must be made before the maps are moved out below.
  MacLevels levels = macLevelCheck(model, s, plan.Changes);
  plan.LevelWords = macLevelWords(svc, model, levels.Before, levels.After);
  plan.Before = std::move(levels.Before);
  plan.After = std::move(levels.After);
  plan.Others = std::move(levels.Others);
  return plan;
}

std::tuple<std::optional<MacHousePlan>, std::optional<assistant::Recorded>, base::Error> ApplyMacHouse(
    const Service& svc, const assistant::Context& ctx, std::optional<int64_t> expect, std::string_view token) {
  auto plan = MacHouse(svc);
  // Must be built before plan is moved into applyReviewed. A failed plan goes on with an empty
  // reason.
  const std::string reason = plan ? fmt::format("house music from the Mac ({})", plan->USBWords) : "";
  return applyReviewed(svc, ctx, std::move(plan), expect, token, reason);
}

// aux, hears, mismatch and others are left out when they have nothing to say, while ch is written
// even when it is 0 for an aux.
void to_json(base::Json& j, const MacHousePlan& v) {
  j = base::Json::object();
  j["strip"] = v.Strip;
  j["ch"] = v.Ch;
  if (v.Aux != 0) j["aux"] = v.Aux;
  j["label"] = v.Label;
  j["name"] = v.Name;
  j["usb"] = v.USB;
  j["usb_words"] = v.USBWords;
  if (!v.Hears.empty()) j["hears"] = v.Hears;
  if (v.Mismatch) j["mismatch"] = true;
  j["fresh"] = v.Fresh;
  listsJSON(j, v);
  j["ready"] = v.Ready;
  // Made an object first, so a strip that reaches no main gives {} and not a missing key.
  j["before"] = base::Json::object();
  for (const auto& [main, db] : v.Before) j["before"][main] = db;
  j["after"] = base::Json::object();
  for (const auto& [main, db] : v.After) j["after"][main] = db;
  if (!v.Others.empty()) {
    j["others"] = base::Json::object();
    for (const auto& [label, moved] : v.Others) {
      for (const auto& [main, db] : moved) j["others"][label][main] = db;
    }
  }
  j["level_words"] = v.LevelWords;
  j["token"] = v.Token;
}

}  // namespace tovanel::stage::house
