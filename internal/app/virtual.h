#pragma once
// The engine on a virtual console: a stored console copy running on a
// simulator on loopback in place of the real console, for a whole run.
//
//   auto v = app::StartVirtual(stop, cfg, store, log);   // after Startup::Ask
//   // build the run from v.Config; serve v.Runner among the run's services
//
// Switching never rebuilds anything in place: SwitchTo and SwitchBack only
// write or remove the store's active marker and restart the run, and the
// next run is built against whatever StartVirtual then finds.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "internal/app/startup.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/config/config.h"
#include "internal/virtualwing/manager.h"
#include "internal/virtualwing/runner.h"
#include "internal/virtualwing/store.h"

namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::settings {
class Current;
}

namespace tovanel::app {

struct Core;

struct Virtual {
  config::Config Config;                        // the run's configuration
  std::shared_ptr<virtualwing::Runner> Runner;  // none on the real console
};

// Starts the virtual console the store marks active and gives the run's
// configuration on it; the configuration unchanged and no runner when none
// is marked, or when the marked one can't serve (the marker is then
// removed and the run goes on with the real console).
Virtual StartVirtual(std::stop_token stop, const config::Config& cfg, virtualwing::Store& store,
                     std::shared_ptr<base::Logger> log);

// cfg pointed at the running virtual console: the console at the runner's
// loopback ports, each listener keeping the ports apps know (the configured
// console ports when it names none) and announcing the virtual console's
// name, no subscriptions, the journal and band file in the virtual console's
// data folder, and its edition when it recorded a valid one.
config::Config VirtualConfig(const config::Config& cfg, const virtualwing::Runner& r);

// The engine's side of the virtual-console page: switching is a marker and
// a restart of the run. A switch is recorded as chosen in startup (the
// process's), so the next run does not ask about it.
class VirtualHost final : public virtualwing::Host {
 public:
  VirtualHost(std::shared_ptr<virtualwing::Store> store, std::function<void()> restart,
              std::shared_ptr<app::Startup> startup)
      : store_(std::move(store)), restart_(std::move(restart)), startup_(std::move(startup)) {}

  base::Error SwitchTo(const std::string& id, const virtualwing::RealConsole& real) override;
  base::Error SwitchBack() override;

 private:
  std::shared_ptr<virtualwing::Store> store_;
  std::function<void()> restart_;
  std::shared_ptr<app::Startup> startup_;  // never null
};

// What outlives a run (app.h): the threads of the live console's copies,
// and what the start-up question keeps for the process.
struct Lasting {
  std::shared_ptr<virtualwing::Jobs> Copies = std::make_shared<virtualwing::Jobs>();
  std::shared_ptr<app::Startup> Startup = std::make_shared<app::Startup>();
};

// The live console's identity as the session monitor knows it; Known false
// and empty texts before it has one.
virtualwing::LiveConsole ConsoleNames(const monitor::Monitor* m);

// The virtual-console service of the live web server, with the edition as
// settings have it now (none: no edition). Its copies run on a Jobs of its
// own until the caller hands it the process's (Lasting::Copies).
std::shared_ptr<virtualwing::Manager> VirtualManager(std::shared_ptr<virtualwing::Store> store,
                                                     std::shared_ptr<VirtualHost> host,
                                                     std::shared_ptr<virtualwing::Runner> active, const Core& core,
                                                     const std::string& data_dir,
                                                     std::shared_ptr<const settings::Current> settings,
                                                     std::shared_ptr<base::Logger> log);

// On a virtual console, a band put on stage is the virtual console's, kept
// in its folder (the stage pages' BandFor through m); on the real console
// the pages keep writing the live configuration.
void UseVirtualBands(Core& core, const std::shared_ptr<virtualwing::Manager>& m, bool on_virtual);

}  // namespace tovanel::app
