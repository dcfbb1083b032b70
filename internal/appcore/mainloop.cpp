/*
 * Queues tasks and timers under one mutex and runs them one at a time on the thread that calls
 * Serve or RunReady. Both go through runOne, which releases the mutex while a task runs, so a task
 * may itself post, set timers or cancel. New work sets changed_, signals the condition variable
 * and calls the waker, which covers both ways of driving the loop. End, also the last step of
 * Serve, empties both containers.
 */
#include "internal/appcore/mainloop.h"

#include <memory>

namespace tovanel::appcore {

using namespace std::chrono_literals;

void MainLoop::Post(Task fn) {
  base::MonoTime at = Clock().Mono();
  {
    base::MutexLock lock(mu_);
    if (ended_) return;
    tasks_.push_back({at, std::move(fn)});
    changed_ = true;
  }
  cv_.NotifyAll();
  woken();
}

void MainLoop::woken() {
  if (wake_) wake_();
}

void MainLoop::SetWaker(std::function<void()> wake) { wake_ = std::move(wake); }

MainLoop::TimerID MainLoop::After(base::Duration d, Task fn) { return Every(d, base::Duration::zero(), std::move(fn)); }

MainLoop::TimerID MainLoop::Every(base::Duration first, base::Duration period, Task fn) {
  base::MonoTime due = Clock().Mono() + first;
  TimerID id;
  {
    base::MutexLock lock(mu_);
    id = next_++;
    if (ended_) return id;
    timers_.emplace(id, Timer{due, period, std::move(fn)});
    changed_ = true;
  }
  cv_.NotifyAll();
  woken();
  return id;
}

void MainLoop::Cancel(TimerID id) {
  base::MutexLock lock(mu_);
  // An unknown or finished id erases nothing. No wake is needed: at worst the loop wakes at the
  // old due time, finds nothing due and waits again.
  timers_.erase(id);
}

bool MainLoop::OnLoop() const {
  base::MutexLock lock(mu_);
  return thread_ == std::this_thread::get_id();
}

uint64_t MainLoop::Ran() const {
  base::MutexLock lock(mu_);
  return ran_;
}

std::optional<base::MonoTime> MainLoop::nextDue() const {
  std::optional<base::MonoTime> due;
  for (const auto& [id, t] : timers_) {
    if (!due || t.due < *due) due = t.due;
  }
  return due;
}

bool MainLoop::runOne(base::MonoTime now) {
  auto first = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (first == timers_.end() || it->second.due < first->second.due) first = it;
  }
  // A timer due at 5s goes before a task posted at 5s or later, but after one posted at 4s.
  bool timerFirst = first != timers_.end() && first->second.due <= now &&
                    (tasks_.empty() || first->second.due <= tasks_.front().at);
  Task fn;
  if (!tasks_.empty() && !timerFirst) {
    fn = std::move(tasks_.front().fn);
    tasks_.pop_front();
  } else if (timerFirst) {
    if (first->second.period > base::Duration::zero()) {
      fn = first->second.fn;
      // Counted from the due time, not from now, so a late run does not shift the rhythm: due 1s,
      // period 3s, run at 1.2s gives 4s.
      first->second.due += first->second.period;
    } else {
      fn = std::move(first->second.fn);
      timers_.erase(first);
    }
  } else {
    return false;
  }
  ++ran_;
  mu_.unlock();  // the caller's, taken again before it sees it
  fn();
  fn = nullptr;  // what the task held goes before the lock is taken again
  mu_.lock();
  return true;
}

base::Error MainLoop::Serve(std::stop_token stop) {
  base::Clock& c = Clock();
  base::MutexLock lock(mu_);
  thread_ = std::this_thread::get_id();
  while (!stop.stop_requested()) {
    base::MonoTime now = c.Mono();
    if (runOne(now)) continue;
    base::MonoTime until = nextDue().value_or(now + 1h);
    // runOne answered false without letting go of the lock, so clearing the flag loses no arrival:
    // a Post can set it only once the wait releases the lock.
    changed_ = false;
    c.WaitUntil(lock, cv_, stop, until, [&]() NO_THREAD_SAFETY_ANALYSIS { return changed_; });
  }
  lock.Unlock();
  End();
  return {};
}

std::optional<base::MonoTime> MainLoop::RunReady() {
  base::Clock& c = Clock();
  base::MutexLock lock(mu_);
  if (ended_) return std::nullopt;
  thread_ = std::this_thread::get_id();
  // A bounded turn, so a timer that is always due leaves the window
  // system's own events their turn too.
  for (int i = 0; i < 256 && !ended_; ++i) {
    if (!runOne(c.Mono())) return nextDue();
  }
  // The turn is used up and more may be due, so answering now asks for another call at once.
  return ended_ ? std::nullopt : std::optional(c.Mono());
}

void MainLoop::End() {
  base::MutexLock lock(mu_);
  ended_ = true;
  thread_ = {};
  // Swapped out so that what the tasks hold is destroyed after the unlock; a destructor there that
  // calls Post or Cancel would otherwise block on mu_.
  std::deque<Posted> dropped;
  dropped.swap(tasks_);
  std::map<TimerID, Timer> gone;
  gone.swap(timers_);
  lock.Unlock();
  cv_.NotifyAll();
}

bool MainLoop::Call(const std::function<void()>& fn) {
  auto done = std::make_shared<bool>(false);
  base::MonoTime at = Clock().Mono();
  {
    base::MutexLock lock(mu_);
    if (ended_) return false;
    tasks_.push_back({at, [this, done, &fn] {
                        fn();
                        {
                          base::MutexLock l(mu_);
                          *done = true;
                        }
                        cv_.NotifyAll();
                      }});
    changed_ = true;
  }
  cv_.NotifyAll();
  woken();
  base::MutexLock lock(mu_);
  // ended_ counts too, since a queued task that End drops would never set done.
  cv_.Wait(lock, [&]() NO_THREAD_SAFETY_ANALYSIS { return *done || ended_; });
  return *done;
}

}  // namespace tovanel::appcore
