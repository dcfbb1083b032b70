/*
 * Checks the time point and run logic on services built in memory, with no store or file involved.
 * Small builders make points and libraries, and tables of cases pair each input with the result
 * wanted, labelled so that a failure names its case. The run test compares steps as JSON text, so
 * it also pins field names, their order and which empty fields are left out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/cues/library.h"
#include "internal/serviceplan/service.h"

namespace tovanel::serviceplan {
namespace {

// Reduces actions to their kinds in order, so a case can list plain strings and a failure prints
// readably.
std::vector<std::string> KindsOf(const std::vector<Action>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) out.push_back(a.Kind);
  return out;
}

// The kind defaults to "start", which has default actions, so a point built without a kind still
// acts. Cases that need a point with no defaults pass "end".
Point PointAt(const std::string& id, const std::string& time, const std::string& kind = "start",
              std::vector<Action> actions = {}) {
  return Point{.ID = id, .Time = time, .Name = "Point " + id, .Kind = kind, .Actions = std::move(actions)};
}

cues::Library LibraryOf(std::vector<cues::Cue> list) { return cues::Library{.Cues = std::move(list), .Groups = {}}; }

// The "end" rows show both sides of the rule: no actions gives nothing, since that kind has no
// defaults, yet actions of its own still run and keep their order.
TEST(Effective, OwnActionsElseTheKindsDefaults) {
  struct Case {
    std::string what;
    Point point;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a start with none of its own", PointAt("p1", "10:00"), {"rooms-unmute", "open-go-panel"}},
      {"a rehearsal", PointAt("p1", "10:00", "rehearsal"), {"rooms-mute", "mains-unmute"}},
      {"a shutdown", PointAt("p1", "10:00", "shutdown"), {"shutdown"}},
      {"an end", PointAt("p1", "10:00", "end"), {}},
      {"its own, in order",
       PointAt("p1", "10:00", "end", {{.Kind = "shutdown"}, {.Kind = "rooms-mute"}}),
       {"shutdown", "rooms-mute"}},
      {"\"none\" anywhere", PointAt("p1", "10:00", "start", {{.Kind = "rooms-unmute"}, {.Kind = "none"}}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(KindsOf(c.point.Effective()), c.want) << c.what;
}

TEST(Acts, ALibraryCueDecidesAlone) {
  const cues::Library lib = LibraryOf({
      {.ID = "c1", .Name = "Band on", .Changes = {.Unmute = {"/ch/1"}}},
      {.ID = "c2", .Name = "Leads only", .Changes = {.Leads = {{.Label = "Nora", .Path = "/ch/2"}}}},
      {.ID = "c3", .Name = "Track", .Changes = {.Track = 4}},
  });
  // Builds on "end" because its defaults are empty: a true result can then come only from the cue
  // or from the actions passed in, never from the kind.
  auto with = [](std::string cue, std::vector<Action> actions) {
    Point p = PointAt("p1", "10:00", "end", std::move(actions));
    p.Cue = std::move(cue);
    return p;
  };
  struct Case {
    std::string what;
    Point point;
    const cues::Library* lib;
    bool acts;
  };
  // The same point can go either way with the library: "c9" with a shutdown action is false when
  // the library lacks that cue, but true with a null library, where the cue is ignored and the
  // action counts.
  const std::vector<Case> cases = {
      {"a cue that changes something", with("c1", {}), &lib, true},
      {"a cue that only offers leads", with("c2", {{.Kind = "shutdown"}}), &lib, false},
      {"a track to play", with("c3", {}), &lib, true},
      {"a cue the library lacks, actions of its own", with("c9", {{.Kind = "shutdown"}}), &lib, false},
      {"no library: its own actions", with("c9", {{.Kind = "shutdown"}}), nullptr, true},
      {"no library, an end of its own", with("c1", {}), nullptr, false},
      {"no cue: the defaults of a start", PointAt("p1", "10:00"), &lib, true},
      {"rooms-unmute and none", PointAt("p1", "10:00", "start", {{.Kind = "rooms-unmute"}, {.Kind = "none"}}), &lib,
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.point.Acts(c.lib), c.acts) << c.what;
}

TEST(Run, PointsThenTheirCues) {
  Service s{.Date = "2026-10-04"};
  s.Timeline = {PointAt("p1", "09:00"), PointAt("p2", "10:00", "end")};
  s.Timeline[0].Cue = "c0";
  s.Timeline[0].Items = {{.ID = "i1", .Name = "Welcome", .Notes = "short", .Cue = "c1", .Group = "g1", .Run = "r1"},
                         {.ID = "i2", .Name = "Hymn"}};
  const std::vector<Step> run = s.Sequence();
  // Two points plus the two cues under the first make four steps. A wrong count stops the test
  // here, before the loop below indexes the wanted list by run position.
  ASSERT_EQ(run.size(), 4u);
  const std::vector<std::string> want = {
      R"({"id":"p1","name":"Point p1","kind":"anchor","time":"09:00","cue":"c0","section":"Point p1","point":0})",
      R"({"id":"i1","name":"Welcome","kind":"cue","notes":"short","cue":"c1","group":"g1","run":"r1","section":"Point p1","point":0})",
      R"({"id":"i2","name":"Hymn","kind":"cue","section":"Point p1","point":0})",
      R"({"id":"p2","name":"Point p2","kind":"anchor","time":"10:00","section":"Point p2","point":1})",
  };
  for (size_t i = 0; i < run.size(); ++i) EXPECT_EQ(base::Json(run[i]).dump(), want[i]);
  EXPECT_TRUE(Service{}.Sequence().empty());

  EXPECT_EQ(Index(run, "i2"), 2);
  EXPECT_EQ(Index(run, "P1"), -1) << "ids match exactly";
  std::vector<Step> shared = run;
  // Gives the last step the id of the second, so positions 1 and 3 both match and the lower must
  // win.
  shared[3].ID = "i1";
  EXPECT_EQ(Index(shared, "i1"), 1) << "the first in run order";

  // Compares addresses, not contents: the lookup must return the element inside the timeline and
  // not a copy.
  EXPECT_EQ(s.Point("p2"), &s.Timeline[1]);
  // A cue's id finds nothing here, because the lookup covers points alone; Index is what finds
  // both in a run.
  EXPECT_EQ(s.Point("i1"), nullptr);
  EXPECT_EQ(s.EndTime(), "10:00");
  EXPECT_EQ(Service{.Timeline = {PointAt("p1", "09:00")}}.EndTime(), "");
}

TEST(Run, NextIsTheFirstLaterPoint) {
  const std::vector<Point> points = {PointAt("p1", "09:00"), PointAt("p2", "10:00"), PointAt("p3", "11:00")};
  struct Case {
    std::string now, want;
  };
  // "10:00" gives p3 because a point at exactly that time no longer counts as next, and "11:00"
  // leaves nothing, written here as an empty id.
  for (const auto& c : std::vector<Case>{{"08:00", "p1"}, {"10:00", "p3"}, {"10:59", "p3"}, {"11:00", ""}}) {
    const Point* p = Next(points, c.now);
    EXPECT_EQ(p ? p->ID : "", c.want) << c.now;
  }
}

}  // namespace
}  // namespace tovanel::serviceplan
