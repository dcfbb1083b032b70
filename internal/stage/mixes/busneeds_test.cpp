/*
 * Checks how band needs land on buses, using small band files and models built from a few console
 * values. The helpers make playback sources, routing buses and a file holding them; the tests then
 * compare the chosen paths and New flags for named, free, exhausted and claimed buses. The last
 * test covers the wording and the main switches.
 */
#include "internal/stage/mixes/busneeds.h"

#include <gtest/gtest.h>

#include "internal/stage/service.h"

namespace tovanel::stage::mixes {
namespace {

using std::string;

band::File NeedsBand(std::vector<band::Source> playback, std::vector<band::Bus> buses = {}) {
  band::File f;
  f.Playback = band::Playback{};
  f.Playback->Sources = std::move(playback);
  // Without buses the file has no mix plan at all, which exercises that branch too.
  if (!buses.empty()) {
    f.Mix = band::Mix{};
    f.Mix->Buses = std::move(buses);
  }
  return f;
}

band::Source Pb(string name, int64_t channel, std::vector<string> buses = {}) {
  band::Source s;
  s.Name = std::move(name);
  s.Kind = "playback";
  s.Channel = channel;
  s.Buses = std::move(buses);
  return s;
}

band::Bus Bus(string name, bool house) {
  band::Bus b;
  b.Name = std::move(name);
  b.House = house;
  return b;
}

TEST(BusNeeds, NamedBusesFirstThenTheLowestFree) {
  // Bus 5 and bus 3 are named and bus 2 is fed by channel 1, which leaves 1, 4 and 6 to 16 free.
  const assistant::Model model = assistant::Build(assistant::Values{
      {"/bus/5/name", string("tracks")}, {"/ch/1/send/2/on", 1.0}, {"/bus/3/name", string("Drums")}});
  // Channels 41 and 0 fall outside 1 to 40 and ask for nothing. The tracks need comes from Stems
  // on channel 8, because Click lists TRACKS but counts as in-ears only.
  const BusNeeds n = consoleBuses(model, NeedsBand({Pb("Click", 7, {"TRACKS"}), Pb("Stems", 8, {"tracks"}),
                                                    Pb("Loop", 41, {"TRACKS"}), Pb("Far", 0)},
                                                   {Bus("Horns", true), Bus("HORNS", false), Bus("TRACKS", true)}));
  ASSERT_TRUE(n.Tracks && n.Click);
  EXPECT_EQ(*n.Tracks, (PlaybackBus{"TRACKS", "/bus/5", false, true}));
  EXPECT_EQ(*n.Click, (PlaybackBus{"CLICK.CUE", "/bus/1", true, false})) << "bus 2 is fed";
  EXPECT_FALSE(n.Boost);
  ASSERT_EQ(n.Routing.size(), 3u);
  EXPECT_EQ(n.Routing[0].Path, "/bus/4");
  EXPECT_TRUE(n.Routing[0].New);
  EXPECT_EQ(n.Routing[1].Path, "/bus/4") << "the same name shares a bus";
  EXPECT_FALSE(n.Routing[1].New);
  EXPECT_EQ(n.Routing[2].Path, "/bus/5") << "a routing bus named TRACKS shares the tracks bus";

  auto [tracks, click] = playbackBuses(model, NeedsBand({Pb("Loop", 41, {"TRACKS"})}));
  EXPECT_FALSE(tracks);
  EXPECT_FALSE(click);
}

TEST(BusNeeds, NoFreeBusLeft) {
  assistant::Values v;
  for (int n = 1; n <= 16; ++n) v.Set("/bus/" + std::to_string(n) + "/name", string("B") + std::to_string(n));
  const BusNeeds n = consoleBuses(assistant::Build(std::move(v)), NeedsBand({Pb("Cue", 3)}));
  ASSERT_TRUE(n.Click);
  // The need is still reported when no bus is left, with an empty path and New false.
  EXPECT_EQ(*n.Click, (PlaybackBus{"CLICK.CUE", "", false, false}));
}

TEST(BusNeeds, SetupClaimsAndSkipsClaimedBuses) {
  ClaimTable claims;
  Service setup(&claims);
  const assistant::Model model = assistant::Build(assistant::Values{});
  // Claimed by the same service but another planner, which is enough to block "setup".
  ASSERT_EQ(setup.PickBus(model, {"/bus/1"}, "rooms", "Lobby").Path, "/bus/1");
  const BusNeeds n =
      setupBuses(setup, model, NeedsBand({Pb("Click", 3), Pb("Tracks", 4, {"TRACKS"})}, {Bus("Horns", true)}));
  ASSERT_TRUE(n.Tracks && n.Click);
  // Tracks is offered bus 1, passes over it and takes 2; click then takes 3 and Horns 4. Bus 1 is
  // noted at each of the three picks.
  EXPECT_EQ(n.Tracks->Path, "/bus/2");
  EXPECT_EQ(n.Click->Path, "/bus/3");
  EXPECT_EQ(n.Routing[0].Path, "/bus/4");
  EXPECT_EQ(n.Skipped, std::vector<string>{"bus 1 (already used for Lobby)"}) << "each note once";
}

TEST(BusNeeds, WordsAndMains) {
  EXPECT_EQ(busWords("tracks"), "Tracks");
  EXPECT_EQ(busWords("click.cue"), "Click and cues");
  EXPECT_EQ(busWords("Drums"), "Drums");
  // Channel 3 has its switch stored as 0 and channel 4 has none stored; both must give an empty
  // list.
  const assistant::Values v{{"/ch/1/main/1/on", 1.0}, {"/ch/2/main/1/on", 1.0}, {"/ch/2/main/3/on", 1.0},
                            {"/ch/3/main/1/on", 0.0}};
  EXPECT_EQ(mainsOn(v, "/ch/1"), std::vector<int>{1});
  EXPECT_EQ(mainsOn(v, "/ch/2"), (std::vector<int>{1, 3}));
  EXPECT_TRUE(mainsOn(v, "/ch/3").empty());
  EXPECT_TRUE(mainsOn(v, "/ch/4").empty());
}

}  // namespace
}  // namespace tovanel::stage::mixes
