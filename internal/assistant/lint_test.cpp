/*
 * Checks the lint from end to end: console values go through Build into a model, Lint runs over
 * it, and the findings are compared, mostly as text with order and wording included. One table
 * covers the rules that a few values can trigger; stems, lead boosts, sorting, a dense bus mesh
 * and output patches have tests of their own. Where whole lists are compared, a rule that fires
 * needlessly fails the test just like one that stays quiet.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/assistant/analysis.h"
#include "internal/assistant/lint.h"
#include "internal/assistant/model.h"
#include "internal/base/json.h"

namespace tovanel::assistant {
namespace {

using std::string;
using Paths = std::vector<string>;

// One line per finding: rule, severity, paths and message, parted by bars. Comparing this text
// makes a failure readable, and the word null keeps a finding without Paths apart from one whose
// list is empty.
string show(const std::vector<Finding>& fs) {
  string out;
  for (const auto& f : fs) {
    out += f.Rule + " | " + f.Severity + " | ";
    if (f.Paths) {
      for (const auto& p : *f.Paths) out += p + " ";
    } else {
      out += "null ";
    }
    out += "| " + f.Message + "\n";
  }
  return out;
}

// Always fills Paths, so it can't stand for a lead-boost finding, whose Paths are null; the
// LeadBoost test compares the fields one at a time instead.
Finding F(string rule, string severity, Paths paths, string message) {
  return Finding{std::move(rule), std::move(severity), std::move(paths), std::move(message)};
}

// An empty want says that no rule at all may fire for these values, not just the one the name
// speaks of.
struct LintCase {
  string name;
  Values values;
  std::vector<Finding> want;
};

TEST(Lint, Rules) {
  const string kAbove =
      ": boosts in the middle of the chain leave no room to push and usually mean a level set too low elsewhere";
  const string kBelow = ": the speakers are probably turned up too far. Set them so this fader lives near 0 dB";
  // Limits are tested from both sides: buses at +3.0 and +3.1 dB, mains at -20.0 and -20.5 dB,
  // levelers at 70 and 69.5. In the first case the bus at +6 dB and the main at -40 dB go
  // unreported because nothing feeds them, while a DCA needs no feeder. The bypassed-group case
  // lists main 2 ahead of main 1, yet the message names main1. Output patches go by number: 6
  // routes bus 3, 7 does not.
  const LintCase cases[] = {
      {"nothing routed: only a DCA above +3 dB",
       Values{{"/dca/2/fdr", 3.5}, {"/dca/3/fdr", 3.0}, {"/bus/1/fdr", 6.0}, {"/main/1/fdr", -40.0}},
       {F("fader-above-unity", "warning", {"/dca/2"}, "dca2's fader is at +3.5 dB" + kAbove)}},
      {"bus at exactly +3.0 dB with a feeder",
       Values{{"/ch/1/send/1/on", 1.0}, {"/bus/1/fdr", 3.0}, {"/bus/1/main/1/on", 1.0}},
       {}},
      {"bus at +3.1 dB with one feeder",
       Values{{"/ch/1/send/1/on", 1.0}, {"/bus/1/fdr", 3.1}, {"/bus/1/main/1/on", 1.0}},
       {F("fader-above-unity", "warning", {"/bus/1"}, "bus1's fader is at +3.1 dB" + kAbove)}},
      {"bus at +3.1 dB without feeders", Values{{"/bus/1/fdr", 3.1}, {"/bus/1/main/1/on", 1.0}}, {}},
      {"main at exactly -20 dB", Values{{"/ch/1/main/1/on", 1.0}, {"/main/1/fdr", -20.0}}, {}},
      {"main at -20.5 dB with a feeder",
       Values{{"/ch/1/main/1/on", 1.0}, {"/main/1/fdr", -20.5}, {"/main/1/name", string("PA")}},
       {F("main-far-below-unity", "warning", {"/main/1"}, "PA's fader is at -20.5 dB" + kBelow)}},
      {"main at -20.5 dB, muted", Values{{"/ch/1/main/1/on", 1.0}, {"/main/1/fdr", -20.5}, {"/main/1/mute", 1.0}}, {}},
      {"no source, named: a warning",
       Values{{"/ch/3/name", string("Kick")},
              {"/ch/3/in/conn/grp", string("OFF")},
              {"/ch/3/in/conn/in", 1.0},
              {"/ch/3/main/1/on", 1.0},
              {"/ch/3/send/2/on", 1.0},
              {"/bus/2/main/1/on", 1.0}},
       {F("no-source", "warning", {"/ch/3"}, "Kick has no input source (OFF) but still sends to main1, bus2")}},
      {"no source, unnamed: an info",
       Values{{"/ch/3/in/conn/grp", string("OFF")}, {"/ch/3/send/2/on", 1.0}, {"/bus/2/main/1/on", 1.0}},
       {F("no-source", "info", {"/ch/3"}, "ch3 has no input source (OFF) but still sends to bus2")}},
      {"double path through two buses",
       Values{{"/ch/1/name", string("Vox")},
              {"/ch/1/main/1/on", 1.0},
              {"/ch/1/send/1/on", 1.0},
              {"/bus/1/name", string("Vocals")},
              {"/bus/1/send/2/on", 1.0},
              {"/bus/2/name", string("Band")},
              {"/bus/2/main/1/on", 1.0},
              {"/main/1/name", string("PA")}},
       {F("double-path", "problem", {"/ch/1", "/bus/1"},
          "Vox goes to PA directly and again through Vocals \u2192 Band \u2192 PA, so it's summed twice")}},
      {"bypassed group names the first main",
       Values{{"/ch/1/main/2/on", 1.0},
              {"/ch/1/main/1/on", 1.0},
              {"/ch/1/send/4/on", 1.0},
              {"/ch/1/send/5/on", 1.0},
              {"/bus/5/send/MX1/on", 1.0}},
       {F("bypassed-group", "problem", {"/ch/1", "/bus/4"},
          "ch1 goes to main1 directly, but its bus4 bus doesn't reach any main: the bus's processing and DCA are "
          "bypassed"),
        F("bypassed-group", "problem", {"/ch/1", "/bus/5"},
          "ch1 goes to main1 directly, but its bus5 bus doesn't reach any main: the bus's processing and DCA are "
          "bypassed"),
        F("unrouted-bus", "problem", {"/bus/4"},
          "bus4 is fed by ch1 but goes to no main, bus, matrix or output, so it's silent")}},
      {"sends into someone's mix skip no group: in-ears by name, before the fader, or heard from a socket",
       Values{{"/ch/1/name", string("Ana Vox")},
              {"/ch/1/main/2/on", 1.0},
              {"/ch/1/send/1/on", 1.0},
              {"/bus/1/name", string("Ana IEM")},
              {"/ch/2/main/1/on", 1.0},
              {"/ch/2/send/2/on", 1.0},
              {"/ch/2/send/2/mode", string("PRE")},
              {"/ch/3/main/1/on", 1.0},
              {"/ch/3/send/3/on", 1.0},
              {"/ch/3/send/4/on", 1.0},
              {"/ch/4/main/1/on", 1.0},
              {"/ch/4/send/4/on", 1.0},
              {"/ch/4/send/4/mode", string("PRE")},
              {"/bus/4/name", string("Keys wdg")},
              {"/io/out/A/1/grp", string("BUS")},
              {"/io/out/A/1/in", 1.0},
              {"/io/out/A/3/grp", string("BUS")},
              {"/io/out/A/3/in", 3.0},
              {"/io/out/A/5/grp", string("BUS")},
              {"/io/out/A/5/in", 5.0},
              {"/io/out/A/7/grp", string("BUS")},
              {"/io/out/A/7/in", 7.0}},
       {}},
      {"a bus named like no monitor, fed after the fader by one send and before it by another, is a group",
       Values{{"/ch/1/main/1/on", 1.0},
              {"/ch/1/send/6/on", 1.0},
              {"/ch/2/main/1/on", 1.0},
              {"/ch/2/send/6/on", 1.0},
              {"/ch/2/send/6/mode", string("PRE")},
              {"/bus/6/name", string("Harmony")},
              {"/bus/6/send/MX1/on", 1.0}},
       {F("bypassed-group", "problem", {"/ch/1", "/bus/6"},
          "ch1 goes to main1 directly, but its Harmony bus doesn't reach any main: the bus's processing and DCA are "
          "bypassed")}},
      {"unrouted bus; a matrix send or an output patch routes it",
       Values{{"/ch/1/send/1/on", 1.0},
              {"/ch/2/send/1/on", 1.0},
              {"/ch/3/send/2/on", 1.0},
              {"/ch/4/send/3/on", 1.0},
              {"/bus/2/send/MX1/on", 1.0},
              {"/io/out/A/7/grp", string("BUS")},
              {"/io/out/A/7/in", 6.0}},
       {F("unrouted-bus", "problem", {"/bus/1"}, "bus1 is fed by ch1, ch2 but goes to no main, bus, matrix or output, so "
                                                 "it's silent")}},
      {"an output fed by another bus's pair does not route it",
       Values{{"/ch/1/send/3/on", 1.0}, {"/io/out/A/7/grp", string("BUS")}, {"/io/out/A/7/in", string("7")}},
       {F("unrouted-bus", "problem", {"/bus/3"}, "bus3 is fed by ch1 but goes to no main, bus, matrix or output, so "
                                                 "it's silent")}},
      {"inherited name",
       Values{{"/ch/4/in/conn/grp", string("A")},
              {"/ch/4/in/conn/in", 4.0},
              {"/io/in/A/4/name", string("Snare")},
              {"/ch/4/main/1/on", 1.0},
              {"/aux/2/in/conn/grp", string("A")},
              {"/aux/2/in/conn/in", 5.0},
              {"/io/in/A/5/name", string("Tracks")}},
       {F("inherited-name", "info", {"/ch/4"},
          "channel 4 has no name of its own; it shows the input's name (Snare), so repatching renames it")}},
      {"heavy leveler on a channel that reaches a main",
       Values{{"/ch/6/name", string("Pastor")},
              {"/ch/6/dyn/on", 1.0},
              {"/ch/6/dyn/mdl", string("LA")},
              {"/ch/6/dyn/peak", 70.0},
              {"/ch/6/send/1/on", 1.0},
              {"/bus/1/main/1/on", 1.0},
              {"/ch/7/dyn/on", 1.0},
              {"/ch/7/dyn/mdl", string("LA")},
              {"/ch/7/dyn/peak", 69.5},
              {"/ch/7/main/1/on", 1.0}},
       {F("heavy-compressor", "warning", {"/ch/6"},
          "Pastor's leveler is at peak reduction 70: heavy compression with makeup gain raises the level between "
          "phrases; on a microphone that costs feedback margin and fights feedback cuts. Aim for 3-6 dB of "
          "reduction")}},
  };
  for (const auto& c : cases) {
    Model m = Build(c.values);
    auto got = m.Lint();
    // EXPECT and not ASSERT, so the rest of the table still runs after a failing case.
    EXPECT_EQ(show(got), show(c.want)) << c.name;
  }
}

// Stems: buses 1 and 2 feed both mains, bus 3 only main 1.
Values stems(bool second_stem) {
  // Each bus has one channel of its own, so leadBoost, which needs a bus with at least two inputs,
  // stays quiet.
  Values v{
      {"/ch/1/send/1/on", 1.0},  {"/ch/2/send/2/on", 1.0},  {"/ch/3/send/3/on", 1.0},
      {"/bus/1/main/1/on", 1.0}, {"/bus/1/main/2/on", 1.0}, {"/bus/3/main/1/on", 1.0},
      {"/main/1/name", string("Left")}, {"/main/2/name", string("Right")},
  };
  v.Set("/bus/2/main/1/on", 1.0);
  // Switched off, bus 2 feeds main 1 alone. Only bus 1 then feeds both mains, one short of the two
  // the rule asks for, so nothing is reported although buses 2 and 3 are both missing from main 2.
  v.Set("/bus/2/main/2/on", second_stem ? 1.0 : 0.0);
  return v;
}

TEST(Lint, StemMissing) {
  auto got = Build(stems(true)).Lint();
  // From main 1 to main 2, buses 1 and 2 bring the count to 2 and bus 3 is missing; the other way
  // round no stem is missing. Hence one finding.
  EXPECT_EQ(show(got), show({F("stem-missing", "warning", {"/bus/3", "/main/2"},
                               "bus3 feeds Left but not Right, while 2 other stems feed both")}));
  EXPECT_EQ(show(Build(stems(false)).Lint()), "");

  // A muted stem counts for nothing.
  Values muted = stems(true);
  // Buses 1 and 3 are left as stems and only bus 1 feeds both mains, so the count falls from 2 to
  // 1.
  muted.Set("/bus/2/mute", 1.0);
  EXPECT_EQ(show(Build(muted).Lint()), "");
}

TEST(Lint, LeadBoost) {
  // Bus 1 has three inputs, bus 2 only Ben, who is among them: 1 is less than 3, so bus 2 is the
  // boost. The channels go to no main directly, which keeps double-path out of the result.
  Values v{
      {"/ch/1/name", string("Anna")}, {"/ch/2/name", string("Ben")},    {"/ch/3/name", string("Cleo")},
      {"/ch/1/send/1/on", 1.0},       {"/ch/2/send/1/on", 1.0},         {"/ch/3/send/1/on", 1.0},
      {"/ch/2/send/2/on", 1.0},       {"/bus/1/name", string("Vocals")}, {"/bus/2/name", string("Lead")},
      {"/bus/1/main/1/on", 1.0},      {"/bus/2/main/1/on", 1.0},
  };
  auto got = Build(v).Lint();
  // ASSERT ends the test here, since got[0] below needs an element.
  ASSERT_EQ(got.size(), 1u) << show(got);
  EXPECT_EQ(got[0].Rule, "lead-boost");
  EXPECT_EQ(got[0].Severity, "info");
  EXPECT_EQ(got[0].Message,
            "lead boost: every singer goes to Vocals, and the designated lead (now Ben) is doubled into Lead");
  // No paths: written as null, which the record keeps apart from [].
  EXPECT_EQ(base::MarshalJSON(base::Json(got[0])).value(),
            R"({"rule":"lead-boost","severity":"info","paths":null,"message":"lead boost: every singer goes to )"
            R"(Vocals, and the designated lead (now Ben) is doubled into Lead"})");

  // The band file's mix plan reads the three labels back out of it.
  const string& s = got[0].Message;
  // The 8 is the length of the searched text with its closing space, as is each 5 below, so the
  // label starts right behind it. Rewording the lead-boost message would break these lookups.
  size_t goes = s.find("goes to ") + 8;
  EXPECT_EQ(s.substr(goes, s.find(',', goes) - goes), "Vocals");
  size_t now = s.find("(now ") + 5;
  EXPECT_EQ(s.substr(now, s.find(')', now) - now), "Ben");
  EXPECT_EQ(s.substr(s.rfind("into ") + 5), "Lead");

  // Bus 2 fed by every singer too: no lead.
  v.Set("/ch/1/send/2/on", 1.0);
  // Both buses now have the same three inputs. Each is a subset of the other, but 3 is not less
  // than 3, so neither passes as the lead.
  v.Set("/ch/3/send/2/on", 1.0);
  EXPECT_EQ(show(Build(v).Lint()), "");
}

TEST(Lint, SortedBySeverityInTheOrderFound) {
  Values v{
      {"/dca/1/fdr", 5.0},                    // warning, found last of the strips
      {"/ch/2/in/conn/grp", string("OFF")},   // info
      {"/ch/2/send/9/on", 1.0},
      {"/bus/9/main/1/on", 1.0},
      {"/ch/5/main/1/on", 1.0},               // problem
      {"/ch/5/send/7/on", 1.0},
      {"/ch/8/send/6/on", 1.0},               // problem
      {"/bus/6/fdr", 4.0},                    // warning
  };
  auto got = Build(v).Lint();
  std::vector<string> order;
  // Paths is read without a check: no bus here has two inputs, so lead-boost, the one rule without
  // paths, can't fire.
  for (const auto& f : got) order.push_back(f.Rule + " " + (*f.Paths)[0]);
  // Channel 5 goes to main 1 and to bus 7, which leads nowhere, so channel and bus are both
  // reported. Bus 6 is unrouted and also above +3 dB, so it appears among the problems and again
  // among the warnings. Channel 2's info comes last although channels are walked before buses.
  EXPECT_EQ(order, (std::vector<string>{"bypassed-group /ch/5", "unrouted-bus /bus/6", "unrouted-bus /bus/7",
                                        "fader-above-unity /bus/6", "fader-above-unity /dca/1", "no-source /ch/2"}))
      << show(got);
  for (const auto& f : got) EXPECT_TRUE(f.Paths && !f.Paths->empty());
}

// Sixteen buses all sending to each other: lint's searches visit each bus
// once, so it answers exactly where listing every route could not end.
TEST(Lint, BusMeshIsSearchedOnce) {
  Values v{{"/ch/1/main/1/on", 1.0}, {"/ch/1/send/1/on", 1.0}};
  for (int a = 1; a <= 16; ++a) {
    v.Set("/bus/" + std::to_string(a) + "/main/1/on", 1.0);
    for (int b = 1; b <= 16; ++b) {
      if (a != b) v.Set("/bus/" + std::to_string(a) + "/send/" + std::to_string(b) + "/on", 1.0);
    }
  }
  auto got = Build(v).Lint();
  // One finding despite the many routes: doublePath looks at inputs only, channel 1 has a single
  // bus send, and the way given is the direct one from bus 1. With only main 1 in use, stemMissing
  // has no pair to compare.
  EXPECT_EQ(show(got), show({F("double-path", "problem", {"/ch/1", "/bus/1"},
                                 "ch1 goes to main1 directly and again through bus1 \u2192 main1, so it's "
                                 "summed twice")}));
}

TEST(Lint, PatchedOut) {
  // Only the first patch counts for a bus. The others each differ in one thing: a number written
  // as 03, a group other than BUS, and a group given as a number.
  Model m = Build(Values{
      {"/io/out/LCL/1/grp", string("BUS")},
      {"/io/out/LCL/1/in", 31.0},  // bus 16's second output
      {"/io/out/A/2/grp", string("BUS")},
      {"/io/out/A/2/in", string("03")},  // not the text 3
      {"/io/out/A/3/grp", string("MAIN")},
      {"/io/out/A/3/in", 9.0},
      {"/io/out/A/4/grp", 1.0},  // a number is no group
      {"/io/out/A/4/in", 11.0},
  });
  Analysis c(m);
  std::vector<int> patched;
  for (int n = 1; n <= 16; ++n) {
    // At is dereferenced unchecked, so the model must hold all sixteen buses even though the
    // values set nothing on them.
    if (c.PatchedOut(*c.At("/bus/" + std::to_string(n)))) patched.push_back(n);
  }
  // The braces make a list with the one element 16; parentheses would make sixteen zeros.
  EXPECT_EQ(patched, std::vector<int>{16});
}

}  // namespace
}  // namespace tovanel::assistant
