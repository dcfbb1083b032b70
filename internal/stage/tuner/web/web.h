#pragma once
// The room tuner's routes, on the services they use alone.

#include <functional>
#include <memory>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
namespace tuner { class RoomTuner; }
}

namespace tovanel::stage::tuner::web {

struct Context {
  std::shared_ptr<Service> Stage{};  // absent: every route answers 404
  // The engine's one room tuner; absent: the routes answer as without a
  // stage service.
  std::shared_ptr<RoomTuner> Tuner{};
  std::shared_ptr<base::Logger> Log{};
  // Tests: called when a room tuning save has planned the correction, just
  // before it reads the session again; unset: nothing.
  std::function<void()> BeforeSaveReads{};
};

// GET /api/room and /api/room/correction; POST start, beat, noise, stop,
// main, gain, ab, measure, apply, save and finish under /api/room.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::stage::tuner::web
