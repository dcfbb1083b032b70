// The plan of a scene on the simulated console over loopback, against
// what the console holds: the mics opened and closed, a muted DCA or mute
// group, a locked strip, understudies, mics gone, cues and pack swaps; and
// the one store of a data folder's theater.json.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/handoff/store.h"
#include "internal/locks/locks.h"
#include "internal/serviceplan/store.h"
#include "internal/state/cache.h"
#include "internal/theater/live.h"
#include "internal/theater/theater_test_fixtures.h"

namespace tovanel::theater {
namespace {

using show_test::line;
using show_test::kThreeScenes;
using show_test::scene;
using PlanTest = show_test::LiveSimTest;

TEST_F(PlanTest, OneStorePerFolderAndTheHandoffFileWhenThePlansHaveNone) {
  auto a = LiveForTests::StoreOf(*live_);
  Live::Parts other{.Stores = stores_, .Services = std::make_shared<serviceplan::Store>(), .Handoffs = handoffs_};
  other.Services->File = Path("services.json");
  EXPECT_EQ(LiveForTests::StoreOf(Live(other)), a) << "the phone's pages and the desk's share the store";
  EXPECT_EQ(a->File, Path("theater.json"));

  Live::Parts fallback{.Stores = stores_,
                       .Services = std::make_shared<serviceplan::Store>(),
                       .Handoffs = std::make_shared<handoff::Store>()};
  fallback.Handoffs->File = Path("links/handoffs.json");
  EXPECT_EQ(LiveForTests::StoreOf(Live(fallback))->File, Path("links/theater.json"));
  EXPECT_EQ(LiveForTests::StoreOf(Live({.Stores = stores_})), nullptr);
}

TEST_F(PlanTest, TheSceneGetsItsMicsAsTheConsoleHoldsThem) {
  Show({{"scenes", kThreeScenes},
        {"cast", {{"Ada", {{"pack", "1"}}}, {"Sam", {{"pack", "2"}}}, {"Kim", {{"pack", "3"}}}}}});
  theater::Scene woods{.ID = "s2", .Name = "Woods", .Mics = {{.Mic = "/ch/1"}, {.Mic = "/ch/2"}}};

  // All three muted: the scene opens Ada and Sam.
  ScenePlan p = Plan(woods);
  EXPECT_EQ(p.Index, 1);
  EXPECT_EQ(p.Live, (std::vector<std::string>{"Ada", "Sam"}));
  EXPECT_EQ(p.Open, (std::vector<std::string>{"Ada", "Sam"}));
  EXPECT_TRUE(p.Close.empty());
  ASSERT_EQ(p.Changes.size(), 2u);
  EXPECT_EQ(p.Changes[0].Path, "/ch/1/mute");
  EXPECT_EQ(p.Words, "Open Ada and Sam");

  // Set as it wants: nothing changes.
  SimSet("/ch/1/mute", int32_t{0});
  SimSet("/ch/2/mute", int32_t{0});
  p = Plan(woods);
  EXPECT_TRUE(p.Changes.empty());
  EXPECT_TRUE(p.Open.empty());
  EXPECT_EQ(p.Words, "Nothing changes: the mics are set already");
  base::Json j = p;
  for (const char* k : {"live", "open", "close", "changes"}) EXPECT_TRUE(j[k].is_array()) << k;
  EXPECT_FALSE(j.contains("skipped"));

  // A muted DCA by name and by number on open mics; an active mute group
  // on the mic being closed says nothing.
  SimSet("/ch/1/tags", std::string("#D1"));
  SimSet("/dca/1/name", std::string("Leads"));
  SimSet("/dca/1/mute", int32_t{1});
  SimSet("/ch/2/tags", std::string("#D3"));
  SimSet("/dca/3/mute", int32_t{1});
  SimSet("/ch/3/mute", int32_t{0});
  SimSet("/ch/3/tags", std::string("#M2"));
  SimSet("/mgrp/2/mute", int32_t{1});
  p = Plan(woods);
  EXPECT_EQ(p.Close, (std::vector<std::string>{"Kim"}));
  EXPECT_EQ(p.Warnings,
            (std::vector<std::string>{"DCA Leads is muted, so Ada stays quiet", "DCA 3 is muted, so Sam stays quiet"}));

  // A locked strip is live but left alone.
  auto locks = std::make_shared<locks::Store>();
  ASSERT_FALSE(locks->Add({.Target = "/ch/3", .Reason = "Kim's spare"}).second);
  change_->Locks = assistant::LocksOf(locks);
  theater::Scene tower{.ID = "s3", .Name = "Tower", .Mics = {{.Mic = "/ch/3"}}};
  SimSet("/ch/3/mute", int32_t{1});
  p = Plan(tower);
  EXPECT_EQ(p.Live, (std::vector<std::string>{"Kim"}));
  EXPECT_TRUE(p.Open.empty());
  ASSERT_EQ(p.Skipped.size(), 1u);
  EXPECT_TRUE(p.Skipped[0].starts_with("Kim is locked, so it's left as it is (")) << p.Skipped[0];
  EXPECT_TRUE(p.Skipped[0].ends_with(": Kim's spare)")) << p.Skipped[0];
  EXPECT_EQ(p.Close, (std::vector<std::string>{"Ada", "Sam"}));
}

TEST_F(PlanTest, UnderstudiesMissingMicsCuesAndSwaps) {
  Show({{"scenes", base::Json::array({
                       scene("s1", "One", {line("/ch/1")}),
                       scene("s2", "Two", {line("/ch/2")}),
                       scene("s3", "Three", {line("/ch/1", "Sam"), line("/ch/7", "Zed")}, "gone"),
                   })},
        {"cast", {{"Ada", {{"pack", "1"}}}, {"Sam", {{"pack", "2"}}}}}});
  theater::Show show = Stored();
  ScenePlan three = Plan(show.Scenes[2]);
  EXPECT_EQ(three.Live, (std::vector<std::string>{"Sam (on Ada's mic)"}));
  ASSERT_EQ(three.Skipped.size(), 1u);
  EXPECT_EQ(three.Skipped[0], "Zed's mic isn't one of the show's mics any more: check the Cast page");
  for (const auto& c : three.Changes) EXPECT_NE(c.Path, "/ch/7/mute");
  EXPECT_TRUE(three.Cue.empty());
  ASSERT_FALSE(three.Warnings.empty());
  EXPECT_EQ(three.Warnings.back(), "Its cue isn't there any more: choose another one for this scene");
  EXPECT_FALSE(three.Swaps.empty()) << "Ada's pack goes to Sam before scene 3";
  EXPECT_TRUE(Plan(show.Scenes[1]).Swaps.empty());
  EXPECT_TRUE(Plan(show.Scenes[0]).Swaps.empty());

  // A mute the console hasn't told yet is written.
  change_->Cache = std::make_shared<state::Cache>();
  ScenePlan unread = Plan(show.Scenes[0]);
  EXPECT_EQ(unread.Changes.size(), 3u) << "Ada opened, Sam and Kim closed";
  change_->Cache = cache_;
}

}  // namespace
}  // namespace tovanel::theater
