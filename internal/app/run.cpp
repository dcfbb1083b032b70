#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "internal/admin/cloud_link.h"
#include "internal/admin/kit/banners.h"
#include "internal/admin/kit/reach.h"
#include "internal/admin/phone_gate.h"
#include "internal/admin/rig.h"
#include "internal/admin/server.h"
#include "internal/admin/telemetry.h"
#include "internal/app/adapters.h"
#include "internal/app/app.h"
#include "internal/app/budget.h"
#include "internal/app/cloud_link.h"
#include "internal/app/core.h"
#include "internal/app/memory.h"
#include "internal/app/midi.h"
#include "internal/app/plans.h"
#include "internal/app/runner.h"
#include "internal/app/shared.h"
#include "internal/app/sites.h"
#include "internal/app/stagepages.h"
#include "internal/app/startup.h"
#include "internal/app/virtual.h"
#include "internal/app/web.h"
#include "internal/app/webconsole.h"
#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/auth/gate.h"
#include "internal/band/file.h"
#include "internal/base/fdlimit.h"
#include "internal/base/files.h"
#include "internal/changeover/night.h"
#include "internal/cloud/client.h"
#include "internal/cloud/registry.h"
#include "internal/cloud/view.h"
#include "internal/console/backups.h"
#include "internal/discovery/responder.h"
#include "internal/eventplan/store.h"
#include "internal/handoff/store.h"
#include "internal/library/cloud.h"
#include "internal/mac/mac.h"
#include "internal/macros/macros.h"
#include "internal/meters/meters.h"
#include "internal/monitor/monitor.h"
#include "internal/pairing/cutoff.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phone_local.h"
#include "internal/phones/phones.h"
#include "internal/phones/tunnel_view.h"
#include "internal/planshare/service.h"
#include "internal/proxyenv/proxyenv.h"
#include "internal/serviceplan/store.h"
#include "internal/settings/settings.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/web/plotprint.h"
#include "internal/stage/house/house.h"
#include "internal/stage/people_store.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/service.h"
#include "internal/telemetry/client.h"
#include "internal/telemetry/errors.h"
#include "internal/theater/live.h"
#include "internal/theater/theater.h"
#include "internal/updates/holds/holds.h"
#include "internal/updates/manager.h"
#include "internal/web/web.h"
#include "tovanel_version.h"

namespace tovanel::app {

namespace {

// What outlives the building thread's view of a run: the run's stop and the
// restart flag, reached by the restart operation from any thread.
struct RunState {
  explicit RunState(std::stop_token parent, std::shared_ptr<base::Logger> l)
      : Stop(std::move(parent)), Log(std::move(l)) {}
  ChildStop Stop;
  std::atomic<bool> Restart{false};
  std::shared_ptr<base::Logger> Log;
};

// What a relayed request is told once the run's handlers have gone: Tovanel
// restarting (or stopping) is away, the phone's session and links not over.
void AnswerAway(httpd::ResponseWriter& w, const std::weak_ptr<RunState>& run) {
  auto s = run.lock();
  cloud::WriteAway(w, s && s->Restart.load() ? "Tovanel is restarting. This phone reconnects by itself when it's back."
                                             : "Tovanel is stopping. This phone reconnects by itself when it's back.");
}

// The admin web server's core of a run: its listener and login, the live
// console's status and event stream, and the web side's capabilities its
// guards read. Its features come with the run's one list (WebFeatures).
std::shared_ptr<admin::Server> NewAdmin(const config::Config& cfg, const Core& core, const Web& web,
                                        const std::shared_ptr<base::Logger>& log) {
  auto srv = std::make_shared<admin::Server>();
  srv->Listen = cfg.Admin.Listen;
  srv->Hosts = cfg.Web.Hosts;
  srv->Login.Password = cfg.Admin.Password;
  srv->Login.Policy = core.Policy;
  srv->Login.Tries = web.LoginTries;
  if (web.Gate) srv->Login.Gate = web.Gate;
  srv->AppKey = web.Mac->AppKey;
  srv->Monitor = core.Monitor;
  srv->Log = log;
  srv->State = core.Cache;
  srv->DiskFree = [dir = cfg.DataDir()] { return base::FreeBytes(dir.empty() ? "." : dir); };
  if (core.Journal) {
    srv->NewestEntry = [j = core.Journal] { return j->Newest(); };
    srv->JournalReading = [j = core.Journal] { return j->Reading(); };
  }
  srv->Alerts = web.Alerts;
  srv->Banners = web.Banners;
  srv->MCP = core.MCPHandler;
  return srv;
}

// What the telemetry client asks of the web side: its install record, its
// counts, and the names reports must not carry followed by the
// configuration's. The client outlives the capabilities, so it holds them
// weakly; the counts reach the services the web side doesn't hold through
// these functions, which the core outlives.
void WireTelemetry(telemetry::Client& c, const Web& web, const Core& core, const config::Config& cfg) {
  admin::Telemetry& t = *web.Telemetry;
  t.Monitor = core.Monitor;
  t.State = core.Cache;
  t.Contacts = core.Contacts;
  if (core.Assistant) {
    t.ChannelsInUse = [a = core.Assistant] {
      int64_t n = 0;
      if (auto memo = a->SharedModel()) {
        for (const auto& [path, strip] : memo->Model().Strips) {
          if (path.starts_with("/ch/") && strip.InUse()) n++;
        }
      }
      return n;
    };
  }
  if (web.Phones->Pairings) {
    t.PhonesPaired = [p = web.Phones->Pairings] { return static_cast<int64_t>(p->Active().Sessions.size()); };
  }
  if (core.Stage) {
    t.BandPeople = [stage = core.Stage] {
      std::vector<std::string> out;
      if (auto file = stage->Load()) {
        for (const band::Musician& m : file->Musicians) out.push_back(m.Name);
      }
      return out;
    };
  }
  std::weak_ptr<const admin::Telemetry> weak = web.Telemetry;
  c.Info = [weak, first = c.Info] {
    if (auto s = weak.lock()) return s->TelemetryInfo();
    return first ? first() : telemetry::Info{};
  };
  c.Counts = [weak] {
    if (auto s = weak.lock()) return s->TelemetryCounts();
    return std::map<std::string, int64_t>{};
  };
  c.Names = [weak, config_names = ConfigNames(cfg)] {
    std::vector<std::string> out;
    if (auto s = weak.lock()) out = s->TelemetryNames();
    out.insert(out.end(), config_names.begin(), config_names.end());
    return out;
  };
}

// What health says of settings a restart couldn't serve on.
std::string RefusalWords(const settings::Refusal& r) {
  std::string problems;
  for (char c : r.Problems) problems += c == '\n' ? std::string("; ") : std::string(1, c);
  std::string out =
      "Tovanel couldn't start on the settings saved last and is back on the ones before them: " + problems;
  if (!r.Kept.empty()) out += ". What was saved is kept in " + r.Kept;
  return out + "; change what this says on the Settings page and save again.";
}

}  // namespace

std::string_view Version() { return build::kVersion; }

base::Error Run(std::stop_token stop, const config::Config& cfg, std::shared_ptr<base::Logger> log) {
  return RunWith(std::move(stop), cfg, std::move(log), RunOptions{});
}

base::Error RunWith(std::stop_token stop, const config::Config& given, std::shared_ptr<base::Logger> log,
                    const RunOptions& opts) {
  if (!log) log = base::DiscardLogger();
  config::Config cfg = given;
  // A run that only builds is looked at (the route listing): it writes
  // nothing, so it opens no log.
  if (opts.BuildOnly) {
    cfg.ConnectionLog.clear();
    cfg.AuditLog.clear();
  }
  std::string data_dir = cfg.DataDir();
  DefaultCloudURL(cfg, data_dir);
  // The run's one proxy choice, which every client that reaches outside is
  // handed; the settings are applied to it below.
  const auto proxies = std::make_shared<proxyenv::Proxies>();
  // Error lines become reports too (sent only once someone opted in); every
  // part of the run logs through the wrapped logger.
  Telemetry tel = NewTelemetry(cfg, data_dir, log, Version(), proxies);
  log = tel.Log;
  auto st = std::make_shared<RunState>(std::move(stop), log);
  // The process's, handed in by its main; a run alone has its own.
  const std::shared_ptr<Lasting> lasting = opts.Lasting ? opts.Lasting : NewLasting();
  // Asked for by the settings pages; safe from any thread, more than once.
  std::function<void()> restart = [w = std::weak_ptr<RunState>(st)] {
    auto s = w.lock();
    if (!s) return;
    s->Log->Warn("tovanel restarting to apply settings");
    s->Restart.store(true);
    s->Stop.RequestStop();
  };
  std::unique_ptr<Core> core;
  std::shared_ptr<Plans> plans;
  auto finish = [&](base::Error err) {
    st->Stop.RequestStop();
    // The shows' sessions end with the run; the live core outlives them.
    if (plans) plans->Wait();
    if (core) core->Close();
    return err;
  };

  // Writes cut short (a crash, a power cut) leave their temporary files;
  // nothing writes here yet.
  for (const std::string& dir : {data_dir, data_dir + "/backups"}) {
    if (opts.BuildOnly) break;
    for (const std::string& name : base::RemoveStrayTemps(dir)) {
      log->Info("removed a file an interrupted write left", {{"path", dir + "/" + name}});
    }
  }

  if (auto err = proxies->Configure({cfg.Cloud.Proxy, cfg.Cloud.ProxyUser, cfg.Cloud.ProxyPassword})) {
    log->Warn("cloud.proxy: not used", {{"error", err}});
  }
  if (auto [proxy, from] = proxies->For(config::kCloudOrigin); !proxy.empty()) {
    log->Info(fmt::format("{} through a proxy", config::kCloudHost),
              {{"proxy", proxy}, {"from", from}, {"login", proxies->HasLogin()}});
  }

  log->Info("tovanel starting", {{"version", Version()},
                                 {"console", cfg.Console.Host},
                                 {"native_port", cfg.Console.NativePort},
                                 {"listeners", cfg.Listeners.size()}});

  auto vstore = std::make_shared<virtualwing::Store>(data_dir + "/virtual");
  // Only a run that serves asks about, or starts, a virtual console.
  Virtual on{cfg, nullptr};
  if (!opts.BuildOnly) {
    if (base::Error err = base::EnsureDir(vstore->Dir, 0750)) {
      log->Warn("virtual WING: the folder of virtual consoles can't be made", {{"error", err}});
    }
    if (base::Error err = lasting->Startup->Ask(st->Stop.Token(), cfg, *vstore, log)) {
      // Stopped while asking: a stop like any other, not a failure of the run.
      if (st->Stop.StopRequested() && base::Is(err, base::ErrStopped)) {
        return finish(st->Restart.load() ? ErrRestart : base::Error{});
      }
      return finish(err);
    }
    on = StartVirtual(st->Stop.Token(), cfg, *vstore, log);
  }
  const config::Config& run_cfg = on.Config;

  auto built = BuildCoreWith(st->Stop.Token(), run_cfg, data_dir, log, false,
                             on.Runner ? on.Runner->Wing.VirtualOf() : std::string(), opts.BuildOnly);
  if (!built) {
    if (!on.Runner) return finish(built.error());
    log->Error("virtual WING: Tovanel couldn't start on it; back on the real console",
               {{"id", on.Runner->Wing.ID}, {"error", built.error()}});
    (void)vstore->ClearActive();
    return finish(ErrRestart);
  }
  core = std::move(*built);
  if (opts.Refused && core->Monitor) core->Monitor->Problem("settings", RefusalWords(*opts.Refused));
  // Before the telemetry client is served: its worker is the only caller.
  tel.Client->Names = ScrubNames(cfg, core->Contacts);

  // The stores the live console and every planning show share.
  Shared shared = BuildShared(run_cfg, data_dir, core->Stage != nullptr, log, proxies);
  UseShared(shared, *core, nullptr);
  // New links and codes carry the rig's id, as people.json's do.
  auto prefix = [slot = core->Web] {
    auto links = slot->Links();
    return links ? links->TokenPrefix() : std::string();
  };
  if (shared.Handoffs) shared.Handoffs->TokenPrefix = prefix;
  if (shared.Pairings) shared.Pairings->CodePrefix = prefix;

  plans = Plans::New(st->Stop.Token(), run_cfg, data_dir, restart, log);
  plans->SetShared(shared);

  // What each listener's clients may hold, from the descriptors this
  // process has (raised to the most the system allows at start).
  const Budget budget = BudgetFor(base::OpenDescriptorLimit(), run_cfg.Listeners.size());
  log->Info("descriptors", {{"limit", static_cast<int64_t>(base::OpenDescriptorLimit())},
                            {"admin_connections", static_cast<int64_t>(budget.AdminConns)},
                            {"event_streams", static_cast<int64_t>(budget.Streams)},
                            {"browser_sessions", static_cast<int64_t>(budget.ConsoleSessions)},
                            {"relay_clients", budget.RelayClients}});

  std::vector<Service> services = core->Services;
  if (shared.Sync) services.push_back(LibrarySyncService(shared.Sync, log));
  services.push_back(ServiceOf("telemetry", tel.Client));
  services.push_back(MemoryTrimmer(log));
  // MIDI devices step the live console's GO and tap its tempo; a planned
  // show has no runtime to hand them to.
  if (core->Buttons) services.push_back(MIDIDevices(core->Buttons, log));
  if (on.Runner) services.push_back(ServiceOf("virtual WING", on.Runner));

  // Every password this run checks or hashes, at any of its servers, waits
  // its turn at one gate: the memory the derivations take is the machine's.
  auto password_gate = std::make_shared<auth::MemoryGate>();

  // A run that only builds (the route listing) makes no certificate.
  std::optional<web::web::Reach> browser_console;
  if (run_cfg.Web.Enabled() && !opts.BuildOnly) {
    browser_console.emplace();
    // Its writes are marked as the OSC relays' are.
    auto console = NewWebConsole(run_cfg, core->Policy, core->Monitor, core->Hub, core->Upstreams().second,
                                 core->ClientsOSC(), core->OnSession, log, &*browser_console);
    if (!console) return finish(console.error());
    (*console)->Gate = password_gate;
    (*console)->ClientLimit = run_cfg.Web.RateLimit;
    (*console)->Console = core->ConsoleLimit;
    if (run_cfg.Web.Reads == "cache") (*console)->CachedRead = core->CachedRead;
    (*console)->Local = core->Local;
    (*console)->Macros = core->Macros;
    (*console)->State = core->Cache;
    (*console)->MaxConns = budget.ConsoleConns;
    (*console)->MaxSessions = budget.ConsoleSessions;
    core->Monitor->AddRelay(std::string(web::kRelayName), monitor::RelayOf(*console));
    services.push_back(ServiceOf("web", *console));
  }

  if (run_cfg.Proxy.Answers()) {
    auto responder = std::make_shared<discovery::Responder>();
    // Apps look for the console where it always was, also on a virtual one.
    responder->Port = static_cast<int>(cfg.Console.NativePort);
    responder->Targets = core->Targets;
    responder->Extra = [plans] { return plans->Targets(); };
    responder->ConsoleHost = run_cfg.Console.Host;
    responder->ConsolePort = static_cast<int>(run_cfg.Console.NativePort);
    responder->Log = log;
    responder->OnProblem = [mon = core->Monitor](std::string_view problem) { mon->Problem("discovery", problem); };
    services.push_back(ServiceOf("discovery responder", responder));
  }

  std::shared_ptr<admin::Server> srv;
  std::shared_ptr<const cues::Importer> reader;  // the live server's reader of run sheets
  Web web;
  // The handler the cloud link relays to. Its routes hold what holds the
  // link, so the link reaches it weakly and this run owns it: it goes when
  // the run ends, and all it holds with it.
  std::shared_ptr<httpd::Handler> relayed;
  // The paired phones' gates the cloud link and the tunnel's site hand
  // their requests to, held the same way.
  std::shared_ptr<httpd::Handler> paired;
  std::shared_ptr<httpd::Handler> rig;
  if (run_cfg.Admin.Enabled()) {
    // The stage plot's publisher, hooked in before the stage pages take
    // their copy of the hooks; its cloud client and server follow below,
    // before anything runs.
    auto plots = std::make_shared<stage::floor::web::PlotPublisher>();
    plots->Stage = core->Stage;
    plots->Log = log;
    std::weak_ptr<stage::floor::web::PlotPublisher> weak_plots = plots;
    // Plan sharing, given the stage service; its cloud client follows below
    // with the link, before anything runs.
    std::shared_ptr<planshare::Service> shares;
    if (core->Stage) {
      shares = std::make_shared<planshare::Service>();
      shares->Stage = core->Stage;
      shares->Dir = data_dir + "/plan-shares";
      shares->Log = log;
    }
    std::weak_ptr<planshare::Service> weak_shares = shares;
    auto plot_saved = [weak_plots, weak_shares] {
      if (auto p = weak_plots.lock()) p->PlotSaved();
      if (auto s = weak_shares.lock()) s->Nudge();
    };
    if (core->Stage) core->Stage->Saved = plot_saved;
    // The cloud link follows below, before anything runs; the band's share
    // routes ask for it at each request.
    auto share_link = std::make_shared<std::shared_ptr<cloud::Client>>();
    if (core->StagePages) {
      core->StagePages->PlotSaved = plot_saved;
      core->StagePages->Cloud = [share_link] { return *share_link; };
      if (shares) {
        core->StagePages->Shared = [weak_shares](std::string_view id) -> base::Result<SharedPlan> {
          auto s = weak_shares.lock();
          if (!s) return std::unexpected(base::NewError("no plans have been shared with this Tovanel"));
          auto got = s->Shared(id);
          if (!got) return std::unexpected(got.error());
          return SharedPlan{.Kind = got->Share.Kind, .Title = got->Share.Title, .Data = got->Data};
        };
      }
    }
    // The capabilities the web server's features use, which every planning
    // show's server shares.
    web = NewWeb(run_cfg, data_dir, log, restart, proxies);
    web.Recent = opts.Recent;
    web.Settings->Refused = opts.Refused;
    web.Gate = password_gate;
    if (web.Settings->Store) web.Settings->Store->Gate = password_gate;
    // A saved setup keeps the live console's macros.
    if (core->Macros && web.Settings->Store) web.Settings->Store->Macros = core->Macros.get();
    // The console's reach remembers every console seen answering, so one
    // gone quiet can still be named.
    std::shared_ptr<admin::kit::ConsoleWatch> watch = ConsoleWatchOf(*core, log, true);
    web.Mac->ConsoleReach = [watch] { return base::Json(watch->ConsoleReach()); };
    // The Mac view tells the app whether the console is set up for its music.
    if (core->Stage) {
      web.Mac->House = [stage = core->Stage]() -> base::Result<mac::MacLink::HouseState> {
        if (!stage->Assistant) return std::unexpected(base::NewError("no change service"));
        auto plan = stage::house::MacHouse(*stage);
        if (!plan) return std::unexpected(plan.error());
        return mac::MacLink::HouseState{.USBWords = plan->USBWords, .Ready = plan->Ready};
      };
    }
    // The core's stage service follows the pages' edition and units from now
    // on, and the cloud links' prefix.
    if (core->Stage && core->StagePages) core->Web->Set(web.Settings, web.Cloud);
    // Go Live's words follow the pages' edition, with or without a stage.
    core->GoLiveWeb->Set(web.Settings, nullptr);
    if (core->Stage) web.Phones->BandMixes = [stage = core->Stage] { return BandMixesOf(*stage); };
    // What a switch, a restart or an update would cut off besides the
    // phones seen: the hand-offs valid now, and sound on the mains.
    if (shared.Handoffs) {
      web.Phones->Handoffs = [links = shared.Handoffs] {
        std::vector<std::string> out;
        for (const handoff::Link& l : links->Active("")) out.push_back(l.Actor());
        return out;
      };
    }
    if (core->Stage && core->Stage->Meters) {
      web.Phones->Mains = [m = core->Stage->Meters] {
        const meters::MainsState s = m->MainsPassing();
        return pairing::MainsNow{.Main = s.Main, .DB = s.Level, .Passing = s.Passing, .Known = s.Known};
      };
    }
    if (core->Stage && core->Stage->People) {
      web.Cloud->MixLinks = [people = core->Stage->People] {
        std::vector<cloud::Link> out;
        for (const stage::MixLink& l : people->Valid()) out.push_back({.Path = "/m/" + l.Token, .Expires = l.Expires});
        return out;
      };
    }
    plots->Settings = web.Settings;
    UseShared(shared, *core, &web);
    web.Telemetry->Client = [c = tel.Client] { return c; };
    WireTelemetry(*tel.Client, web, *core, cfg);
    std::shared_ptr<planning::Manager> live_planning = plans->LiveManager();
    if (run_cfg.Assistant.On()) {
      web.Banners->Virtual = VirtualManager(vstore, std::make_shared<VirtualHost>(vstore, restart, lasting->Startup),
                                            on.Runner, *core, data_dir, web.Settings, log);
      web.Banners->Virtual->Copies = lasting->Copies;
    }
    UseVirtualBands(*core, web.Banners->Virtual, on.Runner != nullptr);
    auto upd = NewUpdates(data_dir, !web.Mac->AppKey.empty(), log, Version());
    upd->Proxies = proxies;
    // An update's restart cuts off the phones on now: it asks first.
    upd->CutsOff = [phones = web.Phones] { return phones->CutOffNow().Any(); };
    // A roll-back keeps the data folder as it was, in its backups folder.
    upd->Backup = [data_dir](std::string_view label) {
      return updates::BackupData(data_dir, data_dir + "/backups", label, base::Now());
    };
    // What holds an update back is the live console's: show mode, today's
    // service, an event of the day and the shows being planned. The
    // capabilities hold the manager, so the manager holds them weakly.
    if (core->Stage)
      web.Updates->RackLocked = [stage = core->Stage] { return stage->RackLocked && stage->RackLocked(); };
    web.Updates->Services = core->ServicePlans;
    if (core->Events) {
      web.Updates->ShowRunning = [events = core->Events](base::Time at) { return eventplan::RunningAt(*events, at); };
      web.Updates->ShowsPlanned = [events = core->Events](base::Time from, base::Time to) {
        std::vector<updates::holds::PlannedShow> out;
        for (const auto& e : events->Planned(from, to))
          out.push_back(updates::holds::PlannedShow{.Start = e.Start, .End = e.End});
        return out;
      };
    }
    // The theater's shows, read through the theater pages' own store of the
    // file they keep beside the service plans; only read here.
    if (core->ServicePlans && !core->ServicePlans->File.empty() && web.Theater) {
      const std::string file =
          (std::filesystem::path(core->ServicePlans->File).parent_path() / "theater.json").string();
      web.Updates->Performing = [stores = web.Theater, file](base::Time at) {
        return theater::PerformingOn(*stores->Of(file), at);
      };
    }
    upd->Blocks = [weak = std::weak_ptr<const updates::holds::Updater>(web.Updates)](
                      base::Time at) -> std::vector<updates::Block> {
      if (auto u = weak.lock()) return u->UpdateBlocks(at);
      return {};
    };
    upd->Spans = [weak = std::weak_ptr<const updates::holds::Updater>(web.Updates)](
                     base::Time at) -> std::vector<updates::Span> {
      if (auto u = weak.lock()) return u->UpdateSpans(at);
      return {};
    };
    web.Updates->Manager = upd;
    web.Banners->Updates = upd;
    services.push_back(ServiceOf("updates", upd));

    // The registration exists without a cloud link, so a mixer can be
    // registered before it has one.
    auto registry = std::make_shared<cloud::Registry>();
    registry->Dir = RegistrationDir(data_dir);
    registry->Base = cloud::BaseOf(run_cfg.Cloud.URL);
    if (registry->Base.empty()) registry->Base = cloud::BaseOf(config::kCloudConnectURL);
    registry->Log = log;
    registry->Proxies = proxies;
    web.Registry = registry;
    web.Updates->Registry = registry;
    // Beta reports go where the rig's registration signs in.
    web.Updates->BetaOrigin = registry->Base;
    std::shared_ptr<cloud::Client> link;
    if (!run_cfg.Cloud.URL.empty()) {
      link = std::make_shared<cloud::Client>();
      link->URL = run_cfg.Cloud.URL;
      link->Key = run_cfg.Cloud.Key;
      link->Name = run_cfg.Proxy.Name;
      link->Registry = registry;
      link->Proxies = proxies;
      link->Log = log;
      auto cloud_link = cloud::ViewOf(link);
      web.UseCloud(cloud_link);
      srv = NewAdmin(run_cfg, *core, web, log);
      srv->Cloud = cloud_link;
    } else {
      srv = NewAdmin(run_cfg, *core, web, log);
    }
    srv->Telemetry = web.Telemetry->Client;
    srv->Planning = live_planning;
    srv->MaxConns = budget.AdminConns;
    srv->MaxStreams = budget.Streams;
    // The live server's one line-up, which the floorplan library's gig rule
    // reads too (so before the stage pages take their copy of the hooks).
    auto lineup = changeover::LineupStore(core->Backups.get(), core->Stage.get());
    if (core->StagePages) core->StagePages->Lineup = [lineup] { return changeover::Summary(*lineup); };
    // The web server's features, the live console's: one list (web.cpp).
    reader = NewRundownReader(run_cfg, proxies);
    srv->Routes = WebFeatures(
        web, {.Console = core.get(),
              .Planning = live_planning,
              .Watch = watch,
              .RundownReader = reader,
              .Log = log,
              .Config = &run_cfg,
              .Starting = &cfg,
              .PlanSessions = [plans](const std::string& id, bool reopen) { return plans->Handler(id, reopen); },
              .Plots = plots,
              .Shares = shares,
              .Lineup = lineup,
              .BrowserConsole = browser_console,
              .Startup = lasting->Startup});
    plans->SetLiveWeb(web, core->Monitor);
    // What a phone's page may offer is read from the marks of the routes its
    // gate passes to, the live server's.
    web.Phones->RouteMarks = srv->RouteMarker();
    // The paired phones' routes: the route table behind its guards, a fault
    // answered here (relayed requests run on the cloud link's own threads).
    auto phone_routes = [s = srv.get()] {
      return telemetry::Recover("admin", s->Telemetry, s->SessionHandler(), s->Log);
    };

    if (run_cfg.Phones.LocalOn()) {
      services.push_back(
          ServiceOf("phone site", PhoneSite::New(*web.Links, admin::LocalPhoneHandler(web.Links, srv->Handler()),
                                                 run_cfg.Phones.Listen, data_dir, log, budget.PhoneConns)));
    }

    if (link) {
      relayed = std::make_shared<httpd::Handler>(srv->Handler());
      link->Handler = [weak = std::weak_ptr<httpd::Handler>(relayed), run = std::weak_ptr<RunState>(st)](
                          httpd::ResponseWriter& w, httpd::Request& r) {
        if (auto h = weak.lock()) return (*h)(w, r);
        AnswerAway(w, run);
      };
      paired = std::make_shared<httpd::Handler>(admin::PhoneGate(web.Phones, false, phone_routes()));
      link->Phone = [weak = std::weak_ptr<httpd::Handler>(paired), run = std::weak_ptr<RunState>(st)](
                        httpd::ResponseWriter& w, httpd::Request& r) {
        if (auto h = weak.lock()) return (*h)(w, r);
        AnswerAway(w, run);
      };
      link->Mark = admin::kit::MarkRelayed;
      // A link made or taken back reaches the relay at once, so a phone that
      // scans it straight away finds it; the stores are the run's as the
      // link is, and reach it weakly.
      auto told = [weak = std::weak_ptr<cloud::Client>(link)] {
        if (auto l = weak.lock()) l->LinksChanged();
      };
      if (shared.Handoffs) shared.Handoffs->Changed = told;
      if (shared.Pairings) shared.Pairings->Changed = told;
      if (core->Stage && core->Stage->People) core->Stage->People->Changed = told;
      // The links hold the link, so the link holds them weakly.
      link->Links = [weak = std::weak_ptr<const admin::CloudLinks>(web.Cloud)] {
        if (auto l = weak.lock()) return l->Links();
        return std::vector<cloud::Link>{};
      };
      if (shared.Sync) {
        shared.Sync->Auth = [link](std::stop_token st) {
          return link->Bearer(base::Context(std::move(st)).WithTimeout(std::chrono::seconds(60)));
        };
      }
    }
    if (link && run_cfg.Cloud.Tunnel) {
      // The rig's own address has a direct phone gate of its own, which the
      // run holds: the site's handler holds it weakly, as what its routes
      // hold may hold the link that holds the site.
      rig = std::make_shared<httpd::Handler>(admin::PhoneGate(web.Phones, true, phone_routes()));
      auto tunnel = TunnelSite::New(admin::RigHandler(web.Phones, rig), run_cfg.Cloud.Cloudflared, data_dir, log,
                                    budget.PhoneConns);
      if (!tunnel) {
        log->Warn(fmt::format("tunnel: off: phones connect through {}", config::kCloudHost),
                  {{"error", tunnel.error()}});
      } else {
        link->OnTunnel = [t = *tunnel](const std::string& host, const std::string& token, const std::string& err) {
          t->Set(host, token, err);
        };
        link->TunnelPort = [t = *tunnel] { return t->Port(); };
        web.Links->Tunnel = phones::TunnelOf(std::shared_ptr<tunnel::Supervisor>(*tunnel, &(*tunnel)->Supervisor()));
        web.Links->TunnelDir = data_dir;
        services.push_back(ServiceOf("tunnel site", *tunnel));
      }
    }
    // A new registration signs in at once on a link, or connects on the next
    // run when there was none.
    // The link holds the registry, so the registry holds the link weakly.
    registry->OnRegistered = [weak = std::weak_ptr<cloud::Client>(link), had = link != nullptr,
                              restart](const cloud::Identity&) {
      if (!had) return restart();
      if (auto l = weak.lock()) l->Reconnect();
    };
    // Each connection publishes the plot again and wakes the plan shares,
    // as a save may have come while the link was down.
    plots->Cloud = link;
    *share_link = link;
    if (link) link->OnConnect = plot_saved;
    services.push_back(ServiceOf("stage plot publisher", plots));
    if (shares) {
      shares->Cloud = link;
      if (link)
        link->OnPlans = [weak_shares] {
          if (auto s = weak_shares.lock()) s->Nudge();
        };
      services.push_back(ServiceOf("plan shares", shares));
    }
    if (link) services.push_back(ServiceOf("cloud link", link));
    // A download of the tunnel program ends with the web server.
    services.push_back(Service{"admin", [srv, links = web.Links](std::stop_token st) {
                                 base::Error err = srv->Serve(st);
                                 links->StopTunnelDownload();
                                 return err;
                               }});
  }

  if (opts.OnBuilt)
    opts.OnBuilt(
        Built{.Core = core.get(), .Admin = srv, .Web = srv ? &web : nullptr, .Plans = plans, .RundownReader = reader});
  if (opts.BuildOnly) {
    if (opts.OnRoutes && srv) {
      std::vector<std::pair<std::string, httpd::Marks>> routes;
      for (std::string& p : srv->RoutePatterns()) routes.emplace_back(p, srv->RouteMarks(p));
      for (auto& g : admin::Server::GateRoutes()) routes.push_back(std::move(g));
      std::sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      opts.OnRoutes(routes);
    }
    return finish(base::Error{});
  }

  plans->Reopen();

  base::Error err = RunAll(st->Stop.Token(), services);
  if (st->Restart.load()) return finish(ErrRestart);
  if (!err) log->Info("tovanel stopped");
  return finish(err);
}

}  // namespace tovanel::app
