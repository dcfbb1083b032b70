// The user's own templates' routes: an event kept as one with the setup on
// stage, renamed, deleted, and its setup put on stage for an event as a
// band file of its own in bands/my-templates, which the patch bay then
// assigns as it does any band put on stage.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/web/internal.h"
#include "internal/eventplan/web/web.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/web/web.h"

namespace tovanel::eventplan::web {
namespace {

// Turns four POST requests into template operations and answers each in JSON. Every handler calls
// EventChange before it decodes the body, and stops without writing more when that or the decoding
// fails. Saving and putting on stage then go through the Service, while renaming and deleting go
// straight to the Store that EventChange returned. Failures leave through Fail, which picks the
// status from the error, and nothing is kept between requests.
void SaveOwnTemplate(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!EventChange(c, w)) return;
  std::string event_id, name;
  bool replace = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "event_id", event_id);
        base::ReadField(j, "name", name);
        base::ReadField(j, "replace", replace);
      })) {
    return;
  }
  auto saved = c.SaveTemplate(event_id, name, replace);
  if (!saved) {
    // A taken name is the one failure that carries data: the template already holding the name
    // goes out beside the error, with a 409, so the caller can see what a repeat with replace set
    // would act on.
    if (const auto* taken = base::As<eventplan::TemplateTaken>(saved.error())) {
      const base::Json current = taken->Current;
      return Fail(w, saved.error(), &current);
    }
    return Fail(w, saved.error());
  }
  // Logged only once the save has succeeded; the template's ID comes from the result because the
  // request names the template by name alone.
  base::LoggerOr(c.Logger())
      .Info("admin: event template saved", {{"template", saved->ID},
                                            {"event", event_id},
                                            {"setup", saved->SetupName},
                                            {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"template", *saved}});
}

void RenameTemplate(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // The pointer is kept here, unlike in SaveOwnTemplate, because the rename is called on the store
  // itself.
  eventplan::Store* events = EventChange(c, w);
  if (!events) return;
  std::string id, name;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "name", name);
      })) {
    return;
  }
  auto [renamed, err] = events->RenameTemplate(id, name);
  if (err) return Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"template", renamed}});
}

void DeleteTemplate(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(c, w);
  if (!events) return;
  std::string id;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  // An error that tests true is a failure, so falling through means the delete went well.
  if (base::Error err = events->DeleteTemplate(id)) return Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void PutOnStage(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!EventChange(c, w)) return;
  std::string id, event_id;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "event_id", event_id);
      })) {
    return;
  }
  // ErrNoStage has to be tested ahead of the general failure below, or Fail would answer it in its
  // own form. StageOr404 is called with null just for the response it writes, hence the discarded
  // result.
  auto put = c.PutSetupOnStage(id, event_id);
  // Without the stage, the refusal every stage route answers.
  if (!put && base::Is(put.error(), ErrNoStage)) return (void)stage::web::StageOr404(nullptr, w);
  if (!put) return Fail(w, put.error());
  // Assigned may be empty; the answer then carries "assigned": null, so the key is present either
  // way.
  const base::Json assigned = put->Assigned ? base::Json(*put->Assigned) : base::Json(nullptr);
  base::LoggerOr(c.Logger())
      .Info("admin: event template's setup on stage",
            {{"template", id}, {"file", put->File}, {"existing", put->Existed}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(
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
