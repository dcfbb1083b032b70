// Auto gain: one input's preamp set from one measured peak so its loudest
// playing lands at -12 dBFS, while the user has it switched on; every gain
// it sets is remembered so one write can put them all back.

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/made.h"
#include "internal/base/record_json.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"

namespace tovanel::stage::soundcheck {

// The optional keys are left out rather than sent empty: "capped" appears only when true, and
// "entry" only when a write was journaled. The entry goes through EncodeEntry and is parsed back,
// so it carries that function's own encoding.
void to_json(base::Json& j, const GainResult& v) {
  j = base::Json{{"name", v.Name},   {"from_db", v.From},       {"to_db", v.To},
                 {"peak_db", v.Peak}, {"changed", v.Changed},    {"message", v.Message}};
  if (v.Capped) j["capped"] = true;
  if (v.Entry) j["entry"] = base::Json::parse(assistant::EncodeEntry(*v.Entry));
}

// Rounds to the nearest half dB. With the target at -12, a peak of -20.3 gives 8.3 × 2 = 16.6,
// rounded to 17, so a step of 8.5 dB up. A peak above the target gives a negative step.
double GainStep(double peak) { return std::round((kGainTarget - peak) * 2) / 2; }

// Limits a raise to 12 dB in one go, but not a cut, then keeps the result within -3 to 60 dB. Gain
// 30 with step 20 is capped and goes to 42; gain 55 with step 10 stops at 60 without counting as
// capped.
GainMove MoveGain(double gain, double step) {
  GainMove out{.Step = step};
  if (step > 12) {
    out.Capped = true;
    out.Step = 12;
  }
  out.To = std::max(std::min(gain + out.Step, 60.0), -3.0);
  return out;
}

namespace {

// The run of a band file, switched off once it has been idle too long.
// With the runs' lock held.
AutoGainRun& RunOf(std::map<std::string, AutoGainRun, std::less<>>& runs, const std::string& path, base::Time now) {
  // A path not seen before gets its run here, even when only the state is asked for.
  AutoGainRun& run = runs[path];
  // No timer ends an idle run: each lookup checks it, so reading the state can be what switches it
  // off. Changes stays, so the gains can still be put back afterwards.
  if (run.On && now.Sub(run.Last) > kAutoGainIdle) {
    run.On = false;
    run.Live = false;
  }
  return run;
}

soundcheck::AutoGainState StateOf(const AutoGainRun& run) {
  return {.On = run.On, .Live = run.On && run.Live, .Changes = run.Changes};
}

// Both ends are included. A NaN fails both comparisons and is refused too.
bool InRange(double peak) { return peak >= -60 && peak <= 6; }

}  // namespace

soundcheck::AutoGainState AutoGainStateOf(const Service& svc) {
  const std::string path = svc.File();
  auto& mem = svc.Soundcheck->AutoGain;
  const base::Time now = mem.Now();
  return mem.With([&](auto& runs) { return StateOf(RunOf(runs, path, now)); });
}

// Runs are kept by band file path, so without one there is nothing to start. A restart keeps the
// run's Changes, so a later undo also covers gains set before it.
base::Result<soundcheck::AutoGainState> StartAutoGain(const Service& svc, std::function<std::string()> liveWhy, bool live) {
  const std::string path = svc.File();
  if (path.empty()) return std::unexpected(ErrNoBandFile);
  auto& mem = svc.Soundcheck->AutoGain;
  const base::Time now = mem.Now();
  return mem.With([&](auto& runs) {
    AutoGainRun& run = RunOf(runs, path, now);
    run.On = true;
    run.Live = live;
    // Kept for autoGainAllowed, which asks it before each gain change unless the run was started
    // with live set.
    run.LiveWhy = std::move(liveWhy);
    run.Last = now;
    return StateOf(run);
  });
}

// Changes is left alone: stopping puts no gain back, and UndoAutoGain still can.
soundcheck::AutoGainState StopAutoGain(const Service& svc) {
  const std::string path = svc.File();
  auto& mem = svc.Soundcheck->AutoGain;
  const base::Time now = mem.Now();
  return mem.With([&](auto& runs) {
    AutoGainRun& run = RunOf(runs, path, now);
    run.On = false;
    run.Live = false;
    return StateOf(run);
  });
}

static base::Error autoGainAllowed(const Service& svc) {
  const std::string path = svc.File();
  auto& mem = svc.Soundcheck->AutoGain;
  const base::Time now = mem.Now();
  // The tuple holds copies, so the function can be called once the lock is released.
  auto [on, live, why] = mem.With([&](auto& runs) {
    const AutoGainRun& run = RunOf(runs, path, now);
    return std::tuple(run.On, run.Live, run.LiveWhy);
  });
  if (!on) return ErrAutoGainOff;
  // An empty sentence from the check means go ahead. Any other text stops the run and becomes the
  // start of the error.
  if (why && !live) {
    // Asked outside the lock: the check reads the service plans.
    if (std::string sentence = why(); !sentence.empty()) {
      StopAutoGain(svc);
      return base::Errorf(
          "{}, so auto gain stopped: nothing was changed. Start it again to confirm the channels it may change",
          sentence);
    }
  }
  return base::Error{};
}

static void recordGain(const Service& svc, const LineItem& item, double from, double to) {
  const std::string path = svc.File();
  auto& mem = svc.Soundcheck->AutoGain;
  const base::Time now = mem.Now();
  mem.With([&](auto& runs) {
    AutoGainRun& run = RunOf(runs, path, now);
    // Only starting a run or writing a gain renews the idle time; a peak that needed no change
    // doesn't.
    run.Last = now;
    for (GainChange& c : run.Changes) {
      // One entry per gain path, with the first From kept. Moves of 20 to 26 and then 26 to 29 are
      // stored as 20 to 29, so undo goes back to 20.
      if (c.Path == item.GainPath) {
        c.To = to;
        return;
      }
    }
    run.Changes.push_back(
        {.ID = item.ID, .Name = item.Name, .Channel = item.Channel, .Path = item.GainPath, .From = from, .To = to});
  });
}

// Every refusal comes before the write, so an error from these checks means the console's gain
// wasn't touched.
base::Result<GainResult> AutoGain(const Service& svc, const assistant::Context& ctx, std::string_view id, double peak) {
  if (!InRange(peak)) {
    return std::unexpected(base::Errorf(
        "a peak of {:.1f} dBFS isn't a usable measurement: play at your loudest while it listens", peak));
  }
  auto lc = LineCheckOf(svc);
  if (!lc) return std::unexpected(lc.error());
  const LineItem* item = nullptr;
  for (const LineItem& it : lc->Items) {
    if (it.ID == id) item = &it;  // the last of equals
  }
  if (!item) return std::unexpected(base::Errorf("no input {} in the band", base::Quote(id)));
  if (base::Error err = autoGainAllowed(svc)) return std::unexpected(err);
  // The gain read from the console is the base for the move and the value undo restores, so
  // nothing can be set without it.
  if (item->GainPath.empty() || !item->Gain) {
    return std::unexpected(base::NewError("Tovanel hasn't read this input's gain yet"));
  }
  if (!item->Patched) {
    return std::unexpected(base::Errorf("channel {} isn't taking {} yet: set up the console (Connect) first",
                                        item->Channel, item->Port));
  }
  const double gain = *item->Gain;
  const double step = GainStep(peak);
  GainResult out{.Name = item->Name, .From = gain, .To = gain, .Peak = peak};
  bool capped = false;
  // Steps come in halves, so up to 1 dB off counts as right. With the target at -12, a peak of
  // -13.2 rounds to a step of 1.0 and is left alone, while -13.3 rounds to 1.5 and is moved.
  if (std::abs(step) < 1.5) {
    out.Message = fmt::format("{} peaks at {:.1f} dBFS: the gain is right ({:.1f} dB)", item->Name, peak, gain);
  } else {
    const GainMove move = MoveGain(gain, step);
    capped = move.Capped;
    out.Capped = move.Capped;
    out.To = move.To;
    out.Changed = move.To != gain;
    // Written even when the limits left it where it was: the journal then
    // shows auto gain tried.
    auto applied = svc.Apply(ctx, fmt::format("auto gain: {} peaked at {:.1f} dBFS", item->Name, peak),
                             {{item->GainPath, move.To}});
    // Returning here keeps a failed write out of the run's changes, so undo won't try to put it
    // back.
    if (!applied) return std::unexpected(applied.error());
    out.Warning = assistant::WarningOf(*applied);
    // Moved out only after WarningOf has read the applied result.
    out.Entry = std::move(applied->Entry);
    recordGain(svc, *item, gain, move.To);
    out.Message =
        fmt::format("{}: gain {:.1f} → {:.1f} dB (it peaked at {:.1f} dBFS)", item->Name, gain, move.To, peak);
    if (capped) out.Message += ". It needs more: play again to raise it further";
  }
  const double to = out.To;
  // A full marks list refuses only new ids; this one may be new, and the
  // gain is set by now, so the refusal is no reason to fail the answer.
  (void)markInput(svc, svc.File(), item->ID, [&](Mark& m) {
    m.Heard = true;
    m.Skipped = false;
    // A capped raise leaves the input marked as not set, since it needs another round of playing.
    m.GainSet = !capped;
    m.GainDB = to;
  });
  return out;
}

// Works from a copy of the changes: writes all the old gains in one Apply, then drops those
// entries from the run and clears the inputs' gain marks.
std::tuple<int64_t, std::optional<assistant::Recorded>, base::Error> UndoAutoGain(const Service& svc,
                                                                                  const assistant::Context& ctx) {
  const std::string path = svc.File();
  auto& mem = svc.Soundcheck->AutoGain;
  const base::Time now = mem.Now();
  const std::vector<GainChange> changes =
      mem.With([&](auto& runs) { return RunOf(runs, path, now).Changes; });
  if (changes.empty()) return {0, std::nullopt, base::NewError("auto gain hasn't changed any gains")};
  std::vector<assistant::SetRequest> back;
  back.reserve(changes.size());
  for (const GainChange& c : changes) back.push_back({c.Path, c.From});
  const size_t n = changes.size();
  auto applied = svc.Apply(ctx, fmt::format("auto gain undone: {} gain{} put back", n, n == 1 ? "" : "s"), back);
  // On failure the list and the run stay as they were, so the undo can be tried again.
  if (!applied) return {0, std::nullopt, applied.error()};
  mem.With([&](auto& runs) {
    AutoGainRun& run = RunOf(runs, path, mem.Now());
    // Only what was put back goes: a gain set while the undo was written
    // stays listed.
    std::erase_if(run.Changes, [&](const GainChange& c) {
      return std::find(changes.begin(), changes.end(), c) != changes.end();
    });
    // Switched off as well, or the next measured peak could set the gains again.
    run.On = false;
    run.Live = false;
  });
  for (const GainChange& c : changes) {
    (void)markInput(svc, path, c.ID, [](Mark& m) {
      // Heard stays as it was: putting the gain back doesn't undo that the input was heard.
      m.GainSet = false;
      m.GainDB.reset();
    });
  }
  return {static_cast<int64_t>(n), std::move(*applied), base::Error{}};
}

}  // namespace tovanel::stage::soundcheck
