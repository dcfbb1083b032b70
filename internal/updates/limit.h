#pragma once
// The feed read of a check or roll-back (45 s) and the helper's health check
// (90 s) end on a time limit: base::LimitedStop.

#include "internal/base/limit.h"

namespace tovanel::updates {

using base::LimitedStop;

}  // namespace tovanel::updates
