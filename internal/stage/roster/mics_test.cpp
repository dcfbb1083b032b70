/*
 * Checks how the band file in use and the values the console reports together decide the PA mics,
 * the singers' mics, a player's monitor matrix and the USB taps. The first test is a plain table
 * over mixes::PAMicKind. The others share the MicsTest fixture: Use puts a band file in use, Put
 * and Channel report console values, and the roster functions are then asked directly. Values add
 * up within a test, so an expectation rests on all the calls before it, and several tests change a
 * value midway to see the answer follow.
 */
#include "internal/stage/roster/mics.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::roster {
namespace {

using std::string;

// Each row is one musician and one source, and an empty want means no PA mic. The two tagged rows
// show what outweighs singing: a lead singer's handheld gives nothing, the same mic on the speech
// bus gives handheld. Likewise a vocal mic without telling words is handheld for someone speaking
// and nothing for someone who sings nothing.
TEST(PAMicKind, FormsAndSingers) {
  struct Case {
    const char* name;
    // The rows fill these by position and nearly all are strings, so swapping two fields here
    // still compiles but tests something else.
    string sings, kind, stand, mic, notes, type;
    std::vector<string> buses;
    string want;
  };
  const std::vector<Case> cases = {
      {"talkback whoever sings", "lead", "talkback", "", "", "", "", {}, "talkback"},
      {"keyboard", "", "keyboard", "", "", "", "", {}, ""},
      {"stand first", "", "vocal-mic", "table", "", "gooseneck", "", {}, "table"},
      {"lectern stand", "", "vocal-mic", "lectern", "", "", "", {}, "lectern"},
      {"lapel notes", "", "vocal-mic", "", "", "on the lapel", "", {}, "lav"},
      {"headset model", "", "vocal-mic", "", "Headset 4066", "", "", {}, "headset"},
      {"speaking with plain words", "speaking", "vocal-mic", "", "", "", "", {}, "handheld"},
      {"sings nothing, plain words", "", "vocal-mic", "", "", "", "", {}, ""},
      {"lead singer's handheld", "lead", "vocal-mic", "", "handheld", "", "", {}, ""},
      {"lead singer tagged speech", "lead", "vocal-mic", "", "handheld", "", "", {"speech"}, "handheld"},
      {"speech type", "backing", "vocal-mic", "", "", "", "speech", {}, "handheld"},
  };
  for (const Case& c : cases) {
    band::Musician m;
    m.Sings = c.sings;
    band::Source s;
    s.Kind = c.kind;
    s.Stand = c.stand;
    s.Mic = c.mic;
    s.Notes = c.notes;
    s.SourceType = c.type;
    s.Buses = c.buses;
    EXPECT_EQ(mixes::PAMicKind(m, s), c.want) << c.name;
  }
}

class MicsTest : public stage_test::CacheServiceTest {
 protected:
  MicsTest() : CacheServiceTest("mics") {}
  // Reports a channel's name and the input patched to it. USBTaps joins channels and USB outputs
  // by that input, so group A, in 3 here pairs with an output whose grp is A and in is 3.
  void Channel(int ch, const string& name, const string& group, int in) {
    const string base = "/ch/" + std::to_string(ch);
    Put(base + "/name", name);
    Put(base + "/in/conn/grp", group);
    Put(base + "/in/conn/in", static_cast<float>(in));
  }
};

// Three of these are singers' mics: Elin Vox, Elin Spare and Tobi Vox. Bram speaks, and the Speech
// bus makes PA mics of Host and of Tobi's Pulpit. Lav names no channel and the tests name none
// after it, so it turns up in no list; Pulpit stands under two people to test a shared channel.
constexpr const char* kChurch = R"(band: Grace
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Pastor Bram
    role: pastor
    sings: speaking
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Pulpit, kind: vocal-mic, stand: lectern, channel: 9}
      - {name: Lav, kind: vocal-mic, notes: lapel}
  - name: Elin
    role: vocals
    sings: lead
    position: {x_m: 1, y_m: 1, facing: 0}
    monitor: {type: iem, mix: ELIN.IEM, path: /mtx/2}
    sources:
      - {name: Elin Vox, kind: vocal-mic, mic: handheld, channel: 3}
      - {name: Elin Spare, kind: vocal-mic, channel: 30}
  - name: Tobi
    role: vocals
    sings: backing
    position: {x_m: 2, y_m: 1, facing: 0}
    monitor: {type: iem, mix: TOBI.IEM, path: /bus/4}
    sources:
      - {name: Tobi Vox, kind: vocal-mic, channel: 1}
      - {name: Host, kind: vocal-mic, buses: [Speech], channel: 2}
      - {name: Pulpit, kind: vocal-mic, buses: [Speech]}
)";

TEST_F(MicsTest, ListsForTheFeedbackGuard) {
  EXPECT_TRUE(PAMics(svc_).empty()) << "no band file";
  EXPECT_EQ(VocalMicsOffConsole(svc_), 0) << "no band file";
  Use(kChurch);
  ASSERT_TRUE(svc_.Load()) << svc_.Load().error().Message();
  // The console not set up for the band: the singers' channels hold
  // others, so their three mics are on no channel.
  Channel(1, "Pad", "LCL", 1);
  Channel(3, "Keys", "LCL", 3);
  Channel(30, "Drums", "LCL", 30);
  EXPECT_TRUE(VocalMics(svc_).empty());
  EXPECT_EQ(VocalMicsOffConsole(svc_), 3);
  Channel(9, "Pulpit", "LCL", 9);
  Channel(3, "Elin Vox", "A", 3);
  Channel(1, "Tobi Vox", "A", 1);
  Channel(2, "Host", "LCL", 2);
  Channel(30, "Drums", "LCL", 30);  // Elin Spare is on no channel
  // Outputs 7 and 3 both carry A 3. USBTaps counts down from 48, so the lower output is written
  // last and wins: channel 3 is tapped at 3. Main 1 on outputs 2 and 1 ends at 1 the same way.
  Put("/io/out/USB/7/grp", string("A"));
  Put("/io/out/USB/7/in", 3.0f);
  Put("/io/out/USB/3/grp", string("A"));
  Put("/io/out/USB/3/in", 3.0f);
  Put("/io/out/USB/2/grp", string("MAIN"));
  Put("/io/out/USB/2/in", 1.0f);
  Put("/io/out/USB/1/grp", string("MAIN"));
  Put("/io/out/USB/1/in", 1.0f);
  // An output that is OFF is skipped although it has an input number.
  Put("/io/out/USB/5/grp", string("OFF"));
  Put("/io/out/USB/5/in", 9.0f);
  Put("/io/out/USB/6/grp", string("LCL"));  // no number reported
  Put("/io/out/USB/8/grp", string("LCL"));
  Put("/io/out/USB/8/in", 2.0f);

  using Chs = std::vector<feedback::Channel>;
  // Sorted by channel, not by place in the band file, where Bram comes first. Channel 9 appears
  // once, under Bram, though Tobi has a Pulpit too.
  EXPECT_EQ(PAMics(svc_), (Chs{{2, "Host", "handheld", "Tobi"}, {9, "Pulpit", "lectern", "Pastor Bram"}}));
  EXPECT_EQ(VocalMics(svc_), (Chs{{1, "Tobi Vox", "vocal", "Tobi"}, {3, "Elin Vox", "vocal", "Elin"}}));
  EXPECT_EQ(VocalMicsOffConsole(svc_), 1) << "Elin Spare";
  const feedback::USBTaps taps = USBTaps(svc_);
  EXPECT_EQ(taps.Main, 1);
  // Channel 2 is patched from LCL 2, which output 8 carries. Channels 1 and 9 are missing because
  // no output carries A 1 or LCL 9.
  EXPECT_EQ(taps.Channels, (std::map<int64_t, int64_t>{{2, 8}, {3, 3}}));

  // The JSON keeps this key order, and an empty player is left out instead of written as an empty
  // string.
  const base::Json j = PAMics(svc_).front();
  EXPECT_EQ(j.dump(), R"({"ch":2,"name":"Host","kind":"handheld","player":"Tobi"})");
  EXPECT_EQ(base::Json(feedback::Channel{4, "Kick", "vocal", ""}).dump(), R"({"ch":4,"name":"Kick","kind":"vocal"})");
}

// The guard's singers' mics are the sources someone sings into, by what
// each is before its kind's word: the lead singer's mic of no kind is one,
// a drum named Vocal Tom and a vocal mic answered as an instrument aren't.
TEST_F(MicsTest, SingersMicsByWhatTheSourceIs) {
  Use(R"(band: Four
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Mia
    role: vocals
    sings: lead
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Mia, channel: 5}
  - name: Dan
    role: drums
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Vocal Tom, kind: tom, channel: 6}
  - name: Kim
    role: keys
    sings: backing
    position: {x_m: 2, y_m: 1, facing: 0}
    sources:
      - {name: Kick Vox, kind: vocal-mic, source_type: instrument, channel: 7}
      - {name: Kim Vox, kind: vocal-mic, channel: 8}
)");
  ASSERT_TRUE(svc_.Load()) << svc_.Load().error().Message();
  Channel(5, "Mia", "A", 5);
  Channel(6, "Vocal Tom", "A", 6);
  Channel(7, "Kick Vox", "A", 7);
  Channel(8, "Kim Vox", "A", 8);
  using Chs = std::vector<feedback::Channel>;
  // Channels 6 and 7 carry the very names of their sources, so only what the sources are keeps
  // them out.
  EXPECT_EQ(VocalMics(svc_), (Chs{{5, "Mia", "vocal", "Mia"}, {8, "Kim Vox", "vocal", "Kim"}}));
  // Sources that are no singer's mic aren't counted as off the console either.
  EXPECT_EQ(VocalMicsOffConsole(svc_), 0);
}

// The guard asks for its mics every few seconds: without a mic in the
// band file to find, it builds no model of the whole console.
TEST_F(MicsTest, WithoutAMicToFindNoConsoleModelIsBuilt) {
  Channel(1, "Keys", "A", 1);
  // Compared again after both the calls without a band file and those with only a keyboard, so a
  // build in any of the four fails the test.
  const uint64_t before = cache_->DerivedBuilds();
  EXPECT_TRUE(PAMics(svc_).empty()) << "no band file";
  EXPECT_TRUE(VocalMics(svc_).empty()) << "no band file";
  Use(R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ann
    role: keys
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Keys, kind: keyboard, channel: 1}
)");
  ASSERT_TRUE(svc_.Load()) << svc_.Load().error().Message();
  EXPECT_TRUE(PAMics(svc_).empty());
  EXPECT_TRUE(VocalMics(svc_).empty());
  EXPECT_EQ(cache_->DerivedBuilds(), before);

  Use(kChurch);
  Channel(2, "Host", "LCL", 2);
  EXPECT_FALSE(PAMics(svc_).empty());
  EXPECT_GT(cache_->DerivedBuilds(), before) << "with mics to find, the model is read";
}

TEST_F(MicsTest, PlayerMixIsALiveMatrixOfTheirs) {
  Use(kChurch);
  EXPECT_FALSE(PlayerMix(svc_, "Elin")) << "the matrix is unnamed and unfed";
  // The name alone makes the matrix live here; no send into it is reported.
  Put("/mtx/2/name", string("ELIN.IEM"));
  auto mix = PlayerMix(svc_, "Elin");
  ASSERT_TRUE(mix);
  EXPECT_EQ(*mix, (PlayerMixOf{"/mtx/2", "iem", "ELIN.IEM"}));
  EXPECT_FALSE(PlayerMix(svc_, "elin")) << "names compare exactly";
  EXPECT_FALSE(PlayerMix(svc_, "Tobi")) << "a bus is no live matrix";
  // The band file stays the same: only the console's name for the matrix no longer fits the mix it
  // gives Elin.
  Put("/mtx/2/name", string("BRAM.IEM"));
  EXPECT_FALSE(PlayerMix(svc_, "Elin")) << "the matrix now belongs to somebody else";
}

}  // namespace
}  // namespace tovanel::stage::roster
