/*
 * The tests print small sheets and check them from outside: pdfinfo for document fields, pdftotext
 * for the header's words and a rendered picture for the QR code, so those tools must be installed.
 * Others compare the title room returned by Page with widths measured on the same canvas. A fixed
 * time keeps the header line predictable, and the paper and error cases need no rendering.
 */
#include <gtest/gtest.h>

#include "internal/band/paper_test_tools.h"
#include "internal/band/printer.h"

namespace tovanel::band {
namespace {

using papertest::InfoField;
using papertest::kMarch7;
using papertest::Picture;
using papertest::Shell;
using papertest::TempDir;

// "a4 " with a trailing space counts as Letter, because the name is compared whole and not
// trimmed.
TEST(PaperOf, A4InAnyCaseElseLetter) {
  struct Case {
    std::string paper;
    double w, h;
  };
  const Case cases[] = {{"a4", 297, 210},       {"A4", 297, 210},        {"", 279.4, 215.9},
                        {"letter", 279.4, 215.9}, {"Letter", 279.4, 215.9}, {"A3", 279.4, 215.9},
                        {"a4 ", 279.4, 215.9}};
  for (const Case& c : cases) {
    EXPECT_EQ(PaperOf(c.paper).W, c.w) << base::Quote(c.paper);
    EXPECT_EQ(PaperOf(c.paper).H, c.h) << base::Quote(c.paper);
  }
}

TEST(PaperError, TheSizesTheSheetsPrintOn) {
  for (const char* ok : {"", "a4", "A4", "letter", "Letter", "LETTER"}) EXPECT_FALSE(PaperError(ok)) << ok;
  struct Case {
    const char* paper;
    const char* want;
  } refused[] = {{"tabloid", "paper is \"a4\" or \"letter\", not \"tabloid\""},
                 {"a4 ", "paper is \"a4\" or \"letter\", not \"a4 \""},
                 {"A3", "paper is \"a4\" or \"letter\", not \"A3\""}};
  for (const Case& c : refused) EXPECT_EQ(PaperError(c.paper).Message(), c.want);
}

// A sheet of n pages with a title on each.
base::Result<std::string> SheetPDF(int pages, const PrintOptions& o) {
  // The total of each pass is handed on to the printer; that is how the second pass's headers
  // learn the page count.
  return PrintTwice([&](int total) -> base::Result<std::unique_ptr<Printer>> {
    // The title spells its umlaut as a letter plus a combining mark, so the test also shows that
    // the document's title keeps the characters as given.
    auto p = NewPrinter("Cable sheet \u00b7 Ba\u0308nd", total, o);
    if (!p) return p;
    for (int i = 0; i < pages; ++i) {
      // Page comes before any drawing: it adds the page, and its result limits how wide the title
      // may be.
      double room = (*p)->Page();
      (*p)->Canvas().Text(12, 14, 14, true, 'L', kInk, ClipFont((*p)->Canvas(), "Cable sheet", room, 14, true));
      (*p)->Box(12, 30, 100, 8, {238, 241, 246, 255});
      (*p)->Frame(12, 30, 100, 8, kMuted);
    }
    return p;
  });
}

TEST(PrintTwice, EveryHeaderCountsThePages) {
  TempDir dir;
  auto pdf = SheetPDF(3, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("three.pdf", *pdf);
  std::string info = Shell("pdfinfo '" + path + "'");
  EXPECT_EQ(InfoField(info, "Pages"), "3");
  EXPECT_EQ(InfoField(info, "Title"), "Cable sheet \u00b7 Ba\u0308nd");
  EXPECT_EQ(InfoField(info, "Creator"), "Tovanel");
  // 297 mm / 25.4 × 72 is 841.89 points, and 210 mm is 595.276.
  EXPECT_EQ(InfoField(info, "Page size"), "841.89 x 595.276 pts (A4)");
  for (int page = 1; page <= 3; ++page) {
    // Each page is extracted alone, so a header number printed on the wrong page cannot satisfy
    // the check.
    std::string text = Shell("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" +
                           path + "' -");
    EXPECT_NE(text.find("Printed Mar 7, 2026, 9:05 PM by Tovanel \u00b7 page " + std::to_string(page) + " of 3"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Cable sheet"), std::string::npos);
  }
}

TEST(PrintTwice, LetterByDefault) {
  TempDir dir;
  auto pdf = SheetPDF(1, {.Time = kMarch7});
  ASSERT_TRUE(pdf);
  std::string info = Shell("pdfinfo '" + dir.Write("l.pdf", *pdf) + "'");
  // 279.4 × 215.9 mm is 11 × 8.5 inches, or 792 × 612 points.
  EXPECT_EQ(InfoField(info, "Page size"), "792 x 612 pts (letter)");
}

TEST(PrintTwice, AnErrorOfEitherPassIsReturned) {
  int calls = 0;
  auto out = PrintTwice([&](int) -> base::Result<std::unique_ptr<Printer>> {
    ++calls;
    return std::unexpected(base::NewError("no sheet"));
  });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "no sheet");
  // An error in the counting pass ends the job; the sheet is not rendered a second time.
  EXPECT_EQ(calls, 1);

  out = PrintTwice([&](int total) -> base::Result<std::unique_ptr<Printer>> {
    auto p = NewPrinter("x", total, {});
    // The total is 0 on the first pass and 1 on the second, so only the second document breaks.
    // Its render still returns a printer, and the error must come from the document itself.
    if (total > 0 && p) (*p)->PDF().Fail(base::NewError("pdf: broke"));
    if (p) (*p)->Page();
    return p;
  });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "pdf: broke");
}

TEST(Printer, CountingPassHeaderHasNoTotal) {
  TempDir dir;
  auto p = NewPrinter("x", 0, {.Time = kMarch7});
  ASSERT_TRUE(p);
  (*p)->Page();
  auto bytes = (*p)->PDF().Output();
  ASSERT_TRUE(bytes);
  std::string text = Shell("pdftotext '" + dir.Write("c.pdf", *bytes) + "' -");
  // The line break straight after the page number shows that nothing follows it.
  EXPECT_NE(text.find("Printed Mar 7, 2026, 9:05 PM by Tovanel \u00b7 page 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(" of "), std::string::npos);
}

TEST(Printer, RoomForTheTitle) {
  PrintOptions o{.Paper = "a4", .Time = kMarch7, .Label = "Printed"};
  auto p = NewPrinter("x", 2, o);
  ASSERT_TRUE(p);
  // This text has to match the header's line exactly, since its measured width enters the expected
  // room.
  const double line = (*p)->Canvas().Width("Printed Mar 7, 2026, 9:05 PM by Tovanel \u00b7 page 1 of 2", 7, false);
  // The text ends at 285; taking off the 6 mm gap and the 12 mm left margin leaves 267, which is
  // 297 - 30, less the line's width.
  EXPECT_NEAR((*p)->Page(), 297 - 30 - line, 1e-9);

  o.Note = "";
  o.URL = "https://plots.example/abcdefghijklmnopqrs2";
  o.URLLabel = "A very long label that is much wider than the address itself, and counts for nothing";
  p = NewPrinter("x", 2, o);
  ASSERT_TRUE(p);
  const double url = (*p)->Canvas().Width(o.URL, 8.5, true);
  // The URL has to be the wider of the two, or the next check would be measuring the header line
  // instead.
  ASSERT_GT(url, line);
  // With a code the text ends at 260, and 260 - 18 is 297 - 55. The long label must not reduce the
  // room.
  EXPECT_NEAR((*p)->Page(), 297 - 55 - url, 1e-9);

  o.URL = "";
  o.Note = "Assumed positions and power: confirm everything marked with the band before the show";
  p = NewPrinter("x", 2, o);
  ASSERT_TRUE(p);
  const double note = (*p)->Canvas().Width(o.Note, 7, true);
  ASSERT_GT(note, line);
  // Without the URL the right edge is back at 285, and the note, now the widest text, sets the
  // room.
  EXPECT_NEAR((*p)->Page(), 297 - 30 - note, 1e-9);
}

TEST(Printer, HeaderWithLinkAndNote) {
  TempDir dir;
  PrintOptions o{.Paper = "A4", .Time = kMarch7, .URL = "https://plots.example/p/abcdefghijklmnopqrs2",
                 .Note = "Draft: not confirmed"};
  auto p = NewPrinter("x", 1, o);
  ASSERT_TRUE(p);
  (*p)->Page();
  auto bytes = (*p)->PDF().Output();
  ASSERT_TRUE(bytes);
  const std::string path = dir.Write("h.pdf", *bytes);
  std::string text = Shell("pdftotext -layout '" + path + "' -");
  EXPECT_NE(text.find("Latest version: scan the code or go to"), std::string::npos) << text;
  EXPECT_NE(text.find("https://plots.example/p/abcdefghijklmnopqrs2"), std::string::npos);
  EXPECT_NE(text.find("Printed Mar 7, 2026, 9:05 PM by Tovanel \u00b7 page 1 of 1"), std::string::npos);
  EXPECT_NE(text.find("Draft: not confirmed"), std::string::npos);

  // The code sits at (W - 34, 5), 22 mm, one light module around it.
  auto code = EncodeQR(o.URL);
  ASSERT_TRUE(code);
  // The 44-byte URL needs version 4 at level M, 33 modules a side, so a module is 22 / 35, about
  // 0.63 mm.
  const double m = 22.0 / (code->Size + 2);
  Picture pic(papertest::RenderFirstPage(dir, path));
  ASSERT_TRUE(pic.Ok());
  // The picture is sampled at 10 pixels per mm. Aiming at module centres keeps the probes away
  // from blurred edges and the small overlap between modules.
  auto px = [](double mm) { return static_cast<int>(mm * 10); };
  const Color white{255, 255, 255, 255};
  EXPECT_EQ(pic.At(px(263 + m / 2), px(5 + m / 2)), white);                      // quiet zone
  // The first module is margin, so the code's corner module is centred 1.5 modules in. A finder
  // pattern has a dark outer ring with a light one inside it, which makes the next module on the
  // diagonal white.
  EXPECT_EQ(pic.At(px(263 + m * 1.5), px(5 + m * 1.5)), kInk);                   // finder pattern corner
  EXPECT_EQ(pic.At(px(263 + m * 2.5), px(5 + m * 2.5)), white);                  // its light ring
  EXPECT_EQ(pic.At(px(263 + 22 - m / 2), px(5 + 22 - m / 2)), white);            // far quiet zone
}

TEST(Printer, AFailedDocumentAddsNoPageButStillGivesRoom) {
  auto p = NewPrinter("x", 0, {.Time = kMarch7});
  ASSERT_TRUE(p);
  (*p)->Page();
  (*p)->PDF().Fail(base::NewError("pdf: out of paper"));
  // The header drawer still runs here, but no page is added, so the count below stays at 1.
  const double room = (*p)->Page();
  EXPECT_EQ((*p)->PDF().PageNo(), 1);
  EXPECT_DOUBLE_EQ(room, 279.4 - 30);  // nothing measured on a failed document
  auto out = (*p)->PDF().Output();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "pdf: out of paper");
}

TEST(QR, LevelMSmallestVersionAndTooLong) {
  auto small = EncodeQR("https://example.com/");
  ASSERT_TRUE(small);
  // A side has 17 + 4 × version modules, so version 2 gives 25. At level M it holds 26 bytes,
  // enough for the 20 of this address.
  EXPECT_EQ(small->Size, 25);  // version 2 at level M (version 1 holds 14 bytes)
  // Even the largest version holds only 2331 bytes at level M, so 3000 cannot fit, and the printer
  // is refused before it has a page.
  auto p = NewPrinter("x", 0, {.URL = std::string(3000, 'x')});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "text too long to encode as QR");
  p = NewPrinter("x", 0, {});
  ASSERT_TRUE(p);
  (*p)->Page();
  base::Error err = (*p)->QR(10, 10, 20, std::string(3000, 'x'));
  EXPECT_TRUE(base::Is(err, ErrQRTooLong));
  // The refused text leaves the printer usable: a short one still goes onto the same page.
  EXPECT_FALSE((*p)->QR(10, 10, 20, "hello"));
}

}  // namespace
}  // namespace tovanel::band
