/*
 * Checks the plan that brings a console into line with a band file: which paths it writes, how the
 * writes are grouped into steps, and what the warnings and notes say. Apart from the word tests at
 * the top, a test loads band YAML with Use, seeds the console's values with Put, then calls Plan
 * and compares the result. Plan works from what has been put so far, so the seeding has to come
 * first, and a value left out counts as not read from the console. Several tests seed names and
 * patching that already match, to leave just the step they are about.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/locks/locks.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/soundcheck/setup.h"

namespace tovanel::stage::soundcheck {
namespace {

using stage_test::ChangePaths;

using ::testing::ElementsAre;

class Setup : public stage_test::CacheServiceTest {
 protected:
  Setup() : CacheServiceTest("stage-setup") {}

  // Builds the plan from the fixture's service as it stands at the call, so a test can change the
  // band file or the values and plan again. A failed build marks the test as failed but doesn't
  // stop it: the caller gets an empty plan and its own checks go on.
  patch::ConsolePlan Plan(bool colors = false, bool treatments = false) {
    auto plan = ConsoleSetupWith(svc_, colors, treatments);
    // The text after << is evaluated only when the check fails, so error() isn't called on a good
    // result.
    EXPECT_TRUE(plan) << plan.error().Message();
    return plan ? *plan : patch::ConsolePlan{};
  }
};

// Gives the first change to this exact path, or null when the plan doesn't write it; tests use the
// null to prove that a path is left alone. The pointer looks into p.Changes, so it lasts only as
// long as the plan does.
const osc::Value* ValueAt(const patch::ConsolePlan& p, std::string_view path) {
  for (const auto& c : p.Changes) {
    if (c.Path == path) return &c.Value;
  }
  return nullptr;
}

// Finds a step by its kind, null when the plan has no such step. As with ValueAt, the pointer
// belongs to the plan passed in.
const patch::ConsoleStep* StepOf(const patch::ConsolePlan& p, std::string_view kind) {
  for (const auto& s : p.Steps) {
    if (s.Kind == kind) return &s;
  }
  return nullptr;
}

// Keeps the plan's own order and any repeats, so comparing the result pins both which steps there
// are and the order they come in.
std::vector<std::string> Kinds(const patch::ConsolePlan& p) {
  std::vector<std::string> out;
  for (const auto& s : p.Steps) out.push_back(s.Kind);
  return out;
}

// Matches a whole entry, not a part of one: a warning with one word changed is not found.
bool Has(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The start shared by the band files below; tests append musicians, playback or venue. It is a
// plain char pointer, so it has to be wrapped in std::string before + can join it to a literal.
constexpr const char* kHead = "band: Test\nstage: {width_m: 6, depth_m: 4}\n";

// Whole numbers, signed or not, become doubles, and other text stays a string: "+7" gives 7.0 but
// "3.5" stays "3.5".
TEST(SetupWords, ToNumberAndBusSentence) {
  EXPECT_EQ(toNumber("3"), osc::Value(3.0));
  EXPECT_EQ(toNumber("-12"), osc::Value(-12.0));
  EXPECT_EQ(toNumber("+7"), osc::Value(7.0));
  EXPECT_EQ(toNumber("3.5"), osc::Value(std::string("3.5")));
  EXPECT_EQ(toNumber("x1"), osc::Value(std::string("x1")));
  EXPECT_EQ(toNumber(""), osc::Value(std::string("")));
  EXPECT_EQ(busSentence("TRACKS"), "tracks");
  // This bus gets words of its own rather than its name in lower case, which would have left the
  // dot in.
  EXPECT_EQ(busSentence("click.cue"), "click and cues");
  EXPECT_EQ(busSentence("Drums"), "drums");
  EXPECT_EQ(busSentence("FX"), "FX");    // an abbreviation stays
  EXPECT_EQ(busSentence("IEM"), "iem");  // plain words first: a capital word of three letters or more is a word
  EXPECT_EQ(busSentence("A"), "a");
  EXPECT_EQ(busSentence(""), "");
}

// The console already agrees with the band file on names, patching and sends, so nothing may be
// written. Channel 5 has no name seeded, yet gets no name step: a source called "Ch 5" on channel
// 5 carries no more than the channel's number.
TEST_F(Setup, MatchingConsoleGivesNoSteps) {
  Use(std::string(kHead) +
      "musicians:\n"
      "  - name: Dan\n    role: drums\n    sources:\n"
      "      - {name: Kick, kind: kick-mic, port: A.1, channel: 1, buses: [Drums]}\n"
      "      - {name: Ch 5, kind: tom-mic, port: A.2, channel: 5}\n");
  Put("/ch/1/name", std::string("Kick"));
  Put("/ch/1/in/conn/grp", std::string("A"));
  Put("/ch/1/in/conn/in", 1.0);
  // Lower case on purpose: the band file says Drums, and the bus must still be found.
  Put("/bus/2/name", std::string("drums"));
  Put("/ch/1/send/2/on", 1.0);
  Put("/ch/1/send/2/lvl", -100.0);  // on already: its level stays as it is
  Put("/ch/5/in/conn/grp", std::string("A"));
  Put("/ch/5/in/conn/in", 2.0);
  patch::ConsolePlan plan = Plan();
  // front() on an empty list would be undefined, but it is reached only when the check fails,
  // which means the list has an entry.
  EXPECT_TRUE(plan.Steps.empty()) << plan.Steps.front().Kind;
  EXPECT_TRUE(plan.Changes.empty()) << ChangePaths(plan).front();
  EXPECT_EQ(plan.Renames, 0);
  EXPECT_FALSE(plan.Phantom);
  ASSERT_TRUE(plan.Notes);
  // A plan with nothing to do still carries a token, the one for an empty list of changes.
  EXPECT_EQ(plan.Token, PlanToken({}));
}

// Each source here meets a different naming rule. "ch 06" on channel 6 is just the channel's
// number and is skipped, while "Ch 5" on channel 8 would name another channel and so is written.
TEST_F(Setup, NamesRenamesAndNameRules) {
  Use(std::string(kHead) +
      "musicians:\n"
      "  - name: Ana\n    role: vocals\n    sources:\n"
      "      - {name: Lead Vox, kind: vocal-mic, channel: 3}\n"
      "      - {name: Keys, kind: keyboard, channel: 4}\n"
      "      - {name: 'Back\\slash and a long one', kind: di, channel: 7}\n"
      "      - {name: ch 06, kind: di, channel: 6}\n"
      "      - {name: Ch 5, kind: di, channel: 8}\n"
      "      - {name: Patched, kind: di, channel: 9}\n"
      "      - {name: 'Long\\name for a channel', kind: di, channel: 12}\n"
      "      - {name: Far, kind: di, port: A.9, channel: 41}\n"
      "      - {name: None, kind: di, port: A.10}\n");
  Put("/ch/3/name", std::string("Vox"));
  Put("/ch/4/name", std::string(""));
  Put("/ch/7/name", std::string("Back\\slash and a long one"));  // the band file's full name
  // Channel 9 is patched to A.11 and that input already bears the name Patched, so the channel
  // needs no name of its own.
  Put("/ch/9/in/conn/grp", std::string("A"));
  Put("/ch/9/in/conn/in", 11.0);
  Put("/io/in/A/11/name", std::string("Patched"));
  patch::ConsolePlan plan = Plan();
  const patch::ConsoleStep* names = StepOf(plan, "name");
  ASSERT_NE(names, nullptr);
  // Only channel 3 shows an old name, since channel 4's was blank. Channel 12 loses its backslash
  // and is then cut to 16 characters, which ends it at "Longname for a c".
  EXPECT_THAT(names->Lines, ElementsAre("ch 3: Vox \u2192 Lead Vox", "ch 4: Keys", "ch 8: Ch 5", "ch 12: Longname for a c"));
  EXPECT_EQ(names->Summary, "Name 4 channels");
  // Four channels are named but just one is a rename: filling a blank name doesn't count, as
  // nobody could have been using it.
  EXPECT_EQ(plan.Renames, 1);
  EXPECT_TRUE(Has(plan.Warnings, "1 channel had another name: check nothing else was using them."));
  EXPECT_EQ(ChangePaths(plan), (std::vector<std::string>{"/ch/3/name", "/ch/4/name", "/ch/8/name", "/ch/12/name"}));
  EXPECT_EQ(*ValueAt(plan, "/ch/3/name"), osc::Value(std::string("Lead Vox")));
  // Nothing past channel 40, nothing without a channel.
  EXPECT_EQ(StepOf(plan, "patch"), nullptr);
}

// Phantom power and stereo are written only where the console's present value is known. A.3-4 has
// been read and gets everything; B.1-2 and A.5 have gaps, so they get their patch and a warning
// instead.
TEST_F(Setup, StereoPhantomPairPatchedOnceWithOnePop) {
  Use(std::string(kHead) +
      "musicians:\n"
      "  - name: Kim\n    role: keys\n    sources:\n"
      "      - {name: Keys, kind: keyboard, stereo: true, phantom: true, port: A.3-4, channel: 2}\n"
      "      - {name: Pad, kind: keyboard, stereo: true, phantom: true, port: B.1-2, channel: 10}\n"
      "      - {name: Gtr, kind: di, phantom: true, port: A.5, channel: 11}\n");
  // The names already match, which keeps a name step out of the plan.
  for (int ch : {2, 10, 11}) Put(fmt::format("/ch/{}/name", ch), std::string(ch == 2 ? "Keys" : ch == 10 ? "Pad" : "Gtr"));
  Put("/io/in/A/3/mode", std::string("M"));
  Put("/io/in/A/3/vph", 0.0);
  Put("/io/in/A/4/vph", 0.0);
  Put("/io/in/B/1/vph", 1.0);  // B.1-2: stereo and B.2's phantom not read yet
  patch::ConsolePlan plan = Plan();
  // Changes run source by source, with a source's patch before its stereo and phantom writes,
  // while the steps gather the same writes by kind. Stereo is set on the pair's first input alone,
  // but phantom on both.
  EXPECT_EQ(ChangePaths(plan),
            (std::vector<std::string>{"/ch/2/in/conn/grp", "/ch/2/in/conn/in", "/io/in/A/3/mode", "/io/in/A/3/vph",
                                      "/io/in/A/4/vph", "/ch/10/in/conn/grp", "/ch/10/in/conn/in", "/ch/11/in/conn/grp",
                                      "/ch/11/in/conn/in"}));
  EXPECT_EQ(*ValueAt(plan, "/ch/2/in/conn/grp"), osc::Value(std::string("A")));
  // A stereo pair is patched by its first input: A.3-4 gives group A, input 3.
  EXPECT_EQ(*ValueAt(plan, "/ch/2/in/conn/in"), osc::Value(3.0));
  EXPECT_EQ(*ValueAt(plan, "/io/in/A/3/mode"), osc::Value(std::string("ST")));
  EXPECT_EQ(*ValueAt(plan, "/io/in/A/4/vph"), osc::Value(1.0));
  EXPECT_THAT(StepOf(plan, "phantom")->Lines, ElementsAre("A.3: 48V on (Keys)", "A.4: 48V on (Keys)"));
  EXPECT_THAT(StepOf(plan, "stereo")->Lines, ElementsAre("stage box A, inputs 3 and 4: stereo (Keys)"));
  EXPECT_EQ(StepOf(plan, "patch")->Lines.front(), "channel 2 \u2190 stage box A, inputs 3 and 4");
  EXPECT_TRUE(plan.Phantom);
  // Two inputs get phantom power here, A.3 and A.4, yet the warning must come once, not once per
  // input.
  EXPECT_EQ(std::count(plan.Warnings.begin(), plan.Warnings.end(),
                       "Switching phantom power on makes a pop: turn the PA and monitors down first."),
            1);
  // B.1-2 stands for the pair's unread stereo setting and B.2 for its unread phantom. B.1 is
  // missing from the list because its phantom was read, and is on.
  EXPECT_TRUE(Has(plan.Warnings,
                  "Tovanel hasn't read the phantom or stereo setting of A.5, B.1-2, B.2 yet, so those are left alone. "
                  "Try again once the console is read."))
      << ::testing::PrintToString(plan.Warnings);
  EXPECT_EQ(Kinds(plan), (std::vector<std::string>{"patch", "stereo", "phantom"}));
}

// Two sources claim LCL.8 and the plan doesn't choose between them. Both channels still get their
// names, but no patch, no phantom power, and not even Vox's send to bus 3.
TEST_F(Setup, SharedSocketIsNamedButNotPatched) {
  Use(std::string(kHead) +
      "musicians:\n"
      "  - name: Ana\n    role: vocals\n    sources:\n"
      "      - {name: Vox, kind: vocal-mic, phantom: true, port: LCL.8, channel: 1, buses: [bus3]}\n"
      "  - name: Bo\n    role: guitar\n    sources:\n"
      "      - {name: Gtr, kind: di, port: LCL.8, channel: 2}\n");
  // Read and off, so the missing phantom write is down to the conflict and not to an unread value.
  Put("/io/in/LCL/8/vph", 0.0);
  patch::ConsolePlan plan = Plan();
  EXPECT_EQ(ChangePaths(plan), (std::vector<std::string>{"/ch/1/name", "/ch/2/name"}));
  ASSERT_EQ(plan.Conflicts.size(), 1u);
  EXPECT_EQ(plan.Conflicts[0].Port, "LCL.8");
  // The socket's wording is taken from the conflict itself, so this checks the sentence around it
  // and not how a socket is described.
  EXPECT_TRUE(Has(plan.Warnings, "Vox and Gtr are both on " + plan.Conflicts[0].Words +
                                     ", so their channels aren't patched: move one of them in its Cables or on Sources "
                                     "and monitors, then set up the console again."))
      << ::testing::PrintToString(plan.Warnings);
}

// A group is reached through a bus with its name, whatever the case, or through a number as in
// bus3. A group with no such bus gives a note and no write.
TEST_F(Setup, GroupsReachBusesByNameOrNumber) {
  Use(std::string(kHead) +
      "musicians:\n"
      "  - name: Dan\n    role: drums\n    sources:\n"
      "      - {name: Kick, kind: kick-mic, port: A.1, channel: 1, buses: [Drums, bus3]}\n"
      "      - {name: Snare, kind: snare-mic, port: A.2, channel: 2, buses: [Horns]}\n"
      "      - {name: Hat, kind: hihat-mic, port: A.3, channel: 3, buses: [Horns, Strings]}\n");
  // Names and patching match for the three channels, leaving the groups as the only thing to plan.
  for (int n = 1; n <= 3; ++n) {
    Put(fmt::format("/ch/{}/name", n), std::string(n == 1 ? "Kick" : n == 2 ? "Snare" : "Hat"));
    Put(fmt::format("/ch/{}/in/conn/grp", n), std::string("A"));
    Put(fmt::format("/ch/{}/in/conn/in", n), static_cast<double>(n));
  }
  Put("/bus/5/name", std::string("drums"));
  Put("/ch/1/send/5/lvl", -6.0);  // a level already set stays
  patch::ConsolePlan plan = Plan();
  // The order follows Kick's list of buses: Drums, found on bus 5, comes before bus3. Send 5
  // already has a level and is just switched on; send 3 has none, so it gets one as well.
  EXPECT_EQ(ChangePaths(plan), (std::vector<std::string>{"/ch/1/send/5/on", "/ch/1/send/3/on", "/ch/1/send/3/lvl"}));
  EXPECT_THAT(StepOf(plan, "group")->Lines, ElementsAre("Kick \u2192 Drums", "Kick \u2192 bus3"));
  EXPECT_EQ(StepOf(plan, "group")->Summary, "Send 2 channels to their groups");
  ASSERT_TRUE(plan.Notes);
  // One note per missing group, not per channel: Snare and Hat share the one on Horns, and the one
  // on Strings speaks of Hat alone.
  EXPECT_THAT(*plan.Notes,
              ElementsAre("Snare and Hat are meant to go to a group called Horns, but no bus on the console has that "
                          "name, so they stay as they are. To group them, give a spare bus that name and review again.",
                          "Hat is meant to go to a group called Strings, but no bus on the console has that name, so it "
                          "stays as it is. To group them, give a spare bus that name and review again."));
}

// Playback and room mics must not reach the mains directly. No bus is named yet, so the plan also
// has to set up TRACKS and CLICK.CUE itself.
TEST_F(Setup, VenueMicsAndPlaybackOffTheMains) {
  Use(std::string(kHead) +
      "musicians:\n"
      "  - name: Ana\n    role: vocals\n    sources:\n"
      "      - {name: Vox, kind: vocal-mic, channel: 1}\n"
      "playback:\n  sources:\n"
      "    - {name: Tracks L/R, kind: playback, stereo: true, port: USB.1-2, channel: 20, buses: [TRACKS]}\n"
      "    - {name: Click, kind: playback, port: USB.3, channel: 21, buses: [Drums]}\n"
      "venue:\n"
      "  room_mic: {use: rta, installed: true, source: {name: Room, kind: room-mic, port: LCL.16, channel: 30, "
      "buses: [Drums]}}\n"
      "  talkback: {switch: console}\n");
  Put("/ch/1/name", std::string("Vox"));
  for (const auto& [ch, name] : std::vector<std::pair<int, std::string>>{{20, "Tracks L/R"}, {21, "Click"}, {30, "Room"}}) {
    Put(fmt::format("/ch/{}/name", ch), name);
  }
  Put("/ch/20/in/conn/grp", std::string("USB"));
  Put("/ch/20/in/conn/in", 1.0);
  Put("/io/in/USB/1/mode", std::string("ST"));
  Put("/ch/21/in/conn/grp", std::string("USB"));
  Put("/ch/21/in/conn/in", 3.0);
  Put("/ch/30/in/conn/grp", std::string("LCL"));
  Put("/ch/30/in/conn/in", 16.0);
  // Sends to the mains that are on now. Only these are switched off, so Room gives two lines, for
  // mains 1 and 2, and Click one, for main 3.
  Put("/ch/30/main/1/on", 1.0);
  Put("/ch/30/main/2/on", 1.0);
  Put("/ch/20/main/1/on", 1.0);
  Put("/ch/21/main/3/on", 1.0);
  patch::ConsolePlan plan = Plan();
  ASSERT_NE(StepOf(plan, "playback"), nullptr) << ::testing::PrintToString(plan.Warnings);
  EXPECT_THAT(StepOf(plan, "playback")->Lines,
              ElementsAre("Bus 1 named TRACKS: the tracks the house hears", "Bus 2 named CLICK.CUE: click and cues, "
                          "in-ears only",
                          "Tracks L/R: off main 1, to the house through TRACKS",
                          "Click: off main 3 (in-ears only, never the house)"));
  EXPECT_THAT(StepOf(plan, "venue")->Lines,
              ElementsAre("Room: off main 1 (never the house)", "Room: off main 2 (never the house)"));
  // Click lists Drums in the band file but is sent to CLICK.CUE all the same, which keeps it in
  // the in-ears.
  EXPECT_THAT(StepOf(plan, "group")->Lines, ElementsAre("Tracks L/R \u2192 TRACKS", "Click \u2192 CLICK.CUE"));
  EXPECT_EQ(*ValueAt(plan, "/bus/1/name"), osc::Value(std::string("TRACKS")));
  EXPECT_EQ(*ValueAt(plan, "/bus/1/main/1/on"), osc::Value(1.0));
  // Bus 1 is put on main 1 while bus 2 gets no such write: the house must hear the tracks but not
  // the click.
  EXPECT_EQ(ValueAt(plan, "/bus/2/main/1/on"), nullptr);
  EXPECT_EQ(*ValueAt(plan, "/ch/30/main/2/on"), osc::Value(0.0));
  EXPECT_EQ(ValueAt(plan, "/ch/30/send/1/on"), nullptr);  // a venue source's buses are never used
  EXPECT_TRUE(Has(plan.Warnings,
                  "Talkback uses the console's own: plug the desk mic into the console's talkback input, and set the "
                  "talk button to send to the monitor mixes, never the main."));
  // The playback step, which names the buses, stands before the group step that sends channels to
  // them.
  EXPECT_EQ(Kinds(plan), (std::vector<std::string>{"playback", "venue", "group"}));
}

// A lock takes a channel's writes out of the plan but leaves its line in the step, so the reader
// still sees what the band file asks for, with the reason in a warning.
TEST_F(Setup, LockedChannelKeepsItsLinesButNotItsWrites) {
  Use(std::string(kHead) +
      "musicians:\n"
      "  - name: Ana\n    role: vocals\n    sources:\n"
      "      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}\n"
      "      - {name: Gtr, kind: di, port: A.2, channel: 2}\n");
  auto store = std::make_shared<locks::Store>();
  // The lock is on the whole channel, so it has to cover the paths below it too, such as its name
  // and its patch.
  ASSERT_FALSE(store->Add({.Target = "/ch/1", .Reason = "house feed", .By = "ana"}).second);
  change_->Locks = assistant::LocksOf(store);
  patch::ConsolePlan plan = Plan();
  EXPECT_EQ(ChangePaths(plan), (std::vector<std::string>{"/ch/2/name", "/ch/2/in/conn/grp", "/ch/2/in/conn/in"}));
  EXPECT_THAT(StepOf(plan, "name")->Lines, ElementsAre("ch 1: Vox", "ch 2: Gtr"));
  EXPECT_TRUE(Has(plan.Warnings, "Locked, so left alone: channel 1 (house feed)"));
  // The token covers the changes left once the locked ones are out, that is, just what would be
  // written.
  EXPECT_EQ(plan.Token, PlanToken(plan.Changes));
}

// Two plans with the same number of changes can do different things, so a review has to be tied to
// the token, which depends on the changes themselves.
TEST_F(Setup, StaleSameSizePlanIsRefusedByItsToken) {
  Use(std::string(kHead) +
      "musicians:\n"
      "  - name: Ana\n    role: vocals\n    sources:\n"
      "      - {name: Vox, kind: vocal-mic, phantom: true, port: A.1, channel: 1}\n");
  Put("/ch/1/name", std::string("Vox"));
  Put("/ch/1/in/conn/grp", std::string("A"));
  Put("/ch/1/in/conn/in", 1.0);
  Put("/io/in/A/1/vph", 0.0);
  patch::ConsolePlan reviewed = Plan();
  ASSERT_EQ(ChangePaths(reviewed), std::vector<std::string>{"/io/in/A/1/vph"});
  // The source moves to another socket: still one change, phantom power
  // somewhere nobody reviewed.
  Use(std::string(kHead) +
      "musicians:\n"
      "  - name: Ana\n    role: vocals\n    sources:\n"
      "      - {name: Vox, kind: vocal-mic, phantom: true, port: A.1, channel: 1}\n"
      "      - {name: Gtr, kind: di, phantom: true, port: A.2, channel: 2}\n");
  Put("/ch/2/name", std::string("Gtr"));
  Put("/ch/2/in/conn/grp", std::string("A"));
  Put("/ch/2/in/conn/in", 2.0);
  Put("/io/in/A/2/vph", 0.0);
  // The first source's phantom power is now on, so it drops out of the plan as the second one's
  // comes in, and the count stays at one.
  Put("/io/in/A/1/vph", 1.0);
  patch::ConsolePlan fresh = Plan();
  ASSERT_EQ(ChangePaths(fresh), std::vector<std::string>{"/io/in/A/2/vph"});
  const int64_t n = static_cast<int64_t>(reviewed.Changes.size());
  EXPECT_FALSE(patch::checkReviewed(fresh, n, ""));                                // the count alone can't tell
  EXPECT_TRUE(base::Is(patch::checkReviewed(fresh, n, reviewed.Token), ErrStale));  // the token can
  EXPECT_FALSE(patch::checkReviewed(fresh, n, fresh.Token));
}

}  // namespace
}  // namespace tovanel::stage::soundcheck
