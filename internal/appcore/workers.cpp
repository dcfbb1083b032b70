/*
 * Runs queued jobs on a fixed set of threads, which sleep until a job arrives or a stop is
 * requested.
 */
#include "internal/appcore/workers.h"

namespace tovanel::appcore {

Workers::Workers(size_t threads) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this](std::stop_token st) { work(st); });
}

Workers::~Workers() {
  // All are asked before any is joined, so running jobs can wind down together instead of one
  // after another.
  for (auto& t : threads_) t.request_stop();
  cv_.NotifyAll();
  threads_.clear();  // joins
}

void Workers::Run(Job job) {
  {
    base::MutexLock lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.NotifyOne();
}

void Workers::work(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      base::MutexLock lock(mu_);
      if (!cv_.Wait(lock, stop, [&]() NO_THREAD_SAFETY_ANALYSIS { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(stop);
  }
}

}  // namespace tovanel::appcore
