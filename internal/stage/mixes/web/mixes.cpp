// The Mixes page's routes: every mix slot in one view, and the two changes
// offered from it, a leftover mix freed and a free bus set up as a group.
// Each change is previewed while the person chooses and applied against the
// token of the plan they saw, as one journal entry answered whole so the
// page can offer Undo. A preview changes nothing and goes on while the rack
// is locked; only the apply waits for the unlock.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/assistant/journal.h"
#include "internal/base/log.h"
#include "internal/stage/errors.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/mixes/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::mixes::web {

int MixesStatus(const base::Error& err) { return base::Is(err, ErrStale) ? 409 : 422; }

namespace {

template <class Plan>
base::Json MixPlanOrNull(const std::optional<Plan>& plan) {
  return plan ? base::Json(*plan) : base::Json(nullptr);
}

// An apply's answer: the failure with the fresh plan (null when planning
// itself failed), else the plan and the whole entry.
template <class Plan>
bool MixAppliedFailed(httpd::ResponseWriter& w, const std::optional<Plan>& plan, const base::Error& err) {
  if (!err) return false;
  admin::kit::WriteJSONStatus(w, MixesStatus(err), base::Json{{"error", err.Message()}, {"plan", MixPlanOrNull(plan)}});
  return true;
}

void MixesView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto view = Mixes(*svc);
  if (!view) return admin::kit::WriteJSONStatus(w, 503, base::Json{{"error", view.error().Message()}});
  admin::kit::WriteJSON(w, *view);
}

void MixesFree(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string path, expect;
  bool outputs = false;
  Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r,
      [&](const base::Json& j) {
        base::ReadNeeded(j, "path", path, "say which mix to free");
        base::ReadField(j, "outputs", outputs);
        base::ReadField(j, "expect", expect);
      },
      false);
  if (!svc) return;
  if (expect.empty()) {
    auto plan = PlanFree(*svc, path, outputs);
    if (!plan)
      return admin::kit::WriteJSONStatus(w, MixesStatus(plan.error()), base::Json{{"error", plan.error().Message()}});
    return admin::kit::WriteJSON(w, base::Json{{"plan", *plan}});
  }
  if (stage::web::ShowMode(svc, w)) return;
  FreeResult done = FreeMix(*svc, admin::kit::ChangeContext(r), path, outputs, expect);
  if (MixAppliedFailed(w, done.Plan, done.Err)) return;
  base::LoggerOr(c.Log).Info("admin: mix freed", {{"mix", done.Plan->Name},
                                                  {"path", done.Plan->Path},
                                                  {"entry", done.Entry ? done.Entry->ID : 0},
                                                  {"remote", admin::kit::Remote(r)}});
  base::Json out{{"plan", *done.Plan}, {"entry", admin::kit::EntryOrNull(done.Entry)}};
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::kit::WriteJSON(w, out);
}

void MixesGroup(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  GroupSetup req;
  Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r, [&](const base::Json& j) { j.get_to(req); }, false);
  if (!svc) return;
  if (req.Expect.empty()) {
    auto plan = PlanGroup(*svc, req);
    if (!plan)
      return admin::kit::WriteJSONStatus(w, MixesStatus(plan.error()), base::Json{{"error", plan.error().Message()}});
    return admin::kit::WriteJSON(w, base::Json{{"plan", *plan}});
  }
  if (stage::web::ShowMode(svc, w)) return;
  GroupResult done = SetUpGroup(*svc, admin::kit::ChangeContext(r), req);
  if (MixAppliedFailed(w, done.Plan, done.Err)) return;
  base::LoggerOr(c.Log).Info("admin: group set up", {{"group", done.Plan->Name},
                                                     {"path", done.Plan->Path},
                                                     {"entry", done.Entry ? done.Entry->ID : 0},
                                                     {"remote", admin::kit::Remote(r)}});
  base::Json out{{"plan", *done.Plan}, {"entry", admin::kit::EntryOrNull(done.Entry)}};
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::kit::WriteJSON(w, out);
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/stage/mixes", mark::kAnyPhone, MixesView);
    on("POST /api/stage/mixes/free", mark::kConsole | mark::kOperator, MixesFree);
    on("POST /api/stage/mixes/group", mark::kConsole | mark::kOperator, MixesGroup);
  };
}

}  // namespace tovanel::stage::mixes::web
