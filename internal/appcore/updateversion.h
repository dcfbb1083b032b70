#pragma once
// The app's own reading of version texts: its build's alpha day and the
// updater's order of versions (app versions against the feed's, the
// system's against an update's least one). Pure; any thread.
//
//   UpdateVersion::Split("v1.2.3-beta.1+x")       // core 1 2 3, pre-release "beta" "1"
//   UpdateVersion::Compare("1.2", "1.2.0")        // 0
//   UpdateVersion::Newer("1.2.3", "1.2.3-rc.1")   // true
//   UpdateVersion::Clean("v1.02.3-beta.1+x")      // "1.2.3"
//   UpdateVersion::IsAlpha("0.5.0-alpha.20260301")   // true
//   UpdateVersion::AlphaBuilt("0.5.0-alpha.20260301.2")  // 2026-03-01T00:00:00Z
//
// The order is semantic versioning's in outline, with its own rules: any
// number of core numbers (a missing one is 0), a development tail
// "<count>-g<hex>" ranking as the release it follows, and identifiers that
// compare by their leading word and then by the number after it ("beta"
// before "beta0", "beta2" before "beta10"). A text that is no version ranks
// before every version and equal to every other such text.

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

  // 1 when a is the later version, -1 when b is, 0 when they rank equal.
  static int Compare(std::string_view a, std::string_view b);
  // Whether a is later than b.
  static bool Newer(std::string_view a, std::string_view than);
  // The core numbers joined by "." without leading zeros; a text that is no
  // version comes back as it is.
  static std::string Clean(std::string_view text);
  static bool IsVersion(std::string_view text);
  // A version with at least one pre-release identifier.
  static bool IsPrerelease(std::string_view text);

  // A version whose first pre-release identifier is exactly "alpha".
  static bool IsAlpha(std::string_view text);

  // Midnight UTC of the day an alpha version names in its second identifier
  // (yyyyMMdd), or none.
  static std::optional<base::Time> AlphaBuilt(std::string_view text);
};

}  // namespace tovanel::appcore
