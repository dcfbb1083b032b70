// The scene step on the simulated console over loopback: what each step
// writes to the console and the crew's words it answers with, the cast it
// plans from as the band file and the show's cast info are now, the step
// of a link's holder, and a step's writes going out first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/locks/locks.h"
#include "internal/state/cache.h"
#include "internal/theater/live.h"
#include "internal/theater/theater_test_fixtures.h"

namespace tovanel::theater {
namespace {

using show_test::line;
using show_test::kThreeScenes;
using show_test::scene;
using StepTest = show_test::LiveSimTest;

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
    auto done = live_->Step({}, {.Do = c.how, .Rev = -1, .At = c.at, .To = c.to});
    ASSERT_TRUE(done) << done.error().Message();
    EXPECT_EQ(done->Plan.Open, c.open);
    EXPECT_EQ(done->Plan.Close, c.close);
    EXPECT_EQ(done->Plan.Swaps, c.swaps);
    EXPECT_EQ(done->Plan.Warnings, c.warnings);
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
  auto store = LiveForTests::StoreOf(*live_);
  const auto jump = [&](std::string at) {
    auto done = live_->Step({}, {.Do = "go", .Rev = -1, .At = at, .To = "s1"});
    EXPECT_TRUE(done) << done.error().Message();
    return done ? done->Plan : ScenePlan{};
  };
  ScenePlan p = jump("");
  EXPECT_EQ(p.Warnings,
            (std::vector<std::string>{"Pack 1 is live for Ada and Kim in scene 1: one pack can't be on two people"}));
  EXPECT_EQ(SimText("/ch/3/mute"), "0");

  theater::Show now = Stored();
  auto saved = store->Edit(Path("band.yaml"), now.Rev, [](theater::Show& s) {
    s.Cast["Kim"].Pack = "3";
    return base::Error{};
  });
  ASSERT_TRUE(saved) << saved.error().Message();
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

TEST_F(StepTest, TheStepForAHolderCarriesTheirName) {
  Show({{"scenes", kThreeScenes}});
  auto done = live_->Step({}, {.Do = "go", .Rev = -1, .At = "", .Who = "Jordan (stage manager)"});
  ASSERT_TRUE(done) << done.error().Message();
  ASSERT_TRUE(done->Entry);
  EXPECT_EQ(done->Entry->Reason, "Handoff, Jordan: GO Prologue");
  EXPECT_EQ(done->Entry->Actor, "Jordan (stage manager)");
  EXPECT_EQ(Stored().Log.back().Who, "Jordan (stage manager)");
}

// A step whose move can't be written is refused with the write's error and
// the show as the store holds it: moved, in memory, the file as it was.
// With the console changed there is no plan to try again; with nothing to
// change, the plan comes with the refusal.
TEST_F(StepTest, AStepWhoseMoveCantBeWrittenIsRefusedWithTheShowAsItStands) {
  const struct {
    std::string name;
    int32_t mute;  // /ch/1 before the step
    bool plan;
  } cases[] = {{"the console changed", 1, false}, {"nothing to change", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Show({{"scenes", kThreeScenes}});
    SimSet("/ch/1/mute", c.mute);
    std::filesystem::create_directory(Path("theater.json.tmp"));
    auto done = live_->Step({}, {.Do = "go", .Rev = -1, .At = ""});
    std::filesystem::remove(Path("theater.json.tmp"));
    ASSERT_FALSE(done);
    const Refused* refused = base::As<Refused>(done.error());
    ASSERT_TRUE(refused) << done.error().Message();
    EXPECT_FALSE(refused->Err.Message().empty());
    EXPECT_EQ(done.error().Message(), refused->Err.Message());
    EXPECT_EQ(refused->Current.At, "s1");
    EXPECT_EQ(refused->Current.Steps.size(), 1u);
    EXPECT_EQ(refused->Plan.has_value(), c.plan);
    if (refused->Plan) {
      EXPECT_EQ(refused->Plan->Scene.ID, "s1");
    }
    EXPECT_EQ(SimText("/ch/1/mute"), "0");
    Store fresh;
    fresh.File = Path("theater.json");
    auto on_disk = fresh.Get(Path("band.yaml"));
    ASSERT_TRUE(on_disk) << on_disk.error().Message();
    EXPECT_EQ(on_disk->At, "") << "nothing written";
  }
}
// The console as the change service uses it, each call noted in order.
class Noting final : public assistant::Console {
 public:
  // With a cache, each write also notes how many models it had built.
  explicit Noting(std::shared_ptr<assistant::Console> inner, std::shared_ptr<state::Cache> cache = nullptr)
      : inner_(std::move(inner)), cache_(std::move(cache)) {}
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    note("get");
    return inner_->Get(ctx, path);
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    note("set");
    if (cache_) {
      std::lock_guard lock(mu_);
      builds_.push_back(cache_->DerivedBuilds());
    }
    return inner_->Set(path, value, current);
  }
  base::Result<osc::Message> Request(const console::Context& ctx, std::string_view expect,
                                     const osc::Message& msg) override {
    return inner_->Request(ctx, expect, msg);
  }
  bool ReadOnly() const override { return inner_->ReadOnly(); }
  // "get" and "set", in turn, up to the first read-back's gets.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
    builds_.clear();
  }
  // The cache's count of models built at each write.
  std::vector<uint64_t> Builds() {
    std::lock_guard lock(mu_);
    return builds_;
  }

 private:
  void note(std::string what) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(what));
  }
  std::shared_ptr<assistant::Console> inner_;
  std::shared_ptr<state::Cache> cache_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<uint64_t> builds_;
};

class TheaterPress : public StepTest {
 protected:
  void SetUp() override {
    plans_->File = Path("services.json");
    handoffs_->File = Path("handoffs.json");
    StartSim(
        [](wingsim::Sim& s) {
          for (int ch = 1; ch <= 3; ++ch) ASSERT_FALSE(s.Set("/ch/" + std::to_string(ch) + "/mute", int32_t{1}));
        },
        show_test::kBand,
        [this](std::shared_ptr<assistant::Console> inner) {
          noting_ = std::make_shared<Noting>(std::move(inner), cache_);
          return noting_;
        });
  }
  std::shared_ptr<Noting> noting_;
};

// A scene step writes before it reads: the values before come from the
// cache. Its cue folds a fader at -oo and a channel with no name into the
// entry, and the entry's undo puts back what the console held, also when
// the step came before the first full read, when the values before are the
// console's own.
TEST_F(TheaterPress, AStepWritesFirstAndItsUndoPutsBackWhatTheConsoleHeld) {
  Show({{"scenes", base::Json::array({scene("s1", "Prologue", {line("/ch/1")}, "m3")})}});
  auto store = LiveForTests::StoreOf(*live_);
  for (bool unread : {false, true}) {
    SCOPED_TRACE(unread ? "before the first full read" : "with the console read");
    ASSERT_EQ(SimText("/ch/4/fdr"), "-144");
    ASSERT_EQ(SimText("/ch/4/name"), "");
    auto at = LiveForTests::Follow(*live_, *store, Path("band.yaml"));
    ASSERT_TRUE(at) << at.error().Message();
    ASSERT_EQ(at->At, "") << "the undo took the show back";
    if (unread) cache_->ExpectFullRead();
    noting_->Clear();
    auto done = live_->Step({}, {.Do = "go", .Rev = -1, .At = ""});
    ASSERT_TRUE(done) << done.error().Message();
    ASSERT_TRUE(done->Entry);
    const std::vector<std::string> calls = noting_->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), unread ? "get" : "set");
    EXPECT_EQ(SimText("/ch/1/mute"), "0");
    EXPECT_NEAR(std::stod(SimText("/ch/4/fdr")), 0.0, 0.05) << "on the fader's steps";
    EXPECT_EQ(SimText("/ch/4/name"), "Narrator");

    auto [undo, err] = assistant::Outcome(change_->Undo({}, done->Entry->ID, false));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(SimText("/ch/1/mute"), "1");
    EXPECT_EQ(SimText("/ch/4/fdr"), "-144");
    EXPECT_EQ(SimText("/ch/4/name"), "");
  }
}

// With the console read and the desk moving faders all along, no scene
// step builds a model of the whole console, before its first write or for
// its answer.
TEST_F(TheaterPress, AStepAfterAHundredDeskMovesBuildsNoModelOfTheWholeConsole) {
  Show({{"scenes",
         base::Json::array({scene("s1", "Prologue", {line("/ch/1")}), scene("s2", "Woods", {line("/ch/2")}, "m1")})}});
  struct Case {
    std::string how, at;
    std::vector<std::string> open, close;
    std::map<std::string, std::string> console;  // what the simulator holds after
  };
  const std::vector<Case> cases = {
      {"go", "", {"Ada"}, {}, {{"/ch/1/mute", "0"}, {"/ch/2/mute", "1"}}},
      {"go", "s1", {"Sam"}, {"Ada"}, {{"/ch/1/mute", "1"}, {"/ch/2/mute", "0"}, {"/ch/9/mute", "1"}}},
      {"back", "s2", {"Ada"}, {"Sam"}, {{"/ch/1/mute", "0"}, {"/ch/2/mute", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how + " from " + c.at);
    for (int i = 0; i < 100; ++i) cache_->Event(osc::Message{"/ch/5/fdr", "f", {static_cast<float>(-(i % 40))}});
    const uint64_t before = cache_->DerivedBuilds();
    noting_->Clear();
    auto done = live_->Step({}, {.Do = c.how, .Rev = -1, .At = c.at});
    ASSERT_TRUE(done) << done.error().Message();
    EXPECT_EQ(done->Plan.Open, c.open);
    EXPECT_EQ(done->Plan.Close, c.close);
    for (const auto& [path, want] : c.console) EXPECT_EQ(SimText(path), want) << path;
    const std::vector<uint64_t> builds = noting_->Builds();
    ASSERT_FALSE(builds.empty());
    EXPECT_EQ(builds.front(), before);
    EXPECT_EQ(cache_->DerivedBuilds(), before);
  }
}

// The console as a stopped process leaves it: its writes land, but once
// it has taken one no read is answered until it catches up (Answer).
class TheaterFrozen : public StepTest {
 protected:
  void SetUp() override {
    plans_->File = Path("services.json");
    handoffs_->File = Path("handoffs.json");
    StartSim(
        [](wingsim::Sim& s) {
          for (int ch = 1; ch <= 3; ++ch) ASSERT_FALSE(s.Set("/ch/" + std::to_string(ch) + "/mute", int32_t{1}));
        },
        show_test::kBand,
        [this](std::shared_ptr<assistant::Console> inner) {
          quiet_ = std::make_shared<assistant::QuietAfterAWrite>(std::move(inner));
          return quiet_;
        });
    change_->Gone = [this] { return gone_.load(); };
  }
  // Where the show stands, and the mutes of its three mics on the console.
  std::string Standing() {
    return Stored().At + ": " + SimText("/ch/1/mute") + SimText("/ch/2/mute") + SimText("/ch/3/mute");
  }
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  std::atomic<bool> gone_{false};
};

// GO into Woods goes out but the console doesn't read it back: the cache
// still holds the mutes from before. A Back then is refused in words while
// the console stays silent, the show and the journal as they were; once
// it answers, the Back is planned from what it holds, and the console ends
// as the show says.
TEST_F(TheaterFrozen, ABackAfterAnUnconfirmedGoWaitsForTheConsole) {
  Show({{"scenes", kThreeScenes}});
  ASSERT_TRUE(live_->Step({}, {.Do = "go", .Rev = -1, .At = ""}));
  ASSERT_EQ(Standing(), "s1: 011");

  quiet_->armed = true;
  auto go = live_->Step({}, {.Do = "go", .Rev = -1, .At = "s1"});
  ASSERT_TRUE(go) << go.error().Message();
  EXPECT_THAT(go->Warning, ::testing::HasSubstr("isn't confirmed"));
  const size_t entries = journal_->Size();

  auto back = live_->Step({}, {.Do = "back", .Rev = -1, .At = "s2"});
  ASSERT_FALSE(back);
  EXPECT_TRUE(base::Is(back.error(), ErrUnconfirmed)) << back.error().Message();
  EXPECT_EQ(back.error().Message(),
            "the console hasn't confirmed Woods yet and isn't answering, so nothing was changed: check that it is on "
            "and connected, then try again");
  const Refused* refused = base::As<Refused>(back.error());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Current.At, "s2");
  EXPECT_EQ(journal_->Size(), entries) << "nothing journalled";

  quiet_->Answer();
  back = live_->Step({}, {.Do = "back", .Rev = -1, .At = "s2"});
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Plan.Close, (std::vector<std::string>{"Sam"}));
  EXPECT_EQ(Standing(), "s1: 011") << "the console holds what the show says";
}

// With the console known gone and silent, a step that would write nothing
// (its mics already as it wants them) is refused in words and the show
// stays; once the console answers the same step is made.
TEST_F(TheaterFrozen, AStepThatWritesNothingWaitsForAConsoleKnownGone) {
  Show({{"scenes", base::Json::array({scene("s1", "Prologue", {line("/ch/1")}),
                                      scene("s2", "Prologue again", {line("/ch/1")})})}});
  ASSERT_TRUE(live_->Step({}, {.Do = "go", .Rev = -1, .At = ""}));
  const size_t logged = Stored().Log.size();

  quiet_->armed = true;
  quiet_->wrote = true;
  gone_ = true;
  auto go = live_->Step({}, {.Do = "go", .Rev = -1, .At = "s1"});
  ASSERT_FALSE(go);
  EXPECT_EQ(go.error().Message(), std::string(assistant::kNotAnswering));
  EXPECT_EQ(Stored().At, "s1");
  EXPECT_EQ(Stored().Log.size(), logged) << "no cue log line";

  quiet_->Answer();
  go = live_->Step({}, {.Do = "go", .Rev = -1, .At = "s1"});
  ASSERT_TRUE(go) << go.error().Message();
  EXPECT_FALSE(go->Entry) << "nothing to write";
  EXPECT_EQ(Stored().At, "s2");
}

// A GO into Woods the console doesn't read back leaves the next GO planned
// ahead by nobody, not after it nor at a look at the page: the GO after it
// is refused while the console stays silent, and once it answers it is
// planned from what the console holds.
TEST_F(TheaterFrozen, NoGoIsPlannedAheadFromWritesNotReadBack) {
  std::filesystem::last_write_time(Path("band.yaml"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  Show({{"scenes", base::Json::array({scene("s1", "Prologue", {line("/ch/1")}),
                                      scene("s2", "Woods", {line("/ch/1"), line("/ch/2")}),
                                      scene("s3", "Tower", {line("/ch/3")})})}});
  ASSERT_TRUE(live_->Step({}, {.Do = "go", .Rev = -1, .At = ""}));
  ASSERT_EQ(LiveForTests::ArmedScene(*live_), "s2");

  quiet_->armed = true;
  auto go = live_->Step({}, {.Do = "go", .Rev = -1, .At = "s1"});
  ASSERT_TRUE(go) << go.error().Message();
  ASSERT_THAT(go->Warning, ::testing::HasSubstr("isn't confirmed"));
  EXPECT_EQ(LiveForTests::ArmedScene(*live_), "");
  ASSERT_TRUE(live_->View());
  EXPECT_EQ(LiveForTests::ArmedScene(*live_), "") << "nor at a look at the page";

  go = live_->Step({}, {.Do = "go", .Rev = -1, .At = "s2"});
  ASSERT_FALSE(go);
  EXPECT_TRUE(base::Is(go.error(), ErrUnconfirmed)) << go.error().Message();

  quiet_->Answer();
  go = live_->Step({}, {.Do = "go", .Rev = -1, .At = "s2"});
  ASSERT_TRUE(go) << go.error().Message();
  EXPECT_EQ(Standing(), "s3: 110") << "the console holds what the show says";
}

// The GO after a step is planned as soon as that step lands; whatever that
// plan followed from and changes before the GO (the show on its page or in
// its file, the file gone, the step before undone, the band file, the desk
// at a mic the scene keeps open or closed or at a DCA its tags name, a
// change in the history, a lock) has the GO plan again, so the console ends
// as the scene means when GO is pressed, and the crew is told what it is
// told of the scene now.
TEST_F(StepTest, AGoPlannedAheadSendsWhatTheSceneMeansWhenPressed) {
  // A band file written this moment is read again on every ask, as one
  // that may still be being written; a show's is long settled.
  const auto settled = [&](std::string_view band) {
    ASSERT_NO_FATAL_FAILURE(UseBand(band));
    std::filesystem::last_write_time(Path("band.yaml"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  };
  // Sam's pack moved to channel 4: the woods' /ch/2 is no mic of the show.
  std::string moved(show_test::kBand);
  moved.replace(moved.find("LCL.2, channel: 2"), 17, "LCL.2, channel: 4");
  int64_t prologue = 0;  // the first GO's entry
  const base::Json scenes = base::Json::array({scene("s1", "Prologue", {line("/ch/1")}),
                                               scene("s2", "Woods", {line("/ch/1"), line("/ch/2")}),
                                               scene("s3", "Tower", {line("/ch/3")})});
  const auto byHand = [&](const std::string& path, const osc::Value& v) {
    ASSERT_FALSE(sim_->Sim().Set(path, v));
    cache_->Set(path, v, "", std::string(state::kSourceEvent));
  };
  struct Case {
    std::string name;
    std::function<void()> between;
    std::string ch1, ch2, ch3;  // the mutes the simulator holds after the GO
    bool sam_quiet = false;     // whether the GO's plan says Sam stays quiet
    std::string from = "s1";    // where the page, read again, presses GO from
    std::string at = "s2";      // where the show stands after it
    const base::Error* refusal = nullptr;
  };
  const std::vector<Case> cases = {
      {"nothing changes", [] {}, "0", "0", "1"},
      {"the next scene's mics edited on its page",
       [&] {
         auto saved = live_->Edit(Stored().Rev, [](theater::Show& s) {
           s.Scenes[1].Mics = {theater::MicLine{.Mic = "/ch/3"}};
           return base::Error{};
         });
         ASSERT_TRUE(saved) << saved.error().Message();
       },
       "1", "1", "0"},
      {"theater.json put back with another next scene at the same revision",
       [&] {
         base::Json other = scenes;
         other[1] = scene("s2", "Woods", {line("/ch/2")});
         Show({{"scenes", other}, {"at", "s1"}});
       },
       "1", "0", "1"},
      {"theater.json removed: the show starts again",
       [&] { std::filesystem::remove(Path("theater.json")); }, "0", "1", "1", false, "s1", "", &ErrMovedOn},
      {"the prologue's GO undone on Recent changes",
       [&] {
         auto undone = change_->Undo({}, prologue, false);
         ASSERT_TRUE(undone) << undone.error().Message();
       },
       "0", "1", "1", false, "", "s1"},
      {"the band file moves Sam's pack off the woods' channel", [&] { settled(moved); }, "0", "1", "1"},
      {"the desk mutes the mic the scene keeps open", [&] { byHand("/ch/1/mute", osc::Value(int32_t{1})); }, "0", "0",
       "1"},
      {"the desk opens a mic the scene keeps closed", [&] { byHand("/ch/3/mute", osc::Value(int32_t{0})); }, "0", "0",
       "1"},
      {"the desk fades a mic of the scene",
       [&] { byHand("/ch/2/fdr", osc::Value(-20.0f)); }, "0", "0", "1"},
      {"the mute of the mic the scene keeps open, made from the history",
       [&] {
         auto made = change_->Set({}, "Mute Ada", {{.Path = "/ch/1/mute", .Value = int32_t{1}}});
         ASSERT_TRUE(made) << made.error().Message();
       },
       "0", "0", "1"},
      {"the desk mutes the DCA the tags of the mic the scene opens name",
       [&] { byHand("/dca/1/mute", osc::Value(int32_t{1})); }, "0", "0", "1", true},
      {"the desk tags the mic the scene opens into a muted DCA",
       [&] { byHand("/ch/2/tags", osc::Value(std::string("#D2"))); }, "0", "0", "1", true},
      {"a lock put on the mic the scene opens",
       [&] {
         auto locks = std::make_shared<locks::Store>();
         ASSERT_FALSE(locks->Add({.Target = "/ch/2", .Reason = "Sam's spare"}).second);
         change_->Locks = assistant::LocksOf(locks);
       },
       "0", "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    change_->Locks = nullptr;
    ASSERT_NO_FATAL_FAILURE(settled(show_test::kBand));
    Show({{"scenes", scenes}});
    for (int ch = 1; ch <= 3; ++ch) ASSERT_FALSE(sim_->Sim().Set("/ch/" + std::to_string(ch) + "/mute", int32_t{1}));
    // Sam's mic is in DCA 1, up; DCA 2 is muted.
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/tags", std::string("#D1")));
    ASSERT_FALSE(sim_->Sim().Set("/dca/1/mute", int32_t{0}));
    ASSERT_FALSE(sim_->Sim().Set("/dca/2/mute", int32_t{1}));
    Refill();

    auto first = live_->Step({}, {.Do = "go", .Rev = -1, .At = "", .To = ""});
    ASSERT_TRUE(first) << first.error().Message();
    ASSERT_TRUE(first->Entry);
    prologue = first->Entry->ID;
    ASSERT_EQ(LiveForTests::ArmedScene(*live_), "s2") << "the woods are planned once the prologue has landed";
    ASSERT_NO_FATAL_FAILURE(c.between());
    const std::string fader = SimText("/ch/2/fdr");

    auto next = live_->Step({}, {.Do = "go", .Rev = -1, .At = c.from, .To = ""});
    if (c.refusal) {
      ASSERT_FALSE(next);
      EXPECT_TRUE(base::Is(next.error(), *c.refusal)) << next.error().Message();
    } else {
      ASSERT_TRUE(next) << next.error().Message();
      const std::vector<std::string>& told = next->Plan.Warnings;
      EXPECT_EQ(std::any_of(told.begin(), told.end(),
                            [](const std::string& w) { return w.ends_with("so Sam stays quiet"); }),
                c.sam_quiet)
          << testing::PrintToString(told);
    }
    EXPECT_EQ(SimText("/ch/1/mute"), c.ch1);
    EXPECT_EQ(SimText("/ch/2/mute"), c.ch2);
    EXPECT_EQ(SimText("/ch/3/mute"), c.ch3);
    EXPECT_EQ(SimText("/ch/2/fdr"), fader) << "a scene step leaves the faders to the desk";
    EXPECT_EQ(Stored().At, c.at);
  }
}

}  // namespace
}  // namespace tovanel::theater
