// The view the theater pages poll, as the show's owner reads it, with the
// cues to choose from and the stage manager's link (its token kept off
// paired phones); and the plan of any one scene.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/handoff/store.h"
#include "internal/httpd/httpd.h"
#include "internal/pairing/pairing.h"
#include "internal/theater/web/internal.h"

namespace tovanel::theater::web {

namespace {

bool fromPhone(const httpd::Request& r) {
  return r.Value(admin::kit::kPairedPhoneKey) != nullptr || r.Value(admin::kit::kPhoneSessionKey) != nullptr;
}

// The stage manager's link; a paired phone gets neither the token nor the
// path, with which it could call the scenes.
base::Json handoffView(const handoff::Link& l, bool phone) {
  base::Json v{{"name", l.Name}};
  if (!phone) {
    v["token"] = l.Token;
    v["path"] = "/h/" + l.Token + "/cues";
  }
  v["expires"] = l.Expires;
  return v;
}

}  // namespace

void View(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto view = c.Theater->View();
  if (!view) return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", view.error().Message()}});
  if (!view->Enabled) return admin::kit::WriteJSON(w, base::Json{{"enabled", false}});
  base::Json cues = base::Json::array();
  if (c.CueList) {
    for (const CueChoice& m : c.CueList()) cues.push_back(m);
  }
  base::Json out{{"enabled", true},
                 {"band", ""},
                 {"locked", view->Locked},
                 {"checks", theater::Checks()},
                 {"cues", std::move(cues)}};
  if (!view->Show) return admin::kit::WriteJSON(w, out);
  if (!view->Problem.empty()) out["problem"] = view->Problem;
  out["band"] = view->Band;
  out["show"] = *view->Show;
  out["cast"] = view->Cast;
  out["mic_plan"] = view->Mics;
  if (view->Current) {
    out["drift"] = !view->Current->Changes.empty();
    out["current"] = *view->Current;
  }
  if (view->Next) out["next"] = *view->Next;
  if (view->Prev) out["prev"] = CueChoice{.ID = view->Prev->ID, .Name = view->Prev->Name};
  if (view->Handoff) out["handoff"] = handoffView(*view->Handoff, fromPhone(r));
  if (c.RelayBase) out["public"] = c.RelayBase();
  admin::kit::WriteJSON(w, out);
}

void PlanView(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto plan = c.Theater->Plan(r.Query("to"));
  if (!plan) {
    if (base::Is(plan.error(), theater::ErrSceneGone)) {
      return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", plan.error().Message()}});
    }
    return Fail(w, plan.error());
  }
  admin::kit::WriteJSON(w, base::Json{{"plan", *plan}});
}

}  // namespace tovanel::theater::web
