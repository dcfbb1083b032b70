#include <atomic>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "internal/admin/server.h"
#include "internal/app/adapters.h"
#include "internal/app/app.h"
#include "internal/app/core.h"
#include "internal/app/plans.h"
#include "internal/app/runner.h"
#include "internal/app/startup.h"
#include "internal/app/virtual.h"
#include "internal/base/files.h"
#include "internal/discovery/responder.h"
#include "internal/monitor/monitor.h"
#include "internal/proxyenv/proxyenv.h"
#include "internal/settings/settings.h"
#include "internal/stage/people_store.h"
#include "internal/stage/service.h"
#include "internal/stageweb/gear.h"
#include "internal/stageweb/stageweb.h"
#include "internal/telemetry/client.h"
#include "internal/texting/texting.h"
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
  const char* app_key = std::getenv("TOVANEL_APP_KEY");
  srv->AppKey = app_key != nullptr ? app_key : "";
  srv->MacFile = (std::filesystem::path(data_dir) / "mac.json").string();
  srv->Edition = cfg.UI.Edition;
  srv->Units = cfg.UI.Units;
  srv->PowerRegion = cfg.UI.PowerRegion;
  srv->Hosts = cfg.Web.Hosts;
  srv->Services = core.ServicePlans;
  if (core.Stage) {
    stageweb::Pages pages{.Stage = core.Stage, .Console = {}};
    // The console whose record keeps its own default floorplan: known by its
    // name and serial number while the monitor reaches it.
    if (core.Monitor) {
      pages.Console = [mon = core.Monitor]() -> std::optional<stageweb::ConnectedConsole> {
        auto [id, ok] = mon->ConsoleIdentity();
        if (!ok || id.Serial.empty()) return std::nullopt;
        return stageweb::ConnectedConsole{.Identity = id.Name + " " + id.Serial, .Name = id.Name};
      };
    }
    // Imports link gear kinds to boxes and rooms through the catalogue the
    // floorplan page uses.
    pages.GearLinks = stageweb::GearLinks;
    // The events edition's current gig comes from the core's event plans.
    pages.Events = EventOccasions(core.Events);
    // Texts for people's phones go to the run's outbox file; none leaves
    // the machine.
    auto texter = std::make_shared<texting::Mock>();
    texter->File = (std::filesystem::path(data_dir) / "texts-outbox.jsonl").string();
    pages.Texter = texter;
    srv->Routes.push_back(stageweb::Routes(std::move(pages)));
    // New mix links carry the rig's id, so the cloud service can route them
    // to this engine.
    if (core.Stage->People) {
      core.Stage->People->TokenPrefix = [w = std::weak_ptr<admin::Server>(srv)] {
        auto s = w.lock();
        return s ? s->LinkTokenPrefix() : std::string();
      };
    }
  }
  return srv;
}

}  // namespace

std::string_view Version() { return build::kVersion; }

base::Error Run(std::stop_token stop, const config::Config& cfg, std::shared_ptr<base::Logger> log) {
  if (!log) log = base::DiscardLogger();
  std::string data_dir = cfg.DataDir();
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

  plans = Plans::New(st->Stop.Token(), run_cfg, data_dir, restart, log);

  std::vector<Service> services = core->Services;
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

  if (run_cfg.Admin.Enabled()) {
    auto srv = NewAdmin(run_cfg, *core, data_dir, log, restart);
    srv->Telemetry = [c = tel.Client] { return c; };
    srv->PlanSessions = [plans](const std::string& id, bool reopen) { return plans->Handler(id, reopen); };
    plans->SetLiveAdmin(srv.get());
    services.push_back(ServiceOf("admin", srv));
  }

  plans->Reopen();

  base::Error err = RunAll(st->Stop.Token(), services);
  if (st->Restart.load()) return finish(ErrRestart);
  if (!err) log->Info("tovanel stopped");
  return finish(err);
}

}  // namespace tovanel::app
