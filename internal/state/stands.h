#pragma once
// Whether a plan made ahead from the cache still stands: the cache holds
// the whole console now, as it did when the plan was made, and nothing
// the plan read moved since the mark taken before it read anything. A show
// that plans its next step ahead holds the mark and what it read, and at
// the press sends what it holds only while this says so.
//
//   const uint64_t mark = cache.MoveMark();     // before the plan reads
//   std::vector<std::string> reads = ...;       // every path the plan followed from
//   if (state::NothingReadMoved(cache, mark, reads)) ... send the plan held
//
// A cache that can't tell what moved since (more moved than it keeps track
// of) counts as moved everywhere.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/state/cache.h"

namespace tovanel::state {

// read says whether the plan followed from the path's value: for a plan
// that read whole kinds of path (every strip's name) as well as a list.
inline bool NothingReadMoved(const Cache& cache, uint64_t mark, const std::function<bool(std::string_view)>& read) {
  if (!cache.Readiness().Complete) return false;
  const std::optional<bool> moved = cache.MovedAny(mark, read);
  return moved && !*moved;
}

// The same for a plan that read exactly the paths listed.
inline bool NothingReadMoved(const Cache& cache, uint64_t mark, std::span<const std::string> reads) {
  return NothingReadMoved(cache, mark, [reads](std::string_view path) {
    return std::find(reads.begin(), reads.end(), path) != reads.end();
  });
}

}  // namespace tovanel::state
