// The Outputs page's routes: the view, the output patch plan and its apply
// (one undoable console change guarded by the plan's token), and the notes
// kept with the current place: where a socket goes and what routing was
// confirmed. A note needs a place; the first one names a place on the way.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/journal.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/firstplace.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/patch/web/routes.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::patch::web {

namespace {

void ReadAssign(const base::Json& j, OutputAssign& req) {
  base::ReadNeeded(j, "port", req.Port, "say which output socket");
  base::ReadField(j, "source", req.Source);
  base::ReadField(j, "pair", req.Pair);
  base::ReadField(j, "side", req.Side);
  base::ReadField(j, "expect", req.Expect);
}

void ViewOutputs(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto view = Outputs(*svc);
  if (!view) return admin::kit::WriteJSONStatus(w, 503, base::Json{{"error", view.error().Message()}});
  admin::kit::WriteJSON(w, *view);
}

void Plan(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  OutputAssign req;
  Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r, [&](const base::Json& j) { ReadAssign(j, req); }, false);
  if (!svc) return;
  auto plan = planOutput(*svc, "", req);
  if (!plan) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", plan.error().Message()}});
  admin::kit::WriteJSON(w, *plan);
}

void AssignOutputs(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  OutputAssign req;
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) { ReadAssign(j, req); });
  if (!svc) return;
  OutputAssigned done = AssignOutput(*svc, admin::kit::ChangeContext(r), req);
  const base::Json plan = done.Plan ? base::Json(*done.Plan) : base::Json(nullptr);
  if (done.Err) {
    const int status = base::Is(done.Err, ErrStale) ? 409 : 422;
    return admin::kit::WriteJSONStatus(w, status, base::Json{{"error", done.Err.Message()}, {"plan", plan}});
  }
  base::Json entry = nullptr;
  if (done.Entry) {
    entry = base::Json::parse(assistant::EncodeEntry(*done.Entry));
    base::LoggerOr(c.Log).Info(
        "admin: output", {{"words", done.Plan->Words}, {"entry", done.Entry->ID}, {"remote", admin::kit::Remote(r)}});
  }
  base::Json out{{"plan", plan}, {"entry", entry}};
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::kit::WriteJSON(w, out);
}

// Label and confirm: one shape, the change run with a place made current
// when none is.
void Note(const Context& c, httpd::ResponseWriter& w, Service* svc,
          const std::function<base::Error()>& change) {
  auto [made, err] = floor::WithVenue(svc, c.Place, change);
  (void)made;
  if (err) {
    const bool noVenue = base::Is(err, ErrNoPlace);
    return admin::kit::WriteJSONStatus(w, noVenue ? 409 : 422, base::Json{{"error", err.Message()}, {"no_venue", noVenue}});
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void Label(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  OutputLabel req;
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, {"goes_to", "dest"}, [&](const base::Json& j) {
    base::ReadField(j, "ports", req.Ports);
    base::ReadField(j, "goes_to", req.GoesTo);
    base::ReadField(j, "dest", req.Dest);
    // Where it goes and what it is for are kept apart: a body of one keeps
    // the other, and null or "" clears its own.
    req.GaveGoesTo = j.is_object() && j.contains("goes_to");
    req.GaveDest = j.is_object() && j.contains("dest");
  });
  if (!svc) return;
  Note(c, w, svc, [&] { return SetOutputLabel(*svc, req); });
}

void Confirm(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  OutputConfirm req;
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, {"ports", "source"}, [&](const base::Json& j) {
    base::ReadField(j, "ports", req.Ports);
    base::ReadField(j, "source", req.Source);
  });
  if (!svc) return;
  Note(c, w, svc, [&] { return ConfirmOutputs(*svc, req); });
}

}  // namespace

void RouteOutputs(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  On(t, c, "GET /api/stage/outputs", mark::kAnyPhone, ViewOutputs);
  On(t, c, "POST /api/stage/outputs/plan", mark::kConsole | mark::kOperator, Plan);
  On(t, c, "POST /api/stage/outputs/assign", mark::kConsole | mark::kOperator, AssignOutputs);
  On(t, c, "POST /api/stage/outputs/label", mark::kOperator, Label);
  On(t, c, "POST /api/stage/outputs/confirm", mark::kOperator, Confirm);
}

}  // namespace tovanel::stage::patch::web
