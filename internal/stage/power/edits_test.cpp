/*
 * Checks how a user's answer becomes a power record, and how plans and records are stored,
 * replaced and undone in the band file and the room's floorplan. Resolve is tested on its own from
 * a table of answers, with no service behind it. The other tests call the edits through the
 * fixture's svc_, compare what each call answers, then read the band or the venue back to see what
 * was really kept. Within a test the calls build on one another, so a step's expected "before" is
 * what an earlier step left, and reordering them changes the results.
 */
#include "internal/stage/power/edits.h"

#include <gtest/gtest.h>

#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::power {
namespace {

// No error becomes the empty string, so a test can compare against "" and a failure prints the
// message that came instead.
std::string editsMsg(const base::Error& e) { return e ? e.Message() : ""; }

// Each row is one answer with either the record it stands for or the message that refuses it. The
// figures follow from the number typed: 2.5 A in the "eu" region is 575 W at 230 V, kept as the
// peak, and with no kind the running watts are 0.6 of that, 345. A 1 W label would give 0.6 W, and
// the row pins that it comes out as 1.
TEST(PowerAnswers, Resolve) {
  struct Case {
    std::string name;
    PowerAnswer answer;
    std::string region;
    band::Power want;
    // Empty when the answer must resolve. Otherwise it is the exact message expected, and want is
    // not looked at.
    std::string err;
  };
  const std::vector<Case> cases = {
      {"label, no kind",
       {.From = "label", .Watts = 300},
       "us",
       {.Outlets = 1, .Watts = 180, .Peak = 300, .From = "label"},
       ""},
      {"label of 1 W", {.From = "label", .Watts = 1}, "us", {.Outlets = 1, .Watts = 1, .Peak = 1, .From = "label"}, ""},
      {"label with a kind",
       {.From = "label", .Watts = 500, .Kind = "speaker-12"},
       "us",
       {.Outlets = 1, .Watts = 200, .Kind = "speaker-12", .Peak = 500, .From = "label"},
       ""},
      {"amps at 230 V",
       {.From = "amps", .Amps = 2.5},
       "eu",
       {.Outlets = 1, .Watts = 345, .Peak = 575, .From = "amps"},
       ""},
      {"label of 0", {.From = "label"}, "us", {}, "type the number on the label: watts, VA or amps"},
      {"label over 20000",
       {.From = "label", .Watts = 20001},
       "us",
       {},
       "type the number on the label: watts, VA or amps"},
      {"amps over 20000 W", {.From = "amps", .Amps = 100}, "eu", {}, "type the number on the label: watts, VA or amps"},
      // speaker-12 peaks at 2.5 times its typical draw; the hazer at about 2.1;
      // wing at 1; with no kind 1.5.
      {"meter", {.From = "meter", .Watts = 400}, "us", {.Outlets = 1, .Watts = 400, .Peak = 600, .From = "meter"}, ""},
      {"meter, a kind",
       {.From = "meter", .Watts = 400, .Kind = "speaker-12"},
       "us",
       {.Outlets = 1, .Watts = 400, .Kind = "speaker-12", .Peak = 1000, .From = "meter"},
       ""},
      {"meter, factor held at 3",
       {.From = "meter", .Watts = 400, .Kind = "drum-monitor"},
       "us",
       {.Outlets = 1, .Watts = 400, .Kind = "drum-monitor", .Peak = 1200, .From = "meter"},
       ""},
      {"meter of 0", {.From = "meter"}, "us", {}, "type what the meter showed, in watts"},
      {"maker on a typical row",
       {.From = "maker", .Kind = "speaker-12"},
       "us",
       {.Outlets = 1, .Kind = "speaker-12", .From = "typical"},
       ""},
      {"typical on a maker row",
       {.From = "typical", .Kind = "wing"},
       "us",
       {.Outlets = 1, .Kind = "wing", .From = "maker"},
       ""},
      {"an amp from its rating",
       {.From = "maker", .Kind = "power-amp", .AmpW = 1000, .Class = "Ab"},
       "us",
       {.Outlets = 1, .Watts = 310, .Kind = "power-amp", .Peak = 727, .From = "typical"},
       ""},
      {"an amp's channels",
       {.From = "typical", .Kind = "power-amp", .AmpW = 1000, .Channels = 2},
       "us",
       {.Outlets = 1, .Watts = 338, .Kind = "power-amp", .Peak = 858, .From = "typical"},
       ""},
      {"typical without a kind", {.From = "typical"}, "us", {}, "pick what it is, so we can use its typical draw"},
      {"none", {.From = "none", .Watts = 50, .Kind = "laptop"}, "us", {.Kind = "laptop", .From = "none"}, ""},
      {"unknown kind",
       {.From = "label", .Watts = 5, .Kind = "warp-core"},
       "us",
       {},
       "there's no \"warp-core\" in the gear power library"},
      {"unknown way",
       {.From = "guess", .Watts = 5},
       "us",
       {},
       "how was it found: from its label, a meter, or a typical figure"},
  };
  for (const Case& c : cases) {
    auto got = c.answer.Resolve(tovanel::power::RegionOf(c.region));
    // A refused row must give no record at all, so it is asserted before error() is read, and the
    // loop then moves on to the next row.
    if (!c.err.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// The tests below use these entries by position and by key: Equipment[0] is the wedge with no
// power record, Equipment[1] the sub with an assumed one, Equipment[2] the riser with no id.
// Bassist has two needs and Ana none. Reordering or extending the lists breaks the indexes and the
// expected counts.
constexpr std::string_view kPowerBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Bassist
    position: {x_m: -2, y_m: 1}
    power: [{outlets: 2, watts: 150, for: amp}, {outlets: 1, watts: 20}]
  - name: Ana
    position: {x_m: 1, y_m: 1}
equipment:
  - id: w1
    name: Wedge
    kind: wedge
    position: {x_m: 0, y_m: 0}
  - id: sub1
    name: Sub
    kind: speaker
    position: {x_m: 2, y_m: 0}
    power: [{outlets: 1, watts: 300, assumed: true}]
  - name: Riser
    kind: riser
    position: {x_m: 0, y_m: 3}
)";

class PowerEdits : public stage_test::ServiceTest {
 protected:
  PowerEdits() : ServiceTest("stage-power-edits") {}
  // Runs before each test of the fixture, so what one test stores is not seen by the next.
  void SetUp() override { Use(kPowerBand); }
};

TEST_F(PowerEdits, PlanStoredAndRemoved) {
  const tovanel::power::Region uk = tovanel::power::RegionOf("uk");
  tovanel::power::Plan plan;
  plan.Circuits = {{.Name = "Wall"}};
  // Only the first pair can survive the check: "e:sub1" is on the plot and "c1" is the id the one
  // circuit will be given, while "e:gone" and "c7" match nothing. The stored plan is expected to
  // have dropped that second pair.
  plan.Assign = {{"e:sub1", "c1"}, {"e:gone", "c7"}};
  auto [before, err] = SetPowerPlan(svc_, plan, uk);
  ASSERT_EQ(editsMsg(err), "");
  EXPECT_EQ(before, tovanel::power::Plan{});
  band::File f = Loaded();
  ASSERT_TRUE(f.PowerPlan);
  // The plan sent gave the circuit a name only. The id "c1" and the 13 are filled in when the plan
  // is checked against the "uk" region.
  EXPECT_EQ(f.PowerPlan->Circuits, (std::vector<tovanel::power::Circuit>{{"c1", "Wall", "", 13, ""}}));
  EXPECT_EQ(f.PowerPlan->Assign, (std::map<std::string, std::string>{{"e:sub1", "c1"}}));
  EXPECT_FALSE(f.Equipment[2].ID.empty());  // plot gear is given ids

  // Storing the answered previous plan, empty here, removes the plan again.
  auto [undone, err2] = SetPowerPlan(svc_, before, uk);
  ASSERT_EQ(editsMsg(err2), "");
  EXPECT_EQ(undone.Circuits.size(), 1u);
  EXPECT_FALSE(Loaded().PowerPlan);

  // A plan that fails its check changes nothing, even with no band file.
  svc_.SetBandFile((std::filesystem::path(tmp_.Dir()) / "none.yaml").string());
  // SetPowerPlan takes its plan by value, so this one still has the single circuit made above. 4
  // lies just under the lowest breaker accepted, 5. Getting the breaker's message, with the band
  // file pointed at a path not written here, shows that the plan is checked before the file
  // matters.
  plan.Circuits[0].Breaker = 4;
  auto [_, bad] = SetPowerPlan(svc_, plan, uk);
  EXPECT_EQ(editsMsg(bad), "a circuit's breaker is between 5 and 63 amps");
}

// One list of steps runs against one band file, covering each form of key that the band's side
// takes or refuses: plot gear, a player's need, the playback rig and a stage box.
TEST_F(PowerEdits, LoadPowerOnTheBand) {
  const band::Power label{.Outlets = 1, .Watts = 180, .Kind = "", .Peak = 300, .From = "label"};
  const band::Power none{.From = "none"};
  struct Step {
    std::string key;
    std::optional<band::Power> record;
    // None both when the load had no record and when the step is refused.
    std::optional<band::Power> before;
    std::string err;
  };
  // Order matters here. Bassist's need 0 starts as 2 outlets at 150 W; the second step sets it to
  // no cord, so the third finds 0 outlets and 0 W, with "amp" kept through both. Index 2 equals
  // the number of needs, so it appends, and by the time index 4 is tried there are three needs and
  // it lies past the end. A negative, overlong or absent index gets the same refusal.
  const std::vector<Step> steps = {
      {"e:sub1", label, band::Power{.Outlets = 1, .Watts = 300, .Assumed = true}, ""},
      {"p:Bassist:0", none, band::Power{.Outlets = 2, .Watts = 150, .For = "amp"}, ""},
      {"p:Bassist:0", label, band::Power{.Outlets = 0, .Watts = 0, .For = "amp", .From = "none"}, ""},
      {"p:Bassist:2", label, std::nullopt, ""},  // appended: there was none
      {"p:Bassist:4", label, std::nullopt, "that power need isn't there any more"},
      {"p:Bassist:-1", label, std::nullopt, "that power need isn't there any more"},
      {"p:Bassist:99999999999999999999999", label, std::nullopt, "that power need isn't there any more"},
      {"p:Bassist", label, std::nullopt, "that power need isn't there any more"},
      {"p:Nobody:0", label, std::nullopt, "Nobody isn't in the band any more"},
      {"p:Ana:0", std::nullopt, std::nullopt, ""},  // nothing to clear
      {"e:nope", label, std::nullopt, "that gear isn't on the plot any more"},
      {"pb:0", label, std::nullopt, "there's no playback rig"},
      {"box:A", label, std::nullopt, "that isn't something that plugs in"},
      {"e:sub1", band::Power{.Watts = 25000}, std::nullopt, "a piece of gear draws between 0 and 20,000 W"},
  };
  for (const Step& s : steps) {
    // The message and the answered record are checked for refused steps too, so an error that
    // still answered a record would show up.
    auto [before, err] = SetLoadPower(svc_, s.key, s.record);
    EXPECT_EQ(editsMsg(err), s.err) << s.key;
    EXPECT_EQ(before, s.before) << s.key;
  }
  band::File f = Loaded();
  // The sub still has the first step's label: the 25,000 W record sent last was refused and left
  // it alone. The assumed mark went with the old record.
  EXPECT_EQ(f.Equipment[1].Power[0], (band::Power{.Outlets = 1, .Watts = 180, .Peak = 300, .From = "label"}));
  // Two needs from the band text and the one appended at index 2; the refused keys added nothing.
  ASSERT_EQ(f.Musicians[0].Power.size(), 3u);
  EXPECT_EQ(f.Musicians[0].Power[0],
            (band::Power{.Outlets = 1, .Watts = 180, .For = "amp", .Peak = 300, .From = "label"}));
  EXPECT_EQ(f.Musicians[0].Power[2].Watts, 180);
  // Clearing a need that Ana never had must not leave an empty record behind.
  EXPECT_TRUE(f.Musicians[1].Power.empty());

  // Clearing keeps the outlets and what it is for.
  auto [was, err] = SetLoadPower(svc_, "p:Bassist:0", std::nullopt);
  ASSERT_EQ(editsMsg(err), "");
  EXPECT_EQ(was->Watts, 180);
  EXPECT_EQ(Loaded().Musicians[0].Power[0], (band::Power{.Outlets = 1, .For = "amp"}));
  // Clearing plot gear with no record answers none.
  auto [wedge, err2] = SetLoadPower(svc_, "e:w1", std::nullopt);
  EXPECT_EQ(editsMsg(err2), "");
  EXPECT_FALSE(wedge);
  EXPECT_TRUE(Loaded().Equipment[0].Power.empty());
}

// All 22 needs, indexes 0 to 21, are in the file, yet index 21 is refused and index 20 is the last
// one accepted. The limit is on the index itself and not on whether the need exists.
TEST_F(PowerEdits, NeedsCountedToTwenty) {
  std::string yaml = "band: Solo\nstage: {width_m: 8, depth_m: 6}\nmusicians:\n  - name: Bassist\n    position: {x_m: 0, y_m: 0}\n    power:\n";
  for (int i = 0; i < 22; ++i) yaml += "      - {outlets: 1, watts: 10}\n";
  Use(yaml);
  const band::Power label{.Outlets = 1, .Watts = 6, .Peak = 10, .From = "label"};
  EXPECT_EQ(editsMsg(SetLoadPower(svc_, "p:Bassist:21", label).second), "that power need isn't there any more");
  EXPECT_EQ(editsMsg(SetLoadPower(svc_, "p:Bassist:20", label).second), "");
}

// The first two calls take the refusals in the order the setup fills in: no venue list, then a
// venue list but no floorplan. Only after AddHall and the edit that places the console and "g1"
// can a record be stored on the room's gear.
TEST_F(PowerEdits, RoomGear) {
  const band::Power label{.Outlets = 1, .Watts = 90, .Peak = 150, .From = "label"};
  EXPECT_EQ(editsMsg(SetLoadPower(svc_, "console", label).second), "the room's gear needs the venue list");
  UseVenues();
  EXPECT_EQ(editsMsg(SetLoadPower(svc_, "f:g1", label).second), "there's no floorplan for this room yet");
  AddHall();
  auto [_, made] = venues_->EditFloorplan("", [](floor::Floorplan& fp) -> base::Error {
    if (auto err = fp.SetConsole({.Model = "wing", .At = floor::Point{1, 1}})) return err;
    fp.Items.push_back(floor::FloorItem{.ID = "g1", .Kind = "sub"});
    return {};
  });
  ASSERT_EQ(editsMsg(made), "");

  auto [console_before, err] = SetLoadPower(svc_, "console", label);
  ASSERT_EQ(editsMsg(err), "");
  EXPECT_FALSE(console_before);
  auto [item_before, err2] = SetLoadPower(svc_, "f:g1", label);
  ASSERT_EQ(editsMsg(err2), "");
  EXPECT_FALSE(item_before);
  // Clearing room gear takes the whole record away, unlike a player's need, which keeps its
  // outlets. It also leaves "g1" bare for the second undo below.
  auto [again, err3] = SetLoadPower(svc_, "f:g1", std::nullopt);
  ASSERT_EQ(editsMsg(err3), "");
  EXPECT_EQ(again, label);
  EXPECT_EQ(editsMsg(SetLoadPower(svc_, "f:gone", label).second), "that gear isn't on the floorplan any more");

  // The undo puts a record back as it was, a kind the library doesn't hold
  // too; with none before, the item is left with none.
  const band::Power odd{.Outlets = 2, .Watts = 40, .For = "pedals", .Assumed = true, .Kind = "pedalboard"};
  // Put straight into the floorplan, not through SetLoadPower, so that the undo has a record to
  // restore whose kind the library doesn't hold.
  auto [__, stored] = venues_->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
    fp.Items.push_back(floor::FloorItem{.ID = "g2", .Kind = "sub", .Power = odd});
    return {};
  });
  ASSERT_EQ(editsMsg(stored), "");
  auto [was, err4] = SetLoadPower(svc_, "f:g2", label);
  ASSERT_EQ(editsMsg(err4), "");
  EXPECT_EQ(was, odd);
  // The undo is given the very record that SetLoadPower answered, and in turn answers the label it
  // replaces.
  auto [answered, err5] = RestoreLoadPower(svc_, "f:g2", was);
  ASSERT_EQ(editsMsg(err5), "");
  EXPECT_EQ(answered, label);
  // "g1" was cleared above, so nothing comes back here, and handing that none to RestoreLoadPower
  // must remove the new label again.
  auto [fresh, err6] = SetLoadPower(svc_, "f:g1", label);
  ASSERT_EQ(editsMsg(err6), "");
  EXPECT_FALSE(fresh);
  ASSERT_EQ(editsMsg(RestoreLoadPower(svc_, "f:g1", fresh).second), "");

  // Read back from the venue list: the console keeps the label nobody undid, "g1" ends with no
  // record, and "g2" has its first record, field for field.
  auto venue = venues_->Current();
  ASSERT_TRUE(venue && venue->Floorplan);
  for (const floor::FloorItem& it : venue->Floorplan->Items) {
    if (it.Console) {
      EXPECT_EQ(it.Power, label);
    }
    if (it.ID == "g1") {
      EXPECT_FALSE(it.Power);
    }
    if (it.ID == "g2") {
      EXPECT_EQ(it.Power, odd);
    }
  }
}

}  // namespace
}  // namespace tovanel::stage::power
