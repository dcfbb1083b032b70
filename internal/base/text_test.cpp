/*
 * Pins the exact output of the text helpers: quoting, UTF-8 repair, number and duration texts,
 * Unicode case and space, near-miss word choice and name checks. Most tests walk a table of inputs
 * and wanted results, and compare whole strings, error messages included, so a changed word in a
 * message fails here. Quote is tested first and then used by later tests, both to build wanted
 * messages and to label failures. The tests share no state and can run in any order.
 */
#include "internal/base/text.h"
#include "internal/base/words.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tovanel::base {
namespace {

TEST(Quote, Escapes) {
  // Strings with a zero byte need the constructor that takes a length: from a bare literal the
  // copy would stop at the first zero. The wanted texts are mostly raw literals, so a backslash in
  // them is a real backslash in the output.
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"Vox 1", R"("Vox 1")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xC3\xA9 \xE2\x80\xA6", "\"caf\xC3\xA9 \xE2\x80\xA6\""},  // printable non-ASCII stays
      {"\xff", R"("\xff")"},                                           // not UTF-8
      {"a\xC3", R"("a\xc3")"},                                         // cut short
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},                           // surrogate
      {"\xC2\xA0", R"("\u00a0")"},                                     // no-break space is not printable
      {"\xE2\x80\x8B", R"("\u200b")"},                                 // format character
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},                         // tag character
      {"\xF0\x9F\x8E\xB8", "\"\xF0\x9F\x8E\xB8\""},                    // guitar emoji
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
  // The quote mark that gets a backslash depends on the kind of literal: here the single quote is
  // escaped, as the double quote is in the table above.
  EXPECT_EQ(QuoteRune('r'), "'r'");
  EXPECT_EQ(QuoteRune('\''), R"('\'')");
  EXPECT_EQ(QuoteRune('\n'), R"('\n')");
}

TEST(UTF8, Validity) {
  EXPECT_TRUE(ValidUTF8("ok \xE2\x80\xA6"));
  EXPECT_FALSE(ValidUTF8("bad \xC0\xAF"));  // overlong
  // One bad byte becomes one U+FFFD, which is EF BF BD in UTF-8. The next line shows that a
  // sequence cut short is replaced byte by byte: two stray bytes give two marks, not one.
  EXPECT_EQ(ToValidUTF8("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(ToValidUTF8("\xE2\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(FormatFloat, Layouts) {
  // bits says which type the digits must read back to. The float nearest 0.1 prints as 0.1 at 32
  // bits, but the same value widened to double needs 0.10000000149011612 at 64.
  struct Case {
    double v;
    char layout;
    int bits;
    std::string want;
  };
  // The 'g' rows hold both edges of plain notation: 123456 and 0.0001 stay plain, while 1000000
  // turns into 1e+06 and 0.00001 into 1e-05. Rows just under a million, such as 999999.5, guard
  // against rounding up into the exponent form. The exponent has at least two digits.
  const Case cases[] = {
      {1000000, 'g', 64, "1e+06"},
      {123456, 'g', 64, "123456"},
      {0.00001, 'g', 64, "1e-05"},
      {0.000025, 'g', 64, "2.5e-05"},
      {0.0001, 'g', 64, "0.0001"},
      {0.75, 'g', 64, "0.75"},
      {-6, 'g', 64, "-6"},
      {0, 'g', 64, "0"},
      {-0.0, 'g', 64, "-0"},
      {0.1, 'g', 64, "0.1"},
      {0.1, 'g', 32, "0.1"},
      {static_cast<double>(0.1f), 'g', 64, "0.10000000149011612"},
      {1e21, 'g', 64, "1e+21"},
      {1e100, 'g', 64, "1e+100"},
      {1000000, 'f', 64, "1000000"},
      {0.00001, 'f', 64, "0.00001"},
      {-144, 'f', 32, "-144"},
      {999999, 'g', 64, "999999"},
      {-999999, 'f', 64, "-999999"},
      {48, 'g', 32, "48"},
      {-0.0, 'f', 64, "-0"},
      {0, 'e', 64, "0e+00"},
      {1, 'e', 32, "1e+00"},
      {999999.5, 'g', 64, "999999.5"},
      {999999.25, 'g', 64, "999999.25"},
      {999999.12345, 'g', 64, "999999.12345"},
      {-2.25, 'g', 64, "-2.25"},
      {0.05, 'g', 64, "0.05"},
      {0.0005, 'g', 64, "0.0005"},
      {0.00012, 'g', 64, "0.00012"},
      {1.2345, 'g', 64, "1.2345"},
      {0.1 + 0.2, 'g', 64, "0.30000000000000004"},
      {2.5, 'g', 32, "2.5"},
      {static_cast<double>(0.3f), 'g', 64, "0.30000001192092896"},
      {0.75, 'f', 64, "0.75"},
      {1.5, 'e', 64, "1.5e+00"},
      {std::numeric_limits<double>::quiet_NaN(), 'g', 64, "NaN"},
      {std::numeric_limits<double>::infinity(), 'g', 64, "+Inf"},
      {-std::numeric_limits<double>::infinity(), 'g', 32, "-Inf"},
  };
  for (const auto& c : cases) {
    // Comparing text tells -0 from 0, which == on doubles would not, and lets NaN be checked
    // although it is unequal to itself.
    EXPECT_EQ(FormatFloat(c.v, c.layout, c.bits), c.want) << c.want;
  }
}

TEST(FormatJSONFloat, GoRules) {
  // The JSON form differs from 'g' in two ways seen here: a million stays plain, and a small
  // exponent loses its padding zero, so 1e-7 and not 1e-07. Exponents start at 1e21 on the large
  // side; 1e-6 is still written out.
  EXPECT_EQ(FormatJSONFloat(-6), "-6");
  EXPECT_EQ(FormatJSONFloat(1000000), "1000000");
  EXPECT_EQ(FormatJSONFloat(0.0000001), "1e-7");
  EXPECT_EQ(FormatJSONFloat(1e21), "1e+21");
  EXPECT_EQ(FormatJSONFloat(0.1, 32), "0.1");
  EXPECT_EQ(FormatJSONFloat(0), "0");
}

// Short decimals take their own way to the digits: the text must still be
// the shortest that reads back, written without an exponent.
TEST(FormatJSONFloat, ShortDecimalsAsTheShortestText) {
  // The reference answer: to_chars without a precision gives the shortest digits that read back to
  // the same double. The buffer has room for the largest double, which takes 309 digits in this
  // notation.
  auto fixed = [](double v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  };
  // Hand-picked edges: signed zero, values around 2^50, floats widened to double, and direct
  // neighbours of short decimals. The double after 0.1 needs 0.10000000000000002, so a shortcut
  // that rounds to a few places would print the wrong number.
  std::vector<double> values = {-0.0, 0.5, -12.5, 0.1, 0.2, 0.3, 0.7, 1e-4, 0.0001234, 0.00001, 99.99, 1234.5678,
                                20000, 0.30000000000000004, 1.0 / 3, 0x1p50 - 0.5, 0x1p50, 0x1p50 / 10000 + 0.0001,
                                1e15 - 1, 123456789012.3456, static_cast<double>(0.7f), static_cast<double>(-89.5f),
                                std::nextafter(0.1, 1.0), std::nextafter(0.1, 0.0), std::nextafter(1000.0, 0.0)};
  // i / 1000.0 is rounded once and gives the double nearest to the decimal. i * 0.001 starts from
  // an already rounded 0.001, so it can land one double away and need many more digits. Both kinds
  // must come out right.
  for (int i = -30000; i <= 30000; i += 7) {
    values.push_back(i / 1000.0);
    values.push_back(i / 100.0);
    values.push_back(i * 0.001);
    values.push_back(i / 10000.0 + 5e-5);
  }
  for (double v : values) {
    SCOPED_TRACE(fixed(v));
    const std::string got = FormatJSONFloat(v);
    EXPECT_EQ(got, fixed(v));
    // Reading back proves no digit was lost. -0.0 equals 0.0 here, so the sign of zero rests on
    // the text comparison.
    EXPECT_EQ(ParseFloat(got, 64).value_or(-1), v);
  }
  EXPECT_EQ(FormatJSONFloat(-0.0), "-0");
  EXPECT_EQ(FormatJSONFloat(-0.25), "-0.25");
  EXPECT_EQ(FormatJSONFloat(1e-6), "0.000001");
}

TEST(ParseFloat, AcceptsAndRefuses) {
  struct Ok {
    std::string in;
    double want;
  };
  // A hexadecimal number needs its binary exponent: 0x1p-2 is 1 * 2^-2 = 0.25, while 0x10 is among
  // the refused texts below. A value too small for a double, 1e-400, reads as 0 and is no error,
  // unlike one too large.
  const Ok oks[] = {{"1", 1}, {"-6.5", -6.5}, {"+2", 2}, {".5", 0.5}, {"5.", 5}, {"1e3", 1000},
                    {"1E-2", 0.01}, {"0x1p-2", 0.25}, {"1e-400", 0}};
  for (const auto& c : oks) {
    auto r = ParseFloat(c.in);
    // ASSERT rather than EXPECT: the next line reads the value, which must not happen on an error
    // result.
    ASSERT_TRUE(r.has_value()) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
  EXPECT_TRUE(std::isinf(*ParseFloat("-Infinity")));
  for (std::string bad : {"", "x", "1e", "--1", "+-1", "1,5", " 1", "1 ", "nan(1)", "0x10", "1_000"}) {
    auto r = ParseFloat(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().Message(), "strconv.ParseFloat: parsing " + Quote(bad) + ": invalid syntax");
    EXPECT_TRUE(Is(r.error(), ErrSyntax));
  }
  auto big = ParseFloat("1e999");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Message(), R"(strconv.ParseFloat: parsing "1e999": value out of range)");
  EXPECT_TRUE(Is(big.error(), ErrRange));
  // The width sets the range: 1e39 is past the largest float, about 3.4e38.
  EXPECT_FALSE(ParseFloat("1e39", 32).has_value());
  EXPECT_FALSE(ParseFiniteFloat("inf").has_value());
  EXPECT_FALSE(ParseFiniteFloat("nan").has_value());
}

TEST(ParseInt, Bounds) {
  EXPECT_EQ(*ParseInt("-42"), -42);
  EXPECT_EQ(*ParseInt("+7"), 7);
  // 2147483648 is 2^31, one more than 32 signed bits can hold. Digits that are well formed but too
  // large give a range error, while "1.0" is a syntax error.
  EXPECT_EQ(ParseInt("2147483648", 32).error().Message(),
            R"(strconv.ParseInt: parsing "2147483648": value out of range)");
  EXPECT_EQ(ParseInt("1.0").error().Message(), R"(strconv.ParseInt: parsing "1.0": invalid syntax)");
  EXPECT_FALSE(ParseInt("").has_value());
  EXPECT_FALSE(ParseInt("+-1").has_value());
  EXPECT_FALSE(ParseInt("-+1").has_value());
}

TEST(Duration, FormatAndParse) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Case {
    Duration d;
    std::string text;
  };
  // These rows must survive both directions, so each text is the one form the formatter picks.
  // Duration counts nanoseconds: 1500 becomes 1.5 with the micro sign, and an hour and a half
  // keeps its closing 0s.
  const Case cases[] = {
      {Duration(0), "0s"},
      {milliseconds(250), "250ms"},
      {seconds(5), "5s"},
      {seconds(90), "1m30s"},
      {hours(1) + minutes(30), "1h30m0s"},
      {Duration(1500), "1.5\xC2\xB5s"},
      {Duration(100), "100ns"},
      {milliseconds(2500), "2.5s"},
      {-seconds(2), "-2s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.text);
    EXPECT_EQ(*ParseDuration(c.text), c.d) << c.text;
  }
  // Forms that are read but not written: the zero seconds left off, and us in plain ASCII for the
  // micro sign.
  EXPECT_EQ(*ParseDuration("1h30m"), hours(1) + minutes(30));
  EXPECT_EQ(*ParseDuration("300us"), Duration(300000));
  EXPECT_EQ(ParseDuration("5").error().Message(), R"(time: missing unit in duration "5")");
  EXPECT_EQ(ParseDuration("5x").error().Message(), R"(time: unknown unit "x" in duration "5x")");
  EXPECT_EQ(ParseDuration("").error().Message(), R"(time: invalid duration "")");
}

TEST(UnicodeCase, MapsEveryLanguageAndKeepsBadBytes) {
  struct Case {
    std::string_view in, lower, upper;
  };
  // The literal with the bad byte is split before B because a hex escape takes in every hex digit
  // that follows it, and B is one.
  const Case cases[] = {
      {"Gtr.L", "gtr.l", "GTR.L"},
      {"@AZ[`az{09 ~", "@az[`az{09 ~", "@AZ[`AZ{09 ~"},  // the neighbours of the ASCII letters stay
      {"Dr\xC3\xBCms \xC3\x84rger", "dr\xC3\xBCms \xC3\xA4rger", "DR\xC3\x9CMS \xC3\x84RGER"},  // Drüms Ärger
      {"\xCE\xA3\xCE\xB9", "\xCF\x83\xCE\xB9", "\xCE\xA3\xCE\x99"},                            // Σι
      {"a\xFF" "B", "a\xFF" "b", "A\xFF" "B"},                                                                // not UTF-8
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToLowerUnicode(c.in), c.lower) << Quote(c.in);
    EXPECT_EQ(ToUpperUnicode(c.in), c.upper) << Quote(c.in);
  }
}

TEST(UnicodeCase, TrimsUnicodeSpace) {
  EXPECT_EQ(TrimSpaceUnicode(" \t a b \n"), "a b");
  EXPECT_EQ(TrimSpaceUnicode("\xC2\xA0" "A\xE2\x80\x83"), "A");  // no-break space, em space
  EXPECT_EQ(TrimSpaceUnicode("\xE3\x80\x80"), "");             // ideographic space only
  EXPECT_EQ(TrimSpaceUnicode("\xFF "), "\xFF");                  // a bad byte is not space
  EXPECT_EQ(TrimSpaceUnicode(""), "");
}

TEST(UnicodeCase, SplitsAtUnicodeSpace) {
  using V = std::vector<std::string>;
  // A run of mixed blanks counts as one break, and blanks at the ends add no empty words. Text
  // that is blank throughout gives an empty list, not a list with an empty word.
  EXPECT_EQ(SplitSpaceUnicode("  a\tb  \xE3\x80\x80" "c\xC2\xA0"), (V{"a", "b", "c"}));
  EXPECT_EQ(SplitSpaceUnicode("Caf\xC3\xA9\xFF x"), (V{"Caf\xC3\xA9\xFF", "x"}));  // a bad byte stays in its word
  EXPECT_EQ(SplitSpaceUnicode(" \n "), V{});
  EXPECT_EQ(SplitSpaceUnicode(""), V{});
}

// An empty result stands both for "nothing is near enough" and for "the word is already a choice",
// so the result alone does not tell these apart.
TEST(Closest, TheChoiceAMistypedWordMeant) {
  const std::vector<std::string> top = {"proxy", "console", "listeners", "admin", "audit_log", "ui"};
  struct Case {
    std::string word, want;
  } cases[] = {
      {"admn", "admin"},           // a letter dropped
      {"adimn", "admin"},          // two swapped
      {"Consloe", "console"},      // case aside
      {"listener", "listeners"},   // one short
      {"audit-log", "audit_log"},  // a letter changed
      {"ux", "ui"},                // a short word: one edit
      {"uxy", ""},                 // ...but not two
      {"admin", ""},               // a choice itself
      {"zzzzzz", ""},
      {"u", ""},                   // one letter is near every other
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Closest(c.word, top), c.want) << c.word;
}

TEST(CheckName, RefusesControlAndDirectionCharacters) {
  struct Case {
    std::string name, want;  // want: "" for a name kept
  };
  // The Ana Lee row with a zero byte passes its length, 3 + 1 + 3 = 7. In the row with two
  // direction marks, the message names the first one met. U+0085 shows that control characters
  // beyond ASCII are refused too.
  const Case cases[] = {
      {"Ana Lee", ""},
      {"Zo\u00eb \u00c5berg", ""},
      {"\u05d3\u05e0\u05d4 \u05dc\u05d5\u05d9", ""},  // written right to left, no mark needed
      {"\u0644\u064a\u0644\u0649", ""},
      {"Caf\u00e9 Noir \u00b7 Main stage", ""},
      {std::string("Ana\0Lee", 7), "the act's name can't hold a control character (U+0000): type it without it"},
      {"Ana\tLee", "the act's name can't hold a control character (U+0009): type it without it"},
      {"Ana\nLee", "the act's name can't hold a control character (U+000A): type it without it"},
      {"Ana\x7f", "the act's name can't hold a control character (U+007F): type it without it"},
      {"Ana\u0085", "the act's name can't hold a control character (U+0085): type it without it"},
      {"Ana \u202eeeL",
       "the act's name can't hold a mark that turns the writing direction (U+202E): type it without it"},
      {"\u2066Ana\u2069",
       "the act's name can't hold a mark that turns the writing direction (U+2066): type it without it"},
      {"Ana\u200f", "the act's name can't hold a mark that turns the writing direction (U+200F): type it without it"},
      {"\u061cAna", "the act's name can't hold a mark that turns the writing direction (U+061C): type it without it"},
  };
  for (const Case& c : cases) {
    Error err = CheckName(c.name, "the act's name");
    // An Error that tests false means the name was accepted, which the table writes as an empty
    // want.
    EXPECT_EQ(err ? err.Message() : "", c.want) << Quote(c.name);
  }
}

// A name kept as (or beside) a file's name: what fits a folder, counted in
// the name's own characters when it says how long it may be.
TEST(CheckName, ALengthAFolderHolds) {
  auto times = [](std::string_view part, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += part;
    return out;
  };
  struct Case {
    std::string name, want;  // want: "" for a name kept
  };
  // The limit is in bytes but the message speaks of characters. With 255 bytes, 127 two-byte
  // letters take 254 and fit; 200 of them do not, and the advice is 255 / 2 = 127, rounded down.
  const Case cases[] = {
      {times("a", 255), ""},
      {times("\u00e9", 127), ""},
      {times("a", 256), "the band's name is too long to keep (256 characters): shorten it to 255 characters or fewer"},
      {times("a", 3000), "the band's name is too long to keep (3000 characters): shorten it to 255 characters or fewer"},
      // Two bytes each: fewer of them fit.
      {times("\u00e9", 200), "the band's name is too long to keep (200 characters): shorten it to 127 characters or fewer"},
      // What it can't hold is said before its length.
      {times("a", 300) + std::string(1, '\0'),
       "the band's name can't hold a control character (U+0000): type it without it"},
      {"\u202e" + times("a", 10), "the band's name can't hold a mark that turns the writing direction (U+202E): type it "
                                  "without it"},
  };
  for (const Case& c : cases) {
    Error err = CheckName(c.name, "the band's name", kFolderNameBytes);
    // A failure prints the byte count, since the name itself may be thousands of characters long.
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.name.size() << " bytes";
  }
}

}  // namespace
}  // namespace tovanel::base
