// The changeover page's routes: the night as it stands, one step done or
// skipped, a step undone, the changeover dropped, and the console saved or
// chosen as the house setup. Each request builds its own step engine over
// the server's line-up store; the store's locks order concurrent ones.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/night.h"
#include "internal/changeover/web/internal.h"
#include "internal/changeover/web/web.h"
#include "internal/console/backups.h"
#include "internal/console/web/web.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::changeover::web {

namespace {

using Ptr = std::shared_ptr<const Context>;

changeover::Engine EngineOf(const Ptr& c) {
  return changeover::Engine{.Console = ConsoleOf(c), .Store = c->Lineup, .clock = c->clock};
}

void Unprocessable(httpd::ResponseWriter& w, const base::Error& err, const base::Json* state = nullptr) {
  base::Json out{{"error", err.Message()}};
  if (state) out["state"] = *state;
  admin::WriteJSONStatus(w, 422, out);
}

void View(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  admin::WriteJSON(w, ChangeoverState(c, admin::ChangeContext(r), r.Query("to")));
}

void Step(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string to, kind, token;
  int expect = 0;
  bool skip = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "to", to);
        base::ReadField(j, "step", kind);
        base::ReadField(j, "expect", expect);
        base::ReadField(j, "token", token);
        base::ReadField(j, "skip", skip);
      })) {
    return;
  }
  const assistant::Context ctx = admin::ChangeContext(r);
  changeover::Engine e = EngineOf(c);
  auto [acted, err] = DoStep(*c, e, ctx, to, kind, expect, token, skip);
  const base::Json state = ChangeoverState(c, ctx, to);
  if (err) {
    const int status = base::Is(err, changeover::ErrStale) ? 409 : 422;
    return admin::WriteJSONStatus(w, status, base::Json{{"error", err.Message()}, {"state", state}});
  }
  base::LoggerOr(c->Log).Info("admin: changeover step", {{"to", to},
                                                         {"step", kind},
                                                         {"skip", skip},
                                                         {"entry", acted.Result.Entry},
                                                         {"remote", stage::web::Remote(r)}});
  base::Json result;
  changeover::to_json(result, acted.Result);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"result", std::move(result)}, {"state", state}});
}

void Undo(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string kind;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "step", kind); })) return;
  const assistant::Context ctx = admin::ChangeContext(r);
  auto undone = EngineOf(c).Undo(ctx, kind);
  const base::Json state = ChangeoverState(c, ctx, "");
  if (!undone) return Unprocessable(w, undone.error(), &state);
  base::LoggerOr(c->Log).Info("admin: changeover step undone", {{"step", kind}, {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"state", state}});
}

void Cancel(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  if (!admin::DecodeWith(w, r, [](const base::Json& j) { base::RequireObject(j, false); })) {
    return;
  }
  if (auto [lineup, err] = EngineOf(c).Cancel(); err) return Unprocessable(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"state", ChangeoverState(c, admin::ChangeContext(r), "")}});
}

void House(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c->Stage.get(), w)) return;
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string id;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  if (!c->Backups) return admin::PlainError(w, changeover::ErrHouseNeedsBackups.Message(), 404);
  std::string name;
  if (id.empty()) {
    console::web::Work work(r);
    auto info = TakeHouse(*c, work.Ctx());
    if (!info) {
      const console::web::Context tools{.Backups = c->Backups, .Log = c->Log};
      return console::web::BackupFail(tools, w, info.error(), "saving the house setup");
    }
    id = info->ID;
    name = info->Name;
  }
  if (auto [lineup, err] = ChooseHouse(*c, id, name); err) return Unprocessable(w, err);
  base::LoggerOr(c->Log).Info("admin: house setup saved", {{"backup", id}, {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"state", ChangeoverState(c, admin::ChangeContext(r), "")}});
}

using Handler = void (*)(const Ptr&, httpd::ResponseWriter&, httpd::Request&);

}  // namespace

base::Json ChangeoverState(const Ptr& c, const assistant::Context& ctx, std::string_view to) {
  changeover::Engine e = EngineOf(c);
  base::Json night = NightState(*c, e, ctx, to);
  // The acts' and the night's versions right after the line-up, as a page
  // reads the state.
  base::Json out = base::Json::object();
  for (auto& [key, value] : night.items()) {
    out[key] = std::move(value);
    if (key == "lineup") {
      // Both read before either is put in: the object keeps its keys in a
      // list that grows.
      auto [acts, day] = LineupVersions(out["lineup"]);
      out["acts_version"] = std::move(acts);
      out["day_version"] = std::move(day);
    }
  }
  return out;
}

admin::RouteGroup Register(Context ctx) {
  auto c = std::make_shared<const Context>(std::move(ctx));
  return [c](httpd::Router& t) {
    auto on = [&](std::string_view pattern, httpd::Marks marks, Handler h) {
      (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(c, w, r); });
    };
    // Each plans against the whole console and the house backup.
    on("GET /api/changeover", mark::kConsole, View);
    on("POST /api/changeover/step", mark::kConsole, Step);
    on("POST /api/changeover/undo", mark::kConsole, Undo);
    on("POST /api/changeover/cancel", mark::kNone, Cancel);
    on("POST /api/changeover/house", mark::kConsole, House);
    RouteLineup(c, t);
    RouteStrips(c, t);
    RouteHouseLocks(c, t);
    RouteVenueNight(c, t);
  };
}

}  // namespace tovanel::changeover::web
