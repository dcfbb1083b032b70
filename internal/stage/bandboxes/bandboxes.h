#pragma once
// The band's own stage boxes, as the band-cables page edits them. Which
// boxes the band brings is kept in the band file (`brought` of its stage
// boxes); where a brought box stands is kept on the current venue's
// floorplan, as the drop on its port and place, so the room's plan and the
// band's stage plot show it in one place. The page's first-time notice,
// once seen, is kept on the floorplan too.
//
//   auto box = stage::bandboxes::SetBrought(svc, "B", 2, true);   // the band brings B2
//   auto err = stage::bandboxes::PlaceBandBox(svc, "B", 2, 1.5, 0.5);  // 1.5 m across, 0.5 m in
//   err = stage::bandboxes::SeenNotice(svc, "band-cables");
//
// The band file changes through Service::Edit, the floorplan through
// Venues::EditFloorplan; a refusal or a failed save keeps both as they were.

#include <cstdint>
#include <string_view>

#include "internal/band/file.h"
#include "internal/base/error.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::bandboxes {


// Marks the band's box on the AES50 port (any case, spaces around it) at
// the place (below 1: 1) as brought or not, and answers a copy of it. A box
// only the floorplan has joins the band file first, with the plan's boxes
// of that port up to it, none of them brought.
base::Result<band::StageBox> SetBrought(const Service& svc, std::string_view port, int64_t place, bool brought);

// Puts the brought box on that port and exact place at x, y metres of the
// stage plot: its drop on the current floorplan moves there, or a new drop
// is made from the box.
base::Error PlaceBandBox(const Service& svc, std::string_view port, int64_t place, double xm, double ym);

// Notes on the current floorplan that the notice (only "band-cables" is
// one) was seen; without a venue list there is nowhere to note it, and
// nothing happens.
base::Error SeenNotice(const Service& svc, std::string_view name);

}  // namespace tovanel::stage::bandboxes
