/*
 * Checks the answers of the band file's query functions on small files built in memory, along with
 * the fixed tables for colours, kinds and roles. Most tests fill in a few fields, ask one question
 * and compare with a value worked out by hand; where many inputs share a question, a local table
 * of cases is walked and the failing case printed. The tests share no state, so each can run
 * alone. Several expectations pin tie-breaking and fallback rules, so a change in the order of
 * steps in the code under test shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "internal/band/file.h"
#include "internal/band/tables.h"
#include "internal/base/text.h"

namespace tovanel::band {
namespace {

std::vector<std::string> Names(const std::vector<StageBox>& boxes) {
  std::vector<std::string> out;
  for (const auto& b : boxes) out.push_back(b.Name);
  return out;
}

TEST(Boxes, PortsPlacesChannelsAndNamesFilledOnACopy) {
  File f;
  f.StageBoxes = {
      {.Name = "first", .Port = "a", .Model = "SD8"},
      {.Name = "second", .Port = "a", .Model = "SD8"},
      {.Name = "third", .Port = "a", .Model = "SD8"},
      {.Name = "fourth", .Port = " A ", .Chain = 3, .Model = "SD8"},
  };
  // A copy taken before the call proves that Boxes() leaves the file itself unchanged.
  const File before = f;
  std::vector<StageBox> boxes = f.Boxes();
  EXPECT_EQ(f, before);
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(Names(boxes), (std::vector<std::string>{"first", "second", "third", "fourth"}));
  for (const auto& b : boxes) EXPECT_EQ(b.Port, "A");
  // The third box has no place and follows places 1 and 2, so it gets 3. The fourth asks for 3
  // itself, and the tie keeps them in file order.
  EXPECT_EQ(boxes[2].Chain, 3);
  EXPECT_EQ(boxes[3].Chain, 3);

  // Without names, places or channels everything is derived: 16 inputs take 1 to 16, the next 8
  // take 17 to 24, and the names join port and place.
  f.StageBoxes = {{.Port = "B", .Model = "SD16"}, {.Port = "B", .Model = "SD8"}};
  boxes = f.Boxes();
  EXPECT_EQ(Names(boxes), (std::vector<std::string>{"B1", "B2"}));
  EXPECT_EQ(boxes[0].First, 1);
  EXPECT_EQ(boxes[0].Last, 16);
  EXPECT_EQ(boxes[1].First, 17);
  EXPECT_EQ(boxes[1].Last, 24);

  // Channels given by hand are kept and push the next box along: it starts at 41, and its 32
  // inputs would run to 72.
  f.StageBoxes = {{.Port = "C", .Model = "SD16", .First = 25, .Last = 40}, {.Port = "C", .Model = "S32"}};
  boxes = f.Boxes();
  EXPECT_EQ(boxes[1].First, 41);
  EXPECT_EQ(boxes[1].Last, 48);  // capped at the port's 48

  // A box with only first set keeps both; its last of 0 leaves the port's
  // highest channel where it was.
  f.StageBoxes = {{.Port = "A", .Model = "SD8"}, {.Port = "A", .Model = "SD8", .First = 10}, {.Port = "A", .Model = "SD8"}};
  boxes = f.Boxes();
  EXPECT_EQ(boxes[1].First, 10);
  EXPECT_EQ(boxes[1].Last, 0);
  EXPECT_EQ(boxes[2].First, 9);
  EXPECT_EQ(boxes[2].Last, 16);

  // Ports sort by their bytes, places within a port.
  f.StageBoxes = {{.Port = "C", .Model = "SD8"}, {.Port = "A", .Chain = 2, .Model = "SD8"},
                  {.Port = "A", .Chain = 1, .Model = "SD8"}, {.Port = "b", .Model = "SD8"}};
  EXPECT_EQ(Names(f.Boxes()), (std::vector<std::string>{"A1", "A2", "B1", "C1"}));

  EXPECT_TRUE(File{}.Boxes().empty());
}

TEST(Boxes, ModelTable) {
  struct Case {
    std::string_view model;
    int64_t inputs, outputs;
    size_t blocks;
    bool ultranet;
  };
  // The "sd8 " and "dl32" rows cover spaces and case. The last two rows aren't known models and
  // get the fallback of 16 inputs and 8 outputs, with no blocks and no Ultranet.
  const Case cases[] = {
      {"SD16", 16, 8, 3, true}, {"SD8", 8, 8, 3, true},   {"sd8 ", 8, 8, 3, true}, {"S32", 32, 16, 0, true},
      {"S16", 16, 8, 3, true},  {"DL16", 16, 8, 3, true}, {"DL32", 32, 16, 0, true}, {"dl32", 32, 16, 0, true},
      {"XR18", 16, 8, 0, false}, {"", 16, 8, 0, false},
  };
  for (const auto& c : cases) {
    StageBox b{.Model = std::string(c.model)};
    EXPECT_EQ(b.Inputs(), c.inputs) << c.model;
    EXPECT_EQ(b.Outputs(), c.outputs) << c.model;
    EXPECT_EQ(OutBlocks(c.model).size(), c.blocks) << c.model;
    EXPECT_EQ(Ultranet(c.model), c.ultranet) << c.model;
  }
  EXPECT_EQ(OutBlocks("sd16"), (std::vector<int64_t>{1, 9, 17}));
}

TEST(Boxes, BroughtBoxAsksTheFirstMatch) {
  // These boxes go in as written, without passing through Boxes(), so the port still has its
  // spaces and the first box its place of 0.
  std::vector<StageBox> boxes = {
      {.Port = " b ", .Brought = true},
      {.Port = "B", .Chain = 2},
      {.Port = "B", .Chain = 2, .Brought = true},
  };
  EXPECT_TRUE(BroughtBox(boxes, "B", 1));  // place 0 counts as 1
  EXPECT_TRUE(BroughtBox(boxes, "b", 1));
  EXPECT_FALSE(BroughtBox(boxes, "B", 2));  // only the first match counts
  EXPECT_FALSE(BroughtBox(boxes, "A", 1));
}

TEST(Boxes, NameList) {
  EXPECT_EQ(NameList({}), "");
  EXPECT_EQ(NameList({"A1"}), "A1");
  EXPECT_EQ(NameList({"A1", "A2"}), "A1 and A2");
  EXPECT_EQ(NameList({"A1", "A2", "A3"}), "A1, A2 and A3");
}

TEST(Stage, Rows) {
  Stage normal{.WidthM = 8, .DepthM = 6};
  EXPECT_DOUBLE_EQ(normal.RowY(0), 1.2);
  EXPECT_DOUBLE_EQ(normal.RowY(1), 2.8);
  EXPECT_DOUBLE_EQ(normal.RowY(2), 4.4);
  EXPECT_DOUBLE_EQ(normal.RowY(-1), 1.2);
  EXPECT_DOUBLE_EQ(normal.RowY(7), 4.4);
  // The borders are (1.2 + 2.8) / 2 = 2.0 and (2.8 + 4.4) / 2 = 3.6, and both belong to the middle
  // row.
  EXPECT_EQ(normal.Row(1.99), 0);
  EXPECT_EQ(normal.Row(2.0), 1);
  EXPECT_EQ(normal.Row(3.6), 1);
  EXPECT_EQ(normal.Row(3.61), 2);

  // At 4 m the middle row is 0.55 * 4 = 2.2 and the back row 4 - 1.1 = 2.9.
  Stage shallow{.WidthM = 6, .DepthM = 4};
  EXPECT_DOUBLE_EQ(shallow.RowY(0), 1.2);
  EXPECT_DOUBLE_EQ(shallow.RowY(1), 2.2);
  EXPECT_DOUBLE_EQ(shallow.RowY(2), 2.9);

  // Exactly 5.5 m still counts as a full-depth stage. The shallow rule would put the middle row at
  // 3.0 instead of 2.8.
  Stage edge{.WidthM = 6, .DepthM = 5.5};
  EXPECT_DOUBLE_EQ(edge.RowY(1), 2.8);
  EXPECT_DOUBLE_EQ(edge.RowY(2), 4.4);
}

TEST(Colors, HandedOutInTurnSkippingTakenOnes) {
  File f;
  // All nine stand at the same default position, so distance can't decide for the ninth and the
  // running place, wrapped back to orange, does.
  for (int i = 1; i <= 9; ++i) f.Musicians.push_back({.Name = "m" + std::to_string(i)});
  auto colors = f.Colors();
  ASSERT_EQ(colors.size(), 9u);
  const char* want[] = {"orange", "sky", "green", "yellow", "blue", "vermilion", "pink", "white", "orange"};
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(colors["m" + std::to_string(i)], want[i - 1]) << i;

  // Green is reserved before anyone is served, so m3 gets sky and m4 steps over green to yellow.
  f.Musicians[1].Color = "green";
  colors = f.Colors();
  EXPECT_EQ(colors["m1"], "orange");
  EXPECT_EQ(colors["m2"], "green");
  EXPECT_EQ(colors["m3"], "sky");
  EXPECT_EQ(colors["m4"], "yellow");
  EXPECT_EQ(colors["m5"], "blue");
  EXPECT_EQ(colors["m8"], "white");
  EXPECT_EQ(colors["m9"], "orange");  // all taken: the colour at the running place

  // Once all eight are taken, a colour goes again to someone far from its
  // first wearer: the ninth stands beside the first (orange), so gets the
  // colour of the musician farthest from them.
  File row;
  row.Musicians.push_back({.Name = "m1", .Position = {.XM = -4}});
  for (int i = 2; i <= 8; ++i) row.Musicians.push_back({.Name = "m" + std::to_string(i), .Position = {.XM = i - 4.0}});
  // Orange is 0.5 m away at -4, while white at 4 is 7.5 m away, farther than the other colours.
  row.Musicians.push_back({.Name = "m9", .Position = {.XM = -3.5}});
  // White now has wearers at 4 and -3.5, and the nearer one counts: 0.2 m. Orange's only wearer is
  // 8.2 m away.
  row.Musicians.push_back({.Name = "m10", .Position = {.XM = 4.2}});
  colors = row.Colors();
  EXPECT_EQ(colors["m1"], "orange");
  EXPECT_EQ(colors["m8"], "white");
  EXPECT_EQ(colors["m9"], "white");
  EXPECT_EQ(colors["m10"], "orange");  // white is now on both sides; orange is farthest

  // Namesakes share one entry; kept colours may repeat.
  File g;
  g.Musicians = {{.Name = "Ana"}, {.Name = "Ana"}, {.Name = "Ben", .Color = "sky"}, {.Name = "Cleo", .Color = "sky"}};
  EXPECT_EQ(g.Colors(), (std::map<std::string, std::string>{{"Ana", "orange"}, {"Ben", "sky"}, {"Cleo", "sky"}}));
  // Both namesakes were empty, so both get the shared entry written; the repeated sky stays as
  // set.
  g.AssignColors();
  EXPECT_EQ(g.Musicians[0].Color, "orange");
  EXPECT_EQ(g.Musicians[1].Color, "orange");
  EXPECT_EQ(g.Musicians[3].Color, "sky");
}

TEST(Sources, Questions) {
  Source click{.Name = "Click L", .Kind = "playback"};
  EXPECT_TRUE(click.InEarsOnly());
  EXPECT_TRUE((Source{.Name = "CUE", .Kind = "playback"}).InEarsOnly());
  EXPECT_FALSE((Source{.Name = "Click L", .Kind = "instrument-mic"}).InEarsOnly());
  EXPECT_TRUE((Source{.Name = "Gtr", .IEMOnly = true}).InEarsOnly());

  Source mic{.Name = "Vox", .Kind = "vocal-mic", .Mic = "Wireless handheld", .Port = "A.1"};
  EXPECT_TRUE(mic.IsWireless());
  // An explicit false beats the microphone text; the reset below hands the decision back to the
  // text.
  mic.Wireless = false;
  EXPECT_FALSE(mic.IsWireless());
  mic.Wireless.reset();
  EXPECT_TRUE(mic.WirelessMic("vocals"));
  EXPECT_EQ(mic.WirelessWhat(), "wireless handheld");
  EXPECT_TRUE((Source{.Kind = "di", .Notes = "WIRELESS pack"}).IsWireless());
  EXPECT_TRUE((Source{.Kind = "di", .Mic = "wireless pack"}).WirelessMic("bass"));
  // The flag alone doesn't make a DI a wireless mic: that takes a kind ending in "mic" or a Mic
  // text saying "wireless", as in the lines around it.
  EXPECT_FALSE((Source{.Kind = "di", .Wireless = true}).WirelessMic("bass"));
  EXPECT_TRUE((Source{.Kind = "instrument-mic", .Wireless = true}).WirelessMic("bass"));
  // A source on a USB port counts as installed, which rules out a wireless mic even with the flag
  // set.
  EXPECT_FALSE((Source{.Kind = "vocal-mic", .Port = "USB.1", .Wireless = true}).WirelessMic("vocals"));
  // The lav is found although it stands in the notes, because both texts are searched for it
  // before "headset" is tried.
  EXPECT_EQ((Source{.Mic = "headset", .Notes = "lav spare"}).WirelessWhat(), "wireless lav");
  EXPECT_EQ((Source{.Mic = "Headset"}).WirelessWhat(), "wireless headset");
  EXPECT_EQ((Source{}).WirelessWhat(), "wireless mic");

  struct Case {
    std::string_view port, kind, role;
    bool want;
  };
  // LCL and AUX appear with and without playback, given once as the kind and once as the role. The
  // rest vary the group's case and length and what follows the dot.
  const Case cases[] = {
      {"USB.1", "di", "bass", true},      {"CRD.2", "di", "", true},        {"MOD.10", "di", "", true},
      {"LCL.3", "di", "bass", false},     {"LCL.3", "playback", "", true},  {"AUX.1", "di", "playback", true},
      {"usb.1", "di", "", false},         {"USB", "di", "", false},         {"USB.x", "di", "", false},
      {"USB.", "di", "", false},          {"A.1", "di", "playback", false}, {"USBX.1", "di", "", false},
  };
  for (const auto& c : cases) {
    Source s{.Kind = std::string(c.kind), .Port = std::string(c.port)};
    EXPECT_EQ(s.InstalledByDefault(c.role), c.want) << c.port << " " << c.kind << " " << c.role;
  }
}

TEST(Mix, BoostFaderDB) {
  EXPECT_DOUBLE_EQ(BoostFaderDB(3), -7.7);
  // Lifts of 0 and below fall back to 3 dB and so give the same level.
  EXPECT_DOUBLE_EQ(BoostFaderDB(0), -7.7);
  EXPECT_DOUBLE_EQ(BoostFaderDB(-2), -7.7);
  EXPECT_DOUBLE_EQ(BoostFaderDB(1), -18.3);
  EXPECT_DOUBLE_EQ(BoostFaderDB(10), 6.7);
  // A lift of 6 dB gives about -0.04, which rounds to negative zero. That compares equal to 0, so
  // the sign needs its own check.
  const double six = BoostFaderDB(6);
  EXPECT_EQ(six, 0);
  EXPECT_TRUE(std::signbit(six));
}

TEST(Mix, Matches) {
  struct Case {
    std::string_view pattern, name;
    bool want;
  };
  // A name without its part after the first dot also matches, but never the part after it, hence
  // "bass.gtr" fails. A lone "[" is malformed and doesn't match even itself, and "*" doesn't cross
  // a slash. The long run of a's would take a matcher that retries every star an enormous number
  // of steps.
  const Case cases[] = {
      {"gtr*", "Gtr.L", true},
      {"gtr", "gtr.l", true},
      {"GTR", "gtr", true},
      {"gtr", "gtr.l.x", true},
      {"gtr", "bass.gtr", false},
      {"[", "anything", false},
      {"[", "[", false},
      {"kick*", "Kick In", true},
      {"k?ck", "KICK", true},
      {"*", "a/b", false},
      {"tom[1-3]", "Tom2", true},
      {"tom[^1-3]", "Tom4", true},
      {"\\*", "*", true},
      {"dr\xC3\xBCms*", "DR\xC3\x9CMS 1", true},  // drüms* against DRÜMS 1
      {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Matches(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
    // MatchesLower() doesn't change case itself, so the test lowers both sides first and expects
    // the same answer.
    EXPECT_EQ(MatchesLower(base::ToLowerUnicode(c.pattern), base::ToLowerUnicode(c.name)), c.want) << c.pattern;
  }
}

TEST(Tables, AsWritten) {
  EXPECT_EQ(ColorRGB().count("Orange"), 0u);
  EXPECT_EQ(ColorRGB().at("orange"), (RGB{0xe6, 0x9f, 0x00}));
  EXPECT_EQ(ColorRGB().at("white"), (RGB{0xc9, 0xcc, 0xd0}));
  // Equal sizes together with the loop below show that no colour has an RGB value without being
  // listed in kColorNames.
  ASSERT_EQ(ColorRGB().size(), kColorNames.size());
  for (std::string_view c : kColorNames) EXPECT_TRUE(ColorRGB().contains(c)) << c;

  EXPECT_EQ(KindWords().at("drum"), "drum mic");
  EXPECT_EQ(KindWords().at("e-drum"), "e-drums");
  EXPECT_EQ(KindWords().at("di"), "DI");
  EXPECT_FALSE(KindWords().contains("keyboard"));

  const Position keys = RolePositions().at("keys");
  EXPECT_EQ(keys, (Position{.XM = 2.4, .YM = 3.2, .Facing = -20}));
  EXPECT_FALSE(RolePositions().contains("trumpet"));
  EXPECT_EQ(RolePositions().at("vocals"), (Position{.XM = 0, .YM = 1.0, .Facing = 0}));
  // The size is asserted first because the next check indexes the list, and an empty one must stop
  // the test there.
  ASSERT_EQ(RolePower().at("keys").size(), 1u);
  EXPECT_EQ(RolePower().at("keys")[0], (Power{.Outlets = 2, .For = "keyboard and accessories", .Assumed = true}));
  EXPECT_EQ(RolePower().at("playback")[0].For, "computer and interface");
  EXPECT_FALSE(RolePower().contains("vocals"));
}

}  // namespace
}  // namespace tovanel::band
