#pragma once
// The Rooms page's routes, on the services they use alone.

#include <functional>
#include <memory>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/stage/floor/firstplace.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::settings {
class Current;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::rooms::web {

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
  // The room-QR switch and the configuration file it is kept in (none: a
  // switch of its own, in memory).
  std::shared_ptr<settings::Current> Settings{};
  // The server's own rack lock, asked by the QR switch, which works without
  // a stage service.
  std::function<bool()> RackLocked{};
  // How a place made on the way for a room or an output's use is named.
  floor::NewPlace Place{};
};

// GET /api/stage/rooms, POST rooms/set, GET and POST rooms/eq, POST
// rooms/setup, rooms/hears, rooms/hears/speech, rooms/space and rooms/type;
// the room-QR switch, POST /api/rooms/qr.
admin::kit::RouteGroup Register(Context c);

// The status of a rooms route's failure: 404 for a path that is no room,
// 409 for a plan gone stale, else 422.
int RoomStatus(const base::Error& err);

}  // namespace tovanel::stage::rooms::web
