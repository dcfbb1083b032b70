#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/band/venuesheet.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/stage/views/fohview.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage {
namespace {

namespace fs = std::filesystem;

TEST(FOHWords, SocketsAndPhantom) {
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

  EXPECT_EQ(splitName(std::nullopt), "Split snake");
  EXPECT_EQ(splitName(band::Split{.Name = "  ", .Channels = 8}), "Split snake");
  EXPECT_EQ(splitName(band::Split{.Name = " FOH snake ", .Channels = 8}), "FOH snake");
  EXPECT_EQ(stemBusName(" Drums "), "VEN DRUMS");
  EXPECT_EQ(stemBusName("Backing vocals"), "VEN BACKING VOCA");
  EXPECT_EQ(joinWords({"Kick", "Overheads", "Choir"}), "Kick, Overheads and Choir");
  EXPECT_EQ(joinWords({}), "");
}

TEST(FOHWords, StageConnectBoxes) {
  using Switches = std::map<std::string, std::map<std::string, std::string>>;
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
  for (const auto& c : cases) {
    assistant::Values v;
    v.Set("/$stat/sc_devices", std::string(c.devices));
    EXPECT_EQ(scOutBoxes(v, c.switches), c.want) << c.devices;
  }
  EXPECT_EQ(scWords({}, 3), "StageConnect channel 3");
  EXPECT_EQ(scWords({{1, 1, 16}}, 5), "StageConnect out 5");
  EXPECT_EQ(scWords({{1, 1, 16}, {2, 17, 16}}, 20), "StageConnect box 2 out 4");
  EXPECT_EQ(scWords({{1, 1, 16}, {2, 1, 16}}, 3), "StageConnect box 1 out 3");
}

TEST(FOHSources, ListAndOrder) {
  band::File f;
  f.Band = "Duo";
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
  auto types = sourcetypes::Defaults();
  types.push_back({.ID = "banjo", .Name = "Banjo"});
  const sourcetypes::Set set = sourcetypes::NewSet(types);

  assistant::Values v;
  auto list = fohSources(f, set, v);
  std::vector<std::string> refs;
  for (const auto& s : list) refs.push_back(s.Ref);
  EXPECT_EQ(refs, (std::vector<std::string>{"Ben/Kick", "Ana/Bass", "Ben/Keys", "Playback/Clicky", "Ana/Banjo"}));
  EXPECT_EQ(list[0].Order, 0);
  EXPECT_EQ(list[4].Order, 24);
  EXPECT_TRUE(list[0].Phantom);
  EXPECT_FALSE(list[0].PhantomOn);  // the console has not reported input 7
  EXPECT_TRUE(list[2].Stereo);
  EXPECT_EQ(list[2].Level, "line");
  EXPECT_EQ(list[0].Level, "");
  EXPECT_EQ(list[3].Who, "Playback");

  v.Set("/io/in/A/7/vph", 0.0);
  v.Set("/io/in/A/3/vph", 1.0);
  v.Set("/io/in/USB/1/vph", 1.0);
  list = fohSources(f, set, v);
  EXPECT_EQ(list[0].PhantomOn, std::optional<bool>(false));
  EXPECT_EQ(list[2].PhantomOn, std::optional<bool>(true));  // the pair follows A.3
  EXPECT_FALSE(list[4].PhantomOn);                          // USB never

  base::Json j = list[0];
  EXPECT_EQ(j.dump(), R"({"ref":"Ben/Kick","name":"Kick","who":"Ben","type":"kick","phantom":true,)"
                      R"("phantom_on":false,"level":"","port":"A.7","order":0})");
}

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

class FOHTest : public stage_test::CacheServiceTest {
 protected:
  FOHTest() : CacheServiceTest("stage-foh") { Use(kFrontOfHouseBand); }
  void Write(const std::string& yaml) { Use(yaml); }
};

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
  for (const char* key : {"band", "runs", "modes", "needs", "feeds", "stems", "mains", "asks", "sources", "sockets",
                          "inputs", "pa", "groups", "warnings", "gaps"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  for (const char* key : {"split", "mix", "contact", "stage_connect"}) EXPECT_FALSE(j.contains(key)) << key;
  EXPECT_EQ(j["needs"].dump(), R"({"feeds":true,"mains":false,"pa":false,"mains_to_venue":false})");

  svc_.SetBandFile((fs::path(tmp_.Dir()) / "gone.yaml").string());
  auto gone = FrontOfHouse(svc_);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().Message().find("doesn't exist"), std::string::npos);
}

TEST_F(FOHTest, FeedsStemsMainsAndSockets) {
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
  Put("/bus/5/name", std::string("ven drums"));
  Put("/bus/6/name", std::string("VEN BACKING VOCA"));
  Put("/bus/7/name", std::string("Keys"));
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
  Put("/io/out/LCL/5/grp", std::string("MAIN"));
  Put("/io/out/LCL/5/in", 2.0);
  Put("/$stat/sc_devices", std::string("DN4816-O, DN4816-O"));

  auto v = FrontOfHouse(svc_);
  ASSERT_TRUE(v) << v.error().Message();
  ASSERT_EQ(v->Feeds.size(), 5u);
  const FeedRow& vox = v->Feeds[0];
  EXPECT_EQ(vox.Carries, "Mic split");
  EXPECT_EQ(vox.Socket, "FOH snake ch 7");
  EXPECT_EQ(vox.What, "Vocal");
  EXPECT_EQ(vox.LevelIs, "mic");
  EXPECT_TRUE(vox.Phantom);
  EXPECT_EQ(vox.Warn, std::vector<std::string>{
                          "Vocal needs 48V, and ours is off: on a split, phantom power comes from our console."});
  EXPECT_EQ(v->Feeds[1].Warn, std::vector<std::string>{"Say which split channel it's on."});
  EXPECT_EQ(v->Feeds[1].Socket, "");
  const FeedRow& bass = v->Feeds[2];
  EXPECT_EQ(bass.What, "Bass DI");
  EXPECT_EQ(bass.TapWords, "With our EQ and compression, before our fader");
  EXPECT_EQ(bass.Socket, "WING out 3");
  EXPECT_EQ(bass.LevelIs, "line");
  EXPECT_EQ(v->Feeds[3].What, "Our finished mix left");
  EXPECT_EQ(v->Feeds[4].What, "Drums");
  EXPECT_EQ(v->Feeds[4].Warn, std::vector<std::string>{"Pick the socket it goes out of."});
  EXPECT_EQ(v->Warnings, std::vector<std::string>{"Phantom power is off on our console for Vocal: a split takes its 48V "
                                                  "from us, so switch it on before the venue checks these."});

  ASSERT_EQ(v->Stems.size(), 3u);
  EXPECT_EQ(v->Stems[0].What, (std::vector<std::string>{"Kick", "Vocal"}));
  EXPECT_EQ(v->Stems[0].BusIs, "bus 5");
  EXPECT_FALSE(v->Stems[0].Missing);
  EXPECT_EQ(v->Stems[1].BusIs, "bus 6");  // the name cut to a console name's 16 characters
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
  EXPECT_FALSE(j["feeds"][0].contains("port"));
  EXPECT_EQ(j["split"]["name"], " FOH snake ");
  EXPECT_EQ(j["stems"][1]["what"], base::Json::array());
}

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


TEST_F(FOHTest, SuggestedFeeds) {
  // Free sockets: the console's sixteen own outputs, but LCL.2, which
  // carries main 1.
  Put("/io/out/LCL/2/grp", std::string("MAIN"));
  Put("/io/out/LCL/2/in", 1.0);
  auto names = [](const std::vector<band::VenueFeed>& feeds) {
    std::vector<std::string> out;
    for (const auto& f : feeds) out.push_back(fmt::format("{} {} {} {} {}", f.Ch, f.Name, f.Side, f.Port, f.SplitCh));
    return out;
  };
  auto split = SuggestFeeds(svc_, "split");
  ASSERT_TRUE(split) << split.error().Message();
  EXPECT_EQ(names(split->Feeds), (std::vector<std::string>{"1 Kick   1", "2 Bass DI   2", "3 Vocal   3"}));
  EXPECT_EQ(split->Feeds[0].Source, "Ben/Kick");
  EXPECT_TRUE(split->Stems.empty());

  auto direct = SuggestFeeds(svc_, "direct");
  ASSERT_TRUE(direct);
  EXPECT_EQ(names(direct->Feeds), (std::vector<std::string>{"1 Kick  LCL.1 0", "2 Bass DI  LCL.3 0",
                                                            "3 Vocal  LCL.4 0"}));
  EXPECT_EQ(direct->Feeds[0].Kind, "direct");

  auto mix = SuggestFeeds(svc_, "mix");
  ASSERT_TRUE(mix);
  EXPECT_EQ(names(mix->Feeds), (std::vector<std::string>{"1 Band mix L left LCL.1 0", "2 Band mix R right LCL.3 0"}));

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

  for (const char* kind : {"stems", "Split", ""}) {
    auto bad = SuggestFeeds(svc_, kind);
    ASSERT_FALSE(bad) << kind;
    EXPECT_EQ(bad.error().Message(),
              fmt::format("suggest mic splits, direct outs, stems or a stereo mix, not \"{}\"", kind));
  }
}

TEST_F(FOHTest, Save) {
  auto feed = [](int64_t ch, std::string name, std::string kind) {
    return band::VenueFeed{.Ch = ch, .Name = std::move(name), .Kind = std::move(kind)};
  };
  band::FrontOfHouse foh;
  foh.Runs = " venue ";
  foh.Feeds = {feed(2, std::string(40, 'n'), "split"), feed(1, "  Vox  ", "split")};
  foh.Feeds[0].Source = "Ben/Kick";
  foh.Feeds[1].Source = "Ana/Vox";
  foh.Feeds[0].Port = "LCL.1";
  foh.Feeds[0].Tap = "processed";
  foh.Feeds[0].SplitCh = 2;
  foh.Feeds[1].Notes = std::string(200, 'x');
  foh.Feeds.push_back(feed(3, "Keys", "direct"));
  foh.Feeds[2].Source = "Ben/Bass DI";
  foh.Feeds[2].Tap = "processed";
  foh.Feeds[2].SplitCh = 4;
  foh.Contact = band::AdvanceContact{};
  foh.Needs = band::VenueNeeds{};
  foh.Split = band::Split{.Name = "Snake", .Channels = 0};
  ASSERT_EQ(SaveFrontOfHouse(svc_, foh), base::Error{}) << SaveFrontOfHouse(svc_, foh).Message();
  band::File f = Loaded();
  ASSERT_TRUE(f.FrontOfHouse);
  const band::FrontOfHouse& saved = *f.FrontOfHouse;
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

  ASSERT_EQ(SaveFrontOfHouse(svc_, band::FrontOfHouse{.Runs = "band"}), base::Error{});
  EXPECT_EQ(Loaded().FrontOfHouse, (band::FrontOfHouse{.Runs = "band"}));
  ASSERT_EQ(SaveFrontOfHouse(svc_, band::FrontOfHouse{.Runs = "venue"}), base::Error{});
  EXPECT_FALSE(Loaded().FrontOfHouse);
}

}  // namespace
}  // namespace tovanel::stage
