// The Planning page's routes: one view of rig profiles, shows and open
// sessions, and the actions on them. Each is a thin handler over the
// planning manager of the server that gets the request: on the live server
// it lists and opens every show; in a show's window (forwarded by plan.cpp)
// the same routes save that show, compare it with the live console, or
// close it. The manager and the store say what went wrong in their own
// sentences; the handlers read bodies, log who did what, and choose the
// status.

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/server_impl.h"
#include "internal/base/text.h"
#include "internal/planning/manager.h"
#include "internal/planning/store.h"

namespace tovanel::admin {

namespace {

// What a new profile is made from. From picks the source, and Model and Boxes are handed on only
// when it is "stock"; a console capture uses Name alone.
struct ProfileAsk {
  std::string Name, From, Model;
  std::map<std::string, std::string> Boxes;
};

// nlohmann's conversion finds this by argument-dependent lookup, so it has to stay in the same
// namespace as ProfileAsk. The key strings are what the page sends; renaming one changes the API.
void from_json(const base::Json& j, ProfileAsk& a) {
  base::ReadField(j, "name", a.Name);
  base::ReadField(j, "from", a.From);
  base::ReadField(j, "model", a.Model);
  base::ReadField(j, "boxes", a.Boxes);
}

// ID is the show to copy from, not the id of the new one. Name may be left blank, and the copy
// then takes the source's name.
struct CopyAsk {
  std::string ID, Name, Date;
  bool Template = false;
};

void from_json(const base::Json& j, CopyAsk& a) {
  base::ReadField(j, "id", a.ID);
  base::ReadField(j, "name", a.Name);
  base::ReadField(j, "date", a.Date);
  base::ReadField(j, "template", a.Template);
}

// The body of the actions on one profile or show (admin.planningID).
struct PlanningID {
  std::string ID;
};

void from_json(const base::Json& j, PlanningID& a) { base::ReadField(j, "id", a.ID); }

// For actions that need nothing from the caller. The conversion ignores its input, yet the
// handlers still go through Decode, so a body is held to the same checks as on the other routes.
struct Empty {};
void from_json(const base::Json&, Empty&) {}

}  // namespace

void Server::Impl::RoutePlanning(httpd::Router& t) {
  // Turns a member function into a route handler. The returned lambda copies this and h, so it
  // doesn't depend on the local "on" after this method returns, but the Impl must outlive the
  // router's use of it.
  auto on = [this](void (Impl::*h)(httpd::ResponseWriter&, httpd::Request&)) {
    return [this, h](httpd::ResponseWriter& w, httpd::Request& r) { (this->*h)(w, r); };
  };
  t.Handle("GET /api/planning", on(&Impl::PlanningView));
  t.Handle("POST /api/planning/profiles", on(&Impl::PlanningProfile));
  t.Handle("POST /api/planning/profiles/delete", on(&Impl::PlanningProfileDelete));
  t.Handle("POST /api/planning/shows", on(&Impl::PlanningShowCreate));
  t.Handle("POST /api/planning/shows/copy", on(&Impl::PlanningShowCopy));
  t.Handle("POST /api/planning/shows/delete", on(&Impl::PlanningShowDelete));
  t.Handle("POST /api/planning/open", on(&Impl::PlanningOpen));
  t.Handle("POST /api/planning/close", on(&Impl::PlanningClose));
  t.Handle("POST /api/planning/save", on(&Impl::PlanningSave));
  t.Handle("POST /api/planning/compare", on(&Impl::PlanningCompare));
}

// Goes to StatusOf instead of Planner, so whether planning is available is told inside an ordinary
// reply and not by a refusal. The reason is replaced only when planning is available but shows
// can't be opened; otherwise the one from StatusOf stands.
void Server::Impl::PlanningView(httpd::ResponseWriter& w, httpd::Request&) {
  planning::Status st = planning::StatusOf(srv_.Planning.get());
  if (st.Available && !st.CanSwitch) st.Reason = "Shows can be planned here, but not opened";
  WriteJSON(w, st);
}

// A stock profile is made within the request and returned whole. A console capture is only
// started: the reply says "capturing" and carries no profile, so the page has to look for it
// later.
void Server::Impl::PlanningProfile(httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(w);
  ProfileAsk a;
  // The null test comes first, so without a manager the body isn't decoded. On either failure the
  // handler writes nothing itself; the answer is left to Planner or Decode, which both get w.
  if (m == nullptr || !Decode(w, r, a)) return;
  if (a.From == "stock") {
    auto p = m->StockProfile(a.Name, a.Model, a.Boxes);
    if (!p) return PlanningFail(w, p.error());
    Log().Info("admin: stock rig profile made", {{"id", p->ID}, {"model", p->Model}, {"remote", r.Remote.String()}});
    return WriteJSON(w, base::Json{{"ok", true}, {"profile", *p}});
  }
  if (a.From == "console" || a.From.empty()) {
    // BandFile is an optional hook, asked at each capture. When it is unset, the capture gets an
    // empty string.
    std::string band = srv_.BandFile ? srv_.BandFile() : "";
    // A base::Error tests true when it holds a failure, so the body of the if is the failing path,
    // here and in the handlers below.
    if (base::Error err = m->CaptureProfileFrom(a.Name, band)) return PlanningFail(w, err);
    Log().Info("admin: capturing a rig profile", {{"name", a.Name}, {"remote", r.Remote.String()}});
    return WriteJSON(w, base::Json{{"ok", true}, {"capturing", true}});
  }
  // The match is exact: "Stock" or "live" ends here, while a missing "from" was already taken as
  // "console".
  WriteJSONStatus(w, 400, base::Json{{"error", R"(from is "console" or "stock")"}});
}

void Server::Impl::PlanningProfileDelete(httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(w);
  PlanningID a;
  if (m == nullptr || !Decode(w, r, a)) return;
  // Profiles are deleted straight in the store; shows go through the manager's own DeleteShow
  // instead.
  if (base::Error err = m->Store->DeleteProfile(a.ID)) return PlanningFail(w, err);
  Log().Info("admin: rig profile deleted", {{"id", a.ID}, {"remote", r.Remote.String()}});
  WriteJSON(w, base::Json{{"ok", true}});
}

void Server::Impl::PlanningShowCreate(httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(w);
  planning::NewShow a;
  if (m == nullptr || !Decode(w, r, a)) return;
  auto show = m->CreateShow(a);
  if (!show) return PlanningFail(w, show.error());
  // The id comes from the show that was made; "from" is the request's Source, which for a copy is
  // the source show's id.
  Log().Info("admin: show made", {{"id", show->ID}, {"from", a.Source}, {"remote", r.Remote.String()}});
  WriteJSON(w, base::Json{{"ok", true}, {"show", *show}});
}

void Server::Impl::PlanningShowCopy(httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(w);
  CopyAsk a;
  if (m == nullptr || !Decode(w, r, a)) return;
  // Trimming only decides whether a name was given. With a source called "Tour", a name of two
  // spaces becomes "Tour", while " Gig " is passed on with its spaces.
  std::string name = a.Name;
  if (base::TrimSpace(name).empty()) {
    // A failed look-up leaves the name empty; making the show says why.
    if (auto from = m->Store->Show(a.ID)) name = from->Name;
  }
  // A copy is an ordinary creation with From set to "show", so both routes share CreateShow's
  // checks. Designated initializers must follow the order in which NewShow declares its fields.
  auto show =
      m->CreateShow({.Name = name, .Date = a.Date, .From = "show", .Source = a.ID, .Template = a.Template});
  if (!show) return PlanningFail(w, show.error());
  Log().Info("admin: show copied", {{"from", a.ID}, {"id", show->ID}, {"remote", r.Remote.String()}});
  WriteJSON(w, base::Json{{"ok", true}, {"show", *show}});
}

void Server::Impl::PlanningShowDelete(httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(w);
  PlanningID a;
  if (m == nullptr || !Decode(w, r, a)) return;
  if (base::Error err = m->DeleteShow(a.ID)) return PlanningFail(w, err);
  Log().Info("admin: show deleted", {{"id", a.ID}, {"remote", r.Remote.String()}});
  WriteJSON(w, base::Json{{"ok", true}});
}

void Server::Impl::PlanningOpen(httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(w);
  PlanningID a;
  if (m == nullptr || !Decode(w, r, a)) return;
  if (base::Error err = m->Open(a.ID)) return PlanningFail(w, err);
  Log().Info("admin: show opened next to the live console", {{"id", a.ID}, {"remote", r.Remote.String()}});
  // The address is relative, so the browser resolves it against the page it is on: id "s1" gives
  // "plan/s1/". The closing slash keeps relative links in the opened window below that path.
  WriteJSON(w, base::Json{{"ok", true}, {"url", "plan/" + a.ID + "/"}, {"restarting", false}});
}

void Server::Impl::PlanningClose(httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(w);
  PlanningID a;
  if (m == nullptr || !Decode(w, r, a)) return;
  if (base::Error err = m->Close(a.ID)) return PlanningFail(w, err);
  Log().Info("admin: show closed", {{"id", a.ID}, {"remote", r.Remote.String()}});
  WriteJSON(w, base::Json{{"ok", true}, {"restarting", false}});
}

// Takes no id: the manager behind this server already knows which show it saves.
void Server::Impl::PlanningSave(httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(w);
  Empty a;
  if (m == nullptr || !Decode(w, r, a)) return;
  if (base::Error err = m->Save()) return PlanningFail(w, err);
  WriteJSON(w, base::Json{{"ok", true}});
}

// Success means the comparison was started. Its result isn't in this reply, which only tells the
// page that comparing is under way.
void Server::Impl::PlanningCompare(httpd::ResponseWriter& w, httpd::Request& r) {
  planning::Manager* m = Planner(w);
  Empty a;
  if (m == nullptr || !Decode(w, r, a)) return;
  if (base::Error err = m->Compare()) return PlanningFail(w, err);
  WriteJSON(w, base::Json{{"ok", true}, {"comparing", true}});
}

}  // namespace tovanel::admin
