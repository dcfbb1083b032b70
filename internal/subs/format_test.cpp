/*
 * Pins down the event forms with tables of inputs and expected results. Most rows are near misses
 * that must come back unchanged, so a rule that is loosened shows up here.
 */
#include "internal/subs/format.h"

#include <gtest/gtest.h>

namespace tovanel::subs {
namespace {

// Covers the limits of the "$" rule: last segment only, one "$" only, and at least one character
// after it. Short input such as "" and "/" must pass through as well.
TEST(NormalizePath, Table) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : {
           Case{"/ch/1/$solo", "/ch/1/solo"},
           Case{"/ch/1/solo", "/ch/1/solo"},
           Case{"/ch/1/$", "/ch/1/$"},
           Case{"/$x", "/x"},
           Case{"/ch/$1/fdr", "/ch/$1/fdr"},  // only the last segment
           Case{"/ch/1/$$a", "/ch/1/$a"},     // one "$" only
           Case{"$solo", "$solo"},            // no "/"
           Case{"", ""},
           Case{"/", "/"},
       }) {
    EXPECT_EQ(NormalizePath(c.in), c.want) << c.in;
  }
}

// The third argument may be of any type, as "sfs" shows. Two or four arguments, or the same tags
// in another order, leave the message whole.
TEST(CompactForm, OnlyThreeArgumentsBeginningSF) {
  struct Case {
    osc::Message in;
    osc::Message want;
  };
  for (const Case& c : {
           Case{{"/ch/1/fdr", "sff", {std::string("-6.0"), 0.5f, -6.0f}}, {"/ch/1/fdr", "f", {-6.0f}}},
           Case{{"/ch/1/mute", "sfi", {std::string("ON"), 1.0f, int32_t{1}}}, {"/ch/1/mute", "i", {int32_t{1}}}},
           Case{{"/ch/1/mute", "i", {int32_t{1}}}, {"/ch/1/mute", "i", {int32_t{1}}}},
           Case{{"/x", "sfs", {std::string("a"), 1.0f, std::string("b")}}, {"/x", "s", {std::string("b")}}},
           Case{{"/x", "sf", {std::string("a"), 1.0f}}, {"/x", "sf", {std::string("a"), 1.0f}}},
           Case{{"/x", "fsf", {1.0f, std::string("a"), 1.0f}}, {"/x", "fsf", {1.0f, std::string("a"), 1.0f}}},
           Case{{"/x", "sffi", {std::string("a"), 1.0f, 2.0f, int32_t{3}}},
                {"/x", "sffi", {std::string("a"), 1.0f, 2.0f, int32_t{3}}}},
           Case{{"/x", "", {}}, {"/x", "", {}}},
       }) {
    EXPECT_EQ(CompactForm(c.in), c.want) << c.in.String();
  }
}

TEST(FormatName, Table) {
  EXPECT_EQ(FormatName(Format::kCompact), "compact");
  EXPECT_EQ(FormatName(Format::kFull), "full");
  // Format{} has the value 0, which is neither enumerator, and must still read as full.
  EXPECT_EQ(FormatName(Format{}), "full");
}

}  // namespace
}  // namespace tovanel::subs
