/*
 * Checks how a volunteer's "more" or "less" step on the music, the talking or the master turns
 * into planned level changes, and which steps are refused. The fixtures fill a console cache with
 * a music bus and a talking bus. The tests then overwrite single levels and compare the plan's
 * words, changed paths, limits and rows. Planning leaves the service as it was, so tests that need
 * several steps in a row go through a helper that writes each plan back before the next. One test
 * runs the real apply path, where the write fails.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/stage/errors.h"
#include "internal/stage/volunteer/volunteer.h"
#include "internal/stage/volunteer/volunteer_test.h"

namespace tovanel::stage::volunteer {
namespace {

using std::string;
using Strings = std::vector<string>;

// The music on bus 5 and the talking on bus 6, each feeding the house alone.
class GroupStepTest : public stage_test::VolunteerTest {
 protected:
  GroupStepTest() : VolunteerTest("group-step") {
    GroupBus(5, "MUSIC M1", {1, 2, 3}, 0);
    GroupBus(6, "TALKING M1", {5}, 4);
    FlatEQ("/bus/5");
  }

  // A failed plan is reported through EXPECT, which does not stop the test, so an empty plan is
  // returned instead of dereferencing an optional that holds nothing.
  GroupStepPlan Plan(GroupStep step) {
    PlannedStep p = PlanGroupStep(svc_, step);
    EXPECT_FALSE(p.Err) << p.Err.Message();
    return p.Plan ? *p.Plan : GroupStepPlan{};
  }
  // Plans the step and lets the cache take it, as an applied step would.
  GroupStepPlan Step(GroupStep step) {
    GroupStepPlan plan = Plan(step);
    Took(plan);
    // The dip's record lives in the service, apart from the cached levels, so it has to be stored
    // by hand here. Without it the next step would start from the old depth. A drop is looked at
    // first and clears the record.
    if (plan.carveDrop) {
      setGroupCarve(svc_, plan.carveKey, std::nullopt);
    } else if (plan.carveMem) {
      setGroupCarve(svc_, plan.carveKey, plan.carveMem);
    }
    return plan;
  }
  string Err(GroupStep step) { return PlanGroupStep(svc_, step).Err.Message(); }
};

TEST_F(GroupStepTest, RefusalsBeforeTheMix) {
  // Both the mix and the direction are wrong here, and the direction is what gets reported, so it
  // is checked before the mix is looked up.
  EXPECT_EQ(Err({.Mix = "/bus/99", .Group = "talking", .Dir = 0}), "a step is more or less");
  // Bus 5 exists, but the list of mixes holds only mains and matrices, so a bus path is refused as
  // a mix.
  EXPECT_EQ(Err({.Mix = "/bus/5", .Group = "talking", .Dir = 1}), ErrNotGroupMix.Message());
  Service bare;
  EXPECT_EQ(PlanGroupStep(bare, {.Group = "talking", .Dir = 1}).Err, ErrVolunteerNeeds);
  Put("/mtx/3/name", string("Lobby"));
  EXPECT_EQ(Err({.Mix = "/mtx/3", .Group = "music", .Dir = 1}),
            "there's no music in Lobby: give the channels their source types on the Sources page");
  // With a member named, the same empty mix gives the short message without the advice about
  // source types.
  EXPECT_EQ(Err({.Mix = "/mtx/3", .Group = "music", .Member = "/ch/1", .Dir = 1}), "there's no music in Lobby");
  // Channel 5 is in the house, but through the talking bus, so it is no member of the music.
  EXPECT_EQ(Err({.Group = "music", .Member = "/ch/5", .Dir = 1}), "that isn't part of the music");
}

TEST_F(GroupStepTest, TalkingUpAgainstItsCeiling) {
  struct Case {
    double talking;  // the talking bus's fader
    double music;
    string words;
    Strings changes;
  };
  // A step is 3 dB and the fader's top is 6. From 4 the talking has 2 dB left, so it rises 2 and
  // the music gives the remaining 1. From 6 nothing is left and the music gives all 3. With the
  // music already at -40 it is not lowered further, so the plan is empty.
  const std::vector<Case> cases = {
      {0, 0, "Talking up 3.0 dB", {"/bus/6/fdr"}},
      {4, 0, "Talking up 2.0 dB, and the music down 1.0 dB", {"/bus/6/fdr", "/bus/5/fdr"}},
      {6, 0, "Talking at the top, so the music down 3.0 dB instead", {"/bus/5/fdr"}},
      {6, -40, "Talking is as loud as it goes from here", {}},
      {-144, 0, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    Put("/bus/6/fdr", c.talking);
    Put("/bus/5/fdr", c.music);
    // Only the sign of the direction counts: 5 still plans the same 3 dB step.
    PlannedStep p = PlanGroupStep(svc_, {.Group = "talking", .Dir = 5});
    if (c.words.empty()) {
      EXPECT_EQ(p.Err.Message(), "there's no talking in " + View().MixLabel +
                                     ": give the channels their source types on the Sources page")
          << "a bus at -144 dB carries nothing into the mix";
      continue;
    }
    ASSERT_FALSE(p.Err) << p.Err.Message();
    EXPECT_EQ(p.Plan->Words, c.words);
    EXPECT_EQ(stage_test::ChangePaths(*p.Plan), c.changes);
    EXPECT_EQ(p.Plan->Limit, c.changes.empty());
    // Both groups get a row even where one or neither of them moves.
    EXPECT_EQ(p.Plan->Moves.size(), 2u);
    ASSERT_TRUE(p.Plan->Levels);
    if (c.talking == 4) {
      ASSERT_FALSE(p.Plan->Capped.empty());
      // A find from the end limited to position 0 matches only at the start, so this is a prefix
      // check.
      EXPECT_EQ(p.Plan->Capped[0].rfind("Talking is at its ceiling", 0), 0u) << p.Plan->Capped[0];
      EXPECT_EQ(p.Plan->Levels->size(), 4u) << "every channel of the house moves";
    }
  }
}

TEST_F(GroupStepTest, TheDipThatMakesRoom) {
  Put("/bus/6/fdr", 6.0);
  const std::vector<double> depths = {2, 4, 6};
  // Each pass relies on the one before having been stored: the depth grows by 2 dB a step, from 2
  // to 4 to 6, and 6 is the deepest.
  for (double depth : depths) {
    SCOPED_TRACE(depth);
    const GroupStepPlan plan = Step({.Group = "talking", .Dir = 1, .Carve = true});
    ASSERT_TRUE(plan.Carve);
    EXPECT_EQ(plan.Carve->Depth, depth);
    EXPECT_NE(plan.Words.find(fmt::format(", and the music makes room (a {:.1f} dB dip at ", depth)), string::npos)
        << plan.Words;
    EXPECT_EQ(GroupDip(svc_, ""), depth);
  }
  const GroupStepPlan deepest = Step({.Group = "talking", .Dir = 1, .Carve = true});
  EXPECT_FALSE(deepest.Carve);
  EXPECT_EQ(deepest.Capped.back(), "the dip that makes room is as deep as it goes");

  // A step up of the music works against the dip: it only comes out.
  const GroupStepPlan out = Step({.Group = "music", .Dir = 1});
  EXPECT_EQ(out.Words, "The dip that made room for the talking comes out");
  EXPECT_TRUE(out.Moves.empty());
  for (const auto& c : out.Changes) EXPECT_NE(c.Path.find("/eq/"), string::npos) << c.Path;
  // An empty mix and "/main/1" mean the same house, so this reads the record that the loop above
  // read with an empty name.
  EXPECT_EQ(GroupDip(svc_, "/main/1"), 0);
}

TEST_F(GroupStepTest, TheDipIsKeptOnlyWhenTheConsoleTookIt) {
  Put("/bus/6/fdr", 6.0);
  const GroupStep step{.Group = "talking", .Dir = 1, .Carve = true};
  ASSERT_TRUE(Plan(step).carveMem);
  EXPECT_EQ(GroupDip(svc_, ""), 0) << "a plan keeps nothing";
  // This change service has no console link, so the write fails.
  AppliedStep done = ApplyGroupStep(svc_, assistant::Context{}, "", "", "", step);
  EXPECT_TRUE(done.Err);
  EXPECT_FALSE(done.Entry);
  EXPECT_EQ(GroupDip(svc_, ""), 0);
  // Looks at the record itself, since a depth of 0 alone would not show that nothing was stored.
  EXPECT_FALSE(groupCarve(svc_, groupDipKey("/main/1")));
}

// The extra send at -3 dB makes bus 5 feed matrix 2 as well as the house. A dip in the bus's EQ
// would be heard in both, so none is planned.
TEST_F(GroupStepTest, NoDipWithoutAGroupBusOfItsOwn) {
  Put("/bus/6/fdr", 6.0);
  Put("/bus/5/send/MX2/on", 1.0);
  Put("/bus/5/send/MX2/lvl", -3.0);
  const GroupStepPlan plan = Plan({.Group = "talking", .Dir = 1, .Carve = true});
  EXPECT_FALSE(plan.Carve);
  EXPECT_EQ(plan.Capped.back(),
            "the music has no group bus of its own for it: set up the group buses to make room without touching its "
            "channels");
}

TEST_F(GroupStepTest, TheMaster) {
  struct Case {
    double fader;
    int64_t dir;
    std::optional<std::pair<double, double>> window;
    string words;
    std::optional<double> to;
  };
  // The size in the words is the real distance moved, not the nominal 3 dB. A rise from -144 lands
  // on -90 (54 dB), or on the window's lower end of -30 (114 dB). From 8, above the top, a step up
  // does nothing and a step down goes to 6, which is 2 dB. From -3 with a window ending at -2,
  // only 1 dB is left.
  const std::vector<Case> cases = {
      {-144, 1, std::nullopt, "Master louder (54.0 dB)", -90},
      {-144, 1, std::pair{-30.0, 0.0}, "Master louder (114.0 dB)", -30},
      {6, 1, std::nullopt, "The master is as loud as it goes from here", std::nullopt},
      {8, 1, std::nullopt, "The master is as loud as it goes from here", std::nullopt},
      {8, -1, std::nullopt, "Master quieter (2.0 dB)", 6},
      {-90, -1, std::nullopt, "The master is as quiet as it goes from here", std::nullopt},
      {-3, 1, std::pair{-10.0, -2.0}, "Master louder (1.0 dB)", -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    Put("/main/1/fdr", c.fader);
    // The member is set on purpose in a master step: the words and the single change still concern
    // the master alone.
    GroupStep step{.Group = "master", .Member = "/ch/1", .Dir = c.dir};
    if (c.window) step.Windows["/main/1/fdr"] = *c.window;
    const GroupStepPlan plan = Plan(step);
    EXPECT_EQ(plan.Words, c.words);
    EXPECT_EQ(plan.Limit, !c.to);
    if (!c.to) continue;
    ASSERT_EQ(plan.Changes.size(), 1u);
    EXPECT_EQ(std::get<double>(plan.Changes[0].Value), *c.to);
    ASSERT_TRUE(plan.Levels);
    ASSERT_FALSE(plan.Levels->empty());
    EXPECT_EQ(plan.Levels->back().What, View().MixLabel) << "the mix's own fader";
  }
}

TEST_F(GroupStepTest, OnePartOfAGroup) {
  struct Case {
    string member;
    string words;
  };
  // A member may be named by its strip or by a parameter below it. All three resolve to channel 2,
  // whose lever is its send into bus 5.
  const std::vector<Case> cases = {
      {"/ch/2/send/5/lvl", "Keys up 3.0 dB"},
      {"/ch/2/eq/3g", "Keys up 3.0 dB"},
      {"/ch/2", "Keys up 3.0 dB"},
  };
  for (const auto& c : cases) {
    const GroupStepPlan plan = Plan({.Group = "music", .Member = c.member, .Dir = 1});
    EXPECT_EQ(plan.Words, c.words) << c.member;
    EXPECT_EQ(stage_test::ChangePaths(plan), Strings{"/ch/2/send/5/lvl"}) << c.member;
  }
  // With the part at its top, the rest of its own group gives way, not the talking.
  Put("/ch/2/send/5/lvl", 6.0);
  EXPECT_EQ(Plan({.Group = "music", .Member = "/ch/2", .Dir = 1}).Words,
            "Keys at the top, so the rest of the music down 3.0 dB instead");
}

TEST_F(GroupStepTest, AgainstAndWindows) {
  Put("/bus/6/fdr", 6.0);
  // An empty list differs from no list: with none given, the music would go down 3 dB here. The
  // empty one leaves no group to lower, so there is one row and no change.
  const GroupStepPlan alone = Plan({.Group = "talking", .Dir = 1, .Against = Strings{}});
  EXPECT_TRUE(alone.Changes.empty());
  EXPECT_EQ(alone.Moves.size(), 1u);

  Put("/bus/6/fdr", 0.0);
  struct Case {
    double music;  // the music's level; its window is -6 to +0
    string words;
  };
  // The talking sits at 0 with its window open to 6, yet it rises only by what the music has left
  // below its own window's top: 0 - 0 = 0 dB, then 0 - (-2) = 2 dB. The music gives the rest of
  // the 3 dB.
  for (const Case& c : {Case{0, "Talking at the top, so the music down 3.0 dB instead"},
                       Case{-2, "Talking up 2.0 dB, and the music down 1.0 dB"}}) {
    Put("/bus/5/fdr", c.music);
    GroupStep step{.Group = "talking", .Dir = 1};
    step.Windows["/bus/5/fdr"] = {-6, 0};
    step.Windows["/bus/6/fdr"] = {-6, 6};
    EXPECT_EQ(Plan(step).Words, c.words) << c.music;
  }
}

// A console read only in part: the music on bus 5, the talking on bus 6,
// and the faders the test chooses.
class UnreadLevelTest : public stage_test::CacheServiceTest {
 protected:
  // Neither bus fader is put here, so each test decides which one counts as read.
  UnreadLevelTest() : CacheServiceTest("group-step-unread") {
    for (const auto& [path, v] : std::vector<std::pair<string, osc::Value>>{
             {"/ch/1/name", string("Guitar")}, {"/ch/5/name", string("Pastor")}, {"/ch/1/send/5/on", 1.0},
             {"/ch/1/send/5/lvl", 0.0}, {"/ch/5/send/6/on", 1.0}, {"/ch/5/send/6/lvl", 0.0},
             {"/bus/5/name", string("MUSIC M1")}, {"/bus/5/main/1/on", 1.0}, {"/bus/6/name", string("TALKING M1")},
             {"/bus/6/main/1/on", 1.0}}) {
      Put(path, v);
    }
  }
};

TEST_F(UnreadLevelTest, ALevelNotReadYetIsNeverTakenForZero) {
  // The talking's own lever: refused rather than moved from 0 dB.
  Put("/bus/5/fdr", 0.0);
  PlannedStep target = PlanGroupStep(svc_, {.Group = "talking", .Dir = 1});
  EXPECT_EQ(target.Err.Message(), "Talking: Tovanel hasn't read /bus/6/fdr from the console yet");
  EXPECT_FALSE(target.Plan);
}

// The talking is at its top and the music's fader is unknown, so nothing can move. The music keeps
// its row, marked as locked, and the step ends as a limit, not an error.
TEST_F(UnreadLevelTest, AnOtherNotReadYetStaysWhereItIs) {
  Put("/bus/6/fdr", 6.0);
  PlannedStep p = PlanGroupStep(svc_, {.Group = "talking", .Dir = 1});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  EXPECT_TRUE(p.Plan->Changes.empty());
  EXPECT_EQ(p.Plan->Words, "Talking is as loud as it goes from here");
  ASSERT_EQ(p.Plan->Moves.size(), 2u);
  EXPECT_EQ(p.Plan->Moves[1].Note, "locked");
}

TEST_F(GroupStepTest, AnotherMixMovingRefusesTheStep) {
  // Bus 5 reaches matrix 2 at exactly the level that counts as absent, so
  // the lever is its fader; raising it brings the music into matrix 2.
  Put("/mtx/2/name", string("Ben IEM"));
  Put("/bus/5/send/MX2/on", 1.0);
  Put("/bus/5/send/MX2/lvl", -100.0);
  // The 3 dB rise would lift the send's share from -100 to about -97, just past the level that
  // counts as absent.
  PlannedStep p = PlanGroupStep(svc_, {.Group = "music", .Dir = 1});
  ASSERT_TRUE(p.Err);
  EXPECT_TRUE(base::Is(p.Err, ErrWouldChangeMix));
  EXPECT_EQ(p.Err.Message().rfind(ErrWouldChangeMix.Message() + ": ", 0), 0u) << p.Err.Message();
  // This refusal carries a plan beside the error, unlike the one for an unread level. Unset levels
  // are written to JSON as null, so the key stays present.
  ASSERT_TRUE(p.Plan);
  EXPECT_FALSE(p.Plan->Levels) << "no rows for a refused step";
  EXPECT_EQ(base::Json(*p.Plan).at("levels"), nullptr);
}

}  // namespace
}  // namespace tovanel::stage::volunteer
