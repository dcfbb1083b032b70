/*
 * Checks how mixes on a mixing console are claimed, named, sorted into kinds and offered for
 * monitors and rooms. The first tests run on models built from a handful of values and on a fake
 * clock. From MixesTest on, values are Put into a console cache, a band file is loaded with Use,
 * and each expectation works on a snapshot of the model taken afterwards. Settings kept with the
 * place, such as a type set by hand or a remembered bus room, need AddHall first. Claims, band
 * file, hand-set types, locks and socket patching then decide together which mixes are offered and
 * in which order.
 */
#include "internal/stage/mixes/mixes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/assistant/modelmemo.h"
#include "internal/base/clock.h"
#include "internal/locks/locks.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/service.h"

namespace tovanel::stage::mixes {
namespace {

using std::string;
using Values = std::vector<std::pair<string, assistant::Value>>;

// Builds a model from the listed values alone. The strips come from the console's layout and not
// from the values: a model made from no values still has /bus/5 and /mtx/2 to look up.
assistant::Model ModelOf(const Values& values) {
  assistant::Values v;
  for (const auto& [path, value] : values) v.Set(path, value);
  return assistant::Build(std::move(v));
}

// ---- Claims ----

class ClaimsTest : public ::testing::Test {
 protected:
  // Declaration order matters here: the table points at the clock and the service points at the
  // table. Members are destroyed in reverse, so neither pointer outlives what it refers to.
  base::FakeClock clock_;
  ClaimTable table_;
  Service svc_{&table_};
  // The clock must be in place before the first claim, because a claim's end is reckoned from it
  // and the tests move time by hand.
  ClaimsTest() { table_.clock = &clock_; }
};

// The end of a claim belongs to the claim. At kClaimLife exactly, matrix 1 is still hidden from
// the monitors, and one nanosecond later it is offered again.
TEST_F(ClaimsTest, HeldAtItsLastInstantAndGoneAfter) {
  const assistant::Model model = ModelOf({});
  ASSERT_EQ(svc_.PickBus(model, {"/mtx/1"}, "rooms", "Lobby").Path, "/mtx/1");
  clock_.Advance(kClaimLife);
  EXPECT_EQ(unclaimed(svc_, model, {"/mtx/1", "/mtx/2"}, "monitors"), (std::vector<string>{"/mtx/2"}))
      << "held at exactly its end";
  clock_.Advance(std::chrono::nanoseconds(1));
  EXPECT_EQ(unclaimed(svc_, model, {"/mtx/1", "/mtx/2"}, "monitors"), (std::vector<string>{"/mtx/1", "/mtx/2"}));
  EXPECT_TRUE(table_.Claims(svc_.ID()).empty()) << "the lapsed claim was pruned";
}

// A planner's own claims don't hide a mix from it; those of the other planners do. The result
// keeps the order of the candidates, so from 2, 1, 3 the monitors get 1, 3 because matrix 2 is
// held for a room.
TEST_F(ClaimsTest, WhoseClaimsHideAMix) {
  const assistant::Model model = ModelOf({});
  ASSERT_EQ(svc_.PickBus(model, {"/mtx/1"}, "monitors", "Sam's mix").Path, "/mtx/1");
  ASSERT_EQ(svc_.PickBus(model, {"/mtx/2"}, "rooms", "Lobby").Path, "/mtx/2");
  const std::vector<string> all = {"/mtx/2", "/mtx/1", "/mtx/3"};
  struct Case {
    string by;
    std::vector<string> want;
  };
  for (const Case& c : std::vector<Case>{{"monitors", {"/mtx/1", "/mtx/3"}},
                                         {"rooms", {"/mtx/2", "/mtx/3"}},
                                         {"venue", {"/mtx/3"}}}) {
    EXPECT_EQ(unclaimed(svc_, model, all, c.by), c.want) << c.by;
  }
}

TEST_F(ClaimsTest, ANameOnTheConsoleEndsTheClaim) {
  ASSERT_EQ(svc_.PickBus(ModelOf({}), {"/bus/5"}, "groups", "Vocals").Path, "/bus/5");
  // Ten minutes is well inside a claim's life, so what ends the claim below is the name on the
  // console and not the clock.
  clock_.Advance(std::chrono::minutes(10));
  const assistant::Model named = ModelOf({{"/bus/5/name", string("VOX")}});
  // The rooms ask here although the groups made the claim. Asking as the groups would prove
  // nothing, since a planner's own claim never hides the mix from it.
  EXPECT_EQ(unclaimed(svc_, named, {"/bus/5"}, "rooms"), (std::vector<string>{"/bus/5"}));
  EXPECT_TRUE(table_.Claims(svc_.ID()).empty());
}

TEST_F(ClaimsTest, CarriedMatricesComeLast) {
  const assistant::Model model = ModelOf({});
  // Maps a mix to the words for the sockets that carry it. A mix missing from the map counts as
  // uncarried.
  const std::map<string, string> patched = {{"/mtx/1", "A.1 (Lobby)"}, {"/mtx/2", "A.3"}};
  struct Case {
    const char* name;
    std::vector<string> candidates;
    PickedMix want;
  };
  const std::vector<Case> cases = {
      {"the uncarried one first", {"/mtx/1", "/mtx/3"}, {"/mtx/3", "", {}}},
      {"all carried: the first, with its sockets", {"/mtx/1", "/mtx/2"}, {"/mtx/1", "A.1 (Lobby)", {}}},
      {"none at all", {}, {}},
  };
  for (const Case& c : cases) {
    // Each case gets its own table. The cases pick for the same planner and the same name, so a
    // claim left by one would steer the next pick towards the mix already held.
    ClaimTable table;
    table.clock = &clock_;
    Service svc(&table);
    EXPECT_EQ(pickMixPatched(svc, model, patched, c.candidates, "monitors", "Sam's mix"), c.want) << c.name;
  }
}

TEST_F(ClaimsTest, AnEarlierCarriedChoiceGivesWayToAnUncarriedOne) {
  const assistant::Model model = ModelOf({});
  const std::map<string, string> patched = {{"/mtx/1", "A.1"}, {"/mtx/2", "A.2"}};
  // Every candidate carried: the claim on matrix 1 stays and is renewed.
  ASSERT_EQ(pickMixPatched(svc_, model, patched, {"/mtx/1", "/mtx/2"}, "monitors", "Sam's mix").Path, "/mtx/1");
  clock_.Advance(std::chrono::minutes(20));
  // The candidates are turned round so that taking the first would give matrix 2. Getting matrix 1
  // shows that the live claim is followed, and that the name it was made for is compared without
  // regard to case.
  EXPECT_EQ(pickMixPatched(svc_, model, patched, {"/mtx/2", "/mtx/1"}, "monitors", "SAM'S MIX").Path, "/mtx/1");
  // Renewal counts a whole new life from the moment of the second pick, not from the old end. The
  // claim made 20 minutes earlier therefore lasts 20 minutes longer than it did.
  EXPECT_EQ(table_.Claims(svc_.ID()).at("/mtx/1").Until, clock_.Now().Add(kClaimLife));
  // One uncarried candidate: the carried claim goes, the uncarried matrix is taken.
  EXPECT_EQ(pickMixPatched(svc_, model, patched, {"/mtx/1", "/mtx/4"}, "monitors", "Sam's mix").Path, "/mtx/4");
  // A pick for the same name moves the claim and doesn't add a second one, so one person never
  // holds two matrices after a change of choice.
  const auto claims = table_.Claims(svc_.ID());
  EXPECT_FALSE(claims.contains("/mtx/1"));
  EXPECT_EQ(claims.at("/mtx/4").For, "Sam's mix");
}

// ---- Slot words ----

TEST(TheRoom, AfterThe) {
  // The first letter is lowered when the rest of its word is in lower case: Cry becomes cry and
  // the second word keeps its capital. Words with more capitals, such as LOBBY or Lobby.MIX, stay
  // as typed, as do a single letter and a first letter outside ASCII.
  const std::vector<std::pair<string, string>> cases = {
      {"Cry Room", "the cry Room"}, {"LOBBY", "the LOBBY"}, {"Lobby.MIX", "the Lobby.MIX"},
      {"L", "the L"},               {"Lobby", "the lobby"}, {"Éa", "the Éa"},
      {"", "the "},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(theRoom(name), want) << name;
}

TEST(MonitorWords, OwnersAndGroups) {
  struct Case {
    string name, role, type, want;
  };
  // A name ending in s takes a bare apostrophe, as in James'. A group is spoken of with an article
  // and in lower case, so Choir becomes the choir's. A monitor without a known type falls back to
  // the plain word mix.
  for (const Case& c : std::vector<Case>{{"James", "guitar", "iem", "James' in-ears"},
                                         {"Choir", "choir", "wedge", "the choir's wedge"},
                                         {"Ana", "keys", "headphones", "Ana's headphones"},
                                         {"Ana", "keys", "", "Ana's mix"}}) {
    band::Musician m{.Name = c.name, .Role = c.role};
    m.Monitor = band::Monitor{.Type = c.type};
    EXPECT_EQ(monitorWords(m), c.want) << c.name;
  }
  struct Typed {
    string type, owner, want;
  };
  // The same wording, reached from a type and an owner's name instead of a musician. A type that
  // is no personal monitor, such as stream, also gives the plain word mix, and without an owner
  // the type is dropped altogether.
  for (const Typed& c : std::vector<Typed>{{"iem", "Jess", "Jess' in-ears"},
                                           {"wedge", "Bob", "Bob's wedge"},
                                           {"stream", "Bob", "Bob's mix"},
                                           {"iem", "", "a monitor mix"}}) {
    EXPECT_EQ(monitorWordsFor(c.type, c.owner, "set by hand"), c.want) << c.type << " " << c.owner;
  }
}

// The whole name has to match, after spaces at the ends, case and a leading "the" are set aside.
// That is why Main Hall gets the hint and Main Hall 2, which may well be a separate room, does
// not.
TEST(MainRoomHint, TheMainRoomsNames) {
  const string rest = " is usually the main mix (main 1), not a room. Rooms are the other places: cry room, lobby.";
  const std::vector<std::pair<string, string>> cases = {
      {"Sanctuary", "The sanctuary" + rest},      {"  the sanctuary ", "The sanctuary" + rest},
      {"Main Hall", "The main room" + rest},      {"Worship Centre", "The main room" + rest},
      {"house", "The main room" + rest},          {"Main Hall 2", ""},
      {"Lobby", ""},                              {"Cry room", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(MainRoomHint(name), want) << name;
}

TEST(MixNames, SendsIdsAndWords) {
  const assistant::Model model = ModelOf({});
  const assistant::Strip& bus = model.Strips.at("/bus/5");
  const assistant::Strip& mtx = model.Strips.at("/mtx/2");
  EXPECT_EQ(sendBase("/ch/3", bus), "/ch/3/send/5");
  EXPECT_EQ(sendBase("/ch/3", mtx), "/ch/3/send/MX2");
  EXPECT_EQ(mixID(bus), "BUS.5");
  EXPECT_EQ(mixID(mtx), "MTX.2");
  EXPECT_EQ(mixWords(bus), "spare mix 5");
  EXPECT_EQ(mixWords(mtx), "mix 2");
}

TEST(MainOneFeeds, DirectOrThroughPostFaderBuses) {
  struct Case {
    const char* name;
    Values values;
    std::vector<MainFeed> want;
  };
  // The level at main 1 is the send's level plus the bus's own level into the main: -6 and -2 give
  // -8 dB.
  const Values viaBus4 = {{"/ch/12/send/4/on", 1.0}, {"/ch/12/send/4/lvl", -6.0}, {"/bus/4/main/1/on", 1.0},
                          {"/bus/4/main/1/lvl", -2.0}};
  // Adds a second way through bus 5, at -3 + 0 = -3 dB. The ways are not summed; the louder one
  // stands for the channel, so -3 is reported and -8 dropped.
  Values twoBuses = viaBus4;
  twoBuses.insert(twoBuses.end(), {{"/ch/12/send/5/on", 1.0}, {"/ch/12/send/5/lvl", -3.0},
                                   {"/bus/5/main/1/on", 1.0}, {"/bus/5/main/1/lvl", 0.0}});
  // The direct assignment at -10 dB is quieter than both ways through buses and still wins, so
  // this is a matter of precedence and not of the highest level.
  Values direct = twoBuses;
  direct.insert(direct.end(), {{"/ch/12/main/1/on", 1.0}, {"/ch/12/main/1/lvl", -10.0}});
  // A pre-fader send doesn't follow the channel's fader, so it says nothing about how loud the
  // channel is meant to be in the main. With that as its sole way in, the channel yields no feed.
  Values pre = viaBus4;
  pre.push_back({"/ch/12/send/4/mode", string("PRE")});
  // The sum here is 10 + 4 = 14 dB, which is above the limit and is reported as 10.
  const Values hot = {{"/ch/1/send/4/on", 1.0}, {"/ch/1/send/4/lvl", 10.0}, {"/bus/4/main/1/on", 1.0},
                      {"/bus/4/main/1/lvl", 4.0}};
  const std::vector<Case> cases = {
      {"through bus 4", viaBus4, {{"/ch/12", -8}}},
      {"the louder of two buses", twoBuses, {{"/ch/12", -3}}},
      {"a direct assignment wins", direct, {{"/ch/12", -10}}},
      {"a pre-fader send never counts", pre, {}},
      {"cut at +10 dB", hot, {{"/ch/1", 10}}},
  };
  for (const Case& c : cases) EXPECT_EQ(mainOneFeeds(ModelOf(c.values)), c.want) << c.name;
}

// ---- On a console and a band file ----

constexpr const char* kBand = R"(band: Sunday Band
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Sam Reed
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem, mix: SAM.IEM, path: /mtx/1}
    sources:
      - {name: Sam Vox, kind: vocal-mic, channel: 1}
  - name: Praise Team
    role: vocals
    position: {x_m: 1, y_m: 1, facing: 0}
    monitor: {type: wedge, mix: TEAM.WEDGE}
    sources:
      - {name: Team Vox, kind: vocal-mic, channel: 2}
  - name: Tracks
    role: playback
    position: {x_m: 2, y_m: 1, facing: 0}
    sources:
      - {name: Tracks, kind: playback, channel: 30}
tech: {name: Jo, hears: mix, mix: JO.IEM, path: /mtx/8, phones: true}
)";

// Runs against a cache that stands for the console, with kBand as the usual band. In it Sam is
// given matrix 1, the praise team has a mix name but no path, the playback entry has no monitor,
// and the tech has matrix 8.
class MixesTest : public stage_test::CacheServiceTest {
 protected:
  MixesTest() : CacheServiceTest("mixes") {}
  // Hands out a shared snapshot of the model, so call it after the Puts that the expectation
  // depends on.
  std::shared_ptr<const assistant::Model> Model() { return svc_.Assistant->SharedModel()->Shared(); }
  // Makes a new context on each call, so that names, sends and the band file changed since the
  // last call count. A path the console doesn't have throws from at().
  SlotUse Classify(const string& path) {
    const MixesCtx ctx = mixesCtx(svc_);
    return ctx.classify(ctx.m->Strips.at(path));
  }
};

TEST_F(MixesTest, SlotsByTheirNames) {
  struct Case {
    const char* name;
    bool band;
    string path, strip;
    SlotUse want;
  };
  // The part of the strip's name before the dot is matched with a person's first word: SAM.IEM
  // leads to Sam Reed. SAM.WEDGE is not the mix the band file gives him, so it is worded from the
  // strip and has no owner. BOB.WEDGE is left over when a band file shows that nobody is called
  // Bob; without a band file nothing can show that, and it stays a monitor.
  const std::vector<Case> cases = {
      {"someone of the band by first word", true, "/bus/3", "SAM.IEM", {"monitor", "Sam Reed's in-ears", "Sam Reed"}},
      {"one of the band's people, no mix of theirs", true, "/bus/3", "SAM.WEDGE", {"monitor", "SAM's wedge", ""}},
      {"by name, no band file", false, "/bus/3", "SAM.IEM", {"monitor", "SAM's in-ears", ""}},
      {"nobody in the band", true, "/bus/3", "BOB.WEDGE", {"leftover", "left over from another band", ""}},
      {"nobody, no band file", false, "/bus/3", "BOB.WEDGE", {"monitor", "BOB's wedge", ""}},
      {"a main is no person's mix", true, "/main/2", "SAM.IEM", {"monitor", "stage monitors", ""}},
      {"main 1 whatever its name", true, "/main/1", "Lobby", {"house", "the house PA", ""}},
      {"reverb", true, "/bus/6", "Verb 2", {"fx", "reverb send", ""}},
      {"effects", true, "/bus/6", "FX 1", {"fx", "effects send", ""}},
      {"delay before reverb", true, "/bus/6", "Echo", {"fx", "delay send", ""}},
      {"walk-in music", true, "/bus/6", "Walk-in", {"group", "walk-in music", ""}},
      {"a group", true, "/bus/6", "Vocals", {"group", "the Vocals group", ""}},
      {"a room matrix", true, "/mtx/3", "Lobby", {"room", "the lobby", ""}},
      {"a house fill", true, "/mtx/3", "Front fill", {"house", "a house fill: Front fill", ""}},
      {"house and music", true, "/mtx/3", "House music", {"room", "the house music", ""}},
      {"the tech by mix name", true, "/bus/9", "jo.iem", {"monitor", "Jo's mix at the desk", "Jo"}},
      {"a group's wedge by its mix name", true, "/bus/9", "TEAM.WEDGE",
       {"monitor", "the praise team's wedge", "Praise Team"}},
      {"unnamed, nothing sent", true, "/bus/9", "", {"free", "free", ""}},
      // Names without a dot: the person comes from the mix typer.
      {"the typer's stranger on a matrix", true, "/mtx/3", "Bob IEM", {"leftover", "left over from another band", ""}},
      {"the typer's stranger on a bus", true, "/bus/3", "Bob wedge", {"leftover", "left over from another band", ""}},
      {"the typer's person of the band", true, "/mtx/3", "Sam IEM", {"monitor", "Sam Reed's in-ears", "Sam Reed"}},
      {"the typer's person, no band file", false, "/mtx/3", "Bob IEM", {"monitor", "Bob's in-ears", "Bob"}},
  };
  for (const Case& c : cases) {
    // Cases with and without a band file are mixed, so each one sets its own state and doesn't
    // rely on what the case before it left behind.
    if (c.band) {
      Use(kBand);
    } else {
      svc_.SetBandFile("");
    }
    Put(c.path + "/name", c.strip);
    EXPECT_EQ(Classify(c.path), c.want) << c.name;
    // The cases share one cache. Without this step a name such as SAM.IEM would stay on its strip
    // and be on the console during the cases that follow.
    Put(c.path + "/name", string());
  }
}

TEST_F(MixesTest, ALiveOwnerAndSomethingSent) {
  Use(kBand);
  Put("/mtx/1/name", string("SAM.IEM"));
  EXPECT_EQ(Classify("/mtx/1"), (SlotUse{"monitor", "Sam Reed's in-ears", "Sam Reed"}));
  // A send switched on is enough to stop a nameless bus from counting as free, even though no
  // level was set for it.
  Put("/ch/4/send/9/on", 1.0);
  EXPECT_EQ(Classify("/bus/9"), (SlotUse{"other", "no name yet, but something is sent to it", ""}));
}

TEST_F(MixesTest, LiveAndFreeMatrices) {
  Use(kBand);
  struct Case {
    const char* name;
    Values values;
    bool live, free;
  };
  // Sam's monitor is matrix 1; the band's tech has matrix 8.
  const std::vector<Case> cases = {
      {"unnamed and unfed", {}, false, true},
      {"unnamed, something sent", {{"/ch/3/send/MX1/on", 1.0}}, true, false},
      {"unnamed, its direct input on", {{"/mtx/1/dir/on", 1.0}, {"/mtx/1/dir/in", string("MAIN.1")}}, true, false},
      {"direct input on but OFF", {{"/mtx/1/dir/on", 1.0}, {"/mtx/1/dir/in", string("OFF")}}, false, true},
      {"named for Sam in another case", {{"/mtx/1/name", string("sam.iem")}}, true, false},
      {"a name of another form", {{"/mtx/1/name", string("Stage left")}}, true, false},
      {"somebody else's", {{"/mtx/1/name", string("BOB.IEM")}}, false, false},
  };
  for (const Case& c : cases) {
    // Starts each case from an empty cache. The fixture and the change set are moved to it
    // together, because they have to go on sharing one cache.
    auto cache = std::make_shared<state::Cache>();
    change_->Cache = cache;
    cache_ = cache;
    for (const auto& [path, v] : c.values) {
      // The variant is unpacked by hand for numbers and text, the two kinds the cases use. A value
      // of another kind would be skipped without a failure, so extend this when adding one.
      if (const auto* d = std::get_if<double>(&v)) Put(path, *d);
      if (const auto* s = std::get_if<string>(&v)) Put(path, *s);
    }
    const auto model = Model();
    const band::File file = Loaded();
    // Holds the mixes in use now. Sam's matrix 1 is in it exactly when it is live, while the
    // tech's matrix 8 is in it whether it has a name or not.
    const std::set<string> used = usedMixes(file, *model);
    EXPECT_EQ(liveMix(*model, file.Musicians[0].Monitor), c.live) << c.name;
    EXPECT_EQ(used.contains("/mtx/1"), c.live) << c.name;
    EXPECT_TRUE(used.contains("/mtx/8")) << "the tech's matrix is always in use";
    EXPECT_EQ(freeMix(svc_, *model, "/mtx/1", used), c.free) << c.name;
    EXPECT_FALSE(freeMix(svc_, *model, "/mtx/8", used)) << c.name;
  }
}

// A room is offered only matrices nobody has, by the rule the monitors
// ask: not the sound tech's, blank on the console or not, nor one the band
// file gives a musician who isn't live on it yet.
TEST_F(MixesTest, ARoomIsOfferedOnlyMatricesNobodyHas) {
  struct Case {
    const char* name;
    std::string tech;  // the band's tech's path
    std::vector<string> want;
  };
  const std::vector<Case> cases = {
      {"the tech's blank matrix 8", "/mtx/8", {"/mtx/2", "/mtx/3", "/mtx/4", "/mtx/5", "/mtx/6", "/mtx/7"}},
      {"the tech's blank matrix 2", "/mtx/2", {"/mtx/3", "/mtx/4", "/mtx/5", "/mtx/6", "/mtx/7", "/mtx/8"}},
  };
  for (const Case& c : cases) {
    string band = kBand;
    // The length 12 is that of "path: /mtx/8". The search includes the 8, so it finds the tech's
    // entry and passes over Sam's path, which comes earlier in the text.
    band.replace(band.find("path: /mtx/8"), 12, "path: " + c.tech);
    Use(band);
    // freeMixes leaves out matrix 1 although it is blank and unfed, whereas freeMix with the set
    // from usedMixes would offer it. A matrix promised to a musician is kept back before he is
    // live on it.
    EXPECT_EQ(freeMixes(svc_, *Model()), c.want) << c.name << "; Sam's matrix 1 is his though the console shows it blank";
  }
}

// One rule for a monitor and a room: each chooser passes over what another
// planner holds and what the venue set by hand for the other's kind of mix,
// and the rooms' list is that rule asked by the rooms.
TEST_F(MixesTest, AMonitorAndARoomAskOneRule) {
  Use(kBand);
  // A type set by hand is kept with the place, so without a hall SetMixType below would return an
  // error in each case.
  AddHall();
  struct Case {
    const char* name;
    string claimBy;  // a planner holding matrix 3, "" for none
    string type;     // matrix 3's type set by hand, "" for none
    bool monitor, room;
  };
  // A type set by hand keeps a mix for its own kind: a wedge is open to the monitors, a room to
  // the rooms, and a stream to neither. The type unknown rules nothing out, so both may take the
  // matrix.
  const std::vector<Case> cases = {
      {"blank and unclaimed", "", "", true, true},
      {"held by the monitors", "monitors", "", true, false},
      {"held for a room", "rooms", "", false, true},
      {"held by the venue's patch", "venue", "", false, false},
      {"set by hand as a wedge", "", "wedge", true, false},
      {"set by hand as the cry room's speakers", "", "room", false, true},
      {"set by hand as the stream", "", "stream", false, false},
      {"set by hand as unknown", "", "unknown", true, true},
  };
  for (const Case& c : cases) {
    // Claims are new in each case, but the venues are shared with the fixture. A claim therefore
    // can't leak into the next case, while a type set by hand would.
    ClaimTable claims;
    Service svc(&claims);
    svc.Assistant = svc_.Assistant;
    svc.Venues = svc_.Venues;
    svc.SetBandFile(svc_.File());
    // Runs for cases without a type too, because that clears the type the previous case stored in
    // the shared venue.
    ASSERT_EQ(SetMixType(svc, "/mtx/3", c.type), base::Error{}) << c.name;
    const auto model = Model();
    if (!c.claimBy.empty()) {
      ASSERT_EQ(svc.PickBus(*model, {"/mtx/3"}, c.claimBy, "a test").Path, "/mtx/3") << c.name;
    }
    // One set serves both planners, so the sole difference between the next two answers is who
    // asks.
    const std::set<string> taken = takenMixes(Loaded(), *model);
    EXPECT_EQ(freeMix(svc, *model, "/mtx/3", taken, "monitors"), c.monitor) << c.name;
    EXPECT_EQ(freeMix(svc, *model, "/mtx/3", taken, "rooms"), c.room) << c.name;
    const std::vector<string> rooms = freeMixes(svc, *model);
    EXPECT_EQ(std::find(rooms.begin(), rooms.end(), "/mtx/3") != rooms.end(), c.room) << c.name;
  }
}

TEST_F(MixesTest, FreeBusesUncarriedFirst) {
  Use(kBand);
  for (int b = 1; b <= 16; ++b) {
    // Names each bus except 3 and 7, which takes the others out of the running and leaves two
    // candidates to put in order.
    if (b != 3 && b != 7) Put("/bus/" + std::to_string(b) + "/name", "B" + std::to_string(b));
  }
  // Source numbers count the sides of stereo mixes, two to a mix: 1 and 2 are bus 1, and 5 is the
  // left side of bus 3. Bus 3 is thus already on a socket and comes after bus 7, despite its lower
  // number.
  Put("/io/out/LCL/1/grp", string("BUS"));
  Put("/io/out/LCL/1/in", 5.0);  // bus 3, left
  EXPECT_EQ(freeBuses(svc_, *Model()), (std::vector<string>{"/bus/7", "/bus/3"}));
  Put("/ch/1/send/7/on", 1.0);
  EXPECT_EQ(freeBuses(svc_, *Model()), (std::vector<string>{"/bus/3"})) << "something is sent to bus 7";
}

TEST_F(MixesTest, CarriedMixes) {
  // Sources 5 and 6 are the two sides of matrix 3, so two sockets yield one entry. Source 9 is the
  // left side of bus 5. The socket without a source number and the one that carries a channel add
  // nothing.
  Put("/io/out/A/5/grp", string("MTX"));
  Put("/io/out/A/5/in", 5.0);
  Put("/io/out/A/6/grp", string("MTX"));
  Put("/io/out/A/6/in", 6.0);
  Put("/io/out/LCL/2/grp", string("MTX"));  // no source number
  Put("/io/out/LCL/3/grp", string("CH"));
  Put("/io/out/LCL/3/in", 1.0);
  Put("/io/out/LCL/4/grp", string("BUS"));
  Put("/io/out/LCL/4/in", 9.0);
  const assistant::Values& v = *Model()->Values;
  EXPECT_EQ(patch::carriedMixes(v), (std::set<string>{"/mtx/3", "/bus/5"}));
  // Leaving out A.5 doesn't free matrix 3, because A.6 still carries its right side. Bus 5 had
  // LCL.4 as its one socket and drops out.
  const std::set<string> skip = {"A.5", "LCL.4"};
  EXPECT_EQ(patch::carriedMixes(v, &skip), (std::set<string>{"/mtx/3"}));
}

TEST_F(MixesTest, MixTypesSetByHand) {
  // Both the path and the type are wrong here, yet the answer is about the place: that check comes
  // before the other two.
  EXPECT_EQ(SetMixType(svc_, "/bus/17", "nonsense").Message(),
            "say which place this is first: what a socket goes to is kept with the place");
  AddHall();
  const string types = "a mix is one of house, iem, wedge, headphones, room, stream, group, fx, unknown";
  struct Case {
    string path, type, err;
  };
  // Types must be spelled exactly, in lower case. Paths must name a strip that exists and be
  // written the console's way: numbers past the end fail, and so does /bus/01 with its leading
  // zero. Clearing a type that was never set is no error.
  for (const Case& c : std::vector<Case>{{"/mtx/3", "WEDGE", types},
                                         {"/mtx/3", "monitor", types},
                                         {"/mtx/9", "wedge", R"("/mtx/9" isn't one of the console's mixes)"},
                                         {"/bus/17", "wedge", R"("/bus/17" isn't one of the console's mixes)"},
                                         {"/main/5", "wedge", R"("/main/5" isn't one of the console's mixes)"},
                                         {"/bus/01", "wedge", R"("/bus/01" isn't one of the console's mixes)"},
                                         {"/ch/1", "wedge", R"("/ch/1" isn't one of the console's mixes)"},
                                         {"/mtx/4", "", ""}}) {
    EXPECT_EQ(SetMixType(svc_, c.path, c.type).Message(), c.err) << c.path << " " << c.type;
  }
  ASSERT_EQ(SetMixType(svc_, "/mtx/3", "wedge"), base::Error{});
  EXPECT_EQ(MixTypesSet(svc_), (std::map<string, string>{{"/mtx/3", "wedge"}}));
  ASSERT_EQ(SetMixType(svc_, "/bus/2", "fx"), base::Error{});
  // The type set by hand settles the kind on its own, for a bus that has no name and nothing sent
  // to it.
  EXPECT_EQ(Classify("/bus/2"), (SlotUse{"fx", "effects send", ""}));
  ASSERT_EQ(SetMixType(svc_, "/mtx/3", ""), base::Error{});
  ASSERT_EQ(SetMixType(svc_, "/bus/2", ""), base::Error{});
  EXPECT_EQ(MixTypesSet(svc_), (std::map<string, string>{}));
  // Looks at the stored form: once the last type is cleared, the whole mixes key is gone from the
  // floor plan and no empty object stays behind.
  const base::Json j = venues_->Current()->Floorplan.value_or(floor::Floorplan{});
  EXPECT_FALSE(j.contains("mixes")) << j.dump();
}

TEST_F(MixesTest, ABusRoomIsNotedOnce) {
  EXPECT_FALSE(noteBusRoom(svc_, "/bus/9", "Lobby")) << "no venue list";
  AddHall();
  EXPECT_TRUE(noteBusRoom(svc_, "/bus/9", "Lobby"));
  // Noting a bus that is already remembered still succeeds, but changes nothing: the plan keeps
  // one room, under the first name, Lobby.
  EXPECT_TRUE(noteBusRoom(svc_, "/bus/9", "Foyer"));
  const auto fp = venues_->Current()->Floorplan;
  ASSERT_TRUE(fp);
  ASSERT_EQ(fp->Rooms.size(), 1u);
  EXPECT_EQ(fp->Rooms[0].Name, "Lobby");

  // Remembered, named and assigned to no main: a room bus, unless it looks like something else.
  Put("/bus/9/name", string("Lobby"));
  EXPECT_TRUE(patch::busRooms(svc_, *Model()).contains("/bus/9"));
  // A remembered bus is judged by its present name each time. A name that reads as a stream or as
  // a person's monitor takes it off the list of rooms, though the plan still remembers it.
  for (const char* other : {"Lobby stream", "GUEST.IEM"}) {
    Put("/bus/9/name", string(other));
    EXPECT_FALSE(patch::busRooms(svc_, *Model()).contains("/bus/9")) << other;
  }
  Put("/bus/10/name", string("Lobby"));
  EXPECT_FALSE(patch::busRooms(svc_, *Model()).contains("/bus/10")) << "not remembered";
  // A type set by hand does the work of being remembered and also outranks the name: GUEST.IEM
  // ruled bus 9 out just above, but doesn't rule out bus 10.
  ASSERT_EQ(SetMixType(svc_, "/bus/10", "room"), base::Error{});
  Put("/bus/10/name", string("GUEST.IEM"));
  EXPECT_TRUE(patch::busRooms(svc_, *Model()).contains("/bus/10")) << "typed room by hand";
}

TEST_F(MixesTest, WhatAMatrixHearsAndWhetherItIsARoom) {
  Use(kBand);
  // A matrix's feeds are stored at their sources, under send/MX3, so finding what matrix 3 hears
  // means going through the strips that can send to it.
  Put("/main/1/send/MX3/on", 1.0);
  Put("/main/1/send/MX3/lvl", -4.0);
  Put("/main/1/send/MX3/mode", string("PRE"));
  Put("/ch/5/send/MX3/on", 1.0);
  Put("/ch/5/name", string("Pastor"));
  auto feeds = roomFeeds(*Model(), "/mtx/3");
  ASSERT_EQ(feeds.size(), 2u);
  EXPECT_EQ(feeds[0].What, "Pastor (Pastor)") << "model order: channels first; the label, then the name";
  EXPECT_EQ(feeds[1], (RoomFeed{.Path = "/main/1", .What = "main 1", .Kind = "main", .LevelDB = -4, .Pre = true}));
  EXPECT_EQ(base::Json(feeds[1]).dump(), R"({"path":"/main/1","what":"main 1","kind":"main","level_db":-4.0,"pre":true})");
  EXPECT_EQ(outputKinds(svc_, *Model()).first.at("/mtx/3"), "room");

  // The last argument says whether a matrix that isn't a room yet will do. With false, matrix 3
  // passes because it is fed, and matrix 4 is turned down until it has a name; with true, matrix 4
  // passes as well.
  auto fed = roomAt(svc_, "/mtx/3", false);
  ASSERT_TRUE(fed) << fed.error().Message();
  EXPECT_EQ(fed->Strip->Path, "/mtx/3");
  EXPECT_EQ(roomAt(svc_, "/mtx/4", false).error().Message(), "mix 4 isn't a room yet: name it first");
  EXPECT_TRUE(roomAt(svc_, "/mtx/4", true));
  // Being lenient about rooms not yet set up doesn't widen what can be one: a main, a channel, an
  // ordinary bus and a matrix number that doesn't exist are refused with the same kind of error.
  for (const char* path : {"/main/1", "/ch/1", "/bus/4", "/mtx/9"}) {
    auto r = roomAt(svc_, path, true);
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(base::Is(r.error(), ErrNotRoom)) << path;
  }
  Put("/mtx/1/name", string("SAM.IEM"));
  EXPECT_TRUE(base::Is(roomAt(svc_, "/mtx/1", true).error(), ErrNotRoom)) << "Sam's monitor mix";
}

TEST_F(MixesTest, TheMonitorsPage) {
  EXPECT_FALSE(Monitors(svc_)) << "no band file";
  Use(kBand);
  // Takes matrix 1 away from Sam. His row then says he has no mix, but still shows SAM.IEM, the
  // mix name from the band file.
  Put("/mtx/1/name", string("BOB.IEM"));
  Put("/mtx/2/name", string("Lobby"));
  auto view = Monitors(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_EQ(view->Band, "Sunday Band");
  ASSERT_EQ(view->Rows.size(), 2u) << "playback is not on stage";
  EXPECT_EQ(view->Rows[0].Name, "Sam Reed");
  EXPECT_FALSE(view->Rows[0].HasMix) << "matrix 1 is somebody else's now";
  EXPECT_EQ(view->Rows[0].Mix, "SAM.IEM");
  EXPECT_TRUE(view->Rows[1].Group);
  // Matrices 3 to 7 are free; 1 and 2 are named, 8 is the tech's.
  EXPECT_EQ(view->Free, 5);
  const base::Json j = view->Rows[0];
  // The path is left out of the JSON when the musician has no mix, while has_mix is written even
  // when false, so a reader can rely on that key.
  EXPECT_FALSE(j.contains("path"));
  EXPECT_EQ(j.at("has_mix"), false);
}

// ---- What a monitor slot is, the Monitors page while reading ----

TEST_F(MixesTest, AMixInUseIsNeverLeftOver) {
  // A mix the band uses now is never left over, whoever its name gives:
  // the tech's matrix, asked directly (classify answers it as the tech's).
  Use(kBand);
  Put("/mtx/8/name", string("Bob wedge"));
  const MixesCtx ctx = mixesCtx(svc_);
  ASSERT_TRUE(ctx.used.contains("/mtx/8"));
  // Nobody in the band is called Bob, and on another matrix that name would make it left over.
  // Being in ctx.used comes first, so the mix is worded as Bob's.
  EXPECT_EQ(ctx.monitorUse(ctx.m->Strips.at("/mtx/8")), (SlotUse{"monitor", "Bob's wedge", "Bob"}));
}

TEST_F(MixesTest, TheMonitorsPageWhileTheConsoleIsRead) {
  Use(kBand);
  auto view = Monitors(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_FALSE(view->Reading);
  EXPECT_FALSE(base::Json(*view).contains("reading"));
  // Puts the cache in the state of waiting for a full read. The page still answers in that state,
  // and flags that it may be incomplete; the flag is left out of the JSON when false.
  cache_->ExpectFullRead();
  view = Monitors(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_TRUE(view->Reading);
  EXPECT_EQ(base::Json(*view).at("reading"), true);
  EXPECT_EQ(view->Rows.size(), 2u) << "the rows as far as known";
  // Of eight matrices, 1 and 8 are given away by the band file, which leaves six even though the
  // console shows no name on any of them.
  EXPECT_EQ(view->Free, 6) << "every matrix but the tech's and Sam's, which the band file gives him";
}

// ---- Sockets, the ways to a room and the channels it can hear ----

std::vector<string> WayPorts(const std::vector<WaySocket>& sockets) {
  std::vector<string> out;
  // Folds the loose mark into the port's text, so that one comparison of lists covers the ports,
  // their order and which of them lead nowhere known.
  for (const WaySocket& s : sockets) out.push_back(s.Port + (s.Loose ? " (loose)" : ""));
  return out;
}

TEST_F(MixesTest, WhichSocketsCarryAMix) {
  EXPECT_TRUE(patchedMixes(Service{}).empty()) << "no console model";
  EXPECT_TRUE(mixSockets(Service{}).empty());
  Use(kBand);
  AddHall();
  // The second half of the result is the error, and an error that converts to false means the edit
  // was kept.
  ASSERT_FALSE(venues_
                   ->EditFloorplan("",
                                   [](floor::Floorplan& fp) {
                                     // Notes are filed under the socket's id with a dot, LCL.3,
                                     // whereas the console paths below write the same socket with
                                     // a slash.
                                     fp.Outputs["LCL.3"] = floor::OutputNote{.GoesTo = "Lobby"};
                                     return base::Error{};
                                   })
                   .second);
  // Matrix 3 on a local pair and on AES50 A, where no stage box is; bus 5's
  // left side on LCL.3; main 1, a channel and the headphone feed elsewhere.
  const std::vector<std::tuple<string, string, double>> routes = {
      {"LCL/1", "MTX", 5}, {"LCL/2", "MTX", 6}, {"A/1", "MTX", 5},  {"LCL/3", "BUS", 9},
      {"LCL/5", "MAIN", 1}, {"LCL/6", "CH", 1}, {"LCL/7", "MON", 1},
  };
  // Sources 5 and 6 put both sides of matrix 3 on LCL 1 and 2, and source 9 is the left side of
  // bus 5. The remaining routes check what is left out.
  for (const auto& [socket, grp, in] : routes) {
    Put("/io/out/" + socket + "/grp", grp);
    Put("/io/out/" + socket + "/in", in);
  }
  const auto sockets = mixSockets(svc_);
  ASSERT_EQ(sockets.size(), 2u) << "matrices and buses only";
  ASSERT_TRUE(sockets.contains("MTX.3"));
  // LCL.2 is folded into LCL.1 as the other side of the pair. A.1 is marked loose because no stage
  // box is known on that port.
  EXPECT_EQ(WayPorts(sockets.at("MTX.3")), (std::vector<string>{"LCL.1", "A.1 (loose)"}));
  EXPECT_TRUE(sockets.at("MTX.3")[0].Stereo) << "one side of the pair stands for both";
  ASSERT_TRUE(sockets.contains("BUS.5"));
  ASSERT_EQ(sockets.at("BUS.5").size(), 1u);
  EXPECT_EQ(sockets.at("BUS.5")[0].GoesTo, "Lobby");
  EXPECT_FALSE(sockets.at("BUS.5")[0].Stereo);

  const auto patched = patchedMixes(svc_);
  // A main counts as a patched mix here, although mixSockets leaves it out; hence three entries
  // against two for the same routes.
  ASSERT_EQ(patched.size(), 3u) << "the headphone feed and a channel are no mix";
  EXPECT_EQ(patched.at("/mtx/3"), "WING out 1–2 and AES50 A out 1");
  EXPECT_EQ(patched.at("/bus/5"), "WING out 3 (Lobby)");
  EXPECT_TRUE(patched.contains("/main/1"));
}

TEST_F(MixesTest, LeftoverAndUnusedMatrices) {
  Use(kBand);
  AddHall();
  auto store = std::make_shared<locks::Store>();
  // The lock has to be in the store that the change set reads its locks from. Matrix 7 has a
  // stranger's name like matrix 2, so the lock is what keeps it off the list.
  ASSERT_FALSE(store->Add({.Target = "/mtx/7", .Reason = "the choir's"}).second);
  change_->Locks = assistant::LocksOf(store);
  Put("/mtx/2/name", string("GUEST.IEM"));
  Put("/mtx/3/name", string("BOB.WEDGE"));
  Put("/io/out/LCL/1/grp", string("MTX"));
  Put("/io/out/LCL/1/in", 5.0);  // matrix 3
  Put("/ch/4/send/MX4/on", 1.0);
  Put("/io/out/A/7/grp", string("MTX"));
  // Source 7 is the left side of matrix 4. A loose socket doesn't count as carrying the mix, so
  // matrix 4 can still be unused, whereas matrix 5 on a local socket can't.
  Put("/io/out/A/7/in", 7.0);  // matrix 4, on AES50 A with no stage box
  Put("/ch/4/send/MX5/on", 1.0);
  Put("/io/out/LCL/3/grp", string("MTX"));
  Put("/io/out/LCL/3/in", 9.0);  // matrix 5, on a local socket
  Put("/mtx/6/name", string("ANN.IEM"));
  // Without this type ANN.IEM would read as left over, like GUEST.IEM. A type set by hand says the
  // mix is wanted, whatever its name suggests.
  ASSERT_EQ(SetMixType(svc_, "/mtx/6", "iem"), base::Error{});
  Put("/mtx/7/name", string("EVE.IEM"));

  struct Way {
    string kind, path, label, why;
    bool fed;
    std::vector<string> ports;
  };
  // Uncarried first: matrices 2 and 4, then 3. Not offered: 1 (free), 5
  // (carried), 6 (typed in-ears), 7 (locked), 8 (the tech's).
  const std::vector<Way> want = {
      {"leftover", "/mtx/2", "GUEST.IEM (mix 2)", "Left over from another band: no one in Sunday Band is called GUEST",
       false, {}},
      {"unused", "/mtx/4", "Mix 4", "It has no name, and no socket carries it", true, {"A.7 (loose)"}},
      {"leftover", "/mtx/3", "BOB.WEDGE (mix 3)", "Left over from another band: no one in Sunday Band is called BOB",
       false, {"LCL.1"}},
  };
  const std::vector<RoomWay> ways = leftoverMixes(svc_, *Model());
  ASSERT_EQ(ways.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(ways[i].Kind, want[i].kind) << i;
    EXPECT_EQ(ways[i].Path, want[i].path) << i;
    EXPECT_EQ(ways[i].Label, want[i].label) << i;
    EXPECT_EQ(ways[i].Why, want[i].why) << i;
    EXPECT_EQ(ways[i].Fed, want[i].fed) << i;
    EXPECT_EQ(WayPorts(ways[i].Sockets), want[i].ports) << i;
    EXPECT_EQ(ways[i].Needs, "") << i;
  }
  EXPECT_EQ(ways[0].Name, "GUEST.IEM");
  // A way without sockets is written with an empty list, so a reader can loop over the key without
  // checking for it first.
  EXPECT_EQ(base::Json(ways[0]).at("sockets"), base::Json::array()) << "never null";
}

TEST_F(MixesTest, SpareBusWays) {
  Use(kBand);
  for (int b = 1; b <= 16; ++b) {
    if (b != 3 && b != 7 && b != 9) Put("/bus/" + std::to_string(b) + "/name", "B" + std::to_string(b));
  }
  Put("/io/out/LCL/1/grp", string("BUS"));
  Put("/io/out/LCL/1/in", 5.0);  // bus 3
  // Two claims by different planners: the one by the groups hides bus 9 from the list, while the
  // one by the rooms leaves bus 7 in it, since the ways are worked out on behalf of the rooms.
  ASSERT_EQ(svc_.PickBus(*Model(), {"/bus/9"}, "groups", "Vocals").Path, "/bus/9");
  ASSERT_EQ(svc_.PickBus(*Model(), {"/bus/7"}, "rooms", "Lobby").Path, "/bus/7");
  const string needs =
      "A room on a spare mix is kept with the place, next to the change history: turn the AI assistant's change "
      "history on in Settings";

  // Without a venue list the buses are still listed, each with the reason it can't be used yet, so
  // the caller can show what has to be turned on.
  std::vector<RoomWay> ways = busWays(svc_, *Model());
  ASSERT_EQ(ways.size(), 2u) << "bus 9 is the group set-up's";
  EXPECT_EQ(ways[0], (RoomWay{.Kind = "bus", .Path = "/bus/7", .Num = 7, .Label = "Spare mix 7",
                              .Why = "Bus 7 on the console: no name, nothing sent to it", .Needs = needs}));
  EXPECT_EQ(ways[1].Path, "/bus/3") << "carried, so after bus 7";
  EXPECT_EQ(WayPorts(ways[1].Sockets), (std::vector<string>{"LCL.1"}));
  EXPECT_EQ(ways[1].Needs, needs);

  AddHall();
  // Nothing on the console changed; adding the hall alone clears the requirement, because there is
  // now a place to remember a bus room with.
  ways = busWays(svc_, *Model());
  ASSERT_EQ(ways.size(), 2u);
  EXPECT_EQ(ways[0].Needs, "") << "with the venue list a bus room can be kept";
  const base::Json j = ways[0];
  EXPECT_FALSE(j.contains("needs")) << j.dump();
  EXPECT_EQ(j.at("sockets"), base::Json::array());
  EXPECT_EQ(j.at("fed"), false);
}

TEST_F(MixesTest, MatrixWaysBeforeBusWays) {
  Use(kBand);
  AddHall();
  for (int b = 1; b <= 16; ++b) {
    if (b != 3) Put("/bus/" + std::to_string(b) + "/name", "B" + std::to_string(b));
  }
  // A stranger's name makes matrix 6 left over, and a feed without a name makes matrix 7 unused.
  // Bus 3, the one bus without a name, follows both, since matrices are offered before buses.
  Put("/mtx/6/name", string("GUEST.IEM"));
  Put("/ch/2/send/MX7/on", 1.0);
  std::vector<string> got;
  for (const RoomWay& w : roomWays(svc_, *Model())) got.push_back(w.Kind + " " + w.Path);
  // Matrices 1 to 5 are free for a room and are no way of their own.
  EXPECT_EQ(got, (std::vector<string>{"leftover /mtx/6", "unused /mtx/7", "bus /bus/3"}));
}

constexpr const char* kSpeechBand = R"(band: Sunday Band
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Sam Reed
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Sam Vox, kind: vocal-mic, channel: 1}
  - name: Dan Hope
    role: vocals
    sings: speaking
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Dan Lav, kind: vocal-mic, mic: lav, channel: 12}
)";

TEST_F(MixesTest, TheChannelsARoomCanHear) {
  EXPECT_TRUE(RoomChannels(Service{}).empty()) << "no console model";
  Use(kSpeechBand);
  Put("/ch/1/name", string("Sam Vox"));
  // Being plugged in is enough for channel 2 to be listed, with no name and no sends.
  Put("/ch/2/in/conn/grp", string("LCL"));
  Put("/ch/2/in/conn/in", 2.0);
  // The source number alone doesn't count: with the group OFF, channel 3 has no input, whatever
  // number remains stored.
  Put("/ch/3/in/conn/grp", string("OFF"));
  Put("/ch/3/in/conn/in", 1.0);
  // Channels 4 and 5 have no input set, but each goes somewhere, one to main 1 and the other to
  // bus 3, and that is enough to list them.
  Put("/ch/4/main/1/on", 1.0);
  Put("/ch/5/send/3/on", 1.0);
  std::vector<std::pair<int64_t, bool>> got;
  // Channel 12 has nothing on the console and is listed through the band file, where its musician
  // is down as speaking; that also sets its speech mark. The list runs in channel order, which the
  // front and back checks below depend on.
  for (const RoomChannel& c : RoomChannels(svc_)) got.emplace_back(c.Ch, c.Speech);
  // Channel 3 is plugged into nothing and goes nowhere; 12 only speaks.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, bool>>{{1, false}, {2, false}, {4, false}, {5, false}, {12, true}}));
  const auto channels = RoomChannels(svc_);
  EXPECT_EQ(channels.front().Name, "Sam Vox");
  EXPECT_FALSE(base::Json(channels.front()).contains("speech"));
  EXPECT_EQ(base::Json(channels.back()).at("speech"), true);
}

}  // namespace
}  // namespace tovanel::stage::mixes
