// The Mic Check's routes: the walk's view, listening for one input, the
// verdict of the meters since, and the confirmation that sets the input's
// gain through the line check's auto gain; an input marked by ear; the
// setup and the console made to follow a plug that sits in another socket,
// and that swap undone.

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/eventplan/check.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/web/internal.h"
#include "internal/eventplan/web/web.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"

namespace tovanel::eventplan::web {
namespace {

// The line check's inputs with their prompts, or none once the answer is
// written: a setup that is not there or doesn't load says so (no_setup).
std::optional<CheckList> ItemsOr(const eventplan::Service& c, httpd::ResponseWriter& w) {
  // An empty return means the answer is already written, so a caller must return at once without
  // touching w again.
  auto items = c.CheckItems();
  if (items) return std::move(*items);
  // A 422 covers two cases that no_setup tells apart: true when no band file is set
  // (ErrNoBandFile), false when one is set but fails to load, such as a path to a missing file.
  if (Status(items.error()) == 422) {
    admin::kit::WriteJSONStatus(
        w, 422,
        base::Json{{"error", items.error().Message()}, {"no_setup", base::Is(items.error(), stage::ErrNoBandFile)}});
  } else {
    Fail(w, items.error());
  }
  return std::nullopt;
}

// False means the body couldn't be read and the answer is written. A body without an id isn't
// refused here: the id stays empty and is left to the service to judge.
bool ReadCheckID(httpd::ResponseWriter& w, httpd::Request& r, std::string& id) {
  return admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); });
}

// A level that may have no finite value: null then, which JSON can carry.
base::Json CheckDB(std::optional<double> db) {
  if (!db || !std::isfinite(*db)) return nullptr;
  return *db;
}

// The last swap still in place with console_undone; null else.
base::Json LastSwapView(const eventplan::Service& c) {
  // Empty when there was no swap, when it was undone, or when the sockets were changed by other
  // means since, so the view offers no undo that would be refused.
  auto shown = c.LastSwap();
  if (!shown) return nullptr;
  base::Json view = shown->Swap;
  view["console_undone"] = shown->ConsoleUndone;
  return view;
}

// Reads without changing anything, so it also answers while the rack is locked and reports that in
// "locked".
void CheckView(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request&) {
  auto items = ItemsOr(c, w);
  if (!items) return;
  admin::kit::WriteJSON(w, base::Json{{"items", items->List},
                                 {"heard", items->Check.Heard},
                                 {"gain_set", items->Check.GainSet},
                                 {"total", items->Check.Total},
                                 {"target_db", kSpeechTarget},
                                 {"meters", c.CheckMetersLive()},
                                 {"locked", c.RackLocked()},
                                 {"swap", LastSwapView(c)}});
}

void CheckListen(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto items = ItemsOr(c, w);
  if (!items) return;
  std::string id;
  if (!ReadCheckID(w, r, id)) return;
  auto item = c.Listen(*items, id);
  // Missing meters get their own body: "meters": false sets this refusal apart from an unknown
  // input, which goes through Fail. A session begun earlier stays as it was.
  if (!item && base::Is(item.error(), ErrNoCheckMeters)) {
    return admin::kit::WriteJSONStatus(w, Status(item.error()),
                                  base::Json{{"error", item.error().Message()}, {"meters", false}});
  }
  if (!item) return Fail(w, item.error());
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"item", *item}});
}

// Works from the running session and not from the setup's list, so it loads no items. An id other
// than the one listened for is refused with 409.
void CheckHear(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto heard = c.Hear(r.Query("id"));
  if (!heard) return Fail(w, heard.error());
  // Without meters the verdict so far still goes out with 200, but with no level_db.
  if (!heard->Meters) return admin::kit::WriteJSON(w, base::Json{{"verdict", heard->Verdict}, {"meters", false}});
  base::Json out{{"verdict", heard->Verdict}, {"meters", true}};
  out["level_db"] = CheckDB(heard->LevelDB);
  // Present when another channel answered: listening for the bass on channel 2 while channel 3
  // plays gives channel 3, "Snare", "A.3".
  if (heard->HeardOn) {
    out["heard_on"] = base::Json{
        {"channel", heard->HeardOn->Channel}, {"label", heard->HeardOn->Label}, {"source", heard->HeardOn->Source}};
  }
  admin::kit::WriteJSON(w, out);
}

void CheckConfirm(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // Comes before anything is read or confirmed, so a locked rack also leaves the input unmarked.
  if (admin::kit::RefuseShowMode(w, c.RackLocked())) return;
  auto items = ItemsOr(c, w);
  if (!items) return;
  std::string id;
  if (!ReadCheckID(w, r, id)) return;
  auto done = c.Confirm(admin::kit::ChangeContext(r), *items, id);
  if (!done) return Fail(w, done.error());
  base::Json out{{"ok", true}, {"peak_db", CheckDB(done->Measured)}};
  // Still a 200: with auto gain off, say, the input is marked heard, its gain stays and the
  // warning gives the reason.
  if (!done->Warning.empty()) out["warning"] = done->Warning;
  out["message"] = done->Message;
  // No result means no gain was worked out, as with a peak of -60.1, which is too quiet, where -60
  // still takes a gain from 30 to 42 dB. Such a confirmation isn't logged.
  if (!done->Result) return admin::kit::WriteJSON(w, out);
  const stage::soundcheck::GainResult& result = *done->Result;
  out["result"] = result;
  out["entry"] = admin::kit::EntryOrNull(result.Entry);
  // The log reads Measured without testing it, so it depends on Confirm giving a result only
  // together with a measured peak.
  base::LoggerOr(c.Logger())
      .Info("admin: mic check", {{"input", done->Name},
                                 {"peak", *done->Measured},
                                 {"from", result.From},
                                 {"to", result.To},
                                 {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, out);
}

void CheckSwap(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // Tested before the body is read, so a preview is refused too while the rack is locked.
  if (admin::kit::RefuseShowMode(w, c.RackLocked())) return;
  auto items = ItemsOr(c, w);
  if (!items) return;
  std::string id;
  // These defaults stand for fields the body leaves out: channel 0 is refused by SwapInputs with
  // 422, and without preview the swap is really made.
  int64_t channel = 0;
  bool preview = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "channel", channel);
        base::ReadField(j, "preview", preview);
      })) {
    return;
  }
  auto swapped = c.SwapInputs(admin::kit::ChangeContext(r), *items, id, channel, preview);
  if (!swapped) {
    const base::Error& err = swapped.error();
    base::Json body{{"error", err.Message()}};
    // A swap that couldn't be applied brings its plan along, so the caller can show what blocked
    // it.
    if (const auto* refused = base::As<SwapNotApplied>(err)) body["plan"] = refused->Plan;
    return admin::kit::WriteJSONStatus(w, Status(err), body);
  }
  const Swapped& done = *swapped;
  // A preview ends here, before the log: ports holds the sockets the swap would lead to. For the
  // lav on A.1 heard on channel 2 that is the lav on A.2 and the bass on A.1.
  if (preview) return admin::kit::WriteJSON(w, base::Json{{"words", done.Words}, {"ports", done.After}});
  base::LoggerOr(c.Logger())
      .Info("admin: mic check swap", {{"input", done.Name},
                                      {"channel", channel},
                                      {"changes", static_cast<int64_t>(done.Changes)},
                                      {"remote", admin::kit::Remote(r)}});
  base::Json out{{"ok", true},
                 {"words", done.Words},
                 {"entry", admin::kit::EntryOrNull(done.Entry)},
                 {"swap", done.Recorded ? base::Json(*done.Recorded) : base::Json(nullptr)},
                 {"warnings", done.Warnings}};
  // Apart from the warnings list, this one text says the console took the change but didn't
  // confirm it. The swap counts as made, so the answer stays 200.
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::kit::WriteJSON(w, out);
}

void CheckMark(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string id, state;
  // The state is required but the id isn't, since "reset-all" concerns no single input.
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadNeeded(j, "state", state, "mark the input heard, skipped or reset");
      })) {
    return;
  }
  // States are matched exactly: "Heard" with a capital is refused with 422.
  if (base::Error err = c.MarkCheck(id, state)) return Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void CheckSwapUndo(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (admin::kit::RefuseShowMode(w, c.RackLocked())) return;
  // Asks for the store and not for the line check's inputs, because the undo works from the
  // recorded swap's id.
  if (!StoreOr404(c, w)) return;
  std::string id;
  if (!ReadCheckID(w, r, id)) return;
  auto undone = c.UndoSwap(admin::kit::ChangeContext(r), id);
  if (!undone) {
    // This failure carries a journal entry, which is sent with the error so that the caller can
    // still find it in the history.
    if (const auto* ports = base::As<SwapPortsFailed>(undone.error())) {
      return admin::kit::WriteJSONStatus(
          w, 422, base::Json{{"error", ports->Err.Message()}, {"entry", admin::kit::EntryOrNull(ports->Entry)}});
    }
    return Fail(w, undone.error());
  }
  const SwapUndo& done = *undone;
  base::LoggerOr(c.Logger()).Info("admin: mic check swap undone", {{"swap", id}, {"remote", admin::kit::Remote(r)}});
  // The entry is null when the journal had already undone the swap's console change: then just the
  // setup's sockets are put back.
  base::Json out{{"ok", true}, {"entry", admin::kit::EntryOrNull(done.Entry)}, {"warnings", done.Warnings}};
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::kit::WriteJSON(w, out);
}

}  // namespace

// The rack lock isn't part of these marks: the handlers for confirm, swap and undo call
// RefuseShowMode themselves, and a new route that changes settings has to do the same.
void RouteCheck(On& on) {
  on("GET /api/event/check", mark::kAnyPhone, CheckView);
  on("POST /api/event/check/listen", mark::kConsole | mark::kOperator, CheckListen);
  on("GET /api/event/check/hear", mark::kOperator, CheckHear);
  // Sets a gain from the console's own: held until the first full read.
  on("POST /api/event/check/confirm", mark::kConsole | mark::kOperator, CheckConfirm);
  on("POST /api/event/check/mark", mark::kOperator, CheckMark);
  // Both re-patch from the console's own sources: held until the first
  // full read.
  on("POST /api/event/check/swap", mark::kConsole | mark::kOperator, CheckSwap);
  on("POST /api/event/check/swap/undo", mark::kConsole | mark::kOperator, CheckSwapUndo);
}

}  // namespace tovanel::eventplan::web
