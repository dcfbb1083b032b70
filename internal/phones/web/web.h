#pragma once
// The phones as the pages reach them: where phone links point now and why
// (GET /api/phone-links), the phone-only listener (GET /api/phones/local,
// POST /api/phones/local/start) and the download of the rig's own address's
// program (POST /api/tunnel/download).

#include <memory>

#include "internal/admin/kit/routes.h"
#include "internal/base/clock.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::phones {
class PhoneLinks;
}

namespace tovanel::phones::web {

struct Context {
  // Where this server's links point: the live server's phone links, or a
  // planning show's own, which no phone reaches.
  std::shared_ptr<PhoneLinks> Links{};
  std::shared_ptr<base::Logger> Log{};
  base::Clock* clock = nullptr;  // nullptr: the system clock
};

// GET /api/phone-links, GET /api/phones/local, POST
// /api/phones/local/start, POST /api/tunnel/download.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::phones::web
