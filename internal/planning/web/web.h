#pragma once
// The Planning page's routes: rig profiles, shows and open sessions, and
// the actions on them, over the planning manager of the server that gets
// the request (the live one's, or a show's own in its window).

#include <functional>
#include <memory>
#include <string>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::httpd {
class ResponseWriter;
}
namespace tovanel::planning {
class Manager;
}

namespace tovanel::planning::web {

struct Context {
  // The planning manager of this server's console: the live one's on the
  // live server (profiles, shows, captures and comparisons, opening and
  // closing shows), a show's own on a show's server. May be absent.
  std::shared_ptr<planning::Manager> Planning{};
  // The band file this server's stage service has in use (its File), which
  // a rig profile captured here takes along; unset or "": none.
  std::function<std::string()> BandFile{};
  std::shared_ptr<base::Logger> Log{};
};
// GET /api/planning and its nine POST actions.
admin::kit::RouteGroup Register(Context c);
// Answers a failed planning operation: 404 for a show or rig profile the
// store lacks, 409 for a capture or comparison already running, else 422;
// {error} with the error's text.
void PlanningFail(httpd::ResponseWriter& w, const base::Error& err);

}  // namespace tovanel::planning::web
