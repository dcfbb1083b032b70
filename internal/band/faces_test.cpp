#include "internal/band/faces_internal.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "internal/band/cards.h"
#include "internal/band/file.h"
#include "internal/band/paper_test_tools.h"
#include "internal/band/png.h"
#include "internal/band/venuesheet.h"
#include "internal/band/wiring.h"
#include "internal/base/text.h"

namespace tovanel::band {
namespace {

using papertest::kMarch7;
using papertest::PageText;
using papertest::Shell;
using papertest::TempDir;

// Names in eight scripts, as a band file holds them.
const char* const kNames[] = {
    "\u03a3\u03bf\u03c6\u03af\u03b1 \u03a0\u03b1\u03c0\u03b1\u03b4\u03bf\u03c0\u03bf\u03cd\u03bb\u03bf\u03c5",  // Greek
    "Zofia \u0141\u0105cka",                                                                                  // Polish
    "\u5c71\u7530\u592a\u90ce",                                                                               // Japanese
    "\u738b\u5c0f\u660e",                                                                                     // Chinese
    "Anna Berg",                                                                                              // Latin
    "\u0645\u062d\u0645\u062f \u0627\u0644\u0623\u062d\u0645\u062f",                                          // Arabic
    "\u05d3\u05d5\u05d3 \u05db\u05d4\u05df",                                                                    // Hebrew
    "Sami \u0645\u062d\u0645\u062f",                                                                          // Latin and Arabic
};
constexpr int kNameCount = std::size(kNames);

// The line's faces from left to right, each with what its glyphs stand for.
std::vector<std::pair<FaceID, std::string>> FacesOf(const ShapedLine& line) {
  std::vector<std::pair<FaceID, std::string>> out;
  for (const ShapedRun& run : line.Runs) {
    if (out.empty() || out.back().first != run.Face) out.push_back({run.Face, {}});
    for (const ShapedGlyph& g : run.Glyphs) {
      for (char32_t c : g.Text) base::AppendRune(out.back().second, c);
    }
  }
  return out;
}

TEST(Shape, EachCharacterToAFaceThatHasIt) {
  using enum FaceID;
  struct Case {
    std::string in;
    bool bold;
    std::vector<std::pair<FaceID, std::string>> want;
  };
  const Case cases[] = {
      {"Anna Berg", false, {{kRegular, "Anna Berg"}}},
      {"\u0141\u0105cka \u03a3\u03bf\u03c6\u03af\u03b1", true, {{kBold, "\u0141\u0105cka \u03a3\u03bf\u03c6\u03af\u03b1"}}},
      {"Vox \u5c71\u7530 ch1", false, {{kRegular, "Vox "}, {kWide, "\u5c71\u7530"}, {kRegular, " ch1"}}},
      {"\u3055\u304f\u3089\u738b", true, {{kWide, "\u3055\u304f\u3089\u738b"}}},
      // DejaVu draws the look-alikes the core font had to replace.
      {"\u2248 5 m \u2192 10 \u03a9 \u2713", false, {{kRegular, "\u2248 5 m \u2192 10 \u03a9 \u2713"}}},
      {"a\tb\rc\x01", false, {{kRegular, "a b c "}}},
      {"x\u200by\ufeff", false, {{kRegular, "xy"}}},
      // What no face has is printed as the cp1252 text did.
      {"\U0001F3B8 Jo", false, {{kRegular, "? Jo"}}},
      {"bad \xff byte", false, {{kRegular, "bad ? byte"}}},
      {"", false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FacesOf(Shape(c.in, c.bold)), c.want) << base::Quote(c.in);
}

TEST(SubsetOf, OnlyTheGlyphsAsked) {
  ASSERT_FALSE(FacesError());
  for (FaceID f : {FaceID::kRegular, FaceID::kBold, FaceID::kWide}) {
    std::vector<uint32_t> glyphs;
    for (char32_t c : {U'A', U'g', U'\u5c71'}) {
      if (uint32_t g = GlyphOf(f, c)) glyphs.push_back(g);
    }
    ASSERT_FALSE(glyphs.empty());
    auto sub = SubsetOf(f, glyphs);
    ASSERT_TRUE(sub) << sub.error().Message();
    EXPECT_LT(sub->Bytes.size(), FaceBytes(f).size() / 10);
    ASSERT_EQ(sub->Renumbered.size(), glyphs.size());
    for (const auto& [from, to] : sub->Renumbered) EXPECT_LE(to, glyphs.size());  // 0 is the empty glyph
    EXPECT_GT(AdvanceOf(f, glyphs[0]), 0);
  }
  EXPECT_FALSE(MetricsOf(FaceID::kRegular).PostScriptName.empty());
}

// A band whose musicians stand at as many depths, so every name has the
// stage's width to itself.
File EveryScript() {
  File f;
  f.Band = "\u0394\u03b5\u03ba\u03b1\u03c4\u03ad\u03c3\u03c3\u03b5\u03c1\u03b9\u03c2 \u00b7 \u6771\u4eac";
  f.Stage = {10, 8};
  for (int i = 0; i < kNameCount; ++i) {
    Musician m{.Name = kNames[i], .Role = "vocals", .Position = {.XM = -3.0 + 0.8 * i, .YM = 0.6 + 0.95 * i}};
    m.Sources.push_back({.Name = fmt::format("Vox {}", i + 1), .Kind = "vocal-mic",
                         .Port = fmt::format("A.{}", i + 1), .Channel = i + 1});
    m.Monitor = Monitor{.Type = "iem", .Mix = kNames[i]};
    f.Musicians.push_back(std::move(m));
  }
  return f;
}

TEST(PrintedNames, EveryScriptOnEverySheet) {
  TempDir dir;
  const File f = EveryScript();
  const PrintOptions o{.Paper = "a4", .Time = kMarch7};

  auto plot = f.Print(o);
  ASSERT_TRUE(plot) << plot.error().Message();
  const std::string plot_path = dir.Write("plot.pdf", *plot);
  const std::string plot_page = PageText(plot_path, 1), list = PageText(plot_path, 2);
  EXPECT_NE(plot_page.find(f.Band), std::string::npos) << plot_page;

  std::vector<MonitorCard> cards;
  CableSheet cables{.Room = "\u5927\u30db\u30fc\u30eb", .Band = f.Band};
  VenueSheet venue{.Band = f.Band, .RunsWords = "You run the sound.", .Parts = {"inputs"}};
  WiringSheet wiring{.Band = f.Band, .Room = "Hall", .Console = "WING"};
  int socket = 0;
  for (const char* name : kNames) {
    ++socket;
    wiring.Local.push_back({.Socket = std::to_string(socket), .Name = "Vox", .Player = name, .Color = "sky",
                            .Channel = std::to_string(socket)});
    cards.push_back({.Name = name, .Mix = name, .URL = "https://example.org/m"});
    cables.Rows.push_back({.From = name, .To = "A.1", .Type = "XLR"});
    venue.Inputs.push_back({.Ch = 1, .Name = "Vox", .Who = name});
  }
  auto card_pdf = PrintMonitorCards("Monitor links", cards, o);
  ASSERT_TRUE(card_pdf) << card_pdf.error().Message();
  auto cable_pdf = PrintCables(cables, o);
  ASSERT_TRUE(cable_pdf) << cable_pdf.error().Message();
  auto wiring_pdf = PrintWiring(wiring, o);
  ASSERT_TRUE(wiring_pdf) << wiring_pdf.error().Message();
  const std::string wiring_path = dir.Write("wiring.pdf", *wiring_pdf);
  const std::string wiring_text = Shell("pdftotext -layout '" + wiring_path + "' -");
  auto venue_pdf = f.PrintVenueSheet(venue, o);
  ASSERT_TRUE(venue_pdf) << venue_pdf.error().Message();
  const std::string card_path = dir.Write("cards.pdf", *card_pdf);
  const std::string card_text = PageText(card_path, 1) + PageText(card_path, 2);  // six cards a page
  const std::string cable_text = PageText(dir.Write("cables.pdf", *cable_pdf), 1);
  const std::string venue_text = PageText(dir.Write("venue.pdf", *venue_pdf), 2);  // after the plot
  EXPECT_NE(cable_text.find("\u5927\u30db\u30fc\u30eb"), std::string::npos) << cable_text;

  for (const char* name : kNames) {
    EXPECT_NE(plot_page.find(name), std::string::npos) << name << "\n" << plot_page;
    EXPECT_NE(list.find(name), std::string::npos) << name << "\n" << list;
    EXPECT_NE(card_text.find(name), std::string::npos) << name << "\n" << card_text;
    EXPECT_NE(cable_text.find(name), std::string::npos) << name << "\n" << cable_text;
    EXPECT_NE(venue_text.find(name), std::string::npos) << name << "\n" << venue_text;
    EXPECT_NE(papertest::WithoutDirectionMarks(wiring_text).find(name), std::string::npos) << name << "\n" << wiring_text;
  }
  // The only question mark is the legend's.
  EXPECT_EQ(papertest::Count(plot_page, "?"), 1u) << plot_page;
  for (const std::string& text : {list, card_text, cable_text, venue_text}) {
    EXPECT_EQ(text.find('?'), std::string::npos) << text;
  }
  // Each face is embedded as a subset with its Unicode map, so the text
  // above is what a reader copies too.
  const std::string fonts = Shell("pdffonts '" + plot_path + "'");
  EXPECT_EQ(papertest::Count(fonts, "CID TrueType      Identity-H       yes yes yes"), 3u) << fonts;
  EXPECT_NE(fonts.find("+DejaVuSans-Bold"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("+DroidSansFallback"), std::string::npos) << fonts;
}

TEST(PrintedNames, ALatinBandEmbedsNoWideFace) {
  TempDir dir;
  File f = EveryScript();
  f.Band = "Plain";
  for (Musician& m : f.Musicians) m.Name = "Anna";
  for (Musician& m : f.Musicians) m.Monitor->Mix = "Anna";
  auto pdf = f.Print({.Time = kMarch7});
  ASSERT_TRUE(pdf);
  const std::string fonts = Shell("pdffonts '" + dir.Write("plain.pdf", *pdf) + "'");
  EXPECT_EQ(fonts.find("DroidSansFallback"), std::string::npos) << fonts;
  EXPECT_EQ(papertest::Count(fonts, "CID TrueType"), 2u) << fonts;
}

// The ink of a text drawn large in a picture, row by row.
std::vector<int> InkRows(const std::string& text) {
  PNGCanvas c(40, 20, 8);
  c.Text(2, 15, 36, false, 'L', kInk, text);
  std::vector<int> rows;
  for (int y = 0; y < c.PixelHeight(); ++y) {
    int n = 0;
    for (int x = 0; x < c.PixelWidth(); ++x) n += c.Pixel(x, y).A > 128;
    rows.push_back(n);
  }
  return rows;
}

TEST(PNGCanvas, DrawsWideCharactersNotBoxes) {
  // An empty box would look the same for every character it stands for.
  const std::vector<int> mountain = InkRows("\u5c71"), field = InkRows("\u7530"), kana = InkRows("\u3055");
  EXPECT_NE(mountain, field);
  EXPECT_NE(mountain, kana);
  int ink = 0;
  for (int n : mountain) ink += n;
  EXPECT_GT(ink, 500);
  PNGCanvas c(40, 20, 4);
  EXPECT_GT(c.Width("\u5c71\u7530", 10, true), c.Width("\u5c71", 10, true));
}

// What a line's glyphs stand for, in the order they are drawn from the left.
std::string Drawn(const ShapedLine& line) {
  std::string out;
  for (const ShapedRun& run : line.Runs) {
    for (const ShapedGlyph& g : run.Glyphs) {
      for (char32_t c : g.Text) base::AppendRune(out, c);
    }
  }
  return out;
}

TEST(Shape, RunsInTheOrderABrowserDrawsThem) {
  struct Case {
    std::string in, drawn;
  };
  const Case cases[] = {
      {"Anna Berg", "Anna Berg"},
      // Right-to-left letters are drawn last letter first.
      {"\u0645\u062d\u0645\u062f", "\u062f\u0645\u062d\u0645"},
      {"\u05d3\u05d5\u05d3 \u05db\u05d4\u05df", "\u05df\u05d4\u05db \u05d3\u05d5\u05d3"},
      // On a left-to-right page a Latin name keeps its place, and digits
      // after Arabic go with it, still read left to right.
      {"Sami \u0645\u062d\u0645\u062f", "Sami \u062f\u0645\u062d\u0645"},
      {"\u0645\u062d\u0645\u062f 12", "12 \u062f\u0645\u062d\u0645"},
      {"ch3 \u05db\u05d4\u05df Vox", "ch3 \u05df\u05d4\u05db Vox"},
      // Lam and alef are one glyph that stands for both.
      {"\u0644\u0627", "\u0644\u0627"},
      {"\u03a3\u03bf\u03c6\u03af\u03b1 \u5c71\u7530", "\u03a3\u03bf\u03c6\u03af\u03b1 \u5c71\u7530"},
      // A joiner steers the shaping and is drawn as nothing.
      {"\u0645\u200c\u062d", "\u062d\u0645"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Drawn(Shape(c.in, false)), c.drawn) << base::Quote(c.in);
}

TEST(Shape, ArabicLettersTakeTheirJoinedForms) {
  const std::u32string word = U"\u0645\u062d\u0645\u062f";
  std::string utf8;
  for (char32_t c : word) base::AppendRune(utf8, c);
  for (bool bold : {false, true}) {
    const ShapedLine line = Shape(utf8, bold);
    ASSERT_EQ(line.Runs.size(), 1u);
    const ShapedRun& run = line.Runs[0];
    EXPECT_TRUE(run.RightToLeft);
    ASSERT_EQ(run.Glyphs.size(), word.size());
    // Every letter of the word joins a neighbour, so none is drawn in the
    // form it has standing alone.
    for (size_t i = 0; i < word.size(); ++i) {
      const char32_t letter = word[word.size() - 1 - i];
      EXPECT_NE(run.Glyphs[i].Glyph, GlyphOf(run.Face, letter)) << "letter " << i << " bold " << bold;
      EXPECT_NE(run.Glyphs[i].Glyph, 0u);
    }
  }
}

// The columns of a picture of the text that hold no ink, between its
// first and its last inked column.
int GapsInside(const std::string& text) {
  PNGCanvas c(60, 20, 8);
  c.Text(2, 15, 36, false, 'L', kInk, text);
  std::vector<bool> inked;
  for (int x = 0; x < c.PixelWidth(); ++x) {
    bool any = false;
    for (int y = 0; y < c.PixelHeight() && !any; ++y) any = c.Pixel(x, y).A > 128;
    inked.push_back(any);
  }
  const auto first = std::find(inked.begin(), inked.end(), true);
  const auto last = std::find(inked.rbegin(), inked.rend(), true).base();
  return first < last ? static_cast<int>(std::count(first, last, false)) : -1;
}

TEST(PNGCanvas, DrawsArabicJoined) {
  // Joined, the letters of a word are one unbroken line of ink; kept
  // apart by a non-joiner, the same letters stand with gaps between.
  EXPECT_EQ(GapsInside("\u0645\u062d\u0645\u062f"), 0);
  EXPECT_GT(GapsInside("\u0645\u200c\u062d\u200c\u0645\u200c\u062f"), 0);
  PNGCanvas c(60, 20, 4);
  double apart = 0;
  for (const char* letter : {"\u0645", "\u062d", "\u0645", "\u062f"}) apart += c.Width(letter, 10, false);
  EXPECT_LT(c.Width("\u0645\u062d\u0645\u062f", 10, false), apart);
}

}  // namespace
}  // namespace tovanel::band
