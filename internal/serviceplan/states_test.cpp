/*
 * Checks the live states in golive.json and the questions that combine them with services.json:
 * which service a date runs, which one the Go panel shows, and whether either file has changed.
 * The tests change states through UpdateState or write the files behind the store's back, then ask
 * the store again or read the disk. That way they see both what the store answers and what it
 * wrote. The later fixture builds on the first with two years of services and states, and the last
 * test compares the shortened state a move reads with the whole one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/golive/live/state.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/store_test.h"

namespace tovanel::serviceplan {
namespace {

using golive::live::Pos;
using golive::live::ServiceState;

// Reads golive.json from the disk, not through the store, so a test sees what was really written.
class LiveStateTest : public StoreTest {
 protected:
  // Answers "" for a missing file, which StateJSON can't parse; a test that may have no file
  // should compare the text or ask whether it exists.
  std::string StateText() const { return testkit::Exists(Path("golive.json")) ? Read("golive.json") : ""; }
  base::Json StateJSON() const { return base::Json::parse(StateText()); }
  std::vector<std::string> StateIDs() const {
    std::vector<std::string> out;
    const base::Json j = StateJSON();
    for (const auto& [id, _] : j.at("states").items()) out.push_back(id);
    return out;
  }
  // Stores a service on the date; start, when given, is the time of its
  // "start" point.
  Service Planned(const std::string& date, const std::string& title, const std::string& start = "",
                  const std::string& kind = "") {
    // A kind brings a For of "x", which names no service in these tests. Without a start the
    // timeline stays empty, and the service then sorts first within its date.
    Service s{.Kind = kind, .For = kind.empty() ? "" : "x", .Date = date, .Title = title};
    if (!start.empty()) s.Timeline = {Point{.Time = start, .Name = "Start", .Kind = "start"}};
    auto [saved, err] = store_.Save(s);
    EXPECT_FALSE(err) << err.Message();
    return saved;
  }
  void Finish(const std::string& id) {
    // UpdateState makes the state if the id has none, so a service can be finished here without
    // ever having been started.
    ASSERT_TRUE(store_.UpdateState(id, [](ServiceState& st) { st.Finished = true; }).has_value());
  }
};

TEST_F(LiveStateTest, NotStartedIsTheEmptyState) {
  // State looks the id up without adding it, so asking about an unknown service answers an empty
  // state and leaves no entry or file behind.
  auto st = store_.State("2026-10-04");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(*st, ServiceState{});
  EXPECT_EQ(base::Json(*st).dump(), R"({"done_points":[]})") << "done points always a list, nothing else";
  EXPECT_FALSE(testkit::Exists(Path("golive.json"))) << "nothing written";
}

TEST_F(LiveStateTest, TheFile) {
  auto st = store_.UpdateState("2026-10-04", [](ServiceState& s) {
    s.StartedAt = base::Time::Date(2026, 10, 4, 9, 58, 12, 0);
    s.DonePoints = {"p1"};
    s.At = "p1";
  });
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(st->At, "p1");
  // This id is changed second but comes first in the file, because the states are held in a map
  // sorted by id.
  ASSERT_TRUE(store_.UpdateState("2026-09-27", [](ServiceState& s) { s.Finished = true; }).has_value());
  // A change that empties the done points stores an empty list.
  ASSERT_TRUE(store_.UpdateState("2026-10-04", [](ServiceState& s) { s.DonePoints.clear(); }).has_value());

  // Fields at their empty value are left out, such as "finished" in the running state, while
  // done_points is written even when empty.
  EXPECT_EQ(StateText(), R"({
  "states": {
    "2026-09-27": {
      "done_points": [],
      "finished": true
    },
    "2026-10-04": {
      "started_at": "2026-10-04T09:58:12Z",
      "done_points": [],
      "at": "p1"
    }
  }
})") << "ids in order, two-space indent, no final newline";
  EXPECT_EQ(Mode(Path("golive.json")), 0640u);
  EXPECT_FALSE(testkit::Exists(Path("golive.json.tmp")));

  // Reads the time back from the file's text form, and shows that a state with a start time and a
  // position, not finished, counts as running and on GO.
  auto read = store_.State("2026-10-04");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->StartedAt, base::Time::Date(2026, 10, 4, 9, 58, 12, 0));
  EXPECT_TRUE(read->Running());
  EXPECT_TRUE(read->OnGO());
}

TEST_F(LiveStateTest, EveryOperationReadsTheFileAfresh) {
  ASSERT_TRUE(store_.UpdateState("a", [](ServiceState& s) { s.At = "p1"; }).has_value());
  // Changes the file behind the store, which still holds "p1" from its own write. An answer of
  // "p1" below would mean the store trusted its memory over the disk.
  Write("golive.json", R"({"states": {"a": {"at": "p9", "done_points": null}}})");
  auto st = store_.State("a");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->At, "p9");
  EXPECT_EQ(base::Json(*st).at("done_points"), base::Json::array()) << "null read as no done points";

  Write("golive.json", R"({"states": null})");
  auto none = store_.State("a");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ServiceState{});
  // A change that does nothing still stores an entry for its id. "a" must not come back from
  // memory either: the file said there were no states, so "b" stands alone.
  ASSERT_TRUE(store_.UpdateState("b", [](ServiceState&) {}).has_value());
  EXPECT_EQ(StateIDs(), (std::vector<std::string>{"b"}));

  Write("golive.json", R"({})");
  ASSERT_TRUE(store_.State("a").has_value()) << "no states key: no states";
}

TEST_F(LiveStateTest, AMalformedFileIsNeverWrittenOver) {
  Write("golive.json", R"({"states": {)");
  auto st = store_.State("a");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with(Path("golive.json") + ": ")) << st.error().Message();
  bool called = false;
  // UpdateState gives up when the read fails, before it calls the change and before it writes. If
  // it went on with an empty map, the write would replace whatever could still be rescued from the
  // damaged file by hand.
  auto changed = store_.UpdateState("a", [&](ServiceState&) { called = true; });
  EXPECT_FALSE(changed);
  EXPECT_FALSE(called);
  EXPECT_EQ(StateText(), R"({"states": {)");
}

TEST_F(LiveStateTest, TwentyStatesKeptButNeverTheOneChanged) {
  base::Json full = {{"states", base::Json::object()}};
  // Writes 21 states, one more than the store keeps, directly to the file, since changes through
  // the store would have trimmed them on the way.
  for (int i = 1; i <= 21; ++i) full["states"][fmt::format("2026-11-{:02}", i)] = {{"done_points", {}}};
  const std::string twenty_one = full.dump();

  Write("golive.json", twenty_one);
  // One state is over the limit and the first by id is due to go, but that is the one being
  // changed. It is spared and nothing goes in its place, so 21 stay.
  ASSERT_TRUE(store_.UpdateState("2026-11-01", [](ServiceState& s) { s.At = "p1"; }).has_value());
  EXPECT_EQ(StateIDs().size(), 21u) << "the one changed sorts first and stays";

  Write("golive.json", twenty_one);
  // Now the first by id, 2026-11-01, isn't the one changed and is dropped, which leaves 20.
  ASSERT_TRUE(store_.UpdateState("2026-11-05", [](ServiceState& s) { s.At = "p1"; }).has_value());
  std::vector<std::string> ids = StateIDs();
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), "2026-11-02") << "the first by id went";

  // Ids sort as text: 2026-12-20-10 comes before 2026-12-20-2.
  base::Json twenty = {{"states", base::Json::object()}};
  for (const std::string id : {"2026-12-20-2", "2026-12-20-10"}) twenty["states"][id] = base::Json::object();
  for (int i = 1; i <= 18; ++i) twenty["states"][fmt::format("2026-12-21-{}", i)] = base::Json::object();
  Write("golive.json", twenty.dump());
  // The 2 and 18 states above make 20, so a new one makes 21 and one must go. "2026-12-20-10"
  // sorts first, as "1" comes before "2", although it would be the later of the two by number.
  ASSERT_TRUE(store_.UpdateState("2026-12-31", [](ServiceState&) {}).has_value());
  ids = StateIDs();
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), "2026-12-20-2");
}

TEST_F(LiveStateTest, DeletingAServiceDropsItsState) {
  const Service s = Planned("2026-10-04", "Sunday");
  const Service other = Planned("2026-10-11", "Next Sunday");
  ASSERT_TRUE(store_.UpdateState(s.ID, [](ServiceState& st) { st.At = "p1"; }).has_value());
  ASSERT_TRUE(store_.UpdateState(other.ID, [](ServiceState& st) { st.At = "p2"; }).has_value());

  // With the folder blocked the delete fails, and the state must survive it: a service that is
  // still in the file would otherwise lose its place in the run.
  Block();
  EXPECT_TRUE(store_.Delete(s.ID)) << "services.json can't be written";
  EXPECT_EQ(StateIDs(), (std::vector<std::string>{"2026-10-04", "2026-10-11"})) << "the state is left alone";
  Unblock();

  const Service again = Planned("2026-10-18", "Later");
  ASSERT_FALSE(store_.Delete(other.ID));
  EXPECT_EQ(StateIDs(), (std::vector<std::string>{"2026-10-04"}));
  // Taken to compare the whole text: dropState returns without writing when there was no state to
  // erase.
  const std::string before = StateText();
  ASSERT_FALSE(store_.Delete(again.ID)) << "a service without a state";
  EXPECT_EQ(StateText(), before);
}

TEST_F(LiveStateTest, GetACopy) {
  const Service s = Planned("2026-10-04", "Sunday");
  // Get answers the service as Save returned it, ID and all, and an id that isn't stored gives
  // ErrNotFound and not an empty service.
  auto got = store_.Get(s.ID);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, s);
  EXPECT_TRUE(base::Is(store_.Get("2026-10-05").error(), ErrNotFound));
}

TEST_F(LiveStateTest, TodaysService) {
  // Three services share the date. In start order they are the rehearsal with no start, then
  // 09:00, then 11:00, and each Finish below moves the answer on to the next.
  const Service early = Planned("2026-12-20", "Early", "09:00");
  const Service late = Planned("2026-12-20", "Late", "11:00");
  const Service rehearsal = Planned("2026-12-20", "Rehearsal for Early", "", "rehearsal");
  Planned("2026-12-27", "Next week", "10:00");

  auto today = [&](const std::string& date) {
    auto t = store_.Today(date);
    EXPECT_TRUE(t) << t.error().Message();
    return t && *t ? (*t)->Title : std::string("none");
  };
  EXPECT_EQ(today("2026-12-20"), "Rehearsal for Early") << "no start point: first within its date";
  Finish(rehearsal.ID);
  EXPECT_EQ(today("2026-12-20"), "Early");
  Finish(early.ID);
  EXPECT_EQ(today("2026-12-20"), "Late");
  Finish(late.ID);
  EXPECT_EQ(today("2026-12-20"), "Late") << "all finished: the last";
  EXPECT_EQ(today("2026-12-21"), "none");
  // Today doesn't check the form of the date. It compares text, so a date written otherwise
  // matches no service and the answer is none, without an error.
  EXPECT_EQ(today("20.12.2026"), "none");

  // A state that can't be read counts as not started.
  Write("golive.json", "{");
  // All three were finished a moment ago, but the damaged file hides that, so the answer goes back
  // to the first by start. Today still answers here, where State would return the error.
  EXPECT_EQ(today("2026-12-20"), "Rehearsal for Early");
}

// The Go panel's service on a day: today's, else the first ahead in date
// and start order, else the last; the stored order counts for nothing.
TEST_F(LiveStateTest, TheGoPanelsServiceOnADate) {
  const auto panel = [&](const std::string& date) {
    auto t = store_.PanelOn(date);
    EXPECT_TRUE(t) << t.error().Message();
    return t && *t ? (*t)->Title : std::string("none");
  };
  EXPECT_EQ(panel("2026-12-20"), "none") << "nothing planned";
  // The services are stored out of date order, and the 11:00 one before the 09:00 one of the same
  // day, so an answer that followed the stored order would be wrong.
  Planned("2027-01-10", "Far", "10:00");
  Planned("2026-12-27", "Late next week", "11:00");
  Planned("2026-12-27", "Next week", "09:00");
  Planned("2026-12-20", "Today", "10:00");
  struct Case {
    std::string date, title;
  };
  // On 2026-12-21 the next date ahead is 2026-12-27, and of its two services the 09:00 one comes
  // first. On 2027-02-01 nothing lies ahead, so the last one planned, of 2027-01-10, is shown.
  for (const Case& c : std::vector<Case>{{"2026-12-20", "Today"},
                                         {"2026-12-21", "Next week"},
                                         {"2026-12-01", "Today"},
                                         {"2027-01-04", "Far"},
                                         {"2027-02-01", "Far"}}) {
    EXPECT_EQ(panel(c.date), c.title) << c.date;
  }
  // The only service of its date stays that date's even when finished, so PanelOn gets it from
  // Today and doesn't look ahead to 2026-12-27.
  Finish(store_.Today("2026-12-20").value()->ID);
  EXPECT_EQ(panel("2026-12-20"), "Today") << "today's, finished, is still the day's";
  Write("services.json", "{");
  EXPECT_FALSE(store_.PanelOn("2026-12-21")) << "a damaged file is an error, not a day without a service";
}

// What a GO planned ahead checks: every change of either file moves its
// number, made here, failed on the disk or put in its place by a restore;
// reads move neither.
TEST_F(LiveStateTest, TheVersionsMoveWithEveryChangeOfEitherFile) {
  const Service sunday = Planned("2026-10-04", "Sunday", "10:00");
  ASSERT_TRUE(store_.UpdateState(sunday.ID, [](ServiceState& st) { st.At = "p1"; }));
  struct Case {
    std::string what;
    std::function<void()> act;
    bool plans, states;
  };
  // The cases run in this order on one store, each on the files the one before left. The two
  // removals come last because the restores read the files they put back.
  const std::vector<Case> cases = {
      {"reads",
       [&] {
         (void)store_.Get(sunday.ID);
         (void)store_.Today("2026-10-04");
         (void)store_.PanelOn("2026-10-05");
         (void)store_.View();
         (void)store_.Library();
         (void)store_.LibraryCue("c1");
         (void)store_.Next();
         (void)store_.State(sunday.ID);
         (void)store_.StateForMove(sunday.ID);
       },
       false, false},
      {"a service saved", [&] { Planned("2026-10-11", "Next"); }, true, false},
      {"a cue saved", [&] { ASSERT_FALSE(std::get<2>(store_.SaveCue({.Name = "Hymn"}))); }, true, false},
      {"a save the disk refused, kept in memory",
       [&] {
         // The save fails on the disk but its service stays in memory, so the plans the store
         // answers with have changed and their number has to move.
         Block();
         auto [saved, err] = store_.Save(Service{.Date = "2026-10-18", .Title = "Blocked"});
         EXPECT_TRUE(err);
         Unblock();
       },
       true, false},
      {"services.json restored", [&] { Replace(File()); }, true, false},
      {"a live state changed", [&] { ASSERT_TRUE(store_.UpdateState(sunday.ID, [](ServiceState& st) { st.At = "p2"; })); },
       false, true},
      {"golive.json restored", [&] { Write("golive.json", Read("golive.json")); }, false, true},
      {"both restored", [&] {
         // golive.json gets back the very text just read from it and still counts as changed: the
         // number follows the file being replaced, not a comparison of its contents.
         Replace(File());
         Write("golive.json", Read("golive.json"));
       },
       true, true},
      {"services.json gone", [&] { std::filesystem::remove(store_.File); }, true, false},
      {"golive.json gone", [&] { std::filesystem::remove(Path("golive.json")); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This first Stamp also takes in what the case before left on the disk, so a difference after
    // act() comes from this case alone.
    auto before = store_.Stamp();
    ASSERT_TRUE(before) << before.error().Message();
    c.act();
    auto after = store_.Stamp();
    ASSERT_TRUE(after) << after.error().Message();
    // Compares whether the number moved, not by how much: a store's first UpdateState moves the
    // states' number twice, once for the read and once for the write.
    EXPECT_EQ(after->Plans != before->Plans, c.plans);
    EXPECT_EQ(after->States != before->States, c.states);
  }
  Write("golive.json", "{");
  // The damaged file must come back as an error, since a number would let a caller go on as if it
  // knew the live state.
  EXPECT_FALSE(store_.Stamp()) << "a damaged live state is an error, not a version";
}

TEST_F(LiveStateTest, ARunOfSteps) {
  Service s{.Date = "2026-10-04", .Title = "Sunday"};
  s.Timeline = {Point{.Time = "09:00", .Name = "Start", .Kind = "start", .Items = {{.Name = "Welcome"}}},
                Point{.Time = "10:00", .Name = "End", .Kind = "end"}};
  auto [stored, err] = store_.Save(s);
  ASSERT_FALSE(err);
  // Two points and one item make three steps: the start point p1, its item i1 and the end point
  // p2.
  const std::vector<Step> run = stored.Sequence();
  ASSERT_EQ(run.size(), 3u);
  // Raised before each use, so the steps get the entries 41, 42 and 43. Starting away from zero
  // keeps them apart from an entry that was never set.
  int64_t entry = 40;
  for (const auto& step : run) {
    auto st = store_.UpdateState(stored.ID, [&](ServiceState& live) {
      // Before() records where the run stands now, so it has to be taken ahead of the changes to
      // StartedAt, DonePoints and the position. Moved then stores that record, which Unwind later
      // goes back by.
      Pos p = live.Before();
      p.To = step.ID;
      p.Entry = ++entry;
      if (live.At.empty()) {
        p.Started = true;
        live.StartedAt = clock_.Now();
      }
      if (step.Kind == "anchor") {
        // The record names the point this step finishes, so that going back can take that point
        // off the done list again.
        p.Done = step.ID;
        live.DonePoints.push_back(step.ID);
      }
      live.Moved(p);
      live.Log({.At = clock_.Now(), .ID = step.ID, .Name = step.Name, .Kind = step.Kind, .How = "go"});
    });
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(st->At, step.ID);
  }
  auto st = store_.State(stored.ID);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Steps.size(), 3u);
  EXPECT_EQ(st->AtEntry, 43);
  EXPECT_EQ(st->DonePoints, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(st->LogEntries.size(), 3u);

  // Back, as the page does it: the top record off, stored again.
  auto back = store_.UpdateState(stored.ID, [](ServiceState& live) { ASSERT_TRUE(live.Unwind()); });
  ASSERT_TRUE(back);
  // Undoing the step to p2 returns to i1 with its entry 42. p2 leaves the done points, while p1,
  // finished two steps earlier, stays.
  EXPECT_EQ(back->At, "i1");
  EXPECT_EQ(back->AtEntry, 42);
  EXPECT_EQ(back->DonePoints, (std::vector<std::string>{"p1"}));
}

// A season as a plan holds it after two years of Sundays: 100 past ones,
// every fourth with an evening service too, the newest 20 with finished
// live states and their cue logs; around 2026-10-04 a Saturday night, the
// day's three services stored out of their start order, and a Monday.
// services.json and golive.json are put in place as a restore leaves them.
class SeasonTest : public LiveStateTest {
 protected:
  static constexpr std::string_view kToday = "2026-10-04";

  void SetUp() override {
    const base::Time today = base::Time::Date(2026, 10, 4, 10, 0, 0, 0);
    const auto service = [](std::string id, std::string date, std::string title, std::string start) {
      Service s{.ID = std::move(id), .Date = std::move(date), .Title = std::move(title), .Rev = 1};
      s.Timeline = {Point{.ID = "p1", .Time = start, .Name = "Start", .Kind = "start",
                          .Items = {{.ID = "i1", .Name = "Welcome"}, {.ID = "i2", .Name = "Song"}}},
                    Point{.ID = "p2", .Time = "23:00", .Name = "End", .Kind = "end"}};
      return s;
    };
    std::vector<Service> list;
    for (int week = 100; week >= 1; --week) {
      // Goes back in whole weeks from Sunday 2026-10-04: week 4 is 2026-09-06 and week 100 is
      // 2024-11-03.
      const std::string date = today.AddDate(0, 0, -7 * week).Format("2006-01-02");
      list.push_back(service(date, date, "Sunday " + date, "10:00"));
      // Weeks divisible by 4 get an evening service, 25 in all, with "-2" on the id. States are
      // kept by the plain date, so they belong to the morning service and the evening has none.
      if (week % 4 == 0) list.push_back(service(date + "-2", date, "Evening " + date, "18:00"));
      if (week <= 20) past_.push_back(date);
    }
    list.push_back(service("2026-10-03", "2026-10-03", "Saturday night", "19:00"));
    // Neither the stored order nor the ids of these three follow the start order, Early, Late,
    // Evening, so picking by either gives a wrong answer.
    list.push_back(service("2026-10-04", "2026-10-04", "Late", "11:00"));
    list.push_back(service("2026-10-04-2", "2026-10-04", "Evening", "18:00"));
    list.push_back(service("2026-10-04-3", "2026-10-04", "Early", "09:00"));
    list.push_back(service("2026-10-05", "2026-10-05", "Monday", "08:00"));
    for (const Service& s : list) id_[s.Title] = s.ID;
    // Written as text and not through Save, so the ids above stay exactly as given.
    Replace(base::Json{{"services", list}}.dump());
  }

  // golive.json: the past weeks' states finished, then each of these
  // titles' state changed as given.
  void States(const std::vector<std::pair<std::string, std::function<void(ServiceState&)>>>& now) {
    base::Json states = base::Json::object();
    // Each call writes the file whole from past_ and the titles given, so nothing carries over
    // from an earlier call.
    for (const std::string& date : past_) {
      ServiceState st{.Finished = true, .At = "p2"};
      for (int line = 0; line < 40; ++line) st.Log({.ID = fmt::format("i{}", line), .Name = "Song", .How = "go"});
      states[date] = st;
    }
    for (const auto& [title, change] : now) {
      ServiceState st;
      change(st);
      // Looks the id up with at(), so a mistyped title throws and can't pass unnoticed as a
      // service without a state.
      states[id_.at(title)] = st;
    }
    Write("golive.json", base::Json{{"states", states}}.dump());
  }

  std::string TodayTitle(std::string_view date) {
    auto t = store_.Today(date);
    EXPECT_TRUE(t) << t.error().Message();
    return t && *t ? (*t)->Title : std::string("none");
  }

  std::vector<std::string> past_;           // the dates with a state
  std::map<std::string, std::string> id_;  // by title
};

// Sets nothing but Finished, with no start time or position, so the tests show that this flag
// alone decides.
const auto kFinished = [](ServiceState& st) { st.Finished = true; };
const auto kOnGO = [](ServiceState& st) {
  st.StartedAt = base::Time::Date(2026, 10, 4, 7, 0, 0, 0);
  st.At = "i1";
};

TEST_F(SeasonTest, TodaysServiceAmongThePast) {
  struct Case {
    std::string what;
    std::vector<std::string> finished;
    std::string date;
    std::string today;
  };
  // The past Sunday 2026-09-06 has a finished morning and an evening without a state, so the
  // evening is chosen. 2024-11-03 is too old to have a state, so its morning counts as not
  // finished and comes first.
  const std::vector<Case> cases = {
      {"nothing finished: the earliest start, not the first stored", {}, "2026-10-04", "Early"},
      {"the earliest finished", {"Early"}, "2026-10-04", "Late"},
      {"a later one finished first", {"Late"}, "2026-10-04", "Early"},
      {"two finished", {"Early", "Late"}, "2026-10-04", "Evening"},
      {"all finished: the last by start, not the last stored", {"Early", "Late", "Evening"}, "2026-10-04",
       "Evening"},
      {"the day before, finished", {"Saturday night"}, "2026-10-03", "Saturday night"},
      {"the day after", {}, "2026-10-05", "Monday"},
      {"a past Sunday whose morning finished: its evening", {}, "2026-09-06", "Evening 2026-09-06"},
      {"a past Sunday older than every kept state", {}, "2024-11-03", "Sunday 2024-11-03"},
      {"a day with nothing planned", {}, "2026-10-06", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::function<void(ServiceState&)>>> now;
    for (const std::string& title : c.finished) now.emplace_back(title, kFinished);
    States(now);
    EXPECT_EQ(TodayTitle(c.date), c.today);
  }
  // Every past Sunday is its own date's, whatever is stored around it.
  States({});
  // Of these 20 dates the five with an evening service answer with it, as their morning is
  // finished. The other 15 answer with their only service, finished or not; either title ends in
  // the date.
  for (const std::string& date : past_) {
    const std::string title = TodayTitle(date);
    EXPECT_TRUE(title.ends_with(" " + date)) << title;
  }

  // Asking answers a copy of the stored service and writes nothing.
  const std::string services = Read("services.json"), live = Read("golive.json");
  // No service of the day has a state now, so Early, the first by start, is the one compared with
  // Get's copy.
  auto got = store_.Today(kToday);
  ASSERT_TRUE(got && *got);
  auto stored = store_.Get(id_.at("Early"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(**got, *stored);
  EXPECT_EQ(Read("services.json"), services);
  EXPECT_EQ(Read("golive.json"), live);
}

// Which day is today is the moment's date in its own zone: near midnight
// the service running is the neighbouring date's.
TEST_F(SeasonTest, TheServiceRunningIsTheDateOfTheMomentsZone) {
  // All three are on GO at once, so it is the date alone that picks which one is reported as
  // running.
  States({{"Saturday night", kOnGO}, {"Early", kOnGO}, {"Monday", kOnGO}});
  struct Case {
    base::Time at;
    std::string running;
  };
  // 23:30 on the 4th is 01:30 on the 5th two hours east, so Monday runs. 02:00 on the 4th is 21:00
  // on the 3rd five hours west, so Saturday night runs. 13:00 on the 5th is 03:00 on the 6th
  // fourteen hours east, a day with nothing planned. Midnight reports Early though its state says
  // it started at 07:00, so the hour isn't weighed against the start.
  const std::vector<Case> cases = {
      {base::Time::Date(2026, 10, 4, 9, 30, 0, 0, base::Zone::Fixed(7200)), R"("Early" is running)"},
      {base::Time::Date(2026, 10, 4, 23, 30, 0, 0).In(7200), R"("Monday" is running)"},
      {base::Time::Date(2026, 10, 4, 23, 30, 0, 0), R"("Early" is running)"},
      {base::Time::Date(2026, 10, 4, 2, 0, 0, 0).In(-5 * 3600), R"("Saturday night" is running)"},
      {base::Time::Date(2026, 10, 4, 0, 0, 0, 0), R"("Early" is running)"},
      {base::Time::Date(2026, 10, 3, 23, 59, 59, 999'999'999), R"("Saturday night" is running)"},
      {base::Time::Date(2026, 10, 5, 13, 0, 0, 0).In(14 * 3600), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.Format("2006-01-02T15:04:05Z07:00"));
    EXPECT_EQ(RunningAt(store_, c.at), c.running);
  }
  // Early finished, the day's next not started: nothing runs on the 4th.
  States({{"Saturday night", kOnGO}, {"Early", kFinished}, {"Monday", kOnGO}});
  // Finished, Early gives way to Late as the day's service, and Late has no state, so nothing is
  // running although the neighbouring days are on GO.
  EXPECT_EQ(RunningAt(store_, base::Time::Date(2026, 10, 4, 12, 0, 0, 0)), "");
}

// A step reads its state without the records a move never reaches, and
// every move it can make on that copy ends where the same move on the whole
// state does.
TEST_F(LiveStateTest, AStepsStateHoldsWhatItsMovesRead) {
  const auto step = [](ServiceState& st, const std::string& to, int64_t entry) {
    Pos p = st.Before();
    p.To = to;
    p.Entry = entry;
    st.Moved(p);
    st.Log({.ID = to, .How = "go"});
  };
  // Stores the place before the lead changes, then sets the new lead and its ducked faders. The
  // record has to come first, or going back would restore the new lead and not the old one.
  const auto lead = [](ServiceState& st, const std::string& path) {
    st.Switched(st.Before());
    st.Lead = path;
    st.Ducked = {{path + "/fdr", -4}};
  };
  struct Case {
    std::string name;
    std::function<void(ServiceState&)> top;  // over 61 steps and a switch
    size_t records;                          // in all
    size_t kept;                             // in the step's copy
  };
  // Before top runs there are 60 steps, a switch and s60b: 62 records. A move's copy reaches back
  // to the second record that isn't a switch. With s61 on top that is s60b, so 2 are kept; a
  // switch between them makes 3. With two switches on top it passes s60b and the /ch/9 switch and
  // ends at s60, which makes 5.
  const std::vector<Case> cases = {
      {"a step on top of a step", [&](ServiceState& st) { step(st, "s61", 161); }, 63, 2},
      {"a step over a lead switch",
       [&](ServiceState& st) {
         lead(st, "/ch/3");
         step(st, "s61", 161);
       },
       64, 3},
      {"two lead switches over the step",
       [&](ServiceState& st) {
         lead(st, "/ch/3");
         lead(st, "/ch/5");
       },
       64, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's place in the list makes the id, svc-0 to svc-2, so each case has a state of its
    // own. No service with these ids is planned; UpdateState doesn't ask for one.
    const std::string id = "svc-" + std::to_string(&c - cases.data());
    ASSERT_TRUE(store_
                     .UpdateState(id,
                                  [&](ServiceState& st) {
                                    // The entries run from 101 to 160, then 170 for s60b and 161
                                    // for s61. No two are alike, so comparing AtEntry below tells
                                    // exactly which step each copy went back to.
                                    for (int i = 1; i <= 60; ++i) step(st, fmt::format("s{}", i), 100 + i);
                                    lead(st, "/ch/9");  // a switch under the last steps, past what a move reads
                                    step(st, "s60b", 170);
                                    c.top(st);
                                  })
                     .has_value());
    // Both answers are copies, so unwinding them below leaves the stored state as it was.
    auto whole = store_.State(id);
    ASSERT_TRUE(whole);
    auto part = store_.StateForMove(id);
    ASSERT_TRUE(part);
    EXPECT_TRUE(part->LogEntries.empty());
    EXPECT_EQ(part->Steps.size(), c.kept);
    EXPECT_EQ(whole->Steps.size(), c.records);
    // Back as a step makes it: the switches on top, then the step under them.
    for (int n = 0;; ++n) {
      // Asked before Unwind, which takes the top record off. The loop stops after the first record
      // that isn't a switch: one move in the first two cases, three in the last.
      const bool lead_switch = whole->TopSwitch().has_value();
      ASSERT_TRUE(whole->Unwind()) << "move " << n;
      ASSERT_TRUE(part->Unwind()) << "move " << n;
      EXPECT_EQ(part->At, whole->At) << "move " << n;
      EXPECT_EQ(part->AtEntry, whole->AtEntry) << "move " << n;
      EXPECT_EQ(part->Lead, whole->Lead) << "move " << n;
      EXPECT_EQ(part->Ducked, whole->Ducked) << "move " << n;
      // Compares the record the next move would store, so a field missing from the shorter copy
      // shows even where the checks above don't name it.
      EXPECT_EQ(part->Before(), whole->Before()) << "move " << n;
      if (!lead_switch) break;
    }
    // StateForMove moves the log and the steps out of the stored state while it copies the rest,
    // then puts them back. Reading again shows that none were lost.
    auto again = store_.State(id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Steps.size(), c.records) << "the stored records are all kept";
    EXPECT_EQ(again->LogEntries.size(), whole->LogEntries.size());
  }
}

}  // namespace
}  // namespace tovanel::serviceplan
