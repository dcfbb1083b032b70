#pragma once
// The run's updates as the pages and the Mac app reach them: the update
// manager, where beta reports go, and what holds an automatic install back
// (the rack locked, a service or event running, someone changing a show
// being planned). One per run, the live server's, which every planning
// show's follows, so a planning window sees the same update as the console
// it stands beside. Its routes are internal/updates/web's.
//
//   auto up = std::make_shared<updates::holds::Updater>();
//   up->Manager = manager;
//   manager->Blocks = [up](base::Time at) { return up->UpdateBlocks(at); };

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace tovanel::cloud {
class Registry;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::updates {
class Manager;
struct Block;
struct Span;
}  // namespace tovanel::updates

namespace tovanel::updates::holds {

// When a show the service plans don't hold is planned; End zero when its
// plan gives none.
struct PlannedShow {
  base::Time Start{};
  base::Time End{};
};

class Updater {
 public:
  std::shared_ptr<updates::Manager> Manager;  // absent: the update pages answer that updates are off
  // The cloud service's web origin that beta reports go to, with this rig's
  // cloud token; "" for the service's own. Only HTTPS, or plain HTTP to this
  // computer, is ever sent the token.
  std::string BetaOrigin;
  // The cloud link's bearer token (ClientView::Bearer) and the registration
  // a beta report signs in with; unset or absent: no cloud link, no
  // registration.
  std::function<base::Result<std::string>(std::stop_token stop)> Bearer;
  std::shared_ptr<cloud::Registry> Registry;

  // What holds an automatic update back, each may be absent: show mode;
  // the live console's service plans; the shows planned beside them (the
  // event plans): why one is running at a moment ("" when none), and the
  // times of those starting at or after from and before to, read in from's
  // zone (both run under the update manager's lock); and when a show being
  // planned was last written (PlanWrites::Last; zero: never).
  std::function<bool()> RackLocked;
  std::shared_ptr<serviceplan::Store> Services;
  std::function<std::string(base::Time at)> ShowRunning;
  std::function<std::vector<PlannedShow>(base::Time from, base::Time to)> ShowsPlanned;
  // Why a theater performance holds the console on at's date ("" when
  // none): the whole day of a performance holds, as its plan gives no time.
  std::function<std::string(base::Time at)> Performing;
  std::function<base::Time()> LastPlanningWrite;

  // What stands in the way of an install at that moment, in this order:
  // the rack locked, today's service running (else an event of the day,
  // else a theater performance of the day), a planning write within the
  // last 20 minutes. Called under the update
  // manager's lock: it never calls the manager.
  std::vector<updates::Block> UpdateBlocks(base::Time at) const;
  // The no-update spans of the services and events planned around that
  // moment. Called under the update manager's lock, like UpdateBlocks.
  std::vector<updates::Span> UpdateSpans(base::Time at) const;
  // Whether this mixer holds a registered identity at the cloud service.
  bool Registered() const;
  // The rig's cloud session token for a beta report, or "".
  std::string BetaToken(std::stop_token stop) const;
};

}  // namespace tovanel::updates::holds
