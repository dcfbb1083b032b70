#include "internal/base/shellmatch.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/base/text.h"

namespace tovanel::base {
namespace {

TEST(MatchShell, Rules) {
  struct Case {
    std::string_view pattern, name;
    bool want;
  };
  const Case cases[] = {
      {"gtr*", "gtr.l", true},
      {"gtr", "gtr.l", false},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"*kick*", "kick in", true},
      {"k?ck", "kick", true},
      {"k?ck", "kck", false},
      {"?", "\xC3\xA9", true},        // one character, two bytes
      {"??", "\xE2\x82\xAC", false},  // one character, three bytes
      {"*??", "\xE2\x82\xAC", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[\\]]", "]", true},
      {"[*]", "*", true},
      {"[*]", "a", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a]", "a]", true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},  // [à-ÿ] holds é
      // A star and a question mark never take a "/"; a class may.
      {"*", "a/b", false},
      {"a?b", "a/b", false},
      {"a[^x]b", "a/b", true},
      {"a*/b*", "abc/bcd", true},
      // A later place for a star's run is found, not just the first.
      {"*a[^x]*", "aa/", true},
      // Plain text is the name itself, byte for byte.
      {"Src 1", "Src 1", true},
      {"Src 1", "Src 10", false},
      {"Src 1", "src 1", false},
      {"a/b", "a/b", true},
      {"\xC3", "\xC3", true},  // a lone lead byte
      {"\xC3", "\xC3\xA9", false},
      {"*a*a*a*a*a*a*b", std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), false},
  };
  for (const auto& c : cases) {
    auto got = MatchShell(c.pattern, c.name);
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(*got, c.want) << Quote(c.pattern) << " " << Quote(c.name);
  }
}

TEST(MatchShell, MalformedPatternsFailWhateverTheName) {
  for (std::string_view p : {"[", "[]", "[]a]", "[a", "[a-", "[a-]", "[-a]", "[^]", "\\", "x\\", "[\\", "*[",
                             "ab[c", "[\xFF]"}) {
    for (std::string_view name : {"", "a", "[", "ab["}) {
      auto got = MatchShell(p, name);
      ASSERT_FALSE(got) << Quote(p);
      EXPECT_TRUE(Is(got.error(), ErrBadPattern));
    }
  }
}

TEST(MatchShell, LongNamesAgainstManyStarsStayQuick) {
  // Exponential back-tracking would not finish here; this walks the name
  // once per pattern place.
  const std::string name(100000, 'a');
  EXPECT_FALSE(*MatchShell("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(*MatchShell("*a*a*a*a*a*a*a*a*a*a*a*a*", name));
}

}  // namespace
}  // namespace tovanel::base
