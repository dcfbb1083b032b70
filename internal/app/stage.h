#pragma once
// The stage service of one console as the engine runs it, with its stores,
// its collaborators and the hooks its pages are served with. This is the one
// place that builds them: the core of every console calls it, and whatever
// serves the stage pages serves what it made.
//
//   auto web = std::make_shared<app::WebSlot>();
//   app::StageWiring stage = app::WireStage(cfg, folder,
//       {.Assistant = change, .Meters = meters, .Monitor = mon, .Web = web});
//   app::UseShared(shared, core, &caps);                     // the run's source types, outbox, library
//   ...
//   web->Set(caps.Settings, caps.Cloud);                     // once the run has made them
//   srv->Routes = app::WebFeatures(...);                    // each stage room on stage.Pages
//
// Until the web side's capabilities are set the stage speaks the configured
// edition and units; afterwards it follows what the pages chose
// (CurrentEdition, CurrentUnits) and hands out the cloud links' prefix.

#include <memory>
#include <string>

#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/config/config.h"

namespace tovanel::admin {
class CloudLinks;
}  // namespace tovanel::admin
namespace tovanel::assistant {
class Service;
}
namespace tovanel::eventplan {
class Store;
}
namespace tovanel::meters {
class Client;
}
namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::settings {
class Current;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::app {

struct StagePages;

// The live web side's settings and cloud links as the stage reaches them:
// empty until the run has made them, and again once they are gone. Safe
// from any thread.
class WebSlot {
 public:
  void Set(const std::shared_ptr<const settings::Current>& settings,
           const std::shared_ptr<const admin::CloudLinks>& links) EXCLUDES(mu_);
  std::shared_ptr<const settings::Current> Settings() const EXCLUDES(mu_);
  std::shared_ptr<const admin::CloudLinks> Links() const EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  std::weak_ptr<const settings::Current> settings_ GUARDED_BY(mu_);
  std::weak_ptr<const admin::CloudLinks> links_ GUARDED_BY(mu_);
};

// What the stage service works with besides its files (each may be absent).
struct StageLinks {
  std::shared_ptr<assistant::Service> Assistant{};  // every console change goes through it
  std::shared_ptr<meters::Client> Meters{};
  // The console's name, hardware and serial number as the session monitor
  // last heard them.
  std::shared_ptr<monitor::Monitor> Monitor{};
  std::shared_ptr<WebSlot> Web{};
  // The event plans the events edition's current gig comes from.
  std::shared_ptr<eventplan::Store> Events{};
  // The service plans: today's service is the standard and church
  // editions' current gig, and the show is live while it runs.
  std::shared_ptr<serviceplan::Store> ServicePlans{};
};

struct StageWiring {
  std::shared_ptr<stage::Service> Service;
  // The page hooks over Service: the connected console, the gear links of
  // imports, the service plans' and the events edition's gigs and whether
  // the show is live. The text outbox and the talent library, like the
  // service's source types, are the run's (shared.h).
  std::shared_ptr<StagePages> Pages;
};

// The stage service of the console whose files are in folder (the journal's
// folder: people.json, venues.json, consoles.json), over the band file the
// configuration names. The stores every console of a run shares (source
// types, text outbox, talent library) come from the run's record (UseShared).
StageWiring WireStage(const config::Config& cfg, const std::string& folder, StageLinks links);

}  // namespace tovanel::app
