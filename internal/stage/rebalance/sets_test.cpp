/*
 * Checks path building, the choice of a shared bus or main, and the finding of sets. The plain
 * tests call levelPath, commonOf and bandChannels directly on small hand-made inputs, while the
 * fixture test writes console values into a service and goes through RebalanceSets. That test
 * changes its service step by step, so its order counts: no band file, then a band file, then no
 * assistant.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/service.h"

namespace tovanel::stage::rebalance {
namespace {

using std::string;
using Strings = std::vector<string>;

TEST(RebalanceLevelPath, FadersSendsAndWhatIsNoMix) {
  struct Case {
    string mix, want, err;
  };
  // Matrix 9 and bus 17 sit one past the accepted ranges. /mtx/8/extra shows that text after the
  // number is tolerated and doesn't reach the result.
  const std::vector<Case> cases = {
      {"", "/ch/3/fdr", ""},
      {"/mtx/4", "/ch/3/send/MX4/lvl", ""},
      {"/mtx/8/extra", "/ch/3/send/MX8/lvl", ""},
      {"/bus/12", "/ch/3/send/12/lvl", ""},
      {"/mtx/9", "", "/mtx/9 isn't a monitor mix (a matrix or a bus)"},
      {"/bus/17", "", "/bus/17 isn't a monitor mix (a matrix or a bus)"},
      {"/main/1", "", "/main/1 isn't a monitor mix (a matrix or a bus)"},
      {"/bus/x", "", "/bus/x isn't a monitor mix (a matrix or a bus)"},
  };
  for (const auto& c : cases) {
    auto got = levelPath("/ch/3", c.mix);
    // An empty err marks a case that must succeed. The ASSERT in each branch stops the test before
    // it reads a value or an error that isn't there.
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.mix << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.mix;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

// Channels 1 to 3 send to buses 2 and 5; extra strips feed the buses.
assistant::Model setsModel(int bus2Feeders, int bus5Feeders, bool secondMain) {
  // Both counts include channels 1 to 3, so 3 is the least a bus can have. With 6 and 3, channels
  // 10 to 12 are added to bus 2 and none to bus 5.
  assistant::Values v;
  for (int ch = 1; ch <= 3; ++ch) {
    const string at = fmt::format("/ch/{}", ch);
    v.Set(at + "/send/2/on", 1.0);
    v.Set(at + "/send/5/on", 1.0);
    v.Set(at + "/main/1/on", 1.0);
  }
  for (int i = 0; i < bus2Feeders - 3; ++i) v.Set(fmt::format("/ch/{}/send/2/on", 10 + i), 1.0);
  for (int i = 0; i < bus5Feeders - 3; ++i) v.Set(fmt::format("/ch/{}/send/5/on", 20 + i), 1.0);
  if (secondMain) v.Set("/ch/2/main/2/on", 1.0);
  return assistant::Build(std::move(v));
}

TEST(RebalanceCommonOf, TheBusFedByFewestThenTheOneMain) {
  const Strings members = {"/ch/1", "/ch/2", "/ch/3"};
  struct Case {
    int bus2, bus5;
    string want;
  };
  // The members share main 1 in each case too, yet a bus is expected, because commonOf turns to
  // mains only when no bus is shared. The middle case is the tie, which goes to the lower number.
  for (const Case& c : std::vector<Case>{{6, 3, "/bus/5"}, {3, 3, "/bus/2"}, {3, 6, "/bus/2"}}) {
    const auto m = setsModel(c.bus2, c.bus5, false);
    const assistant::Strip* got = commonOf(m, members);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Path, c.want) << c.bus2 << "/" << c.bus5;
  }
  // No bus in common: the main all of them are on, and only that.
  assistant::Values v;
  for (int ch = 1; ch <= 2; ++ch) v.Set(fmt::format("/ch/{}/main/1/on", ch), 1.0);
  auto m = assistant::Build(v);
  ASSERT_TRUE(commonOf(m, {"/ch/1", "/ch/2"}));
  EXPECT_EQ(commonOf(m, {"/ch/1", "/ch/2"})->Path, "/main/1");
  EXPECT_FALSE(commonOf(m, {"/ch/1", "/ch/3"})) << "channel 3 is on no main";
  EXPECT_FALSE(commonOf(m, {"/ch/1", "/ch/99"}));
  // Channel 1 is still on main 1 alone; the second main on channel 2 is enough to leave the pair
  // without a common strip.
  v.Set("/ch/2/main/2/on", 1.0);
  m = assistant::Build(v);
  EXPECT_FALSE(commonOf(m, {"/ch/1", "/ch/2"})) << "one member on two mains";
}

// Channels 1 and 2 feed bus 3; channels 3 and 4 and aux 1 feed bus 4. Both buses are given names
// because RebalanceSets skips a bus without one.
class RebalanceSetsTest : public stage_test::CacheServiceTest {
 protected:
  RebalanceSetsTest() : CacheServiceTest("rebalance-sets") {
    for (int ch = 1; ch <= 4; ++ch) Put(fmt::format("/ch/{}/name", ch), fmt::format("In {}", ch));
    for (int ch : {1, 2}) Put(fmt::format("/ch/{}/send/3/on", ch), 1.0);
    for (int ch : {3, 4}) Put(fmt::format("/ch/{}/send/4/on", ch), 1.0);
    Put("/aux/1/send/4/on", 1.0);
    Put("/bus/3/name", string("VOX.BGV"));
    Put("/bus/4/name", string("Drums"));
  }
  Strings Keys() {
    auto sets = RebalanceSets(svc_);
    // EXPECT_TRUE lets the test go on after a failure, so value_or below supplies an empty list
    // instead of reading a missing value.
    EXPECT_TRUE(sets) << sets.error().Message();
    Strings out;
    for (const auto& s : sets.value_or(std::vector<BalanceSet>{})) out.push_back(s.Key);
    return out;
  }
};

TEST_F(RebalanceSetsTest, VocalsBandAndGroupBuses) {
  // No band file: every named bus with two senders is a set.
  EXPECT_EQ(Keys(), (Strings{"bus:/bus/3", "bus:/bus/4"}));
  auto sets = RebalanceSets(svc_);
  ASSERT_TRUE(sets);
  EXPECT_EQ(sets->back().Members.size(), 3u) << "an aux sender counts";
  EXPECT_EQ(sets->front().Label, "VOX.BGV");

  // A single vocal is no vocals set; the band lists its groups.
  Use(R"(band: Duo
stage: {width_m: 6, depth_m: 4}
mix: {groups: [vox.bgv]}
musicians:
  - name: Ana
    sources:
      - {name: Lead, kind: vocal-mic, channel: 1}
      - {name: Gtr, kind: di, channel: 3}
)");
  // Channels 1 and 3 make the band set, but only channel 1 is a vocal. Drums drops out because it
  // isn't among the groups, while vox.bgv matches VOX.BGV in spite of its case.
  EXPECT_EQ(Keys(), (Strings{"band", "bus:/bus/3"}));

  // This comes last because the service has no assistant from here on, and rebalanceNeeds then
  // refuses before any set is looked for.
  svc_.Assistant.reset();
  auto none = RebalanceSets(svc_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "rebalance needs the state cache and the assistant (both on by default)");
}

TEST(RebalanceBandChannels, MusiciansThenPlayback) {
  EXPECT_TRUE(bandChannels(nullptr).empty());
  band::File f;
  f.Musicians = {{.Name = "Ana", .Sources = {{.Name = "A", .Channel = 2}, {.Name = "B", .Channel = 0}}},
                 {.Name = "Ben", .Sources = {{.Name = "C", .Channel = 2}}}};
  f.Playback = band::Playback{.Sources = {{.Name = "Track", .Channel = 30}}};
  // Channel 0 is left out, and channel 2 appears twice because two musicians use it.
  EXPECT_EQ(bandChannels(&f), (Strings{"/ch/2", "/ch/2", "/ch/30"}));
}

}  // namespace
}  // namespace tovanel::stage::rebalance
