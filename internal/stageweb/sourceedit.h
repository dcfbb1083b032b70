#pragma once
// The routes of one band source: POST /api/stage/source/edit and
// edit/undo, POST /api/stage/source/color, GET /api/stage/sourcegroups.

#include "internal/admin/server.h"

namespace tovanel::stageweb {

struct Pages;

void RouteSourceEdit(const Pages& pages, admin::Server& srv, httpd::Router& t);

}  // namespace tovanel::stageweb
