// The runs of show: the pages' view, an event saved whole against the
// revision it was read at, a new one from a template, one deleted, its done
// segments forgotten, and the live sound's settings. Thin doors onto
// eventplan::Store, which checks everything under its own lock.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/store.h"
#include "internal/showweb/events/check.h"
#include "internal/showweb/events/events.h"
#include "internal/showweb/events/internal.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb {

namespace eventroutes {
namespace {

// Answers the planning pages by passing each request to the events store and turning its result
// into JSON or an error status. Save, New and Delete enter through EventChange, which refuses in
// show mode; Reset and Settings take the store directly and so work during a show. EventStore and
// EventFail give the shared 404 and the status of a failed operation, also for the live routes and
// controls. EventRoutes puts the whole group together around one EventPages, so every route sees
// the same store, stage and Mic Check.
bool Locked(const EventPages& p) { return p.Stage && p.Stage->RackLocked && p.Stage->RackLocked(); }

void View(const EventPages& p, httpd::ResponseWriter& w, httpd::Request&) {
  eventplan::Store* events = EventStore(p, &w);
  if (!events) return;
  auto view = events->View();
  if (!view) return EventFail(w, view.error());
  const base::Time now = events->Clock().Local();
  admin::WriteJSON(w, base::Json{{"view", *view},
                                 {"today", now.Format("2006-01-02")},
                                 {"now", now.FormatRFC3339()},
                                 {"setup", CurrentSetupName(p.Stage.get())},
                                 {"locked", Locked(p)}});
}

void Save(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(p, w);
  if (!events) return;
  eventplan::Event e;
  // A long run of show with its notes is more than the small body limit.
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { j.get_to(e); }, admin::kMaxLargeBody)) return;
  auto [stored, err] = events->Save(std::move(e));
  // On this error the store returns its own current event in place of the saved one. It goes out
  // with the 409, so the page can show what changed without asking again.
  if (base::Is(err, eventplan::ErrChanged)) {
    const base::Json current = stored;
    return EventFail(w, err, &current);
  }
  if (err) return EventFail(w, err);
  admin::WriteJSON(w, base::Json{{"event", stored}});
}

void New(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(p, w);
  if (!events) return;
  std::string date, from;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "date", date);
        base::ReadField(j, "template", from);
      })) {
    return;
  }
  // Date and template name go to the store as they came, and a refusal comes back through
  // EventFail. The log line uses the made event's own id and template, not the body's.
  auto [made, err] = events->New(date, from);
  if (err) return EventFail(w, err);
  base::LoggerOr(p.Log).Info("admin: event planned", {{"event", made.ID},
                                                      {"template", made.Template},
                                                      {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"event", made}});
}

// The id of a body {id}, or false once the 400 is written.
bool ReadID(httpd::ResponseWriter& w, httpd::Request& r, std::string& id) {
  return admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); });
}

// Unlike a save this carries no revision, so it deletes the event however it was last edited.
void Delete(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(p, w);
  if (!events) return;
  std::string id;
  if (!ReadID(w, r, id)) return;
  if (base::Error err = events->Delete(id)) return EventFail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

// Walking the run of show again is no edit of the plan: it works in show
// mode too.
void Reset(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventStore(p, &w);
  if (!events) return;
  std::string id;
  if (!ReadID(w, r, id)) return;
  if (base::Error err = events->ResetDone(id)) return EventFail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

void Settings(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventStore(p, &w);
  if (!events) return;
  // A body without duck_db asks for 0 dB, which the store refuses: the
  // defaults are never taken for a setting nobody sent.
  eventplan::Settings s{.DuckDB = 0, .TalkOver = false};
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { j.get_to(s); })) return;
  auto [saved, err] = events->SetSettings(s);
  // The answer carries the settings as the store returned them, not the ones in the body, so the
  // page shows what is in force.
  if (err) return EventFail(w, err);
  admin::WriteJSON(w, base::Json{{"settings", saved}});
}

}  // namespace

void RoutePlans(On& on) {
  on("GET /api/event", mark::kAnyPhone, View);
  on("POST /api/event", mark::kOperator, Save);
  on("POST /api/event/new", mark::kOperator, New);
  on("POST /api/event/delete", mark::kOperator, Delete);
  on("POST /api/event/reset", mark::kOperator, Reset);
  on("POST /api/event/settings", mark::kOperator, Settings);
}

// A null means the answer is already written, by the show-mode refusal or by the 404, so a caller
// returns without writing. Show mode comes first, so a locked rack gets that answer even when
// there is no store.
eventplan::Store* EventChange(const EventPages& p, httpd::ResponseWriter& w) {
  if (stage::web::ShowMode(p.Stage.get(), w)) return nullptr;
  return EventStore(p, &w);
}

}  // namespace eventroutes

admin::RouteGroup EventRoutes(EventPages p) {
  // Made before the group is built and kept in its copy of p, so all its routes share one
  // listening session. Made per route, listen and confirm would each have their own.
  if (!p.Check) p.Check = std::make_shared<MicCheck>();
  return [p = std::move(p)](httpd::Router& t) {
    eventroutes::On on(p, t);
    eventroutes::RoutePlans(on);
    eventroutes::RouteLive(on);
    eventroutes::RouteControls(on);
    eventroutes::RouteCheck(on);
    eventroutes::RouteTemplates(on);
    eventroutes::RoutePrint(on);
  };
}

// With no writer a missing store is silent and the caller gets just the null. The pointer stays
// owned by p.Events.
eventplan::Store* EventStore(const EventPages& p, httpd::ResponseWriter* w) {
  if (!p.Events && w) admin::WriteJSONStatus(*w, 404, base::Json{{"error", kNoEventStore}});
  return p.Events.get();
}

void EventFail(httpd::ResponseWriter& w, const base::Error& err, const base::Json* current) {
  // 422 stands for every error not named below, so a new kind of store error gets it until it is
  // added here. A stale save is ErrChanged and becomes 409, which tells a page to reload rather
  // than correct its input.
  int status = 422;
  if (base::Is(err, eventplan::ErrNoEvent) || base::Is(err, eventplan::ErrNoTemplate)) {
    status = 404;
  } else if (base::Is(err, eventplan::ErrChanged) || base::Is(err, eventplan::ErrTemplateExists)) {
    status = 409;
  }
  base::Json body{{"error", err.Message()}};
  if (current) body["current"] = *current;
  admin::WriteJSONStatus(w, status, body);
}

// Loads the band file anew on each call, so an edited name shows at once. A file that fails to
// load gives "" here, where MakeRoom answers 422: the name is only for display and shouldn't stop
// a page.
std::string CurrentSetupName(const stage::Service* stage) {
  if (!stage) return "";
  const std::string file = stage->File();
  if (file.empty()) return "";
  band::Parsed loaded = band::Load(file);
  if (loaded.err || !loaded.file) return "";
  return loaded.file->Band;
}

// The configuration decides if it is there or names a folder. Otherwise the path is built beside
// the store's file: /data/events.json gives /data/bands/my-templates. Nothing is created here,
// only the path is worked out.
std::string TemplateBandsDir(const EventPages& p) {
  std::string bands;
  if (p.Home.Config || (p.Home.BandsDir && !p.Home.BandsDir().empty())) {
    bands = stage::BandsDir(p.Home);
  } else {
    const std::string events = p.Events ? p.Events->File : std::string();
    bands = (std::filesystem::path(events).parent_path() / "bands").string();
  }
  return (std::filesystem::path(bands) / "my-templates").string();
}

}  // namespace tovanel::showweb
