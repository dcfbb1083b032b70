/*
 * Checks the cache's value and path rules, mostly with tables whose rows hold inputs and the
 * wanted answer and a loop that prints the failing row. The scalar tests build on one another:
 * Same compares text forms first and then falls back on Number, so the tables for Number and
 * osc::ValueText pin what its rows rely on. The path tests do too: digits decides which segments
 * count as numbers, naturalLess orders by that, naturalCompare breaks its ties by bytes, and
 * naturalIndexCompare changes how numbers and texts mix. The last path tests hand consistent and
 * contradictory orders to SortGuarded and SelectGuarded. No state is shared between tests, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/state/internal.h"
#include "internal/state/sort.h"

namespace tovanel::state {
namespace {

using std::string;

// Same tries the text forms, then the displays, then the numbers, and a row passes at the first
// step that agrees. Zero and minus zero have different texts and match only as numbers. Two NaNs
// match only as texts, since no numeric comparison with NaN holds. A switch has no number and its
// text is "true", so it differs from 1.0.
TEST(Same, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    // The first value sets the relative tolerance, so the order of a and b matters. For 100 it is
    // 0.5, which lets 100.5 pass and 100.6 fail; for "2k5", read as 2500, it is 12.5, which covers
    // 2510. Near zero the absolute 0.05 takes over. The silence rule needs both values at or below
    // -144: -143 against -144 differs by 1 with a tolerance of 0.715 and fails.
    Any a;
    // An empty display takes no part in the comparison, so two values without one are not equal on
    // that ground.
    string da;
    Any b;
    string db;
    bool want;
  };
  const Case cases[] = {
      {"number and its text", 1.0, "", string("1"), "", true},
      {"display of a matches display of b", 0.5, "0.5 dB", 7.0, "0.5 dB", true},
      {"display of a matches text of b", 3.0, "ON", string("ON"), "", true},
      {"display of b matches text of a", string("OFF"), "", 1.0, "OFF", true},
      {"none and zero", nullptr, "", 0.0, "", false},
      {"none and none", nullptr, "", nullptr, "", true},
      {"within absolute tolerance", 0.0, "", 0.05, "", true},
      {"past absolute tolerance", 0.0, "", 0.06, "", false},
      {"0 to 0.04", 0.0, "", 0.04, "", true},
      {"relative tolerance", 100.0, "", 100.5, "", true},
      {"past relative tolerance", 100.0, "", 100.6, "", false},
      {"relative on the first value", 1000.0, "", 1005.0, "", true},
      {"both silent", -150.0, "", -144.0, "", true},
      {"silent and deeper", -150.0, "", -200.0, "", true},
      {"one not silent", -143.0, "", -144.0, "", false},
      {"text numbers with tolerance", string("2k5"), "", 2510.0, "", true},
      {"-oo is silence", string("-oo"), "", -160.0, "", true},
      {"texts differ", string("Vox"), "", string("vox"), "", false},
      {"NaN text forms equal", nan, "", nan, "", true},
      {"NaN and a number", nan, "", 0.0, "", false},
      {"float32 and its double", 0.5f, "", 0.5, "", true},
      {"switch and number", true, "", 1.0, "", false},
      {"blobs equal", osc::Blob{1, 2}, "", osc::Blob{1, 2}, "", true},
      {"blobs differ", osc::Blob{1, 2}, "", osc::Blob{1, 3}, "", false},
      {"zero and minus zero", 0.0, "", -0.0, "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Same(c.a, c.da, c.b, c.db), c.want) << c.name;
  }
}

// A "k" after the first character stands for the decimal point of a number in thousands: "2k5"
// becomes "2.5" and then 2500, and "2k" becomes "2." and then 2000. "k5" has its k in front and is
// left as it is, which does not parse; "2.5k" turns into "2.5." and fails as well. Units, a
// capital K and a decimal comma are refused rather than read in part.
TEST(Number, Table) {
  struct Case {
    Any v;
    // Empty means that the value has no number, which is not the same as zero: switches, none and
    // blobs give no number at all.
    std::optional<double> want;
  };
  const Case cases[] = {
      {string(" 2k5 "), 2500},   {string("2k"), 2000},      {string("20k0"), 20000}, {string("-1k2"), -1200},
      {string("k5"), {}},        {string("2.5k"), {}},      {string("2K5"), {}},     {string("50%"), {}},
      {string("-12 dB"), {}},    {string("-oo"), -144},     {string("oo"), {}},      {string("+oo"), {}},
      {string("1e3"), 1000},     {string(""), {}},          {string("1e999"), {}},   {true, {}},
      {nullptr, {}},             {osc::Blob{1}, {}},        {int32_t{7}, 7},         {int64_t{-3}, -3},
      {0.25f, 0.25},             {1.5, 1.5},                {string("-0.5"), -0.5},  {string("1,5"), {}},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the text form of the value identifies the failing one.
    SCOPED_TRACE(osc::ValueText(c.v));
    EXPECT_EQ(Number(c.v), c.want);
  }
  // A spelled-out infinity is accepted, while "1e999", a finite number too large for a double, is
  // refused in the table above.
  auto inf = Number(string("inf"));
  ASSERT_TRUE(inf);
  EXPECT_TRUE(std::isinf(*inf));
}

// Same compares these texts whenever the kinds differ, so a change of format here can change which
// values count as equal. A float prints with the digits that single precision needs: 0.1f gives
// "0.1", not the longer digits of its widened double.
TEST(TextForm, Kinds) {
  EXPECT_EQ(osc::ValueText(1e6), "1e+06");
  EXPECT_EQ(osc::ValueText(123456.0), "123456");
  EXPECT_EQ(osc::ValueText(2.5e-5), "2.5e-05");
  EXPECT_EQ(osc::ValueText(0.0001), "0.0001");
  EXPECT_EQ(osc::ValueText(0.1f), "0.1");
  EXPECT_EQ(osc::ValueText(int32_t{-4}), "-4");
  EXPECT_EQ(osc::ValueText(false), "false");
  EXPECT_EQ(osc::ValueText(nullptr), "<nil>");
  EXPECT_EQ(osc::ValueText(string("x y")), "x y");
}

TEST(Normalize, Kinds) {
  EXPECT_EQ(normalize(true), Any(1.0));
  EXPECT_EQ(normalize(false), Any(0.0));
  EXPECT_EQ(normalize(int32_t{3}), Any(3.0));
  // 2^40 is beyond 32 bits but still exact in a double, so this row would show a conversion that
  // went through a narrower integer.
  EXPECT_EQ(normalize(int64_t{1} << 40), Any(static_cast<double>(int64_t{1} << 40)));
  // Widening keeps the float's own value, which is not the double 0.1; the expected side therefore
  // has to widen too.
  EXPECT_EQ(normalize(0.1f), Any(static_cast<double>(0.1f)));
  EXPECT_EQ(normalize(string("a")), Any(string("a")));
  EXPECT_EQ(normalize(nullptr), Any(nullptr));
  EXPECT_EQ(normalize(osc::Blob{1}), Any(osc::Blob{1}));
}

// The "$" is dropped only in the last segment, only after a slash, and only before one of six
// known names. So "$fdr" without a slash, "/ch/1/$" with nothing after the sign and "/ch/$1/fdr"
// with the sign further up come back unchanged.
TEST(EventPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/ch/1/$fdr", "/ch/1/fdr"}, {"/ch/1/$mute", "/ch/1/mute"}, {"/bus/2/$pan", "/bus/2/pan"},
      {"/ch/1/$wid", "/ch/1/wid"}, {"/ch/1/$lvl", "/ch/1/lvl"},   {"/fx/1/$on", "/fx/1/on"},
      {"/ch/1/$name", "/ch/1/$name"}, {"/ch/1/$", "/ch/1/$"},     {"/ch/1/fdr", "/ch/1/fdr"},
      {"$fdr", "$fdr"},            {"/$fdr", "/fdr"},             {"/ch/$1/fdr", "/ch/$1/fdr"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(eventPath(in), want) << in;
}

// The first row shows that wing::SettableInt goes first: the value is 3, as in the text, and not
// the last argument 2. Otherwise a leading text becomes the display and the last argument the
// value. A message whose first argument is not a text gives that argument as the value, with no
// display, even when a text follows.
TEST(ValueOf, Shapes) {
  struct Case {
    const char* name;
    osc::Message m;
    Any value;
    string display;
  };
  const Case cases[] = {
      {"sfi settable", {"/x", "sfi", {string("3"), 0.1f, int32_t{2}}}, 3.0, "3"},
      {"sfi with a word", {"/x", "sfi", {string("ON"), 1.0f, int32_t{1}}}, 1.0, "ON"},
      {"sff", {"/x", "sff", {string("-3.2"), 0.5f, -3.25f}}, static_cast<double>(-3.25f), "-3.2"},
      {"two args", {"/x", "si", {string("a"), int32_t{5}}}, 5.0, "a"},
      {"single float", {"/x", "f", {0.75f}}, 0.75, ""},
      {"single text", {"/x", "s", {string("Vox")}}, string("Vox"), ""},
      {"first not a text", {"/x", "fs", {0.5f, string("a")}}, 0.5, ""},
      {"switch", {"/x", "T", {true}}, 1.0, ""},
  };
  for (const auto& c : cases) {
    auto [v, d] = valueOf(c.m);
    EXPECT_EQ(v, c.value) << c.name;
    EXPECT_EQ(d, c.display) << c.name;
  }
}

// Trailing slashes of the prefix are cut first, so "///" ends up empty and holds every path. What
// follows the prefix must be a slash or the end: in "/ch/10/fdr" the byte after "/ch/1" is "0", so
// it is not under it.
TEST(Under, Table) {
  struct Case {
    const char* path;
    const char* prefix;
    bool want;
  };
  const Case cases[] = {
      {"/ch/1", "/ch/1", true},      {"/ch/1/fdr", "/ch/1", true}, {"/ch/1/fdr", "/ch/1/", true},
      {"/ch/10/fdr", "/ch/1", false}, {"/ch/1/fdr", "", true},      {"/ch/1/fdr", "///", true},
      {"/CH/1", "/ch/1", false},     {"/ch", "/ch/1", false},      {"/ch/1/fdr", "/ch/1//", true},
  };
  for (const auto& c : cases) EXPECT_EQ(under(c.path, c.prefix), c.want) << c.path << " " << c.prefix;
}

TEST(NaturalLess, Order) {
  EXPECT_TRUE(naturalLess("/ch/2/fdr", "/ch/10/fdr"));
  EXPECT_FALSE(naturalLess("/ch/10/fdr", "/ch/2/fdr"));
  EXPECT_TRUE(naturalLess("/ch/1", "/ch/1/fdr"));
  EXPECT_TRUE(naturalLess("/bus/1", "/ch/1"));
  EXPECT_TRUE(naturalLess("", "/a"));
  EXPECT_FALSE(naturalLess("", ""));
  EXPECT_FALSE(naturalLess("/a", ""));
  EXPECT_TRUE(naturalLess("/ch/-1", "/ch/1"));
  // 01 and 1 are the same number, so neither path is less than the other, although the paths
  // differ. Code that needs to tell them apart has to use naturalCompare.
  EXPECT_FALSE(naturalLess("/ch/01", "/ch/1"));
  EXPECT_FALSE(naturalLess("/ch/1", "/ch/01"));
  EXPECT_TRUE(naturalLess("/ch/1a", "/ch/2"));  // bytes when not both numbers
}

TEST(Digits, Table) {
  EXPECT_EQ(digits("12"), 12);
  EXPECT_EQ(digits("+12"), 12);
  // The lowest int64 has no positive counterpart; it fits because digits counts downwards from
  // zero. The same digits without the sign, two lines below, overflow and give nothing.
  EXPECT_EQ(digits("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(digits("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(digits("9223372036854775808"), std::nullopt);
  EXPECT_EQ(digits(""), std::nullopt);
  EXPECT_EQ(digits("-"), std::nullopt);
  EXPECT_EQ(digits("1a"), std::nullopt);
  EXPECT_EQ(digits(" 1"), std::nullopt);
}

// std::sort requires a strict weak order and has undefined behaviour without one, so it cannot be
// given naturalLess on such paths.
TEST(SortGuarded, SurvivesAnInconsistentOrder) {
  // 2 < 10 by number, 10 < 1a and 1a < 2 by bytes: no order exists, and
  // sorting must still just permute.
  std::vector<string> v;
  // The remainder by 7 makes many equal strings among the 1800, so lost or doubled copies show up
  // as well as lost paths.
  for (int i = 0; i < 300; ++i) {
    for (const char* s : {"/x/2", "/x/10", "/x/1a", "/x/01", "/x/1", "/x/b"}) v.push_back(string(s) + "/" + std::to_string(i % 7));
  }
  auto want = v;
  SortGuarded(v, [](const string& a, const string& b) { return naturalLess(a, b); });
  // Both sides are sorted by bytes before comparing, because with a contradictory order only the
  // contents of the result can be checked, not its sequence.
  std::sort(want.begin(), want.end());
  auto got = v;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  // These paths do have an order, so here the exact sequence is required.
  std::vector<string> paths = {"/ch/10/fdr", "/ch/2/fdr", "/ch/1/fdr", "/bus/1", "/ch/1"};
  SortGuarded(paths, [](const string& a, const string& b) { return naturalLess(a, b); });
  EXPECT_EQ(paths, (std::vector<string>{"/bus/1", "/ch/1", "/ch/1/fdr", "/ch/2/fdr", "/ch/10/fdr"}));
}

TEST(NaturalCompare, ExtendsNaturalLess) {
  // Wherever naturalLess sees an order, naturalCompare agrees; it ties only
  // equal paths and tells two spellings of a number apart by bytes.
  const std::vector<string> paths = {"",        "/a",       "/ch/1",     "/ch/01",   "/ch/+1",  "/ch/2",
                                     "/ch/10",  "/ch/1/fdr", "/ch/01/x", "/ch/1a",  "/ch/-1",  "/bus/1",
                                     "/ch/1/eq/1g", "/ch/1/eq/10g", "/ch",  "/ch/name", "/ch//1",
                                     "/ch/",    "/ch//",    "1",         "10",       "/ch/1/",  "/ch/01/"};
  for (const auto& a : paths) {
    for (const auto& b : paths) {
      int c = naturalCompare(a, b);
      EXPECT_EQ(c == 0, a == b) << a << " " << b;
      // Exact negation works because naturalCompare returns only -1, 0 or 1; returning other
      // magnitudes would break this line though the order were right.
      EXPECT_EQ(c, -naturalCompare(b, a)) << a << " " << b;
      if (naturalLess(a, b)) {
        EXPECT_LT(c, 0) << a << " " << b;
      }
      if (naturalLess(b, a)) {
        EXPECT_GT(c, 0) << a << " " << b;
      }
    }
  }
  // 01 and 1 tie as numbers, and the natural order stops there without looking at "/x". The bytes
  // of the whole paths then decide, "0" before "1", so the longer path comes first.
  EXPECT_LT(naturalCompare("/ch/01/x", "/ch/1"), 0);
  EXPECT_LT(naturalCompare("/ch/+1", "/ch/01"), 0);
  EXPECT_LT(naturalCompare("/ch/2/fdr", "/ch/10/fdr"), 0);
}

// The columns differ in the last four rows. In "/ch/1a" the text starts with "1", not below "0",
// so it goes after every number, 2 included; by bytes it would come before 2. In "/ch/-x" the text
// starts below "0" and goes before every number, -1 included.
TEST(NaturalIndexCompare, NaturalCompareWhereItIsAnOrder) {
  // Where a number meets a text at the place two paths first differ, the
  // text's first byte alone decides; everywhere else naturalCompare does.
  struct Case {
    const char* a;
    const char* b;
    int natural;  // the sign of naturalCompare(a, b)
    int index;    // of naturalIndexCompare(a, b)
  };
  const Case cases[] = {
      {"/ch/2/fdr", "/ch/10/fdr", -1, -1},
      {"/ch/01/x", "/ch/1", -1, -1},  // one number spelled two ways: bytes
      {"/ch/1", "/ch/1/", -1, -1},
      {"/ch/1/", "/ch/1/fdr", -1, -1},
      {"/ch/1/eq/10g", "/ch/1/eq/1g", -1, -1},
      {"/ch/-1", "/ch/+1", -1, -1},
      {"/ch/1", "/ch/name", -1, -1},   // a text from "0" on: after the numbers, as by bytes
      {"/ch/$a", "/ch/1", -1, -1},     // below "0": before them, as by bytes
      {"/ch//x", "/ch/1", -1, -1},     // an empty name too
      {"/ch/3", "/ch/99999999999999999999", -1, -1},  // too big to be a number: a text
      {"/ch/1a", "/ch/2", -1, 1},      // bytes would put it among the numbers
      {"/ch/10", "/ch/1$x", 1, -1},
      {"/ch/-1", "/ch/-x", -1, 1},
      {"/ch/+1", "/ch/,", -1, 1},
  };
  // Reduces a result to its direction, so the table does not depend on the magnitude returned.
  auto sign = [](int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(naturalCompare(c.a, c.b)), c.natural) << c.a << " " << c.b;
    EXPECT_EQ(sign(naturalIndexCompare(c.a, c.b)), c.index) << c.a << " " << c.b;
    EXPECT_EQ(sign(naturalIndexCompare(c.b, c.a)), -c.index) << c.b << " " << c.a;
  }
}

TEST(NaturalIndexCompare, AnOrderInWhichANodeAndItsPathsAreNeighbours) {
  // Numbers and texts side by side, which naturalCompare cannot order.
  const std::vector<string> paths = {
      "",       "/",       "/x",      "/x/",      "/x//",    "/x//1",   "/x/2",    "/x/10",  "/x/1a",
      "/x/01",  "/x/1",    "/x/+1",   "/x/-1",    "/x/-0",   "/x/0",    "/x/00",   "/x/$a",  "/x/+x",
      "/x/-x",  "/x/.5",   "/x/b",    "/x/2/y",   "/x/10/y", "/x/1a/y", "/x/1/y",  "/x/01/y", "/x/1/",
      "/x/1/1", "/x/1/a",  "/x/1/10", "/y",       "/y/1",    "x",       "x/1",     "/x/10/2", "/x/10/10"};
  for (const auto& a : paths) {
    for (const auto& b : paths) {
      const int ab = naturalIndexCompare(a, b);
      EXPECT_EQ(ab == 0, a == b) << a << " " << b;
      EXPECT_EQ(ab < 0, naturalIndexCompare(b, a) > 0) << a << " " << b;
      if (ab >= 0) continue;
      // Tests transitivity on all triples: a before b and b before c must give a before c. This is
      // what naturalCompare lacks with 2, 10 and 1a, and what makes the plain std::sort below
      // permissible.
      for (const auto& c : paths) {
        if (naturalIndexCompare(b, c) < 0) {
          EXPECT_LT(naturalIndexCompare(a, c), 0) << a << " " << b << " " << c;
        }
      }
    }
  }
  auto sorted = paths;
  std::sort(sorted.begin(), sorted.end(), [](const string& a, const string& b) { return naturalIndexCompare(a, b) < 0; });
  for (const auto& prefix : paths) {
    std::vector<size_t> at;
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (under(sorted[i], prefix)) at.push_back(i);
    }
    // Every path is under itself, so the list has at least one entry; the assertion also protects
    // front() and back() below.
    ASSERT_FALSE(at.empty()) << prefix;
    // The positions are gap-free exactly when their span equals their count. For "/x/1" that means
    // its six entries stand together, with neither "/x/01/y" nor "/x/10" in between.
    EXPECT_EQ(at.back() - at.front() + 1, at.size()) << prefix;
    // The node first, where it is a path (not "/x/" against "/x").
    if (sorted[at.front()] != prefix) {
      EXPECT_TRUE(prefix.ends_with('/')) << prefix << " " << sorted[at.front()];
    }
  }
}

TEST(SelectGuarded, TheFirstKOfTheSort) {
  std::vector<string> all;
  for (int ch = 1; ch <= 30; ++ch) {
    for (const char* leaf : {"", "/fdr", "/eq/1g", "/eq/10g", "/p/2", "/p/10"}) all.push_back("/ch/" + std::to_string(ch) + leaf);
  }
  // A fixed seed gives the same numbers in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::shuffle(all.begin(), all.end(), rng);
  // naturalCompare ties only equal paths and the 180 paths are all different, so the first k have
  // a single right answer and can be compared one by one.
  auto less = [](const string& a, const string& b) { return naturalCompare(a, b) < 0; };
  auto sorted = all;
  SortGuarded(sorted, less);
  for (size_t k : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{64}, all.size() - 1, all.size(), all.size() + 5}) {
    auto got = all;
    SelectGuarded(got, k, less);
    // The largest k is 5 more than the number of paths; it is cut here so that the iterators below
    // stay within the vectors.
    const auto front = static_cast<std::ptrdiff_t>(std::min(k, sorted.size()));
    EXPECT_EQ(std::vector<string>(got.begin(), got.begin() + front),
              std::vector<string>(sorted.begin(), sorted.begin() + front))
        << k;
    std::sort(got.begin(), got.end());  // the rest is still there
    auto everything = all;
    std::sort(everything.begin(), everything.end());
    EXPECT_EQ(got, everything) << k;
  }
}

TEST(SelectGuarded, SurvivesAnInconsistentOrder) {
  // No order exists among these (see SortGuarded); the selection must still
  // only permute the input, and a comparison that always says "less" must
  // not lead it astray either.
  std::vector<string> v;
  for (int i = 0; i < 300; ++i) {
    for (const char* s : {"/x/2", "/x/10", "/x/1a", "/x/01", "/x/1", "/x/b"}) v.push_back(string(s) + "/" + std::to_string(i));
  }
  auto bad = [](const string& a, const string& b) { return naturalLess(a, b); };
  auto always = [](const string&, const string&) { return true; };
  // k stays below the size, so there is always something left over to select from.
  for (size_t k : {size_t{1}, size_t{10}, size_t{500}, v.size() - 1}) {
    for (int which = 0; which < 2; ++which) {
      auto got = v;
      if (which == 0) {
        SelectGuarded(got, k, bad);
      } else {
        SelectGuarded(got, k, always);
      }
      std::sort(got.begin(), got.end());
      auto all = v;
      std::sort(all.begin(), all.end());
      EXPECT_EQ(got, all) << k;
    }
  }
}

// Both functions compare without conversion or tolerance, and different kinds are never equal.
// sameScalar knows fewer kinds: int64 and float fall to its default and are unequal even to
// themselves, while exactEqual compares them. Blobs and NaN are unequal in both, though Same
// accepts them through their texts.
TEST(SameScalar, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(sameScalar(nullptr, nullptr));
  EXPECT_TRUE(sameScalar(1.0, 1.0));
  EXPECT_FALSE(sameScalar(nan, nan));
  EXPECT_TRUE(sameScalar(string("a"), string("a")));
  EXPECT_TRUE(sameScalar(int32_t{1}, int32_t{1}));
  EXPECT_TRUE(sameScalar(true, true));
  EXPECT_FALSE(sameScalar(1.0, int32_t{1}));
  EXPECT_FALSE(sameScalar(int64_t{1}, int64_t{1}));
  EXPECT_FALSE(sameScalar(1.0f, 1.0f));
  EXPECT_FALSE(sameScalar(osc::Blob{}, osc::Blob{}));

  EXPECT_TRUE(exactEqual(int64_t{1}, int64_t{1}));
  EXPECT_FALSE(exactEqual(osc::Blob{}, osc::Blob{}));
  EXPECT_FALSE(exactEqual(nan, nan));
  EXPECT_FALSE(exactEqual(1.0, string("1")));
}

TEST(NotReadyError, Text) {
  EXPECT_EQ(NotReadyError{0}.Message(), "Still reading the console (0%)\u2026");
  // The escaped bytes are the UTF-8 form of the ellipsis above, so Error has to give the same
  // wording as Message.
  EXPECT_EQ(NotReadyError{42}.Error(), "Still reading the console (42%)\xE2\x80\xA6");
}

}  // namespace
}  // namespace tovanel::state
