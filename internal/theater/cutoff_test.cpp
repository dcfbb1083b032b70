// A scene step whose writes reached the console and whose record in
// theater.json never did (the engine killed between the two): the show
// reads the journal's entry as the step, so the page stands on the scene
// the console holds, with no drift to put back, and the entry's Undo takes
// the show and the console back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/osc/osc.h"
#include "internal/theater/live.h"
#include "internal/theater/theater_test_fixtures.h"

namespace tovanel::theater {
namespace {

using show_test::kThreeScenes;
using CutOffTest = show_test::LiveSimTest;

TEST_F(CutOffTest, AStepTheJournalHoldsAndTheShowDoesntIsTheShows) {
  struct Case {
    const char* what;
    const char* reason;                   // of the entry the kill left, from Woods
    std::vector<assistant::SetRequest> writes;  // what that step wrote
    bool undone;                          // undone on Recent changes before the show is read
    const char* at;                       // where the show stands then
    const char* who;                      // on the log's line for it
  };
  const auto mute = [](const char* ch, int v) { return assistant::SetRequest{.Path = ch, .Value = int32_t{v}}; };
  const std::vector<Case> cases = {
      {"a Back cut off", "Cues: Back Prologue", {mute("/ch/2/mute", 1)}, false, "s1", ""},
      {"a GO cut off",
       "Cues: GO Tower",
       {mute("/ch/3/mute", 0), mute("/ch/1/mute", 1), mute("/ch/2/mute", 1)},
       false,
       "s3",
       ""},
      {"a link holder's GO", "Handoff, Jordan: GO Tower",
       {mute("/ch/3/mute", 0), mute("/ch/1/mute", 1), mute("/ch/2/mute", 1)}, false, "s3", "Jordan"},
      {"undone since on Recent changes", "Cues: Back Prologue", {mute("/ch/2/mute", 1)}, true, "s2", ""},
      {"a Back to a scene that isn't the one before", "Cues: Back Tower", {mute("/ch/2/mute", 1)}, false, "s2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Show({{"scenes", kThreeScenes}}));
    for (int ch = 1; ch <= 3; ++ch) ASSERT_NO_FATAL_FAILURE(SimSet("/ch/" + std::to_string(ch) + "/mute", int32_t{1}));
    for (const char* from : {"", "s1"}) {
      auto done = live_->Step({}, {.Do = "go", .Rev = -1, .At = from});
      ASSERT_TRUE(done) << done.error().Message();
    }
    ASSERT_EQ(SimText("/ch/2/mute"), "0");

    auto cut = svc_->Apply({}, c.reason, c.writes);
    ASSERT_FALSE(assistant::ErrorOf(cut)) << assistant::ErrorOf(cut).Message();
    const int64_t id = cut->Entry.ID;
    if (c.undone) {
      auto [e, err] = assistant::Outcome(change_->Undo({}, id, true));
      ASSERT_FALSE(err) << err.Message();
    }

    auto view = live_->View();
    ASSERT_TRUE(view) << view.error().Message();
    ASSERT_TRUE(view->Show);
    EXPECT_EQ(view->Show->At, c.at);
    ASSERT_TRUE(view->Current);
    const std::string at = c.at;
    // Left on Woods by an entry that isn't the show's, the console differs
    // from it, which the page rightly shows.
    EXPECT_EQ(view->Current->Changes.empty(), at != "s2" || c.undone) << view->Current->Words;
    if (at == "s2") continue;
    ASSERT_FALSE(view->Show->Log.empty());
    EXPECT_EQ(view->Show->Log.back().ID, c.at);
    EXPECT_EQ(view->Show->Log.back().Entry, id);
    EXPECT_EQ(view->Show->Log.back().Who, c.who);
    // Recorded once: a second look adds nothing.
    auto again = live_->View();
    ASSERT_TRUE(again && again->Show);
    EXPECT_EQ(again->Show->Steps.size(), view->Show->Steps.size());

    // Its Undo takes the console back to Woods, and the show follows.
    auto [undo, err] = assistant::Outcome(change_->Undo({}, id, false));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(SimText("/ch/1/mute"), "0");
    EXPECT_EQ(SimText("/ch/2/mute"), "0");
    EXPECT_EQ(SimText("/ch/3/mute"), "1");
    auto back = live_->View();
    ASSERT_TRUE(back && back->Show);
    EXPECT_EQ(back->Show->At, "s2");
  }
}

}  // namespace
}  // namespace tovanel::theater
