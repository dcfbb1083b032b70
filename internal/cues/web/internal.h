#pragma once
// What the cue pages share with their tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/cues/cue.h"
#include "internal/cues/web/web.h"
#include "internal/golive/live/state.h"
#include "internal/serviceplan/service.h"
#include "internal/stage/goplan/goplan.h"

namespace tovanel::serviceplan {
class Store;
}

namespace tovanel::cues::web {

// The most groups and the most cues one search answers.
inline constexpr int64_t kMostFound = 50;

}  // namespace tovanel::cues::web
