#pragma once
// The monitor mixes' and the Monitors page's routes, on the services they
// use alone.

#include <functional>
#include <memory>
#include <string>

#include "internal/admin/kit/routes.h"

namespace tovanel::phones {
class PhoneLinks;
}
namespace tovanel::base {
class Logger;
}
namespace tovanel::handoff {
class Store;
}
namespace tovanel::texting {
class Sender;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::monitors::web {

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
  // Why the show counts as running now ("" when it does not).
  std::function<std::string()> LiveWhy{};
  // The helpers' links, listed under the room mixes they control (absent:
  // none are).
  std::shared_ptr<handoff::Store> Handoffs{};
  // Where links handed to phones point, with the cloud link they read
  // (absent: links of their own, none set).
  std::shared_ptr<phones::PhoneLinks> Links{};
  // Text messages to phones (absent: texting isn't set up).
  std::shared_ptr<texting::Sender> Texter{};
};

// GET and POST /api/stage/monitors: the starting monitor mixes; the
// Monitors page: GET /api/stage/people/monitors, the give preview (GET
// /api/stage/people/give) and apply (POST), the QR code of a person's link
// (GET /api/stage/people/qr) and the cards (POST /api/stage/people/cards).
admin::kit::RouteGroup Register(Context c);
// Each part of it alone.
admin::kit::RouteGroup MonitorMixesRoutes(Context c);
admin::kit::RouteGroup MonitorShareRoutes(Context c);

}  // namespace tovanel::stage::monitors::web
