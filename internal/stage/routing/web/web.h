#pragma once
// The band's routing routes, on the services they use alone.

#include <memory>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::routingweb {

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/stage/routing, POST /api/stage/routing/template and
// routing/remove.
admin::RouteGroup Register(Context c);

}  // namespace tovanel::stage::routingweb
