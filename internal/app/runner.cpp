/*
 * Runs a group of services, one thread each, and reduces the way they end to a single error. Each
 * thread sorts its service's result into a failure, an answer to the group's stop, or a permitted
 * early end. A failure goes into a holder shared by the threads and then requests the group's
 * stop, which the other services see through their tokens. The holder is read once the threads are
 * joined.
 */
#include "internal/app/runner.h"

#include <exception>
#include <thread>

#include "internal/base/stop.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"

namespace tovanel::app {

namespace {

// The first failure of a group's services, whichever thread reports it.
class FirstError {
 public:
  void Offer(base::Error err) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    if (!first_) first_ = std::move(err);
  }
  base::Error Get() const EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    return first_;
  }

 private:
  mutable base::Mutex mu_;
  base::Error first_ GUARDED_BY(mu_);
};

}  // namespace

base::Error RunAll(std::stop_token stop, const std::vector<Service>& services) {
  ChildStop group(std::move(stop));
  FirstError first_error;
  auto failed = [&](base::Error err) {
    // Stored before the stop is requested, so an error another service returns because of that
    // stop can't take first place.
    first_error.Offer(std::move(err));
    group.RequestStop();
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(services.size());
    for (const Service& s : services) {
      threads.emplace_back([&group, &failed, &s] {
        base::Error err;
        // An exception leaving a thread's function would end the whole process through
        // std::terminate, so it becomes an error under the service's name.
        try {
          err = s.Serve(group.Token());
        } catch (const std::exception& e) {
          err = base::Errorf("{}: {}", s.Name, e.what());
        } catch (...) {
          err = base::Errorf("{}: failed", s.Name);
        }
        // An ErrStopped passes this line even when nobody asked for a stop; the checks below then
        // turn it into a failure.
        if (err && !base::Is(err, base::ErrStopped)) return failed(std::move(err));
        if (group.StopRequested()) return;
        // Nobody asked it to stop: the engine would go on without it.
        if (err) return failed(base::Errorf("{} stopped on its own: {}", s.Name, err.Message()));
        if (!s.EndsWhenDone) failed(base::Errorf("{} ended on its own", s.Name));
      });
    }
  }  // every thread joined here
  group.RequestStop();
  if (base::Error first = first_error.Get()) return base::Wrap(first, "stopped");
  return {};
}

}  // namespace tovanel::app
