#pragma once
// The theater's routes, on the show's owner (internal/theater) and the
// phone links' side: each decodes its request, calls the show's face and
// answers.
//
//   theater::web::Context c{.Theater = live, .Links = handoff_context};   // live: the server's theater::Live
//   routes.push_back(theater::web::Register(c));

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/base/json.h"
#include "internal/handoff/web/web.h"
#include "internal/theater/live.h"

namespace tovanel::theater::web {

// A macro to choose as a scene's cue, or the scene Back goes to.
struct CueChoice {
  std::string ID{};
  std::string Name{};
};
void to_json(base::Json& j, const CueChoice& v);

struct Context {
  // The server's show: its stores and step lock, the service plans and
  // handoff links beside which it is kept, the stage service and the macros.
  std::shared_ptr<const Live> Theater{};
  // Every macro in the manager's order; unset: none.
  std::function<std::vector<CueChoice>()> CueList{};
  // The cloud relay's public base for phone links; unset: no cloud client.
  std::function<std::string()> RelayBase{};
  // The phone side of the stage manager's link: the handoff store (the
  // show's), the failed-tries throttle, the phone addresses, the phones
  // seen and the stage service.
  handoff::web::Context Links{};
};

// GET /api/theater, GET /api/theater/plan, POST /api/theater/go, GET and
// POST /api/theater/log, the saves of the cast, scenes, runs and checks,
// POST /api/theater/print, the stage manager's link (POST
// /api/theater/handoff, GET /api/theater/handoff/qr) and its phone's page,
// script, state and taps (GET /h/{token}/cues and /cues.js, GET and POST
// /api/h/{token}/scenes).
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::theater::web
