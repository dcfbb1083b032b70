// The GO planner on small value maps and on a console read into the state cache:
// the planner's comparisons, finishing a plan, the time points' actions,
// the cue targets, the Go panel's channels and the room alerts; a cue as
// one plan, with the song's lead boosted and the other vocals ducked.

#include "internal/stage/goplan/goplan.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/locks/locks.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/goplan/goplan_test_fixtures.h"
#include "internal/stage/service.h"

namespace tovanel::stage::goplan {
namespace {

using std::string;
using Strings = std::vector<string>;
using Pairs = std::vector<std::pair<string, assistant::Value>>;

// Builds the console a test plans on from the paths it names. A path left out stays unreported,
// which the planner doesn't take for 0: a wanted 0.0 is held where the console has 0.0, and is a
// change where the path is missing.
assistant::Model goModel(const Pairs& values) {
  assistant::Values v;
  for (const auto& [path, value] : values) v.Set(path, value);
  return assistant::Build(std::move(v));
}

// The order of the changes is kept, so comparing this with a list checks the order the plan sends
// in as well as what it sends. The values are dropped here; valueOf reads those.
Strings paths(const std::vector<assistant::SetRequest>& changes) {
  Strings out;
  for (const auto& c : changes) out.push_back(c.Path);
  return out;
}

// Without a stage to name them, a strip is said by its place and a macro
// by its name; anything else stays as written.
TEST(CueNamer, StripsByTheirPlaceMacrosByName) {
  // The macro namer gives empty text for an id it doesn't know, and the text then stays as
  // written. A strip needs a number right after its kind and nothing behind it: /ch/5 becomes
  // "channel 5", while /ch/x, /ch/ and /ch/5/fdr come back unchanged.
  const auto names = CueNamer(nullptr, [](std::string_view id) { return id == "m2" ? std::string("Walk-in") : ""; });
  struct Case {
    std::string text, want;
  } cases[] = {
      {"/ch/5", "channel 5"}, {"/main/1", "main 1"}, {"/mtx/3", "matrix 3"}, {"/dca/2", "DCA 2"},
      {"/aux/8", "aux 8"},    {"m2", "Walk-in"},    {"/ch/x", "/ch/x"},     {"/fx/1", "/fx/1"},
      {"/ch/", "/ch/"},       {"/ch/5/fdr", "/ch/5/fdr"},
  };
  for (const Case& c : cases) EXPECT_EQ(names(c.text), c.want) << c.text;
}

// A wanted value turns into a request when the console doesn't hold it yet, and "holds" is looser
// than equality: types may differ, names match in any case, and small differences of level count
// as none. Were this stricter, a plan would send values the console already has and list them as
// changes.
TEST(GoPlanner, WhatCountsAsHeld) {
  struct Case {
    string name;
    assistant::Value console;  // monostate: the console never reported the path
    osc::Value wanted;
    bool requested;
  };
  // For levels, 0.04 dB off counts as held and 0.05 or 0.06 gives a request. Text is read as a
  // number where a number is wanted: "-oo" reads as -144 and so is held, while "loud" reads as no
  // number and so is a change.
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
    // Monostate is not stored as a value: the path is left out of the map altogether, so the last
    // case tests a missing path and not an empty value.
    if (!std::holds_alternative<std::monostate>(c.console)) values.push_back({"/ch/1/fdr", c.console});
    const auto m = goModel(values);
    levels::Planner p = levels::newPlanner(m);
    p.set("/ch/1/fdr", c.wanted);
    EXPECT_EQ(p.requests().size(), c.requested ? 1u : 0u) << c.name;
  }
}

// values() gives the console as it would stand after the plan. Wanted switches and integers come
// out as doubles, as the console's own numbers are held here, so code that reads the result needs
// to look for one number type.
TEST(GoPlanner, ValuesLayWantedOverTheConsole) {
  const auto m = goModel({{"/ch/1/fdr", -3.0}, {"/ch/2/name", string("Keys")}});
  levels::Planner p = levels::newPlanner(m);
  p.set("/ch/1/fdr", int32_t{-6});
  p.set("/ch/3/mute", true);
  // Channel 4's mute was never reported, so wanting it off still has to show up as 0.0 and not as
  // a missing path.
  p.set("/ch/4/mute", false);
  p.set("/ch/2/name", string("Piano"));
  const assistant::Values v = p.values();
  EXPECT_EQ(std::get<double>(*v.Find("/ch/1/fdr")), -6.0) << "an integer as a float";
  EXPECT_EQ(std::get<double>(*v.Find("/ch/3/mute")), 1.0);
  EXPECT_EQ(std::get<double>(*v.Find("/ch/4/mute")), 0.0);
  EXPECT_EQ(v.Str("/ch/2/name"), "Piano");
  // The wanted values are laid over a copy. The model keeps what the console said, so before and
  // after can be compared from the same planner.
  EXPECT_EQ(m.Values->Str("/ch/2/name"), "Keys");
}

// finish turns what the planner wants into the plan's changes, its lines and its before-and-after
// levels. Changes follow the order in which they were asked for, not the order of the paths: main
// 2 is muted first here and stays ahead of main 1.
TEST(GoFinish, LinesAndLevels) {
  const auto m = goModel({{"/main/1/mute", 1.0}, {"/main/2/mute", 1.0}, {"/ch/5/mute", 1.0},
                          {"/mtx/4/name", string("Cry room")}, {"/mtx/4/mute", 0.0}, {"/mtx/4/fdr", -5.0},
                          {"/ch/2/name", string("Lead")}, {"/ch/2/main/1/on", 1.0}, {"/ch/2/fdr", -10.0}});
  levels::Planner p = levels::newPlanner(m);
  p.mute(*m.StripAt("/main/2"), false);
  p.mute(*m.StripAt("/main/1"), false);
  p.mute(*m.StripAt("/ch/5"), false);
  p.mute(*m.StripAt("/mtx/4"), true);
  p.set("/fx/1/mute", 1.0);  // no strip: no line
  // A fader move is sent but gets no line, since the lines here tell of mutes. It shows up among
  // the levels instead, because channel 2 is passed to finish below.
  p.set("/ch/2/fdr", 0.0);
  Service svc;  // no lock store: every change is kept
  GoPlan plan;
  // The first list is worded as outputs, the second as channels in the mains they reach, and
  // outputs come first. Main 1 and channel 5 are changed too but stand in neither list, so they
  // get a line and no level. Main 2 has no fader value here and is worded as if it stood at 0 dB.
  finish(svc, plan, p, {"/mtx/4", "/mtx/4", "/main/2"}, {"/ch/2"});
  EXPECT_EQ(paths(plan.Changes),
            (Strings{"/main/2/mute", "/main/1/mute", "/ch/5/mute", "/mtx/4/mute", "/fx/1/mute", "/ch/2/fdr"}));
  EXPECT_EQ(plan.Lines, (Strings{"Main 2 unmuted", "Main mix unmuted", "Channel 5 unmuted", "Cry room muted"}));
  ASSERT_EQ(plan.Levels.size(), 4u) << "a path listed twice is worded twice";
  EXPECT_EQ(plan.Levels[0], (levels::LevelChange{.What = "Cry room", .Before = "on at -5.0 dB", .After = "muted"}));
  EXPECT_EQ(plan.Levels[1], plan.Levels[0]);
  EXPECT_EQ(plan.Levels[2], (levels::LevelChange{.What = "Main 2", .Before = "muted", .After = "on at +0.0 dB"}));
  // A channel's level is worded per main it feeds. Going from -10 to 0 dB gives a delta of +10.0.
  EXPECT_EQ(plan.Levels[3].What, "Lead in main1");
  EXPECT_EQ(plan.Levels[3].Before, "-10.0 dB");
  EXPECT_EQ(plan.Levels[3].After, "+0.0 dB");
  EXPECT_EQ(plan.Levels[3].Delta, 10.0);
  EXPECT_TRUE(plan.Skipped.empty());
}

// The channel's switch to main 1 was never reported, which counts as off. Before is then silence,
// taken as -144 dB, and after is -20.04: the delta is -20.04 + 144 = 123.96, rounded to 124.0,
// while the words round to -20.0 dB.
TEST(GoFinish, AChannelThatStartsReaching) {
  const auto m = goModel({{"/ch/3/name", string("Pad")}, {"/ch/3/fdr", -20.04}});
  levels::Planner p = levels::newPlanner(m);
  p.set("/ch/3/main/1/on", 1.0);
  GoPlan plan;
  finish(Service(), plan, p, {}, {"/ch/3"});
  ASSERT_EQ(plan.Levels.size(), 1u);
  EXPECT_EQ(plan.Levels[0].Before, "off (-\u221e)");
  EXPECT_EQ(plan.Levels[0].After, "-20.0 dB");
  EXPECT_EQ(plan.Levels[0].Delta, 124.0) << "the level after plus 144, to 0.1";
}

// How an output is worded from its mute and fader. Muted wins over any level, and a mute that was
// never reported counts as open.
TEST(GoFinish, OutputStates) {
  struct Case {
    Pairs values;
    string words;
  };
  // The test for "all the way down" is made on the unrounded level, at -144 or below. At -143.96
  // it fails, and the level then rounds to -144.0 and is written as off. Rounding -0.04 gives +0.0
  // without a minus sign, and 2.25 goes up to +2.3.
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

// The first four lists are written even when empty, so a reader of the JSON can rely on them being
// arrays. The other fields shown here appear once they are set.
TEST(GoFinish, AnEmptyPlanInJSON) {
  const auto m = goModel({});
  levels::Planner p = levels::newPlanner(m);
  GoPlan plan;
  // The ducking record is part of the plan but not of its JSON: this entry is missing from the
  // text below.
  plan.Ducked["/ch/2/fdr"] = -3;
  finish(Service(), plan, p, {}, {});
  EXPECT_EQ(base::Json(plan).dump(), R"({"words":[],"lines":[],"changes":[],"levels":[]})");
  plan.OpenPanel = true;
  plan.Rooms = {"/mtx/1"};
  // A macro asked for twice is to run twice, so the list keeps repeats.
  plan.Cues = {"m4", "m4"};
  plan.Track = 3;
  EXPECT_EQ(base::Json(plan).dump(),
            R"({"words":[],"lines":[],"changes":[],"levels":[],"rooms":["/mtx/1"],"open_panel":true,)"
            R"("cues":["m4","m4"],"track":3})");
}

// Names are put in mid-sentence form: a leading capital is lowered, as in "Cry room" to "cry
// room", also for a letter outside ASCII. A name all in capitals stays as it is, since lowering
// its first letter would give "fOYER".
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

// Which rooms an action means. Without a target, outputs whose names speak of the choir, the
// stage, foldback or wedges are left out, in whatever case they are written, so opening the rooms
// doesn't open the performers' own outputs.
TEST(GoRooms, WhichRooms) {
  rooms::RoomsView view;
  for (auto [path, name] : std::vector<std::pair<string, string>>{{"/mtx/1", "Lobby"},
                                                                  {"/mtx/2", "CHOIR loft"},
                                                                  {"/mtx/3", "Stage left"},
                                                                  {"/mtx/4", "Foldback"},
                                                                  {"/mtx/5", "Cry room"},
                                                                  {"/bus/9", "Wedges"}}) {
    view.Rooms.push_back({.Path = path, .Name = name});
  }
  auto of = [](const std::vector<rooms::Room>& rooms) {
    Strings out;
    for (const rooms::Room& r : rooms) out.push_back(r.Path);
    return out;
  };
  EXPECT_EQ(of(goRooms(view, "", false)), (Strings{"/mtx/1", "/mtx/5"}));
  EXPECT_EQ(of(goRooms(view, " , ,", false)), (Strings{"/mtx/1", "/mtx/5"})) << "only commas is no target";
  EXPECT_EQ(of(goRooms(view, "/mtx/5, /mtx/3", false)), (Strings{"/mtx/3", "/mtx/5"})) << "in the view's order";
  EXPECT_TRUE(goRooms(view, "Lobby", false).empty()) << "names are not matched";
  // The last argument asks for every room: the target is then ignored and the filter on names is
  // off, so all six come back.
  EXPECT_EQ(of(goRooms(view, "Lobby", true)).size(), 6u);
}

// RoomsOnce reads the rooms when first asked and keeps the view for the actions after it. A
// failure isn't kept: the next call reads again.
TEST(GoRooms, ReadOnceUntilAViewCame) {
  int reads = 0;
  RoomsOnce rooms([&]() -> base::Result<rooms::RoomsView> {
    if (++reads == 1) return std::unexpected(base::NewError("not yet"));
    return rooms::RoomsView{.Rooms = {{.Path = "/mtx/1", .Name = "Lobby"}}};
  });
  auto first = rooms();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "not yet");
  // The first of these calls makes the second read, which succeeds. The other two are answered
  // from the kept view, so the count stays at 2.
  for (int i = 0; i < 3; ++i) {
    auto got = rooms();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->Rooms.size(), 1u);
  }
  EXPECT_EQ(reads, 2);

  const auto m = goModel({});
  levels::Planner p = levels::newPlanner(m);
  GoPlan plan;
  Strings outputs;
  RoomsOnce failing([] { return base::Result<rooms::RoomsView>(std::unexpected(base::NewError("no rooms"))); });
  // These kinds need to know the rooms, so a failed read comes back as the action's error. The
  // kinds in the next loop go through with the same failing reader, which shows that they don't
  // ask for the rooms.
  for (const char* kind : {"rooms-unmute", "rooms-mute", "shutdown"}) {
    EXPECT_EQ(planAction(p, plan, {.Kind = kind}, failing, outputs, nullptr).Message(), "no rooms") << kind;
  }
  // Kinds are compared exactly. "Shutdown" with a capital is an unknown kind like "dance", and an
  // unknown kind is passed over without an error.
  for (const char* kind : {"open-go-panel", "cue", "mains-unmute", "Shutdown", "dance"}) {
    EXPECT_FALSE(planAction(p, plan, {.Kind = kind}, failing, outputs, nullptr)) << kind;
  }
}

// A main counts as in use when a channel feeds it or when it has a name. Main 2 has neither and is
// left muted. Main 3 is named and open already, so the words mention it and no change is made for
// it.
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
  // Empty text means the namer doesn't know the macro. The words then fall back to its id, as they
  // do without a namer.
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
    levels::Planner p = levels::newPlanner(m);
    GoPlan plan;
    Strings outputs;
    RoomsOnce rooms([] { return base::Result<rooms::RoomsView>(rooms::RoomsView{}); });
    // An empty error is success, also for the unknown kind: it leaves the plan without words,
    // changes or macros.
    ASSERT_FALSE(planAction(p, plan, c.action, rooms, outputs, c.names)) << c.name;
    finish(Service(), plan, p, outputs, {});
    EXPECT_EQ(plan.Words, c.words) << c.name;
    EXPECT_EQ(paths(plan.Changes), c.changes) << c.name;
    EXPECT_EQ(plan.Cues, c.cues) << c.name;
  }
  // With no main in use the words drop the list in brackets, and the planner is left without a
  // single wanted path.
  const auto none = goModel({});
  levels::Planner p = levels::newPlanner(none);
  GoPlan plan;
  Strings outputs;
  RoomsOnce rooms([] { return base::Result<rooms::RoomsView>(rooms::RoomsView{}); });
  ASSERT_FALSE(planAction(p, plan, {.Kind = "mains-unmute"}, rooms, outputs, nullptr));
  EXPECT_EQ(plan.Words, (Strings{"unmute the mains"}));
  EXPECT_TRUE(p.order.empty());
}

// The players are written with their channels out of order (9 and 3, then 1 and 4, then 5), so the
// tests can tell the file's order from the console's. One player has a single source, which
// matters for the groups.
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

// Plans on a state cache filled by hand: Put stands in for what the console reported and Use sets
// the band file. Nothing is sent to a console; the tests look at the plan itself.
class GoLiveTest : public stage_test::CacheServiceTest {
 protected:
  GoLiveTest() : CacheServiceTest("golive") {}
  // Each call puts a new store in place of the one before, so one target at a time can be locked
  // this way.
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
  // Plans without a macro namer, so a macro would be said by its id.
  base::Result<GoPlan> Plan(std::vector<serviceplan::Action> actions) { return PlanActions(svc_, actions, nullptr); }
};

// The choir's matrix is muted like the other two but left out because of its name, both from the
// changes and from Rooms, the list of what this step opened. Opening the panel adds no words and
// no change; it just sets a flag.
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
  EXPECT_EQ(plan->Levels[0], (levels::LevelChange{.What = "Lobby", .Before = "muted", .After = "on at -6.0 dB"}));
}

// Several actions share one plan, and for a path wanted twice the later action decides. Rooms and
// the words are collected as each action goes by, so they can name a room whose mute doesn't
// change in the end.
TEST_F(GoLiveTest, RoomsByTargetAndNone) {
  PutRooms();
  struct Case {
    string name;
    std::vector<serviceplan::Action> actions;
    Strings words;
    Strings changes;
    Strings rooms;
  };
  // Said when an action finds no room to act on. The plan still succeeds, with these words and no
  // change.
  const string none = " the rooms (there are none yet: name them on the Rooms page)";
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
  // The state the table counts on: only the choir and main 1 are open. That is why unmuting
  // matrices 3 and 2 changes just /mtx/3, and why the shutdown has just /mtx/2 and /main/1 left to
  // mute.
  Put("/mtx/2/mute", 0.0);  // the choir is open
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
  // The lines and levels leave out what is muted already, so they hold two outputs although the
  // shutdown covers all three rooms.
  EXPECT_EQ(off->Lines, (Strings{"Choir muted", "Main mix muted"}));
  ASSERT_EQ(off->Levels.size(), 2u) << "the lobby and the cry room are muted already";
  EXPECT_EQ(off->Levels[0].What, "Choir");
  EXPECT_EQ(off->Levels[1], (levels::LevelChange{.What = "Main mix", .Before = "on at +0.0 dB", .After = "muted"}));
}

// Rooms follows what was asked for and not what is sent: the lobby is open already and the cry
// room is locked, yet both are listed. The lock takes the change and its line out of the plan and
// adds a sentence to Skipped.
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
  ASSERT_EQ(plan->Levels.size(), 1u) << "the after-state holds every wanted value";
  EXPECT_EQ(plan->Levels[0], (levels::LevelChange{.What = "Cry room", .Before = "muted", .After = "on at -6.0 dB"}));

  // The same sentence from two lock checks stays once.
  const auto model = svc_.Assistant->SharedModel()->Shared();
  levels::Planner p = levels::newPlanner(*model);
  p.mute(*model->StripAt("/mtx/3"), false);
  // Starts with the sentence of the plan above. finish runs into the same lock and would add the
  // same words, and the list must still hold them once.
  GoPlan again{.Skipped = plan->Skipped};
  finish(svc_, again, p, {}, {});
  EXPECT_EQ(again.Skipped, plan->Skipped);
}

// Opening the panel needs nothing from the console, and an empty list of actions needs even less,
// but the check for the cache comes before the actions are looked at, so both are refused.
TEST_F(GoLiveTest, RefusedWithoutTheCache) {
  Service bare;
  auto plan = PlanActions(bare, {{.Kind = "open-go-panel"}}, nullptr);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().Message(), "Go Live needs the state cache and the assistant (both on by default)");
  change_->Cache = nullptr;
  EXPECT_FALSE(Plan({}));
}

// A strip becomes a target when something speaks for it: a name on the console, a source in the
// band file, or, for a bus or a main, a channel that feeds it. Channels 3 and 4 are listed from
// the band file alone, and bus 3 because channel 5 sends to it.
TEST_F(GoLiveTest, CueTargets) {
  Use(kGoBand);
  // Below the bottom of the scale: the fader is given as -144.0 in the JSON further down.
  Put("/ch/1/fdr", -200.0);
  Put("/ch/1/main/1/on", 1.0);
  Put("/ch/9/name", string("ANA"));
  Put("/ch/5/send/3/on", 1.0);
  Put("/ch/12/fdr", 3.04);
  Put("/ch/12/name", string("Pastor"));
  // Two strips are called house, in different case. The aux strips are searched before the
  // channels, so aux 2 is the house strip and channel 10 is an ordinary source.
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
  // The indexes follow the list above: 0 is channel 1, 4 is channel 9, 5 is channel 10, 6 is
  // channel 12, 7 is aux 2, 9 is main 1 and 10 is matrix 3. Flags that are false are left out,
  // apart from "muted".
  EXPECT_EQ(j[0].dump(), R"({"path":"/ch/1","label":"Kick","kind":"source","muted":false,"fader_db":-144.0,)"
                         R"("player":"Ben Cole"})");
  EXPECT_EQ(j[4]["vocal"], true);
  EXPECT_EQ(j[4]["player"], "Ana Reyes");
  // 3.04 is rounded to a tenth.
  EXPECT_EQ(j[6]["fader_db"], 3.0);
  EXPECT_EQ(j[7]["house"], true) << "the aux before the channel";
  EXPECT_FALSE(j[5].contains("house"));
  EXPECT_EQ(j[9]["main"], true);
  EXPECT_EQ(j[10]["room"], true);

  // The band's groups keep the order of the band file, so channel 9 stands before channel 3. A
  // player gets a group when they have more than one channel: the singer with channel 5 alone has
  // none, since it would repeat a single target. The id is made from the name in lower case.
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

// A named channel is a target without a band file. The band groups need the file, and the rooms
// and mains groups are left out when there is nothing to put in them.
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

// Vocals are put first whatever their channel number, the rest follow by number. Channel 9 has no
// name on the console and is listed by its name in the band file.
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

// From the paths a step opened, the rooms that are muted now. An open room raises no alert, so
// asking for matrix 3 alone gives an empty list and not an error.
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

// Two ways to name a strip. label takes the console's name for the strip, then the name of the
// input patched to it, then a word and a number. namedLabel puts the band file's name between the
// first two.
TEST(GoLabels, KindWordsAndBandNames) {
  // Channel 4 has no name itself but is patched to input 4 of group A, which is called Snare.
  const auto m = goModel({{"/ch/2/name", string("KICK IN")}, {"/ch/4/in/conn/grp", string("A")},
                          {"/ch/4/in/conn/in", string("4")}, {"/io/in/A/4/name", string("Snare")}});
  struct Case {
    string path;
    string label;
    string named;
  };
  const std::map<string, string> names = {{"/ch/1", "Kick"}, {"/ch/2", "Bass"}, {"/ch/4", "Snare top"},
                                          {"/ch/7", ""}, {"/bus/03", "Odd"}};
  // Channel 4 shows the order: "Snare" from its input, "Snare top" once the band's name is there.
  // An empty band name counts as none. /bus/03 is in the map and still gets its plain words, and a
  // path of an unknown kind is returned as it is.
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
  // Channel 3 is used by two players, and the later one in the file gives the name. A source
  // without a name or on channel 0 is left out, and the playback's sources are added to the
  // players'.
  f.Musicians = {{.Name = "Ana", .Sources = {{.Name = "Vox", .Channel = 3}, {.Name = "", .Channel = 4},
                                             {.Name = "Spare", .Channel = 0}}},
                 {.Name = "Ben", .Sources = {{.Name = "Gtr", .Channel = 3}}}};
  f.Playback = band::Playback{.Sources = {{.Name = "Tracks", .Channel = 20}}};
  EXPECT_EQ(channelNames(&f), (std::map<string, string>{{"/ch/3", "Gtr"}, {"/ch/20", "Tracks"}}));
  EXPECT_TRUE(channelNames(nullptr).empty());
}

// The order of the strips decides which one is the house strip: the 8 aux come first, then the 40
// channels, 48 in all, so index 8 is channel 1.
TEST(GoLabels, TheHouseStrip) {
  EXPECT_EQ(stripPaths().size(), 48u);
  EXPECT_EQ(stripPaths().front(), "/aux/1");
  EXPECT_EQ(stripPaths()[8], "/ch/1");
  EXPECT_EQ(stripPaths().back(), "/ch/40");
  struct Case {
    Pairs values;
    string house;
  };
  // The whole name has to be "house", in any case, so "House music" doesn't count, and a bus isn't
  // searched even with the right name. No house strip is given as empty text.
  const std::vector<Case> cases = {
      {{{"/aux/2/name", string("house")}, {"/ch/10/name", string("HOUSE")}}, "/aux/2"},
      {{{"/ch/10/name", string("House")}}, "/ch/10"},
      {{{"/ch/10/name", string("House music")}, {"/bus/1/name", string("HOUSE")}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HouseStrip(*goModel(c.values).Values), c.house) << c.house;
}

// ---- A cue as one plan ----

// Three singers on channels 1 to 3, each on main 1 ("PA") and post-fader
// in Ben's in-ears (matrix 4), with a flat standard EQ; Alto on the boost
// bus (bus 4). Keys (channel 5, muted) and Piano (channel 6, open) on
// main 1; the speakers' mics on channels 10 to 13 (13 muted); the house
// strip on aux 1, muted.
class CueTest : public stage_test::CacheServiceTest {
 protected:
  // The in-ears take the singers after their faders, so moving a fader moves the monitor mix as
  // well. That is why ducking works on the level to main 1, and the tests that touch a fader
  // expect a refusal.
  CueTest() : CacheServiceTest("golive-cue") {
    Use(golive_test::kSingers);
    const Strings singers = {"Anna", "Alto", "Tenor"};
    for (int n = 1; n <= 3; ++n) {
      const string at = fmt::format("/ch/{}", n);
      Put(at + "/name", singers[n - 1]);
      Put(at + "/fdr", 0.0);
      Put(at + "/mute", 0.0);
      Put(at + "/main/1/on", 1.0);
      Put(at + "/main/1/lvl", 0.0);
      Put(at + "/send/MX4/on", 1.0);
      Put(at + "/send/MX4/lvl", -6.0);
      // Alto is the singer on the boost bus at the start, so a new lead has to switch Alto off as
      // well as itself on.
      Put(at + "/send/4/on", n == 2 ? 1.0 : 0.0);
      Put(at + "/send/4/lvl", 0.0);
      FlatEQ(at, true);
    }
    Put("/bus/4/name", string("LEAD BOOST"));
    Put("/bus/4/fdr", 0.0);
    Put("/mtx/4/name", string("Ben IEM"));
    Put("/mtx/4/fdr", 0.0);
    Put("/main/1/name", string("PA"));
    Put("/main/1/fdr", 0.0);
    Put("/main/1/mute", 0.0);
    const std::vector<std::tuple<int, string, double>> others = {
        {5, "Keys", 1.0}, {6, "Piano", 0.0}, {10, "Pastor mic", 0.0}, {11, "Host mic", 0.0}, {12, "Guitar", 0.0},
        {13, "Spare mic", 1.0}};
    for (const auto& [n, name, muted] : others) {
      const string at = fmt::format("/ch/{}", n);
      Put(at + "/name", name);
      Put(at + "/mute", muted);
      Put(at + "/fdr", -10.0);
      Put(at + "/main/1/on", 1.0);
    }
    Put("/aux/1/name", string("HOUSE"));
    Put("/aux/1/mute", 1.0);
    // Well above -60 dB, where the planner would raise it: a cue that starts house music on the
    // fixture as it stands needs the unmute alone.
    Put("/aux/1/fdr", -10.0);
  }
  // Gains of 0 leave all six bands free for the ducking cut. The 1000 Hz and the q of 1 are what
  // the tests expect to find recorded as the values to bring back.
  void FlatEQ(const string& at, bool on) {
    Put(at + "/eq/mdl", string("STD"));
    Put(at + "/eq/on", on ? 1.0 : 0.0);
    for (const char* b : {"l", "1", "2", "3", "4", "h"}) {
      Put(at + "/eq/" + b + "f", 1000.0);
      Put(at + "/eq/" + b + "q", 1.0);
      Put(at + "/eq/" + b + "g", 0.0);
    }
  }
  // With no options and no state, the cue is planned as if no button, lead or ducking came before
  // it.
  base::Result<GoPlan> Cue(const cues::Changes& c, const CueOptions& o = {},
                           const golive::live::ServiceState& st = {}) {
    return PlanCue(svc_, c, o, st);
  }
  // The three speaker buttons' panel: the pastor's, the host's (sharing the
  // pastor's mic and listing a muted one) and a song's.
  static std::vector<serviceplan::Button> Panel() {
    // The host's list starts with channel 11 and then repeats the pastor's 10. The tests rely on
    // that order, since the other buttons' mics are muted in the order the panel lists them.
    return {{.ID = "pastor", .Label = "Pastor", .Kind = "speaker", .Changes = {.Unmute = {"/ch/10"}}},
            {.ID = "host", .Label = "Host", .Kind = "speaker", .Changes = {.Unmute = {"/ch/11", "/ch/10", "/ch/13"}}},
            {.ID = "song", .Label = "Song", .Kind = "song", .Changes = {.Unmute = {"/ch/12"}}}};
  }
};

// Fails the test when the path is missing or holds no number, so the 0 returned then can't pass
// for a real value of 0. A number may come as a double or as either integer type.
double valueOf(const GoPlan& plan, const string& path) {
  for (const auto& c : plan.Changes) {
    if (c.Path != path) continue;
    if (auto* d = std::get_if<double>(&c.Value)) return *d;
    if (auto* i = std::get_if<int64_t>(&c.Value)) return static_cast<double>(*i);
    if (auto* i = std::get_if<int32_t>(&c.Value)) return *i;
    ADD_FAILURE() << path << " is not a number";
    return 0;
  }
  ADD_FAILURE() << path << " is not among the changes";
  return 0;
}

// Even a cue that asks for nothing must hand on the lead and the ducking record. The next cue
// plans from them, and a record lost here would leave the other vocals down with nothing to bring
// them back by.
TEST_F(CueTest, AnEmptyRecordCarriesTheStateOver) {
  const golive::live::ServiceState st{.Lead = "/ch/1",
                                      .Ducked = {{"/ch/2/main/1/lvl", 0}, {"/ch/2/eq/3g", 0}, {"/bus/3/fdr", -2}}};
  const base::Result<GoPlan> got = Cue({}, {}, st);
  ASSERT_TRUE(got) << got.error().Message();
  const base::Json j = *got;
  for (const char* list : {"words", "lines", "changes", "levels"}) EXPECT_EQ(j[list], base::Json::array()) << list;
  EXPECT_EQ(got->Ducked, st.Ducked);
  EXPECT_EQ(got->Lead, "/ch/1");
  EXPECT_TRUE(got->Monitors.empty()) << "no monitor check runs";
}

// The words follow what the cue asks for and the changes what the console lacks: main 1 is open,
// so "unmute Keys and PA" sends the one mute. -144 is worded as off, while -143.9 is still given
// as a level.
TEST_F(CueTest, UnmuteMuteAndLevels) {
  struct Case {
    string name;
    cues::Changes changes;
    Strings words;
    Strings changed;
  };
  const std::vector<Case> cases = {
      {"a channel and a main unmuted", {.Unmute = {"/ch/5", "/main/1"}}, {"unmute Keys and PA"}, {"/ch/5/mute"}},
      {"silence", {.Levels = {{"/ch/5", -144}}}, {"Keys at off (-\u221e)"}, {"/ch/5/fdr"}},
      {"just above silence", {.Levels = {{"/ch/5", -143.9}}}, {"Keys at -143.9 dB"}, {"/ch/5/fdr"}},
      {"0 dB", {.Levels = {{"/ch/5", 0}}}, {"Keys at +0.0 dB"}, {"/ch/5/fdr"}},
      {"two levels", {.Levels = {{"/ch/5", -5}, {"/main/1", -144}}}, {"Keys at -5.0 dB and PA at off (-\u221e)"},
       {"/ch/5/fdr", "/main/1/fdr"}},
      {"unmuted and muted: the later wins at the first place", {.Unmute = {"/ch/6", "/ch/5"}, .Mute = {"/ch/6"}},
       {"unmute Piano and Keys", "mute Piano"}, {"/ch/6/mute", "/ch/5/mute"}},
  };
  for (const Case& c : cases) {
    const base::Result<GoPlan> got = Cue(c.changes);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->Words, c.words) << c.name;
    EXPECT_EQ(paths(got->Changes), c.changed) << c.name;
  }
  // Piano was open, and the cue asks to unmute and then to mute it. The path keeps the place of
  // the first request and takes the value of the second, so it stands before Keys and ends muted.
  EXPECT_EQ(valueOf(*Cue(cases.back().changes), "/ch/6/mute"), 1.0);

  // The first case again with the main muted: now both are changes.
  Put("/main/1/mute", 1.0);
  const base::Result<GoPlan> both = Cue(cases[0].changes);
  ASSERT_TRUE(both);
  EXPECT_EQ(paths(both->Changes), (Strings{"/ch/5/mute", "/main/1/mute"}));
  ASSERT_GE(both->Levels.size(), 2u);
  EXPECT_EQ(both->Levels[0], (levels::LevelChange{.What = "PA", .Before = "muted", .After = "on at +0.0 dB"}))
      << "the main is worded as an output, before the channels";
  EXPECT_TRUE(both->Levels[1].What.starts_with("Keys")) << both->Levels[1].What;
}

// Text order puts /ch/10 before /ch/2, because '1' sorts before '2'. Alto is asked for twice, by
// the unmute and by the level, and must be worded once.
TEST_F(CueTest, ChannelsReachFinishSortedAsText) {
  Put("/ch/10/mute", 1.0);
  const base::Result<GoPlan> got = Cue({.Unmute = {"/ch/2", "/ch/10"}, .Levels = {{"/ch/2", -6}}});
  ASSERT_TRUE(got) << got.error().Message();
  Strings whats;
  // Keeps the strip's name and cuts off the main it is heard in. Without " in " the whole text
  // stays.
  for (const levels::LevelChange& l : got->Levels) whats.push_back(l.What.substr(0, l.What.find(" in ")));
  EXPECT_EQ(whats, (Strings{"Pastor mic", "Alto"})) << "/ch/10 before /ch/2, each once";
}

// A speaker's button mutes the open mics of the panel's other speaker buttons, so that one
// speaker's mics are open at a time. A mic this cue unmutes is spared, a song's mics are left
// alone, and channel 13 is muted already.
TEST_F(CueTest, SpeakerButtonsCloseTheOthers) {
  struct Case {
    string name;
    string kind, button;
    Strings unmute;
    Strings words;
    Strings changed;
  };
  // What spares a mic is the cue's own unmute list and not the button's entry on the panel. In the
  // third case the pastor's button opens nothing, so the host's list is muted in full, 11 and then
  // 10, though 10 is the pastor's mic too.
  const std::vector<Case> cases = {
      {"a button not on the panel with no mics", "speaker", "reader", {},
       {"no mics chosen for this button", "mute Pastor mic and Host mic"}, {"/ch/10/mute", "/ch/11/mute"}},
      {"the pastor's own mic stays open", "speaker", "pastor", {"/ch/10"},
       {"unmute Pastor mic", "mute Host mic"}, {"/ch/11/mute"}},
      {"its own label; a shared mic muted once, a muted one left", "speaker", "pastor", {},
       {"no mics chosen for Pastor", "mute Host mic and Pastor mic"}, {"/ch/11/mute", "/ch/10/mute"}},
      {"not a speaker's button", "song", "song", {"/ch/12"}, {"unmute Guitar"}, {}},
  };
  for (const Case& c : cases) {
    const base::Result<GoPlan> got =
        Cue({.Unmute = c.unmute}, {.Kind = c.kind, .ButtonID = c.button, .Panel = Panel()});
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->Words, c.words) << c.name;
    EXPECT_EQ(paths(got->Changes), c.changed) << c.name;
  }
}

// Starting house music unmutes the house strip and makes sure it can be heard: a fader below -60
// dB, or one that reads as no number, is set to -10 dB. At exactly -60.0 it is left where it is.
TEST_F(CueTest, HouseMusic) {
  const string noCard = "House music plays from SD card 2 of a WING-LIVE card, and this console doesn't have one";
  struct Case {
    string name;
    osc::Value fader;
    cues::Changes changes;
    bool noCard;
    Strings changed;
    string house;
    int64_t track;
    Strings words;
    Strings skipped;
  };
  // A track number alone is enough to start playing. "off" wins over a track: the plan's track
  // goes back to 0 and the strip isn't touched. Without a card nothing is planned for the house,
  // and the reason goes to Skipped while the rest of the cue could still run.
  const std::vector<Case> cases = {
      {"at -60.0 dB the fader stays", -60.0, {.House = "on"}, false, {"/aux/1/mute"}, "play", 0,
       {"start house music"}, {}},
      {"below -60 dB it comes up", -60.5, {.House = "on"}, false, {"/aux/1/mute", "/aux/1/fdr"}, "play", 0,
       {"start house music"}, {}},
      {"a fader that isn't a number comes up", string("loud"), {.House = "on"}, false, {"/aux/1/mute", "/aux/1/fdr"},
       "play", 0, {"start house music"}, {}},
      {"a track alone plays", -10.0, {.Track = 7}, false, {"/aux/1/mute"}, "play", 7,
       {"play track 7 on SD card 2 (house music)"}, {}},
      {"off with a track stops", -10.0, {.House = "off", .Track = 7}, false, {}, "stop", 0, {"stop house music"}, {}},
      {"no card", -10.0, {.House = "on"}, true, {}, "", 0, {}, {noCard}},
  };
  for (const Case& c : cases) {
    Put("/aux/1/fdr", c.fader);
    const base::Result<GoPlan> got = Cue(c.changes, {.NoHouseCard = c.noCard});
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(paths(got->Changes), c.changed) << c.name;
    EXPECT_EQ(got->House, c.house) << c.name;
    EXPECT_EQ(got->Track, c.track) << c.name;
    EXPECT_EQ(got->Words, c.words) << c.name;
    EXPECT_EQ(got->Skipped, c.skipped) << c.name;
    // Two changes mean the fader was raised, so its value is checked too.
    if (c.changed.size() == 2) {
      EXPECT_EQ(valueOf(*got, "/aux/1/fdr"), -10.0) << c.name;
    }
  }
  // With the aux renamed there is no house strip left to unmute. That is a note and not an error,
  // as with the missing card.
  Put("/aux/1/name", string("AUX"));
  const base::Result<GoPlan> none = Cue({.House = "on"});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Skipped, (Strings{"House music isn't set up on this console yet, so this cue can't play it"}));
  EXPECT_TRUE(none->House.empty());
}

// The words come in a fixed order whatever the order of the fields: Do is the last field and the
// first phrase. Macros follow the muting of the other speakers' mics, then house music, then the
// backup. A macro listed twice is said and run twice.
TEST_F(CueTest, PhrasesInTheirOrder) {
  const auto names = [](std::string_view id) { return id == "m1" ? string("Intro") : string(); };
  const base::Result<GoPlan> got = Cue({.Unmute = {"/ch/5"},
                                        .Mute = {"/ch/6"},
                                        .Levels = {{"/ch/5", -5}},
                                        .Macros = {"m1", "m1", "m2"},
                                        .House = "on",
                                        .Backup = true,
                                        .Do = {"mains-unmute"}},
                                       {.Kind = "speaker", .ButtonID = "reader", .Panel = Panel(), .MacroName = names});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Words, (Strings{"unmute the mains (PA)", "unmute Keys", "mute Piano", "Keys at -5.0 dB",
                                 "mute Pastor mic and Host mic", "run the macro Intro", "run the macro Intro",
                                 "run the macro m2", "start house music", "save a backup of the console"}));
  EXPECT_EQ(got->Cues, (Strings{"m1", "m1", "m2"}));
  EXPECT_TRUE(got->Backup);
  EXPECT_TRUE(got->Skipped.empty());
}

// When the ducking record is carried on, and when its values are put back and the record emptied.
// A plain cue carries it; a speaker's button or any word about the lead brings the vocals back.
TEST_F(CueTest, EarlierDuckingCarriedOrBroughtBack) {
  Put("/ch/7/name", string("Choir"));
  // Ducked by 4 dB from the -3 dB kept in the record, with a cut of 3 dB on band 3. Channel 7
  // isn't sent to the in-ears, so its fader can be brought back without a refusal.
  Put("/ch/7/fdr", -7.0);
  Put("/ch/7/eq/3g", -3.0);
  Put("/ch/7/main/1/on", 1.0);
  Put("/bus/3/fdr", -6.0);
  const std::map<string, double> seven = {{"/ch/7/fdr", -3}, {"/ch/7/eq/3g", 0}};
  struct Case {
    string name;
    CueOptions opts;
    cues::Changes changes;
    std::map<string, double> stored;
    Strings words;
    Strings changed;  // leading paths only
    string lead;
    std::map<string, double> ducked;
    bool checked;
  };
  const CueOptions speaker{.Kind = "speaker", .ButtonID = "reader"};
  // Values are put back in the order of the record's sorted paths, so eq/3g comes before fdr. The
  // monitor check and the phrase depend on a channel being brought back, so a record with a bus
  // alone restores it without either. With the shutdown the vocals are brought back but the asked
  // lead isn't taken up, and no lead remains.
  const std::vector<Case> cases = {
      {"a plain cue carries it over", {}, {}, {{"/ch/7/fdr", -3}, {"/ch/7/eq/3g", 0}, {"/bus/3/fdr", -2}}, {}, {},
       "/ch/1", {{"/ch/7/fdr", -3}, {"/ch/7/eq/3g", 0}, {"/bus/3/fdr", -2}}, false},
      {"a speaker's button brings it back", speaker, {}, seven,
       {"bring the other vocals back up", "no mics chosen for this button"}, {"/ch/7/eq/3g", "/ch/7/fdr"}, "/ch/1",
       {}, true},
      {"on a bus only: no channel, no check, no phrase", speaker, {}, {{"/bus/3/fdr", -2}},
       {"no mics chosen for this button"}, {"/bus/3/fdr"}, "/ch/1", {}, false},
      {"a lead of off clears the lead", {}, {.Lead = "off"}, seven, {"bring the other vocals back up"},
       {"/ch/7/eq/3g", "/ch/7/fdr"}, "", {}, true},
      {"a lead with the shutdown isn't switched", {}, {.Lead = "/ch/3", .Do = {"shutdown"}}, seven,
       {"bring the other vocals back up", "mute everything (the rooms and the mains)"}, {"/ch/7/eq/3g", "/ch/7/fdr"},
       "", {}, true},
  };
  for (const Case& c : cases) {
    const base::Result<GoPlan> got = Cue(c.changes, c.opts, {.Lead = "/ch/1", .Ducked = c.stored});
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    const GoPlan& plan = *got;
    EXPECT_EQ(plan.Words, c.words) << c.name;
    const Strings changed = paths(plan.Changes);
    // Guards the next line, which would otherwise read past the end of a shorter list. Only the
    // first paths are compared, because the shutdown's mutes come after them.
    ASSERT_GE(changed.size(), c.changed.size()) << c.name;
    EXPECT_EQ(Strings(changed.begin(), changed.begin() + c.changed.size()), c.changed) << c.name;
    // None of these cases makes someone lead, so the boost bus must stay as it is, even when the
    // lead is cleared.
    for (const string& p : changed) EXPECT_EQ(p.find("/send/4/"), string::npos) << c.name << ": " << p;
    EXPECT_EQ(plan.Lead, c.lead) << c.name;
    EXPECT_EQ(plan.Ducked, c.ducked) << c.name;
    // The monitor sentence is written whenever the check ran, also when it found no change, so
    // empty text means that there was no check.
    EXPECT_EQ(plan.Monitors.empty(), !c.checked) << c.name << ": " << plan.Monitors;
    if (c.checked) {
      EXPECT_EQ(valueOf(plan, "/ch/7/fdr"), -3.0) << c.name;
      EXPECT_TRUE(std::any_of(plan.Levels.begin(), plan.Levels.end(),
                              [](const levels::LevelChange& l) { return l.What.starts_with("Choir"); }))
          << c.name << ": the channel brought back is worded";
    }
  }
}

// The whole path of a new lead: boost on for the lead and off for the singer before, then every
// other vocal's level to main 1, then their EQ cuts. Tenor isn't on the boost bus, so nothing is
// sent to switch it off.
TEST_F(CueTest, ALeadBoostedAndTheOthersDucked) {
  const base::Result<GoPlan> got = Cue({.Lead = "/ch/1"}, {}, {.Lead = "/ch/2"});
  ASSERT_TRUE(got) << got.error().Message();
  const GoPlan& plan = *got;
  EXPECT_EQ(plan.Words, (Strings{"Anna leads, boosted on Lead Boost",
                                 "the other vocals -4 dB and a gentle cut at 3 kHz: Alto and Tenor"}));
  EXPECT_EQ(paths(plan.Changes),
            (Strings{"/ch/1/send/4/on", "/ch/2/send/4/on", "/ch/2/main/1/lvl", "/ch/3/main/1/lvl", "/ch/2/eq/3f",
                     "/ch/2/eq/3g", "/ch/3/eq/3f", "/ch/3/eq/3g"}));
  // The level to the main was 0 and goes down by 4. The fader isn't moved, because the in-ears
  // follow it.
  EXPECT_EQ(valueOf(plan, "/ch/2/main/1/lvl"), -4.0);
  EXPECT_EQ(valueOf(plan, "/ch/3/eq/3f"), 3000.0);
  EXPECT_EQ(valueOf(plan, "/ch/3/eq/3g"), -3.0);
  // The record holds the values from before the ducking. The band's q is kept as well, though it
  // isn't among the changes, so that the whole band can be brought back.
  EXPECT_EQ(plan.Ducked, (std::map<string, double>{{"/ch/2/main/1/lvl", 0},
                                                   {"/ch/2/eq/3f", 1000},
                                                   {"/ch/2/eq/3q", 1},
                                                   {"/ch/2/eq/3g", 0},
                                                   {"/ch/3/main/1/lvl", 0},
                                                   {"/ch/3/eq/3f", 1000},
                                                   {"/ch/3/eq/3q", 1},
                                                   {"/ch/3/eq/3g", 0}}));
  EXPECT_EQ(plan.Lead, "/ch/1");
  EXPECT_TRUE(plan.LeadNote.empty()) << plan.LeadNote;
  EXPECT_EQ(plan.Monitors, "Monitor mixes: no change, 0.0 dB (checked Ben IEM)");
}

// The old ducking is undone in the planner before the new one is laid on top, and just the
// difference is sent. The new lead gets her values back, Alto is lowered for the first time, and
// Tenor needs nothing.
TEST_F(CueTest, ALeadSwitchWhileAnotherLeadsDuckingStands) {
  // Alto leads: Anna and Tenor stand 4 dB down with the cut on band 3.
  for (const char* at : {"/ch/1", "/ch/3"}) {
    Put(string(at) + "/main/1/lvl", -4.0);
    Put(string(at) + "/eq/3f", 3000.0);
    Put(string(at) + "/eq/3g", -3.0);
  }
  std::map<string, double> stored;
  for (const char* at : {"/ch/1", "/ch/3"}) {
    stored[string(at) + "/main/1/lvl"] = 0;
    stored[string(at) + "/eq/3f"] = 1000;
    stored[string(at) + "/eq/3q"] = 1;
    stored[string(at) + "/eq/3g"] = 0;
  }
  const base::Result<GoPlan> got = Cue({.Lead = "/ch/1"}, {}, {.Lead = "/ch/2", .Ducked = stored});
  ASSERT_TRUE(got) << got.error().Message();
  const GoPlan& plan = *got;
  // Tenor goes from -4 back to 0 and down to -4 again, which the console holds already. Lowered
  // from where it stood it would end at -8.
  EXPECT_EQ(paths(plan.Changes),
            (Strings{"/ch/1/eq/3f", "/ch/1/eq/3g", "/ch/1/main/1/lvl", "/ch/1/send/4/on", "/ch/2/send/4/on",
                     "/ch/2/main/1/lvl", "/ch/2/eq/3f", "/ch/2/eq/3g"}))
      << "Tenor is lowered again where it stands";
  std::map<string, double> want;
  for (const char* at : {"/ch/2", "/ch/3"}) {
    want[string(at) + "/main/1/lvl"] = 0;
    want[string(at) + "/eq/3f"] = 1000;
    want[string(at) + "/eq/3q"] = 1;
    want[string(at) + "/eq/3g"] = 0;
  }
  // Tenor's record still says 0 and not -4. Had the ducked level been recorded, bringing it back
  // later would leave the channel 4 dB too low. The new lead's own entries are gone, since she is
  // back up.
  EXPECT_EQ(plan.Ducked, want) << "the values from before any ducking";
  EXPECT_EQ(plan.Words, (Strings{"Anna leads, boosted on Lead Boost",
                                 "the other vocals -4 dB and a gentle cut at 3 kHz: Alto and Tenor"}));
}

// A locked vocal is left alone, and the lead's words say only what is
// sent: the ducked list without it, its lock noted once, by its name, and
// nothing of it kept to bring back.
TEST_F(CueTest, ALockedVocalIsLeftOutOfTheDuckingAndItsWords) {
  auto store = std::make_shared<locks::Store>();
  ASSERT_FALSE(store->Add({.Target = "/ch/3", .Reason = "Tenor asked"}).second);
  change_->Locks = assistant::LocksOf(store);
  const base::Result<GoPlan> got = Cue({.Lead = "/ch/1"});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->Words.size(), 2u);
  EXPECT_EQ(got->Words[1], "the other vocals -4 dB and a gentle cut at 3 kHz: Alto");
  ASSERT_EQ(got->Skipped.size(), 1u) << ::testing::PrintToString(got->Skipped);
  EXPECT_TRUE(got->Skipped[0].starts_with("Locked, so left alone: Tenor")) << got->Skipped[0];
  // The slash at the end keeps this to channel 3; without it channels 30 to 39 would match too.
  for (const auto& c : got->Changes) EXPECT_FALSE(c.Path.starts_with("/ch/3/")) << c.Path;
  for (const auto& [path, _] : got->Ducked) EXPECT_FALSE(path.starts_with("/ch/3/")) << path;
}

// What is said of a vocal that can't be ducked in full. A missing half, level or cut, is noted in
// brackets behind its name, and the other half is still planned.
TEST_F(CueTest, TheOtherVocalsItems) {
  struct Case {
    string name;
    std::vector<std::pair<string, osc::Value>> tenor;
    string words;
  };
  const string head = "the other vocals -4 dB and a gentle cut at 3 kHz: ";
  // With the EQ off, a cut means switching it on, and that would also bring in the shape already
  // set on band 3, so the cut is left out. In the last case, lowering the level to main 2 would
  // lower the in-ears too, because that main feeds them.
  const std::vector<Case> cases = {
      {"bands 3 and 4 in use: the cut lands on 2", {{"/ch/3/eq/3g", 2.0}, {"/ch/3/eq/4g", -1.0}},
       head + "Alto and Tenor"},
      {"the EQ off with band 3 shaped: no cut", {{"/ch/3/eq/on", 0.0}, {"/ch/3/eq/3g", 2.0}},
       head + "Alto and Tenor (no free EQ band, so level only)"},
      {"another EQ model", {{"/ch/3/eq/mdl", string("SOUL")}},
       head + "Alto and Tenor (no free EQ band, so level only)"},
      {"in the house only through a main that feeds the in-ears",
       {{"/ch/3/main/1/on", 0.0}, {"/ch/3/main/2/on", 1.0}, {"/ch/3/main/2/lvl", 0.0}, {"/main/2/send/MX4/on", 1.0}},
       head + "Alto and Tenor (EQ only: every way to the house also feeds a monitor mix)"},
  };
  for (const Case& c : cases) {
    for (const auto& [path, v] : c.tenor) Put(path, v);
    const base::Result<GoPlan> got = Cue({.Lead = "/ch/1"});
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    ASSERT_EQ(got->Words.size(), 2u) << c.name;
    EXPECT_EQ(got->Words[1], c.words) << c.name;
    // The words are the same whichever band takes the cut, so the record has to show that it went
    // to band 2.
    if (c.name.starts_with("bands")) {
      EXPECT_TRUE(got->Ducked.contains("/ch/3/eq/2g")) << c.name;
    }
    // Back to the fixture's Tenor.
    FlatEQ("/ch/3", true);
    Put("/ch/3/main/1/on", 1.0);
    Put("/ch/3/main/2/on", 0.0);
    Put("/main/2/send/MX4/on", 0.0);
  }
}

// A boost bus that feeds the in-ears changes what the player hears with each new lead, and here
// that is allowed: the plan goes out with a note. A monitor change from putting ducked values back
// is refused instead.
TEST_F(CueTest, ABoostBusInTheInEarsIsANote) {
  Put("/bus/4/send/MX4/on", 1.0);
  Put("/bus/4/send/MX4/lvl", 0.0);
  const base::Result<GoPlan> got = Cue({.Lead = "/ch/1"});
  ASSERT_TRUE(got) << got.error().Message();
  const string& note = got->LeadNote;
  EXPECT_TRUE(note.starts_with("Lead Boost feeds a monitor mix, so the new lead is heard there too (Alto in Ben IEM"))
      << note;
  EXPECT_TRUE(note.ends_with(")")) << note;
  // The note uses the details of the monitor check without its usual opening, which would make the
  // sentence read like a refusal.
  EXPECT_EQ(note.find("Monitor mixes would change"), string::npos) << note;
  EXPECT_FALSE(got->Changes.empty());
}

// These errors carry no plan, so RefusedPlan gives null. A caller has to check for that before
// reading a plan from an error: the refusal for a monitor mix does carry one.
TEST_F(CueTest, Refusals) {
  const base::Result<GoPlan> noBand = [&] {
    // Taken away before the plan is asked for, and still gone for the cue after it, which shows
    // that a plain unmute does without the file.
    svc_.SetBandFile("");
    return Cue({.Lead = "/ch/1"});
  }();
  ASSERT_FALSE(noBand);
  EXPECT_EQ(RefusedPlan(noBand.error()), nullptr);
  EXPECT_EQ(noBand.error().Message(), "a song's lead needs the band file, with its vocals and boost bus");
  const base::Result<GoPlan> planned = Cue({.Unmute = {"/ch/5"}});
  EXPECT_TRUE(planned) << "only the lead needs the band file";

  string noBoost = golive_test::kSingers;
  const string boost = "mix:\n  boost: {bus: Lead Boost}\n";
  // The text has to match the fixture letter for letter: if it isn't found, erase throws and the
  // test stops here.
  noBoost.erase(noBoost.find(boost), boost.size());
  Use(noBoost);
  const base::Result<GoPlan> none = Cue({.Lead = "/ch/1"});
  ASSERT_FALSE(none);
  EXPECT_EQ(RefusedPlan(none.error()), nullptr);
  EXPECT_EQ(none.error().Message(), "the band file has no boost bus (mix.boost)");

  // Comes last because nothing can be planned afterwards. Even a cue that asks for nothing is
  // refused without the cache.
  change_->Cache = nullptr;
  const base::Result<GoPlan> bare = Cue({});
  ASSERT_FALSE(bare);
  EXPECT_EQ(RefusedPlan(bare.error()), nullptr);
  EXPECT_TRUE(base::Is(bare.error(), ErrGoLiveNeeds));
  EXPECT_EQ(bare.error().Message(), "Go Live needs the state cache and the assistant (both on by default)");
}

// Bringing the fader from -4 back to 0 would raise Alto by 4 dB in the in-ears. The whole cue is
// refused, and the plan inside the error holds the sentence to show but no changes, lines or
// levels, so there is nothing in it to apply by mistake.
TEST_F(CueTest, BringingBackAMonitorMixIsRefused) {
  Put("/ch/2/fdr", -4.0);  // an earlier ducking on the fader, which Ben's in-ears follow
  const base::Result<GoPlan> got =
      Cue({}, {.Kind = "speaker", .ButtonID = "reader"}, {.Lead = "/ch/1", .Ducked = {{"/ch/2/fdr", 0}}});
  ASSERT_FALSE(got);
  const GoPlan* plan = RefusedPlan(got.error());
  ASSERT_TRUE(plan);
  const string sentence = "Monitor mixes would change: Alto in Ben IEM +4.0 dB";
  EXPECT_TRUE(base::Is(got.error(), ErrWouldChangeMonitor));
  EXPECT_EQ(got.error().Message(),
            "that would change a player's monitor mix, so nothing was changed (" + sentence + ")");
  EXPECT_EQ(plan->Monitors, sentence);
  EXPECT_TRUE(plan->Changes.empty());
  EXPECT_TRUE(plan->Lines.empty());
  EXPECT_TRUE(plan->Levels.empty());
}

// stripOf gives the channel a recorded path belongs to, and empty text for a path on no channel.
TEST(GoDucking, StripsAndItems) {
  struct Strip {
    string path, strip;
  };
  for (const Strip& c : std::vector<Strip>{{"/ch/12/eq/3g", "/ch/12"},
                                           {"/ch/1/fdr", "/ch/1"},
                                           {"/ch/4/send/3/lvl", "/ch/4"},
                                           {"/ch/", ""},
                                           {"/chx/1", ""},
                                           {"/bus/3/fdr", ""}}) {
    EXPECT_EQ(stripOf(c.path), c.strip) << c.path;
  }
  // Each channel is listed once, sorted as text, so /ch/10 comes first. The bus is dropped, which
  // is how a record with a bus alone ends up without a monitor check.
  EXPECT_EQ(duckedPaths({{"/ch/2/fdr", 0}, {"/ch/10/eq/3g", 0}, {"/ch/2/eq/3g", 0}, {"/bus/3/fdr", 0}}),
            (Strings{"/ch/10", "/ch/2"}));

  struct Item {
    bool moved, cut;
    std::optional<string> item;
  };
  // When neither the level nor the EQ could be changed there is no text at all, so the vocal isn't
  // named among those turned down.
  for (const Item& c : std::vector<Item>{{true, true, "Alto"},
                                         {true, false, "Alto (no free EQ band, so level only)"},
                                         {false, true, "Alto (EQ only: every way to the house also feeds a monitor mix)"},
                                         {false, false, std::nullopt}}) {
    EXPECT_EQ(duckWords("Alto", c.moved, c.cut), c.item) << c.moved << c.cut;
  }
}

// duckEQ looks for a free band, plans the cut there and records what the band held before. It
// returns whether there is a cut; when there is none, the record gets no entry.
TEST(GoDucking, TheGentleCut) {
  struct Case {
    string name;
    Pairs values;
    bool cut;
    std::map<string, double> ducked;
  };
  // The gains are taken by value because gains[b] on a map doesn't work on a const one. Bands not
  // named in them are flat.
  auto eq = [](bool on, std::map<string, double> gains) {
    Pairs out = {{"/ch/2/eq/mdl", string("STD")}, {"/ch/2/eq/on", on ? 1.0 : 0.0}};
    for (const char* b : {"l", "1", "2", "3", "4", "h"}) {
      out.push_back({fmt::format("/ch/2/eq/{}f", b), 1000.0});
      out.push_back({fmt::format("/ch/2/eq/{}q", b), 2.0});
      out.push_back({fmt::format("/ch/2/eq/{}g", b), gains.contains(b) ? gains[b] : 0.0});
    }
    return out;
  };
  // The cut goes to band 3 if that is free, and to band 2 when 3 and 4 are taken. The low and high
  // bands aren't used for it: with 1 to 4 taken there is no cut though both are flat. They do
  // count as shape, so an EQ that is off with its high band set stays off.
  const std::vector<Case> cases = {
      {"band 3 free", eq(true, {}), true, {{"/ch/2/eq/3f", 1000}, {"/ch/2/eq/3q", 2}, {"/ch/2/eq/3g", 0}}},
      {"bands 3 and 4 in use", eq(true, {{"3", 2}, {"4", -1}}), true,
       {{"/ch/2/eq/2f", 1000}, {"/ch/2/eq/2q", 2}, {"/ch/2/eq/2g", 0}}},
      {"every band in use", eq(true, {{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}}), false, {}},
      {"off and flat: switched on", eq(false, {}), true,
       {{"/ch/2/eq/3f", 1000}, {"/ch/2/eq/3q", 2}, {"/ch/2/eq/3g", 0}, {"/ch/2/eq/on", 0}}},
      {"off with a band shaped", eq(false, {{"h", 3}}), false, {}},
  };
  for (const Case& c : cases) {
    const auto m = goModel(c.values);
    levels::Planner p = levels::newPlanner(m);
    std::map<string, double> ducked;
    EXPECT_EQ(duckEQ(p, *m.Values, "/ch/2", ducked), c.cut) << c.name;
    EXPECT_EQ(ducked, c.ducked) << c.name;
  }
  // A value recorded earlier stays.
  const auto m = goModel(eq(true, {}));
  levels::Planner p = levels::newPlanner(m);
  // The console holds 0 for this gain and the record says -1. The record wins, since during a
  // second ducking the console may show a value the first one set.
  std::map<string, double> ducked = {{"/ch/2/eq/3g", -1}};
  ASSERT_TRUE(duckEQ(p, *m.Values, "/ch/2", ducked));
  EXPECT_EQ(ducked.at("/ch/2/eq/3g"), -1);
}

}  // namespace
}  // namespace tovanel::stage::goplan
