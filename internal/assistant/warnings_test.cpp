/*
 * Checks which findings a chain carries once a signal is followed through a console model. The
 * tests set console values by path, build a model from them, follow a chain out of a strip or into
 * one, and compare the findings as flat text lines. Rule, severity, paths, wording and order are
 * therefore pinned together, and a finding too many fails a test as surely as a missing one.
 * Several tests change one value at a time around a limit to show which side of it still gives a
 * finding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/assistant/analysis.h"
#include "internal/assistant/chain.h"
#include "internal/assistant/model.h"
#include "internal/base/json.h"

namespace tovanel::assistant {
namespace {

using std::string;
using Strings = std::vector<string>;

// One line per finding: rule | severity | paths | message.
Strings lines(const std::vector<Finding>& fs) {
  Strings out;
  for (const auto& f : fs) {
    string paths;
    // Paths may be absent, and such a finding prints an empty field instead of failing here.
    for (const auto& p : f.Paths.value_or(Strings{})) {
      if (!paths.empty()) paths += ' ';
      paths += p;
    }
    out.push_back(f.Rule + " | " + f.Severity + " | " + paths + " | " + f.Message);
  }
  return out;
}

// Follows the signal out of a strip, channel 1 unless told otherwise. StripAt can answer null and
// the result is dereferenced unchecked, so path must name a strip the model holds.
Strings from(const Values& v, const string& path = "/ch/1") {
  Model m = Build(v);
  return lines(m.ChainFrom(*m.StripAt(path)).Warnings);
}

// The opposite direction of from: the chain of whatever feeds the strip at path, with the same
// precondition on path.
Strings into(const Values& v, const string& path) {
  Model m = Build(v);
  return lines(m.ChainTo(*m.StripAt(path)).Warnings);
}

// The tail that every stacked-compressors message ends with. It begins with the full stop that
// closes the list of compressors.
const string kSqueeze = ". Each one adds to the squeeze; make sure they're all meant to be there";

// The last two items are joined by "and" with no comma before it; the messages below that name
// several mains or buses use this same form.
TEST(AndList, Table) {
  EXPECT_EQ(andList({}), "");
  EXPECT_EQ(andList({"A"}), "A");
  EXPECT_EQ(andList({"A", "B"}), "A and B");
  EXPECT_EQ(andList({"A", "B", "C"}), "A, B and C");
}

TEST(ChainWarnings, NothingToSayIsAnEmptyList) {
  Model m = Build(Values{{"/ch/1/main/1/on", 1.0}});
  Chain c = m.ChainFrom(*m.StripAt("/ch/1"));
  EXPECT_TRUE(c.Warnings.empty());
  // No findings must still be written as an empty array, neither null nor a missing key, so
  // whoever reads the JSON finds a list each time.
  EXPECT_NE(base::MarshalJSON(base::Json(c)).value().find(R"("warnings":[])"), string::npos);
}

TEST(ChainWarnings, StackedCompressorsOverSeveralMains) {
  // Both routes, ch1 to bus1 to main1 and ch1 to bus1 to main2, pass the same two compressors, so
  // they share one finding that names both mains.
  Values v{
      {"/ch/1/dyn/on", 1.0},     {"/ch/1/dyn/mdl", string("COMP")}, {"/bus/1/dyn/on", 1.0},
      {"/bus/1/dyn/mdl", string("LA")}, {"/ch/1/send/1/on", 1.0}, {"/bus/1/main/1/on", 1.0},
      {"/bus/1/main/2/on", 1.0},
  };
  EXPECT_EQ(from(v), Strings{"stacked-compressors | warning | /ch/1 /bus/1 | ch1 is compressed 2 times on the way to "
                             "main1 and main2: WING Compressor on ch1, LA Leveler on bus1" +
                             kSqueeze});
  v.Set("/bus/1/main/3/on", 1.0);
  EXPECT_EQ(from(v), Strings{"stacked-compressors | warning | /ch/1 /bus/1 | ch1 is compressed 2 times on the way to "
                             "main1, main2 and main3: WING Compressor on ch1, LA Leveler on bus1" +
                             kSqueeze});
  // Switched off, a compressor is not counted.
  v.Set("/bus/1/dyn/on", 0.0);
  // Only ch1's compressor is left on the way, and a single one is not a stack.
  EXPECT_EQ(from(v), Strings{});
}

TEST(ChainWarnings, LongerStackCoversAShorterOne) {
  // Two stacks share a beginning: ch1 and bus1 on the way to main1 (2 compressors), and ch1, bus1
  // and bus2 on the way to main2 (3). Only the longer is reported, and main1 goes unmentioned.
  Values v{
      {"/ch/1/dyn/on", 1.0},      {"/ch/1/dyn/mdl", string("COMP")},  {"/bus/1/dyn/on", 1.0},
      {"/bus/1/dyn/mdl", string("LA")}, {"/bus/2/dyn/on", 1.0},        {"/bus/2/dyn/mdl", string("B160")},
      {"/ch/1/send/1/on", 1.0},   {"/bus/1/main/1/on", 1.0},          {"/bus/1/send/2/on", 1.0},
      {"/bus/2/main/2/on", 1.0},
  };
  EXPECT_EQ(from(v), Strings{"stacked-compressors | warning | /ch/1 /bus/1 /bus/2 | ch1 is compressed 3 times on the "
                             "way to main2: WING Compressor on ch1, LA Leveler on bus1, BDX 160 Comp on bus2" +
                             kSqueeze});
}

TEST(ChainWarnings, OneStripCompressedTwice) {
  // The strip's own dynamics and a limiter in its insert count as two compressors, so /ch/1 is
  // listed twice in the paths, once for each.
  Values v{
      {"/ch/1/name", string("50% {} %s")},  // a label is put in place, never formatted
      {"/ch/1/dyn/on", 1.0},
      {"/ch/1/dyn/mdl", string("COMP")},
      {"/ch/1/preins/on", 1.0},
      {"/ch/1/preins/ins", string("FX1")},
      {"/fx/1/mdl", string("LIMITER")},
      {"/ch/1/main/1/on", 1.0},
      {"/main/1/name", string("PA %d")},
  };
  EXPECT_EQ(from(v), Strings{"stacked-compressors | warning | /ch/1 /ch/1 | 50% {} %s is compressed 2 times on the "
                             "way to PA %d: WING Compressor on 50% {} %s, Precision Limiter on 50% {} %s" +
                             kSqueeze});
}

TEST(ChainWarnings, OpposingEQ) {
  // One boost on the channel against one band on the bus. The distance is counted in octaves, the
  // base 2 logarithm of the frequency ratio: 1500/1000 gives 0.58 and is reported, 1700/1000 gives
  // 0.77 and is not.
  struct Case {
    string name;
    double ch_gain, ch_freq, bus_gain, bus_freq;
    string bus_model;
    Strings want;
  };
  // The channel uses band 1 and the bus band 2: bands are matched by their frequency, not by their
  // number.
  const string kOppose =
      "opposing-eq | warning | /ch/1 /bus/1 | ch1's EQ boosts 1 kHz by 3 dB and bus1's EQ cuts 1.5 kHz by 3 dB: "
      "they work against each other on the way to main1";
  const Case cases[] = {
      {"0.58 octave apart", 3, 1000, -3, 1500, "", {kOppose}},
      {"0.77 octave apart", 3, 1000, -3, 1700, "", {}},
      {"1.9 dB is too little", 3, 1000, -1.9, 1500, "", {}},
      {"same direction", 3, 1000, 3, 1500, "", {}},
      {"a model EQ is not looked at", 3, 1000, -3, 1500, "SOUL", {}},
  };
  for (const auto& c : cases) {
    // The channel's own cut at 700 Hz lies about 0.51 octave from its boost at 1 kHz, near enough
    // to be reported if bands of one strip were compared. From the bus's 1.5 kHz it is 1.1 octaves
    // away, so it adds nothing to the same direction case either.
    Values v{
        {"/ch/1/eq/on", 1.0},      {"/ch/1/eq/1g", c.ch_gain},  {"/ch/1/eq/1f", c.ch_freq},
        {"/bus/1/eq/on", 1.0},     {"/bus/1/eq/2g", c.bus_gain}, {"/bus/1/eq/2f", c.bus_freq},
        {"/bus/1/eq/mdl", c.bus_model},
        {"/ch/1/send/1/on", 1.0},  {"/bus/1/main/1/on", 1.0},
        // Bands of one strip never pair.
        {"/ch/1/eq/3g", -4.0},     {"/ch/1/eq/3f", 700.0},
    };
    EXPECT_EQ(from(v), c.want) << c.name;
  }
}

TEST(ChainWarnings, DCAs) {
  struct Case {
    double fader;
    bool muted;
    Strings want;
  };
  // A pull of 10 dB is reported and 9.9 dB is not. Below -144 the text stays at 144 dB, so -200
  // reads the same as -144. A muted DCA gives only the mute, even with its fader at -30.
  const Case cases[] = {
      {-10, false, {"dca-pulled | warning | /ch/1 /dca/3 | DCA Band pulls ch1 down 10 dB"}},
      {-9.9, false, {}},
      {-144, false, {"dca-pulled | warning | /ch/1 /dca/3 | DCA Band pulls ch1 down 144 dB"}},
      {-200, false, {"dca-pulled | warning | /ch/1 /dca/3 | DCA Band pulls ch1 down 144 dB"}},
      {-30, true, {"dca-muted | warning | /ch/1 /dca/3 | DCA Band is muted, which mutes ch1"}},
  };
  for (const auto& c : cases) {
    Values v{{"/ch/1/main/1/on", 1.0}, {"/ch/1/tags", string("#D3,#D17")}, {"/dca/3/name", string("Band")},
             {"/dca/3/fdr", c.fader}, {"/dca/3/mute", c.muted ? 1.0 : 0.0}};
    EXPECT_EQ(from(v), c.want) << c.fader;
  }
}

TEST(ChainWarnings, MuteGroups) {
  // Spaces around a tag are ignored, so " #M2 " counts. The lower-case #m3 does not put the
  // channel in group 3, though that group is muted, and #M4 names a group that is not on.
  Values v{{"/ch/1/main/1/on", 1.0}, {"/ch/1/tags", string(" #M2 , #D1,#m3,#M4")}, {"/mgrp/2/mute", 1.0},
           {"/mgrp/3/mute", 1.0}};
  EXPECT_EQ(from(v), Strings{"mute-group | warning | /ch/1 | Mute group 2 is on, which mutes ch1"});
}

// A muted source has a sentence of its own; muted strips after it share one finding, whose wording
// changes between singular and plural.
TEST(ChainWarnings, Mutes) {
  // The source muted; a muted main at the end of a route.
  EXPECT_EQ(from(Values{{"/ch/1/mute", 1.0}, {"/ch/1/main/1/on", 1.0}, {"/main/1/mute", 1.0}}),
            (Strings{"muted | warning | /ch/1 | ch1 is muted",
                     "muted | warning | /main/1 | main1 is muted: nothing gets through it"}));
  // Two muted buses, one of them on two routes: each named once.
  EXPECT_EQ(from(Values{{"/ch/1/send/1/on", 1.0},
                        {"/bus/1/mute", 1.0},
                        {"/bus/1/main/1/on", 1.0},
                        {"/bus/1/main/2/on", 1.0},
                        {"/ch/1/send/2/on", 1.0},
                        {"/bus/2/mute", 1.0},
                        {"/bus/2/main/1/on", 1.0}}),
            Strings{"muted | warning | /bus/1 /bus/2 | bus1 and bus2 are muted: nothing gets through them"});
}

TEST(ChainWarnings, SameTextOnce) {
  // Two DCAs of one label pulling the same channel alike: one finding.
  Values v{{"/ch/1/main/1/on", 1.0}, {"/ch/1/tags", string("#D1,#D2")}, {"/dca/1/name", string("Band")},
           {"/dca/2/name", string("Band")}, {"/dca/1/fdr", -20.0}, {"/dca/2/fdr", -20.0}};
  // The finding that stays is the first one, so its paths name /dca/1 and not /dca/2.
  EXPECT_EQ(from(v), Strings{"dca-pulled | warning | /ch/1 /dca/1 | DCA Band pulls ch1 down 20 dB"});
}

TEST(ChainWarnings, Links) {
  // Send 4 shows where both send rules stop: it is pre-fader, so the monitor note for post-fader
  // sends does not apply, and its bus reaches no main, so the pre-fader warning does not either.
  // MX1 is reported as a monitor mix with nothing patched to an output.
  Values v{
      {"/ch/1/main/1/on", 1.0},
      {"/ch/1/main/1/pre", 1.0},
      {"/ch/1/send/1/on", 1.0},
      {"/ch/1/send/1/mode", string("PRE")},
      {"/bus/1/main/1/on", 1.0},
      {"/ch/1/send/2/on", 1.0},  // a bus that goes nowhere
      {"/ch/1/send/3/on", 1.0},  // a bus patched to an output: a monitor mix
      {"/io/out/A/1/grp", string("BUS")},
      {"/io/out/A/1/in", 5.0},
      {"/ch/1/send/4/on", 1.0},  // a pre-fader send to a bus that only feeds a matrix
      {"/ch/1/send/4/mode", string("PRE")},
      {"/bus/4/send/MX2/on", 1.0},
      {"/ch/1/send/MX1/on", 1.0},
  };
  // The main route comes first, then the sends in the order bus1, bus2, bus3, mtx1.
  EXPECT_EQ(from(v), (Strings{
                         "pre-fader-main | warning | /ch/1 /main/1 | ch1 goes to main1 before its fader: the fader "
                         "doesn't change it there",
                         "pre-fader-to-main | warning | /ch/1 /bus/1 | ch1's send to bus1 is before the fader, and "
                         "bus1 goes to the mains: ch1's fader and DCAs won't turn it down in the house",
                         "send-goes-nowhere | warning | /ch/1 /bus/2 | ch1 sends to bus2, which goes to no main, "
                         "monitor mix or output: the send is wasted",
                         "post-fader-monitor | info | /ch/1 /bus/3 | ch1's send to bus3 is after the fader: moving "
                         "ch1's fader changes that monitor mix too",
                         "post-fader-monitor | info | /ch/1 /mtx/1 | ch1's send to mtx1 is after the fader: moving "
                         "ch1's fader changes that monitor mix too",
                     }));
}

TEST(ChainWarnings, NoMain) {
  Values v{{"/ch/1/send/2/on", 1.0}};
  // The same text is expected from both ends, following out of ch1 and into bus2.
  const string nowhere =
      "send-goes-nowhere | warning | /ch/1 /bus/2 | ch1 sends to bus2, which goes to no main, monitor mix or output: "
      "the send is wasted";
  EXPECT_EQ(from(v), (Strings{nowhere, "no-main | warning | /ch/1 | ch1 doesn't reach any main"}));
  // Into a destination: never "no-main".
  EXPECT_EQ(into(v, "/bus/2"), Strings{nowhere});
  // A bus is no source that must reach a main.
  EXPECT_EQ(from(Values{{"/bus/5/send/MX1/on", 1.0}}, "/bus/5"), Strings{});
}

}  // namespace
}  // namespace tovanel::assistant
