#include "internal/stageweb/stageweb.h"

#include <nlohmann/json.hpp>

#include <sstream>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/routes.h"
#include "internal/assistant/journal.h"
#include "internal/base/text.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/rebalance.h"
#include "internal/stageweb/sourceedit.h"

namespace tovanel::stageweb {

admin::RouteGroup Routes(Pages pages, Web web) {
  return [pages = std::move(pages), web = std::move(web)](httpd::Router& t) {
    RouteFloorLib(pages, web, t);
    RouteVenues(pages, web, t);
    RouteRoom(pages, web, t);
    RoutePeople(pages, web, t);
    RoutePlanFiles(pages, web, t);
    RouteFloorplan(pages, web, t);
    RouteFloorItems(pages, web, t);
    RouteBandCables(pages, web, t);
    RouteSockets(pages, web, t);
    RouteBoxes(pages, web, t);
    RouteStagePage(pages, web, t);
    RouteStageMeters(pages, web, t);
    RouteOutputs(pages, web, t);
    RouteRooms(pages, web, t);
    RouteAssign(pages, web, t);
    RouteLineCheck(pages, web, t);
    RouteMonitorMixes(pages, web, t);
    RouteMixes(pages, web, t);
    RouteRouting(pages, web, t);
    RouteGuides(pages, web, t);
    RouteRoster(pages, web, t);
    RouteFrontOfHouse(pages, web, t);
    RouteDiscover(pages, web, t);
    RouteBands(pages, web, t);
    RouteShare(pages, web, t);
    RouteLibrary(pages, web, t);
    RouteSetup(pages, web, t);
    RouteStagePlot(pages, web, t);
    RouteSourceEdit(pages, web, t);
    RouteConsole(pages, web, t);
    RouteSourceList(pages, web, t);
    RouteSourceTypes(pages, web, t);
    RouteServices(pages, web, t);
    RouteDevices(pages, web, t);
    RouteRebalance(pages, web, t);
  };
}

namespace detail {

bool ShowMode(const stage::Service* svc, const Web& web, httpd::ResponseWriter& w) {
  return ShowMode(svc, w) || admin::RefuseShowMode(w, web.RackLocked);
}

stage::Service* ChangePrelude(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r,
                              const std::function<void(const base::Json&)>& fill, bool rack) {
  return stage::web::ChangePrelude(p.Stage, w, r, fill, rack);
}

base::Json AutoAssign(const stage::Service* svc, const Web& web, std::string_view why) {
  return stage::patchweb::AutoAssign(svc, web.Log, why);
}

stage::Service* FloorplanService(const std::shared_ptr<stage::Service>& svc, httpd::ResponseWriter& w) {
  stage::Service* s = StageOr404(svc, w);
  if (s && !s->Venues) {
    admin::WriteJSONStatus(
        w, 404,
        base::Json{
            {"error", "the floorplan needs the assistant's journal (assistant.journal), where venues are kept"}});
    return nullptr;
  }
  return s;
}

Registrar::Registrar(const Pages& pages, const Web& web, httpd::Router& t)
    : pages_(std::make_shared<const Pages>(pages)), web_(std::make_shared<const Web>(web)), t_(t) {}

void Registrar::On(const char* pattern, Plain h) {
  t_.Handle(pattern, [p = pages_, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*p, w, r); });
}

void Registrar::On(const char* pattern, WithWeb h) {
  t_.Handle(pattern, [p = pages_, s = web_, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*p, *s, w, r); });
}

stage::Service* FloorplanChange(const std::shared_ptr<stage::Service>& svc, httpd::ResponseWriter& w) {
  if (ShowMode(svc.get(), w)) return nullptr;
  return FloorplanService(svc, w);
}

std::optional<LibConsole> FindConsole(const Pages& p, stage::Service& svc) {
  if (!p.Console || !svc.Consoles) return std::nullopt;
  auto c = p.Console();
  if (!c || c->Identity.empty()) return std::nullopt;
  LibConsole out{.Identity = c->Identity, .Name = std::string(base::TrimSpace(c->Name)), .Floorplan = {}};
  if (out.Name.empty()) out.Name = "this console";
  out.Floorplan = svc.Consoles->Get(c->Identity).first.Floorplan;
  return out;
}

bool DecodeImport(httpd::ResponseWriter& w, httpd::Request& r, size_t limit, ImportRequest& out) {
  auto refuse = [&](std::string_view why) {
    admin::Fail(w, base::NewError(std::string(why)));
    return false;
  };
  constexpr std::string_view kUnreadable = "that file isn't JSON Tovanel can read";
  auto body = r.ReadBody(limit);
  if (!body) return refuse(base::Is(body.error(), httpd::ErrBodyTooLarge) ? "that file is too big" : kUnreadable);
  if (!base::ValidUTF8(*body)) *body = base::ToValidUTF8(*body);
  base::Json v;
  try {
    // One value; whatever follows it is not read. The stream takes the
    // text over rather than copying a photo-sized body.
    std::istringstream in(std::move(*body));
    in >> v;
  } catch (const std::exception&) {
    return refuse(kUnreadable);
  }
  if (!v.is_object()) return refuse(kUnreadable);
  try {
    base::ReadField(v, "apply", out.Apply);
    base::ReadField(v, "name", out.Name);
  } catch (const std::exception&) {
    return refuse(kUnreadable);
  }
  auto file = v.find("file");
  if (file == v.end()) return refuse("choose a file to import");
  out.File = file->dump(-1, ' ', false, base::Json::error_handler_t::replace);
  return true;
}

base::Result<std::map<std::string, std::string>> GearLinksOf(const Pages& p) {
  if (!p.GearLinks) return std::unexpected(base::NewError("the gear catalogue couldn't be loaded, so Tovanel can't tell what the gear links to"));
  return p.GearLinks();
}

}  // namespace detail
}  // namespace tovanel::stageweb
