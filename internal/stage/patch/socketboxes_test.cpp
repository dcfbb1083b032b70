/*
 * Checks the box list, the socket words, the conflicts and the no-cable rule, first on band files
 * built in memory and then through the service on files in a temporary directory. SocketBand and
 * ConflictsOf keep the in-memory cases short, and whole boxes are compared so that a stray field
 * also fails. Several tests change one band file step by step, so their later checks depend on the
 * edits before them and cannot be reordered. The page test does the same with the service and its
 * band file on disk.
 */
#include "internal/stage/patch/socketboxes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "internal/band/file.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::patch {
namespace {

namespace fs = std::filesystem;

// The last two numbers are the local sockets and the aux inputs. The rack has no aux inputs and so
// gets no aux box; the other model has eight of each.
const floor::ConsoleModel kRack{"wing-rack", "WING Rack", 24, 0};
const floor::ConsoleModel kWing{"wing", "WING", 8, 8};

// One musician, Ana, owns all the sources, given as name and port. No stage boxes are set, so a
// test that needs them adds them to the result.
band::File SocketBand(std::vector<std::pair<std::string, std::string>> sources) {
  band::File f;
  f.Band = "Trio";
  f.Musicians.push_back({.Name = "Ana"});
  for (auto& [name, port] : sources) f.Musicians[0].Sources.push_back({.Name = name, .Port = port});
  return f;
}

// For checks on which boxes exist and in what order, where the other fields don't matter.
std::vector<std::string> BoxIDs(const std::vector<SocketBox>& boxes) {
  std::vector<std::string> ids;
  for (const auto& b : boxes) ids.push_back(b.ID);
  return ids;
}

// The reference aims into boxes, so it must not be used after that vector is assigned anew.
const SocketBox& FindBox(const std::vector<SocketBox>& boxes, std::string_view id) {
  for (const auto& b : boxes) {
    if (b.ID == id) return b;
  }
  // Static because a reference to it is returned. A missing box is recorded as a failure and the
  // test runs on to its other checks.
  static const SocketBox none;
  ADD_FAILURE() << "no box " << id;
  return none;
}

TEST(SocketBoxes, TheConsoleAndUSBAlone) {
  band::File f = SocketBand({});
  auto boxes = socketBoxes(&f, nullptr, kRack);
  // Stops the test here on a wrong size, since the lines below index into the list.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], (SocketBox{.ID = "wing", .Label = "WING Rack", .Kind = "console", .Group = "LCL", .First = 1,
                                 .Count = 24, .Unit = "socket", .Phantom = true}));
  EXPECT_EQ(boxes[1], (SocketBox{.ID = "usb", .Label = "USB audio", .Kind = "usb", .Group = "USB", .First = 1,
                                 .Count = 48, .Unit = "channel", .Line = true}));
  base::Json j = boxes[1];
  // Model, where and use are empty and left out, while phantom is written even when false. Line
  // appears because it is true.
  EXPECT_EQ(j.dump(),
            R"({"id":"usb","label":"USB audio","kind":"usb","group":"USB","first":1,"count":48,"unit":"channel",)"
            R"("phantom":false,"line":true})");

  // Both pointers may be null; the console and USB audio are still listed.
  auto wing = socketBoxes(nullptr, nullptr, kWing);
  EXPECT_EQ(BoxIDs(wing), (std::vector<std::string>{"wing", "wing-aux", "usb"}));
  EXPECT_EQ(wing[1], (SocketBox{.ID = "wing-aux", .Label = "WING", .Kind = "aux", .Group = "AUX", .First = 1,
                                .Count = 8, .Unit = "aux input"}));
}

TEST(SocketBoxes, LooseBoxes) {
  struct Case {
    std::string what;
    floor::ConsoleModel model;
    std::vector<std::pair<std::string, std::string>> sources;
    std::vector<band::StageBox> boxes;
    SocketBox want;
    // The socket to look up, and how it should read on the loose box.
    std::string socket, words;
  };
  // Most loose boxes start at the lowest socket in use, so AUX.2 reads as aux input 1. A port with
  // no box at all starts at 1 instead, so B.5 stays input 5. B.20 with B.3 shows the count growing
  // from 16 to 20, and A.20 beside a box on 1 to 16 shows the tight range again.
  const std::vector<Case> cases = {
      {"aux on a rack", kRack, {{"Keys", "AUX.2"}}, {},
       {.ID = "loose-aux", .Label = "WING Rack (no aux inputs on this model)", .Kind = "aux", .Group = "AUX",
        .First = 2, .Count = 1, .Unit = "aux input"},
       "AUX.2", "WING Rack (no aux inputs on this model) aux input 1"},
      {"local past the model", kWing, {{"Vox", "LCL.12"}}, {},
       {.ID = "loose-lcl", .Label = "WING (not on this model)", .Kind = "console", .Group = "LCL", .First = 12,
        .Count = 1, .Unit = "socket", .Phantom = true},
       "LCL.12", "WING (not on this model) socket 1"},
      {"a port with no box", kRack, {{"Gtr", "B.5"}}, {},
       {.ID = "loose-b", .Label = "Stage box B", .Kind = "box", .Group = "B", .First = 1, .Count = 16,
        .Unit = "input", .Phantom = true},
       "B.5", "Stage box B input 5"},
      {"a port with no box, high", kRack, {{"Gtr", "B.20"}, {"Bass", "B.3"}}, {},
       {.ID = "loose-b", .Label = "Stage box B", .Kind = "box", .Group = "B", .First = 1, .Count = 20,
        .Unit = "input", .Phantom = true},
       "B.20", "Stage box B input 20"},
      {"past the port's box", kRack, {{"Gtr", "A.20"}}, {{.Name = "A1", .Port = "A", .Model = "SD16", .First = 1,
                                                          .Last = 16}},
       {.ID = "loose-a", .Label = "Stage box A, on no box", .Kind = "box", .Group = "A", .First = 20, .Count = 1,
        .Unit = "input", .Phantom = true},
       "A.20", "Stage box A, on no box input 1"},
      {"stage connect", kRack, {{"IEM", "SC.3-4"}}, {},
       {.ID = "loose-sc", .Label = "StageConnect", .Kind = "other", .Group = "SC", .First = 3, .Count = 2,
        .Unit = "input"},
       "SC.3-4", "StageConnect inputs 1\u20132"},
      {"AES/EBU", kRack, {{"Mac", "AES.2"}}, {},
       {.ID = "loose-aes", .Label = "AES/EBU", .Kind = "other", .Group = "AES", .First = 2, .Count = 1,
        .Unit = "input"},
       "AES.2", "AES/EBU input 1"},
      {"card", kRack, {{"Mac", "CRD.9"}}, {},
       {.ID = "loose-crd", .Label = "Card", .Kind = "other", .Group = "CRD", .First = 9, .Count = 1, .Unit = "input"},
       "CRD.9", "Card input 1"},
      {"module", kRack, {{"Mac", "MOD.1"}}, {},
       {.ID = "loose-mod", .Label = "Expansion card", .Kind = "other", .Group = "MOD", .First = 1, .Count = 1,
        .Unit = "input"},
       "MOD.1", "Expansion card input 1"},
      {"any other group", kRack, {{"Tone", "OSC.1"}}, {},
       {.ID = "loose-osc", .Label = "OSC inputs", .Kind = "other", .Group = "OSC", .First = 1, .Count = 1,
        .Unit = "input"},
       "OSC.1", "OSC inputs input 1"},
  };
  for (const Case& c : cases) {
    band::File f = SocketBand(c.sources);
    // Empty in all cases but the one where a real box on port A must be found and passed over.
    f.StageBoxes = c.boxes;
    auto boxes = socketBoxes(&f, nullptr, c.model);
    // Loose boxes come last and each case uses one group off the boxes, so the last box is the one
    // wanted.
    EXPECT_EQ(boxes.back(), c.want) << c.what;
    EXPECT_EQ(pickWords(boxes, c.socket), c.words) << c.what;
  }

  // One loose box per group, the groups in text order.
  band::File f = SocketBand({{"IEM", "SC.1"}, {"Keys", "AUX.1"}, {"Gtr", "B.2"}, {"Bad", "A.1000"}, {"Rev", "B.9-8"}});
  // Five sources leave three loose boxes: A.1000 names no socket, so there is no loose-a. The
  // sources are given as SC, AUX, B to show that the result follows the group names and not the
  // order of the sources.
  auto boxes = socketBoxes(&f, nullptr, kRack);
  EXPECT_EQ(BoxIDs(boxes), (std::vector<std::string>{"wing", "usb", "loose-aux", "loose-b", "loose-sc"}));
  // Without a band file there are no loose boxes.
  EXPECT_EQ(BoxIDs(socketBoxes(nullptr, nullptr, kRack)), (std::vector<std::string>{"wing", "usb"}));
}

TEST(SocketBoxes, StageBoxesFromTheFloorplanElseTheBand) {
  floor::Floorplan fp;
  // Stored as C, second A, first A, so the expected order proves the sort by port and first
  // socket.
  fp.Drops = std::vector<floor::DropPoint>{
      {.ID = "c1", .Label = "C1", .Port = "C", .Chain = 1, .Model = "SD8", .First = 1, .Last = 8},
      {.ID = "a2", .Label = "A2", .Port = "A", .Chain = 2, .Model = "SD16", .First = 17, .Last = 40,
       .Where = "drums", .Use = "wireless"},
      {.ID = "a1", .Label = "A1", .Port = "A", .Chain = 1, .Model = "SD8", .First = 1, .Last = 4},
  };
  band::File f = SocketBand({});
  // A box on port B that must not show up, because the floorplan has drops of its own.
  f.StageBoxes = {{.Name = "Rack", .Port = "B", .Model = "SD8"}};
  auto boxes = socketBoxes(&f, &fp, kRack);
  EXPECT_EQ(BoxIDs(boxes), (std::vector<std::string>{"wing", "a1", "a2", "c1", "usb"}));
  EXPECT_EQ(FindBox(boxes, "a1").Count, 4) << "the channel range is narrower than the model";
  // The range 17 to 40 spans 24 channels, but the model has 16 sockets, so the count is 16. The a1
  // drop tests the other side of the same minimum.
  EXPECT_EQ(FindBox(boxes, "a2"), (SocketBox{.ID = "a2",
                                             .Label = "A2",
                                             .Kind = "box",
                                             .Group = "A",
                                             .First = 17,
                                             .Count = 16,
                                             .Unit = "socket",
                                             .Model = "SD16",
                                             .Where = "drums",
                                             .Use = "wireless",
                                             .Phantom = true}));
  // Read from the box's start at 17: 21 becomes 5, and the pair 21 to 22 becomes 5 to 6.
  EXPECT_EQ(pickWords(boxes, "A.21"), "A2 socket 5");
  EXPECT_EQ(pickWords(boxes, "A.21-22"), "A2 sockets 5\u20136");

  // A floorplan without stage boxes: the band file's, in port and chain order.
  floor::Floorplan empty;
  // Makes the list present but empty, which is a different state from unset and must also fall
  // back to the band file.
  empty.Drops.emplace();
  // The port B box is stored first and in lower case, yet is expected second and as group "B".
  // Front has no range and is expected to get sockets 1 to 8.
  f.StageBoxes = {{.Name = "B-rack", .Port = "b", .Chain = 1, .Model = "S32", .First = 1, .Last = 8},
                  {.Name = "Front", .Port = "A", .Model = "SD8", .Where = "front"}};
  boxes = socketBoxes(&f, &empty, kRack);
  EXPECT_EQ(BoxIDs(boxes), (std::vector<std::string>{"wing", "box-Front", "box-B-rack", "usb"}));
  EXPECT_EQ(FindBox(boxes, "box-Front"), (SocketBox{.ID = "box-Front",
                                                    .Label = "Front",
                                                    .Kind = "box",
                                                    .Group = "A",
                                                    .First = 1,
                                                    .Count = 8,
                                                    .Unit = "socket",
                                                    .Model = "SD8",
                                                    .Where = "front",
                                                    .Phantom = true}));
  EXPECT_EQ(FindBox(boxes, "box-B-rack").Count, 8);
  EXPECT_EQ(FindBox(boxes, "box-B-rack").Group, "B");
}

TEST(SocketBoxes, Words) {
  band::File f = SocketBand({});
  auto boxes = socketBoxes(&f, nullptr, kWing);
  struct Case {
    std::string socket, want;
  };
  // No source uses A or CRD here, so no loose box exists for them and the plug words are used,
  // which read differently from a loose box's words. A text that names no socket comes back as it
  // was. In the last case the end comes from the count of sockets parsed, not from the size of the
  // box.
  const std::vector<Case> cases = {
      {"LCL.3", "WING socket 3"},
      {"AUX.1-2", "WING aux inputs 1\u20132"},
      {"USB.7", "USB audio channel 7"},
      {"A.5", "stage box A, input 5"},
      {"CRD.2-3", "card channels 2 and 3"},
      {"not a socket", "not a socket"},
      {"A.6-5", "A.6-5"},
      {"LCL.1-80", "WING sockets 1\u201364"},
  };
  for (const Case& c : cases) EXPECT_EQ(pickWords(boxes, c.socket), c.want) << c.socket;
}

// Takes the boxes from the same file, so a port without a stage box is worded by its loose box.
std::vector<SocketConflict> ConflictsOf(const band::File& f) {
  return conflictsIn(&f, socketBoxes(&f, nullptr, kRack));
}

TEST(SocketBoxes, Conflicts) {
  band::File f;
  f.Musicians = {{.Name = "Ana", .Sources = {{.Name = "Keys", .Stereo = true, .Port = "A.5-6"},
                                             {.Name = "Vocal", .Port = "A.1"}}},
                 {.Name = "Ben", .Sources = {{.Name = "Synth", .Stereo = true, .Port = "A.5-6"},
                                             {.Name = "Guitar", .Port = "A.1"}}},
                 {.Name = "Cleo", .Sources = {{.Name = "Bass", .Port = "LCL.1"}, {.Name = "Pad", .Port = "A.1"}}}};
  // Two stereo sources on one pair: one conflict on the pair; three on A.1.
  auto cs = ConflictsOf(f);
  // A.5 and A.6 have the same two users and merge into one conflict on the pair. A.1 has three
  // users and sorts first. LCL.1 has Bass alone and is not reported.
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].Port, "A.1");
  EXPECT_EQ(cs[0].Words, "Stage box A input 1");
  EXPECT_EQ(cs[0].Sources, (std::vector<SocketUser>{{"Ana", "Vocal"}, {"Ben", "Guitar"}, {"Cleo", "Pad"}}));
  EXPECT_EQ(cs[1].Port, "A.5-6");
  EXPECT_EQ(cs[1].Words, "Stage box A inputs 5\u20136");
  // Three sources take "all", two take "both".
  EXPECT_EQ(ConflictWords(cs), "2 conflicts remain: Vocal, Guitar and Pad are all on Stage box A input 1; "
                               "Keys and Synth are both on Stage box A inputs 5\u20136");
  base::Json j = cs[1];
  EXPECT_EQ(j.dump(), R"({"port":"A.5-6","words":"Stage box A inputs 5–6","sources":[{"who":"Ana","name":"Keys"},)"
                      R"({"who":"Ben","name":"Synth"}]})");

  // A stereo source on a pair and a mono one on its right socket: the one socket.
  f.Musicians[2].Sources = {{.Name = "Bass", .Port = "A.6"}};
  // Ben's sources go, so what is left on port A is Keys on 5 to 6 and Bass on 6. Vocal moves off
  // the port to a socket it has for itself.
  f.Musicians[1].Sources = {};
  f.Musicians[0].Sources[1].Port = "LCL.1";
  cs = ConflictsOf(f);
  ASSERT_EQ(cs.size(), 1u);
  // A.5 now has one user and drops out, so the port is the single socket and not the pair.
  EXPECT_EQ(cs[0].Port, "A.6");
  EXPECT_EQ(ConflictWords(cs), "1 conflict remains: Keys and Bass are both on Stage box A input 6");

  // The same two sources on sockets apart: one conflict with both sockets' words.
  f.Musicians = {{.Name = "Ana", .Sources = {{.Name = "Vocal", .Port = "LCL.1"}, {.Name = "Gtr", .Port = "LCL.5"}}},
                 {.Name = "Ben", .Sources = {{.Name = "Sax", .Port = "LCL.5"}, {.Name = "Horn", .Port = "LCL.1"}}}};
  // Socket 1 has Vocal and Horn, socket 5 has Gtr and Sax. The owners are the same on both, but
  // the source names differ, so the signatures differ too and nothing merges.
  cs = ConflictsOf(f);
  ASSERT_EQ(cs.size(), 2u) << "different pairs of sources";
  f.Musicians[1].Sources = {{.Name = "Sax", .Port = "LCL.1"}, {.Name = "Horn", .Port = "USB.1"}};
  f.Musicians[0].Sources = {{.Name = "Vocal", .Port = "LCL.1"}, {.Name = "Vocal", .Port = "LCL.5"}};
  // Replaces the second source set just above, so that the same two users meet on both sockets but
  // for the case of one name.
  f.Musicians[1].Sources[1] = {.Name = "sax", .Port = "LCL.5"};
  f.Musicians[1].Name = "BEN";
  // A musician without sources is nobody's rival, even under a name that matches another but for
  // case.
  f.Musicians.push_back({.Name = "ben"});
  cs = ConflictsOf(f);
  // Ana/Vocal with Ben/Sax on LCL.1, and Ana/Vocal with BEN/sax on LCL.5: the
  // same users but for case, so one conflict named by LCL.1's users.
  ASSERT_EQ(cs.size(), 1u);
  // Sockets 1 and 5 are not neighbours, so Port holds the first one and Words lists both.
  EXPECT_EQ(cs[0].Port, "LCL.1");
  EXPECT_EQ(cs[0].Words, "WING Rack socket 1, WING Rack socket 5");
  // The users come from the first socket of the conflict, with that socket's spelling: "Sax" from
  // LCL.1, not "sax" from LCL.5.
  EXPECT_EQ(cs[0].Sources, (std::vector<SocketUser>{{"Ana", "Vocal"}, {"BEN", "Sax"}}));
}

TEST(SocketBoxes, ConflictsKeepSocketOrderAndGroups) {
  band::File f;
  f.Musicians = {{.Name = "Ana", .Sources = {{.Name = "A", .Port = "B.2"}, {.Name = "B", .Port = "LCL.10"},
                                             {.Name = "C", .Port = "LCL.2"}, {.Name = "D", .Port = "A.3"}}},
                 {.Name = "Ben", .Sources = {{.Name = "A", .Port = "B.2"}, {.Name = "B", .Port = "LCL.10"},
                                             {.Name = "C", .Port = "LCL.2-3"}, {.Name = "D", .Port = "A.3-4"}}},
                 {.Name = "Cleo", .Sources = {{.Name = "X", .Port = "LCL.3"}, {.Name = "Y", .Port = "A.1000"},
                                              {.Name = "Z"}}},
                 {.Name = "Dan", .Sources = {{.Name = "Y", .Port = "A.1000"}}}};
  // Ports alone are compared, since this test is about order and grouping.
  std::vector<std::string> ports;
  for (const auto& c : ConflictsOf(f)) ports.push_back(c.Port);
  // LCL.10 follows LCL.3, so sockets sort by number and not as text, and the console's come before
  // the ports. A.4 has one user and is left out. Two sources name A.1000, but it is no socket and
  // so no conflict. Sources of the same name still count as two users, because the owner is part
  // of the key.
  EXPECT_EQ(ports, (std::vector<std::string>{"LCL.2", "LCL.3", "LCL.10", "A.3", "B.2"}));
  // Ana/C and Ben/C share only LCL.2; Ben/C and Cleo/X share LCL.3.
}

TEST(SocketBoxes, ConflictWordsAndLookups) {
  EXPECT_EQ(ConflictWords({}), "");
  // Built by hand, so the wording and the lookups are tested without a band file or boxes.
  SocketConflict c{.Port = "A.5", .Words = "A1 socket 5", .Sources = {{"Ana", "Vocal"}, {"Ben", "Guitar"}}};
  EXPECT_EQ(conflictNames(c), "Vocal and Guitar");
  EXPECT_EQ(ConflictWords({c}), "1 conflict remains: Vocal and Guitar are both on A1 socket 5");
  SocketConflict three = c;
  three.Sources.push_back({"Cleo", "Bass"});
  EXPECT_EQ(conflictNames(three), "Vocal, Guitar and Bass");
  EXPECT_EQ(ConflictWords({three}), "1 conflict remains: Vocal, Guitar and Bass are all on A1 socket 5");

  // Cleo is in the second conflict alone, so the search must go past the first.
  EXPECT_EQ(inConflict({c, three}, "cleo", "BASS"), three);
  // Ben's guitar is in both conflicts, and the first in the list is returned.
  EXPECT_EQ(inConflict({c, three}, "BEN", "guitar"), c);
  // Ben and Bass both occur in the second conflict, but as parts of two different users, which is
  // no match.
  EXPECT_FALSE(inConflict({c, three}, "Ben", "Bass"));
  EXPECT_FALSE(inConflict({}, "Ana", "Vocal"));

  band::File none;
  // A null file and a file without sources both give an empty list, and no boxes are needed for
  // that.
  EXPECT_TRUE(conflictsIn(nullptr, {}).empty());
  EXPECT_TRUE(conflictsIn(&none, {}).empty());
}

TEST(SocketBoxes, NoCable) {
  struct Case {
    std::string role;
    band::Source src;
    bool want;
  };
  // The second and third cases differ by the switch alone: unset, the word in the mic name
  // decides; set to false, it overrules that word. The last two have the same name and port, and
  // the role makes the difference: a local console socket needs no cable for playback.
  const std::vector<Case> cases = {
      {"", {.Name = "Vox", .Mic = "SM58", .Port = "A.1"}, false},
      {"", {.Name = "Vox", .Mic = "Wireless SM58", .Port = "A.1"}, true},
      {"", {.Name = "Vox", .Mic = "Wireless SM58", .Port = "A.1", .Wireless = false}, false},
      {"", {.Name = "Vox", .Port = "A.1", .Wireless = true}, true},
      {"", {.Name = "Mac", .Port = "USB.1"}, true},
      {"", {.Name = "Trk", .Port = "LCL.1"}, false},
      {"playback", {.Name = "Trk", .Port = "LCL.1"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(noCable(c.role, c.src), c.want) << c.src.Name << " " << c.src.Mic;
}

class SocketsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    band_ = (fs::path(tmp_.Dir()) / "band.yaml").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // test loads it. Vocal and Keys share A.5 while Keys has A.6 alone, Spare has no port, and
    // Guitar is wireless through its mic text alone.
    std::ofstream(band_) << "band: Trio\n"
                            "stage: {width_m: 8, depth_m: 5}\n"
                            "musicians:\n"
                            "  - name: Ana\n"
                            "    sources:\n"
                            "      - {name: Vocal, kind: vocal-mic, port: A.5, phantom: true}\n"
                            "      - {name: Keys, kind: keyboard, port: A.5-6}\n"
                            "      - {name: Spare, kind: di}\n"
                            "  - name: Ben\n"
                            "    sources:\n"
                            "      - {name: Guitar, kind: di, mic: wireless pack, port: SC.2}\n"
                            "playback:\n"
                            "  sources:\n"
                            "    - {name: Tracks, kind: playback, stereo: true, port: LCL.1-2}\n";
  }
  // Declared before the service and so destroyed after it: the directory outlives what reads from
  // it.
  testkit::TempDir tmp_{"stage-sockets"};
  std::string band_;
  Service svc_;
};

TEST_F(SocketsPageTest, ThePage) {
  // Must run before the band file is set, since it checks that the load's error comes through as
  // it is.
  EXPECT_TRUE(base::Is(Sockets(svc_).error(), ErrNoBandFile));
  svc_.SetBandFile(band_);
  // The model "wing" has aux inputs, which is why a wing-aux box is expected below.
  svc_.Console = [] { return std::make_pair(std::string("FOH"), std::string("wing")); };
  auto m = Sockets(svc_);
  ASSERT_TRUE(m) << m.error().Message();
  std::vector<std::string> ids;
  for (const auto& b : m->Boxes) ids.push_back(b.ID);
  // A.5-6 and SC.2 are on no box and give the two loose ones. LCL.1-2 is on the console itself.
  EXPECT_EQ(ids, (std::vector<std::string>{"wing", "wing-aux", "usb", "loose-a", "loose-sc"}));
  ASSERT_EQ(m->Sources.size(), 5u);
  EXPECT_EQ(m->Sources[0], (SocketSource{.Who = "Ana", .Name = "Vocal", .Port = "A.5", .Kind = "vocal-mic",
                                         .Phantom = true}));
  // Keys has no stereo flag in the file; the dash in its port sets this.
  EXPECT_EQ(m->Sources[1].Stereo, true) << "on a pair";
  EXPECT_EQ(m->Sources[2], (SocketSource{.Who = "Ana", .Name = "Spare", .Kind = "di"}));
  EXPECT_TRUE(m->Sources[3].Wireless);
  // Wireless here means that no cable is run: the source is playback plugged into the console.
  EXPECT_EQ(m->Sources[4], (SocketSource{.Who = "Playback", .Name = "Tracks", .Port = "LCL.1-2", .Kind = "playback",
                                         .Stereo = true, .Wireless = true}));
  ASSERT_EQ(m->Conflicts.size(), 1u);
  // The loose box for a port without boxes starts at 1, so A.5 keeps its number.
  EXPECT_EQ(m->Conflicts[0].Words, "Stage box A input 5");

  // A current venue with a box on port A: its words name the box.
  auto venues = std::make_shared<floor::Venues>();
  venues->File = (fs::path(tmp_.Dir()) / "venues.json").string();
  svc_.Venues = venues;
  ASSERT_EQ(venues->Add("Hall", "").second, base::Error{});
  // The callback passes on the error of SetDrop, so the check below covers both the drop and the
  // saving of the edit.
  auto [_, err] = venues->EditFloorplan("", [](floor::Floorplan& fp) -> base::Error {
    auto d = fp.SetDrop({.Label = "A1", .Port = "A", .Model = "SD16", .Where = "stage left"});
    return d ? base::Error{} : d.error();
  });
  ASSERT_EQ(err, base::Error{});
  m = Sockets(svc_);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Conflicts.size(), 1u);
  // The same conflict as before, now named by the drop's label and with the unit "socket" in place
  // of "input". The drop was given no range and is expected to start at 1.
  EXPECT_EQ(m->Conflicts[0].Words, "A1 socket 5");
  base::Json j = *m;
  // Index 2 because the drop comes after the console's local and aux boxes and before USB audio.
  EXPECT_EQ(j["boxes"][2]["where"], "stage left");
  EXPECT_TRUE(j["sources"].is_array());

  // An empty band: lists, never null.
  std::ofstream(band_, std::ios::trunc) << "band: Solo\nstage: {width_m: 8, depth_m: 5}\n";
  // The service was not told of the change: the next call loads the rewritten file.
  m = Sockets(svc_);
  ASSERT_TRUE(m);
  j = *m;
  // These fields are not marked to be left out when empty, so a reader of the page finds a list
  // even with nothing in it.
  EXPECT_EQ(j["sources"].dump(), "[]");
  EXPECT_EQ(j["conflicts"].dump(), "[]");
}

}  // namespace
}  // namespace tovanel::stage::patch
