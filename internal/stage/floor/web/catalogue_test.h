#pragma once
// The engine's own gear catalogue and a units setting of its own on a
// floor context, as the engine wires them, for the route tests that place
// gear, print the room's cables or choose the units.

#include <memory>
#include <string_view>

#include "internal/settings/current.h"
#include "internal/settings/web/web.h"
#include "internal/stage/bandboxes/web/gear.h"
#include "internal/stage/floor/web/web.h"

namespace tovanel::stage::floor::web {

inline Context WithCatalogue(Context c) {
  c.GearLinks = bandboxes::web::GearLinks;
  c.PlotKinds = bandboxes::web::PlotKinds;
  c.HandOverGear = bandboxes::web::HandOverGear;
  c.SetUnits = [s = std::make_shared<settings::Current>()](httpd::ResponseWriter& w, httpd::Request& r,
                                                           std::string_view units) {
    settings::web::SetUnits(*s, w, r, units);
  };
  return c;
}

}  // namespace tovanel::stage::floor::web
