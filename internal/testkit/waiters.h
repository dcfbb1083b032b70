#pragma once
// Things a test can wait on instead of sleeping: everything handed to a
// callback, and the lines a logger wrote.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/log.h"

namespace tovanel::testkit {

// Everything handed to a callback, in order, safe across threads.
template <class T>
class Collector {
 public:
  std::function<void(const T&)> Func() {
    return [this](const T& v) {
      {
        std::lock_guard lock(mu_);
        got_.push_back(v);
      }
      cv_.notify_all();
    };
  }
  // Waits until pred holds for the collected items.
  bool Wait(const std::function<bool(const std::vector<T>&)>& pred,
            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(got_); });
  }
  bool WaitCount(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return Wait([n](const std::vector<T>& v) { return v.size() >= n; }, timeout);
  }
  // Waits for an item matching pred and returns the first such.
  std::optional<T> WaitFor(const std::function<bool(const T&)>& pred,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::optional<T> found;
    Wait(
        [&](const std::vector<T>& v) {
          for (const auto& x : v) {
            if (pred(x)) {
              found = x;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  std::vector<T> All() const {
    std::lock_guard lock(mu_);
    return got_;
  }
  std::vector<T> Where(const std::function<bool(const T&)>& pred) const {
    std::vector<T> out;
    std::lock_guard lock(mu_);
    for (const auto& x : got_) {
      if (pred(x)) out.push_back(x);
    }
    return out;
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return got_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> got_;
};

// A log output that can be waited on.
class LogWaiter {
 public:
  base::LogOutput Output() {
    return [this](std::string_view line) -> base::Error {
      {
        std::lock_guard lock(mu_);
        text_.append(line);
      }
      cv_.notify_all();
      return {};
    };
  }
  std::shared_ptr<base::Logger> Logger(base::Clock* clock = nullptr) {
    return std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, Output(), clock);
  }
  // Waits until part has been written at least times times.
  bool WaitFor(std::string_view part, size_t times = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return countLocked(part) >= times; });
  }
  bool WaitFor(std::string_view part, std::chrono::milliseconds timeout) { return WaitFor(part, 1, timeout); }
  // How many times part was written.
  size_t Count(std::string_view part) const {
    std::lock_guard lock(mu_);
    return countLocked(part);
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  size_t countLocked(std::string_view part) const {
    size_t n = 0;
    for (size_t at = text_.find(part); at != std::string::npos; at = text_.find(part, at + part.size())) ++n;
    return n;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

}  // namespace tovanel::testkit
