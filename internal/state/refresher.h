#pragma once
// Keeps the state cache filled with the whole console.
//
// The refresher reads the console with the tree reader when it starts, again
// Every after each read ends, again Retry after a read that did not fully
// succeed, and at once when Refresh asks for it. While it reads it keeps the
// cache's read statistics and progress up to date.
//
//   auto r = std::make_shared<state::Refresher>();
//   r->Cache = cache; r->Reader = reader; r->Every = 10min; r->Log = log;
//   std::jthread t([r](std::stop_token st) { r->Serve(st); });
//   web.RefreshState = [r] { return r->Refresh(); };

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/state/cache.h"
#include "internal/state/reader.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::state {

// What health says from the console's return until the whole console is
// read again.
inline constexpr std::string_view kReadingAgain =
    "The console came back after being away and may hold other values: reading all of it again; until that "
    "read ends, pages show what it held before";

struct Refresher {
  std::shared_ptr<state::Cache> Cache;
  std::shared_ptr<state::Reader> Reader;
  // From the end of one read to the start of the next; 0: no timed reads.
  base::Duration Every{};
  // Before a new read after one that did not fully succeed, when sooner
  // than Every or Every is 0; 0 means 30 s.
  base::Duration Retry{};
  std::shared_ptr<base::Logger> Log;
  // Timers; nullptr is the system clock.
  base::Clock* clock = nullptr;
  // Optional, called with no lock held: kReadingAgain once AfterOutage
  // asks for a read, "" once a read begun after it has read the console
  // with no path failing (one that failed leaves it said for the next).
  std::function<void(std::string_view text)> Told;

  // Reads until stop is requested; always returns no error.
  base::Error Serve(std::stop_token stop) EXCLUDES(mu_);
  // Asks for a read now. False while a read runs or a request already waits.
  bool Refresh() EXCLUDES(mu_);
  // The console is seen gone (Cache::Away): nothing of the copy is
  // confirmed by it any more, and a read running now makes nothing whole.
  void ConsoleAway() EXCLUDES(mu_);
  // The console is back after an outage and may have restarted with other
  // values: the cache is marked unconfirmed and a full read starts at once
  // (after the one running, if any). One read a return: told again while
  // the read it started is due or runs, and the console not seen gone
  // since, it does nothing.
  void AfterOutage() EXCLUDES(mu_);

 private:
  // One read; true when it stored values and no path failed (or the stop
  // ended it).
  bool read(std::stop_token stop);

  // The trigger: a queue of one signal.
  base::Mutex mu_;  // a leaf: the trigger alone
  base::CondVar cv_;
  bool trigger_ GUARDED_BY(mu_) = false;
  // A read after the console's return is due and not yet begun.
  bool again_ GUARDED_BY(mu_) = false;
  // A read for a return is asked and not yet begun.
  bool asked_ GUARDED_BY(mu_) = false;
  // The read running began for a return.
  bool returning_ GUARDED_BY(mu_) = false;
};

}  // namespace tovanel::state
