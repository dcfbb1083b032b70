/*
 * Checks the running order at two stages. MakeSheet turns a line-up into rows of ready text, which
 * are compared directly, and Print turns a sheet into a PDF, which is written to a temporary
 * folder so that its text and pixels can be read back. threeActs and whoPlays feed both stages, so
 * a change to them shifts the expected rows, the phrase counts and the sampled pixels together.
 * Line wrapping is checked apart from any PDF, with a canvas whose characters have a known width.
 */
#include "internal/changeover/print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/band/paper_test_tools.h"

namespace tovanel::changeover {
namespace {

using band::papertest::Count;
using band::papertest::PageText;
using band::papertest::TempDir;

// A fixed offset keeps the expected clock times the same whatever zone the machine running the
// tests is in.
const base::Zone kZone = base::Zone::Fixed(-4 * 3600);

// Each act leaves out something different: the first has no minutes, so its set is 45; the second
// has no changeover, so it gets 15; the third has no start, so its rows carry no times.
Lineup threeActs() {
  return Lineup{.Date = "2026-09-29",
                .Place = "Main stage",
                .Acts = {{.ID = "a", .Name = "Juniper Lane", .Band = "/b/j.yaml", .Start = "20:00", .Changeover = 20},
                         {.ID = "b", .Name = "The Foos", .Start = "21:00", .Minutes = 50},
                         {.ID = "c", .Name = "Nobody's Time", .Minutes = 30}},
                .OnStage = "b",
                .OnStageAt = base::Time::Date(2026, 9, 29, 21, 5, 0, 0, kZone)};
}

// Only the first act names a band file. The rows expected for the other two have no Who, so "Cy"
// turning up there would mean the lookup was used for an act without a file.
std::string whoPlays(const std::string& band) { return band == "/b/j.yaml" ? "Ana, Bo" : "Cy"; }

TEST(RunningOrder, TheSheet) {
  const Sheet s = MakeSheet("Tonight's lineup", kZone, whoPlays, threeActs());
  EXPECT_EQ(s.Title, "Tonight's lineup");
  EXPECT_EQ(s.Place, "Main stage");
  EXPECT_EQ(s.Date, "Tuesday, September 29, 2026");
  EXPECT_EQ(s.OnStage, "The Foos, since 9:05 PM");
  // Rows alternate changeover and act, so act i, from 0, is at index 2i + 1. The first changeover
  // is 8:00 less 20 minutes, 7:40. The second act has no band file either, but being on stage
  // takes the one status.
  const std::vector<SheetRow> want = {
      {.Kind = "changeover", .Time = "7:40 PM", .Name = "Changeover to the first act \u00b7 20 min"},
      {.Kind = "act", .N = 1, .Time = "8:00 PM\u20138:45 PM", .Name = "Juniper Lane", .Set = "45 min", .Who = "Ana, Bo"},
      {.Kind = "changeover", .Time = "8:45 PM", .Name = "Changeover \u00b7 15 min \u00b7 house music"},
      {.Kind = "act", .N = 2, .Time = "9:00 PM\u20139:50 PM", .Name = "The Foos", .Set = "50 min", .Status = "On stage"},
      {.Kind = "changeover", .Name = "Changeover \u00b7 15 min \u00b7 house music"},
      {.Kind = "act", .N = 3, .Name = "Nobody's Time", .Set = "30 min", .Status = "Needs a band file"},
  };
  EXPECT_EQ(s.Rows, want);

  // Without a date the start times can't be placed, so even the first act's 20:00 disappears from
  // its row; the third act's 30 minutes don't depend on a date and stay.
  Lineup undated = threeActs();
  undated.Date = "";
  undated.OnStageAt.reset();
  const Sheet u = MakeSheet("T", kZone, nullptr, undated);
  EXPECT_EQ(u.Date, "");
  EXPECT_EQ(u.OnStage, "The Foos");
  EXPECT_EQ(u.Rows[1].Time, "");
  EXPECT_EQ(u.Rows[1].Set, "") << "no set time and no minutes";
  EXPECT_EQ(u.Rows[1].Who, "") << "no who without the caller's";
  EXPECT_EQ(u.Rows[5].Set, "30 min");
  EXPECT_EQ(MakeSheet("T", kZone, nullptr, Lineup{}).Rows.size(), 0u);
}

TEST(RunningOrder, WrapsToFourLines) {
  band::papertest::Monospace c;  // every character 1 mm
  struct Case {
    std::string text;
    double width;
    std::vector<std::string> want;
  };
  // At 1 mm a character, "one two" takes 7 of 10 and adding " three" would make 13, so it breaks
  // there. An overlong word keeps nine letters and the ellipsis. The ellipsis on a fourth line
  // appears only when text is left over: four words fit exactly, seven don't.
  const Case cases[] = {
      {"", 10, {}},
      {"one two three", 10, {"one two", "three"}},
      {"  spaced\n\tout  ", 10, {"spaced out"}},
      {"abcdefghijklmnop", 10, {"abcdefghi\u2026"}},
      {"aa bb cc dd ee ff gg", 2, {"aa", "bb", "cc", "d\u2026"}},
      {"aa bb cc dd", 2, {"aa", "bb", "cc", "dd"}},
  };
  for (const Case& cs : cases) EXPECT_EQ(wrap(c, cs.text, cs.width, 8.5), cs.want) << cs.text;
}

TEST(RunningOrder, ThePrintedSheet) {
  TempDir dir;
  Sheet s = MakeSheet("Tonight's lineup", kZone, whoPlays, threeActs());
  s.Note = "Stage manager: Sam";
  auto pdf = s.Print({.Paper = "a4", .URL = "https://example.test/h/abc"});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("order.pdf", *pdf);
  const std::string text = PageText(path, 1);
  for (const char* want : {"Tonight's lineup: Main stage", "Tuesday, September 29, 2026 \u00b7 Running order",
                           "On stage now: The Foos, since 9:05 PM", "Stage manager: Sam", "Who's on stage",
                           "Changeover to the first act \u00b7 20 min", "8:00 PM\u20138:45 PM", "Juniper Lane",
                           "Needs a band file", "Stage manager's link: scan the code or go to", "page 1 of 1"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  EXPECT_EQ(Count(text, "Changeover \u00b7 15 min \u00b7 house music"), 2u);
  // The match is case-sensitive, so the column heading "Who's on stage" isn't counted.
  EXPECT_EQ(Count(text, "On stage"), 2u) << "the line and the mark";

  // The second act row is shaded from 4.2 mm over its baseline (72.3 mm
  // down the page: the heading, the on-stage line, the note, the header and
  // three rows above it); the first is not.
  const std::string png = band::papertest::RenderFirstPage(dir, path);
  band::papertest::Picture page(png);
  ASSERT_TRUE(page.Ok());
  // The shading starts at 72.3 - 4.2 = 68.1 mm. All three samples share one x, so only the row
  // differs between them.
  EXPECT_EQ(page.At(2500, 700), (band::Color{247, 248, 250, 255}));
  EXPECT_EQ(page.At(2500, 550), (band::Color{255, 255, 255, 255}));
  EXPECT_EQ(page.At(2500, 420), (band::Color{238, 241, 246, 255})) << "the table header";
}

TEST(RunningOrder, ALongLineupGoesOn) {
  TempDir dir;
  Lineup l;
  for (int i = 0; i < 24; ++i) {
    // The long notes make the rows taller, so that 24 acts can't fit on one page. IDs count from 0
    // and names from 1, which makes the last one "Act 24".
    l.Acts.push_back({.ID = std::to_string(i), .Name = "Act " + std::to_string(i + 1), .Band = "/b.yaml",
                      .Notes = "Bring the long cables for the riser and the spare strings, twice over please"});
  }
  auto pdf = MakeSheet("Stage schedule", kZone, nullptr, l).Print({});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("long.pdf", *pdf);
  const std::string first = PageText(path, 1), second = PageText(path, 2);
  EXPECT_NE(first.find("Running order"), std::string::npos);
  EXPECT_EQ(first.find("(continued)"), std::string::npos);
  EXPECT_NE(second.find("Running order (continued)"), std::string::npos) << second;
  EXPECT_NE(second.find("Who's on stage"), std::string::npos) << "the header again";
  // The page count is read from the PDF rather than written here, so a change in row height
  // doesn't break the test as long as the line-up still needs a second page.
  const std::string info = band::papertest::Shell("pdfinfo '" + path + "'");
  const std::string pages = band::papertest::InfoField(info, "Pages");
  EXPECT_NE(first.find("page 1 of " + pages), std::string::npos) << "the final count on every page";
  EXPECT_NE(PageText(path, std::stoi(pages)).find("Act 24"), std::string::npos);

  auto empty = MakeSheet("Running order", kZone, nullptr, Lineup{}).Print({});
  ASSERT_TRUE(empty);
  const std::string none = PageText(dir.Write("empty.pdf", *empty), 1);
  EXPECT_NE(none.find("No acts yet."), std::string::npos);
  EXPECT_EQ(Count(none, "Running order"), 2u) << "the heading and the sub-line";
}

}  // namespace
}  // namespace tovanel::changeover
