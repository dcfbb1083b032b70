/*
 * Checks the cable list and slack edits of a floorplan through their error texts and through what
 * the plan holds afterwards. Each case starts from a new plan, mostly the small one with three
 * pieces of gear, so no case sees another's ids or marks. Refusal cases first put known values in
 * the plan and then look for those same values, which shows that a refused edit replaced nothing.
 * Accepted cases compare the ids, trimmed words, held points or rounded numbers that were kept.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/stage_test_fixtures.h"

namespace tovanel::stage::floor {
namespace {

using stage_test::kInf;
using stage_test::kNaN;

// Three pieces of gear and one stage box, whose drop is no cable end.
Floorplan DrawnCablePlan() {
  Floorplan fp;
  fp.Items = {{.ID = "g1", .Kind = "speaker"}, {.ID = "g2", .Kind = "amp"}, {.ID = "g3", .Kind = "distro"}};
  // The drop's id is a real one on this plan, so a cable to "d1" is refused because only Items
  // count as ends, not because the id is unknown.
  fp.Drops = std::vector<DropPoint>{{.ID = "d1", .Label = "A1", .Port = "A", .Chain = 1}};
  return fp;
}

// Valid on DrawnCablePlan alone, as its ends are that plan's g1 and g2. With the default empty id,
// SetCables must number the cable itself.
FloorCable DrawnCable(std::string id = "") { return {.ID = std::move(id), .Kind = "xlr", .From = "g1", .To = "g2"}; }

std::vector<Point> ManyBends(size_t n) { return std::vector<Point>(n, Point{0.5, 0.5}); }

// Ids in list order, so a comparison also catches cables that changed places.
std::vector<std::string> CableIDs(const Floorplan& fp) {
  std::vector<std::string> out;
  for (const auto& c : fp.Cables) out.push_back(c.ID);
  return out;
}

// Runs each list against a plan that already holds one cable. Limits are tried on both sides (400
// and 401 cables, 40 and 41 bends, 200 and 201 bytes of key), and cases with two faults pin which
// one is reported.
TEST(FloorCables, Refusals) {
  const std::string kGear = "a cable goes between two pieces of gear on the plan";
  struct Case {
    std::string name;
    std::vector<FloorCable> cables;
    std::string error;  // empty: kept
  } cases[] = {
      {"400 cables", std::vector<FloorCable>(400, DrawnCable()), ""},
      {"401 cables", std::vector<FloorCable>(401, DrawnCable()), "a floorplan keeps 400 cables at most"},
      {"40 bends", {{.Kind = "xlr", .From = "g1", .To = "g2", .Bends = ManyBends(40)}}, ""},
      {"41 bends", {{.Kind = "xlr", .From = "g1", .To = "g2", .Bends = ManyBends(41)}}, "a cable has 40 bends at most"},
      {"a 200-byte key", {{.Key = std::string(200, 'k'), .Kind = "xlr"}}, ""},
      {"a 201-byte key", {{.Key = std::string(201, 'k'), .Kind = "xlr"}}, "that cable's name is too long"},
      {"a key trimmed to 200 bytes", {{.Key = " " + std::string(200, 'k') + " ", .Kind = "xlr"}}, ""},
      {"one run re-routed twice",
       {{.Key = "aes50:d1", .Kind = "cat"}, {.Key = " aes50:d1 ", .Kind = "cat"}},
       "a run is re-routed once"},
      {"a cable from a piece to itself", {{.Kind = "xlr", .From = "g1", .To = "g1"}}, kGear},
      {"a cable to a stage box's drop", {{.Kind = "xlr", .From = "g1", .To = "d1"}}, kGear},
      {"a cable with one end", {{.Kind = "xlr", .From = "g1"}}, kGear},
      {"a drawn cable of another kind",
       {{.Kind = " HDMI ", .From = "g1", .To = "g2"}},
       R"(a cable is XLR, speaker, AES50, Ultranet or power, not "hdmi")"},
      {"a drawn cable of no kind",
       {{.From = "g1", .To = "g2"}},
       R"(a cable is XLR, speaker, AES50, Ultranet or power, not "")"},
      {"the kind's word for AES50 is cat",
       {{.Kind = "aes50", .From = "g1", .To = "g2"}},
       R"(a cable is XLR, speaker, AES50, Ultranet or power, not "aes50")"},
      {"a re-route of any kind", {{.Key = "pa:g1", .Kind = "hdmi"}}, ""},
      // The checks come in one order: bends before the ends, the ends
      // before the kind, the key's length before its repeat.
      {"bends before the ends",
       {{.Kind = "hdmi", .From = "g1", .To = "g1", .Bends = ManyBends(41)}},
       "a cable has 40 bends at most"},
      {"the ends before the kind", {{.Kind = "hdmi", .From = "g1", .To = "nope"}}, kGear},
      {"the key's length before its repeat",
       {{.Key = std::string(201, 'k')}, {.Key = std::string(201, 'k')}},
       "that cable's name is too long"},
      {"a fault after good cables", {DrawnCable(), DrawnCable(), {.Kind = "xlr", .From = "g2", .To = "g2"}}, kGear},
  };
  for (const auto& c : cases) {
    Floorplan fp = DrawnCablePlan();
    // "old" is sent by no case, so finding it alone afterwards proves the list was not replaced.
    fp.Cables = {{.ID = "old", .Kind = "power", .From = "g3", .To = "g1"}};
    const base::Error err = fp.SetCables(c.cables);
    // An accepted list gives an error with an empty message, so one comparison serves both
    // outcomes.
    EXPECT_EQ(err.Message(), c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(fp.Cables.size(), c.cables.size()) << c.name;
    } else {
      EXPECT_EQ(CableIDs(fp), std::vector<std::string>{"old"}) << c.name << ": a refusal keeps the plan's cables";
    }
  }
}

// Compares the ids sent with the ids kept, in order. For {"", "c1"} the mark first rises to 1 for
// the id sent later, so the unnamed cable becomes c2 and c1 stays with its owner.
TEST(FloorCables, IDsKeptOrGivenOnce) {
  const std::string k40(40, 'i'), k41(41, 'i');
  // A cable without an id, or with one that repeats or is too long, gets
  // the next "c<n>" above every number given (the plan's mark) and held: a
  // removed cable's id is never given again.
  struct Case {
    std::string name;
    std::vector<std::string> sent;
    std::vector<std::string> kept;
    // The plan's CablesLastID before the call. With 5 and a sent c2 the higher number wins, so the
    // next id is c6 and not c3.
    int64_t mark = 0;
  } cases[] = {
      {"none given", {"", "", ""}, {"c1", "c2", "c3"}},
      {"own ids kept", {"left", "right"}, {"left", "right"}},
      {"after a first cable that holds c2", {"c2", ""}, {"c2", "c3"}},
      {"c3 and c3-2 both taken", {"c3", "c3-2", ""}, {"c3", "c3-2", "c4"}},
      {"a repeated id", {"x", "x", "x"}, {"x", "c1", "c2"}},
      {"an id sent later is its cable's", {"", "c1"}, {"c2", "c1"}},
      {"40 bytes kept", {k40}, {k40}},
      {"41 bytes replaced", {k41, ""}, {"c1", "c2"}},
      {"c5 given before and removed", {"c2", ""}, {"c2", "c6"}, 5},
  };
  for (const auto& c : cases) {
    Floorplan fp = DrawnCablePlan();
    // Set before the call, as if the plan had already given ids up to this number.
    fp.CablesLastID = c.mark;
    std::vector<FloorCable> cables;
    for (const auto& id : c.sent) cables.push_back(DrawnCable(id));
    ASSERT_EQ(fp.SetCables(cables), base::Error{}) << c.name;
    EXPECT_EQ(CableIDs(fp), c.kept) << c.name;
  }
}

// One drawn cable and one re-route go in together, as they are treated differently: the first
// keeps its ends, the second loses them but may have a kind that a drawn cable may not.
TEST(FloorCables, WhatIsKept) {
  Floorplan fp = DrawnCablePlan();
  ASSERT_EQ(fp.SetCables({{.Kind = " XLR ", .From = "g1", .To = "g2", .Bends = {{1.5, kNaN}, {0.123456, -2}}},
                          {.ID = "r",
                           .Key = " input:Trio/Ana/Vox ",
                           .Kind = "HDMI",
                           .From = "g1",
                           .To = "g3",
                           .Bends = {{0.2, 0.3}},
                           .Diag = true}}),
            base::Error{});
  ASSERT_EQ(fp.Cables.size(), 2u);
  const FloorCable& drawn = fp.Cables[0];
  EXPECT_EQ(drawn.Kind, "xlr");
  EXPECT_EQ(drawn.From, "g1");
  EXPECT_EQ(drawn.To, "g2");
  // 1.5 is cut to 1, NaN becomes 0.5, 0.123456 rounds to 0.1235 and -2 rises to 0.
  EXPECT_EQ(drawn.Bends, (std::vector<Point>{{1, 0.5}, {0.1235, 0}})) << "bends held on the plan";
  const FloorCable& reroute = fp.Cables[1];
  EXPECT_EQ(reroute.ID, "r");
  EXPECT_EQ(reroute.Key, "input:Trio/Ana/Vox");
  EXPECT_EQ(reroute.Kind, "hdmi");
  EXPECT_EQ(reroute.From, "") << "a re-route follows its run's ends";
  EXPECT_EQ(reroute.To, "");
  EXPECT_EQ(reroute.Bends, (std::vector<Point>{{0.2, 0.3}}));
  EXPECT_TRUE(reroute.Diag);

  // The empty list is sent to the plan that still holds both cables, so it shows a replacement and
  // not a merge.
  ASSERT_EQ(fp.SetCables({}), base::Error{});
  EXPECT_TRUE(fp.Cables.empty()) << "an empty list clears the cables";
}

// Both limits are allowed values, and a bad number in either place refuses the pair. Accepted
// values round to 1/100, so 1.234 is kept as 1.23 and 2.346 as 2.35.
TEST(FloorCables, Slack) {
  const std::string kRefused = "slack is between 0 and 10 meters";
  struct Case {
    double ends, stand;
    std::string error;
    CableSlack kept;
  } cases[] = {
      {0, 0, "", {0, 0}},      {10, 10, "", {10, 10}},   {1.234, 1.5, "", {1.23, 1.5}}, {0.5, 2.346, "", {0.5, 2.35}},
      {-0.1, 1, kRefused, {}}, {1, 10.01, kRefused, {}}, {kNaN, 1, kRefused, {}},       {1, kNaN, kRefused, {}},
      {kInf, 1, kRefused, {}},
  };
  for (const auto& c : cases) {
    Floorplan fp;
    // Differs from every accepted result, so neither a missed write nor a write on refusal can
    // pass unseen.
    fp.Slack = CableSlack{.Ends = 2, .Stand = 3};
    EXPECT_EQ(fp.SetSlack(c.ends, c.stand).Message(), c.error) << c.ends << " " << c.stand;
    const CableSlack want = c.error.empty() ? c.kept : CableSlack{.Ends = 2, .Stand = 3};
    // Stops here if the slack is absent, because the lines below dereference it.
    ASSERT_TRUE(fp.Slack);
    EXPECT_DOUBLE_EQ(fp.Slack->Ends, want.Ends) << c.ends;
    EXPECT_DOUBLE_EQ(fp.Slack->Stand, want.Stand) << c.stand;
  }
}

}  // namespace
}  // namespace tovanel::stage::floor
