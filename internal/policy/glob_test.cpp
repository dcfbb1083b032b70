/*
 * Checks the glob parser, matching by a single glob, the merged GlobSet and the splitting of
 * paths, partly with tables of cases and partly with pseudo-random input. The GlobSet tests take
 * Glob::Match as their reference: they add each glob under a tag and want Lowest to return the
 * lowest tag among the globs that match on their own. A mistake shared by Match and the automaton
 * would therefore stay hidden there, so the table in the Match test has to pin the meaning of the
 * pattern language itself. Error messages are compared whole, which makes their wording part of
 * what is tested.
 */
#include "internal/policy/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace tovanel::policy {
namespace {

TEST(ParseGlob, Faults) {
  struct Case {
    std::string text, err;
  };
  // The inputs are ordinary literals and the messages raw ones, so "/ch/a\\" is a path ending in
  // one backslash while its message shows two, doubled by the quoting. Likewise the single byte
  // 0xff comes back as the four characters \xff.
  const Case cases[] = {
      {"", R"(path "" must start with /)"},
      {"ch/1", R"(path "ch/1" must start with /)"},
      {"/ch/a**", R"(path "/ch/a**": ** must be a whole segment)"},
      {"/ch/***", R"(path "/ch/***": ** must be a whole segment)"},
      {"/ch/5..2", R"(path "/ch/5..2": range "5..2" must be N..M with N <= M)"},
      {"/ch/-1..4", R"(path "/ch/-1..4": range "-1..4" must be N..M with N <= M)"},
      {"/ch/1..x", R"(path "/ch/1..x": range "1..x" must be N..M with N <= M)"},
      {"/ch/..4", R"(path "/ch/..4": range "..4" must be N..M with N <= M)"},
      {"/ch/1..2..3", R"(path "/ch/1..2..3": range "1..2..3" must be N..M with N <= M)"},
      {"/ch/1..99999999999999999999", R"(path "/ch/1..99999999999999999999": range "1..99999999999999999999" must be N..M with N <= M)"},
      {"/ch/[a", R"(path "/ch/[a": bad pattern "[a")"},
      {"/ch/[]", R"(path "/ch/[]": bad pattern "[]")"},
      {"/ch/[^]", R"(path "/ch/[^]": bad pattern "[^]")"},
      {"/ch/[a-]", R"(path "/ch/[a-]": bad pattern "[a-]")"},
      {"/ch/[-a]", R"(path "/ch/[-a]": bad pattern "[-a]")"},
      {"/ch/[z-a]", R"(path "/ch/[z-a]": bad pattern "[z-a]")"},
      {"/ch/a\\", R"(path "/ch/a\\": bad pattern "a\\")"},
      {"/ch/[a\\", R"(path "/ch/[a\\": bad pattern "[a\\")"},
      {"/ch/[\xff]", R"(path "/ch/[\xff]": bad pattern "[\xff]")"},
  };
  for (const auto& c : cases) {
    auto g = ParseGlob(c.text);
    // A fatal check, because the error below may only be read when the result holds no value.
    ASSERT_FALSE(g.has_value()) << c.text;
    EXPECT_EQ(g.error().Message(), c.err);
  }
  // The glob's text is quoted with escapes in every message.
  auto g = ParseGlob("/a\"b/[x\n");
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().Message(), R"(path "/a\"b/[x\n": bad pattern "[x\n")");
}

TEST(ParseGlob, Accepts) {
  for (const char* text : {"/", "/**", "/ch/**/**", "/**/fdr", "/ch/1..40/mix/*/on", "/ch/[^a-c]x",
                           "/ch/\\*", "/ch/[\\]]", "/a]b", "/ch//1/", "/ch/0..0", "/x/+1..2"}) {
    auto g = ParseGlob(text);
    ASSERT_TRUE(g.has_value()) << text << ": " << g.error().Message();
    // The doubled and trailing slashes of "/ch//1/" must come back too, although matching drops
    // the empty parts.
    EXPECT_EQ(g->String(), text);
  }
}

TEST(Glob, Match) {
  struct Case {
    std::string glob, path;
    bool want;
  };
  const Case cases[] = {
      // "**"
      {"/**", "/", true},
      {"/**", "", true},
      {"/**", "/ch/1/mix/3/on", true},
      {"/**/fdr", "/fdr", true},
      {"/**/fdr", "/main/1/fdr", true},
      {"/**/fdr", "/main/1/fdr/x", false},
      {"/ch/**/on", "/ch/on", true},
      {"/ch/**/on", "/ch/1/mix/on", true},
      {"/ch/**/on", "/bus/1/on", false},
      {"/ch/**/**", "/ch", true},
      {"/**/a/**/b", "/x/a/y/a/z/b", true},
      {"/**/a/**/b", "/x/a/y/a/z/c", false},
      // "/" and slashes
      {"/", "/", true},
      {"/", "", true},
      {"/", "/ch", false},
      {"/ch//1/", "/ch/1", true},
      {"/ch/1", "//ch///1/", true},
      // Literals are case-sensitive.
      {"/ch/1/fdr", "/ch/1/fdr", true},
      {"/ch/1/fdr", "/ch/1/FDR", false},
      {"/ch/1/fdr", "/ch/1", false},
      // Ranges: canonical decimals only.
      {"/ch/1..40/mix/*/on", "/ch/12/mix/3/on", true},
      {"/ch/1..40/mix/*/on", "/ch/012/mix/3/on", false},
      {"/ch/1..40/mix/*/on", "/ch/41/mix/3/on", false},
      {"/ch/1..40/fdr", "/ch/+5/fdr", false},
      {"/ch/1..40/fdr", "/ch/05/fdr", false},
      {"/ch/1..40/fdr", "/ch/5/fdr", true},
      {"/ch/1..40/fdr", "/ch/1/fdr", true},
      {"/ch/1..40/fdr", "/ch/40/fdr", true},
      {"/ch/1..40/fdr", "/ch/0/fdr", false},
      {"/ch/1..40/fdr", "/ch/5x/fdr", false},
      {"/ch/1..40/fdr", "/ch//fdr", false},
      {"/ch/0..9223372036854775807", "/ch/9223372036854775807", true},
      {"/ch/0..9223372036854775807", "/ch/9223372036854775808", false},
      {"/ch/0..3", "/ch/0", true},
      {"/ch/0..3", "/ch/-0", false},
      // Shell patterns within one segment.
      {"/ch/*/fdr", "/ch/7/fdr", true},
      {"/ch/*/fdr", "/ch/7/8/fdr", false},
      {"/ch/*", "/ch", false},
      {"/ch/a*b*c", "/ch/abxbc", true},
      {"/ch/a*b*c", "/ch/abxbcd", false},
      {"/ch/*x", "/ch/xxx", true},
      {"/ch/?", "/ch/\xC3\xA9", true},        // one UTF-8 character
      {"/ch/??", "/ch/\xC3\xA9", false},
      {"/ch/[a-c]1", "/ch/b1", true},
      {"/ch/[a-c]1", "/ch/d1", false},
      {"/ch/[^a-c]1", "/ch/d1", true},
      {"/ch/[^a-c]1", "/ch/a1", false},
      {"/ch/[\xC3\xA0-\xC3\xBF]", "/ch/\xC3\xA9", true},
      {"/ch/[\\]]", "/ch/]", true},
      {"/ch/[\\-]", "/ch/-", true},
      {"/ch/\\*", "/ch/*", true},
      {"/ch/\\*", "/ch/x", false},
      {"/ch/a\\?", "/ch/a?", true},
      {"/ch/a\\?", "/ch/ab", false},
      {"/ch/^x", "/ch/^x", true},
  };
  for (const auto& c : cases) {
    auto g = ParseGlob(c.glob);
    ASSERT_TRUE(g.has_value()) << c.glob;
    EXPECT_EQ(g->Match(c.path), c.want) << c.glob << " ~ " << c.path;
  }
}

// The 40 pairs of "**" and "a" can be laid over 200 equal parts in a vast number of ways, and
// without a final "b" all of them fail. A matcher that tried them one after another would not
// finish, so a regression shows as a test that hangs, not as a wrong answer.
TEST(Glob, ManyDoubleStarsStayFast) {
  std::string glob, path;
  for (int i = 0; i < 40; ++i) glob += "/**/a";
  glob += "/b";
  for (int i = 0; i < 200; ++i) path += "/a";
  auto g = ParseGlob(glob);
  ASSERT_TRUE(g.has_value());
  EXPECT_FALSE(g->Match(path));
  EXPECT_TRUE(g->Match(path + "/b"));
}

// The merged automaton must find, for any path, the first glob that
// matches it on its own.
TEST(GlobSet, AgreesWithEachGlobOnItsOwn) {
  // The segments overlap on purpose: the part "1" is matched by "1", "*", "?", "[^a]*", "1..2" and
  // "0..10", so several globs often compete and the lowest tag matters. The part "01" lies in no
  // range but still matches shell patterns, and the empty part produces doubled slashes.
  const char* segs[] = {"a", "b", "1", "2", "10", "*", "?", "[ab]", "[^a]*", "1..2", "0..10", "**", "a*"};
  const char* parts[] = {"a", "b", "1", "2", "10", "01", "ab", "c", ""};
  uint64_t seed = 42;
  auto rnd = [&](uint64_t n) {
    // A linear congruential generator with a fixed seed, so a failure can be repeated. The
    // unsigned product wraps by design, and the shift drops the low bits, which repeat after short
    // periods in such a generator.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<Glob> globs;
    GlobSet set;
    size_t n = 1 + rnd(8);
    for (uint32_t i = 0; i < n; ++i) {
      std::string text = "/";
      size_t len = rnd(5);
      for (size_t k = 0; k < len; ++k) text += std::string(segs[rnd(std::size(segs))]) + "/";
      auto g = ParseGlob(text);
      ASSERT_TRUE(g.has_value()) << text;
      globs.push_back(*g);
      set.Add(*g, i);
    }
    for (int q = 0; q < 50; ++q) {
      std::string path;
      size_t len = rnd(6);
      for (size_t k = 0; k < len; ++k) path += "/" + std::string(parts[rnd(std::size(parts))]);
      // The tags equal the positions, so the first glob that matches has the lowest tag. Without a
      // match this stays kNone, the same value Lowest returns.
      uint32_t want = GlobSet::kNone;
      for (uint32_t i = 0; i < globs.size(); ++i) {
        if (globs[i].Match(path)) {
          want = i;
          break;
        }
      }
      std::string names;
      for (const auto& g : globs) names += " " + g.String();
      ASSERT_EQ(set.Lowest(path), want) << path << " against" << names;
    }
  }
  EXPECT_EQ(GlobSet().Lowest("/x"), GlobSet::kNone);
}

// Sets that make the walk branch a great deal, beyond what it follows one
// by one and beyond the room of its list of active nodes.
TEST(GlobSet, HeavyWalksAgreeToo) {
  for (uint32_t count : {10u, 70u}) {
  std::vector<Glob> globs;
  GlobSet set;
  for (uint32_t k = 0; k < count; ++k) {
    // The a, the k question marks and the star need at least k + 1 characters. The largest k is
    // 69, so the 80 letters of the path's first part satisfy every glob, and only the ending z0,
    // z1 or z2 tells the globs apart.
    std::string text = "/a" + std::string(k, '?') + "*/**/a/**/z" + std::to_string(k % 3);
    globs.push_back(*ParseGlob(text));
    // Tags fall as globs are added, so the order of adding can't pass for the order of tags. With
    // 10 globs and the tail "/z0", k = 0, 3, 6 and 9 match and the answer is 100 - 9 = 91.
    set.Add(globs.back(), 100 - k);
  }
  for (std::string tail : {"/z0", "/z1", "/z2", "/y"}) {
    std::string path = "/" + std::string(80, 'a');
    for (int i = 0; i < 20; ++i) path += "/a";
    path += tail;
    uint32_t want = GlobSet::kNone;
    for (uint32_t k = 0; k < globs.size(); ++k) {
      if (globs[k].Match(path)) want = std::min(want, 100 - k);
    }
    EXPECT_EQ(set.Lowest(path), want) << count << tail;
  }
  }
}

// Nodes with many literal children (looked up by hash), paths with more
// parts or bytes than the walk splits at once, doubled slashes, parts
// longer than eight bytes that share their first eight.
TEST(GlobSet, ManyLiteralsAndLongPaths) {
  std::vector<std::string> segs = {"*", "**", "1..20", "[a-c]*", "?x", "longpart_a", "longpart_b", "longpart"};
  // With thirty names to draw from, a node can get far more than kScan literals. The parts below
  // run to n31, so n30 and n31 look like these names but equal none of them.
  for (int i = 0; i < 30; ++i) segs.push_back("n" + std::to_string(i));
  std::vector<std::string> parts = {"longpart_a", "longpart_b", "longpart", "longpart_", "ax", "bx", "7", "20", "21"};
  for (int i = 0; i < 32; ++i) parts.push_back("n" + std::to_string(i));
  uint64_t seed = 99;
  auto rnd = [&](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  for (int round = 0; round < 100; ++round) {
    std::vector<Glob> globs;
    GlobSet set;
    size_t n = 1 + rnd(60);
    for (uint32_t i = 0; i < n; ++i) {
      std::string text;
      size_t len = 1 + rnd(4);
      for (size_t k = 0; k < len; ++k) text += "/" + segs[rnd(segs.size())];
      auto g = ParseGlob(text);
      ASSERT_TRUE(g.has_value()) << text;
      globs.push_back(*g);
      set.Add(*g, i);
    }
    for (int q = 0; q < 40; ++q) {
      std::string path;
      // About one path in four gets 14 to 21 parts, on both sides of the 16 that PathParts holds
      // inline. Globs here have at most four segments, so such a path can match only through a
      // "**".
      size_t len = rnd(4) == 0 ? 14 + rnd(8) : rnd(5);
      for (size_t k = 0; k < len; ++k) path += (rnd(5) == 0 ? "//" : "/") + parts[rnd(parts.size())];
      if (rnd(4) == 0) path += "/";
      uint32_t want = GlobSet::kNone;
      for (uint32_t i = 0; i < globs.size() && want == GlobSet::kNone; ++i) {
        if (globs[i].Match(path)) want = i;
      }
      ASSERT_EQ(set.Lowest(path), want) << path;
    }
  }
}

TEST(PathParts, Split) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "/" + std::to_string(i);
  // Forty parts exceed the inline array, so this covers the heap storage. The parts are views into
  // the string, which has to outlive the splitter.
  PathParts p(many);
  ASSERT_EQ(p.parts().size(), 40u);
  EXPECT_EQ(p.parts()[0], "0");
  EXPECT_EQ(p.parts()[39], "39");
  PathParts q("//ch//1/");
  ASSERT_EQ(q.parts().size(), 2u);
  EXPECT_EQ(q.parts()[1], "1");
}

}  // namespace
}  // namespace tovanel::policy
