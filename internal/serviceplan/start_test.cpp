/*
 * Starts services through New and NewShow on a real store in a test folder and checks what Save
 * hands back, so each expectation covers both the choice of source and the storing. The tests take
 * the sources in turn: defaults, the last service, a template, a rehearsal and a show. Most plan a
 * filled-in service first and then start another from it, to tell the fields that are carried over
 * from those that begin empty. Refusals are checked by their exact message and by nothing having
 * been stored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/store_test.h"

namespace tovanel::serviceplan {
namespace {

class StartTest : public StoreTest {
 protected:
  // Stores the service as it stands and answers it as stored.
  Service Stored(Service s) {
    auto [saved, err] = store_.Save(std::move(s));
    EXPECT_FALSE(err) << err.Message();
    return saved;
  }
  // A view that fails counts as 0, and the EXPECT still marks the test as failed.
  size_t Count() {
    auto v = store_.View();
    EXPECT_TRUE(v);
    return v ? v->Services.size() : 0;
  }
};

// Fills both the fields a copy takes and those it must leave behind, Sermon and Notes, so a wrong
// copy shows. The item goes on the fifth point, so DefaultTimeline must have at least five.
Service LastWeek() {
  Service s{.Date = "2026-10-04", .Title = "Sunday Worship, Oct 4", .Sermon = "Loaves", .Notes = "Bring chairs"};
  s.Roles = {{.Role = "Lead pastor", .Name = "Ann"}, {.Role = "Reader", .Name = "Ines"}};
  s.Timeline = DefaultTimeline();
  s.Timeline[4].Items = {{.Name = "Welcome", .Cue = "c1", .Group = "g1", .Run = "r1", .BPM = 96}};
  s.Panel = {Button{.Label = "Pastor", .Kind = "speaker", .Changes = {.Unmute = {"/ch/3"}}}};
  s.Profile = "sunday";
  return s;
}

std::vector<std::string> RoleNames(const Service& s) {
  std::vector<std::string> out;
  for (const auto& p : s.Roles) out.push_back(p.Role + "=" + p.Name);
  return out;
}

TEST_F(StartTest, FromTheDefaults) {
  // An empty source and "defaults" mean the same, and the id is ignored. Both rounds use one date,
  // so the second is stored beside the first: two services, each at Rev 1.
  for (const std::string from : {"", "defaults"}) {
    auto [s, err] = store_.New("2026-10-04", from, "ignored");
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(s.Title, "Sunday Worship") << from;
    EXPECT_EQ(s.Date, "2026-10-04");
    EXPECT_EQ(RoleNames(s),
              (std::vector<std::string>{"Lead pastor=", "Assistant pastor=", "Youth pastor=", "Music leader=",
                                        "Organist=", "Choir=", "Tech=", "Livestream engineer="}));
    EXPECT_EQ(s.Timeline, DefaultTimeline());
    EXPECT_TRUE(s.Panel.empty());
    EXPECT_EQ(s.Profile, "");
    EXPECT_EQ(s.Kind, "");
    EXPECT_EQ(s.Rev, 1);
  }
  EXPECT_EQ(Count(), 2u);
}

TEST_F(StartTest, RefusedBeforeAnythingIsStored) {
  struct Case {
    std::string date, from, id, want;
  };
  // The store is empty here, which is why "last" finds nothing to start from. "Defaults" with a
  // capital is refused because sources match exactly, and "2026-10-4" because the day needs two
  // digits.
  const std::vector<Case> cases = {
      {"2026-10-04", "Defaults", "", R"(start a service from "defaults", "last", "profile", "rehearse" or "show")"},
      {"2026-10-04", "template", "", R"(start a service from "defaults", "last", "profile", "rehearse" or "show")"},
      {"2026-10-4", "defaults", "", "give the service a date, like 2026-10-04"},
      {"", "show", "", "give the service a date, like 2026-10-04"},
      {"2026-10-04", "last", "", "there's no earlier service to start from: start a Sunday service instead"},
      {"2026-10-04", "profile", "sunday", "there's no such service or template"},
      {"2026-10-04", "rehearse", "2026-10-04", "there's no such service or template"},
  };
  for (const auto& c : cases) {
    auto [s, err] = store_.New(c.date, c.from, c.id);
    EXPECT_EQ(err.Message(), c.want) << c.from << " " << c.date;
    EXPECT_EQ(s, Service{});
  }
  // Compares the error itself, which callers can test for, where the table above compares its
  // text.
  EXPECT_TRUE(base::Is(store_.New("2026-10-04", "profile", "x").second, ErrNotFound));
  EXPECT_FALSE(testkit::Exists(store_.File)) << "nothing written";
}

TEST_F(StartTest, FromTheLastService) {
  const Service week = Stored(LastWeek());
  auto [s, err] = store_.New("2026-10-11", "last", "");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(s.ID, "2026-10-11");
  EXPECT_EQ(s.Title, "Sunday Worship, Oct 11");
  EXPECT_EQ(s.Roles, week.Roles);
  EXPECT_EQ(s.Timeline, week.Timeline) << "ids, cues, groups, runs and tempos included";
  EXPECT_EQ(s.Panel, week.Panel);
  EXPECT_EQ(s.Profile, "sunday");
  // Sermon and Notes were filled in last week's service, so empty ones here show they weren't
  // copied.
  EXPECT_EQ(s.Sermon, "");
  EXPECT_EQ(s.Notes, "");
  EXPECT_EQ(s.Kind, "");
}

TEST_F(StartTest, LastWalksTheDateOrderBackwards) {
  Service early = LastWeek();
  early.Title = "early, Oct 4";
  early.Timeline = {Point{.Time = "09:00", .Name = "Start", .Kind = "start"}};
  Service late = LastWeek();
  late.Title = "late, Oct 4";
  late.Timeline = {Point{.Time = "11:00", .Name = "Start", .Kind = "start"}};
  Service next = LastWeek();
  next.Date = "2026-10-18";
  next.Title = "after, Oct 18";
  // The later start is stored first, so taking the stored order would give "early" for 2026-10-11.
  Stored(late);
  Stored(early);
  Stored(next);

  struct Case {
    std::string date, want;
  };
  const std::vector<Case> cases = {
      {"2026-10-11", "late, Oct 11"},   // of two on the earlier date, the later start
      {"2026-10-18", "late, Oct 18"},   // earlier only: not the one on that date
      {"2026-10-19", "after, Oct 19"},  // the latest earlier one
      {"2026-10-01", "after, Oct 1"},   // before every service: the latest planned one
  };
  for (const auto& c : cases) {
    auto [got, err] = store_.New(c.date, "last", "");
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(got.Title, c.want) << c.date;
    // Takes the new service away again, since it would be a candidate for the next case: one left
    // on 2026-10-11 would be the last before 2026-10-18.
    ASSERT_FALSE(store_.Delete(got.ID));
  }
}

// Both have the same date and start, so this holds as long as sorting keeps the stored order of
// equals; the walk from the back then meets the second one first.
TEST_F(StartTest, LastWithEqualStartsTakesTheLaterInTheList) {
  Service a = LastWeek();
  a.Title = "first, Oct 4";
  Service b = LastWeek();
  b.Title = "second, Oct 4";
  Stored(a);
  Stored(b);
  EXPECT_EQ(store_.New("2026-10-11", "last", "").first.Title, "second, Oct 11");
}

TEST_F(StartTest, ACopiedTitleThatGrowsPastTheLimitIsRefused) {
  Service s = LastWeek();
  s.Title = std::string(75, 'x') + "Oct 4";  // 80 characters
  Stored(s);
  // Copying swaps "Oct 4" for "Oct 11", one character more: 75 and 6 make 81. Save refuses it, so
  // the count stays at the one service stored before.
  EXPECT_EQ(store_.New("2026-10-11", "last", "").second.Message(),
            "The title is too long (81 characters; the most is 80)");
  EXPECT_EQ(Count(), 1u);
}

TEST_F(StartTest, FromATemplate) {
  // Puts the templates into the file directly, with ids of their own, so the test can tell that a
  // started service keeps a point's "p1".
  Write("services.json", R"({"profiles": [
    {"id": "sunday", "name": "Sunday", "title": "Sunday Worship, {date}",
     "roles": [{"role": "Reader", "name": "Ines"}],
     "timeline": [{"id": "p1", "time": "10:00", "name": "Start", "kind": "start", "actions": [], "items": []}],
     "panel": [{"id": "b1", "label": "Pastor", "kind": "speaker", "unmute": ["/ch/3"]}]},
    {"id": "plain", "name": "Plain", "title": "Evensong", "roles": [], "timeline": [], "panel": []}]})");
  auto [s, err] = store_.New("2026-12-25", "profile", "sunday");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(s.Title, "Sunday Worship, Dec 25");
  EXPECT_EQ(s.Profile, "sunday");
  EXPECT_EQ(RoleNames(s), (std::vector<std::string>{"Reader=Ines"}));
  ASSERT_EQ(s.Timeline.size(), 1u);
  EXPECT_EQ(s.Timeline[0].ID, "p1");
  ASSERT_EQ(s.Panel.size(), 1u);
  EXPECT_EQ(s.Panel[0].Changes.Unmute, (std::vector<std::string>{"/ch/3"}));

  EXPECT_EQ(store_.New("2026-12-25", "profile", "plain").first.Title, "Evensong") << "no {date}: as it is";
  // "Sunday" is the template's name; its id is "sunday".
  EXPECT_TRUE(base::Is(store_.New("2026-12-25", "profile", "Sunday").second, ErrNotFound)) << "ids match exactly";
}

TEST_F(StartTest, ARehearsal) {
  const Service week = Stored(LastWeek());
  // The rehearsal lies three days before the service it is for, so its ID comes from its own date
  // and For holds the service's ID.
  auto [r, err] = store_.New("2026-10-01", "rehearse", week.ID);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(r.ID, "2026-10-01");
  EXPECT_EQ(r.Kind, "rehearsal");
  EXPECT_EQ(r.For, week.ID);
  EXPECT_EQ(r.Title, "Rehearsal for Sunday Worship, Oct 4");
  EXPECT_EQ(RoleNames(r), (std::vector<std::string>{"Music leader="}));
  ASSERT_EQ(r.Timeline[1].Items.size(), 1u);
  EXPECT_EQ(r.Timeline[1].Items[0].ID, "i1") << "a new id from the save";
  EXPECT_EQ(r.Timeline[1].Items[0].Cue, "c1");

  // A second service on the same date gets the ID with "-2" added. For names the rehearsal it was
  // started from, not the Sunday behind it.
  auto [again, err2] = store_.New("2026-10-01", "rehearse", r.ID);
  ASSERT_FALSE(err2) << "a rehearsal of a rehearsal";
  EXPECT_EQ(again.ID, "2026-10-01-2");
  EXPECT_EQ(again.For, r.ID);
}

TEST_F(StartTest, Shows) {
  auto [show, err] = store_.New("2026-10-04", "show", "");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(show.Title, "Show, Oct 4");
  EXPECT_TRUE(show.Roles.empty());
  EXPECT_EQ(show.Timeline, ShowTimeline());
  EXPECT_EQ(show.Kind, "");

  struct Case {
    std::string what, title, want;
  };
  // In the last case 69 letters, two spaces and four letters make 75. The cut at 70 falls between
  // the two spaces, and the one left over is trimmed.
  const std::vector<Case> cases = {
      {"named after the band", "  Riverside Band \t", "Riverside Band, Oct 4"},
      {"no band", " ", "Show, Oct 4"},
      {"75 characters cut to 70", std::string(69, 'r') + "  " + std::string(4, 's'), std::string(69, 'r') + ", Oct 4"},
  };
  for (const auto& c : cases) {
    auto [s, e] = store_.NewShow("2026-10-04", c.title, {});
    ASSERT_FALSE(e) << e.Message();
    EXPECT_EQ(s.Title, c.want) << c.what;
  }
  EXPECT_EQ(store_.NewShow("04.10.2026", "Riverside Band", {}).second.Message(),
            "give the show a date, like 2026-10-04");
}

TEST_F(StartTest, AShowKeepsTwentyPlayersWithARole) {
  std::vector<Participant> players;
  for (int i = 1; i <= 25; ++i) {
    // Every fifth player, 5 to 25, gets a role of spaces, which counts as none. With the first
    // player's emptied below, 6 of the 25 drop out and 19 stay, fewer than the limit.
    players.push_back({.Role = i % 5 == 0 ? "  " : fmt::format("Player {}", i), .Name = fmt::format("P{}", i)});
  }
  players[0].Role = "";
  auto [s, err] = store_.NewShow("2026-10-04", "Riverside Band", players);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(s.Roles.size(), 19u) << "25 players, 6 without a role";
  EXPECT_EQ(s.Roles.front().Name, "P2");

  // Now all 25 have a role, so the limit decides: the first 20 stay in their order, and P20 is the
  // last.
  for (auto& p : players) p.Role = "Guitar";
  auto [full, err2] = store_.NewShow("2026-10-04", "Riverside Band", players);
  ASSERT_FALSE(err2) << err2.Message();
  ASSERT_EQ(full.Roles.size(), 20u);
  EXPECT_EQ(full.Roles.back().Name, "P20");
}

}  // namespace
}  // namespace tovanel::serviceplan
