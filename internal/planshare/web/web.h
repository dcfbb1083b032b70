#pragma once
// Plan shares on the web API: the shares this organisation made and the
// plans others share with this engine, making a share of the floorplan or
// the stage plot, a fresh code, a new end date, taking a share back, the
// QR code of a kept code, and the received plans read, seen, copied and
// removed. The composition root puts the group in every server's list of
// features; the live one's with its plan-share service and cloud client:
//
//   routes.push_back(planshare::web::Register(
//       {.Sharing = planshare::web::PlanSharingOf(shares), .Registry = registry, ...}));
//   show_routes.push_back(planshare::web::Register({}));   // a planning show's
//
// Nothing here changes the console or writes a log line; the plan-share
// service guards its own state.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/cloud/plans.h"
#include "internal/planshare/service.h"

namespace tovanel::cloud {
class Registry;
}
namespace tovanel::planning {
class Manager;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::stage {
namespace floor { struct SavedPlan; }
}

namespace tovanel::planshare::web {

// What the plan-share pages ask of sharing: the plan-share service with
// the cloud client it signs in with.
class PlanSharing {
 public:
  virtual ~PlanSharing() = default;
  // A cloud client whose registry holds this mixer's identity.
  virtual bool Registered() = 0;
  virtual planshare::View View() = 0;
  virtual void Refresh(const base::Context& ctx) = 0;
  virtual base::Result<cloud::PlanShareMade> Share(const base::Context& ctx, std::string_view kind,
                                                   const cloud::PlanShareRequest& req) = 0;
  virtual base::Result<cloud::PlanShareMade> Again(const base::Context& ctx, std::string_view id) = 0;
  virtual base::Result<cloud::PlanShare> Extend(const base::Context& ctx, std::string_view id, base::Time ends) = 0;
  virtual base::Error Revoke(const base::Context& ctx, std::string_view id) = 0;
  virtual base::Result<planshare::Received> Shared(std::string_view id) = 0;
  virtual base::Error Seen(std::string_view id) = 0;
  virtual base::Error Forget(std::string_view id) = 0;
  virtual base::Result<stage::floor::SavedPlan> Copy(std::string_view id) = 0;
};

// The engine's own: the service, whose cloud client's registry (read at
// each call, so it may be set after this) says whether this mixer is
// registered. None without a service.
std::shared_ptr<PlanSharing> PlanSharingOf(std::shared_ptr<planshare::Service> shares);

struct Context {
  std::shared_ptr<PlanSharing> Sharing{};  // absent: no plan-share service here
  // How the pages name the cloud service; "" for the host of the registry's
  // base.
  std::string CloudName{};
  // This mixer's registration with the cloud service; may be absent.
  std::shared_ptr<cloud::Registry> Registry{};
  // The shows planned and the service plans a share may be linked to; each
  // may be absent.
  std::shared_ptr<planning::Manager> Planning{};
  std::shared_ptr<serviceplan::Store> Services{};
  base::Clock* clock = nullptr;  // the engine's local date for the events; the system clock when null
};

// The routes under /api/plan-shares, in their order.
admin::kit::RouteGroup Register(Context c);

// An upcoming event a share can be linked to.
struct ShareEvent {
  std::string Title{};
  std::string Date{};  // YYYY-MM-DD
};

// The planned shows that are not templates and the services that are not
// rehearsals, dated today or later and titled, once per date and title, by
// date with the shows first on a day, at most 20.
std::vector<ShareEvent> ShareEvents(const Context& pages, std::string_view today);

}  // namespace tovanel::planshare::web
