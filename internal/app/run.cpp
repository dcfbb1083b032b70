#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "internal/admin/cloud_link.h"
#include "internal/admin/server.h"
#include "internal/admin/tunnel_view.h"
#include "internal/app/adapters.h"
#include "internal/app/app.h"
#include "internal/app/cloud_link.h"
#include "internal/app/sites.h"
#include "internal/app/core.h"
#include "internal/app/plans.h"
#include "internal/app/runner.h"
#include "internal/app/shared.h"
#include "internal/app/startup.h"
#include "internal/app/virtual.h"
#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/cloud/client.h"
#include "internal/cloud/registry.h"
#include "internal/discovery/responder.h"
#include "internal/eventplan/store.h"
#include "internal/handoff/store.h"
#include "internal/library/cloud.h"
#include "internal/pairing/pairing.h"
#include "internal/planshare/service.h"
#include "internal/monitor/monitor.h"
#include "internal/proxyenv/proxyenv.h"
#include "internal/settings/settings.h"
#include "internal/console/backups.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/consoles.h"
#include "internal/stage/house/house.h"
#include "internal/stage/people_store.h"
#include "internal/stage/service.h"
#include "internal/stageweb/handoff.h"
#include "internal/stageweb/stageweb.h"
#include "internal/telemetry/client.h"
#include "internal/toolsweb/planshares.h"
#include "internal/toolsweb/plotprint.h"
#include "internal/toolsweb/toolsweb.h"
#include "internal/updates/manager.h"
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

// The admin web server of a run, filled from the run's configuration and
// core.
std::shared_ptr<admin::Server> NewAdmin(const config::Config& cfg, const Core& core, const std::string& data_dir,
                                        const std::shared_ptr<base::Logger>& log, std::function<void()> restart) {
  auto srv = std::make_shared<admin::Server>();
  srv->Listen = cfg.Admin.Listen;
  srv->Password = cfg.Admin.Password;
  srv->Monitor = core.Monitor;
  srv->Log = log;
  srv->Policy = core.Policy;
  srv->Listeners = core.Testers;
  srv->State = core.Cache;
  if (core.Refresher) srv->RefreshState = [r = core.Refresher] { return r->Refresh(); };
  if (core.Journal) srv->NewestEntry = [j = core.Journal] { return j->Newest(); };
  srv->MCP = core.MCPHandler;
  if (!cfg.Path().empty()) {
    auto store = std::make_shared<settings::Store>();
    store->Path = cfg.Path();
    srv->Settings = store;
  }
  srv->Restart = std::move(restart);
  // Show mode is the stage's rack lock: settings wait for it like the band.
  if (core.Stage) {
    srv->RackLocked = [stage = core.Stage] { return stage->RackLocked && stage->RackLocked(); };
  }
  const char* app_key = std::getenv("TOVANEL_APP_KEY");
  srv->AppKey = app_key != nullptr ? app_key : "";
  srv->MacFile = (std::filesystem::path(data_dir) / "mac.json").string();
  srv->Edition = cfg.UI.Edition;
  srv->Units = cfg.UI.Units;
  srv->PowerRegion = cfg.UI.PowerRegion;
  srv->RoomQR = cfg.UI.RoomQR;
  srv->Hosts = cfg.Web.Hosts;
  srv->Services = core.ServicePlans;
  // An event of the day holds an automatic update back like a service.
  if (core.Events) {
    srv->ShowRunning = [events = core.Events](base::Time at) { return eventplan::RunningAt(*events, at); };
    srv->ShowsPlanned = [events = core.Events](base::Time from, base::Time to) {
      std::vector<admin::PlannedShow> out;
      for (const auto& e : events->Planned(from, to)) out.push_back(admin::PlannedShow{.Start = e.Start, .End = e.End});
      return out;
    };
  }
  srv->RundownReader = NewRundownReader(cfg);
  srv->Contacts = core.Contacts;
  // A rig profile captured from this console takes the band in use along.
  if (core.Stage) srv->BandFile = [stage = core.Stage] { return stage->File(); };
  // The Mac view tells the app whether the console is set up for its music.
  if (core.Stage) {
    srv->MacHouse = [stage = core.Stage]() -> base::Result<admin::Server::MacHouseState> {
      if (!stage->Assistant) return std::unexpected(base::NewError("no change service"));
      auto plan = stage::MacHouse(*stage);
      if (!plan) return std::unexpected(plan.error());
      return admin::Server::MacHouseState{.USBWords = plan->USBWords, .Ready = plan->Ready};
    };
  }
  // The stage pages over the core's stage service, which from now on
  // follows this server's edition and units.
  if (core.Stage && core.StagePages) {
    srv->Routes.push_back(stageweb::Routes(*core.StagePages));
    core.Web->Set(srv);
    // What a saved setup may name as its band: the file in use and those
    // the band chooser offers. The server owns this function, so it holds
    // the server by a plain pointer.
    srv->BandFiles = [stage = core.Stage, pages = core.StagePages, s = srv.get()] {
      std::vector<std::string> out;
      if (std::string now = stage->File(); !now.empty()) out.push_back(std::move(now));
      for (const stage::Candidate& c : stage::Candidates(*stage, stageweb::BandRoots(*pages, *s, *stage))) {
        out.push_back(c.Path);
      }
      return out;
    };
  }
  // The console reach remembers every console seen answering, so one gone
  // quiet can still be named.
  if (core.Stage && core.Stage->Consoles) {
    srv->RememberConsole = [records = core.Stage->Consoles](const admin::KnownConsole& c) {
      return records->Remember(c.Identity, c.Host, c.Name, c.Model, c.Hardware);
    };
    srv->LastKnownConsole = [records = core.Stage->Consoles](std::string_view host)
        -> std::optional<admin::KnownConsole> {
      auto [rec, ok] = records->LastKnown(host);
      if (!ok) return std::nullopt;
      return admin::KnownConsole{.Identity = rec.Identity,
                                 .Host = rec.Host,
                                 .Name = rec.Name,
                                 .Model = rec.Model,
                                 .Hardware = rec.Hardware,
                                 .LastSeen = rec.LastSeen};
    };
  }
  if (core.Backups) {
    srv->BackupName = [backups = core.Backups](const std::string& id) -> base::Result<std::string> {
      auto info = backups->Info(id);
      if (!info) return std::unexpected(info.error());
      return info->Name;
    };
  }
  // The handoff links' phone pages; without a stage service they answer
  // that handing off is not available.
  srv->Routes.push_back(stageweb::HandoffRoutes({.Stage = core.Stage,
                                                 // The switch as the Rooms page last set it; the
                                                 // server owns these routes, so it outlives them.
                                                 .RoomQR = [s = srv.get()] { return s->RoomQROn(); },
                                                 .Rooms = stageweb::HandoffRoomsOf(core.Stage),
                                                 .Texter = core.StagePages ? core.StagePages->Texter : nullptr,
                                                 // Asked on every handoff: a macro manager may come
                                                 // after the pages.
                                                 .LockRack = [c = &core](bool on) {
                                                   if (!c->LockRack || !c->Stage || !c->Stage->RackLocked) {
                                                     return false;
                                                   }
                                                   c->LockRack(on);
                                                   return c->Stage->RackLocked();
                                                 }}));
  // Show mode and the recent changes with their undo (changes.html).
  srv->Routes.push_back(admin::ShowRoutes(ShowPagesOf(core)));
  // The console tools' pages answer for themselves what they lack.
  toolsweb::Pages tools{.Backups = core.Backups, .Stage = core.Stage, .clock = nullptr};
  tools.Host = cfg.Console.Host;
  tools.Texter = core.StagePages ? core.StagePages->Texter : nullptr;
  for (const config::Listener& l : cfg.Listeners) tools.Listeners.push_back({l.Name, l.Address, l.VirtualName});
  srv->Routes.push_back(toolsweb::Routes(std::move(tools)));
  return srv;
}

// What the telemetry client asks of the web server: its install record,
// its counts, and the names reports must not carry followed by the
// configuration's. The client outlives the server, so it holds it weakly;
// the server's counts reach the services it doesn't hold through these
// functions, which the core outlives.
void WireTelemetry(telemetry::Client& c, const std::shared_ptr<admin::Server>& srv, const Core& core,
                   const config::Config& cfg) {
  if (core.Assistant) {
    srv->ChannelsInUse = [a = core.Assistant] {
      int64_t n = 0;
      if (auto memo = a->SharedModel()) {
        for (const auto& [path, strip] : memo->Model().Strips) {
          if (path.starts_with("/ch/") && strip.InUse()) n++;
        }
      }
      return n;
    };
  }
  if (srv->Pairings) {
    srv->PhonesPaired = [p = srv->Pairings] { return static_cast<int64_t>(p->Active().Sessions.size()); };
  }
  if (core.Stage) {
    srv->BandPeople = [stage = core.Stage] {
      std::vector<std::string> out;
      if (auto file = stage->Load()) {
        for (const band::Musician& m : file->Musicians) out.push_back(m.Name);
      }
      return out;
    };
  }
  std::weak_ptr<admin::Server> weak = srv;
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

}  // namespace

std::string_view Version() { return build::kVersion; }

base::Error Run(std::stop_token stop, const config::Config& cfg, std::shared_ptr<base::Logger> log) {
  return RunWith(std::move(stop), cfg, std::move(log), RunOptions{});
}

base::Error RunWith(std::stop_token stop, const config::Config& given, std::shared_ptr<base::Logger> log,
                    const RunOptions& opts) {
  if (!log) log = base::DiscardLogger();
  config::Config cfg = given;
  std::string data_dir = cfg.DataDir();
  DefaultCloudURL(cfg, data_dir);
  // Error lines become reports too (sent only once someone opted in); every
  // part of the run logs through the wrapped logger.
  Telemetry tel = NewTelemetry(cfg, data_dir, log, Version());
  log = tel.Log;
  auto st = std::make_shared<RunState>(std::move(stop), log);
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
    for (const std::string& name : base::RemoveStrayTemps(dir)) {
      log->Info("removed a file an interrupted write left", {{"path", dir + "/" + name}});
    }
  }

  if (auto err = proxyenv::Configure({cfg.Cloud.Proxy, cfg.Cloud.ProxyUser, cfg.Cloud.ProxyPassword})) {
    log->Warn("cloud.proxy: not used", {{"error", err}});
  }
  if (auto [proxy, from] = proxyenv::For(config::kCloudOrigin); !proxy.empty()) {
    log->Info(fmt::format("{} through a proxy", config::kCloudHost),
              {{"proxy", proxy}, {"from", from}, {"login", proxyenv::HasLogin()}});
  }

  log->Info("tovanel starting", {{"version", Version()},
                                 {"console", cfg.Console.Host},
                                 {"native_port", cfg.Console.NativePort},
                                 {"listeners", cfg.Listeners.size()}});

  auto vstore = std::make_shared<virtualwing::Store>(data_dir + "/virtual");
  if (base::Error err = base::EnsureDir(vstore->Dir, 0750)) {
    log->Warn("virtual WING: the folder of virtual consoles can't be made", {{"error", err}});
  }
  if (base::Error err = AskAtStartup(st->Stop.Token(), cfg, *vstore, log)) {
    // Stopped while asking: a stop like any other, not a failure of the run.
    if (st->Stop.StopRequested() && base::Is(err, base::ErrStopped)) {
      return finish(st->Restart.load() ? ErrRestart : base::Error{});
    }
    return finish(err);
  }
  Virtual on = StartVirtual(st->Stop.Token(), cfg, *vstore, log);
  const config::Config& run_cfg = on.Config;

  auto built = BuildCoreWith(st->Stop.Token(), run_cfg, data_dir, log, false,
                             on.Runner ? on.Runner->Wing.VirtualOf() : std::string());
  if (!built) {
    if (!on.Runner) return finish(built.error());
    log->Error("virtual WING: Tovanel couldn't start on it; back on the real console",
               {{"id", on.Runner->Wing.ID}, {"error", built.error()}});
    (void)vstore->ClearActive();
    return finish(ErrRestart);
  }
  core = std::move(*built);
  // Before the telemetry client is served: its worker is the only caller.
  tel.Client->Names = ScrubNames(cfg, core->Contacts);

  // The stores the live console and every planning show share.
  Shared shared = BuildShared(run_cfg, data_dir, core->Stage != nullptr, log);
  UseShared(shared, *core, nullptr);
  // New links and codes carry the rig's id, as people.json's do.
  auto prefix = [web = core->Web] {
    auto srv = web->Get();
    return srv ? srv->LinkTokenPrefix() : std::string();
  };
  if (shared.Handoffs) shared.Handoffs->TokenPrefix = prefix;
  if (shared.Pairings) shared.Pairings->CodePrefix = prefix;

  plans = Plans::New(st->Stop.Token(), run_cfg, data_dir, restart, log);
  plans->SetShared(shared);

  std::vector<Service> services = core->Services;
  if (shared.Sync) services.push_back(LibrarySyncService(shared.Sync, log));
  services.push_back(ServiceOf("telemetry", tel.Client));
  if (on.Runner) services.push_back(ServiceOf("virtual WING", on.Runner));

  if (run_cfg.Web.Enabled()) {
    log->Warn("web: the browser console isn't in this build; web.listen is not served",
              {{"listen", run_cfg.Web.Listen}});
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
    services.push_back(ServiceOf("discovery responder", responder));
  }

  std::shared_ptr<admin::Server> srv;
  // The handler the cloud link relays to. Its routes hold what holds the
  // link, so the link reaches it weakly and this run owns it: it goes when
  // the run ends, and all it holds with it.
  std::shared_ptr<httpd::Handler> relayed;
  // The paired phones' gate the cloud link hands their requests to, held
  // the same way.
  std::shared_ptr<httpd::Handler> paired;
  if (run_cfg.Admin.Enabled()) {
    // The stage plot's publisher, hooked in before the stage pages take
    // their copy of the hooks; its cloud client and server follow below,
    // before anything runs.
    auto plots = std::make_shared<toolsweb::PlotPublisher>();
    plots->Stage = core->Stage;
    plots->Log = log;
    std::weak_ptr<toolsweb::PlotPublisher> weak_plots = plots;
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
        core->StagePages->Shared = [weak_shares](std::string_view id) -> base::Result<stageweb::SharedPlan> {
          auto s = weak_shares.lock();
          if (!s) return std::unexpected(base::NewError("no plans have been shared with this Tovanel"));
          auto got = s->Shared(id);
          if (!got) return std::unexpected(got.error());
          return stageweb::SharedPlan{.Kind = got->Share.Kind, .Title = got->Share.Title, .Data = got->Data};
        };
      }
    }
    srv = NewAdmin(run_cfg, *core, data_dir, log, restart);
    if (core->Stage) srv->BandMixes = [stage = core->Stage] { return BandMixesOf(*stage); };
    if (core->Stage && core->Stage->People) {
      srv->MixLinks = [people = core->Stage->People] {
        std::vector<cloud::Link> out;
        for (const stage::MixLink& l : people->Valid()) out.push_back({.Path = "/m/" + l.Token, .Expires = l.Expires});
        return out;
      };
    }
    plots->Server = srv.get();
    srv->Routes.push_back(toolsweb::PrintRoutes(plots));
    srv->Routes.push_back(toolsweb::PlanShareRoutes({.Sharing = toolsweb::PlanSharingOf(shares)}));
    UseShared(shared, *core, srv.get());
    srv->Telemetry = [c = tel.Client] { return c; };
    WireTelemetry(*tel.Client, srv, *core, cfg);
    srv->PlanSessions = [plans](const std::string& id, bool reopen) { return plans->Handler(id, reopen); };
    srv->Planning = plans->LiveManager();
    plans->SetLiveAdmin(srv.get());
    if (run_cfg.Assistant.On()) {
      srv->Virtual = VirtualManager(vstore, std::make_shared<VirtualHost>(vstore, restart), on.Runner, *core,
                                    data_dir, srv.get(), log);
    }
    // The real console is the starting configuration's, also on a virtual one.
    srv->Routes.push_back(toolsweb::VirtualRoutes({.Tools = {.Backups = core->Backups, .Stage = core->Stage, .clock = nullptr},
                                                   .Asked = AskedAnswer,
                                                   .RealHost = cfg.Console.Host}));
    auto upd = NewUpdates(data_dir, !srv->AppKey.empty(), log, Version());
    // A roll-back keeps the data folder as it was, in its backups folder.
    upd->Backup = [data_dir](std::string_view label) {
      return updates::BackupData(data_dir, data_dir + "/backups", label, base::Now());
    };
    // The server holds the manager, so the manager holds the server weakly.
    upd->Blocks = [weak = std::weak_ptr<admin::Server>(srv)](base::Time at) -> std::vector<updates::Block> {
      if (auto s = weak.lock()) return s->UpdateBlocks(at);
      return {};
    };
    upd->Spans = [weak = std::weak_ptr<admin::Server>(srv)](base::Time at) -> std::vector<updates::Span> {
      if (auto s = weak.lock()) return s->UpdateSpans(at);
      return {};
    };
    srv->Updates = upd;
    services.push_back(ServiceOf("updates", upd));

    if (run_cfg.Phones.LocalOn()) {
      services.push_back(ServiceOf("phone site", PhoneSite::New(*srv, run_cfg.Phones.Listen, data_dir, log)));
    }

    // The registration exists without a cloud link, so a mixer can be
    // registered before it has one.
    auto registry = std::make_shared<cloud::Registry>();
    registry->Dir = RegistrationDir(data_dir);
    registry->Base = cloud::BaseOf(run_cfg.Cloud.URL);
    if (registry->Base.empty()) registry->Base = cloud::BaseOf(config::kCloudConnectURL);
    registry->Log = log;
    srv->Registry = registry;
    // Beta reports go where the rig's registration signs in.
    srv->BetaOrigin = registry->Base;
    std::shared_ptr<cloud::Client> link;
    if (!run_cfg.Cloud.URL.empty()) {
      link = std::make_shared<cloud::Client>();
      link->URL = run_cfg.Cloud.URL;
      link->Key = run_cfg.Cloud.Key;
      link->Name = run_cfg.Proxy.Name;
      link->Registry = registry;
      link->Log = log;
      relayed = std::make_shared<httpd::Handler>(srv->Handler());
      link->Handler = [weak = std::weak_ptr<httpd::Handler>(relayed)](httpd::ResponseWriter& w, httpd::Request& r) {
        if (auto h = weak.lock()) return (*h)(w, r);
        httpd::WriteError(w, "Tovanel is stopping", 503);
      };
      paired = std::make_shared<httpd::Handler>(srv->PhoneHandler(false));
      link->Phone = [weak = std::weak_ptr<httpd::Handler>(paired)](httpd::ResponseWriter& w, httpd::Request& r) {
        if (auto h = weak.lock()) return (*h)(w, r);
        httpd::WriteError(w, "Tovanel is stopping", 503);
      };
      link->Mark = admin::MarkRelayed;
      link->Links = [s = srv.get()] { return s->CloudLinks(); };
      srv->Cloud = admin::CloudLinkOf(link);
      if (shared.Sync) {
        shared.Sync->Auth = [link](std::stop_token st) {
          return link->Bearer(base::Context(std::move(st)).WithTimeout(std::chrono::seconds(60)));
        };
      }
    }
    if (link && run_cfg.Cloud.Tunnel) {
      auto tunnel = TunnelSite::New(*srv, run_cfg.Cloud.Cloudflared, data_dir, log);
      if (!tunnel) {
        log->Warn(fmt::format("tunnel: off: phones connect through {}", config::kCloudHost),
                  {{"error", tunnel.error()}});
      } else {
        link->OnTunnel = [t = *tunnel](const std::string& host, const std::string& token, const std::string& err) {
          t->Set(host, token, err);
        };
        link->TunnelPort = [t = *tunnel] { return t->Port(); };
        srv->Tunnel = admin::TunnelOf(std::shared_ptr<tunnel::Supervisor>(*tunnel, &(*tunnel)->Supervisor()));
        srv->TunnelDir = data_dir;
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
      if (link) link->OnPlans = [weak_shares] {
        if (auto s = weak_shares.lock()) s->Nudge();
      };
      services.push_back(ServiceOf("plan shares", shares));
    }
    if (link) services.push_back(ServiceOf("cloud link", link));
    services.push_back(ServiceOf("admin", srv));
  }

  if (opts.OnBuilt) opts.OnBuilt(Built{.Core = core.get(), .Admin = srv, .Plans = plans});

  plans->Reopen();

  base::Error err = RunAll(st->Stop.Token(), services);
  if (st->Restart.load()) return finish(ErrRestart);
  if (!err) log->Info("tovanel stopped");
  return finish(err);
}

}  // namespace tovanel::app
