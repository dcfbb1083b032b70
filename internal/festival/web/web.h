#pragma once
// The festival mics' routes and the stage manager's link, on the services
// they use alone; the rules and the announcement lock are the festival's.
//
//   auto f = std::make_shared<festival::Festival>(festival::Festival::Parts{.Stage = stage, .Lineup = lineup});
//   routes.push_back(festival::web::Register({.Festival = f, .Log = log}));
//   festival::web::HandoffSeams(handoff_context, f);

#include <functional>
#include <memory>
#include <string>

#include "internal/admin/kit/routes.h"
#include "internal/festival/festival.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::handoff::web {
struct Context;
}

namespace tovanel::festival::web {

struct Context {
  // The mics, the line-up and the links, shared with the handoff pages;
  // never null.
  std::shared_ptr<festival::Festival> Festival{};
  // The cloud relay's public base for phone links; unset or "": none.
  std::function<std::string()> RelayBase{};
  std::shared_ptr<base::Logger> Log{};
};

// GET and POST /api/stage/mics, POST /api/stage/mics/talkback, /talk and
// /announce; GET and POST /api/festival/handoff.
admin::kit::RouteGroup Register(Context c);

// The handoff pages' festival seams: a stage link's announce tap, its
// announce and schedule blocks, its on-stage mark and the announcement mic.
void HandoffSeams(handoff::web::Context& c, std::shared_ptr<festival::Festival> f);

}  // namespace tovanel::festival::web
