#pragma once
// What the virtual console tests share: a host whose switch waits until the
// test lets it go on, as the real one waits for its files and the restart.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/virtualwing/manager.h"

namespace tovanel::virtualwing::host_test {

class HeldHost : public Host {
 public:
  base::Error SwitchBack() override { return Hold("back"); }
  base::Error SwitchTo(const std::string& id, const RealConsole&) override { return Hold("to " + id); }
  // Until the host has been called n times.
  void WaitForCall(size_t n = 1) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this, n] { return calls_.size() >= n; });
  }
  // Lets the switch held go on with answer.
  void Release(base::Error answer = {}) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  base::Error Hold(std::string call) {
    std::unique_lock lock(mu_);
    calls_.push_back(std::move(call));
    cv_.notify_all();
    // A second switch while one is held is the fault under test: it is
    // answered at once, so that the test fails rather than waits.
    if (holding_) return base::NewError("the host was asked to switch twice at once");
    holding_ = true;
    cv_.wait(lock, [this] { return released_; });
    released_ = false;
    holding_ = false;
    return answer_;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  bool released_ = false;
  bool holding_ = false;
  base::Error answer_;
};

}  // namespace tovanel::virtualwing::host_test
