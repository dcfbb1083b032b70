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
#include "internal/base/sync.h"

namespace tovanel::testkit {

// Everything handed to a callback, in order, safe across threads.
template <class T>
class Collector {
 public:
  std::function<void(const T&)> Func() {
    return [this](const T& v) {
      {
        base::MutexLock lock(mu_);
        got_.push_back(v);
      }
      cv_.NotifyAll();
    };
  }
  // Waits until pred holds for the collected items.
  bool Wait(const std::function<bool(const std::vector<T>&)>& pred,
            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    base::MutexLock lock(mu_);
    return cv_.WaitFor(lock, timeout, [&]() NO_THREAD_SAFETY_ANALYSIS { return pred(got_); });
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
    base::MutexLock lock(mu_);
    return got_;
  }
  std::vector<T> Where(const std::function<bool(const T&)>& pred) const {
    std::vector<T> out;
    base::MutexLock lock(mu_);
    for (const auto& x : got_) {
      if (pred(x)) out.push_back(x);
    }
    return out;
  }
  size_t Size() const {
    base::MutexLock lock(mu_);
    return got_.size();
  }

 private:
  mutable base::Mutex mu_;  // a leaf
  base::CondVar cv_;
  std::vector<T> got_ GUARDED_BY(mu_);
};

// A log output that can be waited on.
class LogWaiter {
 public:
  base::LogOutput Output() {
    return [this](std::string_view line) -> base::Error {
      {
        base::MutexLock lock(mu_);
        text_.append(line);
      }
      cv_.NotifyAll();
      return {};
    };
  }
  std::shared_ptr<base::Logger> Logger(base::Clock* clock = nullptr) {
    return std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, Output(), clock);
  }
  // Waits until part has been written at least times times.
  bool WaitFor(std::string_view part, size_t times = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    base::MutexLock lock(mu_);
    return cv_.WaitFor(lock, timeout, [&]() NO_THREAD_SAFETY_ANALYSIS { return countLocked(part) >= times; });
  }
  bool WaitFor(std::string_view part, std::chrono::milliseconds timeout) { return WaitFor(part, 1, timeout); }
  // How many times part was written.
  size_t Count(std::string_view part) const {
    base::MutexLock lock(mu_);
    return countLocked(part);
  }
  std::string Text() const {
    base::MutexLock lock(mu_);
    return text_;
  }

 private:
  size_t countLocked(std::string_view part) const REQUIRES(mu_) {
    size_t n = 0;
    for (size_t at = text_.find(part); at != std::string::npos; at = text_.find(part, at + part.size())) ++n;
    return n;
  }

  mutable base::Mutex mu_;  // a leaf
  base::CondVar cv_;
  std::string text_ GUARDED_BY(mu_);
};

}  // namespace tovanel::testkit
