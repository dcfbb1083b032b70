#pragma once
// The app's main loop: one thread that owns all of the app's state.
//
// Everything the app shows and decides lives on the thread that runs Serve;
// work that waits (a request to the engine, a tool run, a child's exit) runs
// elsewhere and hands its result back with Post. Timers run on the loop too,
// read from the loop's clock, so tests drive them with a FakeClock:
//
//   appcore::MainLoop loop;
//   loop.clock = &fake;
//   std::jthread main([&](std::stop_token st) { loop.Serve(st); });
//   auto id = loop.Every(3s, 3s, [&] { poll(); });
//   loop.Post([&] { apply(answer); });          // from a worker thread
//   loop.Call([&] { seen = engine->State(); });  // a test reads the state
//
// Tasks run in the order they were posted; a timer that is due runs after
// the tasks posted before it came due. Nothing runs after Serve returns.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"

namespace tovanel::appcore {

class MainLoop {
 public:
  using Task = std::function<void()>;
  using TimerID = uint64_t;

  // The clock the timers read; the system's when null. Set before Serve.
  base::Clock* clock = nullptr;

  MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs fn on the loop soon. Any thread.
  void Post(Task fn) EXCLUDES(mu_);
  // Runs fn once, d from now; the id cancels it. Any thread.
  TimerID After(base::Duration d, Task fn) EXCLUDES(mu_);
  // Runs fn first after `first`, then every `period` after that.
  TimerID Every(base::Duration first, base::Duration period, Task fn) EXCLUDES(mu_);
  // Cancels a timer that has not run yet (a repeating one for good). Any thread.
  void Cancel(TimerID id) EXCLUDES(mu_);

  // Runs tasks and timers on the calling thread until stop is requested.
  base::Error Serve(std::stop_token stop) EXCLUDES(mu_);

  // For a window system's loop that owns the thread instead of Serve: wake
  // is called (from any thread, no lock held) whenever a task or timer
  // arrives; RunReady then runs, on the calling thread, what is due now and
  // answers when the next timer is due (none: no timer). End drops what is
  // left and refuses what comes later, as the end of Serve does.
  void SetWaker(std::function<void()> wake);
  std::optional<base::MonoTime> RunReady() EXCLUDES(mu_);
  void End() EXCLUDES(mu_);

  // True on the thread that runs Serve.
  bool OnLoop() const EXCLUDES(mu_);

  // Runs fn on the loop and waits until it has run; false when the loop
  // ended first. Never from the loop itself.
  bool Call(const std::function<void()>& fn) EXCLUDES(mu_);

  base::Clock& Clock() { return base::ClockOr(clock); }

  // Tasks and timer firings run so far.
  uint64_t Ran() const EXCLUDES(mu_);

 private:
  struct Timer {
    base::MonoTime due;
    base::Duration period;  // zero: once
    Task fn;
  };

  // Runs the task or timer due first at now, with lock held on entry and
  // exit; false when nothing is due.
  bool runOne(base::MonoTime now) REQUIRES(mu_);
  std::optional<base::MonoTime> nextDue() const REQUIRES(mu_);
  void woken();

  mutable base::Mutex mu_;
  std::function<void()> wake_;  // set before the loop runs
  base::CondVar cv_;
  struct Posted {
    base::MonoTime at;  // when it was posted: a timer due by then runs first
    Task fn;
  };
  std::deque<Posted> tasks_ GUARDED_BY(mu_);
  std::map<TimerID, Timer> timers_ GUARDED_BY(mu_);
  TimerID next_ GUARDED_BY(mu_) = 1;
  bool changed_ GUARDED_BY(mu_) = false;  // a task or timer arrived while the loop waited
  bool ended_ GUARDED_BY(mu_) = false;
  std::thread::id thread_ GUARDED_BY(mu_);
  uint64_t ran_ GUARDED_BY(mu_) = 0;
};

}  // namespace tovanel::appcore
