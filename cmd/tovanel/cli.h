#pragma once
// The engine's command line: subcommands on the first argument, the one-shot
// options, and the restart loop that runs the engine.

#include <sys/types.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/config/config.h"

namespace tovanel::updates {
struct Apply;
}
namespace tovanel::settings {
struct Refusal;
}

namespace tovanel::cmd {

// The version line's text: the version, then " (" and the first seven
// characters of the commit, and ", " and the first ten of the build date
// when there is one, then ")".
std::string VersionText(std::string_view version, std::string_view commit, std::string_view date);

// The whole program, given the arguments after the program's name; the
// process's exit code.
int Main(const std::vector<std::string>& args);

// Runs the Linux package helper built by UpdateApply and returns its error;
// the real one makes a stop of SIGINT and SIGTERM and calls Apply::Main.
using ApplyFunc = std::function<base::Error(updates::Apply&)>;

// The update-apply subcommand, given the arguments after its name: flags
// (the usage asked for on help, errors on err), the root check against
// euid, then the helper with a text logger on out. Exit code: 0 done or
// the usage asked for, 1 the helper failed, 2 bad flags or not root.
int UpdateApply(const std::vector<std::string>& args, std::ostream& help, std::ostream& err, uid_t euid,
                base::LogOutput out, const ApplyFunc& run);

// Runs one engine run; app::Run unless a test hands in its own. refused:
// the settings the restart before it couldn't serve on, for the run to say.
using RunFunc = std::function<base::Error(std::stop_token, const config::Config&, std::shared_ptr<base::Logger>,
                                          std::shared_ptr<const settings::Refusal> refused)>;
// Loads the configuration file; config::Load unless a test hands in its own.
using LoadFunc = std::function<base::Result<config::Config>(const std::string& path)>;

// How the restart loop reaches what is around it; each part unset is the
// real one.
struct Restarts {
  LoadFunc Load = {};  // config::Load
  // What a run on loaded settings needs of this computer, tried before the
  // run: config::TryPlaces of the places a run can't do without.
  std::function<base::Error(const config::Config&)> Try = {};
  std::ostream* Fatal = nullptr;  // where the reason of a failure goes too, when the log goes elsewhere
  base::Clock* clock = nullptr;   // the system clock
};

// A run on new settings that fails within this long of its start couldn't
// serve on them: a failure later is not theirs.
inline constexpr base::Duration kSettle = std::chrono::minutes(1);

// How long the restart loop waits before trying the settings that served
// again when they can't serve either, doubled after each try up to the most.
inline constexpr base::Duration kRetryFirst = std::chrono::seconds(1);
inline constexpr base::Duration kRetryMost = std::chrono::seconds(30);

// Runs the engine again after each restart, reloading the file. Settings
// that a restart can't serve on (a file that doesn't load, an address or
// port that doesn't open, a run on them that fails within kSettle) are
// never run again: the refused file is kept beside the configuration file,
// the settings that served last are put back in it (settings::Store::
// PutBack) and run, each run told of the refusal until the next restart,
// and the log says why. When a run on the settings put back fails within
// kSettle too (another program took their port meanwhile), they are tried
// again after kRetryFirst, then after longer waits, until one lasts or
// restarts; each failure is logged as a warning and the run that comes up
// is told of the wait with the refusal. Returns the exit code: 0 after a
// clean end (a stop during a wait included), 1 after a failure (logged as
// "tovanel failed", and written to Fatal as "tovanel-engine: <error>" when
// the log goes elsewhere).
int RestartLoop(std::stop_token stop, const std::string& path, config::Config cfg, std::shared_ptr<base::Logger> log,
                const RunFunc& run, const Restarts& parts = {});

// Watches the parent process: once its id is no longer ppid (the parent
// ended and the process was handed to another), logs a warning and requests
// its own stop, which is also requested with parent.
class ParentWatch {
 public:
  ParentWatch(std::stop_token parent, pid_t ppid, base::Duration interval, std::shared_ptr<base::Logger> log,
              std::function<pid_t()> currentParent = {});
  ~ParentWatch();
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;

  std::stop_token Token() const { return stop_.get_token(); }

 private:
  struct Requester {
    std::stop_source* src;
    void operator()() const { src->request_stop(); }
  };
  std::stop_source stop_;
  std::stop_callback<Requester> onParent_;
  std::jthread thread_;
};

}  // namespace tovanel::cmd
