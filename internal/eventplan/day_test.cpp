/*
 * Drives one EventStore through the day of an event and checks both what its calls return and the
 * JSON left on disk. Most tests save events built by On, change them through store_, then compare
 * File() or FileJSON(), so that an unwanted write shows as well as a wrong one. The done list and
 * the cue log are two records of one mark and are checked together. Times come from the fixture's
 * clock_, which stands at 19:31:07.8 (+02:00) until a test advances it, so the expected log lines
 * and lateness hang on that moment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/store_test.h"

namespace tovanel::eventplan {
namespace {

TEST_F(EventStoreTest, MarkingDoneLogsTheSegmentOnce) {
  const Event e = Saved(On("2026-10-17", {"19:30", "20:00"}));
  // Marked out of running order on purpose: the done list must read s2, s1, which a list sorted by
  // id or by time would not.
  ASSERT_FALSE(store_.MarkDone(e.ID, "s2"));
  ASSERT_FALSE(store_.MarkDone(e.ID, "s1"));
  const std::string before = File();
  EXPECT_EQ(store_.MarkDone(e.ID, "s1").Message(), "that segment was done already");
  EXPECT_EQ(File(), before) << "nothing written";

  const base::Json j = FileJSON();
  EXPECT_EQ(j["done"][e.ID], base::Json::parse(R"(["s2","s1"])")) << "in the order done";
  ASSERT_EQ(j["logs"][e.ID].size(), 2u) << "no second line";
  // Marked at 19:31:07.8 (+02:00): cut to the second, in UTC.
  EXPECT_EQ(j["logs"][e.ID][1], base::Json::parse(R"({"at":"2026-10-17T17:31:07Z","id":"s1","name":"Part at 19:30",
    "kind":"anchor","how":"prompt","planned":"19:30"})"));
}

TEST_F(EventStoreTest, UnmarkingTakesBackOnlyThatSegmentAndItsLine) {
  const Event e = Saved(On("2026-10-17", {"19:30", "20:00"}));
  ASSERT_FALSE(store_.MarkDone(e.ID, "s1"));
  ASSERT_FALSE(store_.MarkDone(e.ID, "s2"));
  ASSERT_FALSE(store_.UnmarkDone(e.ID, "s2"));
  base::Json j = FileJSON();
  EXPECT_EQ(j["done"][e.ID], base::Json::parse(R"(["s1"])"));
  ASSERT_EQ(j["logs"][e.ID].size(), 1u);
  EXPECT_EQ(j["logs"][e.ID][0]["id"], "s1");
  ASSERT_FALSE(store_.MarkDone(e.ID, "s2")) << "it can be done again";

  const std::string before = File();
  ASSERT_FALSE(store_.UnmarkDone(e.ID, "s9"));
  // One id that was never marked and one event with no done list at all: both succeed without an
  // error, and the file keeps its exact text.
  ASSERT_FALSE(store_.UnmarkDone("2026-12-24", "s1"));
  EXPECT_EQ(File(), before) << "nothing to take back writes nothing";

  ASSERT_FALSE(store_.UnmarkDone(e.ID, "s1"));
  ASSERT_FALSE(store_.UnmarkDone(e.ID, "s2"));
  j = FileJSON();
  // With its last id taken back, the event's key leaves "done" instead of staying as an empty
  // list, and "logs" goes from the file altogether.
  EXPECT_FALSE(j["done"].contains(e.ID));
  EXPECT_FALSE(j.contains("logs"));
}

// A GO's claim: in memory until the next write, refused a second time,
// and taken back like a mark.
TEST_F(EventStoreTest, AClaimIsWrittenWithTheNextChange) {
  const Event e = Saved(On("2026-10-17", {"19:30", "20:00"}));
  const std::string before = File();
  ASSERT_FALSE(store_.ClaimDone(e.ID, "s1"));
  EXPECT_EQ(File(), before) << "nothing written yet";
  // The claim counts at once although the file doesn't show it: a second claim is refused with
  // ErrDoneAlready, and Today already lists s1.
  EXPECT_TRUE(base::Is(store_.ClaimDone(e.ID, "s1"), ErrDoneAlready));
  EXPECT_EQ((*store_.Today("2026-10-17"))->Done, std::vector<std::string>{"s1"});

  // A change that alters nothing still writes the file, and that write carries the pending claim
  // along with its log line.
  ASSERT_FALSE(store_.UpdateLive([](Live&) {}).second);
  base::Json j = FileJSON();
  EXPECT_EQ(j["done"][e.ID], base::Json::parse(R"(["s1"])"));
  ASSERT_EQ(j["logs"][e.ID].size(), 1u);
  EXPECT_EQ(j["logs"][e.ID][0]["at"], "2026-10-17T17:31:07Z") << "the time of the claim";

  // No write comes between this claim and its removal, so s2 must vanish from memory while s1,
  // already in the file, stays.
  ASSERT_FALSE(store_.ClaimDone(e.ID, "s2"));
  ASSERT_FALSE(store_.UnmarkDone(e.ID, "s2"));
  j = FileJSON();
  EXPECT_EQ(j["done"][e.ID], base::Json::parse(R"(["s1"])")) << "the claim taken back, the mark kept";
  EXPECT_EQ(j["logs"][e.ID].size(), 1u);
}

TEST_F(EventStoreTest, MarkingDoneWithoutTheEventOrItsSegment) {
  const Event e = Saved(On("2026-10-17", {"19:30"}));
  ASSERT_FALSE(store_.MarkDone("2026-12-24", "s1"));
  // A mark isn't checked against the events: the id goes into "done" under whatever event id was
  // given. The log line needs the segment's name and planned time, so none is made here.
  ASSERT_FALSE(store_.MarkDone(e.ID, "s7"));
  const base::Json j = FileJSON();
  EXPECT_EQ(j["done"], base::Json::parse(R"({"2026-10-17":["s7"],"2026-12-24":["s1"]})"));
  EXPECT_FALSE(j.contains("logs")) << "no line for a segment or an event that isn't there";
}

TEST_F(EventStoreTest, TheCueLogKeepsItsNewest500) {
  base::Json log = base::Json::array();
  for (int i = 0; i < 500; ++i) {
    // One line a second: i = 0 gives 16:00:00 and i = 499 gives 16:08:19. All lie before the
    // clock's 17:31:07 UTC, so the new mark belongs at the end.
    log.push_back({{"at", fmt::format("2026-10-17T16:{:02}:{:02}Z", i / 60, i % 60)},
                   {"id", "s1"},
                   {"name", "Walk-in"},
                   {"kind", "anchor"},
                   {"how", "prompt"}});
  }
  // The brace depth matters: a list of pairs that each start with a string becomes a JSON object,
  // and one more pair of braces round it makes an array of one. "events" and "segments" both need
  // that extra level.
  base::Json file = {{"events",
                      {{{"id", "2026-10-17"},
                        {"date", "2026-10-17"},
                        {"title", "Gala"},
                        {"segments", {{{"id", "s2"}, {"time", "19:30"}, {"name", "Toasts"}}}},
                        {"rev", 1}}}},
                     {"logs", {{"2026-10-17", log}}}};
  Write("events.json", file.dump());
  ASSERT_FALSE(store_.MarkDone("2026-10-17", "s2"));
  auto report = store_.Log("2026-10-17");
  ASSERT_TRUE(report);
  const auto& rows = report->Report.Rows;
  // 500 lines and the new one make 501, so the line of 16:00:00 drops out and 16:00:01 comes
  // first.
  ASSERT_EQ(rows.size(), 500u);
  EXPECT_EQ(rows.front().At, base::Time::Date(2026, 10, 17, 16, 0, 1, 0)) << "the oldest one gone";
  EXPECT_EQ(rows.back().Name, "Toasts");
}

TEST_F(EventStoreTest, TodayTable) {
  // Two events on the day: the morning one all done, the evening one not.
  const Event morning = Saved(On("2026-10-17", {"09:00", "10:00"}));
  const Event evening = Saved(On("2026-10-17", {"18:00", "19:00", "20:00"}));
  const Event empty = Saved(On("2026-10-17"));
  Saved(On("2026-10-18", {"09:00"}));
  ASSERT_FALSE(store_.MarkDone(morning.ID, "s1"));
  ASSERT_FALSE(store_.MarkDone(morning.ID, "s2"));

  auto day = store_.Today("2026-10-17");
  // Two questions in one: whether the store could be read, and whether the day has an event. The
  // 19th below passes the first and fails the second.
  ASSERT_TRUE(day && *day);
  EXPECT_EQ((*day)->Event.ID, evening.ID) << "the empty one counts as done, the morning one is done";
  EXPECT_TRUE((*day)->Done.empty());

  // A done id of a segment since removed still counts.
  ASSERT_FALSE(store_.MarkDone(evening.ID, "s1"));
  ASSERT_FALSE(store_.MarkDone(evening.ID, "s2"));
  // The evening event has only s1 to s3, so s9 names none of its segments; Today still hands it
  // back in Done, in the order marked.
  ASSERT_FALSE(store_.MarkDone(evening.ID, "s9"));
  day = store_.Today("2026-10-17");
  ASSERT_TRUE(day && *day);
  EXPECT_EQ((*day)->Event.ID, evening.ID) << "all done: the last of the day";
  EXPECT_EQ((*day)->Done, (std::vector<std::string>{"s1", "s2", "s9"}));
  EXPECT_EQ((*day)->Event.Start(), "18:00");
  (void)empty;

  auto none = store_.Today("2026-10-19");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(EventStoreTest, ResetDoneClearsTheListAndTheLog) {
  const Event e = Saved(On("2026-10-17", {"19:30"}));
  ASSERT_FALSE(store_.MarkDone(e.ID, "s1"));
  // Gives the file a live state, so that the reset can be seen to leave it alone.
  ASSERT_FALSE(store_.UpdateLive([](Live& l) { l.Automix = true; }).second);
  ASSERT_FALSE(store_.ResetDone(e.ID));
  const base::Json j = FileJSON();
  EXPECT_EQ(j["done"], base::Json::object());
  EXPECT_FALSE(j.contains("logs"));
  EXPECT_EQ(j["live"], base::Json::parse(R"({"automix":true})")) << "the live state stays";

  std::filesystem::remove(store_.File);
  // A new Store on the same path, with the file gone, has nothing to clear. ResetDone writes all
  // the same, unlike UnmarkDone, which leaves the file alone when there is nothing to take back.
  Store fresh;
  fresh.File = store_.File;
  ASSERT_FALSE(fresh.ResetDone(e.ID));
  EXPECT_TRUE(testkit::Exists(store_.File)) << "written even with nothing to clear";
}

TEST_F(EventStoreTest, TheLogAsAReport) {
  const Event e = Saved(On("2026-10-17", {"19:30", "19:45"}));
  ASSERT_FALSE(store_.MarkDone(e.ID, "s1"));  // 19:31:07 at +02:00
  clock_.Advance(std::chrono::minutes(20));
  ASSERT_FALSE(store_.MarkDone(e.ID, "s2"));  // 19:51:07
  auto log = store_.Log(e.ID);
  ASSERT_TRUE(log) << log.error().Message();
  EXPECT_EQ(log->Date, "2026-10-17");
  ASSERT_EQ(log->Report.Rows.size(), 2u);
  // The planned times are read in the zone of the store's clock.
  EXPECT_EQ(log->Report.Rows[0].LateSec, 67);
  // A row lasts until the next mark: 19:31:07 to 19:51:07 is 1200 seconds. Lateness is the mark
  // less the planned time: 19:31:07 - 19:30 = 67 and 19:51:07 - 19:45 = 367.
  EXPECT_EQ(log->Report.Rows[0].LastedSec, 1200);
  EXPECT_EQ(log->Report.Rows[1].LateSec, 367);
  EXPECT_EQ(log->Report.Anchors, 2);
  EXPECT_EQ(log->Report.Late, 2);

  ASSERT_FALSE(store_.Delete(e.ID));
  auto orphan = store_.Log(e.ID);
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->Date, "") << "no event has the id";
  ASSERT_EQ(orphan->Report.Rows.size(), 2u) << "its cue log stays in the file";
  EXPECT_FALSE(orphan->Report.Rows[0].PlannedAt) << "no date, no planned times";
  auto nothing = store_.Log("2026-12-24");
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->Report.Rows.empty());
}

TEST_F(EventStoreTest, SettingsTable) {
  auto before = store_.Settings();
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, (Settings{.DuckDB = -12, .TalkOver = true}));
  // Reading the defaults must not create the file.
  EXPECT_FALSE(testkit::Exists(store_.File));

  struct Case {
    double db;
    bool ok;
  };
  // Both ends of the range, -30 and -3, are allowed. NaN needs its own case because every ordered
  // comparison with it is false: a check that only asks whether the value is below -30 or above -3
  // would let it in. -12.5 has to stay the last accepted value, since the end of the test expects
  // it.
  const Case cases[] = {
      {-30, true},  {-3, true}, {-12.5, true},         {-2.5, false},
      {-31, false}, {6, false}, {std::nan(""), false}, {-std::numeric_limits<double>::infinity(), false}};
  for (const auto& c : cases) {
    auto [got, err] = store_.SetSettings({.DuckDB = c.db, .TalkOver = false});
    if (c.ok) {
      EXPECT_FALSE(err) << c.db;
      EXPECT_EQ(got.DuckDB, c.db);
      EXPECT_EQ(FileJSON()["settings"]["duck_db"], c.db);
    } else {
      EXPECT_EQ(err.Message(), "the music ducks by 3 to 30 dB") << c.db;
    }
  }
  auto after = store_.Settings();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (Settings{.DuckDB = -12.5, .TalkOver = false})) << "the last one stored";
}

TEST_F(EventStoreTest, LiveStateAndItsEmptyMaps) {
  auto [live, err] = store_.UpdateLive([](Live& l) {
    // A level of 0 is a real value to go back to, so the entry is kept: what counts as empty is
    // the map, not the number in it.
    l.Ducked = {{"/ch/39/fdr", -10}, {"/ch/40/fdr", 0}};
    l.Muted["/ch/1/mute"] = 0;
    l.TrimBase["/ch/3"] = 12.5;
  });
  ASSERT_FALSE(err);
  EXPECT_TRUE(live.Ducking());
  EXPECT_EQ(FileJSON()["live"], base::Json::parse(R"({"ducked":{"/ch/39/fdr":-10,"/ch/40/fdr":0},
    "muted":{"/ch/1/mute":0},"trim_base":{"/ch/3":12.5}})"));

  // The change works on a copy: the stored state is untouched until it returns.
  auto [after, err2] = store_.UpdateLive([&](Live& l) {
    auto stored = live;
    l.Ducked.erase("/ch/39/fdr");
    l.Ducked.erase("/ch/40/fdr");
    l.Muted.clear();
    EXPECT_EQ(stored.Ducked.size(), 2u);
  });
  ASSERT_FALSE(err2);
  EXPECT_FALSE(after.Ducking());
  EXPECT_EQ(FileJSON()["live"], base::Json::parse(R"({"trim_base":{"/ch/3":12.5}})")) << "the empty maps are gone";
  // The returned state goes through the same to_json as the file, so a caller who serialises it
  // sees no empty "ducked" either.
  const base::Json returned = after;
  EXPECT_FALSE(returned.contains("ducked"));

  auto copy = store_.Live();
  ASSERT_TRUE(copy);
  copy->TrimBase["/ch/4"] = 1;
  EXPECT_EQ(store_.Live()->TrimBase.size(), 1u) << "a copy";
}

TEST_F(EventStoreTest, PlannedTimesTable) {
  const base::Zone zone = base::Zone::Fixed(7200);
  auto at = [&](int day, int hour, int minute) { return base::Time::Date(2026, 10, day, hour, minute, 0, 0, zone); };
  Event wedding = On("2026-10-17", {"14:00", "16:30", "22:00"});
  wedding.Title = "The Miller wedding";
  Saved(wedding);
  Saved(On("2026-10-18", {"09:00"}));
  // Has no segment and so no start: it appears in no row, not even in the week around it.
  Saved(On("2026-10-20"));
  Saved(On("2026-10-25", {"10:00", "11:00"}));

  struct Row {
    std::string name;
    base::Time from, to;
    std::vector<std::string> want;  // title, start, end ("-" for none)
  };
  auto show = [](const EventTimes& e) {
    // The layout is written as the reference time 2006-01-02 15:04, as in Go. End is the start of
    // the last segment, and zero when there is only one, shown as "-".
    return e.Title + " " + e.Start.Format("2006-01-02 15:04") + " " +
           (e.End.IsZero() ? std::string("-") : e.End.Format("15:04"));
  };
  // The range takes from and leaves out to, and looks only at an event's first segment. From 15:00
  // on the 17th the wedding is left out although it runs until 22:00, and the 09:00 party is left
  // out when to is 09:00 on the 18th.
  const std::vector<Row> rows = {
      {"the week around", at(17, 0, 0), at(26, 0, 0),
       {"The Miller wedding 2026-10-17 14:00 22:00", "Party 2026-10-18 09:00 -", "Party 2026-10-25 10:00 11:00"}},
      {"a start at from counts", at(17, 14, 0), at(18, 0, 0), {"The Miller wedding 2026-10-17 14:00 22:00"}},
      {"a start at to does not", at(17, 15, 0), at(18, 9, 0), {}},
      {"read by its first segment", at(17, 15, 0), at(19, 0, 0), {"Party 2026-10-18 09:00 -"}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> got;
    for (const auto& e : store_.Planned(row.from, row.to)) got.push_back(show(e));
    EXPECT_EQ(got, row.want) << row.name;
  }

  // Planned returns a plain list with no room for an error, so a broken file looks the same as an
  // empty calendar.
  Replace("{not json");
  EXPECT_TRUE(store_.Planned(at(17, 0, 0), at(26, 0, 0)).empty()) << "a file that can't be read";
}

TEST_F(EventStoreTest, RunningTable) {
  Event wedding = On("2026-10-17", {"14:00", "16:30"});
  wedding.Title = "The \"Miller\" wedding";
  const Event saved = Saved(wedding);
  const base::Time now = clock_.Now();

  EXPECT_EQ(RunningAt(store_, now), "") << "nothing started";
  ASSERT_FALSE(store_.MarkDone(saved.ID, "s1"));
  // Running means that some segments are done but not all: here one of two. The title is put in
  // quotes, and its own quotes are escaped with a backslash.
  EXPECT_EQ(RunningAt(store_, now), "\"The \\\"Miller\\\" wedding\" is running");
  EXPECT_EQ(RunningAt(store_, now.Add(std::chrono::hours(24))), "") << "another day";
  ASSERT_FALSE(store_.MarkDone(saved.ID, "s2"));
  EXPECT_EQ(RunningAt(store_, now), "") << "every segment done";
  Replace("{not json");
  EXPECT_EQ(RunningAt(store_, now), "") << "a file that can't be read";
}

}  // namespace
}  // namespace tovanel::eventplan
