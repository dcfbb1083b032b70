// The starting monitor mixes: GET /api/stage/monitors (the plan to review,
// with why a show counts as running now) and POST /api/stage/monitors (its
// apply as one journal entry). Unlike the other console changes these go
// on in show mode: while a show runs, the apply asks to be confirmed once
// more instead of being refused, and a plan that takes outputs already
// patched to a socket is asked about before anything is written.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/assistant/journal.h"
#include "internal/base/log.h"
#include "internal/phones/phone_links.h"
#include "internal/stage/errors.h"
#include "internal/stage/monitors/monitors.h"
#include "internal/stage/monitors/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::monitors::web {

namespace {

std::string MixesLiveWhy(const Context& c) { return c.LiveWhy ? c.LiveWhy() : std::string(); }

void MixesPlan(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto plan = StartingMixesFor(*svc, r.Query("scope"));
  if (!plan) return admin::kit::Fail(w, plan.error());
  base::Json out = *plan;
  if (std::string live = MixesLiveWhy(c); !live.empty()) out["live"] = std::move(live);
  admin::kit::WriteJSON(w, out);
}

void MixesApply(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  int64_t expect = 0;
  std::string scope, token;
  bool confirmed = false, patchedOK = false;
  Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r,
      [&](const base::Json& j) {
        base::ReadField(j, "expect", expect);
        base::ReadField(j, "token", token);
        base::ReadField(j, "scope", scope);
        base::ReadField(j, "confirmed", confirmed);
        base::ReadField(j, "patched_ok", patchedOK);
      },
      false);
  if (!svc) return;
  if (std::string live = MixesLiveWhy(c); !live.empty() && !confirmed) {
    const bool locked = svc->RackLocked && svc->RackLocked();
    return admin::kit::WriteJSONStatus(w, 409,
                                  base::Json{{"error", live + ": the monitor mixes change only when you confirm it"},
                                             {"live", live},
                                             {"show_mode", locked}});
  }
  if (!patchedOK) {
    // A plan that fails here is planned again by the apply, which says why.
    if (auto plan = StartingMixesFor(*svc, scope); plan && !plan->Patched.empty()) {
      std::string words =
          "The only free monitor mixes left already go out of a socket. Patch those outputs to the right in-ears or "
          "wedges on the Outputs page first, or set them up anyway.";
      for (const std::string& s : plan->Patched) words += " " + s;
      return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", words}, {"patched", plan->Patched}});
    }
  }
  // The token, when sent, holds the apply to the very changes reviewed: a
  // re-planned list of the same length is refused all the same.
  auto [plan, entry, err] = ApplyStartingMixes(*svc, admin::kit::ChangeContext(r), scope, expect, token);
  if (base::Is(err, ErrStale) && plan) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"plan", *plan}});
  }
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: starting monitor mixes", {{"scope", plan->Scope},
                                                               {"changes", static_cast<int64_t>(plan->Changes.size())},
                                                               {"live", confirmed},
                                                               {"remote", admin::kit::Remote(r)}});
  base::Json out{{"ok", true},
                 {"plan", *plan},
                 {"entry", entry ? base::Json::parse(assistant::EncodeEntry(*entry)) : base::Json(nullptr)}};
  if (!plan->Warning.empty()) out["warning"] = plan->Warning;
  admin::kit::WriteJSON(w, out);
}

}  // namespace

admin::kit::RouteGroup MonitorMixesRoutes(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/stage/monitors", mark::kAnyPhone, MixesPlan);
    on("POST /api/stage/monitors", mark::kOperator, MixesApply);
  };
}

admin::kit::RouteGroup Register(Context c) {
  if (!c.Links) c.Links = std::make_shared<phones::PhoneLinks>();
  return [mixes = MonitorMixesRoutes(c), share = MonitorShareRoutes(c)](httpd::Router& t) {
    mixes(t);
    share(t);
  };
}

}  // namespace tovanel::stage::monitors::web
