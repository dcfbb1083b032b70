#pragma once
// The threads a part of the simulator owns: each runs until the stop token
// it was started with fires or until its owner stops them all, which joins
// every one before the owner goes on to destroy what they use.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "internal/base/sync.h"

namespace tovanel::wingsim {

class Threads {
 public:
  Threads() = default;
  ~Threads() { StopAll(); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  // Runs body on a thread of its own; the token it gets fires when outer
  // does or when StopAll is called.
  void Start(std::stop_token outer, std::function<void(std::stop_token)> body) EXCLUDES(mu_) {
    auto w = std::make_unique<Worker>();
    w->Thread = std::jthread([body = std::move(body)](std::stop_token stop) { body(stop); });
    w->Link.emplace(std::move(outer), Forward{w->Thread.get_stop_source()});
    base::MutexLock lock(mu_);
    workers_.push_back(std::move(w));
  }

  // Stops every thread and waits for each to end.
  void StopAll() EXCLUDES(mu_) {
    std::vector<std::unique_ptr<Worker>> workers;
    {
      base::MutexLock lock(mu_);
      workers.swap(workers_);
    }
    for (auto& w : workers) {
      w->Link.reset();
      w->Thread.request_stop();
    }
    workers.clear();  // joins
  }

 private:
  // Passes a stop of the outer token on to the thread.
  struct Forward {
    std::stop_source To;
    void operator()() noexcept { To.request_stop(); }
  };
  struct Worker {
    std::jthread Thread;
    std::optional<std::stop_callback<Forward>> Link;
  };

  base::Mutex mu_;
  std::vector<std::unique_ptr<Worker>> workers_ GUARDED_BY(mu_);
};

}  // namespace tovanel::wingsim
