// The Go Live view every page polls: the server's time, today's service
// with its live state and run, the point due now with what Go would do, the
// next point, the rack lock, the opened rooms that are muted again, and on a
// day without a service the next one planned. Only the follow of undos runs
// under the Go Live lock; the rest works on copies, so a slow plan or room
// check never holds up a GO.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/admin/kit/answer.h"
#include "internal/cues/web/web.h"
#include "internal/httpd/marks.h"
#include "internal/httpd/router.h"
#include "internal/macros/macros.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/web/web.h"
#include "internal/showweb/golive/golive.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::showweb::golive {

namespace {

struct PlanWords {
  std::string Plan;  // what a plan is called
  std::string Page;  // and the page it is planned on
};

PlanWords planWords(const Context& c) {
  std::string edition;
  if (c.Edition) {
    edition = c.Edition();
  } else if (c.Stage && c.Stage->Edition) {
    edition = c.Stage->Edition();
  }
  if (edition.empty() || edition == "standard") return {"show", "Set list"};
  return {"service", "Service"};
}

// Why the console can't be planned against yet ("" once it can): before
// the first full read a plan would be made on half the console.
std::string stillReading(const stage::Service& svc) {
  if (!svc.Assistant || !svc.Assistant->Cache) return "";
  return svc.Assistant->Cache->Ready().Message();
}

base::Json dueOf(const Context& c, const cues::Library& lib, const serviceplan::Service& service,
                 const serviceplan::ServiceState& state, const serviceplan::Point& point) {
  base::Json due{{"point", point}, {"words", base::Json::array()}, {"plan", nullptr}};
  if (std::string reading = stillReading(*c.Stage); !reading.empty()) {
    due["words"].push_back(std::move(reading));
    return due;
  }
  const std::vector<serviceplan::Step> steps = service.Sequence();
  const int64_t at = serviceplan::Index(steps, point.ID);
  if (at < 0) return due;
  StepPlanned planned = PlanStep(c, lib, service, state, steps[static_cast<size_t>(at)]);
  if (planned.Err || !planned.Plan) {
    // A plan handed back with its refusal isn't what Go would apply.
    if (planned.Err) due["words"].push_back(planned.Err.Message());
    return due;
  }
  due["words"] = planned.Plan->Words;
  due["plan"] = *planned.Plan;
  return due;
}

base::Json roomAlerts(const Context& c, const serviceplan::Service& service, const serviceplan::ServiceState& state,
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

}  // namespace

base::Mutex& Mu() {
  static base::Mutex mu;
  return mu;
}

void to_json(base::Json& j, const UpcomingView& v) {
  j = base::Json{{"id", v.ID}, {"title", v.Title}, {"date", v.Date}, {"time", v.Time}, {"steps", v.Steps}};
}

std::optional<UpcomingView> UpcomingService(const Context& c, std::string_view today) {
  if (!c.Services) return std::nullopt;
  auto view = c.Services->View();
  if (!view) return std::nullopt;
  for (const serviceplan::Service& s : view->Services) {
    if (!(s.Date > today)) continue;
    return UpcomingView{.ID = s.ID,
                        .Title = s.Title,
                        .Date = s.Date,
                        .Time = s.Timeline.empty() ? "" : s.Timeline.front().Time,
                        .Steps = static_cast<int64_t>(s.Sequence().size())};
  }
  return std::nullopt;
}

std::optional<serviceplan::Service> GoService(const Context& c, httpd::ResponseWriter& w, std::string_view id,
                                              bool today_only) {
  const std::string today = c.Services->Clock().Format("2006-01-02");
  std::optional<serviceplan::Service> found;
  if (!id.empty()) {
    auto got = c.Services->Get(id);
    if (!got && !base::Is(got.error(), serviceplan::ErrNotFound)) {
      serviceplan::web::ServiceFail(w, got.error());
      return std::nullopt;
    }
    if (got) found = std::move(*got);
  } else {
    auto got = c.Services->Today(today);
    if (!got) {
      serviceplan::web::ServiceFail(w, got.error());
      return std::nullopt;
    }
    found = std::move(*got);
  }
  const PlanWords words = planWords(c);
  if (!found) {
    admin::WriteJSONStatus(
        w, 404,
        base::Json{{"error", fmt::format("there's no {} planned for today: plan one on the {} page", words.Plan,
                                         words.Page)}});
    return std::nullopt;
  }
  if (today_only && found->Date != today) {
    admin::WriteJSONStatus(w, 409,
                           base::Json{{"error", fmt::format("{} isn't today's {}", found->Title, words.Plan)}});
    return std::nullopt;
  }
  return found;
}

bool Ready(const Context& c, httpd::ResponseWriter& w) {
  return cues::web::GoLiveReady(c.Services.get(), c.Stage.get(), w);
}

void View(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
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
    auto upcoming = UpcomingService(c, date);
    out["upcoming"] = upcoming ? base::Json(*upcoming) : base::Json(nullptr);
    return admin::WriteJSON(w, out);
  }
  const serviceplan::Service& service = **today;

  std::pair<serviceplan::ServiceState, base::Error> followed;
  {
    base::MutexLock hold(Mu());
    followed = Follow(c, service.ID);
  }
  auto& [state, err] = followed;
  if (err) return serviceplan::web::ServiceFail(w, err);
  auto [lib, lib_err] = c.Services->Library();
  if (lib_err) return serviceplan::web::ServiceFail(w, lib_err);

  out["service"] = service;
  out["state"] = state;
  out["running"] = state.Running();
  out["on_go"] = state.OnGO();
  out["run"] = RunOf(c, lib, service, state);
  if (const serviceplan::Point* next = serviceplan::Next(service.Timeline, time)) out["next"] = *next;
  if (const serviceplan::Point* due = serviceplan::DueIn(service, state, time, &lib); due && c.Stage) {
    out["due"] = dueOf(c, lib, service, state, *due);
  }
  out["room_alerts"] = roomAlerts(c, service, state, time);
  admin::WriteJSON(w, out);
}

std::optional<Macros> MacrosOf(std::shared_ptr<macros::Manager> m) {
  if (!m) return std::nullopt;
  return Macros{
      .Snap = [m](std::string_view id) -> base::Result<Snapped> {
        auto [changes, name, in_one_go, err] = m->Snap(id);
        if (err) return std::unexpected(err);
        return Snapped{.Changes = std::move(changes), .InOneGo = in_one_go};
      },
      .Finish = [m] { m->Finish(); },
      .MarkRan = [m](std::string_view id) { m->MarkRan(id); },
      .Run = [m](const assistant::Context& ctx, std::string_view id) {
        return m->Run(ctx, id, {.SkipChanged = false, .Confirmed = true, .Actor = {}}).second;
      },
      .Name = [m](std::string_view id) { return m->Name(id); },
      .Locked = [m] { return m->Locked(); },
      .List = [m] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const macros::View& v : m->Status().Macros) out.emplace_back(v.ID, v.Name);
        return out;
      }};
}

admin::RouteGroup Register(Context c) {
  if (!c.Tasks) c.Tasks = std::make_shared<golive::Tasks>();
  return [c = std::move(c)](httpd::Router& t) {
    admin::Routes<Context> on(c, t);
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

}  // namespace tovanel::showweb::golive
