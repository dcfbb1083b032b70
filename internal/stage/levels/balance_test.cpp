/*
 * Checks PlanBalance through tables of whole plans and of refusals, then the level wording and the
 * set key. Each balance case lists its members and switches along with the levels, notes and
 * achieved balance expected, and one loop runs them all with a ceiling of +6 and a floor of -40.
 * The sentences are compared in full, so a change of wording in the planner or the formatters has
 * to be made here too.
 */
#include <gtest/gtest.h>

#include "internal/stage/levels/levels.h"

namespace tovanel::stage::levels {
namespace {

using std::string;
using Strings = std::vector<string>;

// The lead is the only target in the cases, at a path no other member uses.
BalanceMember balanceLead(double level) { return {.Path = "/ch/1/fdr", .Label = "Lead", .Level = level, .Target = true}; }
BalanceMember balanceOther(string label, double level) {
  // The path is built from the label before the label is moved away; braced initialisers run in
  // order, so these two fields must not be swapped.
  return {.Path = "/ch/" + label + "/fdr", .Label = std::move(label), .Level = level};
}

struct BalanceCase {
  string name;
  std::vector<BalanceMember> members;
  double delta = 3;
  bool keep = false;
  bool hold = false;
  std::optional<BalanceMember> common{};
  // Has to hold one level for each move, including members that stay put, because its size is
  // checked against the plan.
  std::vector<double> after;  // per move, common last
  // Signed: a demote expects a negative value, so lifting the others by 2 under a target stuck at
  // the floor gives -2.
  double achieved = 0;
  Strings notes;
  Strings moveNotes{};  // per move; empty: all empty
};

TEST(PlanBalance, Cases) {
  const std::optional<BalanceMember> bus = BalanceMember{.Path = "/bus/1/fdr", .Label = "Vocal Bus", .Level = 0};
  // At 5, the 1.5 dB that keep loudness adds would reach 6.5, so this bus runs into the ceiling of
  // 6; the one at 0 does not.
  const std::optional<BalanceMember> high_bus = BalanceMember{.Path = "/bus/1/fdr", .Label = "Vocal Bus", .Level = 5};
  // Takes the member by value and returns the altered copy, so a case can set one optional field
  // inline.
  auto with = [](BalanceMember m, auto change) {
    change(m);
    return m;
  };
  // Shared by the cases where the lead starts at 4.5: it has 1.5 dB of room below +6, and the
  // other 1.5 of the 3 asked goes to the others.
  const string ceiling = "Lead is at its ceiling (+6.0 dB), so the others go down 1.5 dB instead";
  // After the members come delta, keep, hold and the bus, then the expected levels, balance, plan
  // notes and, where some are set, move notes. The peak cases differ by which room is smaller: -5
  // leaves 2 dB below -3, more than the 1.5 to the ceiling, while -2 leaves none. In the baseline
  // case 2 dB come from the others and 1 from the lead. In the demote case the others rise from 4
  // to 6 and stop, 1 dB short.
  const std::vector<BalanceCase> cases = {
      {"the ceiling hands the rest to the others",
       {balanceLead(4.5), balanceOther("Keys", -10), balanceOther("Gtr", -10)},
       3, false, false, std::nullopt, {6, -11.5, -11.5}, 3.0, {ceiling}},
      {"a peak with more room than the ceiling keeps the ceiling's words",
       {with(balanceLead(4.5), [](auto& m) { m.Peak = -5; }), balanceOther("Keys", -10), balanceOther("Gtr", -10)},
       3, false, false, std::nullopt, {6, -11.5, -11.5}, 3.0, {ceiling}},
      {"a peak near clipping holds the target",
       {with(balanceLead(4.5), [](auto& m) { m.Peak = -2; }), balanceOther("Keys", -10), balanceOther("Gtr", -10)},
       3, false, false, std::nullopt, {4.5, -13, -13}, 3.0,
       {"Lead's meter is near clipping (peaks about -2 dBFS), so the others go down 3.0 dB instead"}},
      {"the others give back what an earlier demote gave them first",
       {balanceLead(0), with(balanceOther("Keys", -8), [](auto& m) { m.Baseline = -10; }),
        with(balanceOther("Gtr", -8), [](auto& m) { m.Baseline = -10; })},
       3, false, false, std::nullopt, {1, -10, -10}, 3.0, {}},
      {"one other without a baseline gives nothing back",
       {balanceLead(0), with(balanceOther("Keys", -8), [](auto& m) { m.Baseline = -10; }), balanceOther("Gtr", -8)},
       3, false, false, std::nullopt, {3, -8, -8}, 3.0, {}},
      {"an other at the floor stays and the balance falls short",
       {balanceLead(4.5), balanceOther("Keys", -10), balanceOther("Bass", -40)},
       3, false, false, std::nullopt, {6, -11.5, -40}, 1.5,
       {ceiling, "Bass can't go past the floor (-40.0 dB)", "the balance moves 1.5 dB of the 3.0 dB asked"},
       {"", "", "at the floor"}},
      {"an other with a window of its own can't go any lower from here",
       {balanceLead(4.5), balanceOther("Keys", -10), with(balanceOther("Bass", -40), [](auto& m) { m.Max = 0; })},
       3, false, false, std::nullopt, {6, -11.5, -40}, 1.5,
       {ceiling, "Bass can't go any lower from here", "the balance moves 1.5 dB of the 3.0 dB asked"},
       {"", "", "at the floor"}},
      {"only the target, at its ceiling",
       {balanceLead(6)},
       3, false, false, std::nullopt, {6}, 0,
       {"Lead is at its ceiling (+6.0 dB), and there's nothing else in the set to move",
        "the balance moves 0.0 dB of the 3.0 dB asked"}},
      {"keep loudness moves the shared bus by the others' move",
       {balanceLead(4.5), balanceOther("Keys", -10), balanceOther("Gtr", -10)},
       3, true, false, bus, {6, -11.5, -11.5, 1.5}, 3.0, {ceiling}},
      {"keep loudness stops the shared bus at its ceiling",
       {balanceLead(4.5), balanceOther("Keys", -10), balanceOther("Gtr", -10)},
       3, true, false, high_bus, {6, -11.5, -11.5, 6}, 3.0, {ceiling, "keep loudness: Vocal Bus stops at +6.0 dB"},
       {"", "", "", "at its ceiling"}},
      {"keep loudness without a shared bus",
       {balanceLead(4.5), balanceOther("Keys", -10)},
       3, true, false, std::nullopt, {6, -11.5}, 3.0,
       {ceiling, "keep loudness: the set doesn't share a bus, so nothing else moves"}},
      {"hold target plans around a locked target",
       {with(balanceLead(0), [](auto& m) { m.Locked = "show lock"; }), balanceOther("Keys", -10)},
       3, false, true, std::nullopt, {0, -13}, 3.0, {}, {"locked", ""}},
      {"hold target with the target off",
       {balanceLead(-144), balanceOther("Keys", -10)},
       3, false, true, std::nullopt, {-144, -13}, 3.0, {}, {"off", ""}},
      {"a delta that rounds to nothing moves nothing",
       {balanceLead(0), balanceOther("Keys", -10)},
       0.04, false, false, std::nullopt, {0, -10}, 0, {}},
      {"a demote at the floor raises the others to the ceiling",
       {balanceLead(-40), balanceOther("Keys", 4), balanceOther("Gtr", 4)},
       -3, false, false, std::nullopt, {-40, 6, 6}, -2,
       {"Lead is at the floor (-40.0 dB), so the others come up 3.0 dB instead",
        "Keys and Gtr can't go past the ceiling (+6.0 dB)", "the balance moves 2.0 dB of the 3.0 dB asked"},
       {"", "stopped at the ceiling", "stopped at the ceiling"}},
      {"locked and off others never move",
       {balanceLead(0), with(balanceOther("Keys", -10), [](auto& m) { m.Locked = "band"; }), balanceOther("Gtr", -144)},
       3, false, false, std::nullopt, {3, -10, -144}, 3.0, {}, {"", "locked", "off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = PlanBalance(c.members, c.delta, 6, -40, c.keep, c.hold, c.common, 6);
    // Stops here on a refusal, since the lines below read the plan, and prints the planner's
    // reason.
    ASSERT_TRUE(plan) << plan.error().Message();
    // Must be fatal as well: the loop indexes the moves by the expected list and would run past
    // the end of a shorter plan.
    ASSERT_EQ(plan->Moves.size(), c.after.size());
    for (size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_DOUBLE_EQ(plan->Moves[i].After, c.after[i]) << i;
      // Holds for every move, the bus included, so a delta computed from unrounded levels would
      // show up here.
      EXPECT_DOUBLE_EQ(plan->Moves[i].Delta, plan->Moves[i].After - plan->Moves[i].Before) << i;
      EXPECT_EQ(plan->Moves[i].Note, c.moveNotes.empty() ? "" : c.moveNotes[i]) << i;
    }
    EXPECT_DOUBLE_EQ(plan->Achieved, c.achieved);
    EXPECT_EQ(plan->Notes, c.notes);
    // The bus entry comes last and is marked as common, not as a target, so callers can tell it
    // from the members.
    if (c.common && c.keep) {
      EXPECT_TRUE(plan->Moves.back().Common);
      EXPECT_FALSE(plan->Moves.back().Target);
    }
  }
}

// The texts are compared whole because the planner's messages name the member and the reason.
TEST(PlanBalance, Refusals) {
  struct Case {
    std::vector<BalanceMember> members;
    double floor;
    string want;
  };
  BalanceMember locked = balanceLead(0);
  locked.Locked = "show lock";
  // The first row has floor equal to ceiling, which is refused just like a floor above it. The
  // second puts an unlocked other first, showing that the refusal names the locked target. The
  // last has no target at all.
  const std::vector<Case> cases = {
      {{balanceLead(0)}, 6, "the floor (+6.0 dB) must be below the ceiling (+6.0 dB)"},
      {{balanceOther("Keys", 0), locked}, -40, "Lead is locked, so it can't be moved (show lock)"},
      {{balanceLead(-144)}, -40, "Lead is off: bring it up first"},
      {{balanceOther("Keys", 0)}, -40, "choose which member to promote"},
  };
  for (const auto& c : cases) {
    auto plan = PlanBalance(c.members, 3, 6, c.floor, false, false, std::nullopt, 0);
    ASSERT_FALSE(plan) << c.want;
    EXPECT_EQ(plan.error().Message(), c.want);
  }
  // Repeats the equal-limits refusal at the low end, so the message is shown to print the limits
  // passed in, with their sign.
  auto same = PlanBalance({balanceLead(0)}, 3, -40, -40, false, false, std::nullopt, 0);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().Message(), "the floor (-40.0 dB) must be below the ceiling (-40.0 dB)");
}

TEST(LevelWords, Formats) {
  struct Case {
    double db;
    string db_words, amount, signed_words, room;
  };
  // The small values pin the rounding: -0.04 must read +0.0 and not -0.0, and the tie at 1.25 goes
  // up to 1.3. At -144 and below two of the formatters switch to words for silence, while the
  // amount and signed forms keep printing the number.
  const std::vector<Case> cases = {
      {6, "+6.0 dB", "6.0 dB", "+6.0 dB", "+6.0 dB"},
      {-40, "-40.0 dB", "40.0 dB", "-40.0 dB", "-40.0 dB"},
      {-0.04, "+0.0 dB", "0.0 dB", "+0.0 dB", "+0.0 dB"},
      {-2.96, "-3.0 dB", "3.0 dB", "-3.0 dB", "-3.0 dB"},
      {1.25, "+1.3 dB", "1.3 dB", "+1.3 dB", "+1.3 dB"},
      {-144, "-oo", "144.0 dB", "-144.0 dB", "off (-\u221e)"},
      {-200, "-oo", "200.0 dB", "-200.0 dB", "off (-\u221e)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmtDB(c.db), c.db_words) << c.db;
    EXPECT_EQ(fmtAmount(c.db), c.amount) << c.db;
    EXPECT_EQ(fmtSigned(c.db), c.signed_words) << c.db;
    EXPECT_EQ(fmtRoomDB(c.db), c.room) << c.db;
  }
  // Muting adds to the level and doesn't replace it, even for a fader that is already off.
  EXPECT_EQ(fmtLevel(-12, true), "-12.0 dB, muted");
  EXPECT_EQ(fmtLevel(-144, true), "off (-\u221e), muted");
}

TEST(SetKey, SortsByBytesAndLeavesTheListAlone) {
  const Strings paths = {"/ch/9/fdr", "/ch/10/fdr"};
  // "1" sorts before "9" as a byte, so channel 10 precedes channel 9; the key needs a stable
  // order, not a numeric one.
  EXPECT_EQ(setKey("", paths), "|/ch/10/fdr,/ch/9/fdr");
  EXPECT_EQ(paths, (Strings{"/ch/9/fdr", "/ch/10/fdr"}));
  EXPECT_EQ(setKey("/mtx/2", {}), "/mtx/2|");
}

}  // namespace
}  // namespace tovanel::stage::levels
