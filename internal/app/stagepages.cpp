/*
 * Turns one console's page hooks and the web side into what the floor and roster code takes: a
 * context, a naming rule for new places and a folder list. The edition is passed as a callable
 * that asks the settings each time it runs, so a later choice shows without building these again.
 */
#include "internal/app/stagepages.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/settings/web/web.h"
#include "internal/stage/bandboxes/web/gear.h"
#include "internal/stage/floor/firstplace.h"
#include "internal/stage/roster/bandhome.h"
#include "internal/stage/service.h"

namespace tovanel::app {

// The Edition and SetUnits lambdas keep their own copy of the settings pointer, not a reference to
// web, and need it non-null when they run.
stage::floor::web::Context FloorLibOf(const StagePages& pages, const StageWeb& web) {
  return {.Stage = pages.Stage,
          .Log = web.Log,
          .Console = pages.Console,
          .GearLinks = pages.GearLinks,
          .PlotSaved = pages.PlotSaved,
          .Shared = pages.Shared,
          .Gigs = {.Services = pages.Services, .Events = pages.Events, .Lineup = pages.Lineup, .clock = pages.clock},
          .Edition = [s = web.Settings] { return s->CurrentEdition(); },
          .PlotKinds = stage::bandboxes::web::PlotKinds,
          .HandOverGear = stage::bandboxes::web::HandOverGear,
          .SetUnits = [s = web.Settings](httpd::ResponseWriter& w, httpd::Request& r,
                                         std::string_view units) { settings::web::SetUnits(*s, w, r, units); },
          .LargeBodies = web.LargeBodies};
}

stage::floor::NewPlace NewPlaceOf(std::shared_ptr<const StagePages> p, const StageWeb& web) {
  return {.Console =
              [p = std::move(p)] {
                // Calling an empty std::function throws, so an unset hook gives "" here, the same
                // answer as no console connected.
                if (!p->Console) return std::string();
                auto c = p->Console();
                return c ? c->Name : std::string();
              },
          .Edition = [s = web.Settings] { return s->CurrentEdition(); },
          .Log = web.Log};
}

std::vector<std::string> BandRoots(const StagePages& p, const StageWeb& web, const stage::Service& svc) {
  // Reads through web.Settings at once, so it must be set before this call.
  return stage::roster::BandRoots({.BandFor = p.BandFor, .Config = web.Settings->Store, .BandsDir = p.BandsDir}, svc);
}

}  // namespace tovanel::app
