#pragma once
// The console changes that put a room correction on a strip's EQ: its six
// parametric bands from the correction (the rest neutral), both shelves
// flat and the EQ switched in. Used to put a venue's saved tuning back.
//
//   auto changes = stage::views::CorrectionChanges(tuning.EQ, tuning.Strip);
//   auto applied = svc.Apply(ctx, reason, changes);

#include <string_view>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/stage/floor/venue.h"

namespace tovanel::stage::views {

// Always 21 changes, in the strip's parameter order (frequency, gain, Q of
// bands 1 to 6, then the shelves and the switch); bands after the sixth are
// left out. An empty strip means /main/1. Reads nothing from the console.
std::vector<assistant::SetRequest> CorrectionChanges(const std::vector<floor::EQBand>& bands, std::string_view strip);

}  // namespace tovanel::stage::views
