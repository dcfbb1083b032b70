/*
 * Checks the cue sheet from its data to its printed pages. A small cast and show go through
 * MakeCueSheet and are compared as JSON, and wrap is tested on a canvas with fixed character
 * widths. The printing tests write the PDF to a temporary folder and read it back with pdfinfo and
 * pdftotext, which must be on the machine. sheetRead gives the text page by page, and sheetWords
 * gives word positions for the test that measures the grid. Several printing tests build a
 * CueSheet by hand, to set the row counts and packs they need.
 */
#include "internal/theater/sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "internal/band/paper_test_tools.h"
#include "internal/theater/sheet_internal.h"

namespace tovanel::theater {
namespace {

using band::papertest::Count;
using band::papertest::InfoField;
using band::papertest::kMarch7;
using band::papertest::Monospace;
using band::papertest::Shell;
using band::papertest::TempDir;

// Ada (pack 4, headset) and Sam (no pack, lav); an area and a float mic.
Cast sheetCast() {
  Cast c;
  c.Actors = {{.Name = "Ada", .Character = "Cinderella", .Mic = "headset", .Pack = "4", .Path = "/ch/1"},
              {.Name = "Sam", .Character = "Baker", .Mic = "lav", .Path = "/ch/2"}};
  c.Area = {{.Path = "/ch/20", .Who = "Area", .Kind = "area", .Label = "Area"},
            {.Path = "/ch/21", .Who = "Float", .Kind = "float", .Label = "Float"}};
  return c;
}

Show sheetShow() {
  Show s;
  // Covers a wearer on their own mic, area and float mics, a mic that nobody has (/ch/9), Sam on
  // Ada's mic, and Lou, who isn't in the cast. Cue m9 is unknown to sheetCueName, and scene 3 is
  // left with no live mic.
  s.Scenes = {
      {.ID = "s1", .Name = "Prologue", .Mics = {{.Mic = "/ch/1"}, {.Mic = "/ch/20"}, {.Mic = "/ch/9"}}, .Cue = "m1",
       .Notes = "Fog"},
      {.ID = "s2", .Name = "Act 1", .Mics = {{.Mic = "/ch/1", .Actor = "Sam"}, {.Mic = "/ch/2", .Actor = "Lou"},
                                             {.Mic = "/ch/21"}}, .Cue = "m9"},
      {.ID = "s3", .Name = "Act 2", .Mics = {{.Mic = "/ch/9"}}},
  };
  return s;
}

std::string sheetCueName(std::string_view id) { return id == "m1" ? "Thunder" : ""; }

// The PDF's pages as pdftotext reads them, in reading order.
struct ReadBack {
  int pages = 0;
  std::string info;
  std::vector<std::string> text;  // text[0] is page 1
};

ReadBack sheetRead(const TempDir& dir, const base::Result<std::string>& pdf) {
  ReadBack r;
  // gtest evaluates the streamed message only on failure, so error() isn't called on a good
  // result. After a failed print, pages stays 0 and text empty.
  EXPECT_TRUE(pdf) << pdf.error().Message();
  if (!pdf) return r;
  const std::string path = dir.Write("sheet.pdf", *pdf);
  r.info = Shell("pdfinfo '" + path + "'");
  r.pages = std::stoi(InfoField(r.info, "Pages"));
  for (int p = 1; p <= r.pages; ++p) r.text.push_back(Shell(fmt::format("pdftotext -f {} -l {} '{}' -", p, p, path)));
  return r;
}

bool sheetHas(const std::string& text, std::string_view phrase) { return text.find(phrase) != std::string::npos; }

TEST(MakeCueSheet, ScenesAndRows) {
  const CueSheet sheet = MakeCueSheet("Into the Woods", sheetCueName, sheetShow(), sheetCast());
  EXPECT_EQ(sheet.Title, "Into the Woods");
  // Character and pack of a mic are written even when empty; empty cue, notes, swaps and clashes
  // are left out. The line for /ch/9 gives no mic in scenes 1 and 3.
  EXPECT_EQ(base::Json(sheet.Scenes), base::Json::parse(R"json([
    {"n":1,"name":"Prologue","cue":"Thunder","notes":"Fog","mics":[
      {"actor":"Ada","character":"Cinderella","pack":"4","mic":"Headset"},
      {"actor":"Area","character":"","pack":"","mic":"Area mic"}]},
    {"n":2,"name":"Act 1","cue":"(its cue is missing)","mics":[
      {"actor":"Sam","character":"Baker","pack":"4","mic":"Ada's headset"},
      {"actor":"Lou","character":"","pack":"","mic":"Sam's lav"},
      {"actor":"Float","character":"","pack":"","mic":"Float mic"}],
     "swaps":["Hand pack 4 from Ada to Sam before scene 2"]},
    {"n":3,"name":"Act 2","mics":[]}])json"));
  EXPECT_EQ(base::Json(sheet.Rows), base::Json::parse(R"([
    {"actor":"Ada","character":"Cinderella","pack":"4","live":["4","",""]},
    {"actor":"Sam","character":"Baker","live":["","4",""]},
    {"actor":"Lou","live":["","\u2022",""]}])"));
  ASSERT_EQ(sheet.Swaps.size(), 1u);
  // Ada wears pack 4 in scene 1 and Sam in scene 2, with no scene between to hand it over.
  EXPECT_TRUE(sheet.Swaps[0].Quick);

  Show clash = sheetShow();
  // Kim's handheld shares pack number 4 with Ada's headset, so the two clash in scene 3. The swap
  // into that scene comes from Sam, who wore pack 4 in scene 2.
  clash.Scenes[2].Mics = {{.Mic = "/ch/1"}, {.Mic = "/ch/3"}};
  Cast three = sheetCast();
  three.Actors.push_back({.Name = "Kim", .Mic = "handheld", .Pack = "4", .Path = "/ch/3"});
  const CueSheet with_clash = MakeCueSheet("", nullptr, clash, three);
  EXPECT_EQ(with_clash.Scenes[0].Cue, "(its cue is missing)") << "no cue names at all";
  EXPECT_EQ(with_clash.Scenes[2].Clashes,
            (std::vector<std::string>{"Pack 4 is live for Ada and Kim in scene 3: one pack can't be on two people"}));
  EXPECT_EQ(with_clash.Scenes[2].Swaps,
            (std::vector<std::string>{"Hand pack 4 from Sam to Ada before scene 3"}));
}

TEST(CueSheetWrap, ParagraphsAndLongWords) {
  Monospace c;  // every character 1 mm
  using V = std::vector<std::string>;
  // A line exactly as wide as allowed still fits.
  EXPECT_EQ(wrap(c, "ab cd", 5, 8), (V{"ab cd"}));
  EXPECT_EQ(wrap(c, "ab cd ef", 5, 8), (V{"ab cd", "ef"}));
  EXPECT_EQ(wrap(c, "ab\n\n  \ncd  ef", 10, 8), (V{"ab", "cd ef"})) << "blank lines vanish";
  EXPECT_EQ(wrap(c, "abcdefgh x", 5, 8), (V{"abcdefgh", "x"})) << "a completed line stays whole";
  EXPECT_EQ(wrap(c, "x abcdefgh", 5, 8), (V{"x", "abcd\u2026"})) << "the last line is shortened";
  EXPECT_EQ(wrap(c, "", 5, 8), V{});
}

TEST(CueSheetPrint, AShowWithoutScenes) {
  TempDir dir;
  const CueSheet sheet = MakeCueSheet("Into the Woods", sheetCueName, Show{}, sheetCast());
  const ReadBack r = sheetRead(dir, sheet.Print({.Paper = "a4", .Time = kMarch7}));
  ASSERT_EQ(r.pages, 1);
  EXPECT_EQ(InfoField(r.info, "Title"), "Into the Woods cue sheet");
  // Landscape: 297 mm * 72 / 25.4 = 841.89 points, and 210 mm gives 595.276.
  EXPECT_EQ(InfoField(r.info, "Page size"), "841.89 x 595.276 pts (A4)");
  const std::string& t = r.text[0];
  EXPECT_TRUE(sheetHas(t, "Into the Woods")) << t;
  EXPECT_TRUE(sheetHas(t, "Cue sheet: scene by scene")) << t;
  EXPECT_TRUE(sheetHas(t, "No scenes yet.")) << t;
  EXPECT_TRUE(sheetHas(t, "page 1 of 1")) << t;
  EXPECT_FALSE(sheetHas(t, "Mics by scene")) << t;
  EXPECT_FALSE(sheetHas(t, "Pack swaps")) << t;
}

TEST(CueSheetPrint, ScenesGridAndSwaps) {
  TempDir dir;
  const CueSheet sheet = MakeCueSheet("Into the Woods", sheetCueName, sheetShow(), sheetCast());
  const ReadBack r = sheetRead(dir, sheet.Print({.Paper = "letter", .Time = kMarch7}));
  // The grid starts a page of its own even when the scenes leave room; the swaps then share that
  // page.
  ASSERT_EQ(r.pages, 2);
  EXPECT_EQ(InfoField(r.info, "Page size"), "792 x 612 pts (letter)");
  const std::string& scenes = r.text[0];
  for (const char* phrase : {"Prologue", "SFX / cue: Thunder", "SFX / cue: (its cue is missing)", "Notes: Fog",
                             "Swap: Hand pack 4 from Ada to Sam before scene 2", "Ada's headset", "Sam's lav",
                             "Area mic", "Float mic", "No mics live", "Character"}) {
    EXPECT_TRUE(sheetHas(scenes, phrase)) << phrase << "\n" << scenes;
  }
  EXPECT_EQ(Count(scenes, "SFX / cue: "), 2u) << "Act 2 has no cue";
  const std::string& grid = r.text[1];
  for (const char* phrase : {"Mics by scene", "Actor \u00b7 character \u00b7 pack", "Ada \u00b7 Cinderella \u00b7 4",
                             "Sam \u00b7 Baker", "Lou", "\u2022", "Filled: live in that scene.", "Pack swaps",
                             "Hand pack 4 from Ada to Sam before scene 2: quick change, Ada wears it in scene 1"}) {
    EXPECT_TRUE(sheetHas(grid, phrase)) << phrase << "\n" << grid;
  }
  EXPECT_FALSE(sheetHas(grid, "Mics by scene: scenes")) << grid;
  // A page started for the swaps would hold the words twice, as subtitle and heading.
  EXPECT_EQ(Count(grid, "Pack swaps"), 1u) << "the list follows the grid on its page";
}

// A sheet of n scenes, one person wearing a mic in each.
CueSheet sheetOfScenes(int n) {
  CueSheet s{.Title = "Big show"};
  SheetRow row{.Actor = "Ada", .Pack = "4"};
  for (int i = 1; i <= n; ++i) {
    s.Scenes.push_back({.N = i, .Name = fmt::format("Scene {}", i)});
    // Equal to the wearer's own pack, so the squares print no number and the digits above and in
    // the cells are those of the head row.
    row.Live.push_back("4");
  }
  s.Rows = {row};
  return s;
}

// The words of one page with their left and right edges in mm.
struct SheetWord {
  std::string text;
  double left = 0, right = 0;
};
std::vector<SheetWord> sheetWords(const std::string& pdf, int page) {
  const std::string xml = Shell(fmt::format("pdftotext -bbox -f {} -l {} '{}' -", page, page, pdf));
  std::vector<SheetWord> out;
  // FindAndConsume moves this view past each match; it points into xml, which has to outlive the
  // loop.
  re2::StringPiece in(xml);
  double x0 = 0, x1 = 0;
  std::string w;
  static const RE2 kWord(R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
  while (RE2::FindAndConsume(&in, kWord, &x0, &x1, &w)) {
    // pdftotext gives points, 72 to the inch, and an inch is 25.4 mm: 792 points are 279.4 mm.
    out.push_back({w, x0 * 25.4 / 72, x1 * 25.4 / 72});
  }
  return out;
}

TEST(CueSheetPrint, TheGridTakesAtMost33ScenesAPageOnA4) {
  TempDir dir;
  const ReadBack r = sheetRead(dir, sheetOfScenes(40).Print({.Paper = "a4", .Time = kMarch7}));
  ASSERT_GE(r.pages, 3);
  // With one row and no swaps, the grid's two parts are the last two pages, however many the scene
  // list takes. A4 leaves 297 - 82 = 215 mm, and 215 / 6.5 is just over 33, so 7 scenes remain for
  // the second part.
  const std::string& first = r.text[static_cast<size_t>(r.pages) - 2];
  const std::string& second = r.text[static_cast<size_t>(r.pages) - 1];
  EXPECT_TRUE(sheetHas(first, "Mics by scene: scenes 1 to 33")) << first;
  EXPECT_TRUE(sheetHas(second, "Mics by scene: scenes 34 to 40")) << second;
  for (int p = 0; p + 2 < r.pages; ++p) EXPECT_FALSE(sheetHas(r.text[p], "Mics by scene")) << p;
}

TEST(CueSheetPrint, TenScenesGiveCellsOf14mm) {
  TempDir dir;
  // Letter leaves 197.4 mm, so 10 scenes could have 19.7 mm each; the cap of 14 applies.
  auto pdf = sheetOfScenes(10).Print({.Paper = "letter", .Time = kMarch7});
  const ReadBack r = sheetRead(dir, pdf);
  ASSERT_GE(r.pages, 2);
  EXPECT_TRUE(sheetHas(r.text.back(), "Mics by scene")) << r.text.back();
  EXPECT_FALSE(sheetHas(r.text.back(), "Mics by scene: scenes")) << r.text.back();
  // The head row's numbers sit centred on their cells, from x 70.
  const std::string path = dir.Write("grid.pdf", *pdf);
  int found = 0;
  for (const SheetWord& w : sheetWords(path, r.pages)) {
    if (w.text != "7" && w.text != "10") continue;
    const double centre = (w.left + w.right) / 2;
    // Scene 7 is expected at 70 + 6 * 14 + 7 = 161 mm, scene 10 at 203 mm.
    const double want = 70 + (std::stod(w.text) - 1) * 14 + 7;
    EXPECT_NEAR(centre, want, 0.3) << w.text;
    ++found;
  }
  // Without this count the test would pass on a page where no word matched.
  EXPECT_EQ(found, 2);
}

TEST(CueSheetPrint, PackNumbersInTheGrid) {
  TempDir dir;
  CueSheet s = sheetOfScenes(3);
  s.Rows[0].Pack = "77";
  s.Rows[0].Live = {"77", "", "77"};
  s.Rows.push_back({.Actor = "Kim", .Live = {"", "77", ""}});  // on Ada's pack
  s.Rows.push_back({.Actor = "Sam", .Live = {"\u2022", "", ""}});  // own unnumbered pack
  const ReadBack r = sheetRead(dir, s.Print({.Paper = "a4", .Time = kMarch7}));
  const std::string& grid = r.text.back();
  EXPECT_EQ(Count(grid, "77"), 2u) << "the label, and Kim's square; none in Ada's own\n" << grid;
  // The bullet differs from Sam's empty Pack, so it is printed; the label's separator is a
  // different dot and doesn't add to the count.
  EXPECT_EQ(Count(grid, "\u2022"), 1u) << grid;
}

TEST(CueSheetPrint, ALongSceneBreaksLineByLine) {
  TempDir dir;
  CueSheet s{.Title = "Big show"};
  // The sheet gets no Rows, so no grid follows and both pages belong to the scene list.
  s.Scenes.push_back({.N = 1, .Name = "Crowd"});
  for (int i = 1; i <= 40; ++i) s.Scenes[0].Mics.push_back({.Actor = fmt::format("Actor{}", i), .Mic = "Headset"});
  const ReadBack r = sheetRead(dir, s.Print({.Paper = "a4", .Time = kMarch7}));
  ASSERT_EQ(r.pages, 2);
  EXPECT_TRUE(sheetHas(r.text[0], "Crowd")) << "the head stays: six lines fit";
  // The first mic sits at y 45.4 and each takes 5.2 mm. Actor29 sits at 191 and ends at 196.2,
  // within the bottom of 198 on A4; Actor30 would need 201.4 and starts page 2.
  EXPECT_TRUE(sheetHas(r.text[0], "Actor29")) << r.text[0];
  EXPECT_FALSE(sheetHas(r.text[0], "Actor40")) << r.text[0];
  EXPECT_TRUE(sheetHas(r.text[1], "Cue sheet (continued)")) << r.text[1];
  EXPECT_TRUE(sheetHas(r.text[1], "Actor40")) << r.text[1];
  EXPECT_FALSE(sheetHas(r.text[1], "Crowd")) << "the head is not repeated";
}

TEST(CueSheetPrint, SwapsWithoutRoomStartAPage) {
  TempDir dir;
  CueSheet s = sheetOfScenes(2);
  // 25 rows bring y_ to 34 + 5.6 + 25 * 5.6 = 179.6, and the legend to 188.6. The single swap asks
  // for 19.2 mm more, past the bottom at 198, so it starts a page.
  for (int i = 0; i < 24; ++i) s.Rows.push_back({.Actor = fmt::format("Extra {}", i), .Live = {"", ""}});
  // Before and After count scenes from 0, the words from 1.
  s.Swaps = {{.Before = 1, .After = 0, .Quick = true, .From = "Ada", .To = "Kim",
              .Words = "Hand pack 4 from Ada to Kim before scene 2"}};
  const ReadBack r = sheetRead(dir, s.Print({.Paper = "a4", .Time = kMarch7}));
  const std::string& last = r.text.back();
  EXPECT_EQ(Count(last, "Pack swaps"), 2u) << "the subtitle and the heading\n" << last;
  EXPECT_TRUE(sheetHas(last, "Hand pack 4 from Ada to Kim before scene 2: quick change, Ada wears it in scene 1"))
      << last;
  EXPECT_FALSE(sheetHas(last, "Mics by scene")) << last;
}

}  // namespace
}  // namespace tovanel::theater
