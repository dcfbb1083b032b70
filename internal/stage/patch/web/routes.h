#pragma once
// The patch routes' groups, each in a file of its own (this folder's .cpp
// files only); Register puts every group on the table.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/httpd/httpd.h"
#include "internal/httpd/router.h"
#include "internal/stage/patch/web/web.h"

namespace tovanel::stage::patch::web {

using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);

// Registers h under pattern; every route holds the one shared context.
inline void On(httpd::Router& t, const std::shared_ptr<const Context>& c, const char* pattern, httpd::Marks marks, Handler h) {
  t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
}

// GET /api/stage/sockets (sockets.cpp).
void RouteSockets(const std::shared_ptr<const Context>& c, httpd::Router& t);
// POST /api/stage/boxes/console(/undo), /api/stage/sc/switches (boxes.cpp).
void RouteBoxes(const std::shared_ptr<const Context>& c, httpd::Router& t);
// POST /api/stage/assign(/undo), POST /api/stage/sockets, POST
// /api/stage/floorplan/cable, GET and POST /api/stage/floorplan/repatch
// (assign.cpp).
void RouteAssign(const std::shared_ptr<const Context>& c, httpd::Router& t);
// GET /api/stage/outputs, POST plan, assign, label and confirm under it
// (outputs.cpp).
void RouteOutputs(const std::shared_ptr<const Context>& c, httpd::Router& t);
// A follow query ("A.3:B.5,A.4:B.6"): socket now → socket before; pieces
// without a colon or with nothing on one side are skipped, nothing trimmed.
std::map<std::string, std::string> FollowParam(std::string_view text);

}  // namespace tovanel::stage::patch::web
