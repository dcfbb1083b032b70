/*
 * Checks the rear panel tables, the counting of used sockets and the drawing of a panel. The
 * drawing tests pass DrawPanel a canvas that records shapes and texts instead of rendering them,
 * then compare positions and fills with the layout's arithmetic. Expected coordinates are spelled
 * out as sums of the same offsets the drawing uses, so a change to a pitch or margin there has to
 * be carried over here.
 */
#include "internal/band/wiring.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

#include "internal/band/tables.h"

namespace tovanel::band {
namespace {

// Both ends are included, in ascending order as Sockets returns them.
std::vector<int> Range(int from, int to) {
  std::vector<int> n;
  for (int i = from; i <= to; ++i) n.push_back(i);
  return n;
}

TEST(ConsolePanel, ModelChoiceAndRows) {
  struct Case {
    std::string_view model;
    size_t left, right;
    std::string_view first;  // the left block's first label
  };
  // Case and outer white space are forgiven, but nothing else: a hyphen, a missing word or an
  // extra "2" falls back to the three-and-one WING panel, as does an empty name.
  const Case cases[] = {
      {"WING Rack", 2, 3, "OUT"},    {"  wing RACK\t", 2, 3, "OUT"},     {"WING Compact", 2, 2, "IN"},
      {"wing compact ", 2, 2, "IN"}, {"WING", 3, 1, "AUX IN"},           {"WING-Rack", 3, 1, "AUX IN"},
      {"Rack", 3, 1, "AUX IN"},      {"WING Compact 2", 3, 1, "AUX IN"}, {"", 3, 1, "AUX IN"},
  };
  for (const Case& c : cases) {
    Panel p = ConsolePanel(c.model);
    EXPECT_EQ(p.Left.size(), c.left) << c.model;
    EXPECT_EQ(p.Right.size(), c.right) << c.model;
    EXPECT_EQ(p.Left.at(0).Label, c.first) << c.model;
  }
  // A new value each time: changing one leaves the next alone.
  Panel changed = ConsolePanel("WING");
  changed.Left.clear();
  EXPECT_EQ(ConsolePanel("WING").Left.size(), 3u);
  EXPECT_EQ(ConsolePanel("WING Rack").Left[1].N, (std::vector<int>{7, 5, 3, 1}));
  EXPECT_TRUE(ConsolePanel("WING Rack").Left[1].Pairs);
}

TEST(ConsolePanel, SocketsDistinctAndAscending) {
  struct Case {
    std::string_view model, group;
    bool out;
    std::vector<int> want;
  };
  // The lower-case "lcl" rows show that the group is matched by exact case, unlike the model name.
  const Case cases[] = {
      {"WING", "LCL", false, Range(1, 8)},
      {"WING", "LCL", true, Range(1, 8)},
      {"WING", "AUX", false, Range(1, 8)},
      {"WING", "AUX", true, Range(1, 8)},
      {"WING Rack", "AUX", true, Range(1, 8)},
      {"WING Rack", "AUX", false, {}},
      {"WING Rack", "LCL", false, Range(1, 24)},
      {"WING Rack", "LCL", true, Range(1, 8)},
      {"WING Compact", "LCL", false, Range(1, 24)},
      {"WING Compact", "LCL", true, Range(1, 8)},
      {"WING Compact", "AUX", false, {}},
      {"WING Compact", "AUX", true, {}},
      {"WING", "lcl", false, {}},
      {"WING Rack", "lcl", false, {}},
      {"WING Compact", "lcl", true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConsolePanel(c.model).Sockets(c.group, c.out), c.want) << c.model << " " << c.group << " " << c.out;
  }
  // Numbers written twice on a panel count once.
  Panel twice{.Left = {{"IN", "LCL", false, {3, 2}, true}}, .Right = {{"IN", "LCL", false, {3, 1}, false}}};
  // The paired left row gives 3, 4, 2, 3 and the right row 3, 1, which together come to 1 to 4.
  EXPECT_EQ(twice.Sockets("LCL", false), Range(1, 4));
}

TEST(WiringSheet, LocalUsed) {
  struct Case {
    std::map<std::string, std::string> jacks;
    int in, out;
  };
  // In the second case "X.in.out.1" holds both directions and counts as an input only. "LCL.5"
  // names no direction and "AUX.outs" has no dot after "out", so neither counts.
  const Case cases[] = {
      {{{"LCL.in.1", "sky"}, {"LCL.in.2", "sky"}, {"AUX.out.8", "pink"}}, 2, 1},
      {{{"X.in.out.1", "sky"}, {"LCL.5", "sky"}, {"AUX.outs", "sky"}}, 1, 0},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    WiringSheet w{.Jacks = c.jacks};
    EXPECT_EQ(w.LocalUsed(), std::make_pair(c.in, c.out));
  }
}

// Keeps what was drawn: every circle with its fill, every text.
struct DotRecorder final : Canvas {
  struct Dot {
    double x, y;
    Color fill;
  };
  struct Words {
    double x, y, size;
    bool bold;
    char align;
    std::string text;
  };
  std::vector<Dot> dots;
  std::vector<Words> words;
  std::vector<std::array<double, 4>> rects;
  // The current fill, as a canvas keeps it: Circle records whatever Fill set last, so a dot's
  // colour depends on the order of the calls.
  Color fill{};
  void Circle(double x, double y, double, bool, bool) override { dots.push_back({x, y, fill}); }
  void Fill(Color c) override { fill = c; }
  void Line(double, double, double, double) override {}
  void Polygon(const std::vector<Point>&, bool, bool) override {}
  void Rect(double x, double y, double w, double h, bool, bool) override { rects.push_back({x, y, w, h}); }
  void Stroke(Color, double, bool) override {}
  void Text(double x, double y, double size, bool bold, char align, Color, std::string_view t) override {
    words.push_back({x, y, size, bold, align, std::string(t)});
  }
  // One unit per byte stands in for font metrics. It only shifts the text placed after the
  // heading, whose x no test checks.
  double Width(std::string_view t, double, bool) override { return static_cast<double>(t.size()); }

  // The fill of the socket whose label is text, in the row whose line is ry.
  std::optional<Color> Socket(std::string_view text, double label_y) const {
    for (const Words& w : words) {
      // Socket numbers are the centred texts; the alignment keeps out row labels, headings and the
      // legend.
      if (w.text != text || std::abs(w.y - label_y) > 1e-9 || w.align != 'C') continue;
      for (const Dot& d : dots) {
        // A label is written at ry + 8 and its circle centred at ry + 2.4, so the circle lies 5.6
        // above the label at the same x.
        if (std::abs(d.x - w.x) < 1e-9 && std::abs(d.y - (label_y - 5.6)) < 1e-9) return d.fill;
      }
    }
    return std::nullopt;
  }
  bool Said(std::string_view text) const {
    for (const Words& w : words) {
      if (w.text == text) return true;
    }
    return false;
  }
};

// The name must be in the plot table, since the lookup is dereferenced directly.
Color Plot(std::string_view name) {
  const RGB& c = ColorRGB().find(name)->second;
  return {c.R, c.G, c.B, 255};
}

TEST(DrawPanel, SizesCountsAndFills) {
  const Color white{255, 255, 255, 255};
  // WING: LCL.in.1 lights socket 1 of the right block's one row only.
  {
    DotRecorder r;
    WiringSheet s{.Console = "WING", .Jacks = {{"LCL.in.1", "orange"}, {"LCL.out.2", "mauve"}}};
    // The counts 3 and 1 differ on purpose from the one input and one output in Jacks: the heading
    // must print the numbers it is given, not count again.
    DrawPanel(r, ConsolePanel("WING"), 12, 100, 3, 1, s);
    ASSERT_FALSE(r.rects.empty());
    EXPECT_NEAR(r.rects[0][2], 166.4, 1e-9);
    EXPECT_NEAR(r.rects[0][3], 45.5, 1e-9);
    // Three rows of eight on the left and one on the right, wired or not.
    EXPECT_EQ(r.dots.size(), 32u);
    // The right block starts at 12 + 4 + 74.2 + 10; socket 1 is its eighth.
    const double right = 12 + 4 + 74.2 + 10;
    int lit = 0;
    for (const auto& d : r.dots) {
      if (d.fill == white) continue;
      ++lit;
      if (d.fill == Plot("orange")) {
        // Rows run from 8 down to 1, so socket 1 has index 7 and its centre is at 100.2 + 15 +
        // 51.8 + 3.7 = 170.7.
        EXPECT_NEAR(d.x, right + 15 + 7.4 * 7 + 3.7, 1e-9);
        EXPECT_NEAR(d.y, 100 + 10 + 2.4, 1e-9);
      } else {
        // A colour outside the plot table is ink: the left block's OUT 2.
        EXPECT_EQ(d.fill, kInk);
        EXPECT_NEAR(d.y, 100 + 10 + 21 + 2.4, 1e-9);
      }
    }
    // Exactly two: the left block's AUX rows also have a socket 1 and a socket 2, which must stay
    // white because their group differs.
    EXPECT_EQ(lit, 2);
    EXPECT_TRUE(r.Said("The WING's own sockets"));
    EXPECT_TRUE(r.Said("rear panel \u00b7 3 of 16 inputs wired \u00b7 1 of 16 outputs routed"));
    for (const char* line : {"A filled socket has something wired to it,",
                             "in its player's color. Every socket is listed", "on the console's own sockets page."}) {
      EXPECT_TRUE(r.Said(line)) << line;
    }
    for (const auto& w : r.words) {
      if (w.text.starts_with("A filled")) {
        // The legend starts 4 mm past the panel's 166.4 mm width.
        EXPECT_NEAR(w.x, 12 + 170.4, 1e-9);
      }
    }
  }
  // WING Rack: paired aux jacks; the first socket's player wins.
  {
    DotRecorder r;
    WiringSheet s{.Console = "WING Rack",
                  .Jacks = {{"AUX.out.8", "sky"}, {"AUX.out.5", "green"}, {"AUX.out.6", "pink"}}};
    // Only socket 8 of jack 7/8 has a player, so its colour is found through n + 1. Jack 5/6 has a
    // player on each socket, and socket 5's green wins.
    DrawPanel(r, ConsolePanel("WING Rack"), 0, 0, 0, 3, s);
    EXPECT_NEAR(r.rects[0][2], 166.4, 1e-9);
    EXPECT_NEAR(r.rects[0][3], 45.5, 1e-9);
    // The label line of the second row: 10 to the first row, 10.5 to the next, 8 down to the
    // label.
    const double aux = 10 + 10.5 + 8;
    EXPECT_EQ(r.Socket("7/8", aux), Plot("sky"));
    EXPECT_EQ(r.Socket("5/6", aux), Plot("green"));
    EXPECT_EQ(r.Socket("3/4", aux), white);
    EXPECT_EQ(r.Socket("1/2", aux), white);
    // The outputs are eight LCL sockets and four paired AUX jacks counted as eight.
    EXPECT_TRUE(r.Said("rear panel \u00b7 0 of 24 inputs wired \u00b7 3 of 16 outputs routed"));
    // Rows of four and eight both start at the block's edge + 15.
    for (const auto& w : r.words) {
      if (w.text == "7/8") {
        EXPECT_NEAR(w.x, 4 + 15 + 3.7, 1e-9);
      }
      // Picks the left block's OUT 1: 18 is the first row's label line, and x below 80 leaves out
      // the right block, which starts at 88.2 and has a 1 on the same line.
      if (w.text == "1" && std::abs(w.y - 18) < 1e-9 && w.x < 80) {
        EXPECT_NEAR(w.x, 4 + 15 + 7.4 * 7 + 3.7, 1e-9);
      }
    }
  }
  // WING Compact: two rows a block, 35 mm high.
  {
    DotRecorder r;
    DrawPanel(r, ConsolePanel("WING Compact"), 0, 0, 0, 0, WiringSheet{.Console = "WING Compact"});
    EXPECT_NEAR(r.rects[0][2], 166.4, 1e-9);
    // Two rows: 14 + 2 × 10.5.
    EXPECT_NEAR(r.rects[0][3], 35, 1e-9);
    // This panel has no AUX rows, so only the eight LCL outputs are counted.
    EXPECT_TRUE(r.Said("rear panel \u00b7 0 of 24 inputs wired \u00b7 0 of 8 outputs routed"));
  }
}

}  // namespace
}  // namespace tovanel::band
