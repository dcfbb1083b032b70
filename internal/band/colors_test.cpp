/*
 * Checks the strip colours, the swatch, plot ids, the text patterns, the monitor words and the
 * order of stage boxes against expected values written out here. Drawing is tested without a page:
 * a recording Canvas turns calls into strings, so their order, colours and sizes are compared as
 * one list. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <re2/re2.h>

#include "internal/band/colors.h"
#include "internal/band/tables.h"

namespace tovanel::band {
namespace {

// An empty hex marks a row as invalid, so that one column also drives the checks of Valid and of
// RGB's ok flag. The rows take both ends of the range, 1 and 18, and the numbers just outside it,
// 0 and 19. Lit adds ", lit" to a valid name only: 19 stays "no color".
TEST(ConsoleColor, NamesHexAndValidity) {
  struct Case {
    int64_t color;
    bool lit;
    std::string name, hex;
  };
  const Case cases[] = {
      {1, false, "gray blue", "#4062ce"},   {18, false, "light gray", "#e0e0e0"},
      {5, true, "green, lit", "#01b23e"},   {5, false, "green", "#01b23e"},
      {13, false, "orange", "#fdb91a"},     {0, false, "no color", ""},
      {19, true, "no color", ""},           {-1, false, "no color", ""},
  };
  for (const Case& c : cases) {
    ConsoleColor cc{.Color = c.color, .Lit = c.lit};
    SCOPED_TRACE(c.color);
    EXPECT_EQ(cc.Name(), c.name);
    EXPECT_EQ(cc.Hex(), c.hex);
    EXPECT_EQ(cc.Valid(), !c.hex.empty());
    auto [rgb, ok] = cc.RGB();
    EXPECT_EQ(ok, !c.hex.empty());
    // A refused colour must come back with zero alpha too, which tells it from opaque black.
    if (!ok) {
      EXPECT_EQ(rgb, (Color{0, 0, 0, 0}));
    }
  }
}

// Colours count from 1 and the tables from 0, hence i - 1: colour 9 is hex[8], "#de1f40". The hex
// values are repeated here so that two swapped palette entries fail.
TEST(ConsoleColor, PaletteIsTheConsoleOrder) {
  const char* hex[] = {"#4062ce", "#0380ff", "#5c32fe", "#00cdd2", "#01b23e", "#97cc00", "#f2de01", "#c06a1f", "#de1f40",
                       "#ff7a79", "#ff34f7", "#a534fe", "#fdb91a", "#26c4ff", "#ff5a30", "#33e6a5", "#707070", "#e0e0e0"};
  for (int i = 1; i <= 18; ++i) {
    ConsoleColor c{.Color = i};
    EXPECT_EQ(c.Hex(), hex[i - 1]) << i;
    EXPECT_EQ(c.Name(), kConsoleColorNames[i - 1]);
    EXPECT_EQ(c.RGB().first.A, 255);
  }
}

// Records what a figure draws.
struct CallRecorder final : Canvas {
  std::vector<std::string> calls;
  void Circle(double, double, double, bool, bool) override { calls.push_back("circle"); }
  void Fill(Color c) override { calls.push_back(fmt("fill", c)); }
  void Line(double, double, double, double) override { calls.push_back("line"); }
  void Polygon(const std::vector<Point>&, bool, bool) override { calls.push_back("polygon"); }
  // Only rectangles keep their geometry. std::to_string prints six decimals, so 2.6 is recorded as
  // "2.600000"; F stands for filled and D for outlined.
  void Rect(double x, double y, double w, double h, bool fill, bool outline) override {
    calls.push_back("rect " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                    std::to_string(h) + (fill ? " F" : "") + (outline ? " D" : ""));
  }
  void Stroke(Color c, double width, bool dashed) override {
    calls.push_back(fmt("stroke", c) + " " + std::to_string(width) + (dashed ? " dashed" : ""));
  }
  void Text(double, double, double, bool, char, Color, std::string_view) override { calls.push_back("text"); }
  // Records nothing, so measuring a text would not show up among the drawing calls.
  double Width(std::string_view, double, bool) override { return 0; }
  // Alpha is left out of the record, so these tests don't check it.
  static std::string fmt(const char* what, Color c) {
    return std::string(what) + " " + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B);
  }
};

// The unlit edge is 0.6 wide, so the square moves in by 0.3 to 10.3 and shrinks to 2.6 - 0.6 =
// 2.0. Its stroke then reaches from 10.0 to 12.6, the full side asked for.
TEST(Swatch, LitIsSolidWithInkEdgeUnlitIsWhiteWithInsetColourEdge) {
  CallRecorder lit;
  Swatch(lit, 10, 20, 2.6, {.Color = 9, .Lit = true});
  EXPECT_EQ(lit.calls, (std::vector<std::string>{"fill 222,31,64", "stroke 28,36,48 0.200000",
                                                 "rect 10.000000 20.000000 2.600000 2.600000 F D"}));
  CallRecorder unlit;
  Swatch(unlit, 10, 20, 2.6, {.Color = 9});
  EXPECT_EQ(unlit.calls, (std::vector<std::string>{"fill 255,255,255", "stroke 222,31,64 0.600000",
                                                   "rect 10.300000 20.300000 2.000000 2.000000 F D"}));
  for (int64_t bad : {0, 19, -3}) {
    CallRecorder none;
    Swatch(none, 0, 0, 2.6, {.Color = bad, .Lit = true});
    EXPECT_TRUE(none.calls.empty()) << bad;
  }
}

// Each refused id breaks one rule: a capital, a digit outside 2 to 7, or a length of 19, 21 or 0.
// The trailing newline catches a pattern whose end anchor would let one through.
TEST(ValidPlotID, TwentyOfLowerCaseAndTwoToSeven) {
  const std::string ok = "abcdefghijklmnopqrs2";
  EXPECT_TRUE(ValidPlotID(ok));
  EXPECT_TRUE(ValidPlotID("zzzzzzzzzzzzzzzzzz77"));
  for (std::string bad : {std::string("Abcdefghijklmnopqrs2"), std::string("abcdefghijklmnopqrs1"),
                          std::string("abcdefghijklmnopqrs8"), std::string("abcdefghijklmnopqrs0"),
                          ok.substr(0, 19), ok + "a", std::string(""), ok + "\n"}) {
    EXPECT_FALSE(ValidPlotID(bad)) << bad;
  }
}

TEST(Patterns, RiserAndNickname) {
  std::string w, d, h;
  EXPECT_TRUE(RE2::PartialMatch("riser 2.4 × 1.8 m, 40 cm high", RiserPattern(), &w, &d, &h));
  EXPECT_EQ(w, "2.4");
  EXPECT_EQ(d, "1.8");
  EXPECT_EQ(h, "40");
  // The height is optional. Filling h first shows that a match without it clears the old text.
  h = "x";
  EXPECT_TRUE(RE2::PartialMatch("2x2m", RiserPattern(), &w, &d, &h));
  EXPECT_EQ(h, "");
  EXPECT_FALSE(RE2::PartialMatch("two by two", RiserPattern()));
  // The match has to take the spaces around the nickname as well, or the single replacement space
  // would leave more than one between the names.
  std::string name = "John \"Jazz\" Smith";
  RE2::GlobalReplace(&name, NicknamePattern(), " ");
  EXPECT_EQ(name, "John Smith");
  EXPECT_TRUE(RE2::FullMatch("A.3-4", PortPattern()));
  EXPECT_FALSE(RE2::FullMatch("A.٣", PortPattern()));  // ASCII digits only
}

TEST(Tables, MonitorWords) {
  EXPECT_EQ(MonitorWords().at("iem"), "In-ear");
  EXPECT_EQ(MonitorWords().at("wedge"), "Wedge");
  EXPECT_EQ(MonitorWords().at("headphones"), "Headphones");
  // A type without words is absent, so at() would throw for it; look it up first.
  EXPECT_FALSE(MonitorWords().contains("sidefill"));
}

// The boxes go in as the exact reverse of the expected order, so returning them unsorted fails.
// Port decides first, then Chain: A1, A2, B1.
TEST(Boxes, ListedByPortThenPlace) {
  File f;
  f.StageBoxes = {{.Name = "b1", .Port = "B", .Chain = 1, .Model = "SD8"},
                  {.Name = "a2", .Port = "A", .Chain = 2, .Model = "SD8"},
                  {.Name = "a1", .Port = "A", .Chain = 1, .Model = "SD8"}};
  std::vector<std::string> names;
  for (const auto& b : f.Boxes()) names.push_back(b.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "b1"}));
}

}  // namespace
}  // namespace tovanel::band
