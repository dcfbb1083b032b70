// Every sheet sets a long name in its page titles on lines, whole, with
// what sits under the title moved down clear of it.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "internal/band/cards.h"
#include "internal/band/paper_test_tools.h"
#include "internal/band/runsheet.h"
#include "internal/band/venuesheet.h"
#include "internal/band/wiring.h"

namespace tovanel::band {
namespace {

using papertest::kMarch7;
using papertest::PageWord;
using papertest::Shell;
using papertest::TempDir;
using papertest::WordsOf;

std::string WithoutBlanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

// A sheet printed with a long name where its title shows it, and what the
// page's title then reads.
struct Sheet {
  const char* what;
  std::function<base::Result<std::string>(const std::string& name)> print;
  std::vector<int> pages;
  std::function<std::string(const std::string& name, int page)> title;
  // The first word of the line under the title, on each page checked.
  std::function<std::string(int page)> under;
};

File Act(const std::string& band) {
  File f;
  f.Band = band;
  f.Stage = {6, 4};
  f.Musicians = {Musician{
      .Name = "Ana", .Role = "Vocals", .Position = {.XM = 0, .YM = 1}, .Sources = {{.Name = "Vox", .Channel = 1}}}};
  return f;
}

WiringSheet Wiring(const std::string& band) {
  WiringBox a1{.Label = "A1",
               .Model = "SD16",
               .Channels = "1\u201316",
               .Cable = "AES50 A \u2192 A1",
               .Sockets = 16,
               .Inputs = {{.Socket = "1", .Name = "Kick", .Player = "Sam"}}};
  return WiringSheet{.Band = band, .Console = "WING", .Ports = {{.Port = "A", .Boxes = {a1}}}};
}

// Names of 60 letters with no blank to break at, and names of one word
// said again and again: on every sheet the title reads whole, down from
// its first line, with nothing cut; each line clear of the next (the
// subtitle and what follows moved down under it) and of the page header.
TEST(Titles, LongNamesAreSetOnLinesOnEverySheet) {
  std::string one, again;
  for (int i = 0; i < 6; ++i) one += "Wumbawumba";
  for (int i = 0; i < 6; ++i) again += i == 0 ? "Wumbawumba" : " Wumbawumba";
  ASSERT_EQ(one.size(), 60u);
  const std::vector<Sheet> sheets = {
      {"venue sheet",
       [](const std::string& n) {
         VenueSheet s{.Band = n, .RunsWords = "We run the sound.", .Parts = {"plot", "inputs"}, .Place = "host"};
         s.Inputs = {{.Ch = 1, .Name = "Vox", .Who = "Ana"}};
         return Act(n).PrintVenueSheet(s, {.Paper = "a4", .Time = kMarch7});
       },
       {2},
       [](const std::string& n, int) { return n; },
       [](int) { return "Host"; }},
      {"wiring sheet",
       [](const std::string& n) { return PrintWiring(Wiring(n), {.Paper = "a4", .Time = kMarch7}); },
       {1, 2},
       [](const std::string& n, int) { return n + " \u00b7 wiring"; },
       [](int page) { return page == 1 ? "The" : "SD16"; }},
      {"cables",
       [](const std::string& n) {
         return PrintCables({.Room = n,
                             .Band = "The Testers",
                             .Note = "from the stage box",
                             .Rows = {{.From = "Desk", .To = "Stage", .Type = "Cat5"}}},
                            {.Paper = "letter", .Time = kMarch7});
       },
       {1},
       [](const std::string& n, int) { return n + " \u00b7 cables to pull"; },
       [](int) { return "The"; }},
      {"monitor cards",
       [](const std::string& n) {
         std::vector<MonitorCard> cards(7, MonitorCard{.Name = "Ana", .Mix = "Bus 1", .URL = "https://tovanel.test/m"});
         return PrintMonitorCards(n, cards, {.Paper = "a4", .Time = kMarch7});
       },
       {1, 2},
       [](const std::string& n, int) { return n; },
       [](int) { return "Cut"; }},
      {"run sheet",
       [](const std::string& n) {
         return PrintRunSheet({.Title = n, .Date = "Friday"}, {.Paper = "letter", .Time = kMarch7});
       },
       {1},
       [](const std::string& n, int) { return n; },
       [](int) { return "Friday"; }},
  };
  for (const Sheet& sheet : sheets) {
    for (const std::string& name : {one, again}) {
      SCOPED_TRACE(fmt::format("{}: {}", sheet.what, name));
      TempDir dir;
      auto pdf = sheet.print(name);
      ASSERT_TRUE(pdf) << pdf.error().Message();
      const std::string path = dir.Write("sheet.pdf", *pdf);
      for (int page : sheet.pages) {
        SCOPED_TRACE(page);
        const std::vector<PageWord> words = WordsOf(path, page);
        const auto printed =
            std::find_if(words.begin(), words.end(), [](const PageWord& w) { return w.Text == "Printed"; });
        ASSERT_NE(printed, words.end());
        // Left of the header, above the line under the title: the title.
        const auto under = std::find_if(words.begin(), words.end(), [&](const PageWord& w) {
          return w.Text == sheet.under(page) && std::abs(w.X0 - 34.0) < 1;
        });
        ASSERT_NE(under, words.end()) << sheet.under(page);
        std::map<double, std::vector<PageWord>> lines;
        for (const PageWord& w : words) {
          if (w.Y0 < under->Y0 - 0.5 && w.X0 < printed->X0) {
            EXPECT_LT(w.X1, printed->X0) << w.Text << " runs into the page header";
            lines[w.Y0].push_back(w);
          }
        }
        EXPECT_GT(lines.size(), 1u);
        std::string title;
        double bottom = 0;
        for (auto& [y, line] : lines) {
          std::sort(line.begin(), line.end(), [](const PageWord& a, const PageWord& b) { return a.X0 < b.X0; });
          EXPECT_NEAR(line.front().X0, 34.0, 1) << line.front().Text;
          EXPECT_GE(y, bottom - 0.5) << line.front().Text << " is drawn over the line above it";
          for (const PageWord& w : line) {
            title += w.Text;
            bottom = std::max(bottom, w.Y1);
          }
        }
        EXPECT_EQ(title, WithoutBlanks(sheet.title(name, page)));
        EXPECT_GE(under->Y0, bottom - 0.5) << "the line under the title is drawn over it";
        // Whatever the page draws under the title starts below it.
        for (const PageWord& w : words) {
          if (w.Y0 > under->Y0 + 0.5 && w.X1 < printed->X0) {
            EXPECT_GE(w.Y0, under->Y1 - 0.5) << w.Text << " is drawn over the line under the title";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovanel::band
