/*
 * Builds the UpdaterHost through which the updater reaches the desktop: its callbacks run on the
 * loop and the workers, talk to the engine, stage an order and launch the watchdog. Versions,
 * folders and environment settings are read once, while this function runs. The callbacks keep
 * plain pointers to the loop, the workers and the paths, so these must outlive the host; the
 * engine is held weakly and may go first.
 */
#include "internal/appupdate/desktop.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "internal/appcore/build.h"
#include "internal/appcore/mainloop.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/engine.h"
#include "internal/appengine/paths.h"
#include "internal/appupdate/staging.h"
#include "internal/appupdate/updates.h"
#include "internal/appupdate/watchdog.h"

namespace tovanel::appupdate {

namespace {

// Keeps an unset variable apart from one set to empty text.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

UpdaterHost DesktopHost(const DesktopParts& p) {
  UpdaterHost h;
  auto* loop = p.loop;
  auto* workers = p.workers;
  auto engine = p.engine;
  const appengine::Paths* paths = p.paths;
  h.onMain = [loop](std::function<void()> fn) {
    // On the loop already, fn runs in place and is done before onMain returns.
    if (loop->OnLoop()) {
      fn();
    } else {
      loop->Call(fn);
    }
  };
  h.background = [workers](std::function<void()> fn) { workers->Run([fn = std::move(fn)](std::stop_token) { fn(); }); };
  h.after = [loop](base::Duration d, std::function<void()> fn) { loop->After(d, std::move(fn)); };
  h.every = [loop](base::Duration first, base::Duration period, std::function<void()> fn) {
    loop->Every(first, period, std::move(fn));
  };
  h.engineChild = [engine] {
    // Once the engine is gone, lock gives null: there is no child then, and stopEngine does
    // nothing.
    auto e = engine.lock();
    return e != nullptr && e->HasProcess();
  };
  h.stopEngine = [engine] {
    if (auto e = engine.lock()) e->Stop();
  };
  h.call = [paths, stop = p.stop](const std::string& path, const std::string& method,
                                  const std::optional<std::string>& body) {
    // Address and key are asked for on each request, unlike the adminURL and appKey stored below.
    return Updater::Call(paths->AdminURL(), appengine::Engine::AppKey(), path, method, body, stop);
  };
  h.adminURL = paths->AdminURL();
  h.appKey = appengine::Engine::AppKey();
  h.updatesDir = paths->Support() + "/Updates";
  h.logsDir = paths->Logs();
  std::string app = p.app;
  if (app.empty()) app = appcore::Build::BundlePath().value_or("");
  auto info = appcore::Build::ReadInfo(app + "/Contents/Info.plist");
  h.appVersion = Updates::Current(info);
  h.buildFull = appcore::Build::Full(info);
  auto home = env("TOVANEL_HOME");
  // An empty TOVANEL_HOME counts as unset, so it does not make this a test copy.
  h.testCopy = home && !home->empty();
  std::string bundleID = info.contains("CFBundleIdentifier") ? info.at("CFBundleIdentifier") : "";
  auto verifier = std::make_shared<UpdateVerifier>(UpdateVerifier::FromEnvironment());
  StageHost stage{.app = app, .updatesDir = h.updatesDir, .bundleID = bundleID, .testCopy = h.testCopy,
                  .verifier = *verifier, .system = Updates::System(), .proxies = p.proxies};
  h.stage = [stage](const UpdateOrder& order) { return Stage(order, stage); };
  // A pid of 0 in the parts stands for this process.
  JobInputs inputs{.pid = p.pid != 0 ? p.pid : int32_t(::getpid()), .app = app, .updatesDir = h.updatesDir, .logsDir = h.logsDir,
                   .current = h.appVersion, .wait = env("TOVANEL_UPDATE_WAIT"), .testCopy = h.testCopy};
  // mutable, because each launch refreshes two of the captured inputs: health holds only if the
  // engine still exists and its config file is there at that moment, and the admin address may
  // have changed since the host was built. With ec given, exists reports a failure as false and
  // does not throw.
  h.launchWatchdog = [inputs, engine, paths](const UpdateOrder& order, const std::string& staged) mutable {
    std::error_code ec;
    inputs.health = !engine.expired() && std::filesystem::exists(paths->Config(), ec);
    inputs.adminURL = paths->AdminURL();
    return LaunchWatchdog({.dir = inputs.updatesDir,
                           .job = JobFor(order.version, staged, inputs),
                           .environment = CurrentEnviron()});
  };
  return h;
}

}  // namespace tovanel::appupdate
