#pragma once
// The unplugged boxes' routes, on the services they use alone.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::devices::web {

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
  // Why the show counts as running now ("" when it does not).
  std::function<std::string()> LiveWhy{};
};

// GET /api/stage/devices; GET and POST cleanup, GET layout, POST remove and
// keep, GET and POST restore, POST dismiss and undo under it.
admin::kit::RouteGroup Register(Context c);

// A comma list of a query: each item trimmed of blanks, empty ones dropped;
// none for an empty text.
std::vector<std::string> SplitList(std::string_view text);

}  // namespace tovanel::stage::devices::web
