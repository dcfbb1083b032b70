#pragma once
// The phones as the pages reach them: the pairing codes and paired phones
// (under /api/pair), who a restart would cut off (GET /api/phones/now),
// where phone links point now and why (GET /api/phone-links), the
// phone-only listener (GET /api/phones/local, POST /api/phones/local/start)
// and the download of the rig's own address's program (POST
// /api/tunnel/download).

#include <functional>
#include <memory>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/base/clock.h"
#include "internal/phones/phones.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::phones {
class PhoneLinks;
}

namespace tovanel::phones::web {

struct Context {
  std::shared_ptr<phones::Phones> Phones{};
  // Where this server's links point: the live server's phone links, or a
  // planning show's own, which no phone reaches.
  std::shared_ptr<PhoneLinks> Links{};
  // The band members' own monitor mixes of this server's stage; unset: none.
  std::function<std::vector<BandMix>()> BandMixes{};
  std::shared_ptr<base::Logger> Log{};
  base::Clock* clock = nullptr;  // nullptr: the system clock
};

// GET and POST /api/pair, GET /api/pair/qr, POST /api/pair/revoke,
// GET /api/pair/me, GET /api/phones/now; GET /api/phone-links, GET
// /api/phones/local, POST /api/phones/local/start, POST
// /api/tunnel/download.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::phones::web
