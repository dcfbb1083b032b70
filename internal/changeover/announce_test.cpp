/*
 * Runs the strip, talkback and announcement functions on small in-memory consoles: maps from a
 * parameter path to its value, in which a path may be left out to try what a missing setting
 * counts as. The planning tests compare changes and lines with full expected lists, so the order
 * of the writes is checked along with their values. Nothing is applied to a console here. The end
 * of an announcement gets remembered levels written by hand instead of the result of a start, so
 * each half is tested on its own.
 */
#include "internal/changeover/announce.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/osc/osc.h"

namespace tovanel::changeover {
namespace {

using V = assistant::Values;

// "path=value" per change, values in their shortest form.
std::vector<std::string> changesText(const Changes& c) {
  // The order of the changes is kept, so a comparison with a list fails on a swapped write too.
  std::vector<std::string> out;
  for (const auto& r : c) out.push_back(r.Path + "=" + osc::ValueText(r.Value));
  return out;
}

TEST(Announce, StripsOnOffer) {
  // Channel 3 has no name and takes that of its socket: group A and input 5 lead to
  // /io/in/A/5/name. Channel 4 is left out although /io/in/OFF/0 has a name, because the group OFF
  // is no socket. Channel 6 is left out because socket B 1 has no name.
  const V values{{"/ch/12/name", "Lead Vox"},       {"/ch/3/in/conn/grp", "A"}, {"/ch/3/in/conn/in", 5.0},
                 {"/io/in/A/5/name", "SM mic"},     {"/ch/4/in/conn/grp", "OFF"}, {"/io/in/OFF/0/name", "x"},
                 {"/ch/6/in/conn/grp", "B"},        {"/ch/6/in/conn/in", 1.0},  {"/aux/2/name", "DJ"}};
  const std::vector<Strip> got = Strips(values);
  // An assertion that ends the test, since the lines below index three elements.
  ASSERT_EQ(got.size(), 3u);
  // Channel 3 comes before channel 12, the order of the numbers; as text, "/ch/12" would sort
  // before "/ch/3". Aux inputs follow the channels.
  EXPECT_EQ(got[0], (Strip{"/ch/3", "SM mic", "Ch 3 \u00b7 SM mic"}));
  EXPECT_EQ(got[1], (Strip{"/ch/12", "Lead Vox", "Ch 12 \u00b7 Lead Vox"}));
  EXPECT_EQ(got[2], (Strip{"/aux/2", "DJ", "Aux 2 \u00b7 DJ"}));
  EXPECT_TRUE(Strips(V{}).empty());
  EXPECT_EQ(GuessMics({}, {}), Mics{});
}

TEST(Announce, ThePatterns) {
  struct Case {
    std::string name;
    std::string role;  // "talkback", "announce", "music" or ""
  };
  // Short hints need a whole word: "TB 2" is a talkback and "TBone" is not, "SM" is and "Stable"
  // is not. A hyphen ends a word, as in "Host-2", and "Housekeeping" is not taken for house music.
  const Case cases[] = {{"TB 2", "talkback"},  {"Host-2", "announce"}, {"SM", "talkback"},
                        {"Stage Manager", "talkback"}, {"Stable", ""}, {"TBone", ""},
                        {"Voice of God", "announce"}, {"PA mic", "announce"}, {"BGM L", "music"},
                        {"Interval", "music"}, {"Housekeeping", ""}, {"emcee", "announce"}};
  for (const Case& c : cases) {
    const Mics m = GuessMics({}, {{.Path = "/ch/1", .Name = c.name}});
    // A single strip gets at most one role, so the order of these checks hides nothing unless that
    // rule breaks.
    std::string role = !m.Talkback.empty() ? "talkback" : !m.Announce.empty() ? "announce" : !m.Music.empty() ? "music" : "";
    EXPECT_EQ(role, c.role) << c.name;
  }
  struct Monitor {
    std::string name;
    bool monitor;
  };
  // Bus names are matched more loosely than strip names: "Year" and "Demon" are expected to count
  // as monitor mixes, with the hint inside a longer word.
  const Monitor monitors[] = {{"Year", true}, {"Demon", true}, {"IEM 3", true}, {"Wdg SL", true},
                              {"Lobby", false}, {"", false}};
  for (const Monitor& m : monitors) {
    const V values{{"/bus/2/name", m.name}};
    EXPECT_EQ(MonitorMixes(values).size(), m.monitor ? 1u : 0u) << m.name;
  }
  EXPECT_EQ(MonitorMixes(V{{"/mtx/4/name", "Lobby"}, {"/bus/1/name", "Mon 1"}, {"/mtx/1/name", "x"}}),
            (std::vector<std::string>{"/bus/1"}))
      << "a named matrix may be the house";
}

TEST(Announce, Guessing) {
  // Channel 2 fits two roles. Channel 1 has taken the talkback by then, so channel 2 is free to
  // announce and comes before channel 3. The aux named Talkback ends up with no role.
  const std::vector<Strip> strips = {{"/ch/1", "TB", ""},   {"/ch/2", "TB MC", ""}, {"/ch/3", "MC", ""},
                                     {"/ch/4", "Music", ""}, {"/aux/1", "Talkback", ""}};
  Mics m = GuessMics({}, strips);
  EXPECT_EQ(m.Talkback, "/ch/1") << "the first in visiting order";
  EXPECT_EQ(m.Announce, "/ch/2") << "a second talkback name may announce when it matches";
  EXPECT_EQ(m.Music, (std::vector<std::string>{"/ch/4"}));

  // Only the talkback is empty here, so only it is filled; "MC" and "Music" among the strips do
  // not replace or extend the choices made.
  Mics kept = GuessMics({.Announce = "/ch/9", .Music = {"/aux/8"}}, strips);
  EXPECT_EQ(kept.Talkback, "/ch/1");
  EXPECT_EQ(kept.Announce, "/ch/9");
  EXPECT_EQ(kept.Music, (std::vector<std::string>{"/aux/8"})) << "music already named is kept";

  Mics both = GuessMics({}, {{"/ch/1", "Music Talk", ""}});
  EXPECT_EQ(both.Talkback, "/ch/1");
  EXPECT_TRUE(both.Music.empty()) << "one strip never takes two roles";
}

TEST(Announce, Talkback) {
  EXPECT_EQ(sendPath("/ch/5", "/bus/3"), "/ch/5/send/3");
  EXPECT_EQ(sendPath("/ch/5", "/mtx/2"), "/ch/5/send/MX2");
  const std::vector<std::string> mixes = {"/mtx/1", "/bus/4"};

  auto [none, no_lines] = TalkbackPlan(V{}, "", mixes);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(no_lines.empty());

  // The send to MX1 is on and at -0.04 dB, within 0.05 of 0, so it needs no write. The send to bus
  // 4 has no switch value and counts as off, main 2 is off already, and the missing mute counts as
  // unmuted.
  const V fresh{{"/ch/7/main/1/on", 1.0}, {"/ch/7/main/2/on", 0.0}, {"/ch/7/send/MX1/on", 1.0},
                {"/ch/7/send/MX1/lvl", -0.04}, {"/ch/7/send/4/lvl", -10.0}, {"/ch/7/fdr", -5.0}};
  auto [changes, lines] = TalkbackPlan(fresh, "/ch/7", mixes);
  EXPECT_EQ(changesText(changes), (std::vector<std::string>{"/ch/7/send/4/on=1", "/ch/7/send/4/lvl=0",
                                                            "/ch/7/main/1/on=0", "/ch/7/fdr=0", "/ch/7/mute=1"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"Channel 7 reaches all 2 monitor mixes",
                                             "Channel 7: off main 1 (never the house)", "Channel 7: fader at 0 dB",
                                             "Channel 7: muted until you press Talk"}));

  // With each setting as wanted, the plan has no changes, yet it still says which mixes the
  // talkback reaches.
  const V done{{"/ch/7/name", "SM"},         {"/ch/7/send/MX1/on", 1.0}, {"/ch/7/send/MX1/lvl", 0.0},
               {"/ch/7/send/4/on", 1.0},     {"/ch/7/send/4/lvl", 0.0},  {"/ch/7/main/1/on", 0.0},
               {"/ch/7/fdr", 0.0},           {"/ch/7/mute", 1.0}};
  auto [nothing, one] = TalkbackPlan(done, "/ch/7", mixes);
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(one, (std::vector<std::string>{"SM reaches all 2 monitor mixes"}));
  EXPECT_TRUE(TalkbackPlan(done, "/ch/7", {}).second.empty()) << "no monitor mixes, no reaches line";
}

TEST(Announce, OnAndOff) {
  struct Case {
    std::string name;
    V values;
    Mics mics;
    std::vector<std::string> on_changes, on_lines;
    std::map<std::string, double> ducked;
    std::optional<Level> was;
  };
  // In the first case -80 less 15 would be -95, so the fader stops at -90; aux 2 is there already
  // and aux 3 has no fader, so neither is written or remembered. In the second, channel 2 is both
  // music and announcement mic and is not ducked. In the third, -12.34 less 6 is -18.34, written
  // as -18.3, while the remembered level keeps -12.34.
  const Case cases[] = {
      {"a fader near the bottom goes to −∞",
       V{{"/aux/1/fdr", -80.0}, {"/aux/1/name", "Music"}, {"/aux/2/fdr", -90.0}},
       {.Music = {"/aux/1", "/aux/2", "/aux/3"}},
       {"/aux/1/fdr=-90"},
       {"Music: \u221280 \u2192 \u2212\u221e dB"},
       {{"/aux/1", -80.0}},
       std::nullopt},
      {"a depth of 0 ducks by 15 and the announcement line comes first",
       V{{"/aux/1/fdr", -3.0}, {"/ch/2/fdr", -20.0}, {"/ch/2/mute", 1.0}, {"/ch/2/name", "MC"}},
       {.Announce = "/ch/2", .Music = {"/aux/1", "/ch/2"}},
       {"/aux/1/fdr=-18", "/ch/2/mute=0", "/ch/2/fdr=0"},
       {"MC: up at 0 dB", "Aux 1: \u22123 \u2192 \u221218 dB"},
       {{"/aux/1", -3.0}},
       Level{.Fader = -20, .Muted = true}},
      {"a loud announcement mic keeps its fader",
       V{{"/ch/2/fdr", 3.0}, {"/ch/2/mute", 0.0}, {"/aux/1/fdr", -12.34}},
       {.Announce = "/ch/2", .Music = {"/aux/1"}, .DuckDB = 6},
       {"/aux/1/fdr=-18.3"},
       {"Channel 2: up at 0 dB", "Aux 1: \u221212.3 \u2192 \u221218.3 dB"},
       {{"/aux/1", -12.34}},
       Level{.Fader = 3, .Muted = false}},
      {"a missing announcement fader counts as 0 dB", V{}, {.Announce = "/ch/2"}, {}, {"Channel 2: up at 0 dB"}, {},
       Level{.Fader = 0, .Muted = false}},
  };
  for (const Case& c : cases) {
    const AnnounceStart on = AnnounceOn(c.values, c.mics);
    EXPECT_EQ(changesText(on.Changes), c.on_changes) << c.name;
    EXPECT_EQ(on.Lines, c.on_lines) << c.name;
    EXPECT_EQ(on.Ducked, c.ducked) << c.name;
    EXPECT_EQ(on.Was, c.was) << c.name;
  }

  // The end puts back what was remembered, whatever the faders did since.
  const V moved{{"/ch/2/fdr", -40.0}, {"/aux/1/fdr", 5.0}, {"/ch/2/name", "MC"}};
  // The faders put back come from Ducked, not from Music: aux 9 and aux 10 return although Music
  // names only aux 1. Ducked is a map with text keys, hence the order 1, 10, 9. The mic is muted
  // before its fader moves.
  Mics after{.Announce = "/ch/2", .Music = {"/aux/1"}, .Ducked = {{"/aux/9", -6.0}, {"/aux/1", -3.0}, {"/aux/10", -1.0}},
             .AnnounceWas = Level{.Fader = -20, .Muted = true}};
  auto [changes, lines] = AnnounceOff(moved, after);
  EXPECT_EQ(changesText(changes), (std::vector<std::string>{"/aux/1/fdr=-3", "/aux/10/fdr=-1", "/aux/9/fdr=-6",
                                                            "/ch/2/mute=1", "/ch/2/fdr=-20"}));
  EXPECT_EQ(lines.front(), "Aux 1: back to \u22123 dB");
  EXPECT_EQ(lines.back(), "MC: down again");
  after.AnnounceWas = Level{.Fader = 3, .Muted = false};
  after.Ducked.clear();
  EXPECT_EQ(changesText(AnnounceOff(moved, after).first), (std::vector<std::string>{"/ch/2/fdr=3"}))
      << "an unmuted mic is not muted at the end";
}

TEST(Announce, LevelsAndNames) {
  struct Case {
    double level;
    std::string want;
  };
  // Halves round away from zero, so -12.25 reads 12.3 with a minus sign, and -0.04 becomes a plain
  // 0 without one.
  const Case cases[] = {{-12.5, "\u221212.5"}, {-3, "\u22123"}, {0, "0"},           {4.2, "4.2"}, {-90, "\u2212\u221e"},
                        {-144, "\u2212\u221e"}, {-0.04, "0"},  {-12.25, "\u221212.3"}, {10.06, "10.1"}};
  for (const Case& c : cases) EXPECT_EQ(db(c.level), c.want) << c.level;
  const V values{{"/ch/3/name", "Host"}};
  EXPECT_EQ(nameOf(values, "/ch/3"), "Host");
  EXPECT_EQ(nameOf(values, "/ch/7"), "Channel 7");
  EXPECT_EQ(nameOf(values, "/aux/2"), "Aux 2");
  // A bus gets its bare number, as only channels and aux inputs have a word here.
  EXPECT_EQ(nameOf(values, "/bus/4"), "4");
}

}  // namespace
}  // namespace tovanel::changeover
