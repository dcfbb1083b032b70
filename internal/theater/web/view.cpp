// The view the theater pages poll: the show with its cast and pack plan,
// where it stands, what the current scene wants of the console (drift when
// the console no longer matches), what GO and Back go to, the cues to
// choose from and the stage manager's link; and the plan of any one scene.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/handoff/store.h"
#include "internal/httpd/httpd.h"
#include "internal/pairing/pairing.h"
#include "internal/stage/service.h"
#include "internal/theater/micplan.h"
#include "internal/theater/web/internal.h"

namespace tovanel::theater::web {

namespace {

bool fromPhone(const httpd::Request& r) {
  return r.Value(admin::kPairedPhoneKey) != nullptr || r.Value(admin::kPhoneSessionKey) != nullptr;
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
  auto store = theater::StoreOf(c.Theater);
  if (!store || !c.Theater.Stage || !c.Theater.Stage->Assistant)
    return admin::WriteJSON(w, base::Json{{"enabled", false}});
  const std::string key = c.Theater.Stage->File();

  base::Json cues = base::Json::array();
  if (c.CueList) {
    for (const CueChoice& m : c.CueList()) cues.push_back(m);
  }
  base::Json out{{"enabled", true},
                 {"band", ""},
                 {"locked", c.Theater.Macros && c.Theater.Macros->Locked ? c.Theater.Macros->Locked() : false},
                 {"checks", theater::Checks()},
                 {"cues", std::move(cues)}};
  if (key.empty()) return admin::WriteJSON(w, out);

  Follow(c.Theater, *store, key);
  auto [show, err] = store->Get(key);
  if (err) return admin::WriteJSONStatus(w, 500, base::Json{{"error", err.Message()}});
  CastOf cast = CastFor(c.Theater, show);
  if (cast.Err) out["problem"] = cast.Err.Message();
  out["band"] = cast.Band;
  out["show"] = show;
  out["cast"] = cast.Cast;
  out["mic_plan"] = theater::PlanMics(show.Scenes, cast.Cast);

  const int at = show.Index(show.At);
  if (at >= 0) {
    ScenePlan current = PlanScene(c.Theater, show, cast.Cast, show.Scenes[static_cast<size_t>(at)]);
    out["drift"] = !current.Changes.empty();
    out["current"] = std::move(current);
  }
  if (static_cast<size_t>(at + 1) < show.Scenes.size()) {
    out["next"] = PlanScene(c.Theater, show, cast.Cast, show.Scenes[static_cast<size_t>(at + 1)]);
  }
  if (at >= 1) {
    const theater::Scene& prev = show.Scenes[static_cast<size_t>(at - 1)];
    out["prev"] = CueChoice{.ID = prev.ID, .Name = prev.Name};
  }
  if (auto link = theater::SceneLinkOf(c.Theater)) out["handoff"] = handoffView(*link, fromPhone(r));
  if (c.RelayBase) out["public"] = c.RelayBase();
  admin::WriteJSON(w, out);
}

void PlanView(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto ready = ReadyOr(c, w);
  if (!ready) return;
  Follow(c.Theater, *ready->Store, ready->Key);
  auto [show, err] = ready->Store->Get(ready->Key);
  if (err) return Fail(w, err, nullptr);
  const std::string to = r.Query("to");
  const int at = show.Index(to);
  if (to.empty()) return admin::WriteJSONStatus(w, 422, base::Json{{"error", theater::ErrSceneUnsaid.Message()}});
  if (at < 0) return admin::WriteJSONStatus(w, 404, base::Json{{"error", theater::ErrSceneGone.Message()}});
  // A band file that doesn't load plans no mics; the view says why.
  CastOf cast = CastFor(c.Theater, show);
  admin::WriteJSON(w,
                   base::Json{{"plan", PlanScene(c.Theater, show, cast.Cast, show.Scenes[static_cast<size_t>(at)])}});
}

}  // namespace tovanel::theater::web
