#pragma once
// The buttons service of one core, given what it needs of the rest of the
// engine as closures: the console's hardware text from the session
// monitor, the edition and the mix slots from the stage service.
//
//   auto store = buttons::OpenStore(JoinPath(folder, "buttons.json"));
//   if (store) core.Buttons = app::NewButtons(core.Assistant, core.Stage, *store, core.Monitor, core.Log);

#include <memory>

#include "internal/base/log.h"

namespace tovanel::assistant {
struct Service;
}
namespace tovanel::buttons {
class Service;
class Store;
}
namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::app {

// GoStep, SongBPM, the clock and the quiet time stay unset: the live run
// sets GoStep once its web server is there.
std::shared_ptr<buttons::Service> NewButtons(std::shared_ptr<assistant::Service> changes,
                                             std::shared_ptr<stage::Service> stage,
                                             std::shared_ptr<buttons::Store> store,
                                             std::shared_ptr<monitor::Monitor> mon, std::shared_ptr<base::Logger> log);

}  // namespace tovanel::app
