#pragma once
// The live console's core: everything that stands between one console and
// the rest of the engine. The session monitor, the connection and audit
// logs, the console rate limiter, the subscription hub with its delivery
// targets, the state cache with its reader and refresher, the change
// service with its undo journal and companions (console client, locks and
// the lock guard, backups with the first automatic backup, meters) and, per
// configured listener, a native relay, an OSC relay and a discovery target.
//
//   auto core = app::BuildCoreWith(stop, cfg, cfg.DataDir(), log, false, "");
//   if (!core) return core.error();
//   ... services.insert(services.end(), (*core)->Services.begin(), (*core)->Services.end());
//   app::RunAll(stop, services);
//   (*core)->Close();
//
// The builder starts only the delivery targets and the first-backup thread;
// the caller serves `Services`, gives `Targets` to the discovery responder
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

#include "internal/app/budget.h"
#include "internal/app/runner.h"
#include "internal/app/stage.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/config/config.h"
#include "internal/console/backups.h"
#include "internal/console/client.h"
#include "internal/discovery/responder.h"
#include "internal/feedback/feedback.h"
#include "internal/httpd/httpd.h"
#include "internal/locks/locks.h"
#include "internal/meters/meters.h"
#include "internal/monitor/monitor.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"
#include "internal/policy/web/web.h"
#include "internal/ratelimit/ratelimit.h"
#include "internal/relay/relay.h"
#include "internal/relay/tcp.h"
#include "internal/relay/udp.h"
#include "internal/state/cache.h"
#include "internal/state/refresher.h"
#include "internal/state/writecheck.h"
#include "internal/subs/hub.h"
#include "internal/subs/target.h"

namespace tovanel::eventplan {
class Store;
}
namespace tovanel::golive {
class Run;
}
namespace tovanel::golive::smlink {
struct Outside;
}
namespace tovanel::buttons {
class Service;
}
namespace tovanel::macros {
class Manager;
}
namespace tovanel::serviceplan {
class Store;
class Contacts;
}
namespace tovanel::stage {
class Service;
namespace tuner { class RoomTuner; }
}
namespace tovanel::app {

struct StagePages;
struct Triggers;

// How often the first automatic backup is tried until it is done.
inline constexpr base::Duration kFirstBackupEvery = std::chrono::seconds(30);

struct Core {
  config::Config Config;
  bool Planning = false;
  bool Virtual = false;
  // Built only to be looked at (the route listing): nothing reaches the
  // console, so no first backup is taken.
  bool LookedAt = false;
  std::string VirtualOf;
  std::shared_ptr<base::Logger> Log;
  std::shared_ptr<const policy::Policy> Policy;
  // What Policy's roles put every write to first: this core's locks, once
  // they are open (never in a planning core).
  std::shared_ptr<policy::GuardSlot> Guard;
  std::shared_ptr<monitor::Monitor> Monitor;
  std::shared_ptr<subs::Hub> Hub;
  std::shared_ptr<state::Cache> Cache;          // absent when state.enabled is false
  std::shared_ptr<state::Refresher> Refresher;  // absent with the cache
  // Reads back, on a socket of its own, the writes the console didn't echo;
  // absent with the cache.
  std::shared_ptr<state::WriteCheck> WriteCheck;
  std::shared_ptr<ratelimit::Limiter> ConsoleLimit;  // absent when console.max_rate is 0
  // Answers a bare read from the cache while the subscription is healthy.
  std::function<std::optional<osc::Message>(const osc::Message&)> CachedRead;
  std::function<void(const relay::Message&)> OnOSC;
  // OnOSC for a relay of clients' messages (the OSC relays, the browser
  // console): each write it lets through is marked first in the cache as
  // the client's, under its name, so the console's change that follows is
  // the app's in the change log, not the desk's.
  std::function<void(const relay::Message&)> ClientsOSC() const;
  std::function<void(const relay::Session&)> OnSession;
  std::function<void(const relay::Session&)> OnWingEdit;

  // The change service's companions (built when the assistant is on and the
  // cache exists).
  std::shared_ptr<console::Client> ConsoleClient;
  // The undo journal (assistant.journal) and the change service that writes
  // through it.
  std::shared_ptr<assistant::FileJournal> Journal;
  std::shared_ptr<assistant::Service> Assistant;
  // The MCP tool server's handler, mounted at /mcp on the admin listener.
  httpd::Handler MCPHandler;
  std::shared_ptr<locks::Store> Locks;
  std::shared_ptr<console::Backups> Backups;
  std::shared_ptr<meters::Client> MeterClient;  // absent when meters are off
  // The macro library with its cue list and rack lock (macros.json beside
  // the journal), built with the change service.
  std::shared_ptr<macros::Manager> Macros;
  // The macro rack's lock and the ending of a macro still playing, set by a
  // macro manager when there is one, which then answers the stage's
  // RackLocked as well. Unset: there is no rack to lock. A lock that
  // couldn't be kept is an error, the rack as it was.
  std::function<base::Error(bool on)> LockRack;
  std::function<void()> FinishPlaying;
  // The stage service on this console: the band file in use and the stage
  // features' one road to it and to the change service; its page hooks,
  // served by the web server the run makes (WireStage, stage.h).
  std::shared_ptr<stage::Service> Stage;
  std::shared_ptr<app::StagePages> StagePages;
  // The room tuner: one tuning session for the whole engine, shared by the
  // stage services of every core. Closing the core puts back a session its
  // stage service started, before the console link closes.
  std::shared_ptr<stage::tuner::RoomTuner> Tuner;
  // The web side's capabilities the stage follows (edition, units, link
  // prefix), set by the run once it has made them.
  std::shared_ptr<WebSlot> Web = std::make_shared<WebSlot>();
  // The feedback guard's inputs: the PA microphones it watches, the vocal
  // microphones it offers for ring-out and the USB outputs that carry them,
  // read afresh from the band file and the console on every call.
  std::shared_ptr<feedback::Engine> Feedback;
  // The console's service plans with the cue library (services.json).
  std::shared_ptr<serviceplan::Store> ServicePlans;
  // The contact cards of the people who serve (contacts.json beside it).
  std::shared_ptr<serviceplan::Contacts> Contacts;
  // The console's event plans, their event day and own templates (events.json).
  std::shared_ptr<eventplan::Store> Events;
  // The console's user controls and tap tempo (buttons.json beside the
  // journal); absent when that file can't be read, so nothing writes over
  // it. Its runtime runs only in the live console's core.
  std::shared_ptr<buttons::Service> Buttons;

  // The handler of the engine's own "/proxy/" addresses: the triggers' when
  // the core has a macro manager; empty otherwise (the relays then answer
  // that they aren't available). The run fills the Go Live steps in.
  std::shared_ptr<app::Triggers> Triggers;
  relay::LocalFunc Local;
  // Go Live's one run on this console, built with the core, and what its
  // outside triggers step it through: the OSC addresses, the buttons' GO
  // and MIDI reach it with no web server; the pages' routes use this run.
  // The triggers only look the outside side up, so Close, which drops
  // both, leaves them answering that Go Live has stopped.
  std::shared_ptr<golive::Run> GoLive;
  std::shared_ptr<const golive::smlink::Outside> GoOutside;
  // The settings whose edition Go Live's words follow (the live server's,
  // for a show being planned too), set by the run once it has made them;
  // the configured edition until then.
  std::shared_ptr<WebSlot> GoLiveWeb = std::make_shared<WebSlot>();

  std::vector<Service> Services;
  // The relays among the services, per listener in order.
  std::vector<std::shared_ptr<relay::TCP>> NativeRelays;
  std::vector<std::shared_ptr<relay::UDP>> OSCRelays;
  std::map<std::string, policy::web::Listener> Testers;
  std::vector<discovery::Target> Targets;
  std::vector<std::function<void()>> Closers;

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
  friend base::Result<std::unique_ptr<Core>> BuildCoreWith(std::stop_token, const config::Config&, const std::string&,
                                                           std::shared_ptr<base::Logger>, bool, std::string, bool);
  // What a listener's relays and discovery target ask of a client (its IP
  // address, port 0): may it use the listener, and who it is.
  struct Access {
    std::function<bool(const base::Endpoint& ip)> Allow;  // the listener's list and the monitor's blocks
    std::function<policy::Subject(const base::Endpoint& ip)> Subject;
  };

  // BuildCoreWith's steps, in order.
  void NewMonitor();
  base::Error OpenLogs();
  void NewHub();
  base::Error AddDeliveryTargets(std::stop_token stop);
  base::Result<std::shared_ptr<subs::Target>> DeliveryTarget(const config::Subscription& sub,
                                                             std::stop_token stop) const;
  void NewCache();
  void LogUsers() const;
  base::Error BuildCompanions(std::stop_token stop, const std::string& data_dir);
  // Go Live's run over what the core built, its triggers handed its face.
  void WireGoLive();

  // Listen's steps: one builder per relay and per target.
  void LogListener(const config::Listener& l) const;
  Access AccessOf(const config::Listener& l);
  std::shared_ptr<relay::TCP> NativeRelay(const config::Listener& l, const Access& access);
  std::shared_ptr<relay::UDP> OSCRelay(const config::Listener& l, const Access& access, const std::string& serial);
  discovery::Target DiscoveryTarget(const config::Listener& l, const Access& access, const std::string& serial);

  // The first automatic backup's thread and its own stop.
  // What each listener's relays may hold (budget.h).
  Budget budget_;
  std::unique_ptr<ChildStop> first_backup_stop_;
  std::jthread first_backup_;
  // Delivery targets, kept until the core is closed.
  std::vector<std::shared_ptr<subs::Target>> sub_targets_;
};

// Builds the core of one console. stop bounds the delivery targets and the
// first-backup thread; data_dir is the run's data directory; planning is set
// for a planning session's core; virtual_of names a virtual console's origin
// (empty for the real console); looked_at builds a core that is only looked
// at, which asks the console nothing (no first backup). On failure whatever
// was built is closed and only the error comes back.
base::Result<std::unique_ptr<Core>> BuildCoreWith(std::stop_token stop, const config::Config& cfg,
                                                  const std::string& data_dir, std::shared_ptr<base::Logger> log,
                                                  bool planning, std::string virtual_of, bool looked_at = false);

// The refusal of the native relay for a role without WING Edit.
std::string WingEditRefusal(std::string_view role);

}  // namespace tovanel::app
