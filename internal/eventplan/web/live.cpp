// The live run of show's routes: the view that says what is due now, one
// GO per segment, an event's cue report, and the Live page's controls (a
// speech mic, the music under speech, mute all, the panel's auto-mix, a
// trim and the feedback guard's watch on one mic).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/live.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/web/internal.h"
#include "internal/eventplan/web/web.h"
#include "internal/meters/meters.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::eventplan::web {

std::optional<EventRoom> RoomOr(const Context& c, httpd::ResponseWriter& w) {
  auto room = MakeRoom(c);
  if (!room) {
    Fail(w, room.error());
    return std::nullopt;
  }
  return std::move(*room);
}

void AnswerChange(const Context& c, httpd::ResponseWriter& w, httpd::Request& r, const LiveChange& done, bool preview) {
  if (done.ConsoleFailed) {
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", done.Err.Message()}, {"plan", done.Plan}});
  }
  if (done.Err) return Fail(w, done.Err);
  if (preview) return admin::WriteJSON(w, base::Json{{"plan", done.Plan}});
  base::LoggerOr(c.Log).Info("admin: event", {{"what", done.Reason},
                                              {"changes", static_cast<int64_t>(done.Plan.Changes.size())},
                                              {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(
      w, base::Json{{"entry", stage::web::EntryOrNull(done.Entry)}, {"plan", done.Plan}, {"live", done.Live}});
}

namespace {

void LiveNowView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  auto now = LiveView(c);
  if (!now) return Fail(w, now.error());
  const EventRoom& room = now->Room;
  base::Json speech = room.Mics(room.Setup.Speech);
  MicExtras(c, room, speech);
  base::Json out{{"event", nullptr},
                 {"due", nullptr},
                 {"next", nullptr},
                 {"current", nullptr},
                 {"now", now->Clock.FormatRFC3339()},
                 {"time", now->Clock.Format("15:04")},
                 {"setup", CurrentSetupName(c.Stage.get())},
                 {"speech", speech},
                 {"trim_max", kTrimMax},
                 {"guard", c.Guard != nullptr},
                 {"panel", room.Mics(room.Setup.Panel)},
                 {"music", room.Mics(room.Setup.Music)},
                 {"mics", room.Setup.Mics.size()},
                 {"settings", room.Settings},
                 {"live", room.Live},
                 {"ducking", !room.Live.Ducked.empty()},
                 {"muted_all", !room.Live.Muted.empty()},
                 {"meters", c.Stage->Meters && c.Stage->Meters->Status().Live},
                 {"automix_max", kAutomixMax},
                 {"locked", c.RackLocked()}};
  if (now->Day) {
    const eventplan::Event& e = now->Day->Event;
    out["event"] = e;
    out["done"] = now->Day->Done;
    const DueWalk& walk = now->Walk;
    if (walk.Next) out["next"] = e.Segments[*walk.Next];
    if (walk.Current) out["current"] = e.Segments[*walk.Current];
    if (walk.Due && now->DuePlan) {
      out["due"] = base::Json{{"event_id", e.ID},
                              {"rev", e.Rev},
                              {"segment", e.Segments[*walk.Due]},
                              {"question", now->Question},
                              {"plan", *now->DuePlan}};
    }
  }
  admin::WriteJSON(w, out);
}

void LiveGo(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = RoomOr(c, w);
  if (!room) return;
  GoRequest go;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "event_id", go.EventID);
        base::ReadField(j, "segment_id", go.SegmentID);
        base::ReadField(j, "rev", go.Rev);
        base::ReadField(j, "preview", go.Preview);
      })) {
    return;
  }
  const Went went = Go(c, admin::ChangeContext(r), *room, go);
  if (went.Current) {
    const base::Json current = *went.Current;
    return Fail(w, went.Change.Err, &current);
  }
  AnswerChange(c, w, r, went.Change, go.Preview);
}

void CueReport(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = StoreOr404(c, w);
  if (!events) return;
  auto log = events->Log(r.Query("event"));
  if (!log) return Fail(w, log.error());
  admin::WriteJSON(w, base::Json{{"report", log->Report}, {"date", log->Date}});
}

// A body's switch under key and preview.
// A body without the switch's key would turn it off.
bool ReadSwitch(httpd::ResponseWriter& w, httpd::Request& r, const char* key, bool& on, bool& preview) {
  return admin::DecodeFields(w, r, {key}, [&](const base::Json& j) {
    base::ReadField(j, key, on);
    base::ReadField(j, "preview", preview);
  });
}

void Mic(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = RoomOr(c, w);
  if (!room) return;
  std::string path;
  bool open = false, preview = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "path", path);
        base::ReadField(j, "open", open);
        base::ReadField(j, "preview", preview);
      })) {
    return;
  }
  AnswerChange(c, w, r, OpenMic(c, admin::ChangeContext(r), *room, path, open, preview), preview);
}

void Music(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = RoomOr(c, w);
  if (!room) return;
  bool down = false, preview = false;
  if (!ReadSwitch(w, r, "down", down, preview)) return;
  AnswerChange(c, w, r, MusicDown(c, admin::ChangeContext(r), *room, down, preview), preview);
}

void MuteAllMics(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = RoomOr(c, w);
  if (!room) return;
  bool on = false, preview = false;
  if (!ReadSwitch(w, r, "on", on, preview)) return;
  AnswerChange(c, w, r, MuteAll(c, admin::ChangeContext(r), *room, on, preview), preview);
}

void PanelAutomix(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = RoomOr(c, w);
  if (!room) return;
  bool on = false, preview = false;
  if (!ReadSwitch(w, r, "on", on, preview)) return;
  AnswerChange(c, w, r, Automix(c, admin::ChangeContext(r), *room, on, preview), preview);
}

void TrimMic(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = RoomOr(c, w);
  if (!room) return;
  std::string path;
  double step = 0;
  bool reset = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "path", path);
        base::ReadField(j, "step", step);
        base::ReadField(j, "reset", reset);
      })) {
    return;
  }
  const Trimmed done = Trim(c, admin::ChangeContext(r), *room, path, step, reset);
  if (done.AtLimit) {
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", done.Err.Message()}, {"trim_db", done.Offset}});
  }
  if (done.Err) return Fail(w, done.Err);
  base::LoggerOr(c.Log).Info("admin: event trim",
                             {{"mic", done.Label}, {"trim", done.Offset}, {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(
      w, base::Json{{"entry", stage::web::EntryOrNull(done.Entry)}, {"trim_db", done.Offset}, {"live", done.Live}});
}

void Guard(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = RoomOr(c, w);
  if (!room) return;
  std::string path;
  bool on = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "path", path);
        base::ReadField(j, "on", on);
      })) {
    return;
  }
  auto label = GuardMic(c, *room, path, on);
  if (!label) return Fail(w, label.error());
  base::LoggerOr(c.Log).Info("admin: event feedback guard",
                             {{"mic", *label}, {"on", on}, {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"on", on}});
}

}  // namespace

void RouteLive(On& on) {
  // The live view and GO answer in show mode too: the rack lock holds the
  // plans, never the show. GO waits for the first full read of the console,
  // as its plan is made from it; the view only shows one.
  on("GET /api/event/live", mark::kAnyPhone, LiveNowView);
  on("POST /api/event/go", mark::kConsole | mark::kOperator, LiveGo);
  on("GET /api/event/log", mark::kAnyPhone, CueReport);
}

void RouteControls(On& on) {
  // Like GO, the controls work in show mode and plan from the console's
  // whole state, so they wait for its first full read.
  const auto marks = mark::kConsole | mark::kOperator;
  on("POST /api/event/mic", marks, Mic);
  on("POST /api/event/music", marks, Music);
  on("POST /api/event/muteall", marks, MuteAllMics);
  on("POST /api/event/automix", marks, PanelAutomix);
  on("POST /api/event/trim", marks, TrimMic);
  on("POST /api/event/guard", mark::kConsole | mark::kOperator, Guard);
}

}  // namespace tovanel::eventplan::web
