#pragma once
// Programs the app runs: the engine as a long-lived child, watched by a
// reaper thread that hands its exit status on and, when asked, each line of
// its standard error; and one-shot tools whose output is read while they run
// (a program that fills a pipe would otherwise wait for ever for a reader).
//
//   auto child = Child::Start({.program = engine, .args = {"-config", cfg}, .dir = support, .env = env},
//                             [](pid_t pid, int code) { loop.Post([=] { stopped(pid, code); }); },
//                             [](std::string_view line) { errors.Line(line); });
//   auto out = RunTool(engine, {"-version"}, stop);
//   auto owner = RunTool("dpkg-query", {"-S", unit});   // found on the PATH, as a shell would
//
// An exit status is the program's exit code, or the number of the signal
// that ended it.

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"

namespace tovanel::appengine {

struct Spawn {
  std::string program;            // a path, or a bare name looked up on env's PATH
  std::vector<std::string> args;  // without the program's own name
  std::string dir;                // working folder; empty: the app's
  std::vector<std::string> env;   // "NAME=value"; the whole environment
};

// The app's own environment, as "NAME=value" entries.
std::vector<std::string> OwnEnvironment();

// The file a shell would run for program: program itself when it names a
// path (holds a '/'), else the first executable file of that name in the
// folders of env's PATH ("/bin:/usr/bin" when env has none; an empty entry
// is the working folder). The error names the program: not found, or
// found but not allowed to run.
base::Result<std::string> FindProgram(const std::string& program, const std::vector<std::string>& env);

// The longest line of a child's standard error handed on: the rest of a
// longer line is read and dropped, so a program that never ends its line
// costs the app no more memory than this.
inline constexpr size_t kMaxErrorLine = 4096;

class Child {
 public:
  // Called on the reaper thread with each line the program writes on
  // standard error, without its line end (cut at kMaxErrorLine bytes).
  using ErrorLine = std::function<void(std::string_view line)>;

  // Starts the program. onExit is called once, on the reaper thread, with
  // its process id and exit status; not when the Child goes first. With
  // onErrorLine, the program's standard error is a pipe the reaper reads
  // for as long as it runs, so the program never waits on it; every line
  // written before the exit is handed on before onExit (a last one without
  // its newline too). Without it, standard error is the app's.
  static base::Result<std::unique_ptr<Child>> Start(const Spawn& s, std::function<void(pid_t pid, int status)> onExit,
                                                    ErrorLine onErrorLine = {});
  // Stops watching (the program runs on, unreaped, if it has not ended).
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // Until the reaper has seen it end.
  bool Running() const EXCLUDES(mu_);
  // Sends sig; false when the system refused.
  bool Signal(int sig) const;
  // Waits (real time) until it has ended; false after timeout.
  bool WaitEnded(base::Duration timeout) const EXCLUDES(mu_);

 private:
  Child() = default;
  void reap(std::stop_token stop, std::function<void(pid_t, int)> onExit, ErrorLine onErrorLine) EXCLUDES(mu_);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int errors_ = -1;  // the read end of the program's standard error, when piped
  mutable base::Mutex mu_;  // a leaf: whether the reaper saw it end
  mutable base::CondVar cv_;
  bool ended_ GUARDED_BY(mu_) = false;
  std::jthread reaper_;
};

// The exit status of a tool that did not end with 0, with what it wrote on
// standard error (trimmed) as its message.
struct ToolError {
  int code = 0;
  std::string text;
  std::string Message() const { return text; }
};

// Runs a program (a bare name found on the app's PATH) to its end in the
// app's working folder and environment: its standard output when it ends
// with status 0; a ToolError otherwise, or the start's own error. A stop
// kills it.
base::Result<std::string> RunTool(const std::string& program, const std::vector<std::string>& args,
                                  std::stop_token stop = {});

}  // namespace tovanel::appengine
