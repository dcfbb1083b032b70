// Go Live's routes. The view every page polls, the moves and their undo, a
// due point's Go, the lead switch, the Go panel read, saved and pressed,
// and the cue log: each decodes its request, asks the run and answers. The
// moves, the lead switch and a press take the run's lock inside it, after
// their request is read.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/cues/log.h"
#include "internal/golive/web/web.h"
#include "internal/httpd/marks.h"
#include "internal/httpd/router.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/web/web.h"
#include "internal/stage/errors.h"

namespace tovanel::golive::web {

namespace {

base::Json planOrNull(const std::optional<stage::goplan::GoPlan>& p) { return p ? base::Json(*p) : base::Json(nullptr); }

void View(const Run& c, httpd::ResponseWriter& w, httpd::Request&) {
  auto view = c.View();
  if (!view) return serviceplan::web::ServiceFail(w, view.error());
  admin::kit::WriteJSON(w, base::Json(*view));
}

// ---- Moving along the run ----

void Step(const Run& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, how, to, at;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "do", how);
        base::ReadField(j, "to", to);
        base::ReadField(j, "at", at);
      })) {
    return;
  }
  // The Which is built whole, not from nested braces: GCC 12 at -O3 reads the
  // nested form's unwinding as destroying an ID never set.
  auto moved =
      c.Step(admin::kit::ChangeContext(r), {.Which = Which{.ID = id}, .How = how, .To = to, .At = at, .Who = ""});
  if (!moved) {
    if (const MoveErr* refused = base::As<MoveErr>(moved.error())) {
      return admin::kit::WriteJSONStatus(w, StatusOf(*refused), RefusalJSON(*refused));
    }
    if (!ServiceRefused(w, moved.error())) serviceplan::web::ServiceFail(w, moved.error());
    return;
  }
  admin::kit::WriteJSON(w, base::Json(*moved));
}

void Undo(const Run& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, at;
  int64_t entry = 0;
  // An empty body is said as such, not as a move made on another device.
  if (!admin::kit::DecodeFields(w, r, {"service_id", "at", "entry"}, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "at", at);
        base::ReadField(j, "entry", entry);
      })) {
    return;
  }
  auto undone = c.Undo(admin::kit::ChangeContext(r), {.ID = id}, at, entry);
  if (!undone) {
    if (const MoveErr* refused = base::As<MoveErr>(undone.error())) {
      return admin::kit::WriteJSONStatus(w, StatusOf(*refused), RefusalJSON(*refused));
    }
    if (!ServiceRefused(w, undone.error())) serviceplan::web::ServiceFail(w, undone.error());
    return;
  }
  admin::kit::WriteJSON(w, base::Json(*undone));
}

void Go(const Run& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, point_id;
  int64_t rev = 0;
  // An empty body is said as such, not as a plan changed on another device.
  if (!admin::kit::DecodeFields(w, r, {"service_id", "point_id", "rev"}, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "point_id", point_id);
        base::ReadField(j, "rev", rev);
      })) {
    return;
  }
  auto done = c.DuePoint(admin::kit::ChangeContext(r), id, point_id, rev);
  if (!done) {
    const base::Error& err = done.error();
    if (ServiceRefused(w, err)) return;
    if (const ChangedErr* changed = base::As<ChangedErr>(err)) {
      return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"current", changed->Current}});
    }
    if (base::Is(err, ErrPointGone)) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", err.Message()}});
    if (const DoneErr* was = base::As<DoneErr>(err)) {
      return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"state", was->State}});
    }
    if (const RunningErr* running = base::As<RunningErr>(err)) {
      return admin::kit::WriteJSONStatus(w, 409,
                                    base::Json{{"error", err.Message()}, {"running", true}, {"run", running->Run}});
    }
    base::Json body{{"error", err.Message()}};
    if (const PlanErr* sp = base::As<PlanErr>(err)) body["plan"] = planOrNull(sp->Plan);
    return admin::kit::WriteJSONStatus(w, 422, body);
  }
  base::LoggerOr(c.Logger()).Info("admin: go live", {{"service", done->Service.ID},
                                                     {"point", point_id},
                                                     {"changes", static_cast<int64_t>(done->Plan.Changes.size())},
                                                     {"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, base::Json(*done));
}

void Lead(const Run& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, path;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "path", path);
      })) {
    return;
  }
  auto done = c.Lead(admin::kit::ChangeContext(r), {.ID = id}, {.Path = path});
  if (!done) {
    if (ServiceRefused(w, done.error())) return;
    const int status = base::Is(done.error(), stage::ErrWouldChangeMonitor) ? 409 : 422;
    return admin::kit::WriteJSONStatus(w, status, base::Json{{"error", done.error().Message()}});
  }
  base::LoggerOr(c.Logger()).Info("admin: go live lead",
                                  {{"service", done->Service.ID}, {"path", path}, {"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, base::Json(*done));
}

// ---- The Go panel and the cue log ----

void PanelView(const Run& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  auto panel = c.Panel(r.Query("service"));
  if (!panel) return serviceplan::web::ServiceFail(w, panel.error());
  admin::kit::WriteJSON(w, base::Json(*panel));
}

void PanelSave(const Run& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (admin::kit::RefuseShowMode(w, c.RackLocked())) return;
  if (!Ready(c, w)) return;
  std::string id;
  int64_t rev = 0;
  std::vector<serviceplan::Button> buttons;
  bool in_template = false;
  // The buttons are the panel's whole list and the only thing a save
  // changes: a body without them, an empty one too, would save an empty
  // panel for a field it never named, and is said as such, not as a panel
  // saved on another device. [] or null empties it. The service and its
  // revision only say which panel; they are asked for apart.
  if (!admin::kit::DecodeFor(
          w, r, "buttons",
          [&](const base::Json& j) {
            base::RequireObject(j, true);
            if (!j.is_object() || !j.contains("buttons")) {
              throw base::JSONFieldError::Missing(
                  "buttons",
                  "the body holds none of \"buttons\" ([] for none): nothing was saved; send them with the "
                  "service_id and rev of the service they are for");
            }
            base::ReadField(j, "service_id", id);
            base::ReadField(j, "rev", rev);
            base::ReadField(j, "buttons", buttons);
            base::ReadField(j, "template", in_template);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  auto saved = c.SavePanel(id, rev, buttons, in_template);
  if (!saved) {
    if (const StalePanelErr* stale = base::As<StalePanelErr>(saved.error())) {
      const base::Json current = stale->Current;
      return serviceplan::web::ServiceFail(w, saved.error(), &current);
    }
    return serviceplan::web::ServiceFail(w, saved.error());
  }
  base::LoggerOr(c.Logger()).Info("admin: go panel saved", {{"service", id},
                                                            {"buttons", static_cast<int64_t>(saved->Panel.size())},
                                                            {"template", in_template},
                                                            {"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, base::Json{{"service", *saved}});
}

void Press(const Run& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, button_id, lead;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "id", button_id);
        base::ReadField(j, "lead", lead);
      })) {
    return;
  }
  auto done = c.Press(admin::kit::ChangeContext(r), {.ID = id}, {.ID = button_id}, lead);
  if (!done) {
    const base::Error& err = done.error();
    if (ServiceRefused(w, err)) return;
    if (base::Is(err, ErrNoButton)) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", err.Message()}});
    if (const PlanErr* sp = base::As<PlanErr>(err)) {
      const int status = !base::Is(err, ErrApplyFailed) && base::Is(err, stage::ErrWouldChangeMonitor) ? 409 : 422;
      return admin::kit::WriteJSONStatus(w, status, base::Json{{"error", err.Message()}, {"plan", planOrNull(sp->Plan)}});
    }
    return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  }
  base::LoggerOr(c.Logger()).Info("admin: go panel", {{"service", done->Service.ID},
                                                      {"button", button_id},
                                                      {"lead", lead},
                                                      {"changes", static_cast<int64_t>(done->Plan.Changes.size())},
                                                      {"remote", r.Remote.String()}});
  base::Json out{{"entry", EntryJSON(done->Entry)}, {"plan", done->Plan}, {"state", done->State}};
  if (!done->Warning.empty()) out["warning"] = done->Warning;
  admin::kit::WriteJSON(w, out);
}

void Log(const Run& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto log = c.Log(r.Query("service"));
  if (!log) {
    if (base::Is(log.error(), ErrNoLog)) {
      return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", log.error().Message()}});
    }
    return serviceplan::web::ServiceFail(w, log.error());
  }
  if (!log->Service) return admin::kit::WriteJSON(w, base::Json{{"service", nullptr}, {"report", log->Report}});
  const serviceplan::Service& s = *log->Service;
  admin::kit::WriteJSON(w, base::Json{{"service", {{"id", s.ID}, {"title", s.Title}, {"date", s.Date}, {"kind", s.Kind}}},
                                 {"report", log->Report}});
}

}  // namespace

bool ServiceRefused(httpd::ResponseWriter& w, const base::Error& err) {
  if (base::As<StoreErr>(err)) {
    serviceplan::web::ServiceFail(w, err);
    return true;
  }
  if (base::Is(err, ErrNoService)) {
    admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", err.Message()}});
    return true;
  }
  if (base::Is(err, ErrNotToday)) {
    admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}});
    return true;
  }
  return false;
}

std::optional<serviceplan::Service> ServiceOr(const Run& run, httpd::ResponseWriter& w, std::string_view id,
                                              bool today_only) {
  auto found = run.Service({.ID = std::string(id)}, today_only);
  if (found) return std::move(*found);
  if (!ServiceRefused(w, found.error())) serviceplan::web::ServiceFail(w, found.error());
  return std::nullopt;
}

bool Ready(const Run& run, httpd::ResponseWriter& w) {
  const base::Error needs = run.Needs();
  if (needs) admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", needs.Message()}});
  return !needs;
}

base::Json RefusalJSON(const MoveErr& v) {
  base::Json j{{"error", v.Err.Message()}};
  if (v.Run) j["run"] = *v.Run;
  if (const PlanErr* sp = base::As<PlanErr>(v.Err)) j["plan"] = planOrNull(sp->Plan);
  return j;
}

int StatusOf(const MoveErr& s) {
  if (base::As<StoreErr>(s.Err)) return 500;
  if (s.Run) return 409;  // an old position, or a move that goes nowhere
  if (base::As<PlanErr>(s.Err) && base::Is(s.Err, stage::ErrWouldChangeMonitor)) return 409;
  return 422;
}

std::function<std::optional<base::Result<base::Json>>(const assistant::Context& ctx, int64_t id)> RecentUndo(
    std::shared_ptr<const Run> run) {
  return [run = std::move(run)](const assistant::Context& ctx,
                                int64_t id) -> std::optional<base::Result<base::Json>> {
    if (!run) return std::nullopt;
    auto undone = run->UndoEntry(ctx, id);
    if (!undone) return std::nullopt;
    if (!*undone) return std::unexpected(undone->error());
    base::Json out = EntryJSON((*undone)->Entry);
    if (out.is_null()) return std::unexpected(base::NewError("that change was already undone"));
    out["kind"] = "undo";
    if (!(*undone)->Warning.empty()) out["warning"] = (*undone)->Warning;
    base::LoggerOr(run->Logger()).Info("admin: go live undo from recent changes", {{"entry", id}});
    return out;
  };
}

admin::kit::RouteGroup Register(std::shared_ptr<const Run> run) {
  return [run = std::move(run)](httpd::Router& t) {
    using Handler = void (*)(const Run&, httpd::ResponseWriter&, httpd::Request&);
    auto on = [&](const char* pattern, httpd::Marks marks, Handler h) {
      // A conflict is a bug of these patterns; the server reports it
      // through RouteErrors.
      (void)t.Handle(pattern, marks, [run, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*run, w, r); });
    };
    // Every page polls it, phones' too; it changes nothing on the console.
    on("GET /api/golive", mark::kAnyPhone, View);
    // A volunteer's phone runs the show as much as the operator's does.
    on("POST /api/golive/step", mark::kConsole | mark::kOperator | mark::kVolunteer, Step);
    on("POST /api/golive/undo", mark::kConsole | mark::kOperator | mark::kVolunteer, Undo);
    on("POST /api/golive/go", mark::kConsole | mark::kOperator | mark::kVolunteer, Go);
    on("POST /api/golive/lead", mark::kConsole | mark::kOperator | mark::kVolunteer, Lead);
    on("POST /api/golive/press", mark::kConsole | mark::kOperator | mark::kVolunteer, Press);
    // A volunteer's phone shows the panel's buttons; editing them is the
    // engineer's, on no phone.
    on("GET /api/golive/panel", mark::kConsole | mark::kVolunteer, PanelView);
    on("POST /api/golive/panel", mark::kConsole, PanelSave);
    // The cue log is read after the show, on any phone too.
    on("GET /api/golive/log", mark::kAnyPhone, Log);
  };
}

}  // namespace tovanel::golive::web
