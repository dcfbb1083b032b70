// The runs of show: the pages' view, an event saved whole against the
// revision it was read at, a new one from a template, one deleted, its done
// segments forgotten, and the live sound's settings. Thin doors onto
// eventplan::Store, which checks everything under its own lock; and the
// status every events failure is answered with.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/web/internal.h"
#include "internal/eventplan/web/web.h"

namespace tovanel::eventplan::web {

namespace {

void View(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request&) {
  auto plans = c.Plans();
  if (!plans) return Fail(w, plans.error());
  admin::kit::WriteJSON(w, base::Json{{"view", plans->View},
                                 {"today", plans->Now.Format("2006-01-02")},
                                 {"now", plans->Now.FormatRFC3339()},
                                 {"setup", plans->SetupName},
                                 {"locked", plans->Locked}});
}

void Save(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(c, w);
  if (!events) return;
  eventplan::Event e;
  // A long run of show with its notes is more than the small body limit.
  if (!admin::kit::DecodeWith(
          w, r, [&](const base::Json& j) { j.get_to(e); }, admin::kit::kMaxLargeBody))
    return;
  auto [stored, err] = events->Save(std::move(e));
  if (base::Is(err, eventplan::ErrChanged)) {
    const base::Json current = stored;
    return Fail(w, err, &current);
  }
  if (err) return Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"event", stored}});
}

void New(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(c, w);
  if (!events) return;
  std::string date, from, name;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "date", date);
        base::ReadField(j, "template", from);
        base::ReadField(j, "name", name);
      })) {
    return;
  }
  auto [made, err] = events->New(date, from, name);
  if (err) return Fail(w, err);
  base::LoggerOr(c.Logger())
      .Info("admin: event planned",
            {{"event", made.ID}, {"template", made.Template}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"event", made}});
}

// The id of a body {id}, or false once the 400 is written.
// Which event: a body without it is no event's.
bool ReadID(httpd::ResponseWriter& w, httpd::Request& r, std::string& id) {
  return admin::kit::DecodeFields(w, r, {"id"}, [&](const base::Json& j) { base::ReadField(j, "id", id); });
}

void Delete(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventChange(c, w);
  if (!events) return;
  std::string id;
  if (!ReadID(w, r, id)) return;
  if (base::Error err = events->Delete(id)) return Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

// Walking the run of show again is no edit of the plan: it works in show
// mode too.
void Reset(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = StoreOr404(c, w);
  if (!events) return;
  std::string id;
  if (!ReadID(w, r, id)) return;
  if (base::Error err = events->ResetDone(id)) return Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void Settings(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = StoreOr404(c, w);
  if (!events) return;
  // A setting the body leaves out stays as it is; neither is one a person
  // can clear, so null is refused, and a body of neither changes nothing.
  std::optional<double> duck;
  std::optional<bool> talkOver;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::RequireObject(j, false);
        if (j.contains("duck_db") && j.at("duck_db").is_null()) {
          throw base::JSONFieldError("duck_db", "how far ducked music goes down, in dB: -30 to -3");
        }
        if (j.contains("talk_over") && j.at("talk_over").is_null()) throw base::JSONFieldError("talk_over", "true or false");
        base::ReadField(j, "duck_db", duck);
        base::ReadField(j, "talk_over", talkOver);
        if (!duck && !talkOver) {
          throw base::JSONError("the body holds none of \"duck_db\", \"talk_over\": nothing was saved");
        }
      })) {
    return;
  }
  auto [saved, err] = events->ChangeSettings(duck, talkOver);
  if (err) return Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"settings", saved}});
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

eventplan::Store* StoreOr404(const eventplan::Service& c, httpd::ResponseWriter& w) {
  auto events = c.Events();
  if (!events) {
    Fail(w, events.error());
    return nullptr;
  }
  return *events;
}

eventplan::Store* EventChange(const eventplan::Service& c, httpd::ResponseWriter& w) {
  if (admin::kit::RefuseShowMode(w, c.RackLocked())) return nullptr;
  return StoreOr404(c, w);
}

admin::kit::RouteGroup Register(std::shared_ptr<const eventplan::Service> events) {
  return [events = std::move(events)](httpd::Router& t) {
    On on(events, t);
    RoutePlans(on);
    RouteLive(on);
    RouteControls(on);
    RouteCheck(on);
    RouteTemplates(on);
    RoutePrint(on);
  };
}

int Status(const base::Error& err) {
  for (const base::Error& missing :
       {eventplan::ErrNoEvent, eventplan::ErrNoTemplate, eventplan::ErrNoStore, eventplan::ErrNoLive,
        eventplan::ErrNoSegment, eventplan::ErrNotSpeech, eventplan::ErrNoGuard, eventplan::ErrCheckNeeds,
        eventplan::ErrCheckNeedsStage, eventplan::ErrInputGone, eventplan::ErrNoSwap, eventplan::ErrNoStage}) {
    if (base::Is(err, missing)) return 404;
  }
  for (const base::Error& conflict :
       {eventplan::ErrChanged, eventplan::ErrTemplateExists, eventplan::ErrRunChanged, eventplan::ErrDoneAlready,
        eventplan::ErrNotListening, eventplan::ErrSwapUndone, eventplan::ErrSwapMoved}) {
    if (base::Is(err, conflict)) return 409;
  }
  if (base::Is(err, eventplan::ErrTrimStep)) return 400;
  if (base::Is(err, eventplan::ErrNoCheckMeters)) return 503;
  return 422;
}

void Fail(httpd::ResponseWriter& w, const base::Error& err, const base::Json* current) {
  base::Json body{{"error", err.Message()}};
  if (current) body["current"] = *current;
  admin::kit::WriteJSONStatus(w, Status(err), body);
}

}  // namespace tovanel::eventplan::web
