#pragma once
// The Mac menu-bar app's routes: the view its menu shows, its self-check
// report and the house music it plays.

#include <memory>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::mac {
class MacLink;
}

namespace tovanel::mac::web {

struct Context {
  std::shared_ptr<MacLink> Mac{};  // the run's one
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/mac, POST /api/mac/report, POST /api/mac/house.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::mac::web
