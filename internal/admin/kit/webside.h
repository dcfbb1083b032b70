#pragma once
// What the pages of one web server share of its side: its log, the
// capabilities the run built (each made here when the wiring gives none, as
// for a test) and the live console's services (each may be absent). The
// composition root fills one per server and hands the same one to every
// room that needs it.

#include <functional>
#include <memory>

#include "internal/admin/kit/banners.h"
#include "internal/admin/kit/largebody.h"
#include "internal/admin/kit/reach.h"
#include "internal/admin/kit/tries.h"
#include "internal/alerts/alerts.h"
#include "internal/mac/mac.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phones.h"
#include "internal/settings/current.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::handoff {
class Store;
}
namespace tovanel::serviceplan {
class Store;
class Contacts;
}  // namespace tovanel::serviceplan
namespace tovanel::state {
class Cache;
}
namespace tovanel::monitor {
class Monitor;
}

namespace tovanel::admin::kit {

struct WebSide {
  std::shared_ptr<base::Logger> Log{};
  // The edition with its words, the units, the power region, the room-QR
  // switch, and the configuration file with its restart.
  std::shared_ptr<settings::Current> Settings = std::make_shared<settings::Current>();
  // Show mode of a route that works without a stage service: true while the
  // rack is locked. Unset: never locked.
  std::function<bool()> RackLocked{};
  // Where links handed to phones point, and the cloud link they read.
  std::shared_ptr<phones::PhoneLinks> Links = std::make_shared<phones::PhoneLinks>();
  // The phones seen and paired, their streams, the pairing codes.
  std::shared_ptr<phones::Phones> Phones = std::make_shared<phones::Phones>();
  // The console as the phone pages see it, and its reach.
  std::shared_ptr<kit::ConsoleWatch> Console = std::make_shared<kit::ConsoleWatch>();
  std::shared_ptr<alerts::Box> Alerts = std::make_shared<alerts::Box>();
  // The handoff links' door: a wrong or ended token and a wrong PIN count
  // here, and nowhere else.
  std::shared_ptr<kit::Tries> HandoffTries = std::make_shared<kit::Tries>();
  std::shared_ptr<mac::MacLink> Mac = std::make_shared<mac::MacLink>();
  std::shared_ptr<kit::Banners> Banners = std::make_shared<kit::Banners>();
  // The one turn to read a large body, the engine's for all its servers.
  std::shared_ptr<kit::LargeBodyGate> LargeBodies = std::make_shared<kit::LargeBodyGate>();
  // The run's handoff links (handoffs.json); absent without a stage service.
  std::shared_ptr<handoff::Store> Handoffs{};
  // The console's service plans and the contact cards kept with them.
  std::shared_ptr<serviceplan::Store> Services{};
  std::shared_ptr<serviceplan::Contacts> Contacts{};
  // The live console's state cache and session monitor, and its full read.
  std::shared_ptr<state::Cache> State{};
  std::shared_ptr<monitor::Monitor> Monitor{};
  std::function<bool()> RefreshState{};
};

}  // namespace tovanel::admin::kit
