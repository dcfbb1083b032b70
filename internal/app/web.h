#pragma once
// The web server of a run as the composition root builds it: the
// capabilities its features use, made once for the live console and shared
// by every planning show's server, and the one list of features with the
// routes each registers.
//
//   app::Web web = app::NewWeb(cfg, data_dir, log, restart);
//   srv->Routes = app::WebFeatures(web, {.Console = core.get(), .Log = log, ...});
//
// A new feature is a folder with one Register, and one line in
// WebFeatures (web.cpp). Nothing registers itself.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/web/web/web.h"
#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/config/config.h"
#include "internal/httpd/httpd.h"

namespace tovanel::alerts {
class Box;
}
namespace tovanel::phones {
class PhoneLinks;
class Phones;
}  // namespace tovanel::phones
namespace tovanel::admin {
class CloudLinks;
class PlanWrites;
class Telemetry;
}  // namespace tovanel::admin
namespace tovanel::admin::kit {
class Banners;
class ConsoleWatch;
struct Tries;
class LargeBodyGate;
}
namespace tovanel::cloud {
class ClientView;
class Registry;
}
namespace tovanel::cues {
class Importer;
}
namespace tovanel::mac {
class MacLink;
}
namespace tovanel::planning {
class Manager;
}
namespace tovanel::planshare {
class Service;
}
namespace tovanel::proxyenv {
class Proxies;
}
namespace tovanel::settings {
class Current;
}
namespace tovanel::stage::floor::web {
class PlotPublisher;
}

namespace tovanel::changeover {
class Store;
}
namespace tovanel::theater {
class ShowStores;
}
namespace tovanel::updates::holds {
class Updater;
}

namespace tovanel::app {

struct Core;
class Startup;

// The capabilities of the run's web servers. Every one is made by NewWeb;
// the run fills in what it builds later (the cloud link, the update
// manager, the virtual consoles) before anything serves.
struct Web {
  // The throttles of failed tries, one a door: a venue's phones share one
  // address, so what misses at one door never counts at another.
  std::shared_ptr<admin::kit::Tries> LoginTries;    // the administrator login
  std::shared_ptr<admin::kit::Tries> PairingTries;  // pairing codes claimed, at the mixer or the rig's own address
  std::shared_ptr<admin::kit::Tries> HandoffTries;  // handoff PINs
  // The run's one gate for password derivations: the admin login and the
  // settings' passwords, beside the browser console's logins.
  std::shared_ptr<auth::MemoryGate> Gate;
  // The edition, units, power region and room-QR switch as chosen, the
  // configuration file with its restart, and show mode.
  std::shared_ptr<settings::Current> Settings;
  std::shared_ptr<alerts::Box> Alerts;            // the lead alerts
  std::shared_ptr<mac::MacLink> Mac;              // the Mac app's key, state and report
  std::shared_ptr<phones::PhoneLinks> Links;      // where phone links point, and why
  std::shared_ptr<phones::Phones> Phones;         // phones seen and paired, their streams
  std::shared_ptr<admin::CloudLinks> Cloud;       // the links published through the cloud, the token prefix
  std::shared_ptr<updates::holds::Updater> Updates;  // the update manager, beta reports, what holds updates back
  std::shared_ptr<admin::Telemetry> Telemetry;    // the telemetry client and what it asks
  std::shared_ptr<admin::kit::Banners> Banners;        // the alpha and virtual-console banners
  std::shared_ptr<admin::PlanWrites> PlanWrites;  // the last write to a show being planned
  // The one turn to read a large body (a photo, a plan file, a wiring
  // print), taken by the routes of every room on every server.
  std::shared_ptr<admin::kit::LargeBodyGate> LargeBodies;
  // The theater's stores, one per data folder's theater.json, and its one
  // scene-step lock, shared by the live console's server and every show's.
  std::shared_ptr<theater::ShowStores> Theater;
  // This mixer's registration with the cloud service; made by the run
  // with the live server, absent on a run without one.
  std::shared_ptr<cloud::Registry> Registry;
  // The engine's proxy choice, which every request leaving the machine
  // follows; none: the environment's.
  std::shared_ptr<const proxyenv::Proxies> Proxies;
  // The lines the engine's logger wrote last, for beta reports; none: they
  // carry no log.
  std::shared_ptr<const base::RecentLog> Recent;

  // Puts the cloud link where every capability reads it (none: no link).
  void UseCloud(const std::shared_ptr<const cloud::ClientView>& link) const;
};

// The run's capabilities over the configuration: the settings store on
// the configuration file (none without one), the choices as configured,
// the Mac app's key (TOVANEL_APP_KEY) and state file in data_dir, and the
// run's restart, and the engine's proxy choice (none: the environment's).
// The run's own services (the live console's, the cloud link, the update
// manager) are put in later.
Web NewWeb(const config::Config& cfg, const std::string& data_dir, std::shared_ptr<base::Logger> log,
           std::function<void()> restart, std::shared_ptr<const proxyenv::Proxies> proxies = {});

// The console one web server serves, as its features read it: the live
// console's on the live server, a show's own on a show's.
struct WebConsole {
  app::Core* Console = nullptr;  // its core: monitor, state cache, journal, stage, stores
  bool Show = false;             // a planning show's server
  std::shared_ptr<planning::Manager> Planning;
  // The console's reach for this server's pages.
  std::shared_ptr<admin::kit::ConsoleWatch> Watch;
  // The AI reader of run sheets; may be absent.
  std::shared_ptr<const cues::Importer> RundownReader;
  std::shared_ptr<base::Logger> Log;

  // ---- The live console's only ----
  // The running configuration and the one the engine started with (the
  // real console's host, also on a virtual one).
  const config::Config* Config = nullptr;
  const config::Config* Starting = nullptr;
  // The shows being planned, each reached under "/plan/<id>/".
  std::function<base::Result<httpd::Handler>(const std::string& id, bool reopen)> PlanSessions{};
  // The stage plot's publisher and the plan shares.
  std::shared_ptr<stage::floor::web::PlotPublisher> Plots{};
  std::shared_ptr<planshare::Service> Shares{};
  // The server's one line-up: the changeover, the line-up and the festival
  // mics (which a stage link's phone announces on) are served over it.
  std::shared_ptr<changeover::Store> Lineup{};
  // Where the browser console answers and its fingerprint; none while it is off.
  std::optional<web::web::Reach> BrowserConsole{};
  // What the start-up question kept for the process (its answer).
  std::shared_ptr<const app::Startup> Startup{};
};

// The console's reach over its core's session monitor and state cache, and
// with records over its stage's console records (consoles.json), which
// keep every console seen answering so one gone quiet can still be named.
std::shared_ptr<admin::kit::ConsoleWatch> ConsoleWatchOf(const Core& core, std::shared_ptr<base::Logger> log, bool records);

// The features of one web server, each with its routes, in order: the
// list a server's Routes take.
std::vector<admin::kit::RouteGroup> WebFeatures(const Web& web, const WebConsole& console);

}  // namespace tovanel::app
