/*
 * Plans console re-patches from a filled cache instead of a console and checks the changes, step
 * lines and warnings, mostly word for word. The fixture writes one band file and a console state
 * to go with it; a test then alters a few cached values or ports and plans, and some plan a second
 * time to compare. The later tests cover the check of a reviewed plan, the socket assignment that
 * brings a re-patch with it, and how plans and steps are put together.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "internal/assistant/service.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/state/cache.h"

namespace tovanel::stage::patch {
namespace {

using stage_test::ChangePaths;

// Vox moved B.3 → A.17, Keys C.1-2 → A.5-6, Gtr on a channel that is off,
// Bass and Sax on channels not read yet, Same already where it should be.
constexpr const char* kRepatchBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    sources:
      - {name: Vox, kind: vocal-mic, port: A.17, channel: 1}
      - {name: Keys, kind: keyboard, stereo: true, port: A.5-6, channel: 2}
      - {name: Gtr, kind: di, port: A.9, channel: 3, phantom: true}
      - {name: Bass, kind: di, port: A.10, channel: 4}
      - {name: Sax, kind: sax, port: A.11, channel: 5}
      - {name: Same, kind: di, port: A.12, channel: 6}
      - {name: Off, kind: di, port: A.13, channel: 41}
      - {name: Tom, kind: tom-mic, channel: 7}
)";

// What is put in the cache counts as read from the console, and a path left out as not read.
// Channels 4 and 5 and the 48 V of A.9 are left out, and the warnings expected below come from
// that.
class Repatch : public stage_test::ServiceTest {
 protected:
  Repatch() : ServiceTest("stage-repatch") {}
  void SetUp() override {
    Use(kRepatchBand);
    Put("/ch/1/in/conn/grp", std::string("B"));
    // Input numbers go in as doubles, which the plan has to compare with the band file's whole
    // numbers.
    Put("/ch/1/in/conn/in", 3.0);
    Put("/io/in/B/3/vph", 1.0);
    Put("/io/in/B/3/g", 30.25);
    Put("/io/in/A/17/vph", 0.0);
    Put("/io/in/A/17/g", 30.0);
    Put("/ch/2/in/conn/grp", std::string("C"));
    Put("/ch/2/in/conn/in", 1.0);
    Put("/io/in/C/1/vph", 0.0);
    Put("/io/in/C/1/g", 10.0);
    // C.2 has a gain but no 48 V value, so the 48 V of A.6 has nothing to follow and stays as it
    // is.
    Put("/io/in/C/2/g", 12.0);
    Put("/io/in/A/5/vph", 0.0);
    Put("/io/in/A/6/vph", 0.0);
    Put("/io/in/A/5/g", 10.2);  // 0.2 dB apart: not carried
    // 12.0 - 11.7 is 0.3 dB, over the limit of 0.25, so of this pair only the second gain is
    // carried.
    Put("/io/in/A/6/g", 11.7);
    Put("/io/in/A/5/mode", std::string("M"));
    // OFF with a number beside it still counts as no input, so Gtr's line has no "was".
    Put("/ch/3/in/conn/grp", std::string("OFF"));
    Put("/ch/3/in/conn/in", 1.0);
    Put("/ch/6/in/conn/grp", std::string("A"));
    Put("/ch/6/in/conn/in", 12.0);
    // Tom has a channel but no port, so a re-patch leaves it alone; its name and input serve the
    // Assign test.
    Put("/ch/7/name", std::string("Tom"));
    Put("/ch/7/in/conn/grp", std::string("B"));
    Put("/ch/7/in/conn/in", 7.0);
    // The service shares this cache, so a later Put in a test shows in the next plan.
    change_->Cache = cache_;
    svc_.Assistant = change_;
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

TEST_F(Repatch, FollowsMovesWithPhantomGainAndStereo) {
  auto plan = patch::Repatch(svc_, {{"A.17", "B.3"}, {"A.5-6", "C.1-2"}});
  ASSERT_TRUE(plan) << plan.error().Message();
  // Changes run source by source in file order, and within one as patch, 48 V, gain, stereo. Same
  // has none, as it already sits on A.12, and Off has none, as channel 41 is out of range.
  EXPECT_EQ(ChangePaths(*plan),
            (std::vector<std::string>{"/ch/1/in/conn/grp", "/ch/1/in/conn/in", "/io/in/A/17/vph", "/io/in/A/17/g",
                                      "/ch/2/in/conn/grp", "/ch/2/in/conn/in", "/io/in/A/6/g", "/io/in/A/5/mode",
                                      "/ch/3/in/conn/grp", "/ch/3/in/conn/in"}));
  // The indexes follow the list above: 1 is Vox's input, 3 its gain, 6 the gain of A.6.
  EXPECT_EQ(plan->Changes[1].Value, osc::Value(int32_t{17}));
  EXPECT_EQ(plan->Changes[3].Value, osc::Value(30.25)) << "exactly 0.25 dB apart is carried";
  EXPECT_EQ(plan->Changes[6].Value, osc::Value(12.0));
  ASSERT_EQ(plan->Steps.size(), 4u);
  EXPECT_EQ(plan->Steps[0].Summary, "Patch 3 channels to their new inputs");
  EXPECT_EQ(plan->Steps[0].Lines,
            (std::vector<std::string>{"Channel 1 (Vox) \u2190 stage box A, input 17, was stage box B, input 3",
                                      "Channel 2 (Keys) \u2190 stage box A, inputs 5 and 6, was stage box C, input 1",
                                      "Channel 3 (Gtr) \u2190 stage box A, input 9"}));
  EXPECT_EQ(plan->Steps[1].Summary, "Turn phantom power on at 1 input");
  EXPECT_EQ(plan->Steps[1].Lines,
            (std::vector<std::string>{"stage box A, input 17: 48V on for Vox (it had it where it was)"}));
  EXPECT_EQ(plan->Steps[2].Summary, "Keep 2 gains as they were");
  EXPECT_EQ(plan->Steps[2].Lines[1],
            "stage box A, input 6: gain 11.7 dB \u2192 12.0 dB for Keys, as it was at stage box C, input 2");
  EXPECT_EQ(plan->Steps[3].Summary, "Set 1 input pair to stereo");
  EXPECT_EQ(plan->Steps[3].Lines, (std::vector<std::string>{"stage box A, inputs 5 and 6: stereo (Keys)"}));
  // Gtr needs 48 V, but that of A.9 isn't read, so it is named as unread rather than as left off.
  EXPECT_EQ(plan->Warnings,
            (std::vector<std::string>{
                "Tovanel hasn't read the phantom or stereo setting of stage box A, input 9 yet, so those are left "
                "alone. Try again once the console is read.",
                "Tovanel hasn't read which input channel 4, 5 are on yet, so they're left alone. Try again once the "
                "console is read.",
                "Switching phantom power on makes a pop: turn the PA and monitors down first."}));
  EXPECT_TRUE(plan->Phantom);
  EXPECT_TRUE(plan->Blocked.empty());
  EXPECT_EQ(plan->Token, PlanToken(plan->Changes));

  // The console already on another socket than the one Vox came from: only
  // the patch.
  Put("/ch/1/in/conn/grp", std::string("C"));
  // A text this time instead of a number, to go through the other way an input can be held.
  Put("/ch/1/in/conn/in", std::string("8"));
  auto other = patch::Repatch(svc_, {{"A.17", "B.3"}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Steps[0].Lines[0], "Channel 1 (Vox) \u2190 stage box A, input 17, was stage box C, input 8");
  const auto paths = ChangePaths(*other);
  // follow still names B.3, but the channel is on C.8, so the 48 V of B.3 must not be carried.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/io/in/A/17/vph"), 0);
}

// 48 V follows a source off as well as on, and a source the band file
// says needs it gets it only by following: else it is said.
TEST_F(Repatch, FortyEightVoltsOffAlongAndNeverOnByTheBandFile) {
  Put("/io/in/B/3/vph", 0.0);
  Put("/io/in/A/17/vph", 1.0);
  // With A.9 now read as off, Gtr moves from the "hasn't read" warning to the "stays off" one.
  Put("/io/in/A/9/vph", 0.0);
  auto plan = patch::Repatch(svc_, {{"A.17", "B.3"}});
  ASSERT_TRUE(plan) << plan.error().Message();
  const auto paths = ChangePaths(*plan);
  // Found by path, so the check doesn't hang on the change's place in the list.
  auto at = std::find(paths.begin(), paths.end(), "/io/in/A/17/vph");
  ASSERT_NE(at, paths.end());
  EXPECT_EQ(plan->Changes[static_cast<size_t>(at - paths.begin())].Value, osc::Value(int32_t{0}));
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/io/in/A/9/vph"), 0) << "Gtr follows from nowhere";
  ASSERT_GE(plan->Steps.size(), 2u);
  EXPECT_EQ(plan->Steps[1].Summary, "Turn phantom power off at 1 input");
  EXPECT_EQ(plan->Steps[1].Lines,
            (std::vector<std::string>{"stage box A, input 17: 48V off for Vox, as it was at stage box B, input 3"}));
  // Phantom tells of switching on only; switching off shows in its step and its warning.
  EXPECT_FALSE(plan->Phantom);
  EXPECT_EQ(plan->Warnings,
            (std::vector<std::string>{
                "Tovanel hasn't read which input channel 4, 5 are on yet, so they're left alone. Try again once the "
                "console is read.",
                "48V stays off for Gtr (stage box A, input 9), though the band file says it needs it: a re-patch only "
                "carries 48V from the socket a source came from. Turn it on at the console once you know what is "
                "plugged in there takes it.",
                "Switching phantom power off makes a pop: turn the PA and monitors down first."}));
}

TEST_F(Repatch, OneUnreadChannelAndASharedSocket) {
  // Gtr already has A.9, so this makes the one conflict expected below.
  ASSERT_EQ(SetPorts(svc_, {{"Ana", {{"Sax", "A.9"}}}}), base::Error{});
  // Bass now reads as being on its own A.10: it needs no change, and channel 5 is left as the only
  // unread one, which brings out the singular wording.
  Put("/ch/4/in/conn/grp", std::string("A"));
  Put("/ch/4/in/conn/in", 10.0);
  auto plan = patch::Repatch(svc_, {});
  ASSERT_TRUE(plan);
  // Index 0 is the warning about the unread 48 V of A.9.
  EXPECT_EQ(plan->Warnings[1],
            "Tovanel hasn't read which input channel 5 is on yet, so it's left alone. Try again once the console is "
            "read.");
  ASSERT_EQ(plan->Conflicts.size(), 1u);
  EXPECT_EQ(plan->Blocked.rfind("1 conflict remains: ", 0), 0u) << plan->Blocked;
  EXPECT_TRUE(
      plan->Blocked.ends_with(". Move one source of each, then patch the console: two inputs can't share a socket."));
  EXPECT_TRUE(plan->Changes.empty());
  EXPECT_FALSE(plan->Steps.empty()) << "the lines stay so the person sees what the patch would be";
  // The token is made after the blocked changes are cleared, so it is that of an empty list.
  EXPECT_EQ(plan->Token, "none");
}

TEST_F(Repatch, ReviewedPlansOnly) {
  auto plan = patch::Repatch(svc_, {{"A.17", "B.3"}});
  ASSERT_TRUE(plan);
  const auto n = static_cast<int64_t>(plan->Changes.size());
  // Count and token are each checked only when given: an empty token or a missing count is passed
  // over.
  EXPECT_EQ(checkReviewed(*plan, n, plan->Token), base::Error{});
  EXPECT_EQ(checkReviewed(*plan, n, ""), base::Error{}) << "a caller sending only the count";
  EXPECT_EQ(checkReviewed(*plan, std::nullopt, plan->Token), base::Error{});
  // Phantom power going on somewhere else: the same number of changes, but
  // not the plan that was reviewed.
  Put("/io/in/B/3/g", 25.0);
  // The gain Vox brings along is now 25.0 instead of 30.25. It still differs from the 30.0 at
  // A.17, so the count stays the same and only a value changes, which the token has to catch.
  auto now = patch::Repatch(svc_, {{"A.17", "B.3"}});
  ASSERT_TRUE(now);
  ASSERT_EQ(static_cast<int64_t>(now->Changes.size()), n);
  EXPECT_TRUE(base::Is(checkReviewed(*now, n, plan->Token), ErrStale)) << "the count alone would pass it";
  EXPECT_TRUE(base::Is(checkReviewed(*now, std::nullopt, plan->Token), ErrStale));
  EXPECT_EQ(ErrStale.Message(), "the console or band file changed since you looked: review the changes again");
}

TEST_F(Repatch, AssignTakesTheConsolesSocketAndPlansThePatch) {
  // Tom is the one source here with a channel in range and no port. The console has channel 7 on
  // B.7, so that becomes its port.
  auto got = Assign(svc_, {}, false);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Basis, "console");
  EXPECT_EQ(
      got->Console,
      (std::vector<std::string>{"Tom: on AES50 B channel 7 (no stage box carries it yet), as the console has it"}));
  // Undo holds the port from before, and Tom had none.
  EXPECT_EQ(got->Undo.at("Ana").at("Tom"), "");
  ASSERT_TRUE(got->Repatch) << "a change service is there";
  // Tom is the eighth source, at index 7; the port is checked in the band file as loaded again.
  EXPECT_EQ(Loaded().Musicians[0].Sources[7].Port, "B.7");
}

TEST(ConsolePlanJSON, EmptyListsAndNullNotes) {
  ConsolePlan p;
  // Empty lists are written as [], but notes as null. The token, the blocked text and the
  // conflicts don't appear at all while empty.
  const nlohmann::ordered_json j = p;
  EXPECT_EQ(
      j.dump(),
      R"({"steps":[],"changes":[],"warnings":[],"notes":null,"renames":0,"phantom":false,"recolor":0,"treat":0})");
  StepBook book;
  // Lines go in for b before a, yet the steps come out in the order of the list given to Into.
  book("b").Lines.push_back("one");
  book("a").Lines.push_back("x");
  book("a").Lines.push_back("y");
  (void)book("c");
  book.Into(p, {{"a", "{} line{} of a"}, {"b", "{} line{} of b"}, {"c", "{} line{} of c"}});
  ASSERT_EQ(p.Steps.size(), 2u) << "a kind without a line has no step";
  EXPECT_EQ(p.Steps[0].Summary, "2 lines of a");
  EXPECT_EQ(p.Steps[1].Summary, "1 line of b");
}

}  // namespace
}  // namespace tovanel::stage::patch
