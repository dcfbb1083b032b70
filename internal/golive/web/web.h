#pragma once
// Go Live's routes, on the Go Live object alone: each decodes its request,
// calls the run (internal/golive) and answers.
//
//   routes.push_back(stage::golive::web::Register(go));   // go: std::shared_ptr<const stage::GoLive>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/golive/run.h"

namespace tovanel::httpd {
class ResponseWriter;
class Request;
}  // namespace tovanel::httpd

namespace tovanel::stage::golive::web {

// GET /api/golive, POST /api/golive/step, go, lead and press, GET and POST
// /api/golive/panel, GET /api/golive/log.
admin::RouteGroup Register(std::shared_ptr<const GoLive> go);

// The Go Live readiness check: false when the refusal (404) is written.
bool Ready(const GoLive& c, httpd::ResponseWriter& w);

// The service a Go Live action acts on (GoService), or none once its 404,
// 409 or plan store failure is answered.
std::optional<serviceplan::Service> GoService(const GoLive& c, httpd::ResponseWriter& w, std::string_view id,
                                              bool today_only);
// Answers GoService's refusal (ErrGoNoService 404, ErrGoNotToday 409, a
// plan store failure as the service plan pages do); false for another error.
bool ServiceRefused(httpd::ResponseWriter& w, const base::Error& err);

// A move as the pages take it: status 200 with the result, else the
// status and the error object.
struct Stepped {
  int Status = 200;
  GoStepResult Result{};
  std::string Error{};             // the refusal's sentence
  std::optional<GoRunView> Run{};  // where the run stands, for a move refused
  bool WithPlan = false;           // a failure to plan or apply: its plan, maybe none
  std::optional<GoPlan> Plan{};
};
// The error object of a refused move.
void to_json(base::Json& j, const Stepped& v);
// The move's status: 409 for a stale position, a move that goes nowhere or
// a monitor mix that would change, 500 for a live state that can't be read,
// 422 for another failure to plan or apply.
Stepped Answered(GoStepped s);
// GoStepFrom as the pages take it.
Stepped StepFrom(const GoLive& c, const assistant::Context& ctx, const serviceplan::Service& service,
                 std::string_view how, std::string_view to, std::string_view at, std::string_view who)
    REQUIRES(c.StepLock());

}  // namespace tovanel::stage::golive::web
