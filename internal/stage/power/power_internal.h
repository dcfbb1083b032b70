#pragma once
// What the power folder's files share.

#include <functional>

#include "internal/base/error.h"

namespace tovanel::stage {

class Service;
struct Floorplan;

// Runs fn on the current venue's floorplan, its gear brought in step first,
// and saves the venue list when fn succeeds. Errors when there is no venue
// list, no current venue or no floorplan; else fn's or the save's.
base::Error editRoomGear(const Service& svc, const std::function<base::Error(Floorplan&)>& fn);

}  // namespace tovanel::stage
