#pragma once
// What the OSC fuzz targets call the same message after a round trip: equal
// in every part, a NaN argument matching a NaN of the same type.

#include <cmath>
#include <cstddef>
#include <variant>

#include "internal/osc/osc.h"

namespace tovanel::osc {

inline bool SameValue(const Value& a, const Value& b) {
  if (auto* x = std::get_if<float>(&a)) {
    auto* y = std::get_if<float>(&b);
    return y != nullptr && (std::isnan(*x) ? std::isnan(*y) : *x == *y);
  }
  if (auto* x = std::get_if<double>(&a)) {
    auto* y = std::get_if<double>(&b);
    return y != nullptr && (std::isnan(*x) ? std::isnan(*y) : *x == *y);
  }
  return a == b;
}

inline bool SameMessage(const Message& a, const Message& b) {
  if (a.Address != b.Address || a.Tags != b.Tags || a.Args.size() != b.Args.size()) return false;
  for (size_t i = 0; i < a.Args.size(); ++i) {
    if (!SameValue(a.Args[i], b.Args[i])) return false;
  }
  return true;
}

}  // namespace tovanel::osc
