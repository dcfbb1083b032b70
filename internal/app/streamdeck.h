#pragma once
// The Stream Deck routes over the live console's core: its macros, its
// band's singers, its service plans and its user controls.

#include "internal/admin/kit/routes.h"
#include "internal/app/web.h"

namespace tovanel::app {

admin::kit::RouteGroup StreamDeckFeature(const Web& web, const WebConsole& console);

}  // namespace tovanel::app
