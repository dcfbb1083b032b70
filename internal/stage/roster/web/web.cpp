/*
 * Builds a route group that owns its context and passes one Handlers object through seven route
 * registrations in turn.
 */
#include "internal/stage/roster/web/web.h"

#include "internal/phones/phone_links.h"
#include "internal/stage/roster/web/internal.h"

namespace tovanel::stage::roster::web {

admin::kit::RouteGroup Register(Context c) {
  // Filled before the move, so the captured context has its Links set.
  if (!c.Links) c.Links = std::make_shared<phones::PhoneLinks>();
  return [c = std::move(c)](httpd::Router& t) {
    Handlers on(c, t);
    RouteRoster(on);
    RouteSourceEdit(on);
    RouteSourceList(on);
    RouteBands(on);
    RouteDiscover(on);
    RoutePeople(on);
    RouteLibrary(on);
  };
}

}  // namespace tovanel::stage::roster::web
