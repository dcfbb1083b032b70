#include "cmd/tovanel-app/cli.h"

#include <signal.h>

#include <ostream>
#include <thread>

#include "internal/appcore/build.h"
#include "internal/appcore/mainloop.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/engine.h"
#include "internal/appengine/paths.h"
#include "internal/base/flags.h"
#include "internal/base/log.h"

namespace tovanel::appcmd {

namespace {

// Until the window layer is there, the app is its supervisor alone: it
// starts the engine, logs what it learns of it, and stops it when asked to
// end (SIGINT, SIGTERM).
int supervise() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked before any thread is made, so each one inherits it and the
  // signals reach only the waiter below.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto log = base::NewLogger("info", "text", base::FdOutput(2));
  appcore::MainLoop loop;
  appcore::Workers workers;
  const appengine::Paths& paths = appengine::Paths::Default();
  auto engine = appengine::Engine::Make(loop, workers, paths);
  engine->log = log;
  engine->state.Observe([log](const appengine::EngineState& s) {
    log->Info("engine: state", {{"state", s.String()}});
  });
  engine->runningVersion.Observe([log](const std::optional<std::string>& v) {
    log->Info("engine: running version", {{"version", v.value_or("")}});
  });
  engine->consoleName.Observe([log](const std::string& name) { log->Info("engine: console", {{"name", name}}); });
  log->Info("tovanel-app starting", {{"support", paths.Support()}, {"engine", paths.Engine()}});

  std::jthread waiter([&loop, &engine, set](std::stop_token) {
    int sig = 0;
    sigwait(&set, &sig);
    loop.Post([&engine] { engine->Stop(); });
  });
  std::stop_source stop;
  loop.Post([&] { engine->Start(); });
  // The loop ends once the stop has run.
  std::jthread main([&loop, &stop](std::stop_token) { loop.Serve(stop.get_token()); });
  waiter.join();
  loop.Call([] {});  // the stop, posted before this, has run
  stop.request_stop();
  main.join();
  log->Info("tovanel-app stopped");
  return 0;
}

}  // namespace

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs("tovanel-app");
  bool version = false;
  fs.Switch("version", &version, "print the app's version and build, then end");
  if (fs.Parse(args, err) != base::FlagSet::kOK) return 2;
  if (version) {
    out << appcore::Build::Line(appcore::Build::MainInfo()) << "\n";
    return 0;
  }
  return supervise();
}

}  // namespace tovanel::appcmd
