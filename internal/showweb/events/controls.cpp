// The Live page's controls: one speech mic opened or closed, the music
// under speech and back, every mic muted and exactly those unmuted again,
// the panel's auto-mix, a speech mic's trim a decibel at a time from its
// soundcheck level, and the feedback guard's watch on one mic. The four planned
// ones go through the one apply path of a live plan; the trim writes its
// one change itself and keeps the soundcheck level it counts from.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/store.h"
#include "internal/feedback/feedback.h"
#include "internal/showweb/events/events.h"
#include "internal/showweb/events/internal.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb {

namespace eventroutes {

namespace {

// Each handler builds a fresh room with MakeRoom, decodes its body and, for a single mic, looks
// the path up among the setup's speech inputs. Mic, Music, MuteAll and Automix then get a plan
// from the room's planner and hand it to ApplyEvent, which answers a preview or changes the
// console and folds the plan into the live state. Trim and Guard have no preview and write their
// own answers: Trim sets one console value and then stores its base, Guard only switches the
// feedback engine. MakeRoom and the body readers have already answered when they fail, so the
// handler just returns.
constexpr std::string_view kNotSpeech = "that isn't one of the setup's speech mics";

// Compares the whole path, and only with room.Setup.Speech, so a path from elsewhere on the
// console finds nothing. The pointer leads into the room's own list and must not outlive the room.
const eventplan::Input* SpeechMic(const EventRoom& room, std::string_view path) {
  for (const eventplan::Input& in : room.Setup.Speech) {
    if (in.Path == path) return &in;
  }
  return nullptr;
}

void NotSpeech(httpd::ResponseWriter& w) { admin::WriteJSONStatus(w, 404, base::Json{{"error", kNotSpeech}}); }

// A body's switch under key and preview.
bool ReadSwitch(httpd::ResponseWriter& w, httpd::Request& r, const char* key, bool& on, bool& preview) {
  return admin::DecodeWith(w, r, [&](const base::Json& j) {
    base::ReadField(j, key, on);
    base::ReadField(j, "preview", preview);
  });
}

// Plans a list of one input. The lookup comes before the planner, so an unknown path gets its 404
// for a preview too and never reaches ApplyEvent.
void Mic(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = MakeRoom(p, w);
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
  const eventplan::Input* mic = SpeechMic(*room, path);
  if (!mic) return NotSpeech(w);
  eventplan::Planner planner = room->Planner();
  planner.Mics({*mic}, open);
  ApplyEvent(p, w, r, *room, fmt::format("Live: {} {}", open ? "open" : "close", mic->Label()), planner.Plan(),
             preview);
}

void Music(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = MakeRoom(p, w);
  if (!room) return;
  bool down = false, preview = false;
  if (!ReadSwitch(w, r, "down", down, preview)) return;
  eventplan::Planner planner = room->Planner();
  if (down) {
    planner.MusicDown();
  } else {
    planner.MusicUp();
  }
  // The depth keeps the hyphen-minus: "Live: music -12 dB under speech".
  const std::string reason =
      down ? fmt::format("Live: music {:+.0f} dB under speech", room->Settings.DuckDB) : "Live: music back up";
  // The depth in the reason comes from the same room settings the planner was made with, so the
  // journal entry names the depth the plan was made for.
  ApplyEvent(p, w, r, *room, reason, planner.Plan(), preview);
}

// Both directions use one planner call. The planner was given the room's live state, whose Muted
// map is what the live view reports as muted_all.
void MuteAll(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = MakeRoom(p, w);
  if (!room) return;
  bool on = false, preview = false;
  if (!ReadSwitch(w, r, "on", on, preview)) return;
  eventplan::Planner planner = room->Planner();
  planner.MuteAll(on);
  ApplyEvent(p, w, r, *room, on ? "Live: mute all mics" : "Live: unmute the mics", planner.Plan(), preview);
}

void Automix(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = MakeRoom(p, w);
  if (!room) return;
  bool on = false, preview = false;
  if (!ReadSwitch(w, r, "on", on, preview)) return;
  eventplan::Planner planner = room->Planner();
  planner.Automix(on);
  ApplyEvent(p, w, r, *room, on ? "Live: the panel's auto-mix on" : "Live: the panel's auto-mix off", planner.Plan(),
             preview);
}

// "+3" or "−3" (the minus sign), never "-3".
std::string SignedDB(double offset) {
  // Rounds to whole decibels, so 2.6 gives "+3". The sign is swapped afterwards because fmt writes
  // a one-byte hyphen, while the minus sign takes three bytes in UTF-8.
  std::string s = fmt::format("{:+.0f}", offset);
  if (!s.empty() && s[0] == '-') s.replace(0, 1, "\u2212");
  return s;
}

void Trim(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = MakeRoom(p, w);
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
  const eventplan::Input* mic = SpeechMic(*room, path);
  if (!mic) return NotSpeech(w);
  // A reset travels as step 0 and overrides any step in the body. Without reset a 0 is refused
  // below, so it can't pass for a reset by accident.
  if (reset) {
    step = 0;
  } else if (step != 1 && step != -1) {
    return admin::WriteJSONStatus(w, 400, base::Json{{"error", "a trim goes 1 dB at a time"}});
  }
  const std::string trim_path = mic->Path + "/in/set/trim";
  // With no reading there is nothing to count from: the first trim takes the current value as its
  // base, so a guess here would be stored as the soundcheck level.
  auto current = room->Values->Num(trim_path);
  if (!current) {
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", "Tovanel hasn't read this mic's trim yet"}});
  }
  // The first move of a mic has no stored base and takes the trim as it reads now. If that was 30
  // dB and the press moves it to 31, the next press still counts from 30 and not from 31.
  auto found = room->Live.TrimBase.find(mic->Path);
  const double base = found == room->Live.TrimBase.end() ? *current : found->second;
  const eventplan::TrimMove move = eventplan::TrimTo(base, *current, step);
  // Rounded to a tenth as in MicExtras, so the answer and the live view agree, and a leftover such
  // as 0.04 counts as 0 and reads as back at the soundcheck level.
  const double offset = std::round(move.Offset * 10) / 10;
  if (!move.Changed) {
    return admin::WriteJSONStatus(
        w, 422,
        base::Json{{"error", reset ? std::string("It's at its soundcheck level already")
                                   : fmt::format("That's as far as it goes: {:.0f} dB from the soundcheck", 6.0)},
                   {"trim_db", offset}});
  }
  const std::string reason = offset == 0
                                 ? fmt::format("Live: {} back to its soundcheck level", mic->Label())
                                 : fmt::format("Live: {} {} dB from the soundcheck", mic->Label(), SignedDB(offset));
  auto [entry, err] = room->Stage->Apply(admin::ChangeContext(r), reason,
                                         {assistant::SetRequest{.Path = trim_path, .Value = move.Trim}});
  if (err) return admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  // Stored only after the console took the change, so a refused trim leaves no base behind. Later
  // moves write the same base again, and a reset keeps it.
  auto [live, lerr] = room->Store->UpdateLive([&](eventplan::Live& l) { l.TrimBase[mic->Path] = base; });
  if (lerr) return EventFail(w, lerr);
  base::LoggerOr(p.Log).Info("admin: event trim",
                             {{"mic", mic->Label()}, {"trim", offset}, {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"entry", stage::web::EntryOrNull(entry)}, {"trim_db", offset}, {"live", live}});
}

// The guard's watch on one mic's channel; its sensitivity stays as it was.
void Guard(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto room = MakeRoom(p, w);
  if (!room) return;
  std::string path;
  bool on = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "path", path);
        base::ReadField(j, "on", on);
      })) {
    return;
  }
  if (!p.Guard) return admin::WriteJSONStatus(w, 404, base::Json{{"error", "the feedback guard isn't running"}});
  const eventplan::Input* mic = SpeechMic(*room, path);
  if (!mic) return NotSpeech(w);
  // This goes by the input's channel number, not its path, and straight to the guard: no plan, no
  // journal entry and no change to the live state.
  if (base::Error err = p.Guard->SetChannel(mic->Channel, on, "")) {
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  }
  base::LoggerOr(p.Log).Info("admin: event feedback guard",
                             {{"mic", mic->Label()}, {"on", on}, {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"on", on}});
}

}  // namespace

void RouteControls(On& on) {
  // Like GO, the controls work in show mode and plan from the console's
  // whole state, so they wait for its first full read.
  const auto marks = mark::kConsole | mark::kOperator;
  on("POST /api/event/mic", marks, Mic);
  on("POST /api/event/music", marks, Music);
  on("POST /api/event/muteall", marks, MuteAll);
  on("POST /api/event/automix", marks, Automix);
  on("POST /api/event/trim", marks, Trim);
  // No kConsole here: the switch sends nothing to the console and plans nothing from its values.
  on("POST /api/event/guard", mark::kOperator, Guard);
}

}  // namespace eventroutes

}  // namespace tovanel::showweb
