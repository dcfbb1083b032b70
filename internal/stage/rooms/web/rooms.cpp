// The Rooms page's routes: the rooms view with the place and the QR
// switch, a room's name, mute and level, the ceiling-speaker EQ previewed
// and applied against the preview's count, a new room set up from its
// previewed plan, a step of one part of what a room hears, the speech mics
// added on top, the venue's stored rooms and what an output mix is for. Each console change is one
// journal entry answered whole, so the page can offer Undo. The room-QR
// switch is kept in the configuration file first and then on the server.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/settings/current.h"
#include "internal/settings/edition.h"
#include "internal/settings/settings.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/firstplace.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/rooms/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::rooms::web {

int RoomStatus(const base::Error& err) {
  if (base::Is(err, stage::ErrNotRoom)) return 404;
  if (base::Is(err, stage::ErrStale)) return 409;
  return 422;
}

namespace {

// A planned change's answer: a failure with the plan as far as it got,
// else the plan and the entry, null when nothing needed changing; logged
// only when an entry was made.
void PlannedAnswer(httpd::ResponseWriter& w, const base::Json& plan, const std::optional<assistant::Entry>& entry,
                   const base::Error& err, const std::function<void(const assistant::Entry&)>& logged,
                   const std::string& warning = "") {
  if (err) return admin::kit::WriteJSONStatus(w, RoomStatus(err), base::Json{{"error", err.Message()}, {"plan", plan}});
  if (entry) logged(*entry);
  base::Json out{{"plan", plan}, {"entry", admin::kit::EntryOrNull(entry)}};
  if (!warning.empty()) out["warning"] = warning;
  admin::kit::WriteJSON(w, out);
}

void ViewRooms(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto view = rooms::Rooms(*svc);
  if (!view) return admin::kit::WriteJSONStatus(w, 503, base::Json{{"error", view.error().Message()}});
  base::Json j = *view;
  std::string venue;
  if (svc->Venues) {
    if (auto v = svc->Venues->Current()) venue = v->Name;
  }
  j["venue_name"] = venue;
  j["room_qr"] = c.Settings->RoomQROn();
  admin::kit::WriteJSON(w, j);
}

// What a room's change is sent as: its mix and what to change on it.
constexpr std::string_view kRoomKeys[] = {"path", "name", "muted", "fader_db"};

void SetRoom(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string path;
  rooms::RoomChange change;
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r, {"name", "muted", "fader_db"},
      [&](const base::Json& j) {
        base::ReadField(j, "path", path);
        base::ReadField(j, "name", change.Name);
        base::ReadField(j, "muted", change.Muted);
        base::ReadField(j, "fader_db", change.FaderDB);
        // A key the route doesn't read is a change that would be lost: said
        // rather than answered as nothing to change.
        for (const auto& [key, value] : j.items()) {
          if (std::find(std::begin(kRoomKeys), std::end(kRoomKeys), key) == std::end(kRoomKeys)) {
            throw base::JSONError(
                fmt::format("the request holds {}, which a room doesn't take: send its path with "
                            "a name, muted or fader_db",
                            base::Quote(key)));
          }
        }
      },
      false);
  if (!svc) return;
  // While the rack is locked a room may still be muted or leveled: only a
  // new name waits for the unlock.
  if (change.Name && stage::web::ShowMode(svc, w)) return;
  auto done = rooms::SetRoom(*svc, admin::kit::ChangeContext(r), path, change);
  if (!done) return admin::kit::WriteJSONStatus(w, RoomStatus(done.error()), base::Json{{"error", done.error().Message()}});
  base::Json out;
  if (done->Entry) {
    const assistant::Entry& e = *done->Entry;
    base::LoggerOr(c.Log).Info("admin: room change",
                               {{"reason", e.Reason}, {"entry", e.ID}, {"remote", admin::kit::Remote(r)}});
    out["entry"] = admin::kit::EntryOrNull(e);
  } else {
    out["unchanged"] = true;
  }
  if (!done->Notes.empty()) out["notes"] = done->Notes;
  if (!done->Warning.empty()) out["warning"] = done->Warning;
  admin::kit::WriteJSON(w, out);
}

void CeilingPlan(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto plan = rooms::CeilingEQ(*svc, r.Query("path"));
  if (!plan) return admin::kit::WriteJSONStatus(w, RoomStatus(plan.error()), base::Json{{"error", plan.error().Message()}});
  admin::kit::WriteJSON(w, *plan);
}

void CeilingApply(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string path;
  int64_t expect = 0;
  stage::Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    base::ReadField(j, "path", path);
    base::ReadField(j, "expect", expect);
  });
  if (!svc) return;
  rooms::CeilingApplied done = rooms::ApplyCeilingEQ(*svc, admin::kit::ChangeContext(r), path, expect);
  const base::Json plan = done.Plan ? base::Json(*done.Plan) : base::Json(nullptr);
  if (done.Err) return PlannedAnswer(w, plan, done.Entry, done.Err, nullptr);
  if (done.Entry) {
    base::LoggerOr(c.Log).Info("admin: room EQ", {{"room", done.Plan ? done.Plan->Room : std::string()},
                                                  {"entry", done.Entry->ID},
                                                  {"remote", admin::kit::Remote(r)}});
  }
  base::Json answer{{"plan", plan}, {"entry", admin::kit::EntryOrNull(done.Entry)}};
  if (!done.Kept.empty()) answer["kept"] = done.Kept;
  if (!done.Warning.empty()) answer["warning"] = done.Warning;
  admin::kit::WriteJSON(w, answer);
}

// No rack-lock guard: a room's step is a rebalance the page asked for on
// purpose, which the rebalance lets through while the rack is locked, as it
// does a confirmed one.
void Hears(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string path, part;
  int steps = 0;
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r,
      [&](const base::Json& j) {
        base::ReadField(j, "path", path);
        base::ReadField(j, "part", part);
        base::ReadField(j, "steps", steps);
      },
      false);
  if (!svc) return;
  rebalance::Rebalanced done = rooms::RoomHears(*svc, admin::kit::ChangeContext(r), path, part, steps);
  PlannedAnswer(w, done.Plan ? base::Json(*done.Plan) : base::Json(nullptr), done.Entry, done.Err,
                [&](const assistant::Entry& e) {
                  base::LoggerOr(c.Log).Info("admin: room balance",
                                             {{"words", done.Plan ? done.Plan->Words : std::string()},
                                              {"entry", e.ID},
                                              {"remote", admin::kit::Remote(r)}});
                },
                done.Warning);
}

void Speech(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string path;
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r, [&](const base::Json& j) { base::ReadField(j, "path", path); }, false);
  if (!svc) return;
  auto done = rooms::AddRoomSpeech(*svc, admin::kit::ChangeContext(r), path);
  if (!done) return admin::kit::WriteJSONStatus(w, RoomStatus(done.error()), base::Json{{"error", done.error().Message()}});
  base::Json out{{"entry", admin::kit::EntryOrNull(done->Entry)}};
  if (std::string warning = assistant::WarningOf(*done); !warning.empty()) out["warning"] = warning;
  admin::kit::WriteJSON(w, out);
}

// A preview may choose or name the place, so the room's socket label has
// somewhere to be kept; without any place the room is set up all the same.
void Setup(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  rooms::RoomSetup req;
  // A room without its name is refused before a venue is made for it.
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r, {"name"}, [&](const base::Json& j) { j.get_to(req); }, false);
  if (!svc) return;
  if (auto [made, err] = floor::EnsureVenue(svc, c.Place); err && !base::Is(err, stage::ErrNoPlace)) {
    return admin::kit::Fail(w, err);
  }
  if (req.Expect.empty()) {
    auto plan = rooms::PlanRoomSetup(*svc, req);
    if (!plan) return admin::kit::Fail(w, plan.error());
    return admin::kit::WriteJSON(w, base::Json{{"plan", *plan}});
  }
  if (stage::web::ShowMode(svc, w)) return;
  rooms::RoomSetUp done = rooms::SetUpRoom(*svc, admin::kit::ChangeContext(r), req);
  PlannedAnswer(
      w, done.Plan ? base::Json(*done.Plan) : base::Json(nullptr), done.Entry, done.Err,
      [&](const assistant::Entry& e) {
        base::LoggerOr(c.Log).Info(
            "admin: room set up",
            {{"room", done.Plan->Name}, {"mix", done.Plan->Mix}, {"entry", e.ID}, {"remote", admin::kit::Remote(r)}});
      },
      done.Warning);
}

// A venue change: run with a place chosen or named on the way when none
// is; a failure says whether the page must ask which place this is.
bool VenueFailed(httpd::ResponseWriter& w, const base::Error& err) {
  if (!err) return false;
  admin::kit::WriteJSONStatus(w, 422,
                         base::Json{{"error", err.Message()}, {"needs_venue", base::Is(err, stage::ErrNoPlace)}});
  return true;
}

void EditRoomSpace(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  rooms::SpaceEdit edit;
  // Refused before a venue is made on the way for it.
  stage::Service* svc = stage::web::ChangePrelude(c.Stage, w, r,
                                                  {"id", "name", "areas", "add", "remove", "delete", "outputs"},
                                                  [&](const base::Json& j) { j.get_to(edit); });
  if (!svc) return;
  rooms::SpaceEdited done;
  auto [made, err] = floor::WithVenue(svc, c.Place, [&]() -> base::Error {
    auto got = rooms::EditSpace(*svc, edit);
    if (!got) return got.error();
    done = std::move(*got);
    return {};
  });
  if (VenueFailed(w, err)) return;
  base::LoggerOr(c.Log).Info(
      "admin: room changed",
      {{"room", done.Frame.Space.Name}, {"words", done.Words}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"room", done.Frame}, {"words", done.Words}, {"venue_made", made}});
}

void OutputType(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string path, type;
  // The output alone says nothing to change: its type left out would read
  // as no type at all. null or "" takes the type off.
  stage::Service* svc = stage::web::ChangePrelude(c.Stage, w, r, {"type"}, [&](const base::Json& j) {
    base::ReadField(j, "path", path);
    base::ReadField(j, "type", type);
  });
  if (!svc) return;
  auto [made, err] = floor::WithVenue(svc, c.Place, [&] { return rooms::SetOutputType(*svc, path, type); });
  if (VenueFailed(w, err)) return;
  base::LoggerOr(c.Log).Info("admin: output type", {{"path", path}, {"type", type}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"venue_made", made}});
}

// Works with the stage service off: the switch belongs to the phone pages.
void QRSwitch(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c.Stage.get(), w) || admin::kit::RefuseShowMode(w, c.RackLocked)) return;
  bool on = false;
  if (!admin::kit::DecodeFields(w, r, {"on"}, [&](const base::Json& j) { base::ReadField(j, "on", on); })) return;
  // The file first, so a failed write leaves the switch as it was.
  if (c.Settings->Store) {
    if (base::Error err = settings::PatchUIFlag(*c.Settings->Store, "room_qr", on)) {
      return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", admin::kit::ErrorText(err)}});
    }
  }
  c.Settings->SetRoomQR(on);
  base::LoggerOr(c.Log).Info("admin: room QR pages", {{"on", on}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"room_qr", on}});
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  // Without settings of its own the switch is kept in memory alone.
  if (!c.Settings) c.Settings = std::make_shared<settings::Current>();
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/stage/rooms", mark::kAnyPhone, ViewRooms);
    on("POST /api/stage/rooms/set", mark::kConsole | mark::kOperator | mark::kVolunteer, SetRoom);
    on("GET /api/stage/rooms/eq", mark::kAnyPhone, CeilingPlan);
    on("POST /api/stage/rooms/eq", mark::kConsole | mark::kOperator, CeilingApply);
    on("POST /api/stage/rooms/setup", mark::kConsole | mark::kOperator, Setup);
    on("POST /api/stage/rooms/hears", mark::kConsole | mark::kOperator, Hears);
    on("POST /api/stage/rooms/hears/speech", mark::kConsole | mark::kOperator, Speech);
    on("POST /api/stage/rooms/space", mark::kConsole | mark::kOperator, EditRoomSpace);
    on("POST /api/stage/rooms/type", mark::kOperator, OutputType);
    on("POST /api/rooms/qr", mark::kSettings, QRSwitch);
  };
}

}  // namespace tovanel::stage::rooms::web
