#pragma once
// The Mixes page's routes, on the services they use alone.

#include <memory>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::mixes::web {

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/stage/mixes, POST /api/stage/mixes/free and mixes/group.
admin::kit::RouteGroup Register(Context c);

// The status of a mixes change's failure: 409 for a plan gone stale, else 422.
int MixesStatus(const base::Error& err);

}  // namespace tovanel::stage::mixes::web
