#pragma once
// What the levels folder's source files share with each other and with the
// features built on them (.cpp files only).

#include <cmath>
#include <string>
#include <string_view>

namespace tovanel::stage::levels {

// Silence on the console, dB.
inline constexpr double kSilentDB = -144;
// A level at or below this does not reach anywhere.
inline constexpr double kUnheardDB = -100;

// v to 0.1, halves away from zero; minus zero is zero.
inline double tenth(double v) {
  const double r = std::round(v * 10) / 10;
  return r == 0 ? 0.0 : r;
}

// The number after prefix at the start of path, or -1.
int numberAfter(std::string_view path, std::string_view prefix);

}  // namespace tovanel::stage::levels
