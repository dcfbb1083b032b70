#pragma once
// The source types page's routes, on the services they use alone.

#include <memory>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::sourcetypes::web {

struct Context {
  // The store sits behind the stage service; without either the list shows
  // the built-in types and every change is refused.
  std::shared_ptr<stage::Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
};

// GET and POST /api/sourcetypes, POST order, order/undo, reset and level
// under it, DELETE /api/sourcetypes/{id}.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::sourcetypes::web
