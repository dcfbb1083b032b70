#pragma once
// What the service plans' and contacts' route files share (this folder's
// .cpp files only): a handler, its registration with the one context, and
// each file's group.

#include <memory>

#include "internal/httpd/router.h"
#include "internal/serviceplan/web/web.h"

namespace tovanel::serviceplan::web {

using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);

inline void On(httpd::Router& t, const std::shared_ptr<const Context>& c, const char* pattern, httpd::Marks marks, Handler h) {
  // A conflict is a bug of this folder's patterns; the server reports it
  // through RouteErrors.
  (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
}

void RouteServices(const std::shared_ptr<const Context>& c, httpd::Router& t);
void RouteContacts(const std::shared_ptr<const Context>& c, httpd::Router& t);
void RouteRundown(const std::shared_ptr<const Context>& c, httpd::Router& t);

}  // namespace tovanel::serviceplan::web
