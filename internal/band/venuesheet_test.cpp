/*
 * Tests the venue sheet at three levels: the word wrapping on a fixed-width canvas, the sheet's
 * JSON and shared copy in memory, and whole PDFs. The PDF tests print a small two-musician act,
 * write the result to a temporary folder and read back its properties and page text, so they check
 * what ends up on paper. Page 1 is the plot, which is why the sheet's own text is looked for from
 * page 2 on.
 */
#include "internal/band/venuesheet.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

File Act() {
  Parsed p = Parse(
      "band: The Testers\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
      "  - {name: Ana, role: Vocals, position: {x_m: 0, y_m: 1}, sources: [{name: Vox, channel: 1}]}\n"
      "  - {name: Bo, role: Drums, position: {x_m: 1, y_m: 3}, sources: [{name: Kick, channel: 2}]}\n");
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value; an
  // empty File stands in after a failed parse.
  EXPECT_TRUE(p.file) << p.err.Message();
  return p.file ? *p.file : File{};
}

TEST(WrapWords, WordsStayWhole) {
  Monospace c;
  using V = std::vector<std::string>;
  // On this canvas "ab cd" measures 5: it just fits a width of 5, and at 4 it breaks. Outer spaces
  // yield no words.
  EXPECT_EQ(WrapWords(c, "  ab cd  ", 5, 8), (V{"ab cd"}));
  EXPECT_EQ(WrapWords(c, "ab cd ef", 4, 8), (V{"ab", "cd", "ef"}));
  // The long word pushes "x" out and takes a line of its own though it is wider than 5; "y" then
  // can't join it.
  EXPECT_EQ(WrapWords(c, "x abcdefgh y", 5, 8), (V{"x", "abcdefgh", "y"}));
  EXPECT_EQ(WrapWords(c, " \t", 5, 8), V{});
}

TEST(VenueSheet, HasSharedAndJSON) {
  VenueSheet s{.Band = "X",
               .Runs = "band",
               .Parts = {"plot", "asks"},
               .Contact = AdvanceContact{.Share = false, .Name = "Kim", .Phone = "555", .Email = "k@x.test"},
               .Place = "host"};
  EXPECT_TRUE(s.Has("asks"));
  // Part names are matched with their case.
  EXPECT_FALSE(s.Has("Asks"));
  EXPECT_FALSE(s.Has("contact"));
  const VenueSheet shared = s.Shared();
  ASSERT_TRUE(shared.Contact);
  EXPECT_EQ(*shared.Contact, (AdvanceContact{.Share = true, .Name = "Kim"}));
  // Shared() works on a copy, so the original keeps its phone number.
  EXPECT_EQ(s.Contact->Phone, "555");
  EXPECT_FALSE(VenueSheet{}.Shared().Contact);

  s.Inputs = {{.Ch = 1, .Name = "Vox"}};
  // A feed with only its channel set shows which empty fields are still written: name, carries,
  // socket and level are, notes is left out.
  s.Feeds = {{.Ch = 2}};
  // Place is set to "host" above and must not turn up in the JSON, nor may the phone number or
  // e-mail address.
  base::Json j = s.Shared();
  EXPECT_EQ(j.dump(), R"({"band":"X","runs":"band","runs_words":"","parts":["plot","asks"],)"
                      R"("inputs":[{"ch":1,"name":"Vox"}],"feeds":[{"ch":2,"name":"","carries":"","socket":"",)"
                      R"("level":""}],"asks":{},"contact":{"share":true,"name":"Kim"}})");
  // Asks is written even when empty, as {}, while the other empty sections marked kOmitEmpty
  // vanish.
  EXPECT_EQ(base::Json(VenueSheet{}).dump(), R"({"band":"","runs":"","runs_words":"","parts":[],"asks":{}})");
}

TEST(PrintVenueSheet, PlotThenOnlyAsks) {
  TempDir dir;
  // Inputs, phantom and contact are switched on but have nothing to print: no rows, no text, and a
  // contact that isn't shared. Only the asks block is left, with its fallback line.
  VenueSheet s{.RunsWords = "You run the sound.",
               .Parts = {"plot", "inputs", "phantom", "asks", "contact"},
               .Contact = AdvanceContact{.Share = false, .Name = "Kim"}};
  for (const char* paper : {"a4", "Letter"}) {
    auto pdf = Act().PrintVenueSheet(s, {.Paper = paper, .Time = kMarch7});
    ASSERT_TRUE(pdf) << pdf.error().Message();
    const std::string path = dir.Write("venue.pdf", *pdf);
    const std::string info = Shell("pdfinfo '" + path + "'");
    EXPECT_EQ(InfoField(info, "Title"), "The Testers venue sheet");
    // One page for the plot and one for the sheet, so this small act's legend needs no page of its
    // own.
    EXPECT_EQ(InfoField(info, "Pages"), "2");
    // Both papers come out landscape; 841.89 by 595.276 points is 297 by 210 mm.
    EXPECT_EQ(InfoField(info, "Page size"),
              std::string(paper) == "a4" ? "841.89 x 595.276 pts (A4)" : "792 x 612 pts (letter)");
    EXPECT_NE(PageText(path, 1).find("Stage plot"), std::string::npos);
    const std::string two = PageText(path, 2);
    EXPECT_NE(two.find("Venue sheet \u00b7 You run the sound."), std::string::npos) << two;
    EXPECT_NE(two.find("What we need from you"), std::string::npos);
    EXPECT_NE(two.find("Nothing beyond the stage: we'll confirm power and space before the day."), std::string::npos);
    for (const char* absent : {"Input list", "Phantom power", "Our advance contact"}) {
      EXPECT_EQ(two.find(absent), std::string::npos) << absent;
    }
    // The total can only be right if the page count was known when the headers were drawn.
    EXPECT_NE(two.find("page 2 of 2"), std::string::npos);
  }
}

TEST(PrintVenueSheet, TablesBlocksAndContinuedOnce) {
  TempDir dir;
  VenueSheet s{.RunsWords = "We run the sound on your PA.",
               .Parts = {"plot", "inputs", "patch", "phantom", "mains", "asks", "contact"},
               .Phantom = "Channels 1 and 2 need phantom power from your desk.",
               .Asks = {.Power = {"2 circuits of 16 A stage left", "1 circuit at the desk"},
                        .Space = "6 × 4 m",
                        .Inputs = {"Audience mic on LCL.8"}},
               .Contact = AdvanceContact{.Share = true, .Name = "Kim", .Email = "kim@band.test"},
               .Place = "host"};
  s.Inputs = {{.Ch = 0, .Name = "Vox", .Who = "Ana"}, {.Ch = 2, .Name = "Kick", .Who = "Bo"}};
  // Enough rows to break the table twice. A continued page 210 high has room for about 30 rows of
  // 5.4 between its column heads and the bottom limit of 200.
  for (int i = 1; i <= 70; ++i) {
    s.Feeds.push_back({.Ch = i,
                       .Name = fmt::format("Feed{}", i),
                       .Carries = "split",
                       .Socket = "a socket with a very long description that cannot fit",
                       .Level = "mic"});
  }
  s.Mains = {{.Feeds = "Left", .Socket = "LCL.7", .To = "your amp rack"}};
  auto pdf = Act().PrintVenueSheet(s, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("venue.pdf", *pdf);
  const std::string info = Shell("pdfinfo '" + path + "'");
  EXPECT_EQ(InfoField(info, "Title"), "The Testers host sheet");
  const int pages = std::stoi(InfoField(info, "Pages"));
  ASSERT_GE(pages, 4);
  std::string all;
  for (int i = 2; i <= pages; ++i) {
    const std::string t = PageText(path, i);
    // Only the first sheet page lacks the suffix, since the pages after it are opened by an
    // overflow.
    EXPECT_NE(t.find(i == 2 ? "Host sheet \u00b7 We run" : "Host sheet (continued) \u00b7 We run"), std::string::npos)
        << i << t;
    EXPECT_EQ(Count(t, "(continued) (continued)"), 0u);
    all += t;
  }
  EXPECT_EQ(Count(all, "Input list, in your channel order"), 1u);
  // The patch runs over two further pages, its title carrying the word once.
  EXPECT_EQ(Count(all, "Our outputs and the patch (continued)"), 2u) << all;
  // The space after the number keeps "Feed1 " from matching Feed10. A count of one shows that no
  // row is lost or doubled at a page break.
  for (int i = 1; i <= 70; ++i) EXPECT_EQ(Count(all, fmt::format("Feed{} ", i)), 1u) << i;
  // The socket text is too long for its 48 mm column, so it is cut and ends in an ellipsis.
  EXPECT_NE(all.find("\u2026"), std::string::npos);
  EXPECT_EQ(all.find("cannot fit"), std::string::npos);
  EXPECT_NE(all.find("Phantom power"), std::string::npos);
  EXPECT_NE(all.find("Our main outputs to your system"), std::string::npos);
  EXPECT_LT(all.find("Power: 2 circuits of 16 A stage left"), all.find("Power: 1 circuit at the desk"));
  EXPECT_LT(all.find("Power: 1 circuit at the desk"), all.find("Space: 6 \u00d7 4 m"));
  EXPECT_NE(all.find("Into our console: Audience mic on LCL.8"), std::string::npos);
  // The contact has no phone number, so name and e-mail are joined by a single separator.
  EXPECT_NE(all.find("Kim \u00b7 kim@band.test"), std::string::npos);
}

TEST(PrintVenueSheet, FirstPassHeadersAndTooLongALink) {
  // Without a total the header ends at the page number: the kit's counting
  // pass, seen through the printer the sheet uses.
  auto first = NewPrinter("x", 0, {.Time = kMarch7});
  ASSERT_TRUE(first);
  (*first)->Page();
  TempDir dir;
  const std::string path = dir.Write("first.pdf", *(*first)->PDF().Output());
  const std::string text = PageText(path, 1);
  EXPECT_NE(text.find("page 1"), std::string::npos);
  EXPECT_EQ(text.find(" of "), std::string::npos) << text;
  // The sheet is empty here, so the error has to come from the 5000-character link.
  EXPECT_FALSE(Act().PrintVenueSheet({}, {.URL = std::string(5000, 'x')}));
}

}  // namespace
}  // namespace tovanel::band
