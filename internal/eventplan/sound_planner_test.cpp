/*
 * Drives a planner by hand and checks the plan it builds up: the console writes, the lines and
 * words said of them, the notes, and the duck records kept for later. Most tests lay levels and
 * mutes in a value map, classify a band file into speech and music inputs, call the planner, then
 * read its plan. The planner carries state between calls, since a later step sees what earlier
 * ones wrote, so the order of steps is part of each case. The live state passed in stands for what
 * earlier plans left behind, and folding a plan into it closes that loop. Hooks for locks and for
 * a caller's own duck are set on the planner before the first action, because the action consults
 * them.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/assistant/values.h"
#include "internal/base/json.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/sound_internal.h"
#include "internal/eventplan/sound_test.h"

namespace tovanel::eventplan {
namespace {

using V = std::vector<std::string>;
using Levels = std::map<std::string, double>;

// Every mic muted; the walk-in music on main 1 at -6 dB, the video on no
// main with its fader at -10 dB.
assistant::Values plannerValues() {
  // Channel 5 has main 1 on, so its lever is that main's level and the fader at 0 dB stays
  // untouched. Channel 6 has no main on, so its fader is the lever. A duck of 12 dB thus writes -6
  // - 12 = -18 and -10 - 12 = -22, the numbers many cases below expect.
  return assistant::Values{{"/ch/1/mute", 1.0}, {"/ch/2/mute", 1.0},      {"/ch/3/mute", 1.0},
                           {"/ch/4/mute", 1.0}, {"/ch/5/main/1/on", 1.0}, {"/ch/5/main/1/lvl", -6.0},
                           {"/ch/5/fdr", 0.0},  {"/ch/6/fdr", -10.0}};
}

// The band file is a local that ends with the return, so the planner handed back must not rely on
// a pointer into it.
Planner plannerOn(const assistant::Values& values, Live live = {}, Settings settings = {}) {
  const band::File f = SoundWedding();
  return NewPlanner(values, Classify(&f), settings, std::move(live));
}

// Why a path is locked, as the stage says it: under one of the strips held.
std::string plannerLock(const V& held, std::string_view path) {
  // The slash added to the strip keeps a lock on /ch/1 from also holding /ch/10/fdr. A path equal
  // to the strip itself doesn't match.
  for (const std::string& strip : held) {
    if (path.starts_with(strip + "/")) return "held for the test";
  }
  // An empty reason means the path is free.
  return "";
}

// The setup's speech input of that channel.
Input plannerMic(const Planner& p, int channel) {
  // Searches by channel number rather than by place in the list, so a test doesn't depend on the
  // order the classifier gives.
  for (const Input& in : p.Setup.Speech) {
    if (in.Channel == channel) return in;
  }
  // The function returns a value, so a fatal assertion can't be used here. The failure is recorded
  // and the test runs on with an empty input.
  ADD_FAILURE() << "no speech input on channel " << channel;
  return {};
}

TEST(Planner, ANewPlanIsFourEmptyLists) {
  // The whole text is compared, so the order of the keys and the empty lists written as [] rather
  // than null are part of what is held.
  Planner p = plannerOn(plannerValues());
  EXPECT_EQ(*base::MarshalJSON(base::Json(p.Plan())), R"({"words":[],"lines":[],"notes":[],"changes":[]})");
  // Opening this mic also fills the plan's duck record with the old levels, -6 and -10. The text
  // expected below has the same four keys as before.
  p.Mics({plannerMic(p, 1)}, true);
  EXPECT_EQ(
      *base::MarshalJSON(base::Json(p.Plan())),
      R"({"words":["lower the music"],"lines":["Open: Officiant's lav","Music -12 dB in the house: Walk-in L and Video"],)"
      R"("notes":[],"changes":[{"path":"/ch/1/mute","value":0},{"path":"/ch/5/main/1/lvl","value":-18},)"
      R"({"path":"/ch/6/fdr","value":-22}]})")
      << "the records stay out";
}

TEST(Planner, OneChangePerPathInThePlaceOfTheFirst) {
  const assistant::Values values = plannerValues();
  // With talk-over off, opening a mic doesn't touch the music, which leaves nothing but mute
  // writes to follow.
  Planner p = plannerOn(values, {}, {.TalkOver = false});
  p.Mics({plannerMic(p, 1), plannerMic(p, 2)}, true);
  p.Mics({plannerMic(p, 1)}, false);
  // The first call writes 0 to both mutes; the second rewrites channel 1's to 1 in its first
  // place. That entry stays in the plan although the console already had 1.
  EXPECT_EQ(SoundChanges(p.Plan()), (V{"/ch/1/mute=1", "/ch/2/mute=0"}));
  EXPECT_EQ(p.OpenMics(), (V{"/ch/2"})) << "the view reads the second write";
  EXPECT_EQ(p.Plan().Lines, (V{"Open: Officiant's lav and Reader's handheld", "Close: Officiant's lav"}));
  // The planner reads its own writes back, as the open mics show, so it must keep them apart from
  // the map it was given.
  EXPECT_EQ(*values.Num("/ch/1/mute"), 1) << "the caller's values stay";
}

TEST(Planner, OpenMicsAreSpeechMicsNotMuted) {
  band::File f = SoundWedding();
  // The guitar is unmuted below just like the reader's mic, so its absence from the list can come
  // from nothing but its kind.
  f.Musicians.push_back({.Name = "Ana", .Sources = {SoundSource("Guitar", "instrument-mic", 8)}});
  assistant::Values values = plannerValues();
  values.Set("/ch/2/mute", std::string("maybe"));  // unreadable: open
  values.Set("/ch/3/mute", 0.0);
  values.Set("/ch/4/mute", std::string("0"));
  values.Set("/ch/8/mute", 0.0);
  Planner p = NewPlanner(values, Classify(&f), {}, {});
  EXPECT_EQ(p.OpenMics(), (V{"/ch/2", "/ch/3", "/ch/4"})) << "the guitar mic is never listed";
}

TEST(PlannerMics, OpeningAndClosing) {
  struct Case {
    std::string name;
    Levels mutes;  // over every mic muted
    Live live;
    bool talk_over = true;
    // Each pair is one call on the same planner, so a later step meets the mutes and the duck left
    // by the earlier one.
    std::vector<std::pair<std::vector<int>, bool>> steps;  // channels, open
    V changes, lines, words;
  };
  // What lowering both music lines writes, in the order of the lines. Cases that put a mute
  // between or around these take them one by one.
  const V duck = {"/ch/5/main/1/lvl=-18", "/ch/6/fdr=-22"};
  const std::string duck_line = "Music -12 dB in the house: Walk-in L and Video";
  // A duck left by an earlier plan that holds just one level, so bringing it back writes one path
  // and says "1 level"; the video's fader isn't touched.
  const Live down{.Ducked = {{"/ch/5/main/1/lvl", -6}}};
  const V lower = {"lower the music"}, back = {"bring the music back"};
  // Three rules show here. Music goes down when a muted mic is opened, not when it was open
  // already, and not twice. It comes back when a close leaves no speech mic open, even if that
  // close wrote no mute. With talk-over off, neither happens. The restored level is written
  // without regard to the console's value, which still reads -6 in these cases.
  const Case cases[] = {
      {"open already", {{"/ch/1/mute", 0}}, {}, true, {{{1}, true}}, {}, {}, {}},
      {"two muted mics",
       {},
       {},
       true,
       {{{3, 4}, true}},
       {"/ch/3/mute=0", "/ch/4/mute=0", duck[0], duck[1]},
       {"Open: Bride's lav and Groom's handheld", duck_line},
       lower},
      {"a duck in force", {}, down, true, {{{3}, true}}, {"/ch/3/mute=0"}, {"Open: Bride's lav"}, {}},
      {"ducked earlier in the plan",
       {},
       {},
       true,
       {{{3}, true}, {{4}, true}},
       {"/ch/3/mute=0", duck[0], duck[1], "/ch/4/mute=0"},
       {"Open: Bride's lav", duck_line, "Open: Groom's handheld"},
       lower},
      {"talk-over off",
       {},
       down,
       false,
       {{{3}, true}, {{3}, false}},
       {"/ch/3/mute=1"},
       {"Open: Bride's lav", "Close: Bride's lav"},
       {}},
      {"one of two closed",
       {{"/ch/3/mute", 0}, {"/ch/4/mute", 0}},
       down,
       true,
       {{{3}, false}},
       {"/ch/3/mute=1"},
       {"Close: Bride's lav"},
       {}},
      {"the last one closed",
       {{"/ch/3/mute", 0}},
       down,
       true,
       {{{3}, false}},
       {"/ch/3/mute=1", "/ch/5/main/1/lvl=-6"},
       {"Close: Bride's lav", "Music back up in the house (1 level)"},
       back},
      {"closing muted mics",
       {},
       down,
       true,
       {{{1, 2}, false}},
       {"/ch/5/main/1/lvl=-6"},
       {"Music back up in the house (1 level)"},
       back},
      {"closing with nothing ducked", {}, {}, true, {{{1}, false}}, {}, {}, {}},
      // The duck's word stays, though the levels end as they were.
      {"open then closed in one plan",
       {},
       {},
       true,
       {{{3}, true}, {{3}, false}},
       {"/ch/3/mute=1", "/ch/5/main/1/lvl=-6", "/ch/6/fdr=-10"},
       {"Open: Bride's lav", duck_line, "Close: Bride's lav"},
       lower},
  };
  for (const Case& c : cases) {
    assistant::Values values = plannerValues();
    // Laid over the muted defaults, so a case names just the mics that start open.
    for (const auto& [path, v] : c.mutes) values.Set(path, v);
    Planner p = plannerOn(values, c.live, {.TalkOver = c.talk_over});
    for (const auto& [channels, open] : c.steps) {
      std::vector<Input> mics;
      for (int ch : channels) mics.push_back(plannerMic(p, ch));
      p.Mics(mics, open);
    }
    EXPECT_EQ(SoundChanges(p.Plan()), c.changes) << c.name;
    EXPECT_EQ(p.Plan().Lines, c.lines) << c.name;
    EXPECT_EQ(p.Plan().Words, c.words) << c.name;
    // No case has a lock or lacks music, so a note here would mean the planner took a wrong
    // branch.
    EXPECT_EQ(p.Plan().Notes, V{}) << c.name;
  }
}

TEST(PlannerMics, AnInstrumentMicAndAnUnreadableMute) {
  band::File f = SoundWedding();
  f.Musicians.push_back({.Name = "Ana", .Sources = {SoundSource("Guitar", "instrument-mic", 8)}});
  assistant::Values values = plannerValues();
  values.Set("/ch/8/mute", 0.0);
  values.Set("/ch/2/mute", std::string("?"));
  Planner p = NewPlanner(values, Classify(&f), {}, {.Ducked = {{"/ch/5/main/1/lvl", -6}}});
  // The steps below close the last mic in the list. If the classifier put another one there, they
  // would test the wrong channel, so the test stops here.
  ASSERT_EQ(p.Setup.Mics.back().Name, "Guitar");
  // The guitar counts for nothing; the reader's unknown mute counts as open
  // until closing it writes 1.
  p.Mics({p.Setup.Mics.back()}, false);
  // The guitar's own mute is written like any other, but the music stays down because channel 2's
  // mute can't be read and therefore counts as open.
  EXPECT_EQ(SoundChanges(p.Plan()), (V{"/ch/8/mute=1"})) << "the reader is still open";
  p.Mics({plannerMic(p, 2)}, false);
  // Writing 1 replaces the unreadable value in the planner's view. No speech mic is open any more,
  // so the one ducked level returns to -6.
  EXPECT_EQ(SoundChanges(p.Plan()), (V{"/ch/8/mute=1", "/ch/2/mute=1", "/ch/5/main/1/lvl=-6"}));
  EXPECT_TRUE(p.OpenMics().empty());
  // Opening mic 1 adds its mute, turns the restored -6 into -18 in the slot it already had, and
  // adds the video's fader, which the old duck didn't hold. Mic 2 then finds the music already
  // down and just flips its own mute from 1 back to 0.
  p.Mics({plannerMic(p, 1)}, true);
  p.Mics({plannerMic(p, 2)}, true);
  // Opened again: the music goes down from the levels put back, each
  // write in the place of the path's first.
  EXPECT_EQ(SoundChanges(p.Plan()),
            (V{"/ch/8/mute=1", "/ch/2/mute=0", "/ch/5/main/1/lvl=-18", "/ch/1/mute=0", "/ch/6/fdr=-22"}));
}

TEST(PlannerMusic, HouseLevers) {
  assistant::Values values{
      // Channel 7: mains 1 and 2, a send to bus 3 (on main 1), to bus 4
      // (on no main) and to matrix 1.
      {"/ch/7/main/1/on", 1.0},
      {"/ch/7/main/2/on", 1.0},
      {"/ch/7/main/3/on", 0.0},
      {"/ch/7/send/3/on", 1.0},
      {"/ch/7/send/4/on", 1.0},
      {"/ch/7/send/MX1/on", 1.0},
      {"/bus/3/main/1/on", 1.0},
      // Channel 8: only sends that reach no main.
      {"/ch/8/send/4/on", 1.0},
      {"/ch/8/send/MX1/on", 1.0},
  };
  // The setup is empty on purpose: the levers come from the strip's path and the console's values
  // alone.
  const Planner p = NewPlanner(values, {}, {}, {});
  // Main 3 is off, bus 4 is on no main and the matrix doesn't count, so three of the six routes
  // remain: the mains first, then the send.
  EXPECT_EQ(p.houseLevers("/ch/7"), (V{"/ch/7/main/1/lvl", "/ch/7/main/2/lvl", "/ch/7/send/3/lvl"}));
  // With no route to a main, the strip's own fader is the one lever left.
  EXPECT_EQ(p.houseLevers("/ch/8"), (V{"/ch/8/fdr"}));
  // Neither this strip nor the aux below has a value in the map, yet the aux gets its fader.
  // Having no values is therefore not by itself what makes the list empty.
  EXPECT_EQ(p.houseLevers("/ch/99"), V{});
  EXPECT_EQ(p.houseLevers("/aux/2"), (V{"/aux/2/fdr"}));

  // Lowered in the levers' order, the matrix send and bus 4 left alone.
  for (const char* lever : {"/ch/7/main/1/lvl", "/ch/7/main/2/lvl", "/ch/7/send/3/lvl", "/ch/7/send/4/lvl",
                            "/ch/7/send/MX1/lvl", "/ch/7/fdr"}) {
    // The levers that must be left alone get the same -2 dB as the others, so a wrongly chosen one
    // would show up as an extra write of -14.
    values.Set(lever, -2.0);
  }
  band::File f;
  f.Playback = band::Playback{.Sources = {SoundSource("Walk-in", "playback", 7)}};
  Planner down = NewPlanner(values, Classify(&f), {}, {});
  down.MusicDown();
  EXPECT_EQ(SoundChanges(down.Plan()), (V{"/ch/7/main/1/lvl=-14", "/ch/7/main/2/lvl=-14", "/ch/7/send/3/lvl=-14"}));
}

TEST(PlannerMusic, DuckDirectLevels) {
  struct Case {
    double level, depth;
    std::string want;  // the written level, "" for none
  };
  // A level plus the depth stops at the floor of -144: -140 - 12 would be -152 and becomes -144.
  // At the floor or below it nothing is written, so -200 isn't raised to -144. Results carry one
  // decimal, a half going away from zero: -3.25 - 12 = -15.25 is expected as -15.3.
  const Case cases[] = {
      {-6, -12, "-18"}, {-3.25, -12, "-15.3"}, {-140, -12, "-144"}, {-144, -12, ""},
      {-200, -3, ""},   {-0.25, -3, "-3.3"},   {2.75, -12, "-9.3"}, {10, -30, "-20"},
  };
  for (const Case& c : cases) {
    // The fader is the one value known for the channel, which makes it the lever.
    assistant::Values values{{"/ch/5/fdr", c.level}};
    band::File f;
    f.Playback = band::Playback{.Sources = {SoundSource("Walk-in", "playback", 5)}};
    Planner p = NewPlanner(values, Classify(&f), {.DuckDB = c.depth}, {});
    p.MusicDown();
    if (c.want.empty()) {
      EXPECT_EQ(SoundChanges(p.Plan()), V{}) << c.level;
      EXPECT_EQ(p.Plan().Duck, Levels{}) << c.level;
      // A duck that changes nothing still answers with a note and leaves no record, as a record
      // would later bring back a level that was never lowered.
      EXPECT_EQ(p.Plan().Notes, V{"The music is already all the way down"}) << c.level;
      continue;
    }
    EXPECT_EQ(SoundChanges(p.Plan()), V{"/ch/5/fdr=" + c.want}) << c.level;
    // The record keeps the level exactly as it was, -3.25 for instance, not rounded like the
    // write, so that the music can return to the same place.
    EXPECT_EQ(p.Plan().Duck, (Levels{{"/ch/5/fdr", c.level}})) << c.level;
    EXPECT_EQ(p.Plan().Words, V{"lower the music"});
  }
}

TEST(PlannerMusic, DownAndUp) {
  // Listed out of order: the case that brings these back expects them sorted by path.
  const Live down{.Ducked = {{"/ch/6/fdr", -10}, {"/ch/5/main/1/lvl", -6}, {"/ch/5/fdr", 0}}};
  struct Case {
    std::string name;
    Live live;
    std::string steps;  // d down, u up
    V changes, words, lines;
    // The levels to remember once this plan is applied. Down then up leaves none, since the plan
    // undoes its own duck, and its unduck flag stays false because no earlier duck was ended.
    Levels duck;
    bool unduck = false;
  };
  const std::string down_line = "Music -12 dB in the house: Walk-in L and Video";
  const Case cases[] = {
      {"down",
       {},
       "d",
       {"/ch/5/main/1/lvl=-18", "/ch/6/fdr=-22"},
       {"lower the music"},
       {down_line},
       {{"/ch/5/main/1/lvl", -6}, {"/ch/6/fdr", -10}}},
      {"down twice",
       {},
       "dd",
       {"/ch/5/main/1/lvl=-18", "/ch/6/fdr=-22"},
       {"lower the music"},
       {down_line},
       {{"/ch/5/main/1/lvl", -6}, {"/ch/6/fdr", -10}}},
      {"down over a duck in force", down, "d", {}, {}, {}, {}},
      {"down then up", {}, "du", {"/ch/5/main/1/lvl=-6", "/ch/6/fdr=-10"}, {"lower the music"}, {down_line}, {}},
      {"up with three levels",
       down,
       "u",
       {"/ch/5/fdr=0", "/ch/5/main/1/lvl=-6", "/ch/6/fdr=-10"},
       {"bring the music back"},
       {"Music back up in the house (3 levels)"},
       {},
       true},
      {"up twice",
       {.Ducked = {{"/ch/6/fdr", -10}}},
       "uu",
       {"/ch/6/fdr=-10"},
       {"bring the music back"},
       {"Music back up in the house (1 level)"},
       {},
       true},
      {"up with nothing ducked", {}, "u", {}, {}, {}, {}},
      // Up puts -6 and -10 back; down then lowers from those.
      {"up then down",
       {.Ducked = {{"/ch/6/fdr", -10}, {"/ch/5/main/1/lvl", -6}}},
       "ud",
       {"/ch/5/main/1/lvl=-18", "/ch/6/fdr=-22"},
       {"bring the music back", "lower the music"},
       {"Music back up in the house (2 levels)", down_line},
       {{"/ch/5/main/1/lvl", -6}, {"/ch/6/fdr", -10}},
       true},
  };
  for (const Case& c : cases) {
    assistant::Values values = plannerValues();
    // The console is set 12 dB below each kept level, as a duck would have left it. In "up then
    // down" the walk-in reads -18; lowering from that would give -30, while the expected -18 shows
    // that down starts from the restored -6.
    for (const auto& [path, was] : c.live.Ducked) values.Set(path, was - 12);
    Planner p = plannerOn(values, c.live);
    for (char s : c.steps) s == 'd' ? p.MusicDown() : p.MusicUp();
    EXPECT_EQ(SoundChanges(p.Plan()), c.changes) << c.name;
    EXPECT_EQ(p.Plan().Words, c.words) << c.name;
    EXPECT_EQ(p.Plan().Lines, c.lines) << c.name;
    EXPECT_EQ(p.Plan().Notes, V{}) << c.name;
    EXPECT_EQ(p.Plan().Duck, c.duck) << c.name;
    EXPECT_EQ(p.Plan().Unduck, c.unduck) << c.name;
  }
}

TEST(PlannerMusic, NoMusicInTheSetup) {
  band::File f = SoundWedding();
  // The wedding's music all comes from playback, so without it the setup has nothing to lower.
  f.Playback.reset();
  Planner p = NewPlanner(plannerValues(), Classify(&f), {}, {});
  // Two actions of one segment that both lower the music: one note.
  p.MusicDown();
  p.MusicDown();
  EXPECT_EQ(p.Plan().Notes, V{"There's no music or program in the setup to lower"});
  EXPECT_TRUE(p.Plan().Changes.empty());
}

TEST(PlannerMusic, TheCallersDuck) {
  using assistant::SetRequest;
  struct Case {
    std::string name;
    // What the duck hook returns in place of the planner's own levers: writes and words, or an
    // error whose text ends up in a note.
    base::Result<DuckChanges> answer;
    V changes, lines, notes;
    Levels duck;
    V locked = {};                 // the strips a lock holds
    std::optional<V> words = {};  // none: "lower the music" when it lowered anything
  };
  // The planner filters the hook's writes. A path written twice keeps its first place and its last
  // value, -21. A path with no known level is dropped, as there would be nothing to restore. The
  // line names just the inputs with a write on their strip, so a bus alone leaves the list of
  // names empty. The -12 dB said is the depth asked for, not the fall of each write. No writes at
  // all gives another note than writes that were all dropped, unless every line is locked.
  const Case cases[] = {
      {"its writes",
       DuckChanges{.Changes = {{"/ch/5/main/1/lvl", -20.0}, {"/bus/2/fdr", -8.0}, {"/ch/5/main/1/lvl", -21.0}},
                   .Words = "Rebalanced for speech"},
       {"/ch/5/main/1/lvl=-21", "/bus/2/fdr=-8"},
       {"Rebalanced for speech", "Music -12 dB in the house: Walk-in L"},
       {},
       {{"/bus/2/fdr", 0}, {"/ch/5/main/1/lvl", -6}}},
      {"a bus only",
       DuckChanges{.Changes = {{"/bus/2/fdr", -8.0}}},
       {"/bus/2/fdr=-8"},
       {"Music -12 dB in the house: "},
       {},
       {{"/bus/2/fdr", 0}}},
      {"unknown paths only",
       DuckChanges{.Changes = {{"/ch/5/send/9/lvl", -20.0}}, .Words = "Down through bus 9"},
       {},
       {"Down through bus 9"},
       {"The music is already all the way down"},
       {}},
      {"no writes",
       DuckChanges{.Words = "Nothing reaches the house"},
       {},
       {"Nothing reaches the house"},
       {"Nothing to lower: the music doesn't reach the house yet except through a monitor mix. Set up the console on "
        "the Patch Bay"},
       {}},
      {"an error",
       std::unexpected(base::NewError("the stage has no band file")),
       {},
       {},
       {"The music wasn't lowered: the stage has no band file"},
       {}},
      {"the walk-in locked, the video lowered",
       DuckChanges{.Changes = {{"/ch/6/fdr", -22.0}}},
       {"/ch/6/fdr=-22"},
       {"Music -12 dB in the house: Video"},
       {"Walk-in L is locked: left alone"},
       {{"/ch/6/fdr", -10}},
       {"/ch/5"},
       V{"lower Video"}},
      {"every music line locked",
       DuckChanges{},
       {},
       {},
       {"Walk-in L is locked: left alone", "Video is locked: left alone"},
       {},
       {"/ch/5", "/ch/6"},
       V{}},
  };
  for (const Case& c : cases) {
    assistant::Values values = plannerValues();
    // The bus needs a level before the hook writes to it, because that old level is what the duck
    // records.
    values.Set("/bus/2/fdr", 0.0);
    Planner p = plannerOn(values);
    p.Locked = [&c](std::string_view path) { return plannerLock(c.locked, path); };
    V got_speech, got_music;
    double got_depth = 0;
    // The hook copies out its arguments for the checks below. It captures locals of this loop by
    // reference, which holds because it is called during the action, within the same pass.
    p.Duck = [&](const V& speech, const V& music, double depth, const assistant::Values&) {
      got_speech = speech;
      got_music = music;
      got_depth = depth;
      return c.answer;
    };
    p.MusicDown();
    // The hook is asked with all speech and music strips in every case, locked ones included, so
    // the locks are applied by the planner to what comes back. The depth is the default setting.
    EXPECT_EQ(got_speech, (V{"/ch/1", "/ch/2", "/ch/3", "/ch/4"})) << c.name;
    EXPECT_EQ(got_music, (V{"/ch/5", "/ch/6"})) << c.name;
    EXPECT_EQ(got_depth, -12) << c.name;
    EXPECT_EQ(SoundChanges(p.Plan()), c.changes) << c.name;
    EXPECT_EQ(p.Plan().Lines, c.lines) << c.name;
    EXPECT_EQ(p.Plan().Notes, c.notes) << c.name;
    EXPECT_EQ(p.Plan().Duck, c.duck) << c.name;
    EXPECT_EQ(p.Plan().Words, c.words.value_or(c.duck.empty() ? V{} : V{"lower the music"})) << c.name;
    // A lock's message goes to both lists, while other notes, such as the error, must stay out of
    // the skipped ones.
    EXPECT_EQ(p.Plan().Skipped, c.locked.empty() ? V{} : c.notes) << c.name;
  }
}

// Lowered directly, a lever a lock holds is left as it is: the words name
// only the lines lowered, and with every one locked there is nothing to
// lower and no word of it.
TEST(PlannerMusic, ALockedLineIsLeftAloneAndUnsaid) {
  struct Case {
    std::string name;
    V locked;
    V changes, words, lines, skipped;
  };
  const Case cases[] = {
      {"none locked",
       {},
       {"/ch/5/main/1/lvl=-18", "/ch/6/fdr=-22"},
       {"lower the music"},
       {"Music -12 dB in the house: Walk-in L and Video"},
       {}},
      {"the walk-in locked",
       {"/ch/5"},
       {"/ch/6/fdr=-22"},
       {"lower Video"},
       {"Music -12 dB in the house: Video"},
       {"Walk-in L is locked: left alone"}},
      {"both locked", {"/ch/5", "/ch/6"}, {}, {}, {}, {"Walk-in L is locked: left alone", "Video is locked: left alone"}},
  };
  for (const Case& c : cases) {
    Planner p = plannerOn(plannerValues());
    p.Locked = [&c](std::string_view path) { return plannerLock(c.locked, path); };
    p.MusicDown();
    EXPECT_EQ(SoundChanges(p.Plan()), c.changes) << c.name;
    EXPECT_EQ(p.Plan().Words, c.words) << c.name;
    EXPECT_EQ(p.Plan().Lines, c.lines) << c.name;
    EXPECT_EQ(p.Plan().Skipped, c.skipped) << c.name;
    // The same sentences appear as notes, so a reader of the notes alone still learns what was
    // left alone.
    EXPECT_EQ(p.Plan().Notes, c.skipped) << c.name;
  }
}

// Brought back over a lock, a level the lock holds is left down and stays
// in the duck, said by its music line's name (a bus of the rebalance by
// what the stage calls the lock's target); with every level held nothing
// is brought back and the duck in force stands.
TEST(PlannerMusic, ALockedLevelStaysDownWhenTheMusicComesBack) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> locked;  // a strip held and what the stage calls it
    V changes, words, lines, skipped;
    Levels ducked;  // the live state's duck once the plan is folded in
  };
  // Bus 2 belongs to no music input, so it can't be named from the setup. That is the case where
  // the lock's own wording is needed.
  const Levels duck = {{"/bus/2/fdr", 0}, {"/ch/5/main/1/lvl", -6}, {"/ch/6/fdr", -10}};
  const Case cases[] = {
      {"none locked",
       {},
       {"/bus/2/fdr=0", "/ch/5/main/1/lvl=-6", "/ch/6/fdr=-10"},
       {"bring the music back"},
       {"Music back up in the house (3 levels)"},
       {},
       {}},
      {"the walk-in locked",
       {{"/ch/5", "channel 5"}},
       {"/bus/2/fdr=0", "/ch/6/fdr=-10"},
       {"bring back Video"},
       {"Music back up in the house (2 levels)"},
       {"Walk-in L is locked: left alone"},
       {{"/ch/5/main/1/lvl", -6}}},
      {"the rebalance's bus locked",
       {{"/bus/2", "bus 2"}},
       {"/ch/5/main/1/lvl=-6", "/ch/6/fdr=-10"},
       {"bring back Walk-in L and Video"},
       {"Music back up in the house (2 levels)"},
       {"bus 2 is locked: left alone"},
       {{"/bus/2/fdr", 0}}},
      {"every level locked",
       {{"/bus/2", "bus 2"}, {"/ch/5", "channel 5"}, {"/ch/6", "channel 6"}},
       {},
       {},
       {},
       {"bus 2 is locked: left alone", "Walk-in L is locked: left alone", "Video is locked: left alone"},
       duck},
  };
  for (const Case& c : cases) {
    assistant::Values values = plannerValues();
    // This also gives bus 2 a value, which the shared map lacks.
    for (const auto& [path, was] : duck) values.Set(path, was - 12);
    Planner p = plannerOn(values, {.Ducked = duck});
    // The return type is spelled out because one return gives a string and the other a literal,
    // which a lambda can't deduce together.
    p.Locked = [&c](std::string_view path) -> std::string {
      for (const auto& [strip, called] : c.locked) {
        // The planner uses what stands before the colon: "bus 2: the music's own fade" is reported
        // as "bus 2 is locked: left alone".
        if (path.starts_with(strip + "/")) return called + ": the music's own fade";
      }
      return "";
    };
    p.Segment({{.Kind = "music-up"}});
    EXPECT_EQ(SoundChanges(p.Plan()), c.changes) << c.name;
    EXPECT_EQ(p.Plan().Words, c.words) << c.name;
    EXPECT_EQ(p.Plan().Lines, c.lines) << c.name;
    EXPECT_EQ(p.Plan().Skipped, c.skipped) << c.name;
    EXPECT_EQ(p.Plan().Notes, c.skipped) << c.name;
    // Folding shows that a partial return keeps the rest of the duck. With channel 5 locked, the
    // state afterwards still holds its level of -6, not the -18 the console reads, so a later
    // return knows where to go.
    Live after{.Ducked = duck};
    p.Plan().Fold(after);
    EXPECT_EQ(after.Ducked, c.ducked) << c.name;
  }
}

// A segment that brings the music back and lowers it again meets a locked
// line twice, once in each step: it is said once, and as the rest comes
// back and goes down to where it stood, nothing is sent and the duck in
// force stands, the locked line's level in it.
TEST(PlannerMusic, ALockedLineMetTwiceInASegmentIsSaidOnce) {
  struct Case {
    std::string name;
    bool rebalance;  // the caller's duck, else the levers lowered directly
  };
  const Levels duck = {{"/ch/5/main/1/lvl", -6}, {"/ch/6/fdr", -10}};
  const Case cases[] = {{"lowered directly", false}, {"the caller's duck", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    assistant::Values values = plannerValues();
    for (const auto& [path, was] : duck) values.Set(path, was - 12);
    Planner p = plannerOn(values, {.Ducked = duck});
    p.Locked = [](std::string_view path) { return plannerLock({"/ch/5"}, path); };
    if (c.rebalance) {
      p.Duck = [](const V&, const V&, double, const assistant::Values&) -> base::Result<DuckChanges> {
        // Writes the video's fader to -22, the very level the console has at the start, so that
        // both cases end where they began.
        return DuckChanges{.Changes = {{"/ch/6/fdr", -22.0}}};
      };
    }
    // Up puts the video back to -10 and skips the walk-in; down takes the video to -22 again and
    // skips the walk-in once more. Run as one segment, the write that ends at the console's own
    // value is dropped, unlike the repeated writes kept when the steps are called directly.
    p.Segment({{.Kind = "music-up"}, {.Kind = "music-down"}});
    EXPECT_EQ(p.Plan().Skipped, V{"Walk-in L is locked: left alone"});
    EXPECT_EQ(p.Plan().Notes, V{"Walk-in L is locked: left alone"});
    EXPECT_EQ(SoundChanges(p.Plan()), V{});
    EXPECT_EQ(p.Plan().Words, V{});
    Live after{.Ducked = duck};
    p.Plan().Fold(after);
    // Both records must survive: the video is down again from -10, and the walk-in never came back
    // from its duck.
    EXPECT_EQ(after.Ducked, duck);
  }
}

TEST(PlannerMusic, TwoInputsOnOneChannelAreLoweredOnce) {
  band::File f;
  // Two inputs share one lever. Lowering it once per input would give -30 and record -18 as the
  // level to return to, yet both names must still be said.
  f.Playback = band::Playback{.Sources = {SoundSource("Walk-in", "playback", 5), SoundSource("Video", "playback", 5)}};
  Planner p = NewPlanner(plannerValues(), Classify(&f), {}, {});
  p.MusicDown();
  EXPECT_EQ(SoundChanges(p.Plan()), V{"/ch/5/main/1/lvl=-18"});
  EXPECT_EQ(p.Plan().Duck, (Levels{{"/ch/5/main/1/lvl", -6}}));
  EXPECT_EQ(p.Plan().Lines, V{"Music -12 dB in the house: Walk-in and Video"});
}

TEST(Plan, FoldsIntoTheLiveState) {
  const Live before{.Ducked = {{"/a", 1}}, .Muted = {{"/m", 0}}, .Automix = true, .TrimBase = {{"/ch/3", 2}}};
  struct Case {
    Plan plan;
    Live want;
  };
  // An empty plan changes nothing. New duck or mute records replace the old ones rather than join
  // them, with or without the flag that ends the old, so /a and /m are gone. Auto-mix has three
  // states: unset leaves it on, false turns it off. The trim base passes through each time.
  const Case cases[] = {
      {{}, before},
      {{.Unduck = true, .Unmute = true, .Automix = false}, {.TrimBase = {{"/ch/3", 2}}}},
      {{.Duck = {{"/b", 2}}, .Unduck = true, .Mute = {{"/n", 0}}},
       {.Ducked = {{"/b", 2}}, .Muted = {{"/n", 0}}, .Automix = true, .TrimBase = {{"/ch/3", 2}}}},
      {{.Duck = {{"/b", 2}}, .Unmute = true}, {.Ducked = {{"/b", 2}}, .Automix = true, .TrimBase = {{"/ch/3", 2}}}},
  };
  for (const Case& c : cases) {
    // Each case folds into its own copy, so no case sees the result of another.
    Live live = before;
    c.plan.Fold(live);
    EXPECT_EQ(live, c.want);
  }
}

TEST(PlannerWords, JoinAndAndStripPath) {
  EXPECT_EQ(joinAnd({}), "");
  EXPECT_EQ(joinAnd({"A"}), "A");
  EXPECT_EQ(joinAnd({"A", "B"}), "A and B");
  EXPECT_EQ(joinAnd({"A", "B", "C"}), "A, B and C");
  // The strip is the first two parts of a path. A path with fewer parts, or none, comes back whole
  // instead of being cut to nothing.
  const std::pair<std::string, std::string> paths[] = {
      {"/ch/5/main/1/lvl", "/ch/5"},
      {"/bus/3/fdr", "/bus/3"},
      {"/ch/5", "/ch/5"},
      {"/cfg", "/cfg"},
      {"fdr", "fdr"},
      {"", ""},
  };
  for (const auto& [path, want] : paths) EXPECT_EQ(stripPath(path), want) << path;
}

}  // namespace
}  // namespace tovanel::eventplan
