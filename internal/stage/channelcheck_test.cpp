/*
 * Table tests for StripColor and ChannelOnConsole, run on small hand-made sets of console values.
 * The colour cases go through a strip's own $col, then col, then the linked input; the channel
 * cases build one model and vary the source's name and channel.
 */
#include "internal/stage/channelcheck.h"

#include <gtest/gtest.h>

namespace tovanel::stage {
namespace {

using std::string;

TEST(StripColor, OwnColourInputColourAndLimits) {
  struct Case {
    const char* name;
    assistant::Values values;
    StripColorOf want;
  };
  // An expected {} is the default StripColorOf: even with led at 1, an invalid colour must come
  // back unlit.
  const std::vector<Case> cases = {
      {"own colour", {{"/ch/5/$col", 4.0}}, {4, false, true}},
      {"own colour lit", {{"/ch/5/$col", 4.0}, {"/ch/5/led", 1.0}}, {4, true, true}},
      {"$col 0 falls back to col", {{"/ch/5/$col", 0.0}, {"/ch/5/col", 7.0}}, {7, false, true}},
      {"col as text", {{"/ch/5/col", string("7")}}, {7, false, true}},
      {"follows its input",
       {{"/ch/5/col", 7.0},
        {"/ch/5/clink", 1.0},
        {"/ch/5/in/conn/grp", string("A")},
        {"/ch/5/in/conn/in", 3.0},
        {"/io/in/A/3/col", 11.0}},
       {11, false, true}},
      {"input without a colour keeps col",
       {{"/ch/5/col", 7.0}, {"/ch/5/clink", 1.0}, {"/ch/5/in/conn/grp", string("A")}, {"/ch/5/in/conn/in", 3.0}},
       {7, false, true}},
      {"input off keeps col",
       {{"/ch/5/col", 7.0},
        {"/ch/5/clink", 1.0},
        {"/ch/5/in/conn/grp", string("OFF")},
        {"/ch/5/in/conn/in", 3.0},
        {"/io/in/OFF/3/col", 11.0}},
       {7, false, true}},
      {"link off ignores the input",
       {{"/ch/5/col", 7.0},
        {"/ch/5/clink", 0.0},
        {"/ch/5/in/conn/grp", string("A")},
        {"/ch/5/in/conn/in", 3.0},
        {"/io/in/A/3/col", 11.0}},
       {7, false, true}},
      {"19 is beyond the palette", {{"/ch/5/col", 19.0}, {"/ch/5/led", 1.0}}, {}},
      {"0 is no colour", {{"/ch/5/col", 0.0}}, {}},
      {"4.5 is no colour", {{"/ch/5/col", 4.5}}, {}},
      {"a bad $col wins over a good col", {{"/ch/5/$col", 19.0}, {"/ch/5/col", 7.0}}, {}},
      {"nothing set", {}, {}},
      {"aux strip", {{"/aux/2/col", 18.0}, {"/aux/2/led", 1.0}}, {}},
  };
  // The aux strip case must stay last: the loop finds nothing for it under /ch/5, and cases.back()
  // then reads the same values at /aux/2, where 18 is the highest colour accepted.
  for (const auto& c : cases) EXPECT_EQ(StripColor(c.values, "/ch/5"), c.want) << c.name;
  EXPECT_EQ(StripColor(cases.back().values, "/aux/2"), (StripColorOf{18, true, true}));
}

TEST(ChannelOnConsole, AgreesOrSaysWhere) {
  // Channels 5, 7 and 9 have names; 12 and 41 in the cases below do not, so a source the console
  // doesn't name passes there without a mismatch.
  const assistant::Model model = assistant::Build(assistant::Values{
      {"/ch/5/name", string("Bass")},
      {"/ch/7/name", string("Tobi Vox")},
      {"/ch/9/name", string("Spare")},
  });
  auto source = [](string name, int64_t channel) {
    band::Source s;
    s.Name = std::move(name);
    s.Channel = channel;
    return s;
  };
  struct Case {
    band::Source source;
    ChannelCheck want;
  };
  // Tobi Vox is found on 7 by name: with 0 in the band file 7 is simply taken, with 5 both numbers
  // come back along with the sentence.
  const std::vector<Case> cases = {
      {source("Bass", 5), {5, 0, ""}},
      {source("Unknown", 0), {0, 0, ""}},
      {source("Tobi Vox", 0), {7, 0, ""}},
      {source("Tobi Vox", 5), {7, 5, "The console has Tobi Vox on channel 7; the band file says channel 5."}},
      {source("Keys", 9),
       {9, 9,
        "The band file puts Keys on channel 9, but on the console channel 9 is Spare. Check the patch, or read the "
        "console's setup again."}},
      {source("Keys", 12), {12, 0, ""}},
      {source("Keys", 41), {41, 0, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(ChannelOnConsole(model, c.source), c.want) << c.source.Name << c.source.Channel;
}

}  // namespace
}  // namespace tovanel::stage
