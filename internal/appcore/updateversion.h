#pragma once
// The app's own reading of version texts: its build's alpha day, and later
// the updater's order of versions. Pure; any thread.
//
//   UpdateVersion::Split("v1.2.3-beta.1+x")       // core 1 2 3, pre-release "beta" "1"
//   UpdateVersion::IsAlpha("0.5.0-alpha.20260301")   // true
//   UpdateVersion::AlphaBuilt("0.5.0-alpha.20260301.2")  // 2026-03-01T00:00:00Z

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/time.h"

namespace tovanel::appcore {

struct ParsedVersion {
  std::vector<int64_t> core{};            // one or more numbers
  std::vector<std::string> prerelease{};  // identifiers, none for a release
  friend bool operator==(const ParsedVersion&, const ParsedVersion&) = default;
};

struct UpdateVersion {
  // The version a text stands for, or none: trimmed, one leading "v" dropped,
  // build text after "+" ignored, the first "~" read as "-", and a
  // development tail "<count>-g<hex>" counted as no pre-release.
  static std::optional<ParsedVersion> Split(std::string_view text);

  // A version whose first pre-release identifier is exactly "alpha".
  static bool IsAlpha(std::string_view text);

  // Midnight UTC of the day an alpha version names in its second identifier
  // (yyyyMMdd), or none.
  static std::optional<base::Time> AlphaBuilt(std::string_view text);
};

}  // namespace tovanel::appcore
