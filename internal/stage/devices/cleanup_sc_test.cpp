// The StageConnect clean-up on small value maps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/stage/devices/devices.h"

namespace tovanel::stage::devices {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds the value map a test hands to the planner through v. Each helper writes its paths and
// returns the same object, so calls chain; a path no call names stays absent, which is how a test
// gets a socket without settings.
struct SCValues {
  assistant::Values v;
  SCValues& set(const std::string& path, assistant::Value value) {
    v.Set(path, std::move(value));
    return *this;
  }
  SCValues& source(const std::string& strip, const std::string& grp, double in) {
    return set(strip + "/in/conn/grp", grp).set(strip + "/in/conn/in", in);
  }
  // k is the StageConnect output; grp and in name the source patched to it, so out(1, "BUS", 3)
  // feeds output 1 from bus 3.
  SCValues& out(int k, const std::string& grp, double in) {
    const std::string s = "/io/out/SC/" + std::to_string(k);
    return set(s + "/grp", grp).set(s + "/in", in);
  }
  // Only gain and name vary. The rest are values the clean-up leaves alone, so socket(1, 0, "")
  // plans no request, while each non-default argument adds one.
  SCValues& socket(int k, double gain, const std::string& name) {
    const std::string s = "/io/in/SC/" + std::to_string(k) + "/";
    return set(s + "vph", 0.0)
        .set(s + "g", gain)
        .set(s + "mute", 0.0)
        .set(s + "pol", 0.0)
        .set(s + "mode", "M")
        .set(s + "name", name)
        .set(s + "col", 1.0)
        .set(s + "icon", 0.0)
        .set(s + "tags", "");
  }
};

// Flattens the requests to "path=value" in plan order, so one ElementsAre checks paths, values and
// sequence together. A request that clears a text ends in a bare "=".
std::vector<std::string> scPaths(const unplug::CleanupPlan& plan) {
  std::vector<std::string> out;
  for (const assistant::SetRequest& r : plan.reqs) out.push_back(r.Path + "=" + osc::ValueText(r.Value));
  return out;
}

// A reading with no models: whatever the basis lists counts as gone.
const PortSeen kSCGoneNow{};

TEST(CleanupSC, SourcesOutputsAndSockets) {
  SCValues vals;
  // Channel 3 uses the same number 2 but group A, so it must stay untouched: group and number both
  // have to match.
  vals.source("/ch/1", "SC", 2).source("/ch/2", "SC", 20).source("/ch/3", "A", 2);
  vals.out(1, "BUS", 3).out(2, "OFF", 0).out(3, "", 0);
  vals.socket(1, 0, "").socket(2, 12, "Kick");
  // Up bounds the inputs considered (1 to 16), Down the outputs (1 to 8).
  const unplug::CleanupPlan plan = planCleanupSC(vals.v, nullptr, PortSeen{.Models = {"DN4816-I"}, .Down = 8, .Up = 16},
                                         kSCGoneNow);
  EXPECT_EQ(plan.Port, "SC");
  EXPECT_EQ(plan.Words, "The DN4816-I isn't connected to StageConnect.");
  // The order matters here: sources first, then outputs, then input sockets.
  EXPECT_THAT(scPaths(plan), ElementsAre("/ch/1/in/conn/grp=OFF", "/io/out/SC/1/grp=OFF", "/io/in/SC/2/g=0",
                                         "/io/in/SC/2/name="))
      << "channel 2 came up channel 20 of 16 and keeps it; output 2 is off already; socket 1 is fresh";
  // Four requests give two lines, because the socket resets are worded in Reset instead.
  ASSERT_EQ(plan.Lines.size(), 2u);
  EXPECT_THAT(plan.Lines[0], ::testing::EndsWith("loses its input: it came up StageConnect channel 2 (channel 1)."));
  EXPECT_THAT(plan.Lines[1], ::testing::StartsWith("StageConnect channel 1 stops sending "));
  EXPECT_THAT(plan.Lines[1], ::testing::EndsWith(" to the DN4816-I."));
  EXPECT_THAT(plan.Reset,
              ElementsAre("The console's settings for StageConnect channels 2 (names, colors) go back to the WING's own."));
  EXPECT_EQ(plan.Count, 4);
  EXPECT_EQ(plan.reason, "The DN4816-I unplugged from StageConnect: cleared from the console");

  ASSERT_EQ(plan.record.size(), 1u);
  const unplug::GoneRecord& rec = plan.record[0];
  EXPECT_EQ(rec.Label, "DN4816-I");
  EXPECT_EQ(rec.Place, 1);
  EXPECT_EQ(rec.First, 1);
  // Feeds is keyed by the input number as text and lists the strips that took it.
  EXPECT_THAT(rec.Feeds.at("2"), ElementsAre("/ch/1"));
  EXPECT_EQ(rec.Outs.size(), 1u);
  EXPECT_EQ(rec.Outs.at("1"), (unplug::GoneOut{"BUS", 3}));
  EXPECT_EQ(rec.Sockets.size(), 16u) << "every input up, also those without settings";
  // The record holds the value from before the clean-up, so a restore can bring the name back.
  EXPECT_EQ(rec.Sockets.at("2").at("name"), assistant::Value(std::string("Kick")));
  EXPECT_THAT(rec.Sockets.at("3"), IsEmpty());
  EXPECT_EQ(plan.Token.size(), 16u);
}

TEST(CleanupSC, NoCountsPlanEveryOutputAndNoInput) {
  SCValues vals;
  // With Up at 0, neither channel 1's source nor socket 1 is touched, though both are set. With
  // Down at 0, outputs up to 32 still count, so 32 is switched off and 33 lies beyond the range.
  vals.source("/ch/1", "SC", 1).out(32, "BUS", 1).out(33, "BUS", 2).socket(1, 20, "Vox");
  // As after a restart: the waiting event's reading has no counts.
  const unplug::CleanupPlan plan = planCleanupSC(vals.v, nullptr, PortSeen{.Models = {"DN4816-O"}}, kSCGoneNow);
  EXPECT_THAT(scPaths(plan), ElementsAre("/io/out/SC/32/grp=OFF"));
  EXPECT_THAT(plan.Reset, IsEmpty());
  EXPECT_THAT(plan.record.at(0).Sockets, IsEmpty());
}

TEST(CleanupSC, ADeviceStillThereChangesNothing) {
  SCValues vals;
  vals.source("/ch/1", "SC", 1).out(1, "BUS", 1);
  // The DN4816-I is in both readings, so just the DN4816-O is lost; its place in the list doesn't
  // matter.
  const unplug::CleanupPlan plan = planCleanupSC(vals.v, nullptr, PortSeen{.Models = {"DN4816-O", "DN4816-I"}, .Down = 8, .Up = 8},
                                         PortSeen{.Models = {"DN4816-I"}});
  EXPECT_THAT(plan.reqs, IsEmpty());
  EXPECT_THAT(plan.record, IsEmpty());
  EXPECT_EQ(plan.Count, 0);
  EXPECT_EQ(plan.reason, "");
  EXPECT_EQ(plan.Words, "The DN4816-O isn't connected to StageConnect.");
  EXPECT_THAT(plan.Notes,
              ElementsAre("The DN4816-I is still connected, and the console can't say which StageConnect channels the "
                          "DN4816-O took (its switches set that), so nothing changes on the console. Check its "
                          "StageConnect page."));
  // A plan without changes still carries a full-length token.
  EXPECT_EQ(plan.Token.size(), 16u);
  const std::string json = base::Json(plan).dump();
  // Empty lists must appear as [] rather than be left out or null.
  for (const char* key : {"\"lines\":[]", "\"now\":[]", "\"reset\":[]", "\"impact\":[]", "\"phantom\":[]"}) {
    EXPECT_NE(json.find(key), std::string::npos) << key;
  }
}

TEST(CleanupSC, TheTokenFollowsTheChanges) {
  SCValues a, b;
  a.out(1, "BUS", 1);
  // Output 2 lies within Down = 8, so b plans one request more than a; the basis is shared,
  // leaving the values as the sole difference.
  b.out(1, "BUS", 1).out(2, "BUS", 2);
  const PortSeen basis{.Models = {"DN4816-O"}, .Down = 8};
  EXPECT_EQ(planCleanupSC(a.v, nullptr, basis, kSCGoneNow).Token, planCleanupSC(a.v, nullptr, basis, kSCGoneNow).Token);
  EXPECT_NE(planCleanupSC(a.v, nullptr, basis, kSCGoneNow).Token, planCleanupSC(b.v, nullptr, basis, kSCGoneNow).Token);
}

}  // namespace
}  // namespace tovanel::stage::devices
