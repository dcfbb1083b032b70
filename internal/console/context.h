#pragma once
// What a caller hands every console operation: the house kit's context, a
// stop and an optional deadline (internal/base/context.h).

#include "internal/base/context.h"

namespace tovanel::console {

using Context = base::Context;
using base::ErrDeadlineExceeded;

}  // namespace tovanel::console
