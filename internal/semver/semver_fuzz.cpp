// Version texts come from the update feed, the release list, package files
// and the app's reports.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/semver/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto v = tovanel::semver::Parse(in);
  if (v) (void)v->String();
  if (tovanel::semver::Compare(in, in) != 0) __builtin_trap();
  // Two versions from one input: ordering must be antisymmetric.
  size_t half = size / 2;
  std::string_view a = in.substr(0, half), b = in.substr(half);
  if (tovanel::semver::Compare(a, b) != -tovanel::semver::Compare(b, a)) __builtin_trap();
  return 0;
}
