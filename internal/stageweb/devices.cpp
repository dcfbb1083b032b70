// The unplugged boxes' routes: the waiting events, the console clean-up,
// taking a gone box out of the plan or keeping it there, putting a
// returned box's routing back, hiding an event and the undo. All planning
// and writing is the stage service's (devices.h); these decide the guards:
// the rack lock before anything that changes the plan or the console, and
// a live show before anything that changes the console. A stale preview is
// answered 409 with the fresh one under the preview's own key, so the page
// shows what would happen now instead of writing what nobody saw.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/devices/store.h"
#include "internal/stage/errors.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

// Cuts at commas, trims each piece and drops the empty ones; order and duplicates stay. For "a,
// ,b" the pieces are "a", a blank that is dropped, and "b". Empty text gives an empty list. It
// stands outside the unnamed namespace, so it can be linked from elsewhere.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The test is <= so that a trailing comma is handled too: for "a," start reaches 2, the size,
  // where substr still is valid and gives an empty piece. A plain < would end one round earlier
  // with the same list.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = base::TrimSpace(text.substr(start, comma - start));
    if (!item.empty()) out.emplace_back(item);
    // Without another comma, comma was set to the size, so start becomes size + 1 and the loop
    // ends.
    start = comma + 1;
  }
  return out;
}

namespace {

// The hook is optional; without one, no show counts as running. Empty text means no show, and
// other text is the reason shown to the user.
std::string DevicesLive(const Pages& p) { return p.LiveWhy ? p.LiveWhy() : std::string(); }

// The rack lock, then a live show: the console is not cleaned up or
// re-routed under a running service. True once a refusal is written.
bool DeviceShow(const Pages& p, httpd::ResponseWriter& w) {
  // ShowMode writes its own refusal when the rack is locked, so nothing more may be written after
  // it returns true.
  if (detail::ShowMode(p.Stage.get(), w)) return true;
  // Asked once and kept, so that the test, the error text and the live field all speak of the same
  // answer.
  const std::string live = DevicesLive(p);
  if (live.empty()) return false;
  admin::WriteJSONStatus(
      w, 409,
      base::Json{{"error", live + ": a show is running: Tovanel shows what isn't connected, and offers the cleanup "
                                  "once the show is over"},
                 {"live", live}});
  return true;
}

// The live-show guard, the stage service and the body, in that order.
stage::Service* ApplyPrelude(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r,
                             const std::function<void(const base::Json&)>& fill) {
  // Both refusals come before the body is read, so a refused request never fills the caller's
  // variables. The false is the same argument Dismiss passes to go unguarded; here DeviceShow has
  // already checked the lock.
  if (DeviceShow(p, w)) return nullptr;
  return detail::ChangePrelude(p, w, r, fill, false);
}

// A plain read, open during a show and under the rack lock. The live text goes along so the page
// can tell why an apply would be refused.
void DevicesView(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  const std::vector<stage::DeviceEvent> events = stage::DeviceStoreOf(*svc).Devices();
  // With no events the field is null, not an empty array, so a reader of this answer has to accept
  // null.
  admin::WriteJSON(w, base::Json{{"events", events.empty() ? base::Json(nullptr) : base::Json(events)},
                                 {"live", DevicesLive(p)}});
}

// The preview half of the clean-up: it plans from the query and writes nothing. A running show
// does not refuse it, it is only reported under live. The two lists come comma-separated here,
// while CleanupApply reads them as JSON arrays.
void CleanupView(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  auto plan = stage::Cleanup(*svc, r.Query("port"), SplitList(r.Query("gone")), SplitList(r.Query("phantom")));
  if (!plan) return admin::Fail(w, plan.error());
  admin::WriteJSON(w, base::Json{{"cleanup", *plan}, {"live", DevicesLive(p)}});
}

// Applies what CleanupView showed. The token from the body goes to ApplyCleanup together with the
// same port and lists, and that call decides whether the preview still holds.
void CleanupApply(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string port, token;
  std::vector<std::string> gone, phantom;
  stage::Service* svc = ApplyPrelude(p, w, r, [&](const base::Json& j) {
    base::ReadField(j, "port", port);
    base::ReadField(j, "gone", gone);
    base::ReadField(j, "phantom", phantom);
    base::ReadField(j, "token", token);
  });
  if (!svc) return;
  auto [plan, entry, err] = stage::ApplyCleanup(*svc, admin::ChangeContext(r), port, gone, phantom, token);
  // This has to come before the general error check, or the page would get the message without the
  // fresh plan. All three parts count: the optional plan must be there to be dereferenced, and
  // errors of another kind go to Fail.
  if (err && plan && base::Is(err, stage::ErrConsoleChanged)) {
    return admin::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"cleanup", *plan}});
  }
  if (err) return admin::Fail(w, err);
  base::LoggerOr(web.Log).Info("admin: cleaned up after an unplugged device", {{"port", plan->Port},
                                                                                {"changes", plan->Count},
                                                                                {"entry", entry.ID},
                                                                                {"remote", detail::Remote(r)}});
  // The store is read again after the clean-up, so next is the first event still waiting for the
  // same port, or null when none is left. The port compared is the one in the plan that was
  // carried out, not the text the page sent.
  base::Json next = nullptr;
  for (const stage::DeviceEvent& ev : stage::DeviceStoreOf(*svc).Devices()) {
    if (ev.Port == plan->Port) {
      next = ev;
      break;
    }
  }
  // The undo number is the ID of the entry the clean-up wrote, which the undo route takes back
  // under the same name.
  admin::WriteJSON(w, base::Json{{"ok", true}, {"cleanup", *plan}, {"undo", entry.ID}, {"next", std::move(next)}});
}

// Previews taking the box out, for RemoveApply to carry out. Both answer under the key layout, so
// the page can draw a first preview and a fresh one after a 409 in the same way.
void LayoutView(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  // Any text counts as leave, "0" too: the page sends "1" or nothing.
  auto lay = stage::RemoveLayout(*svc, r.Query("port"), !r.Query("leave").empty(), SplitList(r.Query("phantom")));
  if (!lay) return admin::Fail(w, lay.error());
  admin::WriteJSON(w, base::Json{{"layout", *lay}, {"live", DevicesLive(p)}});
}

// Here leave is a JSON boolean, so false really means false, unlike the query text in LayoutView.
// The port, the choice and the phantom list must be sent again with the token, as nothing is kept
// between the two requests here.
void RemoveApply(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string port, token;
  bool leave = false;
  std::vector<std::string> phantom;
  stage::Service* svc = ApplyPrelude(p, w, r, [&](const base::Json& j) {
    base::ReadField(j, "port", port);
    base::ReadField(j, "leave", leave);
    base::ReadField(j, "phantom", phantom);
    base::ReadField(j, "token", token);
  });
  if (!svc) return;
  auto [lay, undo, err] = stage::ApplyRemove(*svc, admin::ChangeContext(r), port, leave, phantom, token);
  // The same stale check as in CleanupApply, ahead of the general one: the fresh layout goes out
  // with the 409 and nothing is logged.
  if (err && lay && base::Is(err, stage::ErrConsoleChanged)) {
    return admin::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"layout", *lay}});
  }
  if (err) return admin::Fail(w, err);
  base::LoggerOr(web.Log).Info("admin: an unplugged device taken out of the plan",
                               {{"port", lay->Port}, {"changes", lay->Count}, {"remote", detail::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"layout", *lay}, {"undo", undo}});
}

// Goes through ChangePrelude and not ApplyPrelude, so a running show does not stop it. There is no
// preview and no token either: the port alone says what to keep.
void Keep(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string port;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) { base::ReadField(j, "port", port); });
  if (!svc) return;
  auto kept = stage::KeepInPlan(*svc, port);
  if (!kept) return admin::Fail(w, kept.error());
  admin::WriteJSON(w, base::Json{{"ok", true}, {"keep", *kept}});
}

// Works out what putting the routing back would do and leaves the console alone. The show's reason
// is sent with the plan, not used to refuse it.
void RestoreView(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  auto plan = stage::Restore(*svc, r.Query("port"), SplitList(r.Query("phantom")));
  if (!plan) return admin::Fail(w, plan.error());
  admin::WriteJSON(w, base::Json{{"restore", *plan}, {"live", DevicesLive(p)}});
}

// Carries out the plan from RestoreView. Only when ApplyRestore gives no error are the log line
// and the ok answer reached, and both read the plan, which must therefore be set on success.
void RestoreApply(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string port, token;
  std::vector<std::string> phantom;
  stage::Service* svc = ApplyPrelude(p, w, r, [&](const base::Json& j) {
    base::ReadField(j, "port", port);
    base::ReadField(j, "phantom", phantom);
    base::ReadField(j, "token", token);
  });
  if (!svc) return;
  auto [plan, undo, err] = stage::ApplyRestore(*svc, admin::ChangeContext(r), port, phantom, token);
  // A changed console answers with the new plan under restore, the key of the preview, so that the
  // user can agree to it and send again.
  if (err && plan && base::Is(err, stage::ErrConsoleChanged)) {
    return admin::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"restore", *plan}});
  }
  if (err) return admin::Fail(w, err);
  base::LoggerOr(web.Log).Info("admin: a device plugged back in, its routing put back",
                               {{"port", plan->Port}, {"changes", plan->Count}, {"remote", detail::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"restore", *plan}, {"undo", undo}});
}

// Hiding an event changes nothing on the console or in the plan: no guard.
void Dismiss(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string port;
  // The final false leaves out the guard that Keep and Undo get by default.
  stage::Service* svc =
      detail::ChangePrelude(p, w, r, [&](const base::Json& j) { base::ReadField(j, "port", port); }, false);
  if (!svc) return;
  if (auto err = stage::DeviceStoreOf(*svc).DismissDevice(port)) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

// Takes the number that the clean-up, remove and restore answers give as undo. One route serves
// all three, so UndoDevice has only the number to tell which change is meant.
void Undo(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  int64_t id = 0;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) { base::ReadField(j, "undo", id); });
  if (!svc) return;
  if (auto err = stage::UndoDevice(*svc, admin::ChangeContext(r), id)) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

// On takes handlers with and without the Web argument, so a handler that writes no log can leave
// it out. GET routes preview and POST routes change; the preview for remove is the layout route,
// the others share one path.
void RouteDevices(const Pages& pages, const Web& web, httpd::Router& t) {
  detail::Registrar routes(pages, web, t);
  routes.On("GET /api/stage/devices", DevicesView);
  routes.On("GET /api/stage/devices/cleanup", CleanupView);
  routes.On("POST /api/stage/devices/cleanup", CleanupApply);
  routes.On("GET /api/stage/devices/layout", LayoutView);
  routes.On("POST /api/stage/devices/remove", RemoveApply);
  routes.On("POST /api/stage/devices/keep", Keep);
  routes.On("GET /api/stage/devices/restore", RestoreView);
  routes.On("POST /api/stage/devices/restore", RestoreApply);
  routes.On("POST /api/stage/devices/dismiss", Dismiss);
  routes.On("POST /api/stage/devices/undo", Undo);
}

}  // namespace tovanel::stageweb
