#pragma once
// Pieces of a planning session's start that stand on their own: the name
// its console shows to WING Edit and OSC apps, and the wrapper that keeps a
// session running when its listener can't start.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/app/runner.h"
#include "internal/base/error.h"
#include "internal/base/log.h"

namespace tovanel::app {

// Show names longer than this many characters are cut in a session's
// console name.
inline constexpr size_t kPlanningShowChars = 32;

// The session console's name: "<base> (Planning: <show>)" with every comma
// made a space. base is the live console's name (identity), or proxy_name
// when that is empty or white space; a show name over 32 characters is cut
// to its first 32, trimmed, followed by "…".
std::string PlanningName(std::string_view identity, std::string_view proxy_name, std::string_view show);

// A service that serves s and always ends without an error, so that the
// session's other services keep running; a failure that isn't the stop is
// logged as a warning and handed to failed.
Service Soft(Service s, std::function<void(const base::Error&)> failed, std::shared_ptr<base::Logger> log);

}  // namespace tovanel::app
