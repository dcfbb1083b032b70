// Starting monitor mixes for the whole band: a monitor entry for each
// player who has none, a matrix for each player without one (a free one,
// uncarried first, else one another band left), every send at its
// starting level and a new mix's fader like the others'.

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>

#include "internal/assistant/made.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/monitors/monitors.h"
#include "internal/stage/monitors/monitors_internal.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::monitors {

namespace {

// A player who needs no monitor of their own: playback, a speaker, or a
// placeholder named after a console channel ("Ch 5").
bool StartNeedsNoMix(const band::Musician& m) {
  // A player with a monitor entry is done here too, as this only picks those who still need one
  // created.
  if (m.Monitor || m.NoMonitor || m.Role == "playback" || m.Role == "speaker") return true;
  // The check for empty is needed because all_of is true for an empty range: without it, a player
  // with no sources yet would pass for playback and get no mix.
  if (!m.Sources.empty() && std::all_of(m.Sources.begin(), m.Sources.end(),
                                        [](const band::Source& s) { return s.Kind == "playback"; })) {
    return true;
  }
  if (re2::RE2::FullMatch(base::TrimSpaceUnicode(m.Name), Patterns().ChNumberPattern)) return true;
  // A name of blanks has no first word to name a mix after.
  return monitorFirstWord(m.Name).empty();
}

const std::string kStartPatchedAsk =
    "The only free monitor mixes left already go out of a socket. Patch those outputs to the right in-ears or wedges "
    "on the Outputs page first, or set them up anyway.";

}  // namespace

void to_json(base::Json& j, const MonitorPlan& v) { base::ToJSON(j, v); }

// Builds the plan in passes: create the missing monitor entries in a local copy of the band file,
// sort the matrices into free and foreign, make one record per player, then choose by scope which
// records become changes. The plan carries the band-file edits as create, assign and named, keyed
// by player name, for ApplyStartingMixes to carry out.
base::Result<MonitorPlan> StartingMixesFor(Service& svc, std::string_view scope) {
  // An empty scope is valid and is settled only after the records exist, since the choice depends
  // on whether anyone lacks a mix.
  if (scope != "" && scope != "missing" && scope != "all") {
    return std::unexpected(base::NewError(fmt::format(
        "the starting mixes are for the players with no mix, or everyone's, not {}", base::Quote(scope))));
  }
  auto loaded = svc.Load();
  if (!loaded) return std::unexpected(loaded.error());
  band::File file = std::move(*loaded);
  if (svc.Assistant && svc.Assistant->Cache) {
    if (base::Error err = svc.Assistant->Cache->Ready()) return std::unexpected(err);
  }
  // The model and values below are references into what memo holds, so memo has to stay alive to
  // the end of the function.
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();
  const assistant::Values& values = *model.Values;

  MonitorPlan plan;
  // The new entry goes into the local copy as well as the plan, so the later loop treats this
  // player like one who had an entry but no matrix.
  for (band::Musician& m : file.Musicians) {
    if (StartNeedsNoMix(m)) continue;
    m.Monitor = band::Monitor{.Type = "iem", .Mix = ConsoleName(monitorFirstWord(m.Name) + ".IEM")};
    plan.create[m.Name] = *m.Monitor;
  }
  const std::string lead = file.Mix && file.Mix->Vocals ? file.Mix->Vocals->Lead : "";

  // What the matrices are now: those the console or the band file gives
  // someone (the sound tech's too) are nobody else's to take.
  const std::set<std::string> used = mixes::takenMixes(file, model);
  const std::set<std::string> ours = monitorBandWords(file);
  std::vector<std::string> free;
  std::vector<std::string> foreign;
  std::map<std::string, std::string> oldName;  // a foreign matrix's name before
  std::map<std::string, std::string> byName;   // lower-cased matrix name → path
  for (int n = 1; n <= 8; ++n) {
    const std::string path = fmt::format("/mtx/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    if (!s) continue;
    // An unnamed matrix is free only if nobody is assigned to it and nothing feeds it. Something
    // sent to a nameless matrix suggests it is in use.
    if (s->Name.empty()) {
      if (!used.contains(path) && model.Feeders(path).empty()) free.push_back(path);
      continue;
    }
    byName[base::ToLowerUnicode(s->Name)] = path;
    std::string person, kind;
    // A matrix counts as another band's only if its whole name fits the mix pattern, the person in
    // it is not one of ours, and it isn't taken. A name of some other form is left alone, so it is
    // never reused.
    if (re2::RE2::FullMatch(s->Name, Patterns().MixNamePattern, &person, &kind) &&
        !ours.contains(base::ToLowerUnicode(person)) && !used.contains(path)) {
      foreign.push_back(path);
      oldName[path] = s->Name;
    }
  }
  free = mixes::unclaimed(svc, model, free, "monitors");

  const MixCtx ctx = newMixCtx(model, file, lead);
  for (const std::optional<mixes::PlaybackBus>* bus : {&ctx.tracks, &ctx.click}) {
    // A bus that is only planned, or has no path, can't carry a send yet. An unset bus gets no
    // warning, as there is nothing to set up for it.
    if (*bus && ((*bus)->Path.empty() || (*bus)->New)) {
      plan.Warnings.push_back(fmt::format(
          "Playback has no {} bus on the console yet, so each track gets its own send. Set up the console first to "
          "give everyone one fader for it.",
          (*bus)->Name));
    }
  }
  // Taken once before the loop, so each new mix gets the same fader level.
  const double typical = typicalMixLevel(model, file);

  std::optional<std::map<std::string, std::string>> patched;  // asked on the first need only
  std::vector<std::string> left;
  std::vector<MixStart> records;
  for (const band::Musician& m : file.Musicians) {
    if (!m.Monitor) continue;
    const band::Monitor& entry = *m.Monitor;
    MixStart rec{.Musician = m.Name, .Mix = entry.Mix, .Type = entry.Type};
    std::string current;
    // The path in the band file wins. The mix name, compared without regard to case, is looked up
    // only when there is no matrix path.
    if (entry.Path.starts_with("/mtx/")) {
      current = entry.Path;
    } else if (auto it = byName.find(base::ToLowerUnicode(entry.Mix)); !entry.Mix.empty() && it != byName.end()) {
      current = it->second;
    }
    // A matrix that was found but isn't live still counts as new, so it gets its fader and mute
    // set as well as its sends.
    rec.New = current.empty() ||
              !mixes::liveMix(model, band::Monitor{.Type = entry.Type, .Mix = entry.Mix, .Path = current});
    // The band file's own mix left without its name on the console (its
    // set-up undone there, say) is named again, never set up unnamed.
    if (const assistant::Strip* s = current.empty() ? nullptr : model.StripAt(current); s && s->Name.empty()) {
      const std::string name = entry.Mix.empty() ? ConsoleName(m.Name + ".MIX") : ConsoleName(entry.Mix);
      rec.set.push_back({current + "/name", osc::Value(name)});
      rec.Named = true;
      rec.Mix = name;
      plan.named[m.Name] = name;
      rec.Lines.push_back(fmt::format("Monitor mix {} named {} again", current.substr(5), name));
    }

    std::string taken;
    if (current.empty()) {
      // Other bands' matrices come into play only when the free ones have run out. Clearing the
      // list makes this happen once; after that the claimed-by-others check has already been
      // applied to what is left in free.
      if (free.empty() && !foreign.empty()) {
        free = mixes::unclaimed(svc, model, foreign, "monitors");
        foreign.clear();
      }
      if (!free.empty()) {
        if (!patched) patched = mixes::patchedMixes(svc);
        // The pick may come back with an empty path, and the player then ends up among those left
        // without a mix.
        const mixes::PickedMix pick =
            mixes::pickMixPatched(svc, model, *patched, free, "monitors", patch::possessive(m.Name) + " mix");
        taken = pick.Path;
        if (!taken.empty()) {
          // Without this the next player could be given the same matrix.
          free.erase(std::remove(free.begin(), free.end(), taken), free.end());
          const std::string num = taken.substr(5);
          const std::string name = entry.Mix.empty() ? ConsoleName(m.Name + ".MIX") : ConsoleName(entry.Mix);
          rec.set.push_back({taken + "/name", osc::Value(name)});
          rec.Named = true;
          rec.Mix = name;
          plan.named[m.Name] = name;
          const std::string device = entry.Type == "wedge" ? "wedge" : "in-ear transmitter";
          // A matrix already patched to a socket would also play wherever that socket leads. The
          // plan then collects a sentence in Patched, and that is what later makes it ask for a
          // confirmation.
          if (pick.Patched.empty()) {
            rec.Lines.push_back(
                fmt::format("Monitor mix {} named {}: patch its output to {}'s {}", num, name, m.Name, device));
          } else {
            const std::string whose = patch::possessive(m.Name);
            rec.Patched = pick.Patched;
            rec.Lines.push_back(fmt::format("Monitor mix {} named {}: it's already patched to {}, so {} mix plays "
                                            "there too",
                                            num, name, pick.Patched, whose));
            plan.Patched.push_back(
                fmt::format("Monitor mix {} is patched to {}, so {} mix would play there too (it's for {} {}).", num,
                            pick.Patched, whose, whose, device));
          }
          // Only foreign matrices are in oldName, so an unnamed one skips the clean-out. The
          // clean-out's writes count as sends in the record, as they take channels out of the mix.
          if (auto was = oldName.find(taken); was != oldName.end()) {
            rec.Lines.push_back(fmt::format(
                "It was {}, from another band: reused, and other channels taken out of it", was->second));
            std::vector<assistant::SetRequest> clean = monitorCleanOut(values, ctx, taken, &rec.Lines);
            rec.Sends += static_cast<int64_t>(clean.size());
            rec.set.insert(rec.set.end(), clean.begin(), clean.end());
          }
        }
      }
    }
    // No record is made for this player. The name goes into a warning at the end and also steers
    // an empty scope to "missing".
    if (current.empty() && taken.empty()) {
      left.push_back(m.Name);
      continue;
    }
    const std::string path = current.empty() ? taken : current;
    // Also covers a mix found by its name alone: its matrix path is then written to the band file,
    // even if the console needs no change.
    if (path != entry.Path) plan.assign[m.Name] = path;
    rec.Path = path;
    if (!rec.New) {
      // An unknown fader is not taken for one that is down.
      const std::optional<double> fader = NumberAt(values, path + "/fdr");
      rec.down = fader && *fader <= -90;
    }
    std::vector<assistant::SetRequest> sends = ctx.sends(m, path, rec);
    rec.set.insert(rec.set.end(), sends.begin(), sends.end());
    // A mix already in use keeps its own volume and mute; only its sends are compared with the
    // starting levels.
    if (rec.New) {
      std::vector<assistant::SetRequest> master = ctx.master(path, typical, rec);
      rec.set.insert(rec.set.end(), master.begin(), master.end());
      plan.Missing.push_back(m.Name);
    }
    // Counted only now, when the name, clean-out, sends and volume are all in the set.
    rec.Changes = static_cast<int64_t>(rec.set.size());
    records.push_back(std::move(rec));
  }

  std::string planned(scope);
  // With no scope given, the plan serves players without a mix first. Only when nobody is new and
  // nobody was left out does it cover the whole band.
  if (planned.empty()) planned = !plan.Missing.empty() || !left.empty() ? "missing" : "all";
  plan.Scope = planned;
  std::vector<assistant::SetRequest> changes;
  std::set<std::string> ownVolume;  // the fader and mute of new mixes
  bool relevels = false;
  for (MixStart& rec : records) {
    // Existing mixes are counted before the scope drops them, so a "missing" plan can still tell
    // how many others differ and by how many changes.
    if (!rec.New) {
      ++plan.Have;
      if (rec.Changes > 0) {
        ++plan.Others;
        plan.OtherChanges += rec.Changes;
      }
      if (planned == "missing") continue;
      if (rec.Changes > 0) relevels = true;
    } else {
      ownVolume.insert(rec.Path + "/fdr");
      ownVolume.insert(rec.Path + "/mute");
    }
    changes.insert(changes.end(), rec.set.begin(), rec.set.end());
    plan.Mixes.push_back(std::move(rec));
  }
  // From here on plan.Changes is what SkipLocked kept, so it may be shorter than the sum of the
  // records' Changes.
  Service::Unlocked kept = svc.SkipLocked(changes);
  plan.Changes = std::move(kept.Changes);
  plan.Warnings.insert(plan.Warnings.end(), kept.Notes.begin(), kept.Notes.end());
  if (!left.empty()) {
    std::string names;
    for (const std::string& n : left) names += (names.empty() ? "" : ", ") + n;
    plan.Warnings.push_back(fmt::format(
        "No free monitor mix left for {}: free one up on the console (no name, nothing sent to it), then run this "
        "again.",
        names));
  }
  if (!plan.Patched.empty()) plan.PatchedAsk = kStartPatchedAsk;
  std::vector<assistant::SetRequest> rest;
  // mixOnly rejects a matrix fader, so a new mix's fader and mute are left out first. Otherwise
  // the volume of one new mix would make the plan count as reaching the room.
  for (const assistant::SetRequest& c : plan.Changes) {
    if (!ownVolume.contains(c.Path)) rest.push_back(c);
  }
  plan.RoomSafe = mixOnly(rest);
  // Set only when the scope is "all" and a mix in use has changes, as new mixes have nobody
  // listening at an old level.
  if (relevels) {
    plan.Warnings.push_back(
        "This replaces the current levels in these mixes. Ask everyone to take their in-ears out, or turn the wedges "
        "down, while it's applied.");
  }
  // Made from the final list, because applying builds the plan again and compares its changes with
  // this token.
  plan.Token = PlanToken(plan.Changes);
  return plan;
}

// Plans afresh from the current state and goes on only if the result matches the count and token
// the caller saw. On a mismatch the fresh plan is returned along with the error. An entry can also
// come back with an error: the console was written, but the band-file edit after it failed.
std::tuple<std::optional<MonitorPlan>, std::optional<assistant::Entry>, base::Error> ApplyStartingMixes(
    Service& svc, const assistant::Context& ctx, std::string_view scope, std::optional<int64_t> expect,
    std::string_view token) {
  auto plan = StartingMixesFor(svc, scope);
  if (!plan) return {std::nullopt, std::nullopt, plan.error()};
  if (base::Error err = sameReview(plan->Changes, expect, token)) return {std::move(*plan), std::nullopt, err};
  const bool record = !plan->assign.empty() || !plan->create.empty();
  std::optional<assistant::Entry> entry;
  // An empty list is a success that leaves entry unset. The band file may still need its part
  // then, for example when only a path was missing from it.
  const auto applyChanges = [&]() -> base::Error {
    if (plan->Changes.empty()) return {};
    auto applied = svc.Apply(ctx, "starting monitor mixes", plan->Changes);
    if (!applied) return applied.error();
    // Made, confirmed or not: the band file follows the console either way.
    plan->Warning = assistant::WarningOf(*applied);
    entry = std::move(applied->Entry);
    return {};
  };
  if (!record) {
    // A statement of its own, because the call fills in plan and entry, which the return then
    // moves from.
    base::Error err = applyChanges();
    return {std::move(*plan), std::move(entry), err};
  }
  // One edit lock from the console write to the save, so a band-file edit
  // in between is neither lost nor overwritten.
  mixes::MonitorEntries before, after;
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    // A failed console write ends the edit before the band file's data is touched, so the file
    // never names mixes that weren't applied.
    if (base::Error e = applyChanges()) return e;
    before = mixes::monitorEntriesOf(f);
    for (band::Musician& m : f.Musicians) {
      // The file may have changed since the plan was made, so a monitor entry added meanwhile is
      // kept instead of being replaced by the created one. Players are matched by name; one who is
      // gone is simply passed over.
      if (auto c = plan->create.find(m.Name); c != plan->create.end() && !m.Monitor) m.Monitor = c->second;
      if (!m.Monitor) continue;
      if (auto a = plan->assign.find(m.Name); a != plan->assign.end()) m.Monitor->Path = a->second;
      if (auto n = plan->named.find(m.Name); n != plan->named.end()) m.Monitor->Mix = n->second;
    }
    after = mixes::monitorEntriesOf(f);
    return {};
  });
  // The journal's undo of the mixes takes the band file's part back too.
  if (!err && entry) mixes::rememberMonitorStep(svc, entry->ID, before, after);
  return {std::move(*plan), std::move(entry), err};
}

}  // namespace tovanel::stage::monitors
