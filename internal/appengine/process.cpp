#include "internal/appengine/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/stop.h"

extern char** environ;

namespace tovanel::appengine {

namespace {

int exitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return status;
}

struct Argv {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  explicit Argv(std::vector<std::string> v) : store(std::move(v)) {
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
};

// The C library's search path for a program when the environment names
// none.
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

}  // namespace

base::Result<std::string> FindProgram(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) return std::unexpected(base::ErrnoError("an empty program name", ENOENT));
  if (program.find('/') != std::string::npos) return program;
  std::string_view path = kDefaultPath;
  for (const auto& e : env) {
    if (e.starts_with("PATH=")) {
      path = std::string_view(e).substr(5);
      break;
    }
  }
  // As a shell: the first executable file of the name; one that is there
  // but may not run is the error when no later folder has one.
  int why = ENOENT;
  for (;;) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      why = EACCES;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::unexpected(base::ErrnoError(program, why));
}

namespace {

// Spawns with stdout and stderr on the given descriptors (-1: the app's).
base::Result<pid_t> spawnProgram(const Spawn& s, int out, int err) {
  auto found = FindProgram(s.program, s.env);
  if (!found) return std::unexpected(found.error());
  // The program keeps the name it was asked by, as a shell gives it.
  std::vector<std::string> argv{s.program};
  argv.insert(argv.end(), s.args.begin(), s.args.end());
  Argv args(std::move(argv));
  Argv envs(s.env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, 2);
  // Nothing of the app's but the three standard descriptors goes along.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!s.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, s.dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, found->c_str(), &fa, &attr, args.ptrs.data(), envs.ptrs.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(base::ErrnoError(s.program, rc));
  return pid;
}

// Room in the pipe for a burst of the child's standard error while the
// reaper writes the lines before it away (the default holds 64 KiB).
constexpr int kErrorPipeSize = 1 << 20;
// Read from the pipe once the child has ended: what it wrote before then
// is there already; a program it left behind that keeps writing is not
// waited for.
constexpr size_t kDrainAfterExit = 1 << 20;
constexpr size_t kReadSize = 65536;

// Cuts a stream of bytes into lines, each handed on without its line end and
// cut at kMaxErrorLine bytes (the rest of a longer line is dropped).
class Lines {
 public:
  explicit Lines(const Child::ErrorLine& emit) : emit_(emit) {}

  void Feed(std::string_view bytes) {
    while (!bytes.empty()) {
      size_t nl = bytes.find('\n');
      std::string_view piece = bytes.substr(0, nl);
      if (!dropping_) {
        partial_.append(piece.substr(0, kMaxErrorLine - partial_.size()));
        if (partial_.size() == kMaxErrorLine) {
          flush();
          dropping_ = true;
        }
      }
      if (nl == std::string_view::npos) return;
      if (!dropping_) flush();
      dropping_ = false;
      bytes.remove_prefix(nl + 1);
    }
  }
  // The stream ended: a last line without its newline is a line too.
  void End() {
    if (!partial_.empty()) flush();
  }

 private:
  void flush() {
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    emit_(partial_);
    partial_.clear();
  }

  const Child::ErrorLine& emit_;
  std::string partial_;
  bool dropping_ = false;  // the rest of a line that was too long
};

enum class Read { kSome, kNone, kEnd };

// One read of what the pipe holds now into lines.
Read readLines(int fd, Lines& lines) {
  char buf[kReadSize];
  ssize_t got = ::read(fd, buf, sizeof buf);
  if (got > 0) {
    lines.Feed(std::string_view(buf, static_cast<size_t>(got)));
    return Read::kSome;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Read::kNone;
  return Read::kEnd;
}

}  // namespace

std::vector<std::string> OwnEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

base::Result<std::unique_ptr<Child>> Child::Start(const Spawn& s, std::function<void(pid_t pid, int status)> onExit,
                                                  ErrorLine onErrorLine) {
  int errPipe[2] = {-1, -1};
  if (onErrorLine && ::pipe2(errPipe, O_CLOEXEC) != 0) return std::unexpected(base::ErrnoError("pipe", errno));
  auto pid = spawnProgram(s, -1, errPipe[1]);
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  if (!pid) {
    if (errPipe[0] >= 0) ::close(errPipe[0]);
    return std::unexpected(pid.error());
  }
  std::unique_ptr<Child> c(new Child());
  c->pid_ = *pid;
  c->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  c->errors_ = errPipe[0];
  if (c->errors_ >= 0) {
    ::fcntl(c->errors_, F_SETFL, O_NONBLOCK);
    (void)::fcntl(c->errors_, F_SETPIPE_SZ, kErrorPipeSize);  // the system's limit may refuse it: 64 KiB then
  }
  c->reaper_ =
      std::jthread([self = c.get(), onExit = std::move(onExit), onErrorLine = std::move(onErrorLine)](
                       std::stop_token st) mutable { self->reap(st, std::move(onExit), std::move(onErrorLine)); });
  return c;
}

Child::~Child() {
  reaper_.request_stop();
  if (reaper_.joinable()) reaper_.join();
  if (pidfd_ >= 0) ::close(pidfd_);
  if (errors_ >= 0) ::close(errors_);
}

void Child::reap(std::stop_token stop, std::function<void(pid_t, int)> onExit, ErrorLine onErrorLine) {
  Lines lines(onErrorLine);
  // Standard error is read for as long as the child runs, so it never waits
  // on a full pipe; its exit ends the wait.
  pollfd fds[2] = {{pidfd_, POLLIN, 0}, {errors_, POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto ready = base::PollWithStop(fds, stop);
    if (!ready || *ready != base::WaitStatus::kReady) return;
    if (fds[1].fd >= 0 && fds[1].revents != 0 && readLines(fds[1].fd, lines) == Read::kEnd) fds[1].fd = -1;
    if (fds[0].fd >= 0 && fds[0].revents != 0) break;
  }
  if (fds[1].fd >= 0) {
    for (size_t taken = 0; taken < kDrainAfterExit; taken += kReadSize) {
      if (readLines(fds[1].fd, lines) != Read::kSome) break;
    }
  }
  lines.End();
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  {
    base::MutexLock lock(mu_);
    ended_ = true;
  }
  cv_.NotifyAll();
  if (onExit) onExit(pid_, exitStatus(status));
}

bool Child::Running() const {
  base::MutexLock lock(mu_);
  return !ended_;
}

bool Child::Signal(int sig) const { return ::kill(pid_, sig) == 0; }

bool Child::WaitEnded(base::Duration timeout) const {
  base::MutexLock lock(mu_);
  return cv_.WaitFor(lock, timeout, [&]() NO_THREAD_SAFETY_ANALYSIS { return ended_; });
}

base::Result<std::string> RunTool(const std::string& program, const std::vector<std::string>& args,
                                  std::stop_token stop) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return std::unexpected(base::ErrnoError("pipe", errno));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return std::unexpected(base::ErrnoError("pipe", e));
  }
  auto pid = spawnProgram({program, args, "", OwnEnvironment()}, outPipe[1], errPipe[1]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (!pid) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return std::unexpected(pid.error());
  }
  auto wake = base::EventFd::Open();
  std::stop_callback onStop(stop, [&] {
    if (wake) wake->Signal();
  });
  std::string out, err;
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
  int open = 2;
  bool stopped = false;
  while (open > 0) {
    int n = ::poll(fds, 3, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      stopped = true;
      ::kill(*pid, SIGKILL);
      fds[2].fd = -1;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  }
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (stopped) return std::unexpected(base::ErrStopped);
  int code = exitStatus(status);
  if (code != 0 || !WIFEXITED(status)) {
    if (!base::ValidUTF8(err)) err.clear();
    return std::unexpected(base::MakeError(ToolError{code, std::string(base::TrimSpaceUnicode(err))}));
  }
  return out;
}

}  // namespace tovanel::appengine
