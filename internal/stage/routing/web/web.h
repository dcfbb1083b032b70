#pragma once
// The band's routing and the Channel Strips page's routes, on the services
// they use alone.

#include <functional>
#include <memory>
#include <string>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::assistant {
struct StoppedError;
}
namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::routing::web {

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/stage/routing, POST /api/stage/routing/template and
// routing/remove; GET /api/stage/strips, POST /api/stage/strips/order and
// order/undo.
admin::kit::RouteGroup Register(Context c);
// Each half of it alone, for the tests of one page.
admin::kit::RouteGroup RoutingRoutes(Context c);
admin::kit::RouteGroup StripRoutes(Context c);

// The answer (422) of a strip move that stopped part way: whether it was put
// back whole, the failure in words (through words) with how many settings
// had changed, and the undo record only when something stayed changed.
base::Json StoppedMoveAnswer(const assistant::StoppedError& stopped,
                             const std::function<std::string(const base::Error&)>& words, const base::Json& undo);

}  // namespace tovanel::stage::routing::web
