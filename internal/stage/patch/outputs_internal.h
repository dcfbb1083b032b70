#pragma once
// What the output operations share (this package's outputs*.cpp only).

#include "internal/assistant/service.h"
#include "internal/stage/service.h"

namespace tovanel::stage::patch::outputs_detail {

// Every output operation reads the console's values through the change
// service's state cache.
inline bool Ready(const Service& svc) { return svc.Assistant && svc.Assistant->Cache; }

}  // namespace tovanel::stage::patch::outputs_detail
