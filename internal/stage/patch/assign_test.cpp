/*
 * Checks the planning rules on floorplans and bands built in memory, without a service or a file
 * on disk. A Trial holds one band with its player positions and kept names, hands them to the
 * planner and turns the answer into a map from source name to socket. The expected sockets follow
 * from box positions, from the order of sources and from what is already taken. The later tests
 * cover the helpers around the planner: the words for a move, the hand-set record, the match
 * between source names and console strips, and the reading of sockets typed as text.
 */
#include "internal/stage/patch/assign.h"

#include <gtest/gtest.h>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/stage/refs.h"

namespace tovanel::stage::patch {
namespace {

// The ID doubles as the label, so the expected words can name a box by its ID. An empty use means
// stage inputs, "wireless" means receivers and "none" means outputs only.
floor::DropPoint AssignBox(std::string id, std::string port, int64_t first, int64_t last, std::optional<floor::Point> at,
                    std::string use = "", std::string model = "SD8") {
  return {.ID = id, .Label = id, .Port = port, .Model = model, .First = first, .Last = last, .At = at, .Use = use};
}

// A1 and A2 at the back corners, receivers at the front, an outputs-only
// box in the middle of the back; the console's own inputs where it stands.
floor::Floorplan Stage(std::optional<floor::Point> console = std::nullopt, bool aux = true) {
  // The order of the drops matters: equal distances fall to the earlier box, and the wireless test
  // reaches the receivers box by its index 2.
  floor::Floorplan fp;
  fp.Drops = std::vector<floor::DropPoint>{
      AssignBox("A1", "A", 1, 8, floor::Point{0.25, 0.25}), AssignBox("A2", "A", 9, 16, floor::Point{0.75, 0.25}),
      AssignBox("RX", "B", 1, 8, floor::Point{0.5, 0.75}, "wireless"), AssignBox("OUT", "C", 1, 8, floor::Point{0.5, 0.25}, "none")};
  // The console's inputs live in their own list, apart from the drops. Without a console position
  // they have no place on the stage and rank after the boxes that have one.
  fp.Wing = {AssignBox("wing", "LCL", 1, 24, console, "", "")};
  fp.Wing[0].Label = "WING";
  if (aux) {
    fp.Wing.push_back(AssignBox("wing-aux", "AUX", 1, 8, console, "", ""));
    fp.Wing[1].Label = "WING";
  }
  return fp;
}

// Channel 0 stands for no channel, and an empty port for not plugged in.
band::Source AssignSrc(std::string name, std::string port = "", int64_t channel = 0, std::string kind = "di") {
  band::Source s;
  s.Name = std::move(name);
  s.Port = std::move(port);
  s.Channel = channel;
  s.Kind = std::move(kind);
  return s;
}
// Takes and returns the source by value, like Radio below, so the calls can be nested inside the
// initialiser lists of the test cases.
band::Source Stereo(band::Source s) {
  s.Stereo = true;
  return s;
}
band::Source Radio(band::Source s) {
  s.Wireless = true;
  return s;
}

// One planning run. The fields above the plan are input, to be filled before Go; plan and ports
// are its output. Sources are looked up by name, so names must be unique within a trial.
struct Trial {
  band::File file;
  std::map<std::string, floor::Point> spots;
  std::set<std::string> keep;                  // names kept by the keep rule
  std::map<std::string, std::string> console;  // name → the console's socket
  bool moveHand = false;
  std::string basis = "floorplan";

  AssignPlan plan;
  std::map<std::string, std::string> ports;  // name → planned socket

  // Builds the references afresh on each call, so sources added after With are included. The plan
  // is keyed by source pointer, and the loop at the end translates that to names. It adds to ports
  // without clearing it, so a second run on the same trial needs a clear first.
  Trial& Go(const floor::Floorplan& fp) {
    std::vector<SrcRef> refs = SourceRefs(file);
    auto k = [&](const SrcRef& r) { return keep.contains(r.Src->Name); };
    auto c = [&](const SrcRef& r) {
      auto it = console.find(r.Src->Name);
      // An empty string tells the planner that the console has no socket for this source.
      return it == console.end() ? std::string() : it->second;
    };
    plan = planAssignWith(basis, fp, refs, &spots, k, moveHand, c);
    for (const SrcRef& r : refs) {
      if (auto it = plan.Ports.find(r.Src); it != plan.Ports.end()) ports[r.Src->Name] = it->second;
    }
    return *this;
  }
};

Trial With(std::vector<std::pair<std::string, std::vector<band::Source>>> people) {
  Trial r;
  r.file.Band = "Trio";
  for (auto& [who, srcs] : people) r.file.Musicians.push_back(band::Musician{.Name = who, .Sources = srcs});
  return r;
}

// The card, USB and free-text sockets lie outside what the planner manages, so they get no entry
// in the plan at all. The lookups use contains because indexing the map would create the entry.
TEST(AssignPlan, FixedSocketsStay) {
  Trial r = With(
      {{"Ana",
        {AssignSrc("Card", "SC.3"), AssignSrc("Usb", "USB.1-2"), AssignSrc("Odd", "front left"), AssignSrc("Vox")}}});
  r.file.Musicians[0].Sources.push_back(AssignSrc("Guit", "A.1"));
  r.spots = {{"Ana", {0.25, 0.25}}};
  r.keep = {"Guit"};
  r.Go(Stage());
  EXPECT_FALSE(r.ports.contains("Card"));
  EXPECT_FALSE(r.ports.contains("Usb"));
  EXPECT_FALSE(r.ports.contains("Odd"));
  // Guit comes after Vox in band order and still keeps A.1, so kept sockets are reserved before
  // any source is placed.
  EXPECT_EQ(r.ports["Vox"], "A.2") << "A.1 stays with the hand-set source";
  EXPECT_EQ(r.plan.Hand, (std::vector<std::string>{"Guit"}));

  r.moveHand = true;
  // Without this, sockets of the first run would remain and could hide a source missing from the
  // second plan.
  r.ports.clear();
  r.Go(Stage());
  EXPECT_TRUE(r.plan.Hand.empty());
  // With moveHand set, the keep rule no longer protects Guit, so it is planned and appears in
  // ports. Its socket is on the box nearest to Ana, so it has no reason to move.
  EXPECT_EQ(r.ports["Guit"], "A.1") << "a source already on its best box stays";
  EXPECT_EQ(r.ports["Vox"], "A.2");
}

TEST(AssignPlan, ConsoleRule) {
  Trial r = With({{"Ana", {AssignSrc("Kick", "A.7"), AssignSrc("Vox", "A.3", 2)}}});
  r.spots = {{"Ana", {0.25, 0.25}}};
  r.console = {{"Vox", "A.7"}};
  r.Go(Stage());
  // The console's socket is settled before anything is placed, so Vox
  // gets A.7 and Kick, first in band order, moves.
  EXPECT_EQ(r.ports["Vox"], "A.7");
  EXPECT_EQ(r.plan.OnConsole.size(), 1u);
  // Kick loses A.7 to Vox and is placed again from the start of its nearest box. Both sources
  // changed socket, so nothing counts as kept.
  EXPECT_EQ(r.ports["Kick"], "A.1");
  EXPECT_EQ(r.plan.Kept, 0);

  // A.7 taken by a fixed source earlier in band order: the rule is ignored.
  Trial t = With({{"Ana", {AssignSrc("Kick", "A.7"), AssignSrc("Vox", "A.3", 2)}}});
  t.spots = r.spots;
  // Keeping Kick makes A.7 unavailable. Vox then falls back to normal planning, and since A.3 is
  // already on its best box it stays there.
  t.keep = {"Kick"};
  t.console = {{"Vox", "A.7"}};
  t.Go(Stage());
  EXPECT_TRUE(t.plan.OnConsole.empty());
  EXPECT_EQ(t.ports["Vox"], "A.3");
}

TEST(AssignPlan, OrderAndFit) {
  struct Case {
    std::string what;
    std::vector<band::Source> srcs;
    std::map<std::string, std::string> want;
    std::vector<std::string> full;
    int64_t kept;
  };
  // Only A1's eight sockets are near: seven of them taken by fixed sources.
  std::vector<band::Source> busy;
  // Fixed1 to Fixed7 hold A.1 to A.7, which leaves A.8 as the last free socket on A1. What doesn't
  // fit spills to A2 from A.9 on. The outputs-only box stands nearer to Ana than A2 but is passed
  // over.
  for (int n = 1; n <= 7; ++n) busy.push_back(AssignSrc("Fixed" + std::to_string(n), "A." + std::to_string(n)));
  auto plus = [&](std::vector<band::Source> more) {
    std::vector<band::Source> all = busy;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // In the first case Three gets A.8, Five A.9 and None A.10, although the band lists them the
  // other way round. In the stereo cases Keys is already on its best box and moves all the same,
  // because a pair must start on an odd socket and cover two.
  const std::vector<Case> cases = {
      {"channel 3 before 5 before none",
       plus({AssignSrc("None"), AssignSrc("Five", "", 5), AssignSrc("Three", "", 3)}),
       {{"Three", "A.8"}, {"Five", "A.9"}, {"None", "A.10"}},
       {},
       0},
      {"a source already on a free socket of its best box stays, even before the order",
       plus({AssignSrc("Three", "", 3), AssignSrc("Sits", "A.8", 9)}),
       {{"Sits", "A.8"}, {"Three", "A.9"}},
       {},
       1},
      {"a source on its second-best box moves when the best has room",
       {AssignSrc("Far", "A.12")},
       {{"Far", "A.1"}},
       {},
       0},
      {"and keeps its socket when the best is full",
       plus({AssignSrc("Eight", "A.8"), AssignSrc("Far", "A.12")}),
       {{"Far", "A.12"}},
       {},
       1},
      {"a stereo source on an even start moves to a pair",
       {Stereo(AssignSrc("Keys", "A.6-7"))},
       {{"Keys", "A.1-2"}},
       {},
       0},
      {"a stereo source on one socket moves to a pair", {Stereo(AssignSrc("Keys", "A.3"))}, {{"Keys", "A.1-2"}}, {}, 0},
  };
  for (const Case& c : cases) {
    Trial r = With({{"Ana", c.srcs}});
    // One keep set serves all cases; a name that a case doesn't contain has no effect. Sources
    // kept this way are not part of the Kept count, which is why the cases expect 0 or 1.
    r.keep = {"Fixed1", "Fixed2", "Fixed3", "Fixed4", "Fixed5", "Fixed6", "Fixed7", "Eight"};
    r.spots = {{"Ana", {0.25, 0.25}}};
    r.Go(Stage());
    // Indexing gives an empty string for a source the plan left out, so a missing entry shows up
    // as a mismatch here.
    for (const auto& [name, port] : c.want) EXPECT_EQ(r.ports[name], port) << c.what << ": " << name;
    EXPECT_EQ(r.plan.Full, c.full) << c.what;
    EXPECT_EQ(r.plan.Kept, c.kept) << c.what;
  }
}

TEST(AssignPlan, MoreSourcesThanSockets) {
  // The console basis of a rack without aux inputs: 24 local inputs.
  Trial r = With({{"Ana", {}}});
  for (int n = 1; n <= 26; ++n) r.file.Musicians[0].Sources.push_back(AssignSrc("In" + std::to_string(n)));
  r.file.Musicians[0].Sources.push_back(Stereo(AssignSrc("Pair")));
  r.basis = "console";
  floor::Floorplan fp;
  // The drop list is present but empty: this basis has no stage boxes, just the console's own
  // inputs.
  fp.Drops.emplace();
  fp.Wing = {AssignBox("wing", "LCL", 1, 24, std::nullopt, "", "")};
  r.Go(fp);
  EXPECT_EQ(r.ports["In1"], "LCL.1");
  EXPECT_EQ(r.ports["In24"], "LCL.24");
  // In1 to In24 use up the 24 inputs. The two mono sources and the pair that remain are reported
  // by name and get no socket.
  EXPECT_EQ(r.plan.Full, (std::vector<std::string>{"In25", "In26", "Pair"}));
  EXPECT_TRUE(r.plan.Unplaced.empty()) << "only a floorplan basis has players to place";

  // The console basis with aux inputs: line sources fill AUX after LCL.
  Trial a = With({{"Ana", {AssignSrc("Keys", "", 0, "keyboard"), AssignSrc("Mic", "", 0, "vocal-mic")}}});
  a.basis = "console";
  fp.Wing.push_back(AssignBox("wing-aux", "AUX", 1, 8, std::nullopt, "", ""));
  for (int n = 1; n <= 24; ++n)
    a.file.Musicians[0].Sources.push_back(AssignSrc("Held" + std::to_string(n), "LCL." + std::to_string(n)));
  // The held sources are listed after Keys and Mic but still reserve all of LCL, so just the aux
  // inputs are left to place on.
  for (int n = 1; n <= 24; ++n) a.keep.insert("Held" + std::to_string(n));
  a.Go(fp);
  EXPECT_EQ(a.ports["Keys"], "AUX.1");
  EXPECT_EQ(a.plan.Full, (std::vector<std::string>{"Mic"})) << "a mic never goes on the aux inputs";
}

TEST(AssignPlan, UnplacedPlayersAndConsoleDistance) {
  // Bo has no spot: named once, keeps sockets that fit on a stage-input box.
  Trial r = With(
      {{"Ana", {AssignSrc("Kick")}}, {"Bo", {AssignSrc("Bass", "A.12"), AssignSrc("Gtr", "C.2"), AssignSrc("Vox")}}});
  r.spots = {{"Ana", {0.5, 0.5}}};
  // The console stands 0.05 away from Ana while the nearest stage-input box is much further, so
  // its inputs win for Kick. Bo has no position, so distance plays no part for his sources.
  r.Go(Stage(floor::Point{0.5, 0.55}));
  EXPECT_EQ(r.plan.Unplaced, (std::vector<std::string>{"Bo"}));
  // A.12 is on a stage-input box and fits, so Bass stays. Gtr has to leave C.2 and takes A.1, and
  // Vox follows on A.2.
  EXPECT_EQ(r.ports["Bass"], "A.12");
  EXPECT_EQ(r.ports["Gtr"], "A.1") << "C is an outputs box: the first box with room in candidate order";
  EXPECT_EQ(r.ports["Vox"], "A.2");
  EXPECT_EQ(r.ports["Kick"], "LCL.1") << "the console stands next to Ana";

  // The console not placed: its inputs come after every positioned box.
  Trial n = With({{"Ana", {AssignSrc("Kick")}}});
  n.spots = {{"Ana", {0.5, 0.5}}};
  n.Go(Stage());
  // A1 and A2 are equally far from Ana, so the earlier one wins. The receivers and outputs boxes
  // stand nearer but are not meant for a wired source.
  EXPECT_EQ(n.ports["Kick"], "A.1");
}

TEST(AssignPlan, WirelessAndFallback) {
  struct Case {
    std::string what;
    floor::Floorplan fp;
    std::vector<std::pair<std::string, std::vector<band::Source>>> people;
    std::map<std::string, std::string> want;
    std::vector<std::string> fallback;
  };
  floor::Floorplan two = Stage();
  // Box C.9-16 has two wireless sources on it in the first case and B has one, so the added box
  // becomes the place to gather although it comes last in the list.
  two.Drops->push_back(AssignBox("RX2", "C", 9, 16, floor::Point{0.5, 0.8}, "wireless"));
  floor::Floorplan none = Stage();
  none.Drops->erase(none.Drops->begin() + 2);  // no receivers drop
  floor::Floorplan fullRx = Stage();
  (*fullRx.Drops)[2].Last = 1;  // one receiver socket
  (*fullRx.Drops)[2].Model = "SD8";
  // Wireless sources are gathered on one box rather than placed near their own player. In the
  // second case Vox on A.10 draws Sax to A.9. In the third Ana, the first wireless player, stands
  // at A2, so Sax gets A.10 although Bo stands at A1.
  const std::vector<Case> cases = {
      {"the receivers drop holding more comes first",
       two,
       {{"Ana", {Radio(AssignSrc("Vox", "C.9")), Radio(AssignSrc("Vox2", "C.10")), Radio(AssignSrc("Vox3"))}},
        {"Bo", {Radio(AssignSrc("Sax", "B.1")), Radio(AssignSrc("Sax2"))}}},
       // Sax leaves the receivers drop holding fewer for the one holding more.
       {{"Vox", "C.9"}, {"Vox3", "C.11"}, {"Sax", "C.12"}, {"Sax2", "C.13"}},
       {}},
      {"no receivers drop: gather where a wireless source is",
       none,
       {{"Ana", {Radio(AssignSrc("Vox", "A.10"))}}, {"Bo", {Radio(AssignSrc("Sax"))}}},
       {{"Sax", "A.9"}},
       {}},
      {"no receivers drop, none held: near the first wireless player",
       none,
       {{"Ana", {Radio(AssignSrc("Vox"))}}, {"Bo", {Radio(AssignSrc("Sax"))}}},
       {{"Vox", "A.9"}, {"Sax", "A.10"}},
       {}},
      {"a wireless source on a receivers drop gives no line",
       fullRx,
       {{"Ana", {Radio(AssignSrc("Vox"))}}},
       {{"Vox", "B.1"}},
       {}},
  };
  for (const Case& c : cases) {
    Trial r = With(c.people);
    // Ana and Bo stand at opposite back corners, so a plan that followed each player's own
    // position would give different sockets from the ones expected.
    r.spots = {{"Ana", {0.75, 0.25}}, {"Bo", {0.25, 0.25}}};
    r.Go(c.fp);
    for (const auto& [name, port] : c.want) EXPECT_EQ(r.ports[name], port) << c.what << ": " << name;
    EXPECT_EQ(r.plan.Fallback, c.fallback) << c.what;
  }

  // Fallback lines: with no stage-input box, a wired source lands on the
  // receivers before the outputs box; the receivers full, the wireless
  // ones go on "none".
  floor::Floorplan small;
  // With one receiver socket and no stage-input box, Kick takes B.1 and both wireless sources end
  // up on C. A wired source on receivers gives a fallback line, and so does a source on an
  // outputs-only box.
  small.Drops = std::vector<floor::DropPoint>{AssignBox("RX", "B", 1, 1, floor::Point{0.5, 0.5}, "wireless"),
                                       AssignBox("OUT", "C", 1, 8, floor::Point{0.5, 0.5}, "none")};
  Trial f = With({{"Ana", {AssignSrc("Kick"), Radio(AssignSrc("Vox")), Radio(AssignSrc("Vox2"))}}});
  f.spots = {{"Ana", {0.5, 0.5}}};
  f.Go(small);
  EXPECT_EQ(f.ports["Kick"], "B.1");
  EXPECT_EQ(f.plan.Fallback, (std::vector<std::string>{"Kick on RX (receivers)", "Vox on OUT (outputs only)",
                                                       "Vox2 on OUT (outputs only)"}));
}

TEST(AssignPlan, TwoHandSetOnOneSocketBothStay) {
  Trial r = With({{"Ana", {AssignSrc("Kick", "A.1"), AssignSrc("Snare", "A.1")}}});
  r.keep = {"Kick", "Snare"};
  r.Go(Stage());
  // Kept sources are listed in Hand and get no entry in the plan. A clash between two of them is
  // therefore left as it is, with neither one moved.
  EXPECT_TRUE(r.ports.empty());
  EXPECT_EQ(r.plan.Hand, (std::vector<std::string>{"Kick", "Snare"}));
}

TEST(AssignWords, MovesAndConsole) {
  floor::Floorplan fp = Stage();
  // The second socket in the words comes from the source being stereo, as the text passed in is
  // just A.5. An empty socket on either side reads as not plugged in.
  EXPECT_EQ(moveWords(fp, Stereo(AssignSrc("Keys")), "", "A.5"),
            "Keys: not plugged in \u2192 A1 \u00b7 sockets 5 and 6");
  EXPECT_EQ(moveWords(fp, AssignSrc("Kick"), "A.1", "LCL.3"), "Kick: A1 \u00b7 socket 1 \u2192 WING \u00b7 input 3");
  EXPECT_EQ(moveWords(fp, AssignSrc("Kick"), "A.1", ""), "Kick: A1 \u00b7 socket 1 \u2192 not plugged in");
  EXPECT_EQ(consoleWords(fp, AssignSrc("Kick"), "B.7"), "Kick: on RX \u00b7 socket 7, as the console has it");

  setHand(fp, "Trio", "Ana", "Kick", "A.1");
  setHand(fp, "Trio", "Ana", "Vox", "A.2");
  EXPECT_TRUE(setByHand(fp, "Trio", "Ana", AssignSrc("Kick", "A.1")));
  EXPECT_FALSE(setByHand(fp, "Trio", "Ana", AssignSrc("Kick", "A.3")))
      << "an entry that no longer matches has no effect";
  // An empty socket removes the entry. Vox is still recorded afterwards, so the tables for Ana and
  // Trio stay until the next call removes that too.
  setHand(fp, "Trio", "Ana", "Kick", "");
  EXPECT_EQ(fp.Hand.at("Trio").at("Ana").size(), 1u);
  setHand(fp, "Trio", "Ana", "Vox", "");
  EXPECT_TRUE(fp.Hand.empty()) << "emptied tables go too";
}

TEST(AssignWords, NamedChannel) {
  assistant::Model m = assistant::Build(assistant::Values{
      {"/ch/2/name", std::string(" kick ")},
      {"/ch/5/name", std::string("Kick 2")},
      {"/ch/7/name", std::string("")},
      {"/ch/7/in/conn/grp", std::string("A")},
      {"/ch/7/in/conn/in", 3.0},
      {"/io/in/A/3/name", std::string("SNARE")},
  });
  // The strip name is trimmed and compared in any case, but as a whole, so "Kick 2" does not
  // match. The third argument is the source's own channel, with 0 for none.
  EXPECT_EQ(namedChannel(m, "Kick", 0), 2);
  EXPECT_EQ(namedChannel(m, "Kick", 5), 2) << "channel 5 is Kick 2";
  EXPECT_EQ(namedChannel(m, "Snare", 0), 7) << "no name: its input's name";
  EXPECT_EQ(namedChannel(m, "Tom", 0), 0);
  // An empty name matches nothing, neither the channel passed in nor strip 7 with its empty name.
  EXPECT_EQ(namedChannel(m, "", 2), 0);
  // The last argument says that more than one source has this name. A match then counts just on
  // the source's own channel, and the search for the first strip of that name is not used.
  EXPECT_EQ(namedChannel(m, "Kick", 2, true), 2) << "a shared name on the source's own channel";
  EXPECT_EQ(namedChannel(m, "Kick", 5, true), 0) << "a shared name: the first Kick may be the other's";
  EXPECT_EQ(namedChannel(m, "Kick", 0, true), 0);
}

TEST(MovePorts, CheckPort) {
  band::File f;
  // Port A has a box of 16 inputs, so A.17 is refused. Port B has no box in the file and is
  // checked against 48 instead.
  f.StageBoxes = {band::StageBox{.Port = "A", .Model = "SD16"}};
  struct Case {
    // An empty err marks a case that must succeed. want can't serve for that, because empty text
    // is valid and gives an empty socket.
    std::string text;
    bool stereo;
    std::string want, err;
  };
  const std::vector<Case> cases = {
      {"a.5", false, "A.5", ""},
      {" A . 5 ", false, "A.5", ""},
      {"", false, "", ""},
      {"A.5", true, "A.5-6", ""},
      {"A.6", true, "", "the console pairs sockets odd then even: 5 and 6, or 6 and 7"},
      {"A.5-7", false, "", "a stereo pair is two sockets side by side, like 5 and 6"},
      {"A.5-6", false, "A.5-6", ""},
      {"LCL.25", false, "", "console input 25 isn't on this console"},
      {"LCL.12", false, "LCL.12", ""},
      {"USB.47", true, "USB.47-48", ""},
      {"USB.49", false, "", "USB audio channel 49 isn't on this console"},
      {"A.17", false, "", "stage box A, input 17 isn't on this console"},
      {"B.48", false, "B.48", ""},
      {"B.49", false, "", "stage box B, input 49 isn't on this console"},
      {"SC.3", false, "SC.3", ""},
      {"B17", false, "", "\"B17\" isn't a socket like A.5, or A.5-6 for a pair"},
  };
  for (const Case& c : cases) {
    // With the stereo flag a single odd socket is widened to a pair, so A.5 becomes A.5-6. A pair
    // written out in full stays a pair even without the flag.
    auto got = checkPort(f, c.text, c.stereo);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Message(), c.err) << c.text;
    }
  }
  // Entries are trimmed, empty ones dropped and repeats in any case removed, keeping the first
  // spelling. A list with nothing left becomes no value rather than an empty list.
  EXPECT_EQ(cleanBuses({" Vox ", "vox", "", "Keys"}), (std::vector<std::string>{"Vox", "Keys"}));
  EXPECT_EQ(cleanBuses({" ", ""}), std::nullopt);
}

}  // namespace
}  // namespace tovanel::stage::patch
