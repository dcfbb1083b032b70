// The release list comes from the update service unsigned.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/semver/semver.h"
#include "internal/updates/feed.h"

// Bytes that ParseReleases refuses should give an empty list rather than a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovanel;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto rs = updates::ParseReleases(in);
  for (const auto& r : rs) {
    // A trap is a crash the fuzzer records: a listed release must have a version that semver can
    // read.
    if (!semver::Parse(r.Version)) __builtin_trap();
    for (const auto& item : r.Items) {
      if (item.Version != r.Version) __builtin_trap();
    }
  }
  if (!rs.empty()) (void)updates::Since(rs, rs.front().Version, rs.back().Version);
  return 0;
}
