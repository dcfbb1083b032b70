#pragma once
// The words every door says while the console, back after being away, is
// read again: one sentence, so a page, a plan and the assistant agree.
//
//   if (!ready.Complete && state::ReadAfterAWhole(cache)) return state::ReadAgainWords(ready.Percent);

#include <string>

#include "internal/state/cache.h"

namespace tovanel::state {

// Whether a whole read has ended before: an unfinished read then is the
// console come back from a restart or an outage, whose values may no longer
// be the copy's, rather than the first read. A read that failed (the console
// off when the engine started) still sets the time of the last read, yet
// left nothing to doubt: the read after it is the first.
inline bool ReadAfterAWhole(const Cache& cache) { return cache.EverWhole(); }

inline std::string ReadAgainWords(int percent) {
  return "The console came back and is being read again (" + std::to_string(percent) +
         "%): nothing is planned on what it held before it went away; try again in a moment";
}

}  // namespace tovanel::state
