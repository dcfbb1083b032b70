#pragma once
// What the rebalance folder's source files share (this folder's .cpp files only).

#include "internal/base/error.h"
#include "internal/stage/errors.h"
#include "internal/stage/levels/levels_internal.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::rebalance {


// ErrRebalanceNeeds without a change service on a state cache.
base::Error rebalanceNeeds(const Service& svc);

}  // namespace tovanel::stage::rebalance
