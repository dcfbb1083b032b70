#pragma once
// Rebalance's routes, on the services they use alone, and the core of More
// me, Less me, More of and Reset on one person's monitor mix, shared by the
// engineer's pages and the musician's own link.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/admin/kit/routes.h"
#include "internal/base/json.h"
#include "internal/httpd/httpd.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
namespace rebalance { struct RebalancePlan; }
}  // namespace tovanel::stage
namespace tovanel::assistant {
struct SetRequest;
}

namespace tovanel::stage::rebalance::web {

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/stage/rebalance/sets, POST /api/stage/rebalance and POST
// /api/stage/rebalance/mix.
admin::kit::RouteGroup Register(Context c);

struct MixRebalanceReq {
  std::string Musician{};
  bool Me = false;
  std::string Target{};
  double Delta = 0;
  bool Reset = false;
  bool Confirmed = false;
  std::string From{};
};
// Reads the body's fields; a wrong type throws (answered 400).
void ReadMixRebalance(const base::Json& j, MixRebalanceReq& out);

// The words of an own-mix or reset plan for a step of step dB.
std::string MeWords(const RebalancePlan& plan, double step);

// Plans the rebalance of person's monitor mix and applies it as one journal
// entry whose reason is reason (a pattern taking the person's name and the
// words), answering the request. allowed, when set, is asked of every
// change before anything is applied: a change it refuses answers
// refuse(w) and changes nothing.
struct MixGuard {
  std::function<bool(const assistant::SetRequest&)> allowed{};
  std::function<void(httpd::ResponseWriter&)> refuse{};
  // Who the change is recorded under; empty: the request's own caller.
  std::string actor{};
};
void MixRebalance(Service& svc, httpd::ResponseWriter& w, httpd::Request& r, std::string_view person,
                  const MixRebalanceReq& req, std::string_view reason, const MixGuard& guard = {});

}  // namespace tovanel::stage::rebalance::web
