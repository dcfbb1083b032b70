/*
 * Checks socket lookup, cable states, the choice of a socket and the group sizes on small
 * floorplans built in memory. CablingBox, CablingPlan, CablingSrc and Wireless make the drops,
 * plans and sources, and most tests run a table or a small lambda over them. The lambdas turn a
 * missing pick into "-", so a failure shows the socket text. Positions and the order of the drops
 * are part of each case, because ties go to the drop stored first.
 */
#include "internal/stage/patch/cabling.h"

#include <gtest/gtest.h>

#include "internal/band/file.h"
#include "internal/stage/patch/socketboxes.h"
#include "internal/stage/refs.h"

namespace tovanel::stage::patch {
namespace {

// The id serves as the label too, so checks on Drop.ID can use the short names given in the plans.
floor::DropPoint CablingBox(std::string id, std::string port, int64_t first, int64_t last, std::optional<floor::Point> at,
                     std::string use = "", std::string model = "SD16") {
  return {.ID = id, .Label = id, .Port = port, .Model = model, .First = first, .Last = last, .At = at, .Use = use};
}

// A wing with a placed console at the middle; its own inputs as drops.
floor::Floorplan CablingPlan(std::vector<floor::DropPoint> drops, bool console = true, bool aux = true) {
  floor::Floorplan fp;
  fp.Drops = std::move(drops);
  std::optional<floor::Point> at;
  // Without console, both the console point and the wing's drops lack a position: nearest then
  // passes over them, and the test sees only its own boxes.
  if (console) {
    fp.Console = floor::ConsolePoint{.Model = "wing", .At = floor::Point{0.5, 0.5}};
    at = floor::Point{0.5, 0.5};
  }
  fp.Wing = {CablingBox("wing", "LCL", 1, 24, at, "", "")};
  fp.Wing[0].Label = "WING";
  // Leaving this drop out gives a console without aux inputs, for which AUX sockets have no
  // carrier.
  if (aux) fp.Wing.push_back(CablingBox("wing-aux", "AUX", 1, 8, at, "", ""));
  return fp;
}

band::Source CablingSrc(std::string name, std::string kind, std::string port = "", bool phantom = false,
                        bool stereo = false) {
  band::Source s;
  s.Name = std::move(name);
  s.Kind = std::move(kind);
  s.Port = std::move(port);
  s.Phantom = phantom;
  s.Stereo = stereo;
  return s;
}

// The kind ends in "mic", which matters to isInstalled and keeps these sources off the aux inputs.
band::Source Wireless(std::string name, std::string port = "") {
  band::Source s = CablingSrc(std::move(name), "vocal-mic", std::move(port));
  s.Wireless = true;
  return s;
}

TEST(Cabling, DropFor) {
  const floor::Floorplan fp =
      CablingPlan({CablingBox("A1", "A", 1, 16, floor::Point{0.1, 0.1}), CablingBox("A1b", "A", 1, 16, floor::Point{0.9, 0.1}),
                   CablingBox("A2", "A", 17, 32, std::nullopt), CablingBox("L", "LCL", 1, 4, std::nullopt)});
  struct Case {
    std::string socket, id;
    int64_t pos;
  };
  const std::vector<Case> cases = {
      {"A.5-6", "A1", 5},  // a pair looks up its first socket
      {"A.6-5", "", 0},    // no numbers
      {"A.21", "A2", 5},   // place on the box, not the channel
      {"A.3", "A1", 3},    // two boxes on the same channels: the one stored first
      {"LCL.2", "L", 2},   // a stored drop before the console's own
      {"LCL.9", "wing", 9}, {"A.40", "", 0}, {"B.1", "", 0}, {"", "", 0},
  };
  for (const Case& c : cases) {
    const DropHit hit = dropFor(fp, c.socket);
    // An empty id in the table stands for a socket no drop carries; the drop and place must then
    // be at their defaults.
    EXPECT_EQ(hit.Found, !c.id.empty()) << c.socket;
    EXPECT_EQ(hit.Drop.ID, c.id) << c.socket;
    EXPECT_EQ(hit.Position, c.pos) << c.socket;
  }
}

TEST(Cabling, States) {
  const floor::Floorplan placed = CablingPlan({CablingBox("A1", "A", 1, 16, floor::Point{0.1, 0.1})});
  // Holds the same stage box as placed and differs only in the console's position, so the LCL.3
  // answer depends on that alone.
  const floor::Floorplan unplaced = CablingPlan({CablingBox("A1", "A", 1, 16, floor::Point{0.1, 0.1})}, false);
  // The console is placed but has no aux drop, so AUX.1 gets past the "place-wing" check and ends
  // as "none".
  const floor::Floorplan rack = CablingPlan({}, true, false);
  struct Case {
    const floor::Floorplan* fp;
    std::string socket, state, drop;
    int64_t pos;
  };
  const std::vector<Case> cases = {
      {&placed, "A.4", "drop", "A1", 4},
      {&placed, "A.30", "none", "", 0},
      {&unplaced, "LCL.3", "place-wing", "", 0},
      {&placed, "LCL.3", "console", "wing", 3},
      {&placed, "LCL.30", "none", "", 0},
      {&rack, "AUX.1", "none", "", 0},
      {&placed, "SC.1", "other", "", 0},
      {&placed, "USB.1", "other", "", 0},
      {&placed, "", "other", "", 0},
  };
  for (const Case& c : cases) {
    const Cabling got = cabling(*c.fp, c.socket);
    EXPECT_EQ(got.State, c.state) << c.socket;
    EXPECT_EQ(got.Drop.ID, c.drop) << c.socket;
    EXPECT_EQ(got.Position, c.pos) << c.socket;
  }
}

// Rank comes before distance: the kick goes to the far stage box although two other boxes stand
// next to the player.
TEST(Cabling, Nearest) {
  // The player stands at 0.85,0.85: next to the receivers and the outputs
  // box, far from the stage inputs.
  const floor::Floorplan fp = CablingPlan({CablingBox("far", "A", 1, 16, floor::Point{0.1, 0.1}),
                                    CablingBox("rx", "B", 1, 8, floor::Point{0.86, 0.86}, "wireless", "SD8"),
                                    CablingBox("out", "C", 1, 8, floor::Point{0.85, 0.85}, "none", "SD8"),
                                    CablingBox("nowhere", "A", 17, 32, std::nullopt)},
                                   false);
  const floor::Point at{0.85, 0.85};
  auto pick = [&](const band::Source& s, const UsedSet& used) {
    auto p = nearest(fp, at, used, s);
    return p ? p->Socket : std::string("-");
  };
  EXPECT_EQ(pick(CablingSrc("Kick", "kick-mic"), {}), "A.1");
  // "out" stands exactly on the player's spot, yet the receivers box wins for a wireless source.
  EXPECT_EQ(pick(Wireless("Vox"), {}), "B.1");
  // The set grows group by group, so each check shows which box comes next once the better ones
  // are full.
  UsedSet full;
  for (int n = 1; n <= 16; ++n) full.insert(socketName("A", n));
  EXPECT_EQ(pick(CablingSrc("Kick", "kick-mic"), full), "B.1") << "then receivers, then outputs only";
  for (int n = 1; n <= 8; ++n) full.insert(socketName("B", n));
  EXPECT_EQ(pick(CablingSrc("Kick", "kick-mic"), full), "C.1");
  // Now all placed boxes are full, while "nowhere" still has A.17 to A.32 free; only its missing
  // position rules it out.
  for (int n = 1; n <= 8; ++n) full.insert(socketName("C", n));
  EXPECT_EQ(pick(CablingSrc("Kick", "kick-mic"), full), "-") << "a box without a position is never offered";

  // The console placed near the player: a line source may take its aux
  // inputs, a mic with phantom power never does.
  const floor::Floorplan desk = CablingPlan({CablingBox("far", "A", 1, 16, floor::Point{0.1, 0.1})});
  UsedSet busy;
  // With all 24 local inputs taken, the aux inputs are the only free sockets at the desk, and the
  // choice is between them and the far box.
  for (int n = 1; n <= 24; ++n) busy.insert(socketName("LCL", n));
  auto at_desk = [&](const band::Source& s) {
    auto p = nearest(desk, floor::Point{0.5, 0.5}, busy, s);
    return p ? p->Socket : std::string("-");
  };
  EXPECT_EQ(at_desk(CablingSrc("Keys", "keyboard", "", false, true)), "AUX.1-2");
  EXPECT_EQ(at_desk(CablingSrc("Vox", "vocal-mic", "", true)), "A.1");
  // The same kind of source as the first check but with phantom power, so the refusal comes from
  // that flag and not from the kind.
  EXPECT_EQ(at_desk(CablingSrc("Keys", "keyboard", "", true)), "A.1") << "phantom power keeps it off the aux inputs";

  // Equal rank and distance: the one stored first.
  const floor::Floorplan twins = CablingPlan(
      {CablingBox("one", "A", 1, 16, floor::Point{0.25, 0.5}), CablingBox("two", "B", 1, 16, floor::Point{0.75, 0.5})}, false);
  // Both boxes are 0.25 to the side of the spot, so neither rank nor distance decides and the
  // stored order does.
  EXPECT_EQ(nearest(twins, floor::Point{0.5, 0.5}, {}, CablingSrc("Kick", "kick-mic"))->Drop.ID, "one");
}

TEST(Cabling, Suggest) {
  // Two receivers drops: "rx1" holds two other wireless sources, "rx2"
  // (nearer) holds one.
  band::File f;
  f.Musicians.push_back(band::Musician{.Name = "Ana"});
  auto& srcs = f.Musicians[0].Sources;
  srcs = {Wireless("Vox", "A.1"),
          Wireless("Vox2", "C.1"),
          Wireless("Vox3", "C.2"),
          Wireless("Vox4", "B.1"),
          CablingSrc("Kick", "kick-mic", "A.5"),
          CablingSrc("Keys", "keyboard", "", false, true)};
  const floor::Floorplan fp = CablingPlan({CablingBox("stage", "A", 1, 16, floor::Point{0.2, 0.2}),
                                    CablingBox("rx2", "B", 1, 8, floor::Point{0.3, 0.3}, "wireless", "SD8"),
                                    CablingBox("rx1", "C", 1, 8, std::nullopt, "wireless", "SD8")},
                                   false);
  // Made after the sources are in place, since the refs point to them; assigning srcs again would
  // leave the pointers dangling. The lambda passes srcs[i] itself for the same reason, so suggest
  // can recognise the source.
  auto refs = SourceRefs(f);
  auto at = [&](size_t i, std::optional<floor::Point> spot) {
    auto p = suggest(fp, refs, srcs[i], spot);
    return p ? p->Socket : std::string("-");
  };
  // Without the source itself, C.1 and C.2 give "rx1" a count of 2 and B.1 gives "rx2" 1. C.3 is
  // the first socket free on "rx1".
  EXPECT_EQ(at(0, floor::Point{0.3, 0.3}), "C.3") << "the receivers drop holding more wins, position or not";
  EXPECT_EQ(at(4, std::nullopt), "-") << "a wired source needs a spot";
  EXPECT_EQ(at(4, floor::Point{0.2, 0.2}), "A.2") << "its own A.5 counts as free, but A.1 is taken and A.2 is first";
  // A.1 is taken, which rules out the pair 1-2 even though A.2 is free, so 3-4 is the first whole
  // pair.
  EXPECT_EQ(at(5, floor::Point{0.2, 0.2}), "A.3-4") << "a stereo source takes an odd-even pair";

  // No receivers drop: wireless sources gather where one already is; with
  // none anywhere, the plain nearest.
  const floor::Floorplan plain = CablingPlan(
      {CablingBox("near", "A", 1, 16, floor::Point{0.3, 0.3}), CablingBox("held", "B", 1, 16, floor::Point{0.9, 0.9})}, false);
  auto onPlain = [&](size_t i, std::optional<floor::Point> spot) {
    auto p = suggest(plain, refs, srcs[i], spot);
    return p ? p->Socket : std::string("-");
  };
  // Vox on A.1 and Vox4 on B.1 count one each, and Vox3 on C.2 counts nowhere because this plan
  // has no box on C. Distance settles the tie, and A.2 follows the taken A.1.
  EXPECT_EQ(onPlain(1, floor::Point{0.3, 0.3}), "A.2") << "both hold one receiver: the nearer";
  // From the other corner the same tie goes to "held", where B.1 is taken.
  EXPECT_EQ(onPlain(1, floor::Point{0.9, 0.9}), "B.2");
  band::File g;
  g.Musicians.push_back(band::Musician{.Name = "Bo", .Sources = {Wireless("Solo")}});
  auto grefs = SourceRefs(g);
  // No other wireless source exists, so neither wireless pass finds a drop and nearest decides.
  auto p = suggest(plain, grefs, g.Musicians[0].Sources[0], floor::Point{0.3, 0.3});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Socket, "A.1");
  // A source already on A.5 can be suggested A.5 again.
  band::File h;
  // The source already sits on A.1, the first socket of the nearest box; it gets that socket again
  // only because its own are left out of the used set.
  h.Musicians.push_back(band::Musician{.Name = "Cy", .Sources = {CablingSrc("Kick", "kick-mic", "A.1")}});
  auto hrefs = SourceRefs(h);
  EXPECT_EQ(suggest(plain, hrefs, h.Musicians[0].Sources[0], floor::Point{0.3, 0.3})->Socket, "A.1");
}

TEST(Cabling, NoCableAndInstalled) {
  band::Source usbWired = CablingSrc("Track", "playback", "USB.1");
  // A USB port with Wireless set to false is expected to need a cable.
  usbWired.Wireless = false;
  band::Source notes = CablingSrc("Vox", "vocal-mic", "A.1");
  // The word stands only in the notes and the Wireless flag isn't set, yet noCable is expected to
  // hold.
  notes.Notes = "Wireless handheld";
  band::Source handheld = CablingSrc("Vox", "vocal-mic", "A.1");
  handheld.Wireless = true;
  band::Source keys = CablingSrc("Keys", "keyboard", "A.1");
  keys.Wireless = true;
  band::Source pack = CablingSrc("Sax", "sax", "A.1");
  pack.Wireless = true;
  pack.Mic = "Wireless clip-on";
  EXPECT_FALSE(noCable("guitar", usbWired));
  EXPECT_TRUE(noCable("playback", CablingSrc("Track", "playback", "LCL.1")));
  EXPECT_FALSE(noCable("keys", CablingSrc("DI", "di", "LCL.1")));
  EXPECT_TRUE(noCable("keys", CablingSrc("Card", "di", "CRD.1")));
  EXPECT_TRUE(noCable("vocals", notes));
  // These three separate the rules of isInstalled: the handheld fails on its "mic" kind, the keys
  // pass, and the sax, whose kind isn't a mic, fails on the "Wireless" in its Mic text.
  EXPECT_FALSE(isInstalled("vocals", handheld));
  EXPECT_TRUE(isInstalled("keys", keys));
  EXPECT_FALSE(isInstalled("sax", pack));

  const floor::Floorplan fp = CablingPlan({CablingBox("A1", "A", 1, 16, floor::Point{0.1, 0.1})});
  EXPECT_TRUE(uncabled(fp, ""));
  // Text that is no socket name isn't reported as uncabled; only empty text is.
  EXPECT_FALSE(uncabled(fp, "nonsense"));
  // The box ends at channel 16, so A.20 has no carrier.
  EXPECT_TRUE(uncabled(fp, "A.20"));
  EXPECT_FALSE(uncabled(fp, "A.2"));
}

TEST(Cabling, GroupSize) {
  band::File f;
  // A 16-input box on A; none on B (boxes only on a floorplan size nothing).
  f.StageBoxes = {band::StageBox{.Port = "a", .Model = "SD16"}};
  EXPECT_EQ(groupSize(f, "LCL"), 24);
  EXPECT_EQ(groupSize(f, "AUX"), 8);
  EXPECT_EQ(groupSize(f, "USB"), 48);
  // The stored box has a lower-case port and no last channel, so 16 also shows that File::Boxes()
  // supplies both.
  EXPECT_EQ(groupSize(f, "A"), 16);
  // No box is on B, so the fallback of 48 applies; the groups below have no size at all and give
  // 0.
  EXPECT_EQ(groupSize(f, "B"), 48);
  EXPECT_EQ(groupSize(f, "SC"), 0);
  EXPECT_EQ(groupSize(f, "X"), 0);
}

}  // namespace
}  // namespace tovanel::stage::patch
