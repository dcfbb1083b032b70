#pragma once
// Small helpers the floorplan's sources share.

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/text.h"

namespace tovanel::stage::floorplan_detail {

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

}  // namespace tovanel::stage::floorplan_detail
