// The starting monitor mixes: GET /api/stage/monitors (the plan to review,
// with why a show counts as running now) and POST /api/stage/monitors (its
// apply as one journal entry). Unlike the other console changes these go
// on in show mode: while a show runs, the apply asks to be confirmed once
// more instead of being refused, and a plan that takes outputs already
// patched to a socket is asked about before anything is written.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/journal.h"
#include "internal/base/log.h"
#include "internal/stage/errors.h"
#include "internal/stage/monitors/monitors.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

std::string MixesLiveWhy(const Pages& p) { return p.LiveWhy ? p.LiveWhy() : std::string(); }

void MixesPlan(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  auto plan = stage::StartingMixesFor(*svc, r.Query("scope"));
  if (!plan) return admin::Fail(w, plan.error());
  base::Json out = *plan;
  if (std::string live = MixesLiveWhy(p); !live.empty()) out["live"] = std::move(live);
  admin::WriteJSON(w, out);
}

void MixesApply(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  int64_t expect = 0;
  std::string scope, token;
  bool confirmed = false, patchedOK = false;
  stage::Service* svc = detail::ChangePrelude(
      p, w, r,
      [&](const base::Json& j) {
        base::ReadField(j, "expect", expect);
        base::ReadField(j, "token", token);
        base::ReadField(j, "scope", scope);
        base::ReadField(j, "confirmed", confirmed);
        base::ReadField(j, "patched_ok", patchedOK);
      },
      false);
  if (!svc) return;
  if (std::string live = MixesLiveWhy(p); !live.empty() && !confirmed) {
    const bool locked = svc->RackLocked && svc->RackLocked();
    return admin::WriteJSONStatus(
        w, 409,
        base::Json{{"error", live + ": the monitor mixes change only when you confirm it"},
                   {"live", live},
                   {"show_mode", locked}});
  }
  if (!patchedOK) {
    // A plan that fails here is planned again by the apply, which says why.
    if (auto plan = stage::StartingMixesFor(*svc, scope); plan && !plan->Patched.empty()) {
      std::string words =
          "The only free monitor mixes left already go out of a socket. Patch those outputs to the right in-ears or "
          "wedges on the Outputs page first, or set them up anyway.";
      for (const std::string& s : plan->Patched) words += " " + s;
      return admin::WriteJSONStatus(w, 409, base::Json{{"error", words}, {"patched", plan->Patched}});
    }
  }
  // The token, when sent, holds the apply to the very changes reviewed: a
  // re-planned list of the same length is refused all the same.
  auto [plan, entry, err] = stage::ApplyStartingMixes(*svc, admin::ChangeContext(r), scope, expect, token);
  if (base::Is(err, stage::ErrStale) && plan) {
    return admin::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"plan", *plan}});
  }
  if (err) return admin::Fail(w, err);
  base::LoggerOr(web.Log).Info("admin: starting monitor mixes",
                               {{"scope", plan->Scope},
                                {"changes", static_cast<int64_t>(plan->Changes.size())},
                                {"live", confirmed},
                                {"remote", detail::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true},
                                 {"plan", *plan},
                                 {"entry", entry ? base::Json::parse(assistant::EncodeEntry(*entry))
                                                 : base::Json(nullptr)}});
}

}  // namespace

void RouteMonitorMixes(const Pages& pages, const Web& web, httpd::Router& t) {
  detail::Registrar on(pages, web, t);
  on.On("GET /api/stage/monitors", MixesPlan);
  on.On("POST /api/stage/monitors", MixesApply);
}

}  // namespace tovanel::stageweb
