// The floorplan library's routes: the library view with its suggestion, and
// adding, copying, renaming, deleting (with its short undo) and the
// defaults for new gigs and for the connected console.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/floor/web/internal.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/floorplan.h"

namespace tovanel::stage::floor::web {

namespace {

using detail::FindConsole;
using stage::web::FloorplanChange;
using stage::web::FloorplanService;
using admin::kit::Remote;

// How long a deleted floorplan can be put back, as the page is told.
constexpr int kUndoSeconds = 120;

// The body shared by the handlers for adding, copying, renaming, deleting and restoring. Each uses
// the part it needs.
struct IDName {
  std::string ID, Name;
};

// A member that isn't sent leaves its field empty. The handlers don't check for that; the empty
// text goes on to the venue list, whose error is answered through Fail.
void FromBody(const base::Json& j, IDName& v) {
  base::ReadField(j, "id", v.ID);
  base::ReadField(j, "name", v.Name);
}

// Gathers the library, the connected console and the gig into one answer for the page. It changes
// nothing, so it asks only for the service.
void ViewFloorplans(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = FloorplanService(c.Stage, w);
  if (!svc) return;
  auto rows = svc->Venues->Library();
  if (!rows) return admin::kit::Fail(w, rows.error());
  auto console = FindConsole(c, *svc);

  // Holds positions in rows, so rows must not be reordered or resized from here on. The sort
  // further down only touches the console names inside each row.
  std::map<std::string, size_t> byID;
  std::string current;
  for (size_t i = 0; i < rows->size(); ++i) {
    byID[(*rows)[i].ID] = i;
    if ((*rows)[i].InUse) current = (*rows)[i].ID;
  }
  if (svc->Consoles) {
    for (const auto& rec : svc->Consoles->All()) {
      // A console without a default, or with one whose floorplan is gone from the library, is left
      // out. A console without a name still counts and is shown as "a console".
      auto it = byID.find(rec.Floorplan);
      if (rec.Floorplan.empty() || it == byID.end()) continue;
      (*rows)[it->second].Consoles.push_back(rec.Name.empty() ? "a console" : rec.Name);
    }
  }
  // Gives the names a steady order, whatever order the console records come in.
  for (auto& row : *rows) std::sort(row.Consoles.begin(), row.Consoles.end());

  std::string def = svc->Venues->DefaultID();
  base::Json out = base::Json::object();
  out["floorplans"] = base::Json(*rows);
  out["current"] = current;
  out["default"] = def;
  out["undo_seconds"] = kUndoSeconds;
  if (console) {
    base::Json j = base::Json::object();
    j["name"] = console->Name;
    // The member is left out, not sent empty, when the console has no floorplan of its own.
    if (!console->Floorplan.empty()) j["floorplan"] = console->Floorplan;
    out["console"] = std::move(j);
  }
  std::optional<std::string> gigChoice;
  // A gig may be known without having chosen a floorplan: then "gig" is sent without "gig_choice",
  // and the suggestion falls to the console or the default.
  if (auto gig = detail::GigOf(c, r.Query("edition"))) {
    out["gig"] = *gig;
    auto uses = svc->Venues->Uses();
    if (auto it = uses.find(gig->Key); it != uses.end()) {
      gigChoice = it->second.Venue;
      out["gig_choice"] = *gigChoice;
    }
  }

  // One suggestion at most: the floorplan is offered, never switched here.
  // A gig's own choice settles it, even when it is the one in use already.
  auto offer = [&](const std::string& id, std::string_view why) {
    auto it = byID.find(id);
    // Nothing is offered for an empty id, for the floorplan already in use, or for one that is no
    // longer in the library. The result tells the caller whether to try the next candidate.
    if (id.empty() || id == current || it == byID.end()) return false;
    out["suggest"] = base::Json{{"id", id}, {"name", (*rows)[it->second].Name}, {"why", why}};
    return true;
  };
  // With "hall" in use, "hall" as the console's own and "annex" as the default, the console has
  // nothing to offer and "annex" is suggested. If the gig has chosen "hall", nothing is suggested
  // at all, since the other two aren't asked.
  if (gigChoice) {
    offer(*gigChoice, "gig");
  } else if (!(console && offer(console->Floorplan, "console"))) {
    offer(def, "default");
  }
  admin::kit::WriteJSON(w, out);
}

// Uses only the name; an id in the body is read and ignored. The id in the answer is the one the
// venue list gave.
void AddFloorplan(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  IDName req;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { FromBody(j, req); })) return;
  auto [venue, err] = svc->Venues->Create(req.Name);
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: floorplan added", {{"venue", venue.ID}, {"remote", Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

// Takes the id of the floorplan to copy and the name for the copy. The log line keeps both ids,
// the source as "from" and the new one as "venue".
void Duplicate(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  IDName req;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { FromBody(j, req); })) return;
  auto [venue, err] = svc->Venues->Duplicate(req.ID, req.Name);
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: floorplan duplicated",
                               {{"from", req.ID}, {"venue", venue.ID}, {"remote", Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

void Rename(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  IDName req;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { FromBody(j, req); })) return;
  auto [venue, err] = svc->Venues->RenameVenue(req.ID, req.Name);
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

void DeleteFloorplan(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  IDName req;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { FromBody(j, req); })) return;
  // Goes first, so a delete that fails leaves the consoles' defaults as they are. What it returns
  // on success is sent as "gigs" and counted in the log.
  auto gigs = svc->Venues->Delete(req.ID);
  if (!gigs) return admin::kit::Fail(w, gigs.error());
  // The consoles that kept it as their own default forget it; a failed
  // write here does not undo the delete.
  if (svc->Consoles) {
    for (const auto& rec : svc->Consoles->All()) {
      if (rec.Floorplan != req.ID) continue;
      (void)svc->Consoles->Update(rec.Identity, [](stage::ConsoleRecord& c) { c.Floorplan.clear(); });
    }
  }
  base::LoggerOr(c.Log).Info(
      "admin: floorplan deleted",
      {{"venue", req.ID}, {"gigs", static_cast<int64_t>(gigs->size())}, {"remote", Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"gigs", base::Json(*gigs)}, {"undo_seconds", kUndoSeconds}});
}

// Puts back the venue alone; the consoles that DeleteFloorplan made forget it are not touched. No
// time is checked here, so whether the undo still holds is up to the venue list.
void Restore(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  IDName req;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { FromBody(j, req); })) return;
  auto [venue, err] = svc->Venues->Restore(req.ID);
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

// Sets one of two defaults: the connected console's own when "console" is true, otherwise the one
// for new gigs. The same empty id clears either.
void Default(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  std::string id;
  bool console = false;
  // An empty id clears the default; a body without one says nothing.
  if (!admin::kit::DecodeFields(w, r, {"id"}, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "console", console);
      })) {
    return;
  }
  // Done before the two ways part, so neither default can be given a floorplan that isn't in the
  // library. An empty id skips the check because it names none.
  if (!id.empty() && !svc->Venues->Get(id)) return admin::kit::Fail(w, base::NewError("that floorplan isn't here any more"));
  if (console) {
    auto connected = FindConsole(c, *svc);
    // Needs both a connected console and the store its record is kept in; otherwise there is
    // nowhere to write the default.
    if (!connected || !svc->Consoles)
      return admin::kit::Fail(w, base::NewError("connect the console first: its default is kept with it"));
    auto [rec, err] = svc->Consoles->Update(connected->Identity, [&](stage::ConsoleRecord& rc) { rc.Floorplan = id; });
    if (err) return admin::kit::Fail(w, err);
  } else if (auto err = svc->Venues->SetDefault(id)) {
    return admin::kit::Fail(w, err);
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

// Moves the context into shared, constant storage and returns a function that adds the routes when
// it is given a router. Nothing is registered by the call itself.
admin::kit::RouteGroup Register(Context ctx) {
  return [c = std::make_shared<const Context>(std::move(ctx))](httpd::Router& t) {
    using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);
    auto on = [&](const char* pattern, httpd::Marks marks, Handler h) {
      // Each route takes its own copy of the shared pointer, so the context lives on after the
      // returned function is gone.
      t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
    };
    // Looking at the library is open to any phone; the routes below that change it carry the
    // operator's mark.
    on("GET /api/floorplans", mark::kAnyPhone, ViewFloorplans);
    on("POST /api/floorplans", mark::kOperator, AddFloorplan);
    on("POST /api/floorplans/duplicate", mark::kOperator, Duplicate);
    on("POST /api/floorplans/rename", mark::kOperator, Rename);
    on("POST /api/floorplans/delete", mark::kOperator, DeleteFloorplan);
    on("POST /api/floorplans/restore", mark::kOperator, Restore);
    on("POST /api/floorplans/default", mark::kOperator, Default);
    // The remaining groups get the same context, so a hook set on it before Register is seen by
    // all of them.
    detail::RouteFiles(c, t);
    detail::RouteUse(c, t);
    detail::RoutePlanFiles(c, t);
    detail::RouteStagePlot(c, t);
    detail::RouteVenues(c, t);
    detail::RouteFloorplan(c, t);
    detail::RouteFloorItems(c, t);
  };
}

}  // namespace tovanel::stage::floor::web
