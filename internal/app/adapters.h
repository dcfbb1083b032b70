#pragma once
// Small adapters that build other packages' services for a run, handing
// them what they need from the rest of the engine as plain values and
// closures, so that those packages know nothing of the engine's other parts.
//
//   auto tel = app::NewTelemetry(cfg, data_dir, log);
//   log = tel.Log;                                  // error lines now become reports
//   auto upd = app::NewUpdates(data_dir, !app_key.empty(), log);

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/web/changes.h"
#include "internal/base/log.h"
#include "internal/config/config.h"
#include "internal/app/stagepages.h"
#include "internal/macros/web/show.h"
#include "internal/relay/records.h"

namespace tovanel::changeover {
struct Cues;
}
namespace tovanel::cues {
class Importer;
}
namespace tovanel::assistant {
struct Service;
}
namespace tovanel::eventplan {
class Store;
}
namespace tovanel::macros {
class Manager;
}
namespace tovanel::proxyenv {
class Proxies;
}
namespace tovanel::serviceplan {
class Contacts;
}
namespace tovanel::telemetry {
class Client;
}
namespace tovanel::updates {
class Manager;
}

namespace tovanel::app {

struct Core;

// Show mode over the run's macro rack (no switch until the core has a lock
// to set and the stage a lock to read), and the recent changes over its
// change service and journal (no change feed without both), ending a macro
// still playing on that rack before an undo. The core outlives the server
// the pages go to.
macros::web::ShowContext ShowModeOf(const Core& core);
assistant::web::ChangesContext RecentChangesOf(const Core& core);

// The rack's macros as the changeover's house music plays its cue: run
// confirmed and whole, a snap the console took but didn't confirm, or that
// isn't in the history yet, played with what is unsure beside its entry.
changeover::Cues WalkInCuesOf(std::shared_ptr<macros::Manager> macros);

// The name a relayed app's changes go under in the change log: its policy
// user, else its address, followed by kAppMark.
inline constexpr std::string_view kAppMark = " (app)";
std::string AppActor(const relay::Message& m);
// The change log's changes made at the desk or by a relayed app, one per
// setting, as the recent changes list them: time, actor ("desk" or the
// app's name), reason (the change in words), kind ("desk" or "app") and path.
std::vector<base::Json> OutsideChanges(const assistant::Service& changes, int limit);

// The configuration values an error report must never carry, in this order:
// proxy.name, cloud.key, admin.password, then each listener's name and
// virtual_name. Empty ones stay in: the telemetry client skips them.
std::vector<std::string> ConfigNames(const config::Config& cfg);

struct Telemetry {
  std::shared_ptr<telemetry::Client> Client;
  // The run's logger, whose error lines are also handed to Client as
  // reports, whatever level the logger itself writes.
  std::shared_ptr<base::Logger> Log;
};

// The names error reports must never carry, asked afresh at each batch of
// reports: the configuration's (ConfigNames) and then the names on the
// contact cards, while the cards are there and their file reads.
std::function<std::vector<std::string>()> ScrubNames(const config::Config& cfg,
                                                     std::weak_ptr<serviceplan::Contacts> contacts);

// The opt-in telemetry client on telemetry.json in data_dir, with the
// engine's version and edition ("standard" when ui.edition is empty) and the
// configuration's secret names (the run adds the contact cards' names once
// its core holds them, before the client is served), and the logger every
// later part of the run uses.
Telemetry NewTelemetry(const config::Config& cfg, const std::string& data_dir, std::shared_ptr<base::Logger> log,
                       std::string_view version, std::shared_ptr<const proxyenv::Proxies> proxies = {});

// The update manager on updates.json in data_dir; mac_app when the engine
// runs under the Mac app. The feed and release addresses come from
// TOVANEL_UPDATE_FEED and TOVANEL_UPDATE_RELEASES, the keys trusted to sign
// them from TOVANEL_UPDATE_KEY (the built-in ones when it is unset or
// doesn't read, with a warning for the latter). A build whose version isn't
// a semantic version never checks, unless a feed is given. On Linux an
// install goes to the package's helper when its path unit (helper_unit,
// empty: the package's) is installed, under the app too, and is by hand
// otherwise.
std::shared_ptr<updates::Manager> NewUpdates(const std::string& data_dir, bool mac_app,
                                             std::shared_ptr<base::Logger> log, std::string_view version,
                                             const std::string& helper_unit = {});

// The AI reader of run sheets over a client of the AI service made from
// assistant.anthropic_key and assistant.model; without a key it is there
// all the same and says that it needs setting up. Its requests follow
// proxies (none: the environment).
std::shared_ptr<const cues::Importer> NewRundownReader(const config::Config& cfg,
                                                       std::shared_ptr<const proxyenv::Proxies> proxies = {});

// The events as the floorplan library reads them to tell the current gig:
// the store's clock, the event of a day to run and every event in date
// order. No store: none of the three, so the events edition has no gig.
Occasions EventOccasions(std::shared_ptr<eventplan::Store> events);
// The service plans as the gig rule reads them: the store's clock, today's
// service (the first of the date not finished by its live state, else the
// last finished), every service in date order. No store: none of the three.
Occasions PlanOccasions(std::shared_ptr<serviceplan::Store> plans);

// The band members' own monitor mixes on a bus or matrix, as the paired
// phones' pages and gate read them: each musician of the stage view in its
// order, then the sound tech who hears a mix. A view that fails gives none;
// a band file that doesn't load leaves the tech out.
std::vector<phones::BandMix> BandMixesOf(const stage::Service& svc);

}  // namespace tovanel::app
