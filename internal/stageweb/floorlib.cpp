// The floorplan library's routes: the library view with its suggestion, and
// adding, copying, renaming, deleting (with its short undo) and the
// defaults for new gigs and for the connected console.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

using detail::FindConsole;
using detail::FloorplanChange;
using detail::FloorplanService;
using detail::Remote;

// How long a deleted floorplan can be put back, as the page is told.
constexpr int kUndoSeconds = 120;

// One body shape for five routes. Adding reads only the name, deleting and restoring only the ID,
// copying and renaming both.
struct IDName {
  std::string ID, Name;
};

void FromBody(const base::Json& j, IDName& v) {
  base::ReadField(j, "id", v.ID);
  base::ReadField(j, "name", v.Name);
}

// Starts from the library rows and adds to them who uses each one: consoles, the current gig and
// the defaults. It changes nothing; the suggestion at the end is only a field in the answer.
void ViewFloorplans(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanService(p.Stage, w);
  if (!svc) return;
  auto rows = svc->Venues->Library();
  if (!rows) return admin::Fail(w, rows.error());
  auto console = FindConsole(p, *svc);

  // Maps an ID to its position in rows. The positions hold because rows is neither sorted nor
  // resized afterwards; sorting it would make the names below land on the wrong floorplan.
  std::map<std::string, size_t> byID;
  std::string current;
  for (size_t i = 0; i < rows->size(); ++i) {
    byID[(*rows)[i].ID] = i;
    // Stays empty when no row is in use, and then no floorplan is ruled out as a suggestion for
    // being current.
    if ((*rows)[i].InUse) current = (*rows)[i].ID;
  }
  // The console store may be missing; the rows then simply list no consoles.
  if (svc->Consoles) {
    for (const auto& rec : svc->Consoles->All()) {
      auto it = byID.find(rec.Floorplan);
      // Skips consoles without a default and those whose default is no longer in the library. The
      // test must come before it->second is used.
      if (rec.Floorplan.empty() || it == byID.end()) continue;
      (*rows)[it->second].Consoles.push_back(rec.Name.empty() ? "a console" : rec.Name);
    }
  }
  // Puts the names in alphabetical order, so the list does not depend on the order of the store.
  for (auto& row : *rows) std::sort(row.Consoles.begin(), row.Consoles.end());

  std::string def = svc->Venues->DefaultID();
  base::Json out = base::Json::object();
  out["floorplans"] = base::Json(*rows);
  out["current"] = current;
  out["default"] = def;
  out["undo_seconds"] = kUndoSeconds;
  // The console field is left out when none is found, and its floorplan when it has no default, so
  // the page must test for both.
  if (console) {
    base::Json c = base::Json::object();
    c["name"] = console->Name;
    if (!console->Floorplan.empty()) c["floorplan"] = console->Floorplan;
    out["console"] = std::move(c);
  }
  // Kept apart from its text: once set, it means the gig has made a choice, even if that floorplan
  // has since gone from the library.
  std::optional<std::string> gigChoice;
  if (auto gig = CurrentGig(p, web, r.Query("edition"))) {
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
    // Gives false, and offers nothing, for an empty ID, for the floorplan in use and for one not
    // in the library. The caller uses this to try the next candidate.
    auto it = byID.find(id);
    if (id.empty() || id == current || it == byID.end()) return false;
    out["suggest"] = base::Json{{"id", id}, {"name", (*rows)[it->second].Name}, {"why", why}};
    return true;
  };
  // The result is ignored on purpose for a gig. If the gig chose A and A is in use, nothing is
  // suggested, even with B as the default. Without a gig choice, a console whose default A is in
  // use falls through, and B is offered.
  if (gigChoice) {
    offer(*gigChoice, "gig");
  } else if (!(console && offer(console->Floorplan, "console"))) {
    offer(def, "default");
  }
  admin::WriteJSON(w, out);
}

// Only the name counts; an ID in the body is read but not used. The new venue is sent back, so the
// page learns its ID from the answer.
void AddFloorplan(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  IDName req;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { FromBody(j, req); })) return;
  auto [venue, err] = svc->Venues->Create(req.Name);
  if (err) return admin::Fail(w, err);
  base::LoggerOr(web.Log).Info("admin: floorplan added", {{"venue", venue.ID}, {"remote", Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

// The log names both the source and the copy, as the answer holds only the copy.
void Duplicate(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  IDName req;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { FromBody(j, req); })) return;
  auto [venue, err] = svc->Venues->Duplicate(req.ID, req.Name);
  if (err) return admin::Fail(w, err);
  base::LoggerOr(web.Log).Info("admin: floorplan duplicated",
                               {{"from", req.ID}, {"venue", venue.ID}, {"remote", Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

void Rename(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  IDName req;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { FromBody(j, req); })) return;
  auto [venue, err] = svc->Venues->RenameVenue(req.ID, req.Name);
  if (err) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

// The floorplan goes first, and only a delete that worked touches the consoles. The gigs that
// Delete gives back are passed on to the page.
void DeleteFloorplan(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  IDName req;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { FromBody(j, req); })) return;
  auto gigs = svc->Venues->Delete(req.ID);
  if (!gigs) return admin::Fail(w, gigs.error());
  // The consoles that kept it as their own default forget it; a failed
  // write here does not undo the delete.
  if (svc->Consoles) {
    // Looks at all known consoles, connected or not, and updates only those pointing at the
    // deleted ID.
    for (const auto& rec : svc->Consoles->All()) {
      if (rec.Floorplan != req.ID) continue;
      (void)svc->Consoles->Update(rec.Identity, [](stage::ConsoleRecord& c) { c.Floorplan.clear(); });
    }
  }
  base::LoggerOr(web.Log).Info(
      "admin: floorplan deleted",
      {{"venue", req.ID}, {"gigs", static_cast<int64_t>(gigs->size())}, {"remote", Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"gigs", base::Json(*gigs)}, {"undo_seconds", kUndoSeconds}});
}

// The time limit is not checked here: kUndoSeconds is only told to the page, so whether the
// floorplan can still come back is up to the venues' Restore.
void Restore(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  IDName req;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { FromBody(j, req); })) return;
  auto [venue, err] = svc->Venues->Restore(req.ID);
  if (err) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

// Sets one of two defaults: with console true the one in the connected console's record, otherwise
// the one for the library.
void Default(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  std::string id;
  bool console = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "console", console);
      })) {
    return;
  }
  // An empty ID passes without a lookup, which is how a default is cleared. Any other must still
  // exist, so that no default is set to a floorplan deleted in the meantime.
  if (!id.empty() && !svc->Venues->Get(id)) return admin::Fail(w, base::NewError("that floorplan isn't here any more"));
  if (console) {
    // The record is found by the identity of the connected console, so without a console, or
    // without a store, there is nowhere to keep the choice.
    auto c = FindConsole(p, *svc);
    if (!c || !svc->Consoles)
      return admin::Fail(w, base::NewError("connect the console first: its default is kept with it"));
    auto [rec, err] = svc->Consoles->Update(c->Identity, [&](stage::ConsoleRecord& rc) { rc.Floorplan = id; });
    if (err) return admin::Fail(w, err);
  } else if (auto err = svc->Venues->SetDefault(id)) {
    return admin::Fail(w, err);
  }
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

// Each lambda shares the copies made here, as the references end with the call. The two helpers at
// the end add further routes and get the shared Pages, but the caller's own web.
void RouteFloorLib(const Pages& pages, const Web& web, httpd::Router& t) {
  auto p = std::make_shared<const Pages>(pages);
  auto s = std::make_shared<const Web>(web);
  t.Handle("GET /api/floorplans",
           [p, s](httpd::ResponseWriter& w, httpd::Request& r) { ViewFloorplans(*p, *s, w, r); });
  t.Handle("POST /api/floorplans", [p, s](httpd::ResponseWriter& w, httpd::Request& r) { AddFloorplan(*p, *s, w, r); });
  t.Handle("POST /api/floorplans/duplicate",
           [p, s](httpd::ResponseWriter& w, httpd::Request& r) { Duplicate(*p, *s, w, r); });
  t.Handle("POST /api/floorplans/rename", [p](httpd::ResponseWriter& w, httpd::Request& r) { Rename(*p, w, r); });
  t.Handle("POST /api/floorplans/delete",
           [p, s](httpd::ResponseWriter& w, httpd::Request& r) { DeleteFloorplan(*p, *s, w, r); });
  t.Handle("POST /api/floorplans/restore", [p](httpd::ResponseWriter& w, httpd::Request& r) { Restore(*p, w, r); });
  t.Handle("POST /api/floorplans/default", [p](httpd::ResponseWriter& w, httpd::Request& r) { Default(*p, w, r); });
  detail::RouteFloorLibFiles(p, web, t);
  detail::RouteFloorLibUse(p, web, t);
}

}  // namespace tovanel::stageweb
