// One cue, Go panel button or Go Live step as one reviewed plan: the
// record's parts planned in a fixed order, so the words read as the console
// will change, and finished like a time point's plan.

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/golive/cue_internal.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage {

namespace {

const std::string kNoHouseCard =
    "House music plays from SD card 2 of a WING-LIVE card, and this console doesn't have one";
const std::string kNoHouseStrip =
    "House music isn't set up on this console yet, so this cue can't play it";

// Channels are worded at every destination, everything else as an output.
void file(CueRun& run, const std::string& path) {
  (path.starts_with("/ch/") ? run.channels : run.outputs).push_back(path);
}

// The strips' mutes at value, their labels in one phrase after verb.
void mutes(CueRun& run, const std::vector<std::string>& paths, double value, std::string_view verb) {
  if (paths.empty()) return;
  std::vector<std::string> labels;
  for (const std::string& path : paths) {
    run.p.set(path + "/mute", value);
    labels.push_back(label(run.model, path));
    file(run, path);
  }
  run.plan.Words.push_back(std::string(verb) + " " + JoinAnd(labels));
}

// A speaker's button closes the mics of every other speaker button that
// are open now, each once, and none this button opens.
void otherSpeakers(CueRun& run, const cues::Changes& changes) {
  std::set<std::string> seen(changes.Unmute.begin(), changes.Unmute.end());
  std::vector<std::string> labels;
  for (const serviceplan::Button& b : run.opts.Panel) {
    if (b.Kind != "speaker" || b.ID == run.opts.ButtonID) continue;
    for (const std::string& mic : b.Mics()) {
      if (seen.contains(mic)) continue;
      const assistant::Strip* s = run.model.StripAt(mic);
      if (!s || s->Muted) continue;
      run.p.set(mic + "/mute", 1.0);
      labels.push_back(label(run.model, mic));
      run.channels.push_back(mic);
      seen.insert(mic);
    }
  }
  if (!labels.empty()) run.plan.Words.push_back("mute " + JoinAnd(labels));
}

// Only the house strip is opened or closed here; the caller drives the
// card's transport from House and Track.
void houseMusic(CueRun& run, const cues::Changes& changes) {
  if (run.opts.NoHouseCard) {
    run.plan.Skipped.push_back(kNoHouseCard);
    return;
  }
  const std::string house = HouseStrip(*run.model.Values);
  if (house.empty()) {
    run.plan.Skipped.push_back(kNoHouseStrip);
    return;
  }
  if (changes.House == "off") {
    run.p.set(house + "/mute", 1.0);
    run.plan.House = "stop";
    run.plan.Words.push_back("stop house music");
  } else {
    run.p.set(house + "/mute", 0.0);
    // A fader left far down would play the music unheard.
    const std::optional<double> fader = NumberAt(*run.model.Values, house + "/fdr");
    if (!fader || *fader < -60) run.p.set(house + "/fdr", -10.0);
    run.plan.House = "play";
    run.plan.Track = changes.Track;
    run.plan.Words.push_back(changes.Track <= 0 ? std::string("start house music")
                                                : fmt::format("play track {} on SD card 2 (house music)",
                                                              changes.Track));
  }
  run.outputs.push_back(house);
}

// Whether the cue's plan reads no more of the console than what it touches:
// no lead to boost or duck, and no ducking to bring back (which a monitor
// check guards), no rooms or shutdown to find through the rooms view.
bool touchesOnly(const cues::Changes& changes, const CueOptions& opts, const serviceplan::ServiceState& state) {
  if (!opts.Lead.empty() || !changes.Lead.empty()) return false;
  if (!opts.Kind.empty() && !state.Ducked.empty()) return false;
  return std::all_of(changes.Do.begin(), changes.Do.end(), [](const std::string& kind) { return !needsRooms(kind); });
}

}  // namespace

bool needsRooms(std::string_view kind) { return kind == "rooms-unmute" || kind == "rooms-mute" || kind == "shutdown"; }

void Touch::strips(const std::vector<std::string>& paths) { Strips.insert(Strips.end(), paths.begin(), paths.end()); }

void Touch::mains() {
  // A main is in use when it is named or any strip is assigned to it; only
  // channels, auxes and buses are (mainsInUse).
  for (int n = 1; n <= 4; ++n) Strips.push_back(fmt::format("/main/{}", n));
  for (const auto& [kind, count] : {std::pair<std::string_view, int>{"ch", 40}, {"aux", 8}, {"bus", 16}}) {
    for (int n = 1; n <= count; ++n) Paths.push_back(fmt::format("/{}/{}/main", kind, n));
  }
}

namespace {

constexpr std::array<std::string_view, 7> kStripParts = {"/name", "/fdr", "/mute", "/tags", "/in/conn", "/main", "/send"};
constexpr std::array<std::string_view, 1> kSocketParts = {"/name"};

}  // namespace

std::shared_ptr<const assistant::Model> touchedModel(const assistant::Service& change, const Touch& touch) {
  std::vector<std::string> pending = touch.Strips;
  assistant::Values values;
  for (const std::string& prefix : touch.Paths) {
    const std::shared_ptr<const assistant::Values> under = change.ValuesUnder(prefix);
    for (const auto& [path, value] : *under) values.Set(path, value);
  }
  std::set<std::string> read;
  std::vector<std::string> strips;
  std::shared_ptr<const assistant::Model> model;
  while (true) {
    for (const std::string& prefix : pending) {
      if (!read.insert(prefix).second) continue;
      // An input socket gives its name; a strip what its label, fader, mute,
      // DCAs and routes are read from, never its EQ and dynamics.
      const std::span<const std::string_view> parts =
          prefix.starts_with("/io/") ? std::span<const std::string_view>(kSocketParts) : kStripParts;
      for (std::string_view part : parts) {
        const std::shared_ptr<const assistant::Values> under = change.ValuesUnder(prefix + std::string(part));
        for (const auto& [path, value] : *under) values.Set(path, value);
      }
      strips.push_back(prefix);
    }
    pending.clear();
    model = std::make_shared<const assistant::Model>(assistant::Build(std::make_shared<const assistant::Values>(values)));
    for (const std::string& path : strips) {
      const assistant::Strip* s = model->StripAt(path);
      if (!s) continue;
      if (const size_t dot = s->Source.find('.'); dot != std::string::npos && dot + 1 < s->Source.size()) {
        pending.push_back("/io/in/" + s->Source.substr(0, dot) + "/" + s->Source.substr(dot + 1));
      }
      // The levels are the mains': what a main or a bus feeds past them,
      // the matrices, is never read.
      if (s->Kind != "main") {
        for (const auto* routes : {&s->Mains, &s->Sends}) {
          for (const assistant::Route& r : *routes) {
            if (!r.To.starts_with("/mtx/")) pending.push_back(r.To);
          }
        }
      }
      for (int64_t n : s->DCAs) {
        if (n >= 1 && n <= 16) pending.push_back(fmt::format("/dca/{}", n));
      }
    }
    std::erase_if(pending, [&read](const std::string& p) { return read.contains(p); });
    if (pending.empty()) return model;
  }
}

std::string HouseStripOf(const assistant::Service& change) {
  for (const std::string& path : stripPaths()) {
    if (base::EqualFoldUnicode(change.ValuesUnder(path + "/name")->Str(path + "/name"), "HOUSE")) return path;
  }
  return "";
}

namespace {

// What a cue that touchesOnly reads: each strip it mutes, unmutes or sets,
// the other speaker buttons' mics it may close, the house strip, and the
// mains for an action that opens them.
Touch cueTouch(const Service& svc, const cues::Changes& changes, const CueOptions& opts) {
  Touch t;
  t.strips(changes.Unmute);
  t.strips(changes.Mute);
  for (const cues::Level& l : changes.Levels) t.Strips.push_back(l.Path);
  if (opts.Kind == "speaker") {
    for (const serviceplan::Button& b : opts.Panel) {
      if (b.Kind == "speaker" && b.ID != opts.ButtonID) t.strips(b.Mics());
    }
  }
  if ((!changes.House.empty() || changes.Track > 0) && !opts.NoHouseCard) {
    // The names that say which strip is the house's (HouseStrip).
    for (const std::string& path : stripPaths()) t.Paths.push_back(path + "/name");
    if (std::string house = HouseStripOf(*svc.Assistant); !house.empty()) t.Strips.push_back(std::move(house));
  }
  if (changes.Has("mains-unmute")) t.mains();
  return t;
}

}  // namespace

std::string CueOptions::selfLabel() const {
  for (const serviceplan::Button& b : Panel) {
    if (b.ID == ButtonID) return b.Label;
  }
  return "this button";
}

base::Error monitorRefusal(const std::string& sentence) {
  return base::WrapMessage(fmt::format("{} ({})", ErrWouldChangeMonitor.Message(), sentence),
                           ErrWouldChangeMonitor);
}

GoPlanned PlanCue(const Service& svc, const cues::Changes& changes, const CueOptions& opts,
                  const serviceplan::ServiceState& state) {
  if (!svc.Assistant || !svc.Assistant->Cache) return {.Err = ErrGoLiveNeeds};
  std::optional<band::File> band;
  if (auto loaded = svc.Load()) band = std::move(*loaded);
  const std::shared_ptr<const assistant::Model> model =
      touchesOnly(changes, opts, state) ? touchedModel(*svc.Assistant, cueTouch(svc, changes, opts))
                                        : assistant::SharedModelOf(svc.Assistant.get())->Shared();
  CueRun run{.svc = svc,
             .opts = opts,
             .state = state,
             .model = *model,
             .file = band ? &*band : nullptr,
             .p = newPlanner(*model),
             .plan = {.Lead = state.Lead}};
  run.lead = !opts.Lead.empty() ? opts.Lead : changes.Lead;
  run.shutdown = changes.Has("shutdown");

  if (auto done = planDuckingBack(run)) return std::move(*done);
  run.channels = run.broughtBack;

  RoomsOnce rooms = roomsOnce(svc);
  for (const std::string& kind : changes.Do) {
    const serviceplan::Action action{.Kind = kind};
    if (base::Error err = planAction(run.p, run.plan, action, rooms, run.outputs, opts.MacroName)) return {.Err = err};
  }

  mutes(run, changes.Unmute, 0.0, "unmute");
  if (changes.Unmute.empty() && opts.Kind == "speaker") {
    run.plan.Words.push_back("no mics chosen for " + opts.selfLabel());
  }
  mutes(run, changes.Mute, 1.0, "mute");
  if (!changes.Levels.empty()) {
    std::vector<std::string> items;
    for (const cues::Level& l : changes.Levels) {
      run.p.set(l.Path + "/fdr", l.DB);
      items.push_back(label(run.model, l.Path) + " at " + fmtRoomDB(l.DB));
      file(run, l.Path);
    }
    run.plan.Words.push_back(JoinAnd(items));
  }
  if (opts.Kind == "speaker") otherSpeakers(run, changes);

  if (!run.lead.empty() && run.lead != "off" && !run.shutdown) {
    if (auto done = planLead(run)) return std::move(*done);
  }

  for (const std::string& id : changes.Macros) {
    run.plan.Cues.push_back(id);
    run.plan.Words.push_back("run the macro " + macroName(opts.MacroName, id));
  }
  if (!changes.House.empty() || changes.Track > 0) houseMusic(run, changes);
  if (changes.Backup) {
    run.plan.Backup = true;
    run.plan.Words.push_back("save a backup of the console");
  }

  std::sort(run.channels.begin(), run.channels.end());
  run.channels.erase(std::unique(run.channels.begin(), run.channels.end()), run.channels.end());
  finish(svc, run.plan, run.p, dedupe(run.outputs), run.channels);
  return {.Plan = std::move(run.plan)};
}

}  // namespace tovanel::stage
