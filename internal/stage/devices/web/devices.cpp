// The unplugged boxes' routes: the waiting events, the console clean-up,
// taking a gone box out of the plan or keeping it there, putting a
// returned box's routing back, hiding an event and the undo. All planning
// and writing is the stage service's (devices.h); these decide the guards:
// the rack lock before anything that changes the plan or the console, and
// a live show before anything that changes the console. A stale preview is
// answered 409 with the fresh one under the preview's own key, so the page
// shows what would happen now instead of writing what nobody saw.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/devices/store.h"
#include "internal/stage/devices/web/web.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::devices::web {

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = base::TrimSpace(text.substr(start, comma - start));
    if (!item.empty()) out.emplace_back(item);
    start = comma + 1;
  }
  return out;
}

namespace {

std::string DevicesLive(const Context& c) { return c.LiveWhy ? c.LiveWhy() : std::string(); }

// The rack lock, then a live show: the console is not cleaned up or
// re-routed under a running service. True once a refusal is written.
bool DeviceShow(const Context& c, httpd::ResponseWriter& w) {
  if (stage::web::ShowMode(c.Stage.get(), w)) return true;
  const std::string live = DevicesLive(c);
  if (live.empty()) return false;
  admin::kit::WriteJSONStatus(
      w, 409,
      base::Json{{"error", live + ": a show is running: Tovanel shows what isn't connected, and offers the cleanup "
                                  "once the show is over"},
                 {"live", live}});
  return true;
}

// The live-show guard, the stage service and the body, in that order.
stage::Service* ApplyPrelude(const Context& c, httpd::ResponseWriter& w, httpd::Request& r,
                             const std::function<void(const base::Json&)>& fill) {
  if (DeviceShow(c, w)) return nullptr;
  return stage::web::ChangePrelude(c.Stage, w, r, fill, false);
}

void DevicesView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  const std::vector<devices::DeviceEvent> events = devices::DeviceStoreOf(*svc).Devices();
  base::Json list = events.empty() ? base::Json(nullptr) : base::Json(events);
  // How much a clean-up would change on the console, and whether any of it
  // points at the box (a channel's input, an output) or only its sockets'
  // settings go back: the pages say what still points at a box only when
  // something does. Planned only while a box is gone.
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].Step != "clean") continue;
    if (auto plan = devices::Cleanup(*svc, events[i].Port, {}, {})) {
      list[i]["changes"] = plan->Count;
      list[i]["points"] = devices::pointsAtGone(*plan);
    }
  }
  admin::kit::WriteJSON(w, base::Json{{"events", std::move(list)}, {"live", DevicesLive(c)}});
}

void CleanupView(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto plan = devices::Cleanup(*svc, r.Query("port"), SplitList(r.Query("gone")), SplitList(r.Query("phantom")));
  if (!plan) return admin::kit::Fail(w, plan.error());
  admin::kit::WriteJSON(w, base::Json{{"cleanup", *plan}, {"live", DevicesLive(c)}});
}

void CleanupApply(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string port, token;
  std::vector<std::string> gone, phantom;
  stage::Service* svc = ApplyPrelude(c, w, r, [&](const base::Json& j) {
    base::ReadNeeded(j, "port", port, devices::kSayWhichPort);
    base::ReadField(j, "gone", gone);
    base::ReadField(j, "phantom", phantom);
    base::ReadField(j, "token", token);
  });
  if (!svc) return;
  auto [plan, entry, err] = devices::ApplyCleanup(*svc, admin::kit::ChangeContext(r), port, gone, phantom, token);
  if (err && plan && base::Is(err, stage::ErrConsoleChanged)) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"cleanup", *plan}});
  }
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info(
      "admin: cleaned up after an unplugged device",
      {{"port", plan->Port}, {"changes", plan->Count}, {"entry", entry.ID}, {"remote", admin::kit::Remote(r)}});
  base::Json next = nullptr;
  for (const devices::DeviceEvent& ev : devices::DeviceStoreOf(*svc).Devices()) {
    if (ev.Port == plan->Port) {
      next = ev;
      break;
    }
  }
  base::Json out{{"ok", true}, {"cleanup", *plan}, {"undo", entry.ID}, {"next", std::move(next)}};
  if (!plan->Warning.empty()) out["warning"] = plan->Warning;
  admin::kit::WriteJSON(w, out);
}

void LayoutView(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  // Any text counts as leave, "0" too: the page sends "1" or nothing.
  auto lay = devices::RemoveLayout(*svc, r.Query("port"), !r.Query("leave").empty(), SplitList(r.Query("phantom")));
  if (!lay) return admin::kit::Fail(w, lay.error());
  admin::kit::WriteJSON(w, base::Json{{"layout", *lay}, {"live", DevicesLive(c)}});
}

void RemoveApply(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string port, token;
  bool leave = false;
  std::vector<std::string> phantom;
  stage::Service* svc = ApplyPrelude(c, w, r, [&](const base::Json& j) {
    base::ReadNeeded(j, "port", port, devices::kSayWhichPort);
    base::ReadField(j, "leave", leave);
    base::ReadField(j, "phantom", phantom);
    base::ReadField(j, "token", token);
  });
  if (!svc) return;
  auto [lay, undo, err] = devices::ApplyRemove(*svc, admin::kit::ChangeContext(r), port, leave, phantom, token);
  if (err && lay && base::Is(err, stage::ErrConsoleChanged)) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"layout", *lay}});
  }
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: an unplugged device taken out of the plan",
                             {{"port", lay->Port}, {"changes", lay->Count}, {"remote", admin::kit::Remote(r)}});
  base::Json out{{"ok", true}, {"layout", *lay}, {"undo", undo}};
  if (!lay->Warning.empty()) out["warning"] = lay->Warning;
  admin::kit::WriteJSON(w, out);
}

void Keep(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string port;
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r, [&](const base::Json& j) { base::ReadNeeded(j, "port", port, devices::kSayWhichPort); });
  if (!svc) return;
  auto kept = devices::KeepInPlan(*svc, port);
  if (!kept) return admin::kit::Fail(w, kept.error());
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"keep", *kept}});
}

void RestoreView(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto plan = devices::Restore(*svc, r.Query("port"), SplitList(r.Query("phantom")));
  if (!plan) return admin::kit::Fail(w, plan.error());
  admin::kit::WriteJSON(w, base::Json{{"restore", *plan}, {"live", DevicesLive(c)}});
}

void RestoreApply(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string port, token;
  std::vector<std::string> phantom;
  stage::Service* svc = ApplyPrelude(c, w, r, [&](const base::Json& j) {
    base::ReadNeeded(j, "port", port, devices::kSayWhichPort);
    base::ReadField(j, "phantom", phantom);
    base::ReadField(j, "token", token);
  });
  if (!svc) return;
  auto [plan, undo, err] = devices::ApplyRestore(*svc, admin::kit::ChangeContext(r), port, phantom, token);
  if (err && plan && base::Is(err, stage::ErrConsoleChanged)) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"restore", *plan}});
  }
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: a device plugged back in, its routing put back",
                             {{"port", plan->Port}, {"changes", plan->Count}, {"remote", admin::kit::Remote(r)}});
  base::Json out{{"ok", true}, {"restore", *plan}, {"undo", undo}};
  if (!plan->Warning.empty()) out["warning"] = plan->Warning;
  admin::kit::WriteJSON(w, out);
}

// Hiding an event changes nothing on the console or in the plan: no guard.
void Dismiss(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string port;
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r, [&](const base::Json& j) { base::ReadNeeded(j, "port", port, devices::kSayWhichPort); }, false);
  if (!svc) return;
  if (auto err = devices::DeviceStoreOf(*svc).DismissDevice(port)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void Undo(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  int64_t id = 0;
  stage::Service* svc =
      stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) { base::ReadField(j, "undo", id); });
  if (!svc) return;
  std::string warning;
  if (auto err = devices::UndoDevice(*svc, admin::kit::ChangeContext(r), id, &warning)) return admin::kit::Fail(w, err);
  base::Json out{{"ok", true}};
  if (!warning.empty()) out["warning"] = warning;
  admin::kit::WriteJSON(w, out);
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/stage/devices", mark::kAnyPhone, DevicesView);
    on("GET /api/stage/devices/cleanup", mark::kConsole | mark::kAnyPhone, CleanupView);
    on("POST /api/stage/devices/cleanup", mark::kConsole | mark::kOperator, CleanupApply);
    on("GET /api/stage/devices/layout", mark::kConsole | mark::kAnyPhone, LayoutView);
    on("POST /api/stage/devices/remove", mark::kConsole | mark::kOperator, RemoveApply);
    on("POST /api/stage/devices/keep", mark::kOperator, Keep);
    on("GET /api/stage/devices/restore", mark::kConsole | mark::kAnyPhone, RestoreView);
    on("POST /api/stage/devices/restore", mark::kConsole | mark::kOperator, RestoreApply);
    on("POST /api/stage/devices/dismiss", mark::kOperator, Dismiss);
    on("POST /api/stage/devices/undo", mark::kOperator, Undo);
  };
}

}  // namespace tovanel::stage::devices::web
