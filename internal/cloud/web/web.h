#pragma once
// The cloud's connection test as the Settings page runs it
// (POST /api/cloud/test).

#include <functional>
#include <memory>
#include <string>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::proxyenv {
class Proxies;
}

namespace tovanel::cloud::web {

struct Context {
  // The cloud link's relay address; unset or "": the service's own.
  std::function<std::string()> URL{};
  // The engine's proxy choice, which the test goes through; none: the
  // environment's.
  std::shared_ptr<const proxyenv::Proxies> Proxies{};
  std::shared_ptr<base::Logger> Log{};
};

// POST /api/cloud/test.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::cloud::web
