#pragma once
// The console set-up's, the load-in and soundcheck routes, and the hookup
// sheet, virtual soundcheck and sound tech's set-up, on the services they
// use alone.

#include <functional>
#include <memory>
#include <string>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::soundcheck::web {

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
  // Why the show counts as running now ("" when it does not).
  std::function<std::string()> LiveWhy{};
};

// The console set-up: GET /api/stage/console (the plan to review) and POST
// /api/stage/console (its apply as one journal entry); hookup ticks (POST
// /api/stage/hookup/tick and reset), the line check (/api/stage/linecheck
// with mark, reset, gain and autogain), the soundcheck
// (/api/stage/soundcheck with happy, gains and save) and channel treatments
// (POST /api/stage/treatment, save and all); the hookup sheet (GET
// /api/stage/hookup), the virtual soundcheck (GET and POST /api/stage/vsc,
// POST /api/stage/inputs) and the sound tech (GET and POST
// /api/stage/tech, POST /api/stage/tech/remove).
admin::kit::RouteGroup Register(Context c);
// Each part of it alone, for the tests of one page.
admin::kit::RouteGroup ConsoleRoutes(Context c);
admin::kit::RouteGroup LineCheckRoutes(Context c);
admin::kit::RouteGroup SetupRoutes(Context c);

}  // namespace tovanel::stage::soundcheck::web
