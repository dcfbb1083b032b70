#pragma once
// Whether a plan may be made on the engine's copy of the console now. Every
// plan a page, a button or a link asks for (a GO or a step, a song's lead, a
// mix freed or a group set up) asks this first, in one place, so none is
// made on values the console may no longer hold.
//
//   if (base::Error err = stage::PlanReadiness(svc.Assistant->Cache.get())) return std::unexpected(err);

#include <string>

#include "internal/base/error.h"
#include "internal/state/cache.h"
#include "internal/state/readagain.h"

namespace tovanel::stage {

// The console came back after being away and its copy is being read again.
inline const base::Error ErrReadingAgain = base::NewError("the console is being read again");

// Nothing once the copy holds the whole console (or without a copy).
// While the first read runs: "Still reading the console (42%): try again
// in a moment". While the console is read again after it came back (a
// restart may have left it other values than the copy's, and a plan on the
// copy would put back what the restart cleared): "The console came back and
// is being read again (42%): nothing is planned on what it held before the
// restart; try again in a moment", wrapping ErrReadingAgain.
inline base::Error PlanReadiness(const state::Cache* cache) {
  if (cache == nullptr) return {};
  const state::Readiness ready = cache->Readiness();
  if (ready.Complete) return {};
  const std::string percent = std::to_string(ready.Percent) + "%";
  if (!state::ReadAfterAWhole(*cache)) {
    return base::NewError("Still reading the console (" + percent + "): try again in a moment");
  }
  return base::WrapMessage(state::ReadAgainWords(ready.Percent), ErrReadingAgain);
}

}  // namespace tovanel::stage
