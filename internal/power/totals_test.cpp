/*
 * Checks how loads add up on circuits and how they are shared out. Two small builders make the
 * loads and circuits; Totals turns them into a Board with a status and perhaps a suggestion for
 * each circuit, and Split returns a new Plan with circuits and assignments. The expected numbers
 * rest on the us region, where 1500 W comes to 12.5 A, so 120 V, and on a working limit of 80% of
 * the breaker, 12 A of 15 A.
 */
#include "internal/power/totals.h"

#include <gtest/gtest.h>

namespace tovanel::power {
namespace {

Load loadOf(std::string key, double typical, double peak, std::string cls = "audio", double x = 0) {
  Load l;
  l.Key = key;
  l.Name = key;
  l.Class = std::move(cls);
  l.TypicalW = typical;
  l.PeakW = peak;
  l.X = x;
  return l;
}

// The braces follow Circuit's field order: id, name, place, breaker in amps, use. An empty use
// leaves the circuit open to any class, and an omitted name becomes "Circuit " plus the id, hence
// "Circuit c2" in texts below.
Circuit circuitOf(std::string id, int64_t breaker = 15, std::string use = "", std::string name = "") {
  return {id, name.empty() ? "Circuit " + id : name, "", breaker, std::move(use)};
}

// A value right on an edge belongs to the lower status. On 15 A, a typical draw above 12 A or a
// peak above 15 A is over; failing that, a typical draw above 9 A or a peak above 12 A is full.
// Empty needs both at zero, so a peak of 0.1 A is already comfortable.
TEST(PowerTotals, Status) {
  struct Case {
    double typical_a, peak_a, breaker;
    std::string status;
  };
  const std::vector<Case> cases = {
      {0, 0, 15, "empty"},   {12.5, 13.3, 15, "over"}, {12.0, 15.0, 15, "full"},
      {12.1, 1, 15, "over"}, {1, 15.1, 15, "over"},    {9.0, 12.0, 15, "comfortable"},
      {9.1, 1, 15, "full"},  {1, 12.1, 15, "full"},    {0, 0.1, 15, "comfortable"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StatusOf(c.typical_a, c.peak_a, c.breaker), c.status) << c.typical_a << " " << c.peak_a;
  EXPECT_EQ(StatusWords("over"), "Over: move something");
  EXPECT_EQ(StatusWords("full"), "Getting full");
  EXPECT_EQ(StatusWords("empty"), "Nothing on it yet");
  EXPECT_EQ(StatusWords("comfortable"), "Comfortable");
  // 1600 / 120 is 13.33, rounded to one decimal. Zero volts yields 0 instead of a division by
  // zero.
  EXPECT_EQ(Amps(1600, 120), 13.3);
  EXPECT_EQ(Amps(100, 0), 0);
}

TEST(PowerTotals, Board) {
  Plan plan;
  plan.Circuits = {circuitOf("c1"), circuitOf("c2")};
  plan.Assign = {{"a", "c1"}, {"b", "c9"}, {"s", "c1"}};
  plan.Skip = {"s"};
  Load bus = loadOf("bus", 9, 9);
  bus.Bus = true;
  Load skipped_bus = loadOf("s", 100, 100);
  skipped_bus.Bus = true;
  Load asked = loadOf("b", 200, 300, "lighting");
  asked.Ask = true;
  const Region us = RegionOf("us");
  Board b = Totals({loadOf("a", 1500, 1600), asked, bus, skipped_bus}, plan, us);
  ASSERT_EQ(b.Circuits.size(), 2u);
  const CircuitTotal& c1 = b.Circuits[0];
  // 12.5 A is above the 12 A limit, so the typical draw alone makes this circuit over; the peak is
  // still under 15 A.
  EXPECT_EQ(c1.TypicalA, 12.5);
  EXPECT_EQ(c1.PeakA, 13.3);
  EXPECT_EQ(c1.LimitA, 12);
  EXPECT_EQ(c1.Status, "over");
  EXPECT_EQ(c1.Words, "Over: move something");
  EXPECT_EQ(c1.Comparable, "about like a hair dryer on high (1,500 W)");
  const CircuitTotal& c2 = b.Circuits[1];
  EXPECT_EQ(c2.Status, "empty");
  EXPECT_EQ(c2.Words, "Nothing on it yet");
  EXPECT_EQ(c2.Comparable, "");
  EXPECT_TRUE(c2.Loads.empty());
  ASSERT_EQ(b.Skipped.size(), 1u);  // skipped wins over bus-powered
  EXPECT_EQ(b.Skipped[0].Key, "s");
  ASSERT_EQ(b.Bus.size(), 1u);
  ASSERT_EQ(b.Unassigned.size(), 1u);  // assigned to a circuit the plan lacks
  EXPECT_EQ(b.Unassigned[0].Key, "b");
  // Loads a and b count, 1500 + 200 typical and 1600 + 300 peak: an unassigned load stays in the
  // sums, while skipped and bus-powered ones stay out.
  EXPECT_EQ(b.TypicalW, 1700);
  EXPECT_EQ(b.PeakW, 1900);
  EXPECT_EQ(b.Ask, 1);
  EXPECT_EQ(Region(b.Region), us);
}

// Each case overloads c1. Move holds the key of the load to move and To the id of its new circuit,
// which is empty when the text asks the venue instead.
TEST(PowerTotals, Suggestions) {
  const Region us = RegionOf("us");
  struct Case {
    std::string name;
    std::vector<Circuit> circuits;
    std::vector<std::pair<Load, std::string>> loads;  // and the circuit each is on
    std::string text, move, to;
  };
  Load heater = loadOf("h", 2000, 2000);
  heater.Name = "Space heater";
  // With the 1300 W load this makes 13.3 A, above the 12 A limit; without it 10.8 A remain, so
  // moving the small load is enough. The light and the video load have the same watts, so those
  // cases turn on class and circuits.
  Load amp = loadOf("k", 300, 400);
  amp.Name = "Keyboard amp";
  amp.Who = "Ana";
  Load light = loadOf("l", 300, 400, "lighting");
  light.Name = "Par";
  Load video = loadOf("v", 300, 400, "video");
  video.Name = "Projector";
  Load big = loadOf("big", 1300, 1400);
  big.Name = "Big";
  // Two loads of 13.3 A each: taking one away still leaves c1 over.
  Load first = loadOf("x", 1600, 1600);
  first.Name = "First";
  Load second = loadOf("y", 1600, 1600);
  second.Name = "Second";
  // In the held case c2 already carries 1000 W, and the 1300 W load on top would make 19.2 A, so
  // it can't move there either. In the last case 200 W on c2 is enough to make the empty c3 win.
  const std::vector<Case> cases = {
      {"nowhere to go",
       {circuitOf("c1")},
       {{heater, "c1"}},
       "Ask the venue for another circuit for the space heater.",
       "h",
       ""},
      {"no single move",
       {circuitOf("c1")},
       {{first, "c1"}, {second, "c1"}},
       "Ask the venue for another circuit, and move the second to it.",
       "y",
       ""},
      {"a player's amp moves",
       {circuitOf("c1"), circuitOf("c2", 15, "", "Circuit B")},
       {{amp, "c1"}, {big, "c1"}},
       "Move Ana's keyboard amp to Circuit B.",
       "k",
       "c2"},
      // The par is smaller but may not go onto an audio circuit; the audio
      // load that can move wins over the held ask.
      {"lighting never onto audio",
       {circuitOf("c1"), circuitOf("c2", 15, "audio")},
       {{light, "c1"}, {big, "c1"}},
       "Move the big to Circuit c2.",
       "big",
       "c2"},
      {"lighting held to ask",
       {circuitOf("c1"), circuitOf("c2", 15, "audio")},
       {{light, "c1"}, {big, "c1"}, {loadOf("z", 1000, 1000), "c2"}},
       "Ask the venue for another circuit for the par.",
       "l",
       ""},
      {"video onto audio",
       {circuitOf("c1"), circuitOf("c2", 15, "audio", "Sound")},
       {{video, "c1"}, {big, "c1"}},
       "Move the projector to Sound.",
       "v",
       "c2"},
      {"own use first",
       {circuitOf("c1"), circuitOf("c2"), circuitOf("c3", 15, "lighting", "Lights")},
       {{light, "c1"}, {big, "c1"}},
       "Move the par to Lights.",
       "l",
       "c3"},
      {"the lighter circuit",
       {circuitOf("c1"), circuitOf("c2"), circuitOf("c3")},
       {{amp, "c1"}, {big, "c1"}, {loadOf("z", 200, 200), "c2"}},
       "Move Ana's keyboard amp to Circuit c3.",
       "k",
       "c3"},
  };
  for (const Case& c : cases) {
    Plan plan;
    plan.Circuits = c.circuits;
    std::vector<Load> loads;
    for (const auto& [l, on] : c.loads) {
      loads.push_back(l);
      plan.Assign[l.Key] = on;
    }
    Board b = Totals(loads, plan, us);
    ASSERT_EQ(b.Circuits[0].Status, "over") << c.name;
    // Must be an assertion, since the lines below dereference Suggest.
    ASSERT_TRUE(b.Circuits[0].Suggest) << c.name;
    EXPECT_EQ(b.Circuits[0].Suggest->Text, c.text) << c.name;
    EXPECT_EQ(b.Circuits[0].Suggest->Move, c.move) << c.name;
    EXPECT_EQ(b.Circuits[0].Suggest->To, c.to) << c.name;
    for (size_t i = 1; i < b.Circuits.size(); ++i) EXPECT_FALSE(b.Circuits[i].Suggest) << c.name;
  }
}

TEST(PowerTotals, MixedCircuit) {
  Plan plan;
  plan.Circuits = {circuitOf("c1"), circuitOf("c2")};
  plan.Assign = {{"a", "c1"}, {"l", "c1"}, {"v", "c2"}, {"w", "c2"}};
  Board b = Totals({loadOf("a", 10, 10), loadOf("l", 10, 10, "lighting"), loadOf("v", 10, 10, "video"),
                    loadOf("w", 10, 10, "lighting")},
                   plan, RegionOf("us"));
  EXPECT_TRUE(b.Circuits[0].Mixed);
  EXPECT_FALSE(b.Circuits[1].Mixed);  // video isn't audio
}

// The capital is lowered before a small letter and kept before another capital, so abbreviations
// survive in mid-sentence. A lone letter and a first letter outside ASCII stay as they are.
TEST(PowerTotals, LowerFirst) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A", "A"}, {"TV", "TV"}, {"Stage box", "stage box"}, {"DJ setup", "DJ setup"}, {"Élan", "Élan"}, {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(LowerFirst(in), want) << in;
}

TEST(PowerSplit, AcrossTheStage) {
  const Region us = RegionOf("us");
  Plan p =
      Split({loadOf("l", 100, 100, "audio", 2), loadOf("m", 100, 100, "audio", 0), loadOf("r", 100, 100, "audio", -2)},
            Plan{}, us);
  ASSERT_EQ(p.Circuits.size(), 1u);
  EXPECT_EQ(p.Circuits[0], (Circuit{"c1", "Circuit A", "Center stage", 15, "audio"}));
  EXPECT_EQ(p.Assign, (std::map<std::string, std::string>{{"l", "c1"}, {"m", "c1"}, {"r", "c1"}}));

  // Lighting and audio apart; loads left of centre first; a circuit open to
  // anything is taken and kept for the group.
  Plan given;
  // 20 A gives a limit of 16 A. One 1000 W load is 8.3 A and fits; two are 16.7 A, so the second
  // audio load needs a new circuit.
  given.Circuits = {circuitOf("c1", 20, "", "Wall")};
  // This load isn't passed to Split, so its assignment must not reach the new plan.
  given.Assign = {{"old", "c1"}};
  given.Skip = {"s"};
  Load bus = loadOf("b", 5, 5);
  bus.Bus = true;
  Plan q = Split({loadOf("a1", 1000, 1200, "audio", 3), loadOf("a2", 1000, 1200, "audio", -3),
                  loadOf("lt", 300, 400, "lighting", 0), loadOf("s", 100, 100), bus},
                 given, us);
  EXPECT_EQ(given.Circuits[0].Use, "");  // the plan given stays as it was
  ASSERT_EQ(q.Circuits.size(), 3u);
  // The load at x 3, stage left, comes first and takes the wall circuit, which keeps its name and
  // breaker but gains a place and a use.
  EXPECT_EQ(q.Circuits[0], (Circuit{"c1", "Wall", "Stage left", 20, "audio"}));
  EXPECT_EQ(q.Circuits[1], (Circuit{"c2", "Circuit A", "Stage right", 15, "audio"}));
  EXPECT_EQ(q.Circuits[2], (Circuit{"c3", "Circuit B", "Center stage", 15, "lighting"}));
  EXPECT_EQ(q.Assign, (std::map<std::string, std::string>{{"a1", "c1"}, {"a2", "c2"}, {"lt", "c3"}}));
  EXPECT_EQ(q.Skip, given.Skip);
}

TEST(PowerSplit, NamesAndLimits) {
  const Region us = RegionOf("us");
  Plan named;
  // New names skip those already taken, compared without regard to case, so "circuit b" rules out
  // B.
  named.Circuits = {circuitOf("c1", 15, "lighting", "Circuit A"), circuitOf("c2", 15, "lighting", "circuit b")};
  Plan p = Split({loadOf("a", 100, 100)}, named, us);
  ASSERT_EQ(p.Circuits.size(), 3u);
  EXPECT_EQ(p.Circuits[2].Name, "Circuit C");
  EXPECT_EQ(p.Circuits[2].ID, "c3");

  // Every circuit is kept for lighting: audio finds none free and, with 24
  // already, gets no circuit; lighting is still split.
  Plan full;
  for (int i = 1; i <= 24; ++i) full.Circuits.push_back(circuitOf("c" + std::to_string(i), 15, "lighting"));
  Plan q = Split({loadOf("a", 100, 100), loadOf("l", 100, 100, "lighting")}, full, us);
  EXPECT_EQ(q.Circuits.size(), 24u);
  EXPECT_FALSE(q.Assign.contains("a"));
  EXPECT_EQ(q.Assign.at("l"), "c1");
}

// A hand-edited band file can hold a breaker the plan's check never let in;
// the totals and the split count it as the region's default rather than
// dividing by it.
TEST(PowerSplit, BreakerOutOfRangeCountsAsDefault) {
  const Region us = RegionOf("us");
  for (int64_t breaker : {int64_t{0}, int64_t{-3}, int64_t{400}}) {
    Plan plan;
    plan.Circuits = {circuitOf("c1", breaker)};
    // Loads that draw nothing must still share the one circuit.
    Plan p = Split({loadOf("a", 0, 0), loadOf("b", 0, 0)}, plan, us);
    EXPECT_EQ(p.Assign, (std::map<std::string, std::string>{{"a", "c1"}, {"b", "c1"}})) << breaker;
    Plan loud = Split({loadOf("a", 1000, 1400), loadOf("b", 1000, 1400)}, plan, us);
    EXPECT_EQ(loud.Assign.size(), 2u) << breaker;
    EXPECT_NE(loud.Assign.at("a"), loud.Assign.at("b")) << breaker;  // 2000 W is more than 15 A carries
    plan.Assign = {{"a", "c1"}};
    // 1000 W is 8.3 A, comfortable by itself; the 1500 W peak is 12.5 A, above 12 A but not 15 A,
    // which makes the circuit full.
    Board b = Totals({loadOf("a", 1000, 1500)}, plan, us);
    EXPECT_EQ(b.Circuits[0].LimitA, 12) << breaker;
    EXPECT_EQ(b.Circuits[0].Status, "full") << breaker;
  }
}

}  // namespace
}  // namespace tovanel::power
