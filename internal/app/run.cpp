#include <atomic>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "internal/admin/server.h"
#include "internal/app/app.h"
#include "internal/app/core.h"
#include "internal/app/runner.h"
#include "internal/base/files.h"
#include "internal/discovery/responder.h"
#include "internal/monitor/monitor.h"
#include "internal/proxyenv/proxyenv.h"
#include "internal/settings/settings.h"
#include "internal/stage/people_store.h"
#include "internal/stage/service.h"
#include "internal/stageweb/stageweb.h"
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
  auto finish = [&](base::Error err) {
    st->Stop.RequestStop();
    if (core) core->Close();
    return err;
  };

  std::string data_dir = cfg.DataDir();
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

  auto built = BuildCoreWith(st->Stop.Token(), cfg, data_dir, log, false, "");
  if (!built) return finish(built.error());
  core = std::move(*built);

  std::vector<Service> services = core->Services;

  if (cfg.Web.Enabled()) {
    log->Warn("web: the browser console isn't in this build; web.listen is not served",
              {{"listen", cfg.Web.Listen}});
  }

  if (cfg.Proxy.Answers()) {
    auto responder = std::make_shared<discovery::Responder>();
    responder->Port = static_cast<int>(cfg.Console.NativePort);
    responder->Targets = core->Targets;
    responder->ConsoleHost = cfg.Console.Host;
    responder->ConsolePort = static_cast<int>(cfg.Console.NativePort);
    responder->Log = log;
    services.push_back(ServiceOf("discovery responder", responder));
  }

  if (cfg.Admin.Enabled()) services.push_back(ServiceOf("admin", NewAdmin(cfg, *core, data_dir, log, restart)));

  base::Error err = RunAll(st->Stop.Token(), services);
  if (st->Restart.load()) return finish(ErrRestart);
  if (!err) log->Info("tovanel stopped");
  return finish(err);
}

}  // namespace tovanel::app
