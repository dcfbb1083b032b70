#include "internal/midi/fake.h"

namespace tovanel::midi {

void FakeSource::Push(Event e) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back({.event = std::move(e)});
  }
  cv_.notify_all();
}

void FakeSource::Fail(base::Error err) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back({.fail = std::move(err), .failing = true});
  }
  cv_.notify_all();
}

base::Error FakeSource::Read(std::stop_token stop, const std::function<void(const Event&)>& each) {
  std::unique_lock lock(mu_);
  ++reads_;
  cv_.notify_all();
  while (cv_.wait(lock, stop, [&] { return !queue_.empty(); }) && !stop.stop_requested()) {
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (item.failing) return item.fail;
    // The callback runs without the lock, as a device's reader's does: it
    // may take its time, and the test pushes meanwhile.
    lock.unlock();
    each(item.event);
    lock.lock();
    ++handled_;
    cv_.notify_all();
  }
  return {};
}

bool FakeSource::WaitHandled(size_t n, base::Duration timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return handled_ >= n; });
}

size_t FakeSource::Reads() {
  std::lock_guard lock(mu_);
  return reads_;
}

}  // namespace tovanel::midi
