#include "internal/midi/fake.h"

namespace tovanel::midi {

void FakeSource::Push(Event e) {
  {
    base::MutexLock lock(mu_);
    queue_.push_back({.event = std::move(e)});
  }
  cv_.NotifyAll();
}

void FakeSource::Fail(base::Error err) {
  {
    base::MutexLock lock(mu_);
    queue_.push_back({.fail = std::move(err), .failing = true});
  }
  cv_.NotifyAll();
}

base::Error FakeSource::Read(std::stop_token stop, const std::function<void(const Event&)>& each) {
  base::MutexLock lock(mu_);
  ++reads_;
  cv_.NotifyAll();
  while (cv_.Wait(lock, stop, [&]() NO_THREAD_SAFETY_ANALYSIS { return !queue_.empty(); }) && !stop.stop_requested()) {
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (item.failing) return item.fail;
    // The callback runs without the lock, as a device's reader's does: it
    // may take its time, and the test pushes meanwhile.
    lock.Unlock();
    each(item.event);
    lock.Lock();
    ++handled_;
    cv_.NotifyAll();
  }
  return {};
}

bool FakeSource::WaitHandled(size_t n, base::Duration timeout) {
  base::MutexLock lock(mu_);
  return cv_.WaitFor(lock, timeout, [&]() NO_THREAD_SAFETY_ANALYSIS { return handled_ >= n; });
}

size_t FakeSource::Reads() {
  base::MutexLock lock(mu_);
  return reads_;
}

}  // namespace tovanel::midi
