#pragma once
// The moment the simulator counts each client write, noted on its own
// thread, for a bench to wait on: the moment a spin on its count would see,
// with no core spent spinning beside the engine.
//
//   std::unique_ptr<bench::SimCount> counted;       // declared before the simulator
//   counted = std::make_unique<bench::SimCount>(sim->Sim().Desk());
//   const uint64_t before = sim->Sim().Changes();
//   ...                                           // the request
//   std::optional<bench::SimCount::Clock::time_point> at = counted->After(before, 16);

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/sync.h"
#include "internal/wingsim/desk.h"

namespace tovanel::bench {

class SimCount final : public wingsim::ChangeListener {
 public:
  using Clock = std::chrono::steady_clock;

  // Listens on desk for as long as the desk lives: the desk has no way to
  // stop telling, so this must outlive it (declared before the simulator).
  explicit SimCount(wingsim::Desk& desk) : desk_(desk) { desk_.AddListener(this); }
  SimCount(const SimCount&) = delete;
  SimCount& operator=(const SimCount&) = delete;

  // When the simulator counted its write number before + n; none when it
  // hasn't in ten seconds.
  std::optional<Clock::time_point> After(uint64_t before, uint64_t n = 1) {
    const uint64_t want = before + n;
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= want; })) return std::nullopt;
    // So many writes after it that its note is gone: as late as it can be.
    if (count_ - want >= kKept) return at_[count_ % kKept];
    return at_[want % kKept];
  }
  // The writes counted so far.
  uint64_t Count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  // With the simulator's lock held: every write it counts is told here
  // before its lock is let go, so no count is missed.
  void LeafChanged(const wingsim::Tree&, const std::string&, std::vector<wingsim::Outgoing>&) override {
    const auto at = Clock::now();
    const uint64_t n = counted();
    {
      std::lock_guard lock(mu_);
      if (n == count_) return;
      count_ = n;
      at_[n % kKept] = at;
    }
    cv_.notify_all();
  }

 private:
  static constexpr uint64_t kKept = 64;
  uint64_t counted() const NO_THREAD_SAFETY_ANALYSIS { return desk_.Changes(); }

  wingsim::Desk& desk_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
  std::array<Clock::time_point, kKept> at_{};
};

}  // namespace tovanel::bench
