/*
 * Checks version reading and ordering with tables of texts, one table per aspect: order, rejected
 * texts, cleaned form and identifiers. Failure messages carry the text, since the loops share
 * their expectations among rows.
 */
#include "internal/appcore/updateversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovanel::appcore {
namespace {

// want is compared for equality, so Compare must return exactly -1, 0 or 1, not just the right
// sign.
struct Order {
  const char* a;
  const char* b;
  int want;  // Compare(a, b)
};

// The rows cover each stage of Compare, from padding and missing numbers to identifier words and
// counts. "RC1" comes before "alpha" because capitals have lower byte values than small letters.
TEST(UpdateVersion, Order) {
  const std::vector<Order> cases = {
      {"1.2", "1.2.0", 0},
      {"1.2.0", "v1.2.0", 0},
      {" 1.2.0\n", "1.2.0+build.7", 0},
      {"1.10", "1.9", 1},
      {"2", "1.99.99", 1},
      {"1.2.3-5-gabc123", "1.2.3", 0},
      {"1.2.3-5-gABC123", "1.2.3", -1},
      {"1.2.3~rc1", "1.2.3-rc1", 0},
      {"1.2.3", "1.2.3-rc.1", 1},
      {"1.2.3-rc.1", "1.2.3-beta.9", 1},
      {"1.2.3-beta10", "1.2.3-beta2", 1},
      {"1.2.3-beta", "1.2.3-beta0", -1},
      {"1.2.3-alpha", "1.2.3-alpha.1", -1},
      {"1.2.3-alpha.1", "1.2.3-alpha.2", -1},
      {"1.2.3-1", "1.2.3-alpha", -1},
      {"1.2.3-RC1", "1.2.3-alpha", -1},
      {"1.0-x1y", "1.0-x1z", -1},
      {"1.2.3-", "1.2.3", 0},
      {"1.2.3-.", "1.2.3", 0},
      {"01.2", "1.2", 0},
      {"1.2.3-beta.2", "1.2.3-beta.2", 0},
      {"1.2.3-beta.2.1", "1.2.3-beta.2", 1},
      // A letter written composed or as a letter and its mark is one letter.
      {"1.0-b\u00e9ta2", "1.0-be\u0301ta2", 0},
      {"1.0-b\u00e9ta2", "1.0-b\u00e9ta10", -1},
      // Digits that are no ASCII digits count as no number.
      {"1.0-beta\u0661", "1.0-beta", 0},
      // Not versions: before every version, equal among themselves.
      {"", "0.0.1", -1},
      {"dev", "V1.0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateVersion::Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result, which catches a rule applied to one side
    // only.
    EXPECT_EQ(UpdateVersion::Compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    EXPECT_EQ(UpdateVersion::Newer(c.a, c.b), c.want == 1) << c.a << " vs " << c.b;
  }
}

// The rejected texts fail for different reasons: an empty core ("v", "-1", "+1"), an empty piece
// ("1..2", "1.", ".1"), a character that is no digit ("V1.0", "1.x"), or a number too large for
// int64_t.
TEST(UpdateVersion, TextsThatAreNoVersion) {
  const std::vector<std::string> none = {"",   "v",  "dev", "V1.0", "1..2", "1.",
                                         ".1", "1.x", "-1", "+1",   "12345678901234567890", " v "};
  for (const auto& t : none) {
    EXPECT_FALSE(UpdateVersion::IsVersion(t)) << t;
    EXPECT_FALSE(UpdateVersion::IsPrerelease(t)) << t;
    // " v " must keep its spaces, although Split trims before it parses.
    EXPECT_EQ(UpdateVersion::Clean(t), t) << "unchanged, not trimmed";
    EXPECT_EQ(UpdateVersion::Compare(t, "0.0.1"), -1) << t;
    // none[3] is "V1.0", not a version because only a small "v" is dropped. Inserting entries
    // before it changes which text the others are compared with.
    EXPECT_EQ(UpdateVersion::Compare(t, none[3]), 0) << t;
  }
  // The largest number that fits is still a version.
  EXPECT_TRUE(UpdateVersion::IsVersion("9223372036854775807.0"));
  // One more than the largest int64_t makes the whole text no version.
  EXPECT_FALSE(UpdateVersion::IsVersion("9223372036854775808.0"));
}

// Clean drops the pre-release and leading zeros but keeps every core number, so "1.2.3.4.5" stays
// whole. "1.2.3-" has a dash but no identifier and so counts as a release.
TEST(UpdateVersion, CleanAndPrerelease) {
  struct Case {
    const char* text;
    const char* clean;
    bool prerelease;
  };
  const std::vector<Case> cases = {
      {"1.2", "1.2", false},
      {" 1.2.0\n", "1.2.0", false},
      {"1.2.0+build.7", "1.2.0", false},
      {"v1.02.3-beta.1+x", "1.2.3", true},
      {"01.2", "1.2", false},
      {"1.2.3-5-gabc123", "1.2.3", false},
      {"1.2.3-5-gABC123", "1.2.3", true},
      {"1.2.3-", "1.2.3", false},
      {"1.2.3-.", "1.2.3", false},
      {"1.2.3~rc1", "1.2.3", true},
      {"1.2.3.4.5", "1.2.3.4.5", false},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(UpdateVersion::IsVersion(c.text)) << c.text;
    EXPECT_EQ(UpdateVersion::Clean(c.text), c.clean) << c.text;
    EXPECT_EQ(UpdateVersion::IsPrerelease(c.text), c.prerelease) << c.text;
  }
}

// Looks at Split's identifiers directly: later dashes stay inside an identifier, as in "alpha-2",
// and empty pieces vanish.
TEST(UpdateVersion, Identifiers) {
  struct Case {
    const char* text;
    std::vector<std::string> prerelease;
  };
  const std::vector<Case> cases = {
      {"1.0-alpha-2", {"alpha-2"}},
      {"1.2.3-5-gABC123", {"5-gABC123"}},
      {"1.2.3-rc..1.", {"rc", "1"}},
      {"1.2.3~rc~1", {"rc~1"}},  // only the first "~" reads as "-"
      {"1.2.3-beta.9+build-7", {"beta", "9"}},
  };
  for (const auto& c : cases) {
    auto v = UpdateVersion::Split(c.text);
    // ASSERT ends the test here, because the next line dereferences v.
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->prerelease, c.prerelease) << c.text;
  }
}

}  // namespace
}  // namespace tovanel::appcore
