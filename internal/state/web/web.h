#pragma once
// The console values page's routes: the state cache's values with its
// statistics, a whole copy of the values, and a fresh full read asked for.

#include <functional>
#include <memory>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::state {
class Cache;
}

namespace tovanel::state::web {

struct Context {
  std::shared_ptr<state::Cache> State{};  // absent: 404, the state cache is off
  std::function<bool()> RefreshState{};   // asks for a full read; whether one started
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/state, GET /api/state/values, POST /api/state/refresh.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::state::web
