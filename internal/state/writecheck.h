#pragma once
// Asks the console what it kept of the writes it did not echo.
//
// A write shows in the cache as sent until the console answers it (cache.h,
// Write). The console announces every value it takes on the change
// subscription, so most writes are answered at once; one it refused, cut
// short or kept otherwise, one to a parameter it lacks, or one whose echo
// was lost is not. Told of each write, the check waits Wait for the echo
// and then reads the parameter from the console, and the cache takes what
// the console holds (or nothing, where it has no such parameter).
//
//   auto wc = std::make_shared<state::WriteCheck>();
//   wc->Cache = cache;
//   wc->Read = [client](std::stop_token st, const std::string& path) -> base::Result<state::Reading> { ... };
//   std::jthread t([wc](std::stop_token st) { wc->Serve(st); });
//   cache->Write(m, user); wc->Wrote(m.Address);

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/state/cache.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::state {

// The most writes waiting for their echo at once; further ones are not
// looked after (the next full read shows what the console kept).
inline constexpr size_t kMaxUnechoed = 4096;

struct WriteCheck {
  std::shared_ptr<state::Cache> Cache;
  // One parameter read from the console: its value and display text; an
  // error when it didn't answer or has no such parameter. Called on
  // Serve's thread only, one read at a time.
  std::function<base::Result<Reading>(std::stop_token stop, const std::string& path)> Read;
  // From a write to its read-back when no echo came; 0 means 300 ms.
  base::Duration Wait{};
  std::shared_ptr<base::Logger> Log;
  base::Clock* clock = nullptr;

  // Reads back the writes not echoed in time, until stop; never fails.
  base::Error Serve(std::stop_token stop) EXCLUDES(mu_);
  // A write of path went to the console (after the cache's Write). Any thread.
  void Wrote(std::string_view path) EXCLUDES(mu_);

 private:
  base::Duration wait() const;

  base::Mutex mu_;  // a leaf: the writes due for a look
  base::CondVar cv_;
  // When each path written is due for a look; the newest write's time.
  std::map<std::string, base::MonoTime, std::less<>> due_ GUARDED_BY(mu_);
  bool full_ GUARDED_BY(mu_) = false;  // the bound was met: said once
};

}  // namespace tovanel::state
