// The connected console, the gig current for the edition the page shows,
// and switching the floorplan in use, with one undo that travels through
// the page. Only what the engine reads changes; nothing is sent to the
// console.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/gig.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/floor/web/internal.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/views/view.h"
#include "internal/stage/web/floorplan.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::floor::web {

namespace detail {

std::optional<LibConsole> FindConsole(const Context& c, Service& svc) {
  if (!c.Console || !svc.Consoles) return std::nullopt;
  auto got = c.Console();
  if (!got || got->Identity.empty()) return std::nullopt;
  LibConsole out{.Identity = got->Identity, .Name = std::string(base::TrimSpace(got->Name)), .Floorplan = {}};
  if (out.Name.empty()) out.Name = "this console";
  out.Floorplan = svc.Consoles->Get(got->Identity).first.Floorplan;
  return out;
}

std::optional<Gig> GigOf(const Context& c, std::string_view edition) {
  std::string ed(edition);
  if (ed.empty() && c.Edition) ed = c.Edition();
  return CurrentGig(c.Gigs, c.Stage.get(), ed);
}

namespace {

void ConsoleInto(base::Json& out, const std::optional<LibConsole>& c) {
  if (!c) return;
  base::Json j = base::Json::object();
  j["name"] = c->Name;
  if (!c->Floorplan.empty()) j["floorplan"] = c->Floorplan;
  out["console"] = std::move(j);
}

struct UseRequest {
  std::string ID, Edition;
  bool Preview = false;
  bool ForGig = true;  // absent counts as true
  bool DefaultNew = false;
  bool DefaultConsole = false;
};

void Use(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::FloorplanService(c.Stage, w);
  if (!svc) return;
  UseRequest req;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", req.ID);
        base::ReadField(j, "edition", req.Edition);
        base::ReadField(j, "preview", req.Preview);
        base::ReadField(j, "for_gig", req.ForGig);
        base::ReadField(j, "default_new", req.DefaultNew);
        base::ReadField(j, "default_console", req.DefaultConsole);
      })) {
    return;
  }
  auto console = FindConsole(c, *svc);
  if (req.Preview) {
    // A look only, so a locked rack still answers.
    auto preview = views::PreviewUse(*svc, req.ID);
    if (!preview) return admin::kit::Fail(w, preview.error());
    base::Json out{{"ok", true}, {"preview", *preview}};
    if (auto gig = GigOf(c, req.Edition)) out["gig"] = *gig;
    ConsoleInto(out, console);
    return admin::kit::WriteJSON(w, out);
  }
  if (stage::web::ShowMode(svc, w)) return;

  floor::Gig gig;
  if (req.ForGig) gig = GigOf(c, req.Edition).value_or(floor::Gig{});
  auto [state, err] = svc->Venues->Use(req.ID, gig.Key, gig.Label, gig.Date, req.DefaultNew);
  if (err) return admin::kit::Fail(w, err);
  base::Json undo = state;
  bool consoleSet = false;
  if (req.DefaultConsole && console) {
    undo["console"] = console->Identity;
    if (!console->Floorplan.empty()) undo["console_had"] = console->Floorplan;
    undo["console_set"] = true;
    auto [rec, cerr] = svc->Consoles->Update(console->Identity, [&](stage::ConsoleRecord& c) { c.Floorplan = req.ID; });
    if (cerr) {
      // A refused switch changes nothing: the page gets no undo to take the
      // library's half back, so it is taken back here.
      if (auto back = svc->Venues->UndoUse(state)) {
        base::LoggerOr(c.Log).Warn("admin: floorplan switch not taken back",
                                   {{"venue", req.ID}, {"error", back.Message()}, {"remote", admin::kit::Remote(r)}});
      }
      return admin::kit::Fail(w, cerr);
    }
    consoleSet = true;
  }
  base::LoggerOr(c.Log).Info("admin: floorplan chosen", {{"venue", req.ID},
                                                         {"gig", gig.Key},
                                                         {"default_new", req.DefaultNew},
                                                         {"default_console", consoleSet},
                                                         {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"undo", undo}, {"gig", gig}});
}

void UseUndo(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::FloorplanChange(c.Stage, w);
  if (!svc) return;
  floor::UseState state;
  std::string console, consoleHad;
  bool consoleSet = false;
  // Without the switch's undo record the library would be left with no
  // floorplan in use and no default.
  if (!admin::kit::DecodeFields(w, r, {"undo"}, [&](const base::Json& j) {
        base::Json undo = base::Json::object();
        base::ReadField(j, "undo", undo);
        base::ReadField(undo, "current", state.Current);
        base::ReadField(undo, "gig", state.Gig);
        base::ReadField(undo, "had", state.Had);
        base::ReadField(undo, "default", state.Default);
        base::ReadField(undo, "console", console);
        base::ReadField(undo, "console_had", consoleHad);
        base::ReadField(undo, "console_set", consoleSet);
      })) {
    return;
  }
  if (auto err = svc->Venues->UndoUse(state)) return admin::kit::Fail(w, err);
  if (consoleSet && !console.empty() && svc->Consoles) {
    // The floorplan switch is undone either way; the console keeping the
    // new default is worth a line for whoever wonders why.
    auto [rec, err] = svc->Consoles->Update(console, [&](stage::ConsoleRecord& c) { c.Floorplan = consoleHad; });
    if (err) {
      base::LoggerOr(c.Log).Warn("admin: console's default floorplan not put back",
                                 {{"console", console}, {"error", err.Message()}, {"remote", admin::kit::Remote(r)}});
    }
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

void RouteUse(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  t.Handle("POST /api/floorplans/use", mark::kOperator, [c](httpd::ResponseWriter& w, httpd::Request& r) { Use(*c, w, r); });
  t.Handle("POST /api/floorplans/use/undo", mark::kOperator, [c](httpd::ResponseWriter& w, httpd::Request& r) { UseUndo(*c, w, r); });
}

}  // namespace detail
}  // namespace tovanel::stage::floor::web
