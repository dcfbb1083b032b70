// Go Live on small value maps and on a console read into the state cache:
// the planner's comparisons, finishing a plan, the time points' actions,
// the cue targets, the Go panel's channels and the room alerts.

#include "internal/stage/golive/golive.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/locks/locks.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"

namespace tovanel::stage {
namespace {

using std::string;
using Strings = std::vector<string>;
using Pairs = std::vector<std::pair<string, assistant::Value>>;

// A path left out of the pairs is one the console never reported, which the planner treats
// differently from a path that holds 0: in WhatCountsAsHeld a wanted 0.0 on an unreported path is
// still a request.
assistant::Model goModel(const Pairs& values) {
  assistant::Values v;
  for (const auto& [path, value] : values) v.Set(path, value);
  return assistant::Build(std::move(v));
}

// Keeps the order of the changes, so a test that compares the result checks the order finish put
// them in as well as which paths they are.
Strings paths(const std::vector<assistant::SetRequest>& changes) {
  Strings out;
  for (const auto& c : changes) out.push_back(c.Path);
  return out;
}

// Each row wants one value on one path and looks only at whether that became a request. The
// planner compares the wanted value with the console's and drops what is held already, so these
// rows fix how close, and across which types, two values count as the same.
TEST(GoPlanner, WhatCountsAsHeld) {
  struct Case {
    string name;
    assistant::Value console;  // monostate: the console never reported the path
    osc::Value wanted;
    bool requested;
  };
  // Numbers count as the same below a difference of 0.05: -10.04 against -10.0 is held, while
  // -10.05 is already a change. Text on the console is read as a number when a number is wanted,
  // so "-oo" holds -144.0, but "loud" gives no number and the request is made.
  const std::vector<Case> cases = {
      {"-10.04 dB is -10 dB", -10.04, -10.0, false},
      {"-10.06 dB is not", -10.06, -10.0, true},
      {"a step of exactly 0.05 is a change", -10.05, -10.0, true},
      {"a name in another case", string("Lobby"), string("LOBBY"), false},
      {"a switch on where the console holds 1", 1.0, true, false},
      {"the integer 0 where the console holds 0.0", 0.0, int32_t{0}, false},
      {"empty text on a number", 2.0, string(""), false},
      {"a number on text that reads as none", string("loud"), 1.0, true},
      {"-oo is -144", string("-oo"), -144.0, false},
      {"a path never reported", std::monostate{}, 0.0, true},
  };
  for (const Case& c : cases) {
    Pairs values;
    // A monostate row leaves the path out of the map instead of storing an empty value, because a
    // path that was never reported is what the row is about.
    if (!std::holds_alternative<std::monostate>(c.console)) values.push_back({"/ch/1/fdr", c.console});
    const auto m = goModel(values);
    Planner p = newPlanner(m);
    p.set("/ch/1/fdr", c.wanted);
    EXPECT_EQ(p.requests().size(), c.requested ? 1u : 0u) << c.name;
  }
}

// values() gives the state after the plan: the console's values with the wanted ones on top,
// turned into the types the console's values have. An int32 -6 comes back as the double -6.0 and a
// switch as 1.0 or 0.0, so readers need to handle only one number type.
TEST(GoPlanner, ValuesLayWantedOverTheConsole) {
  const auto m = goModel({{"/ch/1/fdr", -3.0}, {"/ch/2/name", string("Keys")}});
  Planner p = newPlanner(m);
  p.set("/ch/1/fdr", int32_t{-6});
  p.set("/ch/3/mute", true);
  // A wanted false on a path the console never reported has to come out as an explicit 0.0, not as
  // a missing value.
  p.set("/ch/4/mute", false);
  p.set("/ch/2/name", string("Piano"));
  const assistant::Values v = p.values();
  EXPECT_EQ(std::get<double>(*v.Find("/ch/1/fdr")), -6.0) << "an integer as a float";
  EXPECT_EQ(std::get<double>(*v.Find("/ch/3/mute")), 1.0);
  EXPECT_EQ(std::get<double>(*v.Find("/ch/4/mute")), 0.0);
  EXPECT_EQ(v.Str("/ch/2/name"), "Piano");
  // The overlay must not write through to the model the planner was built on, or the state before
  // the plan would be lost.
  EXPECT_EQ(m.Values->Str("/ch/2/name"), "Keys");
}

// finish turns the planner's wishes into the plan: the changes, a line for a strip's mute, and the
// levels before and after. The fourth argument lists the outputs to word and the last one the
// channels; the levels come in that order, outputs first.
TEST(GoFinish, LinesAndLevels) {
  const auto m = goModel({{"/main/1/mute", 1.0}, {"/main/2/mute", 1.0}, {"/ch/5/mute", 1.0},
                          {"/mtx/4/name", string("Cry room")}, {"/mtx/4/mute", 0.0}, {"/mtx/4/fdr", -5.0},
                          {"/ch/2/name", string("Lead")}, {"/ch/2/main/1/on", 1.0}, {"/ch/2/fdr", -10.0}});
  Planner p = newPlanner(m);
  // Main 2 is set before main 1 on purpose: the changes and lines keep the order of the calls, so
  // a result sorted by path would fail here.
  p.mute(*m.StripAt("/main/2"), false);
  p.mute(*m.StripAt("/main/1"), false);
  p.mute(*m.StripAt("/ch/5"), false);
  p.mute(*m.StripAt("/mtx/4"), true);
  p.set("/fx/1/mute", 1.0);  // no strip: no line
  p.set("/ch/2/fdr", 0.0);
  Service svc;  // no lock store: every change is kept
  GoPlan plan;
  finish(svc, plan, p, {"/mtx/4", "/mtx/4", "/main/2"}, {"/ch/2"});
  EXPECT_EQ(paths(plan.Changes),
            (Strings{"/main/2/mute", "/main/1/mute", "/ch/5/mute", "/mtx/4/mute", "/fx/1/mute", "/ch/2/fdr"}));
  // Unnamed strips get words of their own: main 1 is "Main mix", main 2 is "Main 2" and channel 5
  // is "Mix 5", while matrix 4 goes by its console name. The fx mute and the fader give no line,
  // so six changes make four lines.
  EXPECT_EQ(plan.Lines, (Strings{"Main 2 unmuted", "Main mix unmuted", "Mix 5 unmuted", "Cry room muted"}));
  ASSERT_EQ(plan.Levels.size(), 4u) << "a path listed twice is worded twice";
  EXPECT_EQ(plan.Levels[0], (LevelChange{.What = "Cry room", .Before = "on at -5.0 dB", .After = "muted"}));
  EXPECT_EQ(plan.Levels[1], plan.Levels[0]);
  // Main 2 never reported a fader, and is worded as if it stood at 0 dB.
  EXPECT_EQ(plan.Levels[2], (LevelChange{.What = "Main 2", .Before = "muted", .After = "on at +0.0 dB"}));
  // A channel's level is told for a mix it feeds, here main 1 through /ch/2/main/1/on. No send
  // level is in the map, so the fader alone counts: from -10.0 to 0.0 is a Delta of 10.0.
  EXPECT_EQ(plan.Levels[3].What, "Lead in main1");
  EXPECT_EQ(plan.Levels[3].Before, "-10.0 dB");
  EXPECT_EQ(plan.Levels[3].After, "+0.0 dB");
  EXPECT_EQ(plan.Levels[3].Delta, 10.0);
  EXPECT_TRUE(plan.Skipped.empty());
}

// Before the plan the channel feeds no mix, so it counts as off, which is -144 in the sum. The
// fader itself never moves: -20.04 + 144 = 123.96, which rounds to 124.0.
TEST(GoFinish, AChannelThatStartsReaching) {
  const auto m = goModel({{"/ch/3/name", string("Pad")}, {"/ch/3/fdr", -20.04}});
  Planner p = newPlanner(m);
  p.set("/ch/3/main/1/on", 1.0);
  GoPlan plan;
  finish(Service(), plan, p, {}, {"/ch/3"});
  ASSERT_EQ(plan.Levels.size(), 1u);
  EXPECT_EQ(plan.Levels[0].Before, "off (-\u221e)");
  EXPECT_EQ(plan.Levels[0].After, "-20.0 dB");
  EXPECT_EQ(plan.Levels[0].Delta, 124.0) << "the level after plus 144, to 0.1";
}

// A mute wins over the fader. A fader at or below -144 is "all the way down", while -143.96 is
// above that limit and is still given as a level, though it rounds to -144.0 and so reads as off.
// A level of -0.04 must not print as -0.0, and 2.25 rounds up to +2.3, where plain one-decimal
// formatting would give 2.2.
TEST(GoFinish, OutputStates) {
  struct Case {
    Pairs values;
    string words;
  };
  const std::vector<Case> cases = {
      {{{"/mtx/1/mute", 1.0}, {"/mtx/1/fdr", -5.0}}, "muted"},
      {{{"/mtx/1/fdr", -144.0}}, "on, fader all the way down"},
      {{{"/mtx/1/fdr", -200.0}}, "on, fader all the way down"},
      {{{"/mtx/1/fdr", -143.96}}, "on at off (-\u221e)"},
      {{{"/mtx/1/fdr", -5.0}}, "on at -5.0 dB"},
      {{{"/mtx/1/fdr", -0.04}}, "on at +0.0 dB"},
      {{{"/mtx/1/fdr", 2.25}}, "on at +2.3 dB"},
  };
  for (const Case& c : cases) {
    const auto m = goModel(c.values);
    EXPECT_EQ(outputState(*m.StripAt("/mtx/1")), c.words) << c.words;
  }
}

// Words, lines, changes and levels are written even when they are empty, so a reader can loop over
// them without asking whether they are there. The fields filled in further down appear only once
// they hold something.
TEST(GoFinish, AnEmptyPlanInJSON) {
  const auto m = goModel({});
  Planner p = newPlanner(m);
  GoPlan plan;
  // Ducked is filled to show that it stays out of the JSON.
  plan.Ducked["/ch/2/fdr"] = -3;
  finish(Service(), plan, p, {}, {});
  EXPECT_EQ(base::Json(plan).dump(), R"({"words":[],"lines":[],"changes":[],"levels":[]})");
  plan.OpenPanel = true;
  plan.Rooms = {"/mtx/1"};
  // The same macro twice is kept twice: cues are a sequence to run, not a set.
  plan.Cues = {"m4", "m4"};
  plan.Track = 3;
  EXPECT_EQ(base::Json(plan).dump(),
            R"({"words":[],"lines":[],"changes":[],"levels":[],"rooms":["/mtx/1"],"open_panel":true,)"
            R"("cues":["m4","m4"],"track":3})");
}

// The first letter is lowered so that a name reads well inside a sentence, but a name all in
// capitals stays as it is. The accented capital shows that a whole character is lowered and not
// one byte. With no names the words fall back to "the rooms".
TEST(GoRoomWords, Names) {
  struct Case {
    Strings names;
    string words;
  };
  const std::vector<Case> cases = {
      {{}, "the rooms"},
      {{"Lobby", "Cry room"}, "the lobby and cry room"},
      {{"FOYER"}, "the FOYER"},
      {{"\u00c9glise"}, "the \u00e9glise"},
      {{"Hall", "2", "Annex"}, "the hall, 2 and annex"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoomWords(c.names), c.words) << c.words;
}

// Without a target, goRooms leaves out the outputs that serve the stage: of these six, only the
// lobby and the cry room remain. "CHOIR loft" shows that the case of a name makes no difference.
TEST(GoRooms, WhichRooms) {
  RoomsView view;
  for (auto [path, name] : std::vector<std::pair<string, string>>{{"/mtx/1", "Lobby"},
                                                                  {"/mtx/2", "CHOIR loft"},
                                                                  {"/mtx/3", "Stage left"},
                                                                  {"/mtx/4", "Foldback"},
                                                                  {"/mtx/5", "Cry room"},
                                                                  {"/bus/9", "Wedges"}}) {
    view.Rooms.push_back({.Path = path, .Name = name});
  }
  auto of = [](const std::vector<Room>& rooms) {
    Strings out;
    for (const Room& r : rooms) out.push_back(r.Path);
    return out;
  };
  EXPECT_EQ(of(goRooms(view, "", false)), (Strings{"/mtx/1", "/mtx/5"}));
  // Blank parts between commas are dropped first, and a list with nothing left is treated like an
  // empty target, so the default choice applies.
  EXPECT_EQ(of(goRooms(view, " , ,", false)), (Strings{"/mtx/1", "/mtx/5"})) << "only commas is no target";
  EXPECT_EQ(of(goRooms(view, "/mtx/5, /mtx/3", false)), (Strings{"/mtx/3", "/mtx/5"})) << "in the view's order";
  // A target with text that fits no path gives no rooms at all; it doesn't fall back to the
  // default choice.
  EXPECT_TRUE(goRooms(view, "Lobby", false).empty()) << "names are not matched";
  // With the last argument true the target isn't looked at: the same "Lobby" that found nothing
  // now gives all six, the stage's own outputs included.
  EXPECT_EQ(of(goRooms(view, "Lobby", true)).size(), 6u);
}

// RoomsOnce keeps a view once it has one, but doesn't keep an error. The first call fails, the
// second reads again, and the two after it get the kept view, so four calls make two reads.
TEST(GoRooms, ReadOnceUntilAViewCame) {
  int reads = 0;
  RoomsOnce rooms([&]() -> base::Result<RoomsView> {
    if (++reads == 1) return std::unexpected(base::NewError("not yet"));
    return RoomsView{.Rooms = {{.Path = "/mtx/1", .Name = "Lobby"}}};
  });
  auto first = rooms();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "not yet");
  for (int i = 0; i < 3; ++i) {
    auto got = rooms();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->Rooms.size(), 1u);
  }
  EXPECT_EQ(reads, 2);

  const auto m = goModel({});
  Planner p = newPlanner(m);
  GoPlan plan;
  Strings outputs;
  // A reader that always fails shows which actions ask for the rooms: those hand its error back,
  // and the others succeed because they never call it.
  RoomsOnce failing([] { return base::Result<RoomsView>(std::unexpected(base::NewError("no rooms"))); });
  for (const char* kind : {"rooms-unmute", "rooms-mute", "shutdown"}) {
    EXPECT_EQ(planAction(p, plan, {.Kind = kind}, failing, outputs, nullptr).Message(), "no rooms") << kind;
  }
  // Kinds are matched exactly, so "Shutdown" is not the shutdown. An unknown kind is passed over
  // without an error, which lets the other actions of a time point still be planned.
  for (const char* kind : {"open-go-panel", "cue", "mains-unmute", "Shutdown", "dance"}) {
    EXPECT_FALSE(planAction(p, plan, {.Kind = kind}, failing, outputs, nullptr)) << kind;
  }
}

// A main counts as in use when a channel feeds it or when it has a name. Here channel 1 feeds main
// 1 and main 3 is called "Fills"; main 2 is muted too, but is neither, so it stays muted. Main 3
// is open already, so it is in the words but not in the changes.
TEST(GoActions, MainsAndMacros) {
  const auto m = goModel({{"/ch/1/main/1/on", 1.0}, {"/main/1/mute", 1.0}, {"/main/2/mute", 1.0},
                          {"/main/3/name", string("Fills")}, {"/main/3/mute", 0.0}});
  struct Case {
    string name;
    serviceplan::Action action;
    MacroNamer names;
    Strings words;
    Strings changes;
    Strings cues;
  };
  // The namer answers an unknown id with empty text, and the words then fall back to the id, just
  // as they do without a namer.
  const MacroNamer known = [](std::string_view id) { return id == "m4" ? string("Walk-in") : string(); };
  const std::vector<Case> cases = {
      {"main 1 fed, main 2 not, main 3 named", {.Kind = "mains-unmute"}, nullptr,
       {"unmute the mains (main1 and Fills)"}, {"/main/1/mute"}, {}},
      {"a macro by name", {.Kind = "cue", .Target = "m4"}, known, {"run the macro Walk-in"}, {}, {"m4"}},
      {"a macro the namer doesn't know", {.Kind = "cue", .Target = "m5"}, known, {"run the macro m5"}, {}, {"m5"}},
      {"no namer", {.Kind = "cue", .Target = "m4"}, nullptr, {"run the macro m4"}, {}, {"m4"}},
      {"a kind nobody knows", {.Kind = "Mains-unmute"}, nullptr, {}, {}, {}},
  };
  for (const Case& c : cases) {
    Planner p = newPlanner(m);
    GoPlan plan;
    Strings outputs;
    RoomsOnce rooms([] { return base::Result<RoomsView>(RoomsView{}); });
    ASSERT_FALSE(planAction(p, plan, c.action, rooms, outputs, c.names)) << c.name;
    finish(Service(), plan, p, outputs, {});
    EXPECT_EQ(plan.Words, c.words) << c.name;
    EXPECT_EQ(paths(plan.Changes), c.changes) << c.name;
    EXPECT_EQ(plan.Cues, c.cues) << c.name;
  }
  // With no main in use the words still say what the action is for, but the planner is given
  // nothing to set.
  const auto none = goModel({});
  Planner p = newPlanner(none);
  GoPlan plan;
  Strings outputs;
  RoomsOnce rooms([] { return base::Result<RoomsView>(RoomsView{}); });
  ASSERT_FALSE(planAction(p, plan, {.Kind = "mains-unmute"}, rooms, outputs, nullptr));
  EXPECT_EQ(plan.Words, (Strings{"unmute the mains"}));
  EXPECT_TRUE(p.order.empty());
}

// The channels run 9, 3, 1, 4, 5 through the file, so a list in the band's order can't be mistaken
// for one in the console's order. Cara has a single source, which matters for the groups in
// CueTargets.
constexpr const char* kGoBand = R"(band: Grace Church
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana Reyes
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Ana Vox, kind: vocal-mic, channel: 9}
      - {name: Ana Gtr, kind: di, channel: 3}
  - name: Ben Cole
    role: drums
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Kick, kind: kick-mic, channel: 1}
      - {name: Shaker, kind: instrument-mic, channel: 4}
  - name: Cara Diaz
    role: vocals
    position: {x_m: 2, y_m: 1, facing: 0}
    sources:
      - {name: Cara Vox, kind: vocal-mic, channel: 5}
)";

class GoLiveTest : public stage_test::CacheServiceTest {
 protected:
  GoLiveTest() : CacheServiceTest("golive") {}
  // Puts a new store with this one lock in place of whatever was there, so a second call would
  // drop the first lock.
  void Lock(const string& target) {
    auto store = std::make_shared<locks::Store>();
    ASSERT_FALSE(store->Add({.Target = target, .Reason = "the choir's"}).second);
    change_->Locks = assistant::LocksOf(store);
  }
  // Lobby, Choir and Cry room on matrices 1 to 3, all muted.
  void PutRooms() {
    const Strings names = {"Lobby", "Choir", "Cry room"};
    for (int n = 1; n <= 3; ++n) {
      Put(fmt::format("/mtx/{}/name", n), names[n - 1]);
      Put(fmt::format("/mtx/{}/mute", n), 1.0);
      Put(fmt::format("/mtx/{}/fdr", n), -6.0);
    }
  }
  // No macro namer is passed, so a cue planned through here would be worded by its id.
  base::Result<GoPlan> Plan(std::vector<serviceplan::Action> actions) { return PlanActions(svc_, actions, nullptr); }
};

// Two actions make one entry in Words, because opening the panel only sets a flag. The choir on
// matrix 2 is left muted without being named as an exception: the default choice of rooms goes by
// the name.
TEST_F(GoLiveTest, TheStartPoint) {
  PutRooms();
  auto plan = Plan({{.Kind = "rooms-unmute"}, {.Kind = "open-go-panel"}});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Words, (Strings{"unmute the lobby and cry room"}));
  EXPECT_EQ(paths(plan->Changes), (Strings{"/mtx/1/mute", "/mtx/3/mute"}));
  EXPECT_EQ(plan->Lines, (Strings{"Lobby unmuted", "Cry room unmuted"}));
  EXPECT_EQ(plan->Rooms, (Strings{"/mtx/1", "/mtx/3"}));
  EXPECT_TRUE(plan->OpenPanel);
  EXPECT_FALSE(plan->Shutdown);
  EXPECT_TRUE(plan->Monitors.empty());
  ASSERT_EQ(plan->Levels.size(), 2u);
  EXPECT_EQ(plan->Levels[0], (LevelChange{.What = "Lobby", .Before = "muted", .After = "on at -6.0 dB"}));
}

TEST_F(GoLiveTest, RoomsByTargetAndNone) {
  PutRooms();
  struct Case {
    string name;
    std::vector<serviceplan::Action> actions;
    Strings words;
    Strings changes;
    Strings rooms;
  };
  const string none = " the rooms (there are none yet: name them on the Rooms page)";
  // Rooms lists what a step unmutes, so muting leaves it empty. In the last case the shutdown's
  // mutes replace the unmutes wanted just before: the lobby and the cry room are then wanted as
  // the console already holds them and make no change, yet Rooms still lists them.
  const std::vector<Case> cases = {
      {"by path, whatever the names", {{.Kind = "rooms-unmute", .Target = "/mtx/3, /mtx/2"}},
       {"unmute the choir and cry room"}, {"/mtx/3/mute"}, {"/mtx/2", "/mtx/3"}},
      {"a name is no target", {{.Kind = "rooms-unmute", .Target = "Lobby"}}, {"unmute" + none}, {}, {}},
      {"muting a room", {{.Kind = "rooms-mute", .Target = "/mtx/2"}}, {"mute the choir"}, {"/mtx/2/mute"}, {}},
      {"the shutdown mutes the choir too and the mains in use", {{.Kind = "shutdown"}},
       {"mute everything (the rooms and the mains)"}, {"/mtx/2/mute", "/main/1/mute"}, {}},
      {"unmute then shut down: the rooms stay muted", {{.Kind = "rooms-unmute"}, {.Kind = "shutdown"}},
       {"unmute the lobby and cry room", "mute everything (the rooms and the mains)"},
       {"/mtx/2/mute", "/main/1/mute"}, {"/mtx/1", "/mtx/3"}},
  };
  Put("/mtx/2/mute", 0.0);  // the choir is open
  // This feed is what makes main 1 a main in use; without it the shutdown would find no main to
  // mute.
  Put("/ch/1/main/1/on", 1.0);
  Put("/main/1/mute", 0.0);
  for (const Case& c : cases) {
    auto plan = Plan(c.actions);
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().Message();
    EXPECT_EQ(plan->Words, c.words) << c.name;
    EXPECT_EQ(paths(plan->Changes), c.changes) << c.name;
    EXPECT_EQ(plan->Rooms, c.rooms) << c.name;
  }
  auto off = Plan({{.Kind = "shutdown"}});
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->Shutdown);
  EXPECT_EQ(off->Lines, (Strings{"Choir muted", "Main mix muted"}));
  ASSERT_EQ(off->Levels.size(), 2u) << "the lobby and the cry room are muted already";
  EXPECT_EQ(off->Levels[0].What, "Choir");
  EXPECT_EQ(off->Levels[1], (LevelChange{.What = "Main mix", .Before = "on at +0.0 dB", .After = "muted"}));
}

// Rooms and the words follow what was asked for, while Changes holds only what will be sent. The
// lobby drops out because it is open already, the cry room because a lock covers it, and only the
// lock leaves a sentence in Skipped.
TEST_F(GoLiveTest, ARoomOpenAlreadyOrLocked) {
  PutRooms();
  Put("/mtx/1/mute", 0.0);
  Lock("/mtx/3");
  auto plan = Plan({{.Kind = "rooms-unmute"}});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Words, (Strings{"unmute the lobby and cry room"}));
  EXPECT_EQ(plan->Rooms, (Strings{"/mtx/1", "/mtx/3"})) << "the open room is still one this step opened";
  EXPECT_TRUE(plan->Changes.empty());
  EXPECT_TRUE(plan->Lines.empty());
  ASSERT_EQ(plan->Skipped.size(), 1u);
  EXPECT_TRUE(plan->Skipped[0].starts_with("Locked, so left alone: ")) << plan->Skipped[0];
  // The lobby is open before and after, so it has no level to tell; the one entry is the cry
  // room's.
  ASSERT_EQ(plan->Levels.size(), 1u) << "the after-state holds every wanted value";
  EXPECT_EQ(plan->Levels[0], (LevelChange{.What = "Cry room", .Before = "muted", .After = "on at -6.0 dB"}));

  // The same sentence from two lock checks stays once.
  const auto model = svc_.Assistant->SharedModel()->Shared();
  Planner p = newPlanner(*model);
  p.mute(*model->StripAt("/mtx/3"), false);
  GoPlan again{.Skipped = plan->Skipped};
  finish(svc_, again, p, {}, {});
  EXPECT_EQ(again.Skipped, plan->Skipped);
}

// The check comes before the actions are looked at: opening the panel needs no value from the
// console and is refused all the same, and so is an empty list once the cache is gone.
TEST_F(GoLiveTest, RefusedWithoutTheCache) {
  Service bare;
  auto plan = PlanActions(bare, {{.Kind = "open-go-panel"}}, nullptr);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().Message(), "Go Live needs the state cache and the assistant (both on by default)");
  change_->Cache = nullptr;
  EXPECT_FALSE(Plan({}));
}

// A strip becomes a target by one of three ways: the band file has a source on it, the console has
// a name for it, or something feeds it. The values below give each kind of strip at least one of
// these.
TEST_F(GoLiveTest, CueTargets) {
  Use(kGoBand);
  Put("/ch/1/fdr", -200.0);
  Put("/ch/1/main/1/on", 1.0);
  Put("/ch/9/name", string("ANA"));
  // Channel 5 sends to bus 3, which makes that unnamed bus a target.
  Put("/ch/5/send/3/on", 1.0);
  Put("/ch/12/fdr", 3.04);
  Put("/ch/12/name", string("Pastor"));
  Put("/aux/2/name", string("house"));
  Put("/ch/10/name", string("HOUSE"));
  Put("/mtx/3/name", string("Lobby"));
  Put("/dca/2/name", string("Band"));
  Put("/cards/$type", string("WLIVE"));
  const CueTargetList got = CueTargets(svc_);
  Strings listed;
  for (const CueTarget& t : got.Targets) listed.push_back(t.Path + " " + t.Label + " " + t.Kind);
  EXPECT_EQ(listed, (Strings{"/ch/1 Kick source", "/ch/3 Ana Gtr source", "/ch/4 Shaker source",
                             "/ch/5 Cara Vox source", "/ch/9 ANA source", "/ch/10 HOUSE source",
                             "/ch/12 Pastor source", "/aux/2 house source", "/bus/3 bus3 bus", "/main/1 main1 mix",
                             "/mtx/3 Lobby mix", "/dca/2 Band dca"}))
      << "a console name wins over the band's; bus 4, fed by nobody, is no target";
  EXPECT_TRUE(got.House);
  EXPECT_TRUE(got.Card);
  const base::Json j = got.Targets;
  // The fader was put at -200 and comes out as -144.0, the bottom of the scale; further down, 3.04
  // comes out as 3.0.
  EXPECT_EQ(j[0].dump(), R"({"path":"/ch/1","label":"Kick","kind":"source","muted":false,"fader_db":-144.0,)"
                         R"("player":"Ben Cole"})");
  // Channel 9 shows the console's "ANA", but the player and the vocal mark still come from the
  // band file, which is matched by channel number and not by name.
  EXPECT_EQ(j[4]["vocal"], true);
  EXPECT_EQ(j[4]["player"], "Ana Reyes");
  EXPECT_EQ(j[6]["fader_db"], 3.0);
  // Only one strip is the house. The list puts channels before auxes, but the house is looked for
  // in the auxes first, so aux 2 takes it from channel 10.
  EXPECT_EQ(j[7]["house"], true) << "the aux before the channel";
  EXPECT_FALSE(j[5].contains("house"));
  EXPECT_EQ(j[9]["main"], true);
  EXPECT_EQ(j[10]["room"], true);

  // Paths inside a group follow the band file, not the console. Ana and Ben have two sources each
  // and get a group; Cara, with one, gets none, since it would only repeat her single target.
  EXPECT_EQ(base::Json(got.Groups).dump(),
            R"([{"id":"band","label":"The band","paths":["/ch/9","/ch/3","/ch/1","/ch/4","/ch/5"]},)"
            R"({"id":"vocals","label":"Vocals","paths":["/ch/9","/ch/5"]},)"
            R"({"id":"player:ana reyes","label":"Ana Reyes","paths":["/ch/9","/ch/3"]},)"
            R"({"id":"player:ben cole","label":"Ben Cole","paths":["/ch/1","/ch/4"]},)"
            R"({"id":"rooms","label":"The rooms","paths":["/mtx/3"]},)"
            R"({"id":"mains","label":"The mains","paths":["/main/1"]}])");

  Service bare;
  const CueTargetList empty = CueTargets(bare);
  EXPECT_TRUE(empty.Targets.empty());
  EXPECT_TRUE(empty.Groups.empty());
  EXPECT_FALSE(empty.House || empty.Card);
}

// Without a band file the console's name alone makes channel 2 a target. There is no band, named
// room or main in use here, so no group is made.
TEST_F(GoLiveTest, CueTargetsWithoutABandFile) {
  svc_.SetBandFile("");
  Put("/ch/2/name", string("Kick"));
  Put("/cards/$type", string("wlive"));
  const CueTargetList got = CueTargets(svc_);
  ASSERT_EQ(got.Targets.size(), 1u);
  EXPECT_EQ(got.Targets[0].Label, "Kick");
  EXPECT_TRUE(got.Groups.empty());
  EXPECT_FALSE(got.House);
  EXPECT_FALSE(got.Card) << "the card's type exactly";
}

// Channel 9 comes first because the band file marks it as a vocal; the rest follow by channel
// number. In the JSON the vocal mark is left out when it is false.
TEST_F(GoLiveTest, PanelChannelsVocalsFirst) {
  Use(R"(band: Grace Church
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana Reyes
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Ana Vox, kind: vocal-mic, channel: 9}
)");
  Put("/ch/1/name", string("Kick"));
  Put("/ch/5/name", string("Keys"));
  Strings got;
  for (const PanelChannel& c : PanelChannels(svc_)) got.push_back(c.Path + " " + c.Label);
  EXPECT_EQ(got, (Strings{"/ch/9 Ana Vox", "/ch/1 Kick", "/ch/5 Keys"}));
  EXPECT_EQ(base::Json(PanelChannels(svc_)).dump(),
            R"([{"path":"/ch/9","label":"Ana Vox","vocal":true},{"path":"/ch/1","label":"Kick"},)"
            R"({"path":"/ch/5","label":"Keys"}])");
  EXPECT_TRUE(PanelChannels(Service()).empty());
}

// An alert is a room that was asked about and is muted. The choir is muted as well, but isn't in
// the list of paths, so it raises none.
TEST_F(GoLiveTest, RoomAlerts) {
  PutRooms();
  Put("/mtx/3/mute", 0.0);
  auto muted = RoomAlerts(svc_, {"/mtx/1", "/mtx/3"});
  ASSERT_TRUE(muted) << muted.error().Message();
  ASSERT_EQ(muted->size(), 1u);
  EXPECT_EQ((*muted)[0].Name, "Lobby");
  auto open = RoomAlerts(svc_, {"/mtx/3"});
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->empty());

  Service bare;  // its rooms view can't be read
  auto none = RoomAlerts(bare, {});
  ASSERT_TRUE(none) << "no paths: the rooms are not read";
  EXPECT_TRUE(none->empty());
  auto failed = RoomAlerts(bare, {"/mtx/1"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "rooms need the state cache and the assistant (both on by default)");
}

// label takes the console's name first, then the name of the input patched to the channel (channel
// 4 is on A 4, named "Snare"), then the kind and number. namedLabel puts the band's name after the
// console's own name but ahead of the input's, so channel 4 becomes "Snare top" while channel 2
// stays "KICK IN". An empty band name counts as none.
TEST(GoLabels, KindWordsAndBandNames) {
  const auto m = goModel({{"/ch/2/name", string("KICK IN")}, {"/ch/4/in/conn/grp", string("A")},
                          {"/ch/4/in/conn/in", string("4")}, {"/io/in/A/4/name", string("Snare")}});
  struct Case {
    string path;
    string label;
    string named;
  };
  const std::map<string, string> names = {{"/ch/1", "Kick"}, {"/ch/2", "Bass"}, {"/ch/4", "Snare top"},
                                          {"/ch/7", ""}, {"/bus/03", "Odd"}};
  const std::vector<Case> cases = {
      {"/ch/1", "ch1", "Kick"},
      {"/ch/2", "KICK IN", "KICK IN"},
      {"/ch/4", "Snare", "Snare top"},
      {"/ch/7", "ch7", "ch7"},
      {"/bus/03", "Bus 03", "Bus 03"},
      {"/mtx/9", "Mix 9", "Mix 9"},
      {"/dca/20", "DCA 20", "DCA 20"},
      {"/main/7", "Main 7", "Main 7"},
      {"/fx/1", "/fx/1", "/fx/1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label(m, c.path), c.label) << c.path;
    EXPECT_EQ(namedLabel(m, names, c.path), c.named) << c.path;
  }

  band::File f;
  f.Musicians = {{.Name = "Ana", .Sources = {{.Name = "Vox", .Channel = 3}, {.Name = "", .Channel = 4},
                                             {.Name = "Spare", .Channel = 0}}},
                 {.Name = "Ben", .Sources = {{.Name = "Gtr", .Channel = 3}}}};
  f.Playback = band::Playback{.Sources = {{.Name = "Tracks", .Channel = 20}}};
  // When two sources share a channel the later one wins, so channel 3 is "Gtr" and not "Vox". The
  // source without a name and the one on channel 0 are left out, and playback sources are taken in
  // too.
  EXPECT_EQ(channelNames(&f), (std::map<string, string>{{"/ch/3", "Gtr"}, {"/ch/20", "Tracks"}}));
  EXPECT_TRUE(channelNames(nullptr).empty());
}

// The strips are searched in one fixed order, 8 auxes and then 40 channels, which makes 48 and
// puts channel 1 at index 8. The first one named "house" in any case wins. It has to be the whole
// name, so "House music" doesn't count, and buses aren't searched.
TEST(GoLabels, TheHouseStrip) {
  EXPECT_EQ(stripPaths().size(), 48u);
  EXPECT_EQ(stripPaths().front(), "/aux/1");
  EXPECT_EQ(stripPaths()[8], "/ch/1");
  EXPECT_EQ(stripPaths().back(), "/ch/40");
  struct Case {
    Pairs values;
    string house;
  };
  const std::vector<Case> cases = {
      {{{"/aux/2/name", string("house")}, {"/ch/10/name", string("HOUSE")}}, "/aux/2"},
      {{{"/ch/10/name", string("House")}}, "/ch/10"},
      {{{"/ch/10/name", string("House music")}, {"/bus/1/name", string("HOUSE")}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HouseStrip(*goModel(c.values).Values), c.house) << c.house;
}

}  // namespace
}  // namespace tovanel::stage
