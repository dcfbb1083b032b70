#pragma once
// The updater as the desktop app runs it: its waits on the workers, its
// state and alerts on the main loop, its timers the loop's, its requests to
// the engine's current address with this run's app key, staging and the
// watchdog on the app's own folders.
//
//   auto host = DesktopHost({.loop = &loop, .workers = &workers, .engine = engine, .paths = &paths});
//   host.shell = shell;  host.notify = ...;  host.quit = [&] { app.Quit(); };
//   auto updater = Updater::Make(std::move(host));
//   loop.Post([=] { updater->Start(); });

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "internal/appupdate/updater.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::appcore {
class MainLoop;
class Workers;
}  // namespace tovanel::appcore

namespace tovanel::appengine {
class Engine;
class Paths;
}  // namespace tovanel::appengine

namespace tovanel::appupdate {

struct DesktopParts {
  appcore::MainLoop* loop = nullptr;
  appcore::Workers* workers = nullptr;
  std::weak_ptr<appengine::Engine> engine{};
  const appengine::Paths* paths = nullptr;
  std::string app{};  // the running bundle; empty: the one this program runs from
  int32_t pid = 0;    // the process the watchdog waits for; 0: this one
  std::stop_token stop{};  // the app's quit: ends the requests to the engine in flight
  // The app's proxy choice for the downloads; none: the environment's.
  std::shared_ptr<const proxyenv::Proxies> proxies{};
};

// Everything but the window layer's functions (shell, notify, open,
// askText, showText, directCheck) and quit.
UpdaterHost DesktopHost(const DesktopParts& parts);

}  // namespace tovanel::appupdate
