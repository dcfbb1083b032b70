#pragma once
// The monitor mixes' routes, on the services they use alone.

#include <functional>
#include <memory>
#include <string>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::monitorsweb {

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
  // Why the show counts as running now ("" when it does not).
  std::function<std::string()> LiveWhy{};
};

// GET and POST /api/stage/monitors: the starting monitor mixes.
admin::RouteGroup Register(Context c);

}  // namespace tovanel::stage::monitorsweb
