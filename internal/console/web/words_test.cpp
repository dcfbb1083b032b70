// The small rules of the tool pages, case by case.

#include "internal/console/web/web.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/state/cache.h"

namespace tovanel::console::web {
namespace {

base::Time At(int y, int mo, int d, int h, int mi, base::Zone z = base::Zone::Fixed(0)) {
  return base::Time::Date(y, mo, d, h, mi, 0, 0, z);
}

TEST(BackupWhen, CalendarDaysInTheZoneOfNow) {
  const base::Zone east = base::Zone::Fixed(2 * 3600);
  struct Case {
    const char* name;
    base::Time t, now;
    std::string want;
  } cases[] = {
      {"same day", At(2026, 3, 1, 0, 5), At(2026, 3, 1, 0, 10), "Today 12:05 AM"},
      {"the last day of February", At(2026, 2, 28, 23, 50), At(2026, 3, 1, 0, 10), "Yesterday 11:50 PM"},
      {"a leap day", At(2024, 2, 29, 23, 50), At(2024, 3, 1, 0, 10), "Yesterday 11:50 PM"},
      {"earlier this year", At(2026, 1, 2, 9, 5), At(2026, 3, 1, 0, 10), "Jan 2, 9:05 AM"},
      {"last year", At(2025, 12, 31, 23, 50), At(2026, 3, 1, 0, 10), "Dec 31, 2025, 11:50 PM"},
      {"the day before wins over the year", At(2025, 12, 31, 23, 50), At(2026, 1, 1, 0, 10), "Yesterday 11:50 PM"},
      {"noon", At(2026, 2, 10, 12, 0), At(2026, 3, 1, 0, 10), "Feb 10, 12:00 PM"},
      // 21:50 UTC is 23:50 two hours east, where now is already 1 March.
      {"read in now's zone", At(2026, 2, 28, 21, 50), At(2026, 3, 1, 0, 10, east), "Yesterday 11:50 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupWhen(c.t, c.now), c.want) << c.name;
}

TEST(FileSize, DecimalUnitsRoundedHalfUp) {
  struct Case {
    int64_t bytes;
    std::string want;
  } cases[] = {{0, "0 bytes"},        {999, "999 bytes"},       {1000, "1 KB"},          {1499, "1 KB"},
               {1500, "2 KB"},        {168'000, "168 KB"},      {999'499, "999 KB"},     {999'500, "1.0 MB"},
               {1'049'999, "1.0 MB"}, {1'050'000, "1.1 MB"},    {25'560'000, "25.6 MB"}, {120'000'000, "120.0 MB"}};
  for (const auto& c : cases) EXPECT_EQ(FileSize(c.bytes), c.want) << c.bytes;
}

TEST(Thousands, CommaBeforeEveryGroupOfThree) {
  struct Case {
    int64_t n;
    std::string want;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {25'590, "25,590"}, {1'234'567, "1,234,567"}, {-1000, "-1,000"}};
  for (const auto& c : cases) EXPECT_EQ(Thousands(c.n), c.want) << c.n;
}

TEST(BackupFacts, WhenSizeAndSettings) {
  EXPECT_EQ(BackupFacts(At(2026, 3, 1, 14, 18), 168'000, 25'590, At(2026, 3, 1, 20, 0)),
            "Today 2:18 PM \u00b7 168 KB \u00b7 25,590 settings");
}

TEST(ConsoleName, TheSerialIsTheLastWord) {
  struct Case {
    std::string identity, want;
  } cases[] = {{"Stage Left 1234", "Stage Left"},
               {"  Stage Left 1234  ", "Stage Left"},
               {"WING", "WING"},
               {"", "an unknown console"},
               {"   ", "an unknown console"},
               {"FOH S42", "FOH"}};
  for (const auto& c : cases) EXPECT_EQ(ConsoleName(c.identity), c.want) << c.identity;
}

TEST(BackupName, TrimmedAndCutAtACharacterBoundary) {
  const std::string a79(79, 'a'), a78(78, 'a');
  struct Case {
    const char* name;
    std::string typed, want;
  } cases[] = {
      {"trimmed", "  Sunday \t", "Sunday"},
      {"blank", "   ", ""},
      {"100 letters", std::string(100, 'x'), std::string(80, 'x')},
      {"exactly 80 bytes", std::string(78, 'a') + "\u00e9", std::string(78, 'a') + "\u00e9"},
      {"a two-byte letter across the cut", a79 + "\u00e9" + "zz", a79},
      {"a three-byte sign across the cut", a78 + "\u20ac" + "zz", a78},
      {"a four-byte sign across the cut", std::string(77, 'a') + "\U0001F3B8" + "z", std::string(77, 'a')},
  };
  for (const auto& c : cases) {
    const std::string got = BackupName(c.typed);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_LE(got.size(), 80u) << c.name;
    EXPECT_TRUE(base::ValidUTF8(got)) << c.name;
  }
}

TEST(LoudCount, LevelsMutesAndTheMains) {
  EXPECT_EQ(LoudCount({"/ch/1/fdr", "/ch/1/mute", "/ch/1/send/2/lvl", "/main/1/eq/1g", "/ch/3/gain", "/bus/2/on"}), 6u);
  EXPECT_EQ(LoudCount({"/ch/1/name", "/ch/1/fdrx", "/main", "/ch/1/icon"}), 0u);
}

TEST(ShowLoad, AreasInTheirOrderRoutingFirst) {
  EXPECT_EQ(AreaOrder(), (std::vector<std::string>{"channels", "buses", "mains", "monitors", "fx", "routing", "dca",
                                                   "other"}));
  struct Case {
    std::string path, area;
  } cases[] = {
      {"/ch/3/send/2/lvl", "routing"}, {"/ch/3/in/conn/grp", "routing"}, {"/bus/4/main/1/on", "routing"},
      {"/io/out/A/3/grp", "routing"},  {"/ch/3/fdr", "channels"},        {"/aux/1/mute", "channels"},
      {"/ch/x/send/1/on", "channels"}, {"/bus/2/fdr", "buses"},          {"/main/1/fdr", "mains"},
      {"/mtx/1/fdr", "monitors"},      {"/fx/3/mdl", "fx"},              {"/dca/2/fdr", "dca"},
      {"/mgrp/2/mute", "dca"},         {"/cfg/clock", "other"},          {"/chx/1/fdr", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(AreaOf(c.path), c.area) << c.path;
  EXPECT_EQ(AreaTitle("routing"), "Routing: inputs, outputs, sends and patching");
  EXPECT_EQ(AreaTitle("dca"), "DCAs and mute groups");
  EXPECT_EQ(AreaTitle("nowhere"), "");
}

TEST(ShowLoad, SocketsInWords) {
  EXPECT_EQ(SocketGroupWords("LCL"), "console");
  EXPECT_EQ(SocketGroupWords("AES"), "AES/EBU");
  EXPECT_EQ(SocketGroupWords("SC"), "StageConnect");
  EXPECT_EQ(SocketGroupWords("XYZ"), "");
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/io/in/LCL/8/name", "Console input 8"},
      {"/io/out/A/3/grp", "AES50 A output 3"},
      {"/io/in/USB/3/mode", "USB input 3"},
      {"/io/in/XYZ/3/g", "Xyz input 3"},
      {"/io/in/LCL/8/in/set", "Console input 8"},
      {"/io/in/lcl/8/name", ""},  // not a group code
      {"/io/in/LCL/8/", ""},
      {"/ch/1/fdr", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SocketWords(c.path), c.want) << c.path;
}

// The show-load preview and the undo lines say a setting as Recent changes
// says a change: the strip's name, the setting's title, values in their
// units with their signs and the minus sign, 0 dB as 0 dB, switches and
// lists in words; never a path, a key or a raw number. Each case is one
// load: the preview's line of what it does, and the undo line that takes
// it back to what the console held.
TEST(ShowLoad, PreviewAndUndoLinesInTheChangeLinesWords) {
  auto cache = std::make_shared<state::Cache>();
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{{"/ch/1/name", "Kick"},
                                                                                   {"/ch/2/name", "Ben Vox"},
                                                                                   {"/ch/3/name", "Vox"},
                                                                                   {"/ch/4/name", "Vox"},
                                                                                   {"/ch/9/name", "OH R"},
                                                                                   {"/bus/2/name", "PA"},
                                                                                   {"/bus/3/name", "Green room"},
                                                                                   {"/mtx/3/name", "Fill"}}) {
    cache->Set(path, name, "", "dump");
  }
  assistant::Service words;
  words.Cache = cache;
  struct Case {
    std::string path;
    osc::Value now;
    std::variant<double, std::string> backup;
    std::string preview, undo;
  } cases[] = {
      {"/ch/1/fdr", -5.0f, -8.0, "Kick \u00b7 Fader: \u22125 dB \u2192 \u22128 dB",
       "Kick fader goes back to \u22125 dB"},
      {"/ch/9/mute", int32_t{0}, 1.0, "OH R \u00b7 Muted", "OH R is unmuted again"},
      {"/ch/2/fdr", -19.0f, 0.0, "Ben Vox \u00b7 Fader: \u221219 dB \u2192 0 dB",
       "Ben Vox fader goes back to \u221219 dB"},
      // A fader at 0 dB as the console reads it back: never −0 dB.
      {"/ch/2/fdr", -0.02f, 3.0, "Ben Vox \u00b7 Fader: 0 dB \u2192 +3 dB", "Ben Vox fader goes back to 0 dB"},
      {"/ch/2/fdr", 10.0f, -144.0, "Ben Vox \u00b7 Fader: +10 dB \u2192 off (\u2212\u221e)",
       "Ben Vox fader goes back to +10 dB"},
      {"/ch/2/fdr", -144.0f, 0.0, "Ben Vox \u00b7 Fader: off (\u2212\u221e) \u2192 0 dB",
       "Ben Vox fader goes back to off (\u2212\u221e dB)"},
      {"/ch/33/clink", int32_t{0}, 1.0, "channel 33 \u00b7 Stereo link: off \u2192 on",
       "channel 33 stereo link goes back off"},
      {"/ch/3/col", int32_t{1}, 5.0, "Vox (channel 3) \u00b7 Color: gray blue \u2192 green",
       "Vox (channel 3) color goes back to gray blue"},
      {"/ch/4/send/MX3/lvl", -3.0f, -10.0, "Vox (channel 4) \u00b7 Send to Fill: \u22123 dB \u2192 \u221210 dB",
       "Vox (channel 4) send to Fill goes back to \u22123 dB"},
      {"/bus/2/send/MX3/pre", int32_t{0}, 1.0, "PA \u00b7 Send to Fill, from: after the fader \u2192 before the fader",
       "PA send to Fill goes back to after the fader"},
      {"/bus/3/busmono", int32_t{0}, 1.0, "Green room \u00b7 Mono: off \u2192 on", "Green room mono goes back off"},
      {"/io/out/LCL/2/grp", std::string("OFF"), std::string("MTX"), "Console output 2, source: nothing \u2192 matrix",
       "Console output 2 source goes back to nothing"},
      {"/io/in/A/3/g", 0.0f, 20.0, "AES50 A input 3, gain: 0 dB \u2192 +20 dB",
       "AES50 A input 3 gain goes back to 0 dB"},
      {"/io/in/LCL/8/vph", int32_t{0}, 1.0, "Console input 8, 48V: off \u2192 on", "Console input 8 48V goes back off"},
      {"/io/in/LCL/8/mode", std::string("M"), std::string("ST"), "Console input 8, mode: mono \u2192 stereo",
       "Console input 8 mode goes back to mono"},
  };
  for (const auto& c : cases) {
    const Difference d{.Path = c.path, .Strip = "", .Label = "", .Backup = c.backup, .Now = c.now, .NowDisplay = ""};
    EXPECT_EQ(ExampleWords(words, d), c.preview) << c.path;
    EXPECT_EQ(words.UndoWords(assistant::Change{.Path = c.path, .Before = c.now}), c.undo) << c.path;
  }
}

}  // namespace
}  // namespace tovanel::console::web
