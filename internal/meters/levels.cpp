/*
 * Turns decoded strip reports into current levels and answers timed questions about them. Apply is
 * the writer: it replaces the strips a report covers, feeds their peak history and threshold
 * timers, then moves last_. The queries change nothing and give no level once last_ is more than 1
 * s old; Aux and Mains also check the strip's own Updated, because a short report leaves later
 * strips old. Strips lie channels first, then aux, then mains.
 */
#include "internal/meters/levels.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tovanel::meters {

namespace {

bool Within(base::Time since, base::Time now, base::Duration d) { return now.Sub(since) < d; }

}  // namespace

void to_json(base::Json& j, const Level& l) {
  j = base::Json::object();
  j["in"] = l.In;
  j["out"] = l.Out;
  j["peak"] = l.Peak;
  j["gate_gr"] = l.GateDB;
  j["dyn_gr"] = l.DynDB;
  j["gate_key"] = l.GateKey;
  j["dyn_key"] = l.DynKey;
  j["signal"] = l.Signal;
  j["clip"] = l.Clip;
  j["updated"] = l.Updated;
}

void LevelState::Apply(std::span<const StripWords> strips, base::Time now) {
  // Strips past the end of a short report keep their old level, history and timers; strips beyond
  // the table are ignored.
  size_t n = std::min(strips.size(), static_cast<size_t>(kStrips));
  for (size_t i = 0; i < n; ++i) {
    const StripWords& w = strips[i];
    Level l;
    l.In = w.In;
    l.Out = w.Out;
    l.GateKey = w.GateKey;
    l.GateDB = w.GateDB;
    l.DynKey = w.DynKey;
    l.DynDB = w.DynDB;

    auto& hist = peaks_[i];
    hist.push_back(Peak{now, w.In});
    while (!hist.empty() && now.Sub(hist.front().at) > kPeakHold) hist.pop_front();
    // Starting at the floor gives a strip at -144 dB a peak of -100.
    double peak = kPeakFloor;
    for (const auto& p : hist) peak = std::max(peak, p.db);
    l.Peak = peak;

    Detector& d = detect_[i];
    // The first reading above the threshold sets the start and later ones leave it; a reading at
    // or below clears it.
    if (w.In > kSignalThreshold) {
      if (!d.above) d.above = now;
    } else {
      d.above.reset();
    }
    if (w.In >= kClipThreshold) d.clipAt = now;
    l.Signal = d.above && now.Sub(*d.above) >= kSignalHold;
    l.Clip = d.clipAt && Within(*d.clipAt, now, kClipHold);

    l.Updated = now;
    levels_[i] = l;

    // Index 48 (40 channels + 8 aux) is main 1, kept at mainAbove_[0].
    if (i >= static_cast<size_t>(kChannels + kAux)) {
      auto& above = mainAbove_[i - (kChannels + kAux)];
      if (w.Out > kMainsThreshold) {
        if (!above) above = now;
      } else {
        above.reset();
      }
    }
  }
  last_ = now;
}

bool LevelState::Live(base::Time now) const { return !last_.IsZero() && now.Sub(last_) <= kFresh; }

std::optional<std::vector<Level>> LevelState::Channels(base::Time now) const {
  if (!Live(now)) return std::nullopt;
  return std::vector<Level>(levels_.begin(), levels_.begin() + kChannels);
}

std::optional<Level> LevelState::Channel(int n, base::Time now) const {
  if (n < 1 || n > kChannels || !Live(now)) return std::nullopt;
  return levels_[n - 1];
}

std::optional<Level> LevelState::Aux(int n, base::Time now) const {
  if (n < 1 || n > kAux || !Live(now)) return std::nullopt;
  const Level& l = levels_[kChannels + n - 1];
  if (l.Updated.IsZero() || now.Sub(l.Updated) > kFresh) return std::nullopt;
  return l;
}

MainsState LevelState::Mains(base::Time now) const {
  MainsState out;
  if (!Live(now)) return out;
  for (int m = 0; m < kMains; ++m) {
    const Level& l = levels_[kChannels + kAux + m];
    // A main's start time survives when reports stop covering it, so without this check an old
    // start would still count as passing.
    if (l.Updated.IsZero() || now.Sub(l.Updated) > kFresh) continue;
    out.Known = true;
    const auto& above = mainAbove_[m];
    if (above && now.Sub(*above) >= kMainsHold) {
      return MainsState{.Main = m + 1, .Level = l.Out, .Passing = true, .Known = true};
    }
  }
  return out;
}

std::optional<std::vector<double>> LevelState::Window(int n, base::Duration d, base::Time now) const {
  if (n < 1 || n > kChannels || !Live(now)) return std::nullopt;
  std::vector<double> out;
  for (const auto& p : peaks_[n - 1]) {
    // Age is taken from the last report, not from now, and d beyond the 3 s peak history adds
    // nothing.
    if (last_.Sub(p.at) < d) out.push_back(p.db);
  }
  return out;
}

}  // namespace tovanel::meters
