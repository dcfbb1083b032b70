#pragma once
// The patch bay's routes, on the services they use alone.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/admin/kit/largebody.h"
#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/stage/floor/firstplace.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::patch::web {

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
  // The console's reach record as the pages read it (name, model, ok, ...).
  std::function<base::Json()> ConsoleReach{};
  // The Mac link's status record (fresh, house_from_mac, its report).
  std::function<base::Json()> MacNow{};
  // The words for the USB inputs the Mac's house music arrives on.
  std::function<base::Result<std::string>()> MacHouse{};
  // Whether the feedback listener hears the Mac's USB.
  std::function<bool()> FeedbackListening{};
  // The edition in use ("church" says Input box for Stage box).
  std::function<std::string()> Edition{};
  // How a place made on the way for the Outputs page's notes is named.
  floor::NewPlace Place{};
  // The turn the wiring print takes to read its body: the engine's one; a
  // gate of these routes' own until the wiring gives it.
  std::shared_ptr<admin::kit::LargeBodyGate> LargeBodies = std::make_shared<admin::kit::LargeBodyGate>();
};

// GET /api/stage/patchbay, POST /api/stage/boxes/{sync,add,outputs} and
// POST /api/stage/wiring/print; the socket picker's GET /api/stage/sockets;
// the boxes the console sees into the plan and back and the StageConnect
// switches (POST /api/stage/boxes/console(/undo), /api/stage/sc/switches);
// every input to the nearest box and back, sources moved by hand, a
// player's inputs cabled from the floorplan and the console re-patch that
// follows (POST /api/stage/assign(/undo), POST /api/stage/sockets,
// POST /api/stage/floorplan/cable, GET and POST /api/stage/floorplan/repatch);
// the Outputs page: GET /api/stage/outputs, POST plan, assign, label and
// confirm under it.
admin::kit::RouteGroup Register(Context c);

// The patch bay's tape on the console's rear USB socket, from the Mac app's
// view (MacNow(), with mac_house_usb from the house-music plan) and whether
// the feedback guard listens: {"label": "MAC USB", "use", "info"}, null when
// the link is not confirmed by a fresh report and house music does not come
// from the Mac.
base::Json MacUSBTape(const base::Json& mac, bool listening);

}  // namespace tovanel::stage::patch::web
