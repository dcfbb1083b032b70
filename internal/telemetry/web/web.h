#pragma once
// The privacy pages and the pages' reports: the Settings page's choice and
// what was sent, the Mac app's toggle, the pages' own errors and page
// counts, all through the run's one telemetry client.

#include <functional>
#include <memory>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::telemetry {
class Client;
}

namespace tovanel::telemetry::web {

struct Context {
  // The telemetry client, asked for at each use; unset, or giving none:
  // there is none in this copy.
  std::function<std::shared_ptr<telemetry::Client>()> Client{};
  std::shared_ptr<base::Logger> Log{};
};

// GET and POST /api/privacy, POST /api/telemetry/error and
// /api/telemetry/view, GET and POST /api/mac/privacy.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::telemetry::web
