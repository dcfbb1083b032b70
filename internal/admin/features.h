#pragma once
// The web server package's own feature routes, each registered with the
// narrow context of what it uses: the capabilities the composition root
// built (cloud_link.h, telemetry.h) and the services of the server's own
// console. The composition root puts each group in its list of features:
//
//   routes.push_back(admin::PairRoutes({.Phones = phones, .Links = links, .Log = log}));

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/admin/kit/cutoff.h"
#include "internal/admin/kit/routes.h"
#include "internal/admin/phone.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/httpd/httpd.h"

namespace tovanel::cloud {
class ClientView;
class Registry;
}
namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::planning {
class Manager;
}
namespace tovanel::policy {
class Policy;
}
namespace tovanel::state {
class Cache;
}

namespace tovanel::admin {




}  // namespace tovanel::admin
