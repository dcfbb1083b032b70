/*
 * Checks how the console's AES50 reports are set against the planned stage boxes: the flag for
 * rising link errors, the sentence that words a mismatch, the change that fits floorplan and band
 * file to the console, its undo, and the socket names that follow. The first two groups of tests
 * work on values built by hand. The later ones share a fixture that keeps a venue file and a band
 * file in a temporary folder and feeds console values through a cache, so they read back what was
 * really stored. Time comes from a fake clock the tests move themselves.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/plugs.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::patch {
namespace {

using Words = std::vector<std::string>;
using namespace std::chrono_literals;

// ---- Rising error counts ----

class RisingErrors : public ::testing::Test {
 protected:
  // The service reads time through this pointer, so the flag's window moves when a test advances
  // clock_ and not with the run time of the test.
  void SetUp() override { svc_.clock = &clock_; }
  // Port A's link after the console reported n errors on it.
  PortLink After(double n) {
    // The values are built anew on each call, so the earlier count that a rise is measured against
    // has to live in svc_, not here.
    assistant::Values v;
    v.Set("/$stat/A/dev", std::string("SD16"));
    v.Set("/$stat/A/errorsc", n);
    // The chains are the second half of the pair, with port A at index 0 and port B at index 1.
    return chainsNow(svc_, v, {}, {}).second[0].Link;
  }
  // Declared before svc_ and so destroyed after it: the service keeps a plain pointer to this
  // clock.
  base::FakeClock clock_;
  Service svc_;
};

// Walks one port through first reading, rise, expiry, reset and new rise. The order matters, since
// each reading is judged against the one before it.
TEST_F(RisingErrors, FlaggedForTwoMinutesAfterTheLastRise) {
  const std::string hint =
      "Still going up: check the AES50 cable (shielded Cat5e, under 100 m, firmly in), and that the box and the "
      "console share a clock.";
  EXPECT_FALSE(After(12).Rising) << "the first reading never flags";
  clock_.Advance(5s);
  auto up = After(13);
  EXPECT_TRUE(up.Rising);
  EXPECT_EQ(up.Hint, hint);
  EXPECT_EQ(up.Errors, 13);
  // 119 s after the rise the flag still stands; one second later, at exactly 120 s, it is gone.
  // Reading 13 again in between is no rise and doesn't restart the window.
  clock_.Advance(119s);
  EXPECT_TRUE(After(13).Rising);
  clock_.Advance(1s);
  EXPECT_FALSE(After(13).Rising);
  EXPECT_EQ(After(13).Hint, "");

  // A cleared counter stores 0; the next count from there is a rise again.
  clock_.Advance(1s);
  // Within the same instant the count goes 14, 0, 1. The drop to 0 clears the flag at once
  // although the rise to 14 is well inside two minutes, and 1 is compared with 0, not with 14.
  EXPECT_TRUE(After(14).Rising);
  EXPECT_FALSE(After(0).Rising);
  EXPECT_TRUE(After(1).Rising);
  // Other ports were never flagged.
  assistant::Values v;
  EXPECT_FALSE(chainsNow(svc_, v, {}, {}).second[1].Link.Rising);
}

// ---- The mismatch sentence ----

AES50Chain Chain(std::string port, Words seen, std::vector<ChainBox> boxes) {
  // Known is set because one unread port is enough to silence boxMismatch; the test for that case
  // turns it off again by hand.
  return AES50Chain{.Port = std::move(port), .Known = true, .Seen = std::move(seen), .Boxes = std::move(boxes)};
}

// The states as the sentences below use them: "extra" is a box the console sees and the plan
// lacks, "missing" one that is planned but not seen, "on" one that both have. An empty drop means
// the box has no drop point on the floorplan.
ChainBox ConsoleChainBox(std::string label, std::string model, std::string state, int64_t chain = 1,
                         std::string drop = "") {
  return ChainBox{.Label = std::move(label), .Chain = chain, .Model = std::move(model), .Drop = std::move(drop),
                  .State = std::move(state)};
}

// The second argument of boxMismatch says where the plan comes from: "room" for the floorplan,
// "band" for the band file, empty for no plan. It changes which boxes count as unplaced, as the
// onlyMissing case shows.
TEST(BoxMismatchWords, Sentences) {
  const std::vector<AES50Chain> swapped = {
      Chain("A", {"SD16"}, {ConsoleChainBox("A1", "SD16", "extra"), ConsoleChainBox("Left", "DL16", "missing")}),
      Chain("B", {}, {}), Chain("C", {}, {})};
  auto m = boxMismatch(swapped, "room");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Words, "The console sees an SD16 on A. Your plan has a DL16 on A and no SD16.");
  // The label of the extra box is listed; the missing one, Left, is not, as there is nothing to
  // place for it.
  EXPECT_EQ(m->Unplaced, Words{"A1"});
  // Compares the dumped text, so the key names and their order are fixed too.
  EXPECT_EQ(base::Json(*m).dump(),
            R"({"words":"The console sees an SD16 on A. Your plan has a DL16 on A and no SD16.","unplaced":["A1"]})");

  // Two extra SD16s name one; two missing DL16s name both; places past the
  // first are told in words; two ports join with a serial comma.
  const std::vector<AES50Chain> two = {
      Chain("A", {"SD16"}, {ConsoleChainBox("A1", "SD16", "extra")}),
      Chain("B", {"SD16", "S32"},
            {ConsoleChainBox("B1", "SD16", "extra"), ConsoleChainBox("B2", "S32", "on", 2, "d2"),
             ConsoleChainBox("X", "DL16", "missing", 2), ConsoleChainBox("Y", "DL16", "missing", 1)}),
      Chain("C", {}, {})};
  m = boxMismatch(two, "band");
  ASSERT_TRUE(m);
  // X has chain 2 and becomes "a second DL16 on B", Y has chain 1 and becomes plain "a DL16 on B";
  // they keep the order of the list, not of the chain. The S32 is on and has drop d2, so it
  // appears among the seen boxes but neither in the plan half nor in the unplaced labels.
  EXPECT_EQ(m->Words,
            "The console sees an SD16 on A, and an SD16 then an S32 on B. Your plan has a second DL16 on B and a DL16 "
            "on B and no SD16.");
  EXPECT_EQ(m->Unplaced, (Words{"A1", "B1"}));

  // With a missing box and no extra one the sentence says the plan "also has" it, and chain 3
  // turns into "a third". The box that is "off" on B isn't mentioned.
  const std::vector<AES50Chain> onlyMissing = {
      Chain("A", {"S32"}, {ConsoleChainBox("A1", "S32", "on"), ConsoleChainBox("M", "SD8", "missing", 3)}),
      Chain("B", {}, {ConsoleChainBox("B1", "SD8", "off")}), Chain("C", {}, {})};
  m = boxMismatch(onlyMissing, "room");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Words, "The console sees an S32 on A. Your plan also has a third SD8 on A.");
  EXPECT_EQ(m->Unplaced, Words{"A1"}) << "an on box without a drop, from the floorplan";
  // The same chains judged against the band file: a box without a drop is nothing unusual there,
  // so A1 is no longer unplaced.
  EXPECT_EQ(boxMismatch(onlyMissing, "band")->Unplaced, Words{});

  const std::vector<AES50Chain> onlyExtra = {Chain("A", {"SD8"}, {ConsoleChainBox("A1", "SD8", "extra")}),
                                             Chain("B", {}, {}), Chain("C", {}, {})};
  EXPECT_EQ(boxMismatch(onlyExtra, "room")->Words, "The console sees an SD8 on A. Your plan has no SD8.");

  // No plan, a port not read, or nothing but unplaced boxes: nothing to say.
  EXPECT_FALSE(boxMismatch(swapped, ""));
  auto unread = swapped;
  // Only C is marked unread. The mismatch on A is still in the data, yet no sentence is made from
  // a partial reading.
  unread[2].Known = false;
  EXPECT_FALSE(boxMismatch(unread, "room"));
  const std::vector<AES50Chain> fine = {Chain("A", {"SD8"}, {ConsoleChainBox("A1", "SD8", "on")}), Chain("B", {}, {}),
                                        Chain("C", {}, {})};
  EXPECT_FALSE(boxMismatch(fine, "room"));
}

// ---- Use what the console sees ----

constexpr const char* kConsoleBoxesBand = R"(band: Test Band
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ann
    role: vocals
    sources:
      - {name: Vox, kind: vocal-mic, port: A.3}
      - {name: Far, kind: vocal-mic, port: A.17}
      - {name: Keys, kind: keyboard, port: LCL.1}
      - {name: Pad, kind: keyboard, port: SC.20}
stage_boxes:
  - {name: Left, port: A, chain: 1, model: DL16, first: 1, last: 16, brought: true}
)";

// The drop d1 describes the same box as the band file's Left. Item i1 is tied to it by "box" and
// cable c1 starts at i1, so removing the box reaches beyond the drops. The wedge i2 belongs to no
// box and has to survive.
constexpr const char* kConsoleBoxesVenues =
    R"({"current": "hall", "venues": [{"id": "hall", "name": "Main Hall", "floorplan": {
  "width": 1000, "height": 800,
  "drops": [{"id": "d1", "label": "Left", "port": "A", "chain": 1, "model": "DL16", "first": 1, "last": 16,
             "at": {"x": 0.2, "y": 0.3}, "where": "Stage left", "out_first": 9}],
  "items": [{"id": "i1", "kind": "dl16", "at": {"x": 0.2, "y": 0.3}, "box": "d1"},
            {"id": "i2", "kind": "wedge", "at": {"x": 0.5, "y": 0.5}}],
  "cables": [{"id": "c1", "from": "i1", "to": "i2"}]
}}]})";

// Works on real files because the change under test writes two of them, the floorplan in the venue
// file and the band file, and both must be seen to change or stay together.
class UseConsoleBoxesTest : public ::testing::Test {
 protected:
  // The file names have to be set before Reset, which writes to them.
  void SetUp() override {
    venues_->File = dir_ + "/venues.json";
    band_ = dir_ + "/band.yaml";
    Reset();
    Put("/$stat/A/dev", std::string("SD16"));
    // A "-" on B and an empty text on C both count as a port that was read and has no box. A path
    // with no value at all counts as not read, which refuses the change.
    Put("/$stat/B/dev", std::string("-"));
    Put("/$stat/C/dev", std::string(""));
    change_->Cache = cache_;
    svc_.Assistant = change_;
    svc_.Venues = venues_;
    svc_.SetBandFile(band_);
    svc_.clock = &clock_;
  }

  // Puts both files back to the mismatch the tests start from. WriteFileAtomic returns an error
  // that is false on success, hence ASSERT_FALSE.
  void Reset() {
    ASSERT_FALSE(base::WriteFileAtomic(venues_->File, kConsoleBoxesVenues, 0640));
    ASSERT_FALSE(base::WriteFileAtomic(band_, kConsoleBoxesBand, 0640));
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  // Returned by value, so a plan taken before a change can be compared with one taken after it.
  // Needs the venue "hall" to have a floorplan.
  floor::Floorplan Plan() { return *venues_->get("hall")->Floorplan; }
  // Covers the three lists that hang on a box; other parts of the floorplan are not compared.
  std::string PlanJSON() {
    floor::Floorplan fp = Plan();
    base::Json j = base::Json::object();
    j["drops"] = fp.Drops;
    j["items"] = fp.Items;
    j["cables"] = fp.Cables;
    return j.dump();
  }

  // Must stay ahead of dir_, whose initializer asks it for the folder; as the first member it is
  // also destroyed last, after all that uses the files.
  testkit::TempDir tmp_{"boxes"};
  std::string dir_ = tmp_.Dir();
  std::string band_;
  base::FakeClock clock_;
  std::shared_ptr<floor::Venues> venues_ = std::make_shared<floor::Venues>();
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  Service svc_;
};

// The order of the lines is checked as well. Far is on A.17, past the 16 channels of the box at
// A1, so it is named; Vox on A.3 is covered, and Keys and Pad aren't on an AES50 port.
const Words kLines = {
    "Add A1: an SD16, AES50 A 1\u201316, to place on the floorplan",
    "Take out Left: a DL16 the console doesn't see",
    "Far would be on channels no box carries: assign the inputs again afterward",
    "The band file's stage boxes are written to match.",
    "Nothing changes on the console.",
};

TEST_F(UseConsoleBoxesTest, PreviewApplyAndUndo) {
  const std::string planBefore = PlanJSON();
  ASSERT_EQ(Plan().Items.size(), 2u) << "the box's gear item and a wedge";
  const std::string bandBefore = base::ReadFile(band_).value();

  // The flag true asks for a preview: the same words and lines as the real change, but no undo
  // token and no writes.
  auto preview = UseConsoleBoxes(svc_, true);
  ASSERT_TRUE(preview) << preview.error().Message();
  EXPECT_EQ(preview->Words, "The console sees an SD16 on A. Your plan has a DL16 on A and no SD16.");
  EXPECT_EQ(preview->Lines, kLines);
  EXPECT_EQ(preview->Undo, "");
  EXPECT_EQ(PlanJSON(), planBefore) << "a preview changes nothing";
  EXPECT_EQ(base::ReadFile(band_).value(), bandBefore);

  auto applied = UseConsoleBoxes(svc_, false);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(applied->Words, preview->Words);
  EXPECT_EQ(applied->Lines, kLines);
  EXPECT_TRUE(applied->Undo.starts_with("boxes-")) << applied->Undo;

  const floor::Floorplan fp = Plan();
  ASSERT_TRUE(fp.Drops);
  ASSERT_EQ(fp.Drops->size(), 1u);
  const floor::DropPoint& d = fp.Drops->front();
  EXPECT_EQ(d.Label, "A1");
  EXPECT_EQ(d.Model, "SD16");
  EXPECT_EQ(d.Port, "A");
  EXPECT_EQ(d.First, 1);
  EXPECT_EQ(d.Last, 16);
  // The new drop gets an ID of its own instead of taking over d1, and it ends in the box's label.
  EXPECT_TRUE(d.ID.starts_with("d") && d.ID.ends_with("-A1")) << d.ID;
  // The console can't tell where a box stands, so the new drop has no position until somebody
  // places it.
  EXPECT_FALSE(d.At);
  ASSERT_EQ(fp.Items.size(), 1u) << "the gone box's gear went with it";
  EXPECT_EQ(fp.Items[0].ID, "i2");

  auto file = svc_.Load();
  ASSERT_TRUE(file) << file.error().Message();
  ASSERT_EQ(file->StageBoxes.size(), 1u);
  const band::StageBox& b = file->StageBoxes[0];
  EXPECT_EQ(b.Name, "A1");
  EXPECT_EQ(b.Model, "SD16");
  EXPECT_EQ(b.Chain, 1);
  EXPECT_TRUE(b.Brought) << "the band brought the box at A1";

  // Now plan and console agree.
  EXPECT_EQ(UseConsoleBoxes(svc_, true).error().Message(), "the boxes already match what the console sees");

  // The undo returns an error that is false on success.
  ASSERT_FALSE(UndoConsoleBoxes(svc_, applied->Undo));
  EXPECT_EQ(PlanJSON(), planBefore);
  file = svc_.Load();
  ASSERT_TRUE(file);
  ASSERT_EQ(file->StageBoxes.size(), 1u);
  EXPECT_EQ(file->StageBoxes[0].Name, "Left");
  EXPECT_EQ(file->StageBoxes[0].Model, "DL16");
  // A token works once: the second use gets the same answer as one that was never known.
  EXPECT_EQ(UndoConsoleBoxes(svc_, applied->Undo).Message(),
            "there's nothing to put back: the change was made before Tovanel last started, or it was already put back");
}

// Floorplan and band file are saved one after the other, so a failure of the second has to take
// back the first.
TEST_F(UseConsoleBoxesTest, AFailedSavePutsTheFloorplanBack) {
  const std::string planBefore = PlanJSON();
  const std::string bandBefore = base::ReadFile(band_).value();
  // The band file's save writes a temporary file beside it first: a folder
  // in that place makes the save fail after the floorplan was replaced.
  ASSERT_TRUE(std::filesystem::create_directory(band_ + ".tmp"));
  auto res = UseConsoleBoxes(svc_, false);
  ASSERT_FALSE(res);
  // The temporary file's name in the message shows that it was the band file's save that failed,
  // not an earlier refusal.
  EXPECT_NE(res.error().Message().find("band.yaml.tmp"), std::string::npos) << res.error().Message();
  EXPECT_EQ(PlanJSON(), planBefore) << "drop points, gear and cables as they were";
  EXPECT_EQ(base::ReadFile(band_).value(), bandBefore);
}

TEST_F(UseConsoleBoxesTest, RefusalsAndTheBandFileAlone) {
  // A service without an Assistant has no console values to compare.
  Service bare;
  EXPECT_EQ(UseConsoleBoxes(bare, true).error().Message(), "Tovanel isn't connected to the console yet");

  // Without a floorplan's drops the band file is the plan, and the
  // floorplan is left alone (the undo names no venue).
  ASSERT_FALSE(base::WriteFileAtomic(venues_->File,
                                     R"({"current": "hall", "venues": [{"id": "hall", "name": "Main Hall",
                                        "floorplan": {"drops": []}}]})",
                                     0640));
  auto applied = UseConsoleBoxes(svc_, false);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(applied->Words, "The console sees an SD16 on A. Your plan has a DL16 on A and no SD16.");
  EXPECT_EQ(applied->Lines[0], "Add A1: an SD16, AES50 A 1\u201316, to place on the floorplan");
  // Still empty after the apply: the new box went to the band file alone.
  EXPECT_TRUE(Plan().Drops->empty());
  ASSERT_EQ(svc_.Load()->StageBoxes[0].Name, "A1");
  ASSERT_FALSE(UndoConsoleBoxes(svc_, applied->Undo));
  EXPECT_EQ(svc_.Load()->StageBoxes[0].Name, "Left");
  EXPECT_TRUE(Plan().Drops->empty());

  // A port not read yet.
  cache_ = std::make_shared<state::Cache>();
  // change_ holds its own pointer to the cache from SetUp, so it has to be pointed at the new one;
  // Put writes through cache_ and follows by itself.
  change_->Cache = cache_;
  // Only A is reported in the new cache. B and C have no value, unlike the "-" and "" of SetUp.
  Put("/$stat/A/dev", std::string("SD16"));
  EXPECT_EQ(UseConsoleBoxes(svc_, true).error().Message(),
            "Tovanel hasn't read the console's AES50 ports yet: try again in a few seconds");
}

// Six changes are made and five can be remembered, so the first token must have been dropped while
// the sixth still works.
TEST_F(UseConsoleBoxesTest, FiveUndoRecordsAtMost) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 6; ++i) {
    // Without this the second round would be refused, because the plan would already match the
    // console.
    Reset();
    // Puts the applies at different times on the fake clock.
    clock_.Advance(1s);
    auto applied = UseConsoleBoxes(svc_, false);
    ASSERT_TRUE(applied) << i << ": " << applied.error().Message();
    tokens.push_back(applied->Undo);
  }
  const std::string gone =
      "there's nothing to put back: the change was made before Tovanel last started, or it was already put back";
  EXPECT_EQ(UndoConsoleBoxes(svc_, tokens[0]).Message(), gone);
  EXPECT_FALSE(UndoConsoleBoxes(svc_, tokens[5]));
  EXPECT_EQ(UndoConsoleBoxes(svc_, tokens[5]).Message(), gone);
  // The right form of a token, but one that was not handed out here.
  EXPECT_EQ(UndoConsoleBoxes(svc_, "boxes-1").Message(), gone);
}

// ---- Plug names from the chains ----

TEST_F(UseConsoleBoxesTest, PlugNamesPutTheConnectedBoxesFirst) {
  auto file = svc_.Load();
  ASSERT_TRUE(file) << file.error().Message();
  // The console sees an SD16 on A where the plan has a DL16: the SD16
  // answers for A's channels, the planned box comes after it, not connected.
  PlugNames t = plugNames(svc_, &*file);
  ASSERT_EQ(t.boxes.size(), 2u);
  EXPECT_FALSE(t.boxes[0].off);
  EXPECT_EQ(t.boxes[0].model, "SD16");
  EXPECT_EQ(t.boxes[1].label, "Left");
  EXPECT_TRUE(t.boxes[1].off);
  // Both boxes are in the list for port A; the connected one stands first and answers for socket
  // 3.
  EXPECT_EQ(t.At("A.3").Model, "SD16");

  // Once the console sees the planned box, it is the one behind the socket,
  // named as the chain names it, at the plan's place.
  Put("/$stat/A/dev", std::string("DL16"));
  t = plugNames(svc_, &*file);
  // The label is the chain's A1 rather than the plan's Left, while "Stage left" is the drop's
  // "where" text.
  EXPECT_EQ(t.At("A.3").Words, "A1 (Stage left) \u00b7 socket 3");
  EXPECT_EQ(t.At("A.3").Model, "DL16");
  EXPECT_FALSE(t.At("A.3").Off);

  // Without the console's values nothing is judged missing; without a band
  // file the floorplan's boxes still answer.
  svc_.Assistant = nullptr;
  // No console values and no band file: the floorplan alone still names the socket, and nothing is
  // marked off.
  t = plugNames(svc_, nullptr);
  EXPECT_EQ(t.At("A.3").Box, "Left");
  EXPECT_FALSE(t.At("A.3").Off);
}

}  // namespace
}  // namespace tovanel::stage::patch
