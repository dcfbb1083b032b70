/*
 * Checks which presets an edition is offered, then drives adding, removing and rig changes through
 * a service loaded from small YAML plots. Results are read back through Loaded() or the venue
 * list, so an edit that answers well but isn't stored still fails. Plot gear is addressed by the
 * ids that AddLightingPreset answers, and the floorplan test sets up the venue list, then the
 * hall, then the floorplan's items, in that order.
 */
#include "internal/stage/power/presets.h"

#include <gtest/gtest.h>

#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::power {
namespace {

// An empty string stands for no error, so one comparison covers both success and the exact wording
// of a failure.
std::string presetsMsg(const base::Error& e) { return e ? e.Message() : ""; }

TEST(LightingPresets, ByEdition) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {"band-lights", "small-event"}},        {"standard", {"band-lights", "small-event"}},
      {"church", {"church-wash", "small-event"}},  {"festival", {"band-lights", "small-event"}},
      {"theater", {"church-wash", "small-event"}}, {"Church", {}},
  };
  // Edition names match exactly, case included: "Church" is offered nothing, while an empty
  // edition gets the standard list. The order of the ids counts too.
  for (const auto& [edition, want] : cases) {
    std::vector<std::string> got;
    for (const LightingPreset& p : LightingPresetsFor(edition)) got.push_back(p.ID);
    EXPECT_EQ(got, want) << edition;
  }
}

class PresetEdits : public stage_test::ServiceTest {
 protected:
  PresetEdits() : ServiceTest("stage-power-presets") {}
  // A plot of n pieces on a small stage.
  void UsePlot(size_t n) {
    std::string yaml =
        "band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n  - name: Ana\n    position: {x_m: 0, y_m: 1}\n";
    if (n > 0) yaml += "equipment:\n";
    // The wedges are written without ids, which lets AddAndUndo see that gear already on the plot
    // has one once a preset is in.
    for (size_t i = 0; i < n; ++i) yaml += "  - {name: W, kind: wedge, item: wedge, position: {x_m: 0, y_m: 0}}\n";
    Use(yaml);
  }
};

TEST_F(PresetEdits, AddAndUndo) {
  UsePlot(1);
  auto ids = AddLightingPreset(svc_, "band-lights");
  ASSERT_TRUE(ids) << ids.error().Message();
  ASSERT_EQ(ids->size(), 3u);
  band::File f = Loaded();
  ASSERT_EQ(f.Equipment.size(), 4u);
  EXPECT_FALSE(f.Equipment[0].ID.empty());
  const band::Equipment& left = f.Equipment[1];
  EXPECT_EQ(left.ID, (*ids)[0]);
  EXPECT_EQ(left.Name, "Lights, stage left");
  EXPECT_EQ(left.Kind, "tbar-stand");
  EXPECT_EQ(left.Item, "tbar-stand");
  EXPECT_EQ(left.Position.XM, 3);  // held inside the 6 m stage
  EXPECT_EQ(left.Position.YM, 0.6);
  EXPECT_EQ(left.Rig, (band::Rig{"led-par", 4, false}));
  const band::Equipment& hazer = f.Equipment[3];
  // X runs from the centre line, so 3 is half the 6 m width, and 4 is the whole depth.
  EXPECT_EQ(hazer.Position.XM, 3);
  EXPECT_EQ(hazer.Position.YM, 4);
  EXPECT_FALSE(hazer.Rig);
  EXPECT_TRUE(hazer.Power.empty());

  // The unknown id in the middle must neither fail the call nor keep the one after it from being
  // removed.
  ASSERT_EQ(presetsMsg(RemoveGear(svc_, {(*ids)[0], "not-there", (*ids)[2]})), "");
  f = Loaded();
  ASSERT_EQ(f.Equipment.size(), 2u);
  EXPECT_EQ(f.Equipment[1].ID, (*ids)[1]);

  auto none = AddLightingPreset(svc_, "disco");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "there's no lighting preset \"disco\"");
}

TEST_F(PresetEdits, TwoHundredPiecesAtMost) {
  UsePlot(198);
  auto three = AddLightingPreset(svc_, "band-lights");
  // 198 + 3 = 201 is one over the limit, and a preset goes on whole or not at all: the plot stays
  // at 198.
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().Message(), "a stage plot holds 200 pieces of gear at most");
  EXPECT_EQ(Loaded().Equipment.size(), 198u);
  // A preset of one piece still fits: 199, then exactly 200, and the next is refused.
  auto one = AddLightingPreset(svc_, "small-event");
  ASSERT_TRUE(one) << one.error().Message();
  auto another = AddLightingPreset(svc_, "small-event");
  ASSERT_TRUE(another) << another.error().Message();
  EXPECT_EQ(Loaded().Equipment.size(), 200u);
  EXPECT_FALSE(AddLightingPreset(svc_, "small-event"));
}

TEST_F(PresetEdits, SetRig) {
  UsePlot(1);
  auto ids = AddLightingPreset(svc_, "church-wash");
  ASSERT_TRUE(ids);
  const band::Rig six_bars{"led-bar", 6, true};
  // The truss carries its preset's rig; the wedge has none.
  auto [truss_before, err] = SetRig(svc_, "e:" + (*ids)[0], six_bars);
  ASSERT_EQ(presetsMsg(err), "");
  EXPECT_EQ(truss_before, (band::Rig{"led-par", 6, false}));
  EXPECT_EQ(Loaded().Equipment[1].Rig, six_bars);

  const std::string wedge = "e:" + Loaded().Equipment[0].ID;
  struct Case {
    std::string key;
    band::Rig rig;
    std::string err;
  };
  const std::vector<Case> cases = {
      {wedge, six_bars, "a wedge isn't a lighting rig"},
      {"e:" + (*ids)[0], {"led-bar", 25, false}, "a rig holds up to 24 fixtures"},
      {"e:" + (*ids)[0], {"wedge", 1, false}, "\"wedge\" isn't a light"},
      {"e:gone", six_bars, "that rig isn't on the plot any more"},
      {"x:1", six_bars, "that isn't a lighting rig"},
      {"ef:1", six_bars, "that isn't a lighting rig"},
      {"f:g1", six_bars, "the room's gear needs the venue list"},
  };
  // The prefix has to match from the start of the key, so "ef:1" is refused just like "x:1". 25
  // fixtures is one over the limit.
  for (const Case& c : cases) EXPECT_EQ(presetsMsg(SetRig(svc_, c.key, c.rig).second), c.err) << c.key;
  // None of the refusals may touch what is stored.
  EXPECT_EQ(Loaded().Equipment[1].Rig, six_bars);
}

TEST_F(PresetEdits, SetRigOnTheFloorplan) {
  UsePlot(0);
  UseVenues();
  // With a venue list but no hall, the refusal differs from the one given without a venue list.
  EXPECT_EQ(presetsMsg(SetRig(svc_, "f:g1", {"led-par", 2, false}).second), "there's no floorplan for this room yet");
  AddHall();
  auto [_, made] = venues_->EditFloorplan("", [](floor::Floorplan& fp) -> base::Error {
    // g1 is stored without a rig, so SetRig has to work out what it carried; g2 is there to be
    // refused.
    fp.Items.push_back(floor::FloorItem{.ID = "g1", .Kind = "goalpost-truss"});
    fp.Items.push_back(floor::FloorItem{.ID = "g2", .Kind = "chair"});
    return {};
  });
  ASSERT_EQ(presetsMsg(made), "");
  auto [before, err] = SetRig(svc_, "f:g1", {"moving-spot", 2, true});
  ASSERT_EQ(presetsMsg(err), "");
  EXPECT_EQ(before, (band::Rig{"led-par", 4, false}));  // the stand's default
  EXPECT_EQ(presetsMsg(SetRig(svc_, "f:g2", {"led-par", 2, false}).second), "a chair isn't a lighting rig");
  EXPECT_EQ(presetsMsg(SetRig(svc_, "f:g9", {"led-par", 2, false}).second), "that rig isn't on the floorplan any more");
  // Read again after the two refused edits, which must leave the new rig alone.
  auto venue = venues_->Current();
  ASSERT_TRUE(venue && venue->Floorplan);
  EXPECT_EQ(venue->Floorplan->Items[0].Rig, (band::Rig{"moving-spot", 2, true}));
}

}  // namespace
}  // namespace tovanel::stage::power
