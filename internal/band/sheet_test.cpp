#include "internal/band/sheet.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

#include "internal/band/colors.h"
#include "internal/band/paper_test_tools.h"
#include "internal/band/plot.h"
#include "internal/band/png.h"
#include "internal/band/printer.h"
#include "internal/band/tables.h"
#include "internal/band/venuesheet.h"

namespace tovanel::band {
namespace {

using papertest::InfoField;
using papertest::kMarch7;
using papertest::PageWord;
using papertest::Picture;
using papertest::Shell;
using papertest::TempDir;
using papertest::WordsOf;

// A band of n inputs on an 8 × 6 m stage.
File Band(int inputs) {
  File f;
  f.Band = "The Testers";
  f.Updated = "2026-03-01";
  f.Contact = "ann@example.org";
  f.Stage = {8, 6};
  Musician a{.Name = "Ann Berg", .Role = "guitar", .Position = {.XM = -2, .YM = 2}};
  a.Monitor = Monitor{.Type = "iem", .Mix = "Ann", .Output = "A.1-2"};
  Musician b{.Name = "Bo", .Role = "drums", .Position = {.XM = 0, .YM = 4, .Assumed = true}};
  b.Power = {{.Outlets = 1, .For = "drum module", .Assumed = true}};
  for (int i = 0; i < inputs; ++i) {
    Source s{.Name = fmt::format("In {}", i + 1),
             .Kind = i % 2 ? "di" : "vocal-mic",
             .Port = fmt::format("A.{}", i + 1),
             .Channel = i + 1};
    if (i == 0) s.ConsoleColor = ConsoleColor{9, true};
    (i % 3 ? b : a).Sources.push_back(s);
  }
  f.Musicians = {a, b};
  return f;
}

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; at = nl + 1, nl = text.find('\n', at)) {
    out.push_back(text.substr(at, nl - at));
  }
  out.push_back(text.substr(at));
  return out;
}

// The column, in characters, where the byte offset stands in a line.
size_t Column(const std::string& line, size_t offset) {
  size_t col = 0;
  for (size_t i = 0; i < offset && i < line.size(); ++i) col += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  return col;
}

// The pixels of exactly one colour in a picture, above y0 pixels: the box
// they make, in pixels (x0, y0, x1, y1); none when there is none.
std::optional<Box> PixelsOf(const Picture& pic, Color c, int below) {
  std::optional<Box> b;
  for (int y = 0; y < std::min(below, pic.Height()); ++y) {
    for (int x = 0; x < pic.Width(); ++x) {
      if (pic.At(x, y) != c) continue;
      const double fx = x, fy = y;
      b = b ? Box{std::min(b->X0, fx), std::min(b->Y0, fy), std::max(b->X1, fx + 1), std::max(b->Y1, fy + 1)}
            : Box{fx, fy, fx + 1, fy + 1};
    }
  }
  return b;
}

Color PlotColor(const std::string& name) {
  const RGB& c = ColorRGB().at(name);
  return {c.R, c.G, c.B, 255};
}

std::string Text(const std::string& pdf, int page) {
  return Shell(fmt::format("pdftotext -layout -f {} -l {} '{}' -", page, page, pdf));
}

TEST(NewPlotID, TwentyOfBase32AndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = NewPlotID();
    EXPECT_TRUE(RE2::FullMatch(id, "[a-z2-7]{20}")) << id;
    EXPECT_TRUE(ValidPlotID(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Sheet, KeysAndOmits) {
  File empty;
  empty.Band = "Quiet";
  EXPECT_EQ(base::Json(empty.Sheet(kMarch7)).dump(),
            R"({"band":"Quiet","updated":"2026-03-08T02:05:00Z","channels":[],"monitors":[]})");

  File f = Band(2);
  f.Musicians[0].Sources[0].ConsoleColor = ConsoleColor{9, true};
  f.Musicians[1].Sources[0].ConsoleColor = ConsoleColor{19, false};
  f.Musicians.push_back({.Name = "Cy", .Role = "sidefill"});
  f.Musicians.back().Monitor = Monitor{.Type = "sidefill", .Mix = "Cy"};
  f.Playback = Playback{.Operator = "FOH tech", .Sources = {{.Name = "click"}, {.Name = "pads"}}};
  f.StageBoxes = {{.Port = "a", .Model = "SD16", .Where = "stage left", .CableM = 12.5}, {.Port = "A", .Model = "SD8"}};
  base::Json j = f.Sheet(kMarch7);
  EXPECT_EQ(j["channels"][0].dump(),
            R"({"ch":"1","name":"In 1","player":"Ann Berg","source":"vocal mic","mic_di":"","stand":"","phantom":"",)"
            R"("input":"A.1","groups":"","notes":"","color":"#de1f40","color_name":"red, lit","lit":true})");
  EXPECT_FALSE(j["channels"][1].contains("color"));
  EXPECT_EQ(j["monitors"][0]["type"], "In-ear");
  EXPECT_EQ(j["monitors"][1]["type"], "sidefill");
  EXPECT_EQ(j["playback"], "Run by FOH tech. 2 tracks: click, pads");
  EXPECT_EQ(j["stage_boxes"][0], "A1 (AES50 A 1\u201316): SD16, stage left, 12.5 m cable");
  EXPECT_EQ(j["stage_boxes"][1], "A2 (AES50 A 17\u201324): SD8");
  EXPECT_FALSE(j.contains("words"));

  EXPECT_FALSE(base::Json(f.SheetWords(kMarch7, {})).contains("words"));
  EXPECT_FALSE(base::Json(f.SheetWords(kMarch7, DefaultPlotWords())).contains("words"));
  base::Json w = f.SheetWords(kMarch7, {.Person = "Musician"});
  ASSERT_TRUE(w.contains("words"));
  EXPECT_EQ(w["words"].size(), 8u);
  EXPECT_EQ(w["words"]["person"], "Musician");
}

TEST(PNG, SizeWhiteAndScales) {
  TempDir dir;
  File f = Band(6);
  struct Case {
    double k;
    int w, h;
  };
  for (const Case& c : {Case{6, 1782, 1260}, Case{4, 1188, 840}, Case{0, 1782, 1260}, Case{-1, 1782, 1260},
                        Case{std::numeric_limits<double>::infinity(), 1782, 1260}, Case{std::nan(""), 1782, 1260},
                        Case{4.5, 1336, 945}}) {
    SCOPED_TRACE(c.k);
    auto png = f.PNG(c.k);
    ASSERT_TRUE(png) << png.error().Message();
    ASSERT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    Picture pic(dir.Write("plot.png", *png));
    ASSERT_TRUE(pic.Ok());
    EXPECT_EQ(pic.Width(), c.w);
    EXPECT_EQ(pic.Height(), c.h);
    EXPECT_EQ(pic.At(0, 0), (Color{255, 255, 255, 255}));
  }
  // Gigabytes of picture are refused, not attempted.
  for (double k : {20.5, 1e9}) {
    auto big = f.PNG(k);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().Message(), fmt::format("png: scale {} is above 20", base::FormatFloat(k)));
  }
  EXPECT_TRUE(f.PNG(20));
}

TEST(Print, PlotAndChannelList) {
  TempDir dir;
  File f = Band(30);
  f.Playback = Playback{.Sources = {{.Name = "click", .Kind = "playback", .Port = "USB.1"}}};
  f.StageBoxes = {{.Port = "A", .Model = "SD16"}};
  auto pdf = f.Print({.Paper = "A4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("plot.pdf", *pdf);
  const std::string info = Shell("pdfinfo '" + path + "'");
  const std::string pages = InfoField(info, "Pages");
  EXPECT_EQ(InfoField(info, "Title"), "The Testers stage plot");
  EXPECT_EQ(InfoField(info, "Creator"), "Tovanel");
  EXPECT_EQ(InfoField(info, "Page size"), "841.89 x 595.276 pts (A4)");
  ASSERT_EQ(pages, "3");

  const std::string plot = Text(path, 1);
  EXPECT_NE(plot.find("page 1 of 3"), std::string::npos) << plot;
  EXPECT_NE(plot.find("grid 1 m \u00b7 stage 8.0 \u00d7 6.0 m"), std::string::npos) << plot;
  for (const char* word : {"UPSTAGE", "DOWNSTAGE", "AUDIENCE / FOH", "RIGHT", "LEFT", "Arrow = facing.",
                           "31 inputs \u00b7 1 power outlets (1 assumed) \u00b7 stage boxes: A1 SD16"}) {
    EXPECT_NE(plot.find(word), std::string::npos) << word;
  }
  // A printed sheet leaves the contact out of the plot's subtitle.
  EXPECT_NE(plot.find("Stage plot \u00b7 2026-03-01"), std::string::npos);
  EXPECT_EQ(plot.find("ann@example.org"), std::string::npos);

  const std::string list = Text(path, 2);
  EXPECT_NE(list.find("page 2 of 3"), std::string::npos);
  EXPECT_NE(list.find("Channel list"), std::string::npos);
  for (const char* heading :
       {"Ch", "Name", "Player", "Source", "Mic / DI", "Stand", "48V", "Input", "Group", "Notes"}) {
    EXPECT_NE(list.find(heading), std::string::npos) << heading;
  }
  // 29 rows fit the first A4 page; the 30th starts the next.
  EXPECT_NE(list.find("In 29"), std::string::npos);
  EXPECT_EQ(list.find("In 30"), std::string::npos);
  const std::string more = Text(path, 3);
  EXPECT_NE(more.find("Channel list (continued)"), std::string::npos) << more;
  EXPECT_NE(more.find("Channels (continued)"), std::string::npos);
  EXPECT_NE(more.find("In 30"), std::string::npos);
  EXPECT_NE(more.find("Monitors"), std::string::npos);
  EXPECT_NE(more.find("Console output"), std::string::npos);
  EXPECT_NE(more.find("Playback"), std::string::npos);
  EXPECT_NE(more.find("1 tracks: click"), std::string::npos);
  EXPECT_NE(more.find("A1 (AES50 A 1\u201316): SD16"), std::string::npos);
  EXPECT_NE(more.find("page 3 of 3"), std::string::npos);

  // Rendered, the plot page is paper white around a washed stage.
  const std::string png = papertest::RenderFirstPage(dir, path);
  Picture page(png);
  ASSERT_TRUE(page.Ok());
  EXPECT_EQ(page.At(5, 5), (Color{255, 255, 255, 255}));
  EXPECT_EQ(page.At(600, 1100), kWash);
}

// The words that start where `first` does, top to bottom, run together:
// what a column, or the lines of a title, reads down the page from there.
std::string Down(std::vector<PageWord> words, const PageWord& first) {
  std::erase_if(words, [&](const PageWord& w) { return std::abs(w.X0 - first.X0) > 0.3 || w.Y0 < first.Y0 - 0.3; });
  std::stable_sort(words.begin(), words.end(), [](const PageWord& a, const PageWord& b) { return a.Y0 < b.Y0; });
  std::string out;
  for (const PageWord& w : words) out += w.Text;
  return out;
}

// Names of 60 letters in one word on both papers: the plot's title sets
// the band's name on two lines clear of the page header, and the channel
// list's Name and Player columns take the width they need from the
// columns with little in them, a name that repeats, or one too wide even
// so, broken onto lines: every letter of every name is on the paper.
TEST(Print, LongNamesArePrintedWhole) {
  const std::string band = "Supercalifragilistic" + std::string(18, 'o') + "Expialidociousnessband";
  const std::string player = "Bartholomew" + std::string(38, 'x') + "Fitzwilliam";
  const std::string input = "Acoustic" + std::string(44, 'q') + "Guitar12";
  ASSERT_EQ(band.size(), 60u);
  ASSERT_EQ(player.size(), 60u);
  ASSERT_EQ(input.size(), 60u);
  File f;
  f.Band = band;
  f.Stage = {8, 6};
  Musician m{.Name = player, .Role = "guitar", .Position = {.XM = 0, .YM = 2}};
  for (int i = 0; i < 6; ++i) {
    m.Sources.push_back({.Name = i == 0 ? input : fmt::format("In {}", i + 1),
                         .Kind = "di",
                         .Port = fmt::format("A.{}", i + 1),
                         .Channel = i + 1});
  }
  m.Sources[1].ConsoleColor = ConsoleColor{9, true};
  // A two-word kind beside the long names: the columns left empty give it
  // room for each word whole.
  m.Sources[2].Kind = "instrument-mic";
  f.Musicians = {m};
  for (const char* paper : {"A4", "letter"}) {
    SCOPED_TRACE(paper);
    TempDir dir;
    auto pdf = f.Print({.Paper = paper, .Time = kMarch7});
    ASSERT_TRUE(pdf) << pdf.error().Message();
    const std::string path = dir.Write("plot.pdf", *pdf);

    const std::vector<PageWord> plot = WordsOf(path, 1);
    ASSERT_FALSE(plot.empty());
    // The title's first line is the page's first word; its lines read
    // down from there, the subtitle's first word under them.
    EXPECT_TRUE(Down(plot, plot[0]).starts_with(band + "Stage")) << Down(plot, plot[0]);
    EXPECT_NE(plot[0].Text, band);
    const auto printed = std::find_if(plot.begin(), plot.end(), [](const PageWord& w) { return w.Text == "Printed"; });
    ASSERT_NE(printed, plot.end());
    for (const PageWord& w : plot) {
      if (w.Y0 > printed->Y1) break;
      if (w.X0 < printed->X0) {
        EXPECT_LT(w.X1, printed->X0) << w.Text << " runs into the page header";
      }
    }

    {
      const std::vector<PageWord> list = WordsOf(path, 2);
      auto at = [&](std::string_view text) {
        return std::find_if(list.begin(), list.end(), [&](const PageWord& w) { return w.Text == text; });
      };
      const auto heading = at("Player");
      for (const char* word : {"Player", "Name", "Source", "Notes"}) ASSERT_NE(at(word), list.end()) << word;
      EXPECT_TRUE(Down(list, list[0]).starts_with(band + "Channel")) << Down(list, list[0]);
      EXPECT_EQ(papertest::Count(Down(list, *heading), player), 6u) << Down(list, *heading);
      EXPECT_EQ(papertest::Count(Down(list, *at("Name")), input), 1u) << Down(list, *at("Name"));
      EXPECT_NE(at("instrument"), list.end()) << Down(list, *at("Source"));
      // The columns stay in their order, each name clear of the next column.
      ASSERT_NE(at("Source"), list.end());
      for (const PageWord& w : list) {
        if (std::abs(w.X0 - heading->X0) <= 0.3) {
          EXPECT_LT(w.X1, at("Source")->X0) << w.Text;
        }
        if (std::abs(w.X0 - at("Name")->X0) <= 0.3) {
          EXPECT_LT(w.X1, heading->X0) << w.Text;
        }
      }
      EXPECT_LT(at("Notes")->X1, 72 * (paper == std::string("A4") ? 297 : 279.4) / 25.4);
    }
  }
}

TEST(Print, EmptyBandStillListsChannels) {
  TempDir dir;
  File f;
  f.Band = "Nobody";
  f.Stage = {6, 4};
  auto pdf = f.Print({});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("empty.pdf", *pdf);
  EXPECT_EQ(InfoField(Shell("pdfinfo '" + path + "'"), "Page size"), "792 x 612 pts (letter)");
  const std::string list = Text(path, 2);
  EXPECT_NE(list.find("Channels"), std::string::npos);
  EXPECT_NE(list.find("Mic / DI"), std::string::npos);
  EXPECT_NE(list.find("page 2 of 2"), std::string::npos);
  EXPECT_EQ(list.find("Monitors"), std::string::npos);
  EXPECT_EQ(list.find("Playback"), std::string::npos);
}

// A keyboard player the band file gives no place, with the lead singer at
// the front centre: on paper Ana's name and role stand whole, one above
// the other, and Björn is named and said to be placed by the plot; in the
// picture neither's figure and label reach the other's.
TEST(Print, APlayerWithoutAPlaceKeepsOffTheLeadSinger) {
  TempDir dir;
  const File f = papertest::BandFixture(TOVANEL_PACKAGE_DIR, "unplaced.yaml");
  auto pdf = f.Print({.Paper = "A4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("plot.pdf", *pdf);
  const std::string page = Text(path, 1);
  EXPECT_NE(page.find("Björn has no place on the stage yet: drawn where nobody stands, to be confirmed."),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("Björn ?"), std::string::npos) << page;
  for (const char* name : {"Zoë Ångström", "José Núñez", "Ana Maria"}) EXPECT_NE(page.find(name), std::string::npos);
  // Ana's role line, and her name alone under it, centred alike.
  const std::vector<std::string> lines = Lines(page);
  bool whole = false;
  for (size_t i = 0; i < lines.size() && !whole; ++i) {
    const size_t role = lines[i].find("vocals \u00b7 sings lead");
    if (role == std::string::npos) continue;
    const size_t role_mid = Column(lines[i], role) + 9;
    size_t j = i + 1;
    while (j < lines.size() && lines[j].find_first_not_of(' ') == std::string::npos) ++j;
    ASSERT_LT(j, lines.size());
    for (size_t at = lines[j].find("Ana"); at != std::string::npos; at = lines[j].find("Ana", at + 1)) {
      const bool alone =
          (at == 0 || lines[j][at - 1] == ' ') && (at + 3 == lines[j].size() || lines[j].compare(at + 3, 2, "  ") == 0);
      const double mid = static_cast<double>(Column(lines[j], at)) + 1.5;
      if (alone && std::abs(mid - static_cast<double>(role_mid)) <= 3) whole = true;
    }
  }
  EXPECT_TRUE(whole) << "Ana's name and role are not both whole on the plot:\n" << page;

  constexpr double k = 6;
  auto png = f.PNG(k);
  ASSERT_TRUE(png) << png.error().Message();
  Picture pic(dir.Write("plot.png", *png));
  ASSERT_TRUE(pic.Ok());
  // Bodies and microphones in the players' own colours, on the stage
  // (above its front edge at 170 mm; the legend's dots lie lower).
  const std::optional<Box> ana = PixelsOf(pic, PlotColor("orange"), static_cast<int>(171 * k));
  const std::optional<Box> bjorn = PixelsOf(pic, PlotColor("sky"), static_cast<int>(171 * k));
  ASSERT_TRUE(ana && bjorn);
  // Each with the name and role lines above the body.
  auto with_label = [&](Box b) { return Box{b.X0, b.Y0 - 10 * k, b.X1, b.Y1}; };
  EXPECT_EQ(with_label(*ana).Overlap(with_label(*bjorn)), 0)
      << "Ana at " << ana->X0 / k << "," << ana->Y0 / k << " mm, Björn at " << bjorn->X0 / k << "," << bjorn->Y0 / k;
  EXPECT_GT(bjorn->Y0, 30 * k);
  EXPECT_LT(bjorn->Y1, 170 * k);

  // Ana Maria's amp is hers, in her colour, though Ana's name starts it
  // too.
  papertest::Monospace mono;
  Plotter geometry{.C = &mono, .File = &f};
  geometry.Draw();
  const Point amp = geometry.Page(-3.2, 2.6);
  EXPECT_EQ(pic.At(static_cast<int>(amp.X * k), static_cast<int>(amp.Y * k)), Tint(PlotColor("green"), 0.55));
}

// A choir of 200 across the front of the stage: the colour legend would
// cover the front rows, so it has a page of its own on paper and lies
// below the plot in a picture, every body still whole in its colour; the
// venue sheet gives it a page too.
TEST(Print, TwoHundredPlayersKeepTheirLegendOffTheStage) {
  TempDir dir;
  const File f = papertest::BandFixture(TOVANEL_PACKAGE_DIR, "choir200.yaml");
  ASSERT_EQ(f.Musicians.size(), 200u);
  auto pdf = f.Print({.Paper = "A4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("plot.pdf", *pdf);
  EXPECT_EQ(InfoField(Shell("pdfinfo '" + path + "'"), "Pages"), "3");
  EXPECT_NE(Text(path, 1).find("Colour legend: on the next page"), std::string::npos);
  const std::string legend = Text(path, 2);
  EXPECT_NE(legend.find("Stage plot \u00b7 colour legend"), std::string::npos) << legend;
  std::vector<std::string> missing;
  for (const Musician& m : f.Musicians) {
    if (legend.find(m.Name) == std::string::npos) missing.push_back(m.Name);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " names not on the legend's page, " << missing.front();
  EXPECT_NE(Text(path, 3).find("Channel list"), std::string::npos);

  VenueSheet venue{.RunsWords = "You run the sound.", .Parts = {"plot", "asks"}};
  auto sheet = f.PrintVenueSheet(venue, {.Paper = "A4", .Time = kMarch7});
  ASSERT_TRUE(sheet) << sheet.error().Message();
  const std::string sheet_path = dir.Write("venue.pdf", *sheet);
  EXPECT_EQ(InfoField(Shell("pdfinfo '" + sheet_path + "'"), "Pages"), "3");
  EXPECT_NE(Text(sheet_path, 2).find("colour legend"), std::string::npos);
  EXPECT_NE(Text(sheet_path, 2).find("Tea S."), std::string::npos);

  constexpr double k = 4;
  auto png = f.PNG(k);
  ASSERT_TRUE(png) << png.error().Message();
  Picture pic(dir.Write("plot.png", *png));
  ASSERT_TRUE(pic.Ok());
  EXPECT_EQ(pic.Width(), 1188);
  EXPECT_GT(pic.Height(), 840) << "the legend below the plot";
  papertest::Monospace mono;
  Plotter geometry{.C = &mono, .File = &f};
  geometry.Draw();
  // Every body's middle, two fifths of its radius round, in the player's
  // colour:
  // nothing of the legend lies on it.
  const double r = 0.4 * 0.3 * geometry.K * k;
  size_t covered = 0;
  for (const Musician& m : f.Musicians) {
    const Point at = geometry.Page(m.Position.XM, m.Position.YM);
    const Color want = PlotColor(m.Color);
    bool whole = true;
    for (int dy = static_cast<int>(-r); dy <= r; ++dy) {
      for (int dx = static_cast<int>(-r); dx <= r; ++dx) {
        if (dx * dx + dy * dy > r * r || (dy > 0 && std::abs(dx) <= 1)) continue;  // the arrow's tail
        whole = whole && pic.At(static_cast<int>(at.X * k) + dx, static_cast<int>(at.Y * k) + dy) == want;
      }
    }
    covered += !whole;
  }
  EXPECT_EQ(covered, 0u);
  // The legend's dots, below the plot, in the players' colours.
  size_t dots = 0;
  for (int y = 840; y < pic.Height(); ++y) {
    for (int x = 0; x < pic.Width(); ++x) dots += pic.At(x, y) == PlotColor("vermilion");
  }
  EXPECT_GT(dots, 25u * 20u);
}

TEST(Print, URLTooLongForACode) {
  File f = Band(1);
  auto pdf = f.Print({.URL = std::string(5000, 'x')});
  ASSERT_FALSE(pdf);
  EXPECT_TRUE(base::Is(pdf.error(), ErrQRTooLong));
}

}  // namespace
}  // namespace tovanel::band
