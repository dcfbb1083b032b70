#pragma once
// Sharing the band in use by code, on the services it uses alone.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Clock;
class Logger;
}  // namespace tovanel::base
namespace tovanel::cloud {
class Client;
}
namespace tovanel::state {
class Cache;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::band {
class ShareStore;
}

namespace tovanel::band::web {

struct Context {
  std::shared_ptr<stage::Service> Stage{};  // absent: every route answers 404
  std::shared_ptr<base::Logger> Log{};
  // The live console's state cache the shared strips are read from; absent:
  // the stage assistant's, else the band goes without strips.
  std::shared_ptr<state::Cache> State{};
  // The connected console's record key the strips are shared under; unset
  // or none: the stage service's console.
  std::function<std::optional<std::string>()> Console{};
  // The cloud link's client, asked at each request (the link is made after
  // the routes); unset, none or one without an address: sharing is off.
  std::function<std::shared_ptr<cloud::Client>()> Cloud{};
  // The band shares made here; none: nothing can be shared.
  std::shared_ptr<ShareStore> BandShares{};
  base::Clock* clock = nullptr;  // the system clock when null
};

// GET /api/share, POST /api/share and POST /api/share/revoke.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::band::web
