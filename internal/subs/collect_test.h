#pragma once
// Test helpers: a thread-safe collector of delivered messages.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/log.h"
#include "internal/osc/osc.h"
#include "internal/subs/hub.h"

namespace tovanel::subs::testing {

class Collector {
 public:
  DeliverFunc Func() {
    return [this](const osc::Message& m) {
      {
        std::lock_guard lock(mu_);
        got_.push_back(m);
      }
      cv_.notify_all();
    };
  }
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return got_.size() >= n; });
  }
  std::vector<osc::Message> Got() const {
    std::lock_guard lock(mu_);
    return got_;
  }
  std::vector<std::string> Addresses() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& m : got_) out.push_back(m.Address);
    return out;
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return got_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<osc::Message> got_;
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
  bool WaitFor(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return text_.find(part) != std::string::npos; });
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

}  // namespace tovanel::subs::testing
