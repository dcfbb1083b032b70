#pragma once
// The console set-up's routes, on the services they use alone.

#include <memory>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::soundcheckweb {

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
};

// The console set-up: GET /api/stage/console (the plan to review) and POST
// /api/stage/console (its apply as one journal entry).
admin::RouteGroup Register(Context c);

}  // namespace tovanel::stage::soundcheckweb
