#pragma once
// The routes of one band source: POST /api/stage/source/edit and
// edit/undo, POST /api/stage/source/color, GET /api/stage/sourcegroups.

#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

struct Pages;

void RouteSourceEdit(const Pages& pages, const Web& web, httpd::Router& t);

}  // namespace tovanel::stageweb
