#pragma once
// A bounded queue between threads for fan-out that must never block the
// sender: TryPush refuses (and counts) what does not fit, the receiver waits in
// Pop until something arrives, the queue is closed or a stop is requested.
//
//   base::BoundedQueue<Event> q(256);
//   if (!q.TryPush(ev)) ...            // full or closed: the event is dropped
//   while (auto ev = q.Pop(stop)) Deliver(*ev);

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "internal/base/stop.h"

namespace tovanel::base {

template <class T>
class BoundedQueue {
 public:
  // capacity 0 is taken as 1.
  explicit BoundedQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds v without ever waiting. False when the queue is full (v is dropped
  // and counted in Dropped) or closed (v is dropped, not counted).
  bool TryPush(T v) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      if (items_.size() >= capacity_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      items_.push_back(std::move(v));
    }
    cv_.notify_one();
    return true;
  }

  // The oldest item, waiting for one. nullopt when a stop is requested, or
  // when the queue is closed and everything in it has been taken.
  std::optional<T> Pop(std::stop_token stop) { return PopFor(std::move(stop), kNoTimeout); }

  // Pop that also gives up after timeout (nullopt).
  std::optional<T> PopFor(std::stop_token stop, Duration timeout) {
    Deadline dl(timeout);
    std::unique_lock lock(mu_);
    auto ready = [this] { return !items_.empty() || closed_; };
    if (dl.Infinite()) {
      cv_.wait(lock, stop, ready);
    } else {
      while (!ready() && !stop.stop_requested() && !dl.Expired()) {
        cv_.wait_for(lock, stop, dl.Remaining(), ready);
      }
    }
    if (stop.stop_requested() || items_.empty()) return std::nullopt;
    return TakeLocked();
  }

  // The oldest item if there is one, without waiting.
  std::optional<T> TryPop() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    return TakeLocked();
  }

  // Refuses further pushes and wakes every waiting Pop; what is queued can
  // still be taken.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  size_t Capacity() const { return capacity_; }
  // Items refused because the queue was full, since it was made.
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  T TakeLocked() {
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
  bool closed_ = false;
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace tovanel::base
