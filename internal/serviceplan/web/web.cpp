/*
 * Moves the context into one shared read-only copy and, when the returned group runs, hands it to
 * all three route sets.
 */
#include "internal/serviceplan/web/web.h"

#include <memory>
#include <utility>

#include "internal/serviceplan/web/internal.h"

namespace tovanel::serviceplan::web {

admin::kit::RouteGroup Register(Context c) {
  return [c = std::make_shared<const Context>(std::move(c))](httpd::Router& t) {
    RouteServices(c, t);
    RouteContacts(c, t);
    RouteRundown(c, t);
  };
}

}  // namespace tovanel::serviceplan::web
