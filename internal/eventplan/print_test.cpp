/*
 * Checks the printed run of show at two levels: the sheet's fields as RunSheet fills them, and the
 * words that can be read back from the finished PDF. The tests share one event, with a filled
 * host, an unfilled officiant and a couple, and one wedding band file that Classify turns into the
 * setup. The small helpers for times, dates and names are tested apart from the rows, so a wrong
 * cell can be traced to the helper or to the row.
 */
#include "internal/eventplan/print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/band/paper_test_tools.h"
#include "internal/band/runsheet.h"
#include "internal/eventplan/sound_internal.h"
#include "internal/eventplan/sound_test.h"

namespace tovanel::eventplan {
namespace {

// The officiant is left without a name on purpose: it is the case where only the role can be
// printed. The event has no segments; tests that need rows add their own.
Event printEvent() {
  Event e{.Date = "2026-10-17", .Title = "Ada & Sam", .Notes = "Doors at six"};
  e.Roles = {{.Role = "Host", .Name = "Lou Park"}, {.Role = "Officiant"}, {.Role = "Couple", .Name = "Ada & Sam"}};
  return e;
}

// Runs the same event twice, first complete and then with its title emptied and an impossible
// date, to see what is printed instead.
TEST(RunSheet, TheHeader) {
  const band::File f = SoundWedding();
  Event e = printEvent();
  band::RunSheet s = RunSheet("Wedding A", e, Classify(&f), {});
  EXPECT_EQ(s.Title, "Ada & Sam");
  EXPECT_EQ(s.Date, "Saturday, October 17, 2026");
  EXPECT_EQ(s.Setup, "Wedding A");
  EXPECT_EQ(s.Notes, "Doors at six");
  ASSERT_EQ(s.Roles.size(), 3u);
  EXPECT_EQ(s.Roles[1].Role, "Officiant");
  EXPECT_EQ(s.Roles[1].Name, "") << "kept without a name";

  e.Title = "";
  e.Date = "2026-02-30";
  // An empty setup and default settings are enough here, because with no segments neither is used.
  s = RunSheet("", e, {}, {});
  EXPECT_EQ(s.Title, "Run of show");
  EXPECT_EQ(s.Date, "2026-02-30") << "as typed";
}

// Midnight and noon are the times easiest to get wrong: 00:05 is 12:05 AM and 12:00 is 12:00 PM.
// Texts in another form come back unchanged.
TEST(RunSheet, TimesAndDates) {
  const std::pair<std::string, std::string> times[] = {
      {"18:45", "6:45 PM"}, {"00:05", "12:05 AM"}, {"12:00", "12:00 PM"}, {"7pm", "7pm"}, {"", ""}};
  for (const auto& [in, want] : times) EXPECT_EQ(Twelve(in), want) << in;
  const std::pair<std::string, std::string> dates[] = {{"2026-10-17", "Saturday, October 17, 2026"},
                                                       {"2026-06-07", "Sunday, June 7, 2026"},
                                                       {"2026-02-30", "2026-02-30"},
                                                       {"17/10/2026", "17/10/2026"}};
  for (const auto& [in, want] : dates) EXPECT_EQ(LongDate(in), want) << in;
}

// Names match roles in any letter case, and the role is put after the name in lower case. The list
// with stray commas shows that splitNames trims blanks and drops empty entries.
TEST(RunSheet, People) {
  const Event e = printEvent();
  EXPECT_EQ(person("host", e), "Lou Park (host)");
  EXPECT_EQ(person("officiant", e), "Officiant");
  EXPECT_EQ(person("Aunt May", e), "Aunt May");
  EXPECT_EQ(splitNames(" Host, ,Officiant ,"), (std::vector<std::string>{"Host", "Officiant"}));
}

// Each case prints a single segment and compares all six cells, so a change meant for one column
// shows if it disturbs another.
TEST(RunSheet, Rows) {
  using A = std::vector<Action>;
  struct Case {
    std::string name;
    Segment seg;
    band::RunRow want;
  };
  // The couple's single name opens two mics, each listed with its channel. In the second case the
  // best man has no mic in the setup and the officiant has no name, so both fallbacks meet in one
  // row. The panel's "lights" action is expected to leave no trace.
  const Case cases[] = {
      {"the couple's mics and the music",
       {.Time = "18:45",
        .Name = "Vows",
        .Actions = A{{.Kind = "mics-open", .Target = "Couple"}, {.Kind = "music-down"}},
        .Notes = "Slow"},
       {"6:45 PM", "Vows", "Ada & Sam (couple)", "Open: Bride's lav (ch 3), Groom's handheld (ch 4)", "Down 12 dB",
        "Slow"}},
      {"somebody not in the setup",
       {.Time = "00:05", .Name = "Toast", .Actions = A{{.Kind = "mics-open", .Target = "Best man, officiant"}}},
       {"12:05 AM", "Toast", "Best man, Officiant", "Open: Best man's mic, Officiant's lav (ch 1)", "", ""}},
      {"who is on as written",
       {.Time = "7pm", .Name = "Reading", .Actions = A{{.Kind = "mics-open", .Target = "Reader"}}, .Who = "Aunt May"},
       {"7pm", "Reading", "Aunt May", "Open: Reader's handheld (ch 2)", "", ""}},
      {"the host once", {.Name = "Welcome", .Who = "Host, host"}, {"", "Welcome", "Lou Park (host)", "", "", ""}},
      {"a cue and the music back",
       {.Name = "Walk-in", .Actions = A{{.Kind = "music-up", .Label = "Music!"}}, .Cue = "Walk-in playlist"},
       {"", "Walk-in", "", "", "Walk-in playlist\nUp", ""}},
      {"closing",
       {.Name = "End",
        .Actions = A{{.Kind = "mics-close"}, {.Kind = "mics-close", .Target = "Bride, groom"}, {.Kind = "mute-all"}}},
       {"", "End", "", "Close every mic\nClose: Bride, groom\nMute every mic", "", ""}},
      {"the panel",
       {.Name = "Panel", .Actions = A{{.Kind = "automix-on"}, {.Kind = "automix-off"}, {.Kind = "lights"}}},
       {"", "Panel", "", "Panel auto-mix on\nPanel auto-mix off", "", ""}},
      {"no actions", {.Name = "Dinner", .Cue = "Jazz"}, {"", "Dinner", "", "", "Jazz", ""}},
  };
  const band::File f = SoundWedding();
  const eventplan::Setup setup = Classify(&f);
  for (const Case& c : cases) {
    Event e = printEvent();
    // One segment for each case, which is why the first row below is the one to compare.
    e.Segments = {c.seg};
    // The level is given outright, so the expected "Down 12 dB" does not rest on the default
    // setting.
    const band::RunSheet s = RunSheet("", e, setup, {.DuckDB = -12});
    ASSERT_EQ(s.Rows.size(), 1u);
    const band::RunRow& r = s.Rows[0];
    EXPECT_EQ(r.Time, c.want.Time) << c.name;
    EXPECT_EQ(r.Segment, c.want.Segment) << c.name;
    EXPECT_EQ(r.Who, c.want.Who) << c.name;
    EXPECT_EQ(r.Mics, c.want.Mics) << c.name;
    EXPECT_EQ(r.Music, c.want.Music) << c.name;
    EXPECT_EQ(r.Notes, c.want.Notes) << c.name;
  }
}

// Goes through the real printer and the pdftotext command, which has to be installed where the
// tests run. It catches text that is right in the sheet but missing from the page.
TEST(RunSheet, PrintedAndReadBack) {
  const band::File f = SoundWedding();
  Event e = printEvent();
  e.Segments = {{.Time = "16:00", .Name = "Walk-in", .Actions = {{.Kind = "music-up"}}, .Cue = "Walk-in playlist"},
                {.Time = "16:30",
                 .Name = "Vows",
                 .Actions = {{.Kind = "mics-open", .Target = "Couple"}, {.Kind = "music-down"}}}};
  // The settings are left at their defaults here, so the "Down 12 dB" looked for below also checks
  // the default level.
  auto pdf = band::PrintRunSheet(RunSheet("Wedding A", e, Classify(&f), {}),
                                 {.Paper = "letter", .Time = band::papertest::kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  band::papertest::TempDir dir;
  const std::string path = dir.Write("run.pdf", *pdf);
  // In reading order a cell's wrapped lines follow each other: read with
  // every run of white space as one blank, the mic line is whole.
  std::string text;
  for (char ch : band::papertest::Shell("pdftotext '" + path + "' -")) {
    const bool blank = ch == ' ' || ch == '\n';
    // Skips a blank at the start or after another blank, so a mic line wrapped over two lines in
    // its cell can be found as one text.
    if (blank && (text.empty() || text.back() == ' ')) continue;
    text += blank ? ' ' : ch;
  }
  for (const char* want :
       {"Ada & Sam", "Saturday, October 17, 2026", "Open: Bride's lav (ch 3), Groom's handheld (ch 4)", "Down 12 dB",
        "4:30 PM", "Walk-in playlist"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
  }
}

}  // namespace
}  // namespace tovanel::eventplan
