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
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

// Serves the console's output patch: handlers check for the stage service and read the body, the
// stage functions do the work, and the outcome becomes a status and a JSON body. Assigning goes
// through a plan whose token comes back in the request, while labels and confirmations share one
// path that first sees to a current place. The place helpers at the top supply that path with a
// console name, an edition and a log. Without a console, the name is empty.
std::string ConsoleNameOf(const Pages& p) {
  if (!p.Console) return "";
  auto c = p.Console();
  return c ? c->Name : std::string();
}

// For the length of one call: the pages outlive it.
stage::NewPlace PlaceOf(const Pages& p, const Web& web) {
  return {.Console = [&p] { return ConsoleNameOf(p); },
          .Edition = [s = web.Settings] { return s->CurrentEdition(); },
          .Log = web.Log};
}

}  // namespace

// For callers that keep the result. PlaceOf's Console callback borrows the pages by reference, so
// it is replaced by one that owns a share of them; without that it would dangle once the caller's
// pages are gone.
stage::NewPlace NewPlaceOf(std::shared_ptr<const Pages> p, const Web& web) {
  stage::NewPlace place = PlaceOf(*p, web);
  // The move has to come after PlaceOf has read *p, since it leaves p empty.
  place.Console = [p = std::move(p)] { return ConsoleNameOf(*p); };
  return place;
}

std::pair<std::string, base::Error> EnsureVenue(const Pages& p, const Web& web, stage::Service* svc) {
  return stage::EnsureVenue(svc, PlaceOf(p, web));
}

std::pair<std::string, base::Error> WithVenue(const Pages& p, const Web& web, stage::Service* svc,
                                              const std::function<base::Error()>& change) {
  return stage::WithVenue(svc, PlaceOf(p, web), change);
}

namespace {

void ReadAssign(const base::Json& j, stage::OutputAssign& req) {
  base::ReadField(j, "port", req.Port);
  base::ReadField(j, "source", req.Source);
  base::ReadField(j, "pair", req.Pair);
  base::ReadField(j, "side", req.Side);
  base::ReadField(j, "expect", req.Expect);
}

// A failed read of the outputs answers 503, while the handlers that plan or change something
// answer a refusal with 422 or 409.
void ViewOutputs(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  auto view = stage::Outputs(*svc);
  if (!view) return admin::WriteJSONStatus(w, 503, base::Json{{"error", view.error().Message()}});
  admin::WriteJSON(w, *view);
}

// Reads the same fields as AssignOutputs, so a page can send one body to both, and answers the
// plan as it is.
void Plan(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::OutputAssign req;
  stage::Service* svc = detail::ChangePrelude(
      p, w, r, [&](const base::Json& j) { ReadAssign(j, req); }, false);
  if (!svc) return;
  auto plan = stage::planOutput(*svc, "", req);
  if (!plan) return admin::WriteJSONStatus(w, 422, base::Json{{"error", plan.error().Message()}});
  admin::WriteJSON(w, *plan);
}

void AssignOutputs(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::OutputAssign req;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) { ReadAssign(j, req); });
  if (!svc) return;
  stage::OutputAssigned done = stage::AssignOutput(*svc, admin::ChangeContext(r), req);
  // Built before the error check because both answers carry it; it is null when AssignOutput got
  // no plan.
  const base::Json plan = done.Plan ? base::Json(*done.Plan) : base::Json(nullptr);
  if (done.Err) {
    // A stale token is a conflict: 409 with the plan that came back, so the page can show it and
    // ask again. Other failures are 422.
    const int status = base::Is(done.Err, stage::ErrStale) ? 409 : 422;
    return admin::WriteJSONStatus(w, status, base::Json{{"error", done.Err.Message()}, {"plan", plan}});
  }
  base::Json entry = nullptr;
  // Without a journal entry the answer has a null entry and nothing is logged. With one, the log
  // line reads done.Plan unchecked, so an entry must come with a plan.
  if (done.Entry) {
    // EncodeEntry returns text; parsing it nests the entry as an object instead of a quoted
    // string.
    entry = base::Json::parse(assistant::EncodeEntry(*done.Entry));
    base::LoggerOr(web.Log).Info(
        "admin: output", {{"words", done.Plan->Words}, {"entry", done.Entry->ID}, {"remote", detail::Remote(r)}});
  }
  admin::WriteJSON(w, base::Json{{"plan", plan}, {"entry", entry}});
}

// Label and confirm: one shape, the change run with a place made current
// when none is.
void Note(const Pages& p, const Web& web, httpd::ResponseWriter& w, stage::Service* svc,
          const std::function<base::Error()>& change) {
  auto [made, err] = WithVenue(p, web, svc, change);
  (void)made;
  if (err) {
    // A missing place answers 409 with no_venue true, which sets it apart from a refused note: 422
    // with no_venue false.
    const bool noVenue = base::Is(err, stage::ErrNoPlace);
    return admin::WriteJSONStatus(w, noVenue ? 409 : 422, base::Json{{"error", err.Message()}, {"no_venue", noVenue}});
  }
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

void Label(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::OutputLabel req;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) {
    base::ReadField(j, "ports", req.Ports);
    base::ReadField(j, "goes_to", req.GoesTo);
    base::ReadField(j, "dest", req.Dest);
  });
  if (!svc) return;
  // Handed over uncalled, so that WithVenue decides when it runs. It borrows req and svc, which
  // live until Note returns.
  Note(p, web, w, svc, [&] { return stage::SetOutputLabel(*svc, req); });
}

void Confirm(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::OutputConfirm req;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) {
    base::ReadField(j, "ports", req.Ports);
    base::ReadField(j, "source", req.Source);
  });
  if (!svc) return;
  Note(p, web, w, svc, [&] { return stage::ConfirmOutputs(*svc, req); });
}

}  // namespace

void RouteOutputs(const Pages& pages, const Web& web, httpd::Router& t) {
  detail::Registrar on(pages, web, t);
  on.On("GET /api/stage/outputs", ViewOutputs);
  on.On("POST /api/stage/outputs/plan", Plan);
  on.On("POST /api/stage/outputs/assign", AssignOutputs);
  on.On("POST /api/stage/outputs/label", Label);
  on.On("POST /api/stage/outputs/confirm", Confirm);
}

}  // namespace tovanel::stageweb
