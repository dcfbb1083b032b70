#include "internal/stage/roster/web/web.h"

#include "internal/stage/roster/web/internal.h"

namespace tovanel::stage::rosterweb {

admin::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    Handlers on(c, t);
    RouteRoster(on);
    RouteSourceEdit(on);
    RouteSourceList(on);
    RouteBands(on);
    RouteDiscover(on);
  };
}

}  // namespace tovanel::stage::rosterweb
