/*
 * Checks how a line-up's written times become instants, and what Locate reports at chosen moments
 * of the night. Most tests run Slots first and compare its slots or pass them on to Locate, so a
 * mistake in Slots can show up as a wrong phase too. The local zone is set through ScopedTZ before
 * any time is built, because both the expected and the computed times read it.
 */
#include "internal/changeover/schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/testkit/zone.h"

namespace tovanel::changeover {
namespace {

// In the local zone: the night's times read as the clock on the wall.
base::Time wall(int day, int hour, int minute) {
  // Reads the local zone at the call, so it must run while a ScopedTZ is in place. Days count
  // within September 2026, and 31 stands for 1 October.
  return base::Time::Date(2026, 9, day, hour, minute, 0, 0, base::Zone::Local());
}

// Covers the main cases in one night: A with its own changeover, B with the default 15 minutes, C
// past midnight and X with no start.
Lineup night() {
  return Lineup{.Date = "2026-09-29",
                .Acts = {{.ID = "A", .Name = "A", .Start = "20:00", .Minutes = 40, .Changeover = 20},
                         {.ID = "B", .Name = "B", .Start = "21:00", .Minutes = 50},
                         {.ID = "C", .Name = "C", .Start = "00:15", .Minutes = 60, .Changeover = 25},
                         {.ID = "X", .Name = "X"}}};
}

class Schedule : public ::testing::Test {
 protected:
  // Five hours behind UTC, four in summer time, which covers these September dates. The fixture is
  // built anew for each test, so the zone is set before the test body runs.
  testkit::ScopedTZ tz{"EST5EDT,M3.2.0,M11.1.0"};
};

TEST_F(Schedule, TheNightsSlots) {
  const std::vector<Slot> s = Slots(night(), base::Zone::Local());
  ASSERT_EQ(s.size(), 3u) << "X has no set time";
  struct Want {
    std::string id;
    int index;
    base::Time start, end, changeover;
  };
  // C's 00:15 is earlier than B's 21:00, so it falls on the 30th, while its changeover, 25 minutes
  // before, is still on the 29th at 23:50.
  const Want want[] = {{"A", 0, wall(29, 20, 0), wall(29, 20, 40), wall(29, 19, 40)},
                       {"B", 1, wall(29, 21, 0), wall(29, 21, 50), wall(29, 20, 45)},
                       {"C", 2, wall(30, 0, 15), wall(30, 1, 15), wall(29, 23, 50)}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s[i].Act.ID, want[i].id);
    EXPECT_EQ(s[i].Index, want[i].index);
    EXPECT_EQ(s[i].Start, want[i].start) << want[i].id;
    EXPECT_EQ(s[i].End, want[i].end) << want[i].id;
    EXPECT_EQ(s[i].ChangeoverStart, want[i].changeover) << want[i].id;
  }
  EXPECT_EQ(s[2].Start.FormatRFC3339(), "2026-09-30T00:15:00-04:00") << "written with the zone's offset";

  // The last date has the right form but names no real day, so it gets past the pattern and must
  // be refused by the date parser.
  for (const char* date : {"", "2026-9-29", "29/09/2026", "2026-02-30"}) {
    Lineup l = night();
    l.Date = date;
    EXPECT_TRUE(Slots(l, base::Zone::Local()).empty()) << date;
    EXPECT_EQ(Locate(Slots(l, base::Zone::Local()), wall(29, 20, 0), "", "").Phase, "unscheduled");
  }
}

TEST_F(Schedule, SameTimesAndEarlierTimes) {
  Lineup l{.Date = "2026-09-29",
           .Acts = {{.ID = "a", .Start = "21:30"}, {.ID = "b", .Start = "21:30"}, {.ID = "c", .Start = "21:00"},
                    {.ID = "d", .Start = "nine"}, {.ID = "e", .Start = "9:05"}}};
  const std::vector<Slot> s = Slots(l, base::Zone::Local());
  // "nine" can't be read, so d gets no slot and e is s[3], though its Index stays 4, its place
  // among all the acts.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[1].Start, wall(29, 21, 30)) << "an equal time stays on the day";
  EXPECT_EQ(s[2].Start, wall(30, 21, 0)) << "an earlier time is the next day";
  // Compared with c on the 30th at 21:00, 9:05 is too early on the 29th and on the 30th, so it
  // moves on two days.
  EXPECT_EQ(s[3].Start, wall(31, 9, 5));
  EXPECT_EQ(s[3].Index, 4);
  EXPECT_EQ(s[3].End, wall(31, 9, 50)) << "45 minutes when none are given";
}

TEST_F(Schedule, WhereTheNightStands) {
  const std::vector<Slot> s = Slots(night(), base::Zone::Local());
  struct Case {
    std::string name;
    base::Time now;
    std::string current, running;
    std::string phase;
    std::string now_act, next_act, target;  // "" for none
    bool due, late;
    int64_t ends_in, starts_in;
  };
  // At 20:10, A's end at 20:40 is 1800 seconds away and B's start at 21:00 is 3000. The paired
  // rows share a moment and differ only in current or running, which shows that these change due,
  // late and target but not the phase.
  const Case cases[] = {
      {"before", wall(29, 19, 0), "", "", "before", "", "A", "", false, false, 0, 3600},
      {"the first changeover", wall(29, 19, 45), "", "", "changeover", "", "A", "A", true, false, 0, 900},
      {"it is under way", wall(29, 19, 45), "", "A", "changeover", "", "A", "", false, false, 0, 900},
      {"A's set", wall(29, 20, 10), "A", "", "set", "A", "B", "", false, false, 1800, 3000},
      {"A's set, nobody set up", wall(29, 20, 10), "", "", "set", "A", "B", "A", true, true, 1800, 3000},
      {"A over, B next", wall(29, 20, 50), "A", "", "changeover", "", "B", "B", true, false, 0, 600},
      {"after midnight", wall(30, 0, 30), "C", "", "set", "C", "", "", false, false, 2700, 0},
      {"after the last set", wall(30, 2, 0), "C", "", "after", "", "", "", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    const Where w = Locate(s, c.now, c.current, c.running);
    EXPECT_EQ(w.Phase, c.phase) << c.name;
    EXPECT_EQ(w.Now ? w.Now->Act.ID : "", c.now_act) << c.name;
    EXPECT_EQ(w.Next ? w.Next->Act.ID : "", c.next_act) << c.name;
    EXPECT_EQ(w.Target ? w.Target->Act.ID : "", c.target) << c.name;
    EXPECT_EQ(w.Due, c.due) << c.name;
    EXPECT_EQ(w.Late, c.late) << c.name;
    EXPECT_EQ(w.EndsIn, c.ends_in) << c.name;
    EXPECT_EQ(w.StartsIn, c.starts_in) << c.name;
  }
  // The fraction is dropped.
  EXPECT_EQ(Locate(s, wall(29, 18, 59).Add(std::chrono::milliseconds(500)), "", "").StartsIn, 3659);
}

// The two nights a year the clock changes, on a European zone's rules:
// 2026-03-29 skips 02:00-03:00, 2026-10-25 shows 02:00-03:00 twice.
TEST(ScheduleClockChanges, SkippedAndRepeatedTimes) {
  // The sign is reversed in this notation: CET-1 is one hour ahead of UTC. Week 5 means the last
  // Sunday of the month.
  testkit::ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    std::string date, start;
    std::string want;  // RFC 3339 in the local zone
  };
  const Case cases[] = {
      {"2026-03-29", "02:30", "2026-03-29T03:30:00+02:00"},  // skipped: the gap later
      {"2026-03-29", "03:30", "2026-03-29T03:30:00+02:00"},
      {"2026-03-29", "01:30", "2026-03-29T01:30:00+01:00"},
      {"2026-10-25", "02:30", "2026-10-25T02:30:00+02:00"},  // twice: the earlier
      {"2026-10-25", "03:30", "2026-10-25T03:30:00+01:00"},
      {"2026-10-25", "01:30", "2026-10-25T01:30:00+02:00"},
  };
  for (const Case& c : cases) {
    Lineup l{.Date = c.date, .Acts = {{.ID = "a", .Start = c.start, .Minutes = 60}}};
    const std::vector<Slot> s = Slots(l, base::Zone::Local());
    ASSERT_EQ(s.size(), 1u);
    // Compared as text with the offset, since 02:30 happens twice on the October night and only
    // +02:00 or +01:00 tells which one was chosen.
    EXPECT_EQ(s[0].Start.FormatRFC3339(), c.want) << c.date << " " << c.start;
  }

  // A set past midnight into the change: 23:30, then 02:30 the next day.
  Lineup spring{.Date = "2026-03-28", .Acts = {{.ID = "a", .Start = "23:30"}, {.ID = "b", .Start = "02:30"}}};
  // 23:30 at +01:00 is 22:30 UTC and the moved 03:30 at +02:00 is 01:30 UTC: three hours, though
  // the wall clock advances four.
  const std::vector<Slot> s = Slots(spring, base::Zone::Local());
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].Start.FormatRFC3339(), "2026-03-29T03:30:00+02:00");
  EXPECT_EQ(s[1].Start.Sub(s[0].Start), std::chrono::hours(3)) << "the hour the clock skips is not counted";
  EXPECT_EQ(s[1].ChangeoverStart.FormatRFC3339(), "2026-03-29T03:15:00+02:00");
}

TEST(ScheduleClockChanges, AFixedZone) {
  Lineup l{.Date = "2026-09-29", .Acts = {{.ID = "a", .Start = "21:00"}}};
  // No ScopedTZ is needed here: a fixed zone skips the search for offsets and doesn't depend on
  // the machine's own zone.
  const std::vector<Slot> s = Slots(l, base::Zone::Fixed(3600));
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Start.FormatRFC3339(), "2026-09-29T21:00:00+01:00");
}

}  // namespace
}  // namespace tovanel::changeover
