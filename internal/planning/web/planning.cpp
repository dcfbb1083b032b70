// The Planning page's routes: one view of rig profiles, shows and open
// sessions, and the actions on them. Each is a thin handler over the
// planning manager of the server that gets the request: on the live server
// it lists and opens every show; in a show's window (forwarded by plan.cpp)
// the same routes save that show, compare it with the live console, or
// close it. The manager and the store say what went wrong in their own
// sentences; the handlers read bodies, log who did what, and choose the
// status.

#include "internal/planning/web/web.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/base/text.h"
#include "internal/planning/manager.h"
#include "internal/planning/store.h"

namespace tovanel::planning::web {

namespace {

// Body of the profile action. Model and Boxes count for a stock profile alone; a console capture
// uses just the name. Boxes maps a port to its device, as in {"A": "SD16"}.
struct ProfileAsk {
  std::string Name, From, Model;
  std::map<std::string, std::string> Boxes;
};

void from_json(const base::Json& j, ProfileAsk& a) {
  base::ReadField(j, "name", a.Name);
  base::ReadField(j, "from", a.From);
  base::ReadField(j, "model", a.Model);
  base::ReadField(j, "boxes", a.Boxes);
}

struct CopyAsk {
  // ID names the show to copy from; the new show's ID comes back in the reply.
  std::string ID, Name, Date;
  bool Template = false;
};

void from_json(const base::Json& j, CopyAsk& a) {
  base::ReadField(j, "id", a.ID);
  base::ReadField(j, "name", a.Name);
  // The date is the one field with its own message for when it is lacking, because a copy does not
  // take over the source show's date.
  base::ReadNeeded(j, "date", a.Date, "say the show's date, like 2026-10-04");
  base::ReadField(j, "template", a.Template);
}

// The body of the actions on one profile or show (admin.planningID).
struct PlanningID {
  std::string ID;
};

void from_json(const base::Json& j, PlanningID& a) { base::ReadField(j, "id", a.ID); }

// Lets actions without arguments go through the same Decode as the rest; whatever fields the body
// has are ignored.
struct Empty {};
void from_json(const base::Json&, Empty&) {}

// The planning manager with a store, or none after answering 404 with
// the reason planning is unavailable.
planning::Manager* Planner(const Context& p, httpd::ResponseWriter& w) {
  // The manager is tested before its store, since the shared pointer may be empty. The raw pointer
  // returned is borrowed from the Context and is good for the length of the request.
  if (p.Planning && p.Planning->Store) return p.Planning.get();
  // StatusOf is also given a null pointer here when there is no manager, and supplies the reason
  // in both cases.
  admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", planning::StatusOf(p.Planning.get()).Reason}});
  return nullptr;
}

// Does not go through Planner: a server without planning still answers 200, with available false
// and the reason, so that the page has something to show.
void PlanningView(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  planning::Status st = planning::StatusOf(p.Planning.get());
  // st is this request's own value, so the new reason goes into the reply and nowhere else.
  if (st.Available && !st.CanSwitch) st.Reason = "Shows can be planned here, but not opened";
  admin::kit::WriteJSON(w, st);
}

void PlanningProfile(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(p, w);
  ProfileAsk a;
  // The null test must come first. Planner has then already answered, and Decode could write a
  // second answer to the same request. A false from Decode likewise means the reply is done. The
  // other actions keep the same order.
  if (m == nullptr || !admin::kit::Decode(w, r, a)) return;
  if (a.From == "stock") {
    auto made = m->StockProfile(a.Name, a.Model, a.Boxes);
    if (!made) return PlanningFail(w, made.error());
    base::LoggerOr(p.Log).Info("admin: stock rig profile made",
                               {{"id", made->ID}, {"model", made->Model}, {"remote", r.Remote.String()}});
    return admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"profile", *made}});
  }
  // A body without from means a capture, so {"name": "Hall"} reads the console, while "disk" falls
  // through to the 400 below.
  if (a.From == "console" || a.From.empty()) {
    // Calling an unset std::function throws, hence the test before the call.
    std::string band = p.BandFile ? p.BandFile() : "";
    if (base::Error err = m->CaptureProfileFrom(a.Name, band)) return PlanningFail(w, err);
    base::LoggerOr(p.Log).Info("admin: capturing a rig profile", {{"name", a.Name}, {"remote", r.Remote.String()}});
    // Unlike the stock branch, this reply carries no profile, just the word that a capture is
    // under way.
    return admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"capturing", true}});
  }
  // An unknown from is an ill-formed request and gets 400 here, not the 422 PlanningFail uses for
  // a refused operation.
  admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", R"(from is "console" or "stock")"}});
}

void PlanningProfileDelete(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(p, w);
  PlanningID a;
  if (m == nullptr || !admin::kit::Decode(w, r, a)) return;
  // The cast to void lets a handler that returns nothing answer and leave in one statement.
  if (a.ID.empty()) return (void)admin::kit::RefuseField(w, "id", "say which rig profile to delete");
  // Goes straight to the store, which Planner has found to be there; deleting a show goes through
  // the manager instead.
  if (base::Error err = m->Store->DeleteProfile(a.ID)) return PlanningFail(w, err);
  base::LoggerOr(p.Log).Info("admin: rig profile deleted", {{"id", a.ID}, {"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void PlanningShowCreate(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(p, w);
  planning::NewShow a;
  if (m == nullptr || !admin::kit::Decode(w, r, a)) return;
  // All checks on the new show are left to the manager; its error text becomes the reply.
  auto show = m->CreateShow(a);
  if (!show) return PlanningFail(w, show.error());
  base::LoggerOr(p.Log).Info("admin: show made", {{"id", show->ID}, {"from", a.Source}, {"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"show", *show}});
}

void PlanningShowCopy(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(p, w);
  CopyAsk a;
  if (m == nullptr || !admin::kit::Decode(w, r, a)) return;
  std::string name = a.Name;
  // A name of nothing but spaces counts as blank and is replaced by the source show's. Any other
  // name is passed on as written, spaces included.
  if (base::TrimSpace(name).empty()) {
    // A failed look-up leaves the name empty; making the show says why.
    if (auto from = m->Store->Show(a.ID)) name = from->Name;
  }
  // A copy is an ordinary creation with another show as its source. With an unknown ID and a blank
  // name it is refused for the name, with 422; with a name given, the missing source makes it 404.
  auto show =
      m->CreateShow({.Name = name, .Date = a.Date, .From = "show", .Source = a.ID, .Template = a.Template});
  if (!show) return PlanningFail(w, show.error());
  base::LoggerOr(p.Log).Info("admin: show copied", {{"from", a.ID}, {"id", show->ID}, {"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"show", *show}});
}

void PlanningShowDelete(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(p, w);
  PlanningID a;
  if (m == nullptr || !admin::kit::Decode(w, r, a)) return;
  if (a.ID.empty()) return (void)admin::kit::RefuseField(w, "id", "say which show to delete");
  // Asks the manager, which also opens and closes shows, and not the store underneath it.
  if (base::Error err = m->DeleteShow(a.ID)) return PlanningFail(w, err);
  base::LoggerOr(p.Log).Info("admin: show deleted", {{"id", a.ID}, {"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void PlanningOpen(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(p, w);
  PlanningID a;
  if (m == nullptr || !admin::kit::Decode(w, r, a)) return;
  if (a.ID.empty()) return (void)admin::kit::RefuseField(w, "id", "say which show to open");
  if (base::Error err = m->Open(a.ID)) return PlanningFail(w, err);
  base::LoggerOr(p.Log).Info("admin: show opened next to the live console", {{"id", a.ID}, {"remote", r.Remote.String()}});
  // The address is relative, so it resolves against the page's own. For the ID "gala" it is
  // "plan/gala/", and the closing slash keeps relative links on that page below the show.
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"url", "plan/" + a.ID + "/"}, {"restarting", false}});
}

void PlanningClose(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(p, w);
  PlanningID a;
  if (m == nullptr || !admin::kit::Decode(w, r, a)) return;
  // An empty ID is passed on and not refused as in open and delete, so the manager decides what it
  // means.
  if (base::Error err = m->Close(a.ID)) return PlanningFail(w, err);
  base::LoggerOr(p.Log).Info("admin: show closed", {{"id", a.ID}, {"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"restarting", false}});
}

void PlanningSave(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(p, w);
  Empty a;
  if (m == nullptr || !admin::kit::Decode(w, r, a)) return;
  // Takes no ID: the show saved is the one belonging to the manager of the server that got the
  // request.
  if (base::Error err = m->Save()) return PlanningFail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void PlanningCompare(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(p, w);
  Empty a;
  if (m == nullptr || !admin::kit::Decode(w, r, a)) return;
  // A comparison already running comes back as ErrRunning and so as 409. On success the reply says
  // that comparing is under way and holds no result.
  if (base::Error err = m->Compare()) return PlanningFail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"comparing", true}});
}

}  // namespace

// base::Is looks through wrapped errors, so the status follows the cause while the reply keeps the
// full outer sentence. An error wrapping neither of the two known causes ends as 422.
void PlanningFail(httpd::ResponseWriter& w, const base::Error& err) {
  int status = 422;
  if (base::Is(err, planning::ErrNotFound)) {
    status = 404;
  } else if (base::Is(err, planning::ErrRunning)) {
    status = 409;
  }
  admin::kit::WriteJSONStatus(w, status, base::Json{{"error", err.Message()}});
}

admin::kit::RouteGroup Register(Context c) {
  // The returned function owns the Context by move, so it can be run after Register has returned
  // and its caller's copy is gone.
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    // Reading the view is open to kAnyPhone; each route that acts is marked kOperator, and a new
    // action belongs with those.
    on("GET /api/planning", mark::kAnyPhone, PlanningView);
    on("POST /api/planning/profiles", mark::kOperator, PlanningProfile);
    on("POST /api/planning/profiles/delete", mark::kOperator, PlanningProfileDelete);
    on("POST /api/planning/shows", mark::kOperator, PlanningShowCreate);
    on("POST /api/planning/shows/copy", mark::kOperator, PlanningShowCopy);
    on("POST /api/planning/shows/delete", mark::kOperator, PlanningShowDelete);
    on("POST /api/planning/open", mark::kOperator, PlanningOpen);
    on("POST /api/planning/close", mark::kOperator, PlanningClose);
    on("POST /api/planning/save", mark::kOperator, PlanningSave);
    on("POST /api/planning/compare", mark::kOperator, PlanningCompare);
  };
}

}  // namespace tovanel::planning::web
