/*
 * Runs tables of cases through WingNumber, Convert and ConvertAt and compares the values and the
 * refusal texts word for word, since people read those sentences. The cases build on one another:
 * first a text becomes a number, then a value takes the kind of the current one, then a fader's
 * narrower range is laid over that. Two short tests at the end cover the text form of a read Value
 * and the host part of a Client's address. The loops put the case into the failure message, as a
 * table gives no other hint of which row broke.
 */
#include "internal/console/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/base/text.h"
#include "internal/console/client.h"

namespace tovanel::console {
namespace {

// Spellings that must read as numbers. A ratio is the first number over the second, so "4:1" gives
// 4 and "3 / 4" gives 0.75. A digit after the k counts hundreds: "1K2" is 1 * 1000 + 2 * 100 =
// 1200. "0x1p3" is hexadecimal floating point, 1 * 2^3 = 8.
TEST(WingNumber, ConsoleNumberTexts) {
  struct Case {
    const char* in;
    double want;
  };
  const Case cases[] = {
      {"-oo", -144}, {"-OO", -144},   {" -Inf ", -144}, {"-\u221e", -144}, {"4:1", 4},
      {"4 : 1", 4},  {"-oo:1", -144}, {"3 / 4", 0.75},  {"2k5", 2500},     {"20k", 20000},
      {"1K2", 1200}, {"-6.5", -6.5},  {"0x1p3", 8},
  };
  for (const auto& c : cases) {
    auto v = WingNumber(c.in);
    // ASSERT, not EXPECT: it leaves the test on a failure, so the next line never dereferences a
    // result that holds an error.
    ASSERT_TRUE(v) << c.in << ": " << v.error().Message();
    EXPECT_DOUBLE_EQ(*v, c.want) << c.in;
  }
}

// Near misses of the accepted forms: "1:4" fails though "4:1" passes, "2.5k" fails though "2k5"
// passes, and a typographic minus (U+2212) before the infinity sign isn't taken for a hyphen. The
// error quotes the trimmed text.
TEST(WingNumber, RefusedTextsKeepTheParserError) {
  for (const char* in : {"1:4", "1/0", "k5", "2.5k", "\u2212\u221e", "loud", ""}) {
    auto v = WingNumber(in);
    ASSERT_FALSE(v) << in;
    EXPECT_TRUE(base::Is(v.error(), base::ErrSyntax)) << in;
    EXPECT_EQ(v.error().Message(),
              "strconv.ParseFloat: parsing " + base::Quote(base::TrimSpace(in)) + ": invalid syntax");
  }
}

TEST(Convert, ToTheKindOfTheCurrentValue) {
  struct Case {
    osc::Value value, current, want;
  };
  // The kind of current decides the kind of the result. Integers drop the fraction before the
  // range counts, so "2147483647.9" still fits as 2147483647, and -2.9 becomes -2, not -3. For a
  // text, 1e21 is written out in full digits.
  const Case cases[] = {
      {std::string("-OO"), 0.0f, -144.0f},
      {std::string("4:1"), 0.0f, 4.0f},
      {std::string("2k5"), 0.0f, 2500.0f},
      {0.1, 0.0f, 0.1f},
      {int64_t{3}, 0.0f, 3.0f},
      {2.9, int32_t{0}, int32_t{2}},
      {-2.9, int32_t{0}, int32_t{-2}},
      {std::string("-2147483648"), int32_t{0}, int32_t{-2147483648}},
      {std::string("2147483647.9"), int32_t{0}, int32_t{2147483647}},
      {0.5, std::string(), std::string("0.5")},
      {2500.0, std::string(), std::string("2500")},
      {1e21, std::string(), std::string("1000000000000000000000")},
      {std::string("Vox"), std::string(), std::string("Vox")},
      {int32_t{7}, std::string(), std::string("7")},
      {true, std::string(), std::string("true")},
  };
  for (const auto& c : cases) {
    auto v = Convert(c.value, c.current);
    ASSERT_TRUE(v) << DefaultText(c.value) << ": " << v.error().Message();
    // The comparison covers the kind as well as the number: an int32_t 2 doesn't equal a float
    // 2.0.
    EXPECT_EQ(*v, c.want) << DefaultText(c.value);
  }
}

TEST(Convert, RefusesWhatTheConsoleCannotTake) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    osc::Value value, current;
    std::string want;
  };
  // The endings are shared by several cases; what stands before them is the value itself, in
  // quotes when it was a text ("nan") and bare when it was a number (NaN, +Inf).
  const std::string finite = " isn't a value the console can take: type a number such as 0.75 or -6, or -oo for off";
  const std::string int_range = " is out of range for this setting: type a whole number from -2147483648 to 2147483647";
  // The same text can be refused for different reasons: "1e999" is too large for a float, but for
  // an integer it gets the whole-number range. A current value that is a bool or nothing is
  // refused whatever the new value is.
  const Case cases[] = {
      {std::string("nan"), 0.0f, "\"nan\"" + finite},
      {std::string("NaN"), int32_t{0}, "\"NaN\"" + finite},
      {std::string("inf"), 0.0f, "\"inf\"" + finite},
      {std::string("+Infinity"), int32_t{0}, "\"+Infinity\"" + finite},
      {nan, 0.0f, "NaN" + finite},
      {inf, int32_t{0}, "+Inf" + finite},
      {std::string("1e300"), 0.0f, "\"1e300\" is too large for this setting: type a number from -3.4e+38 to 3.4e+38"},
      {std::string("2147483648"), int32_t{0}, "\"2147483648\"" + int_range},
      {-2147483649.0, int32_t{0}, "-2.147483649e+09" + int_range},
      {int64_t{1} << 40, int32_t{0}, "1099511627776" + int_range},
      // A text no number reads from, in the pages' words, never the parser's.
      {std::string("1e999"), 0.0f, "\"1e999\" is too large for this setting: type a number from -3.4e+38 to 3.4e+38"},
      {std::string("1e999"), int32_t{0}, "\"1e999\"" + int_range},
      {std::string("loud"), 0.0f, "the console takes a number there, and the value was \"loud\""},
      {std::string(" loud "), int32_t{0}, "the console takes a number there, and the value was \" loud \""},
      {true, int32_t{0}, "value true isn't a number"},
      {nullptr, 0.0f, "value <nil> isn't a number"},
      {0.5, true, "can't set a parameter whose value is bool"},
      {0.5, nullptr, "can't set a parameter whose value is <nil>"},
  };
  for (const auto& c : cases) {
    auto v = Convert(c.value, c.current);
    ASSERT_FALSE(v) << c.want;
    EXPECT_EQ(v.error().Message(), c.want);
  }
}

// A fader's value is refused or taken in the fader's own range (-oo to
// +10 dB), never in the float's; any other parameter keeps Convert's rules.
TEST(ConvertAt, AFaderInItsOwnRange) {
  const std::string range = " is out of range for this fader: type a level from -144 dB (-oo, off) to +10 dB";
  struct Refused {
    const char* path;
    osc::Value value;
    std::string want;
  };
  // Values here such as 1e9 fit a 32-bit float easily, so passing Convert isn't enough. A text
  // that is no number keeps Convert's sentence, without the fader's range.
  const Refused refused[] = {
      {"/ch/1/fdr", 1e9, "1e+09" + range},
      {"/ch/1/send/MX2/lvl", 10.5, "10.5" + range},
      {"/mtx/2/fdr", std::string("1e300"), "\"1e300\"" + range},
      {"/bus/3/main/1/lvl", std::string("1e999"), "\"1e999\"" + range},
      {"/main/1/fdr", int64_t{1} << 40, "1099511627776" + range},
      {"/mtx/4/dir/lvl", 11.0f, "11" + range},
      {"/play/lvl", 20.0, "20" + range},
      {"/cfg/talk/A/lvl", 12.0, "12" + range},
      {"/ch/1/fdr", std::string("loud"), "the console takes a number there, and the value was \"loud\""},
  };
  for (const auto& c : refused) {
    auto v = ConvertAt(c.path, c.value, 0.0f);
    ASSERT_FALSE(v) << c.path << " " << DefaultText(c.value);
    EXPECT_EQ(v.error().Message(), c.want) << c.path;
  }
  struct Taken {
    const char* path;
    osc::Value value;
    float want;
  };
  // The limits are uneven: +10 is still taken and above it is refused, while below -144 the value
  // is raised to -144, even -1e300, which no 32-bit float could hold. The later rows show that the
  // path must match whole: a trailing slash, a missing leading slash or an extra segment makes it
  // an ordinary parameter.
  const Taken taken[] = {
      {"/ch/1/fdr", 10.0, 10.0f},
      {"/ch/1/fdr", std::string("+10"), 10.0f},
      {"/ch/1/fdr", std::string("-oo"), -144.0f},
      {"/ch/1/send/3/lvl", -1e9, -144.0f},
      {"/aux/2/main/1/lvl", -1e300, -144.0f},
      {"/dca/1/fdr", -6.5, -6.5f},
      // Not faders: the float's rules, as before.
      {"/fx/1/lvl", 1e9, 1e9f},
      {"/cfg/safe/ch/1/fdr", 5.0, 5.0f},
      {"/ch/1/eq/1g", 30.0, 30.0f},
      {"/ch/1/send/3/x/lvl", 1e9, 1e9f},
      {"/ch/1/send/3/lvl/", 1e9, 1e9f},
      {"/ch/1/fdr/", 1e9, 1e9f},
      {"ch/1/fdr", 1e9, 1e9f},
      {"/", 1e9, 1e9f},
  };
  for (const auto& c : taken) {
    auto v = ConvertAt(c.path, c.value, 0.0f);
    ASSERT_TRUE(v) << c.path << ": " << v.error().Message();
    EXPECT_EQ(*v, osc::Value(c.want)) << c.path << " " << DefaultText(c.value);
  }
  // A fader read as a whole number or a text is converted as before.
  EXPECT_EQ(*ConvertAt("/ch/1/fdr", 20.0, int32_t{0}), osc::Value(int32_t{20}));
}

// The text comes from the raw value, shortest for its own width: 0.1f gives "0.1", not the longer
// digits it has as a double. The display text beside it plays no part.
TEST(Value, StringIsShortestAndNeverExponent) {
  struct Case {
    osc::Value raw;
    const char* want;
  };
  const Case cases[] = {
      {0.1f, "0.1"},
      {1e-7f, "0.0000001"},
      {-144.0f, "-144"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "+Inf"},
      {int32_t{-3}, "-3"},
      {std::string("Vox 1"), "Vox 1"},
      {true, "true"},
  };
  for (const auto& c : cases) EXPECT_EQ((Value{c.raw, "ignored"}.String()), c.want);
}

TEST(Client, HostOfAddr) {
  Client c;
  c.Addr = "192.168.1.20:2223";
  EXPECT_EQ(c.Host(), "192.168.1.20");
  c.Addr = "console.local";
  EXPECT_EQ(c.Host(), "console.local");
}

}  // namespace
}  // namespace tovanel::console
