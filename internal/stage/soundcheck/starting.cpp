// Starting treatments: every band channel nobody has worked on yet gets its
// source type's preset (a singer's by voice) in one reviewed write; the
// rest are listed with why they were left alone.

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/bandchannels.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/errors.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/sourcepick.h"
#include "internal/stage/soundcheck/treatments.h"

namespace tovanel::stage::soundcheck {

void to_json(base::Json& j, const ChannelStart& v) {
  j = base::Json{{"channel", v.Channel},    {"path", v.Path},     {"name", v.Name},        {"type_name", v.TypeName},
                 {"preset", v.Preset},       {"lines", v.Lines},   {"level_db", v.LevelDB}};
}

void to_json(base::Json& j, const StartSkip& v) {
  j = base::Json{{"channel", v.Channel}, {"name", v.Name}, {"why", v.Why}};
}

// Empty lists are written as []. The requests themselves stay out of the JSON; the reader gets
// their count, and the token that ApplyStartingTreatments asks for.
void to_json(base::Json& j, const StartingPlan& v) {
  j = base::Json{{"channels", v.Channels}, {"skipped", v.Skipped}, {"changes", v.Changes}, {"token", v.Token}};
  if (v.Channels.empty()) j["channels"] = base::Json::array();
  if (v.Skipped.empty()) j["skipped"] = base::Json::array();
}

namespace {

// PresetOn with the test of one treatment given.
template <class Matches>
std::string presetOnWith(const sourcetypes::Type& type, Matches&& matches) {
  // Presets are tried before the type's own treatment, so when the two are alike the answer is the
  // preset's name and not "default". An empty string means that none of them match.
  for (const sourcetypes::Preset& p : type.Presets) {
    if (matches(p.Treatment)) return p.Name;
  }
  return matches(type.Treatment) ? "default" : "";
}

}  // namespace

std::string PresetOn(const assistant::Values& values, std::string_view path, const sourcetypes::Type& type) {
  return presetOnWith(type, [&](const sourcetypes::Treatment& t) { return MatchesTreatment(values, path, t); });
}

// Judges from a treatment already read off the channel; only the dynamics switch is looked up in
// the console's values.
bool Untouched(const assistant::Values& values, std::string_view path, const sourcetypes::Treatment& current) {
  if (On(values, fmt::format("{}/dyn/on", path))) return false;
  if (current.LowCut && current.LowCut->On) return false;
  if (current.HighCut && current.HighCut->On) return false;
  for (const sourcetypes::EQBand& b : current.EQ) {
    if (b.GainDB != 0) return false;
  }
  return true;
}

// Makes the same test as Untouched straight from the console's values, with no treatment built
// first.
bool UntouchedAt(const assistant::Values& values, std::string_view path) {
  ChannelPaths at(path);
  if (On(values, at("dyn/on"))) return false;
  // A cut counts only when its frequency reads as a number.
  if (NumberAt(values, at("flt/lcf")) && On(values, at("flt/lc"))) return false;
  if (NumberAt(values, at("flt/hcf")) && On(values, at("flt/hc"))) return false;
  // With the EQ switched off its gains do nothing, so whatever they are set to doesn't count as
  // work.
  if (!On(values, at("eq/on"))) return true;
  // The EQ counts only when all four gains read as numbers.
  static constexpr std::string_view kGains[4] = {"eq/1g", "eq/2g", "eq/3g", "eq/4g"};
  bool flat = true;
  for (std::string_view g : kGains) {
    auto db = NumberAt(values, at(g));
    if (!db) return true;
    // Only notes the gain and goes on: a later one may turn out unreadable, and then the EQ
    // doesn't count at all. With +3 on the first band and no reading for the second, the channel
    // is still untouched.
    if (*db != 0) flat = false;
  }
  return flat;
}

namespace {

// Anything strictly within half a dB reads as no change; 0.5 itself is given as a figure.
std::string LevelWords(double db) {
  if (db > -0.5 && db < 0.5) return "about the same level";
  return "about " + SignedDB(db);
}

}  // namespace

std::vector<std::string> StartingLines(const StartingPlan& plan) {
  std::vector<std::string> out;
  out.reserve(plan.Channels.size());
  for (const ChannelStart& c : plan.Channels) {
    out.push_back(fmt::format("ch {} {}: {}, {} ({})", c.Channel, c.Name, c.TypeName, base::ToLowerUnicode(c.Preset),
                              LevelWords(c.LevelDB)));
  }
  return out;
}

// Leaves out channels that already have their treatment, as there is nothing to explain about
// them. The result is empty when no others were skipped.
std::string SkippedNote(const StartingPlan& plan) {
  std::vector<std::string> items;
  for (const StartSkip& s : plan.Skipped) {
    if (s.Why != "already has it") items.push_back(fmt::format("{} ({})", s.Name, s.Why));
  }
  if (items.empty()) return "";
  return "Starting treatments leave " + patch::listWords(items) + " as they are.";
}

StartingPlan startingPlan(const Service& svc, const band::File& file, bool skipOwnSettings) {
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  return startingPlan(svc, memo->Model(), typedSources(svc.sourceTypes(), file), skipOwnSettings);
}

// Sorts the sources into channels to treat and channels skipped with a reason. Sources with no
// channel strip, with settings of their own when skipOwnSettings is set, or with an empty
// treatment are passed over and appear in neither list. The token is left unset here;
// PlanStartingTreatments adds it.
StartingPlan startingPlan(const Service& svc, const assistant::Model& model, const TypedSources& sources,
                          bool skipOwnSettings) {
  const assistant::Values& values = *model.Values;

  // The set keeps its treatments' settings; a type outside it (the
  // fallback) has its settings made here.
  std::vector<sourcetypes::ConsoleSetting> madeOn;
  // An empty treatment never counts as matching, so a type without settings can't claim that a
  // channel is on its preset.
  auto matchesInSet = [&](std::string_view path, const sourcetypes::Treatment& t) {
    return !TreatmentEmpty(t) && MatchesSettings(values, path, SettingsIn(sources.Types, t, madeOn));
  };

  StartingPlan plan;
  // Kept apart from madeOn: the settings chosen for a channel may be held here and are still
  // needed for its writes after matchesInSet has refilled the other.
  std::vector<sourcetypes::ConsoleSetting> made;
  for (const TypedSource& typed : sources.List) {
    const band::Source& src = *typed.Source;
    const std::string path = fmt::format("/ch/{}", src.Channel);
    const assistant::Strip* strip = model.StripAt(path);
    if (!strip || strip->Kind != "ch") continue;
    if (skipOwnSettings && !src.Settings.empty()) continue;
    const band::Musician* who = typed.Musician;
    const sourcetypes::Type& type = *typed.Type;

    // The preset picked, as the type's own treatment or one of its
    // presets' (Type::Preset and Type::ForVoice give copies of these).
    const sourcetypes::Preset* picked = nullptr;
    // Looks for the preset that equals the type's own treatment, just to have a name to show. With
    // none, the plan says "Default for" and the type's name.
    for (const sourcetypes::Preset& pr : type.Presets) {
      if (pr.Treatment.Equal(type.Treatment)) {
        picked = &pr;
        break;
      }
    }
    // A voice's preset for whoever sings into it, by what the source is:
    // the lead singer's mic of no kind as much as a vocal mic.
    if (SungInto(src, type) && who && !who->Voice.empty()) picked = type.VoicePreset(who->Voice);
    const sourcetypes::Treatment* treatment = picked ? &picked->Treatment : &type.Treatment;
    if (TreatmentEmpty(*treatment)) continue;

    const std::string name = ConsoleName(src.Name);
    auto skip = [&](std::string why) {
      plan.Skipped.push_back({.Channel = src.Channel, .Name = name, .Why = std::move(why)});
    };
    // The lock is looked up at the channel's eq/on, and one found there skips the whole channel.
    // It comes first, so a locked channel is listed as locked even when it already has the
    // treatment.
    if (std::string why = svc.LockedWhy(path + "/eq/on"); !why.empty()) {
      skip("locked: " + why);
      continue;
    }
    const std::vector<sourcetypes::ConsoleSetting>& settings = SettingsIn(sources.Types, *treatment, made);
    if (MatchesSettings(values, path, settings)) {
      skip("already has it");
      continue;
    }
    // Has to come before the test for hand tuning: a channel on another preset of its type may
    // well have EQ or cuts on, and would otherwise be called tuned by hand.
    if (std::string on = presetOnWith(type, [&](const sourcetypes::Treatment& t) { return matchesInSet(path, t); });
        !on.empty()) {
      skip("on its " + on + " preset");
      continue;
    }
    if (!UntouchedAt(values, path)) {
      skip("tuned by hand");
      continue;
    }
    const sourcetypes::Treatment current = ChannelTreatment(values, path);
    TreatmentWrites writes = TreatmentChanges(values, path, *treatment, settings, current);
    if (writes.Requests.empty()) {
      skip("already has it");
      continue;
    }
    // The level with the treatment laid over the present settings, less the level now, both for
    // the type's crest: how much louder or quieter the channel should get.
    const double level = RoundDB(OverlayTreatment(current, *treatment).LevelChange(type.Crest) -
                                 current.LevelChange(type.Crest));
    plan.reqs.insert(plan.reqs.end(), std::make_move_iterator(writes.Requests.begin()),
                     std::make_move_iterator(writes.Requests.end()));
    plan.Channels.push_back({.Channel = src.Channel,
                             .Path = path,
                             .Name = name,
                             .TypeName = type.Name,
                             .Preset = picked ? picked->Name : "Default for " + type.Name,
                             .Lines = std::move(writes.Lines),
                             .LevelDB = level});
  }
  // Puts the lists in channel order for reading. The requests aren't sorted and keep the order of
  // the sources, which is also the order the token is made from.
  std::stable_sort(plan.Channels.begin(), plan.Channels.end(),
                   [](const ChannelStart& a, const ChannelStart& b) { return a.Channel < b.Channel; });
  std::stable_sort(plan.Skipped.begin(), plan.Skipped.end(),
                   [](const StartSkip& a, const StartSkip& b) { return a.Channel < b.Channel; });
  // Counts single writes, not channels: one channel can need several.
  plan.Changes = static_cast<int64_t>(plan.reqs.size());
  return plan;
}

base::Result<StartingPlan> PlanStartingTreatments(const Service& svc) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  StartingPlan plan = startingPlan(svc, *file, false);
  // The token is made from the text of the requests, so it changes when a path or a value to be
  // written does.
  plan.Token = Token16(RequestsText(plan.reqs));
  return plan;
}

// Plans afresh and writes only if the token is the one that was reviewed. If not, the new plan
// goes back with ErrChannelsChanged, so the caller can show it for another look.
std::tuple<std::optional<StartingPlan>, std::optional<assistant::Recorded>, base::Error> ApplyStartingTreatments(
    const Service& svc, const assistant::Context& ctx, std::string_view token) {
  auto plan = PlanStartingTreatments(svc);
  if (!plan) return {std::nullopt, std::nullopt, plan.error()};
  if (token != plan->Token) return {std::move(*plan), std::nullopt, ErrChannelsChanged};
  // The token matched but there is nothing to write, so no history entry is made and no error
  // given.
  if (plan->reqs.empty()) return {std::move(*plan), std::nullopt, base::Error{}};
  const size_t n = plan->Channels.size();
  auto applied = svc.Apply(ctx, fmt::format("starting treatments for {} channel{}", n, n == 1 ? "" : "s"), plan->reqs);
  // The plan is returned with the error too, so the caller can still show what was meant to be
  // written.
  if (!applied) return {std::move(*plan), std::nullopt, applied.error()};
  return {std::move(*plan), std::move(*applied), base::Error{}};
}

}  // namespace tovanel::stage::soundcheck
