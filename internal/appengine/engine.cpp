#include "internal/appengine/engine.h"

#include <openssl/rand.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/appcore/versions.h"
#include "internal/appengine/errorlog.h"
#include "internal/appengine/http.h"
#include "internal/appengine/systemproxy.h"
#include "internal/base/files.h"
#include "internal/base/json.h"

namespace tovanel::appengine {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kHealthTimeout = 1500ms;
constexpr base::Duration kAnswerTimeout = 5s;
constexpr base::Duration kPollEvery = 3s;
constexpr base::Duration kBurstEvery = 500ms;
constexpr int kBurstReads = 8;  // after the first
constexpr base::Duration kStopWait = 3s;
constexpr base::Duration kStopCheck = 50ms;
constexpr int kOldCopyChecks = 60;
constexpr base::Duration kOldCopySettle = 300ms;
// A start failed when the engine ended before it answered a health read and
// within the watch's first quick reads after its launch: an engine that
// can't read its configuration or take its port ends at once.
constexpr base::Duration kStartGrace = kBurstEvery * kBurstReads;
// Failed starts in a row after which the app stops trying: a broken
// configuration fails the same way every time, so more tries only repeat
// its error in the log and keep the splash on "restarting…"; three still
// ride out a start that failed by bad luck (the port still held by a copy
// on its way out).
constexpr int kFailedStartsBeforeGivingUp = Engine::kFailedStartsBeforeGivingUp;
// The bytes of the engine's standard error the app adds to the log between
// two Starts: a start-up error or a crash report fits many times over, and
// an engine that crashes and restarts all week can't fill the disk.
constexpr int64_t kErrorLogBound = int64_t(1) << 20;
// The longest part of an error line the state's text shows; the log has it
// whole.
constexpr size_t kShownLine = 300;

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The command name as the system keeps it now, "" when the process is gone.
std::string commandNow(pid_t pid) {
  auto comm = base::ReadFile("/proc/" + std::to_string(pid) + "/comm", 256);
  return comm ? std::string(base::TrimSpace(*comm)) : std::string();
}

// A program named like an engine, in any letter case.
bool engineName(std::string_view name) {
  std::string lower = base::ToLowerUnicode(name);
  return base::HasPrefix(lower, "tovanel") || base::HasPrefix(lower, "halvard");
}

base::Error stopError(StopError::Kind kind, std::string name = {}) {
  return base::MakeError(StopError{kind, std::move(name)});
}

// The line as the state's text shows it: cut at a character's start.
std::string shownLine(std::string line) {
  if (line.size() <= kShownLine) return line;
  size_t end = kShownLine;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return line.substr(0, end) + "\u2026";
}

// The line as the end of a sentence.
std::string sentence(const std::string& line) {
  for (std::string_view end : {".", "!", "?", "\u2026"}) {
    if (line.ends_with(end)) return line;
  }
  return line + ".";
}

}  // namespace

std::string EngineState::String() const {
  switch (kind) {
    case Kind::kConsoleMissing:
      return "consoleMissing: " + text;
    case Kind::kStopped:
      return "stopped: " + text;
    case Kind::kNotSetUp:
      return "notSetUp";
    case Kind::kStarting:
      return "starting";
    case Kind::kRunning:
      return "running";
    case Kind::kOtherCopy:
      return "otherCopy";
  }
  return {};
}

std::string StopError::Message() const {
  switch (kind) {
    case Kind::kNotTovanel:
      return "The program on the engine's port is " + name + ", not Tovanel, so it was left alone.";
    case Kind::kNotFound:
      return "Nothing is holding the engine's port anymore.";
    case Kind::kNotAllowed:
      return "It belongs to another user or to an older Tovanel service, so this app can't stop it. Remove the older "
             "service: choose More → Find the WING again.";
  }
  return {};
}

std::string FoundConsole::Title() const {
  std::string kind = hardware == "wing"           ? "WING"
                     : hardware == "wing-rack"    ? "WING Rack"
                     : hardware == "wing-compact" ? "WING Compact"
                                                  : model;
  return name.empty() ? kind : name + " (" + kind + ")";
}

// ---- Making ----

Engine::Engine(appcore::MainLoop& loop, appcore::Workers& workers, const Paths& paths)
    : loop_(loop), workers_(workers), paths_(paths) {
  proxy = [](const appcore::Environment& existing) { return SystemProxy().Variables(existing); };
}

Engine::~Engine() {
  // A child still running when the app's supervisor goes is not left to
  // run unwatched (the app stops it before it ends; a test may not).
  if (process_ != nullptr && process_->Running()) {
    process_->Signal(SIGKILL);
    process_->WaitEnded(5s);
  }
}

std::shared_ptr<Engine> Engine::Make(appcore::MainLoop& loop, appcore::Workers& workers, const Paths& paths) {
  std::shared_ptr<Engine> e(new Engine(loop, workers, paths));
  auto program = paths.Engine();
  e->background<std::string>(
      [program](std::stop_token stop) {
        if (!program) return std::string();
        auto out = Run(*program, {"-version"}, stop);
        return out ? *out : std::string();
      },
      [](Engine& self, std::string out) {
        if (!base::ValidUTF8(out)) out.clear();
        self.bundledVersion.Update(appcore::Versions::FromEngineOutput(out));
      });
  return e;
}

const std::string& Engine::AppKey() {
  static const std::string key = [] {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no key is no safe run
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    return out;
  }();
  return key;
}

template <class T>
void Engine::background(std::function<T(std::stop_token)> fn, std::function<void(Engine&, T)> then) {
  std::weak_ptr<Engine> weak = weak_from_this();
  appcore::MainLoop* loop = &loop_;
  workers_.Run([weak, loop, fn = std::move(fn), then = std::move(then)](std::stop_token stop) mutable {
    T result = fn(stop);
    if (stop.stop_requested()) return;
    loop->Post([weak, then = std::move(then), result = std::move(result)]() mutable {
      if (auto self = weak.lock()) then(*self, std::move(result));
    });
  });
}

void Engine::readThen(std::function<void(Engine&, std::optional<EngineStatus>)> then) {
  const Paths* paths = &paths_;
  background<std::optional<EngineStatus>>([paths](std::stop_token) { return ReadStatus(*paths); }, std::move(then));
}

// ---- Start, launch, exits ----

void Engine::Start() {
  if (!fileExists(paths_.Config()) || process_ != nullptr) return;
  // A second start while the first still looks for another copy would
  // launch a second engine, which fails on the port and restarts for ever.
  if (startInFlight_) return;
  quitting_ = false;
  failedStarts_ = 0;
  errors_ = std::make_shared<ErrorLog>(paths_.Log(), kErrorLogBound, &loop_.Clock(), log);
  startInFlight_ = true;
  state.Update(EngineState::Starting());
  const Paths* paths = &paths_;
  background<bool>([paths](std::stop_token) { return ReadStatus(*paths).has_value() || Answering(*paths); },
                   [](Engine& self, bool other) {
                     if (self.quitting_) {
                       // Stopped while it looked: the stop wins.
                       self.startInFlight_ = false;
                       return;
                     }
                     if (other) {
                       self.startInFlight_ = false;
                       self.OtherOnThePort();
                       return;
                     }
                     auto proxy = self.proxy;
                     std::vector<std::string> own = OwnEnvironment();
                     self.background<appcore::Environment>(
                         [proxy, own](std::stop_token) {
                           appcore::Environment env;
                           for (const auto& kv : own) {
                             auto eq = kv.find('=');
                             if (eq != std::string::npos) env.emplace(kv.substr(0, eq), kv.substr(eq + 1));
                           }
                           return proxy ? proxy(env) : appcore::Environment{};
                         },
                         [](Engine& self, appcore::Environment vars) {
                           self.startInFlight_ = false;
                           if (self.quitting_ || self.process_ != nullptr) return;
                           self.proxyEnv_ = std::move(vars);
                           self.launch();
                         });
                   });
}

void Engine::launch() {
  relaunch_.reset();
  Spawn s;
  auto program = paths_.Engine();
  s.program = program.value_or("");
  s.args = {"-config", paths_.Config(), "-log", paths_.Log()};
  s.dir = paths_.Support();
  std::vector<std::string> env;
  for (auto& kv : OwnEnvironment()) {
    if (base::HasPrefix(kv, "TOVANEL_APP_KEY=") || base::HasPrefix(kv, "TOVANEL_EXIT_WITH_PARENT=")) continue;
    env.push_back(std::move(kv));
  }
  env.push_back("TOVANEL_APP_KEY=" + AppKey());
  env.push_back("TOVANEL_EXIT_WITH_PARENT=1");
  for (const auto& [name, value] : proxyEnv_) {
    bool present =
        std::any_of(env.begin(), env.end(), [&](const std::string& kv) { return base::HasPrefix(kv, name + "="); });
    if (!present) env.push_back(name + "=" + value);
  }
  s.env = std::move(env);

  base::Error err = program ? base::EnsureDir(paths_.Logs(), 0700) : program.error();
  std::unique_ptr<Child> child;
  if (!err) {
    if (!errors_) errors_ = std::make_shared<ErrorLog>(paths_.Log(), kErrorLogBound, &loop_.Clock(), log);
    errors_->Begin();
    std::weak_ptr<Engine> weak = weak_from_this();
    appcore::MainLoop* loop = &loop_;
    auto started = Child::Start(
        s,
        [weak, loop](pid_t pid, int status) {
          loop->Post([weak, pid, status] {
            if (auto self = weak.lock()) self->stopped(pid, status);
          });
        },
        [errors = errors_](std::string_view line) { errors->Line(line); });
    if (started) {
      child = std::move(*started);
    } else {
      err = started.error();
    }
  }
  if (err) {
    base::LoggerOr(log).Error("engine: couldn't start", {{"error", err}});
    state.Update(EngineState::Stopped("Couldn't start the engine: " + err.Message()));
    return;
  }
  process_ = std::move(child);
  answered_ = false;
  launchedAt_ = loop_.Clock().Mono();
  base::LoggerOr(log).Info("engine: started", {{"pid", static_cast<int64_t>(process_->Pid())}});
  Watch();
}

void Engine::stopped(pid_t pid, int status) {
  // The exit of a child this Engine no longer holds (Stop took it) changes nothing.
  if (process_ == nullptr || process_->Pid() != pid) return;
  process_.reset();
  base::LoggerOr(log).Warn("engine: ended", {{"pid", static_cast<int64_t>(pid)}, {"status", status}});
  if (quitting_) return;
  bool failed = !answered_ && loop_.Clock().Since(launchedAt_) <= kStartGrace;
  failedStarts_ = failed ? failedStarts_ + 1 : 0;
  // Only a failed start's last line is its reason; an engine that ran ends
  // with whatever it was last saying.
  std::string line = failed && errors_ ? shownLine(errors_->LastLine()) : std::string();
  std::string code = "(code " + std::to_string(status) + ")";
  ++restarts_;
  if (failedStarts_ >= kFailedStartsBeforeGivingUp) {
    base::LoggerOr(log).Error("engine: can't start, not trying again", {{"starts", failedStarts_}, {"error", line}});
    state.Update(EngineState::Stopped(line.empty()
                                          ? "The engine can't start " + code + ". Show the log for more."
                                          : "The engine can't start: " + sentence(line) + " Show the log for more."));
    return;
  }
  int64_t delay = std::min<int64_t>(int64_t(1) << std::min(restarts_, 5), 30);
  std::weak_ptr<Engine> weak = weak_from_this();
  // Held before the state says so: whoever the state wakes asks whether
  // this app restarts its engine, and must hear yes, never that the
  // version still shown is another copy's.
  relaunch_ = loop_.After(std::chrono::seconds(delay), [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->relaunch_.reset();
    if (self->quitting_ || self->process_ != nullptr) return;
    self->launch();
  });
  state.Update(
      EngineState::Stopped("The engine stopped " + code + (line.empty() ? "" : ": " + line) + "; restarting…"));
}

void Engine::Stop() {
  quitting_ = true;
  stopPoll();
  // A relaunch still waiting out its delay would start an engine after the stop.
  if (relaunch_) {
    loop_.Cancel(*relaunch_);
    relaunch_.reset();
  }
  if (process_ == nullptr) return;
  std::unique_ptr<Child> child = std::move(process_);
  base::LoggerOr(log).Info("engine: stopping", {{"pid", static_cast<int64_t>(child->Pid())}});
  child->Signal(SIGTERM);
  base::Clock& clock = loop_.Clock();
  base::MonoTime since = clock.Mono();
  while (child->Running() && clock.Since(since) < kStopWait) clock.Sleep(std::stop_token(), kStopCheck);
  if (child->Running()) {
    base::LoggerOr(log).Warn("engine: killed after its stop", {{"pid", static_cast<int64_t>(child->Pid())}});
    child->Signal(SIGKILL);
    child->WaitEnded(std::chrono::hours(1));
  }
}

void Engine::Restart() {
  Stop();
  restarts_ = 0;
  std::weak_ptr<Engine> weak = weak_from_this();
  // Held as the relaunch, so that the menu knows the engine is this app's
  // while it waits, and a stop in the meantime keeps it stopped.
  relaunch_ = loop_.After(1s, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->relaunch_.reset();
    self->Start();
  });
}

// ---- The health watch ----

void Engine::stopPoll() {
  if (poll_) loop_.Cancel(*poll_);
  poll_.reset();
}

void Engine::Watch() {
  stopPoll();
  std::weak_ptr<Engine> weak = weak_from_this();
  poll_ = loop_.Every(kPollEvery, kPollEvery, [weak] {
    if (auto self = weak.lock()) self->readThen([](Engine& e, std::optional<EngineStatus> st) { e.Apply(st); });
  });
  burst(kBurstReads);
}

void Engine::burst(int left) {
  readThen([left](Engine& e, std::optional<EngineStatus> st) {
    e.Apply(st);
    if (left <= 0) return;
    std::weak_ptr<Engine> weak = e.weak_from_this();
    e.loop_.After(kBurstEvery, [weak, left] {
      if (auto self = weak.lock()) self->burst(left - 1);
    });
  });
}

void Engine::Apply(const std::optional<EngineStatus>& status) {
  // The app's own engine has ended and its relaunch waits: a health answer
  // read before the end arrives late and must not say it runs.
  if (process_ == nullptr && relaunch_) return;
  if (!status) {
    if (process_ == nullptr) return;
    if (state.Get().kind == EngineState::Kind::kStarting) return;
    state.Update(EngineState::Stopped("The engine isn't answering yet…"));
    return;
  }
  const EngineStatus& st = *status;
  restarts_ = 0;
  if (process_ != nullptr) answered_ = true;
  runningVersion.Update(st.version);
  std::string name;
  for (const auto& part : {st.console.name, st.console.model}) {
    if (!part || part->empty()) continue;
    name += (name.empty() ? "" : " · ") + *part;
  }
  consoleName.Update(name);
  virtualName.Update(st.virtualConsole ? std::optional<std::string>(st.virtualConsole->name) : std::nullopt);
  realName.Update(st.virtualConsole ? st.virtualConsole->real.value_or("") : std::string());

  if (!st.startup || !st.startup->pending || st.startup->answered) {
    startupQuestion.Update(std::nullopt);
  } else {
    const auto& up = *st.startup;
    base::Time now = loop_.Clock().Now();
    base::Time deadline = now.Add(std::chrono::seconds(up.secondsLeft.value_or(0)));
    const auto& shown = startupQuestion.Get();
    if (shown && up.copy && *up.copy == shown->copy) deadline = shown->deadline;
    startupQuestion.Update(appcore::StartupQuestion::Make(up.copy.value_or(""), up.real.value_or(""), deadline));
    if (ask) ask(*this);
    if (!askPolling_) {
      askPolling_ = true;
      std::weak_ptr<Engine> weak = weak_from_this();
      loop_.After(1s, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->askPolling_ = false;
        self->readThen([](Engine& e, std::optional<EngineStatus> s) { e.Apply(s); });
      });
    }
  }

  const auto& check = st.console.lastCheck;
  std::optional<bool> up;
  if (check && !base::HasPrefix(*check, "0001")) up = st.console.reachable;
  consoleUp.Update(up);
  consoleHost_ = st.console.host.value_or("");
  if (state.Get().kind == EngineState::Kind::kOtherCopy) return;
  if (!up) {
    state.Update(EngineState::Starting());
  } else if (*up) {
    state.Update(EngineState::Running());
  } else {
    state.Update(EngineState::ConsoleMissing(st.console.host.value_or("the console")));
  }
}

void Engine::AnswerStartup(bool stay, std::function<void()> done) {
  const Paths* paths = &paths_;
  background<bool>(
      [paths, stay](std::stop_token) {
        Request r;
        r.method = "POST";
        r.url = paths->AdminURL() + "api/mac/startup";
        r.timeout = kAnswerTimeout;
        r.headers = {{"Content-Type", "application/json"}, {"X-Tovanel-App", AppKey()}};
        r.body = std::string(R"({"choice":")") + (stay ? "stay" : "connect") + R"("})";
        (void)Fetch(r);  // not read, not retried: the next health answer shows what the engine did
        return true;
      },
      [done](Engine& self, bool) {
        self.startupQuestion.Set(std::nullopt);
        self.readThen([done](Engine& e, std::optional<EngineStatus> st) {
          e.Apply(st);
          if (done) done();
        });
      });
}

// ---- An older copy on the port ----

struct Engine::OldCopy {
  std::vector<pid_t> ids;
  size_t next = 0;
  std::function<void(base::Error)> done;
};

namespace {

// A whole unsigned number in the given base; none for anything else.
std::optional<uint64_t> number(std::string_view text, int base) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// The sockets listening on the TCP port, by inode, from the system's tables
// (net/tcp and net/tcp6: "sl local_address rem_address st ... uid timeout
// inode"), each with the user that made it.
std::vector<std::pair<uint64_t, uid_t>> listeningSockets(const std::string& proc, int64_t port) {
  constexpr std::string_view kListen = "0A";
  std::vector<std::pair<uint64_t, uid_t>> out;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    auto text = base::ReadFile(proc + table, 64 << 20);
    if (!text) continue;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::vector<std::string> f;
      for (std::string w; words >> w && f.size() < 10;) f.push_back(w);
      if (f.size() < 10 || f[3] != kListen) continue;
      const size_t colon = f[1].rfind(':');
      if (colon == std::string::npos) continue;
      auto at = number(std::string_view(f[1]).substr(colon + 1), 16);
      auto inode = number(f[9], 10);
      auto uid = number(f[7], 10);
      if (!at || !inode || !uid || *inode == 0 || static_cast<int64_t>(*at) != port) continue;
      out.emplace_back(*inode, static_cast<uid_t>(*uid));
    }
  }
  return out;
}

}  // namespace

Engine::Holders Engine::listeners(const std::string& proc, int64_t port) {
  const auto sockets = listeningSockets(proc, port);
  Holders h;
  if (sockets.empty()) return h;
  std::vector<bool> found(sockets.size(), false);
  // Each process's open files name a socket as "socket:[inode]"; only the
  // processes this user may look into show theirs.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto pid = base::ParseInt(name, 32);
    if (!pid) continue;
    bool holds = false;
    std::error_code fdErr;
    for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", fdErr)) {
      std::error_code linkErr;
      const std::string target = std::filesystem::read_symlink(fd.path(), linkErr).string();
      if (linkErr || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
      auto inode = number(std::string_view(target).substr(8, target.size() - 9), 10);
      for (size_t i = 0; inode && i < sockets.size(); ++i) {
        if (sockets[i].first != *inode) continue;
        found[i] = true;
        holds = true;
      }
    }
    if (holds) h.ids.push_back(static_cast<pid_t>(*pid));
  }
  for (size_t i = 0; i < sockets.size(); ++i) {
    if (!found[i] && sockets[i].second != ::geteuid()) h.otherUser = true;
  }
  return h;
}

std::string Engine::commandOf(const std::string& proc, pid_t pid) {
  auto comm = base::ReadFile(proc + "/" + std::to_string(pid) + "/comm", 256);
  std::string text = comm && base::ValidUTF8(*comm) ? *comm : std::string();
  return std::string(base::TrimSpaceUnicode(text));
}

void Engine::OtherOnThePort() {
  const Paths* paths = &paths_;
  std::string proc = this->proc;
  int64_t port = paths_.Port();
  // An engine answers its health route; anything else on the port is
  // another program, looked up by name.
  background<std::optional<std::string>>(
      [paths, proc, port](std::stop_token) -> std::optional<std::string> {
        if (ReadStatus(*paths)) return std::nullopt;
        for (pid_t pid : listeners(proc, port).ids) {
          std::string name = commandOf(proc, pid);
          if (engineName(name)) return std::nullopt;
          if (!name.empty()) return name;
        }
        return std::string();
      },
      [port](Engine& self, std::optional<std::string> foreign) {
        if (self.quitting_ || self.process_ != nullptr) return;
        if (!foreign) {
          self.state.Update(EngineState::OtherCopy());
          self.Watch();
          return;
        }
        std::string who = foreign->empty() ? std::string("Another program") : "Another program, " + *foreign + ",";
        base::LoggerOr(self.log).Warn("engine: another program holds the port",
                                      {{"port", port}, {"name", *foreign}});
        self.state.Update(EngineState::Stopped(
            who + " is using port " + std::to_string(port) +
            ", so the engine can't start. Tovanel leaves it alone: quit it, or give Tovanel another port "
            "(admin.listen in config.yaml), then choose Restart."));
      });
}

void Engine::StopOldCopy(std::function<void(base::Error)> done) {
  int64_t port = paths_.Port();
  std::string proc = this->proc;
  pid_t own = process_ != nullptr ? process_->Pid() : -1;
  background<Holders>(
      [proc, port](std::stop_token) { return listeners(proc, port); },
      [done = std::move(done), own](Engine& self, Holders held) mutable {
        // Our own child, as it was when the look began or is now.
        pid_t ours = self.process_ != nullptr ? self.process_->Pid() : own;
        std::vector<pid_t>& ids = held.ids;
        ids.erase(std::remove_if(ids.begin(), ids.end(), [&](pid_t p) { return p == ours || p == own; }), ids.end());
        if (ids.empty()) {
          // A port held by a process this user can't look into (the
          // system service's engine runs as its own user).
          done(stopError(held.otherUser ? StopError::Kind::kNotAllowed : StopError::Kind::kNotFound));
          return;
        }
        auto job = std::make_shared<OldCopy>();
        job->ids = std::move(ids);
        job->done = std::move(done);
        self.stopNext(job);
      });
}

void Engine::stopNext(std::shared_ptr<OldCopy> job) {
  if (job->next >= job->ids.size()) {
    std::weak_ptr<Engine> weak = weak_from_this();
    loop_.After(kOldCopySettle, [weak, job] {
      if (auto self = weak.lock()) self->oldCopyStopped(job);
    });
    return;
  }
  pid_t pid = job->ids[job->next++];
  std::string proc = this->proc;
  background<std::string>([proc, pid](std::stop_token) { return commandOf(proc, pid); },
      [job, pid](Engine& self, std::string name) {
        if (!engineName(name)) {
          base::LoggerOr(self.log).Warn("engine: the port's program is no engine",
                                        {{"pid", static_cast<int64_t>(pid)}, {"name", name}});
          job->done(stopError(StopError::Kind::kNotTovanel, name));
          return;
        }
        if (::kill(pid, SIGTERM) != 0) {
          job->done(stopError(errno == EPERM ? StopError::Kind::kNotAllowed : StopError::Kind::kNotFound));
          return;
        }
        base::LoggerOr(self.log).Info("engine: stopping an older copy",
                                      {{"pid", static_cast<int64_t>(pid)}, {"name", name}});
        self.waitGone(job, pid, 0);
      });
}

void Engine::waitGone(std::shared_ptr<OldCopy> job, pid_t pid, int checks) {
  if (::kill(pid, 0) != 0) {
    stopNext(job);
    return;
  }
  if (checks < kOldCopyChecks) {
    std::weak_ptr<Engine> weak = weak_from_this();
    loop_.After(kStopCheck, [weak, job, pid, checks] {
      if (auto self = weak.lock()) self->waitGone(job, pid, checks + 1);
    });
    return;
  }
  // Three seconds on, the number may be another program's: it is killed only
  // while it still names an engine.
  std::string now = commandNow(pid);
  if (engineName(now)) {
    ::kill(pid, SIGKILL);
  } else {
    base::LoggerOr(log).Warn("engine: spared a process that is no engine any more",
                             {{"pid", static_cast<int64_t>(pid)}, {"name", now}});
  }
  stopNext(job);
}

void Engine::oldCopyStopped(std::shared_ptr<OldCopy> job) {
  stopPoll();
  state.Set(EngineState::NotSetUp());
  runningVersion.Set(std::nullopt);
  if (fileExists(paths_.Config())) {
    Start();
    // Start leaves our own child alone; the watch that was stopped above
    // looks at it again.
    if (HasProcess()) Watch();
  } else {
    state.Set(EngineState::NotSetUp());
  }
  job->done({});
}

// ---- One-shot runs ----

std::optional<EngineStatus> Engine::ReadStatus(const Paths& paths) {
  auto a = Fetch({.method = "GET", .url = paths.AdminURL() + "api/health", .timeout = kHealthTimeout});
  if (!a || a->status != 200) return std::nullopt;
  return EngineStatus::Decode(a->body);
}

bool Engine::Answering(const Paths& paths) {
  return Fetch({.method = "GET", .url = paths.AdminURL(), .timeout = kHealthTimeout}).has_value();
}

base::Result<std::string> Engine::Run(const std::string& program, const std::vector<std::string>& args,
                                      std::stop_token stop) {
  return RunTool(program, args, std::move(stop));
}

std::vector<FoundConsole> Engine::Find(const Paths& paths, double seconds, std::stop_token stop) {
  auto ms = static_cast<int64_t>(seconds * 1000);
  auto program = paths.Engine();
  if (!program) return {};
  auto out = Run(*program, {"find", "-timeout", std::to_string(ms) + "ms"}, std::move(stop));
  if (!out) return {};
  auto j = base::ParseJSON(*out);
  if (!j || !j->is_array()) return {};
  std::vector<FoundConsole> found;
  for (const auto& e : *j) {
    if (!e.is_object()) return {};
    FoundConsole c;
    for (auto [key, field] : {std::pair{"name", &c.name}, std::pair{"ip", &c.ip}, std::pair{"model", &c.model},
                              std::pair{"hardware", &c.hardware}, std::pair{"firmware", &c.firmware}}) {
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) return {};
      *field = it->get<std::string>();
    }
    found.push_back(std::move(c));
  }
  return found;
}

base::Error Engine::SetUp(const Paths& paths, const std::string& address, const std::string& name,
                          std::stop_token stop) {
  auto program = paths.Engine();
  if (!program) return program.error();
  if (base::Error err = base::EnsureDir(paths.Logs(), 0700)) return err;
  auto out =
      Run(*program, {"init", "-config", paths.Config(), "-console", address, "-name", name, "-force"}, std::move(stop));
  if (!out) return out.error();
  return {};
}

}  // namespace tovanel::appengine
