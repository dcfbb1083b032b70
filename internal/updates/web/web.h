#pragma once
// The update pages' routes and the Mac app's: the update view, a check, the
// preferences, an install and an alpha's roll-back; the app's poll, its
// install's result and its beta reports.

#include <functional>
#include <memory>
#include <string>

#include "internal/admin/kit/cutoff.h"
#include "internal/admin/kit/routes.h"
#include "internal/httpd/httpd.h"

namespace tovanel::base {
class Logger;
class RecentLog;
}  // namespace tovanel::base
namespace tovanel::proxyenv {
class Proxies;
}
namespace tovanel::updates::holds {
class Updater;
}

namespace tovanel::updates::web {

struct Context {
  std::shared_ptr<holds::Updater> Updates{};
  // Whether a request comes from the Mac app (MacLink::FromApp); unset:
  // none does.
  std::function<bool(const httpd::Request& r)> FromApp{};
  // The edition, whose words the answers use; unset: "standard".
  std::function<std::string()> Edition{};
  // The engine's proxy choice, which beta reports go through; none: the
  // environment's.
  std::shared_ptr<const proxyenv::Proxies> Proxies{};
  // The lines the engine's logger wrote last, which a beta report carries;
  // none: a report carries no log.
  std::shared_ptr<const base::RecentLog> Recent{};
  // Who the install's restart would cut off now; the install and the
  // roll-back ask first while anyone would. Unset: nobody.
  std::function<admin::kit::CutOff()> CutOffNow{};
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/updates, POST check, settings, install and rollback under it,
// the app's routes under /api/mac/update and /api/mac/beta.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::updates::web
