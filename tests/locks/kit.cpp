// The house kit's timed lock as the compiler proves it: read by
// scripts/lockrefusal.sh, never built. Case 0 takes the lock as a write and
// a close do (a close gives up on a stuck write after a while, then takes
// over the lock it won); each other case makes one mistake the proof must
// refuse.
#include <chrono>
#include <mutex>

#include "internal/base/sync.h"

namespace tovanel::base {

struct TimedBox {
  TimedMutex mu;
  int writes GUARDED_BY(mu) = 0;
};

inline void TimedCases(TimedBox& b) {
  using namespace std::chrono_literals;
#if TOVANEL_CASE == 0
  {
    TimedLock hold(b.mu);
    ++b.writes;
  }
  if (b.mu.TryLockFor(1ms)) {
    TimedLock won(b.mu, std::adopt_lock);
    ++b.writes;
  }
#endif
#if TOVANEL_CASE == 1  // refused: writing variable 'writes' requires holding mutex 'b.mu' exclusively
  ++b.writes;
#endif
#if TOVANEL_CASE == 2  // refused: writing variable 'writes' requires holding mutex 'b.mu' exclusively
  if (!b.mu.TryLockFor(1ms)) ++b.writes;
#endif
#if TOVANEL_CASE == 3  // refused: requires holding mutex 'b.mu' exclusively
  TimedLock taken(b.mu, std::adopt_lock);
#endif
}

}  // namespace tovanel::base
