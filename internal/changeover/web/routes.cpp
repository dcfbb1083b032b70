// The changeover page's routes: the night as it stands, one step done or
// skipped, a step undone, the changeover dropped, and the console saved or
// chosen as the house setup, each on the night's face; the line-up store's
// step turn orders concurrent steps.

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

using Ptr = std::shared_ptr<const Night>;

// Turns each changeover request into one call on the shared Night and answers with the state read
// after that call, so the page can redraw from the reply. Handlers first make sure there is a
// stage, then decode the body, act, read the state, log and answer; the helpers for the first two
// write their own refusal, and the handler just returns. A refusal by the night itself is mostly a
// 422, with a stale step as 409 and a missing backup store for the house setup as 404. Register
// binds the handlers to their paths and adds the neighbouring route groups to the same router.
void Unprocessable(httpd::ResponseWriter& w, const base::Error& err, const base::Json* state = nullptr) {
  base::Json out{{"error", err.Message()}};
  if (state) out["state"] = *state;
  admin::kit::WriteJSONStatus(w, 422, out);
}

// The "to" in the query names the act the plan is for and is passed on as it came.
void View(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  admin::kit::WriteJSON(w, c->State(admin::kit::ChangeContext(r), r.Query("to")));
}

// The page sends back the expect and token it was shown along with the step, and the night uses
// them to tell a stale request from a current one. Only "step" is required; the other fields keep
// StepAsk's defaults when left out.
void Step(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  StepAsk ask;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "to", ask.To);
        base::ReadNeeded(j, "step", ask.Kind, "say which step of the changeover");
        base::ReadField(j, "expect", ask.Expect);
        base::ReadField(j, "token", ask.Token);
        base::ReadField(j, "skip", ask.Skip);
      })) {
    return;
  }
  const assistant::Context ctx = admin::kit::ChangeContext(r);
  auto done = c->Step(ctx, ask);
  // Read after the step and before the outcome is looked at, so a refusal also carries the night
  // as it now stands and the page can show the new plan at once.
  const base::Json state = c->State(ctx, ask.To);
  if (!done) {
    // 409 tells the page that its preview is out of date; any other failure is a 422.
    const int status = base::Is(done.error(), changeover::ErrStale) ? 409 : 422;
    return admin::kit::WriteJSONStatus(w, status, base::Json{{"error", done.error().Message()}, {"state", state}});
  }
  base::LoggerOr(c->Logger())
      .Info("admin: changeover step", {{"to", ask.To},
                                       {"step", ask.Kind},
                                       {"skip", ask.Skip},
                                       {"entry", done->Entry},
                                       {"remote", admin::kit::Remote(r)}});
  base::Json result;
  changeover::to_json(result, *done);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"result", std::move(result)}, {"state", state}});
}

// A body without "step" leaves kind empty, and the night is asked with that.
void Undo(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  std::string kind;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "step", kind); })) return;
  const assistant::Context ctx = admin::kit::ChangeContext(r);
  auto undone = c->Undo(ctx, kind);
  // An undo request names no next act, so the state is asked for with an empty one.
  const base::Json state = c->State(ctx, "");
  if (!undone) return Unprocessable(w, undone.error(), &state);
  base::LoggerOr(c->Logger())
      .Info("admin: changeover step undone", {{"step", kind}, {"remote", admin::kit::Remote(r)}});
  base::Json out{{"ok", true}, {"state", state}};
  // A successful undo may still return a text; it goes out as a warning beside ok, and an empty
  // one is left out.
  if (!undone->empty()) out["warning"] = *undone;
  admin::kit::WriteJSON(w, out);
}

void Cancel(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  if (!admin::kit::DecodeWith(w, r, [](const base::Json& j) { base::RequireObject(j, false); })) {
    return;
  }
  // Unlike a failed step or undo, this refusal carries no state.
  if (base::Error err = c->Cancel()) return Unprocessable(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"state", c->State(admin::kit::ChangeContext(r), "")}});
}

// Show mode is checked first, so during a show nothing is decoded, backed up or chosen. With an
// id, that backup becomes the house setup; without one, the console is saved first and the new
// backup is chosen.
void House(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c->Stage().get(), w)) return;
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  std::string id;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  // Answers 404 and returns true for this one error; for any other it writes nothing and returns
  // false, leaving the answer to the caller. Both the saving and the choosing can meet it.
  auto needs = [&](const base::Error& err) {
    if (!base::Is(err, changeover::ErrHouseNeedsBackups)) return false;
    admin::kit::PlainError(w, err.Message(), 404);
    return true;
  };
  std::string name;
  if (id.empty()) {
    // Supplies the context the backup runs under, so it has to stay alive until TakeHouse returns.
    console::web::Work work(r);
    auto info = c->TakeHouse(work.Ctx());
    if (!info) {
      if (needs(info.error())) return;
      const console::web::Context tools{.Log = c->Logger()};
      return console::web::BackupFail(tools, w, info.error(), "saving the house setup");
    }
    id = info->ID;
    name = info->Name;
  }
  // name is filled only for a backup just taken; for an id from the page it is still empty here.
  if (base::Error err = c->ChooseHouse(id, name)) {
    if (needs(err)) return;
    return Unprocessable(w, err);
  }
  base::LoggerOr(c->Logger()).Info("admin: house setup saved", {{"backup", id}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"state", c->State(admin::kit::ChangeContext(r), "")}});
}

using Handler = void (*)(const Ptr&, httpd::ResponseWriter&, httpd::Request&);

}  // namespace

// The returned group holds the night by shared pointer and each handler takes its own copy, so the
// night lives as long as the routes do.
admin::kit::RouteGroup Register(std::shared_ptr<const Night> night) {
  return [c = std::move(night)](httpd::Router& t) {
    auto on = [&](std::string_view pattern, httpd::Marks marks, Handler h) {
      (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(c, w, r); });
    };
    // Each plans against the whole console and the house backup.
    on("GET /api/changeover", mark::kConsole, View);
    on("POST /api/changeover/step", mark::kConsole, Step);
    on("POST /api/changeover/undo", mark::kConsole, Undo);
    // Cancel alone among these five has no console mark; it goes straight to the night's Cancel.
    on("POST /api/changeover/cancel", mark::kNone, Cancel);
    on("POST /api/changeover/house", mark::kConsole, House);
    RouteLineup(c, t);
    RouteStrips(c, t);
    RouteHouseLocks(c, t);
    RouteVenueNight(c, t);
  };
}

}  // namespace tovanel::changeover::web
