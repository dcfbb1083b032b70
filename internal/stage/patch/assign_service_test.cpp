/*
 * Runs socket assignment end to end: a band file is written to disk, a plan is previewed or
 * applied through the stage service, and the result is read back from the saved file. Tests with a
 * venue list also check the floorplan's record of sockets set by hand, and tests with a console
 * cache check that its patch takes precedence. Steps within a test build on each other, since an
 * applied call changes the file that the next call plans from. Undo data returned by one call is
 * passed back unchanged to a later one, so the tests cover both the move and its way back.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/state/cache.h"

namespace tovanel::stage::patch {
namespace {

// A band on two stage boxes of its own (A 1-8, B 1-8), nothing plugged in.
constexpr const char* kAssignServiceBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    sources:
      - {name: Vox, kind: vocal-mic, channel: 12}
      - {name: Keys, kind: keyboard, stereo: true, channel: 3}
  - name: Bo
    role: drums
    sources:
      - {name: Kick, kind: kick-mic}
      - {name: Snare, kind: snare-mic, port: USB.3}
stage_boxes:
  - {name: Left, port: A, chain: 1, model: SD8}
  - {name: Right, port: B, chain: 1, model: SD8}
)";

// The venue's floorplan: Left near Ana, Right near Bo, the console placed.
constexpr const char* kAssignServiceVenues =
    R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall", "floorplan": {
  "width": 1000, "height": 1000,
  "drops": [{"id": "left", "label": "Left", "port": "A", "chain": 1, "model": "SD8", "first": 1, "last": 8,
             "at": {"x": 0.2, "y": 0.2}},
            {"id": "right", "label": "Right", "port": "B", "chain": 1, "model": "SD8", "first": 1, "last": 8,
             "at": {"x": 0.8, "y": 0.2}}],
  "console": {"model": "wing", "at": {"x": 0.5, "y": 0.95}},
  "places": {"Trio": {"Ana": {"x": 0.2, "y": 0.25}, "Bo": {"x": 0.8, "y": 0.25}}}
}}]})";

// Fixture shared by the tests of this file. It starts without a venue list and without an
// assistant service, so a test that needs a floorplan or a console patch sets that up itself
// before its first call.
class AssignService : public stage_test::ServiceTest {
 protected:
  AssignService() : ServiceTest("stage-assign") {}
  void SetUp() override {
    Use(kAssignServiceBand);
    // Written once through the service, so bytes compare as the service writes them.
    ASSERT_EQ(svc_.Save(Loaded()), base::Error{});
    // The hook is installed after the first save, so saved_ starts at 0 and counts just the saves
    // a test causes.
    svc_.Saved = [this] { ++saved_; };
  }
  // Call this before anything that needs a floorplan. UseVenues comes first because the path
  // written to is taken from venues_.
  void Floorplan() {
    UseVenues();
    ASSERT_FALSE(base::WriteFileAtomic(venues_->File, kAssignServiceVenues, 0640));
  }
  // Takes positions in the band file: with the default band, (0, 0) is Ana's Vox, (0, 1) her Keys,
  // (1, 0) Bo's Kick and (1, 1) his Snare. It goes through Loaded() at each call, so it shows what
  // was saved and not what a plan proposed. An empty string means not plugged in.
  std::string Port(size_t m, size_t s) { return Loaded().Musicians[m].Sources[s].Port; }
  // Returns a copy of the record, keyed by band, then player, then source. It dereferences the
  // current venue and its floorplan, so both must exist before it is called.
  auto HandRecord() { return venues_->Current()->Floorplan->Hand; }
  int saved_ = 0;
};

// Keeps the order of the moves, so comparing the result checks the listing order as well as the
// words.
std::vector<std::string> MoveWords(const std::vector<CableMove>& moves) {
  std::vector<std::string> out;
  for (const CableMove& m : moves) out.push_back(m.Words);
  return out;
}

// Placement order decides the sockets: Keys (channel 3, stereo) takes A.1-2, Vox (channel 12)
// takes A.3 and Kick, without a channel, takes A.4. The test takes the bytes before the first call
// and compares them again after the undo.
TEST_F(AssignService, BandBasisPreviewApplyAndUndo) {
  const std::string before = Bytes();
  auto preview = Assign(svc_, {}, true);
  ASSERT_TRUE(preview) << preview.error().Message();
  EXPECT_EQ(preview->Basis, "band");
  EXPECT_EQ(preview->Words,
            "There's no floorplan here, so inputs fill the band file's stage boxes in order, then the WING's own "
            "inputs.");
  // Placed by channel (Keys, Vox, then Kick without one); listed with the
  // source without a channel first.
  EXPECT_EQ(MoveWords(preview->Moves),
            (std::vector<std::string>{"Kick: not plugged in \u2192 Left \u00b7 socket 4",
                                      "Keys: not plugged in \u2192 Left \u00b7 sockets 1 and 2",
                                      "Vox: not plugged in \u2192 Left \u00b7 socket 3"}));
  EXPECT_EQ(Bytes(), before) << "a preview saves nothing";
  EXPECT_EQ(saved_, 0);

  auto applied = Assign(svc_, {}, false);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(applied->Moves, preview->Moves) << "the apply does what the preview said";
  EXPECT_FALSE(applied->Repatch) << "no change service, no re-patch plan";
  EXPECT_EQ(Port(0, 0), "A.3");
  EXPECT_EQ(Port(0, 1), "A.1-2");
  EXPECT_EQ(Port(1, 0), "A.4");
  EXPECT_EQ(Port(1, 1), "USB.3") << "USB sockets are never moved";
  EXPECT_EQ(saved_, 1);
  // The undo holds the socket each moved source had before, here the empty string since none was
  // plugged in. Snare is absent because it did not move.
  EXPECT_EQ(applied->Undo, (PortMoves{{"Ana", {{"Vox", ""}, {"Keys", ""}}}, {"Bo", {{"Kick", ""}}}}));
  const nlohmann::ordered_json j = *applied;
  EXPECT_EQ(j["hand"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["kept"], 0) << "a source the plan never moves is not counted";

  // Nothing left to move: nothing is saved.
  auto again = Assign(svc_, {}, false);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Moves.empty());
  // Vox, Keys and Kick already sit where the plan wants them, which makes 3. Snare on USB stays
  // outside the count, as it did in the first apply.
  EXPECT_EQ(again->Kept, 3);
  EXPECT_EQ(saved_, 1);

  // An empty socket in the undo unplugs the source. The byte comparison that follows also proves
  // that no empty port entry is left behind in the file.
  ASSERT_EQ(SetPorts(svc_, applied->Undo), base::Error{});
  EXPECT_EQ(Bytes(), before) << "assigned and put back: the band file as it was";
}

// The live console's patch is the truth for a source it already carries
// from a stage box: the band file takes that socket, the page says so in
// its own line, and the socket before is kept for the undo.
TEST_F(AssignService, ConsolePatchFromTheLiveConsole) {
  // The cache is shared between the test and the assistant service, so the values put below are
  // what the service sees as the console's state.
  auto cache = std::make_shared<state::Cache>();
  auto change = std::make_shared<assistant::Service>();
  change->Cache = cache;
  svc_.Assistant = change;
  auto put = [&](const std::string& path, osc::Value v) { cache->Set(path, std::move(v), "", "dump"); };
  put("/ch/12/name", std::string("Vox"));  // Ana's Vox, on B.7
  put("/ch/12/in/conn/grp", std::string("B"));
  put("/ch/12/in/conn/in", 7.0);
  // The padded lower-case name must still match Keys. The strip reports socket 6 alone, the even
  // half of a pair, and the plan has to widen it to A.5-6 because the source is stereo.
  put("/ch/3/name", std::string(" keys "));  // the stereo Keys, one socket of the pair A.5-6
  put("/ch/3/in/conn/grp", std::string("A"));
  put("/ch/3/in/conn/in", 6.0);
  put("/ch/9/name", std::string("Kick"));  // Bo's Kick, on the WING's own input: not a stage box
  // LCL is the console's own input group, so this strip does not settle Kick's socket. Kick goes
  // through normal placement and gets A.1, which is free because Keys holds 5 and 6.
  put("/ch/9/in/conn/grp", std::string("LCL"));
  put("/ch/9/in/conn/in", 1.0);

  auto preview = Assign(svc_, {}, true);
  ASSERT_TRUE(preview) << preview.error().Message();
  EXPECT_EQ(preview->Console, (std::vector<std::string>{"Keys: on Left \u00b7 sockets 5 and 6, as the console has it",
                                                        "Vox: on Right \u00b7 socket 7, as the console has it"}))
      << "by channel, Keys (3) before Vox (12)";
  EXPECT_EQ(MoveWords(preview->Moves), (std::vector<std::string>{"Kick: not plugged in \u2192 Left \u00b7 socket 1"}))
      << "an input patched from the WING itself is placed as usual";
  EXPECT_FALSE(preview->Repatch) << "a preview makes no re-patch plan";

  auto applied = Assign(svc_, {}, false);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(applied->Console, preview->Console);
  EXPECT_EQ(Port(0, 0), "B.7");
  EXPECT_EQ(Port(0, 1), "A.5-6");
  EXPECT_EQ(Port(1, 0), "A.1");
  // The undo records what the band file said before, not what the console had, so Vox and Keys go
  // back to being unplugged.
  EXPECT_EQ(applied->Undo, (PortMoves{{"Ana", {{"Vox", ""}, {"Keys", ""}}}, {"Bo", {{"Kick", ""}}}}));
  EXPECT_EQ(saved_, 1);
}

TEST_F(AssignService, SetPortsRefusals) {
  // Neither entry matches: the band has no Cleo, and Ana has no Flute. With nothing left to
  // change, the call reports an error and not a silent success.
  EXPECT_EQ(SetPorts(svc_, {{"Cleo", {{"Vox", "A.1"}}}, {"Ana", {{"Flute", "A.2"}}}}).Message(),
            "nothing to put back: the band file has changed");
  const std::string before = Bytes();
  // One unreadable socket refuses the whole request. Vox's valid A.1 in the same call is not saved
  // either, which the byte comparison below checks.
  EXPECT_EQ(SetPorts(svc_, {{"ana", {{"Vox", "A.1"}, {"Keys", "B17"}}}}).Message(),
            "Keys: \"B17\" isn't an input like A.17");
  EXPECT_EQ(Bytes(), before);
  ASSERT_EQ(SetPorts(svc_, {{"ANA", {{"Vox", "A.4"}}}}), base::Error{});
  EXPECT_EQ(Port(0, 0), "A.4") << "the owner matches in any case";

  // This fixture has no venue list yet, so the call must fail with the venue list's own message
  // before it looks at any input.
  auto cabled = Cable(svc_, {.Player = "Ana"}, false);
  ASSERT_FALSE(cabled) << "cabling reads the floorplan";
  EXPECT_EQ(cabled.error().Message(), floor::kNoVenueList);
}

// Two players' sources of one name: the console's strip of that name is
// the source's own only on its own channel, never the other's.
TEST_F(AssignService, ConsolePatchOfASharedName) {
  // Bo comes first here, so Port(0, 0) is now his vox and Port(1, 0) is Ana's Vox. The names
  // differ just in case, which makes them the same name for matching against the console.
  Use(R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Bo
    role: drums
    sources:
      - {name: vox, kind: vocal-mic}
  - name: Ana
    role: vocals
    sources:
      - {name: Vox, kind: vocal-mic, channel: 12}
stage_boxes:
  - {name: Left, port: A, chain: 1, model: SD8}
  - {name: Right, port: B, chain: 1, model: SD8}
)");
  auto cache = std::make_shared<state::Cache>();
  auto change = std::make_shared<assistant::Service>();
  change->Cache = cache;
  svc_.Assistant = change;
  auto put = [&](const std::string& path, osc::Value v) { cache->Set(path, std::move(v), "", "dump"); };
  // Strip 12 matches both names, but just Ana's source carries channel 12. Bo's has no channel, so
  // the strip must not be taken as his.
  put("/ch/12/name", std::string("Vox"));  // Ana's Vox, on B.7
  put("/ch/12/in/conn/grp", std::string("B"));
  put("/ch/12/in/conn/in", 7.0);

  auto got = Assign(svc_, {}, false);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Console, (std::vector<std::string>{"Vox: on Right \u00b7 socket 7, as the console has it"}));
  EXPECT_EQ(Port(1, 0), "B.7");
  EXPECT_EQ(Port(0, 0), "A.1") << "Bo's vox, listed first, is not on Ana's strip: it takes the first free socket";
}

TEST_F(AssignService, FloorplanBasisHandSetAndFresh) {
  Floorplan();
  // Bo set Kick on A.8 by hand.
  ASSERT_EQ(SetPorts(svc_, {{"Bo", {{"Kick", "A.8"}}}}), base::Error{});
  auto [_, err] = venues_->EditFloorplan("", [](floor::Floorplan& fp) -> base::Error {
    // The record has to name the same socket as the band file, since an entry that doesn't match
    // the source's port has no effect. That is why Kick's A.8 is written in both places before the
    // assignment runs.
    setHand(fp, "Trio", "Bo", "Kick", "A.8");
    return {};
  });
  ASSERT_EQ(err, base::Error{});

  // The outer result tells whether the call failed, the inner one whether an assignment was made.
  // A hand-set socket gives success with an empty inner value.
  auto fresh = AssignFresh(svc_);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(*fresh) << "somebody started cabling by hand";

  auto got = Assign(svc_, {}, false);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Basis, "floorplan");
  // Hand names the sources left alone because a person chose their socket. Keys and Vox are still
  // placed around it, on A.1-2 and A.3.
  EXPECT_EQ(got->Hand, (std::vector<std::string>{"Kick"}));
  EXPECT_EQ(Port(1, 0), "A.8");
  EXPECT_EQ(Port(0, 0), "A.3") << "Ana's box is Left";
  EXPECT_FALSE(HandRecord().empty()) << "hand off leaves the record";

  // With Hand set, recorded sockets lose their protection and Kick is planned like any other
  // source. The record must be cleared in the same apply, or it would go on describing a choice
  // that was overruled.
  auto moved = Assign(svc_, {.Hand = true}, false);
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_TRUE(moved->Hand.empty());
  EXPECT_EQ(Port(1, 0), "B.1") << "Bo stands next to Right";
  EXPECT_TRUE(HandRecord().empty()) << "the band's hand-set entries are forgotten";

  // Put Kick back by hand-free means: the quiet assignment moves it again.
  ASSERT_EQ(SetPorts(svc_, {{"Bo", {{"Kick", ""}}}}), base::Error{});
  // The record is empty by now, so the quiet assignment is allowed to act again. Its one move
  // shows that Vox and Keys were already where they belong.
  fresh = AssignFresh(svc_);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(*fresh);
  EXPECT_EQ(MoveWords((*fresh)->Moves),
            (std::vector<std::string>{"Kick: not plugged in \u2192 Right \u00b7 socket 1"}));
}

// In these cases the quiet assignment has nothing to work on. Each must come back as success with
// an empty inner value, so that callers need not treat it as a failure.
TEST_F(AssignService, FreshDoesNothingWithoutBoxesOrFile) {
  auto none = AssignFresh(svc_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no venue list";
  AddHall();
  none = AssignFresh(svc_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "a floorplan without stage boxes";
  svc_.SetBandFile((std::filesystem::path(tmp_.Dir()) / "missing.yaml").string());
  none = AssignFresh(svc_);
  ASSERT_TRUE(none) << "a band file that can't be loaded is not reported";
  EXPECT_FALSE(*none);
}

// The quiet assignment a change of floorplan or band asks for waits while
// the rack is locked, and only a move made is logged, with what asked.
TEST_F(AssignService, QuietAssignmentWaitsForTheRackAndLogsOnlyMoves) {
  Floorplan();
  std::vector<std::string> lines;
  // The sink collects finished log lines in memory, so the test can check both their number and
  // their text.
  auto log = base::NewLogger("info", "text", [&](std::string_view l) {
    lines.emplace_back(l);
    return base::Error();
  });
  bool locked = true;
  // The lambda captures locked by reference, so changing the variable later changes the service's
  // answer without installing a new hook.
  svc_.RackLocked = [&] { return locked; };

  // A null service pointer is accepted and gives a null JSON value, the same answer as when there
  // is nothing to do.
  EXPECT_TRUE(AutoAssign(nullptr, log, "a stage box added").is_null());
  EXPECT_TRUE(AutoAssign(&svc_, log, "a stage box added").is_null()) << "the rack is locked";
  EXPECT_EQ(Port(0, 0), "") << "nothing plugged in while locked";
  EXPECT_TRUE(lines.empty()) << "nothing logged while locked";

  locked = false;
  const base::Json got = AutoAssign(&svc_, log, "a stage box added");
  ASSERT_TRUE(got.is_object()) << got.dump();
  ASSERT_FALSE(got["moves"].empty());
  EXPECT_NE(Port(0, 0), "") << "Vox plugged into a box";
  ASSERT_EQ(lines.size(), 1u);
  // The reason is quoted in the log line because it contains spaces. The expected count comes from
  // the returned moves, so the log and the answer must agree.
  EXPECT_NE(lines[0].find("why=\"a stage box added\" moves=" + std::to_string(got["moves"].size())), std::string::npos)
      << lines[0];

  EXPECT_TRUE(AutoAssign(&svc_, log, "a stage box added").is_null()) << "nothing left to move";
  EXPECT_EQ(lines.size(), 1u) << "a call that moves nothing logs nothing";
}

TEST_F(AssignService, CableRefusalsAndUndo) {
  Floorplan();
  ASSERT_EQ(svc_.Edit([](band::File& f) -> base::Error {
    // Phantom power makes the aux inputs unfit for Vox, which both the refusal below and the
    // skipped move after it depend on.
    f.Musicians[0].Sources[0].Phantom = true;  // Vox
    return {};
  }),
            base::Error{});
  struct Case {
    CableRequest req;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{.Player = "Cleo"}, "Cleo has no inputs in the band file"},
      {{.Player = "ana", .Drop = "nope"}, "that stage box isn't on the floorplan any more"},
      {{.Player = "ana", .Inputs = std::vector<std::string>{"Flute"}}, "Ana has no input called Flute"},
      {{.Player = "ana", .Inputs = std::vector<std::string>{"vox"}, .Drop = "wing-aux"},
       "the WING's aux inputs have no phantom power: choose its mic inputs or a stage box for Vox"},
      {{.Player = "ana", .Ports = std::map<std::string, std::string>{{"Vox", "B17"}}},
       "Vox: \"B17\" isn't an input like A.17"},
  };
  // These are sent as real calls, not previews. The sockets expected further down rely on none of
  // them having plugged anything in.
  for (const Case& c : cases) {
    auto got = Cable(svc_, c.req, false);
    ASSERT_FALSE(got) << c.err;
    EXPECT_EQ(got.error().Message(), c.err);
  }

  // All of Ana's inputs to the aux inputs: Vox (phantom) is left alone, Keys goes.
  auto aux = Cable(svc_, {.Player = "ANA", .Drop = "wing-aux"}, false);
  ASSERT_TRUE(aux) << aux.error().Message();
  // The undo carries the player's name as the band file spells it, not the "ANA" of the request.
  EXPECT_EQ(aux->Undo.Player, "Ana");
  // Naming Vox for the aux inputs was refused above. When the request names no inputs, an unfit
  // one is skipped and the others still move.
  ASSERT_EQ(aux->Moves.size(), 1u);
  EXPECT_EQ(aux->Moves[0].To, "AUX.1-2");
  EXPECT_EQ(HandRecord().at("Trio").at("Ana").at("Keys"), "AUX.1-2") << "a drop picked by a person";

  // Where suggested: only inputs no cable reaches; Vox goes to Left.
  auto sug = Cable(svc_, {.Player = "Ana"}, false);
  ASSERT_TRUE(sug) << sug.error().Message();
  // Keys is already on AUX.1-2, so it is left out, and a request without a drop moves just the
  // unplugged Vox to the box near Ana.
  ASSERT_EQ(sug->Moves.size(), 1u);
  EXPECT_EQ(sug->Moves[0].Input, "Vox");
  EXPECT_EQ(sug->Moves[0].To, "A.1");

  // Vox had no socket: its undo unplugs it again.
  auto back = Cable(svc_, sug->Undo, false);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(Port(0, 0), "");
  // Kick takes A.1: Vox can't be put back there.
  ASSERT_EQ(SetPorts(svc_, {{"Bo", {{"Kick", "A.1"}}}}), base::Error{});
  // A socket given in Ports must be free. Here Kick holds A.1, so the call is refused, whereas
  // MovePorts accepts a shared socket and lists it as a conflict.
  auto refused = Cable(svc_, {.Player = "Ana", .Ports = std::map<std::string, std::string>{{"Vox", "A.1"}}}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "stage box A, input 1 is in use now, so Vox can't go back there");
  // This undo dates from before the other changes and still applies, because it concerns Keys
  // alone.
  auto undoKeys = Cable(svc_, aux->Undo, false);
  ASSERT_TRUE(undoKeys);
  EXPECT_EQ(Port(0, 1), "");
  EXPECT_TRUE(HandRecord().empty()) << "a put-back socket is no longer set by hand";

  // Two inputs to one box in one call: different sockets, the stereo one on
  // the first free odd-even pair, and its words show the pair.
  auto both = Cable(svc_, {.Player = "Ana", .Drop = "left"}, true);
  ASSERT_TRUE(both) << both.error().Message();
  // Kick still holds A.1, so Vox takes A.2. For Keys the pair 1-2 is taken, which leaves 3-4 as
  // the first free one.
  EXPECT_EQ(MoveWords(both->Moves),
            (std::vector<std::string>{"Vox: not plugged in \u2192 Left \u00b7 socket 2",
                                      "Keys: not plugged in \u2192 Left \u00b7 sockets 3 and 4"}));
  EXPECT_EQ(Port(0, 0), "") << "a preview saves nothing";
}

TEST_F(AssignService, MovePorts) {
  Floorplan();
  // Names match in any case and the socket's group letter is put in upper case, so "a.5" comes
  // back as A.5.
  auto preview = MovePorts(svc_, {{"ana", {{"vox", "a.5"}}}}, true);
  ASSERT_TRUE(preview) << preview.error().Message();
  ASSERT_EQ(preview->Moves.size(), 1u);
  EXPECT_EQ(preview->Moves[0].To, "A.5");
  EXPECT_EQ(Port(0, 0), "") << "a preview saves nothing";

  auto moved = MovePorts(svc_, {{"ana", {{"vox", "a.5"}, {"Keys", "A.5"}}}}, false);
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_EQ(moved->Undo, (PortMoves{{"Ana", {{"Vox", ""}, {"Keys", ""}}}}));
  // A conflict is reported but does not stop the save: the stereo Keys is widened from A.5 to
  // A.5-6, stored and recorded as set by hand, although Vox sits on A.5.
  ASSERT_EQ(moved->Conflicts.size(), 1u) << "Keys on A.5-6 shares A.5 with Vox";
  EXPECT_EQ(HandRecord().at("Trio").at("Ana").at("Keys"), "A.5-6");

  // One unknown player refuses the whole request, even though Ana's part is valid on its own.
  auto bad = MovePorts(svc_, {{"Ana", {{"Vox", "A.1"}}}, {"Cleo", {{"Vox", "A.2"}}}}, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "a source to move isn't in the setup any more: look again");
  bad = MovePorts(svc_, {{"Ana", {{"Keys", "A.6"}}}}, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "Keys: the console pairs sockets odd then even: 5 and 6, or 6 and 7");

  // Putting both sources back to no socket also removes their hand entries, so a later assignment
  // is free to place them.
  auto undone = MovePorts(svc_, moved->Undo, false);
  ASSERT_TRUE(undone);
  EXPECT_EQ(Port(0, 0), "");
  EXPECT_EQ(Port(0, 1), "");
  EXPECT_TRUE(HandRecord().empty());
}

// Two people moving different sources at once: the edit lock lets neither
// save over the other's change.
TEST_F(AssignService, ConcurrentMovesKeepBothChanges) {
  constexpr int kRounds = 8;  // the band's boxes have eight sockets
  // Each mover keeps to its own source and its own box, so the two never compete for a socket. A
  // failed assertion in here ends just this lambda, not the test.
  auto mover = [&](std::string who, std::string name, std::string group) {
    for (int i = 1; i <= kRounds; ++i) {
      auto got = MovePorts(svc_, {{who, {{name, group + "." + std::to_string(i)}}}}, false);
      ASSERT_TRUE(got) << got.error().Message();
    }
  };
  std::thread a(mover, "Ana", "Vox", "A");
  std::thread b(mover, "Bo", "Kick", "B");
  // The third thread plans previews while the others save. It has to succeed on whatever state it
  // reads and must not write anything itself.
  std::thread c([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto got = Assign(svc_, {}, true);
      ASSERT_TRUE(got);
    }
  });
  // All threads use the fixture and locals by reference, so they must be joined before the test
  // reads the file or returns.
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(Port(0, 0), "A." + std::to_string(kRounds));
  EXPECT_EQ(Port(1, 0), "B." + std::to_string(kRounds));
}

}  // namespace
}  // namespace tovanel::stage::patch
