/*
 * Pins the wording and lookup helpers of the stage code with tables of inputs and expected
 * answers. The StageWords tests pass texts, numbers and bare strips straight in, while the
 * StageLookups tests mostly start from flat console values, a model built from them, or a band
 * file. No test shares state with another, so a table can be changed by itself. The two channel
 * lookup tests belong together: the second holds the prebuilt name index to the answers of the
 * search made for one source.
 */
#include "internal/stage/plain.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovanel::stage {
namespace {

using WordCases = std::vector<std::pair<std::string, std::string>>;

// The rows come in near pairs that show where a rule stops. BGV_1 becomes "Backing vocal 1" while
// BGV 1 gives "Bgv 1", so a space does not open up an abbreviation as the underscore does. Lead
// Vox, in mixed case, stays as typed, and a name of nothing but separators comes back whole rather
// than empty.
TEST(StageWords, PlainSourceName) {
  const WordCases cases = {
      {"AG.GTR", "Acoustic guitar"}, {"BGV_1", "Backing vocal 1"}, {"KICK.IN", "Kick in"},
      {"KICK IN", "Kick in"},        {"Lead Vox", "Lead Vox"},     {"OH_L", "Overheads L"},
      {"._.", "._."},                {"gtr", "Guitar"},            {"Gtr", "Guitar"},
      {"OH.L", "Overheads L"},       {"BGV 1", "Bgv 1"},           {"IN", "In"},
      {"", ""},                      {"SNR..TOP", "Snr top"},      {"DI", "DI"},
      {"FX_trx", "FX tracks"},       {"élan.VOX", "Élan vocal"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(PlainSourceName(in), want) << in;
}

TEST(StageWords, JoinPlugAndName) {
  EXPECT_EQ(JoinAnd({}), "");
  EXPECT_EQ(JoinAnd({"a"}), "a");
  EXPECT_EQ(JoinAnd({"a", "b"}), "a and b");
  EXPECT_EQ(JoinAnd({"a", "b", "c"}), "a, b and c");

  // The number is carried over as text, so A.03 keeps its zero. A text that is not a complete plug
  // comes back unchanged: a dangling dash, a lower-case box letter, no dot, or a space in front.
  const WordCases plugs = {
      {"A.3", "stage box A, input 3"},          {"A.3-4", "stage box A, inputs 3 and 4"},
      {"LCL.8", "console input 8"},             {"USB.1-2", "USB audio channels 1 and 2"},
      {"AUX.2", "AUX input 2"},                 {"SC.5", "SC input 5"},
      {"C.12-13", "stage box C, inputs 12 and 13"}, {"CRD.1", "card channel 1"},
      {"MOD.9", "expansion card channel 9"},    {"A.03", "stage box A, input 03"},
      {"A.3-", "A.3-"},                         {"a.3", "a.3"},
      {"A3", "A3"},                             {" A.3", " A.3"},
  };
  for (const auto& [in, want] : plugs) EXPECT_EQ(PlugWords(in), want) << in;

  EXPECT_EQ(ConsoleName("AC\\DC"), "ACDC");
  // The part kept is 20 bytes long, as four of its letters take two bytes each in UTF-8. A cut at
  // 16 bytes would already stop after "l'".
  EXPECT_EQ(ConsoleName("Éléonore à l'église"), "Éléonore à l'égl") << "16 characters, not bytes";
  EXPECT_EQ(ConsoleName(" padded "), " padded ");
}

TEST(StageWords, NumbersInWords) {
  // The sign follows the rounded number, so -0.3 reads "0 dB" with no minus, while -0.5 rounds
  // away from zero to 1 with one. The minus is the character U+2212, so a plain hyphen in the
  // result fails.
  const std::vector<std::pair<double, std::string>> db = {
      {0, "0 dB"}, {3, "+3 dB"}, {-6, "\u22126 dB"}, {0.4, "0 dB"}, {-0.3, "0 dB"}, {-0.5, "\u22121 dB"}, {-10.6, "\u221211 dB"}};
  for (const auto& [v, want] : db) EXPECT_EQ(DBWords(v), want) << v;
  // Large values stay in whole Hz and never turn into kHz here, and -0.4 must not come out as "-0
  // Hz".
  const std::vector<std::pair<double, std::string>> hz = {
      {999.5, "1000 Hz"}, {2500, "2500 Hz"}, {63.5, "64 Hz"}, {-0.4, "0 Hz"}, {20000, "20000 Hz"}};
  for (const auto& [v, want] : hz) EXPECT_EQ(FmtHz(v), want) << v;
}

TEST(StageWords, MixNames) {
  // The name is empty unless given, which is the case where kind and number have to make up the
  // words.
  auto strip = [](std::string kind, int num, std::string name = "") {
    assistant::Strip s;
    s.Kind = kind;
    s.Num = num;
    s.Name = name;
    return s;
  };
  EXPECT_EQ(PlainMixName(strip("main", 1)), "Main mix");
  EXPECT_EQ(PlainMixName(strip("main", 2)), "Main 2");
  EXPECT_EQ(PlainMixName(strip("mtx", 3)), "Mix 3");
  EXPECT_EQ(PlainMixName(strip("bus", 4)), "Bus 4");
  EXPECT_EQ(PlainMixName(strip("main", 1, "PA")), "PA");
  // Here the two helpers part: an unnamed bus is "Bus 4" to PlainMixName, but RoomName calls bus 3
  // "Mix 3".
  EXPECT_EQ(RoomName(strip("bus", 3)), "Mix 3");
  EXPECT_EQ(RoomName(strip("main", 1)), "Main mix");
  EXPECT_EQ(RoomName(strip("main", 2)), "Main 2");
  EXPECT_EQ(RoomName(strip("mtx", 2, "Lobby")), "Lobby");
}

TEST(StageLookups, OnAndSame) {
  // 1.04 and 1.05 lie on either side of the tolerance tested below, and "2k5" is a text that reads
  // as the number 2500.
  const assistant::Values v{{"/a", 1.04},         {"/b", 1.05},      {"/t", std::string(" 1 ")},
                            {"/on", std::string("ON")}, {"/k", std::string("2k5")}, {"/off", std::string("off")},
                            {"/one", 1.0},        {"/zero", 0.0}};
  EXPECT_TRUE(On(v, "/t"));
  // The text "ON" does not count as on, whereas " 1 " does once read as a number, and so does
  // "2k5", being other than zero.
  EXPECT_FALSE(On(v, "/on"));
  EXPECT_FALSE(On(v, "/missing"));
  EXPECT_FALSE(On(v, "/zero"));
  EXPECT_TRUE(On(v, "/k"));

  // A stored 1.04 still matches 1 but 1.05 does not, so float noise passes and a real step is
  // seen.
  EXPECT_TRUE(Same(v, "/a", int32_t{1}));
  EXPECT_FALSE(Same(v, "/b", int32_t{1}));
  EXPECT_TRUE(Same(v, "/one", true));
  EXPECT_TRUE(Same(v, "/zero", false));
  EXPECT_TRUE(Same(v, "/k", 2500.0));
  EXPECT_TRUE(Same(v, "/off", std::string("OFF")));
  EXPECT_TRUE(Same(v, "/one", std::string(""))) << "a number reads as the empty text";
  // A path without a value is not the same as 0, so a setting the console never reported still
  // counts as different.
  EXPECT_FALSE(Same(v, "/missing", 0.0));
  EXPECT_FALSE(Same(v, "/one", nullptr));
}

TEST(StageLookups, DirectFeed) {
  const assistant::Values on{{"/mtx/1/dir/in", std::string("A.5")}, {"/mtx/1/dir/on", 1.0}, {"/mtx/1/dir/lvl", -6.0}};
  auto feed = DirectFeed(on, "/mtx/1");
  ASSERT_TRUE(feed);
  EXPECT_EQ(*feed, (RoomFeed{.Path = "/mtx/1/dir", .What = "Direct input A.5", .Kind = "dir", .LevelDB = -6}));
  base::Json j = *feed;
  EXPECT_EQ(j.dump(), R"({"path":"/mtx/1/dir","what":"Direct input A.5","kind":"dir","level_db":-6.0})");

  // Three ways to have no feed: the input is OFF, the switch has no value, or the input is empty
  // though switched on.
  EXPECT_FALSE(DirectFeed({{"/mtx/1/dir/in", std::string("OFF")}, {"/mtx/1/dir/on", 1.0}}, "/mtx/1"));
  EXPECT_FALSE(DirectFeed({{"/mtx/1/dir/in", std::string("A.5")}}, "/mtx/1"));
  EXPECT_FALSE(DirectFeed({{"/mtx/1/dir/in", std::string("")}, {"/mtx/1/dir/on", 1.0}}, "/mtx/1"));
  // An input held as a number is still put into words, and a missing level reads as 0 dB without
  // hiding the feed.
  auto bare = DirectFeed({{"/mtx/1/dir/in", 7.0}, {"/mtx/1/dir/on", 1.0}}, "/mtx/1");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->What, "Direct input 7");
  EXPECT_EQ(bare->LevelDB, 0);
}

TEST(StageLookups, ConsoleChannel) {
  // Strips 9 and 10 have a socket but no name of their own. Strip 10 is patched to A.5, whose
  // input is named Tom, so a name can be found through the socket.
  const assistant::Model m = assistant::Build(assistant::Values{
      {"/ch/3/name", std::string("Kick")},
      {"/ch/5/name", std::string("Other")},
      {"/ch/7/name", std::string(" kick in ")},
      {"/ch/9/in/conn/grp", std::string("A")},
      {"/ch/9/in/conn/in", std::string("3")},
      {"/ch/10/in/conn/grp", std::string("A")},
      {"/ch/10/in/conn/in", std::string("5")},
      {"/io/in/A/5/name", std::string("Tom")},
  });
  auto src = [](std::string name, int64_t ch, std::string port = "") {
    return band::Source{.Name = name, .Port = port, .Channel = ch};
  };
  EXPECT_EQ(ConsoleChannel(m, src("Kick", 3)), 3);
  EXPECT_EQ(ConsoleChannel(m, src("kick", 41)), 3) << "a channel past 40 is searched by name";
  EXPECT_EQ(ConsoleChannel(m, src("Kick In", 3)), 7) << "a named strip at the planned channel is another's";
  EXPECT_EQ(ConsoleChannel(m, src("Snare", 5)), 0) << "another name is never taken";
  EXPECT_EQ(ConsoleChannel(m, src("Snare", 12)), 12) << "a blank strip is the planned one";
  EXPECT_EQ(ConsoleChannel(m, src("Snare", 9, "A.3-4")), 9) << "by its socket";
  // Strip 9 is patched to A.3, so it is not blank like strip 12, and a source on A.4 may not have
  // it. The pair A.3-4 above matches by its first input.
  EXPECT_EQ(ConsoleChannel(m, src("Snare", 9, "A.4")), 0);
  EXPECT_EQ(ConsoleChannel(m, src("tom", 10)), 10) << "by its input's name";
}

// The console's names found once answer as the walk of the strips for one
// source does: the lowest channel named alike, trimmed and but for case.
TEST(StageLookups, ConsoleNamesFindTheLowestChannelNamedAlike) {
  const assistant::Model m = assistant::Build(assistant::Values{
      {"/ch/12/name", std::string("Vox")},
      {"/ch/4/name", std::string(" vox ")},
      {"/ch/30/name", std::string("\xE2\x84\xAAick")},  // the Kelvin sign, three bytes, folds to k
      {"/ch/31/name", std::string("Kick")},
      {"/ch/6/name", std::string("\xC3\x86r\xC3\xB8")},
      {"/ch/8/name", std::string("Bass\xC2\xA0")},  // a no-break space at the end
      {"/ch/41/name", std::string("Keys")},
      {"/ch/9/name", std::string("")},
      {"/aux/1/name", std::string("Tracks")},
  });
  // Built once and used for every row, so a lookup must leave the index as it was.
  const ConsoleNames names(m);
  struct Case {
    const char* name;
    int want;
  };
  // Vox gives 4 although 12 is listed first, and kick gives 30 because the Kelvin sign folds to k,
  // even with a different byte length. Parts of a name do not match. Keys sits on channel 41 and
  // Tracks on an aux, both outside the search, and the empty name finds nothing although channel 9
  // has one.
  const Case cases[] = {
      {"Vox", 4},       {"VOX", 4},          {"  vox\t", 4},        {"kick", 30},
      {"KICK", 30},     {"kic", 0},          {"kicks", 0},          {"\xC3\xA6R\xC3\x98", 6},
      {"bass", 8},      {"Keys", 0},         {"", 0},               {"Tracks", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names.Lowest(c.name), c.want) << c.name;
    const band::Source source{.Name = c.name};
    // The source names no planned channel, so both forms have to go by name and must agree, also
    // when the answer is 0.
    EXPECT_EQ(ConsoleChannel(m, source, names), ConsoleChannel(m, source)) << c.name;
  }
}

TEST(StageLookups, AsTypedAndVenueSources) {
  band::File f;
  // The lead is written in lower case and the musician is Ana, so the match has to ignore case.
  f.Mix = band::Mix{.Vocals = band::VocalMix{.Lead = "ana"}};
  band::Musician ana{.Name = "Ana"}, backing{.Name = "Ana", .Sings = "backing"}, bo{.Name = "Bo"};
  EXPECT_EQ(AsTyped(f, &ana)->Sings, "lead");
  EXPECT_EQ(ana.Sings, "") << "the roster is not changed";
  // A part the musician already has wins over the mix's lead, even with the same name.
  EXPECT_EQ(AsTyped(f, &backing)->Sings, "backing");
  EXPECT_EQ(AsTyped(f, &bo)->Sings, "");
  EXPECT_FALSE(AsTyped(f, nullptr));

  EXPECT_TRUE(VenueSources(f).empty());
  f.Venue = band::Venue{.RoomMic = band::RoomMic{.Source = {.Name = "Room", .Channel = 0}},
                        .Talkback = band::Talkback{.Source = band::Source{.Name = "TB", .Channel = 40}},
                        .MDMic = band::MDMic{.Source = {.Name = "MD", .Channel = 39}}};
  std::vector<std::string> names;
  for (const auto& s : VenueSources(f)) names.push_back(s.Name);
  // The room mic, on channel 0, is left out, and the others keep this order.
  EXPECT_EQ(names, (std::vector<std::string>{"TB", "MD"}));
}

// A group can show in the name alone, as Praise Team has no role. A single singer with the role
// vocals is not one.
TEST(StageLookups, IsGroup) {
  EXPECT_TRUE(IsGroup({.Name = "Praise Team"}));
  EXPECT_TRUE(IsGroup({.Name = "The Voices", .Role = "Chorus"}));
  EXPECT_FALSE(IsGroup({.Name = "Ana", .Role = "vocals"}));
}

}  // namespace
}  // namespace tovanel::stage
