/*
 * Pins down the log's report, its JSON form and its size limit. The lateness cases build their
 * times at a fixed UTC+1 and pass that same zone to MakeReport, so their results do not hang on
 * the computer's zone; one test sets the local zone itself to cover the default. Expected seconds
 * are literals, many of them at the half-second and 60-second edges where rounding and counting
 * change.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/cues/log.h"
#include "internal/testkit/zone.h"

namespace tovanel::cues {
namespace {

using namespace std::chrono_literals;

const base::Zone kPlus1 = base::Zone::Fixed(3600);

// A moment on 8 March 2026 at UTC+1, ms milliseconds after h:m.
base::Time On8March(int h, int m, int64_t ms = 0) {
  // A negative ms gives a moment before h:m: On8March(10, 0, -60'500) is 09:58:59.5.
  return base::Time::Date(2026, 3, 8, h, m, 0, 0, kPlus1).Add(std::chrono::milliseconds(ms));
}

TEST(CueLog, LateAndEarlyAgainstThePlan) {
  // A case with a late value expects exactly one of the three counts to be 1; without one, all
  // three are 0.
  struct Case {
    std::string what;
    std::string planned;
    std::string date;
    base::Time at;
    std::optional<int64_t> late;  // absent when the planned time is not placed
    int on_time, late_n, early;
  };
  const Case cases[] = {
      {"60 s after is on time", "10:00", "2026-03-08", On8March(10, 0, 60'000), 60, 1, 0, 0},
      {"61 s after is late", "10:00", "2026-03-08", On8March(10, 0, 61'000), 61, 0, 1, 0},
      {"60.5 s before rounds to -61, early", "10:00", "2026-03-08", On8March(10, 0, -60'500), -61, 0, 0, 1},
      {"60.5 s after rounds to 61, late", "10:00", "2026-03-08", On8March(10, 0, 60'500), 61, 0, 1, 0},
      {"59.5 s before rounds to -60, on time", "10:00", "2026-03-08", On8March(10, 0, -59'500), -60, 1, 0, 0},
      {"60.4 s after rounds to 60", "10:00", "2026-03-08", On8March(10, 0, 60'400), 60, 1, 0, 0},
      {"on the dot keeps its 0", "9:05", "2026-03-08", On8March(9, 5), 0, 1, 0, 0},
      {"a two-digit early hour", "09:05", "2026-03-08", On8March(9, 5, 1'000), 1, 1, 0, 0},
      {"midnight", "0:00", "2026-03-08", On8March(0, 0), 0, 1, 0, 0},
      {"24:00 is no time", "24:00", "2026-03-08", On8March(10, 0), std::nullopt, 0, 0, 0},
      {"one-digit minutes", "9:5", "2026-03-08", On8March(9, 5), std::nullopt, 0, 0, 0},
      {"minutes past 59", "9:60", "2026-03-08", On8March(9, 5), std::nullopt, 0, 0, 0},
      {"text after the time", "9:05 am", "2026-03-08", On8March(9, 5), std::nullopt, 0, 0, 0},
      {"no date", "9:05", "", On8March(9, 5), std::nullopt, 0, 0, 0},
      {"a one-digit month", "9:05", "2026-3-08", On8March(9, 5), std::nullopt, 0, 0, 0},
      {"a day the month lacks", "9:05", "2026-02-30", On8March(9, 5), std::nullopt, 0, 0, 0},
      {"no planned time", "", "2026-03-08", On8March(9, 5), std::nullopt, 0, 0, 0},
  };
  // Each case is a log of one line, so the report's counts are that row's own verdict.
  for (const auto& c : cases) {
    Report r = MakeReport({{.At = c.at, .ID = "p1", .Name = "Welcome", .Kind = "anchor", .How = "go", .Planned = c.planned}},
                          c.date, kPlus1);
    ASSERT_EQ(r.Rows.size(), 1u) << c.what;
    EXPECT_EQ(r.Rows[0].LateSec, c.late) << c.what;
    // PlannedAt and LateSec must come and go together, and the row keeps the planned text even
    // when it could not be placed.
    EXPECT_EQ(r.Rows[0].PlannedAt.has_value(), c.late.has_value()) << c.what;
    EXPECT_EQ(r.Rows[0].Planned, c.planned) << c.what;
    EXPECT_EQ(r.OnTime, c.on_time) << c.what;
    EXPECT_EQ(r.Late, c.late_n) << c.what;
    EXPECT_EQ(r.Early, c.early) << c.what;
    EXPECT_EQ(r.Anchors, r.OnTime + r.Late + r.Early) << c.what;
  }
  Report r = MakeReport({{.At = On8March(9, 6), .Planned = "9:05"}}, "2026-03-08", kPlus1);
  ASSERT_TRUE(r.Rows[0].PlannedAt);
  EXPECT_EQ(r.Rows[0].PlannedAt->FormatRFC3339(), "2026-03-08T09:05:00+01:00");
}

TEST(CueLog, RowsKeepTheLogsOrder) {
  // The third line's time lies before the second's, and just the first and last lines have a
  // planned time.
  const std::vector<LogEntry> log = {
      {.At = On8March(10, 0), .ID = "c1", .Name = "Welcome", .Kind = "anchor", .How = "go", .Planned = "10:00"},
      {.At = On8March(10, 4, 500), .ID = "c2", .Name = "Song 1", .Kind = "cue", .How = "go", .Entry = 7},
      {.At = On8March(10, 2), .ID = "c1", .Name = "Welcome", .Kind = "cue", .How = "back", .TookBack = {7}},
      {.At = On8March(10, 9, 29'500), .ID = "c3", .Name = "Prayer", .Kind = "anchor", .How = "jump", .Planned = "10:05"},
  };
  Report r = MakeReport(log, "2026-03-08", kPlus1);
  ASSERT_EQ(r.Rows.size(), 4u);
  std::vector<std::optional<int64_t>> lasted;
  for (size_t i = 0; i < r.Rows.size(); ++i) {
    // The cast compares the log's part of the row alone, without the three fields that the report
    // adds.
    EXPECT_EQ(static_cast<const LogEntry&>(r.Rows[i]), log[i]);
    lasted.push_back(r.Rows[i].LastedSec);
  }
  // 4 min 0.5 s rounds up; going back in time gives a negative length; the
  // last row has none.
  EXPECT_EQ(lasted, (std::vector<std::optional<int64_t>>{241, -121, 450, std::nullopt}));
  EXPECT_EQ(r.Started, log.front().At);
  EXPECT_EQ(r.Ended, log.back().At);
  // 10:09:29.5 against 10:05 is 269.5 s, which rounds to 270.
  EXPECT_EQ(r.Rows[3].LateSec, 270);
  // Lines without a planned time are in no count, so four rows give two anchors.
  EXPECT_EQ((std::vector<int64_t>{r.Anchors, r.OnTime, r.Late, r.Early}), (std::vector<int64_t>{2, 1, 1, 0}));

  // A single line is both first and last, and has no next line to measure to.
  Report one = MakeReport({log[1]}, "", std::nullopt);
  EXPECT_EQ(one.Started, one.Ended);
  EXPECT_FALSE(one.Rows[0].LastedSec);
}

TEST(CueLog, AnEmptyLog) {
  Report r = MakeReport({}, "2026-03-08", kPlus1);
  EXPECT_TRUE(r.Rows.empty());
  EXPECT_FALSE(r.Started);
  EXPECT_FALSE(r.Ended);
  // The absent start and end are left out, while the rows and counts are written even when empty
  // or 0, as their fields lack kOmitEmpty.
  EXPECT_EQ(base::Json(r).dump(), R"({"rows":[],"anchors":0,"on_time":0,"late":0,"early":0})");
}

TEST(CueLog, PlannedTimesInTheLocalZone) {
  // A POSIX zone rule: one hour ahead of UTC, and two from the last Sunday of March to the last
  // Sunday of October.
  testkit::ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // Summer time: 20:00 on 1 July is 18:00 UTC.
  const base::Time at = base::Time::Date(2026, 7, 1, 18, 0, 30, 0);
  const std::vector<LogEntry> log = {{.At = at, .Planned = "20:00"}};
  // An absent zone and an explicit local one must give the same result.
  for (const auto& zone : {std::optional<base::Zone>(), std::optional<base::Zone>(base::Zone::Local())}) {
    Report r = MakeReport(log, "2026-07-01", zone);
    EXPECT_EQ(r.Rows[0].LateSec, 30);
    ASSERT_TRUE(r.Rows[0].PlannedAt);
    EXPECT_EQ(r.Rows[0].PlannedAt->Unix(), at.Unix() - 30);
  }
  // Read as UTC, 20:00 falls two hours later than in summer time, so the same line is 7170 s
  // early.
  EXPECT_EQ(MakeReport(log, "2026-07-01", base::Zone::UTC()).Rows[0].LateSec, -7200 + 30);
}

TEST(CueLog, JSON) {
  const LogEntry e{.At = base::Time::Date(2026, 3, 8, 9, 5, 0, 250'000'000), .ID = "c1", .Name = "Welcome",
                   .Kind = "anchor", .How = "go"};
  // The empty fields marked kOmitEmpty drop out, and 250,000,000 ns prints as .25.
  EXPECT_EQ(base::Json(e).dump(),
            R"({"at":"2026-03-08T09:05:00.25Z","id":"c1","name":"Welcome","kind":"anchor","how":"go"})");
  const LogEntry full{.At = base::Time::Date(2026, 3, 8, 9, 5, 0, 0), .ID = "c1", .Name = "Welcome", .Kind = "cue",
                      .How = "back", .Section = "Worship", .Planned = "9:05", .Entry = 12, .Who = "Ana",
                      .TookBack = {10, 11}};
  const char* text =
      R"({"at":"2026-03-08T09:05:00Z","id":"c1","name":"Welcome","kind":"cue","how":"back","section":"Worship",)"
      R"("planned":"9:05","entry":12,"who":"Ana","took_back":[10,11]})";
  EXPECT_EQ(base::MarshalJSON(base::Json(full)).value_or(""), text);
  auto back = base::DecodeJSON<LogEntry>(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, full);

  // The line came at its planned 9:05 and its copy follows at the same instant, so late_s and
  // lasted_s are both 0. They must still be written, since a present 0 is not an absent value.
  Report r = MakeReport({full, full}, "2026-03-08", base::Zone::UTC());
  // The row's JSON is the entry's with the closing brace cut off and the row's own fields added.
  EXPECT_EQ(base::Json(r.Rows[0]).dump(),
            std::string(text).substr(0, std::string(text).size() - 1) +
                R"(,"planned_at":"2026-03-08T09:05:00Z","late_s":0,"lasted_s":0})");
}

TEST(CueLog, AppendKeepsTheNewest500) {
  std::vector<LogEntry> log;
  // The limit is reached but not passed here, so c1 must still be there.
  for (int i = 1; i <= 500; ++i) log = Append(std::move(log), {.ID = "c" + std::to_string(i)});
  ASSERT_EQ(log.size(), 500u);
  EXPECT_EQ(log.front().ID, "c1");
  // One line over the limit pushes out exactly one, the oldest.
  log = Append(std::move(log), {.ID = "c501"});
  ASSERT_EQ(log.size(), 500u);
  EXPECT_EQ(log.front().ID, "c2");
  EXPECT_EQ(log.back().ID, "c501");
}

}  // namespace
}  // namespace tovanel::cues
