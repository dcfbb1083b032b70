/*
 * Tests adding playback channels and listing free inputs against a band of one singer on A.1. Each
 * test starts from that band saved to disk, with its text kept so that refusals and previews can
 * be shown to leave it untouched. Additions go through the Add helper when they should succeed,
 * and straight to AddPlayback when the error is what matters. Later steps in a test build on the
 * channels saved by earlier ones, so their order counts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/roster/playback.h"
#include "internal/stage/roster/roster.h"

namespace tovanel::stage::roster {
namespace {

// One singer on A.1; a stage box on A ends at 16 once it is there.
constexpr const char* kPlaybackBand = R"(band: Solo
stage: {width_m: 9, depth_m: 6.25}
musicians:
  - name: Ana
    role: vocals
    sings: lead
    position: {x_m: 0, y_m: 1.2}
    sources:
      - {name: Ana.VOX, kind: vocal-mic, port: A.1, channel: 1}
)";

class Playback : public stage_test::ServiceTest {
 protected:
  Playback() : ServiceTest("stage-playback") {}
  void SetUp() override { before_ = UseSaved(kPlaybackBand); }
  // A failed addition is recorded as a test failure and gives an empty result, so the caller's own
  // checks still run without reading a missing value.
  Added Add(PlaybackAdd req, bool preview = false) {
    auto got = AddPlayback(svc_, req, preview);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : Added{};
  }
  std::string before_;
};

TEST_F(Playback, Refusals) {
  struct Case {
    PlaybackAdd req;
    std::string want;
  };
  // The values sit just past each limit: 25 characters, the second half of a pair at 48-49, input
  // 0, and LCL.25. The taken name differs from the band's only in case and comes back in the
  // band's spelling.
  const Case cases[] = {
      {{.Name = "  "}, "give it a name, like CLICK or TRACKS"},
      {{.Name = std::string(25, 'x')}, "keep the name under 24 characters"},
      {{.Name = "ana.vox"}, "there's a Ana.VOX in this setup already"},
      {{.Name = "CLICK", .Port = "Usb 3"}, R"("Usb 3" isn't an input: like USB.3, or USB.3-4 for a pair)"},
      {{.Name = "CLICK", .Port = "USB.3-5"}, "a stereo pair is two inputs side by side, like 3-4"},
      {{.Name = "CLICK", .Stereo = true, .Port = "USB.48"}, "USB audio channels 48 and 49 isn't on this console"},
      {{.Name = "CLICK", .Port = "USB.0"}, "USB audio channel 0 isn't on this console"},
      {{.Name = "CLICK", .Port = "LCL.25"}, "console input 25 isn't on this console"},
      {{.Name = "CLICK", .Moves = {{"Nobody", {{"X", "A.2"}}}}},
       "a source to move isn't in the setup any more: look again"},
  };
  for (const Case& c : cases) {
    // Not a preview, so the comparison with the saved text below would notice anything written
    // before a refusal.
    auto got = AddPlayback(svc_, c.req, false);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  EXPECT_EQ(Bytes(), before_);
}

TEST_F(Playback, SocketsAsTyped) {
  struct Case {
    PlaybackAdd req;
    std::string port;
    bool stereo;
  };
  // A pair can be asked for by the flag or by the dash, and may start on an even input when typed,
  // unlike the pairs FreeInputs offers. T7's 24 characters are exactly the limit.
  const Case cases[] = {
      {{.Name = "T1", .Stereo = true, .Port = "usb.3"}, "USB.3-4", true},
      {{.Name = "T2", .Port = "USB.3-4"}, "USB.3-4", true},
      {{.Name = "T3", .Port = " USB. 48"}, "USB.48", false},
      {{.Name = "T4", .Port = "USB.4-5"}, "USB.4-5", true},
      {{.Name = "T5", .Port = "CRD.300"}, "CRD.300", false},
      {{.Name = "T6", .Port = "A.20"}, "A.20", false},
      {{.Name = std::string(24, 'x'), .Port = "USB.9"}, "USB.9", false},
  };
  for (const Case& c : cases) {
    const Added a = Add(c.req, true);
    ASSERT_EQ(a.Sources.size(), 1u) << c.port;
    EXPECT_EQ(a.Sources[0].Port, c.port);
    EXPECT_EQ(a.Sources[0].Stereo, c.stereo) << c.port;
  }
  EXPECT_EQ(Bytes(), before_) << "previews save nothing";

  band::File f = Loaded();
  // The same A.20 passed as a preview above; the box on A now sets where the group ends.
  f.StageBoxes.push_back(band::StageBox{.Port = "A", .Model = "SD16"});
  ASSERT_EQ(svc_.Save(f), base::Error{});
  auto past = AddPlayback(svc_, {.Name = "T6", .Port = "A.20"}, true);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().Message(), "stage box A, input 20 isn't on this console");
}

TEST_F(Playback, TheFirstChannelPlacesTheRigAndLaterOnesLeaveIt) {
  // Of the three buses the blank one is dropped, and TRACKS goes as a repeat of Tracks in another
  // case.
  const Added first = Add({.Name = "CLICK", .Buses = {" ", "Tracks", "TRACKS"}});
  EXPECT_EQ(first.Musician, "Playback");
  EXPECT_FALSE(first.New);
  // Half of 9 less 1 is 3.5; 6.25 less 1 is 5.25, rounded to 5.3.
  EXPECT_EQ(first.Position, (band::Position{.XM = 3.5, .YM = 5.3, .Facing = 0, .Assumed = true}));
  ASSERT_EQ(first.Sources.size(), 1u);
  EXPECT_EQ(first.Sources[0].Port, "LCL.1") << "no socket given: the next free input of LCL";
  // Channel 1 is the singer's, so the next one is taken.
  EXPECT_EQ(first.Sources[0].Channel, 2);
  band::File f = Loaded();
  ASSERT_TRUE(f.Playback);
  const band::Source& click = f.Playback->Sources[0];
  EXPECT_EQ(click.Kind, "playback");
  EXPECT_EQ(click.Buses, std::vector<std::string>{"Tracks"});

  // Moves the rig by hand, to show that later additions don't put it back at the computed spot.
  f.Playback->Position.XM = -2;
  ASSERT_EQ(svc_.Save(f), base::Error{});
  Add({.Name = "TRACKS", .Stereo = true, .Port = "USB.1"});
  Add({.Name = "CUES", .Port = "USB.5"});
  // The rig now has two sources on USB and one on LCL, so USB is chosen. Inputs 1-2 and 5 are in
  // use there, which makes 3-4 the first free pair.
  const Added fourth = Add({.Name = "KEYS", .Stereo = true});
  EXPECT_EQ(fourth.Position.XM, -2);
  EXPECT_EQ(fourth.Sources[0].Port, "USB.3-4") << "the group most of the rig's channels use";
}

TEST_F(Playback, ASharedSocketIsAConflictNotARefusal) {
  const Added a = Add({.Name = "CLICK", .Port = "A.1"}, true);
  ASSERT_EQ(a.Conflicts.size(), 1u);
  EXPECT_EQ(a.Conflicts[0].Port, "A.1");
  const base::Json j = a;
  EXPECT_EQ(j.at("musician"), "Playback");
  // Without any moves the key is left out altogether, not written as an empty list.
  EXPECT_FALSE(j.contains("moved"));
}

TEST_F(Playback, FreeInputs) {
  Add({.Name = "CLICK", .Port = "USB.2"});
  Add({.Name = "TRACKS", .Port = "USB.5"});
  auto pairs = FreeInputs(svc_, true, {});
  ASSERT_TRUE(pairs) << pairs.error().Message();
  std::vector<std::string> usb;
  for (const FreeInput& in : *pairs) {
    if (in.Group == "USB") usb.push_back(in.Port);
  }
  // USB.2 rules out 1-2 and USB.5 rules out 5-6; twelve free pairs counted from 3-4 then end at
  // 27-28.
  EXPECT_EQ(usb, (std::vector<std::string>{"USB.3-4", "USB.7-8", "USB.9-10", "USB.11-12", "USB.13-14", "USB.15-16",
                                           "USB.17-18", "USB.19-20", "USB.21-22", "USB.23-24", "USB.25-26",
                                           "USB.27-28"}));
  EXPECT_EQ(pairs->front(), (FreeInput{"USB.3-4", "USB"})) << "the rig's own group first";
  std::vector<std::string> groups;
  for (const FreeInput& in : *pairs) {
    if (groups.empty() || groups.back() != in.Group) groups.push_back(in.Group);
  }
  // A is absent although the singer is plugged there: it has no stage box in this band, and no
  // source was excepted to bring it in.
  EXPECT_EQ(groups, (std::vector<std::string>{"USB", "LCL", "AUX"}));

  // Blanks and case in an excepted name don't matter.
  auto mono = FreeInputs(svc_, false, {" ana.vox "});
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->front(), (FreeInput{"A.1", "A"})) << "the except source's group first, its socket free";
  EXPECT_EQ(mono->size(), 12u * 3 + 8) << "A, USB and LCL list twelve each, AUX has eight";
  const base::Json j = *mono;
  EXPECT_EQ(j.at(0).dump(), R"({"port":"A.1","group":"A"})");
}

}  // namespace
}  // namespace tovanel::stage::roster
