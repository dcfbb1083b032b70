#pragma once
// The swap watchdog: a small shell script, started as its own process just
// before the app quits, that waits for the app to be gone, moves the running
// bundle aside and the staged one into its place, starts it and waits for
// its engine to answer with the new version; when that doesn't come it puts
// the old bundle back and starts that. Its one way back to the app is the
// result file (an UpdateResult on one line), which the next run reads.
//
//   UpdateWatchdog::Job job{.oldPID = getpid(), .app = bundle, .staged = staged, ...};
//   auto pid = LaunchWatchdog({.dir = updates, .job = job, .environment = Environ()});
//
// The script takes everything from its environment (Job::Environment). It
// matches the app's and the engine's processes by their exact executable
// path (through /proc), never by a pattern, quotes every path, and refuses
// to move or delete anything when a path is empty or "/".

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tovanel::appupdate {

struct UpdateWatchdog {
  // The whole script; fixed text.
  static const std::string& Script();

  struct Job {
    int32_t oldPID = 0;
    std::string app{};     // the running bundle, where the new one ends up
    std::string staged{};  // the staged new bundle
    std::string backup{};  // <updates>/previous/Tovanel.app
    std::string failed{};  // <updates>/didnt-start/Tovanel.app
    std::string version{};  // as ordered; the script gets it cleaned
    std::string from{};
    std::string healthURL{};  // empty: judge by the app's process alone
    std::string result{};     // <updates>/result.json
    std::string log{};        // <logs>/updates.log
    int64_t timeout = 120;    // seconds to wait for the new engine
    bool direct = false;      // start the executable itself (a test copy)

    // The twelve TOVU_ variables.
    std::map<std::string, std::string> Environment() const;
  };
};

// The wait for the new engine from TOVANEL_UPDATE_WAIT's text: an optional
// sign and ASCII digits within 64 bits, else 120. Not bounded: 0 or less
// makes the script judge the new app as not started at once.
int64_t UpdateWaitFrom(std::optional<std::string_view> text);

// What fills a job besides the order and the staged app.
struct JobInputs {
  int32_t pid = 0;           // this process
  std::string app{};         // the running bundle
  std::string updatesDir{};  // <support>/Updates
  std::string logsDir{};     // <support>/logs
  std::string current{};     // the running app's short version ("0" when none)
  bool health = false;       // an engine supervisor and a config.yaml: the new app starts an engine
  std::string adminURL{};    // "http://127.0.0.1:8089/"
  std::optional<std::string> wait{};  // TOVANEL_UPDATE_WAIT
  bool testCopy = false;
};
UpdateWatchdog::Job JobFor(const std::string& version, const std::string& staged, const JobInputs& in);

using Environ = std::map<std::string, std::string>;

struct WatchdogLaunch {
  std::string dir{};  // the updates folder
  UpdateWatchdog::Job job{};
  Environ environment{};  // the app's own; the job's variables replace, the app key goes
};

// Writes <dir>/watchdog.sh (atomically, 0755), deletes an old result.json
// and starts /bin/sh on the script, detached in a session of its own with
// its output to /dev/null; the child's process id. Errors: the write's,
// the mode's or the start's. The child is not waited for.
base::Result<pid_t> LaunchWatchdog(const WatchdogLaunch& launch);

// The process's own environment as a map.
Environ CurrentEnviron();

}  // namespace tovanel::appupdate
