// The live run of show's routes: the view that says what is due now, one
// GO per segment, an event's cue report, and the Live page's controls (a
// speech mic, the music under speech, mute all, the panel's auto-mix, a
// trim and the feedback guard's watch on one mic).

#include <nlohmann/json.hpp>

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
#include "internal/stage/service.h"

namespace tovanel::eventplan::web {

void AnswerChange(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r,
                  const base::Result<LiveChange>& done, bool preview) {
  if (!done) {
    const base::Error& err = done.error();
    if (const auto* failed = base::As<ConsoleFailed>(err)) {
      return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}, {"plan", failed->Plan}});
    }
    if (const auto* stale = base::As<StaleRun>(err)) {
      const base::Json current = stale->Current;
      return Fail(w, err, &current);
    }
    return Fail(w, err);
  }
  if (preview) return admin::kit::WriteJSON(w, base::Json{{"plan", done->Plan}});
  base::LoggerOr(c.Logger())
      .Info("admin: event", {{"what", done->Reason},
                             {"changes", static_cast<int64_t>(done->Plan.Changes.size())},
                             {"remote", admin::kit::Remote(r)}});
  base::Json out{{"entry", admin::kit::EntryOrNull(done->Entry)}, {"plan", done->Plan}, {"live", done->Live}};
  if (!done->Warning.empty()) out["warning"] = done->Warning;
  admin::kit::WriteJSON(w, out);
}

namespace {

void LiveNowView(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request&) {
  auto now = c.Live();
  if (!now) return Fail(w, now.error());
  const EventRoom& room = now->Room;
  base::Json out{{"event", nullptr},
                 {"due", nullptr},
                 {"next", nullptr},
                 {"current", nullptr},
                 {"now", now->Clock.FormatRFC3339()},
                 {"time", now->Clock.Format("15:04")},
                 {"setup", now->SetupName},
                 {"speech", now->Speech},
                 {"trim_max", kTrimMax},
                 {"guard", now->Guard},
                 {"panel", now->Panel},
                 {"music", now->Music},
                 {"mics", room.Setup.Mics.size()},
                 {"settings", room.Settings},
                 {"live", room.Live},
                 {"ducking", !room.Live.Ducked.empty()},
                 {"muted_all", !room.Live.Muted.empty()},
                 {"meters", now->Meters},
                 {"automix_max", kAutomixMax},
                 {"locked", now->Locked}};
  // The music a lock keeps where it is, which the Live page doesn't offer
  // to lower.
  for (size_t i = 0; i < room.Setup.Music.size() && i < out["music"].size(); ++i) {
    if (room.MusicLocked(room.Setup.Music[i])) out["music"][i]["locked"] = true;
  }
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
  admin::kit::WriteJSON(w, out);
}

void LiveGo(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  GoRequest go;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "event_id", go.EventID);
        base::ReadField(j, "segment_id", go.SegmentID);
        base::ReadField(j, "rev", go.Rev);
        base::ReadField(j, "preview", go.Preview);
      })) {
    return;
  }
  AnswerChange(c, w, r, c.Go(admin::kit::ChangeContext(r), go), go.Preview);
}

void CueReport(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = StoreOr404(c, w);
  if (!events) return;
  auto log = events->Log(r.Query("event"));
  if (!log) return Fail(w, log.error());
  admin::kit::WriteJSON(w, base::Json{{"report", log->Report}, {"date", log->Date}});
}

// A body's switch under key and preview.
// A body without the switch's key would turn it off.
bool ReadSwitch(httpd::ResponseWriter& w, httpd::Request& r, const char* key, LiveSwitch& s) {
  return admin::kit::DecodeFields(w, r, {key}, [&](const base::Json& j) {
    base::ReadField(j, key, s.On);
    base::ReadField(j, "preview", s.Preview);
  });
}

void Mic(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  LiveSwitch s{.Which = LiveSwitch::What::kMic};
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "path", s.Path);
        base::ReadField(j, "open", s.On);
        base::ReadField(j, "preview", s.Preview);
      })) {
    return;
  }
  AnswerChange(c, w, r, c.Switch(admin::kit::ChangeContext(r), s), s.Preview);
}

// The switches whose body is {key, preview}.
template <LiveSwitch::What kWhich>
void Switched(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  LiveSwitch s{.Which = kWhich};
  if (!ReadSwitch(w, r, kWhich == LiveSwitch::What::kMusic ? "down" : "on", s)) return;
  AnswerChange(c, w, r, c.Switch(admin::kit::ChangeContext(r), s), s.Preview);
}

void TrimMic(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string path;
  double step = 0;
  bool reset = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "path", path);
        base::ReadField(j, "step", step);
        base::ReadField(j, "reset", reset);
      })) {
    return;
  }
  auto done = c.Trim(admin::kit::ChangeContext(r), path, step, reset);
  if (!done) {
    if (const auto* limit = base::As<TrimLimit>(done.error())) {
      return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", limit->Text}, {"trim_db", limit->Offset}});
    }
    return Fail(w, done.error());
  }
  base::LoggerOr(c.Logger())
      .Info("admin: event trim", {{"mic", done->Label}, {"trim", done->Offset}, {"remote", admin::kit::Remote(r)}});
  base::Json out{{"entry", admin::kit::EntryOrNull(done->Entry)}, {"trim_db", done->Offset}, {"live", done->Live}};
  if (!done->Warning.empty()) out["warning"] = done->Warning;
  admin::kit::WriteJSON(w, out);
}

void Guard(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string path;
  bool on = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "path", path);
        base::ReadField(j, "on", on);
      })) {
    return;
  }
  auto label = c.Guard(path, on);
  if (!label) return Fail(w, label.error());
  base::LoggerOr(c.Logger())
      .Info("admin: event feedback guard", {{"mic", *label}, {"on", on}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"on", on}});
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
  on("POST /api/event/music", marks, Switched<LiveSwitch::What::kMusic>);
  on("POST /api/event/muteall", marks, Switched<LiveSwitch::What::kMuteAll>);
  on("POST /api/event/automix", marks, Switched<LiveSwitch::What::kAutomix>);
  on("POST /api/event/trim", marks, TrimMic);
  on("POST /api/event/guard", mark::kConsole | mark::kOperator, Guard);
}

}  // namespace tovanel::eventplan::web
