/*
 * Feeds hand-built patch bays to gearItems and compares the ids, words and order of what comes
 * back, with no service or band file involved. GearBox makes the boxes and ItemIDs reduces a list
 * to its ids, so a lost, extra or misplaced item stops the test at one ASSERT before it indexes
 * into the list. The first test follows the cables past a box that isn't there; the second takes
 * the switches, outputs and Ultranet runs and ends with the JSON of one item.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/stage/patch/patchbay.h"
#include "internal/stage/soundcheck/hookupgear.h"

namespace tovanel::stage::soundcheck {
namespace {

// A box that is present, without a place or outputs; a cable of 0 leaves its length out of the
// item's words.
patch::ChainBox GearBox(std::string label, std::string model, double cable = 0) {
  patch::ChainBox b;
  b.Label = std::move(label);
  b.Model = std::move(model);
  b.CableM = cable;
  b.State = "on";
  return b;
}

std::vector<std::string> ItemIDs(const std::vector<HookupItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.ID);
  return out;
}

TEST(HookupGear, CablesAlongTheChainFromTheLastBoxThere) {
  patch::PatchBay bay;
  patch::AES50Chain a{.Port = "A"};
  // The cable lengths differ on purpose: 25 must print without decimals, 12.5 with one, and 0 not
  // at all.
  a.Boxes = {GearBox("Stage L", "SD16", 25), GearBox("Gone", "SD8"), GearBox("Drums", "S16", 12.5),
             GearBox("Stage R", "DL16")};
  // Set on the chain before it is copied into the bay; a change to a after that would not reach
  // gearItems.
  a.Boxes[1].State = "missing";
  bay.Chains = {a};
  auto items = gearItems(bay, patch::PlugNames{.consoleName = "WING"});
  ASSERT_EQ(ItemIDs(items), (std::vector<std::string>{"cable:Stage L", "cable:Drums", "cable:Stage R"}));
  EXPECT_EQ(items[0].Plug, "the WING's AES50 A \u2192 Stage L's top socket (A)");
  EXPECT_EQ(items[0].What, "Cat5e shielded (STP) with etherCON, up to 100 m \u00b7 this run 25 m");
  EXPECT_EQ(items[0].Port, "A.0");
  EXPECT_EQ(items[0].Kind, "cable");
  EXPECT_EQ(items[0].Cable, "one AES50 cable");
  EXPECT_EQ(items[0].Label, "AES50 cable to Stage L");
  // The box called Gone gets no item, and the run to Drums starts at Stage L, the last box before
  // it that is there. The socket words follow each box's own model, so the S16 has a left and a
  // right one.
  EXPECT_EQ(items[1].Plug, "Stage L's 2nd socket (B) \u2192 Drums's left socket (A)");
  EXPECT_EQ(items[1].What, "Cat5e shielded (STP) with etherCON, up to 100 m \u00b7 this run 12.5 m");
  EXPECT_EQ(items[2].Plug, "Drums's right socket (B) \u2192 Stage R's socket A");
  EXPECT_EQ(items[2].What, "Cat5e shielded (STP) with etherCON, up to 100 m");
  EXPECT_EQ(items[2].Port, "A.0");
}

TEST(HookupGear, SwitchesOutputsUltranetAndConsoleOutputs) {
  patch::PatchBay bay;
  patch::AES50Chain a{.Port = "A"};
  patch::ChainBox drums = GearBox("Drums", "S16");
  drums.Where = "stage right";
  drums.OutBlocks = {1, 9};
  drums.OutFirst = 9;
  drums.OutLast = 16;
  drums.Outs = 8;
  // Socket counts from 1 on the box while Port starts at A.9, because the block begins at 9.
  drums.Outputs = {patch::WireSocket{.Socket = 1, .Port = "A.9"}, patch::WireSocket{.Socket = 2, .Port = "A.10"},
                   patch::WireSocket{.Socket = 3, .Port = "A.11"}};
  patch::ChainBox rack = GearBox("Stage R", "DL32");
  rack.OutBlocks = {1, 9};
  rack.OutFirst = 9;
  rack.OutLast = 16;
  rack.Outs = 8;
  rack.Outputs = {patch::WireSocket{.Socket = 1, .Port = "A.25"}};
  patch::ChainBox bare = GearBox("Bare", "SD8");
  // Has a block but no outputs, so it must bring a cable item and no switch item.
  bare.OutBlocks = {1};
  a.Boxes = {drums, rack, bare};
  a.Monitor = patch::PersonalMonitor{.First = 33, .Last = 48, .Boxes = {"Drums"}, .Channels = {patch::WireSocket{.Socket = 1}}};
  patch::AES50Chain b{.Port = "B"};
  b.Boxes = {GearBox("Side", "SD8")};
  // Channels without a box: chain B must give no Ultranet item.
  b.Monitor = patch::PersonalMonitor{.First = 1, .Last = 16, .Boxes = {}, .Channels = {patch::WireSocket{.Socket = 1}}};
  bay.Chains = {a, b};
  bay.Outputs["A.9"] = patch::PatchIO{.Who = "Ana", .Detail = "Ana's mix", .Dest = "Ana's in-ears"};
  bay.Outputs["A.10"] = patch::PatchIO{.Who = "Bo", .Detail = "Bo's mix", .Dest = "Wedge 2"};
  bay.Outputs["A.11"] = patch::PatchIO{.Who = "Cy", .Detail = "Cy's mix"};  // nowhere planned
  bay.Outputs["AUX.3"] = patch::PatchIO{.Who = "FOH", .Detail = "main L", .Dest = "House left"};
  bay.Outputs["LCL.2"] = patch::PatchIO{.Detail = "main R", .Dest = "House right"};
  // Lies past the eight local sockets gearItems looks at, so it must not appear although it has a
  // destination.
  bay.Outputs["LCL.9"] = patch::PatchIO{.Detail = "bus 1", .Dest = "Never listed"};

  auto items = gearItems(bay, patch::PlugNames{.consoleName = "WING Rack"});
  // Each chain is finished before the next: a box's cable, switch and outputs stay together, and
  // the Ultranet run closes the chain. The console's own outputs come last, LCL.2 before AUX.3
  // because the number leads. A.11 has no destination and A.25 no entry in the bay, so neither is
  // listed.
  ASSERT_EQ(ItemIDs(items), (std::vector<std::string>{"cable:Drums", "switch:Drums:9", "out:A.9", "out:A.10",
                                                      "cable:Stage R", "switch:Stage R:9", "cable:Bare", "ultranet:A",
                                                      "cable:Side", "out:LCL.2", "out:AUX.3"}));
  const HookupItem& sw = items[1];
  EXPECT_EQ(sw.Label, "Drums: set the OUT switch on its front to 9\u201316");
  EXPECT_EQ(sw.Plug, "so its OUT 1\u20138 send AES50 A outputs 9\u201316");
  EXPECT_EQ(sw.Name, "Drums OUT");
  EXPECT_EQ(sw.At, (patch::PlugAt{.Box = "Drums", .Model = "S16", .Switch = 9}));
  // No place is known for the switch on a DL32, so the words about where it sits drop out.
  EXPECT_EQ(items[5].Label, "Stage R: set the OUT switch to 9\u201316");

  const HookupItem& ears = items[2];
  EXPECT_EQ(ears.Kind, "output");
  EXPECT_EQ(ears.Who, "Ana");
  EXPECT_EQ(ears.Name, "Ana's in-ears");
  EXPECT_EQ(ears.Label, "Ana's in-ears");
  EXPECT_EQ(ears.What, "carries Ana's mix");
  EXPECT_EQ(ears.Cable, "XLR cable to the in-ear transmitter");
  EXPECT_EQ(ears.Plug, "Drums (stage right) \u00b7 OUT 1");
  EXPECT_EQ(ears.At, (patch::PlugAt{.Words = "Drums (stage right) \u00b7 OUT 1", .Box = "Drums", .Model = "S16",
                             .Socket = 1, .Out = true}));
  EXPECT_EQ(items[3].Cable, "XLR cable");

  const HookupItem& un = items[7];
  EXPECT_EQ(un.Who, "Drums");
  EXPECT_EQ(un.What, "personal-mixer channels 1\u201316 are AES50 A outputs 33\u201348");
  EXPECT_EQ(un.Plug, "Drums's Ultranet socket \u2192 the personal mixers (or their hub)");
  EXPECT_EQ(un.Cable, "Cat5e with RJ45, up to 75 m");
  EXPECT_EQ(un.Port, "A.0");

  const HookupItem& aux = items.back();
  EXPECT_EQ(aux.Plug, "WING Rack \u00b7 aux out 3");
  EXPECT_TRUE(aux.At.Aux);
  EXPECT_EQ(aux.At.Box, "console");
  EXPECT_EQ(items[9].Plug, "WING Rack \u00b7 OUT 2");
  EXPECT_FALSE(items[9].At.Aux);

  base::Json j = aux;
  EXPECT_EQ(j["kind"], "output");
  // The channel is written even at 0, while wireless appears only when it is true.
  EXPECT_EQ(j["channel"], 0);
  EXPECT_FALSE(j.contains("wireless"));
  EXPECT_EQ(j["at"]["aux"], true);
}

}  // namespace
}  // namespace tovanel::stage::soundcheck
