#include "internal/base/clock.h"

#include <algorithm>

namespace tovanel::base {

namespace {

class SystemClockImpl final : public Clock {
 public:
  Time Now() override { return base::Now(); }
  MonoTime Mono() override { return std::chrono::steady_clock::now(); }

  bool Sleep(std::stop_token stop, Duration d) override {
    if (d <= Duration::zero()) return !stop.stop_requested();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
  }

  bool WaitHeld(Held& lock, std::condition_variable_any& cv, std::stop_token stop, MonoTime deadline,
                const std::function<bool()>& pred) override {
    return cv.wait_until(lock, stop, deadline, pred);
  }
};

// The caller's lock as a wait lets go of it and takes it back. The analysis
// cannot follow a lock released and taken again inside a wait, and needs
// not: it is held again when the wait returns.
class KitHeld final : public Clock::Held {
 public:
  explicit KitHeld(MutexLock& lock) : lock_(lock) {}
  void lock() override NO_THREAD_SAFETY_ANALYSIS { lock_.Lock(); }
  void unlock() override NO_THREAD_SAFETY_ANALYSIS { lock_.Unlock(); }

 private:
  MutexLock& lock_;
};

class PlainHeld final : public Clock::Held {
 public:
  explicit PlainHeld(std::unique_lock<std::mutex>& lock) : lock_(lock) {}
  void lock() override { lock_.lock(); }
  void unlock() override { lock_.unlock(); }

 private:
  std::unique_lock<std::mutex>& lock_;
};

// Locks the caller's mutex and the fake clock's together, so a wait can
// release both at once: Advance and stop requests notify under the clock's
// mutex and so cannot slip in between the check and the wait.
struct BothLocks {
  Clock::Held& outer;
  std::unique_lock<std::mutex>& inner;
  void lock() {
    outer.lock();
    inner.lock();
  }
  void unlock() {
    inner.unlock();
    outer.unlock();
  }
};

}  // namespace

bool Clock::WaitUntil(MutexLock& lock, CondVar& cv, std::stop_token stop, MonoTime deadline,
                      const std::function<bool()>& pred) {
  KitHeld held(lock);
  return WaitHeld(held, cv.cv_, std::move(stop), deadline, pred);
}

bool Clock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                      MonoTime deadline, const std::function<bool()>& pred) {
  PlainHeld held(lock);
  return WaitHeld(held, cv, std::move(stop), deadline, pred);
}

Clock& SystemClock() {
  static SystemClockImpl clock;
  return clock;
}

FakeClock::FakeClock() : FakeClock(Time::Date(2026, 1, 1, 0, 0, 0, 0)) {}

// The monotonic reading starts well away from the steady clock's epoch so
// that deadlines computed by subtraction stay positive.
FakeClock::FakeClock(Time start) : now_(start), mono_(MonoTime(std::chrono::hours(24 * 365))) {}

Time FakeClock::Now() {
  std::lock_guard g(mu_);
  return now_;
}

MonoTime FakeClock::Mono() {
  std::lock_guard g(mu_);
  return mono_;
}

bool FakeClock::Sleep(std::stop_token stop, Duration d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  WaitUntil(lock, cv, stop, Mono() + d, [] { return false; });
  return !stop.stop_requested();
}

bool FakeClock::WaitHeld(Held& lock, std::condition_variable_any& cv, std::stop_token stop, MonoTime deadline,
                         const std::function<bool()>& pred) {
  if (pred()) return true;
  // Made before taking mu_: when stop was already requested it runs here.
  std::stop_callback on_stop(stop, [this, &cv] {
    std::lock_guard g(mu_);
    cv.notify_all();
  });
  Waiter w{deadline, &cv};
  std::unique_lock cl(mu_);
  waiters_.push_back(&w);
  blocked_.notify_all();
  while (!stop.stop_requested() && mono_ < deadline) {
    BothLocks both{lock, cl};
    cv.wait(both);
    // pred may read this clock: check it without mu_ (lock is still held,
    // so nothing it reads can change before mu_ is taken again).
    cl.unlock();
    bool done = pred();
    cl.lock();
    if (done) break;
  }
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
  cl.unlock();
  return pred();
}

void FakeClock::Advance(Duration d) {
  std::lock_guard g(mu_);
  if (d > Duration::zero()) {
    mono_ += d;
    now_ = now_.Add(d);
  }
  for (Waiter* w : waiters_) {
    if (w->deadline <= mono_) w->cv->notify_all();
  }
}

void FakeClock::Set(Time t) {
  std::lock_guard g(mu_);
  now_ = t;
}

size_t FakeClock::PendingLocked() const {
  return static_cast<size_t>(
      std::count_if(waiters_.begin(), waiters_.end(), [&](const Waiter* w) { return w->deadline > mono_; }));
}

size_t FakeClock::Waiters() {
  std::lock_guard g(mu_);
  return PendingLocked();
}

bool FakeClock::BlockUntilWaiters(size_t n, Duration timeout) {
  std::unique_lock cl(mu_);
  return blocked_.wait_for(cl, timeout, [&] { return PendingLocked() >= n; });
}

bool FakeClock::BlockUntilDeadlineWithin(Duration d, Duration timeout) {
  std::unique_lock cl(mu_);
  return blocked_.wait_for(cl, timeout, [&] {
    return std::any_of(waiters_.begin(), waiters_.end(),
                       [&](const Waiter* w) { return w->deadline > mono_ && w->deadline - mono_ <= d; });
  });
}

}  // namespace tovanel::base
