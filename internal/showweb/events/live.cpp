// The live run of show: the room every live route works in (the store, the
// setup's inputs sorted, the console's values, the settings and the live
// state), the view that says what is due now, one GO per segment, the one
// apply path of a live plan, the music lowered under speech through the
// stage's rebalance, and an event's cue report.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/store.h"
#include "internal/feedback/feedback.h"
#include "internal/meters/meters.h"
#include "internal/showweb/events/events.h"
#include "internal/showweb/events/internal.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb {

namespace eventroutes {

namespace {

// Gathers what a live request works from into one EventRoom, plans from that snapshot and applies
// the plan to the console. MakeRoom reads the store, the band file, the console's values, the
// settings and the live state, and drops a remembered duck or mute that was already undone by
// hand. LiveView shows today's event with the plan GO would run; LiveGo checks the revision, marks
// the segment done and sends its plan through ApplyEvent, which the controls use too. ApplyEvent
// changes the console before it folds the plan into the live state, so a refused change is never
// remembered as done.
constexpr std::string_view kNoRoom = "the Live page needs the state cache and the assistant (both on by default)";
// EventRoom::Duck recognises a strip that is off by this ending and takes the text before it as
// the strip's label. It has to match the rebalance's error text to the letter, or an off strip
// fails the whole duck.
constexpr std::string_view kOffEnding = " is off: bring it up first";
constexpr double kPutBack = 0.05;
// Sent to the page as trim_max. The Trim route's refusal writes out its 6 dB by itself, so the two
// figures have to change together.
constexpr int kTrimMax = 6;
constexpr int kAutomixMax = 16;

// A remembered map counts as put back by hand when every path reads as a
// number within kPutBack of what was remembered; a path with no number
// has not been seen put back.
bool PutBack(const std::map<std::string, double>& remembered, const assistant::Values& values) {
  // An empty map means nothing was ducked or muted, so there is nothing to forget and no reason to
  // write to the store.
  if (remembered.empty()) return false;
  for (const auto& [path, was] : remembered) {
    auto now = values.Num(path);
    // One path that is still away keeps the whole map. A fader remembered at -10 counts as back at
    // -10.03 but not at -10.2; the 1e-9 lets a difference of exactly 0.05 pass when floating point
    // puts it a hair higher.
    if (!now || std::fabs(*now - was) > kPutBack + 1e-9) return false;
  }
  return true;
}

double Tenth(double v) { return std::round(v * 10) / 10; }

}  // namespace

// Checks run from the store to the stage to the band file, and each failure writes its own answer
// before returning none, so a caller must not write a second one. The room holds plain pointers to
// the store and the stage, which the EventPages own.
std::optional<EventRoom> MakeRoom(const EventPages& p, httpd::ResponseWriter& w) {
  eventplan::Store* events = EventStore(p, &w);
  if (!events) return std::nullopt;
  if (!p.Stage || !p.Stage->Assistant) {
    admin::WriteJSONStatus(w, 404, base::Json{{"error", kNoRoom}});
    return std::nullopt;
  }
  EventRoom room{.Store = events, .Stage = p.Stage.get()};
  // Without a band file on stage the room still gets a valid setup, sorted from nothing. A file
  // that is named but doesn't load is an error instead, as planning without its inputs would look
  // like an empty stage.
  room.Setup = eventplan::Classify(nullptr);
  if (const std::string file = p.Stage->File(); !file.empty()) {
    band::Parsed loaded = band::Load(file);
    if (loaded.err || !loaded.file) {
      admin::WriteJSONStatus(w, 422, base::Json{{"error", loaded.err ? loaded.err.Message() : "the band file didn't load"}});
      return std::nullopt;
    }
    room.Setup = eventplan::Classify(&*loaded.file);
  }
  // Taken once, so every plan and row made from this room sees the same console values even if new
  // readings arrive during the request.
  room.Values = p.Stage->Assistant->Model().Values;
  auto settings = events->Settings();
  if (!settings) {
    EventFail(w, settings.error());
    return std::nullopt;
  }
  room.Settings = *settings;
  auto live = events->Live();
  if (!live) {
    EventFail(w, live.error());
    return std::nullopt;
  }
  room.Live = *live;
  // Tested on the copy first, so the usual request doesn't write to the store at all.
  if (PutBack(room.Live.Ducked, *room.Values) || PutBack(room.Live.Muted, *room.Values)) {
    const auto& values = *room.Values;
    auto [stored, err] = events->UpdateLive([&values](eventplan::Live& l) {
      // Tested again on the state the store hands in, which may have changed since the copy was
      // read. Each map is judged alone: faders put back by hand clear Ducked while Muted stays.
      if (PutBack(l.Ducked, values)) l.Ducked.clear();
      if (PutBack(l.Muted, values)) l.Muted.clear();
    });
    if (err) {
      EventFail(w, err);
      return std::nullopt;
    }
    // The room takes the stored result, so the planner doesn't work from a duck or mute that was
    // just forgotten.
    room.Live = std::move(stored);
  }
  return room;
}

base::Result<eventplan::DuckChanges> EventRoom::Duck(const std::vector<std::string>& speech,
                                                     const std::vector<std::string>& music, double depth) const {
  std::vector<std::string> playing;
  for (const std::string& m : music) {
    auto fader = Values->Num(m + "/fdr");
    // A fader at -144 or below counts as fully down and is left out. One with no reading yet is
    // kept, since it may well be playing.
    if (!fader || *fader > -144) playing.push_back(m);
  }
  // Nothing to lower is a success with no changes, so the rest of a segment's plan can go on.
  if (playing.empty()) return eventplan::DuckChanges{};

  stage::RebalanceRequest req{.Floor = -90, .SetLabel = "the music", .ProtectMonitors = true};
  if (!speech.empty()) {
    // With speech open the depth is asked for as a relation: the speech is the target, and a depth
    // of -12 becomes a Delta of +12 with HoldTarget set. The sign is turned because the target
    // here is the speech and not the music.
    req.Members = speech;
    req.Members.insert(req.Members.end(), playing.begin(), playing.end());
    req.Target = speech;
    req.Delta = -depth;
    req.HoldTarget = true;
  } else {
    // Without speech there is nothing to measure against, so the music is both members and target
    // and the depth is used as it is: -12 stays -12.
    req.Members = req.Target = playing;
    req.Delta = depth;
  }
  stage::Planned planned = stage::PlanRebalance(*Stage, req);
  // Without speech the music is its own set: a member that is off can't be
  // lowered, so it leaves the set and the rest is planned again.
  while (speech.empty() && planned.Err && planned.Err.Message().ends_with(kOffEnding) && req.Members.size() > 1) {
    // The error carries the label only inside its sentence. "Playback is off: bring it up first"
    // leaves "Playback", which is then matched against the labels in the assistant's model.
    const std::string msg = planned.Err.Message();
    const std::string label = msg.substr(0, msg.size() - kOffEnding.size());
    const assistant::Model model = Stage->Assistant->Model();
    std::vector<std::string> rest;
    for (const std::string& m : req.Members) {
      const assistant::Strip* strip = model.StripAt(m);
      // Labels decide, not paths, so strips that share the label all leave together. A path
      // without a strip in the model stays in the set.
      if (!strip || strip->Label != label) rest.push_back(m);
    }
    // No label matched, so planning again would give the same error for ever. Every round that
    // goes on has dropped at least one member, which is what ends the loop.
    if (rest.size() == req.Members.size()) break;
    req.Members = req.Target = rest;
    planned = stage::PlanRebalance(*Stage, req);
  }
  if (planned.Err) {
    if (speech.empty() && req.Members.size() == 1 && planned.Err.Message().ends_with(kOffEnding)) {
      // The last strip left is off as well.
      return eventplan::DuckChanges{};  // nothing playing can be lowered
    }
    return std::unexpected(planned.Err);
  }
  if (!planned.Plan) return eventplan::DuckChanges{};
  // The monitors' text goes along as Words, so the plan can say what happens there and not just
  // list the changes.
  return eventplan::DuckChanges{.Changes = planned.Plan->Changes, .Words = planned.Plan->Monitors};
}

eventplan::Planner EventRoom::Planner() const {
  // The duck is a callback into this very room, so moving or copying the room after this call
  // leaves the planner pointing at the old one.
  eventplan::Planner planner = eventplan::NewPlanner(*Values, Setup, Settings, Live);
  planner.Duck = [this](const std::vector<std::string>& speech, const std::vector<std::string>& music, double depth) {
    return Duck(speech, music, depth);
  };
  return planner;
}

base::Json EventRoom::Mics(const std::vector<eventplan::Input>& inputs) const {
  base::Json rows = base::Json::array();
  for (const eventplan::Input& in : inputs) {
    base::Json row = in;
    row["label"] = in.Label();
    auto mute = Values->Num(in.Path + "/mute");
    // A mic with no mute reading is shown as open, which errs towards warning that it may be live.
    row["open"] = !(mute && *mute != 0);
    if (auto fader = Values->Num(in.Path + "/fdr")) row["fader_db"] = *fader;
    rows.push_back(std::move(row));
  }
  return rows;
}

void MicExtras(const EventPages& p, const EventRoom& room, base::Json& rows) {
  // The guard's switch shows only for the channels it watches.
  std::map<int64_t, bool> guarded;
  if (p.Guard) {
    // Collected by channel number first, since the rows carry a channel and the guard knows
    // nothing of console paths.
    for (const feedback::ChannelStatus& c : p.Guard->Status().Channels) guarded[c.Ch] = c.On;
  }
  for (base::Json& row : rows) {
    const std::string path = row.value("path", "");
    if (auto trim = room.Values->Num(path + "/in/set/trim")) {
      auto base = room.Live.TrimBase.find(path);
      // Without a stored base the trim is measured against itself and shows 0. With a base of 30
      // and a trim of 32 the row shows 2.
      const double from = base == room.Live.TrimBase.end() ? *trim : base->second;
      row["trim_db"] = Tenth(*trim - from);
    }
    if (auto on = guarded.find(row.value("channel", int64_t{0})); on != guarded.end()) row["guard"] = on->second;
  }
}

DueWalk WalkSegments(const std::vector<eventplan::Segment>& segments, const std::vector<std::string>& done,
                     std::string_view now) {
  // Times compare as text, which gives clock order only because they are "HH:MM" with leading
  // zeros. Take A at 09:00 with actions, B at 09:30 without, C at 10:00 with: at 09:45 the current
  // one is B, the next is C and A is still due.
  DueWalk out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].Time > now) {
      if (!out.Next) out.Next = i;
      continue;
    }
    out.Current = i;
  }
  for (size_t i = 0; i < segments.size() && segments[i].Time <= now; ++i) {
    const eventplan::Segment& s = segments[i];
    if (std::find(done.begin(), done.end(), s.ID) != done.end()) {
      // A done segment also clears anything due before it, so going on to a later segment doesn't
      // bring a skipped one back. One without actions changes nothing here.
      out.Due.reset();
    } else if (!s.Actions.empty()) {
      out.Due = i;
    }
  }
  return out;
}

bool ApplyEvent(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r, const EventRoom& room,
                std::string_view reason, const eventplan::Plan& plan, bool preview,
                const std::function<void()>& on_change_failed) {
  if (preview) {
    // Returns before the macro is ended or anything is written, so a preview has no effect on the
    // show.
    admin::WriteJSON(w, base::Json{{"plan", plan}});
    return true;
  }
  std::optional<assistant::Entry> entry;
  // A plan without changes skips the console and makes no journal entry, but its records are still
  // folded into the live state below.
  if (!plan.Changes.empty()) {
    // A macro still fading writes its own entry first, so one Undo of this
    // plan never undoes half a fade.
    if (p.FinishPlaying) p.FinishPlaying();
    auto [applied, err] = room.Stage->Apply(admin::ChangeContext(r), reason, plan.Changes);
    if (err) {
      // Runs before the answer goes out, so by the time the page hears of the failure GO's mark
      // has been dealt with and the segment can be asked for again.
      if (on_change_failed) on_change_failed();
      admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}, {"plan", plan}});
      return false;
    }
    entry = std::move(applied);
  }
  auto [live, err] = room.Store->UpdateLive([&plan](eventplan::Live& l) { plan.Fold(l); });
  if (err) {
    EventFail(w, err);
    // True, although the answer is an error: the console change itself went through, so
    // on_change_failed must not run.
    return true;
  }
  base::LoggerOr(p.Log).Info("admin: event", {{"what", std::string(reason)},
                                              {"changes", static_cast<int64_t>(plan.Changes.size())},
                                              {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"entry", stage::web::EntryOrNull(entry)}, {"plan", plan}, {"live", live}});
  return true;
}

namespace {

bool RackIsLocked(const EventPages& p) { return p.Stage && p.Stage->RackLocked && p.Stage->RackLocked(); }

void LiveView(const EventPages& p, httpd::ResponseWriter& w, httpd::Request&) {
  auto room = MakeRoom(p, w);
  if (!room) return;
  // The clock is read once, so the date, the time and the segments picked by them can't fall on
  // two sides of midnight.
  const base::Time clock = room->Store->Clock().Local();
  const std::string today = clock.Format("2006-01-02");
  const std::string now = clock.Format("15:04");

  base::Json speech = room->Mics(room->Setup.Speech);
  MicExtras(p, *room, speech);

  auto day = room->Store->Today(today);
  if (!day) return EventFail(w, day.error());

  base::Json out{{"event", nullptr},
                 {"due", nullptr},
                 {"next", nullptr},
                 {"current", nullptr},
                 {"now", clock.FormatRFC3339()},
                 {"time", now},
                 {"setup", CurrentSetupName(p.Stage.get())},
                 {"speech", speech},
                 {"trim_max", kTrimMax},
                 {"guard", p.Guard != nullptr},
                 {"panel", room->Mics(room->Setup.Panel)},
                 {"music", room->Mics(room->Setup.Music)},
                 {"mics", room->Setup.Mics.size()},
                 {"settings", room->Settings},
                 {"live", room->Live},
                 {"ducking", !room->Live.Ducked.empty()},
                 {"muted_all", !room->Live.Muted.empty()},
                 {"meters", p.Stage->Meters && p.Stage->Meters->Status().Live},
                 {"automix_max", kAutomixMax},
                 {"locked", RackIsLocked(p)}};
  // The outer check was for a failed read; this one is for a day without an event, which leaves
  // event, due, next and current null.
  if (*day) {
    const eventplan::Event& e = (*day)->Event;
    out["event"] = e;
    out["done"] = (*day)->Done;
    const DueWalk walk = WalkSegments(e.Segments, (*day)->Done, now);
    if (walk.Next) out["next"] = e.Segments[*walk.Next];
    if (walk.Current) out["current"] = e.Segments[*walk.Current];
    if (walk.Due) {
      const eventplan::Segment& s = e.Segments[*walk.Due];
      // Planned only to be shown. The page gets the event's id and rev with it, and GO sends them
      // back and plans afresh from the console as it is then.
      eventplan::Planner planner = room->Planner();
      planner.Segment(s.Actions);
      const eventplan::Plan& plan = planner.Plan();
      out["due"] = base::Json{{"event_id", e.ID},
                              {"rev", e.Rev},
                              {"segment", s},
                              {"question", eventplan::Question(s.Name, plan.Words)},
                              {"plan", plan}};
    }
  }
  admin::WriteJSON(w, out);
}

void LiveGo(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = MakeRoom(p, w);
  if (!room) return;
  std::string event_id, segment_id;
  int64_t rev = 0;
  bool preview = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "event_id", event_id);
        base::ReadField(j, "segment_id", segment_id);
        base::ReadField(j, "rev", rev);
        base::ReadField(j, "preview", preview);
      })) {
    return;
  }
  auto e = room->Store->Get(event_id);
  if (!e) return EventFail(w, e.error());
  // A page that read an older revision may be showing other actions under the same segment, so GO
  // refuses and sends the event as it is now.
  if (e->Rev != rev) {
    return admin::WriteJSONStatus(
        w, 409,
        base::Json{{"error", "the run of show changed on another device: here it is as it is now"}, {"current", *e}});
  }
  const eventplan::Segment* seg = nullptr;
  for (const eventplan::Segment& s : e->Segments) {
    if (s.ID == segment_id) {
      seg = &s;
      break;
    }
  }
  if (!seg) {
    return admin::WriteJSONStatus(w, 404, base::Json{{"error", "that segment isn't in the run of show any more"}});
  }
  eventplan::Planner planner = room->Planner();
  planner.Segment(seg->Actions);
  // The mark decides between two devices pressing GO on one segment, so it
  // comes before the console; a change that fails takes it back, so the
  // prompt asks again instead of the segment passing for done.
  if (!preview && room->Store->MarkDone(event_id, segment_id)) {
    return admin::WriteJSONStatus(w, 409, base::Json{{"error", seg->Name + " was done already"}});
  }
  ApplyEvent(p, w, r, *room, "Run of show: " + seg->Name, planner.Plan(), preview, [&] {
    // If the mark can't be taken back, that is only logged: ApplyEvent still has the console's
    // error to answer with.
    if (base::Error err = room->Store->UnmarkDone(event_id, segment_id)) {
      base::LoggerOr(p.Log).Warn("admin: event GO's mark not taken back",
                                 {{"event", event_id}, {"segment", segment_id}, {"err", err.Message()}});
    }
  });
}

void CueReport(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  // Needs just the store and no room, so the report can be read with no stage or assistant
  // running.
  eventplan::Store* events = EventStore(p, &w);
  if (!events) return;
  auto log = events->Log(r.Query("event"));
  if (!log) return EventFail(w, log.error());
  admin::WriteJSON(w, base::Json{{"report", log->Report}, {"date", log->Date}});
}

}  // namespace

void RouteLive(On& on) {
  // The live view and GO answer in show mode too: the rack lock holds the
  // plans, never the show. GO waits for the first full read of the console,
  // as its plan is made from it; the view only shows one.
  on("GET /api/event/live", mark::kAnyPhone, LiveView);
  on("POST /api/event/go", mark::kConsole | mark::kOperator, LiveGo);
  on("GET /api/event/log", mark::kAnyPhone, CueReport);
}

}  // namespace eventroutes

}  // namespace tovanel::showweb
