// The virtual soundcheck's plan on console values the test sets: track
// allocation with the spare even track and the 32-track limit, the card's
// recording size, the left-out channels and the review check.

#include <gtest/gtest.h>

#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/soundcheck/vsc.h"

namespace tovanel::stage::soundcheck {
namespace {

// A stereo pair has to start on an odd track. In the first case the mono takes 1, the pair passes
// over 2 and takes 3-4, the next mono gets the spare 2, and the last mono goes on at 5.
TEST(TrackCounter, PairsStartOddAndTheSkippedTrackGoesToTheNextMono) {
  struct Case {
    const char* name;
    int64_t next, spare;
    std::vector<bool> stereo;
    std::vector<std::optional<int64_t>> want;
  };
  // next and spare seed the counters, so a case can start close to the end of the card. A next of
  // 33 means all 32 tracks are gone, and only a spare can still be handed out.
  const std::vector<Case> cases = {
      {"mono, pair, mono, mono", 1, 0, {false, true, false, false}, {1, 3, 2, 5}},
      {"pairs back to back", 1, 0, {true, true}, {1, 3}},
      {"pair after two monos", 1, 0, {false, false, true}, {1, 2, 3}},
      {"a pair past 32 is left out, a mono still fits", 32, 0, {true, false}, {std::nullopt, 32}},
      {"a full card leaves everything out", 33, 0, {false, true}, {std::nullopt, std::nullopt}},
      {"the spare is taken even with the card full", 33, 30, {false, false}, {30, std::nullopt}},
      {"a pair on 31-32", 31, 0, {true}, {31}},
  };
  // One counter serves a whole case, so each expected track depends on the calls before it.
  for (const Case& c : cases) {
    TrackCounter t{.Next = c.next, .Spare = c.spare};
    for (size_t i = 0; i < c.stereo.size(); ++i) EXPECT_EQ(t.Take(c.stereo[i]), c.want[i]) << c.name << " #" << i;
  }
  // The table can't tell whether a refused pair left 32 in Next or moved it to Spare, because a
  // mono would get 32 either way. The fields are therefore read directly.
  TrackCounter full{.Next = 32};
  ASSERT_FALSE(full.Take(true));
  EXPECT_EQ(full.Next, 32);  // the counters stay as they were
  EXPECT_EQ(full.Spare, 0);
}

// Four channels that need five tracks, because Keys is stereo. The tests change single cached
// values on top of this set-up, and the changes stay in place for the rest of the test.
class VSCTest : public stage_test::CacheServiceTest {
 protected:
  VSCTest() : CacheServiceTest("stage-vsc") {}
  void SetUp() override {
    // The band file says which channels belong to the band. The cached patch below decides whether
    // a channel has a live input, so a test can unpatch one without touching this text.
    Use("band: Four\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
        "  - name: Ana\n    sources:\n"
        "      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}\n"
        "      - {name: Keys, kind: keyboard, stereo: true, port: A.3-4, channel: 2}\n"
        "  - name: Bo\n    sources:\n"
        "      - {name: Bass, kind: di, port: A.5, channel: 3}\n"
        "      - {name: Gtr, kind: di, port: A.6, channel: 4}\n");
    Put("/cards/$type", std::string("WLIVE"));
    Patch(1, "A", 1);
    Patch(2, "A", 3);
    // Socket A.3 is the left side of the stereo pair A.3-4 that Keys plays through.
    Put("/io/in/A/3/mode", std::string("ST"));
    Patch(3, "A", 5);
    Patch(4, "A", 6);
    Put("/ch/1/name", std::string("Lead Vocal Ana Maria"));  // 20 characters
    Put("/cards/wlive/1/cfg/rectracks", std::string("16"));
  }
  void Patch(int ch, const std::string& grp, double in) {
    Put("/ch/" + std::to_string(ch) + "/in/conn/grp", grp);
    Put("/ch/" + std::to_string(ch) + "/in/conn/in", in);
  }
  // Writes the plan's changes into the cache, as the console would hold them.
  void Hold(const VSCPlan& plan) {
    // A planned value is either text or a double here. A change of another type would make
    // std::get throw and fail the test, not slip through unnoticed.
    for (const auto& c : plan.Changes) {
      if (auto* s = std::get_if<std::string>(&c.Value)) Put(c.Path, *s);
      else Put(c.Path, std::get<double>(c.Value));
    }
  }
};

TEST_F(VSCTest, PlansTracksCardAndChannels) {
  auto plan = VirtualSoundcheck(svc_);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_EQ(plan->Tracks.size(), 4u);
  // The plan lists tracks in channel order, not in track order: Bass on channel 3 comes after Keys
  // but records on track 2, the one the pair skipped.
  const std::vector<std::tuple<int64_t, int64_t, bool, std::string, std::string>> want = {
      {1, 1, false, "Lead Vocal Ana Maria", "A.1"}, {3, 2, true, "Keys", "A.3"}, {2, 3, false, "Bass", "A.5"},
      {5, 4, false, "Gtr", "A.6"}};
  for (size_t i = 0; i < want.size(); ++i) {
    const VSCTrack& t = plan->Tracks[i];
    EXPECT_EQ(std::tie(t.Track, t.Channel, t.Stereo, t.Name, t.Input), want[i]);
  }
  EXPECT_EQ(plan->Tracks[0].Player, "Ana");
  EXPECT_EQ(plan->RecTrack, "16");  // five tracks fit the card's 16
  EXPECT_FALSE(plan->Alt);
  EXPECT_FALSE(plan->Ready);
  EXPECT_TRUE(plan->Warnings.empty());

  // Looking up a path that the plan doesn't change gives an empty text, so a missing change fails
  // its comparison below.
  std::map<std::string, std::string> got;
  for (const auto& c : plan->Changes) got[c.Path] = osc::ValueText(c.Value);
  // Keys fills tracks 3 and 4 from A.3 and A.4, so both card outputs need their own source, while
  // the stereo mode is checked on the first track of the pair.
  EXPECT_EQ(got["/io/out/CRD/3/grp"], "A");
  EXPECT_EQ(got["/io/out/CRD/3/in"], "3");
  EXPECT_EQ(got["/io/out/CRD/4/in"], "4");
  EXPECT_EQ(got["/io/in/CRD/3/mode"], "ST");
  EXPECT_EQ(got["/io/in/CRD/2/mode"], "M");
  // The card's track name is cut to 16 characters, though the plan's own track list keeps all 20.
  EXPECT_EQ(got["/io/in/CRD/1/name"], "Lead Vocal Ana M");
  EXPECT_EQ(got["/ch/3/in/conn/altgrp"], "CRD");
  // The alternative input is the card track, not the live socket: Bass comes in on A.5 and plays
  // back from track 2.
  EXPECT_EQ(got["/ch/3/in/conn/altin"], "2");
  EXPECT_EQ(got["/ch/3/in/set/srcauto"], "1");
  // count tells an absent change from one with an empty value, which a lookup with brackets would
  // not.
  EXPECT_EQ(got.count("/cards/wlive/1/cfg/rectracks"), 0u);
  EXPECT_EQ(got["/cards/wlive/auto_play"], "ALT");
  // Step order: channel by channel, then the card switches last.
  EXPECT_EQ(plan->Changes.front().Path, "/io/out/CRD/1/grp");
  EXPECT_EQ(plan->Changes.back().Path, "/cards/wlive/auto_stop");
  EXPECT_EQ(plan->Token, PlanToken(plan->Changes));

  // Once the changes are held, a second plan must find nothing to do. This also proves that the
  // cut name is what gets compared, otherwise the 20-character name would differ each time.
  Hold(*plan);
  auto again = VirtualSoundcheck(svc_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Ready);
  EXPECT_TRUE(again->Changes.empty());
}

TEST_F(VSCTest, RecordingSizeFollowsTheTracksInUse) {
  struct Case {
    std::string card;
    int channels;  // mono channels 1..n on A.1..n
    std::string want;
    bool changed;
  };
  // The size grows to the next of 8, 16 or 32 that holds the tracks, and a larger one is kept.
  // Nine tracks turn 8 into 16, five leave 16 alone although 8 would do, and an empty setting with
  // three tracks becomes 8.
  const std::vector<Case> cases = {{"8", 9, "16", true}, {"16", 5, "16", false}, {"", 3, "8", true},
                                   {"8", 20, "32", true}, {"32", 20, "32", false}};
  // Patches from a larger case stay in the cache, but the new band file names only channels 1 to
  // n, so the three-channel case still comes out at 8.
  for (const Case& c : cases) {
    std::string yaml = "band: Many\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n  - name: Ana\n    sources:\n";
    for (int i = 1; i <= c.channels; ++i) {
      yaml += "      - {name: In" + std::to_string(i) + ", kind: di, port: A." + std::to_string(i) +
              ", channel: " + std::to_string(i) + "}\n";
      Patch(i, "A", i);
    }
    Use(yaml);
    // This takes back the fixture's stereo mode on A.3, so that n channels use n tracks.
    Put("/io/in/A/3/mode", std::string("M"));
    Put("/cards/wlive/1/cfg/rectracks", c.card);
    auto plan = VirtualSoundcheck(svc_);
    ASSERT_TRUE(plan) << plan.error().Message();
    EXPECT_EQ(plan->RecTrack, c.want) << c.channels;
    bool changed = false;
    for (const auto& ch : plan->Changes) changed |= ch.Path == "/cards/wlive/1/cfg/rectracks";
    EXPECT_EQ(changed, c.changed) << c.channels;
  }
}

TEST_F(VSCTest, LeftOutChannelsWarningsAndRefusals) {
  // A channel already fed by the card has no live input to record, so it is left out just like one
  // that is switched off.
  Patch(3, "CRD", 2);
  Patch(4, "OFF", 1);
  Put("/io/altsw", 1.0);
  Put("/cards/wlive/sdlink", std::string("PAR"));
  auto plan = VirtualSoundcheck(svc_);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Tracks.size(), 2u);
  EXPECT_TRUE(plan->Alt);
  // The comparison fixes the order too: left-out channels first, by channel number, then the card
  // link, then the alt inputs. None of these stops the plan.
  EXPECT_EQ(plan->Warnings, (std::vector<std::string>{
                                "Ch 3 Bass isn't patched to a live input: left out.",
                                "Ch 4 Gtr isn't patched to a live input: left out.",
                                "The SD cards are linked (parallel): both record the same tracks. That's fine for a "
                                "backup; house music on card 2 needs them independent.",
                                "The console is on the alt inputs now (playback): the band's live inputs aren't "
                                "reaching the channels."}));

  // Channels 3 and 4 are still unpatched from above, so no track is left, and that is an error,
  // not an empty plan.
  Patch(1, "", 0);
  Patch(2, "OFF", 0);
  EXPECT_EQ(VirtualSoundcheck(svc_).error().Message(), "the band has no channels patched to live inputs");

  // The channels are still unpatched here, so this shows that the missing card is reported first.
  Put("/cards/$type", std::string("NONE"));
  EXPECT_EQ(VirtualSoundcheck(svc_).error(), ErrNoVSCCard);
  // When planning itself fails there is no fresh plan to hand back, unlike a stale apply.
  auto [fresh, entry, err] = ApplyVirtualSoundcheck(svc_, assistant::Context{}, 0, "");
  EXPECT_EQ(err, ErrNoVSCCard);
  EXPECT_FALSE(fresh);
  auto inputs = SetInputs(svc_, assistant::Context{}, true);
  ASSERT_FALSE(inputs);
  EXPECT_EQ(inputs.error(), ErrNoVSCCard);
}

TEST_F(VSCTest, ASameSizePlanNobodyReviewedIsRefusedByItsToken) {
  auto seen = VirtualSoundcheck(svc_);
  ASSERT_TRUE(seen);
  // Another channel name: the same number of changes, other values.
  Put("/ch/3/name", std::string("Upright"));
  auto fresh = VirtualSoundcheck(svc_);
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->Changes.size(), seen->Changes.size());
  ASSERT_NE(fresh->Token, seen->Token);

  // The count matches the fresh plan, so only the token can refuse this apply.
  const auto n = static_cast<int64_t>(seen->Changes.size());
  auto [plan, entry, err] = ApplyVirtualSoundcheck(svc_, assistant::Context{}, n, seen->Token);
  EXPECT_EQ(err, ErrStale);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->Token, fresh->Token);  // the fresh plan comes back to review
  EXPECT_FALSE(entry);
  // An empty token counts as not sent, which leaves the count alone to decide, and one too few is
  // refused.
  EXPECT_EQ(std::get<2>(ApplyVirtualSoundcheck(svc_, assistant::Context{}, n - 1, "")), ErrStale);
  // A count-only caller still passes the check (the write then fails: no console here).
  EXPECT_NE(std::get<2>(ApplyVirtualSoundcheck(svc_, assistant::Context{}, n, "")), ErrStale);
}

}  // namespace
}  // namespace tovanel::stage::soundcheck
