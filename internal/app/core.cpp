#include "internal/app/core.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "internal/audit/audit.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/connlog/connlog.h"
#include "internal/discovery/discovery.h"
#include "internal/policy/glob.h"
#include "internal/showfile/bundle.h"
#include "internal/state/reader.h"
#include "internal/subs/format.h"
#include "tovanel_version.h"

namespace tovanel::app {

namespace {

using namespace std::chrono_literals;

// Reads of a simulated console on this computer answer at once.
constexpr base::Duration kSimulatedTimeout = 50ms;
constexpr base::Duration kSimulatedInterval = 100us;

// A list as the log shows it: [a b c].
std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

std::string joinPath(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::filesystem::path(name)).string();
}

}  // namespace

std::string WingEditRefusal(std::string_view role) {
  return fmt::format("role {} doesn't allow WING Edit (it can't be limited to the role's rules)", role);
}

Core::~Core() { Close(); }

std::pair<std::string, std::string> Core::Upstreams() const {
  return {base::JoinHostPort(cfg.Console.Host, static_cast<uint16_t>(cfg.Console.NativePort)),
          base::JoinHostPort(cfg.Console.Host, static_cast<uint16_t>(cfg.Console.OSCPort))};
}

void Core::Close() {
  auto list = std::move(closers);
  closers.clear();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (*it) (*it)();
  }
}

base::Result<std::unique_ptr<Core>> BuildCoreWith(std::stop_token stop, const config::Config& cfg,
                                                  const std::string& dataDir, std::shared_ptr<base::Logger> log,
                                                  bool planning, std::string virtualOf) {
  auto c = std::make_unique<Core>();
  c->cfg = cfg;
  c->planning = planning;
  c->virtualOf = std::move(virtualOf);
  c->virtual_ = !c->virtualOf.empty();
  c->log = log ? log : base::DiscardLogger();
  base::Logger& lg = *c->log;
  auto fail = [&](base::Error err) -> base::Result<std::unique_ptr<Core>> {
    c->Close();
    return std::unexpected(std::move(err));
  };

  auto [nativeAddr, oscAddr] = c->Upstreams();

  std::vector<monitor::Listener> described;
  for (const auto& l : cfg.Listeners) {
    described.push_back(monitor::Listener{
        .Name = l.Name,
        .Address = l.Addr().Address(),
        .VirtualName = l.VirtualName,
        .Allow = l.Allow,
        .Role = l.DefaultRole,
    });
  }
  c->mon = monitor::New(cfg.Proxy.Name, build::kVersion, cfg.Console.Host, static_cast<int>(cfg.Console.NativePort),
                        std::move(described));
  monitor::Monitor* mon = c->mon.get();

  std::function<void(const relay::Session&)> sessionHook = [mon](const relay::Session& s) { mon->SessionEnded(s); };

  if (!cfg.ConnectionLog.empty() && !planning) {
    std::string path = cfg.Resolve(cfg.ConnectionLog);
    auto w = connlog::Open(path);
    if (!w) return fail(w.error());
    std::shared_ptr<connlog::Writer> writer = *w;
    c->closers.push_back([writer] { writer->Close(); });
    lg.Info("connection log", {{"path", path}});
    sessionHook = [mon, writer, log = c->log](const relay::Session& s) {
      mon->SessionEnded(s);
      if (auto err = writer->Session(s)) log->Warn("connection log write failed", {{"error", err}});
    };
  }

  std::function<void(const relay::Message&)> messageHook = [mon](const relay::Message& m) { mon->OSC(m); };
  std::function<void(const relay::Session&)> wingEditHook = sessionHook;
  if (!cfg.AuditLog.empty() && !planning) {
    std::string path = cfg.Resolve(cfg.AuditLog);
    auto a = audit::Open(path);
    if (!a) return fail(a.error());
    std::shared_ptr<audit::Log> auditLog = *a;
    c->closers.push_back([auditLog] { auditLog->Close(); });
    lg.Info("audit log", {{"path", path}});
    messageHook = [mon, auditLog, log = c->log](const relay::Message& m) {
      mon->OSC(m);
      if (auto err = auditLog->OSC(m)) log->Warn("audit log write failed", {{"error", err}});
    };
    wingEditHook = [sessionHook, auditLog, log = c->log](const relay::Session& s) {
      sessionHook(s);
      if (auto err = auditLog->WingEdit(s)) log->Warn("audit log write failed", {{"error", err}});
    };
  }

  if (cfg.Console.MaxRate > 0) {
    int burst = static_cast<int>(std::clamp<int64_t>(cfg.Console.MaxBurst, 0, INT32_MAX));
    c->consoleLimit = ratelimit::Limit{.PerSec = cfg.Console.MaxRate, .Burst = burst}.New();
  }

  c->hub = std::make_shared<subs::Hub>();
  c->hub->Upstream = oscAddr;
  c->hub->Log = c->log;
  c->hub->OnState = [mon](bool stale, const std::string& detail) { mon->SubscriptionState(stale, detail); };
  c->mon->SetSubscription([hub = std::weak_ptr<subs::Hub>(c->hub)] {
    if (auto h = hub.lock()) return h->Stats();
    return subs::Stats{};
  });
  subs::Hub* hub = c->hub.get();

  if (!planning) {
    for (const auto& sub : cfg.Subscriptions) {
      auto t = std::make_shared<subs::Target>();
      t->Name = sub.Name;
      for (const auto& pattern : sub.Paths) {
        auto g = policy::ParseGlob(pattern);
        if (!g) return fail(base::Wrap(g.error(), fmt::format("subscription {}", sub.Name)));
        t->Paths.push_back([g = *g](std::string_view path) { return g.Match(path); });
        t->Patterns.push_back(pattern);
      }
      t->Format = sub.Format == "compact" ? subs::Format::Compact : subs::Format::Full;
      t->Throttle = std::chrono::milliseconds(sub.ThrottleMs);
      t->OSC = sub.Deliver.OSC;
      t->Webhook = sub.Deliver.Webhook;
      t->Log = c->log;
      if (auto err = t->Start(stop)) return fail(err);
      c->hub->AddTarget(t);
      c->subTargets_.push_back(t);
      subs::TargetStats st = t->Stats();
      lg.Info("subscription", {{"name", sub.Name},
                               {"paths", listText(t->Patterns)},
                               {"deliver", st.Deliver},
                               {"format", sub.Format},
                               {"throttle_ms", sub.ThrottleMs}});
    }
  }

  if (cfg.State.On()) {
    c->cache = std::make_shared<state::Cache>();
    state::Cache* cache = c->cache.get();
    c->hub->OnEvent = [cache](const osc::Message& m) { cache->Event(m); };

    auto reader = std::make_shared<state::Reader>();
    reader->Upstream = oscAddr;
    reader->Limiter = c->consoleLimit;
    reader->Log = c->log;
    if (planning || c->virtual_) {
      reader->Timeout = kSimulatedTimeout;
      reader->MinInterval = kSimulatedInterval;
    }
    c->refresher = std::make_shared<state::Refresher>();
    c->refresher->Cache = c->cache;
    c->refresher->Reader = reader;
    c->refresher->Every = cfg.State.Refresh();
    c->refresher->Log = c->log;
    c->cache->ExpectFullRead();

    messageHook = [prev = std::move(messageHook), cache](const relay::Message& m) {
      prev(m);
      if (m.Dir == relay::Direction::kUp && m.Kind == relay::MessageKind::kWrite && m.Allowed &&
          !m.OSC.Address.empty()) {
        cache->Write(m.OSC, m.User);
      } else if (m.Dir == relay::Direction::kDown && m.Kind == relay::MessageKind::kNone) {
        cache->Learn(m.OSC);
      }
    };

    base::Duration maxAge = cfg.State.AnswerMaxAge();
    c->cachedRead = [cache, hub, maxAge](const osc::Message& m) -> std::optional<osc::Message> {
      if (!m.Args.empty()) return std::nullopt;
      if (!hub->Healthy()) return std::nullopt;
      return cache->Answer(m.Address, maxAge);
    };
  }

  c->onOSC = messageHook;
  c->onSession = sessionHook;
  c->onWingEdit = wingEditHook;
  c->pol = cfg.Policy();

  if (!planning && c->pol) {
    for (const auto& u : c->pol->Users()) {
      std::vector<std::string> match;
      for (const auto& p : u.Match) match.push_back(p.String());
      lg.Info("user", {{"name", u.Name},
                       {"role", u.Role ? u.Role->Name : std::string()},
                       {"match", listText(match)},
                       {"wing_edit", u.Role != nullptr && u.Role->WingEdit}});
    }
  }

  if (cfg.Assistant.On() && c->cache) {
    if (auto err = c->buildCompanions(stop, dataDir)) return fail(err);
  }

  c->services.push_back(ServiceOf("monitor", c->mon));
  c->services.push_back(ServiceOf("subscription hub", c->hub));
  if (c->refresher) c->services.push_back(ServiceOf("state refresher", c->refresher));
  if (c->meterClient) c->services.push_back(ServiceOf("meters", c->meterClient));

  for (const auto& l : cfg.Listeners) c->Listen(l);
  return c;
}

base::Error Core::buildCompanions(std::stop_token stop, const std::string& dataDir) {
  auto [nativeAddr, oscAddr] = Upstreams();
  // The folder of the journal holds this console's files.
  std::string folder = cfg.DataDir();

  consoleClient = std::make_shared<console::Client>();
  consoleClient->Addr = oscAddr;
  consoleClient->Log = log;
  closers.push_back([client = consoleClient] { client->Close(); });

  locks = std::make_shared<locks::Store>();
  locks->File = joinPath(folder, "locks.json");

  if (!planning) {
    policy::SetGuard([store = locks](std::string_view path) -> policy::GuardAnswer {
      if (!store->ProtectApps()) return {};
      auto [lock, covered] = store->Covers(path);
      if (!covered) return {};
      return policy::GuardAnswer{.Reason = locks::Describe(lock) + " (" + lock.Reason + ")", .Locked = true};
    });
    closers.push_back([] { policy::SetGuard(nullptr); });
  }

  backups = std::make_shared<console::Backups>();
  backups->Dir = joinPath(virtual_ ? dataDir : folder, "backups");
  backups->Console = consoleClient;
  std::string bandFile = cfg.Band.File.empty() ? std::string() : cfg.Resolve(cfg.Band.File);
  backups->Extra = [folder, bandFile, log = log, isVirtual = virtual_, origin = virtualOf](console::Backup& b) {
    auto bundle = showfile::Collect(folder, bandFile);
    if (!bundle) {
      log->Warn("console backup: the setup didn't come along", {{"error", bundle.error()}});
    } else if (*bundle) {
      b.Setup = (*bundle)->ToJSON();
    }
    if (isVirtual && b.Source) b.Source->VirtualOf = origin;
  };
  if (!virtual_) {
    firstBackupStop_ = std::make_unique<ChildStop>(stop);
    firstBackup_ = std::jthread([store = backups, log = log, st = firstBackupStop_->Token()] {
      store->EnsureFirst(console::Context(st), kFirstBackupEvery,
                         [&log](std::string_view msg, std::initializer_list<base::Attr> attrs) {
                           log->LogAttrs(base::Level::kDebug, msg, std::span<const base::Attr>(attrs.begin(), attrs.size()));
                         });
    });
    closers.push_back([this] {
      firstBackupStop_->RequestStop();
      if (firstBackup_.joinable()) firstBackup_.join();
    });
  }

  if (cfg.Meters.On()) {
    meterClient = std::make_shared<meters::Client>();
    meterClient->Host = cfg.Console.Host;
    meterClient->Port = static_cast<int>(cfg.Console.NativePort);
    meterClient->UDPPort = static_cast<int>(cfg.Meters.UDPPort);
    meterClient->Log = log;
  }
  return {};
}

void Core::Listen(const config::Listener& l) {
  auto [nativeAddr, oscAddr] = Upstreams();
  int64_t nativePort = l.NativePort > 0 ? l.NativePort : cfg.Console.NativePort;
  int64_t oscPort = l.OSCPort > 0 ? l.OSCPort : cfg.Console.OSCPort;
  base::Endpoint addr = l.Addr();
  base::Logger& lg = *log;

  if (l.Public()) {
    lg.Warn(
        "listener is on a public address: OSC has no authentication, so allow only known clients, or put it behind a "
        "VPN or firewall",
        {{"listener", l.Name}, {"address", l.Address}});
  }
  lg.Info("listener", {{"name", l.Name},
                       {"address", l.Address},
                       {"virtual_name", l.VirtualName},
                       {"default_role", l.DefaultRole},
                       {"allow", listText(l.Allow)},
                       {"planning", planning}});

  monitor::Monitor* m = mon.get();
  // The listener is copied into every function made here: they are called
  // from the relays' threads for as long as the relays run.
  auto listener = std::make_shared<const config::Listener>(l);
  auto allow = [listener, m](const base::Endpoint& ip) { return listener->Allows(ip) && m->Allowed(ip); };
  testers[l.Name] = admin::PolicyListener{
      .DefaultRole = l.DefaultRole,
      .Allows = [listener](const base::Endpoint& ip) { return listener->Allows(ip); },
  };
  auto subject = [listener, pol = pol](const base::Endpoint& ip) {
    if (!pol) return policy::Subject{};
    return pol->Subject(ip, listener->DefaultRole);
  };
  auto authorize = [subject](const base::Endpoint& ip) {
    policy::Subject who = subject(ip);
    relay::Authorization a;
    a.User = who.User;
    if (!who.Role || !who.Role->WingEdit) a.Refusal = WingEditRefusal(who.Role ? who.Role->Name : "");
    return a;
  };

  auto tcp = std::make_shared<relay::TCP>();
  tcp->Name = l.Name;
  tcp->Listen = addr.WithPort(static_cast<uint16_t>(nativePort));
  tcp->Upstream = nativeAddr;
  tcp->Allow = allow;
  tcp->Authorize = authorize;
  tcp->Log = log;
  tcp->OnStart = [m](const relay::Session& s) { m->SessionStarted(s); };
  tcp->OnSession = onWingEdit;
  mon->AddRelay(l.Name, monitor::RelayOf(tcp));

  std::string serial = discovery::VirtualSerial(cfg.Proxy.Name, l.Name);
  auto identity = [m, listener, serial]() -> std::optional<wing::Identity> {
    auto [id, known] = m->ConsoleIdentity();
    if (!known) return std::nullopt;
    id.IP = listener->Addr().Address();
    id.Name = listener->VirtualName;
    id.Serial = serial;
    return id;
  };

  auto udp = std::make_shared<relay::UDP>();
  udp->Name = l.Name + "/osc";
  udp->Listen = addr.WithPort(static_cast<uint16_t>(oscPort));
  udp->Upstream = oscAddr;
  udp->Allow = allow;
  udp->Log = log;
  udp->Identity = identity;
  udp->Subject = subject;
  udp->DropDenied = l.OnDeny == "drop";
  udp->OnMessage = onOSC;
  udp->ClientLimit = l.RateLimit;
  udp->Console = consoleLimit;
  if (l.Reads == "cache") udp->CachedRead = cachedRead;
  udp->Hub = hub.get();
  udp->OnStart = [m](const relay::Session& s) { m->SessionStarted(s); };
  udp->OnSession = onSession;
  udp->Local = local;
  mon->AddRelay(udp->Name, monitor::RelayOf(udp));

  services.push_back(ServiceOf(tcp->Name, tcp));
  services.push_back(ServiceOf(udp->Name, udp));
  nativeRelays.push_back(tcp);
  oscRelays.push_back(udp);

  discovery::Target target{
      .Listener = l.Name,
      .Address = addr,
      .VirtualName = l.VirtualName,
      .Serial = serial,
      .Allow =
          [allow, subject](const base::Endpoint& ip) {
            if (!allow(ip)) return false;
            policy::Subject who = subject(ip);
            return who.Role != nullptr && who.Role->WingEdit;
          },
  };
  if (planning) {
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
  targets.push_back(std::move(target));
}

}  // namespace tovanel::app
