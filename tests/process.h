#pragma once
// Running the built engine from tests: one-shot commands with their output
// and exit code, and long-running processes that a test signals and waits
// for. Waits use a pidfd, so nothing polls.

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tovanel::testproc {

// The exit code the child uses when it may not make a network namespace.
inline constexpr int kNoNamespace = 77;

#ifdef TOVANEL_ENGINE_BINARY
// The built engine, for the test binaries whose build names it.
inline const std::string kEngine = TOVANEL_ENGINE_BINARY;
#endif

struct Options {
  std::string Stdin{};             // written to the child's standard input, then closed
  std::vector<std::string> Env{};  // "NAME=value" added to the environment
  std::string Dir{};               // working directory; empty: the test's
  bool NewNetwork = false;         // a network namespace of its own, loopback up
  int StdinFd = -1;                // a descriptor to use as standard input instead of Stdin
  bool NewSession = false;         // setsid() first (for a terminal on StdinFd)
  std::string StdoutFile{};        // Start only: where standard output goes (empty: /dev/null)
  std::string StderrFile{};        // Start only: where standard error goes (empty: /dev/null)
  unsigned Descriptors = 0;        // when set: the child's soft and hard limit of open descriptors
};

struct Result {
  int Code = -1;  // the exit code, or 128 + the signal that ended it
  std::string Out;
  std::string Err;
};

namespace detail {

inline int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

inline int codeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

struct Argv {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  explicit Argv(std::vector<std::string> v) : store(std::move(v)) {
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
};

inline std::vector<std::string> environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Runs in the child after fork: only system calls from here on.
[[noreturn]] inline void child(const Options& o, int in, int out, int err, char** argv, char** envp) {
  if (o.NewSession) ::setsid();
  if (in >= 0) ::dup2(in, 0);
  if (out >= 0) ::dup2(out, 1);
  if (err >= 0) ::dup2(err, 2);
  if (o.NewSession && in >= 0) ::ioctl(0, TIOCSCTTY, 0);
  if (!o.Dir.empty() && ::chdir(o.Dir.c_str()) != 0) ::_exit(126);
  if (o.NewNetwork) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(kNoNamespace);
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strcpy(ifr.ifr_name, "lo");
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) ::_exit(kNoNamespace);
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) ::_exit(kNoNamespace);
    ::close(s);
  }
  if (o.Descriptors > 0) {
    rlimit l{.rlim_cur = o.Descriptors, .rlim_max = o.Descriptors};
    if (::setrlimit(RLIMIT_NOFILE, &l) != 0) ::_exit(126);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace detail

// A process started by the test; killed and reaped if the test forgets.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& o) noexcept : pid_(o.pid_), pidfd_(o.pidfd_), code_(o.code_) {
    o.pid_ = -1;
    o.pidfd_ = -1;
  }
  ~Process() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(30));
    }
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  static Process Start(std::vector<std::string> argv, const Options& o = {}) {
    detail::Argv args(std::move(argv));
    detail::Argv envs(detail::environment(o.Env));
    auto openOut = [](const std::string& path) {
      return ::open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    };
    int in = o.StdinFd >= 0 ? o.StdinFd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = openOut(o.StdoutFile), err = openOut(o.StderrFile);
    Process p;
    p.pid_ = ::fork();
    if (p.pid_ == 0) detail::child(o, in, out, err, args.ptrs.data(), envs.ptrs.data());
    if (o.StdinFd < 0) ::close(in);
    ::close(out);
    ::close(err);
    p.pidfd_ = detail::pidfdOpen(p.pid_);
    return p;
  }

  pid_t Pid() const { return pid_; }
  void Signal(int sig) const {
    if (pid_ > 0 && !code_) ::kill(pid_, sig);
  }

  // The exit code once the process has ended within timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    if (code_) return code_;
    if (pid_ <= 0) return std::nullopt;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      int n;
      do {
        n = ::poll(&p, 1, static_cast<int>(timeout.count()));
      } while (n < 0 && errno == EINTR);
      if (n == 0) return std::nullopt;
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    code_ = detail::codeOf(status);
    return code_;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> code_;
};

// Runs argv to its end, feeding it o.Stdin, and collects its output.
inline Result Run(std::vector<std::string> argv, const Options& o = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  detail::Argv args(std::move(argv));
  detail::Argv envs(detail::environment(o.Env));
  int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
  // Three pipes in a test process: none fails to be made.
  if (o.StdinFd < 0) [[maybe_unused]] int madeIn = ::pipe2(inPipe, O_CLOEXEC);
  [[maybe_unused]] int madeOut = ::pipe2(outPipe, O_CLOEXEC);
  [[maybe_unused]] int madeErr = ::pipe2(errPipe, O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid == 0) {
    detail::child(o, o.StdinFd >= 0 ? o.StdinFd : inPipe[0], outPipe[1], errPipe[1], args.ptrs.data(),
                  envs.ptrs.data());
  }
  if (inPipe[0] >= 0) ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  int inFd = inPipe[1];
  if (inFd >= 0) {
    // Small inputs only: the pipe takes them whole.
    if (!o.Stdin.empty()) {
      [[maybe_unused]] ssize_t n = ::write(inFd, o.Stdin.data(), o.Stdin.size());
    }
    ::close(inFd);
  }
  Result r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.Out : r.Err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.Code = detail::codeOf(status);
  return r;
}

// The file's whole text ("" when it can't be read).
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits until the file holds text, woken by every change in its folder; the
// file's whole text once it does, nothing after the timeout.
inline std::optional<std::string> WaitForText(const std::string& path, std::string_view text,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  std::string dir = std::filesystem::path(path).parent_path().string();
  ::inotify_add_watch(fd, dir.empty() ? "." : dir.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<std::string> found;
  for (;;) {
    std::string now = ReadText(path);
    if (now.find(text) != std::string::npos) {
      found = std::move(now);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  ::close(fd);
  return found;
}

// Waits until pred holds, asking again after every change in any of the
// folders (folders that appear later are watched once they exist); false
// after the timeout.
inline bool WaitUntil(const std::vector<std::string>& dirs, const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ok = false;
  for (;;) {
    for (const auto& d : dirs) {
      ::inotify_add_watch(fd, d.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE);
    }
    if (pred()) {
      ok = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000))) > 0) {
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace tovanel::testproc
