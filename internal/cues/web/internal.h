#pragma once
// What the cue pages share with their tests: the Go panel the preview plans
// with, and the preview's planner of one cue.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/cues/cue.h"
#include "internal/serviceplan/golive.h"
#include "internal/serviceplan/service.h"
#include "internal/stage/golive/golive.h"
#include "internal/cues/web/web.h"

namespace tovanel::serviceplan {
class Store;
}

namespace tovanel::cues::web {

// The most groups and the most cues one search answers.
inline constexpr int64_t kMostFound = 50;

// The service whose Go panel is in use now: today's (the store's clock),
// else the first dated today or later, else the last one; none without
// services or when the plans can't be read.
std::optional<serviceplan::Service> PanelService(serviceplan::Store& plans);

// Whether the console reports the card that plays house music.
bool HasHouseCard(const stage::Service& svc);

}  // namespace tovanel::cues::web
