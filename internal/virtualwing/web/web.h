#pragma once
// The virtual-console page's routes, on the services they use alone.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/admin/kit/cutoff.h"
#include "internal/admin/kit/routes.h"
#include "internal/virtualwing/question.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::stage {
class Service;
}
namespace tovanel::virtualwing {
class Manager;
}

namespace tovanel::virtualwing::web {

struct Context {
  // The virtual consoles; absent when assistant.enabled is false: only the
  // status, the start-up answer and the connection answer.
  std::shared_ptr<Manager> Virtual{};
  // The stage service, whose rack lock holds switching in show mode.
  std::shared_ptr<stage::Service> Stage{};
  // The start-up question's answer in this process; none when it wasn't asked.
  std::function<std::optional<Answer>()> Asked{};
  // The real console's host as configured: asked directly while the engine
  // works on a virtual console.
  std::string RealHost{};
  int DiscoveryPort = 2222;
  // The live console's session monitor: the real console's word otherwise.
  std::shared_ptr<monitor::Monitor> Monitor{};
  // Who a switch's restart would cut off now: a switch not confirmed asks
  // first while anyone would. Unset: nobody.
  std::function<admin::kit::CutOff()> CutOffNow{};
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/virtual, /startup and /connected; POST /api/virtual/new, /rename,
// /duplicate, /delete, /backup, /previous/forget, /switch and /back. Handed
// to the live server only.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::virtualwing::web
