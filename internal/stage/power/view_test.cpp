/*
 * Checks the power page from the bottom up: the wording helpers on plain values, then sheetOf on
 * hand-made loads and plans, then PowerViewOf and SplitPower on a service with a band file. The
 * first groups need no service, so their watts and amps can be worked out by hand. The later tests
 * share the PowerViewTest fixture, which loads kViewBand before each of them; room gear is there
 * only in tests that call Room(). Splits are checked against the stored file as well as the
 * answer.
 */
#include "internal/stage/power/view.h"

#include <gtest/gtest.h>

#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/power/edits.h"
#include "internal/stage/power/power_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::power {
namespace {

TEST(PowerWords, GuideByEdition) {
  struct Case {
    std::string edition, circuits, last;
  };
  // "standard", the empty name and the made-up "cruise" expect the same words: an edition without
  // wording of its own falls back to the venue's instead of failing.
  const std::vector<Case> cases = {
      {"church", "the church's circuits", "Not sure about a circuit? Call the church's electrician before the event."},
      {"events", "the venue's circuits", "Not sure about a circuit? Call the venue's electrician before we arrive."},
      {"theater", "the theater's circuits", "Not sure about a circuit? Call the theater's electrician before load-in."},
      {"festival", "this stage's circuits", "Not sure about a circuit? Call this stage's electrician before load-in."},
      {"venue", "the room's circuits",
       "Not sure about a circuit? Call the room's electrician before the band arrives."},
      {"standard", "the venue's circuits", "Not sure about a circuit? Call the venue's electrician before we arrive."},
      {"", "the venue's circuits", "Not sure about a circuit? Call the venue's electrician before we arrive."},
      {"cruise", "the venue's circuits", "Not sure about a circuit? Call the venue's electrician before we arrive."},
  };
  for (const Case& c : cases) {
    const PowerWords w = powerWords(c.edition);
    EXPECT_EQ(w.Circuits, c.circuits) << c.edition;
    const auto lines = guide(w, tovanel::power::RegionOf("us"));
    ASSERT_EQ(lines.size(), 5u);
    // The last line is the one that joins Place and Arrive, so it shows that both belong to the
    // edition.
    EXPECT_EQ(lines[4], c.last) << c.edition;
  }
  EXPECT_EQ(powerWords("theater").Before, "before load-in");
  EXPECT_EQ(powerWords("events").Before, "before the event");
  // The volts come from the region, whatever the edition: 230 here, in the second line.
  EXPECT_NE(
      guide(powerWords(""), tovanel::power::RegionOf("uk"))[1].find("Your outlets are 230 volts; what adds up is the amps."),
      std::string::npos);
}

TEST(PowerSheet, TestOnACircuit) {
  struct Case {
    std::string region;
    double watts;
    std::string status, want;
  };
  const std::string microwave =
      "Run a 1,000 W microwave or a coffee maker on it for 15 minutes: if the breaker holds, ";
  const std::string heater = "Run a 1,500 W space heater on high on it for 15 minutes: if the breaker holds, ";
  // The cases sit on the edges. 900 W still gets the microwave and 900.5 W the heater, though both
  // read 7.5 A once rounded (900.5 / 120 = 7.504), so the choice is made on watts, not on the amps
  // shown. 1,500 W is the last draw for a single heater. A draw of -5 W gives no advice even when
  // "over", and 1,501 W gets different advice for "over" than for "full".
  const std::vector<Case> cases = {
      {"us", 0, "empty", ""},
      {"us", -5, "over", ""},
      {"us", 900, "comfortable", microwave + "our 7.5 A here is fine."},
      {"us", 900.5, "comfortable", heater + "our 7.5 A here is fine."},
      {"us", 1000, "full", heater + "our 8.3 A here is fine."},
      {"us", 1200, "full", heater + "our 10 A here is fine."},
      {"us", 1500, "full", heater + "our 12.5 A here is fine."},
      {"us", 1501, "over",
       "Our 12.5 A is more than this circuit should carry for a whole show: we'll move something off it or ask for "
       "another circuit. No need to test it as it is."},
      {"eu", 1501, "full",
       "Our 6.5 A here is more than one space heater: run a 1,500 W space heater and a microwave together on it for "
       "15 minutes; if the breaker holds, it's fine."},
      {"uk", 500, "over",
       "Our 2.2 A is more than this circuit should carry for a whole show: we'll move something off it or ask for "
       "another circuit. No need to test it as it is."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testLoad(tovanel::power::RegionOf(c.region), c.watts, c.status), c.want) << c.region << " " << c.watts;
  }
  // A default region has 0 volts. The amps must then come out as 0 instead of a division by zero,
  // and the watts still pick the microwave.
  EXPECT_EQ(testLoad(tovanel::power::Region{}, 10, "comfortable"), microwave + "our 0 A here is fine.");
}

TEST(PowerSheet, LoadLines) {
  struct Case {
    tovanel::power::Load load;
    std::string want;
  };
  // "DJ controller" must keep its capitals after the owner, where simply lowering the first letter
  // would give "dJ controller". Watts are shown whole, so 799.5 reads 800.
  const std::vector<Case> cases = {
      {{.Name = "Keyboard amp", .Who = "Ana"}, "Ana's keyboard amp"},
      {{.Name = "DJ controller", .Who = "Bo"}, "Bo's DJ controller"},
      {{.Name = "Left main"}, "Left main"},
      {{.Name = "T-bar", .PeakW = 1200, .Rig = "4 pars"}, "T-bar: 4 pars · 1,200 W max"},
      {{.Name = "Uplights", .Who = "Ana", .PeakW = 799.5, .Rig = "4 pars"}, "Ana's uplights: 4 pars · 800 W max"},
  };
  for (const Case& c : cases) EXPECT_EQ(loadWords(c.load), c.want) << c.want;

  // 1,200 W / 120 volts = 10 A. The whole struct is compared, so a field that isn't filled in
  // shows up.
  const RigSummary r =
      rigSummary("Wall", {.Key = "e:e2", .Name = "T-bar", .PeakW = 1200, .Rig = "4 pars"}, tovanel::power::RegionOf("us"));
  EXPECT_EQ(r, (RigSummary{"e:e2", "T-bar", "4 pars", 1200, 10, "Wall", "4 pars · 1,200 W max"}));
  // With 0 volts the greatest amps must be 0 too, not infinity.
  EXPECT_EQ(rigSummary("", {.PeakW = 100, .Rig = "1 par"}, tovanel::power::Region{}).MaxA, 0);
}

TEST(PowerSheet, Titles) {
  const tovanel::power::Board empty = tovanel::power::Totals({}, {}, tovanel::power::RegionOf("eu"));
  const PowerWords w = powerWords("");
  for (auto [band, title] :
       std::vector<std::pair<std::string, std::string>>{{"", "Power plan"},
                                                        {"Band", "Power plan"},
                                                        {"band", "band: power plan"},
                                                        {"Example Band", "Example Band: power plan"}}) {
    EXPECT_EQ(sheetOf(band, empty, w, tovanel::power::RegionOf("eu")).Title, title) << band;
  }
  // A board without circuits still gives a full sheet around the empty table: volts, advice and
  // safety note don't depend on the plan.
  const PowerSheet s = sheetOf("Band", empty, w, tovanel::power::RegionOf("eu"));
  EXPECT_TRUE(s.Rows.empty());
  EXPECT_TRUE(s.Rigs.empty());
  EXPECT_EQ(s.Volts, 230);
  EXPECT_EQ(s.Guide.size(), 5u);
  EXPECT_EQ(s.Safety,
            "This is a planning estimate, not electrical advice. Ask the venue's electrician about anything you're "
            "unsure of.");
}

TEST(PowerSheet, RowsAndRigs) {
  // The loads cover the ways of being counted: a person's own, an assigned rig, a rig on no
  // circuit (e:e3), a skipped rig (e:e4) and a bus-powered one (e:e5). The plain load at the end
  // shows that a row keeps the load order across the two left out.
  const std::vector<tovanel::power::Load> loads = {
      {.Key = "p:Ana:0", .Name = "Keyboard amp", .Who = "Ana", .TypicalW = 120, .PeakW = 300},
      {.Key = "e:e2", .Name = "T-bar", .Class = "lighting", .TypicalW = 400, .PeakW = 800, .Rig = "4 pars"},
      {.Key = "e:e3", .Name = "Truss", .Class = "lighting", .TypicalW = 600, .PeakW = 1200, .Rig = "6 pars"},
      {.Key = "e:e4", .Name = "Skipped", .Class = "lighting", .TypicalW = 100, .PeakW = 200, .Rig = "1 par"},
      {.Key = "e:e5", .Name = "Bus", .Class = "lighting", .TypicalW = 100, .PeakW = 200, .Bus = true, .Rig = "1 par"},
      {.Key = "e:e6", .Name = "DJ controller", .TypicalW = 50, .PeakW = 60},
  };
  tovanel::power::Plan plan;
  plan.Circuits = {{"c1", "Wall", "Stage left", 15, ""}, {"c2", "Spare", "", 20, ""}};
  // e:e4 and e:e5 are assigned on purpose: being skipped or bus-powered has to win over the
  // assignment.
  plan.Assign = {{"p:Ana:0", "c1"}, {"e:e2", "c1"}, {"e:e4", "c1"}, {"e:e5", "c1"}, {"e:e6", "c1"}};
  plan.Skip = {"e:e4"};
  const tovanel::power::Region us = tovanel::power::RegionOf("us");
  const PowerSheet s = sheetOf("Trio", tovanel::power::Totals(loads, plan, us), powerWords("church"), us);
  ASSERT_EQ(s.Rows.size(), 2u);
  const SheetRow& wall = s.Rows[0];
  EXPECT_EQ(wall.Name, "Wall");
  EXPECT_EQ(wall.Where, "Stage left");
  EXPECT_EQ(wall.Breaker, 15);
  // Typical is 120 + 400 + 50 = 570 and peak is 300 + 800 + 60 = 1,160. Counting e:e4 and e:e5 as
  // well would make the typical 770.
  EXPECT_EQ(wall.TypicalW, 570);
  EXPECT_EQ(wall.PeakW, 1160);
  // 570 / 120 = 4.75, rounded to one decimal.
  EXPECT_EQ(wall.TypicalA, 4.8);
  EXPECT_EQ(wall.On, (std::vector<std::string>{"Ana's keyboard amp", "T-bar: 4 pars · 800 W max", "DJ controller"}));
  EXPECT_EQ(wall.Status, "Comfortable");
  EXPECT_EQ(wall.Test,
            "Run a 1,000 W microwave or a coffee maker on it for 15 minutes: if the breaker holds, our 4.8 "
            "A here is fine.");
  EXPECT_FALSE(wall.Compare.empty());
  // The spare circuit keeps its row, but with no draw on it there is nothing to try.
  EXPECT_TRUE(s.Rows[1].On.empty());
  EXPECT_EQ(s.Rows[1].Status, "Nothing on it yet");
  EXPECT_EQ(s.Rows[1].Test, "");
  // The assigned rig, then the one on no circuit; skipped and bus-powered
  // rigs are not listed.
  ASSERT_EQ(s.Rigs.size(), 2u);
  EXPECT_EQ(s.Rigs[0].Key, "e:e2");
  EXPECT_EQ(s.Rigs[0].Circuit, "Wall");
  // A rig's amps come from its peak, 800 / 120 = 6.67, while the row's 4.8 above is typical.
  EXPECT_EQ(s.Rigs[0].MaxA, 6.7);
  EXPECT_EQ(s.Rigs[1].Key, "e:e3");
  EXPECT_EQ(s.Rigs[1].Circuit, "");
  EXPECT_EQ(s.Rigs[1].Label, "6 pars · 1,200 W max");
  // The truss is on no circuit, yet it counts in the total: 570 + 600 = 1,170 W, and 1,170 / 120 =
  // 9.75 reads 9.8.
  EXPECT_EQ(s.TotalW, 1170);
  EXPECT_EQ(s.TotalA, 9.8);
}

// Loads are keyed by a person's name and the place in their power list, so Ana's two needs become
// p:Ana:0 and p:Ana:1. The equipment has its ids written out so that keys such as e:e2 are known
// in advance. e2 names no rig, so the four pars seen below are what the stand carries by default.
constexpr std::string_view kViewBand = R"(band: Band
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 2, y_m: 1}
    power: [{outlets: 1, for: synth}, {outlets: 1, for: laptop}]
  - name: Bo
    role: guitar
    position: {x_m: -2, y_m: 1}
    power: [{outlets: 1, for: synth}]
equipment:
  - id: e1
    name: Splitter
    kind: other
    item: dn4816-o
    position: {x_m: 0, y_m: 4}
    power: [{outlets: 1, kind: wedge-powered}]
  - id: e2
    name: Lights
    kind: other
    item: tbar-stand
    position: {x_m: 3, y_m: 0.5}
)";

class PowerViewTest : public stage_test::ServiceTest {
 protected:
  PowerViewTest() : ServiceTest("stage-power-view") {}
  void SetUp() override { Use(kViewBand); }
  // Puts a sub on the hall's floorplan, which becomes the load f:g1. It is kept out of SetUp
  // because View expects the band's own loads and nothing else.
  void Room() {
    AddHall();
    auto [_, err] = venues_->EditFloorplan("", [](floor::Floorplan& fp) -> base::Error {
      fp.Items.push_back(floor::FloorItem{.ID = "g1", .Kind = "sub"});
      return {};
    });
    ASSERT_EQ(err, base::Error{});
  }
  std::vector<std::string> keys(const std::vector<tovanel::power::Load>& loads) {
    std::vector<std::string> out;
    for (const auto& l : loads) out.push_back(l.Key);
    return out;
  }
};

TEST_F(PowerViewTest, View) {
  const tovanel::power::Region us = tovanel::power::RegionOf("us");
  auto view = PowerViewOf(svc_, us);
  ASSERT_TRUE(view) << view.error().Message();
  // The file has no power_plan, which is answered as an empty plan, not an error. With no circuits
  // there are no rows, and the one rig below is listed from the unassigned loads.
  EXPECT_EQ(view->Plan, tovanel::power::Plan{});
  EXPECT_TRUE(view->Board.Circuits.empty());
  EXPECT_TRUE(view->Sheet.Rows.empty());
  EXPECT_EQ(view->Region, us);
  EXPECT_EQ(view->Regions, tovanel::power::Regions());
  EXPECT_EQ(view->Teach, tovanel::power::Teach(us));
  EXPECT_EQ(view->Words, powerWords(""));
  EXPECT_EQ(keys(view->Loads), (std::vector<std::string>{"p:Ana:0", "p:Ana:1", "p:Bo:0", "e:e1", "e:e2"}));
  // Greatest peak first, equal peaks in load order; the bus-powered
  // splitter wants an answer but needs no outlet.
  EXPECT_EQ(keys(view->Asked), (std::vector<std::string>{"p:Ana:1", "p:Ana:0", "p:Bo:0"}));
  ASSERT_EQ(view->Rigs.size(), 1u);
  EXPECT_EQ(view->Rigs, view->Sheet.Rigs);
  EXPECT_EQ(view->Rigs[0].Label, "4 pars · 800 W max");
}

TEST_F(PowerViewTest, RoomGearCountsByEdition) {
  Room();
  const tovanel::power::Region eu = tovanel::power::RegionOf("eu");
  struct Case {
    std::string edition;
    bool skipped;
  };
  // The same files give different totals: the room's sub is skipped in the standard and festival
  // editions and counted in the church and theater ones.
  for (const Case& c : std::vector<Case>{{"", true}, {"festival", true}, {"church", false}, {"theater", false}}) {
    // The name is copied into the callback, because svc_.Edition outlives the case it comes from.
    svc_.Edition = [e = c.edition] { return e; };
    auto view = PowerViewOf(svc_, eu);
    ASSERT_TRUE(view) << view.error().Message();
    EXPECT_EQ(!view->Board.Skipped.empty() && view->Board.Skipped[0].Key == "f:g1", c.skipped) << c.edition;
    EXPECT_EQ(view->Plan, tovanel::power::Plan{}) << c.edition;  // the stored plan, not the counted one
  }
  // A plan that counts it counts it everywhere.
  tovanel::power::Plan counts;
  counts.Count = {"f:g1"};
  ASSERT_EQ(SetPowerPlan(svc_, counts, eu).second, base::Error{});
  // The loop ended on theater, which counts the sub anyway. Back in standard, only the stored
  // Count entry can bring it in, so this line is what gives the check below its meaning.
  svc_.Edition = [] { return std::string("standard"); };
  auto view = PowerViewOf(svc_, eu);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->Board.Skipped.empty());
}

TEST_F(PowerViewTest, NoBandFile) {
  // Nothing is written at this path, so collecting the loads fails, and the view must pass that on
  // instead of showing an empty page.
  svc_.SetBandFile((std::filesystem::path(tmp_.Dir()) / "none.yaml").string());
  EXPECT_FALSE(PowerViewOf(svc_, tovanel::power::RegionOf("us")));
}

TEST_F(PowerViewTest, Split) {
  Room();
  const tovanel::power::Region us = tovanel::power::RegionOf("us");
  tovanel::power::Plan stored;
  stored.Circuits = {{"c1", "Wall", "", 20, ""}};
  // p:Bo:0 is both skipped and assigned, to see which of the two survives the split.
  stored.Skip = {"p:Bo:0"};
  stored.Assign = {{"p:Bo:0", "c1"}};
  ASSERT_EQ(SetPowerPlan(svc_, stored, us).second, base::Error{});

  auto [before, after, err] = SplitPower(svc_, us);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_EQ(before, stored);
  // Audio (the console with it) on the open circuit, the lights on a new
  // one of their own; the room's sub is skipped for the split but not
  // stored as skipped.
  EXPECT_EQ(after.Skip, stored.Skip);
  // Bo's synth loses its circuit because it is skipped, and e:e1 gets none because it is
  // bus-powered.
  EXPECT_EQ(after.Assign, (std::map<std::string, std::string>{
                              {"p:Ana:0", "c1"}, {"p:Ana:1", "c1"}, {"console", "c1"}, {"e:e2", "c2"}}));
  ASSERT_EQ(after.Circuits.size(), 2u);
  // The existing circuit keeps its id and has its blanks filled in: it was stored with neither a
  // use nor a place.
  EXPECT_EQ(after.Circuits[0].Use, "audio");
  EXPECT_EQ(after.Circuits[0].Where, "Stage left");
  EXPECT_EQ(after.Circuits[1], (tovanel::power::Circuit{"c2", "Circuit A", "Stage left", 15, "lighting"}));
  EXPECT_EQ(Loaded().PowerPlan, after);
}

TEST_F(PowerViewTest, SplitStoresEvenAnEmptyPlan) {
  // Ana has no power entry and there is no equipment, so the split finds nothing to put on a
  // circuit.
  Use("band: Solo\nstage: {width_m: 8, depth_m: 6}\nmusicians:\n  - name: Ana\n    position: {x_m: 0, y_m: 1}\n");
  auto [before, after, err] = SplitPower(svc_, tovanel::power::RegionOf("uk"));
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_EQ(before, tovanel::power::Plan{});
  EXPECT_EQ(after, tovanel::power::Plan{});
  // The optional must hold a value: a stored empty plan is not the same as no plan, and comparing
  // with a bare default plan would say less clearly which one is meant.
  EXPECT_EQ(Loaded().PowerPlan, std::optional<tovanel::power::Plan>(tovanel::power::Plan{}));
}

TEST_F(PowerViewTest, SplitThatFailsItsCheckSavesNothing) {
  // Hand-edited: a breaker the plan's check refuses.
  const std::string bytes =
      UseSaved(std::string(kViewBand) + "power_plan:\n  circuits:\n    - {id: c1, name: Wall, breaker: 99}\n");
  auto [before, after, err] = SplitPower(svc_, tovanel::power::RegionOf("us"));
  // 99 is outside the range. The split didn't choose this breaker, but a stored circuit it keeps
  // is checked as well.
  EXPECT_EQ(err ? err.Message() : "", "a circuit's breaker is between 5 and 63 amps");
  // The earlier plan is answered even when the split fails.
  EXPECT_EQ(before.Circuits.size(), 1u);
  // Compared byte for byte, so a rewrite that only changed the layout would fail too.
  EXPECT_EQ(Bytes(), bytes);
}

}  // namespace
}  // namespace tovanel::stage::power
