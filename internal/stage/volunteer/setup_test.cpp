/*
 * Plans group buses against a fixture console and checks the writes themselves: which bus is
 * picked, what is sent to each path and in what order. The tests set console values with Put,
 * build a plan through View, then read its Changes with the small lookup helpers below. Order
 * matters as much as values here, because a send that opened early or a route that closed early
 * would be heard. SetupGroups is run just for the cases that end in an error, so the tests of a
 * good plan stop at the plan itself.
 */
#include <gtest/gtest.h>

#include "internal/stage/errors.h"
#include "internal/stage/volunteer/volunteer.h"
#include "internal/stage/volunteer/volunteer_test.h"

namespace tovanel::stage::volunteer {
namespace {

using std::string;
using Strings = std::vector<string>;

class GroupBusTest : public stage_test::VolunteerTest {
 protected:
  GroupBusTest() : VolunteerTest("group-bus") {}

  // EXPECT_TRUE doesn't stop the test, so a view without a plan gives an empty one here instead of
  // reading an empty optional. The caller's own checks then fail on it.
  GroupSetupPlan Setup(std::string_view mix = "") {
    const GroupsView v = View(mix);
    EXPECT_TRUE(v.Setup);
    return v.Setup ? *v.Setup : GroupSetupPlan{};
  }
  // The values a plan writes to one path, in order.
  static std::vector<double> Written(const GroupSetupPlan& plan, const string& path) {
    std::vector<double> out;
    for (const auto& c : plan.Changes) {
      if (c.Path != path) continue;
      // A text written to the path is left out, so a value of the wrong type shows up as a shorter
      // list.
      if (auto* d = std::get_if<double>(&c.Value)) out.push_back(*d);
    }
    return out;
  }
  // The last text the plan writes to the path; "-" when it writes none.
  static string Text(const GroupSetupPlan& plan, const string& path) {
    string out = "-";
    for (const auto& c : plan.Changes) {
      if (c.Path != path) continue;
      auto* t = std::get_if<string>(&c.Value);
      // A number must not look like "no write", so it gets a marker of its own instead of the "-".
      out = t ? *t : "(number)";
    }
    return out;
  }
  // Gives the index of the first write to the path. A path with no write gives the size of
  // Changes, which places it after each real write; comparing the result with that size therefore
  // tells whether the path is written at all.
  static size_t At(const GroupSetupPlan& plan, const string& path) {
    for (size_t i = 0; i < plan.Changes.size(); ++i) {
      if (plan.Changes[i].Path == path) return i;
    }
    return plan.Changes.size();
  }
};

// Pins how a bus name turns into words: a run of blanks becomes one, FX and M1 keep their
// capitals, and the longer MX2 becomes Mx2. The suffix names the mix, so a matrix 3 bus and a main
// 1 bus for the same group get different names.
TEST(GroupBusWords, NamesAndClaims) {
  const std::vector<std::pair<string, string>> cases = {
      {"MUSIC M1", "Music M1"}, {"TALKING MX2", "Talking Mx2"}, {"FX  on 12", "FX on 12"}, {"Band", "Band"}};
  for (const auto& [name, want] : cases) EXPECT_EQ(groupBusWords(name), want) << name;
  assistant::Strip mtx, main;
  mtx.Kind = "mtx";
  mtx.Num = 3;
  main.Kind = "main";
  main.Num = 1;
  EXPECT_EQ(mixSuffix(mtx), "MX3");
  EXPECT_EQ(groupBusName("talking", mtx), "TALKING MX3");
  EXPECT_EQ(groupBusName("music", main), "MUSIC M1");
}

// Levels are rounded to hundredths: -26.0206 becomes -2602 hundredths, so -26.02. At or under -144
// the result is -144, and so it is for minus infinity, which the logarithm of a zero share gives,
// and for NaN.
TEST(Bal2, HundredthsAndSilence) {
  const std::vector<std::pair<double, double>> cases = {
      {-26.0206, -26.02}, {-0.4455, -0.45}, {2.5, 2.5}, {-0.004, 0}, {-144, -144}, {-200, -144},
      {-std::numeric_limits<double>::infinity(), -144}, {stage_test::kNaN, -144}};
  for (const auto& [in, want] : cases) EXPECT_EQ(bal2(in), want) << in;
}

// Each case changes bus 9 and looks at which bus the music gets. A name that counts as music wins
// over the first free bus, but not when a channel already sends to that bus or when it is set to
// mono.
TEST_F(GroupBusTest, WhichBusEachGroupGets) {
  struct Case {
    string name;
    std::vector<std::pair<string, osc::Value>> console;
    string music;  // the bus the music gets on main 1
  };
  const std::vector<Case> cases = {
      {"the first free bus", {}, "/bus/5"},
      {"music m1 with blanks around it", {{"/bus/9/name", string("  music m1 ")}}, "/bus/9"},
      {"Worship", {{"/bus/9/name", string("Worship")}}, "/bus/9"},
      {"MUSIC M2, made for another main", {{"/bus/9/name", string("MUSIC M2")}}, "/bus/9"},
      {"Musicians is no music bus", {{"/bus/9/name", string("Musicians")}}, "/bus/5"},
      {"a music bus something is sent to", {{"/bus/9/name", string("Band")}, {"/ch/1/send/9/on", 1.0}}, "/bus/5"},
      {"a music bus set to mono", {{"/bus/9/name", string("Band")}, {"/bus/9/busmono", 1.0}}, "/bus/5"},
  };
  // The cases share one console, so each ends by putting its paths back to an empty name or 0.
  // Without that, bus 9 would carry one case's name into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, v] : c.console) Put(path, v);
    const GroupSetupPlan plan = Setup();
    ASSERT_FALSE(plan.Words.empty());
    const string bus = c.music;
    EXPECT_EQ(Text(plan, bus + "/name"), "MUSIC M1");
    // The second group never gets the first group's bus.
    EXPECT_NE(plan.Words[1].find("the talking on bus"), string::npos);
    // The path "/bus/5" without its first five characters is "5", so this looks for "5 (" in the
    // talking's words, which would mean both groups were given the same bus.
    EXPECT_EQ(plan.Words[1].find(bus.substr(5) + " ("), string::npos);
    for (const auto& [path, v] : c.console) Put(path, path.ends_with("name") ? osc::Value(string("")) : osc::Value(0.0));
  }
}

TEST_F(GroupBusTest, MusicOnBus5AndTalkingOnBus6) {
  // Nothing is changed on the fixture first, so this is the plain case: each group with sendable
  // channels takes the next free bus, and the sentences switch between "go" and "goes" on the
  // number of channels.
  const GroupSetupPlan plan = Setup();
  EXPECT_EQ(plan.Mix, "/main/1");
  EXPECT_EQ(plan.Words, (Strings{"the music on bus 5 (MUSIC M1)", "the talking on bus 6 (TALKING M1)"}));
  ASSERT_EQ(plan.Lines.size(), 2u);
  const string mix = View().MixLabel;
  EXPECT_EQ(plan.Lines[0], "Bus 5 becomes MUSIC M1, at 0 dB into " + mix +
                               " and nowhere else: Guitar, Keys and Bass go through it at the levels they had there, "
                               "and come out of " + mix + " directly. Every other mix keeps its own levels.");
  EXPECT_EQ(plan.Lines[1], "Bus 6 becomes TALKING M1, at 0 dB into " + mix +
                               " and nowhere else: Pastor goes through it at the levels it had there, and come out "
                               "of " + mix + " directly. Every other mix keeps its own levels.");
  EXPECT_EQ(plan.Order.size(), 3u);
  EXPECT_EQ(plan.Note, "Nothing you can hear is muted along the way. Undo walks the same steps back.");
  EXPECT_EQ(plan.Worst, 0);
  EXPECT_EQ(plan.Check.rfind("Checked ", 0), 0u) << plan.Check;
  EXPECT_TRUE(plan.Blocked.empty());
  // "none" is the token of an empty change list, so any other token shows there is something to
  // send.
  EXPECT_NE(plan.Token, "none");

  // The bus is ready before anything is sent to it, and each send is there,
  // silent, before any crossover step.
  EXPECT_LT(At(plan, "/bus/5/fdr"), At(plan, "/ch/1/send/5/lvl"));
  // Channel 3 is the last of the music to get its silent send and channel 1 the first to cross
  // over, so this one comparison covers the whole group.
  EXPECT_LT(At(plan, "/ch/3/send/5/on"), At(plan, "/ch/1/main/1/lvl"));
  EXPECT_EQ(Text(plan, "/ch/1/send/5/mode"), "POST");
  EXPECT_EQ(Written(plan, "/bus/5/main/1/lvl"), std::vector<double>{0});
  EXPECT_EQ(Written(plan, "/bus/5/main/1/on"), std::vector<double>{1});
  EXPECT_EQ(Written(plan, "/ch/1/main/1/on"), std::vector<double>{0});

  // The crossover of Keys at -10 dB: the send's silent start, then 20 steps.
  Put("/ch/2/main/1/lvl", -10.0);
  const GroupSetupPlan keys = Setup();
  // The send's list starts with the silent write, so step k is send[k]. The direct route has no
  // such start, so its step k is direct[k - 1], and its 21st value is the write-back after the
  // switch goes off.
  const auto send = Written(keys, "/ch/2/send/5/lvl");
  const auto direct = Written(keys, "/ch/2/main/1/lvl");
  ASSERT_EQ(send.size(), 21u);
  ASSERT_EQ(direct.size(), 21u);
  EXPECT_EQ(send[0], -144);
  // Step 1 gives the send a twentieth of the amplitude: 20 * log10(0.05) is -26.02, and from -10
  // dB that makes -36.02. The direct route keeps 0.95, which is -0.45 dB, so -10.45.
  EXPECT_EQ(send[1], -36.02);
  EXPECT_EQ(direct[0], -10.45);
  EXPECT_EQ(send[20], -10);
  EXPECT_EQ(direct[19], -144);
  EXPECT_EQ(direct[20], -10) << "written back after the route turned off";
  EXPECT_LT(At(keys, "/ch/2/main/1/on"), keys.Changes.size());

  // At 0 dB, the pairs of steps 1, 2, 10, 19 and 20.
  const auto s0 = Written(keys, "/ch/1/send/5/lvl");
  const auto d0 = Written(keys, "/ch/1/main/1/lvl");
  // The shares are k/20 and 1 - k/20, so step 19 mirrors step 1, and at step 10 both carry half,
  // -6.02 dB each. The last step has no share left for the direct route, which goes to -144.
  const std::vector<std::tuple<int, double, double>> pairs = {
      {1, -26.02, -0.45}, {2, -20, -0.92}, {10, -6.02, -6.02}, {19, -0.45, -26.02}, {20, 0, -144}};
  for (const auto& [k, s, d] : pairs) {
    EXPECT_EQ(s0[k], s) << k;
    EXPECT_EQ(d0[k - 1], d) << k;
  }
}

// Gains are reset from 0.05 dB upwards in either direction, so 0.04 stays as it is. Switches
// already at 0 aren't written again, which keeps the delay out of the plan.
TEST_F(GroupBusTest, TheBusIsMadeFlat) {
  Put("/bus/5/eq/1g", 0.04);
  Put("/bus/5/eq/2g", 0.05);
  Put("/bus/5/eq/3g", -0.05);
  Put("/bus/5/dyn/on", 1.0);
  Put("/bus/5/dly/on", 0.0);
  // A matrix send that is on at -100 dB doesn't keep bus 5 from being chosen. It must still be
  // switched off, or the group would reach a second mix through the bus.
  Put("/bus/5/send/MX2/on", 1.0);
  Put("/bus/5/send/MX2/lvl", -100.0);
  const GroupSetupPlan plan = Setup();
  EXPECT_EQ(Text(plan, "/bus/5/eq/1g"), "-") << "0.04 dB is flat enough";
  EXPECT_EQ(Written(plan, "/bus/5/eq/2g"), std::vector<double>{0});
  EXPECT_EQ(Written(plan, "/bus/5/eq/3g"), std::vector<double>{0});
  EXPECT_EQ(Written(plan, "/bus/5/dyn/on"), std::vector<double>{0});
  EXPECT_EQ(Text(plan, "/bus/5/dly/on"), "-");
  EXPECT_EQ(Written(plan, "/bus/5/send/MX2/on"), std::vector<double>{0}) << "every other route off";
}

// For a matrix the new send copies the tap point, pan and link of the channel's own matrix send,
// not those of the channel. Channel 2 has an empty mode, which falls back to POST.
TEST_F(GroupBusTest, MatrixThreeCopiesEachSend) {
  Put("/mtx/3/name", string("Lobby"));
  for (int ch : {1, 2, 3, 5}) {
    const string s = fmt::format("/ch/{}/send/MX3", ch);
    Put(s + "/on", 1.0);
    Put(s + "/lvl", -6.0);
    Put(s + "/mode", string("PRE"));
    Put(s + "/pan", -20.0);
    Put(s + "/plink", 1.0);
    Put(s + "/pon", 1.0);
  }
  Put("/ch/2/send/MX3/mode", string(""));
  const GroupSetupPlan plan = Setup("/mtx/3");
  EXPECT_EQ(plan.Words, (Strings{"the music on bus 5 (MUSIC MX3)", "the talking on bus 6 (TALKING MX3)"}));
  EXPECT_EQ(Written(plan, "/bus/5/send/MX3/pre"), std::vector<double>{0});
  EXPECT_EQ(Written(plan, "/bus/5/send/MX3/lvl"), std::vector<double>{0});
  EXPECT_EQ(Written(plan, "/bus/5/send/MX3/on"), std::vector<double>{1});
  EXPECT_EQ(Text(plan, "/bus/5/main/1/on"), "-") << "into the mix alone";
  EXPECT_EQ(Text(plan, "/ch/1/send/5/mode"), "PRE");
  EXPECT_EQ(Text(plan, "/ch/2/send/5/mode"), "POST");
  EXPECT_EQ(Written(plan, "/ch/1/send/5/pan"), std::vector<double>{-20});
  // The link is written as 0 before the pan and set to its old value after it, hence two values in
  // this order.
  EXPECT_EQ(Written(plan, "/ch/1/send/5/plink"), (std::vector<double>{0, 1}));
  EXPECT_EQ(Written(plan, "/ch/1/send/5/pon"), std::vector<double>{1});
  EXPECT_EQ(Written(plan, "/ch/1/send/MX3/on"), std::vector<double>{0});
}

TEST_F(GroupBusTest, TheLevelCheckRefusesAboveHalfADecibel) {
  // A matrix send tapped before the fader by its switch, with no mode text:
  // the send to the bus is copied as POST, so the channel's fader comes in.
  Put("/mtx/3/name", string("Lobby"));
  Put("/ch/5/send/MX3/on", 1.0);
  Put("/ch/5/send/MX3/lvl", 0.0);
  Put("/ch/5/send/MX3/pre", 1.0);
  struct Case {
    double fader;
    bool refused;
  };
  // The limit itself is allowed. Tapped before the fader the channel arrived at 0 dB; copied as
  // POST it follows the fader, so -0.5 moves it by exactly 0.5 dB and passes, while -0.6 goes
  // over.
  for (const Case& c : {Case{-0.5, false}, Case{-0.6, true}}) {
    SCOPED_TRACE(c.fader);
    Put("/ch/5/fdr", c.fader);
    const GroupSetupPlan plan = Setup("/mtx/3");
    if (!c.refused) {
      EXPECT_EQ(plan.Worst, 0.5);
      EXPECT_FALSE(plan.Changes.empty());
      continue;
    }
    EXPECT_EQ(plan.Worst, 0.6);
    EXPECT_TRUE(plan.Changes.empty());
    EXPECT_TRUE(plan.Words.empty());
    EXPECT_EQ(plan.Token, "none");
    ASSERT_FALSE(plan.Blocked.empty());
    EXPECT_NE(plan.Blocked.back().find("would change by 0.6 dB, more than 0.5 dB, so nothing was set up"),
              string::npos);
    EXPECT_EQ(plan.Check.rfind("Refused: Pastor in Lobby", 0), 0u) << plan.Check;
    // The rows are worked out before the refusal, so they remain to show what would have moved
    // even though the changes are cleared.
    EXPECT_FALSE(plan.Levels.empty());
    // The token matches here, yet the call is still refused: a plan with no changes ends with its
    // first blocked reason before tokens are compared.
    auto done = SetupGroups(svc_, assistant::Context{}, "/mtx/3", plan.Token);
    EXPECT_EQ(done.Err.Message(), plan.Blocked.front());
  }
}

// Names on buses 5 to 16 leave none free. Bus 7 loses its name again but channel 9 sends to it, so
// it isn't free either, and it is listed without a name in brackets.
TEST_F(GroupBusTest, NoBusFreeAndLockedParts) {
  for (int bus = 5; bus <= 16; ++bus) Put(fmt::format("/bus/{}/name", bus), fmt::format("X{}", bus));
  Put("/bus/7/name", string(""));
  Put("/ch/9/send/7/on", 1.0);
  const GroupSetupPlan plan = Setup();
  EXPECT_TRUE(plan.Changes.empty());
  EXPECT_EQ(plan.Token, "none");
  ASSERT_EQ(plan.Blocked.size(), 2u);
  EXPECT_EQ(plan.Blocked[0].rfind("Music moves by its own levels into ", 0), 0u);
  EXPECT_EQ(plan.ToFree.front(), "bus 1 (FX1)");
  EXPECT_NE(std::find(plan.ToFree.begin(), plan.ToFree.end(), "bus 7"), plan.ToFree.end());
  auto done = SetupGroups(svc_, assistant::Context{}, "", "none");
  EXPECT_EQ(done.Err.Message(), plan.Blocked[0]);
}

// Both groups already run through their own buses, so the view carries no plan. SetupGroups then
// returns before it fills in Plan, which is why that stays empty next to the error.
TEST_F(GroupBusTest, NothingToSetUp) {
  GroupBus(5, "MUSIC M1", {1, 2, 3}, 0);
  GroupBus(6, "TALKING M1", {5}, 0);
  EXPECT_FALSE(View().Setup);
  auto done = SetupGroups(svc_, assistant::Context{}, "", "");
  EXPECT_EQ(done.Err, ErrGroupsHaveBuses);
  EXPECT_FALSE(done.Plan);
}

TEST_F(GroupBusTest, ABusAmongTheMusicKeepsItsOwnRoute) {
  // The bass reaches the house through a group bus of its own: the console
  // sends no bus to a bus, so only the guitar and the keys cross over.
  GroupBus(7, "LOW END", {3}, 0);
  Put("/bus/7/main/1/lvl", -3.0);
  const GroupSetupPlan plan = Setup();
  // The part that can't be sent to the new bus must not be touched at all, neither the bus itself
  // nor the channel behind it.
  for (const auto& c : plan.Changes) {
    EXPECT_FALSE(c.Path.starts_with("/bus/7/")) << c.Path;
    EXPECT_FALSE(c.Path.starts_with("/ch/3/")) << c.Path;
  }
  EXPECT_EQ(plan.Words, (Strings{"the music on bus 5 (MUSIC M1)", "the talking on bus 6 (TALKING M1)"}));
  const string mix = View().MixLabel;
  ASSERT_EQ(plan.Lines.size(), 3u);
  EXPECT_EQ(plan.Lines[1], "LOW END keeps its own level into " + mix +
                               ": the console sends a bus only to the matrices, never to another bus, so music moves "
                               "by bus 5 and LOW END together.");
  EXPECT_EQ(plan.Worst, 0) << plan.Check;

  // Once in, the music's parts are buses alone: nothing is left to set up,
  // so no plan comes again and again.
  Took(plan);
  const GroupsView after = View();
  ASSERT_TRUE(after.Group("music"));
  EXPECT_EQ(after.Group("music")->Lever.Kind, "sends");
  // The music now has two levels, one for each bus, so it is still moved by its separate levels
  // and not by a single bus.
  EXPECT_EQ(after.Group("music")->Levels(), (Strings{"/bus/5/main/1/lvl", "/bus/7/main/1/lvl"}));
  EXPECT_FALSE(after.Setup) << after.Setup->Lines[0];
}

// The plan is worked out anew on each call, and a token from anything else is refused. The current
// plan comes back with the error, and no entry is made.
TEST_F(GroupBusTest, AStaleTokenSendsNothing) {
  auto done = SetupGroups(svc_, assistant::Context{}, "", "abc");
  EXPECT_EQ(done.Err, ErrStale);
  ASSERT_TRUE(done.Plan);
  EXPECT_FALSE(done.Entry);
}

}  // namespace
}  // namespace tovanel::stage::volunteer
