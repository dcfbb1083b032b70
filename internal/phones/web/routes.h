#pragma once
// The phone reach routes (reach.cpp), which Register puts on the table
// after the pairing routes (pair.cpp): this room's .cpp files only.

#include "internal/admin/kit/routes.h"
#include "internal/phones/web/web.h"

namespace tovanel::phones::web {

// GET /api/phone-links, GET /api/phones/local, POST
// /api/phones/local/start, POST /api/tunnel/download.
void RouteReach(admin::kit::Routes<Context>& on);

}  // namespace tovanel::phones::web
