#pragma once
// The app's worker threads: where work that waits runs (a request to the
// engine, a tool run, the proxy lookup), so the main loop never does.
//
//   appcore::Workers workers;                 // a few threads, joined when it goes
//   workers.Run([=](std::stop_token stop) {
//     auto answer = Fetch(...);               // blocks this worker only
//     loop.Post([=] { apply(answer); });      // the answer is applied on the loop
//   });
//
// Jobs wait for a free thread in the order they came; a job should end by
// itself (its requests have time-outs) or watch its stop token, which is
// requested when the Workers goes.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "internal/base/sync.h"

namespace tovanel::appcore {

class Workers {
 public:
  using Job = std::function<void(std::stop_token)>;

  explicit Workers(size_t threads = 8);
  // Asks the jobs to stop, drops those not started and joins the threads.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void Run(Job job) EXCLUDES(mu_);

 private:
  void work(std::stop_token stop) EXCLUDES(mu_);

  base::Mutex mu_;  // a leaf: the jobs waiting, never held while one runs
  base::CondVar cv_;
  std::deque<Job> jobs_ GUARDED_BY(mu_);
  std::vector<std::jthread> threads_;  // last: they start once the rest is made
};

}  // namespace tovanel::appcore
