/*
 * Runs DueIn over short timelines at fixed clock times and compares the id of the point it
 * returns, or "" for null, with the one wanted. The table passes a null cue library. Two checks
 * after it put one cued point to DueIn with an empty library and with none, to show what the
 * library changes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/cues/library.h"
#include "internal/golive/live/state.h"
#include "internal/golive/run_internal.h"
#include "internal/serviceplan/service.h"

namespace tovanel::golive {
namespace {

using serviceplan::Point;
using serviceplan::Service;

Point PointAt(const std::string& id, const std::string& time, const std::string& kind = "start") {
  return Point{.ID = id, .Time = time, .Name = "Point " + id, .Kind = kind};
}

TEST(DueIn, TheLastActingPointThatHasComeAfterTheLastDone) {
  struct Case {
    std::string what;
    std::vector<Point> timeline;
    std::set<std::string> done;
    bool finished;
    std::string now, want;  // want: the due point's id, "" for none
  };
  const Point nine = PointAt("a", "09:00");
  const Point ten = PointAt("b", "10:00");
  const Point ten_end = PointAt("e", "10:00", "end");
  // In the first case a at 09:00 becomes due, then b is found done and clears it, so nothing is
  // due. In the case with x, 11:00 is later than 10:30 and ends the walk before 09:00 is reached.
  const std::vector<Case> cases = {
      {"09:00 acts, 10:00 done", {nine, ten}, {"b"}, false, "10:30", ""},
      {"09:00 done, 10:00 acts", {nine, ten}, {"a"}, false, "10:30", "b"},
      {"both act", {nine, ten}, {}, false, "10:30", "b"},
      {"a point that has not come yet", {nine, ten}, {"a"}, false, "09:59", ""},
      {"a point exactly now has come", {nine, ten}, {"a"}, false, "10:00", "b"},
      {"an end never acts", {nine, ten_end}, {}, false, "10:30", "a"},
      {"finished", {nine, ten}, {}, true, "10:30", ""},
      {"the walk stops at the first later point", {PointAt("x", "11:00"), nine}, {}, false, "10:30", ""},
      {"nothing yet", {nine}, {}, false, "08:00", ""},
  };
  for (const auto& c : cases) {
    Service s{.Date = "2026-10-04", .Timeline = c.timeline};
    live::ServiceState st{.DonePoints = {c.done.begin(), c.done.end()}, .Finished = c.finished};
    const Point* due = DueIn(s, st, c.now, nullptr);
    EXPECT_EQ(due ? due->ID : "", c.want) << c.what;
  }
  Point cued = PointAt("c", "09:00");
  cued.Cue = "gone";
  const cues::Library lib;
  Service s{.Date = "2026-10-04", .Timeline = {cued}};
  EXPECT_EQ(DueIn(s, live::ServiceState{}, "10:00", &lib), nullptr) << "a cue the library lacks";
  // The result points into the service's own timeline, so addresses are compared here and s has to
  // outlive it.
  EXPECT_EQ(DueIn(s, live::ServiceState{}, "10:00", nullptr), &s.Timeline[0]) << "without a library, its actions";
}

}  // namespace
}  // namespace tovanel::golive
