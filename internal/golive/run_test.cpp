// Go Live's run on the simulated console over loopback: a plan applied in
// its order with a scripted macro manager (what the console and the journal
// hold afterwards), steps planned, undos followed in golive.json, the run of
// a service and the backup tasks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/assistant/confirm.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/console/backups.h"
#include "internal/golive/run.h"
#include "internal/golive/run_internal.h"
#include "internal/golive/run_test_fixtures.h"
#include "internal/locks/locks.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/errors.h"
#include "internal/stage/goplan/goplan_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/stage/web/simroute_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::golive {
namespace {

using namespace run_test;

using GoLiveTest = GoLiveBase;

// ---- Applying a plan ----

TEST_F(GoLiveTest, ASnapshotCueJoinsTheStepsEntryAndIsMarkedRan) {
  macros_.snaps["m1"] = {.Changes = {{.Path = "/ch/1/fdr", .Value = -20.0}}, .InOneGo = true};
  stage::goplan::GoPlan plan{.Changes = {{.Path = "/ch/1/mute", .Value = int32_t{1}}}, .Cues = {"m1"}};
  auto applied = RunForTests::Apply(*go_, {}, "Ana", "GO: Welcome", plan);
  ASSERT_TRUE(applied) << applied.error().Message();
  ASSERT_EQ(applied->Warning, "");
  const std::optional<assistant::Entry>& entry = applied->Entry;
  ASSERT_TRUE(entry);
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_EQ(entry->Reason, "GO: Welcome");
  EXPECT_EQ(entry->Actor, "Ana");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  EXPECT_NEAR(std::stof(SimText("/ch/1/fdr")), -20.0, 0.1);
  ASSERT_EQ(plan.Changes.size(), 2u);  // the caller's plan shows the merged values
  EXPECT_EQ(macros_.calls, (std::vector<std::string>{"snap m1", "finish", "ran m1"}));
}

TEST_F(GoLiveTest, ATimedCuePlaysOnItsOwnAndItsFailureIsAWarning) {
  macros_.snaps["m2"] = {.Changes = {{.Path = "/ch/1/fdr", .Value = -20.0}}, .InOneGo = false};
  macros_.snaps["m3"] = {.Changes = {}, .InOneGo = false};
  macros_.fails["m2"] = "the console isn't answering";
  stage::goplan::GoPlan plan{.Cues = {"m2", "m3"}};
  auto applied = RunForTests::Apply(*go_, {}, "", "GO: Walk-in", plan);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_FALSE(applied->Entry);
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(applied->Warning, "the macro Walk-in didn't run: the console isn't answering");
  // No change of the step's own, so nothing to finish first; the next macro is still tried.
  EXPECT_EQ(macros_.calls, (std::vector<std::string>{"snap m2", "snap m3", "run m2", "run m3"}));
}

// A cue macro the console took but didn't confirm has run: said with what
// is unsure, not as one that didn't run.
TEST_F(GoLiveTest, ACueMadeButUnconfirmedIsSaidAsRun) {
  macros_.snaps["m2"] = {.Changes = {{.Path = "/ch/1/fdr", .Value = -20.0}}, .InOneGo = false};
  macros_.unsure["m2"] = assistant::MadeError{.Entry = 4, .Unconfirmed = 1};
  stage::goplan::GoPlan plan{.Cues = {"m2"}};
  auto applied = RunForTests::Apply(*go_, {}, "", "GO: Walk-in", plan);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(applied->Warning,
            "the macro Walk-in: the console didn't answer after the change, so it isn't confirmed: check that the "
            "console is on and connected, and what it holds (entry 4 in the history)");
  EXPECT_EQ(journal_->Size(), 0u) << "the macro's own entry is the manager's";
  EXPECT_EQ(macros_.calls, (std::vector<std::string>{"snap m2", "run m2"}));
}

TEST_F(GoLiveTest, AnUnknownCueAppliesNothing) {
  const std::string before = SimText("/ch/1/mute");
  macros_.snaps["m1"] = {.Changes = {{.Path = "/ch/1/fdr", .Value = -20.0}}, .InOneGo = true};
  stage::goplan::GoPlan plan{.Changes = {{.Path = "/ch/1/mute", .Value = int32_t{before == "1" ? 0 : 1}}},
                     .Cues = {"m1", "gone"},
                     .House = "play",
                     .Backup = true};
  auto applied = RunForTests::Apply(*go_, {}, "", "GO: Welcome", plan);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().Message(), "no such cue: choose another on the Go panel or the timeline");
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(SimText("/ch/1/mute"), before);
  EXPECT_EQ(macros_.calls, (std::vector<std::string>{"snap m1", "snap gone"}));
}

TEST_F(GoLiveTest, CuesWithoutMacrosAreRefused) {
  parts_.Macros.reset();
  Remake();
  stage::goplan::GoPlan plan{.Changes = {{.Path = "/ch/1/mute", .Value = int32_t{1}}}, .Cues = {"m1"}};
  auto applied = RunForTests::Apply(*go_, {}, "", "GO: Welcome", plan);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().Message(), "cues need the macros (on by default)");
  EXPECT_EQ(journal_->Size(), 0u);
}

TEST_F(GoLiveTest, WhatFollowsTheConsoleChangeWarnsInOrder) {
  struct Case {
    const char* name;
    stage::goplan::GoPlan plan;
    std::string warning;
  };
  // The simulator's WING-LIVE card has sessions 1 to 100.
  const std::vector<Case> cases = {
      {"nothing at all", {}, ""},
      {"a track without house music leaves the card alone", {.Track = 101}, ""},
      {"a track that won't open, play still tried", {.House = "play", .Track = 101},
       "track 101 on SD card 2 didn't open: choose a session on SD card 2"},
      {"a backup without backups", {.House = "stop", .Backup = true},
       "no backup was saved: console backups aren't available here"},
      {"a transport the card doesn't know, after a track that won't open, then the backup",
       {.House = "rewind", .Track = 101, .Backup = true},
       "track 101 on SD card 2 didn't open: choose a session on SD card 2; SD card 2 didn't rewind: \"rewind\": play, "
       "pause, stop or open; no backup was saved: console backups aren't available here"},
  };
  for (const Case& c : cases) {
    stage::goplan::GoPlan plan = c.plan;
    auto applied = RunForTests::Apply(*go_, {}, "", "GO: Welcome", plan);
    ASSERT_TRUE(applied) << c.name << ": " << applied.error().Message();
    EXPECT_FALSE(applied->Entry) << c.name;
    EXPECT_EQ(applied->Warning, c.warning) << c.name;
  }
  EXPECT_EQ(journal_->Size(), 0u);
}

TEST_F(GoLiveTest, TheBackupAfterAStepDoesNotHoldTheAnswer) {
  auto backups = std::make_shared<console::Backups>();
  backups->Dir = Path("data/backups");
  backups->Console = client_;
  parts_.Backups = backups;
  Remake();
  stage::goplan::GoPlan plan{.Changes = {{.Path = "/ch/1/mute", .Value = int32_t{1}}}, .Backup = true};
  auto applied = RunForTests::Apply(*go_, {}, "", "GO: Welcome", plan);
  ASSERT_TRUE(applied) << applied.error().Message();
  ASSERT_EQ(applied->Warning, "");
  ASSERT_TRUE(applied->Entry);
  tasks_->Wait();
  auto list = backups->List();
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().Name, "Saved by GO: Welcome");
  EXPECT_EQ(Logged("console backup saved"), 1u);
}


TEST_F(GoLiveTest, StepsArePlannedByTheirCueOrTheirPointsActions) {
  const serviceplan::Service s = Sunday();
  const cues::Library lib = Library().get<cues::Library>();
  const std::vector<serviceplan::Step> steps = s.Sequence();
  const live::ServiceState ducking{.Lead = "/ch/1", .Ducked = {{"/ch/2/fdr", -3}, {"/ch/3/fdr", -6}}};
  struct Case {
    const char* name;
    size_t step;
    bool panel;      // the plan opens the Go panel
    bool shutdown;
    size_t changes;  // at least this many
    std::vector<std::string> doing;
  };
  const std::vector<Case> cases = {
      {"a start point's defaults open the rooms and the panel", 1, true, false, 0, {}},
      {"an item plays its cue", 2, false, false, 1, {}},
      {"an item whose cue is gone plays nothing, not its point's actions", 3, false, false, 0, {}},
      {"a shutdown puts the ducked paths back", 5, false, true, 2, {"shutdown"}},
  };
  for (const Case& c : cases) {
    auto got = PlanStep(RunForTests::Parts(*go_), lib, s, ducking, steps[c.step]);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->Plan.OpenPanel, c.panel) << c.name;
    EXPECT_EQ(got->Plan.Shutdown, c.shutdown) << c.name;
    EXPECT_GE(got->Plan.Changes.size(), c.changes) << c.name;
    EXPECT_EQ(got->Changes.Do, c.doing) << c.name;
  }
  auto shut = PlanStep(RunForTests::Parts(*go_), lib, s, ducking, steps[5]);
  ASSERT_TRUE(shut) << shut.error().Message();
  size_t back = 0;
  for (const auto& ch : shut->Plan.Changes) back += ducking.Ducked.contains(ch.Path);
  EXPECT_EQ(back, 2u);
  // Through any other point, the lead and what it ducked carry on.
  auto talk = PlanStep(RunForTests::Parts(*go_), lib, s, ducking, steps[4]);
  ASSERT_TRUE(talk) << talk.error().Message();
  EXPECT_EQ(talk->Plan.Lead, "/ch/1");
  EXPECT_EQ(talk->Plan.Ducked, ducking.Ducked);
  EXPECT_TRUE(talk->Plan.Changes.empty());
}

TEST_F(GoLiveTest, TheHouseCardIsExactlyWLIVE) {
  EXPECT_FALSE(stage::goplan::HasHouseCard(nullptr));
  for (const auto& [value, want] : std::vector<std::pair<std::string, bool>>{{"WLIVE", true}, {"wlive", false},
                                                                               {"NONE", false}, {"", false}}) {
    cache_->Set("/cards/$type", osc::Value(value), "", std::string(state::kSourceDump));
    EXPECT_EQ(stage::goplan::HasHouseCard(svc_.get()), want) << value;
  }
  stage::Service bare;
  EXPECT_FALSE(stage::goplan::HasHouseCard(&bare));
}

// ---- A GO during a show ----

// The console as the service has it, noting how many models the cache had
// built when each write went out.
class BuildsAtWrite final : public assistant::Console {
 public:
  BuildsAtWrite(std::shared_ptr<assistant::Console> inner, std::shared_ptr<state::Cache> cache)
      : inner_(std::move(inner)), cache_(std::move(cache)) {}
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    return inner_->Get(ctx, path);
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    builds.push_back(cache_->DerivedBuilds());
    return inner_->Set(path, value, current);
  }
  base::Result<osc::Message> Request(const console::Context& ctx, std::string_view expect,
                                     const osc::Message& msg) override {
    return inner_->Request(ctx, expect, msg);
  }
  bool ReadOnly() const override { return inner_->ReadOnly(); }

  std::vector<uint64_t> builds;

 private:
  std::shared_ptr<assistant::Console> inner_;
  std::shared_ptr<state::Cache> cache_;
};

TEST_F(GoLiveTest, AGoAfterAHundredConsoleChangesWritesBeforeAnyModelOfTheWholeConsole) {
  // Each kind of GO that plans from what it touches: the console holds the
  // change, and no model of the whole console was built for the plan, the
  // writes or the run in the answer.
  struct Case {
    std::string what{};
    base::Json actions{};  // the Welcome point's, before its first song
    base::Json cue{};      // the song's cue
    std::string button{};  // pressed on the Go panel instead of a GO from Doors
    std::map<std::string, osc::Value> console{};  // as the desk left it
    std::string path{}, want{};                   // what the console holds after
    std::string words{};                          // the plan's first words
    std::string line{};                           // its first line, worked out after the writes
  };
  const base::Json none = base::Json::array();
  const std::vector<Case> cases = {
      {.what = "a cue that mutes", .actions = none, .cue = {{"mute", {"/ch/1"}}},
       .path = "/ch/1/mute", .want = "1", .words = "mute Pastor", .line = "Pastor muted"},
      {.what = "a cue that unmutes and sets a level",
       .actions = none, .cue = {{"unmute", {"/ch/1"}}, {"levels", {{{"path", "/ch/1"}, {"db", -6}}}}},
       .console = {{"/ch/1/mute", int32_t{1}}},
       .path = "/ch/1/mute", .want = "0", .words = "unmute Pastor", .line = "Pastor unmuted"},
      {.what = "a cue that mutes a channel no one named",
       .actions = none, .cue = {{"mute", {"/ch/5"}}},
       .console = {{"/ch/5/mute", int32_t{0}}},
       .path = "/ch/5/mute", .want = "1", .words = "mute ch5", .line = "Channel 5 muted"},
      {.what = "a cue that mutes a channel by its name",
       .actions = none, .cue = {{"mute", {"/ch/4"}}},
       .console = {{"/ch/4/mute", int32_t{0}}, {"/ch/4/name", std::string("Choir")}},
       .path = "/ch/4/mute", .want = "1", .words = "mute Choir", .line = "Choir muted"},
      {.what = "a time point that unmutes the mains",
       .actions = {{{"kind", "mains-unmute"}}},
       .console = {{"/main/1/name", std::string("PA")}, {"/main/1/mute", int32_t{1}}},
       .path = "/main/1/mute", .want = "0", .words = "unmute the mains (PA, main2, main3 and main4)",
       .line = "PA unmuted"},
      {.what = "a time point that opens the Go panel and runs a macro",
       .actions = {{{"kind", "open-go-panel"}}, {{"kind", "cue"}, {"target", "m2"}}},
       .path = "/ch/1/mute", .want = "1", .words = "run the macro Walk-in"},
      {.what = "a cue that plays house music",
       .actions = none, .cue = {{"house", "on"}},
       .console = {{"/cards/$type", std::string("WLIVE")}, {"/ch/8/name", std::string("House")},
                   {"/ch/8/mute", int32_t{1}}},
       .path = "/ch/8/mute", .want = "0", .words = "start house music", .line = "House unmuted"},
      {.what = "a speaker's button", .button = "b1",
       .console = {{"/ch/1/mute", int32_t{1}}, {"/ch/2/mute", int32_t{0}}},
       .path = "/ch/2/mute", .want = "1", .words = "unmute Pastor", .line = "Pastor unmuted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::Json s = Sunday();
    s["timeline"][1]["actions"] = c.actions;
    s["panel"] = base::Json::array({{{"id", "b1"}, {"label", "Pastor"}, {"kind", "speaker"}, {"unmute", {"/ch/1"}}},
                                    {{"id", "b2"}, {"label", "Reader"}, {"kind", "speaker"}, {"unmute", {"/ch/2"}}}});
    base::Json lib = Library();
    lib["cues"][0] = {{"id", "c1"}, {"name", "Song"}};
    lib["cues"][0].update(c.cue.is_null() ? base::Json::object() : c.cue);
    Plans(base::Json::array({s}), lib);
    State("2026-10-04", {{"done_points", base::Json::array()}, {"at", c.cue.is_null() ? "p1" : "p2"},
                         {"steps", base::Json::array()}});
    macros_.snaps["m2"] = stage::goplan::GoSnapped{.Changes = {{.Path = "/ch/1/mute", .Value = int32_t{1}}}, .InOneGo = true};
    for (const char* path : {"/ch/1/mute", "/ch/2/mute", "/main/1/mute", "/ch/8/mute"}) {
      ASSERT_FALSE(sim_->Sim().Set(path, osc::Value(int32_t{0})));
    }
    for (const auto& [path, value] : c.console) {
      if (!path.starts_with("/cards/")) {
        ASSERT_FALSE(sim_->Sim().Set(path, value));
      }
    }
    Refill();
    // The card slot's type is the console's to say, never a setting.
    if (c.console.contains("/cards/$type")) {
      cache_->Set("/cards/$type", c.console.at("/cards/$type"), "", std::string(state::kSourceDump));
    }
    auto console = std::make_shared<BuildsAtWrite>(change_->Console, cache_);
    const std::shared_ptr<assistant::Console> inner = change_->Console;
    change_->Console = console;
    // As in a show: the desk names the pastor's channel and moves faders all along.
    cache_->Event(osc::Message{"/ch/1/name", "s", {std::string("Pastor")}});
    for (int i = 0; i < 100; ++i) cache_->Event(osc::Message{"/ch/3/fdr", "f", {static_cast<float>(-(i % 40))}});
    const uint64_t before = cache_->DerivedBuilds();

    std::vector<std::string> words, lines;
    if (!c.button.empty()) {
      auto pressed = go_->Press({}, {.ID = "2026-10-04"}, {.ID = c.button}, "");
      ASSERT_TRUE(pressed) << pressed.error().Message();
      words = pressed->Plan.Words;
      lines = pressed->Plan.Lines;
    } else {
      auto moved = go_->Step({}, {.Which = {.ID = "2026-10-04"}, .How = "go", .At = c.cue.is_null() ? "p1" : "p2"});
      ASSERT_TRUE(moved) << moved.error().Message();
      words = moved->Plan.Words;
      lines = moved->Plan.Lines;
      EXPECT_FALSE(moved->Run.Steps.empty());
    }
    EXPECT_EQ(SimText(c.path), c.want);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front(), c.words);
    // The macro's values joined the step's entry; only the plan's own have lines.
    EXPECT_EQ(lines.empty() ? "" : lines.front(), c.line);
    ASSERT_FALSE(console->builds.empty());
    EXPECT_EQ(console->builds.front(), before);
    EXPECT_EQ(cache_->DerivedBuilds(), before);
    if (c.path.starts_with("/main/")) {
      // The mains in use are the whole console's, though read from its
      // assignments alone.
      std::vector<std::string> labels;
      for (const assistant::Strip* m : stage::goplan::mainsInUse(change_->SharedModel()->Model())) labels.push_back(m->Label);
      EXPECT_EQ(labels, (std::vector<std::string>{"PA", "main2", "main3", "main4"}));
    }
    change_->Console = inner;
    tasks_->Wait();
  }
  // The count the checks above read does move when the model is built.
  cache_->Event(osc::Message{"/ch/2/fdr", "f", {-3.0F}});
  const uint64_t built = cache_->DerivedBuilds();
  change_->SharedModel();
  EXPECT_EQ(cache_->DerivedBuilds(), built + 1);
}

TEST_F(GoLiveTest, ALeadRoomsOrShutdownGoAfterAHundredDeskMovesWritesAsBeforeWithNoModelFirst) {
  // Each GO that used to plan on the model of the whole console, on a show
  // of three singers on main 1, each in Ben's in-ears, Alto on the boost
  // bus, the lobby and the choir muted: what the console holds after it,
  // and the models the cache had built when its first write went out.
  struct Case {
    std::string what{};
    base::Json cue{};                             // the song's cue; none for a time point's step
    std::string at{}, button{};                   // the step a GO starts from, or the button pressed
    base::Json state{};                           // the lead and what it ducked
    std::map<std::string, osc::Value> console{};  // as the desk left it
    std::map<std::string, double> want{};         // what the console holds after, by path
    std::string lead{};                           // the new lead's choice as stored, for a new lead
  };
  const base::Json ducked = {{"lead", "/ch/1"}, {"ducked", {{"/ch/2/main/1/lvl", 0}, {"/ch/3/main/1/lvl", 0}}}};
  const std::map<std::string, osc::Value> ducking = {{"/ch/2/main/1/lvl", -4.0F}, {"/ch/3/main/1/lvl", -4.0F}};
  const std::vector<Case> cases = {
      {.what = "a song's lead: boosted, the other vocals 4 dB down with a cut at 3 kHz",
       .cue = {{"lead", "/ch/1"}}, .at = "p2", .state = {{"lead", "/ch/2"}},
       .want = {{"/ch/1/send/4/on", 1}, {"/ch/2/send/4/on", 0}, {"/ch/1/main/1/lvl", 0}, {"/ch/2/main/1/lvl", -4},
                {"/ch/3/main/1/lvl", -4}, {"/ch/2/eq/3g", -3}, {"/ch/3/eq/3g", -3}, {"/ch/1/eq/3g", 0},
                {"/ch/2/fdr", 0}, {"/mtx/4/mute", 0}},
       .lead = "ANNA (the lead)"},
      {.what = "a new lead after a ducked one: the ducking moves",
       .cue = {{"lead", "/ch/2"}}, .at = "p2", .state = ducked, .console = ducking,
       .want = {{"/ch/2/send/4/on", 1}, {"/ch/1/main/1/lvl", -4}, {"/ch/2/main/1/lvl", 0}, {"/ch/3/main/1/lvl", -4},
                {"/ch/1/eq/3g", -3}},
       .lead = "ALTO (the lead)"},
      {.what = "the lead off brings the other vocals back", .cue = {{"lead", "off"}}, .at = "p2", .state = ducked,
       .console = ducking, .want = {{"/ch/2/main/1/lvl", 0}, {"/ch/3/main/1/lvl", 0}}},
      {.what = "a speaker's button after a ducked lead", .button = "b1", .state = ducked, .console = ducking,
       .want = {{"/ch/10/mute", 0}, {"/ch/2/main/1/lvl", 0}, {"/ch/3/main/1/lvl", 0}}},
      {.what = "a cue that opens the rooms, the choir kept shut", .cue = {{"do", {"rooms-unmute"}}}, .at = "p2",
       .want = {{"/mtx/1/mute", 0}, {"/mtx/2/mute", 1}, {"/bus/4/mute", 0}}},
      {.what = "a cue that closes the rooms", .cue = {{"do", {"rooms-mute"}}}, .at = "p2",
       .console = {{"/mtx/1/mute", int32_t{0}}}, .want = {{"/mtx/1/mute", 1}, {"/mtx/4/mute", 0}}},
      {.what = "the start point opens the rooms", .at = "p1", .want = {{"/mtx/1/mute", 0}, {"/mtx/2/mute", 1}}},
      {.what = "a cue that shuts down after a ducked lead", .cue = {{"do", {"shutdown"}}}, .at = "p2", .state = ducked,
       .console = {{"/ch/2/main/1/lvl", -4.0F}, {"/ch/3/main/1/lvl", -4.0F}, {"/mtx/1/mute", int32_t{0}}},
       .want = {{"/mtx/1/mute", 1}, {"/mtx/2/mute", 1}, {"/main/1/mute", 1}, {"/ch/2/main/1/lvl", 0}, {"/ch/3/main/1/lvl", 0}}},
      {.what = "the shutdown point after a ducked lead", .at = "p3", .state = ducked,
       .console = {{"/ch/2/main/1/lvl", -4.0F}, {"/mtx/1/mute", int32_t{0}}},
       .want = {{"/mtx/1/mute", 1}, {"/mtx/2/mute", 1}, {"/main/1/mute", 1}, {"/ch/2/main/1/lvl", 0},
                {"/ch/3/main/1/lvl", 0}}},
  };
  UseBand(stage::goplan::golive_test::kSingers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::Json s = Sunday();
    s["panel"] = base::Json::array({{{"id", "b1"}, {"label", "Pastor"}, {"kind", "speaker"}, {"unmute", {"/ch/10"}}}});
    base::Json lib = Library();
    lib["cues"][0] = {{"id", "c1"}, {"name", "Song"}};
    lib["cues"][0].update(c.cue.is_null() ? base::Json::object() : c.cue);
    Plans(base::Json::array({s}), lib);
    base::Json state = {{"done_points", base::Json::array()}, {"at", c.at.empty() ? "p2" : c.at},
                        {"steps", base::Json::array()}};
    if (!c.state.is_null()) state.update(c.state);
    State("2026-10-04", state);
    wingsim::Sim& sim = sim_->Sim();
    const std::vector<std::string> names = {"ANNA", "ALTO", "TENOR"};
    for (int n = 1; n <= 3; ++n) {
      const std::string at = "/ch/" + std::to_string(n);
      ASSERT_FALSE(sim.Set(at + "/name", names[n - 1]));
      for (const char* leaf : {"/fdr", "/main/1/lvl", "/eq/3g"}) ASSERT_FALSE(sim.Set(at + leaf, 0.0F));
      ASSERT_FALSE(sim.Set(at + "/main/1/on", int32_t{1}));
      ASSERT_FALSE(sim.Set(at + "/send/MX4/on", int32_t{1}));
      ASSERT_FALSE(sim.Set(at + "/send/MX4/lvl", -6.0F));
      ASSERT_FALSE(sim.Set(at + "/send/4/on", int32_t{n == 2 ? 1 : 0}));
    }
    ASSERT_FALSE(sim.Set("/bus/4/name", std::string("LEAD BOOST")));
    ASSERT_FALSE(sim.Set("/mtx/4/name", std::string("BEN IEM")));
    ASSERT_FALSE(sim.Set("/mtx/1/name", std::string("Lobby")));
    ASSERT_FALSE(sim.Set("/mtx/2/name", std::string("Choir")));
    ASSERT_FALSE(sim.Set("/ch/10/name", std::string("PASTOR")));
    for (const char* path : {"/mtx/1/mute", "/mtx/2/mute", "/ch/10/mute"}) ASSERT_FALSE(sim.Set(path, int32_t{1}));
    for (const char* path : {"/main/1/mute", "/main/2/mute", "/mtx/4/mute", "/bus/4/mute"}) {
      ASSERT_FALSE(sim.Set(path, int32_t{0}));
    }
    for (const auto& [path, value] : c.console) ASSERT_FALSE(sim.Set(path, value));
    Refill();
    auto console = std::make_shared<BuildsAtWrite>(change_->Console, cache_);
    const std::shared_ptr<assistant::Console> inner = change_->Console;
    change_->Console = console;
    for (int i = 0; i < 100; ++i) cache_->Event(osc::Message{"/ch/20/fdr", "f", {static_cast<float>(-(i % 40))}});
    const uint64_t before = cache_->DerivedBuilds();

    if (!c.button.empty()) {
      auto pressed = go_->Press({}, {.ID = "2026-10-04"}, {.ID = c.button}, "");
      ASSERT_TRUE(pressed) << pressed.error().Message();
    } else {
      auto moved = go_->Step({}, {.Which = {.ID = "2026-10-04"}, .How = "go", .At = c.at});
      ASSERT_TRUE(moved) << moved.error().Message();
      if (!c.lead.empty()) {
        // Who leads is said from the plan's own read of the console, not
        // from a model of all of it built once the writes are out.
        const std::vector<cues::Lead>& leads = moved->State.Leads;
        ASSERT_FALSE(leads.empty());
        EXPECT_EQ(leads.front().Label, c.lead);
        EXPECT_EQ(cache_->DerivedBuilds(), before) << "a model of the whole console was built for the GO";
      }
    }
    for (const auto& [path, want] : c.want) {
      const std::string got = SimText(path);
      // The console keeps its own steps of a level.
      EXPECT_NEAR(std::stod(got), want, 0.05) << path << " holds " << got;
    }
    ASSERT_FALSE(console->builds.empty());
    EXPECT_EQ(console->builds.front(), before) << "a model of the whole console was built before the writes";
    change_->Console = inner;
    tasks_->Wait();
  }
}

// A press the cue planner refuses with its plan answers the plan beside
// the refusal, which the page shows: bringing back the other vocals that a
// lead ducked on their faders would change Ben's in-ears, which follow them.
TEST_F(GoLiveTest, APressRefusedByAMonitorMixCarriesItsPlan) {
  UseBand(stage::goplan::golive_test::kSingers);
  base::Json s = Sunday();
  s["panel"] = base::Json::array({{{"id", "b1"}, {"label", "Pastor"}, {"kind", "speaker"}, {"unmute", {"/ch/10"}}}});
  Plans(base::Json::array({s}), Library());
  State("2026-10-04", {{"done_points", base::Json::array()},
                       {"at", "p2"},
                       {"steps", base::Json::array()},
                       {"lead", "/ch/1"},
                       {"ducked", {{"/ch/2/fdr", 0}}}});
  wingsim::Sim& sim = sim_->Sim();
  const std::vector<std::string> names = {"ANNA", "ALTO", "TENOR"};
  for (int n = 1; n <= 3; ++n) {
    const std::string at = "/ch/" + std::to_string(n);
    ASSERT_FALSE(sim.Set(at + "/name", names[n - 1]));
    ASSERT_FALSE(sim.Set(at + "/fdr", n == 2 ? -4.0F : 0.0F));
    ASSERT_FALSE(sim.Set(at + "/main/1/on", int32_t{1}));
    ASSERT_FALSE(sim.Set(at + "/send/MX4/on", int32_t{1}));
    ASSERT_FALSE(sim.Set(at + "/send/MX4/lvl", -6.0F));
  }
  ASSERT_FALSE(sim.Set("/bus/4/name", std::string("LEAD BOOST")));
  ASSERT_FALSE(sim.Set("/mtx/4/name", std::string("BEN IEM")));
  ASSERT_FALSE(sim.Set("/mtx/4/mute", int32_t{0}));
  ASSERT_FALSE(sim.Set("/ch/10/name", std::string("PASTOR")));
  ASSERT_FALSE(sim.Set("/ch/10/mute", int32_t{1}));
  Refill();
  const size_t entries = journal_->Size();

  auto pressed = go_->Press({}, {.ID = "2026-10-04"}, {.ID = "b1"}, "");
  ASSERT_FALSE(pressed);
  EXPECT_TRUE(base::Is(pressed.error(), stage::ErrWouldChangeMonitor)) << pressed.error().Message();
  EXPECT_EQ(pressed.error().Message(),
            "that would change a player's monitor mix, so nothing was changed (Monitor mixes would change: ALTO in "
            "BEN IEM +4.0 dB)");
  const PlanErr* refused = base::As<PlanErr>(pressed.error());
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->Plan);
  EXPECT_EQ(refused->Plan->Monitors, "Monitor mixes would change: ALTO in BEN IEM +4.0 dB");
  EXPECT_TRUE(refused->Plan->Changes.empty());
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_EQ(SimText("/ch/10/mute"), "1");
  EXPECT_NEAR(std::stod(SimText("/ch/2/fdr")), -4.0, 0.05);
}

// ---- Following undos ----

TEST_F(GoLiveTest, UndosMadeElsewhereMoveTheShowBack) {
  Plans(base::Json::array({Sunday()}), Library());
  std::vector<int64_t> entries;
  for (int v : {1, 0, 1}) {
    auto applied = svc_->Apply({}, "GO", {{.Path = "/ch/1/mute", .Value = int32_t{v}}});
    ASSERT_FALSE(assistant::ErrorOf(applied)) << assistant::ErrorOf(applied).Message();
    entries.push_back(applied->Entry.ID);
  }
  auto seed = [&](int64_t last_entry) {
    base::Json steps = base::Json::array({{{"from", ""}, {"to", "p1"}, {"entry", entries[0]}},
                                          {{"from", "p1"}, {"to", "p2"}, {"entry", entries[1]}},
                                          {{"from", "p2"}, {"to", "i1"}, {"entry", last_entry}}});
    State("2026-10-04", {{"done_points", base::Json::array()}, {"at", "i1"}, {"steps", steps}});
  };
  auto undo = [&](int64_t id) {
    auto [e, err] = assistant::Outcome(change_->Undo({}, id, true));
    ASSERT_FALSE(err) << err.Message();
  };

  // Nothing undone: read as it is, the file not written.
  seed(entries[2]);
  const auto written = std::filesystem::last_write_time(Path("golive.json"));
  std::filesystem::last_write_time(Path("golive.json"), written - std::chrono::hours(1));
  auto same = RunForTests::FollowUndos(*go_, "2026-10-04");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->At, "i1");
  EXPECT_EQ(std::filesystem::last_write_time(Path("golive.json")), written - std::chrono::hours(1));

  // The second newest undone: the newest still stands, nothing moves.
  undo(entries[1]);
  EXPECT_EQ(RunForTests::FollowUndos(*go_, "2026-10-04").value().At, "i1");

  // A step that changed nothing stops the follow.
  seed(0);
  EXPECT_EQ(RunForTests::FollowUndos(*go_, "2026-10-04").value().At, "i1");

  // Newest first, all the way back, in one read.
  seed(entries[2]);
  undo(entries[2]);
  undo(entries[0]);
  auto back = RunForTests::FollowUndos(*go_, "2026-10-04");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->At, "");
  EXPECT_TRUE(back->Steps.empty());
  EXPECT_EQ(plans_->State("2026-10-04").value().At, "");  // stored so
}

// ---- The next GO, planned ahead ----

// The GO after a step is planned as soon as that step lands; whatever the
// plan read that changes before the GO (the cue, the service, the run as
// stored, the console at the paths the cue writes) makes the GO plan
// again, so the console ends as the step means when GO is pressed.
TEST_F(GoLiveTest, AGoPlannedAheadSendsWhatTheStepMeansWhenPressed) {
  const auto cue = [](const char* id, const char* how, const char* strip) {
    return base::Json{{"id", id}, {"name", id}, {how, {strip}}};
  };
  struct Case {
    std::string name;
    int ch2 = 0;  // channel 2's mute when the plan is made
    std::function<void()> edit;
    std::string ch2_after, ch3_after, at_after;
  };
  const std::vector<Case> cases = {
      {"nothing changes", 1, [] {}, "0", "0", "i3"},
      {"the next cue is edited in the library",
       0,
       [&] {
         auto [saved, lib, err] = plans_->SaveCue(cue("c2", "mute", "/ch/3").get<cues::Cue>());
         ASSERT_FALSE(err) << err.Message();
       },
       "0", "1", "i3"},
      {"the next step is given another cue",
       0,
       [&] {
         serviceplan::Service s = plans_->Get("2026-10-04").value();
         s.Timeline[1].Items[1].Cue = "c3";
         auto [saved, err] = plans_->Save(s);
         ASSERT_FALSE(err) << err.Message();
       },
       "0", "1", "i3"},
      {"the run is moved on in golive.json (a restore)",
       1,
       [&] { State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "i3"}}); },
       "1", "0", "p3"},
      {"services.json put back with another cue on the next step (a restore)",
       0,
       [&] {
         base::Json s = plans_->Get("2026-10-04").value();
         s["timeline"][1]["items"][1]["cue"] = "c3";
         Plans(base::Json::array({s}), plans_->Library().first);
       },
       "0", "1", "i3"},
      {"golive.json gone (a restore without it): the run starts again",
       1,
       [&] { std::filesystem::remove(Path("golive.json")); },
       "1", "0", "p1"},
      {"the song's GO undone on Recent changes: the run follows it back and plays the song again",
       1,
       [&] {
         auto [e, err] = assistant::Outcome(change_->Undo({}, journal_->Newest(), true));
         ASSERT_FALSE(err) << err.Message();
         ASSERT_EQ(SimText("/ch/1/mute"), "0");
       },
       "1", "0", "i1"},
      {"the desk mutes the channel the cue opens",
       0,
       [&] {
         ASSERT_FALSE(sim_->Sim().Set("/ch/2/mute", osc::Value(int32_t{1})));
         cache_->Set("/ch/2/mute", int32_t{1}, "", std::string(state::kSourceEvent));
       },
       "0", "0", "i3"},
  };
  // Pressed straight after the change, or after a look at the page (which
  // plans it again) from the Go panel's trigger, as OSC presses it.
  std::vector<std::pair<bool, const Case*>> runs;
  for (const bool looked : {false, true}) {
    for (const Case& c : cases) runs.emplace_back(looked, &c);
  }
  for (const auto& [looked, each] : runs) {
    const Case& c = *each;
    SCOPED_TRACE(c.name + (looked ? ", looked at, from the panel" : ""));
    base::Json s = Sunday();
    s["timeline"][1]["items"] = base::Json::array(
        {{{"id", "i1"}, {"name", "Opening song"}, {"cue", "c1"}}, {{"id", "i3"}, {"name", "Prayer"}, {"cue", "c2"}}});
    base::Json lib = Library();
    lib["cues"].push_back(cue("c2", "unmute", "/ch/2"));
    lib["cues"].push_back(cue("c3", "mute", "/ch/3"));
    Plans(base::Json::array({s}), lib);
    State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
    for (const char* path : {"/ch/1/mute", "/ch/3/mute"}) ASSERT_FALSE(sim_->Sim().Set(path, osc::Value(int32_t{0})));
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/mute", osc::Value(int32_t{c.ch2})));
    Refill();
    Remake();
    ASSERT_TRUE(go_->View());
    ASSERT_EQ(RunForTests::ArmedStep(*go_), "i1") << "the song is planned at the first look after a start";

    auto first = go_->Step({}, {.Which = {.ID = "2026-10-04"}, .How = "go", .To = "", .At = std::nullopt});
    ASSERT_TRUE(first) << first.error().Message();
    ASSERT_EQ(SimText("/ch/1/mute"), "1");
    ASSERT_EQ(RunForTests::ArmedStep(*go_), "i3") << "the prayer is planned once the song has landed";
    c.edit();
    if (looked) {
      ASSERT_TRUE(go_->View());
    }

    const Which by = looked ? Which{.ID = "", .Panel = true} : Which{.ID = "2026-10-04"};
    auto next = go_->Step({}, {.Which = by, .How = "go", .To = "", .At = std::nullopt});
    ASSERT_TRUE(next) << next.error().Message();
    EXPECT_EQ(SimText("/ch/2/mute"), c.ch2_after);
    EXPECT_EQ(SimText("/ch/3/mute"), c.ch3_after);
    EXPECT_EQ(next->State.At, c.at_after);
    EXPECT_EQ(plans_->State("2026-10-04").value().At, c.at_after);
  }
}

// A GO that names no service goes to today's: one planned ahead on a day
// and pressed on another, past midnight or with the clock set back over
// it, is planned again on the day's own service. Saturday's and Sunday's
// services each stand at their welcome; a GO by today plays the day's
// opening song and plans its prayer, then the clock moves and GO again.
// The clock reads +02:00, so the rows whose hours differ in their UTC day
// and not in their own, or the other way round, tell the day by the
// clock's offset.
TEST_F(GoLiveTest, AGoPlannedOnOneDayAndPressedOnAnotherGoesToThatDaysService) {
  const auto at = [](int day, int hour, int minute) {
    return base::Time::Date(2026, 10, day, hour, minute, 0, 0, base::Zone::Fixed(7200));
  };
  struct Case {
    std::string name;
    base::Time armed, pressed;
    std::vector<std::string> muted;  // of /ch/1 to /ch/4 after the two GOs, in that order
    std::string saturday, sunday;    // where each run stands then
    bool held;                       // the second GO sent the plan made ahead
  };
  const std::vector<Case> cases = {
      {"pressed later that evening", at(3, 23, 50), at(3, 23, 59), {"/ch/1", "/ch/2"}, "i3", "p2", true},
      {"pressed after midnight", at(3, 23, 50), at(4, 0, 10), {"/ch/1", "/ch/3"}, "i1", "i1", false},
      {"the clock set back before midnight", at(4, 0, 10), at(3, 23, 50), {"/ch/1", "/ch/3"}, "i1", "i1", false},
      {"midnight in UTC between, not here", at(4, 1, 50), at(4, 2, 10), {"/ch/3", "/ch/4"}, "p2", "i3", true},
  };
  const auto service = [](const char* date, const char* song, const char* prayer) {
    base::Json s = Sunday();
    s["id"] = date;
    s["date"] = date;
    s["timeline"][1]["items"] = base::Json::array(
        {{{"id", "i1"}, {"name", "Opening song"}, {"cue", song}}, {{"id", "i3"}, {"name", "Prayer"}, {"cue", prayer}}});
    return s;
  };
  const auto mutes = [](const char* id, const char* strip) {
    return base::Json{{"id", id}, {"name", id}, {"mute", {strip}}};
  };
  base::Json lib = base::Json::object();
  lib["cues"] = base::Json::array(
      {mutes("s1", "/ch/1"), mutes("s3", "/ch/2"), mutes("u1", "/ch/3"), mutes("u3", "/ch/4")});
  const std::vector<std::string> strips = {"/ch/1", "/ch/2", "/ch/3", "/ch/4"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plans(base::Json::array({service("2026-10-03", "s1", "s3"), service("2026-10-04", "u1", "u3")}), lib);
    const base::Json welcome{{"done_points", {"p1", "p2"}}, {"at", "p2"}};
    base::Json states{{"states", {{"2026-10-03", welcome}, {"2026-10-04", welcome}}}};
    ASSERT_FALSE(base::WriteFileAtomic(Path("golive.json"), states.dump(), 0640));
    for (const std::string& strip : strips) ASSERT_FALSE(sim_->Sim().Set(strip + "/mute", osc::Value(int32_t{0})));
    Refill();
    wall_.Set(c.armed);
    Remake();

    auto first = go_->Step({}, {.Which = {.ID = ""}, .How = "go", .To = "", .At = std::nullopt});
    ASSERT_TRUE(first) << first.error().Message();
    ASSERT_EQ(RunForTests::ArmedStep(*go_), "i3") << "the day's prayer is planned once its song has landed";
    const auto held = RunForTests::ArmedReads(*go_);
    wall_.Set(c.pressed);
    auto next = go_->Step({}, {.Which = {.ID = ""}, .How = "go", .To = "", .At = std::nullopt});
    ASSERT_TRUE(next) << next.error().Message();

    std::vector<std::string> muted;
    for (const std::string& strip : strips) {
      if (SimText(strip + "/mute") == "1") muted.push_back(strip);
    }
    EXPECT_EQ(muted, c.muted);
    EXPECT_EQ(plans_->State("2026-10-03").value().At, c.saturday);
    EXPECT_EQ(plans_->State("2026-10-04").value().At, c.sunday);
    EXPECT_EQ(next->Plan.Reads == held, c.held);
  }
}

// A song whose cue makes Anna the lead, next after the opening song, on
// three singers on main 1, each in Ben's in-ears, Alto the lead before:
// the plan of its GO is made at the first look at the run (the band file
// long saved, as in a show).
class GoLiveLeadTest : public GoLiveTest {
 protected:
  void ArmTheSong() {
    UseBand(stage::goplan::golive_test::kSingers);
    std::filesystem::last_write_time(Path("band.yaml"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    base::Json s = Sunday();
    s["timeline"][1]["items"] = base::Json::array(
        {{{"id", "i1"}, {"name", "Opening song"}, {"cue", "c1"}}, {{"id", "i2"}, {"name", "Anna leads"}, {"cue", "c5"}}});
    base::Json lib = Library();
    lib["cues"].push_back({{"id", "c5"}, {"name", "Anna leads"}, {"lead", "/ch/1"}});
    Plans(base::Json::array({s}), lib);
    State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "i1"}, {"lead", "/ch/2"}});
    wingsim::Sim& sim = sim_->Sim();
    const std::vector<std::string> names = {"ANNA", "ALTO", "TENOR"};
    for (int n = 1; n <= 3; ++n) {
      const std::string at = "/ch/" + std::to_string(n);
      ASSERT_FALSE(sim.Set(at + "/name", names[n - 1]));
      for (const char* leaf : {"/fdr", "/main/1/lvl", "/eq/3g"}) ASSERT_FALSE(sim.Set(at + leaf, 0.0F));
      ASSERT_FALSE(sim.Set(at + "/mute", int32_t{0}));
      ASSERT_FALSE(sim.Set(at + "/main/1/on", int32_t{1}));
      ASSERT_FALSE(sim.Set(at + "/send/MX4/on", int32_t{1}));
      ASSERT_FALSE(sim.Set(at + "/send/MX4/lvl", -6.0F));
      ASSERT_FALSE(sim.Set(at + "/send/4/on", int32_t{n == 2 ? 1 : 0}));
    }
    ASSERT_FALSE(sim.Set("/bus/4/name", std::string("LEAD BOOST")));
    ASSERT_FALSE(sim.Set("/mtx/4/name", std::string("BEN IEM")));
    for (const char* path : {"/main/1/mute", "/mtx/4/mute", "/bus/4/mute"}) ASSERT_FALSE(sim.Set(path, int32_t{0}));
    Refill();
    Remake();
    ASSERT_TRUE(go_->View());
    ASSERT_EQ(RunForTests::ArmedStep(*go_), "i2") << "the song is planned at the first look";
    held_ = RunForTests::ArmedReads(*go_);
    ASSERT_TRUE(held_) << "the lead's plan says what it follows from";
  }
  // The desk moves a value, as the console's change subscription brings it.
  void Desk(const std::string& path, const osc::Value& value) {
    ASSERT_FALSE(sim_->Sim().Set(path, value));
    cache_->Set(path, value, "", std::string(state::kSourceEvent));
  }
  // The GO's writes taken back, so the next case starts from the same desk.
  void TakeBack(const Moved& moved) {
    change_->Locks = nullptr;
    if (!moved.Entry) return;
    auto [undone, err] = assistant::Outcome(change_->Undo({}, moved.Entry->ID, true));
    ASSERT_FALSE(err) << err.Message();
  }
  base::Result<Moved> Go() { return go_->Step({}, {.Which = {.ID = "2026-10-04"}, .How = "go", .At = "i1"}); }

  // Kept, so that a plan made later can't be told apart by its address alone.
  std::shared_ptr<const stage::goplan::PlanReads> held_;
};

// Whatever the lead's plan read that changes between the song's arming and
// its GO (the cue, the band file, the desk at a level, a mute, a route or
// a monitor mix's feed the plan follows, a lock over a strip it writes)
// makes the GO plan again, so the console ends as the song means when GO
// is pressed; a desk move the plan never followed leaves the plan held.
TEST_F(GoLiveLeadTest, AnArmedLeadSongSendsWhatItMeansWhenPressed) {
  // Anna boosted, the other two 4 dB down on main 1 with the cut at 3 kHz.
  const std::map<std::string, double> anna = {{"/ch/1/send/4/on", 1},  {"/ch/2/send/4/on", 0}, {"/ch/1/main/1/lvl", 0},
                                              {"/ch/2/main/1/lvl", -4}, {"/ch/3/main/1/lvl", -4}, {"/ch/1/eq/3g", 0},
                                              {"/ch/2/eq/3g", -3},      {"/ch/3/eq/3g", -3},      {"/ch/1/mute", 0}};
  const auto but = [&anna](std::map<std::string, double> other) {
    std::map<std::string, double> out = anna;
    for (const auto& [path, v] : other) out[path] = v;
    return out;
  };
  struct Case {
    std::string name;
    std::function<void()> edit;
    std::map<std::string, double> want;
    bool held = false;  // the plan held is sent
    std::string lead = "/ch/1";
  };
  const std::vector<Case> cases = {
      {"nothing changes", [] {}, anna, true},
      {"the desk moves a fader the plan never reads", [&] { Desk("/ch/30/fdr", -20.0F); }, anna, true},
      {"the song's cue gives the lead to the tenor",
       [&] {
         auto [saved, lib, err] =
             plans_->SaveCue(base::Json{{"id", "c5"}, {"name", "Anna leads"}, {"lead", "/ch/3"}}.get<cues::Cue>());
         ASSERT_FALSE(err) << err.Message();
       },
       but({{"/ch/3/send/4/on", 1}, {"/ch/1/send/4/on", 0}, {"/ch/1/main/1/lvl", -4}, {"/ch/3/main/1/lvl", 0},
            {"/ch/1/eq/3g", -3}, {"/ch/3/eq/3g", 0}}),
       false, "/ch/3"},
      {"the band file: the tenor's mic is a guitar's now, no vocal to duck",
       [&] {
         std::string band(stage::goplan::golive_test::kSingers);
         const size_t at = band.find("{name: Tenor Vox, kind: vocal-mic");
         ASSERT_NE(at, std::string::npos);
         band.replace(at, std::string_view("{name: Tenor Vox, kind: vocal-mic").size(), "{name: Tenor Gtr, kind: di");
         ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), band, 0640));
       },
       but({{"/ch/3/main/1/lvl", 0}, {"/ch/3/eq/3g", 0}})},
      {"the desk brings the tenor down on main 1", [&] { Desk("/ch/3/main/1/lvl", -10.0F); },
       but({{"/ch/3/main/1/lvl", -14}})},
      {"the desk mutes the new lead", [&] { Desk("/ch/1/mute", int32_t{1}); }, anna},
      {"the desk takes the tenor off main 1", [&] { Desk("/ch/3/main/1/on", int32_t{0}); },
       but({{"/ch/3/main/1/lvl", 0}})},
      {"the desk sends the tenor to the boost bus", [&] { Desk("/ch/3/send/4/on", int32_t{1}); },
       but({{"/ch/3/send/4/on", 0}})},
      {"a lock put on the tenor's channel",
       [&] {
         auto locks = std::make_shared<locks::Store>();
         ASSERT_FALSE(locks->Add({.Target = "/ch/3", .Reason = "Sam's spare"}).second);
         change_->Locks = assistant::LocksOf(locks);
       },
       but({{"/ch/3/main/1/lvl", 0}, {"/ch/3/eq/3g", 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(ArmTheSong());
    c.edit();
    auto moved = Go();
    ASSERT_TRUE(moved) << moved.error().Message();
    for (const auto& [path, want] : c.want) {
      const std::string got = SimText(path);
      // The console keeps its own steps of a level.
      EXPECT_NEAR(std::stod(got), want, 0.05) << path << " holds " << got;
    }
    EXPECT_EQ(moved->State.Lead, c.lead);
    EXPECT_EQ(moved->Plan.Reads == held_, c.held) << (c.held ? "planned again" : "the plan held was sent");
    tasks_->Wait();
    ASSERT_NO_FATAL_FAILURE(TakeBack(*moved));
  }
}

// The plan held for a lead's GO sends what the same GO planned when
// pressed sends: the same writes with the same values before, in one entry.
TEST_F(GoLiveLeadTest, AnArmedLeadSongSendsWhatAnUnarmedOneSends) {
  std::vector<std::string> sent;  // the entry's changes as the journal keeps them
  for (const bool armed : {true, false}) {
    SCOPED_TRACE(armed ? "armed" : "planned when pressed");
    ASSERT_NO_FATAL_FAILURE(ArmTheSong());
    if (!armed) Remake();  // a run just started holds no plan
    auto moved = Go();
    ASSERT_TRUE(moved) << moved.error().Message();
    ASSERT_TRUE(moved->Entry);
    EXPECT_EQ(moved->Plan.Reads == held_, armed);
    // The plan's read of the console is let go with the step, not kept
    // alive by its answer.
    EXPECT_FALSE(moved->Plan.Read);
    sent.push_back(EntryJSON(moved->Entry)["changes"].dump());
    ASSERT_NO_FATAL_FAILURE(TakeBack(*moved));
    tasks_->Wait();
  }
  EXPECT_NE(sent[0], "[]");
  EXPECT_EQ(sent[0], sent[1]);
}

// ---- The run ----

TEST_F(GoLiveTest, TheRunOfAService) {
  const serviceplan::Service s = Sunday();
  const cues::Library lib = Library().get<cues::Library>();
  struct Case {
    const char* name;
    live::ServiceState state;
    int64_t position;
    const char* current;  // "" for none
    const char* next;
    std::vector<std::string> after;
    const char* section;
    const char* anchor;
  };
  const std::vector<Case> cases = {
      {"before the first GO", {}, 0, "", "p1", {"p2", "i1"}, "", "p1"},
      {"a step since removed reads as not started", {.At = "gone"}, 0, "", "p1", {"p2", "i1"}, "", "p1"},
      {"on an item", {.At = "i1"}, 3, "i1", "i2", {"p3", "p4"}, "p2", "p3"},
      {"a done point is skipped as the anchor", {.DonePoints = {"p3"}, .At = "i1"}, 3, "i1", "i2", {"p3", "p4"}, "p2",
       "p4"},
      {"on a time point, which is its own section", {.At = "p3"}, 5, "p3", "p4", {}, "p3", "p4"},
      {"at the last step", {.At = "p4"}, 6, "p4", "", {}, "p4", ""},
  };
  for (const Case& c : cases) {
    const RunView run = RunOf(RunForTests::Parts(*go_), lib, s, c.state);
    const base::Json j = run;
    EXPECT_EQ(run.Count, 6) << c.name;
    EXPECT_EQ(run.Position, c.position) << c.name;
    EXPECT_EQ(j["current"].is_null() ? "" : j["current"]["id"].get<std::string>(), c.current) << c.name;
    EXPECT_EQ(j["prev"].is_null(), c.position <= 1) << c.name;
    EXPECT_EQ(j["next"].is_null() ? "" : j["next"]["id"].get<std::string>(), c.next) << c.name;
    std::vector<std::string> after;
    for (const auto& a : j["after"]) after.push_back(a["id"]);
    EXPECT_EQ(after, c.after) << c.name;
    EXPECT_EQ(j["section"].is_null() ? "" : j["section"]["id"].get<std::string>(), c.section) << c.name;
    EXPECT_EQ(j["anchor"].is_null() ? "" : j["anchor"]["id"].get<std::string>(), c.anchor) << c.name;
    EXPECT_TRUE(j["leads"].is_array()) << c.name;
    EXPECT_FALSE(j.contains("lead")) << c.name;
    EXPECT_FALSE(j.contains("last")) << c.name;
  }
  const base::Json j = RunOf(RunForTests::Parts(*go_), lib, s, {.At = "i1"});
  EXPECT_EQ(j["anchor"]["at"], "2026-10-04T10:15:00+02:00");
  EXPECT_EQ(j["steps"][2]["group"], "Hymns");
  EXPECT_EQ(j["steps"][2]["section"], "Welcome");
  EXPECT_FALSE(j["steps"][2].contains("time"));
  EXPECT_EQ(j["steps"][3]["summary"], "nothing changes");  // its cue was deleted
  EXPECT_EQ(j["steps"][1]["summary"], "open the rooms; open the Go panel");
  EXPECT_EQ(j["steps"][4]["summary"], "nothing changes");  // a kind without actions
  EXPECT_EQ(j["steps"][5]["summary"], "mute everything");
}

TEST_F(GoLiveTest, EachStepInWords) {
  const cues::Library lib = Library().get<cues::Library>();
  auto point = [](const base::Json& p) {
    base::Json j{{"id", "s"}, {"date", "2026-10-04"}, {"title", "T"}, {"timeline", base::Json::array({p})}};
    return j.get<serviceplan::Service>();
  };
  auto names = [](std::string_view id) { return id == "m2" ? std::string("Walk-in") : std::string(id); };
  struct Case {
    const char* name;
    base::Json point;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"none among its actions does nothing",
       {{"id", "p"}, {"kind", "start"}, {"actions", {{{"kind", "rooms-mute"}}, {{"kind", "none"}}}}},
       "nothing changes"},
      {"a macro action", {{"id", "p"}, {"kind", "sermon"}, {"actions", {{{"kind", "cue"}, {"target", "m2"}}}}},
       "run Walk-in"},
      {"a library cue wins over the actions", {{"id", "p"}, {"kind", "start"}, {"cue", "c1"}}, ""},
      {"a deleted library cue falls back to the actions", {{"id", "p"}, {"kind", "rehearsal"}, {"cue", "c9"}},
       "mute the rooms; unmute the mains"},
  };
  for (const Case& c : cases) {
    const serviceplan::Service s = point(c.point);
    const std::string got = StepSummary(lib, s, s.Sequence()[0], names);
    if (c.want.empty()) {
      EXPECT_EQ(got, lib.Cues[0].Changes.Describe()) << c.name;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

// ---- A press after one the console didn't read back ----

using GoLiveFrozen = QuietConsole<GoLiveTest>;

// The song's GO closes channel 1, but the console doesn't read it back: the
// cache still has the mic open, so a press that opens it planned from the
// cache writes nothing and says done with the mic closed. The next press is
// refused in words while the console stays silent, everything as it was;
// once the console answers, the same press is planned from what it holds.
TEST_F(GoLiveFrozen, APressAfterAnUnconfirmedGoWaitsForTheConsole) {
  base::Json s = Sunday();
  s["timeline"][1]["items"] = base::Json::array(
      {{{"id", "i1"}, {"name", "Opening song"}, {"cue", "c1"}}, {{"id", "i3"}, {"name", "Prayer"}, {"cue", "c2"}}});
  s["panel"] = base::Json::array({{{"id", "b1"}, {"label", "Pastor"}, {"kind", "speaker"}, {"unmute", {"/ch/1"}}}});
  base::Json lib = Library();
  lib["cues"].push_back({{"id", "c2"}, {"name", "Prayer"}, {"unmute", {"/ch/1"}}});
  Plans(base::Json::array({s}), lib);
  struct Press {
    std::string name;
    std::function<base::Result<Moved>()> press;
  };
  const std::vector<Press> presses = {
      {"the next GO", [&] { return go_->Step({}, {.Which = {.ID = "2026-10-04"}, .How = "go", .To = "", .At = "i1"}); }},
      {"a Go panel button", [&] { return go_->Press({}, {.ID = "2026-10-04"}, {.ID = "b1"}, ""); }},
  };
  for (const Press& p : presses) {
    SCOPED_TRACE(p.name);
    quiet_->Answer();
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
    Refill();
    State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
    Remake();

    quiet_->armed = true;
    auto go = go_->Step({}, {.Which = {.ID = "2026-10-04"}, .How = "go", .To = "", .At = "p2"});
    ASSERT_TRUE(go) << go.error().Message();
    ASSERT_THAT(go->Warning, ::testing::HasSubstr("isn't confirmed"));
    ASSERT_EQ(SimText("/ch/1/mute"), "1");
    const size_t entries = journal_->Size();

    auto next = p.press();
    ASSERT_FALSE(next) << "made from the cache: " << SimText("/ch/1/mute");
    EXPECT_TRUE(base::Is(next.error(), assistant::ErrLastUnconfirmed)) << next.error().Message();
    EXPECT_EQ(next.error().Message(),
              "the console hasn't confirmed Opening song yet and isn't answering, so nothing was changed: check that "
              "it is on and connected, then try again");
    EXPECT_EQ(journal_->Size(), entries) << "nothing journalled";
    EXPECT_EQ(plans_->State("2026-10-04").value().At, "i1");

    quiet_->Answer();
    next = p.press();
    ASSERT_TRUE(next) << next.error().Message();
    EXPECT_EQ(SimText("/ch/1/mute"), "0") << "the mic is open, as the show says";
  }
}

TEST(GoLiveTasks, ATaskStillRunningIsEndedAndJoinedWithItsGroup) {
  std::atomic<bool> ended{false};
  {
    Tasks tasks;
    tasks.Start([&ended](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [] { return false; });
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tovanel::golive
