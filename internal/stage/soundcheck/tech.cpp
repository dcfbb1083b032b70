/*
 * Reads how a console feeds the sound tech's headphones, solos and back outputs, and plans and
 * writes a set-up for them. TechConsoleOf turns the console's values into words and a suggested
 * set-up without writing anything. TechPlanOf fills a request in through keptTech, checks it and
 * collects changes, lines and warnings. SetTech plans again, compares that plan with the reviewed
 * one, applies the changes and then stores the tech in the band file. The console is written
 * before the file, so a plan that fails or is out of date leaves both as they were.
 */
#include "internal/stage/soundcheck/tech.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <cmath>

#include "internal/assistant/modelmemo.h"
#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/memory.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/monitors/monitors.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/vsc.h"
#include "internal/stage/words.h"

namespace tovanel::stage::soundcheck {

namespace {

// A missing, non-finite or huge number reads as 0. The 1e15 bound keeps the cast in range, since
// converting a double that int64_t can't hold is undefined; a fraction is cut off toward zero.
int64_t wholeAt(const assistant::Values& values, const std::string& path) {
  auto n = values.Num(path);
  if (!n || !std::isfinite(*n) || std::fabs(*n) > 1e15) return 0;
  return static_cast<int64_t>(*n);
}

// A path with no strip and a strip with no name both give an empty string, so callers test just
// for empty before they fall back to a numbered label.
std::string nameOf(const assistant::Model& model, const std::string& path) {
  const assistant::Strip* s = model.StripAt(path);
  return s ? s->Name : "";
}

// Adds a change (and its line) only when the console's value, as text,
// differs from the new one.
struct Plan {
  const assistant::Values& values;
  TechPlan& out;

  // Compares before it records, so a console already set up this way yields an empty plan. Changes
  // stay in call order, and an empty line records the change without describing it.
  void Set(const std::string& path, osc::Value v, std::string line) {
    // The value must hold a string or a double: std::get throws on anything else. The text is
    // taken here, before v is moved into the change.
    const std::string want = std::holds_alternative<std::string>(v)
                                 ? std::get<std::string>(v)
                                 : assistant::TextOf(assistant::Value(std::get<double>(v)));
    if (values.Str(path) == want) return;
    out.Changes.push_back({path, std::move(v)});
    if (!line.empty()) out.Lines.push_back(std::move(line));
  }
};

}  // namespace

// Splits at the first dot: "AUX.1" gives group AUX and rest 1. A socket without a dot, or in
// another group such as "A.1", comes back as it was given.
std::string outLabel(std::string_view socket) {
  const size_t dot = socket.find('.');
  if (dot == std::string_view::npos) return std::string(socket);
  const std::string_view group = socket.substr(0, dot), rest = socket.substr(dot + 1);
  if (group == "AUX") return fmt::format("Aux out {}", rest);
  if (group == "LCL") return fmt::format("Local out {}", rest);
  return std::string(socket);
}

// Channels go in left and right pairs, odd on the left. The flag is true just for the first pair
// of MON, which is how callers tell the headphone feed from the speaker feed that follows it.
std::pair<std::string, bool> carries(const assistant::Model& model, std::string_view group, int64_t channel) {
  const std::string side = channel % 2 != 0 ? "left" : "right";
  if (group.empty() || group == "OFF") return {"nothing", false};
  if (group == "MON") {
    if (channel <= 2) return {"the headphone feed (" + side + ")", true};
    return {"the speaker monitor feed (" + side + ")", false};
  }
  // Turns a channel into its pair's number: channel 3 gives (3+1)/2 = 2, left, and channel 6 gives
  // 7/2 = 3, right.
  const int64_t n = (channel + 1) / 2;
  if (group == "MTX") {
    const std::string name = nameOf(model, fmt::format("/mtx/{}", n));
    if (!name.empty()) return {fmt::format("{} (monitor mix {}, {})", name, n, side), false};
    return {fmt::format("monitor mix {} ({})", n, side), false};
  }
  if (group == "MAIN") {
    std::string label = nameOf(model, fmt::format("/main/{}", n));
    if (label.empty()) label = fmt::format("main {}", n);
    return {fmt::format("{} ({})", label, side), false};
  }
  // Other groups aren't treated as pairs, so channel 7 of BUS reads "BUS 7".
  return {fmt::format("{} {}", group, channel), false};
}

// A reference that doesn't match the pattern, or whose group isn't MTX, MAIN or BUS, is returned
// unchanged, so the read-out still shows something for it. "MTX.2" looks up the name at /mtx/2 and
// gives "Sam.IEM (monitor mix 2)", or "monitor mix 2" when it has no name.
std::string sourceWords(const assistant::Model& model, std::string_view source) {
  std::string group, number;
  if (!re2::RE2::FullMatch(source, Patterns().OutSocketPattern, &group, &number)) {
    if (source.empty() || source == "OFF") return "nothing";
    return std::string(source);
  }
  std::string strip, word;
  if (group == "MTX") strip = "mtx", word = "monitor mix";
  else if (group == "MAIN") strip = "main", word = "main";
  else if (group == "BUS") strip = "bus", word = "bus";
  else return std::string(source);
  const std::string name = nameOf(model, fmt::format("/{}/{}", strip, number));
  if (!name.empty()) return fmt::format("{} ({} {})", name, word, number);
  return fmt::format("{} {}", word, number);
}

// The level follows from the class that monitors::classify gives the source. No value means the
// source doesn't belong in the tech's mix, and TechPlanOf then switches off a send that is on
// rather than turning it down.
std::optional<double> techLevel(const band::Musician* owner, std::string_view lead, const band::Source& src) {
  switch (monitors::classify(src, owner)) {
    case monitors::SourceClass::kVocal: {
      // A named lead decides by name alone. Just when none is named does the musician's own "lead"
      // marking count, and a source without an owner is never the lead.
      const bool isLead = owner && (owner->Name == lead || (lead.empty() && owner->Sings == "lead"));
      return isLead ? -3 : -8;
    }
    case monitors::SourceClass::kRhythm:
      return -8;
    case monitors::SourceClass::kKit:
      return -14;
    case monitors::SourceClass::kPlayback:
      return -10;
    case monitors::SourceClass::kMDMic:
      return -5;
    case monitors::SourceClass::kClick:
    case monitors::SourceClass::kCue:
    case monitors::SourceClass::kInEarsOnly:
    case monitors::SourceClass::kTalkback:
    case monitors::SourceClass::kRoomMic:
      return std::nullopt;
    // Leaves the switch for the -10 below, which also serves a class that has no case here.
    case monitors::SourceClass::kOther:
      break;
  }
  return -10;
}

soundcheck::TechConsole TechConsoleOf(const Service& svc) {
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();
  const assistant::Values& values = *model.Values;
  soundcheck::TechConsole out;
  out.PhonesSource = values.Str("/cfg/mon/1/src");
  out.PhonesPlays = sourceWords(model, out.PhonesSource);
  out.SoloTo = values.Str("/cfg/solo/mon");
  out.SoloTap = values.Str("/cfg/solo/chtap");
  for (const std::string& port : TechInputs()) {
    const size_t dot = port.find('.');
    // "AUX.1" becomes /io/out/AUX/1, under which grp names the group patched to the output and in
    // the channel within it.
    const std::string at = fmt::format("/io/out/{}/{}", port.substr(0, dot), port.substr(dot + 1));
    const std::string group = values.Str(at + "/grp");
    auto [words, phones] = carries(model, group, wholeAt(values, at + "/in"));
    out.Outputs.push_back(TechOutput{.Port = port,
                                     .Label = outLabel(port),
                                     .Carries = std::move(words),
                                     .Phones = phones,
                                     .Free = group.empty() || group == "OFF"});
  }
  // Free as every chooser counts it: a matrix the band file still gives a
  // musician is theirs, however silent; the tech's own stays theirs.
  std::set<std::string> taken;
  std::optional<band::File> file;
  // A band file that won't load doesn't stop the read-out: file and taken stay empty, and the
  // matrices are listed without owners.
  if (auto loaded = svc.Load()) {
    file = std::move(*loaded);
    taken = mixes::takenMixes(*file, model);
    if (file->Tech) taken.erase(file->Tech->Path);
  }
  for (int n = 1; n <= 8; ++n) {
    const std::string path = fmt::format("/mtx/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    // Matrices the model has no strip for are left out, so a position in the list doesn't prove a
    // matrix number; use Path for that.
    if (!s) continue;
    TechMatrix m{.Path = path, .Name = s->Name, .Free = mixes::freeMix(svc, model, path, taken)};
    if (const band::Musician* owner = file ? mixes::mixGivenTo(*file, path) : nullptr) m.Whose = mixes::monitorWords(*owner);
    out.Matrices.push_back(std::move(m));
  }

  out.Summary.push_back(fmt::format("The front headphone jack plays {}.", out.PhonesPlays));
  if (out.SoloTo == "PH") {
    // A tap other than PFL or AFL is shown as the console gives it.
    const std::string tap = out.SoloTap == "PFL"   ? "before the fader (PFL)"
                            : out.SoloTap == "AFL" ? "after the fader (AFL)"
                                                   : out.SoloTap;
    out.Summary.push_back(fmt::format(
        "Pressing a channel's solo plays it in the headphones {}, replacing that while it's held.", tap));
  } else if (!out.SoloTo.empty()) {
    out.Summary.push_back(
        fmt::format("Solos play in the {} monitor, not the headphones.", base::ToLower(out.SoloTo)));
  }
  // The suggestion starts from the main mix and is built from what the console does now, not from
  // a tech already in the band file.
  band::Tech suggest{.Hears = "main", .Phones = true};
  for (const TechOutput& o : out.Outputs) {
    if (!o.Phones) continue;
    out.Summary.push_back(fmt::format(
        "{} on the back carries {}: the same as the headphones, for wireless in-ears or a headphone amp.", o.Label,
        o.Carries));
    suggest.Outputs.push_back(o.Port);
  }
  std::string group, number;
  // Just a jack that plays a matrix turns the suggestion into an own mix. Main, bus and unmatched
  // sources keep "main" with no path.
  if (re2::RE2::FullMatch(out.PhonesSource, Patterns().OutSocketPattern, &group, &number) && group == "MTX") {
    suggest.Hears = "mix";
    suggest.Path = "/mtx/" + number;
    if (const assistant::Strip* s = model.StripAt(suggest.Path); s && !s->Name.empty()) {
      suggest.Mix = s->Name;
      // Takes the part before the first dot as the person's name: "Ana.IEM" suggests "Ana". A name
      // that starts with a dot has nothing before it and falls to the default below.
      if (const size_t dot = s->Name.find('.'); dot != std::string::npos && dot > 0) {
        suggest.Name = s->Name.substr(0, dot);
      }
    }
  }
  if (suggest.Name.empty()) suggest.Name = "Sound tech";
  if (!suggest.Outputs.empty()) suggest.Via = "wireless in-ears";
  out.Suggest = std::move(suggest);
  return out;
}

// Works on its own copy of the request. With no tech in the file, marked fields keep what the
// request holds, so a missing name or mix choice is still empty when TechPlanOf checks it.
TechRequest keptTech(const band::File& file, const assistant::Values& values, TechRequest req) {
  if (const std::optional<band::Tech>& was = file.Tech) {
    if (req.Keep.Name) req.Name = was->Name;
    if (req.Keep.Hears) req.Hears = was->Hears;
    if (req.Keep.Path) req.Path = was->Path;
    if (req.Keep.Outputs) req.Outputs = was->Outputs;
    if (req.Keep.Via) req.Via = was->Via;
  }
  if (req.Keep.Stereo) {
    // The band file doesn't say which side each output carries; the console
    // does, so a save that leaves it out patches them as they are.
    req.Stereo = req.Outputs.size() > 1;
    // Looks at the second of each pair, positions 1, 3 and so on, and stops at the first that
    // isn't channel 2 of MON. For LCL.3 and AUX.1, stereo holds when AUX.1 has grp MON and in 2.
    for (size_t i = 1; i < req.Outputs.size() && req.Stereo; i += 2) {
      std::string group, number;
      req.Stereo = re2::RE2::FullMatch(req.Outputs[i], Patterns().OutSocketPattern, &group, &number);
      const std::string at = fmt::format("/io/out/{}/{}", group, number);
      req.Stereo = req.Stereo && values.Str(at + "/grp") == "MON" && wholeAt(values, at + "/in") == 2;
    }
  }
  // The result names its fields outright, so passing it through here again changes nothing.
  req.Keep = {};
  return req;
}

// Plans in the order the changes are written: the matrix and its sends, the headphone source, the
// solos, then the outputs. A refusal at any step returns an error in place of a partial plan.
base::Result<soundcheck::TechPlan> TechPlanOf(const Service& svc, const TechRequest& asked) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();
  const assistant::Values& values = *model.Values;
  // Filled in before the checks, so a request that leaves out the name or the mix choice passes
  // when the band file's tech has them.
  const TechRequest req = keptTech(*file, values, asked);
  const std::string name(base::TrimSpace(req.Name));
  if (name.empty() || name.size() > 40) {
    return std::unexpected(base::NewError("give the sound tech a name (up to 40 characters)"));
  }
  if (req.Hears.empty()) {
    return std::unexpected(base::NewError("hears: say whether they hear their own mix (mix) or the main mix (main)"));
  }
  if (req.Hears != "mix" && req.Hears != "main") {
    return std::unexpected(
        base::NewError(fmt::format("they hear their own mix or the main mix, not {}", base::Quote(req.Hears))));
  }

  soundcheck::TechPlan plan;
  plan.Tech = band::Tech{.Name = name, .Hears = req.Hears, .Phones = true, .Via = req.Via};
  Plan set{values, plan};
  std::string source = "MAIN.1";
  std::string hears = "the main mix";
  if (req.Hears == "mix") {
    std::string mix = ConsoleName(name + ".IEM");
    std::string path = req.Path;
    if (path.empty()) {
      // A matrix that already bears the tech's mix name, in any case, is preferred to a free one,
      // so planning again finds the same matrix and doesn't take a second.
      for (int n = 1; n <= 8 && path.empty(); ++n) {
        const assistant::Strip* s = model.StripAt(fmt::format("/mtx/{}", n));
        if (s && base::EqualFold(s->Name, mix)) path = fmt::format("/mtx/{}", n);
      }
    }
    // The tech's own matrix, should the band file name one, stays theirs to take.
    std::set<std::string> taken = mixes::takenMixes(*file, model);
    if (file->Tech) taken.erase(file->Tech->Path);
    // Refuses a chosen matrix that the band file gives to a musician. One that merely bears
    // another name passes, and keeps that name below.
    if (!req.Path.empty()) {
      if (const band::Musician* owner = mixes::mixGivenTo(*file, req.Path)) {
        return std::unexpected(base::NewError(
            fmt::format("monitor mix {} is {}: choose another, or let Tovanel choose a free one",
                        req.Path.starts_with("/mtx/") ? req.Path.substr(5) : req.Path, mixes::monitorWords(*owner))));
      }
    }
    if (path.empty()) {
      for (int n = 1; n <= 8 && path.empty(); ++n) {
        const std::string p = fmt::format("/mtx/{}", n);
        if (mixes::freeMix(svc, model, p, taken)) path = p;
      }
    }
    // Catches a search that found nothing, where path is still empty, and a chosen path outside 1
    // to 8, such as /mtx/9. After this check, substr(5) is a single digit.
    if (!re2::RE2::FullMatch(path, R"(^/mtx/[1-8]$)")) {
      return std::unexpected(base::NewError(
          "no free monitor mix for them: free one up on the console (no name, nothing sent to it), or choose one"));
    }
    const std::string n = path.substr(5);
    const assistant::Strip* strip = model.StripAt(path);
    const std::string now = strip ? strip->Name : values.Str(path + "/name");
    // A different name on the matrix stays, and the lines and the stored tech use it. An empty
    // name, or one that differs in case, goes through Set: "SAM.IEM" is rewritten as "Sam.IEM",
    // while an exact match adds no change.
    if (!now.empty() && !base::EqualFold(now, mix)) {
      mix = now;
    } else {
      set.Set(path + "/name", osc::Value(mix), fmt::format("Monitor mix {} named {}: {}'s mix", n, mix, name));
    }
    if (values.On(path + "/mute")) set.Set(path + "/mute", osc::Value(0.0), fmt::format("Monitor mix {} unmuted", n));
    source = "MTX." + n;
    hears = mix;
    plan.Tech.Mix = mix;
    plan.Tech.Path = path;
    const std::string dir = values.Str(path + "/dir/in");
    // MON.PH warns whether or not the direct input is switched on; another source starting with
    // MON warns just when it's on. The plan leaves the input itself alone.
    if (dir == "MON.PH" || (dir.starts_with("MON") && values.On(path + "/dir/on"))) {
      plan.Warnings.push_back(fmt::format(
          "Monitor mix {}'s direct input takes the headphone feed: with the headphones playing monitor mix {}, that "
          "loops. Turn its direct input off.",
          n, n));
    }
    if (req.StartMix) {
      // Empty when the band file names no lead; techLevel then goes by the musician's own marking.
      const std::string lead = file->Mix && file->Mix->Vocals ? file->Mix->Vocals->Lead : "";
      int count = 0;
      // Sends are pushed directly and not through Set, so starting levels are planned again even
      // where the console already has them. A source outside channels 1 to 40 is passed over and
      // not counted.
      const auto send = [&](const band::Musician* owner, const band::Source& src) {
        if (src.Channel < 1 || src.Channel > 40) return;
        const std::string at = fmt::format("/ch/{}/send/MX{}", src.Channel, n);
        if (auto level = techLevel(owner, lead, src)) {
          plan.Changes.push_back({at + "/on", osc::Value(1.0)});
          plan.Changes.push_back({at + "/lvl", osc::Value(*level)});
          ++count;
        } else if (values.On(at + "/on")) {
          plan.Changes.push_back({at + "/on", osc::Value(0.0)});
          ++count;
        }
      };
      for (const band::Musician& m : file->Musicians) {
        for (const band::Source& s : m.Sources) send(&m, s);
      }
      // Venue sources have no owner, so a vocal among them gets -8 and not the lead's -3.
      for (const band::Source& s : VenueSources(*file)) send(nullptr, s);
      if (count > 0) {
        plan.Lines.push_back(fmt::format(
            "{}: starting levels for {} channels (vocals on top, a balanced band, no click or cues)", mix, count));
        plan.Warnings.push_back(fmt::format("Starting levels replace what's in {} now.", mix));
      }
    }
  }
  set.Set("/cfg/mon/1/src", osc::Value(source), fmt::format("The headphone jack plays {}", hears));
  set.Set("/cfg/solo/mon", osc::Value(std::string("PH")), "Solos play in the headphones");

  std::vector<std::string> seen;
  for (size_t i = 0; i < req.Outputs.size(); ++i) {
    const std::string& port = req.Outputs[i];
    std::string group, number;
    // One bad output refuses the whole plan, even when earlier ones were fine. The group test is
    // needed because the pattern also matches references such as MTX.2.
    if (!re2::RE2::FullMatch(port, Patterns().OutSocketPattern, &group, &number) ||
        (group != "LCL" && group != "AUX")) {
      return std::unexpected(base::NewError(fmt::format("{} isn't a local or aux output", base::Quote(port))));
    }
    if (std::find(seen.begin(), seen.end(), port) != seen.end()) continue;
    seen.push_back(port);
    // The place in the request decides the side: with stereo the first output is left, the second
    // right, the third left again. Without it they are given channel 1, the left side.
    const int64_t side = req.Stereo && i % 2 == 1 ? 2 : 1;
    const std::string at = fmt::format("/io/out/{}/{}", group, number);
    const std::string was = values.Str(at + "/grp");
    const int64_t wasIn = wholeAt(values, at + "/in");
    // An output already on the right side of the feed needs no change or warning, but is still
    // listed with the tech below. Otherwise group and channel are both written, even if one of
    // them already fits.
    if (!(was == "MON" && wasIn == side)) {
      if (!was.empty() && was != "OFF") {
        plan.Warnings.push_back(
            fmt::format("{} carries {} now: that stops.", outLabel(port), carries(model, was, wasIn).first));
      }
      plan.Changes.push_back({at + "/grp", osc::Value(std::string("MON"))});
      plan.Changes.push_back({at + "/in", osc::Value(static_cast<double>(side))});
      plan.Lines.push_back(
          fmt::format("{} carries the headphone feed ({})", outLabel(port), side == 1 ? "left" : "right"));
    }
    plan.Tech.Outputs.push_back(port);
  }
  Service::Unlocked kept = svc.SkipLocked(plan.Changes);
  plan.Changes = std::move(kept.Changes);
  plan.Warnings.insert(plan.Warnings.end(), kept.Notes.begin(), kept.Notes.end());
  // Taken after SkipLocked has returned its list, so the token stands for the changes that SetTech
  // would apply.
  plan.Token = PlanToken(plan.Changes);
  return plan;
}

std::tuple<std::optional<soundcheck::TechPlan>, std::optional<assistant::Recorded>, base::Error> SetTech(
    const Service& svc, const assistant::Context& ctx, const TechRequest& req, std::optional<int64_t> expect,
    std::string_view token) {
  auto plan = TechPlanOf(svc, req);
  if (!plan) return {std::nullopt, std::nullopt, plan.error()};
  // The fresh plan goes back with the error, so the caller can show what would change now. Nothing
  // has been written at this point.
  if (auto err = sameReview(plan->Changes, expect, token)) return {std::move(*plan), std::nullopt, err};
  std::optional<assistant::Recorded> entry;
  // With nothing to change there is no journal entry, yet the tech is still stored below.
  if (!plan->Changes.empty()) {
    auto applied = svc.Apply(ctx, fmt::format("set up the sound tech ({})", plan->Tech.Name), plan->Changes);
    if (!applied) return {std::move(*plan), std::nullopt, applied.error()};
    entry = std::move(*applied);
  }
  const band::Tech tech = plan->Tech;
  mixes::MonitorEntries before, after;
  // The entries before and after are read inside the edit, from the very file being changed, so
  // they differ just by this edit.
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    before = mixes::monitorEntriesOf(f);
    f.Tech = tech;
    after = mixes::monitorEntriesOf(f);
    return {};
  });
  // The journal's undo of the set-up takes the band file's tech back too.
  if (!err && entry) mixes::rememberMonitorStep(svc, entry->Entry.ID, before, after);
  return {std::move(*plan), std::move(entry), err};
}

base::Error RemoveTech(const Service& svc) {
  // With no tech stored, the reset does nothing.
  return svc.Edit([](band::File& f) -> base::Error {
    f.Tech.reset();
    return {};
  });
}

void to_json(base::Json& j, const TechPlan& v) {
  j = base::Json::object();
  j["tech"] = v.Tech;
  // Set as an array first, so a plan without changes gives an empty list and not null.
  j["changes"] = base::Json::array();
  for (const assistant::SetRequest& c : v.Changes) j["changes"].push_back(c);
  j["lines"] = v.Lines;
  j["warnings"] = v.Warnings;
  j["token"] = v.Token;
}

void to_json(base::Json& j, const TechOutput& v) {
  j = base::Json{{"port", v.Port}, {"label", v.Label}, {"carries", v.Carries}, {"phones", v.Phones},
                 {"free", v.Free}};
}

void to_json(base::Json& j, const TechMatrix& v) {
  j = base::Json{{"path", v.Path}, {"name", v.Name}, {"free", v.Free}};
  // Left out when no musician has the matrix, so a reader must test for the key.
  if (!v.Whose.empty()) j["whose"] = v.Whose;
}

void to_json(base::Json& j, const TechConsole& v) {
  j = base::Json::object();
  j["phones_source"] = v.PhonesSource;
  j["phones_plays"] = v.PhonesPlays;
  j["solo_to"] = v.SoloTo;
  j["solo_tap"] = v.SoloTap;
  j["outputs"] = base::Json::array();
  for (const TechOutput& o : v.Outputs) j["outputs"].push_back(o);
  j["matrices"] = base::Json::array();
  for (const TechMatrix& m : v.Matrices) j["matrices"].push_back(m);
  j["summary"] = v.Summary;
  if (v.Suggest) j["suggest"] = *v.Suggest;
}

}  // namespace tovanel::stage::soundcheck
