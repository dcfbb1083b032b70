#pragma once
// Looking for work awake (polling a socket in a loop) spares a wake-up only
// while the looking thread keeps its processor. On a busy machine the
// scheduler takes it off in the middle of a look, and a thread put back in
// line that way waits its turn, where a sleeping one that is woken is let
// on at once: what came meanwhile waits for milliseconds. So a look that
// comes late (a gap between two looks far longer than one look takes) means
// the machine is busy: looking awake is given up for a while, and the waits
// sleep till then.
//
//   base::AwakeLooks looks;                     // one per waiting thread or link
//   auto last = Clock::now();
//   while (looks.Allowed(last) && last < until) {
//     if (Ready()) return;
//     const auto now = Clock::now();
//     if (!looks.OnTime(last, now)) break;      // taken off its processor
//     last = now;
//   }
//   Sleep();
//
// Safe to share between threads: a late look by any ends looking for all.

#include <atomic>
#include <chrono>

namespace tovanel::base {

class AwakeLooks {
 public:
  using Clock = std::chrono::steady_clock;

  // A gap between two looks longer than this: the thread lost its processor.
  static constexpr auto kLate = std::chrono::microseconds(50);
  // Then nobody looks awake for this long.
  static constexpr auto kRest = std::chrono::milliseconds(200);

  // Whether looking awake is worth it at now.
  bool Allowed(Clock::time_point now) const {
    return now.time_since_epoch().count() >= rest_until_.load(std::memory_order_relaxed);
  }
  // Whether the look at now came on time after the one at last; if not,
  // looking rests for kRest.
  bool OnTime(Clock::time_point last, Clock::time_point now) {
    if (now - last < kLate) return true;
    rest_until_.store((now + kRest).time_since_epoch().count(), std::memory_order_relaxed);
    return false;
  }

 private:
  std::atomic<Clock::rep> rest_until_{0};
};

}  // namespace tovanel::base
