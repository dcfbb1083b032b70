// The changeover routes and their console adapter on the simulated console
// over loopback, with real console backups taken from it into a temporary
// folder: the night's state, the house setup saved and chosen, steps done,
// skipped, refused as stale and undone, and what the adapter says of house
// music, locks and the line-up's file.

#include <signal.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/simconsole_test.h"
#include "internal/changeover/stageconsole.h"
#include "internal/changeover/web/web.h"
#include "internal/console/backups.h"
#include "internal/console/client.h"
#include "internal/locks/locks.h"
#include "internal/stage/house/house.h"
#include "internal/stage/service.h"
#include "internal/stage/testbands_test.h"
#include "internal/stage/web/ask_test.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"
#include "internal/wingsim/snapshot.h"
#include "internal/wingsim/testconsole.h"
#include "tests/process.h"

namespace tovanel::changeover::web {
namespace {

using namespace std::chrono_literals;
using admin::kit::Answer;

constexpr std::string_view kBand = stage::testbands::kDuo;

constexpr std::string_view kStale = "the console changed since you looked: check the step again";

class ChangeoverRoutes : public SimConsoleTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    console_ = PartsOver(stage);
    lineup_ = LineupStore(backups_.get(), stage.get());
    ctx_ = Night::Parts{.Stage = std::move(stage),
                        .Backups = backups_,
                        .Lineup = lineup_,
                        .RefreshState = [this] { return ++refreshes_, true; },
                        .Log = log_,
                        .clock = &wall_};
    return Register(NightOf());
  }
  // The night as the routes get it: ctx_ with the adapter over console_.
  std::shared_ptr<const Night> NightOf() const {
    Night::Parts p = ctx_;
    p.Console = ConsoleOf(console_);
    return std::make_shared<const Night>(std::move(p));
  }
  void SetUp() override {
    StartSim([](wingsim::Sim&) {}, kBand);
  }
  // The line-up with two acts, the first on stage with this band file.
  void TwoActs() {
    auto [l1, first, e1] = lineup_->PutAct({.Name = "Juniper Lane", .Band = Path("band.yaml")});
    ASSERT_FALSE(e1);
    auto [l2, second, e2] = lineup_->PutAct({.Name = "The Foos", .Band = Path("band.yaml")});
    ASSERT_FALSE(e2);
    to_ = second.ID;
    auto [l3, e3] = lineup_->Update([&](changeover::Lineup& l) {
      l.Current = first.ID;
      return base::Error();
    });
    ASSERT_FALSE(e3);
  }
  // The house saved and the two acts in, the backup skipped: the house
  // step is next.
  void AtTheHouseStep() {
    ASSERT_EQ(Post("/api/changeover/house", base::Json::object()).code, 200);
    ASSERT_NO_FATAL_FAILURE(TwoActs());
    ASSERT_EQ(Post("/api/changeover/step", {{"to", to_}, {"step", "save"}, {"skip", true}}).code, 200);
  }
  // At the house step with the second fader moved since the house was
  // saved: seen is the house step as the page shows it, one setting to put
  // back.
  void OneMoveSinceTheHouse(base::Json& seen) {
    ASSERT_NO_FATAL_FAILURE(AtTheHouseStep());
    Move("/ch/2/fdr", -30.0f);
    seen = StepOf(Do("GET", "/api/changeover?to=" + to_).json, "house");
    ASSERT_EQ(seen["changes"], 1) << seen.dump();
  }
  base::Json StepOf(const base::Json& state, std::string_view kind) {
    for (const base::Json& s : state["plan"]["steps"]) {
      if (s["kind"] == kind) return s;
    }
    ADD_FAILURE() << "no step " << kind;
    return {};
  }
  size_t Backups() { return backups_->List()->size(); }

  base::FakeClock wall_{base::Time::Date(2026, 9, 29, 21, 30, 0, 0, base::Zone::Local())};
  std::shared_ptr<changeover::Store> lineup_;
  Night::Parts ctx_;
  ConsoleParts console_;
  std::string to_;
  int refreshes_ = 0;
};

TEST_F(ChangeoverRoutes, TheNightWithoutActsOrWithAnActNotOnIt) {
  for (const auto& [target, error] : std::vector<std::pair<std::string, std::string>>{
           {"/api/changeover", "there's no act to change over to: add one to the lineup"},
           {"/api/changeover?to=0123456789", "that act isn't on the lineup"}}) {
    Answer a = Do("GET", target);
    ASSERT_EQ(a.code, 200) << target;
    EXPECT_TRUE(a.json["plan"].is_null()) << target;
    EXPECT_EQ(a.json["plan_error"], error);
    EXPECT_EQ(a.json["lineup"]["acts"], base::Json::array());
    EXPECT_EQ(a.json["where"]["phase"], "unscheduled");
    EXPECT_EQ(a.json["rack_locked"], false);
    EXPECT_EQ(a.json["band"], Path("band.yaml"));
    EXPECT_TRUE(a.json["now"].is_string());
  }
}

TEST_F(ChangeoverRoutes, BodiesAndTheCancel) {
  for (const char* target : {"/api/changeover/step", "/api/changeover/undo", "/api/changeover/cancel",
                             "/api/changeover/house"}) {
    Answer a = PostText(target, "");
    EXPECT_EQ(a.code, 400) << target;
    EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << target << ": " << a.body;
  }
  Answer a = Post("/api/changeover/cancel", base::Json::object());
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  EXPECT_TRUE(a.json.contains("state"));
  // A step the plan doesn't have, and one without an act to go to.
  TwoActs();
  a = Post("/api/changeover/step", {{"to", to_}, {"step", "lights"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "there's no step \"lights\"");
  EXPECT_TRUE(a.json["state"]["plan"].is_object());
  a = Post("/api/changeover/undo", {{"step", "house"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "there's no changeover to undo");
  EXPECT_TRUE(a.json["state"].is_object());
}

TEST_F(ChangeoverRoutes, TheHouseSavedNowOrChosenFromTheBackups) {
  const size_t before = Backups();
  Answer a = Post("/api/changeover/house", base::Json::object());
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_EQ(Backups(), before + 1);
  const console::BackupInfo newest = backups_->List()->front();
  EXPECT_EQ(newest.Name, "House \u00b7 Sep 29, 2026 9:30 PM");
  EXPECT_EQ(a.json["state"]["lineup"]["house"], newest.ID);
  EXPECT_EQ(a.json["state"]["lineup"]["house_name"], newest.Name);
  // Kept in the data folder above the backups.
  auto file = base::ParseJSON(*base::ReadFile(Path("data/lineup.json")));
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["house"], newest.ID);
  EXPECT_EQ((*file)["log"].back()["text"], "House setup saved: House \u00b7 Sep 29, 2026 9:30 PM");

  // An existing backup: none taken, its own name kept.
  auto other = backups_->Take(console::Context(), "Before doors");
  ASSERT_TRUE(other) << other.error().Message();
  const size_t now = Backups();
  a = Post("/api/changeover/house", {{"id", other->ID}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(Backups(), now);
  EXPECT_EQ(a.json["state"]["lineup"]["house_name"], "Before doors");

  a = Post("/api/changeover/house", {{"id", "nope"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_TRUE(a.json["error"].is_string());
  EXPECT_FALSE(a.json.contains("state"));

  // Show mode first, then the backups.
  locked_ = true;
  a = Post("/api/changeover/house", base::Json::object());
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["show_mode"], true);
  locked_ = false;
  ctx_.Backups = nullptr;
  console_.Backups = nullptr;
  httpd::Router table;
  Register(NightOf())(table);
  auto w = admin::kit::Ask(table, "POST", "/api/changeover/house", "{}");
  EXPECT_EQ(w.code, 404);
  EXPECT_EQ(w.body, "console backups need the assistant (on by default)\n");
}

TEST_F(ChangeoverRoutes, EveryRouteNeedsTheStage) {
  stage::web::ExpectEachNeedsTheStage(
      Register(std::make_shared<const Night>(Night::Parts{.Lineup = std::make_shared<changeover::Store>()})),
      {{"GET", "/api/changeover"},
       {"POST", "/api/changeover/step"},
       {"POST", "/api/changeover/undo"},
       {"POST", "/api/changeover/cancel"},
       {"POST", "/api/changeover/house"}});
}

// The house step puts back what moved since the house was saved, only when
// the page saw those changes: a count or a token that no longer matches is
// the stale 409 with the fresh state, and the fresh one goes through.
TEST_F(ChangeoverRoutes, TheHouseStepStaleThenDoneThenUndone) {
  const std::string fader1 = SimText("/ch/1/fdr"), fader2 = SimText("/ch/2/fdr");
  ASSERT_EQ(Post("/api/changeover/house", base::Json::object()).code, 200);
  TwoActs();
  // Skipping ignores the count.
  Answer a = Post("/api/changeover/step", {{"to", to_}, {"step", "save"}, {"skip", true}, {"expect", 999}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["result"]["skipped"], true);
  EXPECT_EQ(Backups(), 1u);

  Move("/ch/1/fdr", -20.0f);
  base::Json seen = StepOf(Do("GET", "/api/changeover?to=" + to_).json, "house");
  ASSERT_EQ(seen["changes"], 1) << seen.dump();
  EXPECT_EQ(seen["state"], "ready");

  // Another count.
  a = Post("/api/changeover/step", {{"to", to_}, {"step", "house"}, {"expect", 2}});
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], kStale);
  EXPECT_EQ(StepOf(a.json["state"], "house")["changes"], 1);

  // As many changes, but of another setting: the token tells them apart.
  Move("/ch/1/fdr", osc::Value(std::stof(fader1)));
  Move("/ch/2/fdr", -30.0f);
  a = Post("/api/changeover/step",
           {{"to", to_}, {"step", "house"}, {"expect", 1}, {"token", seen["token"]}});
  ASSERT_EQ(a.code, 409) << a.body;
  EXPECT_EQ(a.json["error"], kStale);
  const base::Json fresh = StepOf(a.json["state"], "house");
  EXPECT_EQ(fresh["changes"], 1);
  EXPECT_NE(fresh["token"], seen["token"]);
  EXPECT_NE(SimText("/ch/2/fdr"), fader2);  // nothing written

  a = Post("/api/changeover/step",
           {{"to", to_}, {"step", "house"}, {"expect", fresh["changes"]}, {"token", fresh["token"]}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["result"]["changes"], 1);
  EXPECT_GT(a.json["result"]["entry"].get<int64_t>(), 0);
  EXPECT_EQ(SimText("/ch/2/fdr"), fader2);
  EXPECT_EQ(StepOf(a.json["state"], "house")["state"], "done");
  EXPECT_EQ(refreshes_, 0);
  EXPECT_EQ(Logged("admin: changeover step"), 2u);

  // A step once done is done.
  a = Post("/api/changeover/step", {{"to", to_}, {"step", "house"}, {"expect", 0}});
  EXPECT_EQ(a.code, 422);

  // The cancel waits for the undo, which puts the fader where it was moved.
  a = Post("/api/changeover/cancel", base::Json::object());
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "steps of this changeover are done: undo them first, or finish it");
  EXPECT_FALSE(a.json.contains("state"));
  // Not over a setting moved again since: the change service says why, in
  // the change lines' words.
  Move("/ch/2/fdr", -5.0f);
  a = Post("/api/changeover/undo", {{"step", "house"}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_EQ(a.json["error"],
            "channel 2 fader was changed after this change: it is \u22125 dB now, not off (\u2212\u221e). Look in "
            "Recent changes for who changed it, or undo anyway to put it back.");
  EXPECT_EQ(StepOf(a.json["state"], "house")["state"], "done");
  EXPECT_NE(SimText("/ch/2/fdr"), fader2);
  Move("/ch/2/fdr", osc::Value(std::stof(fader2)));
  a = Post("/api/changeover/undo", {{"step", "house"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_NEAR(std::stof(SimText("/ch/2/fdr")), -30.0, 0.1);  // where it was moved, as the console steps it
  EXPECT_EQ(Logged("admin: changeover step undone"), 1u);
}

// Over 200 settings put back at once, the state cache reads the console
// again; 200 are trusted to their echoes.
TEST_F(ChangeoverRoutes, AHouseStepOverTwoHundredSettingsReReadsTheConsole) {
  ASSERT_NO_FATAL_FAILURE(AtTheHouseStep());
  std::vector<std::string> paths;
  for (const char* leaf : {"fdr", "pan", "mute"}) {
    for (int ch = 1; ch <= 40; ++ch) paths.push_back("/ch/" + std::to_string(ch) + "/" + leaf);
  }
  for (const char* leaf : {"fdr", "pan", "mute"}) {
    for (int b = 1; b <= 16; ++b) paths.push_back("/bus/" + std::to_string(b) + "/" + leaf);
  }
  for (int ch = 1; ch <= 40; ++ch) paths.push_back("/ch/" + std::to_string(ch) + "/name");
  ASSERT_GE(paths.size(), 201u);
  auto moveAll = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const std::string& p = paths[i];
      const osc::Value v = p.ends_with("/fdr")    ? osc::Value(-12.5f)
                           : p.ends_with("/pan")  ? osc::Value(40.0f)
                           : p.ends_with("/name") ? osc::Value(std::string("M") + std::to_string(i))
                                                  : osc::Value(int32_t{1});
      ASSERT_FALSE(sim_->Sim().Set(p, v)) << p;
    }
    Refill();
  };
  for (const auto& [n, refreshes] : std::vector<std::pair<size_t, int>>{{200, 0}, {201, 1}}) {
    moveAll(n);
    const base::Json seen = StepOf(Do("GET", "/api/changeover?to=" + to_).json, "house");
    ASSERT_EQ(seen["changes"], static_cast<int>(n)) << seen.dump();
    Answer a = Post("/api/changeover/step",
                    {{"to", to_}, {"step", "house"}, {"expect", seen["changes"]}, {"token", seen["token"]}});
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(refreshes_, refreshes) << n;
    ASSERT_EQ(Post("/api/changeover/undo", {{"step", "house"}}).code, 200);
    // The undo left the moved values; all back to the house for the next round.
    ASSERT_FALSE(lineup_->Update([](changeover::Lineup&) { return base::Error(); }).second);
    auto d = ConsoleOf(console_)->Differences(lineup_->Get().first.House);
    ASSERT_TRUE(d);
    for (const changeover::Diff& diff : d->Diffs) ASSERT_FALSE(sim_->Sim().Set(diff.Path, diff.Value));
    Refill();
  }
}

// The house step written to the console while lineup.json can't be
// written is done: 200 with its entry and the words saying the line-up
// doesn't hold it yet, shown done under the step, and pressed again it is
// done already, so the console and the journal hold it once. Answered as
// not recorded, it stayed on offer and a second press wrote it twice.
TEST_F(ChangeoverRoutes, AHouseStepTheLineupCouldntWriteIsDoneOnce) {
  const std::string fader2 = SimText("/ch/2/fdr");
  base::Json seen;
  ASSERT_NO_FATAL_FAILURE(OneMoveSinceTheHouse(seen));
  // The store writes through lineup.json.tmp: a folder there stops it.
  std::filesystem::create_directories(Path("data/lineup.json.tmp/blocker"));
  const size_t entries = journal_->Size();

  Answer a = Post("/api/changeover/step",
                  {{"to", to_}, {"step", "house"}, {"expect", seen["changes"]}, {"token", seen["token"]}});
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_TRUE(a.json["result"]["entry"].is_number()) << a.body;
  const std::string words =
      "the step is done, but lineup.json couldn't be written, so it doesn't hold it yet: check the data folder's "
      "disk; it is written with the next change that can be";
  EXPECT_EQ(a.json["result"]["note"], words);
  const base::Json step = StepOf(a.json["state"], "house");
  EXPECT_EQ(step["state"], "done");
  EXPECT_EQ(step["result"]["note"], words);
  EXPECT_EQ(SimText("/ch/2/fdr"), fader2) << "the house step reached the console";
  ASSERT_EQ(journal_->Size(), entries + 1);

  Move("/ch/2/fdr", -30.0f);  // moved again: a second application would show
  const std::string moved = SimText("/ch/2/fdr");
  a = Post("/api/changeover/step", {{"to", to_}, {"step", "house"}, {"expect", 1}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_EQ(StepOf(Do("GET", "/api/changeover?to=" + to_).json, "house")["state"], "done");
  EXPECT_EQ(journal_->Size(), entries + 1) << "written once";
  EXPECT_EQ(SimText("/ch/2/fdr"), moved);

  // Once the file can be written, the next change writes the step too.
  std::filesystem::remove_all(Path("data/lineup.json.tmp"));
  ASSERT_FALSE(lineup_->Update([](changeover::Lineup&) { return base::Error(); }).second);
  changeover::Store reread;
  reread.File = lineup_->File;
  ASSERT_TRUE(reread.Get().first.Run);
  EXPECT_EQ(reread.Get().first.Run->Done.count("house"), 1u);
}

// The console takes the steps' writes but answers no read-back after.
class ChangeoverQuiet : public ChangeoverRoutes {
 protected:
  void SetUp() override {
    StartSim([](wingsim::Sim&) {}, kBand,
             [this](std::shared_ptr<assistant::Console> c) {
               quiet_ = std::make_shared<assistant::QuietAfterAWrite>(std::move(c));
               return quiet_;
             });
  }
  // The step pressed as the page saw it, the console quiet once it wrote.
  Answer Press(std::string_view kind) {
    const base::Json seen = StepOf(Do("GET", "/api/changeover?to=" + to_).json, kind);
    EXPECT_EQ(seen["state"], "ready") << seen.dump();
    quiet_->armed = true;
    Answer a = Post("/api/changeover/step",
                    {{"to", to_}, {"step", kind}, {"expect", seen["changes"]}, {"token", seen["token"]}});
    quiet_->Answer();
    return a;
  }
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
};

// Written though not read back, the house and console steps are done with
// their journal entries and what is unsure as their notes, the console
// holding what they wrote: said refused, they would be pressed again and
// written twice.
TEST_F(ChangeoverQuiet, StepsTheConsoleTookButDidntConfirmAreDone) {
  const std::string fader2 = SimText("/ch/2/fdr");
  base::Json seen;
  ASSERT_NO_FATAL_FAILURE(OneMoveSinceTheHouse(seen));
  Move("/ch/1/name", std::string("Moved"));

  for (const std::string kind : {"house", "console"}) {
    SCOPED_TRACE(kind);
    if (kind == "console") {
      ASSERT_EQ(Post("/api/changeover/step", {{"to", to_}, {"step", "band"}, {"expect", 0}}).code, 200);
    }
    const size_t entries = journal_->Size();
    Answer a = Press(kind);
    ASSERT_EQ(a.code, 200) << a.body;
    ASSERT_TRUE(a.json["result"]["entry"].is_number()) << a.body;
    const int64_t id = a.json["result"]["entry"];
    EXPECT_EQ(a.json["result"]["note"],
              "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
              "connected, and what it holds (entry " +
                  std::to_string(id) + " in the history)");
    const base::Json step = StepOf(a.json["state"], kind);
    EXPECT_EQ(step["state"], "done");
    EXPECT_EQ(step["result"]["note"], a.json["result"]["note"]);
    ASSERT_EQ(journal_->Size(), entries + 1);
    auto entry = journal_->Get(id);
    ASSERT_TRUE(entry);
    ASSERT_FALSE(entry->Changes.empty());
    EXPECT_TRUE(entry->Changes[0].Unconfirmed);
    EXPECT_EQ(lineup_->Get().first.Log.back().Entry, id);

    // Pressed again, it is done already: nothing more is written.
    a = Post("/api/changeover/step", {{"to", to_}, {"step", kind}, {"expect", step["changes"]}});
    EXPECT_EQ(a.code, 422) << a.body;
    EXPECT_EQ(journal_->Size(), entries + 1);
  }
  EXPECT_EQ(SimText("/ch/2/fdr"), fader2) << "the house step reached the console";
  EXPECT_NE(SimText("/ch/1/name"), "Moved") << "the console step reached the console";
}

// A house step's Undo the console takes without confirming is done: the
// simulator has the fader where it was moved again, the answer says so with
// the warning, and the line-up's file, read back, no longer holds the step.
TEST_F(ChangeoverQuiet, AStepsUndoTheConsoleDidntConfirmIsDone) {
  const std::string fader2 = SimText("/ch/2/fdr");
  base::Json seen;
  ASSERT_NO_FATAL_FAILURE(OneMoveSinceTheHouse(seen));
  Answer a = Post("/api/changeover/step",
                  {{"to", to_}, {"step", "house"}, {"expect", seen["changes"]}, {"token", seen["token"]}});
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_EQ(SimText("/ch/2/fdr"), fader2);
  Refill();

  const size_t before = journal_->Size();
  quiet_->armed = true;
  a = Post("/api/changeover/undo", {{"step", "house"}});
  // The undo is the newest entry: the journal numbers them from 1.
  const std::optional<int64_t> id = a.code == 200 ? std::optional<int64_t>(journal_->Size()) : std::nullopt;
  ASSERT_TRUE(assistant::MadeWhileQuiet(*quiet_, *journal_, before, id, a.json.value("warning", std::string()), a.body));
  Refill();
  EXPECT_NEAR(std::stof(SimText("/ch/2/fdr")), -30.0, 0.1);
  EXPECT_EQ(StepOf(a.json["state"], "house")["state"], "ready") << "on offer again";
  changeover::Store disk;
  disk.File = lineup_->File;
  auto [held, err] = disk.Get();
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(held.Run);
  EXPECT_EQ(held.Run->Done.count("house"), 0u) << "the line-up's file follows the console";
}

// A console that stops answering on a word: from then on each read fails
// at once (a gone console would make each wait out its time), counted, so
// a page read that asks it anything shows.
class GoneConsole final : public assistant::ForwardingConsole {
 public:
  using ForwardingConsole::ForwardingConsole;
  std::atomic<bool> gone{false};
  std::atomic<int> asked{0};
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    if (!gone) return inner_->Get(ctx, path);
    ++asked;
    return std::unexpected(console::ErrNoReply);
  }
};

class ChangeoverGone : public ChangeoverRoutes {
 protected:
  void SetUp() override {
    StartSim([](wingsim::Sim&) {}, kBand, [this](std::shared_ptr<assistant::Console> c) {
      gone_ = std::make_shared<GoneConsole>(std::move(c));
      return gone_;
    });
    change_->Gone = [this] { return gone_->gone.load(); };
  }
  std::shared_ptr<GoneConsole> gone_;
};

// With the console known gone the night's state is planned from the copy
// without asking the console anything, and says so; every press that
// would reach the console is refused at once in words, nothing recorded:
// a step that writes nothing isn't said as done either.
TEST_F(ChangeoverGone, PagesAnswerFromTheCopyAndPressesAreRefused) {
  ASSERT_EQ(Post("/api/changeover/house", base::Json::object()).code, 200);
  TwoActs();
  // The music step reads the card's state.
  cache_->Set("/cards/$type", std::string("WLIVE"), "", "test");
  Move("/ch/2/fdr", -30.0f);
  ASSERT_EQ(StepOf(Do("GET", "/api/changeover?to=" + to_).json, "house")["changes"], 1);
  const size_t entries = journal_->Size(), backups = Backups(), logged = lineup_->Get().first.Log.size();

  gone_->gone = true;
  Answer a = Do("GET", "/api/changeover?to=" + to_);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(gone_->asked.load(), 0) << "the page read asked the console";
  EXPECT_EQ(a.json["copy"],
            "The console isn't answering: the steps are planned from the engine's copy of it, and none can be done "
            "until it answers again. Check that it is on and connected.");
  const base::Json house = StepOf(a.json, "house");
  EXPECT_EQ(house["changes"], 1) << "planned from the copy";

  struct Press {
    std::string name, path;
    base::Json body;
  };
  const std::vector<Press> presses = {
      {"the house step", "/api/changeover/step",
       {{"to", to_}, {"step", "house"}, {"expect", house["changes"]}, {"token", house["token"]}}},
      {"a step that writes nothing", "/api/changeover/step", {{"to", to_}, {"step", "band"}, {"expect", 0}}},
      {"an undo", "/api/changeover/undo", {{"step", "house"}}},
      {"the house saved", "/api/changeover/house", base::Json::object()},
  };
  for (const Press& p : presses) {
    SCOPED_TRACE(p.name);
    gone_->asked = 0;
    a = Post(p.path, p.body);
    EXPECT_NE(a.code, 200) << a.body;
    EXPECT_NE(a.body.find(std::string(assistant::kNotAnswering)), std::string::npos) << a.body;
    EXPECT_LE(gone_->asked.load(), 1) << "more than the one quick read";
  }
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_EQ(Backups(), backups);
  const changeover::Lineup after = lineup_->Get().first;
  EXPECT_EQ(after.Log.size(), logged);
  EXPECT_TRUE(!after.Run || after.Run->Done.empty()) << "a step moved";

  // Back: the state no longer says it is the copy.
  gone_->gone = false;
  a = Do("GET", "/api/changeover?to=" + to_);
  EXPECT_FALSE(a.json.contains("copy")) << a.body;
}

// What the killed process and the one after it share: the folder its
// journal, line-up and band file are in, and the console's address.
constexpr const char* kKilledDir = "TOVANEL_TEST_KILLED_DIR";
constexpr const char* kKilledConsole = "TOVANEL_TEST_KILLED_CONSOLE";

// The changeover's routes as an engine has them, on a console at an
// address and with everything it keeps in one folder, so that a second
// process finds what the first left there: its journal file, lineup.json
// and the band file. The journal and the line-up keep one clock's times.
class ChangeoverKilled : public ChangeoverRoutes {
 protected:
  void SetUp() override {}
  void Wire(const std::string& dir, const std::string& osc, const wingsim::Snapshot& values, bool freeze) {
    dir_ = dir;
    client_ = std::make_shared<console::Client>();
    client_->Addr = osc;
    auto journal = assistant::OpenJournal(dir + "/journal.jsonl", &wall_);
    ASSERT_TRUE(journal) << journal.error().Message();
    journal_ = *journal;
    for (const auto& [path, reply] : values.Leaves) assistant::CacheDump(*cache_, path, reply);
    std::shared_ptr<assistant::Console> console = assistant::ClientConsole(client_);
    if (freeze) {
      frozen_ = std::make_shared<assistant::QuietAfterAWrite>(console);
      frozen_->hold = true;
      console = frozen_;
    }
    change_->Cache = cache_;
    change_->Console = console;
    change_->Journal = journal_;
    change_->clock = &clock_;
    svc_->Assistant = change_;
    svc_->RackLocked = [this] { return locked_; };
    backups_ = std::make_shared<console::Backups>();
    backups_->Dir = dir + "/data/backups";
    backups_->Console = client_;
    ASSERT_FALSE(base::WriteFileAtomic(dir + "/band.yaml", kBand, 0640));
    svc_->SetBandFile(dir + "/band.yaml");
    KeepLog();
    Build();
  }
  // The two acts on one band file, the first on stage.
  void Acts() {
    const std::string band = dir_ + "/band.yaml";
    auto [l1, first, e1] = lineup_->PutAct({.Name = "Juniper Lane", .Band = band});
    ASSERT_FALSE(e1);
    auto [l2, second, e2] = lineup_->PutAct({.Name = "The Foos", .Band = band});
    ASSERT_FALSE(e2);
    to_ = second.ID;
    ASSERT_FALSE(lineup_->Update([&](changeover::Lineup& l) {
      l.Current = first.ID;
      return base::Error();
    }).second);
  }
  std::string dir_;
  std::shared_ptr<assistant::QuietAfterAWrite> frozen_;
};

// The engine's process killed (SIGKILL) while the console step waits for
// its read-back: the console holds the new act's set-up and the journal
// its entry, which the next start completes, but the line-up never
// recorded the step. Pressed again it has nothing left to write and takes
// that entry as its own, so its Undo puts the console back as it was.
TEST_F(ChangeoverKilled, AStepCutOffByAKillIsUndoneByItsUndo) {
  wingsim::TestConsole::Options opts;
  opts.Discovery = false;
  auto sim = wingsim::TestConsole::Start(std::move(opts));
  ASSERT_TRUE(sim) << sim.error().Message();
  const wingsim::Snapshot before = (*sim)->Sim().Snapshot();
  testkit::TempDir shared("changeover-killed");
  std::filesystem::create_directories(shared.Dir() + "/data/backups");

  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  ASSERT_FALSE(ec) << ec.message();
  const std::string out = shared.Dir() + "/killed.log";
  testproc::Process engine = testproc::Process::Start(
      {self, "--gtest_filter=ChangeoverKilled.DISABLED_TheEngineKilledMidStep", "--gtest_also_run_disabled_tests"},
      {.Env = {fmt::format("{}={}", kKilledDir, shared.Dir()), fmt::format("{}={}", kKilledConsole, (*sim)->OSCAddr())},
       .StdoutFile = out,
       .StderrFile = out});
  const std::string journal = shared.Dir() + "/journal.jsonl";
  std::optional<int> ended;
  ASSERT_TRUE(testkit::Eventually(
      [&] {
        if ((ended = engine.Wait(0ms))) return true;
        std::string text;
        std::ifstream in(journal);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return text.find(std::string(kConsoleReason)) != std::string::npos;
      },
      120s))
      << "the step's entry never came: " << testproc::ReadText(out);
  ASSERT_FALSE(ended) << "the engine ended before the step's entry came: " << testproc::ReadText(out);
  engine.Signal(SIGKILL);
  auto code = engine.Wait(30s);
  ASSERT_TRUE(code);
  ASSERT_EQ(*code, 128 + SIGKILL) << testproc::ReadText(out);

  // The next start, on what the killed one left.
  ASSERT_NO_FATAL_FAILURE(Wire(shared.Dir(), (*sim)->OSCAddr(), (*sim)->Sim().Snapshot(), false));
  ASSERT_TRUE(lineup_->Get().first.Run);
  ASSERT_EQ(lineup_->Get().first.Run->Done.count("console"), 0u) << "the line-up recorded it after all";
  (void)change_->CompleteCutOff(assistant::Context());
  auto entry = journal_->Get(journal_->Newest());
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->Reason, "changeover: set up the console for The Foos");
  ASSERT_FALSE(entry->Changes.empty());
  for (const assistant::Change& c : entry->Changes) {
    SCOPED_TRACE(c.Path);
    ASSERT_NE((*sim)->Sim().Snapshot().Leaves.at(c.Path), before.Leaves.at(c.Path)) << "the console took it";
  }

  const base::Json seen = StepOf(Do("GET", "/api/changeover?to=" + to_).json, "console");
  ASSERT_EQ(seen["changes"], 0) << seen.dump();
  Answer a = Post("/api/changeover/step",
                  {{"to", to_}, {"step", "console"}, {"expect", 0}, {"token", seen["token"]}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["result"]["entry"], entry->ID) << a.body;
  EXPECT_EQ(StepOf(a.json["state"], "console")["undo"], true) << "its Undo on offer";

  a = Post("/api/changeover/undo", {{"step", "console"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_NE(journal_->Get(entry->ID)->UndoneBy, 0) << "the entry still stands";
  const wingsim::Snapshot after = (*sim)->Sim().Snapshot();
  for (const assistant::Change& c : entry->Changes) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(after.Leaves.at(c.Path), before.Leaves.at(c.Path)) << "the console kept the step's set-up";
  }
}

// The engine that is killed: run by the test above in a process of its
// own, never alone.
TEST_F(ChangeoverKilled, DISABLED_TheEngineKilledMidStep) {
  const char* dir = std::getenv(kKilledDir);
  const char* osc = std::getenv(kKilledConsole);
  if (dir == nullptr || osc == nullptr) GTEST_SKIP() << "run by AStepCutOffByAKillIsUndoneByItsUndo";
  auto tree = wingsim::Builtin();
  ASSERT_TRUE(tree) << tree.error().Message();
  ASSERT_NO_FATAL_FAILURE(Wire(dir, osc, *tree, true));
  ASSERT_EQ(Post("/api/changeover/house", base::Json::object()).code, 200);
  ASSERT_NO_FATAL_FAILURE(Acts());
  Answer a = Post("/api/changeover/step", {{"to", to_}, {"step", "save"}, {"skip", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  for (const std::string kind : {"house", "band"}) {
    a = Post("/api/changeover/step", {{"to", to_}, {"step", kind}, {"expect", 0}});
    ASSERT_EQ(a.code, 200) << kind << ": " << a.body;
  }
  // The step's entry is made after the line-up's last record.
  wall_.Advance(std::chrono::minutes(1));
  const base::Json seen = StepOf(Do("GET", "/api/changeover?to=" + to_).json, "console");
  ASSERT_EQ(seen["state"], "ready") << seen.dump();
  ASSERT_GT(seen["changes"].get<int>(), 0) << seen.dump();
  frozen_->armed = true;
  a = Post("/api/changeover/step",
           {{"to", to_}, {"step", "console"}, {"expect", seen["changes"]}, {"token", seen["token"]}});
  ADD_FAILURE() << "never killed: " << a.body;
}

}  // namespace
}  // namespace tovanel::changeover::web
