/*
 * Checks the wiring sheet in two ways. The first test runs Wiring on the fixture's service and
 * looks at what only that call adds, such as conflict notes, faces and card links, along with the
 * cable words. The second hands wiringSheet a patch bay built in memory, which allows cases side
 * by side: a box that is off, one that is missing, and links with and without a device. Rows are
 * found by index for boxes and by printed socket text for the console's panel.
 */
#include "internal/stage/views/wiring.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "internal/band/wiring.h"
#include "internal/stage/patch/patchbay.h"
#include "internal/stage/patch/patchbay_test.h"
#include "internal/stage/service.h"

namespace tovanel::stage::views {
namespace {

using std::string;
using Words = std::vector<string>;
using stage_test::PatchBayService;

TEST_F(PatchBayService, WiringSheet) {
  Floorplan();
  // A PNG header that claims 50,000 by 50,000 pixels.
  string huge("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\xc3\x50\0\0\xc3\x50\x08\x02\0\0\0", 29);
  // The header above is built with an explicit length because it contains zero bytes, at which a
  // plain C string would end.
  huge += string(4, '\0');
  // The two pictures fail for different reasons: A1's claims 2,500,000,000 pixels, the console's
  // is no image at all. The empty box word asks for the default, "Stage box".
  auto sheet = Wiring(svc_, "", {{"A1", huge}, {"console", "not a picture"}}, "http://10.0.0.2:8080");
  ASSERT_TRUE(sheet) << sheet.error().Message();
  EXPECT_EQ(sheet->Box, "Stage box");
  EXPECT_EQ(sheet->Console, "WING Rack");
  ASSERT_FALSE(sheet->Notes.empty());
  // The socket's words are taken from the patch bay itself, so this checks the sentence and its
  // place at the top, not how a socket is worded.
  EXPECT_EQ(sheet->Notes[0], "Conflict: Vox and Gtr are both on " + patch::PatchBayOf(svc_)->Conflicts[0].Words +
                                 ". Only one can plug in there: move the other before wiring.");
  const band::WiringBox& left = sheet->Ports[0].Boxes[0];
  EXPECT_EQ(left.Face, "") << "a face too big to draw is left out";
  EXPECT_EQ(sheet->ConsoleFace, "");
  EXPECT_EQ(left.CardURL, "http://10.0.0.2:8080/#patchbay/card/A1");
  EXPECT_EQ(left.Cable, "the WING Rack's AES50 A → A1's top socket (A)");
  EXPECT_EQ(left.CableFrom, "WING AES50 A");
  EXPECT_EQ(left.CableTo, "A1 top (A)");
  // The second box on a port starts at the first one's socket B, while the first box on the next
  // port starts at the console again.
  EXPECT_EQ(sheet->Ports[0].Boxes[1].Cable, "A1's 2nd socket (B) → A2's left socket (A)");
  EXPECT_EQ(sheet->Ports[1].Boxes[0].Cable, "the WING Rack's AES50 B → Right's left socket (A)");
  // Off together with a real cable above means the box is switched off, not missing.
  EXPECT_TRUE(sheet->Ports[1].Boxes[0].Off);
  EXPECT_EQ(left.Inputs.size(), 16u);
  // Sixteen rows although few are used; index 4 is socket 5.
  EXPECT_EQ(left.Inputs[4].Name, "KEYS L");
  EXPECT_EQ(left.Inputs[4].Notes, "left");
  EXPECT_EQ(left.Inputs[0].Name, "leave empty");

  EXPECT_EQ(Wiring(svc_, "Input box", {}, "").value().Ports[0].Boxes[0].CardURL, "");
}

// ---- The sheet from a patch bay made by hand ----

TEST(WiringRows, Table) {
  patch::PatchBay view;
  // Both have socket number 3, so only Port tells them apart; they print as "3" and "Aux 3".
  view.Local = {patch::WireSocket{.Socket = 3, .Port = "LCL.3", .Label = "KEYS L", .Color = "red", .Phantom = true},
                patch::WireSocket{.Socket = 3, .Port = "AUX.3", .Label = "PAD", .Channel = 12}};
  view.LocalUnlisted = {patch::WireSocket{.Socket = 5, .Port = "LCL.5", .Label = "SPARE", .Detail = "patched on the console"}};
  // This output has no Dest and gets the "raw " prefix; the next one has a Dest and does not.
  view.Outputs["LCL.1"] = patch::PatchIO{.Label = "RAW", .Detail = "WING input 8", .Raw = true};
  view.Outputs["AUX.1"] =
      patch::PatchIO{.Label = "ANA'S IN-EARS", .Who = "Ana", .Color = "blue", .Detail = "Matrix 3", .Dest = "Ana's in-ears"};
  // Port A has boxes and a device, B only a device and C neither, which gives three different link
  // rows.
  view.Chains = {
      patch::AES50Chain{
          .Port = "A",
          .Device = "SD8,DL16",
          .Boxes = {patch::ChainBox{.Label = "A1",
                             .Model = "SD8",
                             .First = 1,
                             .Last = 8,
                             .OutFirst = 1,
                             .OutLast = 8,
                             .Ins = 8,
                             .Outs = 8,
                             .State = "off",
                             .Words = "Off."},
                    patch::ChainBox{.Label = "Gone", .Model = "SD8", .First = 25, .Last = 32, .Ins = 8, .State = "missing"},
                    patch::ChainBox{.Label = "A 2/x",
                             .Model = "DL16",
                             .First = 9,
                             .Last = 24,
                             .Ins = 16,
                             .CableM = 12.5,
                             .State = "on"}}},
      patch::AES50Chain{.Port = "B", .Device = "SD16"}, patch::AES50Chain{.Port = "C"}};
  // Socket 2 lands at Inputs[1]. The Detail names channel 9 on purpose: the printed channel has to
  // be 4, from the field, and everything from the arrow on is dropped.
  view.Chains[0].Boxes[0].Inputs = {
      patch::WireSocket{.Socket = 2, .Label = "VOX", .Channel = 4, .Detail = "Receiver 2, 48V → channel 9", .Wireless = true}};
  const band::WiringSheet s = wiringSheet(view, "");
  EXPECT_EQ(s.Box, "Stage box");
  EXPECT_EQ(s.Console, "WING");
  const band::WiringBox& a1 = s.Ports[0].Boxes[0];
  EXPECT_TRUE(a1.Off) << "off keeps its cable but prints off";
  EXPECT_EQ(a1.Cable, "the WING's AES50 A → A1's top socket (A)");
  EXPECT_EQ(a1.CableFrom, "WING AES50 A");
  EXPECT_EQ(a1.State, "At print time: off.");
  EXPECT_EQ(a1.Channels, "AES50 A 1–8");
  EXPECT_EQ(a1.Inputs[1].Notes, "Receiver 2: no cable to the performer");
  EXPECT_EQ(a1.Inputs[1].Channel, "4");
  // The view has no output for port A, so the row falls back to "free".
  EXPECT_EQ(a1.Outputs[0].Name, "free");
  const band::WiringBox& gone = s.Ports[0].Boxes[1];
  EXPECT_TRUE(gone.Off);
  EXPECT_EQ(gone.Cable, "not on the cable: the console doesn't see it");
  const band::WiringBox& a2 = s.Ports[0].Boxes[2];
  // The missing box stands between these two in the chain, yet the cable comes straight from A1.
  EXPECT_EQ(a2.Cable, "A1's 2nd socket (B) → A 2/x's socket A, 12.5 m");
  EXPECT_EQ(a2.CableFrom, "A1 2nd (B)");
  EXPECT_EQ(a2.CableTo, "A 2/x A");
  EXPECT_EQ(boxCardURL("http://h", "A 2/x"), "http://h/#patchbay/card/A%202%2Fx");

  // Flattening the rows to text lets one comparison check their order, names and notes, with
  // StageConnect last.
  std::vector<string> links;
  for (const auto& l : s.Links) links.push_back(l.Socket + ": " + l.Name + " (" + l.Notes + ")");
  EXPECT_EQ(links, (Words{"AES50 A: A1 SD8 then A 2/x DL16 (the console reports SD8, DL16)",
                          "AES50 B: SD16 (the console reports it)", "AES50 C: nothing connected (free)",
                          "StageConnect: nothing connected (free)"}));

  // Returns a row with Socket "none" when nothing matches, so an absent row shows up as a failed
  // comparison.
  auto row = [&](const std::vector<band::WiringRow>& rows, const string& socket) {
    for (const auto& r : rows) {
      if (r.Socket == socket) return r;
    }
    return band::WiringRow{.Socket = "none"};
  };
  EXPECT_EQ(row(s.Local, "3").Notes, "left, 48V");
  EXPECT_EQ(row(s.Local, "Aux 3").Channel, "12");
  // SPARE has no other notes, so this also proves that the leading comma is trimmed.
  EXPECT_EQ(row(s.Local, "5").Notes, "patched on the console only");
  EXPECT_EQ(row(s.Local, "4").Name, "nothing patched");
  EXPECT_EQ(s.Jacks.at("LCL.in.3"), "red");
  // An empty colour and no key mean different things: socket 5 is patched on the console only,
  // socket 4 not at all.
  EXPECT_EQ(s.Jacks.at("LCL.in.5"), "");
  EXPECT_FALSE(s.Jacks.contains("LCL.in.4"));
  EXPECT_EQ(row(s.LocalOut, "OUT 1").Name, "raw WING input 8");
  EXPECT_EQ(row(s.LocalOut, "Aux out 1").GoesTo, "Ana's in-ears");
  EXPECT_EQ(s.Jacks.at("AUX.out.1"), "blue");
  EXPECT_EQ(row(s.LocalOut, "OUT 2").Name, "free");
}

}  // namespace
}  // namespace tovanel::stage::views
