/*
 * Table tests for parsing, printing and ordering version texts. Accepted texts are checked for
 * their numbers, identifiers and printed form, and a separate list holds refused ones. The
 * ordering tests run each pair both ways round, so one row also proves that swapping the texts
 * flips the sign.
 */
#include "internal/semver/semver.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tovanel::semver {
namespace {

TEST(Parse, ReadsAndPrints) {
  struct Case {
    std::string in;
    std::vector<int64_t> numbers;
    std::vector<std::string> pre;
    std::string printed;
  };
  // The rows with gabc123 and gABC show that a development tail needs lower-case hex: the second
  // stays as the identifier 12-gABC. "1.2-" has nothing after its dash and reads as a release.
  const Case cases[] = {
      {"v1.2.3", {1, 2, 3}, {}, "1.2.3"},
      {"  0.4.8\n", {0, 4, 8}, {}, "0.4.8"},
      {"1.02.3+build.7", {1, 2, 3}, {}, "1.2.3"},
      {"1.0~beta.2", {1, 0}, {"beta", "2"}, "1.0-beta.2"},
      {"0.4.8-12-gabc123", {0, 4, 8}, {}, "0.4.8"},
      {"0.4.8-12-gABC", {0, 4, 8}, {"12-gABC"}, "0.4.8-12-gABC"},
      {"0.5.0-alpha.20260115", {0, 5, 0}, {"alpha", "20260115"}, "0.5.0-alpha.20260115"},
      {"1.2-", {1, 2}, {}, "1.2"},
      {"1.2.3.4", {1, 2, 3, 4}, {}, "1.2.3.4"},
      {"7", {7}, {}, "7"},
      // Only the first "~" becomes "-"; identifiers keep what they hold.
      {"1.0~rc~1", {1, 0}, {"rc~1"}, "1.0-rc~1"},
      {"1.0-beta-2", {1, 0}, {"beta-2"}, "1.0-beta-2"},
      {"1.0-a..b", {1, 0}, {"a", "", "b"}, "1.0-a..b"},
      {"9223372036854775807", {9223372036854775807}, {}, "9223372036854775807"},
      {"00000000000000000000001.0", {1, 0}, {}, "1.0"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    // ASSERT and not EXPECT, because the lines below dereference v.
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(v->Numbers, c.numbers) << c.in;
    EXPECT_EQ(v->Prerelease, c.pre) << c.in;
    EXPECT_EQ(v->String(), c.printed) << c.in;
  }
}

TEST(Parse, RefusesWhatIsNoVersion) {
  // "vv1.2" loses just one v, "+1.2" and "-1.2" leave an empty release part, and the blank in "1.2
  // .3" is out of reach of trimming. 9223372036854775808 is one more than int64_t holds.
  for (const char* in : {"V1.2", "1.2.x", "1..2", "", "   ", "v", "vv1.2", ".1", "1.", "+1.2", "-1.2",
                         "1.2 .3", "9223372036854775808", "1.٣", "beta", "next"}) {
    EXPECT_FALSE(Parse(in)) << in;
  }
}

TEST(Compare, Orders) {
  struct Case {
    std::string a, b;
    int want;
  };
  // The two longest alpha numbers don't fit int64_t, so their row holds only while digits are
  // compared as text. In "beta-2" against "beta.2" the first identifiers already differ, "beta-2"
  // and "beta", and the rest is not reached.
  const Case cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"1.2.3", "1.2.3-beta", 1},
      {"1.2.3-beta2", "1.2.3-beta10", -1},
      {"1.2.3-rc1", "1.2.3-beta2", 1},
      {"1.2.3-1", "1.2.3-alpha", -1},
      {"1.2.3-beta-2", "1.2.3-beta.2", 1},
      {"1.2.3-beta", "1.2.3-beta.1", -1},
      {"1.2.3-beta", "1.2.3-beta0", -1},
      {"1.2.3-Beta", "1.2.3-alpha", -1},
      {"1.0~beta.2", "1.0-beta.2", 0},
      {"0.4.8-12-gabc123", "0.4.8", 0},
      {"v0.5.0+7", "0.5.0", 0},
      {"0.5.0-alpha.20260115", "0.5.0-alpha.20260116", -1},
      {"0.5.0-alpha.99999999999999999999999", "0.5.0-alpha.100000000000000000000000", -1},
      {"0.5.0-alpha.007", "0.5.0-alpha.7", 0},
      {"nonsense", "also nonsense", 0},
      {"1.0", "nonsense", 1},
      {"", "0.0.1", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " against " << c.b;
    EXPECT_EQ(Compare(c.b, c.a), -c.want) << c.b << " against " << c.a;
  }
}

TEST(ComparePart, LettersThenDigits) {
  struct Case {
    std::string a, b;
    int want;
  };
  // Calling ComparePart directly allows "a.b", which Parse would have split at the dot.
  const Case cases[] = {
      {"beta", "beta0", -1}, {"beta2", "beta10", -1}, {"20260115", "alpha", -1}, {"Beta", "alpha", -1},
      {"rc1", "rc01", 0},    {"", "0", -1},           {"beta-2", "beta", 1},     {"a.b", "a", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::ComparePart(c.a, c.b), c.want) << c.a << " against " << c.b;
    EXPECT_EQ(detail::ComparePart(c.b, c.a), -c.want) << c.b << " against " << c.a;
  }
}

}  // namespace
}  // namespace tovanel::semver
