#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "internal/band/paper_test_tools.h"
#include "internal/band/plot.h"
#include "internal/base/text.h"

namespace tovanel::band {
namespace {

// Records every call; a text is 0.2 mm per point of size per character wide.
class ShapeRecorder final : public Canvas {
 public:
  struct TextCall {
    double X, Y, Size;
    bool Bold;
    char Align;
    std::string Text;
    Color Ink{};
  };
  struct Shape {
    std::string Kind;
    std::vector<double> N;
    Color Fill{};  // the fill colour in force when it was drawn
  };
  std::vector<TextCall> Texts;
  std::vector<Shape> Shapes;
  bool NonFinite = false;

  void Circle(double x, double y, double r, bool, bool) override { Add("circle", {x, y, r}); }
  void Fill(Color c) override { fill_ = c; }
  void Line(double x1, double y1, double x2, double y2) override { Add("line", {x1, y1, x2, y2}); }
  void Polygon(const std::vector<Point>& points, bool, bool) override {
    std::vector<double> n;
    for (const Point& p : points) {
      n.push_back(p.X);
      n.push_back(p.Y);
    }
    Add("polygon", n);
  }
  void Rect(double x, double y, double w, double h, bool, bool) override { Add("rect", {x, y, w, h}); }
  void Stroke(Color, double, bool) override {}
  void Text(double x, double y, double size, bool bold, char align, Color ink, std::string_view text) override {
    Check({x, y, size});
    Texts.push_back({x, y, size, bold, align, std::string(text), ink});
  }
  double Width(std::string_view text, double size, bool) override {
    size_t n = 0;
    for (std::string_view s = text; !s.empty(); ++n) s.remove_prefix(base::DecodeRune(s).len);
    return 0.2 * size * static_cast<double>(n);
  }

  const TextCall* Find(std::string_view text) const {
    for (const TextCall& t : Texts) {
      if (t.Text == text) return &t;
    }
    return nullptr;
  }
  size_t Count(std::string_view kind) const {
    size_t n = 0;
    for (const Shape& s : Shapes) n += s.Kind == kind;
    return n;
  }

 private:
  void Check(const std::vector<double>& n) {
    for (double v : n) NonFinite = NonFinite || !std::isfinite(v);
  }
  void Add(std::string kind, std::vector<double> n) {
    Check(n);
    Shapes.push_back({std::move(kind), std::move(n), fill_});
  }
  Color fill_{};
};

File FileWithStage(double w, double d) {
  File f;
  f.Band = "Test";
  f.Stage = {w, d};
  return f;
}

Plotter Draw(const File& f, ShapeRecorder& r, double w = 0, double h = 0) {
  Plotter p{.C = &r, .File = &f, .W = w, .H = h};
  p.Draw();
  return p;
}

// A piece of the gear catalogue takes the footprint the caller hands in;
// without one, or for a kind it lacks, the default size.
TEST(PlotDraw, GearAtTheFootprintsHandedIn) {
  File f = FileWithStage(8, 6);
  f.Equipment = {{.Name = "Amp", .Kind = "amp", .Position = {.XM = -2, .YM = 2}, .Item = "amp-stack"}};
  const GearSizeTable sizes = {{"amp-stack", {.W = 1.2, .D = 0.8}}};
  const GearSizeTable other = {{"drum-riser", {.W = 2, .D = 2}}};
  struct Case {
    const char* name;
    const GearSizeTable* sizes;
    double w, d;  // metres on the stage
  };
  for (const Case& c : {Case{"none", nullptr, 0.6, 0.45}, Case{"its kind", &sizes, 1.2, 0.8},
                        Case{"another kind", &other, 0.6, 0.45}}) {
    ShapeRecorder r;
    Plotter p{.C = &r, .File = &f, .GearSizes = c.sizes};
    p.Draw();
    ASSERT_EQ(p.GearAreas.size(), 1u) << c.name;
    const Box& b = p.GearAreas[0];
    EXPECT_NEAR((b.X1 - b.X0) / p.K, c.w, 1e-9) << c.name;
    EXPECT_NEAR((b.Y1 - b.Y0) / p.K, c.d, 1e-9) << c.name;
  }
}

TEST(PlotDraw, ScaleAndPlacement) {
  ShapeRecorder r;
  File f = FileWithStage(8, 6);
  Plotter p = Draw(f, r);
  EXPECT_NEAR(p.K, 23.333, 1e-3);
  EXPECT_NEAR(p.Left, 55.17, 1e-2);
  EXPECT_NEAR(p.Top, 30, 1e-9);
  EXPECT_NEAR(p.Left + p.SW, 241.83, 1e-2);
  EXPECT_NEAR(p.OY, 170, 1e-9);
  EXPECT_NEAR(p.OX, 148.5, 1e-9);
  ASSERT_TRUE(r.Find("grid 1 m \u00b7 stage 8.0 \u00d7 6.0 m"));
  EXPECT_EQ(r.Find("grid 1 m \u00b7 stage 8.0 \u00d7 6.0 m")->Align, 'R');
  for (const char* word : {"UPSTAGE", "DOWNSTAGE  \u00b7  AUDIENCE / FOH", "RIGHT", "LEFT", "STAGE"}) {
    EXPECT_TRUE(r.Find(word)) << word;
  }
  // With nobody in their way, the words round the stage stand where they
  // always have.
  ASSERT_TRUE(r.Find("UPSTAGE"));
  EXPECT_EQ(r.Find("UPSTAGE")->X, p.OX);
  EXPECT_EQ(r.Find("UPSTAGE")->Y, p.Top - 2);
  EXPECT_EQ(r.Find("STAGE")->Y, p.Top + p.SD / 2);
  EXPECT_EQ(r.Find("RIGHT")->Y, p.Top + p.SD / 2 + 3);
  EXPECT_TRUE(r.Find("0 inputs \u00b7 0 power outlets"));
  EXPECT_TRUE(r.Find(DefaultPlotWords().Legend()));

  ShapeRecorder wide;
  Plotter q = Draw(FileWithStage(12, 4), wide);
  EXPECT_NEAR(q.K, 22.75, 1e-9);
  EXPECT_NEAR(q.Left, 12, 1e-9);
  EXPECT_NEAR(q.Top, 54.5, 1e-9);

  ShapeRecorder letter;
  Plotter l = Draw(FileWithStage(8, 6), letter, 279.4, 215.9);
  EXPECT_NEAR(l.K, std::min(255.4 / 8, 145.9 / 6), 1e-9);
}

// Someone standing at the front edge never covers the words below it: at
// the centre, along the whole front row, and with nobody there.
TEST(PlotDraw, TheAudienceWordsClearOfTheFrontRow) {
  const std::vector<std::vector<double>> rows = {{}, {0}, {-3.5, -2, -0.5, 1, 2.5}};
  for (size_t n = 0; n < rows.size(); ++n) {
    ShapeRecorder r;
    File f = FileWithStage(8, 6);
    for (double x : rows[n]) {
      Musician m;
      m.Name = "P" + std::to_string(f.Musicians.size());
      m.Position = {.XM = x, .YM = 0, .Facing = 0};
      m.Monitor = Monitor{.Type = "wedge"};
      f.Musicians.push_back(m);
    }
    Plotter p = Draw(f, r);
    const auto* words = r.Find("DOWNSTAGE  \u00b7  AUDIENCE / FOH");
    ASSERT_TRUE(words) << n;
    if (rows[n].empty()) {
      EXPECT_NEAR(words->Y, p.OY + 5, 1e-9) << "nobody at the edge: centred under it";
      EXPECT_NEAR(words->X, p.OX, 1e-9);
    }
    // The words' box against every shape of the stage (the legend's dots at
    // the foot of the page aside).
    const double w = r.Width(words->Text, 9, true);
    const double x0 = words->X - w / 2, x1 = words->X + w / 2, y0 = words->Y - 9 * 0.3528, y1 = words->Y;
    auto inside = [&](double x, double y) { return x > x0 && x < x1 && y > y0 && y < y1; };
    for (const auto& s : r.Shapes) {
      if (s.Kind == "circle" && s.N[1] < p.H - 20) {
        const bool apart = s.N[0] + s.N[2] < x0 || s.N[0] - s.N[2] > x1 || s.N[1] + s.N[2] < y0 || s.N[1] - s.N[2] > y1;
        EXPECT_TRUE(apart) << n << ": a figure on the words";
      }
      if (s.Kind != "polygon") continue;
      for (size_t i = 0; i + 1 < s.N.size(); i += 2) {
        EXPECT_FALSE(inside(s.N[i], s.N[i + 1])) << n << ": a wedge on the words";
      }
    }
    EXPECT_LT(words->Y, p.H - 15) << "above the totals";
  }
}

TEST(PlotDraw, GridFromStageRight) {
  ShapeRecorder r;
  Plotter p = Draw(FileWithStage(7.5, 6), r);
  std::vector<double> vertical, horizontal;
  for (const auto& s : r.Shapes) {
    if (s.Kind != "line") continue;
    if (s.N[0] == s.N[2] && s.N[1] == p.Top && s.N[3] == p.OY) vertical.push_back((s.N[0] - p.Left) / p.K);
    if (s.N[1] == s.N[3] && s.N[0] == p.Left) horizontal.push_back((p.OY - s.N[1]) / p.K);
  }
  // Seven grid lines plus the centre line at 3.75 m.
  ASSERT_EQ(vertical.size(), 8u);
  for (int m = 1; m <= 7; ++m) EXPECT_NEAR(vertical[m - 1], m, 1e-9);
  EXPECT_NEAR(vertical[7], 3.75, 1e-9);
  ASSERT_EQ(horizontal.size(), 5u);
}

TEST(PlotDraw, EndlessStagesDrawNothingEndless) {
  // .inf passes the file's check (above 0); a billion metres would ask for
  // a billion grid lines.
  for (double w : {std::numeric_limits<double>::infinity(), 1e9, 1e300}) {
    SCOPED_TRACE(w);
    File f = FileWithStage(w, 6);
    f.Musicians.push_back({.Name = "Far", .Role = "bass", .Position = {.XM = std::numeric_limits<double>::infinity()}});
    f.Musicians.push_back({.Name = "Near", .Role = "keys", .Position = {.XM = std::nan("")}});
    f.Playback = Playback{.Position = {.YM = -std::numeric_limits<double>::infinity()}};
    ShapeRecorder r;
    Draw(f, r);
    EXPECT_FALSE(r.NonFinite);
    EXPECT_LE(r.Count("line"), 2u);
  }
}

TEST(PlotDraw, PseudoMusicianCountsButIsNotDrawn) {
  File f = FileWithStage(8, 6);
  Musician nobody{.Name = std::string(kNobody)};
  nobody.Sources = {{.Name = "A", .Port = "A.1"}, {.Name = "B", .Port = "A.2"}, {.Name = "C", .Port = "A.3"}};
  f.Musicians.push_back(nobody);
  f.Musicians.push_back({.Name = "sources without a person", .Position = {.XM = 1, .YM = 1}});
  f.Musicians.back().Power = {{.Outlets = 2}, {.Outlets = 1, .Assumed = true}};
  f.StageBoxes = {{.Port = "A", .Model = "SD16", .Where = "stage left"},
                  {.Port = "A", .Model = "SD8"},
                  {.Port = "B", .Model = "S16"}};
  ShapeRecorder r;
  Draw(f, r);
  EXPECT_TRUE(
      r.Find("3 inputs \u00b7 3 power outlets (1 assumed) \u00b7 stage boxes: A1 SD16 (stage left), A2 SD8, B1 S16"));
  EXPECT_FALSE(r.Find(std::string(kNobody)));
  EXPECT_TRUE(r.Find("sources without a person"));
  EXPECT_TRUE(r.Find("AC \u00d73?"));
  EXPECT_EQ(r.Count("circle"), 2u);  // one body, one legend dot
}

// A file without positions puts every player on the middle of the front
// edge: the plot sets them out in a row on the stage, to be confirmed, and
// names them.
TEST(PlotDraw, PlayersWithoutAPlaceStandInARowAndAreNamed) {
  struct Case {
    std::vector<std::string> unplaced;
    std::string note;
  } cases[] = {
      {{}, ""},
      {{"Ana"}, "Ana has no place on the stage yet: drawn where nobody stands, to be confirmed."},
      {{"Ana", "Bo", "Cy"},
       "Ana, Bo and Cy have no place on the stage yet: drawn where nobody stands, to be confirmed."},
  };
  for (const Case& c : cases) {
    File f = FileWithStage(8, 6);
    f.Musicians.push_back({.Name = "Dee", .Role = "keys", .Position = {.XM = 2, .YM = 3}});
    for (const std::string& name : c.unplaced) f.Musicians.push_back({.Name = name, .Role = "guitar"});
    ShapeRecorder r;
    Plotter p = Draw(f, r);
    std::vector<const ShapeRecorder::Shape*> bodies;
    for (const auto& s : r.Shapes) {
      if (s.Kind == "circle" && std::abs(s.N[2] - 0.3 * p.K) < 1e-9) bodies.push_back(&s);
    }
    ASSERT_EQ(bodies.size(), c.unplaced.size() + 1) << c.note;
    std::set<std::pair<double, double>> xs;
    for (const auto* b : bodies) {
      xs.insert({std::round(b->N[0] * 100) / 100, std::round(b->N[1] * 100) / 100});
      EXPECT_GT(b->N[0] - b->N[2], p.Left) << c.note << ": on the stage";
      EXPECT_LT(b->N[0] + b->N[2], p.Left + p.SW) << c.note;
      EXPECT_LT(b->N[1] + b->N[2], p.OY) << c.note << ": clear of the front edge";
    }
    EXPECT_EQ(xs.size(), bodies.size()) << c.note << ": each on a place of their own";
    for (const std::string& name : c.unplaced) EXPECT_EQ(p.Labels[name].Name, name + " ?") << "to be confirmed";
    EXPECT_EQ(p.Labels["Dee"].Name, "Dee");
    EXPECT_EQ(p.File, &f) << "the caller's file, as it was";
    EXPECT_EQ(f.Musicians.back().Position.YM, c.unplaced.empty() ? 3 : 0);
    if (c.note.empty()) {
      for (const auto& t : r.Texts) EXPECT_EQ(t.Text.find("no place"), std::string::npos) << t.Text;
    } else {
      EXPECT_TRUE(r.Find(c.note)) << c.note;
    }
  }
}

// What a band file says of a player's place, read as the plot reads it and
// written back as a save writes it: a place left out stays out and the
// player is drawn to be confirmed; the front centre is a place; the 0, 0
// that files of old held for everyone without a place, shared or assumed,
// stays in the file but is no place on the plot.
TEST(PlotDraw, APlaceLeftOutIsNoneAndTheFrontCentreIsAPlace) {
  const std::string head =
      "# Kept by hand.\n"
      "band: Duo\n"
      "stage:\n"
      "  width_m: 8\n"
      "  depth_m: 6\n"
      "musicians:\n"
      "  - name: Dee\n"
      "    role: keys\n"
      "    position:\n"
      "      x_m: 2\n"
      "      y_m: 3\n"
      "      facing: 0\n"
      "    sources: []\n";
  auto player = [](std::string_view name, std::string_view position) {
    return "  - name: " + std::string(name) + "\n    role: guitar\n" + std::string(position) + "    sources: []\n";
  };
  const std::string centre = "    position:\n      x_m: 0\n      y_m: 0\n      facing: 0\n";
  const std::string assumed = "    position:\n      x_m: 0\n      y_m: 0\n      facing: 0\n      assumed: true\n";
  struct Case {
    std::string name, players;
    std::vector<std::string> unplaced;
    bool front;  // someone drawn on the middle of the front edge
  } cases[] = {
      {"left out", player("Ana", ""), {"Ana"}, false},
      {"front centre", player("Ana", centre), {}, true},
      {"front centre shared, as files of old", player("Ana", centre) + player("Bo", centre), {"Ana", "Bo"}, false},
      {"front centre assumed", player("Ana", assumed), {"Ana"}, false},
      {"left out beside the front centre", player("Ana", centre) + player("Bo", ""), {"Bo"}, true},
  };
  for (const Case& c : cases) {
    const std::string yaml = head + c.players;
    Parsed parsed = Parse(yaml);
    ASSERT_TRUE(parsed.file) << c.name;
    ASSERT_EQ(parsed.err, base::Error{}) << c.name;
    auto written = parsed.file->YAML();
    ASSERT_TRUE(written) << c.name;
    EXPECT_EQ(*written, yaml) << c.name << ": written back line for line";

    ShapeRecorder r;
    Plotter p = Draw(*parsed.file, r);
    for (const Musician& m : parsed.file->Musicians) {
      const bool unplaced = std::find(c.unplaced.begin(), c.unplaced.end(), m.Name) != c.unplaced.end();
      EXPECT_EQ(p.Labels[m.Name].Name, unplaced ? m.Name + " ?" : m.Name) << c.name;
    }
    const Point front = p.Page(0, 0);
    const bool drawn_at_front = std::any_of(r.Shapes.begin(), r.Shapes.end(), [&](const auto& s) {
      return s.Kind == "circle" && std::abs(s.N[2] - 0.3 * p.K) < 1e-9 && std::abs(s.N[0] - front.X) < 1e-6 &&
             std::abs(s.N[1] - front.Y) < 1e-6;
    });
    EXPECT_EQ(drawn_at_front, c.front) << c.name;
    const bool noted = std::any_of(r.Texts.begin(), r.Texts.end(),
                                   [](const auto& t) { return t.Text.find("no place") != std::string::npos; });
    EXPECT_EQ(noted, !c.unplaced.empty()) << c.name;
  }
}

TEST(PlotDraw, NameAndRoleLines) {
  File f = FileWithStage(8, 6);
  Source wireless{.Name = "Vox", .Kind = "vocal-mic", .Port = "A.1", .Wireless = true};
  f.Musicians = {
      {.Name = "Mike",
       .Role = "lead-vocals",
       .Position = {.XM = -3, .YM = 1, .Assumed = true},
       .Sources = {wireless, wireless}},
      {.Name = "Ann", .Role = "", .Sings = "lead", .Position = {.XM = 0, .YM = 3}},
      {.Name = "Bo", .Role = "guitar", .Sings = "speaking", .Position = {.XM = 3, .YM = 1}},
      {.Name = "Christopher Columbus", .Role = "keys", .Position = {.XM = 3.3, .YM = 1}},
  };
  ShapeRecorder r;
  Plotter p = Draw(f, r);
  EXPECT_EQ(p.Labels["Mike"].Name, "Mike ?");
  EXPECT_EQ(p.Labels["Mike"].Role, "wireless lead vocals");
  EXPECT_EQ(p.Labels["Ann"].Role, "sings lead");
  // Bo and Christopher stand 7 mm apart: room 5.5 mm.
  EXPECT_EQ(p.Labels["Bo"].Role, "");
  EXPECT_EQ(p.Labels["Christopher Columbus"].Name, "CC");
  EXPECT_EQ(p.Labels["Bo"].Name, "Bo");
}

TEST(PlotDraw, SourceLinesSayOnlyWhatIsKnown) {
  File f = FileWithStage(8, 6);
  f.Musicians = {{.Name = "Mo",
                  .Role = "vocals",
                  .Position = {.XM = 0, .YM = 3},
                  .Sources = {{.Name = "Lav", .Kind = "vocal-mic", .Channel = 21, .Wireless = true},
                              {.Name = "Vox", .Kind = "vocal-mic", .Port = "A.2", .Channel = 2, .Wireless = true},
                              {.Name = "Keys", .Kind = "di", .Phantom = true, .Port = "A.3"}}}};
  ShapeRecorder r;
  Draw(f, r);
  for (const char* line : {"ch21 Lav \u00b7 wireless receiver", "ch2 Vox \u00b7 A.2 \u00b7 wireless receiver",
                           "Keys \u00b7 A.3 \u00b7 DI \u00b7 +48V"}) {
    EXPECT_TRUE(r.Find(line)) << line;
  }
}

TEST(PlotDraw, LabelFallsBackToSummary) {
  File f = FileWithStage(8, 6);
  Musician m{.Name = "Kim", .Role = "guitar", .Position = {.XM = 0, .YM = 3}};
  m.Monitor = Monitor{.Type = "wedge", .Mix = "Kim"};
  m.Sources = {{.Name = "Gtr", .Kind = "di", .Port = "A.1", .Channel = 1},
               {.Name = "Ac", .Kind = "di", .Port = "A.2", .Channel = 2},
               {.Name = "Vox", .Kind = "vocal-mic", .Port = "A.3", .Channel = 3},
               {.Name = "Pad", .Kind = "keyboard", .Stereo = true, .Phantom = true, .Port = "LCL.5-6", .Channel = 5}};
  f.Musicians = {m};
  {
    ShapeRecorder r;
    Draw(f, r);
    EXPECT_TRUE(r.Find("ch5 Pad \u00b7 LCL.5-6 (st) \u00b7 DI \u00b7 +48V"));
    EXPECT_TRUE(r.Find("WEDGE: Kim"));
  }
  // Everything but a thin strip to the right is taken.
  ShapeRecorder r;
  Plotter p{.C = &r, .File = &f};
  p.W = 297;
  p.H = 210;
  p.K = 20;
  p.OX = 148.5;
  p.OY = 170;
  p.SW = 160;
  const Point c = p.Page(0, 3);
  p.Obstacles = {{0, c.Y - 30, 297, c.Y - 1.6}, {0, c.Y + 1.4, 297, 210}, {0, c.Y - 30, c.X + 8, 210}};
  p.Musician(m);
  EXPECT_TRUE(r.Find("4 inputs \u00b7 WEDGE"));
  EXPECT_FALSE(r.Find("WEDGE: Kim"));
}

TEST(PlotDraw, Figures) {
  File f = FileWithStage(8, 6);
  f.Musicians = {{.Name = "Rae", .Position = {.XM = 0, .YM = 3}, .Riser = "2x2m"},
                 {.Name = "Sol", .Position = {.XM = 2, .YM = 3}, .Riser = "3 \u00d7 2 m, 40 cm"},
                 {.Name = "Ty", .Position = {.XM = -2, .YM = 3}, .Riser = "1,5 x 2 m"},
                 {.Name = "Uma", .Position = {.XM = -3, .YM = 3}, .Riser = "9 x 2 m"}};
  f.Playback = Playback{.Position = {.XM = 3, .YM = 5}};
  f.Playback->Sources = {
      {.Name = "a", .Port = "USB.3-4"}, {.Name = "b", .Port = "USB.1-2"}, {.Name = "c", .Port = "USB.5-6"}};
  f.Equipment = {{.Name = "Speaker", .Kind = "speaker", .Position = {.XM = 3, .YM = 5}},
                 {.Name = "Table", .Kind = "table", .Position = {.XM = 3.4, .YM = 5}}};
  ShapeRecorder r;
  Draw(f, r);
  EXPECT_TRUE(r.Find("riser 2 \u00d7 2 m"));
  EXPECT_TRUE(r.Find("riser 3 \u00d7 2 m, 40 cm"));
  EXPECT_TRUE(r.Find("riser 5 \u00d7 2 m"));
  EXPECT_EQ(r.Texts.end(),
            std::find_if(r.Texts.begin(), r.Texts.end(), [](const auto& t) { return t.Text.starts_with("riser 9"); }));
  // The table hosts the playback: no box of its own.
  EXPECT_TRUE(r.Find("playback"));
  EXPECT_TRUE(r.Find("3 tracks"));
  EXPECT_FALSE(r.Find("Playback"));

  f.Equipment.pop_back();
  ShapeRecorder alone;
  Draw(f, alone);
  EXPECT_TRUE(alone.Find("Playback"));
  EXPECT_TRUE(alone.Find("3 tracks \u00b7 USB.1-2\u2026USB.5-6"));
}

TEST(PortRange, Cases) {
  EXPECT_EQ(PortRange({}), "");
  EXPECT_EQ(PortRange({{.Port = "USB.9"}}), "USB.9");
  EXPECT_EQ(PortRange({{.Port = "USB.9"}, {.Port = "USB.10"}}), "USB.10\u2026USB.9");
}

TEST(PlotDraw, LegendRows) {
  File f = FileWithStage(8, 6);
  for (int i = 0; i < 12; ++i) {
    f.Musicians.push_back(
        {.Name = "A rather long musician name " + std::to_string(i), .Position = {.XM = -3.5 + 0.6 * i, .YM = 3}});
  }
  ShapeRecorder r;
  Draw(f, r);
  std::set<double> baselines;
  for (const auto& t : r.Texts) {
    if (t.Text.starts_with("A rather") && t.Size == 7) baselines.insert(t.Y);
  }
  ASSERT_GE(baselines.size(), 2u);
  EXPECT_EQ(*baselines.rbegin(), 200);             // H - 10
  EXPECT_EQ(*std::next(baselines.rbegin()), 192);  // H - 18
}

// The page area a recorded text's letters take: the width the recorder
// measures, from the top of the capitals to a little below the baseline.
Box LetterBox(const ShapeRecorder::TextCall& t, double width) {
  const double em = t.Size * 0.3528;
  const double x0 = t.Align == 'C' ? t.X - width / 2 : t.Align == 'R' ? t.X - width : t.X;
  return {x0, t.Y - 0.75 * em, x0 + width, t.Y + 0.1 * em};
}

// What a recorded shape covers; none for the stage, its grid and centre
// line, risers and the backing behind a name, which labels may lie on.
std::optional<Box> FigureBox(const ShapeRecorder::Shape& s) {
  const std::vector<double>& n = s.N;
  if (s.Kind == "circle") return Box{n[0] - n[2], n[1] - n[2], n[0] + n[2], n[1] + n[2]};
  if (s.Kind == "rect") {
    if (s.Fill == kWash || s.Fill == Color{0xef, 0xea, 0xe0, 255}) return std::nullopt;
    return Box{n[0], n[1], n[0] + n[2], n[1] + n[3]};
  }
  Box b{n[0], n[1], n[0], n[1]};
  for (size_t i = 0; i + 1 < n.size(); i += 2) {
    b = {std::min(b.X0, n[i]), std::min(b.Y0, n[i + 1]), std::max(b.X1, n[i]), std::max(b.Y1, n[i + 1])};
  }
  if (s.Kind == "line" && std::hypot(b.X1 - b.X0, b.Y1 - b.Y0) > 30) return std::nullopt;  // grid, centre line
  return b;
}

TEST(PlotDraw, CrowdedLabelsKeepClearOfEachOtherAndOfTheFigures) {
  File f = FileWithStage(10, 6);
  const char* roles[] = {"vocals", "guitar", "drums", "bass", "keys", "fiddle", "sax"};
  for (int i = 0; i < 14; ++i) {
    Musician m{.Name = "Player " + std::to_string(i + 1),
               .Role = roles[i % 7],
               .Position = {.XM = -4.2 + 1.3 * (i % 7), .YM = 0.9 + 2.0 * (i / 7), .Facing = 30.0 * (i % 4 - 1)}};
    m.Power = {{.Outlets = 1 + i % 3, .Assumed = i % 5 == 0}};
    if (i % 2 == 0) m.Monitor = Monitor{.Type = "wedge", .Mix = "Mix " + std::to_string(i + 1)};
    if (i % 4 == 1) m.Riser = "2 x 1 m, 20 cm";
    const int inputs = i == 3 ? 40 : 3;  // a front-row keyboard rig
    for (int s = 0; s < inputs; ++s) {
      m.Sources.push_back({.Name = "In " + std::to_string(s + 1),
                           .Kind = s == 0 ? "vocal-mic" : "di",
                           .Port = "A." + std::to_string(s + 1),
                           .Channel = s + 1,
                           .Stand = s == 0 ? "boom" : ""});
    }
    f.Musicians.push_back(std::move(m));
  }
  // A drummer on the back edge, a kit and riser reaching off the stage.
  f.Musicians.push_back({.Name = "Back Edge", .Role = "drums", .Position = {.XM = 3.5, .YM = 6}, .Riser = "2 x 2 m"});
  f.Equipment = {{.Name = "Amp", .Kind = "amp", .Position = {.XM = -3.5, .YM = 2}, .Power = {{.Outlets = 1}}},
                 {.Name = "Wedge 1", .Kind = "wedge", .Position = {.XM = 0.2, .YM = 0.3}},
                 {.Name = "Side", .Kind = "speaker", .Position = {.XM = 4.6, .YM = 3.5, .Facing = -90}}};
  f.Playback = Playback{.Position = {.XM = 1, .YM = 4.8}, .Sources = {{.Name = "Click", .Port = "USB.1"}}};

  ShapeRecorder r;
  Plotter p = Draw(f, r);

  std::vector<Box> labels, others;
  for (const auto& t : r.Texts) {
    const Box b = LetterBox(t, r.Width(t.Text, t.Size, t.Bold));
    const bool label = t.Size == 6 && !t.Bold && t.Ink == kInk;
    (label ? labels : others).push_back(b);
  }
  for (const auto& s : r.Shapes) {
    if (auto b = FigureBox(s)) others.push_back(*b);
  }
  ASSERT_GT(labels.size(), 40u);
  const Box area = p.LabelArea();
  for (size_t i = 0; i < labels.size(); ++i) {
    const Box& a = labels[i];
    EXPECT_TRUE(a.X0 >= area.X0 && a.X1 <= area.X1 && a.Y0 >= area.Y0 && a.Y1 <= area.Y1) << i;
    for (size_t j = i + 1; j < labels.size(); ++j) EXPECT_EQ(a.Overlap(labels[j]), 0) << i << " and " << j;
    for (size_t j = 0; j < others.size(); ++j) {
      EXPECT_LT(a.Overlap(others[j]), 1e-9) << "label " << i << " and " << j;
    }
  }
  // The 40 inputs are listed as far as they fit, the rest counted.
  EXPECT_NE(std::find_if(r.Texts.begin(), r.Texts.end(),
                         [](const auto& t) { return t.Text.starts_with("+") && t.Text.ends_with(" more"); }),
            r.Texts.end());
  // The back-edge drummer's kit and riser stay on the stage.
  for (const auto& s : r.Shapes) {
    if (s.Kind != "rect" || s.Fill == kWash) continue;
    const bool kit_or_riser = s.Fill == Color{0xef, 0xea, 0xe0, 255} || s.N[2] > 2 * p.K - 0.01;
    if (kit_or_riser) {
      EXPECT_GE(s.N[1], p.Top - 1e-9);
    }
  }
}

// A band name too long for the page's width goes on to a second and a
// third line, as a page sets it, and the subtitle and the stage move down
// under it; past three lines it is cut. The subtitle is shortened to the
// page.
TEST(PlotDraw, APictureSetsALongTitleOnLinesAndShortensItsSubtitle) {
  struct Case {
    std::string band;
    std::vector<std::string> lines;
  };
  // 75 letters at 18 points make a line of the recorder's 273 mm.
  const Case cases[] = {
      {"Short", {"Short"}},
      {std::string(100, 'B'), {std::string(75, 'B'), std::string(25, 'B')}},
      {std::string(60, 'B') + " " + std::string(60, 'C'), {std::string(60, 'B'), std::string(60, 'C')}},
      {std::string(1000, 'B'), {std::string(75, 'B'), std::string(75, 'B'), std::string(74, 'B') + "\u2026"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.band.substr(0, 20));
    File f = FileWithStage(8, 6);
    f.Band = k.band;
    f.Updated = "2026-03-01";
    f.Contact = "Kim, +1 555 0100, kim@example.org, " + std::string(200, 'c');
    ShapeRecorder r;
    const Plotter p = Draw(f, r);  // no page size: a picture, with no page header
    ASSERT_GT(r.Texts.size(), k.lines.size());
    for (size_t i = 0; i < k.lines.size(); ++i) {
      EXPECT_EQ(r.Texts[i].Text, k.lines[i]);
      EXPECT_EQ(r.Texts[i].Size, 18);
      EXPECT_LE(r.Width(r.Texts[i].Text, 18, true), 297 - 24);
      if (i > 0) {
        EXPECT_GT(r.Texts[i].Y, r.Texts[i - 1].Y + 18 * 0.3528);
      }
    }
    const auto& sub = r.Texts[k.lines.size()];
    EXPECT_TRUE(sub.Text.ends_with("\u2026")) << sub.Text;
    EXPECT_TRUE(sub.Text.starts_with("Stage plot \u00b7 2026-03-01 \u00b7 Kim")) << sub.Text;
    EXPECT_LE(r.Width(sub.Text, 9, false), 297 - 24);
    EXPECT_GT(sub.Y, r.Texts[k.lines.size() - 1].Y + 9 * 0.3528);
    // The stage and the words round it start under the subtitle.
    EXPECT_GE(p.Top, sub.Y + 9.5 - 1e-9);
    const auto* up = r.Find("UPSTAGE");
    ASSERT_NE(up, nullptr);
    EXPECT_GT(up->Y - 7 * 0.3528, sub.Y);
  }
}

TEST(PlotDraw, PowerBadgeMovesOffANeighboursName) {
  File f = FileWithStage(8, 6);
  // Bo's name sits where Ann's badge would go, left of Ann.
  f.Musicians = {{.Name = "Ann", .Position = {.XM = 0, .YM = 3}, .Power = {{.Outlets = 2}}},
                 {.Name = "Bo with a long name", .Position = {.XM = -0.9, .YM = 2.55}}};
  ShapeRecorder r;
  Plotter p = Draw(f, r);
  const auto* badge = r.Find("AC \u00d72");
  const auto* name = r.Find(p.Labels["Bo with a long name"].Name);
  ASSERT_TRUE(badge && name);
  const Box b = LetterBox(*badge, r.Width(badge->Text, 6, true));
  const Box n = LetterBox(*name, r.Width(name->Text, 8.5, true));
  EXPECT_EQ(b.Overlap(n), 0);
}

// What a recorded text covers, at the size it was drawn.
Box TextArea(ShapeRecorder& r, const ShapeRecorder::TextCall& t) {
  return LetterBox(t, r.Width(t.Text, t.Size, t.Bold));
}

// The lead singer stands at the front centre, where a single player
// without a place would have been put: that player is drawn where nobody
// stands, and neither covers the other's figure or label.
TEST(PlotDraw, APlayerWithoutAPlaceIsDrawnWhereNobodyStands) {
  File f = FileWithStage(8, 6);
  Musician ana{.Name = "Ana",
               .Role = "vocals",
               .Sings = "lead",
               .Position = {.XM = 0, .YM = 1.5},
               .Sources = {{.Name = "Vox", .Kind = "vocal-mic", .Port = "A.1", .Channel = 1, .Stand = "boom"}}};
  ana.Monitor = Monitor{.Type = "wedge", .Mix = "Ana"};
  f.Musicians = {ana,
                 {.Name = "Ben", .Role = "guitar", .Position = {.XM = -1.2, .YM = 1.5}},
                 {.Name = "Bo", .Role = "keys", .Sources = {{.Name = "Keys", .Kind = "keyboard", .Port = "A.2"}}}};
  ShapeRecorder r;
  Plotter p = Draw(f, r);
  EXPECT_TRUE(r.Find("Bo has no place on the stage yet: drawn where nobody stands, to be confirmed."));
  EXPECT_EQ(p.Labels["Ana"].Name, "Ana");
  EXPECT_EQ(p.Labels["Ana"].Role, "vocals \u00b7 sings lead");
  EXPECT_EQ(p.Labels["Bo"].Name, "Bo ?");
  EXPECT_EQ(p.Labels["Bo"].Role, "keys");

  // Each player's body and name and role lines; Ana's wedge and
  // microphone.
  const Point ana_at = p.Page(0, 1.5), ben_at = p.Page(-1.2, 1.5);
  auto player = [&](const std::string& name) {
    std::vector<Box> parts;
    for (const auto& t : r.Texts) {
      if ((t.Bold && t.Text == p.Labels[name].Name) || t.Text == p.Labels[name].Role) parts.push_back(TextArea(r, t));
    }
    for (const auto& s : r.Shapes) {
      const bool at_ana =
          s.Kind != "line" && s.N.size() >= 2 && std::hypot(s.N[0] - ana_at.X, s.N[1] - ana_at.Y) < 1e-6;
      const bool at_ben =
          s.Kind != "line" && s.N.size() >= 2 && std::hypot(s.N[0] - ben_at.X, s.N[1] - ben_at.Y) < 1e-6;
      if (s.Kind == "circle" && std::abs(s.N[2] - 0.3 * p.K) < 1e-9) {
        if ((name == "Ana" && at_ana) || (name == "Bo" && !at_ana && !at_ben)) parts.push_back(*FigureBox(s));
      } else if (name == "Ana" && ((s.Kind == "polygon" && s.N.size() == 8) || (s.Kind == "circle" && s.N[2] == 0.9))) {
        if (std::abs(s.N[0] - ana_at.X) < 0.35 * p.K) parts.push_back(*FigureBox(s));  // her wedge and microphone
      }
    }
    return parts;
  };
  const std::vector<Box> a = player("Ana"), b = player("Bo");
  ASSERT_EQ(a.size(), 5u);  // body, name, role, wedge, microphone
  ASSERT_EQ(b.size(), 3u);
  for (const Box& x : a) {
    for (const Box& y : b) EXPECT_EQ(x.Overlap(y), 0) << "Bo at " << y.X0 << "," << y.Y0;
  }
  for (const Box& y : b) {
    EXPECT_GT(y.X0, 12);
    EXPECT_LT(y.X1, p.W - 12);
  }
}

// A stage the others fill: the player is still drawn on it, and the plot
// says it found no free place; a long list of names is cut to the first
// ones and how many more.
TEST(PlotDraw, PlayersWithoutAPlaceOnAFullStage) {
  File full = FileWithStage(2, 2);
  full.Musicians = {{.Name = "Ann", .Position = {.XM = -0.5, .YM = 0.5}},
                    {.Name = "Cy", .Position = {.XM = 0.5, .YM = 0.5}},
                    {.Name = "Di", .Position = {.XM = 0, .YM = 1.5}},
                    {.Name = "Bo"}};
  ShapeRecorder r;
  Plotter p = Draw(full, r);
  EXPECT_TRUE(
      r.Find("Bo has no place on the stage yet: the stage is full, so drawn where they cover the least, to be "
             "confirmed."));
  EXPECT_EQ(r.Count("circle"), 8u);  // four bodies, four legend dots

  File many = FileWithStage(8, 6);
  for (int i = 0; i < 40; ++i) many.Musicians.push_back({.Name = "Player number " + std::to_string(i + 1)});
  ShapeRecorder m;
  Plotter q = Draw(many, m);
  const auto note = std::find_if(m.Texts.begin(), m.Texts.end(), [](const auto& t) {
    return t.Text.starts_with("Player number 1, Player number 2, ");
  });
  ASSERT_NE(note, m.Texts.end());
  EXPECT_NE(note->Text.find(" more have no place on the stage yet: "), std::string::npos) << note->Text;
  EXPECT_TRUE(note->Text.ends_with(", to be confirmed.")) << note->Text;
  EXPECT_LE(m.Width(note->Text, 7, true), q.W - 24);
  std::set<std::pair<double, double>> spots;
  for (const auto& s : m.Shapes) {
    if (s.Kind == "circle" && std::abs(s.N[2] - 0.3 * q.K) < 1e-9) spots.insert({s.N[0], s.N[1]});
  }
  EXPECT_EQ(spots.size(), 40u) << "each on a place of their own";
}

// A legend too long for its usual size at the foot of the page gets
// smaller rather than climbing over the stage's words; one too long for
// the foot of the page at any size is left to the caller, and the plot
// says where it is.
TEST(PlotDraw, TheLegendKeepsClearOfThePlayers) {
  File f = FileWithStage(8, 6);
  for (int i = 0; i < 36; ++i) {
    f.Musicians.push_back(
        {.Name = "Musician called " + std::to_string(100 + i), .Position = {.XM = -3.5 + 0.2 * i, .YM = 5}});
  }
  ShapeRecorder r;
  Plotter p = Draw(f, r);
  EXPECT_FALSE(p.LegendAway);
  EXPECT_LT(p.LegendSize, 7);
  EXPECT_GE(p.LegendSize, 5);
  std::vector<Box> entries, others;
  size_t named = 0;
  for (const auto& t : r.Texts) {
    const bool entry = !t.Bold && t.Size == p.LegendSize && t.Text.starts_with("Musician called ");
    named += entry;
    (entry ? entries : others).push_back(TextArea(r, t));
  }
  EXPECT_EQ(named, 36u);
  for (const Box& e : entries) {
    for (const Box& o : others) EXPECT_EQ(e.Overlap(o), 0);
    EXPECT_GE(e.Y0, p.OY);
  }

  const File choir = papertest::BandFixture(TOVANEL_PACKAGE_DIR, "choir200.yaml");
  for (bool picture : {false, true}) {
    ShapeRecorder c;
    Plotter q{.C = &c, .File = &choir, .Picture = picture};
    q.Draw();
    EXPECT_TRUE(q.LegendAway);
    EXPECT_TRUE(c.Find(picture ? "Colour legend: below the plot" : "Colour legend: on the next page"));
    for (const auto& t : c.Texts) {
      if (!t.Bold) {
        EXPECT_FALSE(std::any_of(choir.Musicians.begin(), choir.Musicians.end(),
                                 [&](const Musician& m) { return m.Name == t.Text; }))
            << t.Text << " on the plot's page";
      }
    }
    ASSERT_EQ(q.LegendEntries(), 200u);

    // Apart, in columns down each page between its margins, every name
    // once and in file order.
    ShapeRecorder pages;
    q.C = &pages;
    std::vector<std::string> names;
    for (size_t next = 0, page = 0; next < q.LegendEntries(); ++page) {
      ASSERT_LT(page, 10u);
      const size_t before = pages.Texts.size();
      const size_t after = q.LegendColumns(30, 200, next);
      EXPECT_GT(after, next);
      next = after;
      for (size_t i = before; i < pages.Texts.size(); ++i) {
        const Box b = TextArea(pages, pages.Texts[i]);
        EXPECT_GE(b.X0, 12);
        EXPECT_LE(b.X1, q.W - 12);
        EXPECT_GE(b.Y0, 30);
        EXPECT_LE(b.Y1, 200);
        names.push_back(pages.Texts[i].Text);
      }
    }
    ASSERT_EQ(names.size(), 200u);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], choir.Musicians[i].Name);
    ShapeRecorder whole;
    q.C = &whole;
    EXPECT_EQ(q.LegendColumns(0, q.LegendColumnsHeight()), 200u) << "the height holds every entry";
  }
}

// Two hundred players in staggered rows closer than a name's height: a
// name keeps clear of the bodies behind it and the names beside it, and
// takes what room that leaves, smaller where a whole name fits only so,
// rather than every one of them shown as initials.
TEST(PlotDraw, NamesInACrowdWhereTheyHaveRoom) {
  const File choir = papertest::BandFixture(TOVANEL_PACKAGE_DIR, "choir200.yaml");
  ShapeRecorder r;
  Plotter p{.C = &r, .File = &choir};
  p.Draw();
  size_t whole = 0;
  for (const Musician& m : choir.Musicians) whole += p.Labels[m.Name].Name == m.Name;
  EXPECT_GE(whole, 50u);
  std::vector<Box> names, bodies;
  for (const auto& t : r.Texts) {
    if (t.Bold && t.Y < p.OY) names.push_back(TextArea(r, t));
  }
  for (const auto& s : r.Shapes) {
    if (s.Kind == "circle" && std::abs(s.N[2] - 0.3 * p.K) < 1e-9) bodies.push_back(*FigureBox(s));
  }
  ASSERT_EQ(bodies.size(), 200u);
  ASSERT_GE(names.size(), 200u);
  size_t crossed = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) crossed += names[i].Overlap(names[j]) > 0;
    for (const Box& b : bodies) crossed += names[i].Overlap(b) > 0;
  }
  EXPECT_EQ(crossed, 0u);
}

// A full stage: a back row on the back edge with one at the middle, under
// the words over it; side fills at the edges and two close together;
// monitor gear on the front edge over the words for the audience, and a
// rack that stands out at the mix position.
File FullStage() {
  File f = FileWithStage(8, 5);
  for (int i = 0; i < 5; ++i) {
    f.Musicians.push_back({.Name = "Backline Player " + std::to_string(i + 1), .Role = "keys",
                           .Position = {.XM = -3.2 + 1.6 * i, .YM = 5}});
    f.Musicians.push_back({.Name = "Front " + std::to_string(i + 1), .Role = "vocals",
                           .Position = {.XM = -3.2 + 1.6 * i, .YM = 1.2}});
  }
  f.Equipment = {
      {.Name = "Side fill SR", .Kind = "speaker", .Position = {.XM = -3.9, .YM = 3, .Facing = 90}},
      {.Name = "Side fill 2", .Kind = "speaker", .Position = {.XM = -3.3, .YM = 3, .Facing = 90}},
      {.Name = "Side fill SL", .Kind = "speaker", .Position = {.XM = 3.9, .YM = 3, .Facing = -90}},
      {.Name = "Wedge centre", .Kind = "wedge", .Position = {.XM = 0, .YM = 0}, .Power = {{.Outlets = 1}}},
      {.Name = "Wedge left", .Kind = "wedge", .Position = {.XM = 0.9, .YM = 0}},
      {.Name = "FOH rack", .Kind = "rack", .Position = {.XM = 0, .YM = -6}},
  };
  return f;
}

TEST(PlotDraw, OnAFullStageNoWordCoversAnother) {
  const File f = FullStage();
  for (auto [w, h] : {std::pair{297.0, 210.0}, std::pair{210.0, 297.0}}) {
    ShapeRecorder r;
    Plotter p = Draw(f, r, w, h);
    std::vector<std::pair<Box, std::string>> texts;
    for (const auto& t : r.Texts) texts.push_back({TextArea(r, t), t.Text});
    // The back row's names and roles stay under the title.
    for (const Musician& m : f.Musicians) {
      for (const std::string& line : {p.Labels[m.Name].Name, p.Labels[m.Name].Role}) {
        const auto* t = r.Find(line);
        ASSERT_TRUE(t) << line;
        EXPECT_GE(TextArea(r, *t).Y0, p.LabelArea().Y0) << line << " on " << w << " mm";
      }
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = i + 1; j < texts.size(); ++j) {
        EXPECT_EQ(texts[i].first.Overlap(texts[j].first), 0)
            << '"' << texts[i].second << "\" and \"" << texts[j].second << "\" on " << w << " mm";
      }
    }
    // Gear is drawn on the stage, under no word; the rack off it is named.
    const Box stage{p.Left, p.Top, p.Left + p.SW, p.OY};
    size_t gear = 0;
    for (const auto& s : r.Shapes) {
      // The gear's fills, dark for speakers and wedges, light for the rest.
      if (s.Kind != "rect" || (s.Fill != Color{0x3a, 0x40, 0x4c, 255} && s.Fill != Color{0xdd, 0xe2, 0xea, 255})) continue;
      const Box b{s.N[0], s.N[1], s.N[0] + s.N[2], s.N[1] + s.N[3]};
      ++gear;
      EXPECT_GE(b.X0, stage.X0 - 1e-9);
      EXPECT_LE(b.X1, stage.X1 + 1e-9);
      EXPECT_GE(b.Y0, stage.Y0 - 1e-9);
      EXPECT_LE(b.Y1, stage.Y1 + 1e-9);
      for (const auto& [t, text] : texts) {
        EXPECT_EQ(b.Overlap(t), 0) << '"' << text << "\" on gear at " << b.X0 << "," << b.Y0;
      }
    }
    EXPECT_EQ(gear, 5u);
    EXPECT_TRUE(std::any_of(r.Texts.begin(), r.Texts.end(), [](const auto& t) {
      return t.Text.find("FOH rack stands off the stage, so not drawn.") != std::string::npos;
    }));
    EXPECT_FALSE(r.Find("FOH rack"));
  }
}

}  // namespace
}  // namespace tovanel::band
