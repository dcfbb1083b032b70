#pragma once
// The words every door says while the console, back after being away, is
// read again: one sentence, so a page, a plan and the assistant agree.
//
//   if (!ready.Complete && state::ReadAfterAWhole(cache)) return state::ReadAgainWords(ready.Percent);

#include <string>

#include "internal/state/cache.h"

namespace tovanel::state {

// Whether a read has ended that brought the console's values: an unfinished
// read then is the console come back from a restart or an outage, whose
// values may no longer be the copy's, rather than the first read. A read
// that ended with nothing (a console off when the engine started) leaves
// the first read still to come; the copy it would doubt is empty.
inline bool ReadAfterAWhole(const Cache& cache) {
  const Stats st = cache.Stats();
  return !st.LastRead.IsZero() && st.Values > 0;
}

inline std::string ReadAgainWords(int percent) {
  return "The console came back and is being read again (" + std::to_string(percent) +
         "%): nothing is planned on what it held before the restart; try again in a moment";
}

}  // namespace tovanel::state
