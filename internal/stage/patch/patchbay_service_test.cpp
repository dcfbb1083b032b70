/*
 * Runs the patch bay end to end: band file, venue floorplan and cached console values go in
 * through the fixture, and the tests check the bay that PatchBayOf returns or what SetBoxOutputs,
 * SyncBoxes and AddBox write back. Tests start without a venue list; calling Floorplan() adds one,
 * and from then on box edits go to the venue instead of the band file. Steps inside a test build
 * on earlier writes, so their order matters.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/patchbay.h"
#include "internal/stage/patch/patchbay_test.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::patch {
namespace {

using std::string;
using Words = std::vector<string>;

using stage_test::PatchBayService;

TEST_F(PatchBayService, FromTheBandFileAndTheFloorplan) {
  Floorplan();
  const patch::PatchBay bay = Bay();
  EXPECT_EQ(bay.Band, "Trio");
  EXPECT_EQ(bay.Room, "Main Hall");
  EXPECT_EQ(bay.Basis, "room");
  EXPECT_FALSE(bay.NoBand);
  EXPECT_EQ(bay.Inputs.at("A.5").Label, "KEYS L");
  EXPECT_EQ(bay.Inputs.at("A.6").Label, "KEYS R");
  EXPECT_EQ(bay.Inputs.at("A.6").Input, "Keys L/R");
  // Vox (Ana) and Gtr (Bo) both claim A.3. Bo comes later in the band file, so his input is shown
  // and the clash is kept in Conflict.
  EXPECT_EQ(bay.Inputs.at("A.3").Input, "Gtr") << "the later source shows";
  EXPECT_EQ(bay.Inputs.at("A.3").Conflict, "Conflict: Vox and Gtr are both on A.3");
  const PatchIO& tracks = bay.Inputs.at("LCL.1");
  EXPECT_FALSE(tracks.Phantom) << "playback never has 48 V";
  EXPECT_EQ(tracks.Detail, "playback → channel 30");
  EXPECT_EQ(tracks.Who, "Playback");
  ASSERT_EQ(bay.Conflicts.size(), 1u);

  EXPECT_EQ(bay.Outputs.at("LCL.1").Dest, "Ana's in-ears");
  EXPECT_EQ(bay.Outputs.at("LCL.4").Dest, "Lobby");
  EXPECT_EQ(bay.StageConnect, "") << "the console's \"-\" is nothing";
  EXPECT_FALSE(bay.SC);

  ASSERT_EQ(bay.Chains.size(), 3u);
  EXPECT_EQ(bay.Chains[0].Info, Words{"A1 and A2 both send outputs 1–8."});
  ASSERT_EQ(bay.AES50.size(), 3u);
  // A.3, A.5 and A.6 make 3: the contested A.3 is counted once per socket, not once per source.
  // The 32 inputs are A1's 16 plus A2's 16.
  EXPECT_EQ(bay.AES50[0].InUsed, 3);
  EXPECT_EQ(bay.AES50[0].InCap, 32);
  EXPECT_EQ(bay.AES50[0].Planned->Name, "A1") << "the console's name for the box it sees";
  EXPECT_EQ(bay.AES50[1].InCap, 32) << "Right is off, not missing";
  // No box is planned on port C, so the port's full 48 channels count as room, yet C.2 is still
  // loose because no box carries it.
  EXPECT_EQ(bay.AES50[2].InCap, 48);
  EXPECT_EQ(bay.Chains[2].Loose, Words{"C.2"});
  EXPECT_FALSE(bay.Mismatch) << "a box on a port that reports nothing is no mismatch";
  ASSERT_TRUE(bay.Sync);
  // Left in the band file and A1 on the floorplan are both first on port A, so they come out as
  // one rename instead of a removal and an addition.
  EXPECT_EQ(bay.Sync->Lines, (Words{"Left becomes A1: an SD16 on AES50 A 1–16, outputs 1–8, stage left (was an SD16 "
                                    "on AES50 A 1–16)",
                                    "Add A2: an S16 on AES50 A 17–32, outputs 1–8",
                                    "Add Right: a DL32 on AES50 B 1–32"}));

  // Local holds the sockets the band file uses, LocalUnlisted those that only the console's strips
  // use. Their order is numeric: LCL.2 comes before LCL.10, which a plain string sort would
  // reverse.
  std::vector<string> local, unlisted;
  for (const auto& w : bay.Local) local.push_back(w.Port);
  for (const auto& w : bay.LocalUnlisted) unlisted.push_back(w.Port + " " + w.Label + " " + w.Detail);
  EXPECT_EQ(local, Words{"LCL.1"});
  EXPECT_EQ(unlisted, (Words{"LCL.2 TALK patched on the console", "LCL.10 SPARE MIC patched on the console"}));
  EXPECT_EQ(bay.ConsoleModel, "WING Rack");

  // False flags and an unset StageConnect are left out of the JSON, so a reader has to take a
  // missing key as false.
  const nlohmann::ordered_json j = bay;
  EXPECT_TRUE(j["warnings"].is_array());
  EXPECT_FALSE(j.contains("no_band"));
  EXPECT_FALSE(j.contains("sc"));
}

TEST_F(PatchBayService, NoBandFileReadsTheConsole) {
  // An empty path means there is no band file, which is a valid state: the inputs then come from
  // the console's named strips.
  svc_.SetBandFile("");
  const patch::PatchBay bay = Bay();
  EXPECT_TRUE(bay.NoBand);
  EXPECT_EQ(bay.Band, "");
  EXPECT_EQ(bay.Inputs.at("LCL.10").Label, "SPARE MIC");
  EXPECT_EQ(bay.Inputs.at("LCL.10").Detail, "channel 31");
  EXPECT_EQ(bay.Inputs.at("LCL.10").Who, "");
  EXPECT_TRUE(bay.LocalUnlisted.empty());
  EXPECT_TRUE(bay.Conflicts.empty());
  EXPECT_EQ(bay.Basis, "");
  // Amb sits on A.40, while the SD16 and S16 the console sees carry 1–32.
  EXPECT_EQ(bay.Chains[0].Notes.back(), "The console patches Amb to AES50 A inputs no box carries.")
      << "the strip's own name, not its tape";
  const nlohmann::ordered_json j = bay;
  EXPECT_EQ(j["no_band"], true);
  // Empty lists are written as [] and not left out, unlike the false flags.
  EXPECT_EQ(j["local_unlisted"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["conflicts"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["hand"], 0);

  // Any other load error fails the page.
  svc_.SetBandFile(tmp_.Dir() + "/gone.yaml");
  EXPECT_FALSE(PatchBayOf(svc_));
}

TEST_F(PatchBayService, StageConnectSwitchesAreAnObject) {
  Put("/$stat/sc_devices", string("DP48"));
  const patch::PatchBay bay = Bay();
  EXPECT_EQ(bay.StageConnect, "DP48");
  ASSERT_TRUE(bay.SC);
  const nlohmann::ordered_json j = bay;
  // An empty switch map has to come out as {}, not as null or [].
  EXPECT_EQ(j["sc"]["switches"], nlohmann::ordered_json::object());
}

TEST_F(PatchBayService, BoxOutputs) {
  Floorplan();
  struct Case {
    string box;
    int64_t first;
    string err;
  };
  // 5 is refused because a selector moves in banks of eight, so a valid start for an S16 is 1, 9
  // or 17.
  const std::vector<Case> refused = {
      {"A2", 5, "an S16's OUT selector picks outputs 1–8, 9–16 or 17–24"},
      {"Right", 9, "Right's outputs are fixed: a DL32 has no OUT selector"},
      {"Nobody", 9, "there's no stage box Nobody"},
  };
  for (const auto& c : refused) EXPECT_EQ(SetBoxOutputs(svc_, c.box, c.first).second.Message(), c.err) << c.box;

  auto [where, err] = SetBoxOutputs(svc_, " A2 ", 9);
  ASSERT_EQ(err, base::Error{});
  EXPECT_EQ(where, "Main Hall");
  EXPECT_EQ((*venues_->Current()->Floorplan->Drops)[1].OutFirst, 9);
  // 0 is no bank start but is accepted, and it clears the earlier pick of 9.
  ASSERT_EQ(SetBoxOutputs(svc_, "A2", 0).second, base::Error{});
  EXPECT_EQ((*venues_->Current()->Floorplan->Drops)[1].OutFirst, 0);

  // From the band file: the whole list written back with its defaults.
  venues_ = nullptr;
  // Both the fixture's pointer and the service's are dropped, so the next edit has no venue and
  // falls to the band file.
  svc_.Venues = nullptr;
  Put("/$stat/A/dev", string(""));  // seen boxes take the console's names
  std::tie(where, err) = SetBoxOutputs(svc_, "Left", 17);
  ASSERT_EQ(err, base::Error{});
  EXPECT_EQ(where, "the band file");
  EXPECT_EQ(Loaded().StageBoxes[0].OutFirst, 17);
  // The band file gives Left no range. The 16 is the SD16's default, written out with the rest of
  // the entry, while the cable length survives.
  EXPECT_EQ(Loaded().StageBoxes[0].Last, 16);
  EXPECT_EQ(Loaded().StageBoxes[0].CableM, 15);

  // A box only the console knows.
  Put("/$stat/C/dev", string("SD8"));
  EXPECT_EQ(SetBoxOutputs(svc_, "C1", 9).second.Message(),
            "only the console knows about C1: add it first, then pick its outputs");
}

TEST_F(PatchBayService, BoxSyncAndAdd) {
  // Having no venue list is no error: there is nothing to compare with, so SyncBoxes returns the
  // band file's one box and no lines.
  EXPECT_FALSE(boxSync(svc_, Loaded())) << "no venue list";
  auto [none, err0] = SyncBoxes(svc_);
  EXPECT_EQ(err0, base::Error{});
  EXPECT_TRUE(none.Lines.empty());
  EXPECT_EQ(none.Boxes.size(), 1u);
  EXPECT_FALSE(none.From);

  // Without a venue the box goes into the band file, after the last on its port.
  auto [where, err] = AddBox(svc_, " c ", "Behringer SD8");
  // The port is trimmed and upper-cased, the maker's name is dropped from the model, and the label
  // is port plus place in the chain: C1.
  ASSERT_EQ(err, base::Error{});
  EXPECT_EQ(where, "the band file");
  EXPECT_EQ(Loaded().Boxes().back().Name, "C1");
  EXPECT_EQ(Loaded().Boxes().back().Model, "SD8");
  EXPECT_EQ(AddBox(svc_, "D", "SD8").second.Message(), "the AES50 port is A, B or C");
  EXPECT_EQ(AddBox(svc_, "A", "X32").second.Message(),
            "Tovanel doesn't know the X32: add it on the floorplan as one of SD16, SD8, S16, S32, DL16, DL32");

  Floorplan();
  auto [sync, err1] = SyncBoxes(svc_);
  ASSERT_EQ(err1, base::Error{});
  EXPECT_EQ(sync.Room, "Main Hall");
  // C1 was added to the band file above and the floorplan lacks it, so syncing to the venue
  // removes it.
  EXPECT_EQ(sync.Lines.back(), "Take out C1: an SD8 on AES50 C 1–8") << "after every Add and becomes line";
  ASSERT_TRUE(sync.From);
  const band::File after = Loaded();
  ASSERT_EQ(after.StageBoxes.size(), 3u);
  EXPECT_EQ(after.StageBoxes[0].CableM, 15) << "carried over";
  EXPECT_EQ(after.StageBoxes[1].Name, "A2");
  EXPECT_FALSE(boxSync(svc_, after)) << "in step now";

  // With a venue present the same call edits the floorplan. A2 ends at 32 as second in the chain,
  // so the new box is A3, third, starting at 33.
  std::tie(where, err) = AddBox(svc_, "a", "SD8");
  ASSERT_EQ(err, base::Error{});
  EXPECT_EQ(where, "Main Hall");
  floor::DropPoint added;
  const std::vector<floor::DropPoint> drops = *venues_->Current()->Floorplan->Drops;
  // If no drop is labelled A3, added keeps its defaults and the label check below fails.
  for (const floor::DropPoint& d : drops) {
    if (d.Label == "A3") added = d;
  }
  EXPECT_EQ(added.Label, "A3");
  EXPECT_EQ(added.Chain, 3);
  EXPECT_EQ(added.First, 33);
  // The box gets its channels but no position on the plan.
  EXPECT_FALSE(added.At);
}

}  // namespace
}  // namespace tovanel::stage::patch
