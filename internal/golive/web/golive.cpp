// Go Live's routes. The view every page polls: the server's time, today's
// service with its live state and run, the point due now with what Go
// would do, the next point, the rack lock, the opened rooms that are muted
// again, and on a day without a service the next one planned. Only the
// follow of undos runs under the Go Live lock; the rest works on copies, so
// a slow plan or room check never holds up a GO. The moves, the lead
// switch and a press take the lock inside the run, after their request is
// read.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/cues/log.h"
#include "internal/httpd/marks.h"
#include "internal/httpd/router.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/web/web.h"
#include "internal/stage/errors.h"
#include "internal/golive/web/web.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::golive::web {

namespace {

constexpr int64_t kMostButtons = 8;

// Why the console can't be planned against yet ("" once it can): before
// the first full read a plan would be made on half the console.
std::string stillReading(const stage::Service& svc) {
  if (!svc.Assistant || !svc.Assistant->Cache) return "";
  return svc.Assistant->Cache->Ready().Message();
}

base::Json planOrNull(const std::optional<stage::GoPlan>& p) { return p ? base::Json(*p) : base::Json(nullptr); }

bool rackLocked(const GoLive& c) {
  if (c.Macros && c.Macros->Locked && c.Macros->Locked()) return true;
  return c.Stage && c.Stage->RackLocked && c.Stage->RackLocked();
}

base::Json dueOf(const GoLive& c, const cues::Library& lib, const serviceplan::Service& service,
                 const serviceplan::ServiceState& state, const serviceplan::Point& point) {
  base::Json due{{"point", point}, {"words", base::Json::array()}, {"plan", nullptr}};
  if (std::string reading = stillReading(*c.Stage); !reading.empty()) {
    due["words"].push_back(std::move(reading));
    return due;
  }
  const std::vector<serviceplan::Step> steps = service.Sequence();
  const int64_t at = serviceplan::Index(steps, point.ID);
  if (at < 0) return due;
  GoStepPlanned planned = PlanGoStep(c, lib, service, state, steps[static_cast<size_t>(at)]);
  if (planned.Err || !planned.Plan) {
    // A plan handed back with its refusal isn't what Go would apply.
    if (planned.Err) due["words"].push_back(planned.Err.Message());
    return due;
  }
  due["words"] = planned.Plan->Words;
  due["plan"] = *planned.Plan;
  return due;
}

base::Json roomAlerts(const GoLive& c, const serviceplan::Service& service, const serviceplan::ServiceState& state,
                      const std::string& time) {
  base::Json out = base::Json::array();
  if (!state.Running() || !c.Stage || !stillReading(*c.Stage).empty()) return out;
  const std::string end = service.EndTime();
  if (!end.empty() && !(time < end)) return out;
  auto rooms = stage::RoomAlerts(*c.Stage, state.Rooms);
  if (!rooms) return out;
  for (const stage::Room& r : *rooms) out.push_back(base::Json{{"path", r.Path}, {"name", r.Name}});
  return out;
}

void View(const GoLive& c, httpd::ResponseWriter& w, httpd::Request&) {
  if (!c.Services) return admin::WriteJSON(w, base::Json{{"enabled", false}});
  const base::Time now = c.Services->Clock().Truncate(std::chrono::seconds(1));
  const std::string date = now.Format("2006-01-02");
  const std::string time = now.Format("15:04");
  base::Json out{{"enabled", true},
                 {"now", now.FormatRFC3339()},
                 {"date", date},
                 {"time", time},
                 {"locked", c.Macros && c.Macros->Locked ? c.Macros->Locked() : false},
                 {"service", nullptr},
                 {"due", nullptr},
                 {"next", nullptr},
                 {"room_alerts", base::Json::array()}};

  auto today = c.Services->Today(date);
  if (!today) return serviceplan::web::ServiceFail(w, today.error());
  if (!*today) {
    auto upcoming = GoUpcomingService(c, date);
    out["upcoming"] = upcoming ? base::Json(*upcoming) : base::Json(nullptr);
    return admin::WriteJSON(w, out);
  }
  const serviceplan::Service& service = **today;

  auto [state, err] = FollowUndosLocked(c, service.ID);
  if (err) return serviceplan::web::ServiceFail(w, err);
  auto [lib, lib_err] = c.Services->Library();
  if (lib_err) return serviceplan::web::ServiceFail(w, lib_err);

  out["service"] = service;
  out["state"] = state;
  out["running"] = state.Running();
  out["on_go"] = state.OnGO();
  out["run"] = GoRunOf(c, lib, service, state);
  if (const serviceplan::Point* next = serviceplan::Next(service.Timeline, time)) out["next"] = *next;
  if (const serviceplan::Point* due = serviceplan::DueIn(service, state, time, &lib); due && c.Stage) {
    out["due"] = dueOf(c, lib, service, state, *due);
  }
  out["room_alerts"] = roomAlerts(c, service, state, time);
  admin::WriteJSON(w, out);
}

// ---- Moving along the run ----

void Step(const GoLive& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, how, to, at;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "do", how);
        base::ReadField(j, "to", to);
        base::ReadField(j, "at", at);
      })) {
    return;
  }
  auto moved = MoveGoLive(c, admin::ChangeContext(r), id, how, to, at, "");
  if (!moved) {
    if (!ServiceRefused(w, moved.error())) serviceplan::web::ServiceFail(w, moved.error());
    return;
  }
  Stepped s = Answered(std::move(*moved));
  if (s.Status != 200) return admin::WriteJSONStatus(w, s.Status, base::Json(s));
  admin::WriteJSON(w, base::Json(s.Result));
}

void Go(const GoLive& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, point_id;
  int64_t rev = 0;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "point_id", point_id);
        base::ReadField(j, "rev", rev);
      })) {
    return;
  }
  auto done = GoDuePoint(c, admin::ChangeContext(r), id, point_id, rev);
  if (!done) {
    const base::Error& err = done.error();
    if (ServiceRefused(w, err)) return;
    if (const GoChangedErr* changed = base::As<GoChangedErr>(err)) {
      return admin::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"current", changed->Current}});
    }
    if (base::Is(err, ErrGoPointGone)) return admin::WriteJSONStatus(w, 404, base::Json{{"error", err.Message()}});
    if (const GoDoneErr* was = base::As<GoDoneErr>(err)) {
      return admin::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"state", was->State}});
    }
    if (const GoRunningErr* running = base::As<GoRunningErr>(err)) {
      return admin::WriteJSONStatus(w, 409,
                                    base::Json{{"error", err.Message()}, {"running", true}, {"run", running->Run}});
    }
    base::Json body{{"error", err.Message()}};
    if (const ErrGoStepPlan* sp = base::As<ErrGoStepPlan>(err)) body["plan"] = planOrNull(sp->Plan);
    return admin::WriteJSONStatus(w, 422, body);
  }
  base::LoggerOr(c.Log).Info("admin: go live", {{"service", done->Service.ID},
                                                {"point", point_id},
                                                {"changes", static_cast<int64_t>(done->Result.Plan.Changes.size())},
                                                {"remote", r.Remote.String()}});
  admin::WriteJSON(w, base::Json(done->Result));
}

void Lead(const GoLive& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, path;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "path", path);
      })) {
    return;
  }
  auto done = SwitchGoLeadOf(c, admin::ChangeContext(r), id, path);
  if (!done) {
    if (ServiceRefused(w, done.error())) return;
    const int status = base::Is(done.error(), stage::ErrWouldChangeMonitor) ? 409 : 422;
    return admin::WriteJSONStatus(w, status, base::Json{{"error", done.error().Message()}});
  }
  base::LoggerOr(c.Log).Info("admin: go live lead",
                             {{"service", done->Service.ID}, {"path", path}, {"remote", r.Remote.String()}});
  admin::WriteJSON(w, base::Json(done->Result));
}

// ---- The Go panel and the cue log ----

void PanelView(const GoLive& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  auto found = PanelService(*c.Services, r.Query("service"));
  if (!found) return serviceplan::web::ServiceFail(w, found.error());
  base::Json out{{"service", nullptr},
                 {"locked", c.Macros && c.Macros->Locked ? c.Macros->Locked() : false},
                 {"channels", stage::PanelChannels(*c.Stage)},
                 {"cues", base::Json::array()},
                 {"max", kMostButtons}};
  if (c.Macros && c.Macros->List) {
    for (const auto& [id, name] : c.Macros->List()) out["cues"].push_back(base::Json{{"id", id}, {"name", name}});
  }
  if (*found) {
    const serviceplan::Service& s = **found;
    out["service"] = s;
    out["state"] = c.Services->State(s.ID).first;  // an unreadable state shows as not started
    if (!s.Profile.empty()) {
      if (auto view = c.Services->View()) {
        for (const serviceplan::Profile& p : view->Profiles) {
          if (p.ID == s.Profile) {
            out["template"] = p.Name;
            break;
          }
        }
      }
    }
  }
  admin::WriteJSON(w, out);
}

void PanelSave(const GoLive& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (admin::RefuseShowMode(w, rackLocked(c))) return;
  if (!Ready(c, w)) return;
  std::string id;
  int64_t rev = 0;
  std::vector<serviceplan::Button> buttons;
  bool in_template = false;
  if (!admin::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "service_id", id);
            base::ReadField(j, "rev", rev);
            base::ReadField(j, "buttons", buttons);
            base::ReadField(j, "template", in_template);
          },
          admin::kMaxLargeBody)) {
    return;
  }
  auto [saved, err] = c.Services->SavePanel(id, rev, buttons, in_template);
  if (err) {
    if (base::Is(err, serviceplan::ErrChanged)) {
      if (auto now = c.Services->Get(id)) {
        const base::Json current = *now;
        return serviceplan::web::ServiceFail(w, err, &current);
      }
    }
    return serviceplan::web::ServiceFail(w, err);
  }
  base::LoggerOr(c.Log).Info("admin: go panel saved", {{"service", id},
                                                       {"buttons", static_cast<int64_t>(saved.Panel.size())},
                                                       {"template", in_template},
                                                       {"remote", r.Remote.String()}});
  admin::WriteJSON(w, base::Json{{"service", saved}});
}

void Press(const GoLive& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, button_id, lead;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "id", button_id);
        base::ReadField(j, "lead", lead);
      })) {
    return;
  }
  auto done = PressGoButton(c, admin::ChangeContext(r), id, button_id, lead);
  if (!done) {
    const base::Error& err = done.error();
    if (ServiceRefused(w, err)) return;
    if (base::Is(err, ErrGoNoButton)) return admin::WriteJSONStatus(w, 404, base::Json{{"error", err.Message()}});
    if (const ErrGoStepPlan* sp = base::As<ErrGoStepPlan>(err)) {
      const int status = !base::Is(err, ErrGoApplyFailed) && base::Is(err, stage::ErrWouldChangeMonitor) ? 409 : 422;
      return admin::WriteJSONStatus(w, status, base::Json{{"error", err.Message()}, {"plan", planOrNull(sp->Plan)}});
    }
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  }
  base::LoggerOr(c.Log).Info("admin: go panel", {{"service", done->Service.ID},
                                                 {"button", button_id},
                                                 {"lead", lead},
                                                 {"changes", static_cast<int64_t>(done->Plan.Changes.size())},
                                                 {"remote", r.Remote.String()}});
  base::Json out{{"entry", GoEntryJSON(done->Entry)}, {"plan", done->Plan}, {"state", done->State}};
  if (!done->Warning.empty()) out["warning"] = done->Warning;
  admin::WriteJSON(w, out);
}

void Log(const GoLive& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!c.Services) {
    return admin::WriteJSONStatus(
        w, 404,
        base::Json{{"error", "the service plan needs the assistant's journal (assistant.journal), where it's kept"}});
  }
  auto found = PanelService(*c.Services, r.Query("service"));
  if (!found) return serviceplan::web::ServiceFail(w, found.error());
  if (!*found) {
    return admin::WriteJSON(w, base::Json{{"service", nullptr}, {"report", cues::MakeReport({}, "")}});
  }
  const serviceplan::Service& s = **found;
  auto [state, err] = c.Services->State(s.ID);
  if (err) return serviceplan::web::ServiceFail(w, err);
  // As stored: the log is the show's record, not where it stands now.
  const cues::Report report = cues::MakeReport(state.LogEntries, s.Date, c.Services->Clock().GetZone());
  admin::WriteJSON(w, base::Json{{"service", {{"id", s.ID}, {"title", s.Title}, {"date", s.Date}, {"kind", s.Kind}}},
                                 {"report", report}});
}

}  // namespace

bool ServiceRefused(httpd::ResponseWriter& w, const base::Error& err) {
  if (base::As<GoStoreErr>(err)) {
    serviceplan::web::ServiceFail(w, err);
    return true;
  }
  if (base::Is(err, ErrGoNoService)) {
    admin::WriteJSONStatus(w, 404, base::Json{{"error", err.Message()}});
    return true;
  }
  if (base::Is(err, ErrGoNotToday)) {
    admin::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}});
    return true;
  }
  return false;
}

std::optional<serviceplan::Service> GoService(const GoLive& c, httpd::ResponseWriter& w, std::string_view id,
                                              bool today_only) {
  auto found = stage::GoService(c, id, today_only);
  if (found) return std::move(*found);
  if (!ServiceRefused(w, found.error())) serviceplan::web::ServiceFail(w, found.error());
  return std::nullopt;
}

bool Ready(const GoLive& c, httpd::ResponseWriter& w) {
  const base::Error needs = stage::GoLiveNeeds(c.Services.get(), c.Stage.get());
  if (needs) admin::WriteJSONStatus(w, 404, base::Json{{"error", needs.Message()}});
  return !needs;
}

void to_json(base::Json& j, const Stepped& v) {
  j = base::Json{{"error", v.Error}};
  if (v.Run) j["run"] = *v.Run;
  if (v.WithPlan) j["plan"] = v.Plan ? base::Json(*v.Plan) : base::Json(nullptr);
}

Stepped Answered(GoStepped s) {
  if (!s.Err) return {.Status = 200, .Result = std::move(s.Result)};
  Stepped out{.Status = 422,
              .Error = s.Err.Message(),
              .Run = std::move(s.Run),
              .WithPlan = s.WithPlan,
              .Plan = std::move(s.Plan)};
  if (base::As<GoStoreErr>(s.Err)) {
    out.Status = 500;
  } else if (out.Run) {
    out.Status = 409;  // an old position, or a move that goes nowhere
  } else if (out.WithPlan && base::Is(s.Err, stage::ErrWouldChangeMonitor)) {
    out.Status = 409;
  }
  return out;
}

Stepped StepFrom(const GoLive& c, const assistant::Context& ctx, const serviceplan::Service& service,
                 std::string_view how, std::string_view to, std::string_view at, std::string_view who) {
  return Answered(GoStepFrom(c, ctx, service, how, to, at, who));
}

admin::RouteGroup Register(std::shared_ptr<const GoLive> go) {
  return [go = std::move(go)](httpd::Router& t) {
    using Handler = void (*)(const GoLive&, httpd::ResponseWriter&, httpd::Request&);
    auto on = [&](const char* pattern, httpd::Marks marks, Handler h) {
      // A conflict is a bug of these patterns; the server reports it
      // through RouteErrors.
      (void)t.Handle(pattern, marks, [go, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*go, w, r); });
    };
    // Every page polls it, phones' too; it changes nothing on the console.
    on("GET /api/golive", mark::kAnyPhone, View);
    // A volunteer's phone runs the show as much as the operator's does.
    on("POST /api/golive/step", mark::kConsole | mark::kOperator | mark::kVolunteer, Step);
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

}  // namespace tovanel::stage::golive::web
