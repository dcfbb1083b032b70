/*
 * Runs the live sound planner on hand-built console values and checks the plan it makes, with no
 * console involved. A test sorts a band file into a setup with Classify, builds a planner from
 * that setup, the values and a live state, runs an action on it and reads Plan(). The plan is
 * compared as path=value changes in the order they were first written, next to its words, lines
 * and notes. What one plan must remember for a later one travels through Fold into a Live, which
 * the next planner is given. The last test checks the arithmetic of TrimTo alone.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/assistant/values.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/sound_internal.h"
#include "internal/eventplan/sound_test.h"

namespace tovanel::eventplan {
namespace {

using V = std::vector<std::string>;
using Levels = std::map<std::string, double>;

// The wedding with every mic muted and the walk-in music on main 1.
assistant::Values liveValues(const Levels& over = {}) {
  // Channels 1 to 4 are the officiant, the reader, the bride and the groom. The music needs its
  // route to a main: with none, and no bus that reaches one, houseLevers falls back to the
  // channel's /fdr and the expected /ch/5/main/1/lvl would not be written.
  assistant::Values v{{"/ch/1/mute", 1.0}, {"/ch/2/mute", 1.0},      {"/ch/3/mute", 1.0},
                      {"/ch/4/mute", 1.0}, {"/ch/5/main/1/on", 1.0}, {"/ch/5/main/1/lvl", -6.0}};
  // Applied last, so an override replaces the default on the same path.
  for (const auto& [path, n] : over) v.Set(path, n);
  return v;
}

// The settings stay at their defaults, which the segment tests count on: the music goes down by 12
// dB, and opening or closing mics moves it. With no Duck or Locked callback set, MusicDown takes
// the duckDirect path and no level is held by a lock.
Planner livePlanner(const assistant::Values& values, Live live = {}) {
  const band::File f = SoundWedding();
  return NewPlanner(values, Classify(&f), {}, std::move(live));
}

// A panel of n on channels 11 and up: Ana, then P2, P3 ...
band::File livePanel(int n) {
  band::File f;
  for (int i = 1; i <= n; ++i) {
    const std::string who = i == 1 ? "Ana" : "P" + std::to_string(i);
    // Musician i sits on channel 10 + i, so a panel of 1 is on /ch/11 and a panel of 17 ends on
    // /ch/27.
    f.Musicians.push_back(
        {.Name = who, .Sources = {SoundSource(who + " TABLE" + std::to_string(i), "vocal-mic", 10 + i)}});
  }
  return f;
}

TEST(PlannerMuteAll, OnAndBack) {
  // The officiant and the bride are open, the reader and the groom muted.
  Planner on = livePlanner(liveValues({{"/ch/1/mute", 0}, {"/ch/3/mute", 0}}));
  on.MuteAll(true);
  // The two mics muted already get no change, and they must stay out of the record below too, or
  // the way back would open them.
  EXPECT_EQ(SoundChanges(on.Plan()), (V{"/ch/1/mute=1", "/ch/3/mute=1"}));
  // The record keeps the value from before the mute, 0 for open, and not the 1 that is sent.
  EXPECT_EQ(on.Plan().Mute, (Levels{{"/ch/1/mute", 0}, {"/ch/3/mute", 0}}));
  EXPECT_EQ(on.Plan().Lines, V{"Mute: Officiant's lav and Bride's lav"});
  EXPECT_EQ(on.Plan().Words, V{"mute every mic"});

  Live live;
  // Fold carries the record over to the next planner. That one starts from values with all four
  // mics muted, as the console stands once the first plan is sent, so the record is its sole
  // source for which mics to open.
  on.Plan().Fold(live);
  Planner back = livePlanner(liveValues(), live);
  back.MuteAll(false);
  EXPECT_EQ(SoundChanges(back.Plan()), (V{"/ch/1/mute=0", "/ch/3/mute=0"})) << "the reader and the groom stay muted";
  EXPECT_EQ(back.Plan().Lines, V{"Unmute the 2 mics that were open"});
  EXPECT_EQ(back.Plan().Words, V{"unmute the mics"});
  // This flag makes Fold clear live.Muted, so the same record is not used for a second unmute.
  EXPECT_TRUE(back.Plan().Unmute);
}

TEST(PlannerMuteAll, EdgeCases) {
  struct Case {
    std::string name;
    assistant::Values values;
    Live live;
    bool on;
    V changes, lines, notes;
  };
  assistant::Values unknown = liveValues();
  // The path is there but holds no number. OpenMics takes a mic it can't read as open, so the mute
  // is sent rather than assumed.
  unknown.Set("/ch/2/mute", std::monostate{});
  // Unmuting goes by the recorded value, not by who is muted now: a record of 0 opens the mic, a
  // record of 1 leaves it muted and counts as none opened. An empty record gives a note instead of
  // a line.
  const Case cases[] = {
      {"an unknown mute counts as open", unknown, {}, true, {"/ch/2/mute=1"}, {"Mute: Reader's handheld"}, {}},
      {"every mic muted", liveValues(), {}, true, {}, {}, {"Every mic is muted already"}},
      {"one recorded mic, muted by hand since",
       liveValues(),
       {.Muted = {{"/ch/4/mute", 0}}},
       false,
       {"/ch/4/mute=0"},
       {"Unmute the 1 mic that were open"},
       {}},
      {"a record of a mic that was muted",
       liveValues(),
       {.Muted = {{"/ch/4/mute", 1}}},
       false,
       {},
       {"Unmute the 0 mics that were open"},
       {}},
      {"unmute with no mute all", liveValues(), {}, false, {}, {}, {"Mute all mics isn't on"}},
  };
  for (const Case& c : cases) {
    Planner p = livePlanner(c.values, c.live);
    p.MuteAll(c.on);
    EXPECT_EQ(SoundChanges(p.Plan()), c.changes) << c.name;
    EXPECT_EQ(p.Plan().Lines, c.lines) << c.name;
    EXPECT_EQ(p.Plan().Notes, c.notes) << c.name;
    // Unmute is expected even where the record opens no mic: the record is used up all the same.
    // It stays off where there was no record and a note says so.
    EXPECT_EQ(p.Plan().Unmute, !c.on && c.notes.empty()) << c.name;
  }

  // A setup without mics gets the same note as one with all mics muted, and no word, so there is
  // no action to offer.
  Planner none = NewPlanner(liveValues(), {}, {}, {});
  none.MuteAll(true);
  EXPECT_EQ(none.Plan().Notes, V{"Every mic is muted already"}) << "no mics at all";
  EXPECT_EQ(none.Plan().Mute, Levels{});
  EXPECT_EQ(none.Plan().Words, V{});
}

TEST(PlannerAutomix, On) {
  // The gate's seven settings in the order they are written. The last case leaves out gate[2],
  // because the console holds the threshold at -45 already.
  const V gate = {"/ch/11/gate/mdl=GATE", "/ch/11/gate/on=1",    "/ch/11/gate/thr=-45", "/ch/11/gate/range=15",
                  "/ch/11/gate/att=1",    "/ch/11/gate/hld=150", "/ch/11/gate/rel=500"};
  const std::string mixed = "Auto-mix (group X, equal weight): Ana's table mic";
  struct Case {
    std::string name;
    assistant::Values values;
    V changes, lines;
  };
  // The insert slot decides between auto-mix and gate. A slot in FX mode is taken over when it
  // holds NONE or is switched off; an effect that is named and on is kept, and the mic gets the
  // gate. Settings the console holds already are not sent, while unknown ones are.
  const Case cases[] = {
      {"already on the auto-mixer",
       {{"/ch/11/postins/mode", std::string("AUTO_X")},
        {"/ch/11/postins/on", 1.0},
        {"/ch/11/postins/w", 0.0},
        {"/cfg/amix/x", 1.0}},
       {},
       {mixed}},
      {"nothing known",
       {},
       {"/ch/11/postins/mode=AUTO_X", "/ch/11/postins/on=1", "/ch/11/postins/w=0", "/cfg/amix/x=1"},
       {mixed}},
      {"an effect slot holding none",
       {{"/ch/11/postins/mode", std::string("FX")},
        {"/ch/11/postins/ins", std::string("NONE")},
        {"/ch/11/postins/on", 1.0},
        {"/ch/11/postins/w", 0.0}},
       {"/ch/11/postins/mode=AUTO_X", "/cfg/amix/x=1"},
       {mixed}},
      {"an effect switched off",
       {{"/ch/11/postins/mode", std::string("FX")},
        {"/ch/11/postins/ins", std::string("FX3")},
        {"/ch/11/postins/on", 0.0},
        {"/cfg/amix/x", 1.0}},
       {"/ch/11/postins/mode=AUTO_X", "/ch/11/postins/on=1", "/ch/11/postins/w=0"},
       {mixed}},
      {"an effect in use",
       {{"/ch/11/postins/mode", std::string("FX")},
        {"/ch/11/postins/ins", std::string("FX3")},
        {"/ch/11/postins/on", 1.0},
        {"/ch/11/gate/thr", -45.0}},
       {gate[0], gate[1], gate[3], gate[4], gate[5], gate[6]},
       {"A gentle gate instead: Ana's table mic (its insert holds FX3)"}},
  };
  const band::File f = livePanel(1);
  for (const Case& c : cases) {
    Planner p = NewPlanner(c.values, Classify(&f), {}, {});
    p.Automix(true);
    EXPECT_EQ(SoundChanges(p.Plan()), c.changes) << c.name;
    EXPECT_EQ(p.Plan().Lines, c.lines) << c.name;
    EXPECT_EQ(p.Plan().Notes, V{}) << c.name;
    EXPECT_EQ(p.Plan().Words, V{"turn on the panel's auto-mix"}) << c.name;
    // The choice is recorded even where nothing is sent or the mic got a gate, so Fold still
    // updates live.Automix.
    EXPECT_EQ(p.Plan().Automix, true) << c.name;
  }
}

TEST(PlannerAutomix, SeventeenPanelMics) {
  const band::File f = livePanel(17);
  assistant::Values values;
  // Mode and weight are in place beforehand, so a mic put on the mixer needs one change, its
  // switch. That makes the count below easy to follow.
  for (int ch = 11; ch <= 27; ++ch) {
    values.Set("/ch/" + std::to_string(ch) + "/postins/mode", std::string("AUTO_X"));
    values.Set("/ch/" + std::to_string(ch) + "/postins/w", 0.0);
  }
  Planner on = NewPlanner(values, Classify(&f), {}, {});
  on.Automix(true);
  EXPECT_EQ(on.Plan().Notes, V{"The WING auto-mixes 16 channels at most: the first 16 panel mics are on it"});
  ASSERT_EQ(on.Plan().Changes.size(), 17u) << "16 switches and the group";
  // The changes run in channel order: index 15 is channel 11 + 15 = 26, the sixteenth mic. Channel
  // 27 gets no switch, and the group comes last at index 16.
  EXPECT_EQ(on.Plan().Changes[15].Path, "/ch/26/postins/on");
  EXPECT_EQ(on.Plan().Changes[16].Path, "/cfg/amix/x");

  // Now all 17 are on, one more than switching on would allow. Switching off has no such limit and
  // must reach channel 27 too. The values hold no /cfg/amix/x, so no change is planned for the
  // group.
  for (int ch = 11; ch <= 27; ++ch) values.Set("/ch/" + std::to_string(ch) + "/postins/on", 1.0);
  Planner off = NewPlanner(values, Classify(&f), {}, {});
  off.Automix(false);
  EXPECT_EQ(off.Plan().Changes.size(), 17u) << "every panel mic, no group to switch off";
  EXPECT_EQ(off.Plan().Lines, V{"Auto-mix off on 17 panel mics"});
}

TEST(PlannerAutomix, Off) {
  struct Case {
    std::string name;
    assistant::Values values;
    V changes, lines;
  };
  // A mic counts as on the auto-mixer when its slot is in AUTO_X mode and switched on. An effect
  // in the slot stays on, and a group that is 0 already is not sent again.
  const Case cases[] = {
      {"nothing on", {{"/cfg/amix/x", 0.0}}, {}, {"Auto-mix off on 0 panel mics"}},
      {"one on",
       {{"/ch/11/postins/mode", std::string("AUTO_X")}, {"/ch/11/postins/on", 1.0}, {"/cfg/amix/x", 1.0}},
       {"/ch/11/postins/on=0", "/cfg/amix/x=0"},
       {"Auto-mix off on 1 panel mic"}},
      {"an effect in the slot",
       {{"/ch/11/postins/mode", std::string("FX")}, {"/ch/11/postins/on", 1.0}},
       {},
       {"Auto-mix off on 0 panel mics"}},
  };
  const band::File f = livePanel(1);
  for (const Case& c : cases) {
    Planner p = NewPlanner(c.values, Classify(&f), {}, {});
    p.Automix(false);
    EXPECT_EQ(SoundChanges(p.Plan()), c.changes) << c.name;
    EXPECT_EQ(p.Plan().Lines, c.lines) << c.name;
    EXPECT_EQ(p.Plan().Words, V{"turn off the panel's auto-mix"}) << c.name;
    // The optional must hold false, not be empty: Fold tests whether a value is there, so an empty
    // one would leave live.Automix as it was.
    EXPECT_EQ(p.Plan().Automix, false) << c.name;
  }
}

TEST(PlannerAutomix, NoPanel) {
  for (bool on : {true, false}) {
    Planner p = livePlanner(liveValues());
    p.Automix(on);
    EXPECT_EQ(p.Plan().Notes, V{"There's no panel in the setup: add one on Setup (Panel)"});
    EXPECT_EQ(p.Plan().Words, V{});
    // Without a panel nothing was decided, so Fold must leave the live state's auto-mix alone.
    EXPECT_FALSE(p.Plan().Automix.has_value());
  }
}

TEST(PlannerSegment, Actions) {
  using A = std::vector<Action>;
  // The walk-in music down 12 dB from -6, on the console and remembered.
  const Live down{.Ducked = {{"/ch/5/main/1/lvl", -6}}};
  const Levels downAt = {{"/ch/5/main/1/lvl", -18}};
  struct Case {
    std::string name;
    A actions;
    Live live;
    Levels over;  // mutes over every mic muted
    V changes, words, notes;
  };
  const V duck = {"/ch/5/main/1/lvl=-18"};
  // Opening a mic lowers the music by itself, so a music-down beside it in either order adds no
  // second write. Closing brings the music back once no mic is open, even when the target matches
  // nobody. Opening a mic that is open already writes nothing and so lowers nothing. A label
  // replaces the word of its own action, not the one about the music.
  const Case cases[] = {
      {"the officiant's lav and the music",
       {{.Kind = "mics-open", .Target = "Officiant"}, {.Kind = "music-down"}},
       {},
       {},
       {"/ch/1/mute=0", duck[0]},
       {"open the officiant's lav", "lower the music"},
       {}},
      {"the music first",
       {{.Kind = "music-down"}, {.Kind = "mics-open", .Target = "Officiant"}},
       {},
       {},
       {duck[0], "/ch/1/mute=0"},
       {"lower the music", "open the officiant's lav"},
       {}},
      {"a labelled mic action",
       {{.Kind = "mics-open", .Target = "Couple", .Label = "The couple's mics on"}},
       {},
       {},
       {"/ch/3/mute=0", "/ch/4/mute=0", duck[0]},
       {"The couple's mics on", "lower the music"},
       {}},
      {"a labelled music-up",
       {{.Kind = "music-up", .Label = "Music back"}},
       down,
       downAt,
       {"/ch/5/main/1/lvl=-6"},
       {"Music back"},
       {}},
      {"a labelled action that plans nothing", {{.Kind = "music-up", .Label = "Music back"}}, {}, {}, {}, {}, {}},
      {"closing every mic",
       {{.Kind = "mics-close"}},
       down,
       {{"/ch/2/mute", 0}, {"/ch/4/mute", 0}, {"/ch/5/main/1/lvl", -18}},
       {"/ch/2/mute=1", "/ch/4/mute=1", "/ch/5/main/1/lvl=-6"},
       {"close the mics", "bring the music back"},
       {}},
      {"closing the couple's",
       {{.Kind = "mics-close", .Target = "couple"}},
       {},
       {{"/ch/3/mute", 0}},
       {"/ch/3/mute=1"},
       {"close the couple's lav and the couple's handheld"},
       {}},
      {"closing nobody in the setup",
       {{.Kind = "mics-close", .Target = "Nobody, Anyone"}},
       down,
       downAt,
       {"/ch/5/main/1/lvl=-6"},
       {"bring the music back"},
       {"Nobody isn't in the setup: add them on Setup", "Anyone isn't in the setup: add them on Setup"}},
      {"one of two readers",
       {{.Kind = "mics-open", .Target = "Reader, Second reader"}},
       {},
       {},
       {"/ch/2/mute=0", duck[0]},
       {"open the reader's handheld", "lower the music"},
       {"Second reader isn't in the setup: add them on Setup"}},
      {"an unknown kind", {{.Kind = "lights-down", .Label = "Lights"}}, {}, {}, {}, {}, {}},
      {"no actions", {}, {}, {}, {}, {}, {}},
      {"a word twice",
       {{.Kind = "mics-open", .Target = "Officiant", .Label = "Mics on"},
        {.Kind = "mics-open", .Target = "Reader", .Label = "Mics on"},
        {.Kind = "mute-all", .Label = "Quiet"}},
       {},
       {{"/ch/1/mute", 0}, {"/ch/2/mute", 0}},
       {"/ch/1/mute=1", "/ch/2/mute=1"},
       {"Mics on", "Quiet"},
       {}},
      // What the console holds already is not sent, and not said.
      {"the keynote after the welcome: the music stays down",
       {{.Kind = "mics-close", .Target = "Officiant"}, {.Kind = "mics-open", .Target = "Reader"}},
       down,
       {{"/ch/1/mute", 0}, {"/ch/5/main/1/lvl", -18}},
       {"/ch/1/mute=1", "/ch/2/mute=0"},
       {"close the officiant's lav", "open the reader's handheld"},
       {}},
      {"a mic opened and muted again",
       {{.Kind = "mics-open", .Target = "Officiant"}, {.Kind = "mute-all"}},
       {},
       {},
       {duck[0]},
       {"lower the music"},
       {}},
      {"the music lowered and brought back",
       {{.Kind = "music-down"}, {.Kind = "music-up", .Label = "Music back"}},
       {},
       {},
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    Planner p = livePlanner(liveValues(c.over), c.live);
    // The actions share one planner, so a later one sees what an earlier one wrote: find looks at
    // the written values before the console's.
    p.Segment(c.actions);
    EXPECT_EQ(SoundChanges(p.Plan()), c.changes) << c.name;
    // A word goes when none of the paths it wrote is still sent. One that wrote nothing to begin
    // with stays, as "Mics on" does over mics that were open already.
    EXPECT_EQ(p.Plan().Words, c.words) << c.name;
    EXPECT_EQ(p.Plan().Notes, c.notes) << c.name;
  }
}

// A segment that brings the music back and lowers it again leaves the duck
// in force remembered as it was, to be brought back to the first levels.
TEST(PlannerSegment, TheDuckInForceStandsWhenTheMusicStaysDown) {
  const Live down{.Ducked = {{"/ch/5/main/1/lvl", -6}}};
  Planner keynote = livePlanner(liveValues({{"/ch/1/mute", 0}, {"/ch/5/main/1/lvl", -18}}), down);
  // Closing the officiant leaves no mic open, so the music is put back to -6. Opening the reader
  // lowers it again to -6 - 12 = -18, which is what the console holds, so settle drops the change
  // and the lines about the music with it.
  keynote.Segment({{.Kind = "mics-close", .Target = "Officiant"}, {.Kind = "mics-open", .Target = "Reader"}});
  EXPECT_EQ(keynote.Plan().Lines, (V{"Close: Officiant's lav", "Open: Reader's handheld"}));
  Live after = down;
  keynote.Plan().Fold(after);
  // With no music level sent, settle clears Unduck, Duck and Held, so Fold has nothing to write
  // over the record of -6.
  EXPECT_EQ(after.Ducked, down.Ducked);
}

TEST(PlannerSegment, MicListAndQuestion) {
  const band::File f = SoundWedding();
  const eventplan::Setup s = Classify(&f);
  EXPECT_EQ(micList({s.Speech[0], s.Speech[1]}), "the officiant's lav and the reader's handheld");
  EXPECT_EQ(micList({}), "");
  band::File panel;
  panel.Musicians = {{.Name = "Panel",
                      .Sources = {SoundSource("PANEL.1", "vocal-mic", 3), SoundSource("PANEL.2", "vocal-mic", 4)}}};
  // Set before Classify reads the sources, since both have to end up in two.Speech. They share a
  // musician and a kind of mic, so the source's name in brackets is what differs.
  for (band::Source& src : panel.Musicians[0].Sources) src.SourceType = "speech";
  const eventplan::Setup two = Classify(&panel);
  EXPECT_EQ(micList(two.Speech), "the panel's mic (PANEL.1) and the panel's mic (PANEL.2)") << "told apart";
  EXPECT_EQ(Question("First dance", {"close the mics", "bring the music back"}),
            "It looks like it's time for the first dance: close the mics and bring the music back?");
  // With no words there is nothing to agree to, so the text ends as a statement and not as a
  // question.
  EXPECT_EQ(Question("Walk-in", {}), "It looks like it's time for the walk-in.");
  EXPECT_EQ(Question("Vows", {"open the couple's lav"}),
            "It looks like it's time for the vows: open the couple's lav?");
}

TEST(TrimTo, NudgesAroundTheSoundcheckTrim) {
  struct Case {
    double base, current, step;
    TrimMove want;
  };
  // The wanted values are the new trim, its distance from the base and whether it moves. The
  // distance is rounded to whole dB before the step is added, so 2.6 counts as 3 and goes to 4. It
  // is held within 6 dB of the base and the trim within -18 to 18: from 15, a step of 6 stops at
  // 18, a distance of 3. A step of 0 returns to the base, and 0.02 dB off is too little to count
  // as a move.
  const Case cases[] = {
      {0, 0, 1, {1, 1, true}},
      {0, 6, 1, {6, 6, false}},
      {0, -6, -1, {-6, -6, false}},
      {15, 15, 6, {18, 3, true}},
      {0, 2.6, 1, {4, 4, true}},
      {0, 2.6, 0, {0, 0, true}},
      {0, 0.02, 0, {0, 0, false}},
      {0, 0.5, 1, {2, 2, true}},   // half a dB counts as one
      {0, -0.5, 1, {0, 0, true}},  // and as minus one
      {-17.5, -17.5, -1, {-18, -0.5, true}},
      {3, 10, 1, {9, 6, true}},  // 7 dB out by hand: a step up comes back to 6
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimTo(c.base, c.current, c.step), c.want) << c.base << " " << c.current << " " << c.step;
  }
}

}  // namespace
}  // namespace tovanel::eventplan
