#pragma once
// The engine's signal chain page. The composition root puts the group in
// its list of features, with the live console's services it uses:
//
//   toolsweb::Pages tools{.Stage = core.Stage};
//   toolsweb::Web web{.State = core.Cache};
//   routes.push_back(toolsweb::Routes(tools, web));
//
// The handlers keep no state of their own: the state cache and the change
// service guard their own.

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

namespace tovanel::toolsweb {

struct Pages {
  // The stage service: its console model, its lock reasons and its meters;
  // absent: the chain answers 404.
  std::shared_ptr<stage::Service> Stage{};
};

// What the tool pages use of the web server's side: the live console's
// state cache (may be absent).
struct Web {
  std::shared_ptr<state::Cache> State{};
};

// Every group below, in order.
admin::RouteGroup Routes(Pages pages, Web web);

// GET /api/chain: the pickers, or one signal chain with its lock reasons.
void RouteChain(const Pages& pages, const Web& web, httpd::Router& t);

// A strip as a picker offers it: its kind and number, "ch.14".
std::string PickRef(std::string_view kind, int num);

}  // namespace tovanel::toolsweb
