#pragma once
// The power page's routes, on the services they use alone.

#include <functional>
#include <memory>
#include <string>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::power::web {

struct Context {
  std::shared_ptr<Service> Stage{};  // absent: the stage's routes answer 404
  std::shared_ptr<base::Logger> Log{};
  // The edition in use, whose lighting presets the page offers; unset: "".
  std::function<std::string()> Edition{};
  // The mains region in effect ("us", "eu", ...); unset or "": the default.
  std::function<std::string()> Region{};
  // Keeps a region chosen (already checked) in the configuration and on the
  // live server; a failure is answered 500 with its words. Unset: nothing
  // is kept.
  std::function<base::Error(const std::string& id)> SetRegion{};
};

// GET /api/power, library, sheet and presets; POST plan, split, answer,
// region, preset and rig under /api/power. The region works without a
// stage service.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::stage::power::web
