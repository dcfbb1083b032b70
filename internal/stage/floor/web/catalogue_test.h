#pragma once
// The engine's own gear catalogue and a units setting of its own on a
// floor context, as the engine wires them, for the route tests that place
// gear, print the room's cables or choose the units.

#include <memory>
#include <string_view>

#include "internal/admin/settings.h"
#include "internal/stage/bandboxes/web/gear.h"
#include "internal/stage/floor/web/web.h"

namespace tovanel::stage::floorweb {

inline Context WithCatalogue(Context c) {
  c.GearLinks = bandboxesweb::GearLinks;
  c.PlotKinds = bandboxesweb::PlotKinds;
  c.HandOverGear = bandboxesweb::HandOverGear;
  c.SetUnits = [s = std::make_shared<admin::Settings>()](httpd::ResponseWriter& w, httpd::Request& r,
                                                         std::string_view units) { s->SetUnits(w, r, units); };
  return c;
}

}  // namespace tovanel::stage::floorweb
