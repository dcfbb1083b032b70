/*
 * Prints run sheets and reads the finished PDF back, so the checks hold for what somebody would
 * see on the page. Each PDF goes into a temporary folder, where pdftotext, pdfinfo or a rendered
 * picture gives its text, page size, positions and colours; the two command-line tools have to be
 * installed. WrapText is checked apart from the printing, on a canvas of fixed letter width.
 * Prints whose output is examined take a fixed Time.
 */
#include "internal/band/runsheet.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <re2/re2.h>

#include "internal/band/paper_test_tools.h"

namespace tovanel::band {
namespace {

using papertest::Count;
using papertest::InfoField;
using papertest::kMarch7;
using papertest::Monospace;
using papertest::PageText;
using papertest::Shell;
using papertest::TempDir;

// The top of the first word that is exactly w on page 1, in mm.
double WordTop(const std::string& pdf, const std::string& w) {
  // With -bbox each word comes in a tag of its own that holds its box in points.
  const std::string xml = Shell("pdftotext -bbox -f 1 -l 1 '" + pdf + "' -");
  double top = -1;
  // w goes into the pattern unescaped, so it must be free of regex signs. [^>]* can't leave the
  // tag, which ties the yMin to the word behind it.
  if (!RE2::PartialMatch(xml, "yMin=\"([0-9.]+)\"[^>]*>" + w + "</word>", &top)) return -1;
  return top * 25.4 / 72;
}

TEST(WrapText, WordsParagraphsAndLongWords) {
  // The expected lines count each character as 1 mm at size 7.5, so a width in mm is also a number
  // of characters: "ab cd" just fits 5 and breaks at 4.
  Monospace c;
  using V = std::vector<std::string>;
  EXPECT_EQ(WrapText(c, "ab cd", 5, 7.5, false), (V{"ab cd"}));
  EXPECT_EQ(WrapText(c, "ab cd", 4, 7.5, false), (V{"ab", "cd"}));
  EXPECT_EQ(WrapText(c, "ab\n\n  \ncd  ef", 10, 7.5, false), (V{"ab", "cd ef"}));
  // The ellipsis needs room too: four letters and "…" fill the 5 mm.
  EXPECT_EQ(WrapText(c, "abcdefgh x", 5, 7.5, false), (V{"abcd\u2026", "x"}));
  // A word too wide for any line still starts a new one, though "x" leaves room behind it.
  EXPECT_EQ(WrapText(c, "x abcdefgh", 5, 7.5, false), (V{"x", "abcd\u2026"}));
  EXPECT_EQ(WrapText(c, "", 5, 7.5, false), V{});
}

TEST(PrintRunSheet, PaperTitlesAndSubtitles) {
  TempDir dir;
  struct Case {
    RunSheet sheet;
    std::string paper, size, title, subtitle;
  };
  // An empty Title falls back to "Run of show" and the document title adds "run of show" to
  // either, hence the doubled words. An empty Paper gives US Letter, 8.5 x 11 inches at 72 points
  // each.
  const Case cases[] = {
      {{.Title = "Ada & Sam", .Date = "Saturday, June 6, 2026", .Setup = "Wedding A"},
       "a4",
       "595.276 x 841.89 pts (A4)",
       "Ada & Sam run of show",
       "Saturday, June 6, 2026 \u00b7 Setup: Wedding A"},
      {{.Setup = "Wedding A"}, "letter", "612 x 792 pts (letter)", "Run of show run of show", "Setup: Wedding A"},
      {{.Date = "June 6"}, "", "612 x 792 pts (letter)", "Run of show run of show", "June 6"},
  };
  for (const Case& c : cases) {
    auto pdf = PrintRunSheet(c.sheet, {.Paper = c.paper, .Time = kMarch7});
    ASSERT_TRUE(pdf) << pdf.error().Message();
    const std::string path = dir.Write("run.pdf", *pdf);
    const std::string info = Shell("pdfinfo '" + path + "'");
    EXPECT_EQ(InfoField(info, "Page size"), c.size) << c.title;
    EXPECT_EQ(InfoField(info, "Title"), c.title);
    const std::string text = PageText(path, 1);
    EXPECT_NE(text.find(c.subtitle), std::string::npos) << text;
    EXPECT_NE(text.find("No segments yet."), std::string::npos);
    EXPECT_NE(text.find("page 1 of 1"), std::string::npos);
    EXPECT_EQ(text.find("Who's who"), std::string::npos);
    // Bites in the third case, whose empty Setup must not leave a bare label.
    EXPECT_EQ(text.find("Setup: \n"), std::string::npos);
  }
}

TEST(PrintRunSheet, WhosWhoNotesRowsAndPages) {
  TempDir dir;
  // A role without a name is left out, while one without a job stays, as ": Bo".
  RunSheet s{
      .Title = "Gala", .Date = "June 6", .Roles = {{"Host", "Ann"}, {"Band", ""}, {"", "Bo"}, {"Planner", "Cy"}}};
  // Ten lines where six are printed: the sixth ends in the ellipsis that stands for the rest.
  for (int i = 1; i <= 10; ++i) s.Notes += fmt::format("note{}\n", i);
  s.Rows.push_back({.Time = "18:00", .Segment = "RowOne", .Mics = "Handheld one\nHandheld two\nLectern"});
  s.Rows.push_back({.Time = "18:30", .Segment = "RowTwo", .Who = "Everybody on the dance floor and the families"});
  // These 58 one-line rows take 58 × 5.4 = 313.2 mm, more than the 297 mm height of A4, so the
  // table must run on to a second page.
  for (int i = 3; i <= 60; ++i) s.Rows.push_back({.Time = "19:00", .Segment = fmt::format("Seg{}", i)});
  auto pdf = PrintRunSheet(s, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("run.pdf", *pdf);
  const std::string info = Shell("pdfinfo '" + path + "'");
  EXPECT_EQ(InfoField(info, "Pages"), "2");
  const std::string one = PageText(path, 1), two = PageText(path, 2);
  // pdftotext closes up the two blanks either side of each dot.
  EXPECT_NE(one.find("Host: Ann \u00b7 : Bo \u00b7 Planner: Cy"), std::string::npos) << one;
  EXPECT_EQ(one.find("Band:"), std::string::npos);
  EXPECT_NE(one.find("note5"), std::string::npos);
  EXPECT_NE(one.find("note6 \u2026"), std::string::npos) << one;
  EXPECT_EQ(one.find("note7"), std::string::npos);
  for (const char* col : {"Time", "Segment", "Who's on", "Mics", "Music", "Notes"}) {
    EXPECT_NE(one.find(col), std::string::npos) << col;
    EXPECT_NE(two.find(col), std::string::npos) << col;
  }
  EXPECT_NE(one.find("Handheld two"), std::string::npos);
  EXPECT_EQ(Count(one, "(continued)"), 0u);
  EXPECT_EQ(Count(two, "Run of show (continued)"), 1u) << two;
  EXPECT_NE(two.find("Gala"), std::string::npos);
  EXPECT_NE(two.find("page 2 of 2"), std::string::npos);
  // Counted over both pages together, so a last row lost or printed twice would show.
  EXPECT_EQ(Count(one + two, "Seg60"), 1u);
  // Three lines of Mics make the first row 3 × 3.4 + 2 mm high.
  EXPECT_NEAR(WordTop(path, "RowTwo") - WordTop(path, "RowOne"), 12.2, 0.05);
}

TEST(PrintRunSheet, RowBandsAndTooLongALink) {
  TempDir dir;
  RunSheet s{.Title = "Bands"};
  for (int i = 0; i < 4; ++i) s.Rows.push_back({.Time = fmt::format("{}", i)});
  auto pdf = PrintRunSheet(s, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("bands.pdf", *pdf);
  papertest::Picture page(papertest::RenderFirstPage(dir, path));
  ASSERT_TRUE(page.Ok());
  // Rows sit 5.4 mm apart from y 37.4 (after the header row); a point 150 mm
  // in, 1 mm below each row's top, is banded only on the second and fourth.
  const Color band{247, 248, 250, 255}, white{255, 255, 255, 255};
  for (int i = 0; i < 4; ++i) {
    // The band starts 3.9 mm above the row's text line. Row 1 is probed at 37.4 + 5.4 - 3.9 + 1 =
    // 39.9 mm, and at ten pixels per mm that lies inside its band.
    const double top = 37.4 + 5.4 * i - 3.9 + 1;
    EXPECT_EQ(page.At(1500, static_cast<int>(top * 10)), i % 2 ? band : white) << i;
  }
  // A QR code holds at most 2953 bytes, so this link can't be encoded and the whole print fails.
  auto long_link = PrintRunSheet(s, {.URL = std::string(5000, 'x')});
  EXPECT_FALSE(long_link);
}

}  // namespace
}  // namespace tovanel::band
