#pragma once
// The access-policy pages: the compiled policy as the operator sees it (GET
// /api/policy) and a dry run of one OSC message for a listener and a client
// address (POST /api/policy/test), decided exactly as the relay decides it.
// Neither changes anything, logs or sends anything.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/net.h"

namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::policy {
class Policy;
}

namespace tovanel::policy::web {

// One relay listener as the policy page tests it.
struct Listener {
  std::string DefaultRole{};
  std::function<bool(const base::Endpoint& client)> Allows{};
};

struct Context {
  // The compiled access policy; the built-in roles alone when absent.
  std::shared_ptr<const policy::Policy> Policy{};
  std::map<std::string, Listener> Listeners{};  // by listener name
  std::shared_ptr<monitor::Monitor> Monitor{};  // the listeners it reports, and blocked clients
};
// GET /api/policy, POST /api/policy/test.
admin::kit::RouteGroup Register(Context c);

// A client address with a port ("192.168.1.20:53211", "[::1]:9000") or
// without one; an IPv4 address written in IPv6 form comes back as IPv4. When
// neither form reads, the bare address's error.
base::Result<base::Endpoint> ParseClient(std::string_view text);

}  // namespace tovanel::policy::web
