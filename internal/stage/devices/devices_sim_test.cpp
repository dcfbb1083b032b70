// A stage box unplugged from the simulated console: the watch's event, the
// clean-up as one journal entry, and its undo and redo taking the event
// along.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "internal/assistant/simservice_test.h"
#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/routing/strips.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"
#include "internal/wingsim/devices.h"

namespace tovanel::stage::devices {
namespace {

// Calls f on every source of the band file: the players', playback's and
// the venue's.
template <class F>
void eachSource(band::File file, F&& f) {
  for (const sourcetypes::Placed& p : sourcetypes::Sources(file)) f(*p.Source);
}

class DevicesSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    auto report = wingsim::ParseAES50("A=SD16,SD8");
    ASSERT_TRUE(report);
    ASSERT_FALSE(sim_->Sim().SetAES50(*report));
    // The SD8 takes the port's inputs 17 to 24: the kick is on its first.
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/conn/grp", std::string("A")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/conn/in", int32_t{17}));
    ASSERT_FALSE(sim_->Sim().Set("/io/in/A/17/g", 24.0f));
    Fill();
    path_ = tmp_.Path("band.yaml");
    std::ofstream(path_) << "band: Kit\nstage: {width_m: 6, depth_m: 4}\n"
                            "stage_boxes:\n"
                            "  - {name: Stage, port: A, chain: 1, model: SD16}\n"
                            "  - {name: Drums, port: A, chain: 2, model: SD8}\n"
                            "musicians:\n"
                            "  - name: Dee\n"
                            "    sources:\n"
                            "      - {name: Kick, kind: instrument-mic, port: A.17, channel: 1}\n";
    quiet_ = std::make_shared<assistant::QuietAfterAWrite>(svc_.Console);
    svc_.Console = quiet_;
    auto change = std::make_shared<assistant::Service>(svc_);
    // As the start-up code wires it.
    change->OnReverse = [this](const assistant::Entry& e, std::string_view kind) { routing::FollowReverse(stage_, e, kind); };
    stage_.Assistant = change;
    stage_.SetBandFile(path_);
    DeviceStore& store = DeviceStoreOf(stage_);
    store.File = tmp_.Path("devices.json");
    store.Grace = graceFrom("1s");
    store.clock = &watchClock_;
  }

  void pass() {
    auto reading = readPorts(stage_);
    ASSERT_TRUE(reading);
    observePorts(stage_, *reading);
  }
  void unplugDrums() {
    auto answer =
        client_->Request(console::Context(), "/*", osc::Message{"/$sim/unplug", "si", {std::string("A"), int32_t{2}}});
    ASSERT_TRUE(answer) << answer.error().Message();
    ASSERT_EQ(answer->Args.size(), 1u);
    ASSERT_EQ(std::get<std::string>(answer->Args[0]), "OK");
  }
  // Unplugged, seen at once and again after the grace.
  void cleanEvent() {
    pass();
    unplugDrums();
    pass();
    watchClock_.Advance(std::chrono::seconds(1));
    pass();
  }

  // The current venue's floorplan with a drop point for each box.
  void useVenue() {
    stage_.Venues = std::make_shared<floor::Venues>();
    stage_.Venues->File = tmp_.Path("venues.json");
    ASSERT_FALSE(base::WriteFileAtomic(
        stage_.Venues->File,
        R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall", "floorplan": {"width": 1000,
  "height": 800, "drops": [
  {"id": "d1", "label": "Stage", "port": "A", "chain": 1, "model": "SD16", "first": 1, "last": 16},
  {"id": "d2", "label": "Drums", "port": "A", "chain": 2, "model": "SD8", "first": 17, "last": 24}]}}]})",
        0640));
  }
  // Cleaned up and waiting for the plan, with the drop points on the
  // current venue's floorplan.
  void askEvent() {
    useVenue();
    cleanEvent();
    auto plan = Cleanup(stage_, "A", {}, {});
    ASSERT_TRUE(plan) << plan.error().Message();
    auto [fresh, entry, err] = ApplyCleanup(stage_, ctx_, "A", {}, {}, plan->Token);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(DeviceStoreOf(stage_).deviceEvent("A")->Step, "ask");
  }
  std::vector<std::string> dropLabels() {
    std::vector<std::string> out;
    auto v = stage_.Venues->get("");
    if (!v || !v->Floorplan) return out;
    for (const floor::DropPoint& d : v->Floorplan->Drops.value_or(std::vector<floor::DropPoint>{})) out.push_back(d.Label);
    return out;
  }
  // Plugged back in through the simulator's own address, seen after the
  // grace.
  void plugDrumsBack(const std::string& chain) {
    auto answer = client_->Request(console::Context(), "/*", osc::Message{"/$sim/aes50", "s", {chain}});
    ASSERT_TRUE(answer) << answer.error().Message();
    pass();
    watchClock_.Advance(std::chrono::seconds(1));
    pass();
  }
  std::string kickPort() {
    auto f = stage_.Load();
    return f ? f->Musicians[0].Sources[0].Port : f.error().Message();
  }
  void TearDown() override {
    stage_.State<UnplugSaveHook>().Fail = nullptr;
    SimServiceTest::TearDown();
  }

  // The port's event step ("none" without one) and how many records it
  // keeps, as devices.json holds them: read back by a store of its own.
  std::pair<std::string, size_t> onDisk() {
    DeviceStore disk;
    disk.File = tmp_.Path("devices.json");
    auto ev = disk.deviceEvent("A");
    return {ev ? ev->Step : "none", disk.recordsFor("A").size()};
  }
  // The drop points' labels as venues.json on disk holds them.
  std::vector<std::string> dropsOnDisk() {
    std::vector<std::string> out;
    const nlohmann::json j = nlohmann::json::parse(base::ReadFile(stage_.Venues->File).value_or(""), nullptr, false);
    if (j.is_discarded()) return {"(venues.json can't be read)"};
    for (const nlohmann::json& v : j.value("venues", nlohmann::json::array())) {
      const nlohmann::json plan = v.value("floorplan", nlohmann::json::object());
      for (const nlohmann::json& d : plan.value("drops", nlohmann::json::array())) out.push_back(d.value("label", ""));
    }
    return out;
  }
  // The kick's socket as the band file on disk holds it.
  std::string kickOnDisk() {
    band::Parsed f = band::Load(path_);
    return f.file ? f.file->Musicians[0].Sources[0].Port : f.err.Message();
  }

  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  testkit::TempDir tmp_{"devices-sim"};
  base::FakeClock watchClock_;
  std::string path_;
  Service stage_;
};

TEST_F(DevicesSim, UnpluggedCleanedUpAndUndone) {
  cleanEvent();
  auto ev = DeviceStoreOf(stage_).deviceEvent("A");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Step, "clean");
  EXPECT_EQ(ev->Words, "Drums (SD8) isn't connected to AES50 A.");
  EXPECT_TRUE(ev->PlanHas);
  EXPECT_EQ(testkit::TempDir::Mode(tmp_.Path("devices.json")), 0640u);
  EXPECT_THAT(tmp_.Read("devices.json"), ::testing::HasSubstr("\"step\": \"clean\""));

  auto plan = Cleanup(stage_, " a ", {}, {});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Words, "Drums (SD8) isn't connected to AES50 A.");
  ASSERT_GT(plan->Count, 0);

  // A stale token changes nothing and answers the fresh plan.
  auto [stale, none, staleErr] = ApplyCleanup(stage_, ctx_, "A", {}, {}, "0000000000000000");
  EXPECT_EQ(staleErr, ErrConsoleChanged);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->Token, plan->Token);
  EXPECT_EQ(none.ID, 0);
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "A");

  const size_t entries = journal_->Size();
  auto [fresh, entry, err] = ApplyCleanup(stage_, ctx_, "A", {}, {}, plan->Token);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_GT(entry.ID, 0);
  EXPECT_EQ(journal_->Size(), entries + 1) << "one journal entry";
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "OFF");
  ev = DeviceStoreOf(stage_).deviceEvent("A");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Step, "ask");
  EXPECT_EQ(ev->Entry, entry.ID);
  EXPECT_THAT(ev->Gone, ::testing::ElementsAre("Drums"));
  const std::vector<unplug::GoneRecord> recs = DeviceStoreOf(stage_).recordsFor("A");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Label, "Drums");
  EXPECT_THAT(recs[0].Feeds.at("1"), ::testing::ElementsAre("/ch/1"));

  ASSERT_FALSE(UndoDevice(stage_, ctx_, entry.ID));
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "A");
  ev = DeviceStoreOf(stage_).deviceEvent("A");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Step, "clean") << "the event followed the journal back";
  EXPECT_EQ(DeviceStoreOf(stage_).recordsFor("A").size(), 1u) << "the records stay";

  auto [redone, redoErr] = assistant::Outcome(stage_.Assistant->Redo(ctx_, false));
  ASSERT_FALSE(redoErr) << redoErr.Message();
  EXPECT_EQ(DeviceStoreOf(stage_).deviceEvent("A")->Step, "ask");
}

TEST_F(DevicesSim, TakenOutOfThePlanAndUndone) {
  askEvent();
  auto lay = RemoveLayout(stage_, "a", false, {});
  ASSERT_TRUE(lay) << lay.error().Message();
  EXPECT_THAT(lay->Lines, ::testing::ElementsAre("Dee's kick: channel 1 takes Stage socket 1 now."));
  ASSERT_GT(lay->Count, 0);

  auto [stale, none, staleErr] = ApplyRemove(stage_, ctx_, "A", false, {}, "0000000000000000");
  EXPECT_EQ(staleErr, ErrConsoleChanged);
  ASSERT_TRUE(stale);
  EXPECT_EQ(none, 0);

  const size_t entries = journal_->Size();
  auto [fresh, key, err] = ApplyRemove(stage_, ctx_, "A", false, {}, lay->Token);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_GT(key, 0) << "the journal entry's id";
  EXPECT_EQ(journal_->Size(), entries + 1) << "one journal entry";
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "A");
  EXPECT_EQ(SimText("/ch/1/in/conn/in"), "1");
  EXPECT_EQ(kickPort(), "A.1");
  EXPECT_THAT(dropLabels(), ::testing::ElementsAre("Stage"));
  EXPECT_FALSE(DeviceStoreOf(stage_).deviceEvent("A"));
  EXPECT_THAT(DeviceStoreOf(stage_).recordsFor("A"), ::testing::IsEmpty());

  ASSERT_FALSE(UndoDevice(stage_, ctx_, key));
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "OFF");
  EXPECT_EQ(kickPort(), "A.17");
  EXPECT_THAT(dropLabels(), ::testing::ElementsAre("Stage", "Drums"));
  EXPECT_EQ(DeviceStoreOf(stage_).deviceEvent("A")->Step, "ask");
  EXPECT_EQ(DeviceStoreOf(stage_).recordsFor("A").size(), 1u);
}

TEST_F(DevicesSim, AFailedSaveTakesTheRemovalBack) {
  askEvent();
  auto lay = RemoveLayout(stage_, "A", false, {});
  ASSERT_TRUE(lay) << lay.error().Message();
  struct Case {
    const char* what;
    bool undoneFirst;  // the entry was undone already, so the roll-back's own undo fails
    std::string error;
  } cases[] = {
      {"the save fails", false, "disk full"},
      {"the save and the roll-back fail", true, "disk full"},
  };
  for (const Case& c : cases) {
    stage_.State<UnplugSaveHook>().Fail = [&]() -> base::Error {
      if (c.undoneFirst) {
        auto last = journal_->NextUndo();
        if (last) (void)stage_.Assistant->Undo(ctx_, last->ID, false);
      }
      return base::NewError("disk full");
    };
    auto [fresh, key, err] = ApplyRemove(stage_, ctx_, "A", false, {}, lay->Token);
    ASSERT_TRUE(err) << c.what;
    EXPECT_THAT(err.Message(), ::testing::StartsWith(c.error)) << c.what;
    EXPECT_EQ(err.Message().find("couldn't be undone") != std::string::npos, c.undoneFirst) << err.Message();
    EXPECT_EQ(key, 0);
    EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "OFF") << c.what;
    EXPECT_EQ(kickPort(), "A.17") << c.what;
    EXPECT_THAT(dropLabels(), ::testing::ElementsAre("Stage", "Drums")) << c.what;
    EXPECT_EQ(DeviceStoreOf(stage_).deviceEvent("A")->Step, "ask") << c.what;
    EXPECT_EQ(DeviceStoreOf(stage_).recordsFor("A").size(), 1u) << c.what;
  }
}

// The desk patched the kick to another input before the failed save's
// roll-back: the console keeps the desk's patch, and both failures are told, the refused
// undo in the change lines' words.
TEST_F(DevicesSim, ARollBackTheDeskMovedSinceSaysSoInWords) {
  askEvent();
  auto lay = RemoveLayout(stage_, "A", false, {});
  ASSERT_TRUE(lay) << lay.error().Message();
  stage_.State<UnplugSaveHook>().Fail = [&]() -> base::Error {
    EXPECT_FALSE(sim_->Sim().Set("/ch/1/in/conn/in", int32_t{5}));
    return base::NewError("disk full");
  };
  auto [fresh, key, err] = ApplyRemove(stage_, ctx_, "A", false, {}, lay->Token);
  EXPECT_EQ(err.Message(),
            "disk full\nand the console's change couldn't be undone: channel 1 input was changed after this change: it "
            "is 5 now, not 1. Look in Recent changes for who changed it, or undo anyway to put it back.");
  EXPECT_EQ(key, 0);
  EXPECT_EQ(SimText("/ch/1/in/conn/in"), "5");
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "A") << "nothing of the change is taken back";
}

TEST_F(DevicesSim, PluggedBackAndItsRoutingPutBack) {
  askEvent();
  auto kept = KeepInPlan(stage_, "A");
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_FALSE(DeviceStoreOf(stage_).deviceEvent("A"));
  plugDrumsBack("A=SD16,SD8");
  auto ev = DeviceStoreOf(stage_).deviceEvent("A");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Step, "back");
  EXPECT_EQ(ev->Words, "Drums (SD8) is back on AES50 A.");

  auto plan = Restore(stage_, " a ", {});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Port, "A");
  EXPECT_THAT(plan->Boxes, ::testing::ElementsAre("A2 (SD8) is back second on the cable, on channels 17–24."));
  EXPECT_THAT(plan->Lines, ::testing::Contains("Dee's kick gets its input back: channel 1 on A2 socket 1."));
  ASSERT_GT(plan->Count, 0);
  EXPECT_EQ(plan->reason, "Drums plugged back in: its routing put back");

  const size_t entries = journal_->Size();
  auto [fresh, key, err] = ApplyRestore(stage_, ctx_, "A", {}, plan->Token);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_GT(key, 0);
  EXPECT_EQ(journal_->Size(), entries + 1) << "one journal entry";
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "A");
  EXPECT_EQ(SimText("/ch/1/in/conn/in"), "17");
  EXPECT_FALSE(DeviceStoreOf(stage_).deviceEvent("A"));
  EXPECT_THAT(DeviceStoreOf(stage_).recordsFor("A"), ::testing::IsEmpty());

  ASSERT_FALSE(UndoDevice(stage_, ctx_, key));
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "OFF");
  EXPECT_EQ(DeviceStoreOf(stage_).recordsFor("A").size(), 1u) << "kept again";
  EXPECT_EQ(DeviceStoreOf(stage_).deviceEvent("A")->Step, "back");
}

// The console goes quiet between each step's writes and their read-back:
// the clean-up, its undo, the box taken out of the plan, its undo, a
// removal whose save fails and whose roll-back isn't confirmed, and the
// restore are each made all the same, said with the warning and an Undo,
// and the device store's file, the band file and the venue's floorplan on
// disk follow the console.
TEST_F(DevicesSim, StepsTheConsoleDidntConfirmAreMade) {
  useVenue();
  cleanEvent();
  const std::vector<std::string> both = {"Stage", "Drums"}, stage = {"Stage"};
  struct Row {
    const char* what;
    std::function<std::tuple<int64_t, std::string, base::Error>()> act;  // pressed with the console quiet
    std::string grp, in;                                                    // the simulator's channel 1 after
    std::pair<std::string, size_t> disk;                                    // devices.json after
    std::string kick;                                                       // the band file after
    std::vector<std::string> drops;                                         // the floorplan's after
  };
  int64_t entry = 0;
  const auto cleanup = [&]() -> std::tuple<int64_t, std::string, base::Error> {
    auto plan = Cleanup(stage_, "A", {}, {});
    if (!plan) return {0, "", plan.error()};
    quiet_->armed = true;
    auto [fresh, e, err] = ApplyCleanup(stage_, ctx_, "A", {}, {}, plan->Token);
    entry = e.ID;
    return {e.ID, fresh ? fresh->Warning : "", err};
  };
  const auto undo = [&]() -> std::tuple<int64_t, std::string, base::Error> {
    quiet_->armed = true;
    std::string warning;
    base::Error err = UndoDevice(stage_, ctx_, entry, &warning);
    // The undo is the newest entry: the journal numbers them from 1.
    return {static_cast<int64_t>(journal_->Size()), warning, err};
  };
  const auto remove = [&]() -> std::tuple<int64_t, std::string, base::Error> {
    auto lay = RemoveLayout(stage_, "A", false, {});
    if (!lay) return {0, "", lay.error()};
    quiet_->armed = true;
    auto [fresh, key, err] = ApplyRemove(stage_, ctx_, "A", false, {}, lay->Token);
    entry = key;
    return {key, fresh ? fresh->Warning : "", err};
  };
  const Row rows[] = {
      {"the clean-up", cleanup, "OFF", "17", {"ask", 1}, "A.17", both},
      {"its undo", undo, "A", "17", {"clean", 1}, "A.17", both},
      {"the clean-up again", cleanup, "OFF", "17", {"ask", 1}, "A.17", both},
      {"the box taken out of the plan", remove, "A", "1", {"none", 0}, "A.1", stage},
      {"its undo", undo, "OFF", "17", {"ask", 1}, "A.17", both},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t before = journal_->Size();
    auto [id, warning, err] = r.act();
    const bool made = assistant::MadeWhileQuiet(*quiet_, *journal_, before,
                                                !err && id > 0 ? std::optional<int64_t>(id) : std::nullopt, warning,
                                                err.Message());
    Fill();
    if (!made) continue;
    EXPECT_EQ(SimText("/ch/1/in/conn/grp"), r.grp);
    EXPECT_EQ(SimText("/ch/1/in/conn/in"), r.in);
    EXPECT_EQ(onDisk(), r.disk);
    EXPECT_EQ(kickOnDisk(), r.kick);
    EXPECT_EQ(dropsOnDisk(), r.drops);
  }

  // The save fails, and the console takes the roll-back without confirming
  // it: the removal is taken back all the same, and the words say so.
  auto lay = RemoveLayout(stage_, "A", false, {});
  ASSERT_TRUE(lay) << lay.error().Message();
  stage_.State<UnplugSaveHook>().Fail = [&]() -> base::Error {
    quiet_->Answer();
    quiet_->armed = true;
    return base::NewError("disk full");
  };
  quiet_->armed = true;
  auto [fresh, key, err] = ApplyRemove(stage_, ctx_, "A", false, {}, lay->Token);
  EXPECT_TRUE(quiet_->wrote) << "the roll-back went out";
  quiet_->Answer();
  stage_.State<UnplugSaveHook>().Fail = nullptr;
  EXPECT_EQ(err.Message(),
            "disk full\nthe console's change was undone, but the console didn't answer after the change, so it isn't "
            "confirmed: check that the console is on and connected, and what it holds (entry " +
                std::to_string(journal_->Size()) + " in the history)");
  EXPECT_EQ(key, 0);
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "OFF");
  EXPECT_EQ(onDisk(), (std::pair<std::string, size_t>{"ask", 1}));
  EXPECT_EQ(kickOnDisk(), "A.17");
  EXPECT_EQ(dropsOnDisk(), both);

  // Kept in the plan and plugged back in: its routing put back.
  Fill();
  ASSERT_TRUE(KeepInPlan(stage_, "A"));
  plugDrumsBack("A=SD16,SD8");
  auto plan = Restore(stage_, "A", {});
  ASSERT_TRUE(plan) << plan.error().Message();
  const size_t before = journal_->Size();
  quiet_->armed = true;
  auto [restored, undoKey, restoreErr] = ApplyRestore(stage_, ctx_, "A", {}, plan->Token);
  if (assistant::MadeWhileQuiet(*quiet_, *journal_, before,
                                !restoreErr && undoKey > 0 ? std::optional<int64_t>(undoKey) : std::nullopt,
                                restored ? restored->Warning : "", restoreErr.Message())) {
    EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "A");
    EXPECT_EQ(SimText("/ch/1/in/conn/in"), "17");
    EXPECT_EQ(onDisk(), (std::pair<std::string, size_t>{"none", 0}));
    EXPECT_EQ(dropsOnDisk(), both);
  }
}

TEST_F(DevicesSim, ARestoreWithNothingToChangeStillFinishes) {
  askEvent();
  ASSERT_TRUE(KeepInPlan(stage_, "A"));
  plugDrumsBack("A=SD16,SD8");
  // The console has the kick on the box already: nothing differs.
  DeviceStore& store = DeviceStoreOf(stage_);
  store.dropRecords("A", std::nullopt);
  store.keepRecords({{.Port = "A",
                      .Label = "Drums",
                      .Model = "SD8",
                      .Place = 2,
                      .First = 17,
                      .Sockets = {{"1", {}}},
                      .Feeds = {{"1", {"/ch/1"}}},
                      .Names = {{"1", "Kick"}}}});
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/conn/grp", std::string("A")));
  Fill();
  auto plan = Restore(stage_, "A", {});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Count, 0);
  EXPECT_THAT(plan->Lines, ::testing::ElementsAre("Kick gets its input back: channel 1 on A2 socket 1."));
  ASSERT_EQ(plan->Token.size(), 16u);
  const size_t entries = journal_->Size();
  auto [fresh, key, err] = ApplyRestore(stage_, ctx_, "A", {}, plan->Token);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_LT(key, 0) << "the memory's key: no journal entry";
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_FALSE(store.deviceEvent("A"));
  EXPECT_THAT(store.recordsFor("A"), ::testing::IsEmpty());
  ASSERT_FALSE(UndoDevice(stage_, ctx_, key));
  EXPECT_EQ(store.recordsFor("A").size(), 1u);
  EXPECT_EQ(store.deviceEvent("A")->Step, "back");
}

TEST_F(DevicesSim, ARestoreWhosePlanCantBeWrittenSaysSo) {
  askEvent();
  ASSERT_TRUE(KeepInPlan(stage_, "A"));
  // Back first on the cable: the plan must follow the chain.
  plugDrumsBack("A=SD8,SD16");
  auto plan = Restore(stage_, "A", {});
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_TRUE(plan->rf);
  EXPECT_THAT(plan->Boxes, ::testing::Contains(::testing::StartsWith("In your plan: ")));
  stage_.State<UnplugSaveHook>().Fail = [] { return base::NewError("disk full"); };
  auto [fresh, key, err] = ApplyRestore(stage_, ctx_, "A", {}, plan->Token);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "the console has the routing back, but your plan couldn't be changed to match: disk full");
  EXPECT_EQ(key, 0);
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "A") << "the box is live: its routing stays";
  EXPECT_EQ(kickPort(), "A.17");
  EXPECT_THAT(dropLabels(), ::testing::ElementsAre("Stage", "Drums"));
  EXPECT_EQ(DeviceStoreOf(stage_).deviceEvent("A")->Step, "back");
  EXPECT_EQ(DeviceStoreOf(stage_).recordsFor("A").size(), 1u);
}

// Nothing on the console takes the gone box: the clean-up only puts its
// sockets' settings back, and says so; an output of the box that sent its
// own input is switched off once, said once. What the console holds after
// is read back from it.
TEST_F(DevicesSim, ABoxNothingTakesIsCleanedUpOnce) {
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/conn/grp", std::string("OFF")));
  struct Case {
    const char* what;
    bool thru;  // the SD8's first output sends its first input back out
    bool points;
    std::vector<std::string> lines;
  } cases[] = {
      {"only its sockets' settings", false, false, {}},
      {"and an output sending its own input",
       true,
       true,
       {"Drums output 1 stops sending the raw stage box A, input 17: nothing's plugged in there now."}},
  };
  for (const Case& c : cases) {
    if (c.thru) {
      ASSERT_FALSE(sim_->Sim().Set("/io/out/A/9/grp", std::string("A")));
      ASSERT_FALSE(sim_->Sim().Set("/io/out/A/9/in", int32_t{17}));
    }
    ASSERT_FALSE(sim_->Sim().Set("/io/in/A/17/g", 24.0f));
    Fill();
    DeviceStoreOf(stage_).setEvent("A", std::nullopt);
    ASSERT_FALSE(sim_->Sim().SetAES50(*wingsim::ParseAES50("A=SD16,SD8")));
    Fill();
    cleanEvent();
    auto plan = Cleanup(stage_, "A", {}, {});
    ASSERT_TRUE(plan) << c.what << ": " << plan.error().Message();
    EXPECT_EQ(plan->Lines, c.lines) << c.what;
    EXPECT_THAT(plan->Reset, ::testing::ElementsAre(::testing::StartsWith(
                                 "The console's settings for AES50 A 17–24 (gain, 48V, names) go back")))
        << c.what;
    EXPECT_EQ(pointsAtGone(*plan), c.points) << c.what;
    std::set<std::string> paths;
    for (const assistant::SetRequest& r : plan->reqs) {
      EXPECT_TRUE(paths.insert(r.Path).second) << c.what << ": " << r.Path << " planned twice";
    }
    const uint64_t before = sim_->Sim().Changes();
    auto [fresh, entry, err] = ApplyCleanup(stage_, ctx_, "A", {}, {}, plan->Token);
    ASSERT_FALSE(err) << c.what << ": " << err.Message();
    EXPECT_EQ(sim_->Sim().Changes() - before, paths.size()) << c.what << ": each path written once";
    EXPECT_EQ(SimText("/io/in/A/17/g"), "0") << c.what;
    EXPECT_EQ(SimText("/io/out/A/9/grp"), "OFF") << c.what;
    EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "OFF") << c.what;
  }
}

// Remove from the plan on the project's own band files as they are: AES50
// A's first box unplugged from a console that also has a box on B, cleaned
// up, and taken out of the plan; the console and the band file read back.
// A band file that lists no box on A asks for no plan once the console is
// cleaned up.
struct BandFileCase {
  const char* file;
  bool offered;  // the clean-up leaves the box waiting for the plan
};
void PrintTo(const BandFileCase& c, std::ostream* os) { *os << c.file; }

class RemoveOnBandFiles : public DevicesSim, public ::testing::WithParamInterface<BandFileCase> {};

TEST_P(RemoveOnBandFiles, TakenOutOfThePlan) {
  const BandFileCase& c = GetParam();
  const std::filesystem::path from =
      std::filesystem::path(TOVANEL_PACKAGE_DIR) / ".." / ".." / ".." / "testdata" / "band" / c.file;
  std::filesystem::copy_file(from, path_, std::filesystem::copy_options::overwrite_existing);
  stage_.SetBandFile(path_);
  ASSERT_TRUE(stage_.Load()) << stage_.Load().error().Message();
  ASSERT_FALSE(sim_->Sim().SetAES50(*wingsim::ParseAES50("A=SD16")));
  ASSERT_FALSE(sim_->Sim().SetAES50(*wingsim::ParseAES50("B=S32")));
  Fill();
  pass();
  auto answer =
      client_->Request(console::Context(), "/*", osc::Message{"/$sim/unplug", "si", {std::string("A"), int32_t{1}}});
  ASSERT_TRUE(answer) << answer.error().Message();
  pass();
  watchClock_.Advance(std::chrono::seconds(1));
  pass();

  auto plan = Cleanup(stage_, "A", {}, {});
  ASSERT_TRUE(plan) << plan.error().Message();
  auto [cleaned, entry, cleanErr] = ApplyCleanup(stage_, ctx_, "A", {}, {}, plan->Token);
  ASSERT_FALSE(cleanErr) << cleanErr.Message();
  const std::optional<DeviceEvent> waiting = DeviceStoreOf(stage_).deviceEvent("A");
  ASSERT_EQ(waiting && waiting->Step == "ask", c.offered);
  if (!c.offered) return;

  auto lay = RemoveLayout(stage_, "A", false, {});
  ASSERT_TRUE(lay) << lay.error().Message();
  ASSERT_FALSE(lay->Token.empty()) << "every input and monitor has a socket";
  const size_t entries = journal_->Size();
  auto [fresh, key, err] = ApplyRemove(stage_, ctx_, "A", false, {}, lay->Token);
  ASSERT_FALSE(err) << c.file << ": " << err.Message();
  EXPECT_GT(key, 0);
  EXPECT_EQ(journal_->Size(), entries + 1) << "one journal entry, kept";
  for (const assistant::SetRequest& r : lay->reqs) {
    EXPECT_EQ(SimText(r.Path), osc::ValueText(r.Value)) << r.Path << " is on the console";
  }
  auto after = stage_.Load();
  ASSERT_TRUE(after) << after.error().Message();
  eachSource(*after, [&](const band::Source& s) {
    EXPECT_FALSE(s.Port.starts_with("A.")) << s.Name << " still plugged into the box taken out";
  });
  EXPECT_FALSE(DeviceStoreOf(stage_).deviceEvent("A")) << "nothing waits on A any more";
}

INSTANTIATE_TEST_SUITE_P(Testdata, RemoveOnBandFiles,
                         ::testing::Values(BandFileCase{"full.yaml", true}, BandFileCase{"unplaced.yaml", false},
                                           BandFileCase{"choir200.yaml", false}),
                         [](const ::testing::TestParamInfo<BandFileCase>& i) {
                           const std::string name = i.param.file;
                           return name.substr(0, name.find('.'));
                         });

// A port no console has, or none at all, is said to be wrong: the console
// is there and read.
TEST_F(DevicesSim, AWrongPortIsNamedAsWrong) {
  pass();
  struct Case {
    const char* port;
    std::string error;
  } cases[] = {
      {"", "say which port: A, B, C or SC"},
      {"  ", "say which port: A, B, C or SC"},
      {"D", "there's no port \"D\" on the console: its ports are AES50 A, B and C, and StageConnect (SC)"},
      {" aes50 b ",
       "there's no port \"aes50 b\" on the console: its ports are AES50 A, B and C, and StageConnect (SC)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cleanup(stage_, c.port, {}, {}).error().Message(), c.error) << "clean-up of " << c.port;
    EXPECT_EQ(RemoveLayout(stage_, c.port, false, {}).error().Message(), c.error) << "layout of " << c.port;
    EXPECT_EQ(Restore(stage_, c.port, {}).error().Message(), c.error) << "restore of " << c.port;
    EXPECT_EQ(KeepInPlan(stage_, c.port).error().Message(), c.error) << "keep of " << c.port;
  }
  // A port the console doesn't report while it is read: said as that.
  auto sc = Cleanup(stage_, "SC", {}, {});
  ASSERT_FALSE(sc);
  EXPECT_THAT(sc.error().Message(), ::testing::Not(::testing::HasSubstr("check it's connected")));
}

TEST_F(DevicesSim, PlansRefuseWhatIsntWaiting) {
  pass();
  struct Case {
    const char* port;
    std::string error;
  } cases[] = {
      {"sc", "nothing is waiting to be cleaned up on StageConnect"},
      {"A", "everything your plan has on AES50 A is connected"},
      {"B", "nothing is waiting to be cleaned up on AES50 B"},
  };
  for (const Case& c : cases) {
    auto plan = Cleanup(stage_, c.port, {}, {});
    ASSERT_FALSE(plan) << c.port;
    EXPECT_EQ(plan.error().Message(), c.error) << c.port;
  }
  Service bare;
  EXPECT_EQ(Cleanup(bare, "A", {}, {}).error().Message(), "Tovanel isn't connected to the console yet");
}

// The watch's passes while pages preview and edit: neither may wait on the
// other for good (the store's lock is never held with the band file's or
// the venue list's).
TEST_F(DevicesSim, AWatchPassRacesAPlanAndAnEdit) {
  cleanEvent();
  DeviceStoreOf(stage_).Grace = std::chrono::nanoseconds(1);
  std::jthread watch([&] {
    for (int i = 0; i < 50; ++i) {
      observePorts(stage_, {{"A", PortSeen{.Models = {i % 2 == 0 ? "SD16" : "SD8"}}}});
      watchClock_.Advance(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 20; ++i) {
    (void)Cleanup(stage_, "A", {}, {});
    EXPECT_FALSE(stage_.Edit([&](band::File& f) -> base::Error {
      f.Band = "Kit " + std::to_string(i);
      return {};
    }));
    (void)DeviceStoreOf(stage_).Devices();
  }
  watch.join();
}

}  // namespace
}  // namespace tovanel::stage::devices
