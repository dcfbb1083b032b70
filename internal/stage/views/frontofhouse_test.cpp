/*
 * Checks what a front-of-house page, a printed venue sheet and a saved band file say about the
 * channels, stems and mains a band hands to a venue. The first tests call small helpers with plain
 * values. The rest load a band from YAML, put console values such as "/io/out/LCL/1/grp" in the
 * cache, and then ask for the page, the sheet, feed suggestions or a save. Both inputs belong to
 * the fixture's service, so later calls in a test see the values put earlier. Expected words are
 * compared in full, so a change of wording or of order shows up here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/band/venuesheet.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/stage/views/floorview.h"
#include "internal/stage/views/fohview.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::views {
namespace {

namespace fs = std::filesystem;

// The helpers here work on plain values, without a service or a cache. Their results turn up again
// inside the page's rows and warnings, so a failure here usually explains failures further down.
TEST(FOHWords, SocketsAndPhantom) {
  // The left or unnamed side gives the first socket and the right side the one after it: "A.3-4"
  // right is 4, and so is plain "A.3" right. A port that doesn't parse gives an empty PortAt: a
  // small-letter group, a dash for the dot, a dash with nothing after it, or a number too large to
  // hold.
  struct PortCase {
    const char* port;
    const char* side;
    PortAt want;
  } ports[] = {{"A.3-4", "", {"A", 3, true}},         {"A.3-4", "right", {"A", 4, true}},
               {"A.3", "right", {"A", 4, true}},      {"A.3", "left", {"A", 3, true}},
               {"LCL.8", "", {"LCL", 8, true}},       {"a.3", "", {}},
               {"LCL-3", "", {}},                     {"A.3-", "", {}},
               {"", "", {}},                          {"A.99999999999999999999", "", {}}};
  for (const auto& c : ports) EXPECT_EQ(sidePort(c.port, c.side), c.want) << c.port << " " << c.side;

  // A source needs phantom power when its own flag says so, or when it is a mic whose text names a
  // condenser or overheads. The kind matters too: a keyboard with "condenser" in its mic field
  // doesn't need it, and a mic source with no model is taken not to.
  struct PhantomCase {
    band::Source src;
    bool want;
  } phantom[] = {{{.Name = "Bass", .Kind = "di", .Phantom = true}, true},
                 {{.Name = "Vox", .Kind = "vocal-mic", .Mic = "SM58"}, false},
                 {{.Name = "Vox", .Kind = "vocal-mic", .Mic = "KSM9"}, true},
                 {{.Name = "Vox", .Kind = "vocal-mic", .Mic = "Beta 87A"}, true},
                 {{.Name = "Vox", .Kind = "vocal-mic"}, false},
                 {{.Name = "Keys", .Kind = "keyboard", .Mic = "condenser"}, false},
                 {{.Name = "OH", .Kind = "instrument-mic", .Mic = "pair of overheads"}, true},
                 {{.Name = "Gtr", .Kind = "instrument-mic", .Mic = "SM57"}, false}};
  for (const auto& c : phantom) EXPECT_EQ(needsPhantom(c.src), c.want) << c.src.Mic;

  // No split and a split with a blank name both fall back to the general words; a real name is
  // trimmed.
  EXPECT_EQ(splitName(std::nullopt), "Split snake");
  EXPECT_EQ(splitName(band::Split{.Name = "  ", .Channels = 8}), "Split snake");
  EXPECT_EQ(splitName(band::Split{.Name = " FOH snake ", .Channels = 8}), "FOH snake");
  // The stem's name is trimmed, put in capitals and given the prefix, then cut to 16 characters:
  // "VEN BACKING VOCALS" has 18, so the last two letters go. Finding a stem's bus by name later
  // depends on the same cut.
  EXPECT_EQ(stemBusName(" Drums "), "VEN DRUMS");
  EXPECT_EQ(stemBusName("Backing vocals"), "VEN BACKING VOCA");
  EXPECT_EQ(joinWords({"Kick", "Overheads", "Choir"}), "Kick, Overheads and Choir");
  EXPECT_EQ(joinWords({}), "");
}

// Works out which StageConnect channels come out of which box. An SCBox here reads as box number,
// first channel and number of outputs, so {2, 17, 16} is box 2 playing channels 17 to 32.
TEST(FOHWords, StageConnectBoxes) {
  using Switches = std::map<std::string, std::map<std::string, std::string>>;
  // Output boxes take channels in chain order until 32 are used, so a third DN4816-O gets none. An
  // input box moves the next box on only when its config is 16x16. Two SHARED boxes both start at
  // 1. A box whose sync is MASTER is left out and uses up no channels, so box 2 starts at 1.
  struct Case {
    const char* devices;
    Switches switches;
    std::vector<SCBox> want;
  } cases[] = {
      {"", {}, {}},
      {"DN4816-O", {}, {{1, 1, 16}}},
      {"DN4816-O, DN4816-O, DN4816-O", {}, {{1, 1, 16}, {2, 17, 16}}},
      {"DN4816-I, DN4816-O", {{"1", {{"config", "16x16"}}}}, {{2, 17, 16}}},
      {"DN4816-I, DN4816-O", {}, {{2, 1, 16}}},
      {"DN4816-O, DN4816-O", {{"1", {{"mode", "SHARED"}}}, {"2", {{"mode", "SHARED"}}}}, {{1, 1, 16}, {2, 1, 16}}},
      {"DN4816-O, DN4816-O", {{"1", {{"sync", "MASTER"}}}}, {{2, 1, 16}}},
  };
  // The switches are keyed by the box's place in the chain, counted from 1 and written as text,
  // while the device names come from one comma-separated console value.
  for (const auto& c : cases) {
    assistant::Values v;
    v.Set("/$stat/sc_devices", std::string(c.devices));
    EXPECT_EQ(scOutBoxes(v, c.switches), c.want) << c.devices;
  }
  // The wording depends on how many boxes there are. With none holding the channel it stays a bare
  // channel number; with one box the box number is dropped; with two, channel 20 is 20 - 17 + 1 =
  // out 4 of box 2. When shared boxes both carry channel 3, the first one is named.
  EXPECT_EQ(scWords({}, 3), "StageConnect channel 3");
  EXPECT_EQ(scWords({{1, 1, 16}}, 5), "StageConnect out 5");
  EXPECT_EQ(scWords({{1, 1, 16}, {2, 17, 16}}, 20), "StageConnect box 2 out 4");
  EXPECT_EQ(scWords({{1, 1, 16}, {2, 1, 16}}, 3), "StageConnect box 1 out 3");
}

// A bus is offered as a ready-made group only if it has a name, something feeds it, it isn't a
// monitor bus, and its name doesn't mark it as an effect, a cue or one of our own stem buses.
TEST(FOHWords, BusesOfferedForAStem) {
  // "VEN" counts as a word of its own in either case: "ven keys" is turned away, but "Venue" is
  // offered.
  struct Case {
    const char* name;
    bool fedIt;
    bool monitor;
    bool offered;
  } cases[] = {{"Guitars", true, false, true},     {"Vox Reverb", true, false, false}, {"FX 2", true, false, false},
               {"VEN DRUMS", true, false, false},  {"ven keys", true, false, false},   {"Slap Dly", true, false, false},
               {"Click", true, false, false},      {"Cue mix", true, false, false},    {"Wedges", true, true, false},
               {"Keys", false, false, false},      {"", true, false, false},           {"Venue", true, false, true}};
  for (const auto& c : cases) {
    assistant::Values v{{"/bus/3/name", std::string(c.name)}};
    // One channel send that is switched on is enough to count as feeding the bus. A level of 0.0
    // is not silence here: the bus still counts as fed.
    if (c.fedIt) {
      v.Set("/ch/1/send/3/on", 1.0);
      v.Set("/ch/1/send/3/lvl", 0.0);
    }
    // The monitor buses are given by path, not found by name, so "Wedges" drops out only because
    // its path is in this set.
    std::set<std::string, std::less<>> monitors;
    if (c.monitor) monitors.insert("/bus/3");
    std::vector<GroupChoice> want;
    if (c.offered) want.push_back({"/bus/3", c.name});
    EXPECT_EQ(fohGroups(assistant::Build(v), monitors), want) << c.name;
  }
}

// Gaps come in a fixed order whatever the input: feeds, mains, PA, then power. Which of them can
// appear at all is decided by the needs, apart from power, which is asked for in all three modes.
TEST(FOHWords, GapsInTheirOrder) {
  // The strip is there to show that gear alone doesn't close the PA gap. The pole has kind "other"
  // and counts through its item, so kind and item both have to be looked at.
  const band::Equipment strip{.Name = "Strip", .Kind = "power", .Item = "power-strip"};
  const band::Equipment speaker{.Name = "Tops", .Kind = "speaker"};
  const band::Equipment pole{.Name = "Pole", .Kind = "other", .Item = "sub-pole"};
  // These are the needs of the three ways to run a show: the venue's system, our own speakers, and
  // our mix through the venue's speakers.
  const FOHNeeds venue{.Feeds = true}, ours{.Mains = true, .PA = true}, venuePA{.Mains = true, .MainsToVenue = true};
  const FOHGap feedsGap{"No venue channels yet: add them, or let Tovanel suggest a list.", "feeds"};
  // Both texts about the mains carry the same fix, "mains". MainsToVenue picks between them.
  const FOHGap speakersGap{"Say which of our outputs feed our speakers: left and right at least.", "mains"};
  const FOHGap venueMainsGap{"Say which of our outputs carry the main left and right to the venue's system.", "mains"};
  const FOHGap paGap{"Put our speakers on the stage plot, so the venue knows where they stand.", "pa"};
  const FOHGap powerGap{"Say what power we need: how many circuits, and where.", "asks"};
  auto main = [](const char* role, const char* port) { return MainRow{.Role = role, .Port = port}; };
  // A main counts only with a socket. Left and right together close the mains gap, and so does a
  // single mono; left with a sub does not, because the right side is still open.
  struct Case {
    const char* name;
    FOHNeeds needs;
    bool feeds;
    std::vector<MainRow> mains;
    std::vector<band::Equipment> gear;
    bool power;
    std::vector<FOHGap> want;
  } cases[] = {
      {"the venue's, nothing yet", venue, false, {}, {}, false, {feedsGap, powerGap}},
      {"the venue's with feeds and power", venue, true, {}, {}, true, {}},
      {"ours, nothing but a power strip", ours, false, {}, {strip}, false, {speakersGap, paGap, powerGap}},
      {"ours, a speaker and a left and right", ours, false, {main("left", "LCL.1"), main("right", "LCL.2")},
       {speaker}, false, {powerGap}},
      {"ours, a sub pole counts as PA, a right without a socket doesn't count", ours, false,
       {main("left", "LCL.1"), main("right", "")}, {pole}, true, {speakersGap}},
      {"the venue's PA with one mono main", venuePA, false, {main("mono", "LCL.1")}, {}, true, {}},
      {"the venue's PA with left and sub", venuePA, false, {main("left", "LCL.1"), main("sub", "LCL.2")}, {}, false,
       {venueMainsGap, powerGap}},
  };
  // The view is filled by hand with just the fields the gaps are worked out from, so no band file
  // or console is involved.
  for (const auto& c : cases) {
    FOHView view;
    view.Needs = c.needs;
    if (c.feeds) view.Feeds.push_back(FeedRow{.Ch = 1, .Name = "Vox", .Kind = "split"});
    view.Mains = c.mains;
    // One power entry closes the gap, even an empty one: what counts is that something is asked
    // for, not what it says.
    if (c.power) view.Asks.Power.push_back({});
    band::File file;
    file.Equipment = c.gear;
    EXPECT_EQ(fohGaps(view, file), c.want) << c.name;
  }
}

// Runs one band through the list twice, first with a console that has reported nothing and then
// with phantom switches known, so that the unknown and the off state are told apart.
TEST(FOHSources, ListAndOrder) {
  band::File f;
  f.Band = "Duo";
  // Four of these sources have to disappear: the in-ear-only mic, the talkback, and the playback's
  // click and guide. Neither Kick nor Keys has a source type set, so their place in the order has
  // to come from their name or kind.
  f.Musicians = {
      {.Name = "Ana",
       .Sources = {{.Name = "Bass", .Kind = "di", .Port = "A.1", .Channel = 1},
                   {.Name = "Ears", .Kind = "vocal-mic", .IEMOnly = true},
                   {.Name = "Banjo", .Kind = "instrument-mic", .Port = "USB.1", .SourceType = "banjo"},
                   {.Name = "Talkback", .Kind = "vocal-mic", .Port = "A.8"}}},
      {.Name = "Ben",
       .Sources = {{.Name = "Kick", .Kind = "instrument-mic", .Mic = "Beta 91A", .Port = "A.7"},
                   {.Name = "Keys", .Kind = "keyboard", .Port = "A.3-4"}}}};
  f.Playback = band::Playback{};
  f.Playback->Sources = {{.Name = "Click", .Kind = "playback", .Port = "USB.3"},
                         {.Name = "Guide vox", .Kind = "playback", .Port = "USB.4"},
                         {.Name = "Clicky", .Kind = "playback", .Stereo = true, .Port = "USB.5"}};
  // The banjo type is added behind the built-in ones, which is what puts Ana's banjo last in the
  // list.
  auto types = sourcetypes::Defaults();
  types.push_back({.ID = "banjo", .Name = "Banjo"});
  const sourcetypes::Set set = sourcetypes::NewSet(types);

  // With no values at all, whether phantom is on stays unknown, which is different from off.
  assistant::Values v;
  auto list = fohSources(f, set, v);
  std::vector<std::string> refs;
  for (const auto& s : list) refs.push_back(s.Ref);
  EXPECT_EQ(refs, (std::vector<std::string>{"Ben/Kick", "Ana/Bass", "Ben/Keys", "Playback/Clicky", "Ana/Banjo"}));
  EXPECT_EQ(list[0].Order, 0);
  EXPECT_EQ(list[4].Order, 24);
  EXPECT_TRUE(list[0].Phantom);
  // On an optional this checks that there is no value; a known "off" would fail here.
  EXPECT_FALSE(list[0].PhantomOn);  // the console has not reported input 7
  // Keys has no stereo flag in the file: the port A.3-4, a pair, makes it stereo.
  EXPECT_TRUE(list[2].Stereo);
  EXPECT_EQ(list[2].Level, "line");
  EXPECT_EQ(list[0].Level, "");
  EXPECT_EQ(list[3].Who, "Playback");

  // All three switches are reported now, the one on USB too, to show that a USB input is left
  // unknown even when a value for it exists.
  v.Set("/io/in/A/7/vph", 0.0);
  v.Set("/io/in/A/3/vph", 1.0);
  v.Set("/io/in/USB/1/vph", 1.0);
  list = fohSources(f, set, v);
  // Compared as a full optional, because EXPECT_FALSE would also accept the unknown state.
  EXPECT_EQ(list[0].PhantomOn, std::optional<bool>(false));
  EXPECT_EQ(list[2].PhantomOn, std::optional<bool>(true));  // the pair follows A.3
  EXPECT_FALSE(list[4].PhantomOn);                          // USB never

  // The text is compared whole, so the order of the keys counts as well as their values. A known
  // "off" is written as false, and "stereo" is left out of this mono source.
  base::Json j = list[0];
  EXPECT_EQ(j.dump(), R"({"ref":"Ben/Kick","name":"Kick","who":"Ben","type":"kick","phantom":true,)"
                      R"("phantom_on":false,"level":"","port":"A.7","order":0})");
}

// Each case gives the musicians and playback tracks and the references expected back, so both the
// filter and the order are checked in one comparison.
TEST(FOHSources, WhoIsLeftOutAndTheOrder) {
  auto player = [](std::string name, std::vector<band::Source> sources) {
    return band::Musician{.Name = std::move(name), .Sources = std::move(sources)};
  };
  // Banjo is added before sitar on purpose. The last case still expects Ana's sitar before Ben's
  // banjo, so sources of added types keep the order of the band file, not the order in which the
  // types were added.
  auto types = sourcetypes::Defaults();
  types.push_back({.ID = "banjo", .Name = "Banjo"});
  types.push_back({.ID = "sitar", .Name = "Sitar"});
  const sourcetypes::Set set = sourcetypes::NewSet(types);
  // The click and guide filter looks at whole words: "Cues" goes and "Cuesheet" stays. A talkback
  // goes by its source type too, even when its name says nothing about it.
  struct Case {
    const char* name;
    std::vector<band::Musician> musicians;
    std::vector<band::Source> playback;
    std::vector<std::string> refs;
  } cases[] = {
      {"an in-ear-only source goes, the vocal mic stays",
       {player("Ana", {{.Name = "Ears", .Kind = "vocal-mic", .IEMOnly = true}, {.Name = "Vox", .Kind = "vocal-mic"}})},
       {},
       {"Ana/Vox"}},
      {"nothing qualifies", {player("Ana", {{.Name = "Ears", .Kind = "vocal-mic", .IEMOnly = true}})}, {}, {}},
      {"click and guide tracks go as whole words, whatever their case",
       {},
       {{.Name = "Click", .Kind = "playback"},
        {.Name = "CUE", .Kind = "playback"},
        {.Name = "Cues", .Kind = "playback"},
        {.Name = "metronome", .Kind = "playback"},
        {.Name = "Guide", .Kind = "playback"},
        {.Name = "Clicky", .Kind = "playback"},
        {.Name = "Cuesheet", .Kind = "playback"}},
       {"Playback/Clicky", "Playback/Cuesheet"}},
      {"a talkback mic goes whatever its name",
       {player("Ana", {{.Name = "Ana's mic", .Kind = "vocal-mic", .SourceType = "talkback"},
                       {.Name = "Vox", .Kind = "vocal-mic"}})},
       {},
       {"Ana/Vox"}},
      {"types of the user's after every built-in one, in file order; a second player's kick before the first's bass",
       {player("Ana", {{.Name = "Sitar", .Kind = "instrument-mic", .SourceType = "sitar"},
                       {.Name = "Bass", .Kind = "di", .SourceType = "bass"}}),
        player("Ben", {{.Name = "Banjo", .Kind = "instrument-mic", .SourceType = "banjo"},
                       {.Name = "Kick", .Kind = "instrument-mic", .SourceType = "kick"}})},
       {},
       {"Ben/Kick", "Ana/Bass", "Ana/Sitar", "Ben/Banjo"}},
  };
  for (const auto& c : cases) {
    band::File f;
    f.Musicians = c.musicians;
    // A case without tracks leaves Playback unset, so these cases also cover a band file with no
    // playback at all.
    if (!c.playback.empty()) f.Playback = band::Playback{.Sources = c.playback};
    std::vector<std::string> refs;
    for (const auto& s : fohSources(f, set, assistant::Values{})) refs.push_back(s.Ref);
    EXPECT_EQ(refs, c.refs) << c.name;
  }
}

// Phantom is read for sockets on LCL, A and SC, and stays unknown for USB and AUX even though the
// values say on.
TEST(FOHSources, PhantomSwitchOnlyWhereOurConsoleHasOne) {
  // "A.7-8" takes the answer of socket 7, which is off, although 8 is on. The small-letter port
  // "a.7" doesn't parse and so stays unknown.
  struct Case {
    const char* port;
    std::optional<bool> want;
  } cases[] = {{"USB.1", std::nullopt}, {"AUX.2", std::nullopt}, {"A.7", false},   {"A.9", std::nullopt},
               {"LCL.3", true},         {"SC.4", true},          {"A.7-8", false}, {"LCL.4", false},
               {"a.7", std::nullopt}};
  // Every socket's switch is reported but A.9's; LCL.4's does not read as a
  // number, so it counts as off.
  const assistant::Values v{{"/io/in/USB/1/vph", 1.0}, {"/io/in/AUX/2/vph", 1.0},   {"/io/in/A/7/vph", 0.0},
                            {"/io/in/LCL/3/vph", 1.0}, {"/io/in/SC/4/vph", 1.0},    {"/io/in/LCL/4/vph", std::string("ON")},
                            {"/io/in/A/8/vph", 1.0}};
  const sourcetypes::Set set = sourcetypes::NewSet(sourcetypes::Defaults());
  for (const auto& c : cases) {
    band::File f;
    f.Musicians = {{.Name = "Ana", .Sources = {{.Name = "Vox", .Kind = "vocal-mic", .Mic = "KSM9", .Port = c.port}}}};
    const auto list = fohSources(f, set, v);
    // Stops this test before the next line reads the first element of a list that might be empty.
    ASSERT_EQ(list.size(), 1u) << c.port;
    EXPECT_EQ(list[0].PhantomOn, c.want) << c.port;
  }
}

// Tests append a "front_of_house:" section straight to this text, so it has to end with a line
// break and back at the top level. Vox is a condenser on A.1 and Kick one on A.2, which the
// phantom checks rely on. The strip's four outlets turn up in the PA list.
constexpr const char* kFrontOfHouseBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Vox, kind: vocal-mic, mic: KSM9, port: A.1, channel: 1}
  - name: Ben
    role: drums
    position: {x_m: 2, y_m: 2, facing: 0}
    sources:
      - {name: Kick, kind: instrument-mic, mic: Beta 91A, port: A.2, channel: 2}
      - {name: Bass DI, kind: di, port: A.3, channel: 3}
equipment:
  - name: Power strip
    kind: power
    item: power-strip
    position: {x_m: 0, y_m: 0}
    power: [{outlets: 4}]
)";

// Starts each test with the Trio band and its own fixture, so console values and saved files don't
// carry over from one test to the next. Within a test they do: a second Write changes the band but
// leaves the values put before it.
class FOHTest : public stage_test::CacheServiceTest {
 protected:
  FOHTest() : CacheServiceTest("stage-foh") { Use(kFrontOfHouseBand); }
  // Takes the whole band file as text, not a section of it, which is why callers join their
  // section to a complete band first.
  void Write(const std::string& yaml) { Use(yaml); }
};

// With no section in the file the page acts as if the venue runs the sound: feeds are the only
// need, and the missing feeds and the missing power request are the gaps.
TEST_F(FOHTest, WithoutASection) {
  auto v = FrontOfHouse(svc_);
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->Band, "Trio");
  EXPECT_EQ(v->Runs, "venue");
  EXPECT_EQ(v->Modes.size(), 3u);
  EXPECT_EQ(v->Needs, (FOHNeeds{.Feeds = true}));
  EXPECT_TRUE(v->Feeds.empty());
  ASSERT_EQ(v->Gaps.size(), 2u);
  EXPECT_EQ(v->Gaps[0].Fix, "feeds");
  EXPECT_EQ(v->Gaps[1], (FOHGap{"Say what power we need: how many circuits, and where.", "asks"}));
  // The power strip is listed with its outlets here, although it doesn't count as a speaker when
  // the PA gap is worked out.
  ASSERT_EQ(v->PA.size(), 1u);
  EXPECT_EQ(v->PA[0], (PAGear{"Power strip", "power", 4}));
  ASSERT_EQ(v->Sources.size(), 3u);
  // The console's own inputs, A.1 to A.3 used by nobody on a console not read.
  ASSERT_EQ(v->Inputs.size(), 8u);
  EXPECT_EQ(v->Inputs[0], (SocketChoice{"LCL.1", "WING input 1", "", false}));
  ASSERT_FALSE(v->Sockets.empty());
  EXPECT_EQ(v->Sockets.back().Title, "Console");
  EXPECT_EQ(v->Sockets.back().Sockets.size(), 16u);

  base::Json j = *v;
  // These keys are written even when their lists are empty, so a reader of the JSON can use them
  // without checking first. The four below are optional and are left out while unset.
  for (const char* key : {"band", "runs", "modes", "needs", "feeds", "stems", "mains", "asks", "sources", "sockets",
                          "inputs", "pa", "groups", "warnings", "gaps"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  for (const char* key : {"split", "mix", "contact", "stage_connect"}) EXPECT_FALSE(j.contains(key)) << key;
  EXPECT_EQ(j["needs"].dump(), R"({"feeds":true,"mains":false,"pa":false,"mains_to_venue":false})");

  // A band file that isn't there is an error of its own, not an empty page.
  svc_.SetBandFile((fs::path(tmp_.Dir()) / "gone.yaml").string());
  auto gone = FrontOfHouse(svc_);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().Message().find("doesn't exist"), std::string::npos);
}

// Builds one page with a feed of each kind and checks the rows, the stems, the mains, the socket
// groups and the JSON against each other.
TEST_F(FOHTest, FeedsStemsMainsAndSockets) {
  // The gaps in this section are deliberate: Kick has no split channel, Drums no socket, and the
  // sub no port. The first two bring a warning on their row; the sub just has no socket words.
  Write(std::string(kFrontOfHouseBand) + R"(front_of_house:
  split: {name: " FOH snake ", channels: 16}
  feeds:
    - {ch: 1, name: Vox, kind: split, source: Ana/Vox, split_ch: 7}
    - {ch: 2, name: Kick, kind: split, source: Ben/Kick}
    - {ch: 3, name: Bass, kind: direct, source: Ben/Bass DI, port: LCL.3, tap: processed}
    - {ch: 4, name: Band mix, kind: mix, side: left, port: LCL.1}
    - {ch: 5, name: Drums, kind: stem, stem: Drums}
  stems:
    - {name: Drums, sources: [Ben/Kick, Ana/Vox], stereo: true, bus: /bus/5}
    - {name: Backing vocals, sources: [], bus: /bus/6}
    - {name: Keys, sources: [], bus: /bus/7}
  mains:
    - {role: left, port: LCL.2}
    - {role: sub}
  needs:
    power: [{count: 1}]
)");
  Put("/io/in/A/1/vph", 0.0);  // Vox is a condenser on a split, and our 48 V is off
  Put("/io/in/A/2/vph", 1.0);
  // Stems find their bus by comparing names: "ven drums" matches in another case, but bus 7 is
  // called plain "Keys" and not "VEN KEYS", so that stem counts as missing.
  Put("/bus/5/name", std::string("ven drums"));
  Put("/bus/6/name", std::string("VEN BACKING VOCA"));
  Put("/bus/7/name", std::string("Keys"));
  // Buses 3, 4 and 6 all get a live send from channel 3, so whatever drops out of the offered
  // groups does so for its name and not for want of a feed.
  Put("/bus/3/name", std::string("Guitars"));
  Put("/bus/4/name", std::string("Vox Reverb"));
  Put("/ch/3/send/3/on", 1.0);
  Put("/ch/3/send/3/lvl", 0.0);
  Put("/ch/3/send/4/on", 1.0);
  Put("/ch/3/send/4/lvl", 0.0);
  Put("/ch/3/send/6/on", 1.0);
  Put("/ch/3/send/6/lvl", 0.0);
  Put("/io/out/LCL/1/grp", std::string("MAIN"));  // a venue socket: no "used"
  Put("/io/out/LCL/1/in", 1.0);
  // Input 2 of the main bus is its right side, which is where the "(right)" in the words for LCL.5
  // comes from.
  Put("/io/out/LCL/5/grp", std::string("MAIN"));
  Put("/io/out/LCL/5/in", 2.0);
  Put("/$stat/sc_devices", std::string("DN4816-O, DN4816-O"));

  auto v = FrontOfHouse(svc_);
  ASSERT_TRUE(v) << v.error().Message();
  ASSERT_EQ(v->Feeds.size(), 5u);
  const FeedRow& vox = v->Feeds[0];
  EXPECT_EQ(vox.Carries, "Mic split");
  // The page shows the snake's name trimmed, while the JSON further down still has the spaces from
  // the file.
  EXPECT_EQ(vox.Socket, "FOH snake ch 7");
  EXPECT_EQ(vox.What, "Vocal");
  EXPECT_EQ(vox.LevelIs, "mic");
  EXPECT_TRUE(vox.Phantom);
  EXPECT_EQ(vox.Warn, std::vector<std::string>{
                          "Vocal needs 48V, and ours is off: on a split, phantom power comes from our console."});
  // Kick is a condenser as well, but the switch on A.2 is on, so the absent split channel is its
  // only warning.
  EXPECT_EQ(v->Feeds[1].Warn, std::vector<std::string>{"Say which split channel it's on."});
  EXPECT_EQ(v->Feeds[1].Socket, "");
  const FeedRow& bass = v->Feeds[2];
  EXPECT_EQ(bass.What, "Bass DI");
  EXPECT_EQ(bass.TapWords, "With our EQ and compression, before our fader");
  EXPECT_EQ(bass.Socket, "WING out 3");
  EXPECT_EQ(bass.LevelIs, "line");
  // The feed's side is added to the words, so the two halves of a stereo mix can be told apart.
  EXPECT_EQ(v->Feeds[3].What, "Our finished mix left");
  EXPECT_EQ(v->Feeds[4].What, "Drums");
  EXPECT_EQ(v->Feeds[4].Warn, std::vector<std::string>{"Pick the socket it goes out of."});
  // The row warning above is about one channel; this one gathers the sources concerned for the
  // whole page.
  EXPECT_EQ(v->Warnings, std::vector<std::string>{"Phantom power is off on our console for Vocal: a split takes its 48V "
                                                  "from us, so switch it on before the venue checks these."});

  ASSERT_EQ(v->Stems.size(), 3u);
  EXPECT_EQ(v->Stems[0].What, (std::vector<std::string>{"Kick", "Vocal"}));
  EXPECT_EQ(v->Stems[0].BusIs, "bus 5");
  EXPECT_FALSE(v->Stems[0].Missing);
  EXPECT_EQ(v->Stems[1].BusIs, "bus 6");  // the name cut to a console name's 16 characters
  // The bus the file names exists, but its name no longer matches the stem, and that is what
  // Missing reports.
  EXPECT_TRUE(v->Stems[2].Missing);

  ASSERT_EQ(v->Mains.size(), 2u);
  EXPECT_EQ(v->Mains[0].RoleWords, "Left");
  EXPECT_EQ(v->Mains[0].Socket, "WING out 2");
  EXPECT_EQ(v->Mains[1].RoleWords, "Subs");
  EXPECT_EQ(v->Mains[1].Socket, "");

  // Two StageConnect boxes, then the console; LCL.1 carries a venue
  // channel, LCL.5 something of ours.
  EXPECT_EQ(v->StageConnect, "2 DN4816-O boxes on StageConnect: 32 outputs");
  ASSERT_EQ(v->Sockets.size(), 3u);
  EXPECT_EQ(v->Sockets[0].Title, "StageConnect box 1");
  EXPECT_EQ(v->Sockets[1].Sockets[3].Words, "StageConnect box 2 out 4");
  const auto& console = v->Sockets[2].Sockets;
  EXPECT_TRUE(console[0].Venue);
  EXPECT_EQ(console[0].Used, "");
  EXPECT_FALSE(console[4].Venue);
  EXPECT_FALSE(console[4].Used.empty());
  // Only the end of the text is fixed here, so the name given to the main bus can differ.
  EXPECT_TRUE(console[4].Used.ends_with(" (right)")) << console[4].Used;

  // Guitars is fed and named; the reverb, our own stem bus and the unfed
  // Keys bus are not offered.
  EXPECT_EQ(v->Groups, (std::vector<GroupChoice>{{"/bus/3", "Guitars"}}));

  EXPECT_EQ(v->Inputs[0].Port, "LCL.1");

  // Gaps: the venue runs it, so only what it needs; power is asked.
  EXPECT_TRUE(v->Gaps.empty());

  base::Json j = *v;
  EXPECT_EQ(j["feeds"][0]["ch"], 1);
  EXPECT_EQ(j["feeds"][0]["split_ch"], 7);
  // An empty port is left out of a feed's JSON, whereas a stem with no sources keeps its empty
  // "what" list, as checked below.
  EXPECT_FALSE(j["feeds"][0].contains("port"));
  EXPECT_EQ(j["split"]["name"], " FOH snake ");
  EXPECT_EQ(j["stems"][1]["what"], base::Json::array());
}

// Each section gets a power request appended, so the power gap drops out and only those that
// depend on the mode are left to compare.
TEST_F(FOHTest, ModesAndGaps) {
  struct Case {
    const char* section;
    std::vector<std::string> fixes;
    const char* mainsText;
  } cases[] = {
      {"  runs: band\n", {"mains", "pa"}, "Say which of our outputs feed our speakers: left and right at least."},
      {"  runs: venue-pa\n  mains: [{role: left}, {role: right}]\n",
       {"mains"},
       "Say which of our outputs carry the main left and right to the venue's system."},
      {"  runs: venue-pa\n  mains: [{role: mono, port: LCL.1}]\n", {}, ""},
      {"  runs: band\n  mains: [{role: left, port: LCL.1}, {role: right, port: LCL.2}]\n", {"pa"}, ""},
  };
  for (const auto& c : cases) {
    // The pieces are joined as text, so each section needs its two-space indent and closing line
    // break to stay inside front_of_house.
    Write(std::string(kFrontOfHouseBand) + "front_of_house:\n" + c.section + "  needs: {power: [{count: 2}]}\n");
    auto v = FrontOfHouse(svc_);
    ASSERT_TRUE(v) << c.section << v.error().Message();
    std::vector<std::string> fixes;
    for (const auto& g : v->Gaps) {
      fixes.push_back(g.Fix);
      if (g.Fix == "mains") {
        EXPECT_EQ(g.Text, c.mainsText);
      }
    }
    EXPECT_EQ(fixes, c.fixes) << c.section;
  }
}

// No "runs" is given, so the sheet describes the venue's own system and engineer. Vox is a KSM9 on
// a split, which puts channel 1 on the list of channels where the venue must leave 48V off.
TEST_F(FOHTest, VenueSheet) {
  Write(std::string(kFrontOfHouseBand) + R"(front_of_house:
  feeds:
    - {ch: 1, name: Vox, kind: split, source: Ana/Vox, split_ch: 1}
  contact: {share: true, name: Ana, phone: "123"}
)");
  auto s = VenueSheet(svc_, "host", "us");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Band, "Trio");
  EXPECT_EQ(s->RunsWords, "The host's PA and engineer: we send them feeds from our stage. They mix the room.");
  ASSERT_EQ(s->Inputs.size(), 1u);
  EXPECT_EQ(s->Inputs[0].Who, "Ana");
  EXPECT_EQ(s->Phantom, "Phantom power is supplied by us: leave 48V off on these channels: 1.");
  ASSERT_TRUE(s->Contact);
  EXPECT_EQ(s->Contact->Phone, "123");
}


// The standard output of a command line of our own paths.
std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // A command that can't be started gives an empty string, the same as one that prints nothing.
  // Its exit status isn't reported either, so callers have to check the text they get.
  if (p == nullptr) return out;
  char buf[4096];
  // Reads in blocks until nothing more comes, so the output can be longer than the buffer.
  // Appending by length keeps zero bytes as they are.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// The printed sheet of the full band file, whose split feed names its
// source Vox without its player: page 2 reads it back as Ana's wireless
// SM58 on a boom, as the venue's tech should read it, never as playback.
TEST_F(FOHTest, PrintedSheetNamesTheSourcesPlayer) {
  // The path starts from the package folder set at build time, so the test finds the file whatever
  // folder it is run from.
  std::ifstream in(fs::path(TOVANEL_PACKAGE_DIR) / ".." / ".." / ".." / "testdata" / "band" / "full.yaml");
  Write(std::string(std::istreambuf_iterator<char>(in), {}));
  auto s = VenueSheet(svc_, "", "");
  ASSERT_TRUE(s) << s.error().Message();
  auto pdf = Loaded().PrintVenueSheet(*s, {.Paper = "a4"});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  testkit::TempDir dir("venue-sheet");
  // The PDF has to be a real file, because pdftotext reads it by path. The path is put in single
  // quotes for the shell.
  const std::string path = dir.Write("sheet.pdf", *pdf);
  const std::string page = Output("pdftotext -layout -f 2 -l 2 '" + path + "' -");
  // Makes sure that page 2 holds the input list before a row is looked for; with no output at all
  // the test stops here.
  ASSERT_NE(page.find("Input list, in your channel order"), std::string::npos) << page;
  std::string row;
  // Goes through the page line by line. A last line without a line break ends at the page's size,
  // which puts the next start past the end: for "a\nb" the starts are 0 and 2, then 4 ends the
  // loop.
  for (size_t at = 0, nl; at < page.size(); at = nl + 1) {
    nl = page.find('\n', at);
    if (nl == std::string::npos) nl = page.size();
    const std::string line = page.substr(at, nl - at);
    // The name alone could stand elsewhere on the page, so the row must also hold the phantom
    // advice that a split feed gets.
    if (line.find(" Vox ") != std::string::npos && line.find("leave off") != std::string::npos) row = line;
  }
  ASSERT_FALSE(row.empty()) << page;
  // The mic's cell is as wide as its column: the rest of it is clipped.
  for (const char* cell : {"Ana", "SM58 wireless", "boom"}) {
    EXPECT_NE(row.find(cell), std::string::npos) << cell << " in " << row;
  }
  EXPECT_EQ(row.find("Playback"), std::string::npos) << row;
}

// Asks for the four kinds of suggestion in turn with the same band and console. Nothing is saved
// between them, so each one begins again at the first free socket.
TEST_F(FOHTest, SuggestedFeeds) {
  // Free sockets: the console's sixteen own outputs, but LCL.2, which
  // carries main 1.
  Put("/io/out/LCL/2/grp", std::string("MAIN"));
  Put("/io/out/LCL/2/in", 1.0);
  // Empty fields leave their spaces behind: "1 Kick   1" is channel 1 with no side, no port and
  // split channel 1.
  auto names = [](const std::vector<band::VenueFeed>& feeds) {
    std::vector<std::string> out;
    for (const auto& f : feeds) out.push_back(fmt::format("{} {} {} {} {}", f.Ch, f.Name, f.Side, f.Port, f.SplitCh));
    return out;
  };
  // Mic splits get split channels counted from 1 and no sockets. The order goes by type, so Kick
  // comes before the bass and the vocal although Ana is first in the file.
  auto split = SuggestFeeds(svc_, "split");
  ASSERT_TRUE(split) << split.error().Message();
  EXPECT_EQ(names(split->Feeds), (std::vector<std::string>{"1 Kick   1", "2 Bass DI   2", "3 Vocal   3"}));
  EXPECT_EQ(split->Feeds[0].Source, "Ben/Kick");
  EXPECT_TRUE(split->Stems.empty());

  // Direct outs take the free sockets in order and step over LCL.2, so the second feed gets LCL.3.
  auto direct = SuggestFeeds(svc_, "direct");
  ASSERT_TRUE(direct);
  EXPECT_EQ(names(direct->Feeds), (std::vector<std::string>{"1 Kick  LCL.1 0", "2 Bass DI  LCL.3 0",
                                                            "3 Vocal  LCL.4 0"}));
  EXPECT_EQ(direct->Feeds[0].Kind, "direct");

  auto mix = SuggestFeeds(svc_, "mix");
  ASSERT_TRUE(mix);
  EXPECT_EQ(names(mix->Feeds), (std::vector<std::string>{"1 Band mix L left LCL.1 0", "2 Band mix R right LCL.3 0"}));

  // Sources are gathered into stems, and a stereo stem gets two feeds and a mono one a single
  // feed. Drums and Vocals at two each plus Bass make five, on LCL.1 and LCL.3 to LCL.6.
  auto stems = SuggestFeeds(svc_, "stem");
  ASSERT_TRUE(stems);
  ASSERT_EQ(stems->Stems.size(), 3u);
  EXPECT_EQ(stems->Stems[0], (band::Stem{.Name = "Drums", .Sources = {"Ben/Kick"}, .Stereo = true}));
  EXPECT_EQ(stems->Stems[1], (band::Stem{.Name = "Bass", .Sources = {"Ben/Bass DI"}, .Stereo = false}));
  EXPECT_EQ(stems->Stems[2].Name, "Vocals");
  EXPECT_EQ(names(stems->Feeds),
            (std::vector<std::string>{"1 Drums L left LCL.1 0", "2 Drums R right LCL.3 0", "3 Bass  LCL.4 0",
                                      "4 Vocals L left LCL.5 0", "5 Vocals R right LCL.6 0"}));
  EXPECT_EQ(stems->Feeds[2].Stem, "Bass");

  // The kind has to match exactly: a plural, a capital letter and an empty string are all refused,
  // and the message repeats what was given.
  for (const char* kind : {"stems", "Split", ""}) {
    auto bad = SuggestFeeds(svc_, kind);
    ASSERT_FALSE(bad) << kind;
    EXPECT_EQ(bad.error().Message(),
              fmt::format("suggest mic splits, direct outs, stems or a stereo mix, not \"{}\"", kind));
  }
}

// Follows a save from tidying up, through refusals, to what is kept from the file that was there
// before.
TEST_F(FOHTest, Save) {
  auto feed = [](int64_t ch, std::string name, std::string kind) {
    return band::VenueFeed{.Ch = ch, .Name = std::move(name), .Kind = std::move(kind)};
  };
  band::FrontOfHouse foh;
  foh.Runs = " venue ";
  // The name of 40 characters and the notes of 200 below are exactly at the limits and have to
  // pass. Channel 2 is given before channel 1 to show that saving sorts the feeds.
  foh.Feeds = {feed(2, std::string(40, 'n'), "split"), feed(1, "  Vox  ", "split")};
  foh.Feeds[0].Source = "Ben/Kick";
  foh.Feeds[1].Source = "Ana/Vox";
  // A split feed has no use for a socket or a tap, so both are cleared on saving and only its
  // split channel stays. The direct feed below is the reverse: its tap stays and its split channel
  // is dropped.
  foh.Feeds[0].Port = "LCL.1";
  foh.Feeds[0].Tap = "processed";
  foh.Feeds[0].SplitCh = 2;
  foh.Feeds[1].Notes = std::string(200, 'x');
  foh.Feeds.push_back(feed(3, "Keys", "direct"));
  foh.Feeds[2].Source = "Ben/Bass DI";
  foh.Feeds[2].Tap = "processed";
  foh.Feeds[2].SplitCh = 4;
  // Contact, needs and split hold nothing worth keeping here, so they should be gone from the
  // file. A split with no channels goes even though it has a name.
  foh.Contact = band::AdvanceContact{};
  foh.Needs = band::VenueNeeds{};
  foh.Split = band::Split{.Name = "Snake", .Channels = 0};
  // An empty Error means success. The second call stands in the failure message, which GoogleTest
  // evaluates only if the check fails, so normally there is one save.
  ASSERT_EQ(SaveFrontOfHouse(svc_, foh), base::Error{}) << SaveFrontOfHouse(svc_, foh).Message();
  band::File f = Loaded();
  ASSERT_TRUE(f.FrontOfHouse);
  const band::FrontOfHouse& saved = *f.FrontOfHouse;
  // " venue " is trimmed and, being the default, stored as an empty string.
  EXPECT_EQ(saved.Runs, "");
  ASSERT_EQ(saved.Feeds.size(), 3u);
  EXPECT_EQ(saved.Feeds[0].Name, "Vox");
  EXPECT_EQ(saved.Feeds[1].Port, "");
  EXPECT_EQ(saved.Feeds[1].Tap, "");
  EXPECT_EQ(saved.Feeds[1].SplitCh, 2);
  EXPECT_EQ(saved.Feeds[2].Tap, "processed");
  EXPECT_EQ(saved.Feeds[2].SplitCh, 0);
  EXPECT_FALSE(saved.Contact);
  EXPECT_FALSE(saved.Needs);
  EXPECT_FALSE(saved.Split);

  // The values sit just past the limits: 41 characters for a name, 201 for the notes, and channel
  // 0 where counting starts at 1. A name of spaces counts as no name.
  struct Bad {
    band::VenueFeed f;
    const char* want;
  } bad[] = {{feed(7, "   ", "split"), "venue channel 7 needs a name"},
             {feed(8, std::string(41, 'n'), "split"),
              "venue channel 8: keep the name under 40 characters and the notes under 200"},
             {{.Ch = 9, .Name = "ok", .Kind = "split", .Notes = std::string(201, 'x')},
              "venue channel 9: keep the name under 40 characters and the notes under 200"},
             {feed(0, "Zero", "mix"), "venue channels are 1 to 128"}};
  for (const auto& b : bad) {
    auto err = SaveFrontOfHouse(svc_, band::FrontOfHouse{.Feeds = {b.f}});
    ASSERT_TRUE(err) << b.want;
    EXPECT_NE(err.Message().find(b.want), std::string::npos) << err.Message();
  }
  EXPECT_EQ(Loaded().FrontOfHouse->Feeds.size(), 3u);  // nothing of the failed saves was kept

  // Multi-byte characters count once.
  ASSERT_EQ(SaveFrontOfHouse(
                svc_, band::FrontOfHouse{.Feeds = {feed(1, std::string(20, 'a') + "éééééééééééééééééééé", "mix")}}),
            base::Error{});

  // The stems' buses and the mix's matrix the patch wrote stay.
  band::FrontOfHouse patched{.Runs = "band",
                             .Stems = {{.Name = "Drums", .Sources = {}, .Bus = "/bus/5"}},
                             .Mix = band::VenueMix{.Path = "/mtx/2"}};
  ASSERT_EQ(SaveFrontOfHouse(svc_, patched), base::Error{});
  band::FrontOfHouse again{.Runs = "band", .Stems = {{.Name = "drums"}, {.Name = "Kit"}}, .Mix = band::VenueMix{}};
  ASSERT_EQ(SaveFrontOfHouse(svc_, again), base::Error{});
  f = Loaded();
  EXPECT_EQ(f.FrontOfHouse->Stems[0].Bus, "/bus/5");
  EXPECT_EQ(f.FrontOfHouse->Stems[1].Bus, "");
  EXPECT_EQ(f.FrontOfHouse->Mix->Path, "/mtx/2");

  // A section that says no more than the default is removed from the file, while "band" on its own
  // differs from it and has to stay.
  ASSERT_EQ(SaveFrontOfHouse(svc_, band::FrontOfHouse{.Runs = "band"}), base::Error{});
  EXPECT_EQ(Loaded().FrontOfHouse, (band::FrontOfHouse{.Runs = "band"}));
  ASSERT_EQ(SaveFrontOfHouse(svc_, band::FrontOfHouse{.Runs = "venue"}), base::Error{});
  EXPECT_FALSE(Loaded().FrontOfHouse);
}

// Takes the box layouts through the whole context, from the console's device list to the socket
// groups and the words for a port.
TEST_F(FOHTest, StageConnectOutputsOnThePage) {
  using Switches = std::map<std::string, std::map<std::string, std::string>>;
  // scKeys counts different SC ports, not sockets shown: two shared boxes show 32 sockets on the
  // page but hold only 16 ports between them.
  struct Case {
    const char* devices;
    Switches switches;
    std::vector<std::string> titles;
    size_t scKeys;
    std::vector<std::pair<const char*, const char*>> words;
  } cases[] = {
      {"", {}, {"Console"}, 0, {{"SC.3", "StageConnect channel 3"}}},
      {"DN4816-O",
       {},
       {"StageConnect", "Console"},
       16,
       {{"SC.5", "StageConnect out 5"}, {"SC.17", "StageConnect channel 17"}}},
      {"DN4816-O, DN4816-O, DN4816-O",
       {},
       {"StageConnect box 1", "StageConnect box 2", "Console"},
       32,
       {{"SC.20", "StageConnect box 2 out 4"}, {"SC.33", "StageConnect channel 33"}}},
      {"DN4816-I, DN4816-O",
       {{"1", {{"config", "16x16"}}}},
       {"StageConnect", "Console"},
       16,
       {{"SC.17", "StageConnect out 1"}, {"SC.1", "StageConnect channel 1"}}},
      {"DN4816-O, DN4816-O",
       {{"1", {{"mode", "SHARED"}}}, {"2", {{"mode", "SHARED"}}}},
       {"StageConnect box 1", "StageConnect box 2", "Console"},
       16,
       {{"SC.3", "StageConnect box 1 out 3"}}},
      {"DN4816-O, DN4816-O",
       {{"1", {{"sync", "MASTER"}}}},
       {"StageConnect", "Console"},
       16,
       {{"SC.5", "StageConnect out 5"}}},
  };
  for (const auto& c : cases) {
    Put("/$stat/sc_devices", std::string(c.devices));
    // The context is made anew for each case, because the device list has just changed.
    patch::OutCtx oc = patch::outCtx(svc_);
    // The sockets have to be read before the next line moves oc away, since they are worked out
    // from its values.
    std::vector<patch::OutSocket> socks = patch::outputSockets(svc_, oc.v());
    const FOHCtx ctx = fohCtxOf(std::move(oc), std::move(socks), c.switches);
    const auto groups = ctx.sockets({});
    std::vector<std::string> titles;
    for (const auto& g : groups) {
      titles.push_back(g.Title);
      if (!g.Title.starts_with("StageConnect")) continue;
      // Every box's group holds its sixteen channels, in order.
      ASSERT_EQ(g.Sockets.size(), 16u) << c.devices << " " << g.Title;
      // Drops the "SC." in front, so the number the group starts with is known and the other
      // fifteen can be counted on from it.
      const int64_t first = std::stoll(g.Sockets[0].Port.substr(3));
      for (size_t i = 0; i < 16; ++i) EXPECT_EQ(g.Sockets[i].Port, fmt::format("SC.{}", first + i)) << g.Title;
    }
    EXPECT_EQ(titles, c.titles) << c.devices;
    size_t keys = 0;
    // byPort holds one entry for a port, so the boxes that share channels fall together here.
    for (const auto& [port, sock] : ctx.byPort) keys += port.starts_with("SC.") ? 1 : 0;
    EXPECT_EQ(keys, c.scKeys) << c.devices;
    for (const auto& [port, want] : c.words) EXPECT_EQ(ctx.words(port), want) << c.devices << " " << port;
  }

  // The page's summary counts only the boxes that play: the third is left out.
  Put("/$stat/sc_devices", std::string("DN4816-O, DN4816-O, DN4816-O"));
  auto v = FrontOfHouse(svc_);
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->StageConnect, "2 DN4816-O boxes on StageConnect: 32 outputs");
  ASSERT_EQ(v->Sockets.size(), 3u);
  EXPECT_EQ(v->Sockets[1].Title, "StageConnect box 2");
  // The same service is asked again after the change, so the summary has to follow the console's
  // current value and not the first answer.
  Put("/$stat/sc_devices", std::string("DN4816-O"));
  v = FrontOfHouse(svc_);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->StageConnect, "a DN4816-O on StageConnect: 16 outputs");
}

// Covers sockets on stage boxes chained to a port, a socket on a port with no known box, and an SC
// socket that the console lists as well.
TEST_F(FOHTest, ChainBoxGroupsAndLooseSockets) {
  Put("/$stat/sc_devices", std::string("DN4816-O"));
  // All of these boxes are given eight outputs, whatever the model, so the second box on port A
  // covers 9 to 16.
  auto box = [](const char* label, const char* port, const char* model, int64_t first) {
    return std::make_shared<const patch::ChainBox>(
        patch::ChainBox{.Label = label, .Port = port, .Model = model, .OutFirst = first, .OutLast = first + 7});
  };
  const auto left8 = box("Stage left", "A", "SD8", 1), left16 = box("Stage left", "A", "SD16", 9),
             right = box("Stage right", "B", "SD8", 1);
  // The order is mixed on purpose: groups come out as StageConnect, stage boxes, then console, and
  // A.10 joins A.2 although B.1 stands between them. The loose socket C.3 gets no group.
  std::vector<patch::OutSocket> socks = {
      {.Grp = "LCL", .N = 1, .Device = "console"},
      {.Grp = "A", .N = 2, .Device = "box:Stage left", .Box = left8},
      {.Grp = "B", .N = 1, .Device = "box:Stage right", .Box = right},
      {.Grp = "A", .N = 10, .Device = "box:Stage left", .Box = left16},
      {.Grp = "C", .N = 3, .Loose = true},  // routed to on a port with no known box
      {.Grp = "SC", .N = 5, .Device = "console"},
  };
  const FOHCtx ctx = fohCtxOf(patch::outCtx(svc_), socks, {});
  std::vector<std::string> got;
  for (const auto& g : ctx.sockets({})) {
    std::string ports;
    for (const auto& s : g.Sockets) ports += " " + s.Port;
    // The StageConnect group is shown as a count, because its sixteen ports are checked elsewhere.
    got.push_back(g.Title + ":" + (g.Title == "StageConnect" ? fmt::format(" {}", g.Sockets.size()) : ports));
  }
  // The two boxes on A have the same device name and so share a group, titled after the first
  // box's model.
  EXPECT_EQ(got, (std::vector<std::string>{"StageConnect: 16", "Stage left SD8: A.2 A.10", "Stage right SD8: B.1",
                                           "Console: LCL.1 SC.5"}));
  // The number counts within the box itself: A.10 on a box that starts at 9 is 10 - 9 + 1 = out 2,
  // and the words name that box's own model rather than the group's.
  EXPECT_EQ(ctx.words("A.10"), "Stage left SD16 out 2");
  EXPECT_EQ(ctx.words("A.2"), "Stage left SD8 out 2");
  // The StageConnect box's entry stays for SC.5.
  EXPECT_EQ(ctx.byPort.at("SC.5").Device, "sc:1");
  EXPECT_EQ(ctx.words("SC.5"), "StageConnect out 5");
  // Words exist for one exact socket only, so a pair, an empty port, small letters or an absent
  // dot give an empty string.
  for (const char* port : {"A.3-4", "", "lcl.1", "LCL1"}) EXPECT_EQ(ctx.words(port), "") << port;
}

TEST_F(FOHTest, VenueMarksAndFreeSockets) {
  Put("/io/out/LCL/1/grp", std::string("MAIN"));
  Put("/io/out/LCL/1/in", 1.0);
  // The group "OFF" means nothing is routed, even though an input number is still set, so LCL.2
  // counts as free.
  Put("/io/out/LCL/2/grp", std::string("OFF"));
  Put("/io/out/LCL/2/in", 5.0);
  Put("/io/out/LCL/3/grp", std::string("MAIN"));
  Put("/io/out/LCL/3/in", 2.0);
  const FOHCtx ctx = fohCtx(svc_);
  const auto groups = ctx.sockets({"LCL.1", "LCL.4"});
  // No StageConnect device is reported, so the console's own group is the only one.
  ASSERT_EQ(groups.size(), 1u);
  const auto& c = groups[0].Sockets;
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(c[0], (SocketChoice{"LCL.1", "WING out 1", "", true}));  // routed, but the venue's: no words
  EXPECT_EQ(c[1], (SocketChoice{"LCL.2", "WING out 2", "", false}));
  EXPECT_FALSE(c[2].Venue);
  EXPECT_FALSE(c[2].Used.empty());
  EXPECT_EQ(c[3], (SocketChoice{"LCL.4", "WING out 4", "", true}));
  // Free means routed to nothing: venue marks don't count, the taken set does.
  std::vector<std::string> want = {"LCL.2", "LCL.4", "LCL.6", "LCL.7", "LCL.8"};
  // LCL.1 and LCL.3 carry the main bus and LCL.5 is in the taken set, which leaves five LCL
  // sockets and then all eight AUX ones. LCL.4 stays on the list despite its venue mark.
  for (int n = 1; n <= 8; ++n) want.push_back(fmt::format("AUX.{}", n));
  EXPECT_EQ(ctx.freeSockets({"LCL.5"}), want);
}

// Four sources that need phantom, all sent as splits. Snare has a socket but no split channel, and
// the snake is given no name, so the general words are used for it.
constexpr const char* kCondenserBand = R"(band: Kit
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ben
    role: drums
    position: {x_m: 2, y_m: 2, facing: 0}
    sources:
      - {name: Kick, kind: instrument-mic, mic: Beta 91A, port: A.1, channel: 1}
      - {name: Overheads, kind: instrument-mic, mic: KSM32, port: A.2, channel: 2}
      - {name: Choir, kind: vocal-mic, mic: C414, port: A.3, channel: 3}
      - {name: Snare, kind: instrument-mic, mic: C414, port: A.4, channel: 4}
front_of_house:
  feeds:
    - {ch: 1, name: Kick, kind: split, source: Ben/Kick, split_ch: 1}
    - {ch: 2, name: OH, kind: split, source: Ben/Overheads, split_ch: 2}
    - {ch: 3, name: Choir, kind: split, source: Ben/Choir, split_ch: 7}
    - {ch: 4, name: Snare, kind: split, source: Ben/Snare, port: LCL.3}
    - {ch: 5, name: Drums L, kind: stem, stem: Drums, side: left, port: LCL.1}
    - {ch: 6, name: Drums R, kind: stem, stem: Drums, side: right, port: LCL.2}
  stems:
    - {name: Drums, sources: [Ben/Kick, Ben/Snare], stereo: true}
)";

TEST_F(FOHTest, SplitsPhantomAndAStereoStem) {
  Write(kCondenserBand);
  // Our 48 V is off on the first three; Snare's socket is not reported.
  for (int n = 1; n <= 3; ++n) Put(fmt::format("/io/in/A/{}/vph", n), 0.0);
  auto v = FrontOfHouse(svc_);
  ASSERT_TRUE(v) << v.error().Message();
  // Only the number of warnings is compared for each row; the two texts that matter are checked in
  // full below.
  struct Row {
    std::string socket;
    std::string what;
    size_t warnings;
  };
  const Row want[] = {{"Split snake ch 1", "Kick", 1}, {"Split snake ch 2", "Overheads", 1},
                      {"Split snake ch 7", "Choir", 1}, {"", "Snare", 1},
                      {"WING out 1", "Drums left", 0},  {"WING out 2", "Drums right", 0}};
  ASSERT_EQ(v->Feeds.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(v->Feeds[i].Socket, want[i].socket) << i;
    EXPECT_EQ(v->Feeds[i].What, want[i].what) << i;
    EXPECT_EQ(v->Feeds[i].Warn.size(), want[i].warnings) << i;
  }
  // A split takes no socket from a port; without a split channel it asks for one.
  EXPECT_EQ(v->Feeds[3].Warn, std::vector<std::string>{"Say which split channel it's on."});
  // This says that the mic needs phantom power, which is known from its model even while the state
  // of our switch is not.
  EXPECT_TRUE(v->Feeds[3].Phantom);
  // Snare isn't named: its switch is unknown, and only a switch reported as off brings this
  // warning.
  EXPECT_EQ(v->Warnings, std::vector<std::string>{"Phantom power is off on our console for Kick, Overheads and Choir: a "
                                                  "split takes its 48V from us, so switch it on before the venue "
                                                  "checks these."});
}

// The console values put partway through stay in force to the end of the test, so the later parts
// start from the same three free sockets.
TEST_F(FOHTest, SuggestedFeedsEdges) {
  // Bars between the fields make the empty ones easy to see, unlike in the plainer test above.
  auto names = [](const std::vector<band::VenueFeed>& feeds) {
    std::vector<std::string> out;
    for (const auto& f : feeds) out.push_back(fmt::format("{} {}|{}|{}|{}", f.Ch, f.Name, f.Side, f.Port, f.SplitCh));
    return out;
  };
  auto bandWith = [](const std::string& sources) {
    return "band: Test\nstage: {width_m: 8, depth_m: 6}\nmusicians:\n  - name: Ana\n    role: keys\n"
           "    position: {x_m: 0, y_m: 1, facing: 0}\n    sources:\n" +
           sources;
  };

  // A stereo keyboard listed before a kick: the kick comes first by type.
  Write(bandWith("      - {name: Keys, kind: keyboard, stereo: true, port: A.1-2, channel: 1}\n"
             "      - {name: Kick, kind: instrument-mic, port: A.3, channel: 3}\n"));
  // A stereo source takes two neighbouring channels, left then right, and both point back to the
  // same source: Kick is on 1, Keys on 2 and 3.
  auto split = SuggestFeeds(svc_, "split");
  ASSERT_TRUE(split) << split.error().Message();
  EXPECT_EQ(names(split->Feeds), (std::vector<std::string>{"1 Kick|||1", "2 Keys L|left||2", "3 Keys R|right||3"}));
  EXPECT_EQ(split->Feeds[1].Source, "Ana/Keys");

  // Five sources, three free sockets: the last two get none.
  Write(bandWith("      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}\n"
             "      - {name: Gtr, kind: instrument-mic, port: A.2, channel: 2}\n"
             "      - {name: Bass, kind: di, source_type: bass, port: A.3, channel: 3}\n"
             "      - {name: Kick, kind: instrument-mic, source_type: kick, port: A.4, channel: 4}\n"
             "      - {name: Snare, kind: instrument-mic, source_type: snare, port: A.5, channel: 5}\n"));
  // The console's own sixteen outputs are LCL.1-8 and AUX.1-8; all but three carry main 1.
  for (int n = 1; n <= 13; ++n) {
    const std::string at = n <= 8 ? fmt::format("/io/out/LCL/{}", n) : fmt::format("/io/out/AUX/{}", n - 8);
    Put(at + "/grp", std::string("MAIN"));
    Put(at + "/in", 1.0);
  }
  auto direct = SuggestFeeds(svc_, "direct");
  ASSERT_TRUE(direct) << direct.error().Message();
  // Running out of sockets doesn't shorten the list: the feeds still come, with an empty port to
  // be filled in by hand.
  ASSERT_EQ(direct->Feeds.size(), 5u);
  std::vector<std::string> ports;
  for (const auto& f : direct->Feeds) ports.push_back(f.Port);
  EXPECT_EQ(ports, (std::vector<std::string>{"AUX.6", "AUX.7", "AUX.8", "", ""}));

  // Horns and strings go with the guitars, a playback track with the tracks.
  Write(bandWith("      - {name: Sax, kind: instrument-mic, source_type: horns, port: A.1, channel: 1}\n"
             "      - {name: Cello, kind: instrument-mic, source_type: strings, port: A.2, channel: 2}\n"
             "      - {name: Bass, kind: di, source_type: bass, port: A.3, channel: 3}\n"
             "      - {name: Vox, kind: vocal-mic, source_type: lead-vocal, port: A.4, channel: 4}\n"
             "      - {name: Loops, kind: playback, port: USB.1}\n"));
  // Stems with no sources aren't suggested, so there is no Drums here. Within Guitars, Cello comes
  // before Sax although the file has them the other way round.
  auto stems = SuggestFeeds(svc_, "stem");
  ASSERT_TRUE(stems) << stems.error().Message();
  std::vector<std::string> got;
  for (const auto& st : stems->Stems) got.push_back(fmt::format("{} {} {}", st.Name, st.Stereo, fmt::join(st.Sources, ",")));
  EXPECT_EQ(got, (std::vector<std::string>{"Bass false Ana/Bass", "Guitars true Ana/Cello,Ana/Sax",
                                           "Vocals true Ana/Vox", "Tracks true Ana/Loops"}));
  // The ports are left out of this comparison: there are seven feeds for the three sockets still
  // free.
  std::vector<std::string> feeds;
  for (const auto& f : stems->Feeds) feeds.push_back(fmt::format("{} {} {} {}", f.Ch, f.Name, f.Side, f.Stem));
  EXPECT_EQ(feeds, (std::vector<std::string>{"1 Bass  Bass", "2 Guitars L left Guitars", "3 Guitars R right Guitars",
                                             "4 Vocals L left Vocals", "5 Vocals R right Vocals",
                                             "6 Tracks L left Tracks", "7 Tracks R right Tracks"}));

  // No source that could go to the venue: no feeds but the stereo mix's two.
  Write(bandWith("      - {name: Ears, kind: vocal-mic, iem_only: true}\n"));
  // An empty result is a success and not an error: the kind is valid and the band just has nothing
  // to send.
  for (const char* kind : {"split", "direct", "stem"}) {
    auto none = SuggestFeeds(svc_, kind);
    ASSERT_TRUE(none) << kind << " " << none.error().Message();
    EXPECT_TRUE(none->Feeds.empty()) << kind;
    EXPECT_TRUE(none->Stems.empty()) << kind;
  }
  // The stereo mix doesn't depend on the sources, so it is still offered, on the first two free
  // sockets.
  auto mix = SuggestFeeds(svc_, "mix");
  ASSERT_TRUE(mix);
  EXPECT_EQ(names(mix->Feeds), (std::vector<std::string>{"1 Band mix L|left|AUX.6|0", "2 Band mix R|right|AUX.7|0"}));
  EXPECT_EQ(mix->Feeds[0].Kind, "mix");
}

// The feed has a blank name and would be refused as well, so the message shows which check runs
// first. The failed save mustn't create the file either.
TEST_F(FOHTest, SaveAnswersTheLoadErrorFirst) {
  svc_.SetBandFile((fs::path(tmp_.Dir()) / "gone.yaml").string());
  const auto err = SaveFrontOfHouse(svc_, band::FrontOfHouse{.Feeds = {{.Ch = 1, .Name = "  ", .Kind = "split"}}});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("doesn't exist"), std::string::npos) << err.Message();
  EXPECT_FALSE(fs::exists(svc_.File()));
}

// Decides whether the stage plan has PA gear to show and which of our outputs to write beside it.
TEST_F(FOHTest, PAOnThePlanInEachMode) {
  // A power strip and a light don't count as PA, so the answer is nothing at all rather than an
  // empty list.
  const std::vector<floor::FloorItem> noPA = {{.ID = "p1", .Kind = "power-strip"}, {.ID = "l1", .Kind = "light"}};
  const std::vector<floor::FloorItem> withPA = {{.ID = "p1", .Kind = "power-strip"},
                                         {.ID = "s1", .Kind = "sub"},
                                         {.ID = "t1", .Kind = "main-pole"},
                                         {.ID = "a1", .Kind = "amp-rack"}};
  // Has two mains for the same speaker and one without a socket. The lines are indented to follow
  // "runs:" within the same section.
  const std::string mains = "  mains:\n    - {role: left, port: LCL.1, speaker: Left tops}\n"
                            "    - {role: right, port: LCL.2, speaker: Right tops}\n"
                            "    - {role: sub, port: LCL.3, speaker: Right tops}\n"
                            "    - {role: fill, speaker: Front fills}\n";
  using Feeds = std::map<std::string, std::string>;
  // The item lists are held by pointer, because several cases share them.
  struct Case {
    const char* name;
    std::string section;
    const std::vector<floor::FloorItem>* items;
    bool pa;
    Feeds feeds;
  } cases[] = {
      {"no PA gear on the plan", "front_of_house:\n  runs: band\n" + mains, &noPA, false, {}},
      {"no section: the venue's", "", &withPA, true, {}},
      {"the venue's", "front_of_house:\n  runs: venue\n" + mains, &withPA, true, {}},
      {"the venue's PA", "front_of_house:\n  runs: venue-pa\n" + mains, &withPA, true, {}},
      // A later main for the same speaker replaces the earlier; one with no socket feeds nothing.
      {"ours", "front_of_house:\n  runs: band\n" + mains, &withPA, true,
       {{"Left tops", "WING out 1"}, {"Right tops", "WING out 3"}}},
  };
  for (const auto& c : cases) {
    Write(std::string(kFrontOfHouseBand) + c.section);
    const band::File file = Loaded();
    const auto pa = paOnPlan(svc_, file, *c.items);
    // Stops before the items are read if the answer is there or absent against what the case
    // expects.
    ASSERT_EQ(pa.has_value(), c.pa) << c.name;
    if (!pa) continue;
    std::vector<std::string> ids;
    for (const auto& it : pa->Items) ids.push_back(it.ID);
    // The strip is filtered out and the rest keep the plan's order, whichever mode is set.
    EXPECT_EQ(ids, (std::vector<std::string>{"s1", "t1", "a1"})) << c.name;
    // Outputs are given only when we run the PA ourselves; in the venue's modes the gear is shown
    // without them, even with mains in the file.
    EXPECT_EQ(pa->Feeds, c.feeds) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::stage::views
