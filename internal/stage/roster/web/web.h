#pragma once
// The band roster's routes, on the services they use alone.

#include <memory>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::rosterweb {

struct Context {
  std::shared_ptr<Service> Stage{};  // absent: every route but the instruments answers 404
  std::shared_ptr<base::Logger> Log{};
  // The service plans, whose cue library follows a source taken out and put
  // back; absent: the cues are left as they are.
  std::shared_ptr<serviceplan::Store> Services{};
};

// The roster: GET /api/stage/instruments; POST /api/stage/player,
// player/edit, instrument, remove and color; the band source editor's GET
// /api/band/edit and POST /api/band/sources. One source: POST
// /api/stage/source/edit and edit/undo, source/color, GET
// /api/stage/sourcegroups. A source out and back, playback and the venue's
// mics: POST /api/stage/source/remove and source/restore, POST
// /api/stage/playback, GET /api/stage/playback/inputs, GET and POST
// /api/stage/venue.
admin::RouteGroup Register(Context c);

}  // namespace tovanel::stage::rosterweb
