// What is due in the live run of show as a table: the segment due, the
// next to come and the current one.

#include "internal/eventplan/live.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/eventplan/eventplan.h"

namespace tovanel::eventplan {
namespace {

// Builds a segment of kind "other" without an ID; the test below numbers its own copies, so the
// table can stay short.
eventplan::Segment Seg(std::string time, std::string name, std::vector<eventplan::Action> actions = {}) {
  return {.Time = std::move(time), .Name = std::move(name), .Kind = "other", .Actions = std::move(actions)};
}

// Due, Next and Current are 0-based places in the segments, while the done list holds ids counted
// from 1: "s1" is place 0.
TEST(EventDueWalk, WhatIsDueNextAndCurrent) {
  const eventplan::Action open{.Kind = "mics-open", .Target = "Host"};
  struct Case {
    const char* name;
    std::vector<eventplan::Segment> segments;
    std::vector<std::string> done;
    std::string now;
    std::optional<size_t> due, next, current;
  };
  // In the first case both segments have started by 18:45 and s1 is done, so B at place 1 is due,
  // nothing is left to come next, and B is also current. Marking s2 done instead leaves nothing
  // due, though A was never done.
  const std::vector<Case> cases = {
      {"the later one is due once the first is done",
       {Seg("18:00", "A", {open}), Seg("18:30", "B", {open})}, {"s1"}, "18:45", 1, std::nullopt, 1},
      {"a later one done hides the earlier",
       {Seg("18:00", "A", {open}), Seg("18:30", "B", {open})}, {"s2"}, "18:45", std::nullopt, std::nullopt, 1},
      {"a started segment without actions hides nothing",
       {Seg("18:00", "A", {open}), Seg("18:30", "B")}, {}, "18:45", 0, std::nullopt, 1},
      {"a segment starting now has started",
       {Seg("18:00", "A"), Seg("18:45", "B", {open}), Seg("19:00", "C", {open})}, {}, "18:45", 1, 2, 1},
      {"nothing has started",
       {Seg("18:00", "A", {open})}, {}, "17:59", std::nullopt, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<eventplan::Segment> segments = c.segments;
    // The ids must be set before the walk, since the done list can only match segments by them.
    for (size_t i = 0; i < segments.size(); ++i) segments[i].ID = "s" + std::to_string(i + 1);
    const DueWalk walk = WalkSegments(segments, c.done, c.now);
    EXPECT_EQ(walk.Due, c.due) << c.name;
    EXPECT_EQ(walk.Next, c.next) << c.name;
    EXPECT_EQ(walk.Current, c.current) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::eventplan
