/*
 * Checks the grouping rules on small console models built from path and value pairs. The first
 * tests take the rules one at a time: type to group, voice or not, label alone, strip order, and
 * the walks down and up the routes. The later ones run mixParts and groupMembersIn as a whole,
 * without a band file and then, through the LevelsBandTest fixture, with one, where the band's
 * channels are judged before the console's.
 */
#include <gtest/gtest.h>

#include "internal/sourcetypes/set.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"

namespace tovanel::stage::levels {
namespace {

using std::string;
using Strings = std::vector<string>;
using Pairs = std::vector<std::pair<string, assistant::Value>>;

// Values left out of the list take whatever assistant::Build gives them. Several tests switch a
// route on without a level and expect it to count, so they need that default to lie above -100 dB.
assistant::Model groupsModel(const Pairs& values) {
  assistant::Values v;
  for (const auto& [path, value] : values) v.Set(path, value);
  return assistant::Build(std::move(v));
}

// The venue's own types, those without Builtin, carry a Name because groupOf classifies it:
// "Pastor" turns into talking, while "Cantor" stays a voice with no group. The choir case has no
// Group, so it passes by its id.
TEST(GroupOf, ByTypeID) {
  struct Case {
    bool musician;
    sourcetypes::Type type;
    string want;
  };
  const std::vector<Case> cases = {
      {true, {.ID = "other", .Builtin = true}, "music"},
      {false, {.ID = "other", .Builtin = true}, ""},
      {false, {.ID = "speech", .Builtin = true}, "talking"},
      {true, {.ID = "ambient", .Builtin = true}, ""},
      {true, {.ID = "computer", .Builtin = true}, ""},
      {true, {.ID = "talkback", .Builtin = true}, ""},
      {false, {.ID = "kick", .Builtin = true}, "music"},
      {true, {.ID = "sermon", .Name = "Pastor", .Group = "voices"}, "talking"},
      {true, {.ID = "noise", .Name = "Noise box", .Group = "other"}, ""},
      {true, {.ID = "harp", .Name = "Harp", .Group = "instruments"}, "music"},
      // A voice is in neither group, whoever sings.
      {true, {.ID = "lead-vocal", .Group = "voices", .Builtin = true}, ""},
      {true, {.ID = "backing-vocal", .Group = "voices", .Builtin = true}, ""},
      {false, {.ID = "choir", .Builtin = true}, ""},
      {true, {.ID = "cantor", .Name = "Cantor", .Group = "voices"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(groupOf(c.musician, c.type), c.want) << c.type.ID << " " << c.type.Name;
}

// A band source is a voice by what it is before what it is called: its
// source type (the venue's own too), the answer given in Read your setup,
// its kind, someone singing into it; the band's lead vocalist sings though
// their own `sings` is empty.
TEST(IsVoice, ABandSourceByWhatItIs) {
  // The venue's set is the built-in types plus one, so the two expected columns differ just for
  // "Cantor", whose type the built-in table doesn't know.
  std::vector<sourcetypes::Type> own = sourcetypes::Defaults();
  own.push_back({.ID = "cantor", .Name = "Cantor", .Group = "voices"});
  const sourcetypes::Set venue = sourcetypes::NewSet(std::move(own));
  band::File file;
  // Ana is the lead through the mix settings alone; neither a role nor `sings` is set, so the case
  // with the source named "Ana" rests on the lead rule. The drummer's source "Bo" has the same
  // shape and is no voice.
  file.Mix = band::Mix{.Vocals = band::VocalMix{.Lead = "Ana"}};
  const band::Musician ana{.Name = "Ana"}, drums{.Name = "Bo", .Role = "Drums"};
  struct Case {
    const band::Musician* who;
    band::Source source;
    bool voice;
    bool voiceWithVenueTypes;
  };
  const Case cases[] = {
      {&drums, {.Name = "Kick Vox", .Kind = "vocal-mic"}, true, true},
      {&drums, {.Name = "Snare Sam", .Kind = "vocal-mic"}, true, true},
      {&drums, {.Name = "Hat Trick Lead", .Kind = "vocal-mic"}, true, true},
      {&drums, {.Name = "Pastor", .Kind = "vocal-mic"}, true, true},
      {&drums, {.Name = "Kick 2", .SourceType = "vocal"}, true, true},
      {&drums, {.Name = "BGV 2"}, true, true},
      {&ana, {.Name = "Ana"}, true, true},
      {nullptr, {.Name = "Cantor", .SourceType = "cantor"}, false, true},
      {&drums, {.Name = "Vocal Tom", .Kind = "drum-mic"}, false, false},
      {&drums, {.Name = "Vox", .SourceType = "instrument"}, false, false},
      {&drums, {.Name = "Kick"}, false, false},
      {nullptr, {.Name = "Choir tracks", .Kind = "playback"}, false, false},
      {&drums, {.Name = "Bo"}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isVoice(nullptr, file, c.who, c.source), c.voice) << c.source.Name;
    EXPECT_EQ(isVoice(&venue, file, c.who, c.source), c.voiceWithVenueTypes) << c.source.Name << ", the venue's types";
  }
}

// A channel only the console has: its label is all the one rule reads,
// and a band source on a channel, by the band file's number or by name,
// keeps it out.
TEST(ConsoleOnly, ByTheLabelAlone) {
  struct Case {
    string label;
    string group;
    bool voice;
  };
  const Case cases[] = {
      {"Guitar", "music", false}, {"Tracks", "music", false}, {"Music Vox", "", true},
      {"Pastor", "talking", true}, {"Choir L", "", true},      {"Click", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(consoleGroupOf(nullptr, c.label), c.group) << c.label;
    EXPECT_EQ(consoleVoice(nullptr, c.label), c.voice) << c.label;
  }

  band::File file;
  // Vox is tied to channel 1 by number. Keys has no number and has to be found on channel 2 by its
  // name.
  file.Musicians = {{.Name = "Ana", .Sources = {{.Name = "Vox", .Channel = 1}, {.Name = "Keys"}}}};
  const assistant::Model m = groupsModel({{"/ch/1/name", string("Vox")},
                                          {"/ch/2/name", string("Keys")},
                                          {"/ch/3/name", string("Music Vox")},
                                          {"/ch/5/name", string("Click")},
                                          {"/aux/1/name", string("Tracks")}});
  Strings only;
  for (const ConsoleOnly& c : consoleOnly(nullptr, m, &file)) {
    // A voice has an empty group, which leaves two spaces in the expected "/ch/3  voice". Channel
    // 5 is missing because it is a click line.
    only.push_back(c.Path + " " + c.Group + (c.Voice ? " voice" : ""));
  }
  EXPECT_EQ(only, (Strings{"/ch/3  voice", "/aux/1 music"}));
}

TEST(ReachesMix, OnlyBusesAndMainsAboveTheFloor) {
  struct Case {
    string name;
    Pairs values;
    string mix;
    bool want;
  };
  // The first two cases sit on either side of the floor, which is exclusive. In the last, channel
  // 1 leads to bus 1, bus 2 and back to bus 1, where the visited set stops the walk and the answer
  // is false.
  const std::vector<Case> cases = {
      {"a send at -100 dB is absent", {{"/ch/1/send/MX1/on", 1.0}, {"/ch/1/send/MX1/lvl", -100.0}}, "/mtx/1", false},
      {"a send at -99.9 dB counts", {{"/ch/1/send/MX1/on", 1.0}, {"/ch/1/send/MX1/lvl", -99.9}}, "/mtx/1", true},
      {"a bus fader at -100 dB stops it",
       {{"/ch/1/send/2/on", 1.0}, {"/bus/2/fdr", -100.0}, {"/bus/2/main/1/on", 1.0}}, "/main/1", false},
      {"through a bus", {{"/ch/1/send/2/on", 1.0}, {"/bus/2/main/1/on", 1.0}}, "/main/1", true},
      {"through a main to a matrix", {{"/ch/1/main/1/on", 1.0}, {"/main/1/send/MX2/on", 1.0}}, "/mtx/2", true},
      {"a loop ends", {{"/ch/1/send/1/on", 1.0}, {"/bus/1/send/2/on", 1.0}, {"/bus/2/send/1/on", 1.0}}, "/main/1",
       false},
  };
  for (const auto& c : cases) {
    const auto m = groupsModel(c.values);
    std::set<string> visited;
    EXPECT_EQ(reachesMix(m, "/ch/1", c.mix, visited), c.want) << c.name;
  }
  std::set<string> visited;
  EXPECT_FALSE(reachesMix(groupsModel({}), "/nope", "/main/1", visited));
}

TEST(StripOrder, Keys) {
  // A deeper path counts as its strip, so /ch/5/send/MX2/lvl sorts as 5. /dca/1 has no listed
  // prefix and "/ch/" has no number, so both get 1000.
  const std::vector<std::pair<string, int>> cases = {
      {"/ch/12", 12},  {"/aux/3", 103}, {"/bus/16", 216},           {"/main/1", 301},
      {"/mtx/8", 408}, {"/dca/1", 1000}, {"/ch/5/send/MX2/lvl", 5}, {"/ch/", 1000},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(stripOrder(path), want) << path;
}

TEST(RouteInto, MatrixMainAndBus) {
  // Pre comes from two places: the send's mode text for the matrix, and a separate number under
  // the route's path for the main.
  const auto m = groupsModel({{"/ch/1/send/MX2/on", 1.0}, {"/ch/1/send/MX2/lvl", -6.0},
                              {"/ch/1/send/MX2/mode", string("PRE")}, {"/ch/1/send/3/on", 1.0},
                              {"/ch/1/main/1/on", 1.0}, {"/ch/1/main/1/lvl", -2.0}, {"/ch/1/main/1/pre", 1.0}});
  const assistant::Strip* ch = m.StripAt("/ch/1");
  const RouteInto mtx = routeInto(m, ch, "/mtx/2");
  EXPECT_TRUE(mtx.Found && mtx.Matrix && mtx.Pre);
  EXPECT_EQ(mtx.Path, "/ch/1/send/MX2");
  EXPECT_EQ(mtx.Level, -6);
  const RouteInto main = routeInto(m, ch, "/main/1");
  EXPECT_TRUE(main.Found && main.Pre && !main.Matrix);
  EXPECT_EQ(main.Path, "/ch/1/main/1");
  EXPECT_EQ(main.Level, -2);
  // The send to bus 3 is on, yet nothing is found, because routeInto handles matrices and mains.
  EXPECT_FALSE(routeInto(m, ch, "/bus/3").Found);
  EXPECT_FALSE(routeInto(m, ch, "/mtx/5").Found);
  EXPECT_FALSE(routeInto(m, nullptr, "/mtx/2").Found);
}

TEST(SourcesOf, ThroughBusesOnce) {
  // Buses 1 and 2 feed each other. From bus 1 the walk meets channel 1 and aux 1 directly and
  // channel 2 through bus 2, then stops on coming back to bus 1.
  const auto m = groupsModel({{"/ch/1/send/1/on", 1.0}, {"/ch/2/send/2/on", 1.0}, {"/bus/2/send/1/on", 1.0},
                              {"/bus/1/send/2/on", 1.0}, {"/aux/1/send/1/on", 1.0}});
  std::set<string> visited;
  EXPECT_EQ(sourcesOf(m, "/bus/1", visited), (std::set<string>{"/ch/1", "/ch/2", "/aux/1"}));
  // Channel 2 is still in the set from the first walk and would come back empty without this.
  visited.clear();
  EXPECT_EQ(sourcesOf(m, "/ch/2", visited), (std::set<string>{"/ch/2"}));
  visited.clear();
  EXPECT_TRUE(sourcesOf(m, "/bus/9", visited).empty());
}

TEST(MixParts, MixturesAndGroups) {
  // Channel 1 goes to the main directly and also into bus 1 beside the click, so it is a talking
  // part in its own right while bus 1 is a mixture. Channel 3 reaches the main through bus 2, so
  // the bus and not the channel is the music part.
  const auto m = groupsModel({
      {"/ch/1/name", string("Pastor")}, {"/ch/1/main/1/on", 1.0}, {"/ch/1/send/1/on", 1.0},
      {"/ch/2/name", string("Click")},  {"/ch/2/send/1/on", 1.0},
      {"/ch/3/name", string("Kick")},   {"/ch/3/send/2/on", 1.0},
      {"/bus/1/main/1/on", 1.0},        {"/bus/2/main/1/on", 1.0},
      {"/ch/4/name", string("Laptop")}, {"/ch/4/main/1/on", 1.0},
  });
  const MixParts parts = mixParts(m, "/main/1", {{"/ch/1", "talking"}, {"/ch/3", "music"}});
  EXPECT_EQ(parts.Groups, (std::map<string, Strings>{{"talking", {"/ch/1"}}, {"music", {"/bus/2"}}}));
  EXPECT_EQ(parts.Mixture, Strings{"/bus/1"}) << "a vocal with a click is a mixture; the laptop is dropped";
}

TEST(GroupMembersIn, TheConsolePassWithoutABandFile) {
  // Snare is routed to bus 1 alone and shows that reaching the mix through a bus is enough.
  // Channel 9 reaches the main but has no name, so it appears in neither the groups nor the
  // leftovers.
  const auto m = groupsModel({
      {"/ch/1/name", string("Pastor")},     {"/ch/1/main/1/on", 1.0},
      {"/ch/2/name", string("Click 2")},    {"/ch/2/main/1/on", 1.0},
      {"/ch/3/name", string("Kick")},       {"/ch/3/main/1/on", 1.0},
      {"/ch/4/name", string("Talkback")},   {"/ch/4/main/1/on", 1.0},
      {"/ch/5/name", string("Clicker")},    {"/ch/5/main/1/on", 1.0},
      {"/ch/6/name", string("Drum Loop")},  {"/ch/6/main/1/on", 1.0},
      {"/ch/7/name", string("Snare")},      {"/ch/7/send/1/on", 1.0},
      {"/ch/8/name", string("Nothing on")}, {"/bus/1/main/1/on", 1.0},
      {"/aux/1/name", string("Walk")},      {"/aux/1/main/1/on", 1.0},
      {"/ch/9/main/1/on", 1.0},
  });
  // No band file is set up for this service, so the channels are judged by their labels.
  Service svc;
  const GroupMembers got = groupMembersIn(svc, m, "/main/1");
  Strings music, talking;
  for (const auto& g : got.Groups.at("music")) music.push_back(g.Path);
  for (const auto& g : got.Groups.at("talking")) talking.push_back(g.Path);
  EXPECT_EQ(talking, Strings{"/ch/1"});
  EXPECT_EQ(music, (Strings{"/ch/3", "/ch/6", "/ch/7"}))
      << "strip order; the click, talkback and unnamed channels are out";
  const GroupMember& kick = got.Groups.at("music")[0];
  EXPECT_EQ(kick.Label, "Kick");
  EXPECT_FALSE(kick.kind.empty());
  EXPECT_EQ(got.Leftovers, (Strings{"Clicker", "Walk"}))
      << "a longer word that begins with click is no click line; channel 8 reaches nothing";
}

}  // namespace
}  // namespace tovanel::stage::levels

namespace tovanel::stage::levels {
namespace {

// The band file covers channels 1 to 4: a vocal, a bass, and two sources typed "other", one with a
// musician and one from playback. That pair shows what having a musician changes.
class LevelsBandTest : public stage_test::ServiceTest {
 protected:
  LevelsBandTest() : ServiceTest("levels-band") {
    Use("band: Test\nstage: {width_m: 8, depth_m: 4}\n"
        "musicians:\n"
        "  - {name: Ana, role: handheld-mic, sources: [{name: Vox, kind: vocal-mic, channel: 1}]}\n"
        "  - {name: Ben, role: bass, sources: [{name: Bass DI, kind: di, channel: 2}]}\n"
        "  - {name: Cy, role: no-such-role, sources: [{name: Thing, kind: di, channel: 3, source_type: other}]}\n"
        "playback: {sources: [{name: Tracks, channel: 4, source_type: other}]}\n");
  }
  // Channels 1 and 2 get no console name, so they are found through the band file's numbers;
  // channel 1 then appears under the label "ch1". Channel 5 is known to the console alone.
  assistant::Model Console() {
    Pairs values;
    for (int ch = 1; ch <= 5; ++ch) values.emplace_back("/ch/" + std::to_string(ch) + "/main/1/on", 1.0);
    values.emplace_back("/ch/3/name", string("Thing"));
    values.emplace_back("/ch/4/name", string("Tracks"));
    values.emplace_back("/ch/5/name", string("Noise"));
    return groupsModel(values);
  }
};

TEST_F(LevelsBandTest, TheBandPassComesFirst) {
  ASSERT_TRUE(svc_.Load()) << svc_.Load().error().Message();
  const auto m = Console();
  const GroupMembers got = groupMembersIn(svc_, m, "/main/1");
  Strings music;
  for (const auto& g : got.Groups.at("music")) music.push_back(g.Path);
  EXPECT_EQ(music, (Strings{"/ch/2", "/ch/3"})) << "a musician's source typed other is music";
  // Channels 1 and 4 come from the band pass and channel 5 from the console pass after it.
  EXPECT_EQ(got.Leftovers, (Strings{"ch1", "Tracks", "Noise"}))
      << "Ana's vocal is in no group; playback typed other has no musician";

  // Kept in a local because sourceKind is given a pointer into it.
  auto file = svc_.Load();
  // The kind and the group are separate answers: Ana's channel is of kind "speech" here though it
  // was not put under talking above.
  EXPECT_EQ(sourceKind(&*file, m.StripAt("/ch/1")), "speech") << "a vocal of a role in the speech family";
  EXPECT_EQ(sourceKind(&*file, m.StripAt("/ch/2")), "bass");
}

}  // namespace
}  // namespace tovanel::stage::levels
