/*
 * Checks describe-line parsing, the number notation, the fader law and the Param arithmetic
 * against worked values. Most Params are built by parsing a describe line rather than by filling
 * fields, so a fault in ParseDesc can also show up in the snapping and display tests. Exact
 * comparisons are used where the result is a bound or a text, tolerances where logarithms or grid
 * steps leave rounding errors.
 */
#include "internal/wingsim/param.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovanel::wingsim {
namespace {

// EXPECT_EQ reports a failure but does not stop the test, so the empty map must be caught before
// begin() is dereferenced. The line is printed to show which input failed.
Param one(const std::string& line) {
  auto m = ParseDesc(line);
  EXPECT_EQ(m.size(), 1u) << line;
  if (m.empty()) return {};
  return m.begin()->second;
}

TEST(ParseDesc, Lines) {
  Param fdr = one("  fdr            -oo                 fader [-oo .. 10.0 dB], 1024 steps");
  EXPECT_EQ(fdr.Kind, "fader");
  EXPECT_EQ(fdr.Min, -144);
  EXPECT_EQ(fdr.Max, 10);
  EXPECT_EQ(fdr.Unit, "dB");
  EXPECT_EQ(fdr.Decimals, 1);
  EXPECT_EQ(fdr.Steps, 1024);
  EXPECT_FALSE(fdr.Plus);
  EXPECT_FALSE(fdr.KHz);
  EXPECT_FALSE(fdr.RO);

  Param lf = one("  lf             80.2                log [20.0 .. 20k00 Hz], 961 steps");
  EXPECT_EQ(lf.Min, 20);
  EXPECT_EQ(lf.Max, 20000);
  EXPECT_EQ(lf.Decimals, 1);
  EXPECT_TRUE(lf.KHz);
  EXPECT_EQ(lf.KDec, 2);
  // From 1000 up the kilo notation applies with its two digits; the next check stays below 1000
  // and uses the one plain decimal.
  EXPECT_EQ(lf.Display(1200), "1k20");
  EXPECT_EQ(lf.Display(80.196), "80.2");

  Param pan = one("  pan            0                   lin [-100 .. +100], 201 steps");
  EXPECT_TRUE(pan.Plus);
  EXPECT_EQ(pan.Display(50), "+50");
  EXPECT_EQ(pan.Display(0), "0");
  EXPECT_EQ(pan.Display(-50), "-50");

  Param lock = one("  cnslock                        r/o string [19]");
  EXPECT_TRUE(lock.RO);
  EXPECT_EQ(lock.Kind, "string");
  EXPECT_EQ(lock.MaxLen, 19);

  Param ratio = one("  ratio          gate                list [1:1.5, 1:2, 1:3, 1:4, gate]");
  EXPECT_EQ(ratio.List, (std::vector<std::string>{"1:1.5", "1:2", "1:3", "1:4", "gate"}));
  EXPECT_EQ(one("  x              10                  list [ 10, 20]").List[0], "10");
  EXPECT_EQ(one("  x                                  list []").List, (std::vector<std::string>{""}));
}

TEST(ParseDesc, SkipsWhatIsNoParameter) {
  // Two of these lines are usable, both named "ch". The "int [1]" line has a bracket but no range
  // and is dropped like the node line.
  auto m = ParseDesc(
      "  in             (node)\n"
      "  ch             1                   int [1]\n"
      "garbage\n"
      "\n"
      "  ch             1                   int [1 .. 76]\n"
      "  ch             1                   int [2 .. 76]");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m["ch"].Min, 2) << "a later line with the same name wins";
  EXPECT_TRUE(ParseDesc("").empty());
}

TEST(ParseNum, Notation) {
  struct Case {
    const char* in;
    double want;
  } cases[] = {
      {"-oo", -144}, {"+3.5", 3.5}, {"1k2", 1200}, {"20k00", 20000}, {"5k0", 5000}, {"1k", 1000},
      {"abc", 0},    {"", 0},       {"-12", -12},  {"0.44", 0.44},
  };
  // "1k" has nothing after the letter and is read as "1.", which is why it gives 1000.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseNum(c.in), c.want) << c.in;
  EXPECT_EQ(DecimalsOf("20k00"), 0);
  EXPECT_EQ(DecimalsOf("10.00"), 2);
  EXPECT_EQ(DecimalsOf("10"), 0);
  EXPECT_EQ(KDecimalsOf("20k00"), 2);
  EXPECT_EQ(KDecimalsOf("20"), 0);
}

TEST(FaderLaw, Points) {
  struct Case {
    double db, pos;
  } cases[] = {{-144, 0}, {-90, 0}, {-60, 0.0625}, {-30, 0.25}, {-10, 0.5}, {0, 0.75}, {10, 1}, {20, 1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(FaderPos(c.db), c.pos) << c.db;
  EXPECT_EQ(FaderDB(0), -144);
  EXPECT_DOUBLE_EQ(FaderDB(1), 10);
  EXPECT_DOUBLE_EQ(FaderDB(0.75), 0);
  EXPECT_DOUBLE_EQ(FaderDB(0.0625), -60);
  EXPECT_TRUE(std::isnan(Clamp01(NAN)));
  EXPECT_EQ(Clamp01(2), 1);
  EXPECT_EQ(Clamp01(-1), 0);
}

TEST(Param, Normalized) {
  // The expected position is 1.67 / 1.90, the distance from the lower bound over the width of the
  // range.
  EXPECT_NEAR(one("  q  1  lin [0.10 .. 2.00]").Normalized(1.77), 0.878947, 1e-6);
  EXPECT_NEAR(one("  f  1  log [20 .. 20k0 Hz]").Normalized(1002.37), 0.566666, 1e-5);
  Param flat = one("  x  1  lin [5 .. 5]");
  // Equal bounds give 0 for a value on them and for one far outside.
  EXPECT_EQ(flat.Normalized(5), 0);
  EXPECT_EQ(flat.Normalized(100), 0);
}

TEST(Param, Snap) {
  Param fdr = one("  fdr  0  fader [-oo .. 10.0 dB], 1024 steps");
  EXPECT_EQ(fdr.Snap(-95), -144);
  EXPECT_EQ(fdr.Display(fdr.Snap(-95)), "-oo");
  // 0 dB lies at 0.75, or 767.25 of 1023 gaps. It snaps to 767, a little below zero, and the next
  // check makes sure that no minus sign shows.
  double zero = fdr.Snap(0);
  EXPECT_NEAR(zero, -0.00977, 1e-5);
  EXPECT_EQ(fdr.Display(zero), "0.0");

  Param ch = one("  ch  1  int [1 .. 76]");
  EXPECT_EQ(ch.Snap(80.4), 76);
  EXPECT_EQ(ch.Snap(2.5), 3);
  // Rounds to -3 first and is then raised to the lower bound.
  EXPECT_EQ(ch.Snap(-2.5), 1);

  Param q = one("  q  1  lin [0.10 .. 2.00], 191 steps");
  // 191 points over 1.90 are 0.01 apart, so 1.774 falls to 1.77.
  EXPECT_NEAR(q.Snap(1.774), 1.77, 1e-9);
  EXPECT_NEAR(q.Snap(5), 2.0, 1e-12);
  EXPECT_EQ(q.Display(q.Snap(5)), "2.00");
  Param free = one("  q  1  lin [0.10 .. 2.00]");
  // Without a step count the value passes through unrounded, but the upper bound still holds, as
  // the next check shows.
  EXPECT_DOUBLE_EQ(free.Snap(1.774), 1.774);
  EXPECT_DOUBLE_EQ(free.Snap(7), 2.0);

  Param lf = one("  lf  80  log [20.0 .. 20k00 Hz], 961 steps");
  EXPECT_DOUBLE_EQ(lf.Snap(80), 80) << "kept as typed: the grid point would show 80.2";
  // 1000 sits at 543.67 of 960 gaps and moves to 544. Both values show "1k00", so the grid point
  // is taken, unlike 80 above.
  double k = lf.Snap(1000);
  EXPECT_NEAR(k, 1002.37, 0.01);
  EXPECT_EQ(lf.Display(k), "1k00");
}

TEST(Param, Display) {
  Param one1 = one("  x  0  lin [-10.0 .. 10.0], 201 steps");
  // Rounds to "-0.0", which must lose its sign; -0.06 rounds to a real tenth and keeps it.
  EXPECT_EQ(one1.Display(-0.04), "0.0");
  EXPECT_EQ(one1.Display(-0.06), "-0.1");
  Param plus = one("  x  0  lin [-10.0 .. +10.0], 201 steps");
  EXPECT_EQ(plus.Display(3.5), "+3.5");
  // Positive, but it rounds to zero, so no plus is shown.
  EXPECT_EQ(plus.Display(0.01), "0.0");
  Param i = one("  x  0  int [-1 .. 76]");
  EXPECT_EQ(i.Display(-0.4), "0");
  // Raw counts from the lower bound: 0 - (-1) is 1.
  EXPECT_EQ(i.Raw(0), 1);
  Param k = one("  x  0  log [20 .. 20k Hz]");
  EXPECT_EQ(k.Display(20000), "20") << "a kilo bound without digits after the k shows no k";
}

TEST(Param, String) {
  // The bound written "-oo" comes back as the number -144, so String does not reproduce the input
  // text.
  EXPECT_EQ(one("  fdr  -oo  r/o fader [-oo .. 10.0 dB], 1024 steps").String(), "r/o fader [-144 .. 10 dB], 1024 steps");
  EXPECT_EQ(one("  x  0  lin [0 .. 1]").String(), "lin [0 .. 1 ], 0 steps");
  // Very small and very large bounds switch to exponent form.
  EXPECT_EQ(one("  x  0  log [0.00001 .. 2000000]").String(), "log [1e-05 .. 2e+06 ], 0 steps");
  EXPECT_EQ(one("  m  A  list [A, B]").String(), "list [A, B]");
  EXPECT_EQ(one("  n     string [12]").String(), "string [12]");
}

}  // namespace
}  // namespace tovanel::wingsim
