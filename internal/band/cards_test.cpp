/*
 * Prints cable sheets and monitor cards to PDF and checks the pages as a reader or a phone would
 * meet them. Apart from the plain string test, each test builds its records, prints them, writes
 * the bytes to a temporary directory and reads the file back. The pdfinfo, pdftotext, pdftoppm and
 * zbarimg commands must therefore be installed where the tests run. Results are asserted before
 * they are dereferenced, so a failed print ends its test with the printer's message. The card
 * tests share one builder whose links differ by number, which lets a decoded code be matched to
 * its card.
 */
#include "internal/band/cards.h"

#include <gtest/gtest.h>
#include <fmt/core.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "internal/band/paper_test_tools.h"

namespace tovanel::band {
namespace {

using papertest::Count;
using papertest::InfoField;
using papertest::kMarch7;
using papertest::PageWord;
using papertest::PageText;
using papertest::Shell;
using papertest::TempDir;
using papertest::WordsOf;

// The comma goes only between parts, so an empty list leaves the kind, the colon and its trailing
// blank.
TEST(CableTotalWords, KindAndParts) {
  EXPECT_EQ(CableTotalWords("XLR", {"3 \u00d7 10 m", "2 \u00d7 5 m"}), "XLR: 3 \u00d7 10 m, 2 \u00d7 5 m");
  EXPECT_EQ(CableTotalWords("DMX", {}), "DMX: ");
}

TEST(PrintCables, TitlesTotalsAndPages) {
  TempDir dir;
  CableSheet s{.Room = "Main hall", .Band = "The Testers", .Note = "lengths along the drawn routes",
               .Totals = {"XLR: 3 \u00d7 10 m", "Power: 2 \u00d7 5 m"}};
  // 36 rows of 5.4 mm from y 45.5 and three warnings: two pages on A4.
  for (int i = 0; i < 36; ++i) {
    // Warnings fall on i = 5, 17 and 29, printed as rows 6, 18 and 30. Each adds 4.2 mm to its
    // row, so changing the remainder or the row count can move the page break checked below.
    s.Rows.push_back({.From = fmt::format("Stage box A{} with a long name that runs on and on", i + 1),
                      .To = fmt::format("Mic {}", i + 1), .Type = "XLR", .Routed = "8.5 m", .Stock = "10 m",
                      .Warn = i % 12 == 5 ? fmt::format("row {} crosses a door", i + 1) : ""});
  }
  auto pdf = PrintCables(s, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("cables.pdf", *pdf);
  const std::string info = Shell("pdfinfo '" + path + "'");
  // The document's title property comes from the same CableTitle call as the heading on the page,
  // without the "(continued)" of later pages.
  EXPECT_EQ(InfoField(info, "Title"), "Main hall \u00b7 cables to pull");
  ASSERT_EQ(InfoField(info, "Pages"), "2");
  const std::string one = PageText(path, 1), two = PageText(path, 2);
  EXPECT_NE(one.find("page 1 of 2"), std::string::npos);
  EXPECT_NE(two.find("page 2 of 2"), std::string::npos);
  EXPECT_NE(one.find("The Testers \u00b7 lengths along the drawn routes"), std::string::npos) << one;
  EXPECT_NE(one.find("XLR: 3 \u00d7 10 m"), std::string::npos);
  // Totals are drawn only by the first call of the page lambda, while the column heads are drawn
  // by every call.
  EXPECT_EQ(two.find("XLR: 3 \u00d7 10 m"), std::string::npos);
  EXPECT_NE(two.find("Main hall \u00b7 cables to pull (continued)"), std::string::npos) << two;
  EXPECT_EQ(one.find("(continued)"), std::string::npos);
  for (const char* col : {"From", "To", "Cable", "Along its route", "Pull"}) {
    EXPECT_NE(one.find(col), std::string::npos) << col;
    EXPECT_NE(two.find(col), std::string::npos) << col;
  }
  EXPECT_NE(one.find("row 6 crosses a door"), std::string::npos);
  // The From text is cut with an ellipsis before the To column.
  EXPECT_NE(one.find("Stage box A1 with a long"), std::string::npos) << one;
  EXPECT_NE(one.find("\u2026"), std::string::npos);
  EXPECT_EQ(one.find("runs on and on"), std::string::npos);
  // Every row once, the first page holding those down to y 194.
  std::string all = one + two;
  // The blank after the number keeps "Mic 1 " from also counting Mic 10 to Mic 19.
  for (int i = 1; i <= 36; ++i) EXPECT_EQ(Count(all, fmt::format("Mic {} ", i)), 1u) << i;
  // With two totals the first row sits at 30 + 11 + 2 + 2 + 4.5 = 49.5 mm. The 26th is 25 × 5.4 mm
  // lower plus two warnings of 4.2 mm, at 192.9, still within 194. The next would be at 198.3, so
  // it opens page two.
  EXPECT_EQ(Count(one, "Mic "), 26u);
}

// A band's name and a note too long for one line: the subtitle is set
// whole on lines of its own, the table under it.
TEST(PrintCables, ALongSubtitleIsPrintedWhole) {
  const CableSheet s{.Band = "Supercalifragilisticexpialidociousbandwithaverylongnameindee",
                     .Note = "Place the stage boxes on the floorplan to see the lengths along the drawn routes, "
                             "and give each cable its run",
                     .Rows = {{.From = "Desk", .To = "Stage", .Type = "Cat5"}}};
  auto pdf = PrintCables(s, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  TempDir dir;
  const std::string path = dir.Write("cables.pdf", *pdf);
  const std::string page = Shell("pdftotext -f 1 -l 1 '" + path + "' -");
  std::string spaced = page;
  // The subtitle's line ends come back as newlines. Turning them into blanks restores the
  // sentence, which works because the lines break at blanks here and not inside a word.
  std::replace(spaced.begin(), spaced.end(), '\n', ' ');
  EXPECT_NE(spaced.find(s.Band + " \u00b7 " + s.Note), std::string::npos) << page;
  // The row's cells are short enough to fit, so an ellipsis could only come from a heading that
  // was cut.
  EXPECT_EQ(page.find("\u2026"), std::string::npos) << page;
  // The table's head under the subtitle's last line.
  const std::vector<papertest::PageWord> words = papertest::WordsOf(path, 1);
  auto at = [&](std::string_view text) {
    return std::find_if(words.begin(), words.end(), [&](const papertest::PageWord& w) { return w.Text == text; });
  };
  // Both words must be found before the comparison below dereferences them. "run" is the note's
  // last word and "From" the first column head.
  ASSERT_NE(at("run"), words.end());
  ASSERT_NE(at("From"), words.end());
  EXPECT_LT(at("run")->Y1, at("From")->Y0);
}

TEST(PrintCables, EmptyAndTitles) {
  TempDir dir;
  struct Case {
    CableSheet sheet;
    std::string title, empty;
  };
  // The three cases follow the order of choice in CableTitle: neither title nor room, a room
  // alone, and a title that wins over the room. The outer two also leave Empty unset to get the
  // default sentence.
  const Case cases[] = {
      {{}, "Cables to pull", "No cables yet."},
      {{.Room = "Foyer", .Empty = "Nothing to pull."}, "Foyer \u00b7 cables to pull", "Nothing to pull."},
      {{.Room = "Foyer", .Title = "Band cables"}, "Band cables", "No cables yet."},
  };
  for (const Case& c : cases) {
    auto pdf = PrintCables(c.sheet, {});
    ASSERT_TRUE(pdf) << pdf.error().Message();
    const std::string path = dir.Write("empty.pdf", *pdf);
    const std::string info = Shell("pdfinfo '" + path + "'");
    EXPECT_EQ(InfoField(info, "Title"), c.title);
    EXPECT_EQ(InfoField(info, "Pages"), "1");
    EXPECT_NE(PageText(path, 1).find(c.empty), std::string::npos) << c.title;
  }
}

// A card whose link names it, so a decoded code can be told apart.
MonitorCard Card(int i) {
  // The optional fields vary by index so that one page shows the mix line in several forms: odd
  // indexes have a kind, index 2 has a holder, index 0 has neither. Numbers in the text are one
  // higher than the index, so Card(1) prints "Mix 2 · in-ear".
  return MonitorCard{.Name = fmt::format("Player {}", i + 1), .Color = i == 0 ? "sky" : i == 1 ? "mauve" : "",
                     .Mix = fmt::format("Mix {}", i + 1), .Kind = i % 2 ? "in-ear" : "", .Holder = i == 2 ? "Ann" : "",
                     .URL = fmt::format("https://rig.example/m/token{:02}abcdefghijklmnop", i + 1),
                     .Line = "Scan me: then move your own faders", .Foot = "Works until 11 PM"};
}

// Seven is the smallest count that needs a second page, since a page is opened whenever the index
// is a multiple of six.
TEST(PrintMonitorCards, SevenCardsTwoPagesEveryLinkScans) {
  TempDir dir;
  std::vector<MonitorCard> cards;
  for (int i = 0; i < 7; ++i) cards.push_back(Card(i));
  auto pdf = PrintMonitorCards("Monitor links \u00b7 Friday", cards, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("cards.pdf", *pdf);
  ASSERT_EQ(InfoField(Shell("pdfinfo '" + path + "'"), "Pages"), "2");
  const std::string one = PageText(path, 1), two = PageText(path, 2);
  for (const std::string& page : {one, two}) {
    EXPECT_NE(page.find("Monitor links \u00b7 Friday"), std::string::npos);
    EXPECT_NE(page.find("Cut along the lines. Tape each card to the player's stand, or hand it to them."),
              std::string::npos);
  }
  EXPECT_EQ(Count(one, "Player "), 6u);
  EXPECT_EQ(Count(two, "Player "), 1u);
  EXPECT_NE(one.find("Mix 2 \u00b7 in-ear"), std::string::npos);
  EXPECT_NE(one.find("Mix 3 \u00b7 for Ann"), std::string::npos);
  EXPECT_NE(one.find("Scan me"), std::string::npos);
  EXPECT_NE(one.find("then move your own faders"), std::string::npos);
  // The instruction is split at its first colon and blank, which are dropped: the part before goes
  // in bold, the rest on the line below.
  EXPECT_EQ(one.find("Scan me: "), std::string::npos);

  // Rendered and scanned: every link comes back whole.
  Shell(fmt::format("pdftoppm -r 200 -png '{}' '{}/card'", path, dir.Path()));
  // A set, because the scanner's order of codes on a page doesn't matter here.
  std::set<std::string> links;
  for (const char* page : {"card-1.png", "card-2.png"}) {
    std::istringstream lines(Shell(fmt::format("zbarimg --quiet --raw '{}/{}'", dir.Path(), page)));
    for (std::string line; std::getline(lines, line);) links.insert(line);
  }
  std::set<std::string> want;
  for (const MonitorCard& c : cards) want.insert(c.URL);
  EXPECT_EQ(links, want);
}

// A long name reads whole on its card, on lines, with the mix, the code
// and the words under it moved down clear of it, and the code still
// scans; the card beside it is as it was.
TEST(PrintMonitorCards, LongNamesAreWholeOnTheirCards) {
  // One name is a single 60-letter word that can only be broken between letters, the other the
  // same letters in six words that can break at blanks.
  std::string word, words;
  for (int i = 0; i < 6; ++i) word += "Wumbawumba";
  for (int i = 0; i < 6; ++i) words += i == 0 ? "Wumbawumba" : " Wumbawumba";
  for (const std::string& name : {word, words}) {
    SCOPED_TRACE(name);
    TempDir dir;
    MonitorCard card = Card(0);
    card.Name = name;
    auto pdf = PrintMonitorCards("Monitor links", {card, Card(1)}, {.Paper = "a4", .Time = kMarch7});
    ASSERT_TRUE(pdf) << pdf.error().Message();
    const std::string path = dir.Write("cards.pdf", *pdf);
    std::vector<PageWord> column;  // the first card's, top to bottom
    for (const PageWord& w : WordsOf(path, 1)) {
      // Under the page's title, left of the second card (x 104 mm).
      if (w.Y0 > 28 * 72 / 25.4 && w.X1 < 104 * 72 / 25.4) column.push_back(w);
    }
    // Stable, so words at the same height keep the order WordsOf gave them; the name is read back
    // by joining them.
    std::stable_sort(column.begin(), column.end(), [](const PageWord& a, const PageWord& b) { return a.Y0 < b.Y0; });
    auto at = [&](std::string_view text) {
      return std::find_if(column.begin(), column.end(), [&](const PageWord& w) { return w.Text == text; });
    };
    const auto mix = at("Mix");
    ASSERT_NE(mix, column.end());
    std::string read;
    // The mix line comes right under the name, so everything before it in the column is the name.
    // Blanks are erased from the wanted text because the words are joined without any.
    for (auto w = column.begin(); w != mix; ++w) read += w->Text;
    std::string want = name;
    std::erase(want, ' ');
    EXPECT_EQ(read, want);
    // Each line clear of the one above it, down to the words under the code.
    const auto scan = at("Scan");
    ASSERT_NE(scan, column.end());
    double bottom = 0, line = -1;
    for (const PageWord& w : std::vector<PageWord>(column.begin(), scan + 1)) {
      // Words starting within half a point of the current line belong to it and are skipped; only
      // the first word of each line is measured. The start value of -1 lets the topmost word count
      // as a new line.
      if (std::abs(w.Y0 - line) < 0.5) continue;
      EXPECT_GE(w.Y0, bottom - 0.5) << w.Text << " is drawn over the line above it";
      line = w.Y0;
      bottom = w.Y1;
    }
    EXPECT_NE(at("Works"), column.end());
    EXPECT_NE(PageText(path, 1).find("Player 2"), std::string::npos);
    // The code shrinks by the height the extra name lines take: three lines at 11 points take 2 ×
    // 4.4 = 8.8 mm from its side. Scanning shows that it is still large enough to read.
    Shell(fmt::format("pdftoppm -r 200 -f 1 -l 1 -singlefile -png '{}' '{}/card'", path, dir.Path()));
    std::istringstream lines(Shell(fmt::format("zbarimg --quiet --raw '{}/card.png'", dir.Path())));
    std::set<std::string> links;
    for (std::string l; std::getline(lines, l);) links.insert(l);
    EXPECT_EQ(links, (std::set<std::string>{card.URL, Card(1).URL}));
  }
}

TEST(PrintMonitorCards, NoCardsAndTooLongALink) {
  TempDir dir;
  // An empty list still opens a page, so the result is a one-page document and not an error.
  auto pdf = PrintMonitorCards("Monitor links", {}, {});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("none.pdf", *pdf);
  EXPECT_EQ(InfoField(Shell("pdfinfo '" + path + "'"), "Pages"), "1");
  EXPECT_NE(PageText(path, 1).find("No one has a monitor mix yet."), std::string::npos);

  // At level M the largest QR code holds 2331 bytes, and this link has 4020. The good card before
  // it shows that one bad link fails the whole document, with no partial PDF returned.
  MonitorCard big = Card(0);
  big.URL = "https://rig.example/" + std::string(4000, 'x');
  auto failed = PrintMonitorCards("Monitor links", {Card(1), big}, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), ErrQRTooLong));
}

}  // namespace
}  // namespace tovanel::band
