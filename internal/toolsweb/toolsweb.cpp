// The group of the tool pages, as the composition root hands it to the
// admin server.

#include "internal/toolsweb/toolsweb.h"

#include <memory>
#include <utility>

#include "internal/admin/kit/routes.h"

#include "internal/toolsweb/internal.h"

namespace tovanel::toolsweb {

namespace detail {

void On(httpd::Router& t, const Pages& pages, const Web& web, const char* pattern, Handler h) {
  auto p = std::make_shared<const Pages>(pages);
  auto s = std::make_shared<const Web>(web);
  // A conflict is a bug of this package's patterns; the server reports it
  // through RouteErrors.
  (void)t.Handle(pattern, [p, s, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*p, *s, w, r); });
}

}  // namespace detail

admin::RouteGroup Routes(Pages pages, Web web) {
  return [pages = std::move(pages), web = std::move(web)](httpd::Router& t) { RouteChain(pages, web, t); };
}

}  // namespace tovanel::toolsweb
