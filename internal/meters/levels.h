#pragma once
// The meter reader's view of the strips: current levels with peak history,
// signal and clip detectors, and the mains' sound-passing state. Pure state:
// every operation takes the time it works at, so the rules can be driven by
// any clock. The client (meters.h) guards one of these with its lock.

#include <array>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/meters/wire.h"

namespace tovanel::meters {

// One strip's meters. JSON keys in order: in, out, peak, gate_gr, dyn_gr,
// gate_key, dyn_key, signal, clip, updated.
struct Level {
  double In = 0;       // louder of the two input words, dB
  double Out = 0;      // louder of the two output words, dB
  double Peak = 0;     // highest input of the last 3 s, never below -100
  double GateDB = 0;   // gate gain reduction
  double DynDB = 0;    // dynamics gain reduction
  double GateKey = 0;  // gate key (side-chain) level
  double DynKey = 0;   // dynamics key level
  bool Signal = false;
  bool Clip = false;
  base::Time Updated;  // when the report that set this strip was handled

  friend bool operator==(const Level&, const Level&) = default;
};

// The JSON object of a level.
void to_json(base::Json& j, const Level& l);

// What MainsPassing answers.
struct MainsState {
  int Main = 0;        // 1-4, or 0 when none passes
  double Level = 0;    // that main's output level in dB
  bool Passing = false;
  bool Known = false;  // at least one main has a fresh level
  friend bool operator==(const MainsState&, const MainsState&) = default;
};

// Rule constants.
inline constexpr base::Duration kPeakHold = std::chrono::seconds(3);
inline constexpr double kPeakFloor = -100;
inline constexpr double kSignalThreshold = -50;  // above: signal
inline constexpr base::Duration kSignalHold = std::chrono::milliseconds(300);
inline constexpr double kClipThreshold = -0.5;  // at or above: clip
inline constexpr base::Duration kClipHold = std::chrono::seconds(2);
inline constexpr double kMainsThreshold = -50;  // output above: passing
inline constexpr base::Duration kMainsHold = std::chrono::seconds(3);
inline constexpr base::Duration kFresh = std::chrono::seconds(1);

class LevelState {
 public:
  // Takes one decoded report handled at now.
  void Apply(std::span<const StripWords> strips, base::Time now);

  // The time of the last report, zero before the first.
  base::Time Last() const { return last_; }
  // Less than 1 s since the last report.
  bool Live(base::Time now) const;

  std::optional<std::vector<Level>> Channels(base::Time now) const;  // 40 records
  std::optional<Level> Channel(int n, base::Time now) const;         // 1-40
  std::optional<Level> Aux(int n, base::Time now) const;             // 1-8
  MainsState Mains(base::Time now) const;
  // Channel n's input levels of its peak history that lie less than d before
  // the last report, oldest first.
  std::optional<std::vector<double>> Window(int n, base::Duration d, base::Time now) const;

 private:
  struct Peak {
    base::Time at;
    double db;
  };
  struct Detector {
    std::optional<base::Time> above;
    std::optional<base::Time> clipAt;
  };

  std::array<Level, kStrips> levels_{};
  std::array<std::deque<Peak>, kStrips> peaks_{};
  std::array<Detector, kStrips> detect_{};
  std::array<std::optional<base::Time>, kMains> mainAbove_{};
  base::Time last_;
};

}  // namespace tovanel::meters
