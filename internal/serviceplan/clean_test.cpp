/*
 * Drives the plan's cleaning code from two sides: services broken in one place each, to pin the
 * exact sentence of refusal, and untidy but acceptable services, to pin what is stored. The
 * refusal cases start from Valid() and pass through Service::clean(), which returns an error or
 * rewrites the service in place, so later checks read the same object again. The remaining tests
 * call the smaller helpers directly: tempo, dates in titles, single lines and the default
 * timeline. The tests share no state, and the sentences are compared whole, so a changed word in a
 * message fails here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/service.h"

namespace tovanel::serviceplan {
namespace {

// n counts copies of s, not bytes: Times(81, "é") is 81 characters but 162 bytes in UTF-8, which
// is how the title case shows that limits count characters.
std::string Times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

Point At(const std::string& time, const std::string& name, std::vector<Item> items = {}) {
  return Point{.Time = time, .Name = name, .Items = std::move(items)};
}

// The names count from 1 ("Song 1", "Song 2") and the ids stay empty. With n of 0 or less the list
// is empty.
std::vector<Item> Named(int n, const std::string& prefix) {
  std::vector<Item> out;
  for (int i = 0; i < n; ++i) out.push_back(Item{.Name = prefix + " " + std::to_string(i + 1)});
  return out;
}

// The smallest service the cases build on. It has exactly one role and one time point, so a case
// may change index 0 directly, and an entry it pushes is number 2 in the message.
Service Valid() {
  return Service{.Date = "2026-10-04",
                 .Title = "Sunday Worship, Oct 4",
                 .Roles = {{.Role = "Reader", .Name = "Ines"}},
                 .Timeline = {At("10:00", "Service start")}};
}

// Each case makes one change to a service that is otherwise acceptable, so the sentence it expects
// can come only from that change. Boundary cases sit one step past the limit: 41 characters where
// 40 are allowed, 21 roles where 20 are.
TEST(Clean, FirstProblemAsOneSentence) {
  struct Case {
    std::string what;
    // Edits the service in place before clean() sees it.
    std::function<void(Service&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no date", [](Service& s) { s.Date = ""; }, "give the service a date, like 2026-10-04"},
      {"no such day", [](Service& s) { s.Date = "2026-02-30"; }, "give the service a date, like 2026-10-04"},
      {"a blank before the date", [](Service& s) { s.Date = " 2026-10-04"; }, "give the service a date, like 2026-10-04"},
      {"one-digit month", [](Service& s) { s.Date = "2026-1-04"; }, "give the service a date, like 2026-10-04"},
      {"kind", [](Service& s) { s.Kind = "Rehearsal"; }, "\"Rehearsal\" isn't a kind of service"},
      {"for", [](Service& s) { s.For = Times(41, "x"); },
       "the service it's for is too long (41 characters; the most is 40)"},
      {"81-character title", [](Service& s) { s.Title = Times(81, "é"); },
       "The title is too long (81 characters; the most is 80)"},
      {"a tab in the title", [](Service& s) { s.Title = "Sunday\tWorship"; }, "The title must be one line"},
      {"sermon", [](Service& s) { s.Sermon = Times(121, "s"); },
       "The sermon title is too long (121 characters; the most is 120)"},
      {"a lone CR in the notes", [](Service& s) { s.Notes = "first\rsecond"; },
       "the notes have characters that can't be kept"},
      {"long notes", [](Service& s) { s.Notes = Times(2001, "n"); },
       "the notes are too long (2001 characters; the most is 2000)"},
      {"21 roles", [](Service& s) { s.Roles.assign(21, Participant{.Role = "Reader"}); },
       "a service has at most 20 roles"},
      {"a blank role", [](Service& s) { s.Roles = {{.Role = "  ", .Name = "Ines"}}; },
       "role 1 needs a name, such as Reader"},
      {"a role of two lines", [](Service& s) { s.Roles.push_back({.Role = "Usher\nDoor"}); }, "role 2 must be one line"},
      {"a long name", [](Service& s) { s.Roles[0].Name = Times(61, "i"); },
       "Reader's name is too long (61 characters; the most is 60)"},
      {"41 time points", [](Service& s) { s.Timeline.assign(41, At("10:00", "x")); },
       "a timeline has at most 40 time points"},
      {"9:00", [](Service& s) { s.Timeline[0].Time = "9:00"; }, "time point 1: give a time like 10:00 (24-hour)"},
      {"24:00", [](Service& s) { s.Timeline[0].Time = "24:00"; }, "time point 1: give a time like 10:00 (24-hour)"},
      {"10:60", [](Service& s) { s.Timeline.push_back(At("10:60", "x")); },
       "time point 2: give a time like 10:00 (24-hour)"},
      {"a blank after the time", [](Service& s) { s.Timeline[0].Time = "10:00 "; },
       "time point 1: give a time like 10:00 (24-hour)"},
      {"a point without a name", [](Service& s) { s.Timeline[0].Name = " "; }, "time point 1 (10:00) needs a name"},
      {"a long point name", [](Service& s) { s.Timeline[0].Name = Times(61, "p"); },
       "time point 1's name is too long (61 characters; the most is 60)"},
      {"Start", [](Service& s) { s.Timeline[0].Kind = "Start"; }, "time point 1: \"Start\" isn't a kind of time point"},
      {"21 actions", [](Service& s) { s.Timeline[0].Actions.assign(21, Action{.Kind = "none"}); },
       "time point 1 has too many actions (the most is 20)"},
      {"an action that is none", [](Service& s) { s.Timeline[0].Actions = {{.Kind = "unmute"}}; },
       "time point 1 (Service start): \"unmute\" isn't an action (they are rooms-unmute, rooms-mute, mains-unmute, "
       "open-go-panel, shutdown, cue, none)"},
      {"a long cue id", [](Service& s) { s.Timeline[0].Cue = Times(21, "c"); },
       "time point 1's cue is too long (21 characters; the most is 20)"},
      {"81 cues after a point", [](Service& s) { s.Timeline[0].Items = Named(81, "Song"); },
       "Service start has too many cues after it (the most is 80)"},
      {"the 301st cue", [](Service& s) {
         // 75 + 75 + 75 + 76 = 301 cues, one over the limit of the whole service, while each point
         // stays under its own limit of 80. With more cues at one point the sentence about that
         // point could come instead.
         s.Timeline = {At("09:00", "a", Named(75, "a")), At("09:30", "b", Named(75, "b")),
                       At("10:00", "c", Named(75, "c")), At("10:30", "d", Named(76, "d"))};
       },
       "a service has at most 300 cues between its time points"},
      {"a cue without a name", [](Service& s) { s.Timeline[0].Items = {{.Name = "\t"}}; },
       "after Service start: each cue needs a name"},
      {"a cue name of two lines", [](Service& s) { s.Timeline[0].Items = {{.Name = "Amazing\u0085Grace"}}; },
       "after Service start: a cue's name must be one line"},
      {"a cue's long notes", [](Service& s) { s.Timeline[0].Items = {{.Name = "Offering", .Notes = Times(501, "o")}}; },
       "Offering's notes are too long (501 characters; the most is 500)"},
      {"a cue's bell in its notes", [](Service& s) { s.Timeline[0].Items = {{.Name = "Offering", .Notes = "a\ab"}}; },
       "Offering's notes have characters that can't be kept"},
      {"29.99 BPM", [](Service& s) { s.Timeline[0].Items = {{.Name = "Song", .BPM = 29.99}}; },
       "Song's tempo is from 30 to 300 BPM"},
      {"300.01 BPM", [](Service& s) { s.Timeline[0].Items = {{.Name = "Song", .BPM = 300.01}}; },
       "Song's tempo is from 30 to 300 BPM"},
      {"a long group id", [](Service& s) { s.Timeline[0].Items = {{.Name = "Song", .Group = Times(21, "g")}}; },
       "Song's id is too long (21 characters; the most is 20)"},
      {"a long point id", [](Service& s) { s.Timeline[0].ID = Times(21, "p"); },
       "a time point's id is too long (21 characters; the most is 20)"},
      {"a panel button without a kind", [](Service& s) { s.Panel = {{.Label = "Pastor"}}; },
       "Pastor: choose speaker, song, band, shut down or cue"},
  };
  // The service is built anew on each turn, so no case sees the change of an earlier one. A case
  // that clean() accepts ends the test at the ASSERT, since there is no message to compare; a
  // wrong sentence is reported and the loop goes on.
  for (const auto& c : cases) {
    Service s = Valid();
    c.change(s);
    base::Error err = s.clean();
    ASSERT_TRUE(err) << c.what;
    EXPECT_EQ(err.Message(), c.want) << c.what;
  }
}

// The indexes before clean() follow the order given, those after it the order of time: the items
// set on Timeline[0] here are found on Timeline[1] below, because "Doors" at 09:00 moves to the
// front.
TEST(Clean, TidiesWhatItAccepts) {
  Service s = Valid();
  // The line break at the end is trimmed before the title is checked for being one line, so it
  // passes where a tab inside the title is refused.
  s.Title = "  Harvest Sunday\n";
  // CR LF pairs become plain line feeds, the tab inside stays, and the break at the end goes. Only
  // a CR without its LF is refused, as the table above shows.
  s.Notes = "Coffee after.\r\nBring\tchairs.\r\n";
  s.Roles = {{.Role = " Reader ", .Name = ""}, {.Role = "Reader", .Name = " Ines "}};
  s.Timeline = {At("10:00", "Welcome"), At("09:00", " Doors "), At("10:00", "Song")};
  s.Timeline[1].Kind = "doors";
  // 120.25 has an exact binary form, so it is a true half at one decimal: 1202.5 tenths become
  // 1203, stored as 120.3. Rounding halves to even would give 120.2. The 300 is the highest tempo
  // allowed and must come through unchanged.
  s.Timeline[0].Items = {{.Name = "Intro", .BPM = 120.25}, {.Name = "Outro", .BPM = 300}};
  ASSERT_FALSE(s.clean());
  EXPECT_EQ(s.Title, "Harvest Sunday");
  EXPECT_EQ(s.Notes, "Coffee after.\nBring\tchairs.");
  EXPECT_EQ(s.Roles, (std::vector<Participant>{{"Reader", ""}, {"Reader", "Ines"}})) << "a role may stand twice";

  // Stops the test on a wrong count, before the indexing below can run past the end.
  ASSERT_EQ(s.Timeline.size(), 3u);
  EXPECT_EQ(s.Timeline[0].Name, "Doors") << "in order of time";
  EXPECT_EQ(s.Timeline[1].Name, "Welcome") << "equal times keep the order given";
  EXPECT_EQ(s.Timeline[2].Name, "Song");
  EXPECT_EQ(s.Timeline[0].Kind, "doors");
  EXPECT_EQ(s.Timeline[1].Kind, "other") << "an empty kind";
  EXPECT_EQ(s.Timeline[1].Items[0].BPM, 120.3) << "halves away from zero";
  EXPECT_EQ(s.Timeline[1].Items[1].BPM, 300);
}

// Ids handed out rise with the order given, before the points are put in
// order of time, above the highest held (a number below may be a removed
// one's), and a repeated one goes to the later point or item.
TEST(Clean, IDs) {
  Service s = Valid();
  // Highest ids held: p2 and i2. In the order given, a keeps p1, b repeats it and gets p3, c keeps
  // p2, and d has none and gets p4. Among the items x keeps i2, y gets i3, and z, whose i2 is a
  // repeat, gets i4.
  s.Timeline = {At("11:00", "a", {{.ID = "i2", .Name = "x"}, {.Name = "y"}}), At("10:00", "b", {{.ID = "i2", .Name = "z"}}),
                At("09:00", "c"), At("08:00", "d")};
  s.Timeline[0].ID = "p1";
  s.Timeline[1].ID = "p1";
  s.Timeline[2].ID = "p2";
  ASSERT_FALSE(s.clean());
  std::vector<std::string> points, items;
  // Read after the sort by time, so the lists begin with d at 08:00. Name and id are joined so
  // that one comparison covers both the order and who got which id.
  for (const auto& p : s.Timeline) {
    points.push_back(p.Name + "=" + p.ID);
    for (const auto& it : p.Items) items.push_back(it.Name + "=" + it.ID);
  }
  EXPECT_EQ(points, (std::vector<std::string>{"d=p4", "c=p2", "b=p3", "a=p1"}));
  EXPECT_EQ(items, (std::vector<std::string>{"z=i4", "x=i2", "y=i3"}));
  // The last number handed out is kept with the service, so it can stay above ids whose points or
  // items are gone.
  EXPECT_EQ(s.PointsLastID, 4);
  EXPECT_EQ(s.ItemsLastID, 4);
}

// A tempo of 0 is accepted although it lies below 30. 29.99 is refused although it would round to
// 30.0, so the range applies to the value as given and not to the rounded one.
TEST(Clean, TempoEdges) {
  struct Case {
    double bpm;
    bool ok;
    double stored;
  };
  // At one decimal 99.95 is stored as 100 and 45.04 as 45. The stored value of a refused row is
  // not looked at.
  for (const Case& c : std::vector<Case>{{0, true, 0}, {30, true, 30}, {29.99, false, 0}, {300, true, 300},
                                          {99.95, true, 100}, {45.04, true, 45}}) {
    auto item = cleanItem("Welcome", Item{.Name = "Song", .BPM = c.bpm});
    ASSERT_EQ(item.has_value(), c.ok) << c.bpm;
    if (item) {
      EXPECT_DOUBLE_EQ(item->BPM, c.stored) << c.bpm;
    }
  }
}

// titlePattern and fillTitle are the two halves of carrying a title to another date: the first
// puts {date} where the short date stands, the second writes the new short date there. They differ
// in reach: only the first place becomes {date}, but every {date} is filled. A title without its
// date passes through both unchanged.
TEST(Clean, TitleFollowsTheDate) {
  EXPECT_EQ(ShortDate("2026-10-04"), "Oct 4");
  EXPECT_EQ(ShortDate("2026-01-31"), "Jan 31");
  // Text that is no date comes back as it is instead of failing.
  EXPECT_EQ(ShortDate("soon"), "soon");
  EXPECT_EQ(ShortDate(""), "");
  EXPECT_EQ(titlePattern("Sunday Worship, Oct 4", "2026-10-04"), "Sunday Worship, {date}");
  EXPECT_EQ(titlePattern("Oct 4 and Oct 4", "2026-10-04"), "{date} and Oct 4") << "the first place only";
  EXPECT_EQ(titlePattern("Harvest", "2026-10-04"), "Harvest");
  EXPECT_EQ(fillTitle("Sunday Worship, {date}", "2026-10-11"), "Sunday Worship, Oct 11");
  EXPECT_EQ(fillTitle("{date}: {date}", "2026-12-25"), "Dec 25: Dec 25");
  EXPECT_EQ(fillTitle("Harvest", "2026-10-11"), "Harvest");
  // 2028 is a leap year and 2026 is not, so 29 February tells a real calendar check from a check
  // of the digits alone. The last case shows that nothing may follow the date.
  EXPECT_TRUE(ValidDate("2028-02-29"));
  EXPECT_FALSE(ValidDate("2026-02-29"));
  EXPECT_FALSE(ValidDate("2026-10-04x"));
}

// An empty line is a valid result here, so callers that need a name must check for emptiness
// themselves. The "?" fallback keeps a refusal apart from that valid empty text.
TEST(Clean, OneLine) {
  EXPECT_EQ(line("The name", "  Ines\n", 60).value_or("?"), "Ines");
  EXPECT_EQ(line("The name", "", 60).value_or("?"), "");
  // U+009F is a control character beyond ASCII, so the check has to look at code points and not
  // only at bytes below 0x20.
  EXPECT_EQ(line("The name", "a\u009fb", 60).error().Message(), "The name must be one line");
  EXPECT_EQ(line("The name", "ééé", 2).error().Message(), "The name is too long (3 characters; the most is 2)");
}

// Pins the default points as stored data: ids, times, kinds and the actions that go with a kind.
TEST(Clean, DefaultTimelineAndActions) {
  const auto t = DefaultTimeline();
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0], (Point{.ID = "p1", .Time = "08:30", .Name = "Call time (musicians)", .Kind = "call"}));
  EXPECT_EQ(t[4].Actions, (std::vector<Action>{{.Kind = "rooms-unmute"}, {.Kind = "open-go-panel"}}));
  EXPECT_EQ(t[7].Name, "Shut down");
  // Empty actions and items are written as [], while an unset cue has no key at all.
  EXPECT_EQ(base::MarshalJSON(base::Json(t[3])).value_or("?"), R"({"id":"p4","time":"09:45","name":"Doors / Prelude","kind":"doors","actions":[],"items":[]})");
  EXPECT_EQ(base::MarshalJSON(base::Json(t[1])).value_or("?"),
            R"({"id":"p2","time":"08:45","name":"Rehearsal start","kind":"rehearsal","actions":[{"kind":"rooms-mute"},{"kind":"mains-unmute"}],"items":[]})");
  EXPECT_TRUE(DefaultActions("sermon").empty());
  EXPECT_EQ(DefaultActions("shutdown"), (std::vector<Action>{{.Kind = "shutdown"}}));
  auto fresh = DefaultTimeline();
  fresh[0].Name = "changed";
  EXPECT_EQ(DefaultTimeline()[0].Name, "Call time (musicians)") << "each call a list of its own";
}

}  // namespace
}  // namespace tovanel::serviceplan
