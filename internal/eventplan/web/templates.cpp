// The user's own templates' routes: an event kept as one with the setup on
// stage, renamed, deleted, and its setup put on stage for an event as a
// band file of its own in bands/my-templates, which the patch bay then
// assigns as it does any band put on stage.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/web/internal.h"
#include "internal/eventplan/web/web.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::eventplan::web {
namespace {

void SaveOwnTemplate(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!EventChange(c, w)) return;
  std::string event_id, name;
  bool replace = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "event_id", event_id);
        base::ReadField(j, "name", name);
        base::ReadField(j, "replace", replace);
      })) {
    return;
  }
  auto [saved, err] = SaveTemplate(c, event_id, name, replace);
  if (base::Is(err, eventplan::ErrTemplateExists)) {
    const base::Json current = saved;
    return Fail(w, err, &current);
  }
  if (err) return Fail(w, err);
  base::LoggerOr(c.Log).Info(
      "admin: event template saved",
      {{"template", saved.ID}, {"event", event_id}, {"setup", saved.SetupName}, {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"template", saved}});
}

void RenameTemplate(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(c, w);
  if (!events) return;
  std::string id, name;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "name", name);
      })) {
    return;
  }
  auto [renamed, err] = events->RenameTemplate(id, name);
  if (err) return Fail(w, err);
  admin::WriteJSON(w, base::Json{{"template", renamed}});
}

void DeleteTemplate(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(c, w);
  if (!events) return;
  std::string id;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  if (base::Error err = events->DeleteTemplate(id)) return Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

void PutOnStage(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!EventChange(c, w)) return;
  std::string id, event_id;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "event_id", event_id);
      })) {
    return;
  }
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto put = PutSetupOnStage(c, id, event_id);
  if (!put) return Fail(w, put.error());
  base::Json assigned = stage::patch::web::AutoAssign(svc, c.Log, "band put on stage");
  base::LoggerOr(c.Log).Info(
      "admin: event template's setup on stage",
      {{"template", id}, {"file", put->File}, {"existing", put->Existed}, {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(
      w,
      base::Json{
          {"ok", true}, {"band", put->Band}, {"file", put->File}, {"existed", put->Existed}, {"assigned", assigned}});
}

}  // namespace

void RouteTemplates(On& on) {
  on("POST /api/event/template/save", mark::kOperator, SaveOwnTemplate);
  on("POST /api/event/template/rename", mark::kOperator, RenameTemplate);
  on("POST /api/event/template/delete", mark::kOperator, DeleteTemplate);
  on("POST /api/event/template/setup", mark::kOperator, PutOnStage);
}

}  // namespace tovanel::eventplan::web
