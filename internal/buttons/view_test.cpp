/*
 * Checks the view of the console's controls and the name helpers behind it. Each test seeds
 * console values, asks the service for a view or calls a helper directly, and compares words,
 * counts and JSON. Together they pin the fallbacks: what is shown when a value, a name, a callback
 * or a binding's set-up is missing or has changed.
 */
#include <nlohmann/json.hpp>

#include "internal/buttons/buttons_test.h"

namespace tovanel::buttons {
namespace {

// Nothing is cached and the hardware is unknown, so the rack layout is used and each counted
// control is free.
TEST_F(ButtonsTest, ViewOfAnEmptyCache) {
  svc->Hardware = nullptr;
  const View v = svc->View();
  EXPECT_EQ(v.Model, "wing-rack");
  EXPECT_EQ(v.ModelName, "WING Rack");
  EXPECT_TRUE(v.Reading);
  EXPECT_EQ(v.Used, 0);
  // 16 pages of 12 controls make 192.
  EXPECT_EQ(v.Free, 16 * 12) << "pedal inputs are not counted";
  EXPECT_EQ(v.FirstFree, "/$ctl/user/1/1/bu");
  EXPECT_TRUE(v.FX.empty());
  EXPECT_TRUE(v.Strips.empty());
  EXPECT_TRUE(v.UserMode.empty());
  EXPECT_FALSE(v.Mixes);
  base::Json j = v;
  // No Mixes callback is set, so the key is null, while the effects are a real but empty list.
  EXPECT_TRUE(j["mixes"].is_null());
  EXPECT_EQ(j["fx"], base::Json::array());
  EXPECT_TRUE(j["reading"].get<bool>());
  EXPECT_FALSE(j.contains("user_mode"));
  EXPECT_EQ(j["controls"]["/$ctl/user/1/1/bu"]["empty"], true);
  EXPECT_EQ(j["pages"][0]["used"], 0);
}

// "OFF" counts as empty just like a missing mode, but its name is kept. The encoder is the one
// used control; the pedal input's MUTE proves the console has been read without adding to the
// count.
TEST_F(ButtonsTest, ViewCountsAndDescribes) {
  Have("/$ctl/user/mode", std::string("DAW"));
  Have("/$ctl/user/1/1/bu/mode", std::string("OFF"));
  Have("/$ctl/user/1/1/bu/name", std::string("Spare"));
  Have("/$ctl/user/1/1/enc/mode", std::string("FDR"));
  Have("/$ctl/user/1/1/enc/ch", int32_t{3});
  Have("/$ctl/user/gpio/1/bu/mode", std::string("MUTE"));
  Have("/ch/3/name", std::string("Kick"));
  const View v = svc->View();
  EXPECT_EQ(v.Model, "wing");
  EXPECT_EQ(v.UserMode, "DAW");
  EXPECT_FALSE(v.Reading);
  EXPECT_EQ(v.Used, 1);
  EXPECT_EQ(v.Pages[0].Used, 1);
  EXPECT_EQ(v.FirstFree, "/$ctl/user/1/1/bu");
  const ControlView& spare = v.Controls.at("/$ctl/user/1/1/bu");
  EXPECT_TRUE(spare.Empty);
  EXPECT_EQ(spare.Name, "Spare");
  EXPECT_EQ(v.Controls.at("/$ctl/user/1/1/enc").Does, "Level of Kick");
  // The name alone makes channel 3 appear, and the other groups, having nothing cached, are left
  // out.
  ASSERT_EQ(v.Strips.size(), 1u);
  EXPECT_EQ(v.Strips[0].Strips[0].Label, "Channel 3 · Kick");
}

// The mode is passed in directly and the other nodes go to one shared control, where they stay for
// later cases. The case that sets $fname has to remain last: before it, "LIBNEXT" would read "Next
// snippet" instead of "Set on the console".
TEST_F(ButtonsTest, NativeActions) {
  const std::string s = "/$ctl/user/2/1/bu";
  Have("/fx/5/mdl", std::string("ST-DL"));
  struct Case {
    const char* mode;
    std::vector<std::pair<const char*, osc::Value>> nodes;
    const char* action;
    const char* does;
  };
  // Channel numbers run through all strips: 40 channels, 8 aux, 16 buses, 4 mains and 8 matrices.
  // So 41 is Aux 1 and 70 is Matrix 2, as 68 come before the matrices. The last is 76, which makes
  // 0 and 77 no strip at all, with an empty name.
  const std::vector<Case> cases{
      {"MUTE", {{"ch", int32_t{0}}}, "mute", "Mute "},
      {"MUTE", {{"ch", int32_t{77}}}, "mute", "Mute "},
      {"SOLO", {{"ch", int32_t{70}}}, "solo", "Solo Matrix 2"},
      {"PAN", {{"ch", int32_t{41}}}, "pan", "Pan of Aux 1"},
      {"MGRP", {{"mgrp", std::string("MGRP.4")}}, "mgrp", "Mute group 4"},
      {"DCAMUTE", {{"dca", int32_t{7}}}, "dcamute", "Mute DCA 7"},
      {"SCENES", {{"tag", int32_t{12}}}, "scene", "Recall scene 12"},
      {"PAGE", {{"pg", std::string("2TRK")}}, "page", "Open two-track player"},
      {"PAGE", {{"pg", std::string("XYZ")}}, "page", "Open xyz"},
      {"FX", {{"fx", std::string("FX5")}}, "fxmix", "Effect mix: FX5 · Stereo Delay"},
      {"FXPAR", {{"fx", std::string("FX5")}, {"par", int32_t{41}}}, "fxmix", "Effect mix: FX5 · Stereo Delay"},
      {"FXPAR", {{"fx", std::string("FX5")}, {"par", int32_t{1}}}, "fxtap", "Tap FX5 · Stereo Delay"},
      {"FXPAR", {{"fx", std::string("FX9")}, {"par", int32_t{1}}}, "fxtap", "Tap FX9"},
      {"OTHER", {{"other", std::string("TBA")}}, "talk", "Talkback A"},
      {"OTHER", {{"other", std::string("LIBNEXT")}}, "", "Set on the console"},
      {"MIDICCT", {}, "", "Sends MIDI"},
      {"WEIRD", {{"$fname", std::string("Next snippet")}}, "", "Next snippet"},
  };
  for (const Case& c : cases) {
    for (const auto& [node, v] : c.nodes) Have(s + "/" + node, v);
    auto [action, does, status] = svc->nativeAction(s, c.mode);
    EXPECT_EQ(action, c.action) << c.mode;
    EXPECT_EQ(does, c.does) << c.mode;
    EXPECT_EQ(status, "own");
  }
}

TEST_F(ButtonsTest, ABindingHoldsOnlyWhileTheConsoleKeepsItsSetUp) {
  const std::string s = "/$ctl/user/1/2/bu";
  // Stores only the binding. The console values that make it hold are set separately below, as
  // mode, channel 16 and the same note.
  ASSERT_FALSE(svc->Store->Edit([&](Config& c) { c.Bindings[s] = {.Action = "go", .Note = 4}; }));
  Have(s + "/mode", std::string("MIDINP"));
  Have(s + "/ch", int32_t{16});
  Have(s + "/note", int32_t{4});
  svc->Edition = [] { return std::string("standard"); };
  ControlView cv = svc->View().Controls.at(s);
  EXPECT_EQ(cv.Action, "go");
  EXPECT_EQ(cv.Does, "GO: the next song");
  EXPECT_EQ(cv.Status, "needs");
  EXPECT_EQ(cv.Note, 4);
  // Changed by hand into a mute: described as the mute it is now.
  Have(s + "/mode", std::string("MUTE"));
  Have(s + "/ch", int32_t{1});
  cv = svc->View().Controls.at(s);
  EXPECT_EQ(cv.Action, "mute");
  EXPECT_EQ(cv.Status, "own");
  // The stored binding still has note 4; it isn't shown because the binding no longer matches the
  // control.
  EXPECT_EQ(cv.Note, 0);
}

TEST_F(ButtonsTest, NamesOfMixesAndEffects) {
  EXPECT_EQ(svc->mixNames({}), "no mixes");
  svc->Mixes = [] { return std::optional<std::vector<MixChoice>>({{1, "A"}, {2, "B"}, {3, "C"}, {3, ""}}); };
  EXPECT_EQ(svc->mixNames({1}), "A");
  EXPECT_EQ(svc->mixNames({1, 2}), "A and B");
  // Bus 4 is not among the choices and has no name yet, so it is worded from its path. The name
  // set further down must stay after this line.
  EXPECT_EQ(svc->mixNames({1, 2, 4}), "A, B and Bus 4");
  EXPECT_EQ(svc->mixNames({3}), "Bus 3") << "the last choice's label counts, and it is empty";
  Have("/bus/4/name", std::string(" Wedges "));
  // The spaces around the console's name are trimmed.
  EXPECT_EQ(svc->mixNames({4}), "Wedges");
  Have("/fx/1/mdl", std::string("NONE"));
  Have("/fx/2/mdl", std::string("ODDBOX"));
  auto fx = svc->FXSlots();
  ASSERT_EQ(fx.size(), 1u);
  EXPECT_EQ(fx[0].Label, "FX2 · ODDBOX");
  // A model the tempo tables don't know can't be tapped, though it is still listed under its code.
  EXPECT_FALSE(fx[0].Tap);
  EXPECT_EQ(svc->fxName(1), "FX1");
  EXPECT_EQ(svc->stripName("/mtx/2"), "Matrix 2");
  EXPECT_EQ(svc->stripName(""), "");
  // A text that isn't a path of two parts comes back as it is.
  EXPECT_EQ(svc->stripName("odd"), "odd");
}

}  // namespace
}  // namespace tovanel::buttons
