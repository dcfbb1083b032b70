// The scene step on the simulated console over loopback: what each step
// writes to the console and the crew's words it answers with, and the
// cast it plans from as the band file and the show's cast info are now.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/theater/live.h"
#include "internal/theater/theater_test_fixtures.h"

namespace tovanel::theater {
namespace {

class StepTest : public show_test::ShowSimTest {
 protected:
  admin::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    show_ = ShowContext(std::move(stage));
    return [](httpd::Router&) {};
  }
  theater::Show Stored() {
    auto store = StoreOf(show_);
    auto [show, err] = store->Get(Path("band.yaml"));
    EXPECT_FALSE(err) << err.Message();
    return show;
  }

  Context show_;
};

// A walk through a show with pack hand-overs, a pack on two people and
// cues: what each step writes to the console, and the crew's words it
// answers with (the hand-overs and clashes of the scene it went to, then a
// cue gone).
TEST_F(StepTest, StepsThroughAShowWithSwapsAndClashes) {
  Show(
      {{"scenes", base::Json::array(
                      {show_test::scene("s1", "One", {show_test::line("/ch/1"), show_test::line("/ch/3")}),
                       show_test::scene("s2", "Two", {show_test::line("/ch/1", "Sam"), show_test::line("/ch/2")}, "m1"),
                       show_test::scene("s3", "Three", {show_test::line("/ch/1"), show_test::line("/ch/3")}, "gone")})},
       {"cast", {{"Ada", {{"pack", "1"}}}, {"Sam", {{"pack", "2"}}}, {"Kim", {{"pack", "1"}}}}}});
  auto store = theater::StoreOf(show_);
  const std::string clash1 = "Pack 1 is live for Ada and Kim in scene 1: one pack can't be on two people";
  const std::string clash3 = "Pack 1 is live for Ada and Kim in scene 3: one pack can't be on two people";
  const std::string gone = "Its cue isn't there any more: choose another one for this scene";
  struct Case {
    std::string how, at, to;
    std::vector<std::string> open, close, swaps, warnings;
    std::map<std::string, std::string> console;  // what the simulator holds after
  };
  const std::vector<Case> cases = {
      {"go", "", "", {"Ada", "Kim"}, {}, {}, {clash1}, {{"/ch/1/mute", "0"}, {"/ch/2/mute", "1"}, {"/ch/3/mute", "0"}}},
      {"go",
       "s1",
       "",
       {"Sam"},
       {"Kim"},
       {"Hand pack 1 from Ada to Sam before scene 2"},
       {},
       {{"/ch/1/mute", "0"}, {"/ch/2/mute", "0"}, {"/ch/3/mute", "1"}, {"/ch/9/mute", "1"}}},
      {"go",
       "s2",
       "",
       {"Kim"},
       {"Sam"},
       {"Hand pack 1 from Sam to Ada before scene 3"},
       {clash3, gone},
       {{"/ch/1/mute", "0"}, {"/ch/2/mute", "1"}, {"/ch/3/mute", "0"}}},
      {"back",
       "s3",
       "",
       {"Sam"},
       {"Kim"},
       {"Hand pack 1 from Ada to Sam before scene 2"},
       {},
       {{"/ch/1/mute", "0"}, {"/ch/2/mute", "0"}, {"/ch/3/mute", "1"}, {"/ch/9/mute", "1"}}},
      {"go",
       "s2",
       "s1",
       {"Kim"},
       {"Sam"},
       {},
       {clash1},
       {{"/ch/1/mute", "0"}, {"/ch/2/mute", "1"}, {"/ch/3/mute", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how + " from " + c.at + " to " + c.to);
    SimSet("/ch/9/mute", int32_t{0});
    Stepped done = StepScene(show_, {}, *store, Path("band.yaml"), {.Do = c.how, .Rev = -1, .At = c.at, .To = c.to});
    ASSERT_FALSE(done.Err) << done.Err.Message();
    ASSERT_TRUE(done.Plan);
    EXPECT_EQ(done.Plan->Open, c.open);
    EXPECT_EQ(done.Plan->Close, c.close);
    EXPECT_EQ(done.Plan->Swaps, c.swaps);
    EXPECT_EQ(done.Plan->Warnings, c.warnings);
    for (const auto& [path, want] : c.console) EXPECT_EQ(SimText(path), want) << path;
    if (!c.console.contains("/ch/9/mute")) {
      EXPECT_EQ(SimText("/ch/9/mute"), "0") << "no cue folded in";
    }
  }
}

// The cast a step plans from follows the band file and the show's cast
// info: a pack number changed on the Cast page ends a clash, and a mic
// moved to another channel in the band file is the one the next step
// writes, even with the file's time long past.
TEST_F(StepTest, AStepCastsFromTheBandFileAndCastInfoAsTheyAreNow) {
  const auto dated = [&] {
    std::filesystem::last_write_time(Path("band.yaml"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  };
  dated();
  Show({{"scenes",
         base::Json::array({show_test::scene("s1", "One", {show_test::line("/ch/1"), show_test::line("/ch/3")})})},
        {"cast", {{"Ada", {{"pack", "1"}}}, {"Kim", {{"pack", "1"}}}}}});
  auto store = theater::StoreOf(show_);
  const auto jump = [&](std::string at) {
    Stepped done = StepScene(show_, {}, *store, Path("band.yaml"), {.Do = "go", .Rev = -1, .At = at, .To = "s1"});
    EXPECT_FALSE(done.Err) << done.Err.Message();
    return done.Plan.value_or(ScenePlan{});
  };
  ScenePlan p = jump("");
  EXPECT_EQ(p.Warnings,
            (std::vector<std::string>{"Pack 1 is live for Ada and Kim in scene 1: one pack can't be on two people"}));
  EXPECT_EQ(SimText("/ch/3/mute"), "0");

  theater::Show now = Stored();
  auto [saved, err] = store->Edit(Path("band.yaml"), now.Rev, [](theater::Show& s) {
    s.Cast["Kim"].Pack = "3";
    return base::Error{};
  });
  ASSERT_FALSE(err) << err.Message();
  p = jump("s1");
  EXPECT_TRUE(p.Warnings.empty()) << p.Warnings.front();

  SimSet("/ch/4/mute", int32_t{0});
  std::string band(show_test::kBand);
  band.replace(band.find("LCL.3, channel: 3"), 17, "LCL.3, channel: 4");
  ASSERT_NO_FATAL_FAILURE(UseBand(band));
  dated();
  p = jump("s1");
  EXPECT_EQ(p.Skipped,
            (std::vector<std::string>{"/ch/3's mic isn't one of the show's mics any more: check the Cast page"}));
  EXPECT_EQ(p.Close, (std::vector<std::string>{"Kim"}));
  EXPECT_EQ(SimText("/ch/4/mute"), "1") << "Kim's mic where the band file has it now";
  EXPECT_EQ(SimText("/ch/3/mute"), "0") << "left alone";
}

}  // namespace
}  // namespace tovanel::theater
