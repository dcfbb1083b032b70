#pragma once
// The core of More me, Less me, More of and Reset on one person's monitor
// mix, as the musician's own link here takes it from rebalance's routes
// (this package's .cpp files and tests only).

#include "internal/stage/rebalance/web/web.h"

namespace tovanel::stageweb::detail {

using stage::rebalanceweb::MixGuard;
using stage::rebalanceweb::MixRebalance;
using stage::rebalanceweb::MixRebalanceReq;
using stage::rebalanceweb::ReadMixRebalance;

}  // namespace tovanel::stageweb::detail
