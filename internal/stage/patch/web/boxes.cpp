// The stage-box routes of the patch bay and the floorplan: take the boxes
// the console sees into the plan (and put them back), and keep a
// StageConnect box's switches with the room.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/web/routes.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::patch::web {

namespace {

// Nothing in the body is used, but ChangePrelude still wants one: an empty body is refused with
// 400, while {} will do.
void BoxesConsole(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [](const base::Json&) {});
  if (!svc) return;
  const bool preview = !r.Query("preview").empty();
  auto res = patch::UseConsoleBoxes(*svc, preview);
  if (!res) return admin::kit::Fail(w, res.error());
  // No check for an empty result is needed: when the boxes already match, UseConsoleBoxes answers
  // with an error and the handler has returned above.
  if (!preview) {
    base::LoggerOr(c.Log).Info(
        "admin: stage boxes set to what the console sees",
        {{"changes", static_cast<int64_t>(res->Lines.size())}, {"remote", r.Remote.String()}});
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"boxes", *res}});
}

// The token comes from the answer of the real run, since a preview gives none. It works once: a
// second undo with it is refused by UndoConsoleBoxes.
void BoxesConsoleUndo(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string token;
  Service* svc =
      stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) { base::ReadField(j, "undo", token); });
  if (!svc) return;
  if (auto err = patch::UndoConsoleBoxes(*svc, token)) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: stage boxes put back", {{"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

// A switch is named by the box's place and a key, and only the key is demanded here. Whether the
// value suits that switch is left to SetSCSwitch, whose refusal is passed on as it is.
void SCSwitch(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  int64_t place = 0;
  std::string key, value;
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    base::ReadField(j, "place", place);
    base::ReadNeeded(j, "key", key, "say which switch of the StageConnect box");
    base::ReadField(j, "value", value);
  });
  if (!svc) return;
  auto [where, err] = patch::SetSCSwitch(*svc, place, key, value);
  if (err) return admin::kit::Fail(w, err);
  // On success, where tells the page which venue the setting was kept with, by its name.
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"where", where}});
}

}  // namespace

void RouteBoxes(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  On(t, c, "POST /api/stage/boxes/console", mark::kConsole | mark::kOperator, BoxesConsole);
  On(t, c, "POST /api/stage/boxes/console/undo", mark::kOperator, BoxesConsoleUndo);
  On(t, c, "POST /api/stage/sc/switches", mark::kOperator, SCSwitch);
}

}  // namespace tovanel::stage::patch::web
