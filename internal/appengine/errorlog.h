#pragma once
// The engine's standard error in the log the app shows (the engine's own
// log file, logs/tovanel.log), one record per line as it comes, and also in
// the app's own log:
//
//   time=2026-05-01T18:00:00Z level=WARN msg="engine: standard error" line="tovanel: config.yaml: yaml: line 23: …"
//
// What it adds to the file is bounded, so an engine that prints without end
// can't fill the disk: past the bound one more record says the rest is left
// out, and later lines are dropped (the reaper still reads them, so the
// engine never waits for the app). The last line with text of each run is
// kept for what the app says of a start that failed.
//
//   auto errors = std::make_shared<ErrorLog>(paths.Log(), kBound, &clock, log);
//   errors->Begin();                        // before each start of the engine
//   Child::Start(s, onExit, [errors](std::string_view l) { errors->Line(l); });
//   errors->LastLine();                     // after its exit
//
// Safe from any thread; lines come from one reaper at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"

namespace tovanel::appengine {

class ErrorLog {
 public:
  // path: the log file, appended to; bound: the bytes of records it may add
  // to it in its life; clock: the records' time (nullptr: the system's);
  // appLog: the app's own log (may be empty).
  ErrorLog(std::string path, int64_t bound, base::Clock* clock, std::shared_ptr<base::Logger> appLog);
  ~ErrorLog();
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // A new run of the engine: the file opened again (made 0640 when missing,
  // as the engine makes it), the last line forgotten; the bound goes on.
  void Begin() EXCLUDES(mu_);
  // One line of the engine's standard error; blank lines are left out.
  void Line(std::string_view line) EXCLUDES(mu_);
  // The run's last line with text, trimmed and in valid UTF-8; "" for none.
  std::string LastLine() const EXCLUDES(mu_);

 private:
  void writeLocked(std::string_view record) REQUIRES(mu_);

  const std::string path_;
  base::Clock& clock_;
  const std::shared_ptr<base::Logger> appLog_;

  mutable base::Mutex mu_;
  int fd_ GUARDED_BY(mu_) = -1;
  int64_t left_ GUARDED_BY(mu_);
  bool cut_ GUARDED_BY(mu_) = false;  // the record that says so is written
  std::string last_ GUARDED_BY(mu_);
};

}  // namespace tovanel::appengine
