#pragma once
// What the floorplan library's routes share (this folder's .cpp files only).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/httpd/router.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/floor/firstplace.h"

namespace tovanel::stage::floor::web::detail {

// The connected console's record, with its own default floorplan.
struct LibConsole {
  std::string Identity, Name, Floorplan;
};
// None without a console hook, console records, or a connected console.
std::optional<LibConsole> FindConsole(const Context& c, Service& svc);

// The current gig of the edition a page names, or of the one in use for "".
std::optional<Gig> GigOf(const Context& c, std::string_view edition);

// The gear links for a merge, or the reason there are none.
base::Result<std::map<std::string, std::string>> GearLinksOf(const Context& c);

// The library's export, import, from-share, use and use/undo routes.
void RouteFiles(const std::shared_ptr<const Context>& c, httpd::Router& t);
void RouteUse(const std::shared_ptr<const Context>& c, httpd::Router& t);
// Plan files of the venue in use and of the stage plot (planfiles.cpp).
void RoutePlanFiles(const std::shared_ptr<const Context>& c, httpd::Router& t);
// The stage plot from the set-up page (plotplace.cpp).
void RouteStagePlot(const std::shared_ptr<const Context>& c, httpd::Router& t);
// The venues: add, select, use the last tuning, rename (venues.cpp).
void RouteVenues(const std::shared_ptr<const Context>& c, httpd::Router& t);
// The floorplan page and the room editor (floorplan.cpp, flooritems.cpp).
void RouteFloorplan(const std::shared_ptr<const Context>& c, httpd::Router& t);
void RouteFloorItems(const std::shared_ptr<const Context>& c, httpd::Router& t);
// What names a place made on the way: the connected console and the edition.
floor::NewPlace NewPlaceOf(const Context& c);

}  // namespace tovanel::stage::floor::web::detail
