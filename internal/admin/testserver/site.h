#pragma once
// The web server the rooms' tests start, with the rooms its pages can't do
// without on its route table, as the composition root puts them there. The
// rooms are this library's to link, so a room's test asks for the server
// alone and no package names its siblings' rooms.
//
//   admin::testserver::Site site;
//   site.srv.Log = log;                  // what the test needs of the server
//   httpd::Handler h = site.Handler();   // the rooms on it, then its guards

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/cloud_link.h"
#include "internal/admin/kit/banners.h"
#include "internal/admin/kit/reach.h"
#include "internal/admin/kit/routes.h"
#include "internal/admin/kit/tries.h"
#include "internal/admin/plan.h"
#include "internal/admin/server.h"
#include "internal/admin/telemetry.h"
#include "internal/alerts/alerts.h"
#include "internal/base/log.h"
#include "internal/cloud/registry.h"
#include "internal/mac/mac.h"
#include "internal/monitor/monitor.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phones.h"
#include "internal/policy/web/web.h"
#include "internal/settings/current.h"
#include "internal/updates/holds/holds.h"

namespace tovanel::admin::testserver {

// A web server with the rooms of its own pages on its route table, over
// the capabilities they use, wired as the composition root wires them: its
// own, or for a planning show's server (Site(live)) the live one's, with
// phone links of its own that no phone reaches. A test sets what it needs
// on the server (its log, clock, monitor, state cache, cloud link) and on
// the capabilities, then asks for a handler.
struct Site {
  Site() = default;
  explicit Site(Site& live)
      : tries(live.tries),
        settings(live.settings),
        alerts(live.alerts),
        mac(live.mac),
        phones(live.phones),
        cloudLinks(live.cloudLinks),
        updates(live.updates),
        telemetry(live.telemetry),
        banners(live.banners),
        writes(live.writes),
        show(true) {}

  Server srv;
  std::shared_ptr<kit::Tries> tries = std::make_shared<kit::Tries>();
  std::shared_ptr<settings::Current> settings = std::make_shared<settings::Current>();
  std::shared_ptr<alerts::Box> alerts = std::make_shared<alerts::Box>();
  std::shared_ptr<mac::MacLink> mac = std::make_shared<mac::MacLink>();
  std::shared_ptr<phones::PhoneLinks> links = std::make_shared<phones::PhoneLinks>();
  std::shared_ptr<phones::Phones> phones = std::make_shared<phones::Phones>();
  std::shared_ptr<CloudLinks> cloudLinks = std::make_shared<CloudLinks>();
  std::shared_ptr<updates::holds::Updater> updates = std::make_shared<updates::holds::Updater>();
  std::shared_ptr<base::RecentLog> recent = std::make_shared<base::RecentLog>();
  std::shared_ptr<Telemetry> telemetry = std::make_shared<Telemetry>();
  std::shared_ptr<kit::Banners> banners = std::make_shared<kit::Banners>();
  std::shared_ptr<PlanWrites> writes = std::make_shared<PlanWrites>();
  std::shared_ptr<kit::ConsoleWatch> console = std::make_shared<kit::ConsoleWatch>();
  std::shared_ptr<cloud::Registry> registry;
  bool show = false;  // a planning show's server

  // This server's own console and its pages' hooks.
  std::function<bool()> rackLocked;
  std::function<std::vector<std::pair<std::string, std::string>>()> bandFiles;
  std::function<base::Result<std::string>(const std::string&)> backupName;
  std::function<std::vector<phones::BandMix>()> bandMixes;
  std::function<std::string()> bandFile;
  std::function<bool()> refreshState;
  kit::ConsoleStatusFn consoleStatus;  // how the registration reads the monitor's console
  // The console the registration is for: the monitor's, read through
  // consoleStatus; none without a monitor.
  std::function<monitor::Console()> registeredConsole() const {
    if (!srv.Monitor) return {};
    return [m = srv.Monitor, s = consoleStatus] { return kit::ConsoleOf(s, *m); };
  }
  std::map<std::string, policy::web::Listener> listeners;
  std::function<base::Result<httpd::Handler>(const std::string&, bool)> planSessions;
  // Other features, after the server's own rooms.
  std::vector<kit::RouteGroup> routes;

  // Points the capabilities at the server's log, clock, monitor, state
  // cache, cloud link and alert box, and puts the server's rooms (then
  // routes) in the server's list.
  void Wire();
  httpd::Handler Handler();
  httpd::Handler SessionHandler();
};

}  // namespace tovanel::admin::testserver
