#include "cmd/tovanel/cli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "cmd/tovanel/cloudmock.h"
#include "cmd/tovanel/defaults.h"
#include "cmd/tovanel/firstrun.h"
#include "internal/base/fdlimit.h"
#include "internal/base/flags.h"
#include "internal/base/log.h"
#include "cmd/tovanel/password.h"
#include "cmd/tovanel/testclock.h"
#include "cmd/tovanel/testupdates.h"
#include "internal/app/app.h"
#include "internal/band/command.h"
#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/settings/settings.h"
#include "internal/updates/helper.h"
#include "internal/wingsim/command.h"
#include "tovanel_version.h"

namespace tovanel::cmd {

namespace {

using namespace std::chrono_literals;

// What the engine's command line offers besides running the engine, in the
// order the usage lists them.
struct Command {
  std::string_view word, about;
};
constexpr Command kCommands[] = {
    {"sim", "run a simulated WING on this computer, to try Tovanel without a console"},
    {"find", "list the WING consoles that answer on this network"},
    {"init", "write a first configuration file for one WING"},
    {"band", "check a band file, print its stage plot and paperwork, or draft one from the console"},
    {"routes", "list the web routes the engine serves, and what each may change"},
    {"cloudmock", "run a stand-in for the cloud service, to try phone access from outside"},
    {"update-apply", "install an update the engine asked for (the tovanel-update service runs it)"},
    {"config-defaults", "give a configuration file a release's new defaults (the Debian package runs it)"},
    {"help", "say what the engine and its commands do; help COMMAND says it of one"},
};

std::vector<std::string> CommandWords() {
  std::vector<std::string> words;
  for (const auto& c : kCommands) words.emplace_back(c.word);
  return words;
}

// The commands, one a line, and how to learn more of each.
std::string CommandList() {
  std::string out = "Commands:\n";
  for (const auto& c : kCommands) out += fmt::format("  {:<16} {}\n", c.word, c.about);
  return out + "Each command says what it does and lists its options: tovanel-engine COMMAND -help.\n";
}

// A first word that is no command (words after the options are left to
// the run, as always): refused, with the commands there are.
int RefuseWord(const std::string& word, std::ostream& err) {
  err << "tovanel-engine: " << word << " is not a command";
  if (std::string near = base::Closest(word, CommandWords()); !near.empty()) err << ": did you mean " << near << "?";
  err << "\n\n" << CommandList();
  return 2;
}

constexpr std::string_view kServiceRefusal =
    "-service is for Windows; on Linux use the systemd unit (installed by the .deb), on macOS the launchd plist in "
    "deploy/launchd";

// Blocks SIGINT and SIGTERM in every thread made from now on and turns the
// first of them into a stop request; later ones change nothing.
class SignalStop {
 public:
  explicit SignalStop(std::shared_ptr<base::Logger> log) : log_(std::move(log)) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) return;
    waiter_ = std::jthread([this](std::stop_token done) {
      for (;;) {
        auto r = base::WaitReadable(fd_, done);
        if (!r || *r != base::WaitStatus::kReady) return;
        signalfd_siginfo info;
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          // An engine that stops without being asked by whoever runs it
          // must say who asked: the sender may be gone by the time anyone
          // looks.
          if (!stop_.stop_requested()) Said(info);
        }
        stop_.request_stop();
      }
    });
  }
  ~SignalStop() {
    if (waiter_.joinable()) {
      waiter_.request_stop();
      waiter_.join();
    }
    if (fd_ >= 0) ::close(fd_);
  }
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  std::stop_token Token() const { return stop_.get_token(); }

 private:
  void Said(const signalfd_siginfo& info) const {
    const auto pid = static_cast<pid_t>(info.ssi_pid);
    std::string program;
    if (pid > 0) {
      if (auto comm = base::ReadFile("/proc/" + std::to_string(pid) + "/comm", 256)) {
        program = std::string(base::TrimSpace(*comm));
      }
    }
    base::LoggerOr(log_).Info("tovanel stopping: asked by a signal",
                              {{"signal", info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM"},
                               {"from_pid", static_cast<int64_t>(pid)},
                               {"from", program}});
  }

  std::shared_ptr<base::Logger> log_;
  int fd_ = -1;
  std::stop_source stop_;
  std::jthread waiter_;
};

}  // namespace

std::string VersionText(std::string_view version, std::string_view commit, std::string_view date) {
  std::string v(version);
  if (commit.empty()) return v;
  v += " (" + std::string(commit.substr(0, 7));
  if (!date.empty()) v += ", " + std::string(date.substr(0, 10));
  return v + ")";
}

ParentWatch::ParentWatch(std::stop_token parent, pid_t ppid, base::Duration interval,
                         std::shared_ptr<base::Logger> log, std::function<pid_t()> currentParent)
    : onParent_(std::move(parent), Requester{&stop_}) {
  if (!currentParent) currentParent = [] { return ::getppid(); };
  thread_ = std::jthread([this, ppid, interval, log = std::move(log), currentParent = std::move(currentParent)] {
    std::stop_token stop = stop_.get_token();
    while (base::SleepFor(stop, interval)) {
      if (currentParent() != ppid) {
        base::LoggerOr(log).Warn("the Mac app that started Tovanel is gone: stopping");
        stop_.request_stop();
        return;
      }
    }
  });
}

ParentWatch::~ParentWatch() {
  stop_.request_stop();
  if (thread_.joinable()) thread_.join();
}

int UpdateApply(const std::vector<std::string>& args, std::ostream& help, std::ostream& err, uid_t euid,
                base::LogOutput out, const ApplyFunc& run) {
  base::FlagSet fs("tovanel-engine update-apply");
  fs.Describe(
      "Installs the update the engine asked for, on Linux: the Debian package's tovanel-update service runs it as\n"
      "root when the engine leaves a request, and it reports in /var/lib/tovanel-update/status.json. Not for\n"
      "running by hand.");
  std::string configPath(updates::kConfigFile);
  fs.Text("config", &configPath, "Tovanel's config, for where its admin page answers");
  if (auto parsed = fs.Parse(args, err, &help); parsed != base::FlagSet::kOK) return base::FlagSet::ExitCode(parsed);
  if (euid != 0) {
    err << "tovanel-engine update-apply: runs as root, from the tovanel-update service\n";
    return 2;
  }
  updates::Apply a;
  a.Config = configPath;
  if (const char* feed = std::getenv("TOVANEL_UPDATE_FEED")) a.FeedURL = feed;
  a.Log = base::NewLogger("info", "text", std::move(out));
  const char* key = std::getenv("TOVANEL_UPDATE_KEY");
  auto keys = updates::KeysFrom(key != nullptr ? key : "");
  if (!keys) {
    a.Log->Error("update-apply", {{"error", keys.error()}});
    return 1;
  }
  a.Keys = std::move(*keys);
  if (base::Error e = run(a)) {
    a.Log->Error("update-apply", {{"error", e}});
    return 1;
  }
  return 0;
}

int RestartLoop(std::stop_token stop, const std::string& path, config::Config cfg, std::shared_ptr<base::Logger> log,
                const RunFunc& run, const Restarts& parts) {
  base::Logger& lg = base::LoggerOr(log);
  base::Clock& clock = base::ClockOr(parts.clock);
  const LoadFunc load = parts.Load ? parts.Load : LoadFunc(config::Load);
  const auto tryHere = parts.Try ? parts.Try : [](const config::Config& c) { return config::TryPlaces(c, {}, true); };
  // The file's editor, for what a refused restart leaves in its place.
  settings::Store store;
  store.Path = path;
  // What each settings were read from: the bytes, and the store's newest
  // backup then (a write after it backs up what it replaces).
  struct Read {
    std::optional<std::string> bytes;
    std::string backup;
  };
  auto readNow = [&] {
    auto bytes = base::ReadFile(path);
    return Read{bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt, store.NewestBackup()};
  };
  // The settings that served last, and those the run is on when they are
  // new (not yet seen serving: a run on them asked for a restart, or lasted
  // kSettle).
  config::Config good = cfg;
  Read goodRead = readNow(), nowRead = goodRead;
  bool fresh = false;
  std::shared_ptr<const settings::Refusal> refused;
  settings::Refusal refusedFirst;  // as the fall back said it, before any wait
  // The run is on the settings put back after a refusal: those failing at
  // once is something around them (another program took a port while the
  // engine restarted), not the settings, so they are tried again rather
  // than leaving the rig with no engine at all.
  bool backOn = false;
  base::Duration retryIn = kRetryFirst;

  // Keeps the refused file beside the configuration file, puts back the
  // settings that served in it, and runs them (as the file has them now,
  // when that loads and opens: a patch made while they served stays).
  auto fallBack = [&](std::string_view what, const std::string& problems) {
    std::string kept;
    bool putBack = false;
    if (goodRead.bytes) {
      if (auto put = store.PutBack(*goodRead.bytes, goodRead.backup)) {
        kept = *put;
        putBack = true;
      } else {
        lg.Error("restart: the settings that served couldn't be put back in the configuration file",
                 {{"error", put.error()}});
      }
    }
    if (kept.empty()) {
      lg.Error(what, {{"error", problems}});
    } else {
      lg.Error(what, {{"error", problems}, {"kept", kept}});
    }
    cfg = good;
    if (putBack) {
      if (auto back = load(path); back && !tryHere(*back)) cfg = std::move(*back);
      good = cfg;
      goodRead = readNow();
    }
    nowRead = goodRead;
    fresh = false;
    backOn = true;
    retryIn = kRetryFirst;
    refusedFirst = settings::Refusal{problems, kept, clock.Now()};
    refused = std::make_shared<const settings::Refusal>(refusedFirst);
  };

  for (;;) {
    const base::MonoTime began = clock.Mono();
    base::Error err = run(stop, cfg, log, refused);
    if (base::Is(err, app::ErrRestart) && !stop.stop_requested()) {
      // Asked for by the run: it served.
      backOn = false;
      if (fresh) {
        good = cfg;
        goodRead = nowRead;
        fresh = false;
      }
      refused.reset();
      Read nextRead = readNow();
      auto next = load(path);
      if (!next) {
        fallBack("restart: the configuration file doesn't load; running with the previous one", next.error().Message());
        continue;
      }
      // The same settings as served: nothing new to try.
      if (nextRead.bytes && goodRead.bytes && *nextRead.bytes == *goodRead.bytes) {
        cfg = std::move(*next);
        continue;
      }
      if (base::Error e = tryHere(*next)) {
        fallBack("restart: the new settings can't serve; back on the ones before them", e.Message());
        continue;
      }
      if (next->Log.Level != cfg.Log.Level || next->Log.Format != cfg.Log.Format) {
        lg.Warn("restart: log settings change when the process restarts",
                {{"level", next->Log.Level}, {"format", next->Log.Format}});
      }
      cfg = std::move(*next);
      nowRead = std::move(nextRead);
      fresh = true;
      continue;
    }
    if (err && fresh && !stop.stop_requested() && clock.Since(began) < kSettle) {
      fallBack("restart: the new settings can't serve; back on the ones before them", err.Message());
      continue;
    }
    if (err && backOn && !stop.stop_requested() && clock.Since(began) < kSettle) {
      lg.Warn("restart: the settings before them can't serve either; trying them again",
              {{"error", err}, {"in", retryIn}});
      // Said by the run that comes up, in health and on the settings page.
      refused = std::make_shared<const settings::Refusal>(settings::Refusal{
          refusedFirst.Problems + "\nthe settings before them couldn't serve either for a while (" + err.Message() +
              "); Tovanel tried them again until they could",
          refusedFirst.Kept, clock.Now()});
      if (!clock.Sleep(stop, retryIn)) return 0;
      retryIn = std::min<base::Duration>(retryIn * 2, kRetryMost);
      continue;
    }
    if (!err) return 0;
    lg.Error("tovanel failed", {{"error", err}});
    // Whoever started the engine reads its standard error, also when the
    // log goes to a file: the reason it ended is said there too.
    if (parts.Fatal != nullptr) *parts.Fatal << "tovanel-engine: " << err.Message() << "\n" << std::flush;
    return 1;
  }
}

int Routes(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs("tovanel-engine routes");
  fs.Describe(
      "Prints the web routes the engine serves with this configuration file, one a line, without starting it;\n"
      "-marks adds what each may change and which phones may call it.");
  std::string configPath = "config.yaml";
  fs.Text("config", &configPath, "path to the configuration `file` whose engine's routes are printed");
  bool marks = false;
  fs.Switch("marks", &marks, "print each route's marks after a tab: what it touches and which phones may call it");
  if (auto parsed = fs.Parse(args, err, &out); parsed != base::FlagSet::kOK) return base::FlagSet::ExitCode(parsed);
  auto cfg = config::Load(configPath);
  if (!cfg) {
    err << "tovanel-engine routes: " << cfg.error().Message() << "\n";
    return 2;
  }
  // The table is the one the run serves: every feature's routes registered
  // by the composition root, read before any service starts.
  std::vector<std::pair<std::string, httpd::Marks>> patterns;
  bool admin = false;
  std::stop_source stop;
  app::RunOptions opts;
  opts.BuildOnly = true;
  opts.OnRoutes = [&](const std::vector<std::pair<std::string, httpd::Marks>>& got) {
    admin = true;
    patterns = got;
  };
  base::Error ran = app::RunWith(stop.get_token(), *cfg, base::NewLogger("warn", "text", base::FdOutput(2)), opts);
  if (ran) {
    err << "tovanel-engine routes: " << ran.Message() << "\n";
    return 1;
  }
  if (!admin) {
    err << "tovanel-engine routes: admin.listen is off: the engine serves no web routes\n";
    return 1;
  }
  for (const auto& [p, m] : patterns) {
    out << p;
    if (marks) out << "\t" << httpd::MarkWords(m);
    out << "\n";
  }
  return 0;
}

int Main(const std::vector<std::string>& args) {
  // A peer that goes away mid-write is an error of that write, never the
  // end of the process.
  ::signal(SIGPIPE, SIG_IGN);

  if (int rc = UseTestClock(std::cerr); rc != 0) return rc;

  std::vector<std::string> argv = args;
  // "help" is -help; "help COMMAND" is COMMAND's own.
  if (!argv.empty() && argv[0] == "help") {
    argv = argv.size() >= 2 && argv[1] != "help" ? std::vector<std::string>{argv[1], "-help"}
                                                 : std::vector<std::string>{"-help"};
  }
  if (!argv.empty()) {
    const std::string& word = argv[0];
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    if (word == "band") return band::Main(rest, std::cout, std::cerr, std::cin);
    if (word == "find") return Find(rest, std::cout, std::cerr);
    if (word == "init") return InitConfig(rest, std::cout, std::cerr);
    if (word == "config-defaults") return ConfigDefaults(rest, std::cout, std::cerr);
    if (word == "sim") {
      SignalStop signals(nullptr);
      // The simulator's warnings reach whoever started it, beside its errors.
      return wingsim::RunCommand(rest, std::cout, std::cerr, signals.Token(),
                                 base::NewLogger("info", "text", base::FdOutput(2)));
    }
    if (word == "routes") return Routes(rest, std::cout, std::cerr);
    if (word == "cloudmock") {
      SignalStop signals(nullptr);
      return CloudMock(rest, std::cout, std::cerr, signals.Token());
    }
    if (word == "update-apply") {
      return UpdateApply(rest, std::cout, std::cerr, ::geteuid(), base::FdOutput(STDERR_FILENO), [](updates::Apply& a) {
        // Made only once the root check passed, so a refused run changes
        // nothing about the process's signals.
        SignalStop signals(nullptr);
        return a.Main(signals.Token());
      });
    }
    if (!word.starts_with('-')) return RefuseWord(word, std::cerr);
  }

  base::FlagSet fs("tovanel-engine");
  fs.Describe(
      "Runs Tovanel's engine until Ctrl-C or a stop: it reads the WING named in its configuration file, serves\n"
      "Tovanel's pages and lets WING Edit and OSC apps reach the console through it. Without -config it reads\n"
      "config.yaml in this folder (tovanel-engine init writes one).",
      "", CommandList());
  std::string configPath = "config.yaml", logPath, service;
  bool check = false, version = false, hashPassword = false;
  fs.Text("config", &configPath, "path to the configuration `file`");
  fs.Switch("check", &check, "validate the configuration and exit");
  fs.Switch("version", &version, "print the version and exit");
  fs.Switch("hash-password", &hashPassword, "read a password and print its hash for a user's login.password_hash");
  fs.Text("log", &logPath, "append logs to this `file` instead of stderr (for services)");
  // Only Windows had a service to install: kept to say what to use here.
  fs.Text("service", &service, "Windows: install or uninstall the tovanel service (with -config)");
  fs.Hide("service");
  if (auto parsed = fs.Parse(argv, std::cerr, &std::cout); parsed != base::FlagSet::kOK) {
    return base::FlagSet::ExitCode(parsed);
  }

  if (!service.empty()) {
    std::cerr << "tovanel-engine: " << kServiceRefusal << "\n";
    return 2;
  }
  if (hashPassword) {
    if (auto err = PrintHash(STDIN_FILENO, std::cout, std::cerr)) {
      std::cerr << "tovanel-engine: " << err.Message() << "\n";
      return 2;
    }
    return 0;
  }
  if (version) {
    std::cout << "tovanel " << VersionText(build::kVersion, build::kCommit, build::kDate) << "\n";
    return 0;
  }

  if (check) {
    // What a start needs, as the start itself tries it below.
    const config::CheckResult r = config::CheckStart(configPath);
    std::cout << r.Stdout;
    std::cerr << r.Stderr;
    return r.Code;
  }
  auto cfg = config::Load(configPath);
  if (!cfg) {
    std::cerr << "tovanel-engine: " << cfg.error().Message() << "\n";
    return 2;
  }

  int logFd = STDERR_FILENO;
  if (!logPath.empty()) {
    logFd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (logFd < 0) {
      std::cerr << "tovanel-engine: log file: " << base::ErrnoError("open " + logPath, errno).Message() << "\n";
      return 2;
    }
  }
  // Kept for as long as the logger that fills it: beta reports carry it.
  const auto recent = std::make_shared<base::RecentLog>();
  std::shared_ptr<base::Logger> log =
      base::NewLogger(cfg->Log.Level, cfg->Log.Format, base::TeeOutput(base::FdOutput(logFd), *recent));

  // Every listener's clients hold descriptors: as many as the system lets
  // this process have, and each listener's share worked out from that
  // (app/budget.h).
  const base::DescriptorLimit fds = base::RaiseDescriptorLimit();
  if (fds.Soft != fds.Before) {
    log->Info("descriptors raised", {{"from", static_cast<int64_t>(fds.Before)}, {"to", static_cast<int64_t>(fds.Soft)}});
  }

  // Settings this computer can't serve on are said by their setting and
  // line, before a run meets the system's own words for the fault ("address
  // already in use").
  if (base::Error e = config::TryStart(*cfg)) {
    log->Error("tovanel failed", {{"error", e}});
    if (!logPath.empty()) std::cerr << "tovanel-engine: " << e.Message() << "\n" << std::flush;
    return 1;
  }

  SignalStop signals(log);
  std::stop_token root = signals.Token();
  std::unique_ptr<ParentWatch> watch;
  if (const char* v = std::getenv("TOVANEL_EXIT_WITH_PARENT"); v != nullptr && std::string_view(v) == "1") {
    watch = std::make_unique<ParentWatch>(root, ::getppid(), 1s, log);
    root = watch->Token();
  }
  // Kept across restarts: a copy of the live console goes on while the
  // run restarts, and ends (stopped, joined) when this does.
  const std::shared_ptr<app::Lasting> lasting = app::NewLasting();
  auto run = [lasting, recent](std::stop_token stop, const config::Config& c, std::shared_ptr<base::Logger> lg,
                               std::shared_ptr<const settings::Refusal> refused) {
    app::RunOptions opts;
    opts.Lasting = lasting;
    opts.Recent = recent;
    opts.Refused = std::move(refused);
    UseTestUpdateHelper(opts);
    return app::RunWith(std::move(stop), c, std::move(lg), opts);
  };
  return RestartLoop(root, configPath, std::move(*cfg), log, run,
                     Restarts{.Fatal = logPath.empty() ? nullptr : &std::cerr});
}

}  // namespace tovanel::cmd
