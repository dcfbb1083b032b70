/*
 * Checks Countdown and what a store answers from Next, Window and Planned. Services go in through
 * Plan, or as raw text in services.json where a date, a time or the file itself must not read.
 * Next takes its moment from the store's clock, which the tests move through clock_, while Window
 * and Planned are handed theirs as arguments. The order of the Plan calls matters, because Window
 * and Planned walk the services as stored, whereas Next sorts them by date and start.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/serviceplan/service.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/store_test.h"
#include "internal/testkit/zone.h"

namespace tovanel::serviceplan {
namespace {

// The rules of central Europe: the clocks go forward an hour at 02:00 on
// the last Sunday of March (2026-03-29) and back at 03:00 on the last
// Sunday of October (2026-10-25).
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// The zone is looked up at the call, so a test that needs particular clock-change rules must set
// the zone before calling this.
base::Time LocalTime(int month, int day, int hour, int minute) {
  return base::Time::Date(2026, month, day, hour, minute, 0, 0, base::Zone::Local());
}

// At the fixture's offset (+02:00) on its day.
base::Time OnTheDay(int hour, int minute, int64_t nanos = 0) {
  // The offset is counted in seconds: 2 * 3600 = 7200.
  return base::Time::Date(2026, 10, 4, hour, minute, 0, nanos, base::Zone::Fixed(7200));
}

class NextUpTest : public StoreTest {
 protected:
  // A failed ASSERT leaves this helper but not the test that called it, so the test runs on
  // without the service and may report further failures.
  void Plan(const std::string& date, const std::string& title, std::vector<Point> timeline) {
    auto [s, err] = store_.Save(Service{.Date = date, .Title = title, .Timeline = std::move(timeline)});
    ASSERT_FALSE(err) << err.Message();
  }
  // An error from the store is recorded as a failure here and then turned into none, so a test
  // that expects none still fails when the services couldn't be read. The error is touched only
  // when the check fails, as the streamed message isn't evaluated otherwise.
  std::optional<NextUp> NextOne() {
    auto n = store_.Next();
    EXPECT_TRUE(n) << n.error().Message();
    return n ? *n : std::nullopt;
  }
};

// Without a name the kind stands in for it, which is why a countdown text in these tests can read
// "start in 3 days".
Point Kind(const std::string& time, const std::string& kind, const std::string& name = "") {
  return Point{.Time = time, .Name = name.empty() ? kind : name, .Kind = kind};
}

// The cases sit on both sides of each change of form: below 0, at 3600 (one hour) and at 172800
// (48 hours).
TEST(Countdown, FourForms) {
  struct Case {
    int64_t seconds;
    std::string want;
  };
  // Hours aren't wrapped into days below 48 hours: 90000 / 3600 = 25 gives "25:00:00". Days are
  // whole days, rounded down: 259199 / 86400 is still 2, and one second more makes 3.
  const std::vector<Case> cases = {
      {-5, "now"},           {-1, "now"},           {0, "0:00"},           {59, "0:59"},        {61, "1:01"},
      {3599, "59:59"},       {3600, "1:00:00"},     {3661, "1:01:01"},     {90000, "25:00:00"}, {172799, "47:59:59"},
      {172800, "in 2 days"}, {259199, "in 2 days"}, {259200, "in 3 days"},
  };
  for (const auto& c : cases) EXPECT_EQ(Countdown(c.seconds), c.want) << c.seconds;
}

// The clock stays where the fixture put it, half a second past 10:15, so even the end at 10:15 is
// earlier than now and is skipped.
TEST_F(NextUpTest, NothingAhead) {
  EXPECT_EQ(NextOne(), std::nullopt) << "no services";
  Plan("2026-10-04", "Early", {Kind("08:00", "start"), Kind("10:15", "end")});
  Plan("2026-09-27", "Last week", {Kind("10:00", "start")});
  EXPECT_EQ(NextOne(), std::nullopt) << "10:15 has passed by half a second";
}

// At 10:15 the start at 10:00 is behind, and the sermon's moment equals now. Next skips a point
// only when it is strictly earlier, so the sermon still answers with 0 seconds.
TEST_F(NextUpTest, ThePointAheadWithEveryKey) {
  clock_.Set(OnTheDay(10, 15));
  Plan("2026-10-04", "Sunday Worship, Oct 4", {Kind("10:00", "start"), Kind("10:15", "sermon", "Sermon")});
  auto n = NextOne();
  ASSERT_TRUE(n);
  // Comparing the dumped text fixes the names of the keys, their order, and the offset written in
  // "at".
  EXPECT_EQ(base::Json(*n).dump(),
            R"({"service":"Sunday Worship, Oct 4","date":"2026-10-04","point":"Sermon","kind":"sermon",)"
            R"("at":"2026-10-04T10:15:00+02:00","seconds":0,"text":"Sermon 0:00"})")
      << "a point exactly at the clock's moment has not passed";

  // The clock stands at 10:14:59.5, half a second before the sermon. The cast to whole seconds
  // cuts 0.5 down to 0.
  clock_.Set(OnTheDay(10, 14).Add(std::chrono::milliseconds(59500)));
  n = NextOne();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Seconds, 0) << "the fraction dropped";

  // Three days earlier at 10:00 both points are ahead and the start is the sooner one: 3 * 86400 =
  // 259200 seconds.
  clock_.Set(OnTheDay(10, 0).AddDate(0, 0, -3));
  n = NextOne();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Point, "start");
  EXPECT_EQ(n->Seconds, 259200);
  EXPECT_EQ(n->Text, "start in 3 days");
}

// At 10:01 yesterday's service has nothing ahead. Of today's two, the one starting at 10:00 sorts
// before the one starting at 11:00, so its sermon at 10:15 answers, 14 minutes off, although the
// other service's coffee at 10:05 is nearer.
TEST_F(NextUpTest, TheFirstServiceInDateOrderWithAPointAhead) {
  clock_.Set(OnTheDay(10, 1));
  Plan("2026-10-04", "Later start", {Kind("10:05", "other", "Coffee"), Kind("11:00", "start")});
  Plan("2026-10-04", "Earlier start", {Kind("10:00", "start"), Kind("10:15", "sermon")});
  Plan("2026-10-03", "Yesterday", {Kind("10:00", "start")});
  auto n = NextOne();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Service, "Earlier start");
  EXPECT_EQ(n->Point, "sermon");
  EXPECT_EQ(n->Seconds, 14 * 60);
}

TEST_F(NextUpTest, DatesAndTimesThatDontReadArePassedOver) {
  clock_.Set(OnTheDay(9, 0));
  // Written straight into the file, so the odd date and time reach Next without going through
  // Save.
  Write("services.json", R"({"services": [
    {"id": "a", "date": "4 Oct 2026", "title": "No date", "timeline": [{"id": "p1", "time": "10:00", "name": "Start", "kind": "start"}]},
    {"id": "b", "date": "2026-10-04", "title": "Odd times", "timeline": [
      {"id": "p1", "time": "ten", "name": "Start", "kind": "start"},
      {"id": "p2", "time": "9:30", "name": "Doors", "kind": "doors"}]}]})");
  // A date that doesn't read drops the whole service, a time that doesn't read drops just its
  // point. That leaves the doors at 9:30, which is 30 * 60 = 1800 seconds after 9:00.
  auto n = NextOne();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Service, "Odd times");
  EXPECT_EQ(n->Point, "Doors") << "an hour of one digit reads";
  EXPECT_EQ(n->Seconds, 1800);
  // The start of "Odd times" doesn't read, and a service without a readable start has no window.
  EXPECT_FALSE(store_.Window(OnTheDay(10, 0))) << "no window either";
}

// The moment of a point is the wall-clock time of its date, also on the
// day the clocks change: the countdown ends when the clock shows 10:00.
TEST_F(NextUpTest, OnTheDayTheClocksChange) {
  // This has to come before the cases are built, since LocalTime reads the local zone as it is
  // called.
  testkit::ScopedTZ zone(kCentralEurope);
  struct Case {
    std::string what;
    base::Time now;
    std::string date;
    int64_t seconds;
    std::string text, at;
  };
  // In March 00:30 is still +01:00 (23:30 UTC) and 10:00 is +02:00 (08:00 UTC), so 8.5 hours
  // remain although the wall clock moves on by 9.5. In October 00:30 is 22:30 UTC and 10:00 is
  // 09:00 UTC, which makes 10.5 hours. From 22:00 on the eve of the March change the twelve hours
  // on the wall are eleven real ones.
  const std::vector<Case> cases = {
      {"forward an hour at 02:00", LocalTime(3, 29, 0, 30), "2026-03-29", 8 * 3600 + 1800, "Service start 8:30:00",
       "2026-03-29T10:00:00+02:00"},
      {"back an hour at 03:00", LocalTime(10, 25, 0, 30), "2026-10-25", 10 * 3600 + 1800, "Service start 10:30:00",
       "2026-10-25T10:00:00+01:00"},
      {"the day before the change", LocalTime(3, 28, 22, 0), "2026-03-29", 11 * 3600, "Service start 11:00:00",
       "2026-03-29T10:00:00+02:00"},
  };
  for (const auto& c : cases) {
    clock_.Set(c.now);
    Plan(c.date, "Sunday", {Kind("10:00", "start", "Service start"), Kind("11:15", "end")});
    auto n = NextOne();
    ASSERT_TRUE(n) << c.what;
    EXPECT_EQ(n->Seconds, c.seconds) << c.what;
    EXPECT_EQ(n->Text, c.text) << c.what;
    EXPECT_EQ(base::Json(n->At), c.at) << c.what;
    // Deleted by its date, so the third case, which plans 2026-03-29 again, doesn't find the first
    // case's service still there.
    ASSERT_FALSE(store_.Delete(c.date));
  }

  // The window reads the same wall-clock times: on from 10:00 to 11:15.
  Plan("2026-03-29", "Sunday", {Kind("10:00", "start", "Service start"), Kind("11:15", "end")});
  EXPECT_FALSE(store_.Window(LocalTime(3, 29, 9, 59)));
  auto w = store_.Window(LocalTime(3, 29, 10, 0));
  ASSERT_TRUE(w);
  // 10:00 at +02:00 is 08:00 UTC. Ten hours counted from midnight would give 09:00 UTC instead,
  // which the wall clock shows as 11:00 on this day.
  EXPECT_EQ(w->Start.UTC().Format("15:04"), "08:00");
  EXPECT_EQ(w->End.UTC().Format("15:04"), "09:15");
}

TEST_F(NextUpTest, TheWindowOfAServiceThatIsOn) {
  Plan("2026-10-04", "Sunday",
       {Kind("08:30", "call"), Kind("09:00", "start"), Kind("11:15", "end"), Kind("11:30", "shutdown")});
  struct Case {
    std::string what;
    base::Time now;
    bool on;
  };
  // The window includes its start and excludes its end. Both the date and the times of day are
  // read in the zone of the moment passed in: 10:30 at +02:00 is 08:30 UTC, which is before a
  // start at 09:00 UTC.
  const std::vector<Case> cases = {
      {"a minute before", OnTheDay(8, 59), false},
      {"at its exact start", OnTheDay(9, 0), true},
      {"on", OnTheDay(10, 30), true},
      {"just before the end", OnTheDay(11, 14).Add(std::chrono::seconds(59)), true},
      {"at its exact end", OnTheDay(11, 15), false},
      // Read in UTC, the moment's own zone, the service starts at 09:00 UTC.
      {"the same moment in UTC", OnTheDay(10, 30).UTC(), false},
      {"the day after", OnTheDay(10, 0).AddDate(0, 0, 1), false},
  };
  for (const auto& c : cases) {
    auto w = store_.Window(c.now);
    EXPECT_EQ(w.has_value(), c.on) << c.what;
    if (w) {
      // The end is 11:15 and not the shutdown at 11:30, which would count only if no end came
      // after the start.
      EXPECT_EQ(*w, (ServiceWindow{.Start = OnTheDay(9, 0), .End = OnTheDay(11, 15), .Title = "Sunday"})) << c.what;
    }
  }
}

TEST_F(NextUpTest, WhereTheWindowEnds) {
  struct Case {
    std::string what;
    std::vector<Point> timeline;
    std::optional<std::string> end;  // none: never on
  };
  // Window needs an end to call a service on, so a start with neither an end nor a shutdown after
  // it gives none. Ends and shutdowns before the start don't count, and the order in the timeline
  // doesn't put a shutdown ahead of an end.
  const std::vector<Case> cases = {
      {"a start alone", {Kind("09:00", "start")}, std::nullopt},
      {"no end nor shutdown after the start", {Kind("08:00", "shutdown"), Kind("09:00", "start")}, std::nullopt},
      {"an end before the start, then a shutdown",
       {Kind("08:00", "end"), Kind("09:00", "start"), Kind("12:30", "shutdown")},
       "12:30"},
      {"the earliest end after the start",
       {Kind("09:00", "start"), Kind("10:00", "end"), Kind("11:00", "end")},
       "10:00"},
      {"the first start counts", {Kind("09:00", "start"), Kind("09:30", "start"), Kind("09:45", "end")}, "09:45"},
      {"an end beats a shutdown", {Kind("09:00", "start"), Kind("09:50", "shutdown"), Kind("09:55", "end")}, "09:55"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(store_.Save(Service{.Date = "2026-10-04", .Title = c.what, .Timeline = c.timeline}).second);
    // 9:40 lies after the starts and before the earliest expected end, 9:45, so each case that has
    // an end must be on at this moment.
    auto w = store_.Window(OnTheDay(9, 40));
    EXPECT_EQ(w.has_value(), c.end.has_value()) << c.what;
    if (w && c.end) {
      EXPECT_EQ(w->End.Format("15:04"), *c.end) << c.what;
    }
    // Window answers with the first stored service that is on, so one left over would answer for
    // the next case: its end of 12:30 would hide the expected 10:00.
    ASSERT_FALSE(store_.Delete("2026-10-04"));
  }
}

TEST_F(NextUpTest, TwoServicesOnAtOnceAndAnUnreadableFile) {
  Plan("2026-10-04", "Late", {Kind("10:00", "start"), Kind("12:00", "end")});
  Plan("2026-10-04", "Early", {Kind("09:00", "start"), Kind("11:00", "end")});
  // At 10:30 both services are on. Window doesn't sort, so the one saved first wins, though the
  // other started an hour earlier.
  auto w = store_.Window(OnTheDay(10, 30));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Title, "Late") << "the one stored first, whatever the date order";

  // With a file that doesn't decode, Window gives none, just as when nothing is on. Next returns
  // the error: the check is on the result itself, and a plain "nothing ahead" would be a good
  // result holding none.
  Write("services.json", "{");
  EXPECT_FALSE(store_.Window(OnTheDay(10, 30)));
  EXPECT_FALSE(store_.Next()) << "Next says why";
}

TEST_F(NextUpTest, TheServicesPlannedBetweenTwoMoments) {
  Plan("2026-10-04", "Sunday", {Kind("09:00", "start"), Kind("11:15", "end")});
  Plan("2026-10-04", "Evening", {Kind("18:00", "start"), Kind("20:30", "shutdown")});
  // A service with no end is never on for Window, but it is still planned, with a zero End. The
  // one below it has no start and so is left out.
  Plan("2026-10-05", "Open end", {Kind("19:30", "start")});
  Plan("2026-10-06", "No start", {Kind("08:00", "call"), Kind("10:00", "end")});
  const ServiceWindow sunday{.Start = OnTheDay(9, 0), .End = OnTheDay(11, 15), .Title = "Sunday"};
  const ServiceWindow evening{.Start = OnTheDay(18, 0), .End = OnTheDay(20, 30), .Title = "Evening"};
  const ServiceWindow open{.Start = OnTheDay(19, 30).AddDate(0, 0, 1), .End = {}, .Title = "Open end"};
  struct Case {
    std::string what;
    base::Time from, to;
    std::vector<ServiceWindow> want;
  };
  // The start alone decides, from the first moment inclusive to the second exclusive. From 09:00
  // to 18:00 takes Sunday and leaves out the evening that starts at 18:00. From 09:01 Sunday is
  // out, although it runs until 11:15.
  const std::vector<Case> cases = {
      {"the whole week", OnTheDay(0, 0), OnTheDay(0, 0).AddDate(0, 0, 7), {sunday, evening, open}},
      {"from a start, included", OnTheDay(9, 0), OnTheDay(18, 0), {sunday}},
      {"after the first had started", OnTheDay(9, 1), OnTheDay(23, 0), {evening}},
      {"nothing planned then", OnTheDay(0, 0).AddDate(0, 0, 2), OnTheDay(0, 0).AddDate(0, 0, 9), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(store_.Planned(c.from, c.to), c.want) << c.what;

  // A file that doesn't decode gives an empty list and no error, so the caller can't tell it from
  // a week without services.
  Write("services.json", "{");
  EXPECT_TRUE(store_.Planned(OnTheDay(0, 0), OnTheDay(0, 0).AddDate(0, 0, 7)).empty());
}

}  // namespace
}  // namespace tovanel::serviceplan
