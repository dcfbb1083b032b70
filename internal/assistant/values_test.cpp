/*
 * Checks how a map from paths to values reads its entries as a number, a text or an on state, and
 * how it behaves when entries are added, replaced, copied and layered. The first tests run tables
 * of inputs, each through a fresh one-entry map at "/x", so no case sees another's state. The
 * later ones build up a map step by step, and their counts and positions depend on the Set calls
 * before them. Index lists such as InputNames hold positions, which At turns back into entries.
 */
#include "internal/assistant/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/assistant/model_test.h"

namespace tovanel::assistant {
namespace {

using std::string;
using modeltest::kInf;
using modeltest::kNaN;

// In a text, k stands for the decimal point and also multiplies by 1000: "2k5" reads as 2.5 times
// 1000, "10k" as 10. times 1000 and "k5" as .5 times 1000. Other texts must be a finite decimal
// from the first character to the last, apart from "-oo", which gives -144.
TEST(Values, Num) {
  struct Case {
    Value in;
    std::optional<double> want;
  };
  const Case cases[] = {
      {string("-oo"), -144},
      {string("2k5"), 2500},
      {string("-1k5"), -1500},
      {string("10k"), 10000},
      {string("k5"), 500},
      {string("3"), 3},
      {0.75, 0.75},
      {string("-3.5"), -3.5},
      {string("+2"), 2},
      {string(".5"), 0.5},
      {string("1e3"), 1000},
      {string("1.5k"), std::nullopt},  // the k takes the point's place: 1.5. is no number
      {string("1K"), std::nullopt},    // only a lower-case k counts
      {string("k"), std::nullopt},
      {string(" 3"), std::nullopt},  // nothing is trimmed
      {string("3 "), std::nullopt},
      {string(""), std::nullopt},
      {string("inf"), std::nullopt},
      {string("NaN"), std::nullopt},
      {string("0x10"), std::nullopt},
      {string("1e999"), std::nullopt},  // out of range
      {string("-"), std::nullopt},
      {string("."), std::nullopt},
      {string("1e"), std::nullopt},
      {string("oo"), std::nullopt},
      {true, std::nullopt},  // a switch is not a value of the map
      {std::monostate{}, std::nullopt},
  };
  for (const auto& c : cases) {
    Values v{{"/x", c.in}};
    SCOPED_TRACE(TextOf(c.in));
    EXPECT_EQ(v.Num("/x"), c.want);
  }
  EXPECT_EQ(Values{}.Num("/missing"), std::nullopt);
}

// A switch and an empty value both give "", just as a missing path does, so a caller can't tell
// from "" which of them it met.
TEST(Values, Str) {
  struct Case {
    Value in;
    string want;
  };
  const Case cases[] = {
      {3.0, "3"},
      {0.1, "0.1"},
      {0.75, "0.75"},
      {1e21, "1000000000000000000000"},  // never an exponent
      {1e-7, "0.0000001"},
      {string("Kick"), "Kick"},
      {string(" padded "), " padded "},
      {true, ""},
      {std::monostate{}, ""},
  };
  for (const auto& c : cases) {
    Values v{{"/x", c.in}};
    EXPECT_EQ(v.Str("/x"), c.want);
  }
  EXPECT_EQ(Values{}.Str("/missing"), "");

  // A const char* converts to bool by a built-in conversion, which ordinary overload resolution
  // prefers to building a std::string. If that happened here, Str would return "" as it does for
  // true above.
  Values plain{{"/ch/1/name", "Kick"}, {"/ch/1/fdr", -3.5}};  // a literal is a text, not a switch
  EXPECT_EQ(plain.Str("/ch/1/name"), "Kick");
  EXPECT_EQ(plain.Str("/ch/1/fdr"), "-3.5");
}

// On follows the number reading, not the word: "-oo" is on because it reads as -144, which isn't
// 0, while "ON" and even the switch value true are off because Num gets no number from them.
TEST(Values, On) {
  struct Case {
    const char* name;
    Value in;
    bool want;
  };
  const Case cases[] = {
      {"text -oo reads -144", string("-oo"), true},
      {"text 0", string("0"), false},
      {"number 1", 1.0, true},
      {"number 0", 0.0, false},
      {"NaN is not 0", kNaN, true},
      {"unreadable text", string("ON"), false},
      {"a switch is no number", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Values v{{"/x", c.in}};
    EXPECT_EQ(v.On("/x"), c.want);
  }
  EXPECT_FALSE(Values{}.On("/missing"));
}

// The map grows as paths are set; a path set again keeps its place.
TEST(Values, ManyPathsReplacedAndListed) {
  Values v;
  // Setting the paths in counting order puts "/p/i" at position i, which the checks on begin()
  // below rely on.
  for (int i = 0; i < 5000; ++i) v.Set("/p/" + std::to_string(i), static_cast<double>(i));
  v.Set("/io/in/A/1/name", string("Kick"));
  v.Set("/io/in/A/1/g", 3.0);
  v.Set("/p/7", string("seven"));
  v.Set("/io/in/$x/2/name", string("Hidden"));
  ASSERT_EQ(v.size(), 5003u);
  for (int i = 0; i < 5000; ++i) {
    // /p/7 now holds a text that is no number, so Num has nothing to return for it.
    if (i == 7) continue;
    ASSERT_EQ(v.Num("/p/" + std::to_string(i)), i) << i;
  }
  EXPECT_EQ(v.Str("/p/7"), "seven");
  EXPECT_EQ(v.Find("/p/5000"), nullptr);
  EXPECT_EQ(v.Find(""), nullptr);
  EXPECT_EQ(v.begin()->first, "/p/0");
  EXPECT_EQ((v.begin() + 7)->first, "/p/7");
  std::vector<string> names;
  // The positions come in the order the paths were first set. A name under the group "$x" counts,
  // while /io/in/A/1/g stays out because its last segment differs.
  for (uint32_t i : v.InputNames()) names.push_back(v.At(i).first);
  EXPECT_EQ(names, (std::vector<string>{"/io/in/A/1/name", "/io/in/$x/2/name"}));
  v.Set("/io/out/A/3/grp", string("BUS"));
  v.Set("/io/out/A/3/in", 5.0);
  v.Set("/io/out/A/3/grp", string("MTX"));  // a new value, not a new entry
  v.Set("/io/outx/A/4/grp", string("BUS"));
  std::vector<string> outs;
  for (uint32_t i : v.OutputGroups()) outs.push_back(v.At(i).first);
  EXPECT_EQ(outs, (std::vector<string>{"/io/out/A/3/grp"}));
  v.Set("/ch/1/preins/ins", string("FX1"));
  v.Set("/bus/2/postins/ins", string("NONE"));
  v.Set("/ch/1/preins/ins", string("FX3"));  // a new value, not a new entry
  v.Set("/ch/1/preins/on", 1.0);
  v.Set("/ch/1/preins/insx", string("FX2"));
  std::vector<string> inserts;
  for (uint32_t i : v.Inserts()) inserts.push_back(v.At(i).first + "=" + TextOf(v.At(i).second));
  EXPECT_EQ(inserts, (std::vector<string>{"/ch/1/preins/ins=FX3", "/bus/2/postins/ins=NONE"}));

  Values copy = v;  // planners copy the map and set their own values
  copy.Set("/io/in/B/1/name", string("Snare"));
  EXPECT_EQ(copy.InputNames().size(), 3u);
  EXPECT_EQ(v.InputNames().size(), 2u);
  EXPECT_EQ(v.Find("/io/in/B/1/name"), nullptr);
}

// A layer reads as a copy of the table with its values set on it, and the
// table stays as it was.
TEST(Values, LaidOverATable) {
  auto table = std::make_shared<const Values>(Values{
      {"/ch/1/fdr", -3.0}, {"/io/in/A/1/name", string("Kick")}, {"/ch/1/mute", 0.0}, {"/io/out/A/1/grp", string("BUS")}});
  Values layer = Values::Over(table);
  EXPECT_EQ(layer.size(), 4u);
  // Equal lists mean equal positions: the table's entries keep their indexes when read through the
  // layer.
  EXPECT_EQ(layer.InputNames(), table->InputNames());
  layer.Set("/ch/1/mute", 1.0);
  layer.Set("/ch/2/fdr", -10.0);
  layer.Set("/ch/1/mute", string("1"));  // set again: one value laid over
  layer.Set("/io/in/B/2/name", string("Snare"));
  layer.Set("/io/out/B/1/grp", string("MTX"));
  layer.Set("/ch/1/fdr", -6.0);

  // Four from the table plus the three paths it lacks: /ch/2/fdr, /io/in/B/2/name and
  // /io/out/B/1/grp. Values laid over /ch/1/mute and /ch/1/fdr add nothing.
  EXPECT_EQ(layer.size(), 7u);
  EXPECT_EQ(layer.Num("/ch/1/fdr"), -6);
  EXPECT_EQ(layer.Str("/ch/1/mute"), "1");
  EXPECT_EQ(layer.Num("/ch/2/fdr"), -10);
  EXPECT_EQ(layer.Str("/io/in/A/1/name"), "Kick");
  EXPECT_EQ(layer.Find("/ch/3/fdr"), nullptr);
  EXPECT_EQ(table->size(), 4u);
  EXPECT_EQ(table->Num("/ch/1/fdr"), -3);
  EXPECT_EQ(table->Find("/ch/2/fdr"), nullptr);

  std::vector<string> listed;
  // The walk gives the table's paths first, in the table's order with the laid-over values in
  // place, then the new paths in the order they were set.
  for (const auto& [path, v] : layer) listed.push_back(path + "=" + TextOf(v));
  EXPECT_EQ(listed, (std::vector<string>{"/ch/1/fdr=-6", "/io/in/A/1/name=Kick", "/ch/1/mute=1", "/io/out/A/1/grp=BUS",
                                         "/ch/2/fdr=-10", "/io/in/B/2/name=Snare", "/io/out/B/1/grp=MTX"}));
  std::vector<string> names, outs;
  for (uint32_t i : layer.InputNames()) names.push_back(layer.At(i).first);
  for (uint32_t i : layer.OutputGroups()) outs.push_back(layer.At(i).first);
  EXPECT_EQ(names, (std::vector<string>{"/io/in/A/1/name", "/io/in/B/2/name"}));
  EXPECT_EQ(outs, (std::vector<string>{"/io/out/A/1/grp", "/io/out/B/1/grp"}));
  EXPECT_EQ(table->InputNames().size(), 1u);

  // A layer over a layer reads through both and changes neither.
  auto first = std::make_shared<const Values>(layer);
  Values second = Values::Over(first);
  second.Set("/ch/2/fdr", 0.0);
  second.Set("/ch/3/fdr", 1.0);
  EXPECT_EQ(second.Num("/ch/1/fdr"), -6);
  EXPECT_EQ(second.Num("/ch/2/fdr"), 0);
  // Seven seen through first, plus /ch/3/fdr, which therefore sits at index 7 below.
  EXPECT_EQ(second.size(), 8u);
  EXPECT_EQ(first->Num("/ch/2/fdr"), -10);
  EXPECT_EQ(first->Find("/ch/3/fdr"), nullptr);
  EXPECT_EQ((second.begin() + 7)->first, "/ch/3/fdr");

  Values none = Values::Over(nullptr);
  none.Set("/x", 1.0);
  EXPECT_EQ(none.size(), 1u);
  EXPECT_EQ(none.Num("/x"), 1);
}

// Levels add as amplitudes, not as powers: two at 0 dB give 20 * log10(1 + 1) = 6.0206, where
// powers would give 3.01. With nothing to add, or only minus infinity, the sum is the floor of
// -144.
TEST(Values, DBSum) {
  EXPECT_EQ(DBSum({}), -144);
  std::vector<double> one{-6};
  EXPECT_DOUBLE_EQ(DBSum(one), -6);
  std::vector<double> two{0, 0};
  EXPECT_NEAR(DBSum(two), 6.0206, 1e-4);
  std::vector<double> silent{-kInf};
  EXPECT_EQ(DBSum(silent), -144);
}

}  // namespace
}  // namespace tovanel::assistant
