#pragma once
// The live console's core: everything that stands between one console and
// the rest of the engine. The session monitor, the connection and audit
// logs, the console rate limiter, the subscription hub with its delivery
// targets, the state cache with its reader and refresher, the change
// service's companions (console client, locks and the lock guard, backups
// with the first automatic backup, meters) and, per configured listener, a
// native relay, an OSC relay and a discovery target.
//
//   auto core = app::BuildCoreWith(stop, cfg, cfg.DataDir(), log, false, "");
//   if (!core) return core.error();
//   ... services.insert(services.end(), (*core)->services.begin(), (*core)->services.end());
//   app::RunAll(stop, services);
//   (*core)->Close();
//
// The builder starts only the delivery targets and the first-backup thread;
// the caller serves `services`, gives `targets` to the discovery responder
// and, once the services have stopped, calls Close.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/admin/server.h"
#include "internal/app/runner.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/config/config.h"
#include "internal/console/backups.h"
#include "internal/console/client.h"
#include "internal/discovery/responder.h"
#include "internal/locks/locks.h"
#include "internal/meters/meters.h"
#include "internal/monitor/monitor.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"
#include "internal/ratelimit/ratelimit.h"
#include "internal/relay/relay.h"
#include "internal/relay/tcp.h"
#include "internal/relay/udp.h"
#include "internal/state/cache.h"
#include "internal/state/refresher.h"
#include "internal/subs/hub.h"
#include "internal/subs/target.h"

namespace tovanel::app {

// How often the first automatic backup is tried until it is done.
inline constexpr base::Duration kFirstBackupEvery = std::chrono::seconds(30);

struct Core {
  config::Config cfg;
  bool planning = false;
  bool virtual_ = false;
  std::string virtualOf;
  std::shared_ptr<base::Logger> log;
  std::shared_ptr<const policy::Policy> pol;
  std::shared_ptr<monitor::Monitor> mon;
  std::shared_ptr<subs::Hub> hub;
  std::shared_ptr<state::Cache> cache;          // absent when state.enabled is false
  std::shared_ptr<state::Refresher> refresher;  // absent with the cache
  std::shared_ptr<ratelimit::Limiter> consoleLimit;  // absent when console.max_rate is 0
  // Answers a bare read from the cache while the subscription is healthy.
  std::function<std::optional<osc::Message>(const osc::Message&)> cachedRead;
  std::function<void(const relay::Message&)> onOSC;
  std::function<void(const relay::Session&)> onSession;
  std::function<void(const relay::Session&)> onWingEdit;

  // The change service's companions (built when the assistant is on and the
  // cache exists).
  std::shared_ptr<console::Client> consoleClient;
  std::shared_ptr<locks::Store> locks;
  std::shared_ptr<console::Backups> backups;
  std::shared_ptr<meters::Client> meterClient;  // absent when meters are off

  // The handler of the engine's own "/proxy/" addresses; empty while the
  // engine has no triggers to offer (the relays then answer that they aren't
  // available).
  relay::LocalFunc local;

  std::vector<Service> services;
  // The relays among the services, per listener in order.
  std::vector<std::shared_ptr<relay::TCP>> nativeRelays;
  std::vector<std::shared_ptr<relay::UDP>> oscRelays;
  std::map<std::string, admin::PolicyListener> testers;
  std::vector<discovery::Target> targets;
  std::vector<std::function<void()>> closers;

  Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core();

  // The console's native-protocol and OSC addresses, "host:port" each (the
  // host in brackets when it holds a colon).
  std::pair<std::string, std::string> Upstreams() const;

  // Adds one listener's native relay, OSC relay and discovery target.
  void Listen(const config::Listener& l);

  // Runs the closers, last first, once.
  void Close();

 private:
  friend base::Result<std::unique_ptr<Core>> BuildCoreWith(std::stop_token, const config::Config&,
                                                           const std::string&, std::shared_ptr<base::Logger>,
                                                           bool, std::string);
  base::Error buildCompanions(std::stop_token stop, const std::string& dataDir);

  // The first automatic backup's thread and its own stop.
  std::unique_ptr<ChildStop> firstBackupStop_;
  std::jthread firstBackup_;
  // Delivery targets, kept until the core is closed.
  std::vector<std::shared_ptr<subs::Target>> subTargets_;
};

// Builds the core of one console. stop bounds the delivery targets and the
// first-backup thread; dataDir is the run's data directory; planning is set
// for a planning session's core; virtualOf names a virtual console's origin
// (empty for the real console). On failure whatever was built is closed and
// only the error comes back.
base::Result<std::unique_ptr<Core>> BuildCoreWith(std::stop_token stop, const config::Config& cfg,
                                                  const std::string& dataDir, std::shared_ptr<base::Logger> log,
                                                  bool planning, std::string virtualOf);

// The refusal of the native relay for a role without WING Edit.
std::string WingEditRefusal(std::string_view role);

}  // namespace tovanel::app
