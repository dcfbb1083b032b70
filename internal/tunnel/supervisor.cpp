/*
 * Keeps one cloudflared process running for the current host name and token, and starts it again
 * with growing waits when it ends. Serve takes a snapshot of the credentials together with a
 * change signal, picks and checks the program, and hands both to Run, which spawns it. ReadLog
 * turns the client's log lines into Conn calls, and those keep the status that Status and URL
 * report. Set and Recheck fire the signal, which ends a run or cuts a wait short. The shared state
 * is guarded by mu_, which is released before logging, searching for the program or waiting.
 */
#include <fcntl.h>
#include <re2/re2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/tunnel/tunnel.h"

extern char** environ;

namespace tovanel::tunnel {

namespace {

using namespace std::chrono_literals;

// How long a stopped client gets after TERM, and how long its output may
// stay open after it ended (something it left behind may hold the pipe).
constexpr base::Duration kKillAfter = 5s;
constexpr base::Duration kReaderGrace = 5s;
// A run longer than this counts as a success: the next wait starts short.
constexpr base::Duration kLongRun = 60s;
// The longest log line read; the rest of the output is drained unread.
constexpr size_t kMaxLine = 1 << 20;

// Compiled once, on first use; the initialisation of a local static is thread-safe.
const re2::RE2& ConnIndexPattern() {
  static const re2::RE2 re(R"(connIndex=(\d+))");
  return re;
}
// Needs at least 20 characters after the first three, so a short word that begins the same way
// stays readable.
const re2::RE2& TokenPattern() {
  static const re2::RE2 re(R"(eyJ[A-Za-z0-9_=-]{20,})");
  return re;
}

constexpr std::string_view kLostPhrases[] = {"Unregistered tunnel connection", "Connection terminated",
                                             "Serve tunnel error", "Lost connection with the edge"};

// Signals not listed keep their number: SIGILL gives "signal 4".
std::string SignalName(int sig) {
  switch (sig) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGINT: return "interrupt";
    case SIGHUP: return "hangup";
    case SIGQUIT: return "quit";
    case SIGABRT: return "aborted";
    case SIGSEGV: return "segmentation fault";
    case SIGBUS: return "bus error";
    case SIGPIPE: return "broken pipe";
    default: return "signal " + std::to_string(sig);
  }
}

// Why a wait ended. When a stop and a change come together, Wait reports the stop.
enum class Woke { kTime, kChange, kStop };

}  // namespace

// A one-shot broadcast: once fired, every waiter wakes and stays woken.
// Its lock is a leaf, taken after the supervisor's mu_.
class Supervisor::Signal {
 public:
  void Fire() EXCLUDES(mu_) {
    {
      // Set under the lock, so a waiter can't check done_, miss the change and then sleep through
      // the notification.
      base::MutexLock lock(mu_);
      done_ = true;
    }
    cv_.NotifyAll();
  }
  bool Fired() EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    return done_;
  }
  // Waits d of the clock for the signal or the stop.
  Woke Wait(base::Clock& clock, std::stop_token stop, base::Duration d) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    bool got = clock.WaitUntil(lock, cv_, stop, clock.Mono() + d, [this]() NO_THREAD_SAFETY_ANALYSIS { return done_; });
    if (stop.stop_requested()) return Woke::kStop;
    return got ? Woke::kChange : Woke::kTime;
  }
  // Waits for the signal until stop: whether it fired.
  bool WaitFired(std::stop_token stop) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    cv_.Wait(lock, std::move(stop), [this]() NO_THREAD_SAFETY_ANALYSIS { return done_; });
    return done_;
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  bool done_ GUARDED_BY(mu_) = false;
};

// Serve compares the status error with this text to tell whether the error is its own to clear, so
// the text must come out the same on every call.
std::string MissingText() {
  return "cloudflared isn't installed, so the rig's own address can't start: phones keep connecting through " +
         std::string(config::kCloudHost) + " meanwhile";
}

// Enabled, up, connections and restarts are written even when false or zero; the other keys are
// left out when there is nothing to say.
void to_json(base::Json& j, const Status& s) {
  j = base::Json::object();
  j["enabled"] = s.Enabled;
  if (!s.Binary.empty()) j["binary"] = s.Binary;
  if (!s.Hostname.empty()) j["hostname"] = s.Hostname;
  j["up"] = s.Up;
  j["connections"] = s.Connections;
  if (!s.Since.IsZero()) j["since"] = s.Since;
  j["restarts"] = s.Restarts;
  if (!s.Error.empty()) j["error"] = s.Error;
  if (s.Missing) j["missing"] = true;
}

namespace detail {

std::string Redact(std::string_view line) {
  std::string out(line);
  re2::RE2::GlobalReplace(&out, TokenPattern(), "[token]");
  return out;
}

// Takes the first match anywhere in the line: "connIndex=2 event=0" gives "2". Without a match it
// returns "", which Conn then uses as an index like any other.
std::string ConnIndex(std::string_view line) {
  re2::StringPiece idx;
  if (!re2::RE2::PartialMatch(line, ConnIndexPattern(), &idx)) return "";
  return std::string(idx.data(), idx.size());
}

// Leaves out inherited TUNNEL_ variables, which cloudflared would read as settings; Run adds the
// one it needs afterwards.
std::vector<std::string> CleanEnv() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!base::HasPrefix(entry, "TUNNEL_")) out.emplace_back(entry);
  }
  return out;
}

}  // namespace detail

Supervisor::Supervisor() = default;
Supervisor::~Supervisor() = default;

base::Logger& Supervisor::Logs() const { return base::LoggerOr(Log); }
base::Clock& Supervisor::TheClock() const { return base::ClockOr(clock); }

// The caller holds mu_. A Signal can't be reset, so the old one is fired for those who hold it and
// a new one takes its place for the next Creds.
void Supervisor::FireLocked() {
  if (change_) change_->Fire();
  change_ = std::make_shared<Signal>();
}

void Supervisor::Set(const std::string& hostname, const std::string& token) {
  base::MutexLock lock(mu_);
  // Setting the same pair again must not fire, or each repeated call would restart a working
  // client.
  if (hostname == hostname_ && token == token_) return;
  hostname_ = hostname;
  token_ = token;
  status_.Hostname = hostname;
  FireLocked();
}

// The text stays until another replaces it or the first connection comes up.
void Supervisor::Fail(const std::string& text) {
  base::MutexLock lock(mu_);
  status_.Error = text;
}

// Ends a running client as well as a wait, so Serve searches for the program afresh.
void Supervisor::Recheck() {
  base::MutexLock lock(mu_);
  FireLocked();
}

Status Supervisor::Status() const {
  // Inside this method the plain name Status means the method, hence the qualified type.
  tunnel::Status s;
  {
    base::MutexLock lock(mu_);
    s = status_;
  }
  s.Enabled = true;
  // Find touches the file system, so it runs after the lock is released. Asking it each time shows
  // a program that was installed or removed since Serve last looked.
  s.Missing = Find(Binary, {Dir}).empty();
  return s;
}

std::string Supervisor::URL() const {
  base::MutexLock lock(mu_);
  if (!status_.Up || hostname_.empty()) return "";
  return "https://" + hostname_;
}

// Credentials and signal are taken under one lock, so a Set that comes later is sure to fire the
// very signal in this snapshot.
Supervisor::Current Supervisor::Creds() {
  base::MutexLock lock(mu_);
  if (!change_) change_ = std::make_shared<Signal>();
  return Current{hostname_, token_, change_};
}

// Connections are kept as a set of indexes, so a repeated registration counts once and the loss of
// an unknown index changes nothing. The address is up while at least one is left: with 0 and 1
// registered, losing 0 changes the count from 2 to 1 and nothing else.
void Supervisor::Conn(const std::string& index, bool up) {
  bool came_up = false;
  bool went_down = false;
  std::string host;
  {
    base::MutexLock lock(mu_);
    if (!live_) live_ = std::make_unique<std::set<std::string>>();
    const size_t before = live_->size();
    if (up) {
      live_->insert(index);
    } else {
      live_->erase(index);
    }
    const size_t after = live_->size();
    status_.Connections = static_cast<int64_t>(after);
    status_.Up = after > 0;
    // The first connection starts Since and clears the last error; later ones leave both alone.
    if (before == 0 && after > 0) {
      status_.Since = TheClock().Now();
      status_.Error.clear();
      came_up = true;
      host = hostname_;
    } else if (before > 0 && after == 0) {
      status_.Since = base::Time();
      went_down = true;
    }
  }
  // Logged after the lock is released, with the host name copied while it was held.
  if (came_up) Logs().Info("tunnel: up", {{"url", "https://" + host}});
  if (went_down) {
    Logs().Warn("tunnel: down: phones connect through " + std::string(config::kCloudHost) + " until it's back");
  }
}

// Serve calls this after Run, when the log reader has been joined, so no late line can add a
// connection again. The error text is left as it is.
void Supervisor::Down() {
  base::MutexLock lock(mu_);
  live_.reset();
  status_.Up = false;
  status_.Connections = 0;
  status_.Since = base::Time();
}

// Returns when stop is requested, and then without an error; failures of the client end up in the
// status and the log. With the default limits, runs that keep failing quickly are followed by
// waits of 1, 2, 4, 8, 16, 32 and then 60 seconds.
base::Error Supervisor::Serve(std::stop_token stop) {
  const base::Duration min_wait = MinWait > base::Duration::zero() ? MinWait : base::Duration(1s);
  const base::Duration max_wait = MaxWait > base::Duration::zero() ? MaxWait : base::Duration(60s);
  base::Duration wait = min_wait;
  base::Clock& c = TheClock();
  for (;;) {
    if (stop.stop_requested()) return {};
    Current cr = Creds();

    // Without a token there is nothing to run. The 24 hours have no meaning of their own: when
    // they pass, the loop waits again.
    if (cr.Token.empty()) {
      Woke w;
      do {
        w = cr.Change->Wait(c, stop, 24h);
      } while (w == Woke::kTime);
      if (w == Woke::kStop) return {};
      continue;
    }

    std::string program = Find(Binary, {Dir});
    base::Error refused;
    // Find says nothing about why it refused a configured path, so CheckProgram is asked for the
    // reason, which goes to the log.
    if (program.empty() && !Binary.empty()) refused = CheckProgram(Binary);
    if (!program.empty() && ::access(DigestFile(program).c_str(), F_OK) == 0) {
      // The copy Download made runs only as it was downloaded.
      if (base::Error err = VerifyDigest(program)) {
        refused = err;
        program.clear();
      }
    }
    {
      base::MutexLock lock(mu_);
      status_.Binary = program;
      // Clears the "isn't installed" text only; the reason an earlier run ended stays until a
      // connection is up.
      if (!program.empty() && status_.Error == MissingText()) status_.Error.clear();
    }

    if (program.empty()) {
      const std::string missing = MissingText();
      Fail(missing);
      if (refused) {
        Logs().Warn("tunnel: " + missing, {{"refused", refused}});
      } else {
        Logs().Warn("tunnel: " + missing);
      }
      // Looks again after max_wait even if nothing fires, so a program installed meanwhile is
      // found without a Recheck.
      if (cr.Change->Wait(c, stop, max_wait) == Woke::kStop) return {};
      continue;
    }

    const base::MonoTime started = c.Mono();
    base::Error err = Run(stop, program, cr.Token, cr.Change);
    Down();
    if (stop.stop_requested()) return {};
    // The run was ended on purpose by Set or Recheck, so it starts again at once and counts as
    // neither a restart nor an error.
    if (cr.Change->Fired()) {
      wait = min_wait;
      continue;
    }
    if (c.Since(started) > kLongRun) wait = min_wait;

    std::string reason = "cloudflared stopped";
    if (err) reason += ": " + err.Message();
    {
      base::MutexLock lock(mu_);
      status_.Error = reason;
      ++status_.Restarts;
    }
    Logs().Warn("tunnel: " + reason + ", restarting", {{"in", wait}});

    switch (cr.Change->Wait(c, stop, wait)) {
      case Woke::kStop: return {};
      // The doubling is capped: 32 seconds would become 64 and is cut to 60 by default.
      case Woke::kTime: wait = std::min(wait * 2, max_wait); break;
      case Woke::kChange: wait = min_wait; break;
    }
  }
}

// Runs the client once and waits for its end. A stop, a change and exit status 0 all return no
// error. The helper threads borrow locals of this call, so they are joined before it returns.
base::Error Supervisor::Run(std::stop_token stop, const std::string& program, const std::string& token,
                            const std::shared_ptr<Signal>& change) {
  // GCC 12 takes the address a new stop_source hands to its own state's
  // constructor for a read of uninitialised memory (a false warning).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  std::stop_source run_stop;
#pragma GCC diagnostic pop
  // Copies of a stop_source share one state, so the outer stop and the watcher both end the same
  // run_stop.
  std::stop_callback on_stop(stop, [s = run_stop]() mutable { s.request_stop(); });
  // A new host name or token, or a recheck, ends this run.
  std::jthread watcher([s = run_stop, change](std::stop_token done) mutable {
    if (change->WaitFired(done)) s.request_stop();
  });

  // The token travels in the environment, not in the arguments, which other users can see in a
  // process list.
  std::vector<std::string> env = detail::CleanEnv();
  env.push_back("TUNNEL_TOKEN=" + token);
  // These point into the strings of env, so env must not grow from here on: moving the strings
  // could leave the pointers dangling.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string args[] = {program, "tunnel", "--no-autoupdate", "--loglevel", "info", "run"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps the pipe out of children that other threads start meanwhile; a stray write
  // end would hold back the end of output. The copies made by dup2 below don't carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run_stop.request_stop();
    return base::ErrnoError("pipe", errno);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A blocked or ignored signal stays so across exec. Clearing the mask and restoring the defaults
  // makes sure the client starts out able to receive TERM.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // Returns the error number instead of setting errno, hence rc in the message below.
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    run_stop.request_stop();
    return base::ErrnoError("fork/exec " + program, rc);
  }
  Logs().Info("tunnel: cloudflared started", {{"binary", program}, {"pid", static_cast<int64_t>(pid)}});

  std::stop_source reader_stop;
  base::Notifier reader_done;
  // Sees the end of output once every write end is closed: the parent's was closed after the
  // spawn, the client's goes when it and whatever inherited it are gone.
  std::jthread reader([&, reader_token = reader_stop.get_token()] {
    ReadLog(fds[0], reader_token);
    reader_done.Notify();
  });

  int wstatus = 0;
  base::Notifier exited;
  std::jthread waiter([&] {
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    exited.Notify();
  });
  // False means run_stop came first. The client then has kKillAfter to leave on TERM; after KILL
  // the wait has no limit, as the process must be reaped.
  if (!exited.Wait(run_stop.get_token())) {
    ::kill(pid, SIGTERM);
    if (!exited.WaitFor(kKillAfter)) {
      ::kill(pid, SIGKILL);
      exited.WaitFor(base::kNoTimeout);
    }
  }
  waiter.join();
  // Normally the reader gets to the end by itself, so the last lines are still logged. It is
  // joined before its descriptor is closed.
  if (!reader_done.WaitFor(kReaderGrace)) reader_stop.request_stop();
  reader.join();
  ::close(fds[0]);

  // The run ends here whatever ended it; the watcher sees it too.
  if (run_stop.stop_requested()) return {};
  run_stop.request_stop();
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) != 0) {
    return base::Errorf("exit status {}", WEXITSTATUS(wstatus));
  }
  if (WIFSIGNALED(wstatus)) return base::NewError("signal: " + SignalName(WTERMSIG(wstatus)));
  return {};
}

// Reads the client's output until it ends, a read fails or stop is requested, and puts lines
// together across reads.
void Supervisor::ReadLog(int fd, std::stop_token stop) {
  auto handle = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string index = detail::ConnIndex(line);
    // The capital letter matters: "Unregistered tunnel connection" contains "registered" in lower
    // case, so it doesn't match here and reaches the lost phrases.
    if (line.find("Registered tunnel connection") != std::string_view::npos) {
      Conn(index, true);
    } else {
      for (std::string_view phrase : kLostPhrases) {
        if (line.find(phrase) != std::string_view::npos) {
          Conn(index, false);
          break;
        }
      }
    }
    const bool loud = line.find(" ERR ") != std::string_view::npos || line.find(" WRN ") != std::string_view::npos;
    // The phrases are sought in the raw line, but what is logged has its tokens replaced.
    Logs().Log(loud ? base::Level::kWarn : base::Level::kDebug, "cloudflared: " + detail::Redact(line));
  };

  std::string buf;
  bool draining = false;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    auto ready = base::WaitReadable(fd, stop);
    if (!ready || *ready != base::WaitStatus::kReady) return;
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // After an over-long line the output is still read, so the client
    // never blocks on a full pipe, but no longer looked at.
    if (draining) continue;
    buf.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    // With "a\nb\nc" in the buffer, a and b are handled, the first 4 bytes are erased and "c"
    // waits for the next read.
    for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start > kMaxLine) {
        draining = true;
        break;
      }
      handle(std::string_view(buf).substr(start, nl - start));
    }
    if (!draining) {
      buf.erase(0, start);
      // The loop above checks finished lines; this catches one that keeps growing without a
      // newline, so the buffer stays bounded.
      if (buf.size() > kMaxLine) draining = true;
    }
    if (draining) {
      // Swapping with an empty string gives the memory back, which clear() need not do.
      std::string().swap(buf);
      Logs().Warn("tunnel: cloudflared wrote a line over 1 MiB; the rest of its output is not logged");
    }
  }
  // The last line may end without a newline.
  if (!draining && !buf.empty()) handle(buf);
}

}  // namespace tovanel::tunnel
