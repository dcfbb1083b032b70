// The ring map from measured spots and ring-outs, the notches and watch
// list it suggests, and placing those notches on a channel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/base/record_json.h"
#include "internal/feedback/guard_internal.h"
#include "internal/feedback/guard_test.h"
#include "internal/feedback/ringmap.h"
#include "internal/testkit/zone.h"

namespace tovanel::feedback {
namespace {

using ::testing::ElementsAre;

// The hall: 1000 Hz and 2500 Hz measured with a mic at 20 dB under noise at
// -30 dB, the channel at 20 dB preamp and -10 dB on the way to the main.
const RingMapOptions kGains{.PreampGain = 20, .PathGain = -10};

SpotMeasure Hall(std::vector<double> floor = {}) {
  return SpotMeasure{.Spot = "Hall",
                     .X = 3,
                     .Y = 4,
                     .Bands = {1000, 2500},
                     .Level = {-50, -45},
                     .Floor = std::move(floor),
                     .MicGain = 20,
                     .NoiseDB = -30};
}

template <class T>
std::string JSONOf(const T& v) {
  base::Json j = v;
  return *base::MarshalJSON(j);
}

std::vector<double> HzOf(const std::vector<Ring>& rings) {
  std::vector<double> out;
  for (const Ring& r : rings) out.push_back(r.Hz);
  return out;
}

TEST(RingMap, MeasuredSpotsGiveMarginsLowestFirst) {
  const RingMap m = MakeRingMap({Hall()}, {}, kGains);
  ASSERT_EQ(m.Spots.size(), 1u);
  const SpotRing& s = m.Spots[0];
  EXPECT_EQ(s.Spot, "Hall");
  EXPECT_EQ(s.X, 3);
  EXPECT_EQ(s.Margin, 4.2);
  EXPECT_EQ(m.Margin, 4.2);
  EXPECT_THAT(s.First, ElementsAre(Ring{.Hz = 2500, .Margin = 4.2, .Spot = "Hall"},
                                   Ring{.Hz = 1000, .Margin = 9.2, .Spot = "Hall"}));
  EXPECT_THAT(HzOf(m.Worst), ElementsAre(2500, 1000));
  EXPECT_EQ(JSONOf(m.Worst[0]), R"({"hz":2500,"margin_db":4.2,"spot":"Hall"})");
}

TEST(RingMap, ARingOutTakesTheEstimatesPlace) {
  // 25 dB of operating gain against the channel's 10: it rang 15 dB up.
  const RingMap m = MakeRingMap({Hall()}, {{.Spot = "Hall", .Hz = 2520, .Gain = 25}}, kGains);
  const SpotRing& s = m.Spots.at(0);
  EXPECT_THAT(s.First, ElementsAre(Ring{.Hz = 1000, .Margin = 9.2, .Spot = "Hall"},
                                   Ring{.Hz = 2520, .Margin = 15, .Spot = "Hall", .Measured = true}));
  EXPECT_EQ(s.Margin, 9.2);

  // A second ring-out near it is added, never taking the measured one's
  // place; one at a spot never measured comes after, without a place.
  const RingMap two = MakeRingMap(
      {Hall()},
      {{.Spot = "Hall", .Hz = 2520, .Gain = 25}, {.Spot = "Hall", .Hz = 2500, .Gain = 30}, {"Stage", 800, 12}}, kGains);
  EXPECT_EQ(two.Spots.at(0).First.size(), 3u);
  EXPECT_EQ(two.Spots.at(0).First.at(2).Margin, 20);
  ASSERT_EQ(two.Spots.size(), 2u);
  EXPECT_EQ(two.Spots[1].Spot, "Stage");
  EXPECT_EQ(two.Spots[1].Margin, 2);
  EXPECT_EQ(JSONOf(two.Spots[1]),
            R"({"spot":"Stage","margin_db":2,"first":[{"hz":800,"margin_db":2,"spot":"Stage","measured":true}]})");
}

TEST(RingMap, BandsCloseToTheirFloorAreSkipped) {
  struct Case {
    std::vector<double> floor;
    std::vector<double> hz;
  };
  for (const Case& c : std::vector<Case>{
           {{-58}, {2500}},        // 8 dB above its floor: too close
           {{-60}, {2500, 1000}},  // 10 dB: kept
           {{-60, -50}, {1000}},   // 5 dB above at 2500 Hz
       }) {
    EXPECT_THAT(HzOf(MakeRingMap({Hall(c.floor)}, {}, kGains).Worst), ::testing::ElementsAreArray(c.hz))
        << ::testing::PrintToString(c.floor);
  }

  // Nothing usable: the spot is listed once with no ring, and a later
  // measurement under the same name adds to it.
  SpotMeasure quiet = Hall({-50, -45});
  const RingMap none = MakeRingMap({quiet}, {}, kGains);
  ASSERT_EQ(none.Spots.size(), 1u);
  EXPECT_TRUE(none.Spots[0].First.empty());
  EXPECT_EQ(none.Spots[0].Margin, 0);
  EXPECT_EQ(none.Margin, 0);
  EXPECT_EQ(JSONOf(none), R"({"spots":[{"spot":"Hall","x":3,"y":4,"margin_db":0,"first":[]}],"worst":[],)"
                          R"("margin_db":0})");
  SpotMeasure later = Hall();
  later.X = 7;
  const RingMap both = MakeRingMap({quiet, later}, {}, kGains);
  ASSERT_EQ(both.Spots.size(), 1u);
  EXPECT_EQ(both.Spots[0].X, 7);
  EXPECT_EQ(both.Spots[0].First.size(), 2u);

  // Lists of different lengths stop where the levels do.
  SpotMeasure cut = Hall();
  cut.Level = {-50};
  EXPECT_THAT(HzOf(MakeRingMap({cut}, {}, kGains).Worst), ElementsAre(1000));
}

TEST(RingMap, FrequenciesThatNameNoBandAreLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  SpotMeasure m = Hall();
  m.Bands = {0, -100, nan, inf, 2500};
  m.Level = {-45, -45, -45, -45, -45};
  const RingMap map = MakeRingMap(
      {m}, {{"Hall", 0, 0}, {"Hall", -2500, 0}, {"Hall", nan, 0}, {"Back", inf, 0}, {"Back", 630, 14}}, kGains);
  EXPECT_THAT(HzOf(map.Worst), ElementsAre(630, 2500));
  ASSERT_EQ(map.Spots.size(), 2u) << "a spot whose only ring-out names no frequency isn't listed";
  EXPECT_EQ(map.Spots[1].Spot, "Back");
  EXPECT_EQ(map.Margin, 4);
}

TEST(RingMap, TheWorstRingPerSixthOfAnOctave) {
  EXPECT_EQ(bandKey(1000), 0);
  EXPECT_EQ(bandKey(2500), 8);
  EXPECT_EQ(bandKey(2520), 8);
  EXPECT_EQ(bandKey(2800), 9);
  EXPECT_EQ(bandKey(500), -6);

  // Rings at 2500 and 2520 Hz, at two spots, share a band: the lower one
  // stands for it.
  const RingMap shared = MakeRingMap({}, {{"A", 2500, 15}, {"B", 2520, 12}}, kGains);
  EXPECT_THAT(shared.Worst, ElementsAre(Ring{.Hz = 2520, .Margin = 2, .Spot = "B", .Measured = true}));

  // 2500 and 2800 Hz are bands apart, but closer than a third of an octave:
  // one notch and one watched frequency for both.
  const RingMap m = MakeRingMap({}, {{"A", 2500, 12}, {"A", 2800, 13}}, kGains);
  EXPECT_THAT(HzOf(m.Worst), ElementsAre(2500, 2800));
  const auto notches = PreemptiveNotches(m, 6, 2);
  ASSERT_EQ(notches.size(), 1u);
  EXPECT_EQ(notches[0].Hz, 2500);
  EXPECT_THAT(WatchList(m, 6, 3), ElementsAre(2500));

  // Only the lowest rings of a spot (three) are offered.
  const RingMap many = MakeRingMap({}, {{"A", 250, 10}, {"A", 500, 11}, {"A", 1000, 12}, {"A", 2000, 13}}, kGains);
  EXPECT_THAT(HzOf(many.Worst), ElementsAre(250, 500, 1000));
  EXPECT_THAT(HzOf(MakeRingMap({}, {{"A", 250, 10}, {"A", 500, 11}}, {.PerSpot = 1}).Worst), ElementsAre(250));
}

TEST(RingMap, SuggestedDepthsAndTheWatchList) {
  const RingMap hall = MakeRingMap({Hall()}, {}, kGains);
  const auto notches = PreemptiveNotches(hall, 6, 2);
  ASSERT_EQ(notches.size(), 1u) << "the 9.2 dB ring ends the list";
  EXPECT_EQ(notches[0].Hz, 2500);
  EXPECT_EQ(notches[0].Depth, -3);
  EXPECT_EQ(notches[0].Why, (Ring{.Hz = 2500, .Margin = 4.2, .Spot = "Hall"}));
  EXPECT_THAT(WatchList(hall, 6, 3), ElementsAre(2500)) << "9.2 dB is not under 9";
  EXPECT_THAT(WatchList(hall, 6.3, 3), ElementsAre(2500, 1000));
  EXPECT_THAT(WatchList(hall, 6.3, 1), ElementsAre(2500));
  EXPECT_TRUE(WatchList(hall, 1, 3).empty());

  struct Case {
    double margin, want, depth;
  };
  for (const Case& c : std::vector<Case>{
           {-10, 6, -6},  // never deeper than 6 dB
           {5.9, 6, -3},
           {4.2, 6, -3},
           {3, 6, -3},  // a shortfall of exactly 3 dB stays 3
           {2.9, 6, -6},
           {0, 6, -6},
           {3.2, 9.2, -6},  // 6 dB short, on a margin that is no multiple of a tenth in binary
           {8, 9.2, -3},
       }) {
    const RingMap m{.Worst = {{.Hz = 1000, .Margin = c.margin}}};
    const auto got = PreemptiveNotches(m, c.want, 2);
    ASSERT_EQ(got.size(), 1u) << c.margin;
    EXPECT_EQ(got[0].Depth, c.depth) << c.margin << " wanting " << c.want;
  }
  EXPECT_TRUE(PreemptiveNotches(RingMap{}, 6, 2).empty());
  EXPECT_EQ(JSONOf(PreemptiveNotches(RingMap{}, 6, 2)), "[]");
}

// ---- Placing them ----

class PreemptTest : public GuardTest {
 protected:
  std::pair<Action, base::Error> Preempt(int64_t ch, std::vector<Preemptive> notches) {
    return guard_->Preempt(ctx_, ch, notches);
  }
  const std::vector<Preemptive> two_ = {{.Hz = 2500, .Depth = -3}, {.Hz = 800, .Depth = -6}};
};

TEST_F(PreemptTest, TwoNotchesAsOneChange) {
  auto [a, err] = Preempt(7, two_);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_THAT(console_->Applied(), ElementsAre(ElementsAre("/ch/7/eq/3f=2500", "/ch/7/eq/3q=10", "/ch/7/eq/3g=-3",
                                                           "/ch/7/eq/1f=800", "/ch/7/eq/1q=10", "/ch/7/eq/1g=-6")));
  EXPECT_THAT(console_->Reasons(),
              ElementsAre("Feedback guard on Pastor (ch 7): shallow notches from the ring map: 2.5 kHz \u22123 dB, "
                          "800 Hz \u22126 dB"));
  EXPECT_EQ(a.What, "shallow notches from the ring map: 2.5 kHz \u22123 dB, 800 Hz \u22126 dB");
  EXPECT_EQ(a.Entry, 1);

  // The guard's own writes are no person's touch: a ring deepens a notch.
  clock_.Advance(1s);
  const auto acted = Report(7, {Ring(800, -40, 0)});
  ASSERT_EQ(acted.size(), 1u);
  EXPECT_EQ(acted[0].What, "notch at 800 Hz deepened to \u22129 dB");

  // After a restart, from the state file: each notch comes back to its own
  // depth, never released.
  Fresh();
  const ChannelStatus cs = guard_->Status().Channels.at(1);
  ASSERT_EQ(cs.Notches.size(), 2u);
  EXPECT_EQ(cs.Notches[0].Band, 3);
  EXPECT_EQ(cs.Notches[0].Gain, -3);
  EXPECT_EQ(cs.Notches[0].Floor, -3);
  EXPECT_EQ(cs.Notches[1].Gain, -9);
  EXPECT_EQ(cs.Notches[1].Floor, -6);
  const std::vector<Stored>& before = cs.Notches[0].Before;
  ASSERT_EQ(before.size(), 3u) << "band 3's frequency, gain and Q";
  EXPECT_EQ(orNum(before, 0, -1), 1000);
  EXPECT_EQ(orNum(before, 1, -1), 0);
  EXPECT_EQ(orNum(before, 2, -1), 2);
  EXPECT_THAT(cs.Watch, ElementsAre(2500, 800));
}

TEST_F(PreemptTest, AnEQThatWasOffIsSwitchedOnLast) {
  console_->Put("/ch/5/eq/on", 0.0);
  ASSERT_FALSE(Preempt(5, two_).second);
  ASSERT_EQ(console_->Applied().size(), 1u);
  EXPECT_EQ(console_->Applied()[0].size(), 7u);
  EXPECT_EQ(console_->Applied()[0].back(), "/ch/5/eq/on=1");

  // A ring-only singer's mic may be notched too; an EQ switch the model
  // doesn't hold is switched on as well.
  guard_->RingOnly = [] { return std::vector<Channel>{{9, "", "vocal", "Bo"}}; };
  Flat(9);
  console_->Forget("/ch/9/eq/on");
  auto [a, err] = Preempt(9, {{.Hz = 20000.04, .Depth = -12}});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_THAT(console_->Applied().back(),
              ElementsAre("/ch/9/eq/3f=20000", "/ch/9/eq/3q=10", "/ch/9/eq/3g=-6", "/ch/9/eq/on=1"));
  EXPECT_EQ(console_->Reasons().back(),
            "Feedback guard on ch 9 (ch 9): shallow notches from the ring map: 20 kHz \u22126 dB");
}

TEST_F(PreemptTest, AsManyAsTheBandsHold) {
  // One notch already: the first suggestion is placed, the second dropped.
  ASSERT_EQ(Report(5, {Ring(630, -40, 0)}).size(), 1u);
  console_->TakeApplied();
  auto [a, err] = Preempt(5, two_);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_THAT(console_->Applied(), ElementsAre(ElementsAre("/ch/5/eq/1f=2500", "/ch/5/eq/1q=10", "/ch/5/eq/1g=-3")));
  EXPECT_EQ(a.What, "shallow notches from the ring map: 2.5 kHz \u22123 dB");
  EXPECT_THAT(guard_->Status().Channels.at(0).Watch, ElementsAre(2500));

  // Two: nothing is written.
  console_->TakeApplied();
  auto [none, full] = Preempt(5, two_);
  EXPECT_EQ(full.Message(), "Already 2 notches on this channel: that's the most");
  EXPECT_EQ(none, Action{});
  EXPECT_TRUE(console_->Applied().empty());

  // A watch list already there stays.
  guard_->SetWatch(7, {440});
  ASSERT_FALSE(Preempt(7, two_).second);
  EXPECT_THAT(guard_->Status().Channels.at(1).Watch, ElementsAre(440));
}

TEST_F(PreemptTest, Refusals) {
  EXPECT_EQ(Preempt(7, {}).second.Message(), "nothing to notch: the ring map has enough margin everywhere");
  EXPECT_TRUE(base::Is(Preempt(12, two_).second, ErrNotPAMic));

  console_->Lock("/ch/7/eq/1g", "the pastor's EQ is locked");
  auto [a, err] = Preempt(7, two_);
  EXPECT_EQ(err.Message(), "Locked, so left alone: the pastor's EQ is locked");
  const ChannelStatus cs = guard_->Status().Channels.at(1);
  EXPECT_EQ(cs.Note, "") << "its note is left as it was";
  EXPECT_TRUE(cs.Notches.empty());

  // The change service's failure comes back as it is, and nothing is kept.
  console_->Fail = [](const auto&) { return base::NewError("the console didn't take it"); };
  EXPECT_EQ(Preempt(5, two_).second.Message(), "the console didn't take it");
  console_->Fail = nullptr;
  EXPECT_TRUE(guard_->Status().Channels.at(0).Notches.empty());
  EXPECT_TRUE(guard_->Status().Actions.empty());
  EXPECT_TRUE(console_->Applied().empty());
}

TEST_F(PreemptTest, APersonsChangeKeepsItOff) {
  testkit::ScopedTZ utc("UTC0");
  ASSERT_FALSE(Preempt(5, {two_[0]}).second);
  console_->Put("/ch/5/eq/4g", 3.0);
  console_->TakeApplied();
  auto [a, err] = Preempt(5, {two_[1]});
  EXPECT_TRUE(base::Is(err, ErrHandsOff));
  EXPECT_EQ(err.Message(), "Hands off until 12:10 AM: someone changed this channel's EQ");
  EXPECT_TRUE(console_->Applied().empty());
  clock_.Advance(1min);
  EXPECT_EQ(Preempt(5, {two_[1]}).second.Message(), "Hands off until 12:10 AM: someone changed this channel's EQ");

  // Handed back by the person before then, its first notch undone at the
  // desk: the EQ as it is now is the guard's to start from.
  console_->Put("/ch/5/eq/3g", 0.0);
  guard_->EndHandsOff(5);
  auto [on, on_err] = Preempt(5, {two_[1]});
  ASSERT_FALSE(on_err) << on_err.Message();
  EXPECT_EQ(guard_->Status().Channels.at(0).HandsOff, "");
  EXPECT_EQ(guard_->Status().Actions.back().What, on.What);
  // Taken again by a person: the band's newer notch is the one left there.
  console_->Put("/ch/5/eq/4g", 1.0);
  ASSERT_TRUE(base::Is(Preempt(5, {two_[0]}).second, ErrHandsOff));
  const AfterHandsOff after = guard_->HandsOffOf(5);
  ASSERT_EQ(after.Left.size(), 1u);
  EXPECT_EQ(after.Left[0].Band, 3);
  EXPECT_EQ(after.Left[0].Hz, 800);
}

// The guard's notches still on the console when a person's change takes
// the channel: named as holding their bands (after a restart too), named
// when a later ring finds no band for them, and cleared back to the bands'
// settings from before the guard on request, once.
TEST_F(PreemptTest, TheNotchesLeftAtAHandsOffAreNamedAndCleared) {
  ASSERT_FALSE(Preempt(5, {two_[0]}).second);  // band 3 at 2.5 kHz
  console_->Put("/ch/5/eq/4g", 3.0);
  clock_.Advance(1s);
  ASSERT_TRUE(base::Is(Preempt(5, {two_[1]}).second, ErrHandsOff));
  EXPECT_EQ(guard_->HandsOffOf(5).Until, clock_.Now().Add(10min));
  Fresh();
  EXPECT_TRUE(guard_->Status().Channels.at(0).Notches.empty());
  AfterHandsOff after = guard_->HandsOffOf(5);
  ASSERT_EQ(after.Left.size(), 1u);
  EXPECT_EQ(after.Left[0].Band, 3);
  EXPECT_EQ(after.Left[0].Hz, 2500);
  EXPECT_TRUE(guard_->HandsOffOf(7).Left.empty()) << "the other channel's";

  // The hands-off over, a person's boost on band 1 and the old notch on
  // band 3 leave a ring no band: the skip says which holds them.
  console_->Put("/ch/5/eq/1g", 2.0);
  clock_.Advance(11min);
  Report(5, {Ring(1200, -20, 3)});
  const std::vector<Action> log = guard_->Status().Actions;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Skipped,
            "No free EQ band on this channel: the guard's notches from before hands off still hold bands (2.5 kHz): "
            "clear them on the Ring-out page");

  console_->TakeApplied();
  auto [cleared, err] = guard_->ClearLeft(ctx_, 5);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_THAT(console_->Applied(), ElementsAre(ElementsAre("/ch/5/eq/3g=0", "/ch/5/eq/3f=1000", "/ch/5/eq/3q=2")));
  EXPECT_THAT(console_->Reasons(), ElementsAre("Feedback guard on Lead vox (ch 5): its notches from before hands off "
                                               "cleared: 2.5 kHz"));
  EXPECT_EQ(cleared.What, "its notches from before hands off cleared: 2.5 kHz");
  EXPECT_TRUE(guard_->HandsOffOf(5).Left.empty());
  EXPECT_FALSE(guard_->HandsOffOf(5).Until) << "its hands-off is over";
  EXPECT_EQ(guard_->ClearLeft(ctx_, 5).second.Message(),
            "none of the guard's old notches is on this channel's EQ any more");

  // A band the person has moved since is theirs: not named, not cleared.
  Anew();
  ASSERT_FALSE(Preempt(5, {two_[0]}).second);
  console_->Put("/ch/5/eq/4g", 3.0);
  ASSERT_TRUE(base::Is(Preempt(5, {two_[1]}).second, ErrHandsOff));
  console_->Put("/ch/5/eq/3g", -1.0);
  EXPECT_TRUE(guard_->HandsOffOf(5).Left.empty());
  console_->TakeApplied();
  EXPECT_TRUE(guard_->ClearLeft(ctx_, 5).second);
  EXPECT_TRUE(console_->Applied().empty());
}

}  // namespace
}  // namespace tovanel::feedback
