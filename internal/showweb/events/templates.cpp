// The user's own templates: an event kept as one with the setup on stage,
// renamed, deleted, and its setup put on stage for an event as a band file
// of its own in bands/my-templates, written once and taken up again as it
// stands by every later set-up for the same event.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/store.h"
#include "internal/showweb/events/events.h"
#include "internal/showweb/events/internal.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/roster/bandhome.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb::eventroutes {
namespace {

void Unprocessable(httpd::ResponseWriter& w, const base::Error& err) {
  admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
}

// The band file on stage as YAML with its name; both empty when there is
// none or it doesn't load or write: the template is kept without a setup.
eventplan::SavedSetup SavedSetupOnStage(const stage::Service* svc) {
  if (!svc) return {};
  const std::string file = svc->File();
  if (file.empty()) return {};
  band::Parsed loaded = band::Load(file);
  if (loaded.err || !loaded.file) return {};
  auto yaml = loaded.file->YAML();
  if (!yaml) return {};
  return {.Name = loaded.file->Band, .YAML = *yaml};
}

void SaveTemplate(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(p, w);
  if (!events) return;
  std::string event_id, name;
  bool replace = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "event_id", event_id);
        base::ReadField(j, "name", name);
        base::ReadField(j, "replace", replace);
      })) {
    return;
  }
  const eventplan::SavedSetup setup = SavedSetupOnStage(p.Stage.get());
  auto [saved, err] = events->SaveTemplate(event_id, name, replace, setup.Name, setup.YAML);
  if (base::Is(err, eventplan::ErrTemplateExists)) {
    const base::Json current = saved;
    return EventFail(w, err, &current);
  }
  if (err) return EventFail(w, err);
  base::LoggerOr(p.Log).Info("admin: event template saved", {{"template", saved.ID},
                                                             {"event", event_id},
                                                             {"setup", saved.SetupName},
                                                             {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"template", saved}});
}

void RenameTemplate(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(p, w);
  if (!events) return;
  std::string id, name;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "name", name);
      })) {
    return;
  }
  auto [renamed, err] = events->RenameTemplate(id, name);
  if (err) return EventFail(w, err);
  admin::WriteJSON(w, base::Json{{"template", renamed}});
}

void DeleteTemplate(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(p, w);
  if (!events) return;
  std::string id;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  if (base::Error err = events->DeleteTemplate(id)) return EventFail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

// The setup's band file: created whole (a temporary file linked into place,
// never over another), so two set-ups at once write it once and the stage
// never loads half a file; one already there is used as it stands.
void PutSetupOnStage(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(p, w);
  if (!events) return;
  std::string id, event_id;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "event_id", event_id);
      })) {
    return;
  }
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  auto saved = events->TemplateSetup(id);
  if (!saved) return EventFail(w, saved.error());
  if (saved->YAML.empty()) {
    return Unprocessable(w, base::NewError("this template has no setup of its own: choose one on Stage"));
  }
  if (band::Parsed parsed = band::Parse(saved->YAML); parsed.err) return Unprocessable(w, parsed.err);

  std::string stem = id;
  if (!event_id.empty()) {
    if (auto e = events->Get(event_id)) stem += "-" + e->Date;
  }
  // Own template ids are slugs and dates are checked, so this is one name;
  // refused all the same should a stored record ever say otherwise.
  if (!base::IsBareName(stem + ".yaml")) return Unprocessable(w, base::ErrOutsideFolder);
  const std::string dir = TemplateBandsDir(p);
  const std::string file = (std::filesystem::path(dir) / (stem + ".yaml")).string();
  if (base::Error err = base::EnsureDir(dir, 0750)) return Unprocessable(w, err);
  auto made = stage::createNew(file, saved->YAML);
  if (!made) return Unprocessable(w, made.error());
  const bool existed = !*made;

  if (base::Error err = stage::UseBand(*svc, file, p.Home)) return Unprocessable(w, err);
  base::Json assigned = stage::patchweb::AutoAssign(svc, p.Log, "band put on stage");
  base::LoggerOr(p.Log).Info("admin: event template's setup on stage", {{"template", id},
                                                                        {"file", file},
                                                                        {"existing", existed},
                                                                        {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{
                          {"ok", true}, {"band", saved->Name}, {"file", file}, {"existed", existed}, {"assigned", assigned}});
}

}  // namespace

void RouteTemplates(On& on) {
  on("POST /api/event/template/save", mark::kOperator, SaveTemplate);
  on("POST /api/event/template/rename", mark::kOperator, RenameTemplate);
  on("POST /api/event/template/delete", mark::kOperator, DeleteTemplate);
  on("POST /api/event/template/setup", mark::kOperator, PutSetupOnStage);
}

}  // namespace tovanel::showweb::eventroutes
