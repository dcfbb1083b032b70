/*
 * Runs the case-insensitive comparison over a table of string pairs and asks the letter classes
 * about single code points.
 */
#include "internal/base/unicode.h"

#include <gtest/gtest.h>

namespace tovanel::base {
namespace {

TEST(Unicode, EqualFold) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"Lead Boost", "LEAD BOOST", true}, {"Ærø", "ærø", true},  {"ΣΊΣΥΦΟΣ", "σίσυφος", true},
      {"Straße", "STRASSE", false},       {"k", "\u212a", true},  {"ab", "abc", false},
      {"", "", true},                     {"\xff", "\xff", true}, {"\xff", "\xfe", false},
      {"a\u212a", "AK", true},            {"@[", "`{", false},     {"Kick 1", "KICK 2", false},
      {"Bass\xff", "BASS\xff", true},     {"ünd", "ÜND", true},    {"x", "\u212a", false},
  };
  // The pair that starts with @ differs by 32 in both characters, as A and a do, so it fails if
  // folding reaches beyond the letters.
  for (const auto& c : cases) EXPECT_EQ(EqualFoldUnicode(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(Unicode, LetterClasses) {
  EXPECT_TRUE(IsLetter(U'å'));
  EXPECT_TRUE(IsLetter(U'Ж'));
  EXPECT_FALSE(IsLetter(U'1'));
  EXPECT_FALSE(IsLetter(U'\''));
  EXPECT_TRUE(IsUpperLetter(U'Å'));
  EXPECT_FALSE(IsUpperLetter(U'å'));
  EXPECT_TRUE(IsLowerLetter(U'ß'));
  EXPECT_FALSE(IsLowerLetter(U'ǅ')) << "title case is neither";
  // One past the last code point, 0x10FFFF, which gets the unassigned category.
  EXPECT_FALSE(IsLetter(0x110000));
}

}  // namespace
}  // namespace tovanel::base
