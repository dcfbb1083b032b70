#pragma once
// The signal chain page's route, on the services it uses alone.

#include <memory>
#include <string>
#include <string_view>

#include "internal/admin/kit/routes.h"

namespace tovanel::stage {
class Service;
}
namespace tovanel::state {
class Cache;
}

namespace tovanel::assistant::web {

struct Context {
  // The stage service: its console model, its lock reasons and its meters;
  // absent: the chain answers 404.
  std::shared_ptr<stage::Service> Stage{};
  // The live console's state cache, whose first full read the page waits
  // for; the stage's change service's when absent.
  std::shared_ptr<state::Cache> State{};
};

// GET /api/chain: the pickers, or one signal chain with its lock reasons.
admin::kit::RouteGroup Register(Context c);

// A strip as a picker offers it: its kind and number, "ch.14".
std::string PickRef(std::string_view kind, int num);

}  // namespace tovanel::assistant::web
