#pragma once
// Go Live's routes, on the run alone: each decodes its request, calls the
// run's face (internal/golive) and answers.
//
//   routes.push_back(golive::web::Register(run));   // run: std::shared_ptr<const golive::Run>

#include <cstdint>
#include <functional>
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

namespace tovanel::golive::web {

// GET /api/golive, POST /api/golive/step, go, lead and press, GET and POST
// /api/golive/panel, GET /api/golive/log.
admin::kit::RouteGroup Register(std::shared_ptr<const Run> run);

// The Go Live readiness check: false when the refusal (404) is written.
bool Ready(const Run& run, httpd::ResponseWriter& w);

// The service a Go Live action acts on (Run::Service), or none once its
// 404, 409 or plan store failure is answered.
std::optional<serviceplan::Service> ServiceOr(const Run& run, httpd::ResponseWriter& w, std::string_view id,
                                              bool today_only);
// Answers a service's refusal (ErrNoService 404, ErrNotToday 409, a plan
// store failure as the service plan pages do); false for another error.
bool ServiceRefused(httpd::ResponseWriter& w, const base::Error& err);

// Recent changes' undo of a Go Live move's own entry, for the recent
// changes' step undos (assistant::web::ChangesContext::StepUndos): the
// run's Undo of the move it stands on (UndoEntry), answered as Recent
// changes answers an undo (the undo's entry, with "warning" beside it when
// something stayed unsure), or its refusal; none for any other entry.
std::function<std::optional<base::Result<base::Json>>(const assistant::Context& ctx, int64_t id)> RecentUndo(
    std::shared_ptr<const Run> run);

// A refused move's status as the pages take it: 409 for a stale
// position, a move that goes nowhere or a monitor mix that would change,
// 500 for a live state that can't be read, 422 for another failure to plan
// or apply.
int StatusOf(const MoveErr& s);
// The error object of a refused move.
base::Json RefusalJSON(const MoveErr& s);

}  // namespace tovanel::golive::web
