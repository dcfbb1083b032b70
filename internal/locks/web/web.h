#pragma once
// The Locks page's routes, on the services they use alone.

#include <memory>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Clock;
class Logger;
}  // namespace tovanel::base
namespace tovanel::stage {
class Service;
}

namespace tovanel::locks::web {

struct Context {
  // The stage service: its assistant's locks store, its change log and its
  // rack lock; absent: every route answers 404.
  std::shared_ptr<stage::Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
  base::Clock* clock = nullptr;  // the desk list's "now"; the system clock when null
};

// GET /api/locks (the locks in words, with the desk's changes of the last
// two hours to what they cover), POST /api/locks/add, /remove and /protect.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::locks::web
