/*
 * Pins the built-in timelines, the music role test and the rehearsal made from a service by
 * comparing plain values, with no store or clock involved. Small helpers flatten points and people
 * into strings, so a whole list is checked in one expectation and a mismatch reads like a table
 * row. The rehearsal tests build a source service in memory, pass it to rehearsalFor and compare
 * the parts of the result; one feeds the result back in to show that the songs survive a second
 * pass.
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

// One point as its table row: id, time, name, kind and the kinds of its
// actions.
std::string RowOf(const Point& p) {
  // Items are left out of the row, so a rehearsal that has received songs still gives the same
  // rows as the bare RehearsalTimeline.
  std::string row = p.ID + " " + p.Time + " " + p.Name + " (" + p.Kind + ")";
  for (const auto& a : p.Actions) row += " " + a.Kind;
  return row;
}

std::vector<std::string> RowsOf(const std::vector<Point>& points) {
  std::vector<std::string> out;
  for (const auto& p : points) out.push_back(RowOf(p));
  return out;
}

std::vector<std::string> RolesOf(const Service& s) {
  std::vector<std::string> out;
  for (const auto& p : s.Roles) out.push_back(p.Role + "=" + p.Name);
  return out;
}

TEST(BuiltInTimelines, AsTheTablesHaveThem) {
  // The words after the bracketed kind are the actions DefaultActions gives that kind. Both start
  // points therefore end alike, and call, doors, break and end show nothing there. A change to a
  // kind's defaults has to be followed here.
  EXPECT_EQ(RowsOf(ShowTimeline()), (std::vector<std::string>{
                                        "p1 17:00 Call (call)",
                                        "p2 17:30 Soundcheck (rehearsal) rooms-mute mains-unmute",
                                        "p3 19:00 Doors (doors)",
                                        "p4 20:00 Set 1 (start) rooms-unmute open-go-panel",
                                        "p5 21:00 Break (break)",
                                        "p6 21:20 Set 2 (start) rooms-unmute open-go-panel",
                                        "p7 23:00 Curfew (end)",
                                        "p8 23:15 Load-out (shutdown) shutdown",
                                    }));
  EXPECT_EQ(RowsOf(RehearsalTimeline()), (std::vector<std::string>{
                                             "p1 18:30 Call time (musicians) (call)",
                                             "p2 18:45 Rehearsal start (rehearsal) rooms-mute mains-unmute",
                                             "p3 20:30 Rehearsal end (rehearsal-end)",
                                             "p4 20:45 Shut down (shutdown) shutdown",
                                         }));
  // Just the number of points is checked here; times, names and actions of the default timeline
  // aren't compared.
  EXPECT_EQ(RowsOf(DefaultTimeline()).size(), 8u);
}

TEST(BuiltInTimelines, EachCallGivesAListOfItsOwn) {
  const std::vector<std::function<std::vector<Point>()>> timelines = {DefaultTimeline, ShowTimeline, RehearsalTimeline};
  for (const auto& make : timelines) {
    std::vector<Point> first = make();
    // Taken before the changes below, so it shows the table as it was. If the calls shared
    // storage, the edits to first would turn up in the later call.
    const std::vector<Point> pristine = make();
    first[0].Name = "Moved";
    // The second point is of kind rehearsal in all three timelines and so has actions to lose;
    // clearing an empty list would prove nothing.
    first[1].Actions.clear();
    first[1].Items.push_back(Item{.Name = "Added"});
    EXPECT_EQ(make(), pristine) << "a later call is as the table has it";
    // Shows that == notices the edits; without that the equality above could pass for shared lists
    // too.
    EXPECT_NE(first, pristine);
  }
}

TEST(BuiltInTimelines, EmptyListsAreWrittenAsListsAndThereIsNoCue) {
  for (const auto& p : ShowTimeline()) {
    const base::Json j = p;
    EXPECT_TRUE(j.at("actions").is_array()) << p.Name;
    // An empty list has to be written as [], not as null and not left out, so a reader can loop
    // over it without a check.
    EXPECT_EQ(j.at("items"), base::Json::array()) << p.Name;
    EXPECT_FALSE(j.contains("cue")) << p.Name;
    for (const auto& a : j.at("actions")) EXPECT_EQ(a.size(), 1u) << "only the kind: " << a.dump();
  }
  const base::Json doors = ShowTimeline()[2];
  // Doors has neither actions nor items, so both empty lists show. The whole text is compared,
  // which pins the order of the keys as well.
  EXPECT_EQ(doors.dump(), R"({"id":"p3","time":"19:00","name":"Doors","kind":"doors","actions":[],"items":[]})");
}

TEST(MusicRole, ByFragmentAfterLowerCasing) {
  struct Case {
    std::string role;
    bool music;
  };
  // A fragment may sit anywhere in the role: Pianist matches through pian and Singer through sing.
  // Keyboard fails because the fragment is keys, which it doesn't contain, and Cello has no
  // fragment of its own. An empty role contains none of them.
  const std::vector<Case> cases = {
      {"Worship leader", true},
      {"Choir director", true},
      {"Pianist", true},
      {"Organist", true},
      {"Bandleader", true},
      {"Lead vocalist", true},
      {"Fiddle", true},
      {"Bass", true},
      {"KEYS", true},
      {"Singer", true},
      {"Lead pastor", false},
      {"Reader", false},
      {"Tech", false},
      {"Livestream engineer", false},
      {"Cello", false},
      {"Keyboard", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(musicRole(c.role), c.music) << c.role;
}

TEST(RehearsalFor, Titles) {
  struct Case {
    std::string what, title, date, want;
  };
  // 66 characters of the source fit after "Rehearsal for "; the cut falls
  // just after a blank, which stays.
  const std::string hundred = std::string(65, 'x') + " " + std::string(34, 'y');
  // The limit counts characters, not bytes. The 14 of "Rehearsal for " and 60 times a make 74,
  // which leaves room for six é out of 30. Each é is two bytes in UTF-8, so a cut by bytes would
  // keep three.
  std::string accented = std::string(60, 'a');
  for (int i = 0; i < 30; ++i) accented += "é";
  const std::vector<Case> cases = {
      {"titled", "Sunday Worship, Oct 4", "2026-10-04", "Rehearsal for Sunday Worship, Oct 4"},
      {"untitled", "", "2026-10-04", "Rehearsal for the service on Oct 4"},
      {"untitled with a date that doesn't read", "", "soon", "Rehearsal for the service on soon"},
      {"100 characters", hundred, "2026-10-04", "Rehearsal for " + std::string(65, 'x') + " "},
      {"counted in characters", accented, "2026-10-04", "Rehearsal for " + std::string(60, 'a') + "éééééé"},
  };
  for (const auto& c : cases) {
    // The rehearsal's own date is the second argument and doesn't show in the title; an untitled
    // service is named by the date of the service itself.
    const Service r = rehearsalFor(Service{.ID = "2026-10-04", .Date = c.date, .Title = c.title}, "2026-10-01");
    EXPECT_EQ(r.Title, c.want) << c.what;
  }
  const Service r = rehearsalFor(Service{.ID = "x", .Date = "2026-10-04", .Title = hundred}, "2026-10-01");
  // size() counts bytes, which equals the characters here because the title is plain ASCII: 14 and
  // 66 make 80.
  EXPECT_EQ(r.Title.size(), 80u);
}

TEST(RehearsalFor, TheMusicPeopleStay) {
  struct Case {
    std::string what;
    std::vector<Participant> roles;
    std::vector<std::string> want;
  };
  std::vector<Participant> sunday;
  for (const auto& role : FixedRoles()) sunday.push_back({.Role = role, .Name = ""});
  // Where no role passes musicRole, one nameless Music leader is put in, so the list isn't empty.
  // In the fresh Sunday case the nameless leader comes from the source's own roles instead, since
  // Organist and Choir are kept beside it.
  const std::vector<Case> cases = {
      {"a pastor and a music leader",
       {{.Role = "Lead pastor", .Name = "Ann"}, {.Role = "Music leader", .Name = "Ben"}},
       {"Music leader=Ben"}},
      {"only a pastor", {{.Role = "Lead pastor", .Name = "Ann"}}, {"Music leader="}},
      {"no roles", {}, {"Music leader="}},
      {"a fresh Sunday service", sunday, {"Music leader=", "Organist=", "Choir="}},
      {"in the source's order",
       {{.Role = "Drums", .Name = "Dee"}, {.Role = "Reader", .Name = "Ro"}, {.Role = "Pianist", .Name = "Pi"}},
       {"Drums=Dee", "Pianist=Pi"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RolesOf(rehearsalFor(Service{.Date = "2026-10-04", .Roles = c.roles}, "2026-10-01")), c.want) << c.what;
  }
}

TEST(RehearsalFor, SongsGoToTheRehearsalStartWithoutTheirIDs) {
  Service s{.ID = "2026-10-04", .Date = "2026-10-04", .Title = "Sunday Worship, Oct 4"};
  s.Timeline = DefaultTimeline();
  // The items cover the ways into isSong: Offering Hymn and Songs of praise get in by name,
  // Amazing Grace by its group alone. Announcements and Sermon have neither and stay behind.
  s.Timeline[3].Items = {{.ID = "i1", .Name = "Announcements"},
                         {.ID = "i2", .Name = "Offering Hymn", .Notes = "verse 3 twice", .BPM = 92}};
  s.Timeline[4].Items = {{.ID = "i3", .Name = "Sermon"},
                         {.ID = "i4", .Name = "Amazing Grace", .Cue = "c7", .Group = "g2", .Run = "r1"},
                         {.ID = "i5", .Name = "Songs of praise"}};
  s.Panel = {Button{.ID = "b1", .Label = "Pastor", .Kind = "speaker", .Changes = {.Unmute = {"/ch/3"}}}};

  Service r = rehearsalFor(s, "2026-10-01");
  EXPECT_EQ(r.Kind, "rehearsal");
  EXPECT_EQ(r.For, "2026-10-04");
  EXPECT_EQ(r.Date, "2026-10-01");
  EXPECT_EQ(RowsOf(r.Timeline), RowsOf(RehearsalTimeline()));
  // Whole items are compared, so the missing IDs must be empty in the result while notes, tempo,
  // cue, group and run come through. The order runs across both source points, earlier point
  // first.
  const std::vector<Item> want = {{.Name = "Offering Hymn", .Notes = "verse 3 twice", .BPM = 92},
                                  {.Name = "Amazing Grace", .Cue = "c7", .Group = "g2", .Run = "r1"},
                                  {.Name = "Songs of praise"}};
  EXPECT_EQ(r.Timeline[1].Items, want);
  for (size_t i = 0; i < r.Timeline.size(); ++i) {
    if (i != 1) {
      EXPECT_TRUE(r.Timeline[i].Items.empty()) << r.Timeline[i].Name;
    }
  }
  EXPECT_EQ(r.Panel, s.Panel);
  // rehearsalFor leaves these at their defaults: the rehearsal hasn't been saved yet, and the
  // sermon and profile aren't taken over from the service.
  EXPECT_EQ(r.ID, "");
  EXPECT_EQ(r.Rev, 0);
  EXPECT_EQ(r.Sermon, "");
  EXPECT_EQ(r.Profile, "");

  // A rehearsal of the rehearsal carries them again.
  Service again = rehearsalFor(r, "2026-09-30");
  EXPECT_EQ(again.Timeline[1].Items, want);
  // The prefix is added again without looking for one already there. At 49 characters the title is
  // still below the limit of 80, so nothing is cut.
  EXPECT_EQ(again.Title, "Rehearsal for Rehearsal for Sunday Worship, Oct 4");
  EXPECT_EQ(again.Panel, s.Panel);

  // The source has a single point, yet index 1 is valid in the result, because the rehearsal's
  // timeline comes from RehearsalTimeline and not from the source.
  Service plain{.Date = "2026-10-04",
                .Timeline = {Point{.Time = "10:00", .Name = "Start", .Items = {{.Name = "Welcome"}}}}};
  EXPECT_TRUE(rehearsalFor(plain, "2026-10-01").Timeline[1].Items.empty()) << "no songs: an empty list";
}

}  // namespace
}  // namespace tovanel::serviceplan
