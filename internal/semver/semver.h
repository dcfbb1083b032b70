#pragma once
// Version texts: the engine's own build version, the update feed's, a Linux
// package's and what the app reports after an install.
//
//   auto v = semver::Parse("v0.5.0-beta.2+build.7");   // numbers 0 5 0, pre-release beta 2
//   v->String();                                       // "0.5.0-beta.2"
//   semver::Compare("0.4.8", "0.4.8-12-gabc123");      // 0: a development tail is the release
//   semver::Compare("1.2.3-rc1", "1.2.3-beta2");       // +1
//
// Accepted forms: one leading lower-case "v", build metadata after "+"
// (ignored), a Debian-style "~" before the pre-release (read as "-"), and
// the development tail "-<commits>-g<hex commit>" of a build between
// releases (dropped). Every function is pure and safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovanel::semver {

struct Version {
  // The dotted release numbers in order, at least one (1.2 has two).
  std::vector<int64_t> Numbers;
  // The pre-release identifiers in order; empty for a release.
  std::vector<std::string> Prerelease;

  // The normal form: numbers joined by ".", then "-" and the identifiers
  // joined by "." when there are any. Neither "v", build metadata nor a
  // development tail comes back, and "~" comes back as "-".
  std::string String() const;

  friend bool operator==(const Version&, const Version&) = default;
};

// The version a text stands for, or nothing when it is no version (V1.2,
// 1.2.x, 1..2, "").
std::optional<Version> Parse(std::string_view text);

// Orders two texts: -1, 0 or +1. A version orders after any text that is
// not one; two texts that are not versions are equal. Missing release
// numbers count as 0 (1.2 equals 1.2.0), and a release orders after its
// pre-releases (1.2.3 after 1.2.3-beta).
int Compare(std::string_view a, std::string_view b);

namespace detail {
// Orders two pre-release identifiers: letters first (as bytes, so Beta
// before alpha), then the digits after them as a number (none counts as -1,
// so beta before beta0 and 20260115 before alpha). Identifiers of any other
// shape are ordered as whole byte strings.
int ComparePart(std::string_view a, std::string_view b);
}  // namespace detail

}  // namespace tovanel::semver
