#include <gtest/gtest.h>

#include <sstream>

#include "internal/band/paper_test_tools.h"
#include "internal/band/pdf.h"
#include "internal/band/printer.h"
#include "internal/base/text.h"

namespace tovanel::band {
namespace {

using papertest::InfoField;
using papertest::Monospace;
using papertest::Picture;
using papertest::Shell;
using papertest::TempDir;

TEST(PDFSafe, MakesTextPrintableInTheCoreFont) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\u2248 5 m", "about 5 m"},
      {"\u22485", "about 5"},
      {"a\u2248 b", "aabout b"},
      {"3 \u2192 4 \u2190 \u2194 \u21D2", "3 -> 4 <- <-> =>"},
      {"10 \u03A9", "10  ohm"},
      {"Caf\u00e9 \u2014 \u2713", "Caf\u00e9 \u2014 v"},
      {"6\u2032 2\u2033 \u2034", "6' 2\" '''"},
      {"\u2212" "3 dB \u2010\u2011\u2012", "-3 dB ---"},
      {"a\u2015b", "a\u2014b"},
      {"\u2264 \u2265 \u2260", "<= >= !="},
      {"\u2714\u2717\u2715\u2716", "vxxx"},
      {"\u221E \u221A2", "inf sqrt 2"},
      {"5\u202Fm\u2009\u2007\u2002\u2003\u200A.", "5 m     ."},
      {"x\u200By\u2060z\uFEFF", "xyz"},
      {"\u25B6\u25C0\u25B2\u25BC \u25CF\u25CB\u25A0\u25A1 \u26A0 \u2605\u2606", "><^v \u2022o\u2022[ ] ! **"},
      {"\u6771 \U0001F3B8 a\rb", "? ? a?b"},
      {"tab\tline\nend \u20ac\u2026\u2122\u0178 \u00a0\u00ff", "tab\tline\nend \u20ac\u2026\u2122\u0178 \u00a0\u00ff"},
      {"\x7f\u0080\u009f", "???"},
      {"bad \xff\xfe byte", "bad ?? byte"},
      {"\u2248\u2248 ", "about about "},
  };
  for (const Case& c : cases) EXPECT_EQ(PDFSafe(c.in), c.want) << base::Quote(c.in);
}

TEST(PDFSafe, CP1252Bytes) {
  EXPECT_EQ(ToCP1252(PDFSafe("Caf\u00e9 \u2014 \u20ac \u2026 \u00b7")), "Caf\xe9 \x97 \x80 \x85 \xb7");
}

TEST(ClipFont, ShortensWithAnEllipsis) {
  struct Case {
    std::string in;
    double max;
    std::string want;
  };
  const Case cases[] = {
      {"Lead vocals", 11, "Lead vocals"},
      {"Lead vocals", 20, "Lead vocals"},
      {"Lead vocals", 6, "Lead\u2026"},  // the blank before the cut goes
      {"Lead vocals", 8, "Lead vo\u2026"},
      {"Lead vocals", 1, "\u2026"},
      {"Lead vocals", 0.5, ""},
      {"", 0, ""},
      {"\u00c5s\u00e9 \u6771\u4eac", 4, "\u00c5s\u00e9\u2026"},  // whole characters only
  };
  Monospace c;
  for (const Case& k : cases) EXPECT_EQ(ClipFont(c, k.in, k.max, 8, false), k.want) << k.in << " " << k.max;
}

// Lines as a browser sets a block whose words may break anywhere: at
// blanks first, a word wider than a line between characters, its last
// piece sharing a line with the words after it, a mark kept with its
// letter; the last line allowed cut with "…".
TEST(BreakLines, AtBlanksThenAnywhere) {
  using V = std::vector<std::string>;
  struct Case {
    std::string in;
    double max;
    size_t lines;
    V want;
  };
  const Case cases[] = {
      {"ab cd", 5, 3, {"ab cd"}},
      {"ab cd", 4, 3, {"ab", "cd"}},
      {"abcdefghij", 4, 5, {"abcd", "efgh", "ij"}},
      {"x abcdefgh", 5, 5, {"x", "abcde", "fgh"}},
      {"abcdefgh x", 5, 5, {"abcde", "fgh x"}},
      {"abcdefgh xy", 5, 5, {"abcde", "fgh", "xy"}},
      {"ae\u0301bc", 2, 5, {"a", "e\u0301", "bc"}},
      {"\u00c5s\u00e9\u6771\u4eac", 2, 5, {"\u00c5s", "\u00e9\u6771", "\u4eac"}},
      {"abcdefghijkl", 4, 2, {"abcd", "efg\u2026"}},
      {"ab cd ef gh ij", 5, 2, {"ab cd", "ef g\u2026"}},
      {"ab cd", 5, 1, {"ab cd"}},
      {"ab cd ef", 5, 1, {"ab c\u2026"}},
      {"  \t ", 5, 3, {}},
      {"", 5, 3, {}},
  };
  Monospace c;
  for (const Case& k : cases) {
    EXPECT_EQ(BreakLines(c, k.in, k.max, 8, false, k.lines), k.want) << k.in << " in " << k.max << " mm";
  }
  // Whatever is left over is measured only as far as a line could hold.
  const std::string huge = "a " + std::string(200000, 'b');
  EXPECT_EQ(BreakLines(c, huge, 5, 8, false, 2), (V{"a", "bbbb\u2026"}));
}

TEST(ClipFont, MeasuresWithTheCanvasGiven) {
  PDFDocument doc(297, 210);
  PDFCanvas c(doc);
  const std::string s = "Acoustic guitar with a long name";
  const double full = c.Width(s, 8, false);
  EXPECT_GT(full, 0);
  std::string clipped = ClipFont(c, s, full / 2, 8, false);
  EXPECT_TRUE(clipped.ends_with("\u2026"));
  EXPECT_LE(c.Width(clipped, 8, false), full / 2);
  EXPECT_GT(c.Width(s, 8, true), full);  // bold is wider
}

// The x of the first word's left edge on page 1, in mm, from pdftotext.
double FirstWordX(const std::string& path) {
  std::string html = Shell("pdftotext -bbox -f 1 -l 1 '" + path + "' -");
  size_t at = html.find("<word xMin=\"");
  if (at == std::string::npos) return -1;
  return std::stod(html.substr(at + 12)) * 25.4 / 72;
}

TEST(PDFCanvas, TextIsPlacedByItsAlignment) {
  TempDir dir;
  for (char align : {'L', 'C', 'R', 'x'}) {
    PDFDocument doc(297, 210);
    doc.AddPage();
    PDFCanvas c(doc);
    const double w = c.Width("MMMMMM", 10, false);
    c.Text(100, 50, 10, false, align, kInk, "MMMMMM");
    auto bytes = doc.Output();
    ASSERT_TRUE(bytes) << bytes.error().Message();
    double want = align == 'C' ? 100 - w / 2 : align == 'R' ? 100 - w : 100;
    EXPECT_NEAR(FirstWordX(dir.Write("a.pdf", *bytes)), want, 0.05) << align;
  }
}

// A line that mixes a right-to-left name with other words reads back from
// pdftotext in the order it was written, the dots and spaces after the name
// where they were, on a page that reads left to right as every sheet does.
TEST(PDFCanvas, MixedLinesReadBackInTheOrderWritten) {
  const std::string lines[] = {
      "Ana \u00b7 \u0645\u062d\u0645\u062f",
      "\u0645\u062d\u0645\u062f \u00b7 Vox",
      "ch1 Vox \u00b7 \u0645\u062d\u0645\u062f \u00b7 LCL.1",
      "ch2 Pad \u00b7 \u05e9\u05e8\u05d4 \u05db\u05d4\u05df \u00b7 A.2",
      "\u0645\u062d\u0645\u062f \u00b7 \u0639\u0644\u064a",
  };
  TempDir dir;
  PDFDocument doc(297, 210);
  doc.AddPage();
  PDFCanvas c(doc);
  double y = 20;
  for (const std::string& line : lines) {
    c.Text(12, y, 12, false, 'L', kInk, line);
    y += 12;
  }
  c.Text(12, y, 12, false, 'L', kInk, "Inputs, monitors and power for the band, as the sheet lists them");
  auto bytes = doc.Output();
  ASSERT_TRUE(bytes) << bytes.error().Message();
  const std::string text = papertest::PageText(dir.Write("mixed.pdf", *bytes), 1);
  for (const std::string& line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(PDFCanvas, NoFillStillOutlines) {
  TempDir dir;
  PDFDocument doc(297, 210);
  doc.AddPage();
  PDFCanvas c(doc);
  c.Fill({0, 0, 255, 255});
  c.Stroke({255, 0, 0, 255}, 1, false);
  c.Rect(20, 20, 50, 30, false, false);  // outlined all the same
  c.Rect(100, 20, 50, 30, true, true);
  c.Rect(180, 20, 50, 30, true, false);
  c.Stroke({0, 160, 0, 255}, 1, true);
  c.Line(20, 100, 250, 100);
  auto bytes = doc.Output();
  ASSERT_TRUE(bytes);
  Picture p(papertest::RenderFirstPage(dir, dir.Write("r.pdf", *bytes)));
  ASSERT_TRUE(p.Ok());
  EXPECT_NEAR(p.Width(), 2970, 1);
  const Color red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
  EXPECT_EQ(p.At(200, 350), red);    // left edge of the unfilled rectangle
  EXPECT_EQ(p.At(450, 350), white);  // and its inside
  EXPECT_EQ(p.At(1000, 350), red);
  EXPECT_EQ(p.At(1250, 350), blue);
  EXPECT_EQ(p.At(1800, 350), blue);  // fill alone: no red edge
  EXPECT_EQ(p.At(1250, 200), red);  // the filled and outlined one's top edge
  // Dashes of 1.2 mm and gaps of 0.9 mm: 12 px on, 9 off from x = 200.
  EXPECT_EQ(p.At(206, 1000).G, 160);
  EXPECT_EQ(p.At(216, 1000), white);
  EXPECT_EQ(p.At(227, 1000).G, 160);
}

TEST(PDFDocument, KeepsTheFirstErrorAndDrawsNothingAfter) {
  PDFDocument doc(297, 210);
  PDFCanvas c(doc);
  c.Text(10, 10, 8, false, 'L', kInk, "before any page");
  ASSERT_TRUE(doc.Failed());
  EXPECT_EQ(doc.Err().Message(), "pdf: drawing before the first page");
  doc.Fail(base::NewError("later"));
  EXPECT_EQ(doc.Err().Message(), "pdf: drawing before the first page");
  EXPECT_EQ(c.Width("abc", 8, false), 0);
  doc.AddPage();
  EXPECT_EQ(doc.PageNo(), 0);
  auto out = doc.Output();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "pdf: drawing before the first page");
}

TEST(PDFDocument, TitleAndCreatorKeepAnyScript) {
  TempDir dir;
  auto doc = NewSheetDocument("Stage plot \u2013 \u6771\u4eac \u00d8rkestra \u0411\u044d\u043d\u0434 \U0001F3B8", 297, 210,
                              base::Time::Date(2026, 3, 7, 21, 5, 0, 0, base::Zone::Fixed(3600)));
  doc->AddPage();
  auto bytes = doc->Output();
  ASSERT_TRUE(bytes);
  std::string info = Shell("pdfinfo '" + dir.Write("t.pdf", *bytes) + "'");
  EXPECT_EQ(InfoField(info, "Title"), "Stage plot \u2013 \u6771\u4eac \u00d8rkestra \u0411\u044d\u043d\u0434 \U0001F3B8");
  EXPECT_EQ(InfoField(info, "Creator"), "Tovanel");
  EXPECT_EQ(InfoField(info, "Page size"), "841.89 x 595.276 pts (A4)");
  std::string iso = Shell("pdfinfo -isodates '" + dir.Path() + "/t.pdf'");
  EXPECT_EQ(InfoField(iso, "CreationDate"), "2026-03-07T21:05:00+01");
  EXPECT_EQ(InfoField(iso, "ModDate"), "2026-03-07T21:05:00+01");
}

}  // namespace
}  // namespace tovanel::band
