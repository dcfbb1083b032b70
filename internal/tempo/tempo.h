#pragma once
// Tap tempo: the beats per minute that a few presses of a button stand for.
//
//   tempo::Tapper t;
//   t.Tap(now);                      // nothing yet
//   auto bpm = t.Tap(now + 500ms);   // 120
//
// A Tapper is a plain value and not safe for two threads at once: its owner
// keeps it under its own lock.

#include <array>
#include <cstddef>
#include <optional>

#include "internal/base/clock.h"

namespace tovanel::tempo {

// A tempo limited to 30..300 and rounded to 0.1 (half away from zero); NaN
// gives 120.
double ClampBPM(double bpm);

class Tapper {
 public:
  // Takes one tap. A tap more than 2 s after the one before, or not later
  // than it, starts counting again. With two to four taps kept, the tempo of
  // their average interval (clamped); nothing before the second.
  std::optional<double> Tap(base::MonoTime t);

 private:
  static constexpr size_t kKept = 4;
  std::array<base::MonoTime, kKept> taps_{};  // oldest first
  size_t n_ = 0;
};

}  // namespace tovanel::tempo
