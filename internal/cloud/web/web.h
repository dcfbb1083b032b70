#pragma once
// The cloud as the Settings page reaches it: the connection test
// (POST /api/cloud/test) and this mixer's registration with the service
// (under /api/register).
//
//   base::Json view = cloud::web::RegisterState(c);   // {state, ..., console, ready, old_key, service, off}

#include <functional>
#include <memory>
#include <string>

#include "internal/admin/kit/routes.h"
#include "internal/base/json.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::monitor {
struct Console;
}
namespace tovanel::proxyenv {
class Proxies;
}

namespace tovanel::cloud {
class ClientView;
class Registry;
}  // namespace tovanel::cloud

namespace tovanel::cloud::web {

struct Context {
  // The engine's proxy choice, which the test goes through; none: the
  // environment's.
  std::shared_ptr<const proxyenv::Proxies> Proxies{};
  // The cloud link, whose relay address the connection test tries (the
  // service's own when it has none); may be absent.
  std::shared_ptr<const ClientView> Cloud{};
  // This mixer's registration with the cloud service; there even without a
  // cloud link, so the mixer can be registered from the settings. Absent on
  // a planning show's server.
  std::shared_ptr<cloud::Registry> Registry{};
  // The console a registration is for, as the session monitor last saw it;
  // unset: none.
  std::function<monitor::Console()> Console{};
  std::shared_ptr<base::Logger> Log{};
};

// POST /api/cloud/test; GET /api/register, POST start and cancel under it,
// GET /api/register/qr.
admin::kit::RouteGroup Register(Context c);

// The console a registration is for; all empty without a console.
struct RegisterConsoleT {
  std::string Name{};
  std::string Model{};  // "WING", "WING Compact", "WING Rack", else the hardware or model text
  std::string Serial{};
};
RegisterConsoleT RegisterConsole(const Context& c);

// The registration view: the registry's state, then console, ready (the
// serial is known), old_key (a hand-issued cloud key is configured),
// service (the registry's base) and off (no registry: a planning session's
// server).
base::Json RegisterState(const Context& c);

}  // namespace tovanel::cloud::web
