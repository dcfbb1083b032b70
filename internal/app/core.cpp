#include "internal/app/core.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "internal/app/adapters.h"
#include "internal/app/buttons.h"
#include "internal/app/golive.h"
#include "internal/app/triggers.h"
#include "internal/assistant/tools.h"
#include "internal/audit/audit.h"
#include "internal/band/tools.h"
#include "internal/base/fdlimit.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/buttons/service.h"
#include "internal/connlog/connlog.h"
#include "internal/discovery/discovery.h"
#include "internal/eventplan/store.h"
#include "internal/macros/macros.h"
#include "internal/macros/tools.h"
#include "internal/policy/glob.h"
#include "internal/serviceplan/contacts.h"
#include "internal/serviceplan/store.h"
#include "internal/settings/current.h"
#include "internal/showfile/bundle.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/roster/mics.h"
#include "internal/stage/routing/strips.h"
#include "internal/stage/service.h"
#include "internal/stage/tuner/tuner.h"
#include "internal/state/reader.h"
#include "internal/subs/format.h"
#include "tovanel_version.h"

namespace tovanel::app {

namespace {

using namespace std::chrono_literals;

// Reads of a simulated console on this computer answer at once.
constexpr base::Duration kSimulatedTimeout = 50ms;
constexpr base::Duration kSimulatedInterval = 100us;
// A read-back of a write the console didn't echo: a quick look, as the
// change service's probe, twice.
constexpr base::Duration kWriteCheckTimeout = 200ms;

// A list as the log shows it: [a b c].
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

// Takes group and other access off a folder made looser before: the
// backups folder holds copies of the configuration with its secrets. A
// missing folder is left to be made when first needed.
base::Error Tighten(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::ErrnoError("stat " + dir, errno);
  }
  if ((st.st_mode & 077) == 0) return {};
  if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) return base::ErrnoError("chmod " + dir, errno);
  return {};
}

// Completes the journal's entries a stop cut off before their read-back
// (Service::CompleteCutOff) once, at the start: each is read back from the
// console, or closed unconfirmed where it doesn't answer, so none stays
// open. Then, while the journal's file lags behind what it holds (a disk
// that was full), it tries every few seconds to catch it up.
Service CutOffReadBack(std::shared_ptr<assistant::Service> changes) {
  return Service{.Name = "journal read-back",
                 .Serve = [changes = std::move(changes)](std::stop_token stop) -> base::Error {
                   const assistant::Context ctx(stop);
                   (void)changes->CompleteCutOff(ctx);
                   while (changes->Journal && base::ClockOr(changes->clock).Sleep(stop, std::chrono::seconds(5))) {
                     // Nothing to write is answered at once; a failure is
                     // the next change's refusal, and tried again here.
                     (void)changes->Journal->Ready(0);
                   }
                   return {};
                 },
                 .EndsWhenDone = true};
}

// The change service's console, which asks the monitor first. While the
// console is seen gone nothing is asked of it and the read fails at once:
// a console back before the monitor saw it return may have restarted to
// its power-on values, and the quick read that let a change through would
// let it write what was planned on the copy from before, over them. The
// monitor is asked to look at once, so the return is told and the copy
// read again; a read the console doesn't answer has it look too.
class AskingTheMonitor final : public assistant::Console {
 public:
  AskingTheMonitor(std::shared_ptr<assistant::Console> inner, std::weak_ptr<monitor::Monitor> monitor)
      : inner_(std::move(inner)), monitor_(std::move(monitor)) {}

  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    if (gone()) return std::unexpected(console::ErrNoReply);
    base::Result<console::Value> v = inner_->Get(ctx, path);
    if (!v) unanswered(v.error());
    return v;
  }
  base::Result<osc::Message> Request(const console::Context& ctx, std::string_view expect,
                                     const osc::Message& msg) override {
    if (gone()) return std::unexpected(console::ErrNoReply);
    base::Result<osc::Message> m = inner_->Request(ctx, expect, msg);
    if (!m) unanswered(m.error());
    return m;
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    return inner_->Set(path, value, current);
  }
  base::Result<std::vector<osc::Message>> SetMany(std::span<const console::Client::Write> writes) override {
    return inner_->SetMany(writes);
  }
  bool ReadOnly() const override { return inner_->ReadOnly(); }

 private:
  bool gone() const {
    auto m = monitor_.lock();
    if (!m || !m->ConsoleGone()) return false;
    m->CheckNow();
    return true;
  }
  void unanswered(const base::Error& err) const {
    if (!console::Unreachable(err)) return;
    if (auto m = monitor_.lock()) m->CheckNow();
  }

  std::shared_ptr<assistant::Console> inner_;
  std::weak_ptr<monitor::Monitor> monitor_;
};

std::string JoinPath(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::filesystem::path(name)).string();
}


// The engine's one room tuner: the stage services of the live console and
// of planning sessions all tune through it, so a single session at a time
// owns the house speakers.
std::shared_ptr<stage::tuner::RoomTuner> EngineTuner() {
  static const std::shared_ptr<stage::tuner::RoomTuner> tuner = std::make_shared<stage::tuner::RoomTuner>();
  return tuner;
}
}  // namespace

std::string WingEditRefusal(std::string_view role) {
  return fmt::format("role {} doesn't allow WING Edit (it can't be limited to the role's rules)", role);
}

Core::~Core() { Close(); }

std::pair<std::string, std::string> Core::Upstreams() const {
  return {base::JoinHostPort(Config.Console.Host, static_cast<uint16_t>(Config.Console.NativePort)),
          base::JoinHostPort(Config.Console.Host, static_cast<uint16_t>(Config.Console.OSCPort))};
}

void Core::Close() {
  auto list = std::move(Closers);
  Closers.clear();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (*it) (*it)();
  }
}

namespace {

// Reads the journal's file once the run has started; a file that can't be
// read ends the run, as it ended the start before.
Service JournalReader(std::shared_ptr<assistant::FileJournal> journal, std::shared_ptr<base::Logger> log) {
  return Service{.Name = "journal",
                 .Serve = [journal = std::move(journal), log = std::move(log)](std::stop_token) -> base::Error {
                   if (base::Error err = journal->Load()) {
                     return base::WrapMessage(fmt::format("assistant journal: {}", err.Message()), err);
                   }
                   log->Info("assistant: journal read",
                             {{"journal", journal->Path()}, {"entries", static_cast<int64_t>(journal->Size())}});
                   return {};
                 },
                 .EndsWhenDone = true};
}

}  // namespace

base::Result<std::unique_ptr<Core>> BuildCoreWith(std::stop_token stop, const config::Config& cfg,
                                                  const std::string& data_dir, std::shared_ptr<base::Logger> log,
                                                  bool planning, std::string virtual_of, bool looked_at) {
  auto c = std::make_unique<Core>();
  c->Config = cfg;
  c->Planning = planning;
  c->LookedAt = looked_at;
  c->VirtualOf = std::move(virtual_of);
  c->Virtual = !c->VirtualOf.empty();
  c->Log = log ? log : base::DiscardLogger();
  auto fail = [&](base::Error err) -> base::Result<std::unique_ptr<Core>> {
    c->Close();
    return std::unexpected(std::move(err));
  };

  c->NewMonitor();
  if (auto err = c->OpenLogs()) return fail(err);
  if (cfg.Console.MaxRate > 0) {
    int burst = static_cast<int>(std::clamp<int64_t>(cfg.Console.MaxBurst, 0, INT32_MAX));
    c->ConsoleLimit = ratelimit::Limit{.PerSec = cfg.Console.MaxRate, .Burst = burst}.New();
  }
  c->NewHub();
  if (!planning) {
    if (auto err = c->AddDeliveryTargets(stop)) return fail(err);
  }
  if (cfg.State.On()) c->NewCache();
  // The configuration's policy, compiled again for this core alone: its
  // roles ask this core's lock guard, which BuildCompanions fills.
  c->Guard = std::make_shared<policy::GuardSlot>();
  if (cfg.Policy()) {
    auto pol = policy::Compile(cfg.Roles, cfg.Users, c->Guard);
    if (!pol) return fail(pol.error());
    c->Policy = *pol;
  }
  if (!planning && c->Policy) c->LogUsers();
  if (cfg.Assistant.On() && c->Cache) {
    if (auto err = c->BuildCompanions(stop, data_dir)) return fail(err);
  }
  c->WireGoLive();

  if (c->Journal) c->Services.push_back(JournalReader(c->Journal, c->Log));
  c->Services.push_back(ServiceOf("monitor", c->Monitor));
  if (c->Assistant) c->Services.push_back(CutOffReadBack(c->Assistant));
  c->Services.push_back(ServiceOf("subscription hub", c->Hub));
  if (c->Refresher) c->Services.push_back(ServiceOf("state refresher", c->Refresher));
  if (c->WriteCheck) c->Services.push_back(ServiceOf("write check", c->WriteCheck));
  if (c->MeterClient) c->Services.push_back(ServiceOf("meters", c->MeterClient));
  // Only the live console's guard acts on findings and gives its changes
  // back; a planning session's guard only keeps its state.
  if (c->Feedback && !planning) {
    c->Services.push_back(ServiceOf("feedback guard", c->Feedback));
  }
  // A planning session's buttons plan and apply, but its runtime never runs.
  if (c->Buttons && !planning) c->Services.push_back(ServiceOf("buttons", c->Buttons));
  // The device watch lives as long as the run.
  if (c->Stage && !planning) {
    c->Services.push_back(Service{"device watch", [svc = c->Stage](std::stop_token st) {
                                    stage::devices::WatchDevices(*svc, std::move(st));
                                    return base::Error{};
                                  }});
  }

  c->budget_ = BudgetFor(base::OpenDescriptorLimit(), cfg.Listeners.size());
  for (const auto& l : cfg.Listeners) c->Listen(l);
  return c;
}

// The session monitor, with every listener described, and the hooks that
// feed it sessions and messages.
void Core::NewMonitor() {
  std::vector<monitor::Listener> described;
  for (const auto& l : Config.Listeners) {
    described.push_back(monitor::Listener{
        .Name = l.Name,
        .Address = l.Addr().Address(),
        .VirtualName = l.VirtualName,
        .Allow = l.Allow,
        .Role = l.DefaultRole,
    });
  }
  Monitor = monitor::New(Config.Proxy.Name, build::kVersion, Config.Console.Host,
                         static_cast<int>(Config.Console.NativePort), std::move(described));
  monitor::Monitor* mon = Monitor.get();
  OnSession = [mon](const relay::Session& s) { mon->SessionEnded(s); };
  OnOSC = [mon](const relay::Message& m) { mon->OSC(m); };
  OnWingEdit = OnSession;
}

// The connection and audit logs (none for a planning session), added to the
// hooks after the monitor.
base::Error Core::OpenLogs() {
  if (Planning) return {};
  base::Logger& lg = *Log;
  monitor::Monitor* mon = Monitor.get();
  // Both logs bounded on disk; short of space they stop (the journal,
  // backups and settings need it more) and the monitor page says so.
  connlog::Limits limits{
      .TotalBytes = Config.LogsMaxMB << 20,
      .OnStop = [mon, log = Log](bool stopped, const std::string& detail) {
        if (stopped) {
          log->Warn("logs stopped: disk short of space", {{"detail", detail}});
        } else {
          log->Info("logs resumed", {{"detail", detail}});
        }
        mon->LogsState(stopped, detail);
      },
  };
  if (!Config.ConnectionLog.empty()) {
    std::string path = Config.Resolve(Config.ConnectionLog);
    auto w = connlog::Open(path, limits);
    if (!w) return w.error();
    std::shared_ptr<connlog::Writer> writer = *w;
    Closers.push_back([writer] { writer->Close(); });
    lg.Info("connection log", {{"path", path}});
    OnSession = [mon, writer, log = Log](const relay::Session& s) {
      mon->SessionEnded(s);
      if (auto err = writer->Session(s)) log->Warn("connection log write failed", {{"error", err}});
    };
    OnWingEdit = OnSession;
  }
  if (!Config.AuditLog.empty()) {
    std::string path = Config.Resolve(Config.AuditLog);
    auto a = audit::Open(path, limits);
    if (!a) return a.error();
    std::shared_ptr<audit::Log> audit_log = *a;
    Closers.push_back([audit_log] { audit_log->Close(); });
    lg.Info("audit log", {{"path", path}});
    OnOSC = [mon, audit_log, log = Log](const relay::Message& m) {
      mon->OSC(m);
      if (auto err = audit_log->OSC(m)) log->Warn("audit log write failed", {{"error", err}});
    };
    OnWingEdit = [session_hook = OnSession, audit_log, log = Log](const relay::Session& s) {
      session_hook(s);
      if (auto err = audit_log->WingEdit(s)) log->Warn("audit log write failed", {{"error", err}});
    };
  }
  return {};
}

// The subscription hub on the console's OSC port, reporting to the monitor.
void Core::NewHub() {
  monitor::Monitor* mon = Monitor.get();
  Hub = std::make_shared<subs::Hub>();
  Hub->Upstream = Upstreams().second;
  Hub->Log = Log;
  Hub->OnState = [mon](bool stale, const std::string& detail) { mon->SubscriptionState(stale, detail); };
  Monitor->SetSubscription([hub = std::weak_ptr<subs::Hub>(Hub)] {
    if (auto h = hub.lock()) return h->Stats();
    return subs::Stats{};
  });
}

// The configured subscriptions' delivery targets, started and added to the
// hub in order.
base::Error Core::AddDeliveryTargets(std::stop_token stop) {
  for (const auto& sub : Config.Subscriptions) {
    auto t = DeliveryTarget(sub, stop);
    if (!t) return t.error();
    Hub->AddTarget(*t);
    sub_targets_.push_back(*t);
    subs::TargetStats st = (*t)->Stats();
    Log->Info("subscription", {{"name", sub.Name},
                               {"paths", ListText((*t)->Patterns)},
                               {"deliver", st.Deliver},
                               {"format", sub.Format},
                               {"throttle_ms", sub.ThrottleMs}});
  }
  return {};
}

base::Result<std::shared_ptr<subs::Target>> Core::DeliveryTarget(const config::Subscription& sub,
                                                                 std::stop_token stop) const {
  auto t = std::make_shared<subs::Target>();
  t->Name = sub.Name;
  for (const auto& pattern : sub.Paths) {
    auto g = policy::ParseGlob(pattern);
    if (!g) return std::unexpected(base::Wrap(g.error(), fmt::format("subscription {}", sub.Name)));
    t->Paths.push_back([g = *g](std::string_view path) { return g.Match(path); });
    t->Patterns.push_back(pattern);
  }
  t->Format = sub.Format == "compact" ? subs::Format::kCompact : subs::Format::kFull;
  t->Throttle = std::chrono::milliseconds(sub.ThrottleMs);
  t->OSC = sub.Deliver.OSC;
  t->Webhook = sub.Deliver.Webhook;
  t->Log = Log;
  if (auto err = t->Start(stop)) return std::unexpected(err);
  return t;
}

// The state cache fed by the hub and the relays' messages, its reader and
// refresher, and the cached answer to bare reads.
void Core::NewCache() {
  Cache = std::make_shared<state::Cache>();
  state::Cache* cache = Cache.get();
  subs::Hub* hub = Hub.get();
  Hub->OnEvent = [cache](const osc::Message& m) { cache->Event(m); };

  auto reader = std::make_shared<state::Reader>();
  reader->Upstream = Upstreams().second;
  reader->Limiter = ConsoleLimit;
  reader->Log = Log;
  if (Planning || Virtual) {
    reader->Timeout = kSimulatedTimeout;
    reader->MinInterval = kSimulatedInterval;
  }
  Refresher = std::make_shared<state::Refresher>();
  Refresher->Cache = Cache;
  Refresher->Reader = reader;
  Refresher->Every = Config.State.Refresh();
  Refresher->Log = Log;
  Cache->ExpectFullRead();
  // A console that was away, or another one in its place, may hold other
  // values.
  Monitor->OnConsoleBack = [r = std::weak_ptr<state::Refresher>(Refresher)] {
    if (auto refresher = r.lock()) refresher->AfterOutage();
  };
  // From the first sign of it gone, whatever answers next may have
  // restarted: nothing of the copy is the console's word any more.
  Monitor->OnConsoleGone = [r = std::weak_ptr<state::Refresher>(Refresher)] {
    if (auto refresher = r.lock()) refresher->ConsoleAway();
  };
  // Health says the copy is being read again, so whoever polls it knows
  // the values shown are from before. Weak: the monitor outlives no core.
  Refresher->Told = [m = std::weak_ptr<monitor::Monitor>(Monitor)](std::string_view text) {
    if (auto mon = m.lock()) mon->Problem("console read", text);
  };

  // Its own socket, so a read of a parameter the console lacks never keeps
  // a change waiting on the change service's.
  auto check_client = std::make_shared<console::Client>();
  check_client->Addr = Upstreams().second;
  check_client->Timeout = Planning || Virtual ? kSimulatedTimeout : kWriteCheckTimeout;
  check_client->Log = Log;
  Closers.push_back([check_client] { check_client->Close(); });
  WriteCheck = std::make_shared<state::WriteCheck>();
  WriteCheck->Cache = Cache;
  WriteCheck->Log = Log;
  WriteCheck->Read = [check_client](std::stop_token stop, const std::string& path) -> base::Result<state::Reading> {
    auto v = check_client->Get(console::Context(std::move(stop)), path);
    if (!v) return std::unexpected(v.error());
    return state::Reading{.Value = std::move(v->Raw), .Display = std::move(v->Display)};
  };
  state::WriteCheck* check = WriteCheck.get();

  OnOSC = [prev = std::move(OnOSC), cache, check](const relay::Message& m) {
    prev(m);
    if (m.Dir == relay::Direction::kUp && m.Kind == relay::MessageKind::kWrite && m.Allowed &&
        !m.OSC.Address.empty()) {
      // Under the app's name, as its console echo is expected: an app's
      // write is never the desk's.
      cache->Write(m.OSC, AppActor(m));
      check->Wrote(m.OSC.Address);
    } else if (m.Dir == relay::Direction::kDown && m.Kind == relay::MessageKind::kNone) {
      cache->Learn(m.OSC);
    }
  };

  base::Duration max_age = Config.State.AnswerMaxAge();
  CachedRead = [cache, hub, max_age](const osc::Message& m) -> std::optional<osc::Message> {
    if (!m.Args.empty()) return std::nullopt;
    if (!hub->Healthy()) return std::nullopt;
    return cache->Answer(m.Address, max_age);
  };
}

void Core::LogUsers() const {
  for (const auto& u : Policy->Users()) {
    std::vector<std::string> match;
    for (const auto& p : u.Match) match.push_back(p.String());
    Log->Info("user", {{"name", u.Name},
                       {"role", u.Role ? u.Role->Name : std::string()},
                       {"match", ListText(match)},
                       {"wing_edit", u.Role != nullptr && u.Role->WingEdit}});
  }
}

base::Error Core::BuildCompanions(std::stop_token stop, const std::string& data_dir) {
  std::string osc_addr = Upstreams().second;
  // The folder of the journal holds this console's files.
  std::string folder = Config.DataDir();

  // The journal's file is read beside the start, not before it: a season's
  // journal takes half a second, and the relays, the pages and the first
  // read of the console need none of it. What needs it waits for it (the
  // pages' routes are held with a sentence meanwhile); one that can't be
  // read ends the run as before.
  auto journal =
      assistant::OpenJournalLater(Config.Assistant.Journal, nullptr, Log, Config.Assistant.JournalWindow());
  if (!journal) {
    return base::WrapMessage(fmt::format("assistant journal: {}", journal.error().Message()), journal.error());
  }
  Journal = *journal;

  ConsoleClient = std::make_shared<console::Client>();
  ConsoleClient->Addr = osc_addr;
  ConsoleClient->Log = Log;
  Closers.push_back([client = ConsoleClient] { client->Close(); });

  Locks = std::make_shared<locks::Store>();
  Locks->File = JoinPath(folder, "locks.json");

  Assistant = std::make_shared<assistant::Service>();
  Assistant->Cache = Cache;
  Assistant->Console = assistant::ClientConsole(ConsoleClient);
  if (Monitor) Assistant->Console = std::make_shared<AskingTheMonitor>(Assistant->Console, Monitor);
  Assistant->Journal = Journal;
  if (Policy) Assistant->Role = Policy->Role(Config.Assistant.Role);
  Assistant->OnOSC = OnOSC;
  Assistant->Snapshots = JoinPath(folder, "snapshots");
  Assistant->Locks = assistant::LocksOf(Locks);
  Assistant->Log = Log;
  // The guard gives its pulls back and eases its notches itself: none of
  // that is somebody's change to an undo of its notch.
  Assistant->Tends = [](std::string_view actor) { return actor == feedback::kActor; };
  // A GO while the monitor's last check found no console is refused at
  // once, not sent into the silence and waited out. Weak: the monitor
  // outlives no core.
  if (Monitor) {
    Assistant->Gone = [mon = std::weak_ptr<monitor::Monitor>(Monitor)] {
      auto m = mon.lock();
      return m && m->ConsoleGone();
    };
  }
  // The socket a channel takes its input from, read as the model reads it
  // from the cache's two values of that channel: a check on the GO path
  // builds no model of the whole console. Weak: the store is reached from
  // the service it serves.
  Locks->SourceOf = [svc = std::weak_ptr<assistant::Service>(Assistant)](int channel) -> std::string {
    auto s = svc.lock();
    if (!s) return {};
    const std::string conn = fmt::format("/ch/{}/in/conn", channel);
    const auto v = s->ValuesUnder(conn);
    const std::string group = v->Str(conn + "/grp");
    if (group.empty()) return {};
    return group + "." + v->Str(conn + "/in");
  };

  if (!Planning) {
    const auto answer = [](const locks::Lock& lock) {
      return policy::GuardAnswer{.Reason = locks::Describe(lock) + " (" + lock.Reason + ")", .Locked = true};
    };
    Guard->Set(
        [store = Locks, answer](std::string_view path) -> policy::GuardAnswer {
          if (!store->ProtectApps()) return {};
          auto [lock, covered] = store->Covers(path);
          if (!covered) return {};
          return answer(lock);
        },
        // A change of many writes: one look at the locks for them all.
        [store = Locks, answer](std::span<const std::string> paths) {
          std::vector<policy::GuardAnswer> out(paths.size());
          const std::vector<std::optional<locks::Lock>> held = store->AppLocks(paths);
          for (size_t i = 0; i < held.size() && i < out.size(); ++i) {
            if (held[i]) out[i] = answer(*held[i]);
          }
          return out;
        });
    Closers.push_back([guard = Guard] { guard->Set(nullptr); });
  }

  // The macro library beside the journal. One that can't be read stops the
  // core rather than start with an empty library written over it later.
  auto macro_lib = macros::Open(Assistant, JoinPath(folder, "macros.json"));
  if (!macro_lib) return base::WrapMessage(fmt::format("macros: {}", macro_lib.error().Message()), macro_lib.error());
  Macros = *macro_lib;
  // A macro still playing sets its end values and writes its entry before
  // the console link closes.
  Closers.push_back([m = Macros] { m->Finish(); });
  // What reaches a person names the file and what to do; the raw cause
  // (an engine path and the system's words) goes to the log and stays
  // wrapped, so a full disk is still found as one.
  LockRack = [m = Macros, log = Log](bool on) -> base::Error {
    base::Error err = m->Lock(on);
    if (!err) return {};
    log->Warn("macros: the rack lock couldn't be saved", {{"on", on}, {"error", err}});
    if (base::IsDiskFull(err)) return err;
    return base::WrapMessage(
        fmt::format("Show mode couldn't be saved, as macros.json in the data folder can't be written: check that "
                    "folder's disk and permissions, then turn Lock the rack {} in Show Control",
                    on ? "on" : "off"),
        err);
  };
  FinishPlaying = [m = Macros] { m->Finish(); };
  Triggers = std::make_shared<app::Triggers>();
  Triggers->Macros = Macros;
  Local = [t = Triggers](const console::Context& ctx, const policy::Subject& who, const osc::Message& m) {
    return t->Handle(ctx, who, m);
  };

  Backups = std::make_shared<console::Backups>();
  Backups->Dir = JoinPath(Virtual ? data_dir : folder, "backups");
  if (base::Error err = Tighten(Backups->Dir)) {
    Log->Warn("console backup: can't make the backups folder private", {{"error", err}});
  }
  Backups->Console = ConsoleClient;
  std::string band_file = Config.Band.File.empty() ? std::string() : Config.Resolve(Config.Band.File);
  Backups->Extra = [folder, band_file, log = Log, is_virtual = Virtual, origin = VirtualOf](console::Backup& b) {
    auto bundle = showfile::Collect(folder, band_file);
    if (!bundle) {
      log->Warn("console backup: the setup didn't come along", {{"error", bundle.error()}});
    } else if (*bundle) {
      b.Setup = (*bundle)->ToJSON();
    }
    if (is_virtual && b.Source) b.Source->VirtualOf = origin;
  };
  // A virtual console is no console to keep; a core only looked at talks to
  // none.
  if (!Virtual && !LookedAt) {
    first_backup_stop_ = std::make_unique<ChildStop>(stop);
    first_backup_ = std::jthread([store = Backups, log = Log, st = first_backup_stop_->Token()] {
      store->EnsureFirst(console::Context(st), kFirstBackupEvery,
                         [&log](std::string_view msg, std::initializer_list<base::Attr> attrs) {
                           log->LogAttrs(base::Level::kDebug, msg, std::span<const base::Attr>(attrs.begin(), attrs.size()));
                         });
    });
    Closers.push_back([this] {
      first_backup_stop_->RequestStop();
      if (first_backup_.joinable()) first_backup_.join();
    });
  }

  if (Config.Meters.On()) {
    MeterClient = std::make_shared<meters::Client>();
    MeterClient->Host = Config.Console.Host;
    MeterClient->Port = static_cast<int>(Config.Console.NativePort);
    MeterClient->UDPPort = static_cast<int>(Config.Meters.UDPPort);
    MeterClient->Log = Log;
    // The console closes the meter link when it restarts: a link up again
    // and reporting is a console that may hold its power-on values, back
    // sooner than the monitor's probes would tell, and the link closed is
    // the first sign of it going. Through the monitor, so health says it
    // answers and its own probes' sight of the same return starts no second
    // read.
    if (Monitor) {
      MeterClient->OnLinkBack = [m = std::weak_ptr<monitor::Monitor>(Monitor)] {
        if (auto mon = m.lock()) mon->ConsoleReturned();
      };
      MeterClient->OnLinkLost = [m = std::weak_ptr<monitor::Monitor>(Monitor)] {
        if (auto mon = m.lock()) mon->ConsoleLost();
      };
    }
  }
  ServicePlans = std::make_shared<serviceplan::Store>();
  ServicePlans->File = JoinPath(folder, "services.json");
  Contacts = std::make_shared<serviceplan::Contacts>();
  Contacts->File = JoinPath(folder, "contacts.json");
  Events = std::make_shared<eventplan::Store>();
  Events->File = JoinPath(folder, "events.json");
  // The stage service with its stores and page hooks (stage.h).
  StageWiring stage = WireStage(Config, folder,
                                {.Assistant = Assistant,
                                 .Meters = MeterClient,
                                 .Monitor = Monitor,
                                 .Web = Web,
                                 .Events = Events,
                                 .ServicePlans = ServicePlans});
  Stage = stage.Service;
  StagePages = stage.Pages;
  if (Stage) Stage->RackLocked = [m = Macros] { return m->Locked(); };
  // The device store: devices.json beside the journal, the watch's grace
  // from the environment. A planning session has no console ports to watch
  // and would share the live console's file.
  if (!Planning) {
    stage::devices::DeviceStore& devices = stage::devices::DeviceStoreOf(*Stage);
    devices.File = JoinPath(folder, "devices.json");
    const char* grace = std::getenv("TOVANEL_DEVICE_GRACE");
    devices.Grace = stage::devices::graceFrom(grace != nullptr ? grace : "");
    devices.Log = Log;
  }
  // The journal's undo and redo take an unplug action's band file,
  // floorplan and device event along, a monitor set-up's band-file step
  // too, and renumber the band file after a strip reorder. Weak: the
  // change service is reached from the stage service.
  Assistant->OnReverse = [s = std::weak_ptr<stage::Service>(Stage)](const assistant::Entry& e,
                                                                    std::string_view kind) {
    if (auto svc = s.lock()) stage::routing::FollowReverse(*svc, e, kind);
  };
  // The MCP tools. The band, macro and rebalance tools join through
  // registrars here, in that order, as their packages arrive.
  const assistant::Registrar band_tools = band::ToolRegistrar(Assistant, Log);
  // The rebalance tool is offered only with a stage service to plan on.
  const assistant::Registrar rebalance_tools = [svc = Stage, log = Log](mcp::Server& server) {
    if (!svc) return;
    if (base::Error err = stage::rebalance::AddRebalanceTool(server, svc)) {
      log->Warn("mcp: the rebalance tool is left out", {{"error", err}});
    }
  };
  MCPHandler = assistant::Handler(Assistant, {band_tools, macros::Tools(Macros), rebalance_tools});

  Tuner = EngineTuner();
  if (StagePages) StagePages->Tuner = Tuner;
  // A session left running would keep the pink noise in the house and what
  // main 1 feeds cut after the engine stops.
  Closers.push_back([tuner = Tuner, svc = Stage] { tuner->Close(svc.get()); });
  Feedback = std::make_shared<feedback::Engine>();
  Feedback->Channels = [s = std::weak_ptr<stage::Service>(Stage)] {
    auto svc = s.lock();
    return svc ? stage::roster::PAMics(*svc) : std::vector<feedback::Channel>{};
  };
  Feedback->RingOnly = [s = std::weak_ptr<stage::Service>(Stage)] {
    auto svc = s.lock();
    return svc ? stage::roster::VocalMics(*svc) : std::vector<feedback::Channel>{};
  };
  Feedback->USB = [s = std::weak_ptr<stage::Service>(Stage)] {
    auto svc = s.lock();
    return svc ? stage::roster::USBTaps(*svc) : feedback::USBTaps{};
  };
  auto guard_console = std::make_shared<feedback::AssistantConsole>();
  guard_console->A = Assistant;
  Feedback->Console = guard_console;
  Feedback->Edition = [edition = Config.UI.Edition.empty() ? std::string("standard") : Config.UI.Edition] {
    return edition;
  };
  Feedback->Log = Log;
  Feedback->File = JoinPath(folder, "feedback.json");
  // The patch bay's USB tape names the feedback listener while it listens.
  if (StagePages) {
    StagePages->FeedbackListening = [g = std::weak_ptr<feedback::Engine>(Feedback)] {
      auto guard = g.lock();
      return guard && guard->Status().Listening;
    };
  }

  // The user controls, last: a settings file that can't be read turns the
  // button editor off for this core rather than start empty and be written
  // over at the next edit.
  if (auto store = buttons::OpenStore(JoinPath(folder, "buttons.json")); !store) {
    Log->Warn("buttons: their settings couldn't be read, so the button editor is off", {{"error", store.error()}});
  } else {
    Buttons = NewButtons(Assistant, Stage, *store, Monitor, Log);
    if (Triggers) Triggers->Tempo = Buttons;
    // An undo of a button's assignment takes its settings back with the
    // console's nodes: the binding and the delay the console taps on its
    // own. Set before any request can reach the change service.
    Assistant->OnReverse = [stage_follows = Assistant->OnReverse, b = std::weak_ptr<buttons::Service>(Buttons)](
                               const assistant::Entry& e, std::string_view kind) {
      if (stage_follows) stage_follows(e, kind);
      if (auto svc = b.lock()) svc->FollowReverse(e, kind);
    };
    // The tap timer's thread ends before the console link closes.
    Closers.push_back([b = Buttons] { b->Close(); });
  }

  Log->Info("assistant: MCP tools at /mcp on the admin listener",
            {{"role", Assistant->Role ? Assistant->Role->Name : std::string()},
             {"journal", Journal->Path()},
             {"planning", Planning}});
  return {};
}

void Core::WireGoLive() {
  GoLive = std::make_shared<golive::Run>(GoLivePartsOf(
      *this,
      [slot = GoLiveWeb, edition = Config.UI.Edition] {
        if (auto settings = slot->Settings()) return settings->CurrentEdition();
        return edition.empty() ? std::string("standard") : edition;
      },
      Log));
  GoOutside = std::make_shared<const golive::smlink::Outside>(GoOutsideOf(*this, GoLive));
  UseGoLiveTriggers(*this, GoOutside);
  // Last in, so first out: the run goes (with the last route that holds
  // it) before the console link closes.
  Closers.push_back([this] {
    GoOutside.reset();
    GoLive.reset();
  });
}

// ---- Listeners ----

void Core::Listen(const config::Listener& l) {
  LogListener(l);
  Access access = AccessOf(l);
  std::string serial = discovery::VirtualSerial(Config.Proxy.Name, l.Name);
  auto tcp = NativeRelay(l, access);
  auto udp = OSCRelay(l, access, serial);
  Services.push_back(ServiceOf(tcp->Name, tcp));
  Services.push_back(ServiceOf(udp->Name, udp));
  NativeRelays.push_back(tcp);
  OSCRelays.push_back(udp);
  Targets.push_back(DiscoveryTarget(l, access, serial));
}

void Core::LogListener(const config::Listener& l) const {
  if (l.Public()) {
    Log->Warn(
        "listener is on a public address: OSC has no authentication, so allow only known clients, or put it behind a "
        "VPN or firewall",
        {{"listener", l.Name}, {"address", l.Address}});
  }
  Log->Info("listener", {{"name", l.Name},
                         {"address", l.Address},
                         {"virtual_name", l.VirtualName},
                         {"default_role", l.DefaultRole},
                         {"allow", ListText(l.Allow)},
                         {"planning", Planning}});
}

// The listener's admission, shared by its relays and target, and its entry
// for the policy tester.
Core::Access Core::AccessOf(const config::Listener& l) {
  monitor::Monitor* m = Monitor.get();
  // The listener is copied into every function made here: they are called
  // from the relays' threads for as long as the relays run.
  auto listener = std::make_shared<const config::Listener>(l);
  Testers[l.Name] = policy::web::Listener{
      .DefaultRole = l.DefaultRole,
      .Allows = [listener](const base::Endpoint& ip) { return listener->Allows(ip); },
  };
  return Access{
      .Allow = [listener, m](const base::Endpoint& ip) { return listener->Allows(ip) && m->Allowed(ip); },
      .Subject =
          [listener, pol = Policy](const base::Endpoint& ip) {
            if (!pol) return policy::Subject{};
            return pol->Subject(ip, listener->DefaultRole);
          },
  };
}

// The native relay: admitted whole, only for a role with WING Edit.
std::shared_ptr<relay::TCP> Core::NativeRelay(const config::Listener& l, const Access& access) {
  monitor::Monitor* m = Monitor.get();
  int64_t native_port = l.NativePort > 0 ? l.NativePort : Config.Console.NativePort;
  auto tcp = std::make_shared<relay::TCP>();
  tcp->Name = l.Name;
  tcp->Listen = l.Addr().WithPort(static_cast<uint16_t>(native_port));
  tcp->Upstream = Upstreams().first;
  tcp->Allow = access.Allow;
  tcp->Authorize = [subject = access.Subject](const base::Endpoint& ip) {
    policy::Subject who = subject(ip);
    relay::Authorization a;
    a.User = who.User;
    if (!who.Role || !who.Role->WingEdit) a.Refusal = WingEditRefusal(who.Role ? who.Role->Name : "");
    return a;
  };
  tcp->Log = Log;
  tcp->IdleTimeout = Config.Proxy.NativeIdle();
  tcp->MaxSessions = budget_.Editors;
  tcp->OnStart = [m](const relay::Session& s) { m->SessionStarted(s); };
  tcp->OnSession = OnWingEdit;
  Monitor->AddRelay(l.Name, monitor::RelayOf(tcp));
  return tcp;
}

// The OSC relay, with the listener's virtual console identity.
std::shared_ptr<relay::UDP> Core::OSCRelay(const config::Listener& l, const Access& access,
                                           const std::string& serial) {
  monitor::Monitor* m = Monitor.get();
  int64_t osc_port = l.OSCPort > 0 ? l.OSCPort : Config.Console.OSCPort;
  auto udp = std::make_shared<relay::UDP>();
  udp->Name = l.Name + "/osc";
  udp->Listen = l.Addr().WithPort(static_cast<uint16_t>(osc_port));
  udp->Upstream = Upstreams().second;
  udp->Allow = access.Allow;
  udp->Log = Log;
  udp->Identity = [m, ip = l.Addr().Address(), name = l.VirtualName, serial]() -> std::optional<wing::Identity> {
    auto [id, known] = m->ConsoleIdentity();
    if (!known) return std::nullopt;
    id.IP = ip;
    id.Name = name;
    id.Serial = serial;
    return id;
  };
  udp->Subject = access.Subject;
  udp->DropDenied = l.OnDeny == "drop";
  udp->QuietGrace = Config.Proxy.OSCQuietGrace();
  udp->OnMessage = ClientsOSC();
  udp->ClientLimit = l.RateLimit;
  udp->MaxClients = budget_.RelayClients;
  udp->Console = ConsoleLimit;
  if (l.Reads == "cache") udp->CachedRead = CachedRead;
  udp->Hub = Hub.get();
  udp->OnStart = [m](const relay::Session& s) { m->SessionStarted(s); };
  udp->OnSession = OnSession;
  udp->Local = Local;
  Monitor->AddRelay(udp->Name, monitor::RelayOf(udp));
  return udp;
}

std::function<void(const relay::Message&)> Core::ClientsOSC() const {
  return [hook = OnOSC, cache = Cache](const relay::Message& msg) {
    if (cache && msg.Allowed && msg.Kind == relay::MessageKind::kWrite && msg.Dir == relay::Direction::kUp &&
        !msg.Address.empty()) {
      cache->Expect(msg.Address, AppActor(msg));
    }
    if (hook) hook(msg);
  };
}

// The discovery target: found only by clients that may use WING Edit here; a
// planning session shows the console's model alone.
discovery::Target Core::DiscoveryTarget(const config::Listener& l, const Access& access,
                                        const std::string& serial) {
  discovery::Target target{
      .Listener = l.Name,
      .Address = l.Addr(),
      .VirtualName = l.VirtualName,
      .Serial = serial,
      .Allow =
          [allow = access.Allow, subject = access.Subject](const base::Endpoint& ip) {
            if (!allow(ip)) return false;
            policy::Subject who = subject(ip);
            return who.Role != nullptr && who.Role->WingEdit;
          },
  };
  if (Planning) {
    monitor::Monitor* m = Monitor.get();
    target.Identity = [m]() -> std::optional<wing::Identity> {
      auto [id, known] = m->ConsoleIdentity();
      if (!known) return std::nullopt;
      wing::Identity only;
      only.Model = id.Model;
      only.Hardware = id.Hardware;
      only.Firmware = id.Firmware;
      return only;
    };
  }
  return target;
}

}  // namespace tovanel::app
