/*
 * Checks the patch bay view, the edits to its stage boxes and the printed wiring sheet, with a
 * cache of hand-set values standing in for the console. The fixture writes the band file and fills
 * the cache; a test that wants a venue calls Floorplan() first, since boxes and edits then come
 * from and go to the floorplan instead of the band file. Edits are made through the service and
 * read back from the stored band file or venue, not from the answer alone. The last test leaves
 * the service out and hands a PatchBay made by hand to wiringSheet.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/band/wiring.h"
#include "internal/base/files.h"
#include "internal/stage/patchbay.h"
#include "internal/stage/service.h"
#include "internal/stage/stage_test_fixtures.h"
#include "internal/stage/venues.h"
#include "internal/stage/wiring.h"
#include "internal/state/cache.h"

namespace tovanel::stage {
namespace {

using std::string;
using Words = std::vector<string>;

// Several entries are there to cause trouble: Vox and Gtr share A.3, Far sits on port C where no
// box is, and Tracks asks for phantom although it is playback. Keys L/R takes two sockets. Left
// gives no first or last input, so its range has to come from its model.
constexpr const char* kPatchBayServiceBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
tech: {name: Mixer, hears: mix}
musicians:
  - name: Ana
    role: keys
    monitor: {type: iem, path: /mtx/3}
    sources:
      - {name: Keys L/R, kind: keyboard, port: A.5-6, channel: 7, stereo: true}
      - {name: Vox, kind: vocal-mic, port: A.3, channel: 1, phantom: true}
  - name: Bo
    role: guitar
    sources:
      - {name: Gtr, kind: di, port: A.3}
      - {name: Far, kind: di, port: C.2}
playback:
  position: {x_m: 1, y_m: 1}
  sources:
    - {name: Tracks, kind: playback, port: LCL.1, channel: 30, phantom: true}
stage_boxes:
  - {name: Left, port: A, chain: 1, model: SD16, cable_m: 15}
)";

// A1 has the port, chain place and model of the band file's Left, so a sync renames that box
// instead of adding one. A1 and A2 both start at output 1, which gives the note about doubled
// outputs. Nothing is on port C.
constexpr const char* kPatchBayServiceVenues =
    R"({"current": "hall", "venues": [{"id": "hall", "name": "Main Hall", "floorplan": {
  "width": 1000, "height": 800,
  "drops": [{"id": "d1", "label": "A1", "port": "A", "chain": 1, "model": "SD16", "first": 1, "last": 16,
             "where": "Stage left", "out_first": 1, "at": {"x": 0.2, "y": 0.3}},
            {"id": "d2", "label": "A2", "port": "A", "chain": 2, "model": "S16", "first": 17, "last": 32,
             "out_first": 1},
            {"id": "d3", "label": "Right", "port": "B", "chain": 1, "model": "DL32", "first": 1, "last": 32}],
  "outputs": {"LCL.4": {"goes_to": "Lobby"}}
}}]})";

class PatchBayService : public stage_test::ServiceTest {
 protected:
  PatchBayService() : ServiceTest("stage-patchbay") {}
  void SetUp() override {
    Use(kPatchBayServiceBand);
    // The service reads the console through this shared cache, so a Put made later in a test shows
    // on the next PatchBay().
    change_->Cache = cache_;
    svc_.Assistant = change_;
    Put("/$stat/A/dev", string("SD16,S16"));
    Put("/$stat/B/dev", string("-"));
    Put("/$stat/C/dev", string(""));
    Put("/$stat/sc_devices", string("-"));
    Put("/io/out/LCL/1/grp", string("MTX"));
    // Matrix inputs count in left and right pairs: 5 is the left side of matrix 3, the path of
    // Ana's monitor, so LCL.1 leads to her in-ears.
    Put("/io/out/LCL/1/in", 5.0);
    Put("/io/out/LCL/4/grp", string("MAIN"));
    Put("/io/out/LCL/4/in", 1.0);
    for (int n = 1; n <= 8; ++n) {
      Put("/io/out/A/" + std::to_string(n) + "/grp", string("BUS"));
      Put("/io/out/A/" + std::to_string(n) + "/in", 1.0);
    }
    // The console's own strips: one on a socket the band uses, two on
    // local sockets it does not, one on a stage box.
    Put("/ch/30/name", string("Tracks"));
    Put("/ch/30/in/conn/grp", string("LCL"));
    Put("/ch/30/in/conn/in", 1.0);
    Put("/ch/31/name", string("Spare mic"));
    Put("/ch/31/in/conn/grp", string("LCL"));
    Put("/ch/31/in/conn/in", 10.0);
    Put("/ch/32/name", string("Talk"));
    Put("/ch/32/in/conn/grp", string("LCL"));
    Put("/ch/32/in/conn/in", 2.0);
    Put("/ch/33/name", string("Amb"));
    Put("/ch/33/in/conn/grp", string("A"));
    // Input 40 lies past the 32 inputs that the SD16 and the S16 carry together, so this strip
    // belongs to no box.
    Put("/ch/33/in/conn/in", 40.0);
  }
  // UseVenues has to come first, as the path written to is taken from venues_. The write returns
  // an error that is false on success. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void Floorplan() {
    UseVenues();
    ASSERT_FALSE(base::WriteFileAtomic(venues_->File, kPatchBayServiceVenues, 0640));
  }
  void Put(const string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  // Uses EXPECT because ASSERT can't return from a function with a value. The message is built
  // only on failure, so error() isn't touched on a good result; a failed load gives an empty
  // PatchBay, and a later at() on its maps throws.
  stage::PatchBay Bay() {
    auto bay = svc_.PatchBay();
    EXPECT_TRUE(bay) << bay.error().Message();
    return bay ? *bay : stage::PatchBay{};
  }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

TEST_F(PatchBayService, FromTheBandFileAndTheFloorplan) {
  Floorplan();
  const stage::PatchBay bay = Bay();
  EXPECT_EQ(bay.Band, "Trio");
  EXPECT_EQ(bay.Room, "Main Hall");
  EXPECT_EQ(bay.Basis, "room");
  EXPECT_FALSE(bay.NoBand);
  // The stereo source on A.5-6 is split over both sockets: the tape labels get L and R, while
  // Input keeps the name from the file.
  EXPECT_EQ(bay.Inputs.at("A.5").Label, "KEYS L");
  EXPECT_EQ(bay.Inputs.at("A.6").Label, "KEYS R");
  EXPECT_EQ(bay.Inputs.at("A.6").Input, "Keys L/R");
  // Inputs holds one entry per socket, so Gtr, read after Vox, takes the place; the Conflict text
  // still names both.
  EXPECT_EQ(bay.Inputs.at("A.3").Input, "Gtr") << "the later source shows";
  EXPECT_EQ(bay.Inputs.at("A.3").Conflict, "Conflict: Vox and Gtr are both on A.3");
  const PatchIO& tracks = bay.Inputs.at("LCL.1");
  EXPECT_FALSE(tracks.Phantom) << "playback never has 48 V";
  EXPECT_EQ(tracks.Detail, "playback → channel 30");
  EXPECT_EQ(tracks.Who, "Playback");
  ASSERT_EQ(bay.Conflicts.size(), 1u);

  EXPECT_EQ(bay.Outputs.at("LCL.1").Dest, "Ana's in-ears");
  // The band file knows no destination for this output; the name comes from the floorplan's
  // goes_to.
  EXPECT_EQ(bay.Outputs.at("LCL.4").Dest, "Lobby");
  EXPECT_EQ(bay.StageConnect, "") << "the console's \"-\" is nothing";
  EXPECT_FALSE(bay.SC);

  ASSERT_EQ(bay.Chains.size(), 3u);
  EXPECT_EQ(bay.Chains[0].Info, Words{"A1 and A2 both send outputs 1–8."});
  ASSERT_EQ(bay.AES50.size(), 3u);
  // Sockets are counted, not sources: A.3, A.5 and A.6 make 3, though A.3 has two sources. The
  // capacity is 16 + 16 from A1 and A2.
  EXPECT_EQ(bay.AES50[0].InUsed, 3);
  EXPECT_EQ(bay.AES50[0].InCap, 32);
  EXPECT_EQ(bay.AES50[0].Planned->Name, "A1") << "the console's name for the box it sees";
  EXPECT_EQ(bay.AES50[1].InCap, 32) << "Right is off, not missing";
  // No box is planned on C, so the full 48 channels of an AES50 port stand.
  EXPECT_EQ(bay.AES50[2].InCap, 48);
  EXPECT_EQ(bay.Chains[2].Loose, Words{"C.2"});
  EXPECT_FALSE(bay.Mismatch) << "a box on a port that reports nothing is no mismatch";
  ASSERT_TRUE(bay.Sync);
  // Left and A1 match by port and chain place, which makes a "becomes" line; A2 and Right have no
  // partner in the band file and are added.
  EXPECT_EQ(bay.Sync->Lines, (Words{"Left becomes A1: an SD16 on AES50 A 1–16, outputs 1–8, stage left (was an SD16 "
                                    "on AES50 A 1–16)",
                                    "Add A2: an S16 on AES50 A 17–32, outputs 1–8",
                                    "Add Right: a DL32 on AES50 B 1–32"}));

  std::vector<string> local, unlisted;
  for (const auto& w : bay.Local) local.push_back(w.Port);
  for (const auto& w : bay.LocalUnlisted) unlisted.push_back(w.Port + " " + w.Label + " " + w.Detail);
  EXPECT_EQ(local, Words{"LCL.1"});
  // Sorted by socket number, not by channel or as text: channel 32 on socket 2 comes before
  // channel 31 on socket 10. Tracks on LCL.1 is absent because the band file lists that socket.
  EXPECT_EQ(unlisted, (Words{"LCL.2 TALK patched on the console", "LCL.10 SPARE MIC patched on the console"}));
  EXPECT_EQ(bay.ConsoleModel, "WING Rack");

  // Lists are written even when empty, while a false no_band and an unset sc leave no key.
  const nlohmann::ordered_json j = bay;
  EXPECT_TRUE(j["warnings"].is_array());
  EXPECT_FALSE(j.contains("no_band"));
  EXPECT_FALSE(j.contains("sc"));
}

TEST_F(PatchBayService, NoBandFileReadsTheConsole) {
  svc_.SetBandFile("");
  const stage::PatchBay bay = Bay();
  EXPECT_TRUE(bay.NoBand);
  EXPECT_EQ(bay.Band, "");
  // With no band file the console's strips fill Inputs themselves instead of being set apart as
  // unlisted.
  EXPECT_EQ(bay.Inputs.at("LCL.10").Label, "SPARE MIC");
  EXPECT_EQ(bay.Inputs.at("LCL.10").Detail, "channel 31");
  EXPECT_EQ(bay.Inputs.at("LCL.10").Who, "");
  EXPECT_TRUE(bay.LocalUnlisted.empty());
  EXPECT_TRUE(bay.Conflicts.empty());
  EXPECT_EQ(bay.Basis, "");
  // The strip is Amb on A.40; the boxes the console reports end at input 32.
  EXPECT_EQ(bay.Chains[0].Notes.back(), "The console patches Amb to AES50 A inputs no box carries.")
      << "the strip's own name, not its tape";
  const nlohmann::ordered_json j = bay;
  EXPECT_EQ(j["no_band"], true);
  EXPECT_EQ(j["local_unlisted"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["conflicts"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["hand"], 0);

  // Any other load error fails the page.
  svc_.SetBandFile(tmp_.Dir() + "/gone.yaml");
  EXPECT_FALSE(svc_.PatchBay());
}

TEST_F(PatchBayService, StageConnectSwitchesAreAnObject) {
  Put("/$stat/sc_devices", string("DP48"));
  const stage::PatchBay bay = Bay();
  EXPECT_EQ(bay.StageConnect, "DP48");
  ASSERT_TRUE(bay.SC);
  const nlohmann::ordered_json j = bay;
  // A default-made JSON value would come out as null; this pins an empty set of switches to {}.
  EXPECT_EQ(j["sc"]["switches"], nlohmann::ordered_json::object());
}

// SetBoxOutputs answers with the place it wrote to and an error. It writes to the floorplan while
// a venue is in use, otherwise to the band file.
TEST_F(PatchBayService, BoxOutputs) {
  Floorplan();
  struct Case {
    string box;
    int64_t first;
    string err;
  };
  // Outputs go in blocks of eight, so a first output is 1, 9 or 17; 5 falls inside a block. A DL32
  // is refused even with 9, a valid start on other models.
  const std::vector<Case> refused = {
      {"A2", 5, "an S16's OUT selector picks outputs 1–8, 9–16 or 17–24"},
      {"Right", 9, "Right's outputs are fixed: a DL32 has no OUT selector"},
      {"Nobody", 9, "there's no stage box Nobody"},
  };
  for (const auto& c : refused) EXPECT_EQ(svc_.SetBoxOutputs(c.box, c.first).second.Message(), c.err) << c.box;

  // The box name is trimmed before it is looked up.
  auto [where, err] = svc_.SetBoxOutputs(" A2 ", 9);
  ASSERT_EQ(err, base::Error{});
  EXPECT_EQ(where, "Main Hall");
  EXPECT_EQ((*venues_->Current()->Floorplan->Drops)[1].OutFirst, 9);
  // 0 is accepted and stored as no chosen block, though it starts none.
  ASSERT_EQ(svc_.SetBoxOutputs("A2", 0).second, base::Error{});
  EXPECT_EQ((*venues_->Current()->Floorplan->Drops)[1].OutFirst, 0);

  // From the band file: the whole list written back with its defaults.
  venues_ = nullptr;
  // The service holds its own pointer to the venues, so clearing the fixture's alone would not
  // send the edit to the band file.
  svc_.Venues = nullptr;
  Put("/$stat/A/dev", string(""));  // seen boxes take the console's names
  std::tie(where, err) = svc_.SetBoxOutputs("Left", 17);
  ASSERT_EQ(err, base::Error{});
  EXPECT_EQ(where, "the band file");
  EXPECT_EQ(Loaded().StageBoxes[0].OutFirst, 17);
  // The band file gave Left no last input; 16 is worked out from an SD16 that is first on its
  // port.
  EXPECT_EQ(Loaded().StageBoxes[0].Last, 16);
  EXPECT_EQ(Loaded().StageBoxes[0].CableM, 15);

  // A box only the console knows.
  Put("/$stat/C/dev", string("SD8"));
  // The console's report is enough to find C1, but there is no stored entry in which to keep the
  // choice.
  EXPECT_EQ(svc_.SetBoxOutputs("C1", 9).second.Message(),
            "only the console knows about C1: add it first, then pick its outputs");
}

// The steps build on each other: C1 is added to the band file while no venue is in use, so the
// sync with the floorplan has a box to take out.
TEST_F(PatchBayService, BoxSyncAndAdd) {
  EXPECT_FALSE(svc_.boxSync(Loaded())) << "no venue list";
  auto [none, err0] = svc_.SyncBoxes();
  // A sync with nothing to compare against is no error: it returns the band file's one box
  // unchanged.
  EXPECT_EQ(err0, base::Error{});
  EXPECT_TRUE(none.Lines.empty());
  EXPECT_EQ(none.Boxes.size(), 1u);
  EXPECT_FALSE(none.From);

  // Without a venue the box goes into the band file, after the last on its port.
  auto [where, err] = svc_.AddBox(" c ", "Behringer SD8");
  ASSERT_EQ(err, base::Error{});
  EXPECT_EQ(where, "the band file");
  EXPECT_EQ(Loaded().Boxes().back().Name, "C1");
  EXPECT_EQ(Loaded().Boxes().back().Model, "SD8");
  EXPECT_EQ(svc_.AddBox("D", "SD8").second.Message(), "the AES50 port is A, B or C");
  EXPECT_EQ(svc_.AddBox("A", "X32").second.Message(),
            "Tovanel doesn't know the X32: add it on the floorplan as one of SD16, SD8, S16, S32, DL16, DL32");

  Floorplan();
  auto [sync, err1] = svc_.SyncBoxes();
  ASSERT_EQ(err1, base::Error{});
  EXPECT_EQ(sync.Room, "Main Hall");
  // The floorplan has no box on C, so C1 goes; an SD8 has 8 inputs, hence 1–8.
  EXPECT_EQ(sync.Lines.back(), "Take out C1: an SD8 on AES50 C 1–8") << "after every Add and becomes line";
  ASSERT_TRUE(sync.From);
  const band::File after = Loaded();
  ASSERT_EQ(after.StageBoxes.size(), 3u);
  // The cable length stood on Left and the floorplan's A1 gives none, so the sync has to keep it
  // through the rename.
  EXPECT_EQ(after.StageBoxes[0].CableM, 15) << "carried over";
  EXPECT_EQ(after.StageBoxes[1].Name, "A2");
  EXPECT_FALSE(svc_.boxSync(after)) << "in step now";

  std::tie(where, err) = svc_.AddBox("a", "SD8");
  ASSERT_EQ(err, base::Error{});
  EXPECT_EQ(where, "Main Hall");
  DropPoint added;
  // Copied out before the loop: a range-for straight over this chain could outlive a temporary
  // that Current() returns.
  const std::vector<DropPoint> drops = *venues_->Current()->Floorplan->Drops;
  for (const DropPoint& d : drops) {
    if (d.Label == "A3") added = d;
  }
  EXPECT_EQ(added.Label, "A3");
  EXPECT_EQ(added.Chain, 3);
  // A2 ends at input 32, so the third box on A starts at 33.
  EXPECT_EQ(added.First, 33);
  // The new box has no position on the plan until somebody places it.
  EXPECT_FALSE(added.At);
}

TEST_F(PatchBayService, WiringSheet) {
  Floorplan();
  // A PNG header that claims 50,000 by 50,000 pixels.
  string huge("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\xc3\x50\0\0\xc3\x50\x08\x02\0\0\0", 29);
  huge += string(4, '\0');
  // Pictures are keyed by box label, with "console" for the desk itself. One is too big and one is
  // no picture; both are dropped without failing the sheet.
  auto sheet = svc_.Wiring("", {{"A1", huge}, {"console", "not a picture"}}, "http://10.0.0.2:8080");
  ASSERT_TRUE(sheet) << sheet.error().Message();
  EXPECT_EQ(sheet->Box, "Stage box");
  EXPECT_EQ(sheet->Console, "WING Rack");
  ASSERT_FALSE(sheet->Notes.empty());
  EXPECT_EQ(sheet->Notes[0],
            "Conflict: Vox and Gtr are both on " + svc_.PatchBay()->Conflicts[0].Words +
                ". Only one can plug in there: move the other before wiring.");
  const band::WiringBox& left = sheet->Ports[0].Boxes[0];
  EXPECT_EQ(left.Face, "") << "a face too big to draw is left out";
  EXPECT_EQ(sheet->ConsoleFace, "");
  EXPECT_EQ(left.CardURL, "http://10.0.0.2:8080/#patchbay/card/A1");
  // Boxes are cabled in chain order: the first from the console, the next from the second socket
  // of the box before it. The word for the socket's place follows the model, top on an SD16 and
  // left on an S16.
  EXPECT_EQ(left.Cable, "the WING Rack's AES50 A → A1's top socket (A)");
  EXPECT_EQ(left.CableFrom, "WING AES50 A");
  EXPECT_EQ(left.CableTo, "A1 top (A)");
  EXPECT_EQ(sheet->Ports[0].Boxes[1].Cable, "A1's 2nd socket (B) → A2's left socket (A)");
  EXPECT_EQ(sheet->Ports[1].Boxes[0].Cable, "the WING Rack's AES50 B → Right's left socket (A)");
  // Port B reports no device, so Right prints as off but keeps its cable line.
  EXPECT_TRUE(sheet->Ports[1].Boxes[0].Off);
  // There is one row for each socket, used or not, so index 4 is socket 5.
  EXPECT_EQ(left.Inputs.size(), 16u);
  EXPECT_EQ(left.Inputs[4].Name, "KEYS L");
  EXPECT_EQ(left.Inputs[4].Notes, "left");
  EXPECT_EQ(left.Inputs[0].Name, "leave empty");

  EXPECT_EQ(svc_.Wiring("Input box", {}, "").value().Ports[0].Boxes[0].CardURL, "");
}

// ---- The sheet from a patch bay made by hand ----

TEST(WiringRows, Table) {
  stage::PatchBay view;
  // Both have socket number 3; only the port's group tells them apart, which gives the rows "3"
  // and "Aux 3".
  view.Local = {WireSocket{.Socket = 3, .Port = "LCL.3", .Label = "KEYS L", .Color = "red", .Phantom = true},
                WireSocket{.Socket = 3, .Port = "AUX.3", .Label = "PAD", .Channel = 12}};
  view.LocalUnlisted = {WireSocket{.Socket = 5, .Port = "LCL.5", .Label = "SPARE", .Detail = "patched on the console"}};
  view.Outputs["LCL.1"] = PatchIO{.Label = "RAW", .Detail = "WING input 8", .Raw = true};
  view.Outputs["AUX.1"] = PatchIO{.Label = "ANA'S IN-EARS", .Who = "Ana", .Color = "blue", .Detail = "Matrix 3",
                                  .Dest = "Ana's in-ears"};
  // The missing box stands between the two others on purpose, to show that the cable run passes
  // over it. Ports B and C cover a device with no planned box and a port with nothing on it.
  view.Chains = {AES50Chain{.Port = "A",
                            .Device = "SD8,DL16",
                            .Boxes = {ChainBox{.Label = "A1", .Model = "SD8", .First = 1, .Last = 8, .OutFirst = 1,
                                               .OutLast = 8, .Ins = 8, .Outs = 8, .State = "off", .Words = "Off."},
                                      ChainBox{.Label = "Gone", .Model = "SD8", .First = 25, .Last = 32, .Ins = 8,
                                               .State = "missing"},
                                      ChainBox{.Label = "A 2/x", .Model = "DL16", .First = 9, .Last = 24, .Ins = 16,
                                               .CableM = 12.5, .State = "on"}}},
                 AES50Chain{.Port = "B", .Device = "SD16"}, AES50Chain{.Port = "C"}};
  view.Chains[0].Boxes[0].Inputs = {WireSocket{.Socket = 2, .Label = "VOX", .Channel = 4,
                                               .Detail = "Receiver 2, 48V → channel 9", .Wireless = true}};
  const band::WiringSheet s = wiringSheet(view, "");
  EXPECT_EQ(s.Box, "Stage box");
  EXPECT_EQ(s.Console, "WING");
  const band::WiringBox& a1 = s.Ports[0].Boxes[0];
  EXPECT_TRUE(a1.Off) << "off keeps its cable but prints off";
  EXPECT_EQ(a1.Cable, "the WING's AES50 A → A1's top socket (A)");
  EXPECT_EQ(a1.CableFrom, "WING AES50 A");
  EXPECT_EQ(a1.State, "At print time: off.");
  EXPECT_EQ(a1.Channels, "AES50 A 1–8");
  // For a wireless source the note keeps the detail up to the comma and drops the 48V and channel
  // part. The channel printed is the Channel field, 4, not the 9 in the text.
  EXPECT_EQ(a1.Inputs[1].Notes, "Receiver 2: no cable to the performer");
  EXPECT_EQ(a1.Inputs[1].Channel, "4");
  EXPECT_EQ(a1.Outputs[0].Name, "free");
  const band::WiringBox& gone = s.Ports[0].Boxes[1];
  // A missing box is marked off like a switched-off one, but loses its cable line.
  EXPECT_TRUE(gone.Off);
  EXPECT_EQ(gone.Cable, "not on the cable: the console doesn't see it");
  const band::WiringBox& a2 = s.Ports[0].Boxes[2];
  // Runs from A1, as Gone between them is not on the cable. The length is added only where CableM
  // is set, here 12.5.
  EXPECT_EQ(a2.Cable, "A1's 2nd socket (B) → A 2/x's socket A, 12.5 m");
  EXPECT_EQ(a2.CableFrom, "A1 2nd (B)");
  EXPECT_EQ(a2.CableTo, "A 2/x A");
  // The space and the slash are escaped, so the whole label stays one segment of the link.
  EXPECT_EQ(boxCardURL("http://h", "A 2/x"), "http://h/#patchbay/card/A%202%2Fx");

  std::vector<string> links;
  for (const auto& l : s.Links) links.push_back(l.Socket + ": " + l.Name + " (" + l.Notes + ")");
  // The missing box is left out of the A line, which otherwise names the boxes in chain order.
  EXPECT_EQ(links, (Words{"AES50 A: A1 SD8 then A 2/x DL16 (the console reports SD8, DL16)",
                          "AES50 B: SD16 (the console reports it)", "AES50 C: nothing connected (free)",
                          "StageConnect: nothing connected (free)"}));

  // Returns a marker row when the socket isn't found, so the comparison fails with a readable
  // value.
  auto row = [&](const std::vector<band::WiringRow>& rows, const string& socket) {
    for (const auto& r : rows) {
      if (r.Socket == socket) return r;
    }
    return band::WiringRow{.Socket = "none"};
  };
  // "left" comes from the L that ends the label, 48V from Phantom.
  EXPECT_EQ(row(s.Local, "3").Notes, "left, 48V");
  EXPECT_EQ(row(s.Local, "Aux 3").Channel, "12");
  EXPECT_EQ(row(s.Local, "5").Notes, "patched on the console only");
  EXPECT_EQ(row(s.Local, "4").Name, "nothing patched");
  EXPECT_EQ(s.Jacks.at("LCL.in.3"), "red");
  // A patched socket has a jack entry even without a colour; socket 4, with nothing patched, has
  // none.
  EXPECT_EQ(s.Jacks.at("LCL.in.5"), "");
  EXPECT_FALSE(s.Jacks.contains("LCL.in.4"));
  // A raw output is named by its Detail with "raw" in front, not by its Label.
  EXPECT_EQ(row(s.LocalOut, "OUT 1").Name, "raw WING input 8");
  EXPECT_EQ(row(s.LocalOut, "Aux out 1").GoesTo, "Ana's in-ears");
  EXPECT_EQ(s.Jacks.at("AUX.out.1"), "blue");
  EXPECT_EQ(row(s.LocalOut, "OUT 2").Name, "free");
}

}  // namespace
}  // namespace tovanel::stage
