#pragma once
// The app's supervisor of the engine, tovanel-engine, which it runs as its
// child: it starts it (not without a config.yaml, and not while another
// copy answers on the admin port), restarts it with a growing delay when it
// ends by itself (until a few starts in a row have failed: then it says why
// and waits for the person's Restart), copies its standard error into the
// log the app shows, stops it when the app quits or the person asks, watches
// its health route and publishes what it learns there, passes the answer to
// the engine's start-up question back, and stops an older copy that holds
// the port.
//
//   appcore::MainLoop loop;  appcore::Workers workers;
//   auto engine = Engine::Make(loop, workers, Paths::Default());
//   engine->state.Observe([](const EngineState& s) { log(s.String()); });
//   loop.Post([&] { engine->Start(); });
//   ...
//   loop.Call([&] { engine->Stop(); });   // before the app ends
//
// Everything here runs on the main loop: requests, tool runs and the proxy
// lookup run on the workers and their answers are applied on the loop; the
// child's exit comes from its reaper thread the same way. Timers and the
// waits of Stop read the loop's clock. One Engine per app; tasks and timers
// hold it weakly and do nothing once it is gone.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/appcore/mainloop.h"
#include "internal/appcore/proxy.h"
#include "internal/appcore/published.h"
#include "internal/appcore/splash.h"
#include "internal/appcore/startup.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/paths.h"
#include "internal/appengine/process.h"
#include "internal/appengine/status.h"
#include "internal/base/error.h"
#include "internal/base/log.h"

namespace tovanel::appengine {

// What the app knows of the engine and the console.
struct EngineState {
  enum class Kind {
    kConsoleMissing,  // the engine answers but not the console (text: its address)
    kStopped,         // not running or not answering (text: why, for people)
    kNotSetUp,        // no configuration yet
    kStarting,        // started, has not reported on the console yet
    kRunning,         // answers and reaches the console
    kOtherCopy,       // an engine this app did not start answers on the port
  };
  Kind kind = Kind::kNotSetUp;
  std::string text{};

  static EngineState ConsoleMissing(std::string host) { return {Kind::kConsoleMissing, std::move(host)}; }
  static EngineState Stopped(std::string why) { return {Kind::kStopped, std::move(why)}; }
  static EngineState NotSetUp() { return {Kind::kNotSetUp, {}}; }
  static EngineState Starting() { return {Kind::kStarting, {}}; }
  static EngineState Running() { return {Kind::kRunning, {}}; }
  static EngineState OtherCopy() { return {Kind::kOtherCopy, {}}; }

  // "running", "stopped: The engine stopped (code 1); restarting…",
  // "stopped: The engine stopped (code 2): tovanel: config.yaml: …; restarting…"
  std::string String() const;
  friend bool operator==(const EngineState&, const EngineState&) = default;
};

// The engine's state in the splash's words: the console's name is the part
// of consoleName before its first " · ".
appcore::SplashMachine::Status SplashStatusOf(const EngineState& state,
                                              const std::optional<std::string>& runningVersion,
                                              const std::string& consoleName, const std::optional<bool>& consoleUp);

// Why an older copy on the port was not stopped; Message() is the sentence
// shown to people.
struct StopError {
  enum class Kind { kNotTovanel, kNotFound, kNotAllowed };
  Kind kind = Kind::kNotFound;
  std::string name{};  // kNotTovanel: the program found on the port
  std::string Message() const;
};

// One console as the engine's find lists it.
struct FoundConsole {
  std::string name{};
  std::string ip{};  // also its identity in lists
  std::string model{};
  std::string hardware{};
  std::string firmware{};
  // "FOH (WING Rack)", or the kind alone when the console has no name.
  std::string Title() const;
  friend bool operator==(const FoundConsole&, const FoundConsole&) = default;
};

class ErrorLog;

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // Makes the app's one Engine, which the app hands to whatever stops or
  // asks after it, and reads the bundled engine's version in the
  // background; starts nothing.
  static std::shared_ptr<Engine> Make(appcore::MainLoop& loop, appcore::Workers& workers, const Paths& paths);
  // The per-run key the engine expects in X-Tovanel-App: 48 lower-case
  // hexadecimal digits from 24 random bytes, made once.
  static const std::string& AppKey();

  ~Engine();

  // ---- Collaborators, set before Start ----
  // The splash, asked to come back for an open start-up question.
  std::function<void(Engine&)> ask;
  // The proxy variables for the engine from the app's environment (the
  // desktop's settings); run on a worker.
  std::function<appcore::Environment(const appcore::Environment&)> proxy;
  // The system's process table, where the program on the admin port is
  // found (its listening socket among each process's open files) and named:
  // the kernel's own, so no tool the package may lack.
  std::string proc = "/proc";
  std::shared_ptr<base::Logger> log;

  // ---- Published, read on the loop ----
  appcore::Published<EngineState> state;
  appcore::Published<std::string> consoleName;                 // "FOH · WING Rack"
  appcore::Published<std::optional<std::string>> virtualName;  // the virtual WING the engine offers
  appcore::Published<std::string> realName;                    // the real console behind it
  appcore::Published<std::optional<appcore::StartupQuestion>> startupQuestion;
  appcore::Published<std::optional<bool>> consoleUp;  // none until the engine has looked
  appcore::Published<std::optional<std::string>> runningVersion;
  appcore::Published<std::optional<std::string>> bundledVersion;

  const std::string& ConsoleHost() const { return consoleHost_; }
  // What the start-up splash says of the engine now.
  appcore::SplashMachine::Status SplashStatus() const;
  // This app's engine child exists and runs.
  bool HasProcess() const { return process_ != nullptr && process_->Running(); }
  // This app starts its engine again soon: a relaunch after an exit or a
  // Restart waits out its delay, or a start looks for another copy first.
  bool Restarting() const { return relaunch_.has_value() || startInFlight_; }
  pid_t ProcessID() const { return process_ != nullptr ? process_->Pid() : -1; }
  int Restarts() const { return restarts_; }
  // Starts that ended before the engine answered, in a row, after which the
  // app stops trying until Start or Restart.
  static constexpr int kFailedStartsBeforeGivingUp = 3;
  // The app stopped trying: the state says the engine's last words.
  bool GaveUp() const { return failedStarts_ >= kFailedStartsBeforeGivingUp; }
  const appcore::Environment& ProxyEnv() const { return proxyEnv_; }

  // ---- Life cycle, on the loop ----
  // Starts the engine when set up and not already running or starting,
  // with no failed starts counted: an engine that ends before it answers,
  // three starts in a row, is not started again until the next Start.
  void Start();
  // Stops the child and keeps it stopped; blocks the loop up to a little
  // over 3 s.
  void Stop();
  // Stops, forgets the restarts and starts again a second later.
  void Restart();
  // Stops the other engines on the admin port and starts this app's; done
  // gets an error carrying a StopError when one could not be stopped.
  void StopOldCopy(std::function<void(base::Error)> done);
  // Something other than this app's engine answers on the admin port: an
  // engine is another copy (watched); any other program is named in a
  // stopped state and left alone.
  void OtherOnThePort();

  // ---- The health watch ----
  // (Re)starts the watch: a read at once and 8 more 0.5 s apart, then one
  // every 3 s.
  void Watch();
  // Applies one health answer (none: no answer).
  void Apply(const std::optional<EngineStatus>& status);
  // Sends the person's answer to the start-up question (true: stay on the
  // virtual WING); done is called on the loop once the next health answer
  // is applied.
  void AnswerStartup(bool stay, std::function<void()> done = {});

  // ---- One-shot runs, blocking: call them on a worker ----
  // GET api/health within 1.5 s; none for no usable answer.
  static std::optional<EngineStatus> ReadStatus(const Paths& paths);
  // Anything answering HTTP at the admin address within 1.5 s.
  static bool Answering(const Paths& paths);
  // The program's standard output when it ends with 0 (a ToolError with its
  // standard error otherwise).
  static base::Result<std::string> Run(const std::string& program, const std::vector<std::string>& args,
                                       std::stop_token stop = {});
  // The consoles the engine's find sees within timeout seconds; none on any failure.
  static std::vector<FoundConsole> Find(const Paths& paths, double seconds, std::stop_token stop = {});
  // Writes the first configuration through the engine's init.
  static base::Error SetUp(const Paths& paths, const std::string& address, const std::string& name,
                           std::stop_token stop = {});

 private:
  Engine(appcore::MainLoop& loop, appcore::Workers& workers, const Paths& paths);

  // Runs fn on a worker and then `then` with its result on the loop, while
  // the Engine lives.
  template <class T>
  void background(std::function<T(std::stop_token)> fn, std::function<void(Engine&, T)> then);
  void readThen(std::function<void(Engine&, std::optional<EngineStatus>)> then);
  void launch();
  void stopped(pid_t pid, int status);
  void burst(int left);
  void stopPoll();
  struct OldCopy;
  void stopNext(std::shared_ptr<OldCopy> job);
  void waitGone(std::shared_ptr<OldCopy> job, pid_t pid, int checks);
  void oldCopyStopped(std::shared_ptr<OldCopy> job);
  // Who listens on a TCP port.
  struct Holders {
    std::vector<pid_t> ids;  // the processes holding it that this user can see
    bool otherUser = false;  // a listening socket of another user's, whose process is out of sight
  };
  static Holders listeners(const std::string& proc, int64_t port);
  // A process's command name; "" when it is gone.
  static std::string commandOf(const std::string& proc, pid_t pid);

  appcore::MainLoop& loop_;
  appcore::Workers& workers_;
  const Paths& paths_;

  std::string consoleHost_;
  std::unique_ptr<Child> process_;
  bool quitting_ = false;
  bool startInFlight_ = false;  // a start is still looking for another copy
  int restarts_ = 0;
  int failedStarts_ = 0;              // in a row: ended before answering, soon after the launch
  bool answered_ = false;             // the running child has answered a health read
  base::MonoTime launchedAt_{};       // of the running child, on the loop's clock
  std::shared_ptr<ErrorLog> errors_;  // its standard error in the log, bounded since the last Start
  std::optional<appcore::MainLoop::TimerID> poll_;
  std::optional<appcore::MainLoop::TimerID> relaunch_;
  bool askPolling_ = false;
  appcore::Environment proxyEnv_;
};

}  // namespace tovanel::appengine
