#pragma once
// The lead alerts' routes: the open alerts, and "Got it" from the mixing
// position, for the pages and for the Mac app under its own paths.
//
//   routes.push_back(alerts::web::Register({.Alerts = box, .Log = log}));

#include <memory>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::alerts {
class Box;
}

namespace tovanel::alerts::web {

struct Context {
  std::shared_ptr<Box> Alerts{};  // the run's one box, shared by every server
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/alerts, POST /api/alerts/ack and the same under /api/mac/.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::alerts::web
