// The console tools' group, as the composition root hands it to the admin
// server.

#include "internal/console/web/web.h"

#include <memory>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/routes.h"
#include "internal/console/web/internal.h"
#include "internal/stage/service.h"

namespace tovanel::console::web {

namespace detail {

void On(httpd::Router& t, const std::shared_ptr<const Context>& c, const char* pattern, httpd::Marks marks, Handler h) {
  // A conflict is a bug of this package's patterns; the server reports it
  // through RouteErrors.
  (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
}

bool ShowMode(const Context& p, httpd::ResponseWriter& w) {
  return admin::kit::RefuseShowMode(w, p.Stage && p.Stage->RackLocked && p.Stage->RackLocked());
}

}  // namespace detail

admin::kit::RouteGroup Register(Context c) {
  return [c = std::make_shared<const Context>(std::move(c))](httpd::Router& t) {
    RouteBackups(c, t);
    RouteConsoleEdit(c, t);
    RouteShowLoad(c, t);
    RouteFirstConnect(c, t);
    RouteConsoleScan(c, t);
    RouteSetupPage(c, t);
  };
}

}  // namespace tovanel::console::web
