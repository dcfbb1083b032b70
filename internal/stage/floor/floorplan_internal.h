#pragma once
// Small helpers the floorplan's sources share.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/clock.h"
#include "internal/base/ids.h"
#include "internal/base/text.h"

namespace tovanel::stage::floor::floorplan_detail {

// Characters as people count them: every byte that does not continue a
// UTF-8 sequence starts one.
inline size_t Chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Rounded to 1/unit, halves away from zero.
inline double RoundTo(double v, double unit) { return std::round(v * unit) / unit; }

inline std::string Trim(std::string_view s) { return std::string(base::TrimSpace(s)); }

// A gear or stage box id "<prefix><n>": n from the clock's nanoseconds in
// the second, as these ids always were, but never at or below the list's
// mark (base::NextID), so a removed piece's id is never given again.
inline std::string TimedID(std::string_view prefix, int64_t& mark, base::Clock* clock,
                           const std::function<bool(std::string_view)>& taken) {
  const int64_t from = base::ClockOr(clock).Now().UnixNano() % 1000000000;
  mark = std::max(mark, from - 1);
  return base::NextID(prefix, mark, taken);
}

}  // namespace tovanel::stage::floor::floorplan_detail
