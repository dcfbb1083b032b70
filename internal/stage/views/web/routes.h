#pragma once
// The route groups of this folder, each in a file of its own (its .cpp
// files only); Register puts them all on the table.

#include <memory>

#include "internal/httpd/httpd.h"
#include "internal/httpd/router.h"
#include "internal/stage/views/web/web.h"

namespace tovanel::stage::views::web {

using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);

// Registers h under pattern; every route holds the one shared context.
inline void On(httpd::Router& t, const std::shared_ptr<const Context>& c, const char* pattern, httpd::Marks marks, Handler h) {
  t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
}

// GET /api/stage/meters and /api/stage/meters/stream (stagemeters.cpp).
void RouteStageMeters(const std::shared_ptr<const Context>& c, httpd::Router& t);
// The front-of-house page's routes (frontofhouse.cpp).
void RouteFrontOfHouse(const std::shared_ptr<const Context>& c, httpd::Router& t);
// A musician's own mix page: GET /m/{token}, GET /api/me/{token}, POST
// set, rebalance, dismiss and ask under it, GET direct (me.cpp).
void RouteMe(const std::shared_ptr<const Context>& c, httpd::Router& t);
// House music from SD card 2: GET and POST /api/stage/house, POST cues, GET
// card and POST transport under it; from the Mac: GET and POST
// /api/stage/house/mac (house.cpp).
void RouteHouse(const std::shared_ptr<const Context>& c, httpd::Router& t);
void RouteMacHouse(const std::shared_ptr<const Context>& c, httpd::Router& t);

}  // namespace tovanel::stage::views::web
