#pragma once
// Everything of the show that plugs in, as one list of power loads: the
// players' and the playback rig's power needs, the gear on the stage plot
// (lighting rigs among it), the console, the band's stage boxes and the
// room's own gear on the current venue's floorplan. Each load carries its
// typical and peak draw, how that figure was found, whether the user should
// confirm it, and where it is in words.
//
//   auto got = stage::power::PowerLoads(svc);
//   if (!got) return got.error();
//   for (const power::Load& l : got->Loads) ...

#include <string>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/power/totals.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::power {


struct CollectedLoads {
  std::vector<tovanel::power::Load> Loads{};  // in the order the sources are walked
  band::File File{};                 // as read, plot gear without an id given one in memory
};

// The loads of the band file in use and the current venue's floorplan.
// Plot gear without an id is counted under the id ensureIDs gives it, in
// memory only: the ids its first save writes. Nothing is ever written.
// Errors: the band file's load.
base::Result<CollectedLoads> PowerLoads(const Service& svc);

}  // namespace tovanel::stage::power
