/*
 * Tests the circuit letters and Plan::Check: what it refuses, at both sides of each limit, and
 * what it fills in or drops on a plan it accepts. Check changes the plan it is called on, so each
 * case owns its plan.
 */
#include "internal/power/plan.h"

#include <gtest/gtest.h>

#include "internal/power/library.h"

namespace tovanel::power {
namespace {

TEST(PowerPlan, Letters) {
  // The pairs sit where a name grows or its first letter moves on: 25 to 26, 51 to 52 and 701 to
  // 702.
  const std::vector<std::pair<size_t, std::string>> cases = {{0, "A"},   {25, "Z"},  {26, "AA"},  {27, "AB"},
                                                             {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
  for (const auto& [i, want] : cases) EXPECT_EQ(letter(i), want) << i;
}

Plan planOf(std::vector<Circuit> circuits) {
  Plan p;
  p.Circuits = std::move(circuits);
  return p;
}

TEST(PowerPlan, CheckRefusals) {
  const std::string forty(40, 'n');
  std::string forty_wide;
  // Each "é" is two bytes in UTF-8, so this text has 80 bytes but 40 characters and must still
  // pass the limit on names.
  for (int i = 0; i < 40; ++i) forty_wide += "é";
  struct Case {
    std::string name;
    Plan plan;
    std::string err;  // empty: passes
  };
  // The braces fill a Circuit in field order: id, name, where, breaker, use. The 24 blank circuits
  // pass because Check gives each its own id, a name and the region's breaker.
  std::vector<Case> cases = {
      {"24 circuits", planOf(std::vector<Circuit>(24)), ""},
      {"25 circuits", planOf(std::vector<Circuit>(25)), "a plan holds 24 circuits at most"},
      {"same id", planOf({{"c3", "A"}, {"c3", "B"}}), "two circuits have the same name inside: try again"},
      {"21-byte id", planOf({{std::string(21, 'x'), "A"}}), "two circuits have the same name inside: try again"},
      {"20-byte id", planOf({{std::string(20, 'x'), "A"}}), ""},
      {"40 chars", planOf({{"", forty}}), ""},
      {"40 wide chars", planOf({{"", forty_wide}}), ""},
      {"41 wide chars", planOf({{"", forty_wide + "é"}}),
       "keep a circuit's name under 40 characters and where it is under 80"},
      {"81 where", planOf({{"", "A", std::string(81, 'w')}}),
       "keep a circuit's name under 40 characters and where it is under 80"},
      {"80 where", planOf({{"", "A", std::string(80, 'w')}}), ""},
      {"breaker 5", planOf({{"", "A", "", 5}}), ""},
      {"breaker 63", planOf({{"", "A", "", 63}}), ""},
      {"breaker 4", planOf({{"", "A", "", 4}}), "a circuit's breaker is between 5 and 63 amps"},
      {"breaker 64", planOf({{"", "A", "", 64}}), "a circuit's breaker is between 5 and 63 amps"},
      {"breaker -1", planOf({{"", "A", "", -1}}), "a circuit's breaker is between 5 and 63 amps"},
      {"use Audio", planOf({{"", "A", "", 0, "Audio"}}), "a circuit is kept for audio, lighting or anything"},
      {"use audio", planOf({{"", "A", "", 0, "audio"}}), ""},
      {"use lighting", planOf({{"", "A", "", 0, "lighting"}}), ""},
  };
  for (Case& c : cases) {
    base::Error err = c.plan.Check(RegionOf("us"));
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.name;
  }
}

TEST(PowerPlan, CheckTidies) {
  // The first circuit comes without an id while the second already holds c1, so the new ids must
  // step over a number found later in the list.
  Plan p = planOf({{"", " Circuit B ", "  Stage left "}, {"c1", ""}, {"", ""}});
  p.Assign = {{"e:a", "c1"}, {"e:b", "c9"}, {"e:c", "c2"}};
  ASSERT_FALSE(p.Check(RegionOf("uk")));
  EXPECT_EQ(p.Circuits[0].ID, "c2");  // c1 is taken further down
  EXPECT_EQ(p.Circuits[0].Name, "Circuit B");
  EXPECT_EQ(p.Circuits[0].Where, "Stage left");
  EXPECT_EQ(p.Circuits[1].Name, "Circuit B");  // by position, taken or not
  EXPECT_EQ(p.Circuits[2].ID, "c3");
  EXPECT_EQ(p.Circuits[2].Name, "Circuit C");
  for (const Circuit& c : p.Circuits) EXPECT_EQ(c.Breaker, 13);
  // "e:b" goes because no circuit is c9. "e:c" stays, as c2 was given during this same Check,
  // before the assignments are cleaned.
  EXPECT_EQ(p.Assign, (std::map<std::string, std::string>{{"e:a", "c1"}, {"e:c", "c2"}}));

  // The inner braces make one blank circuit, whose breaker of 0 becomes the US default.
  Plan us = planOf({{}});
  ASSERT_FALSE(us.Check(RegionOf("us")));
  EXPECT_EQ(us.Circuits[0].Breaker, 15);
}

}  // namespace
}  // namespace tovanel::power
