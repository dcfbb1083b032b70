/*
 * Pins down which paths, texts and change records are accepted, and the exact wording of the
 * refusals. The tests are tables: each row holds an input and the expected result, and a loop runs
 * the functions of cue.h over the rows. Clean is covered from two sides, one table of records that
 * fail and one of records that come back tidied. A change to a limit or a message in the code
 * needs the matching rows changed too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "internal/cues/cue.h"

namespace tovanel::cues {
namespace {

// n counts repeats of the whole of s, which may be more than one byte long; 0 gives an empty
// string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// 64 distinct targets: every channel and aux, then every bus.
std::vector<std::string> SixtyFourTargets() {
  // 40 channels, 8 auxes and 16 buses make 64, exactly the limit of one target list. The order
  // matters as well, since one test compares a cleaned list with this one element by element.
  std::vector<std::string> out;
  for (int i = 1; i <= 40; ++i) out.push_back("/ch/" + std::to_string(i));
  for (int i = 1; i <= 8; ++i) out.push_back("/aux/" + std::to_string(i));
  for (int i = 1; i <= 16; ++i) out.push_back("/bus/" + std::to_string(i));
  return out;
}

// Most kinds are tried at their highest number and one above it. Other rows hold the forms that
// must fail outright: capitals, spaces around the path, a line feed at the end, a sign, a longer
// path and an unknown kind.
TEST(Targets, KindsAndTheirCounts) {
  struct Case {
    std::string path;
    bool target;
    // Kept apart from target because the two checks disagree on leading zeros and on kinds other
    // than ch.
    bool channel;
  };
  const Case cases[] = {
      {"/ch/1", true, true},
      {"/ch/40", true, true},
      {"/ch/07", true, false},  // channel 7, but a channel path has no leading zero
      {"/ch/0000000000000000000000000001", true, false},
      {"/ch/0", false, false},
      {"/ch/41", false, false},
      {"/aux/8", true, false},
      {"/aux/9", false, false},
      {"/bus/16", true, false},
      {"/bus/0", false, false},
      {"/main/4", true, false},
      {"/main/5", false, false},
      {"/mtx/8", true, false},
      {"/mtx/9", false, false},
      {"/dca/16", true, false},
      {"/dca/17", false, false},
      {"/CH/1", false, false},
      {" /ch/1", false, false},
      {"/ch/1 ", false, false},
      {"/ch/1\n", false, false},
      {"/ch/", false, false},
      {"/ch/-1", false, false},
      {"/ch/1/mix", false, false},
      {"/fx/1", false, false},
      {"/ch/99999999999999999999999", false, false},  // too large to read: refused, not thrown
      {"", false, false},
  };
  // Every path goes through both functions, so a row also shows where the two part ways. The path
  // is streamed to name the row that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(ValidTarget(c.path), c.target) << c.path;
    EXPECT_EQ(ValidChannel(c.path), c.channel) << c.path;
  }
}

// The rows that pass show trimming at the ends, including the wide spaces U+00A0 and U+3000; those
// with a control character inside show that it is refused instead of replaced.
TEST(Texts, OneLine) {
  struct Case {
    std::string in;
    int max;
    std::string want;  // the text, or the message
    bool ok;
  };
  // Each é takes two bytes in UTF-8, so a limit counted in bytes would see 120 here and refuse a
  // text that has exactly 60 characters.
  const std::string accented60 = Repeat("é", 60);
  const Case cases[] = {
      {"  Intro \n", 60, "Intro", true},
      {"\u00a0Intro\u3000", 60, "Intro", true},
      {"Amazing\tGrace", 60, "The cue's name must be one line", false},
      {"Amazing\nGrace", 60, "The cue's name must be one line", false},
      {"Amazing\u0085Grace", 60, "The cue's name must be one line", false},
      {"Amazing\u007fGrace", 60, "The cue's name must be one line", false},
      {accented60, 60, accented60, true},  // 120 bytes, 60 characters
      {accented60 + "e", 60, "The cue's name is too long (61 characters; the most is 60)", false},
      {"", 60, "", true},
  };
  for (const auto& c : cases) {
    auto got = Line("The cue's name", c.in, c.max);
    // ASSERT rather than EXPECT, because the next line reads either the value or the error, and
    // reading the one that isn't there is undefined.
    ASSERT_EQ(got.has_value(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? *got : got.error().Message(), c.want) << c.in;
  }
}

// Differs from the one-line test in that tabs and line feeds inside the text are kept, while a CR
// with no LF after it and other control characters are refused.
TEST(Texts, Notes) {
  struct Case {
    std::string in;
    std::string want;
    bool ok;
  };
  // The literal with \x01 is split in two because a hex escape takes in every hex digit that
  // follows, and b is one. In the last row 1 + 500 + 249 = 750 bytes go in and 1 + 250 + 249 = 500
  // characters come out, just at the limit.
  const Case cases[] = {
      {"  first\r\nsecond\r\n", "first\nsecond", true},
      {"a\tb\nc", "a\tb\nc", true},
      {"a\rb", "The cue's notes have characters that can't be kept", false},
      {"a\x01" "b", "The cue's notes have characters that can't be kept", false},
      {Repeat("x", 500), Repeat("x", 500), true},
      {Repeat("x", 501), "The cue's notes are too long (501 characters; the most is 500)", false},
      // CR LF pairs count as one character each once made line feeds.
      {"a" + Repeat("\r\n", 250) + Repeat("x", 249), "a" + Repeat("\n", 250) + Repeat("x", 249), true},
  };
  for (const auto& c : cases) {
    auto got = Notes("The cue's notes", c.in, 500);
    // Guards the dereference below: a row with the wrong outcome ends the test here.
    ASSERT_EQ(got.has_value(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? *got : got.error().Message(), c.want) << c.in;
  }
}

// The rows have one problem each, apart from the last, which has three and expects the message for
// the unmute list, as that is checked first.
TEST(Clean, EachMessage) {
  std::vector<std::string> sixty_five = SixtyFourTargets();
  // /main/1 is not among the 64, so this makes 65 distinct targets.
  sixty_five.push_back("/main/1");
  // One path 33 times: if the limit were applied after merging, a single level would be left and
  // the record would pass.
  const std::vector<Level> thirty_three(33, Level{"/ch/2", -6});
  // Each lead is valid by itself and they are all alike, so the refusal shows that leads are
  // counted as given.
  const std::vector<cues::Lead> seven(7, cues::Lead{"Ana", "/ch/5"});
  // One more than the limit of 8, and distinct, since repeats would be dropped before the count.
  const std::vector<std::string> nine_macros = {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"};
  struct Case {
    // Names the row when an expectation fails; it plays no part in the check.
    std::string what;
    Changes in;
    std::string message;
  };
  const Case cases[] = {
      {"an unmute that is no target", {.Unmute = {"/ch/41"}}, R"(Song 1: unmute: "/ch/41" isn't a source, bus or mix)"},
      {"a mute quoted trimmed", {.Mute = {" /fx/1 "}}, R"(Song 1: mute: "/fx/1" isn't a source, bus or mix)"},
      {"both ways after trimming", {.Unmute = {"/ch/3"}, .Mute = {" /ch/3"}},
       "Song 1: /ch/3 is both muted and unmuted: choose one"},
      {"65 distinct mutes", {.Mute = sixty_five}, "Song 1: mute: too many (the most is 64)"},
      {"33 levels, repeats counted", {.Levels = thirty_three}, "Song 1 has too many levels (the most is 32)"},
      {"a level path is not trimmed", {.Levels = {{" /ch/2", -6}}}, R"(Song 1: " /ch/2" isn't a source, bus or mix)"},
      {"a level above +10", {.Levels = {{"/ch/2", 10.5}}}, "Song 1: a level is from -144 to +10 dB"},
      {"a level below -144", {.Levels = {{"/ch/2", -144.5}}}, "Song 1: a level is from -144 to +10 dB"},
      {"a level that is no number", {.Levels = {{"/ch/2", std::nan("")}}}, "Song 1: a level is from -144 to +10 dB"},
      {"/ch/07 as the lead", {.Lead = "/ch/07"}, R"(Song 1: the lead "/ch/07" isn't a channel)"},
      {"a bus as the lead", {.Lead = "/bus/1"}, R"(Song 1: the lead "/bus/1" isn't a channel)"},
      {"a lead not trimmed", {.Lead = " off"}, R"(Song 1: the lead " off" isn't a channel)"},
      {"seven other leads", {.Leads = seven}, "Song 1 has too many other leads (the most is 6)"},
      {"a lead without a path", {.Leads = {{" Ana ", ""}}}, "Song 1: choose a channel for Ana"},
      {"a lead without a label", {.Leads = {{"   ", "/ch/5"}}}, "Song 1: name each lead, like Odalie, verse 2"},
      {"a label of 41 characters", {.Leads = {{std::string(41, 'a'), "/ch/5"}}},
       "Song 1's lead is too long (41 characters; the most is 40)"},
      {"a label of two lines", {.Leads = {{"Ana\nverse 2", "/ch/5"}}}, "Song 1's lead must be one line"},
      {"a macro id of two lines", {.Macros = {"m\n1"}}, "Song 1's macro must be one line"},
      {"a macro id of 61 characters", {.Macros = {std::string(61, 'm')}},
       "Song 1's macro is too long (61 characters; the most is 60)"},
      {"nine distinct macros", {.Macros = nine_macros}, "Song 1 runs too many macros (the most is 8)"},
      {"house in capitals", {.House = "ON"}, "Song 1: house music is on or off"},
      {"track 101", {.Track = 101}, "Song 1: choose a track from 1 to 100 on SD card 2"},
      {"track -1", {.Track = -1}, "Song 1: choose a track from 1 to 100 on SD card 2"},
      {"a track with house music off", {.House = "off", .Track = 5}, "Song 1: a track plays with house music on"},
      {"an action in other case", {.Do = {"Shutdown"}}, R"(Song 1: "Shutdown" isn't something a cue can do)"},
      {"an action quoted with escapes", {.Do = {"say \"hi\"\n"}}, R"(Song 1: "say \"hi\"\n" isn't something a cue can do)"},
      {"the first failure ends it", {.Unmute = {"/x"}, .House = "loud", .Do = {"dance"}},
       R"(Song 1: unmute: "/x" isn't a source, bus or mix)"},
  };
  for (const auto& c : cases) {
    auto got = c.in.Clean("Song 1");
    // error() may be read only when there is no value, so a record that passes by mistake has to
    // stop the test here.
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Message(), c.message) << c.what;
  }
}

// The other half of Clean: records that pass, next to the form they must come back in. Order is
// compared too, so the rows fix which place a repeated entry keeps.
TEST(Clean, TidiesWhatPasses) {
  std::vector<std::string> sixty_five = SixtyFourTargets();
  // Once trimmed this repeats a target already listed, so 65 entries come down to 64 and pass.
  sixty_five.push_back(" /ch/9 ");
  struct Case {
    std::string what;
    Changes in;
    Changes want;
  };
  const Case cases[] = {
      {"nothing stays nothing", {}, {}},
      {"targets trimmed and once, at their first place", {.Unmute = {" /ch/3 ", "/ch/1", "/ch/3"}},
       {.Unmute = {"/ch/3", "/ch/1"}}},
      {"64 distinct and a repeat", {.Mute = sixty_five}, {.Mute = SixtyFourTargets()}},
      {"a target keeps its leading zero", {.Unmute = {"/ch/07"}}, {.Unmute = {"/ch/07"}}},
      {"a repeated level keeps its place and takes the last value",
       {.Levels = {{"/ch/2", -10}, {"/ch/1", 0}, {"/ch/2", -6}}}, {.Levels = {{"/ch/2", -6}, {"/ch/1", 0}}}},
      {"the ends of the level range", {.Levels = {{"/ch/1", -144}, {"/ch/2", 10}}},
       {.Levels = {{"/ch/1", -144}, {"/ch/2", 10}}}},
      {"no lead", {.Lead = "off"}, {.Lead = "off"}},
      {"leads trimmed, neither merged nor made distinct", {.Leads = {{" Ana ", "/ch/5"}, {"Ana", "/ch/5"}}},
       {.Leads = {{"Ana", "/ch/5"}, {"Ana", "/ch/5"}}}},
      {"macro ids trimmed, once, blanks skipped", {.Macros = {"m1", " m1 ", ""}}, {.Macros = {"m1"}}},
      {"nine macro ids of which two are the same",
       {.Macros = {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m1"}},
       {.Macros = {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}}},
      {"a track without a house word", {.Track = 5}, {.Track = 5}},
      {"a track with house music on", {.House = "on", .Track = 100, .Backup = true},
       {.House = "on", .Track = 100, .Backup = true}},
      {"an action once", {.Do = {"shutdown", "rooms-mute", "shutdown"}}, {.Do = {"shutdown", "rooms-mute"}}},
  };
  for (const auto& c : cases) {
    // Kept to show that Clean leaves the record it is called on as it was.
    const Changes before = c.in;
    auto got = c.in.Clean("Song 1");
    // The streamed message is evaluated only when the assertion fails, which is when error() may
    // be read.
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.what;
    EXPECT_EQ(c.in, before) << c.what;
  }
  // Dereferences the result unchecked; the first row of the table has already shown that an empty
  // record passes.
  EXPECT_TRUE(Changes{}.Clean("Song 1")->Empty());
}

TEST(Changes, EmptyHasAndCopy) {
  EXPECT_TRUE(Changes{}.Empty());
  // The extra parentheses keep the macro from taking the comma inside the braces as the start of a
  // second argument.
  EXPECT_TRUE((Changes{.Leads = {{"Ana", "/ch/5"}}}.Empty()));  // other leads alone change nothing
  // One record for each of the nine fields Empty reads, with just that field set.
  const Changes not_empty[] = {{.Unmute = {"/ch/1"}}, {.Mute = {"/ch/1"}},     {.Levels = {{"/ch/1", 0}}},
                               {.Lead = "off"},       {.Macros = {"m1"}},      {.House = "off"},
                               {.Track = 1},          {.Backup = true},        {.Do = {"shutdown"}}};
  for (const auto& c : not_empty) EXPECT_FALSE(c.Empty()) << c.Describe();

  const Changes c{.Do = {"rooms-mute", "shutdown"}};
  EXPECT_TRUE(c.Has("shutdown"));
  EXPECT_FALSE(c.Has("Shutdown"));
  EXPECT_FALSE(Changes{}.Has("shutdown"));

  // An edit in place and an added element are tried on the copy, since either would show in the
  // original if the two shared a list.
  const Changes from{.Levels = {{"/ch/1", -6}}};
  Changes copy = from.Copy();
  copy.Levels[0].DB = 0;
  copy.Levels.push_back({"/ch/2", 0});
  EXPECT_EQ(from.Levels, (std::vector<Level>{{"/ch/1", -6}}));
}

}  // namespace
}  // namespace tovanel::cues
