#pragma once
// Clocks: where timed components read the time and wait.
//
// Every timed component holds `base::Clock* clock = nullptr` (nullptr means the
// system clock) and reads and waits only through it, so tests drive time with
// a FakeClock and never sleep:
//
//   struct Sweeper {
//     base::Clock* clock = nullptr;
//     base::Error Serve(std::stop_token stop) {
//       base::Clock& c = base::ClockOr(clock);
//       while (c.Sleep(stop, 250ms)) Sweep(c.Now());
//       return {};
//     }
//   };
//
//   // In a test:
//   base::FakeClock clock;
//   Sweeper s{.clock = &clock};
//   std::jthread t([&](std::stop_token st) { s.Serve(st); });
//   ASSERT_TRUE(clock.BlockUntilWaiters(1));   // Serve is asleep
//   clock.Advance(250ms);                       // ... and sweeps once
//
// A wait for "something to do, or the deadline, or a stop" goes through
// WaitUntil with the component's own lock and condition variable (the house
// kit's, base/sync.h):
//
//   base::MutexLock lock(mu_);
//   clock.WaitUntil(lock, cv_, stop, flush_at, [&]() NO_THREAD_SAFETY_ANALYSIS { return !pending_.empty(); });

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/base/time.h"

namespace tovanel::base {

// A reading of a clock that never goes back (deadlines, elapsed time).
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;

  // The wall-clock time; the system clock gives it in the local zone.
  virtual Time Now() = 0;

  // The monotonic reading.
  virtual MonoTime Mono() = 0;
  Duration Since(MonoTime start) { return Mono() - start; }

  // Waits d. False when stop is requested (before or during the wait), true
  // when the time has passed.
  virtual bool Sleep(std::stop_token stop, Duration d) = 0;

  // With lock held (on cv's mutex), waits on cv until pred() holds, the
  // monotonic reading reaches deadline, or stop is requested; returns pred()
  // (with lock held again). pred is called with lock held. Whoever changes
  // what pred reads does so under the same mutex and then notifies cv.
  bool WaitUntil(MutexLock& lock, CondVar& cv, std::stop_token stop, MonoTime deadline,
                 const std::function<bool()>& pred);
  bool WaitFor(MutexLock& lock, CondVar& cv, std::stop_token stop, Duration d, const std::function<bool()>& pred) {
    return WaitUntil(lock, cv, std::move(stop), Mono() + d, pred);
  }
  // The same on a plain lock: a test's own.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                 MonoTime deadline, const std::function<bool()>& pred);
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
               Duration d, const std::function<bool()>& pred) {
    return WaitUntil(lock, cv, std::move(stop), Mono() + d, pred);
  }

  // What a wait lets go of while it waits and holds again before it
  // returns: the caller's lock, whichever kind.
  class Held {
   public:
    virtual void lock() = 0;
    virtual void unlock() = 0;

   protected:
    ~Held() = default;
  };
  // The wait every WaitUntil comes to, which a clock makes its own.
  virtual bool WaitHeld(Held& lock, std::condition_variable_any& cv, std::stop_token stop, MonoTime deadline,
                        const std::function<bool()>& pred) = 0;
};

// The machine's clocks (system_clock in the local zone, steady_clock).
Clock& SystemClock();

// The clock a component uses for its `Clock* clock` field.
inline Clock& ClockOr(Clock* clock) { return clock != nullptr ? *clock : SystemClock(); }

// A clock for tests that moves only when told. Its waits block (really)
// until Advance brings their deadline, their condition holds, or a stop.
class FakeClock final : public Clock {
 public:
  // Starts at 2026-01-01T00:00:00Z unless told otherwise.
  FakeClock();
  explicit FakeClock(Time start);

  Time Now() override;
  MonoTime Mono() override;
  bool Sleep(std::stop_token stop, Duration d) override;
  bool WaitHeld(Held& lock, std::condition_variable_any& cv, std::stop_token stop, MonoTime deadline,
                const std::function<bool()>& pred) override;

  // Moves the wall clock and the monotonic reading forward by d and wakes
  // every wait whose deadline is reached.
  void Advance(Duration d);
  // Sets the wall clock alone, as when the system's time is stepped: the
  // monotonic reading and the waits are not affected.
  void Set(Time t);

  // The waits blocked now whose deadline is still ahead. A wait that a
  // notify has woken counts until its thread has run (waits that Advance
  // woke do not count).
  size_t Waiters();
  // Blocks the caller until at least n such waits are blocked (false when
  // that has not happened within timeout, real time).
  bool BlockUntilWaiters(size_t n, Duration timeout = std::chrono::seconds(30));
  // Blocks the caller until a wait is blocked whose deadline Advance(d) would
  // reach: the component has armed its timer (false after timeout).
  bool BlockUntilDeadlineWithin(Duration d, Duration timeout = std::chrono::seconds(30));

 private:
  struct Waiter {
    MonoTime deadline;
    std::condition_variable_any* cv;
  };
  size_t PendingLocked() const;

  std::mutex mu_;
  std::condition_variable blocked_;  // a waiter arrived
  Time now_;
  MonoTime mono_;
  std::vector<Waiter*> waiters_;
};

}  // namespace tovanel::base
