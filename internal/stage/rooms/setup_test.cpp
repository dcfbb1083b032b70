// Setting up a room and changing the venue's stored rooms, on a console
// read into the state cache, a band file and a venue in a temporary folder.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "internal/locks/locks.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/rooms/rooms_internal.h"
#include "internal/stage/service.h"
#include "internal/stage/testbands_test.h"

namespace tovanel::stage::rooms {
namespace {

using std::string;
using Strings = std::vector<string>;

// The speech mic of this band is on channel 1: the "pastor" plan in WhatItHears lists just the
// name put on that channel.
const std::string kSetupBand = testbands::PastorAndKeys(3);

// The one source is a keyboard on channel 3, so a room that hears "pastor" has no mic to pick and
// is refused with ErrNoSpeechMics.
constexpr const char* kNoSpeechBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana Reyes
    role: keys
    position: {x_m: 2, y_m: 1, facing: 0}
    sources:
      - {name: Keys, kind: di, channel: 3}
)";

// Plans rooms against a console whose state each test writes with Put. Nothing is named or routed
// at the start, so a test first fills up the mixes it wants out of the way, and the planner then
// picks from what is left.
class SetupTest : public stage_test::CacheServiceTest {
 protected:
  SetupTest() : CacheServiceTest("room-setup") {}
  void SetUp() override { Use(kSetupBand); }
  // Every matrix but those given named as a room.
  void NameMatricesBut(const std::vector<int>& free) {
    // A name is enough to make a matrix count as in use, so this steers the planner to the free
    // numbers. With an empty list all eight are taken.
    for (int n = 1; n <= 8; ++n) {
      if (std::find(free.begin(), free.end(), n) == free.end()) Put(fmt::format("/mtx/{}/name", n), fmt::format("Room {}", n));
    }
  }
  void NameBusesBut(const std::vector<int>& free) {
    // The same for the 16 buses, which the planner turns to when no matrix is free.
    for (int n = 1; n <= 16; ++n) {
      if (std::find(free.begin(), free.end(), n) == free.end()) Put(fmt::format("/bus/{}/name", n), fmt::format("FX {}", n));
    }
  }
  // A matrix has two inputs here, left then right: matrix n is 2n-1 and 2n, so 3 is the left of
  // matrix 2 and 8 the right of matrix 4. The socket is written with a slash, LCL/1, while a
  // request's Output writes it with a dot, LCL.1.
  void Route(const string& socket, const string& grp, double in) {
    Put("/io/out/" + socket + "/grp", grp);
    Put("/io/out/" + socket + "/in", in);
  }
  // Add gives back an error as the second of its pair, so false means the lock was taken. Each
  // call puts a new store in place, so a second call drops the first lock.
  void Lock(const string& target) {
    auto store = std::make_shared<locks::Store>();
    ASSERT_FALSE(store->Add({.Target = target, .Reason = "the choir's"}).second);
    change_->Locks = assistant::LocksOf(store);
  }
  base::Result<RoomSetupPlan> Plan(RoomSetup req) { return PlanRoomSetup(svc_, req); }
  // Keeps the order of the changes, which several tests compare, since what is written first
  // matters to what is heard.
  static Strings Paths(const RoomSetupPlan& p) {
    Strings out;
    for (const auto& c : p.Changes) out.push_back(c.Path);
    return out;
  }
  static bool Has(const RoomSetupPlan& p, const string& path) {
    const Strings all = Paths(p);
    return std::find(all.begin(), all.end(), path) != all.end();
  }
  // A path the plan doesn't write gives a null value. std::get<double> on it throws, so a missing
  // change fails the test instead of passing as 0.
  static osc::Value ValueAt(const RoomSetupPlan& p, const string& path) {
    for (const auto& c : p.Changes) {
      if (c.Path == path) return c.Value;
    }
    return nullptr;
  }
};

TEST_F(SetupTest, Refusals) {
  struct Case {
    const char* name;
    RoomSetup req;
    string err;
  };
  // Each request breaks one rule. The cut name shows that spaces go before the cut to 16
  // characters: ABCDEFGHIJKL.IEM is exactly 16 and keeps its ending, while a cut made first would
  // leave "ABCDEFGHIJKL.I" and let the name through. In {3, 0} one bad channel refuses the whole
  // list. A slot on the console is called by its number, mix 4, and one that isn't by its path.
  const std::vector<Case> cases = {
      {"spaces only", {.Name = "   "}, "give the room a name"},
      {"a monitor mix's name",
       {.Name = "sam.iem"},
       "\"sam.iem\" is named like a player's monitor mix: choose a room's name, like Cry room"},
      {"the cut name is checked",
       {.Name = "  ABCDEFGHIJKL.IEM  "},
       "\"ABCDEFGHIJKL.IEM\" is named like a player's monitor mix: choose a room's name, like Cry room"},
      {"no channels", {.Name = "Lobby", .Hears = "custom"}, "choose the channels it hears"},
      {"channel 0", {.Name = "Lobby", .Hears = "custom", .Channels = {3, 0}}, "channel 0 isn't on the console"},
      {"channel 41", {.Name = "Lobby", .Hears = "custom", .Channels = {41}}, "channel 41 isn't on the console"},
      {"a copy of nothing", {.Name = "Lobby", .Hears = "copy", .Copy = "/mtx/9"}, "choose a room to copy"},
      {"a copy of a channel", {.Name = "Lobby", .Hears = "copy", .Copy = "/ch/1"}, "choose a room to copy"},
      {"something else",
       {.Name = "Lobby", .Hears = "band"},
       "it hears the whole show, the speech mics only, chosen channels, or a copy of another room"},
      {"a used slot", {.Name = "Lobby", .Slot = "/mtx/4"}, "mix 4 isn't free any more: choose another"},
      {"a slot the console lacks", {.Name = "Lobby", .Slot = "/mtx/12"}, "/mtx/12 isn't free any more: choose another"},
      {"a used bus", {.Name = "Lobby", .Bus = "/bus/2"}, "/bus/2 can't be used for a room now: it's in use"},
  };
  // These two names make matrix 4 and bus 2 used for the slot and bus cases. Matrix 1 stays free,
  // so the other cases can't fail for want of a mix.
  Put("/mtx/4/name", string("Foyer"));
  Put("/bus/2/name", string("VOX"));
  for (const Case& c : cases) {
    auto plan = Plan(c.req);
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().Message(), c.err) << c.name;
  }
  Use(kNoSpeechBand);
  auto pastor = Plan({.Name = "Lobby", .Hears = "pastor"});
  ASSERT_FALSE(pastor);
  EXPECT_TRUE(base::Is(pastor.error(), ErrNoSpeechMics));
  // The lock is on the whole channel, and the plan would write sends below it, such as
  // /ch/3/send/MX1/on. The refusal names the channel and gives the lock's own reason.
  Lock("/ch/3");
  auto locked = Plan({.Name = "Lobby", .Hears = "custom", .Channels = {3}});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().Message(), "locked: channel 3: the choir's");
}

// What a room hears in the words of the place: a church's service, anyone
// else's show.
TEST_F(SetupTest, TheWholeShowInTheEditionsWords) {
  struct Case {
    std::string edition, line, refusal;
  } cases[] = {
      {"church", "It hears the whole service: the main mix, after its fader",
       "it hears the whole service, the pastor only, chosen channels, or a copy of another room"},
      {"festival", "It hears the whole show: the main mix, after its fader",
       "it hears the whole show, the speech mics only, chosen channels, or a copy of another room"},
      {"standard", "It hears the whole show: the main mix, after its fader",
       "it hears the whole show, the speech mics only, chosen channels, or a copy of another room"},
  };
  for (const Case& c : cases) {
    // The lambda holds its own copy of the edition, so the service can go on calling it after this
    // turn of the loop is over.
    svc_.Edition = [e = c.edition] { return e; };
    auto plan = Plan({.Name = "Lobby"});
    ASSERT_TRUE(plan) << plan.error().Message();
    EXPECT_EQ(plan->Lines.at(1), c.line) << c.edition;
    auto bad = Plan({.Name = "Lobby", .Hears = "band"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), c.refusal) << c.edition;
  }
}

TEST_F(SetupTest, AFreeMatrix) {
  auto plan = Plan({.Name = "  Cry room  ", .LevelDB = -12});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Mix, "/mtx/1");
  EXPECT_EQ(plan->Num, 1);
  EXPECT_EQ(plan->Source, "MTX.1");
  EXPECT_EQ(plan->Way, "free");
  EXPECT_EQ(plan->Name, "Cry room");
  // The order is part of what is checked: the name first, then the feed from main 1, then mono and
  // the fader, and the mute last, when feed and level are in place. The matrix is called MX1 in a
  // send's path but /mtx/1 in its own.
  EXPECT_EQ(Paths(*plan), (Strings{"/mtx/1/name", "/main/1/send/MX1/on", "/main/1/send/MX1/lvl", "/main/1/send/MX1/pre",
                                   "/mtx/1/busmono", "/mtx/1/fdr", "/mtx/1/mute"}));
  EXPECT_EQ(plan->Lines,
            (Strings{"Mix 1, free, becomes Cry room", "It hears the whole show: the main mix, after its fader",
                     "Mono: both sides in its speaker", "Its level -12.0 dB, and on"}));
  EXPECT_EQ(plan->Warnings, (Strings{"No socket yet: it's set up, but it goes out nowhere until you choose one."}));
  // The token comes from the changes alone, so two plans that write the same things have the same
  // token, whatever else moved on the console.
  EXPECT_EQ(plan->Token, PlanToken(plan->Changes));
  // In JSON the ways are an empty list when there are none, while these five keys are left out
  // when they have nothing to say.
  const base::Json j = *plan;
  EXPECT_EQ(j.at("ways"), base::Json::array());
  for (const char* key : {"reused", "hint", "full", "no_way", "adopt"}) EXPECT_FALSE(j.contains(key)) << key;
  // Planning alone makes the claim: nothing has been applied at this point.
  EXPECT_TRUE(svc_.Claims().Claims(svc_.ID()).contains("/mtx/1")) << "the mix is claimed for rooms";

  auto hint = Plan({.Name = "Sanctuary"});
  ASSERT_TRUE(hint);
  EXPECT_FALSE(hint->Hint.empty()) << "planned, with the hint";
  // 19 characters come down to 16: "A name of twenty" stays and " ch" goes.
  auto cut = Plan({.Name = "A name of twenty ch"});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->Name, "A name of twenty");
}

TEST_F(SetupTest, WhichFreeMatrix) {
  // With 2 and 5 free, a slot asked for is taken as asked, and otherwise the lowest free number
  // wins.
  NameMatricesBut({2, 5});
  auto asked = Plan({.Name = "Lobby", .Slot = "/mtx/5"});
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->Mix, "/mtx/5");
  auto first = Plan({.Name = "Lobby"});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Mix, "/mtx/2");
  // Matrix 2 is still free by name, but a socket now plays it, so a room put there would come out
  // of that socket at once. The planner ranks it behind 5, though its number is lower.
  Route("LCL/1", "MTX", 3);  // matrix 2's left side
  auto uncarried = Plan({.Name = "Lobby"});
  ASSERT_TRUE(uncarried);
  EXPECT_EQ(uncarried->Mix, "/mtx/5") << "an uncarried matrix before a carried one";
}

TEST_F(SetupTest, LevelsMonoAndEQ) {
  struct Case {
    double level, want;
  };
  // The level is held between -60 and 0 dB: 6 comes down to 0, -75 up to -60, and -20 passes as it
  // is.
  for (const Case& c : std::vector<Case>{{6, 0}, {-75, -60}, {-20, -20}}) {
    auto plan = Plan({.Name = "Lobby", .LevelDB = c.level});
    ASSERT_TRUE(plan);
    EXPECT_EQ(std::get<double>(ValueAt(*plan, "/mtx/1/fdr")), c.want) << c.level;
  }
  auto stereo = Plan({.Name = "Lobby", .Stereo = true, .CeilingEQ = true});
  ASSERT_TRUE(stereo);
  // Stereo still writes busmono, as 0, so a matrix left in mono is switched back. Only the line
  // about mono is dropped.
  EXPECT_EQ(std::get<double>(ValueAt(*stereo, "/mtx/1/busmono")), 0);
  EXPECT_TRUE(std::none_of(stereo->Lines.begin(), stereo->Lines.end(),
                           [](const string& l) { return l.starts_with("Mono"); }));
  EXPECT_TRUE(Has(*stereo, "/mtx/1/eq/on"));
  EXPECT_TRUE(Has(*stereo, "/mtx/1/eq/mix"));
  EXPECT_NE(std::find(stereo->Lines.begin(), stereo->Lines.end(),
                      "The ceiling-speaker EQ: no bass below 150 Hz, a gentle top cut"),
            stereo->Lines.end());
  // The request gave no level, so the fader goes to 0 dB, shown with its sign as +0.0.
  EXPECT_EQ(std::get<double>(ValueAt(*stereo, "/mtx/1/fdr")), 0);
  EXPECT_NE(std::find(stereo->Lines.begin(), stereo->Lines.end(), "Its level +0.0 dB, and on"), stereo->Lines.end());
}

TEST_F(SetupTest, WhatItHears) {
  Put("/ch/1/name", string("Pulpit"));
  Put("/ch/3/name", string("Keys"));
  Put("/ch/7/name", string("Choir"));
  // Channel 3 is asked for twice and gets one set of sends and one place in the words.
  auto custom = Plan({.Name = "Lobby", .Hears = "custom", .Channels = {3, 3, 7}});
  ASSERT_TRUE(custom) << custom.error().Message();
  EXPECT_EQ(custom->Lines[1], "It hears Keys and Choir");
  const Strings customPaths = Paths(*custom);
  // The first path is the matrix's name, so it is skipped. Then come three writes for each
  // channel, in the order asked: on, level and mode. The mode is POST, so the room follows the
  // channel's fader.
  EXPECT_EQ(Strings(customPaths.begin() + 1, customPaths.begin() + 7),
            (Strings{"/ch/3/send/MX1/on", "/ch/3/send/MX1/lvl", "/ch/3/send/MX1/mode", "/ch/7/send/MX1/on",
                     "/ch/7/send/MX1/lvl", "/ch/7/send/MX1/mode"}));
  EXPECT_EQ(std::get<string>(ValueAt(*custom, "/ch/3/send/MX1/mode")), "POST");

  auto pastor = Plan({.Name = "Lobby", .Hears = "pastor"});
  ASSERT_TRUE(pastor) << pastor.error().Message();
  EXPECT_EQ(pastor->Lines[1], "It hears the speech mics only: Pulpit");

  // A room to copy: matrix 3, fed by the keys after the fader and a direct input.
  Put("/mtx/3/name", string("Foyer"));
  // The copy goes to matrix 1, the first free one, so the source's paths have to be rewritten: MX3
  // becomes MX1 in the channel's send, and /mtx/3/dir becomes /mtx/1/dir. The values, -8 and -3
  // dB, stay as they are.
  Put("/ch/3/send/MX3/on", 1.0);
  Put("/ch/3/send/MX3/lvl", -8.0);
  Put("/ch/3/send/MX3/mode", string("POST"));
  Put("/mtx/3/dir/on", 1.0);
  Put("/mtx/3/dir/in", string("AUX.1"));
  Put("/mtx/3/dir/lvl", -3.0);
  auto copy = Plan({.Name = "Lobby", .Hears = "copy", .Copy = "/mtx/3"});
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_EQ(copy->Lines[1], "It hears what Foyer hears, at the same levels");
  EXPECT_EQ(std::get<double>(ValueAt(*copy, "/ch/3/send/MX1/lvl")), -8);
  EXPECT_EQ(std::get<string>(ValueAt(*copy, "/ch/3/send/MX1/mode")), "POST");
  EXPECT_EQ(std::get<string>(ValueAt(*copy, "/mtx/1/dir/in")), "AUX.1");
  EXPECT_EQ(std::get<double>(ValueAt(*copy, "/mtx/1/dir/lvl")), -3);
  // Matrix 1 has no name and is the mix the new room would get, so it is no room to copy.
  auto itself = Plan({.Name = "Lobby", .Hears = "copy", .Copy = "/mtx/1"});
  ASSERT_FALSE(itself);
  EXPECT_EQ(itself.error().Message(), "choose a room to copy");
  // A name makes matrix 4 a room that can be chosen, but with no send to it the copy would be
  // silent, so it is refused with words of its own.
  Put("/mtx/4/name", string("Cry room"));
  auto nothing = Plan({.Name = "Lobby", .Hears = "copy", .Copy = "/mtx/4"});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().Message(), "nothing is sent to Cry room to copy");
}

TEST_F(SetupTest, NoWayAtAll) {
  NameMatricesBut({});
  NameBusesBut({});
  // Having no way is an answer, not an error: the plan succeeds with NoWay and Full set and
  // nothing to write.
  auto plan = Plan({.Name = "Lobby"});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_TRUE(plan->NoWay);
  EXPECT_TRUE(plan->Full);
  EXPECT_TRUE(plan->Changes.empty());
  EXPECT_TRUE(plan->Lines.empty());
  EXPECT_EQ(plan->Token, "");
  assistant::Context ctx;
  // Applying the same request does fail, and no entry comes back, as nothing was changed.
  RoomSetUp applied = SetUpRoom(svc_, ctx, {.Name = "Lobby"});
  EXPECT_EQ(applied.Err.Message(),
            "every output mix and every spare mix is in use: take a room away, or free a monitor mix, first");
  EXPECT_FALSE(applied.Entry);
}

TEST_F(SetupTest, ASpareBus) {
  NameMatricesBut({});
  NameBusesBut({9});
  // Without a venue list a bus room can't be kept: the way says so.
  auto needs = Plan({.Name = "Lobby", .Bus = "/bus/9"});
  // Asked for by name, the bus is refused with what it needs. Asked for without a bus, the same
  // state gives a plan with NoWay, and the bus is still listed in Ways.
  ASSERT_FALSE(needs);
  EXPECT_NE(needs.error().Message().find("turn the AI assistant's change history on"), string::npos);
  auto passed = Plan({.Name = "Lobby"});
  ASSERT_TRUE(passed);
  EXPECT_TRUE(passed->NoWay) << "a way that needs something is passed over";
  ASSERT_EQ(passed->Ways.size(), 1u);

  // With a venue to keep the room in, bus 9 becomes usable. The next refusal is about what it
  // would hear.
  AddHall();
  // A matrix takes the main mix itself, but a bus room is built from the channels that are sent to
  // main 1. None is yet, so there is nothing to build it from.
  auto empty = Plan({.Name = "Lobby"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "nothing reaches main 1 yet: choose the channels it hears instead");
  // Each channel gets a level of its own, -2 dB for channel 1 down to -10 for channel 5, so a
  // level copied to the wrong channel shows up.
  for (int ch = 1; ch <= 5; ++ch) {
    Put(fmt::format("/ch/{}/main/1/on", ch), 1.0);
    Put(fmt::format("/ch/{}/main/1/lvl", ch), -2.0 * ch);
  }
  auto plan = Plan({.Name = "Lobby", .Stereo = true});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Mix, "/bus/9");
  EXPECT_EQ(plan->Way, "bus");
  EXPECT_EQ(plan->Source, "BUS.9");
  // Full tells that no matrix is left, even though the bus still gives a way.
  EXPECT_TRUE(plan->Full);
  EXPECT_EQ(plan->Lines[0], "Spare mix 9 (bus 9 on the console) becomes Lobby");
  EXPECT_EQ(plan->Lines[1],
            "It hears the whole show: the 5 channels in the main mix, each after its fader, at its level there");
  const Strings paths = Paths(*plan);
  // The bus is taken off the four mains before anything else. Were the channels sent to it first,
  // they would reach the main mix a second time through the bus.
  EXPECT_EQ(Strings(paths.begin(), paths.begin() + 5),
            (Strings{"/bus/9/main/1/on", "/bus/9/main/2/on", "/bus/9/main/3/on", "/bus/9/main/4/on", "/bus/9/name"}));
  for (int ch = 1; ch <= 5; ++ch) {
    // A send to a bus is called by its bare number, send/9, where one to a matrix is MX and the
    // number.
    EXPECT_EQ(std::get<double>(ValueAt(*plan, fmt::format("/ch/{}/send/9/lvl", ch))), -2.0 * ch) << ch;
  }
  EXPECT_EQ(plan->Warnings[0], "It follows each channel's fader, but not the main mix's own fader, EQ or compression.");
}

TEST_F(SetupTest, ALeftoverMatrixCleanedAndItsSockets) {
  NameMatricesBut({4});
  // The name has the form of a player's monitor mix, and the plan takes the matrix as a leftover
  // instead of counting it as used, as it does one named like a room. The old name comes back in
  // Reused.
  Put("/mtx/4/name", string("BOB.IEM"));
  Put("/ch/3/send/MX4/on", 1.0);
  Put("/ch/5/send/MX4/on", 1.0);
  Put("/mtx/4/dir/on", 1.0);
  Put("/mtx/4/dir/in", string("AUX.2"));
  // Matrix 4 is carried by LCL.4 (its right side) and LCL.6 (its left).
  Route("LCL/4", "MTX", 8);
  Route("LCL/6", "MTX", 7);
  // A stereo room takes two sockets, so LCL.3 brings LCL.4 with it.
  auto plan = Plan({.Name = "Lobby", .Output = "LCL.3", .Stereo = true});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Way, "leftover");
  EXPECT_EQ(plan->Reused, "BOB.IEM");
  EXPECT_EQ(plan->Lines[0], "Mix 4 (BOB.IEM) becomes Lobby: what was sent to it stops");
  const Strings paths = Paths(*plan);
  // What fed the old mix is switched off first, the two sends and then the direct input, before
  // the matrix gets its new name. Otherwise the new room would go on playing the old mix's
  // sources.
  EXPECT_EQ(Strings(paths.begin(), paths.begin() + 4),
            (Strings{"/ch/3/send/MX4/on", "/ch/5/send/MX4/on", "/mtx/4/dir/on", "/mtx/4/name"}));
  EXPECT_TRUE(Has(*plan, "/io/out/LCL/3/grp")) << "the patch comes after the room's own changes";
  // The stereo room takes LCL.4 too: only LCL.6 is warned about.
  size_t still = 0;
  for (const string& w : plan->Warnings) {
    if (w.find("still carries it") != string::npos) {
      ++still;
      EXPECT_NE(w.find("Use it for Lobby"), string::npos) << w;
    }
  }
  EXPECT_EQ(still, 1u);
  EXPECT_FALSE(svc_.Claims().Claims(svc_.ID()).contains("/mtx/4")) << "a leftover matrix is not claimed";
}

TEST_F(SetupTest, ASocketThatCarriesTheMixAlready) {
  Route("LCL/1", "MTX", 1);  // matrix 1's left side
  // The slot has to be asked for: left to choose, the planner would pass over matrix 1, as a
  // socket carries it, and take matrix 2.
  auto plan = Plan({.Name = "Lobby", .Output = "LCL.1", .Slot = "/mtx/1"});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Mix, "/mtx/1");
  // The socket plays matrix 1 already, so no patch is written, and a line says so instead.
  EXPECT_FALSE(Has(*plan, "/io/out/LCL/1/grp"));
  EXPECT_TRUE(std::any_of(plan->Lines.begin(), plan->Lines.end(), [](const string& l) {
    return l.find(" carries it already, so it plays Lobby") != string::npos;
  })) << ::testing::PrintToString(plan->Lines);
}

TEST_F(SetupTest, AMatrixNamedLikeTheRoomIsOffered) {
  AddHall();
  // The match ignores case and the space at the end, but the offer gives the name just as the
  // console has it.
  Put("/mtx/3/name", string("Cry room "));
  // SetMixType gives back an error, so false means the type was stored. The offer then carries
  // that type along.
  ASSERT_FALSE(mixes::SetMixType(svc_, "/mtx/3", "wedge"));
  auto plan = Plan({.Name = "cry room"});
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_TRUE(plan->Adopt);
  EXPECT_EQ(plan->Adopt->Path, "/mtx/3");
  EXPECT_EQ(plan->Adopt->Name, "Cry room ");
  EXPECT_EQ(plan->Adopt->Type, "wedge");
  EXPECT_EQ(plan->Mix, "/mtx/1") << "a free matrix is still set up";
}

TEST_F(SetupTest, AStaleTokenIsRefused) {
  auto plan = Plan({.Name = "Lobby"});
  ASSERT_TRUE(plan);
  Put("/ch/2/main/1/on", 1.0);  // changes nothing of the plan
  assistant::Context ctx;
  // The expected token is compared with that of a plan made afresh, and on a mismatch nothing is
  // applied. The fresh plan comes back with the refusal, so the caller has a token that fits the
  // console as it is now.
  RoomSetUp same = SetUpRoom(svc_, ctx, {.Name = "Lobby", .Expect = "000000000000"});
  EXPECT_TRUE(base::Is(same.Err, ErrStale));
  ASSERT_TRUE(same.Plan);
  EXPECT_EQ(same.Plan->Token, plan->Token);
  EXPECT_FALSE(same.Entry);
}

// ---- The venue's stored rooms ----

Room Out(string path, int64_t num, string name = "", bool main = false) {
  return Room{.Path = std::move(path), .Num = num, .Name = std::move(name), .Main = main};
}

// Runs space edits on plain values, with no console, venue or service behind them. view_ is what a
// page would show, spaces_ what is stored, and Edit takes a change from one to the other.
class SpacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.MainRoom = "Sanctuary";
    // Outputs of the house PA belong to the default room, and those in Rooms show as rooms of
    // their own until a space lists them. Matrix 5 has no name, so it goes by "Mix 5", and main 1
    // goes by "Main mix".
    view_.House = {Out("/main/1", 1, "", true), Out("/main/2", 2, "Fills", true)};
    view_.Rooms = {Out("/mtx/3", 3, "Lobby"), Out("/mtx/5", 5)};
    Frame();
  }
  // The frames are worked out from the stored spaces, so this has to run after each change to
  // them, or the next check would judge an old picture.
  void Frame() { view_.Spaces = buildFrames(spaces_, view_); }
  // Checked against the view, then laid on the stored spaces; the view then
  // follows what is stored.
  // A refusal keeps nothing, as the venue list's edit does.
  base::Result<SpaceStored> Edit(const SpaceEdit& e) {
    auto check = checkSpaceEdit(view_, e);
    if (!check) return std::unexpected(check.error());
    // The store step works on copies of the list and the mark, and both are kept together once it
    // succeeds. A room can't be stored without its number being counted.
    std::vector<floor::Space> work = spaces_;
    int64_t mark = mark_;
    auto done = storeSpaceEdit(work, mark, view_, e, *check);
    if (done) {
      spaces_ = std::move(work);
      mark_ = mark;
    }
    Frame();
    return done;
  }
  // An edit that passes is stored too, so checks made one after another build on each other.
  string Err(const SpaceEdit& e) {
    auto got = Edit(e);
    return got ? string("(no error)") : got.error().Message();
  }
  RoomsView view_;
  std::vector<floor::Space> spaces_;
  // The highest room number given so far, kept apart from the list so that it outlives the rooms
  // that are deleted.
  int64_t mark_ = 0;
};

TEST_F(SpacesTest, NewRooms) {
  // Spaces at the ends go and a run of them inside becomes one, so names that differ only in
  // spacing come out the same.
  auto cry = Edit({.Name = "  Cry   room "});
  ASSERT_TRUE(cry) << cry.error().Message();
  EXPECT_EQ(cry->Space.ID, "room-1");
  EXPECT_EQ(cry->Space.Name, "Cry room");
  EXPECT_EQ(cry->Clauses, (Strings{"Cry room added: give it an output"}));
  auto green = Edit({.Name = "Green room", .Areas = " green  room,  hall ", .Outputs = {"/main/1", "/main/1", "/mtx/5"}});
  ASSERT_TRUE(green) << green.error().Message();
  EXPECT_EQ(green->Space.Outputs, (Strings{"/main/1", "/mtx/5"}));
  EXPECT_EQ(green->Space.Areas, "green room, hall");
  EXPECT_EQ(green->Clauses, (Strings{"Green room added: it gets Main mix and Mix 5"}));
  // Bus 4 is in neither House nor Rooms of the view, so no room may list it.
  EXPECT_EQ(Err({.Name = "Foyer", .Outputs = {"/bus/4"}}),
            "that output isn't for a room or the house PA: choose another, or change its type");
  // A number once given is never given again: room-2 went, and the next is
  // above the highest held or given.
  int64_t mark = 2;
  // The highest number held, 3, beats the mark, 2, so the next is 4 and the mark moves up to it.
  EXPECT_EQ(newSpaceID({{.ID = "room-1"}, {.ID = "room-3"}}, mark), "room-4");
  EXPECT_EQ(mark, 4);
  int64_t none = 0;
  // The id "main" has no number and counts for nothing, so numbering starts at 1.
  EXPECT_EQ(newSpaceID({{.ID = "main"}}, none), "room-1");
}

TEST_F(SpacesTest, NamesAndAreas) {
  const string forty(40, 'a');
  const string areas(120, 'b');
  // Stored as room-1: the cases below clash with its name, and the edits after them change it.
  ASSERT_TRUE(Edit({.Name = "Lobby room"}));
  struct Case {
    const char* name;
    SpaceEdit edit;
    string err;  // empty: passes
  };
  // The cases run in order and those that pass are stored, so each needs a name of its own: "Hall
  // 2" is there because "Hall" is taken by then. Both limits include their number, and the areas
  // are counted after the spaces at the ends are gone.
  const std::vector<Case> cases = {
      {"no name", {.Name = " "}, "give the room a name, like Green room or Hall + cry room"},
      {"no name at all", {}, "give the room a name, like Green room or Hall + cry room"},
      {"40 characters", {.Name = forty}, ""},
      {"41 characters", {.Name = forty + "a"}, "keep a room's name under 40 letters"},
      {"40 characters that are not bytes", {.Name = std::string(20, 'c') + [] {
                                              // Each of these 20 letters takes two bytes in UTF-8,
                                              // so the name is 60 bytes long but 40 characters,
                                              // and it passes. Counting bytes would refuse it.
                                              string s;
                                              for (int i = 0; i < 20; ++i) s += "\xc3\xa9";
                                              return s;
                                            }()},
       ""},
      {"another room's name in other case", {.Name = "LOBBY ROOM"}, "there's a room called Lobby room already"},
      {"the default room's", {.Name = "sanctuary"}, "there's a room called Sanctuary already"},
      {"120 characters of areas", {.Name = "Hall", .Areas = "  " + areas + " "}, ""},
      {"121", {.Name = "Hall 2", .Areas = areas + "b"}, "keep the areas under 120 letters"},
      {"a gone room", {.ID = "room-9", .Name = "X"}, "that room isn't here any more: the page will show what's there now"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Err(c.edit), c.err.empty() ? "(no error)" : c.err) << c.name;
  }
  // A room is not compared with itself, so a change of case alone is a rename and no clash.
  auto own = Edit({.ID = "room-1", .Name = "LOBBY ROOM"});
  ASSERT_TRUE(own) << own.error().Message();
  EXPECT_EQ(own->Clauses, (Strings{"Lobby room renamed LOBBY ROOM"}));
  auto same = Edit({.ID = "room-1", .Name = "LOBBY ROOM", .Areas = ""});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->Clauses.empty()) << "nothing changed, no words";
  // A field left out of an edit to a stored room is left alone, so no name is needed here, unlike
  // for a new room.
  auto areasSet = Edit({.ID = "room-1", .Areas = "porch,  foyer"});
  ASSERT_TRUE(areasSet);
  EXPECT_EQ(areasSet->Clauses, (Strings{"LOBBY ROOM feeds porch, foyer"}));
  // Areas given as empty are not the same as areas left out: this clears them.
  auto cleared = Edit({.ID = "room-1", .Areas = ""});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->Clauses, (Strings{"LOBBY ROOM: one area"}));
}

TEST_F(SpacesTest, TheDefaultRoom) {
  EXPECT_EQ(Err({.ID = "main", .Delete = true}), "Sanctuary is the default room: it's always here, with the mains");
  EXPECT_EQ(Err({.ID = "main", .Remove = "/main/1"}), "Sanctuary always gets the mains");
  // Main 2 is listed by no other room, so taking it out would leave a house output in no room at
  // all.
  EXPECT_EQ(Err({.ID = "main", .Remove = "/main/2"}),
            "Fills is for the house PA, so it plays in Sanctuary unless it's in another room: add it there first, or "
            "change its type");
  EXPECT_EQ(Err({.ID = "main", .Remove = "/mtx/3"}), "that output isn't in this room");
  // The first edit stored the default room with what it showed.
  ASSERT_EQ(spaces_.size(), 0u) << "a refused edit stores nothing";
  // Until now the default room was worked out from the view. Its first edit stores it whole, with
  // the outputs it showed, not just the new name.
  auto renamed = Edit({.ID = "main", .Name = "Hall"});
  ASSERT_TRUE(renamed);
  ASSERT_EQ(spaces_.size(), 1u);
  EXPECT_EQ(spaces_[0].ID, "main");
  EXPECT_TRUE(spaces_[0].Main);
  EXPECT_EQ(spaces_[0].Outputs, (Strings{"/main/1", "/main/2"}));

  // One output may be in two rooms. Once Green room has main 2, the default room may let it go.
  ASSERT_TRUE(Edit({.Name = "Green room", .Outputs = {"/main/2"}}));
  auto out = Edit({.ID = "main", .Remove = "/main/2"});
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->Clauses, (Strings{"Fills out of Hall"}));
  // Within one edit the addition comes before the removal, so the same output can go in and out
  // again. Main 1 may leave this room, as only the default one has to keep it.
  auto green = Edit({.ID = "room-1", .Add = "/main/1", .Remove = "/main/1"});
  ASSERT_TRUE(green) << green.error().Message();
  EXPECT_EQ(green->Clauses, (Strings{"Green room gets Main mix", "Main mix out of Green room"}));
}

TEST_F(SpacesTest, RoomOutputsAndDeletes) {
  ASSERT_TRUE(Edit({.Name = "Hall + cry room", .Outputs = {"/mtx/3"}}));
  auto out = Edit({.ID = "room-1", .Remove = "/mtx/3"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Clauses, (Strings{"Lobby out of Hall + cry room: it shows as a room of its own"}));
  auto added = Edit({.ID = "room-1", .Add = "/mtx/3"});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->Clauses, (Strings{"Hall + cry room gets Lobby"}));
  auto again = Edit({.ID = "room-1", .Add = "/mtx/3"});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Clauses.empty()) << "listed already";
  // Deleting wins over the other fields: the new name is ignored, and the words use the old one.
  auto gone = Edit({.ID = "room-1", .Name = "Ignored", .Delete = true});
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->Deleted);
  EXPECT_EQ(gone->Clauses,
            (Strings{"Hall + cry room removed: its outputs stay on the console, and a room's output shows as a room of "
                     "its own"}));
  EXPECT_TRUE(spaces_.empty());

  // A room of its own is stored under its frame's id on its first edit.
  auto own = Edit({.ID = "mix-mtx-5", .Name = "Nursery"});
  ASSERT_TRUE(own) << own.error().Message();
  ASSERT_EQ(spaces_.size(), 1u);
  EXPECT_EQ(spaces_[0].ID, "mix-mtx-5");
  EXPECT_EQ(spaces_[0].Outputs, (Strings{"/mtx/5"}));
  EXPECT_EQ(own->Clauses, (Strings{"Mix 5 renamed Nursery"}));
}

TEST_F(SpacesTest, ARoomRemovedMeanwhileIsNotBroughtBack) {
  ASSERT_TRUE(Edit({.Name = "Foyer", .Outputs = {"/mtx/3"}}));
  // The page's view still shows the stored room; another request removed it.
  const RoomsView seen = view_;
  spaces_.clear();
  const SpaceEdit rename{.ID = "room-1", .Name = "Porch"};
  auto check = checkSpaceEdit(seen, rename);
  // The check passes, as it knows just the view. The store step has to notice that the room has
  // gone from the list, and tell it from a frame that was never stored, like mix-mtx-5 above,
  // which is rightly added on its first edit.
  ASSERT_TRUE(check);
  int64_t mark = 1;
  auto done = storeSpaceEdit(spaces_, mark, seen, rename, *check);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "that room isn't here any more: the page will show what's there now");
  EXPECT_TRUE(spaces_.empty());
}

// Runs the same edits through the service, where the spaces and output types are kept with the
// venue.
class SpacesServiceTest : public stage_test::CacheServiceTest {
 protected:
  SpacesServiceTest() : CacheServiceTest("spaces") {}
  void SetUp() override { Use(kSetupBand); }
};

TEST_F(SpacesServiceTest, OnTheVenue) {
  // With no venue there is nowhere to keep a room or an output's type, so both calls are refused
  // with ErrNoPlace.
  auto none = EditSpace(svc_, {.Name = "Lobby"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNoPlace));
  EXPECT_TRUE(base::Is(SetOutputType(svc_, "/mtx/3", "room"), ErrNoPlace));
  AddHall();
  Put("/mtx/3/name", string("Lobby"));
  auto added = EditSpace(svc_, {.Name = "Green room", .Outputs = {"/mtx/3"}});
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->Words, "Green room added: it gets Lobby");
  EXPECT_EQ(added->Frame.Space.ID, "room-1");
  EXPECT_TRUE(added->Frame.Saved);
  auto outs = RoomOutputs(svc_, "room-1");
  ASSERT_TRUE(outs) << outs.error().Message();
  ASSERT_EQ(outs->Outputs.size(), 1u);
  EXPECT_EQ(outs->Outputs[0].Path, "/mtx/3");
  auto gone = EditSpace(svc_, {.ID = "room-1", .Delete = true});
  ASSERT_TRUE(gone);
  // The answer to a delete still names the room that went, but its outputs are empty, though it
  // held matrix 3, and there is no sign of it being saved.
  EXPECT_EQ(base::Json(gone->Frame).dump(), R"({"id":"room-1","name":"Green room","outputs":[]})");
  auto missing = RoomOutputs(svc_, "room-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "that room isn't here any more: the page shows what's there now");

  struct Case {
    string path, type, err;
  };
  // These run in order on one venue. The main mix may be set to "house" or have its type cleared,
  // but never be a room's. For matrix 3 the refused type comes before the one that is stored, and
  // a channel is no mix at all.
  const std::vector<Case> cases = {
      {"/main/1", "house", ""},
      {"/main/1", "", ""},
      {"/main/1", "room", "the main mix is always the house PA: the default room gets the mains"},
      {"/mtx/3", "headphones", "an output is for a room, the house PA, someone's in-ears or wedge, or the livestream"},
      {"/mtx/3", "stream", ""},
      {"/ch/3", "room", "\"/ch/3\" isn't one of the console's mixes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetOutputType(svc_, c.path, c.type).Message(), c.err) << c.path << " " << c.type;
  }
  auto fp = venues_->Current();
  ASSERT_TRUE(fp && fp->Floorplan);
  // Reads the type back from the venue itself, to show that the accepted edit was kept and not
  // just answered without an error.
  EXPECT_EQ(fp->Floorplan->Mixes.at("/mtx/3"), "stream");
}

}  // namespace
}  // namespace tovanel::stage::rooms
