/*
 * Exercises the builder end to end through Build, and its helpers NextInput, Place and ShortNames
 * on their own. Tests make player lists with P, then go through ErrOf when a check should fail or
 * MustBuild when a file should come out. Ports turns a built file into a channel-ordered list, so
 * patching can be checked without regard to which musician owns a source. Larger sets of cases are
 * tables whose rows hold the input and the exact expected result, so a changed message, name or
 * distance shows up here.
 */
#include "internal/library/build.h"

#include <gtest/gtest.h>

namespace tovanel::library {
namespace {

// Leaving out the trailing arguments gives a player with no instruments, no sings and no monitor
// choice, which is the state Build's defaults act on. Each id becomes a Part with its other member
// empty.
Player P(std::string name, std::vector<std::string> ids = {}, std::string sings = "", std::string monitor = "") {
  Player p;
  p.Name = std::move(name);
  for (auto& id : ids) p.Instruments.push_back(Part{std::move(id), {}});
  p.Sings = std::move(sings);
  p.Monitor = std::move(monitor);
  return p;
}

// Takes the list by value because Build writes cleaned players back, so a table row stays as
// written.
std::string ErrOf(std::string_view band, std::vector<Player> players, const BuildOptions& opts = {}) {
  Built b = Build(band, players, opts);
  EXPECT_FALSE(b.File.has_value());
  return b.Err.Message();
}

// Takes the list by reference so a test can look at what Build wrote back into it. Validate's
// findings count as a failure too, not just a missing file.
band::File MustBuild(std::string_view band, std::vector<Player>& players, const BuildOptions& opts = {}) {
  Built b = Build(band, players, opts);
  EXPECT_FALSE(b.Err) << b.Err.Message();
  // GoogleTest's ASSERT macros need a function returning void, so the failure is recorded with
  // EXPECT above and an empty file is returned.
  if (!b.File) return {};
  return *b.File;
}

// Every source of the file by channel: name and port.
std::vector<std::pair<std::string, std::string>> Ports(const band::File& f) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : f.Musicians) {
    for (const auto& s : m.Sources) {
      // Musicians are visited in file order, not channel order, so the list grows to the highest
      // channel met so far. A channel nobody uses stays a pair of empty strings.
      if (out.size() < static_cast<size_t>(s.Channel)) out.resize(static_cast<size_t>(s.Channel));
      // Channels count from 1, so channel 1 lands at index 0. A stereo source has one channel and
      // so one entry, with both inputs in its port text.
      out[static_cast<size_t>(s.Channel - 1)] = {s.Name, s.Port};
    }
  }
  return out;
}

// Where a row breaks two rules, the wanted message shows which check runs first: a blank band name
// beats an empty list, and 25 players beats the nameless player among them. Other rows pin that
// player numbers count from 1, that sings and monitor are case-sensitive, and that duplicate names
// are found after trimming and without regard to case, the message using the later spelling.
TEST(Build, ChecksInOrder) {
  std::vector<Player> many(25, P("X", {"guitar"}));
  many[3].Name = "";
  struct Case {
    std::string band;
    std::vector<Player> players;
    std::string want;
  };
  const Case cases[] = {
      {"   ", {}, "give the band a name"},
      {"B", {}, "add at least one player"},
      {"B", many, "a band of up to 24 players"},
      {"B", {P("A", {"bass"}), P("C", {"keys"}), P(" \t ", {"guitar"})}, "player 3 needs a name"},
      {"B", {P("Ann", {}, "Lead")}, "Ann: sings should be lead, backing or empty"},
      {"B", {P("Ann", {}, "", "IEM")}, "Ann: monitor should be iem, wedge or none"},
      {"B", {P("Ann", {"bass"}), P(" ann ", {"guitar"})}, "two players are called ann: give one a different name"},
      {"B", {P("Ann", {"kazoo"})}, "Ann: \"kazoo\" isn't an instrument the library knows"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrOf(c.band, c.players), c.want) << c.want;
}

TEST(Build, ALoneSingerIsWrittenBackAsLead) {
  std::vector<Player> players{P("  Mia Moss  ")};
  band::File f = MustBuild(" Solo ", players);
  EXPECT_EQ(players[0].Name, "Mia Moss");
  EXPECT_EQ(players[0].Sings, "lead");
  EXPECT_EQ(f.Band, "Solo");
  ASSERT_EQ(f.Musicians.size(), 1u);
  const auto& m = f.Musicians[0];
  EXPECT_EQ(m.Role, "vocals");
  ASSERT_EQ(m.Sources.size(), 1u);
  EXPECT_EQ(m.Sources[0].Name, "Mia.VOX");
  EXPECT_EQ(m.Sources[0].Mic, "SM58");
  EXPECT_EQ(m.Sources[0].Stand, "boom");
  EXPECT_EQ(m.Sources[0].Port, "A.1");
  EXPECT_EQ(m.Monitor->Type, "iem");
  EXPECT_EQ(m.Monitor->Mix, "Mia.IEM");
  ASSERT_TRUE(f.Mix->Vocals);
  EXPECT_EQ(f.Mix->Vocals->Lead, "Mia Moss");
  EXPECT_EQ(f.Mix->Boost->Bus, "BOOST");
  EXPECT_EQ(f.Mix->Boost->DB, 3);
  // The backing-vocal group is present even though nobody here sings backing.
  EXPECT_EQ(f.Mix->Groups, std::vector<std::string>{"VOX.BGV"});
}

TEST(Build, RepeatedSourcesAndKits) {
  std::vector<Player> players{P("Gus Gray", {"guitar", "guitar", "guitar"}), P("Dee", {"drums"})};
  band::File f = MustBuild("B", players);
  std::vector<std::string> names;
  for (const auto& s : f.Musicians[0].Sources) names.push_back(s.Name);
  // The first of several like sources keeps the bare name and numbering starts at 2.
  EXPECT_EQ(names, (std::vector<std::string>{"Gus.GTR", "Gus.GTR2", "Gus.GTR3"}));
  EXPECT_EQ(f.Musicians[1].Sources[0].Name, "Kick");
  EXPECT_EQ(f.Musicians[1].Riser, "2.4 x 2.4 m, 40 cm");
  // Drums come first in channel order.
  EXPECT_EQ(f.Musicians[1].Sources[0].Channel, 1);

  // With one drummer the kit's sources have plain names such as Kick. With two, each gets its
  // player's short name in front, since both kits would otherwise share names.
  std::vector<Player> two{P("Dee", {"drums"}), P("Ray", {"drums-lr"})};
  band::File kits = MustBuild("B", two);
  EXPECT_EQ(kits.Musicians[0].Sources[0].Name, "Dee.Kick");
  EXPECT_EQ(kits.Musicians[1].Sources[0].Name, "Ray.Drums L/R");
  EXPECT_EQ(kits.Musicians[1].Role, "drums");
}

TEST(Build, ChannelLimitBeforeAnyPort) {
  // Seven kits of 6 inputs: 42 channels.
  std::vector<Player> players;
  // All 42 inputs would fit in the default block A, which has 48, so running out of ports can't be
  // what stops this build; the channel count does.
  for (int i = 0; i < 7; ++i) players.push_back(P("D" + std::to_string(i), {"drums"}));
  EXPECT_EQ(ErrOf("Big Band", players), "Big Band needs 42 channels; the console has 40");
}

TEST(Build, LocalInputsOverflowIntoA) {
  // 30 mono sources: five players with six mono percussion-free inputs.
  std::vector<Player> players;
  for (int i = 0; i < 30; ++i) players.push_back(P("G" + std::to_string(i), {"guitar"}));
  // Cutting the list to 24 keeps it within the player limit; the bass given to six of them then
  // makes 24 + 6 = 30 sources. LCL holds 24, so channels 25 to 30 move on to A.1 to A.6.
  players.resize(24);
  for (int i = 0; i < 6; ++i) players[static_cast<size_t>(i)].Instruments.push_back(Part{"bass", {}});
  band::File f = MustBuild("B", players, BuildOptions{.Inputs = "LCL"});
  auto ports = Ports(f);
  ASSERT_EQ(ports.size(), 30u);
  EXPECT_EQ(ports[0].second, "LCL.1");
  EXPECT_EQ(ports[23].second, "LCL.24");
  EXPECT_EQ(ports[24].second, "A.1");
  EXPECT_EQ(ports[29].second, "A.6");
}

TEST(Build, AStereoSourceSkipsALoneLocalInput) {
  // 23 mono guitars, then a stereo keyboard, then a mono vocal: ranks put
  // guitars (3), keys (4), then the lead vocal (10).
  std::vector<Player> players;
  for (int i = 0; i < 23; ++i) players.push_back(P("G" + std::to_string(i), {"guitar"}));
  players.push_back(P("Kay", {"keys"}, "lead"));
  band::File f = MustBuild("B", players, BuildOptions{.Inputs = "LCL"});
  auto ports = Ports(f);
  ASSERT_EQ(ports.size(), 25u);
  EXPECT_EQ(ports[22].second, "LCL.23");
  // The guitars leave only LCL.24, which has no neighbour, so the stereo pair goes to A.
  EXPECT_EQ(ports[23], (std::pair<std::string, std::string>{"Kay.KEYS", "A.1-2"}));
  // The search starts again at the chosen block for every source, so the later mono vocal still
  // gets the input the keyboard passed over.
  EXPECT_EQ(ports[24], (std::pair<std::string, std::string>{"Kay.VOX", "LCL.24"}));
}

TEST(Build, RankFromTheCaller) {
  std::vector<Player> players{P("Gus", {"guitar"}, "backing"), P("Bo", {"bass"})};
  std::vector<std::string> seen;
  BuildOptions opts;
  opts.Rank = [&](const band::Musician& m, const band::Source& s) {
    // Records each call, so the comparison below proves that Rank runs once per source, in player
    // order, with a player's instruments before the voice. Bo doesn't sing, hence the empty part
    // between the two slashes.
    seen.push_back(m.Name + "/" + m.Role + "/" + m.Sings + "/" + s.Name);
    return s.Name == "Gus.VOX" ? 0 : 1;
  };
  band::File f = MustBuild("B", players, opts);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Gus/guitar/backing/Gus.GTR", "Gus/guitar/backing/Gus.VOX", "Bo/bass//Bo.BASS"}));
  auto ports = Ports(f);
  EXPECT_EQ(ports[0].first, "Gus.VOX");
  // Gus.GTR and Bo.BASS both rank 1, and the tie keeps player order.
  EXPECT_EQ(ports[1].first, "Gus.GTR");
  EXPECT_EQ(f.Musicians[0].Sources[0].Name, "Gus.VOX");  // a musician's sources stand in channel order
  EXPECT_FALSE(f.Mix->Vocals);                           // nobody sings lead
  EXPECT_FALSE(f.Mix->Boost);
  EXPECT_EQ(f.Mix->Groups, (std::vector<std::string>{"VOX.BGV", "GTR", "BASS"}));
}

TEST(Build, VocalMicDetails) {
  struct Case {
    std::string mic;
    bool phantom;
    std::string via;
    bool stereo;
    // want
    std::string want_mic;
    bool want_phantom;
    bool want_stereo;
    std::string want_notes;
  };
  // Without a named mic the vocal falls back to an SM58 and the phantom request is dropped; with
  // KSM9 it is kept. Stereo counts only when the voice goes through a device. Through the pedal,
  // phantom stays off at the source and is mentioned in the notes instead.
  const Case cases[] = {
      {"", false, "", false, "SM58", false, false, ""},
      {"", true, "", false, "SM58", false, false, ""},
      {"", false, "", true, "SM58", false, false, ""},
      {"KSM9", true, "", false, "KSM9", true, false, ""},
      {"", true, "pedal", true, "SM58", false, true,
       "through their pedal (stereo out); phantom power for the mic comes through the pedal"},
      {"", false, "VoiceLive", false, "SM58", false, false, "through their VoiceLive"},
  };
  for (const auto& c : cases) {
    Player p = P("Bea", {}, "backing");
    p.Mic = c.mic;
    p.Phantom = c.phantom;
    p.VoxVia = c.via;
    p.VoxStereo = c.stereo;
    std::vector<Player> players{p};
    band::File f = MustBuild("B", players);
    const band::Source& s = f.Musicians[0].Sources[0];
    EXPECT_EQ(s.Mic, c.want_mic);
    EXPECT_EQ(s.Phantom, c.want_phantom);
    EXPECT_EQ(s.Stereo, c.want_stereo);
    EXPECT_EQ(s.Notes, c.want_notes);
    EXPECT_EQ(s.Buses, std::vector<std::string>{"VOX.BGV"});
  }
}

TEST(Build, MonitorsAndTheFirstLead) {
  std::vector<Player> players{P("Wes Ward", {"guitar"}, "lead", "wedge"), P("Nia", {"bass"}, "lead", "none"),
                              P("Ike", {"keys"}, "", "iem")};
  players[0].Notes = {"left-handed", "brings a spare"};
  players[0].Voice = "male";
  players[2].Voice = "female";  // not a singer: not copied
  band::File f = MustBuild("B", players);
  const auto& wes = f.Musicians[0];
  EXPECT_EQ(wes.Monitor->Type, "wedge");
  EXPECT_EQ(wes.Monitor->Mix, "Wes.WEDGE");
  EXPECT_EQ(wes.Notes, "left-handed; brings a spare");
  EXPECT_EQ(wes.Voice, "male");
  ASSERT_EQ(f.Equipment.size(), 1u);
  EXPECT_EQ(f.Equipment[0].Name, "Wes Ward's wedge");
  EXPECT_EQ(f.Equipment[0].Kind, "wedge");
  EXPECT_EQ(f.Equipment[0].Position.XM, wes.Position.XM);
  // The wedge stands 0.8 m in front of its player: Wes is in the front row at 1.2 m, so 1.2 - 0.8
  // = 0.4.
  EXPECT_DOUBLE_EQ(f.Equipment[0].Position.YM, 0.4);
  EXPECT_EQ(f.Equipment[0].Position.Facing, 180);
  // The choice "none" is stored as a flag with no monitor record, unlike an empty choice, which
  // becomes iem.
  EXPECT_FALSE(f.Musicians[1].Monitor);
  EXPECT_TRUE(f.Musicians[1].NoMonitor);
  EXPECT_EQ(f.Musicians[2].Monitor->Mix, "Ike.IEM");
  EXPECT_EQ(f.Musicians[2].Voice, "");
  // Wes and Nia both sing lead; the first in the list is named.
  EXPECT_EQ(f.Mix->Vocals->Lead, "Wes Ward");
}

TEST(NextInput, BlocksInTurn) {
  UsedInputs used;
  auto in = NextInput(used, "B", false);
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, (Input{"B", 1}));
  // The size is checked before the lookup below, because operator[] on a map would itself add a
  // missing block.
  EXPECT_EQ(used.size(), 1u);  // looked at B only, marked nothing
  EXPECT_TRUE(used["B"].empty());

  for (int n = 1; n <= 48; ++n) used["B"].insert(n);
  EXPECT_EQ(*NextInput(used, "B", false), (Input{"A", 1}));
  for (int n = 1; n <= 48; ++n) used["A"].insert(n);
  EXPECT_EQ(*NextInput(used, "B", true), (Input{"C", 1}));

  UsedInputs gap{{"A", {1}}};
  // With input 1 taken the pair is 2 and 3, so a stereo pair may start on an even input.
  EXPECT_EQ(*NextInput(gap, "A", true), (Input{"A", 2}));
  UsedInputs lone{{"LCL", {}}};
  for (int n = 1; n <= 23; ++n) lone["LCL"].insert(n);
  EXPECT_EQ(*NextInput(lone, "LCL", true), (Input{"A", 1}));
  EXPECT_EQ(*NextInput(lone, "LCL", false), (Input{"LCL", 24}));
  EXPECT_EQ(*NextInput(lone, "X9", false), (Input{"X9", 1}));  // an unknown block counts 48

  UsedInputs full;
  for (const char* b : {"A", "B", "C"}) {
    for (int n = 1; n <= 48; ++n) full[b].insert(n);
  }
  // LCL is absent from this map, yet the search fails: it is tried only when asked for first,
  // never as a fallback.
  auto none = NextInput(full, "A", false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no free inputs left on the console or its stage boxes");
}

TEST(Place, SlotsAndRows) {
  struct Case {
    std::string name;
    std::vector<Player> players;
    std::vector<std::pair<double, double>> want;  // x_m, y_m per player
  };
  // Rows stand at 1.2, 2.8 and 4.4 m. Slots are handed out from the centre, the positive side
  // first: an odd row gives 0, 2.5, -2.5, an even one 1.25, -1.25, 3.75, -3.75, shown to one
  // decimal as 1.3 and 3.8. So the lead singer listed second still gets 1.3 and the guitarist
  // -1.3. The main instrument picks the row: a singing drummer stays at the back, and an unknown
  // instrument goes to the front instead of failing.
  const Case cases[] = {
      {"lone singer", {P("S", {}, "lead")}, {{0, 1.2}}},
      {"lone drummer", {P("D", {"drums"})}, {{0, 4.4}}},
      {"singer and guitarist", {P("G", {"guitar"}), P("S", {}, "lead")}, {{-1.3, 1.2}, {1.3, 1.2}}},
      {"weights 3, 1, 3",
       {P("G", {"guitar"}), P("S", {"acoustic-guitar"}, "lead"), P("F", {"fiddle"})},
       {{2.5, 1.2}, {0, 1.2}, {-2.5, 1.2}}},
      {"backing singers", {P("B", {}, "backing"), P("G", {"guitar"}, "backing")}, {{0, 2.8}, {0, 1.2}}},
      {"singing bassist and drummer", {P("B", {"bass"}, "lead"), P("D", {"drums"}, "lead")}, {{0, 1.2}, {0, 4.4}}},
      {"stereo kit", {P("P", {"percussion"}), P("D", {"drums-lr"})}, {{-1.3, 4.4}, {1.3, 4.4}}},
      {"four in a row",
       {P("A", {"guitar"}), P("B", {"guitar"}), P("C", {"guitar"}), P("D", {"guitar"})},
       {{1.3, 1.2}, {-1.3, 1.2}, {3.8, 1.2}, {-3.8, 1.2}}},
      {"unknown instrument", {P("K", {"kazoo"})}, {{0, 1.2}}},
  };
  for (const auto& c : cases) {
    Placement pl = Place(c.players);
    ASSERT_EQ(pl.Positions.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_DOUBLE_EQ(pl.Positions[i].XM, c.want[i].first) << c.name << " #" << i;
      // EXPECT_DOUBLE_EQ treats -0 and 0 as equal, so the sign needs its own check.
      if (c.want[i].first == 0) {
        EXPECT_FALSE(std::signbit(pl.Positions[i].XM)) << c.name << " #" << i;  // never -0
      }
      EXPECT_DOUBLE_EQ(pl.Positions[i].YM, c.want[i].second) << c.name << " #" << i;
      EXPECT_EQ(pl.Positions[i].Facing, 0);
      EXPECT_FALSE(pl.Positions[i].Assumed);
    }
    EXPECT_EQ(pl.Stage.WidthM, 16);
    EXPECT_EQ(pl.Stage.DepthM, 9);
  }
}

TEST(Place, StageWidthAndWedges) {
  std::vector<Player> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(P("G" + std::to_string(i), {"guitar"}));
  // Seven slots span 6 x 2.5 = 15 m and the stage is 3.5 m wider. Six span 12.5 m, which with the
  // same margin comes to exactly 16, the width the smaller rows get as well.
  EXPECT_DOUBLE_EQ(Place(seven).Stage.WidthM, 18.5);
  seven.pop_back();
  EXPECT_DOUBLE_EQ(Place(seven).Stage.WidthM, 16);

  std::vector<Player> band{P("K", {"keys"}, "", "wedge"), P("D", {"drums"}, "", "wedge"), P("G", {"guitar"})};
  Placement pl = Place(band);
  ASSERT_TRUE(pl.Wedges[0]);
  EXPECT_DOUBLE_EQ(pl.Wedges[0]->XM, pl.Positions[0].XM);
  // Keys stand in the middle row, so 2.8 - 0.8 = 2.0; the drummer's wedge below is 4.4 - 0.8 =
  // 3.6.
  EXPECT_DOUBLE_EQ(pl.Wedges[0]->YM, 2.0);
  EXPECT_EQ(pl.Wedges[0]->Facing, 180);
  EXPECT_DOUBLE_EQ(pl.Wedges[1]->YM, 3.6);
  EXPECT_FALSE(pl.Wedges[2]);
}

TEST(ShortNames, Cases) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> want;
  };
  // Results may still collide: Red Fox and Red Fern both become RedF, as only one character is
  // added. A one-word name has nothing to add and stays as it is. The added character is a whole
  // one, not a byte, as the Ö row shows.
  const Case cases[] = {
      {{"Red Fox", "Red Owl"}, {"RedF", "RedO"}},
      {{"Red", "Red Fox"}, {"Red", "RedF"}},
      {{"Red Fox", "Red Fern"}, {"RedF", "RedF"}},
      {{"Ace \"Big Ace\" Hill"}, {"BigAce"}},
      {{"K.T. Player"}, {"KT"}},
      {{"Émile Zola", "Émile Ödön"}, {"ÉmileZ", "ÉmileÖ"}},
      {{"mia", "Mia"}, {"mia", "Mia"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortNames(c.names), c.want);
}

}  // namespace
}  // namespace tovanel::library
