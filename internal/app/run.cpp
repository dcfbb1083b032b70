#include <atomic>

#include <fmt/format.h>

#include "internal/app/app.h"
#include "internal/app/core.h"
#include "internal/app/runner.h"
#include "internal/discovery/responder.h"
#include "internal/proxyenv/proxyenv.h"
#include "tovanel_version.h"

namespace tovanel::app {

namespace {

// What outlives the building thread's view of a run: the run's stop and the
// restart flag, reached by the restart operation from any thread.
struct RunState {
  explicit RunState(std::stop_token parent, std::shared_ptr<base::Logger> l) : stop(std::move(parent)), log(std::move(l)) {}
  ChildStop stop;
  std::atomic<bool> restart{false};
  std::shared_ptr<base::Logger> log;
};

}  // namespace

std::string_view Version() { return build::kVersion; }

base::Error Run(std::stop_token stop, const config::Config& cfg, std::shared_ptr<base::Logger> log) {
  if (!log) log = base::DiscardLogger();
  auto st = std::make_shared<RunState>(std::move(stop), log);
  // Asked for by the settings pages; safe from any thread, more than once.
  [[maybe_unused]] std::function<void()> restart = [w = std::weak_ptr<RunState>(st)] {
    auto s = w.lock();
    if (!s) return;
    s->log->Warn("tovanel restarting to apply settings");
    s->restart.store(true);
    s->stop.RequestStop();
  };
  std::unique_ptr<Core> core;
  auto finish = [&](base::Error err) {
    st->stop.RequestStop();
    if (core) core->Close();
    return err;
  };

  std::string dataDir = cfg.DataDir();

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

  auto built = BuildCoreWith(st->stop.Token(), cfg, dataDir, log, false, "");
  if (!built) return finish(built.error());
  core = std::move(*built);

  std::vector<Service> services = core->services;

  if (cfg.Web.Enabled()) {
    log->Warn("web: the browser console isn't in this build; web.listen is not served",
              {{"listen", cfg.Web.Listen}});
  }

  if (cfg.Proxy.Answers()) {
    auto responder = std::make_shared<discovery::Responder>();
    responder->Port = static_cast<int>(cfg.Console.NativePort);
    responder->Targets = core->targets;
    responder->ConsoleHost = cfg.Console.Host;
    responder->ConsolePort = static_cast<int>(cfg.Console.NativePort);
    responder->Log = log;
    services.push_back(ServiceOf("discovery responder", responder));
  }

  base::Error err = RunAll(st->stop.Token(), services);
  if (st->restart.load()) return finish(ErrRestart);
  if (!err) log->Info("tovanel stopped");
  return finish(err);
}

}  // namespace tovanel::app
