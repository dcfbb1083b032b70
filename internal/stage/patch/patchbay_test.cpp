/*
 * Checks the patch bay's building blocks without a service or files: wording helpers, recordInput,
 * recordOutput, annotateChain, the mismatch tests and consoleInputs. Inputs are recorded into a
 * PatchBay first, because annotateChain then reads them to fill boxes, count use and find loose
 * sockets. Console state is a plain set of path and value pairs, and PatchContext carries the
 * lookups for names and owners.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/patchbay.h"

namespace tovanel::stage::patch {
namespace {

using std::string;
using Words = std::vector<string>;

// ---- Words ----

TEST(PatchWords, TapeLabel) {
  // A trailing L/R or a .M or .S suffix goes, inner dots become spaces, and repeated neighbouring
  // words collapse whatever their case: "Ana vox vox" gives "ANA VOX". A name that is nothing but
  // "l/r" is kept, so the label does not end up empty. Upper-casing has to handle letters beyond
  // ASCII, as in "Bläser".
  const std::vector<std::pair<string, string>> cases = {
      {"Keys L/R", "KEYS"},         {"Vox.M", "VOX"},           {"Pad.S", "PAD"},
      {"Tr.1.M", "TR 1"},           {"Git  Git amp", "GIT AMP"}, {"Ana vox vox", "ANA VOX"},
      {"  kick in ", "KICK IN"},    {"Vox.S.M", "VOX"},         {"", ""},
      {"Bläser", "BLÄSER"},         {"l/r", "L/R"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tapeLabel(in), want) << in;
}

TEST(PatchWords, SocketsListsAndBoxes) {
  // The match is case-sensitive. KeptBoxes below shows a note with this opening being dropped from
  // a chain.
  EXPECT_TRUE(consoleSeesNote("The console sees an SD8 on AES50 A."));
  EXPECT_FALSE(consoleSeesNote("the console sees an SD8"));

  // Where a socket sits depends on the model, which is matched without regard to case. A DL16 gets
  // no position, just the socket's letter.
  EXPECT_EQ(aesSocket("Stage L", "SD16", "A"), "Stage L's top socket (A)");
  EXPECT_EQ(aesSocket("Stage L", "sd16", "B"), "Stage L's 2nd socket (B)");
  EXPECT_EQ(aesSocket("Drums", "S16", "A"), "Drums's left socket (A)");
  EXPECT_EQ(aesSocket("Stage R", "DL16", "A"), "Stage R's socket A");

  EXPECT_EQ(listOr({}), "");
  EXPECT_EQ(listOr({"A1"}), "A1");
  EXPECT_EQ(listOr({"A1", "A2"}), "A1 or A2");
  EXPECT_EQ(listOr({"A1", "A2", "A3"}), "A1, A2 or A3");

  // Only OutFirst is given: 9 plus the SD16's eight outputs makes 9–16. With OutFirst at 0, as in
  // the next case, the outputs are left out, and an empty Where is too.
  EXPECT_EQ(boxWords({.Port = "A", .Model = "SD16", .First = 1, .Last = 16, .Where = "Stage left", .OutFirst = 9}),
            "an SD16 on AES50 A 1–16, outputs 9–16, stage left");
  EXPECT_EQ(boxWords({.Name = "Drums", .Port = "B", .Model = "DL32", .First = 1, .Last = 32}),
            "a DL32 on AES50 B 1–32");
}

// ---- Inputs ----

TEST(PatchInputs, TheInputRule) {
  // The arguments after the console colour are input name, channel, kind, port, phantom and
  // wireless. Channel 0 means that no channel is known.
  PatchBay bay;
  recordInput(bay, "Ana", "red", {.Color = 4, .Lit = true}, "Keys L/R", 7, "keyboard", "A.5-6", false, false);
  recordInput(bay, "Ana", "red", {}, "Vox", 3, "vocal-mic", "A.1", true, false);
  recordInput(bay, "Ana", "red", {}, "Click", 5, "", "A.2", false, false);
  recordInput(bay, "Ana", "red", {}, "Low", 0, "vocal-mic", "a.9", false, false);
  recordInput(bay, "Ana", "red", {}, "Dollar", 0, "vocal-mic", "$A.9", false, false);
  recordInput(bay, "Ana", "red", {}, "Backwards", 0, "vocal-mic", "A.12-10", false, false);

  // A.5-6 fills two sockets, A.1 and A.2 one each, which makes 4. The lower-case group, the $
  // prefix and the range that runs backwards add no entry.
  ASSERT_EQ(bay.Inputs.size(), 4u);
  const PatchIO& l = bay.Inputs.at("A.5");
  // A stereo name ending in L/R is split over its two sockets: the lower gets L, the higher R.
  // Input keeps the full name on both.
  EXPECT_EQ(l.Label, "KEYS L");
  EXPECT_EQ(bay.Inputs.at("A.6").Label, "KEYS R");
  EXPECT_EQ(l.Input, "Keys L/R");
  // Detail joins kind, channel and phantom, with the kind's hyphen turned into a space. Parts that
  // are missing drop out: Click has no kind, so its text is just "channel 5".
  EXPECT_EQ(l.Detail, "keyboard → channel 7");
  EXPECT_EQ(bay.Inputs.at("A.6").Detail, l.Detail);
  EXPECT_EQ(l.Wing, band::ConsoleColor{.Color = 4}.Hex());
  EXPECT_TRUE(l.Lit);
  EXPECT_EQ(bay.Inputs.at("A.1").Detail, "vocal mic → channel 3, 48V");
  EXPECT_EQ(bay.Inputs.at("A.2").Detail, "channel 5");
  EXPECT_EQ(bay.Inputs.at("A.1").Wing, "") << "no colour";

  // A later source on a socket replaces the earlier whole.
  recordInput(bay, "Ben", "", {}, "Gtr", 0, "di", "A.1", false, true);
  EXPECT_EQ(bay.Inputs.at("A.1").Who, "Ben");
  EXPECT_EQ(bay.Inputs.at("A.1").Detail, "di");
  EXPECT_TRUE(bay.Inputs.at("A.1").Wireless);
}

// ---- Outputs ----

TEST(PatchOutputs, WhatEachSocketCarriesAndWhereItGoes) {
  assistant::Values v;
  // Writes the pair of values that describe one output socket: the source group and the number
  // within it. The number is a double, as console values arrive.
  auto route = [&](const string& sock, const string& grp, double in) {
    v.Set("/io/out/" + sock + "/grp", grp);
    v.Set("/io/out/" + sock + "/in", in);
  };
  route("LCL/1", "OFF", 1);
  route("LCL/2", "MTX", 5);
  route("LCL/3", "MTX", 6);
  route("LCL/4", "MTX", 7);
  route("LCL/5", "MAIN", 1);
  route("LCL/6", "MAIN", 2);
  route("LCL/7", "MAIN", 3);
  route("LCL/8", "MON", 1);
  route("AUX/1", "LCL", 8);
  route("AUX/2", "BUS", 1);
  // carries stands in for the real lookup: it returns the source's words and its side, with odd
  // numbers as "left" and even ones without a side. goesTo is keyed by the dotted socket name
  // (AUX.2), while monitorOwner is keyed by console path.
  PatchContext ctx{.values = &v,
                   .carries = [](std::string_view grp, int64_t n) {
                     return std::pair<string, string>{string(grp) + " " + std::to_string(n), n % 2 ? "left" : ""};
                   },
                   .goesTo = {{"AUX.2", "Lobby speakers"}},
                   .monitorOwner = {{"/mtx/3", "Singer"}},
                   .monitorKind = {{"Singer", "in-ears"}},
                   .colors = {{"Singer", "blue"}}};
  PatchBay bay;
  // Runs one past the eight routed sockets, so LCL.9 has no values and tests the unknown case.
  for (int n = 1; n <= 9; ++n) recordOutput(bay, ctx, "LCL", n);
  for (int n = 1; n <= 2; ++n) recordOutput(bay, ctx, "AUX", n);

  EXPECT_FALSE(bay.Outputs.contains("LCL.1")) << "off";
  EXPECT_FALSE(bay.Outputs.contains("LCL.9")) << "routing unknown";
  // MTX sources count sides, two to a matrix: 5 and 6 are the left and right of /mtx/3, the
  // Singer's. 7 belongs to /mtx/4, which has no owner.
  const PatchIO& iem = bay.Outputs.at("LCL.2");
  EXPECT_EQ(iem.Who, "Singer");
  EXPECT_EQ(iem.Color, "blue");
  EXPECT_EQ(iem.Dest, "Singer's in-ears");
  EXPECT_EQ(iem.Label, "SINGER'S IN-EARS");
  EXPECT_EQ(iem.Detail, "MTX 5 (left)");
  EXPECT_EQ(bay.Outputs.at("LCL.3").Dest, "Singer's in-ears");
  EXPECT_EQ(bay.Outputs.at("LCL.4").Dest, "") << "/mtx/4 is nobody's";
  // Without a destination the label falls back to what the socket carries.
  EXPECT_EQ(bay.Outputs.at("LCL.4").Label, "MTX 7");
  EXPECT_EQ(bay.Outputs.at("LCL.5").Dest, "Main left");
  EXPECT_EQ(bay.Outputs.at("LCL.6").Dest, "Main right");
  // MAIN 1 and 2 are named as the left and right mains; MAIN 3 is past that pair and gets no
  // destination.
  EXPECT_EQ(bay.Outputs.at("LCL.7").Dest, "");
  EXPECT_EQ(bay.Outputs.at("LCL.8").Dest, "Headphone feed");
  EXPECT_EQ(bay.Outputs.at("LCL.8").Who, "");
  // LCL here is an input group, so the socket passes a physical input straight through instead of
  // a mix.
  EXPECT_TRUE(bay.Outputs.at("AUX.1").Raw);
  EXPECT_EQ(bay.Outputs.at("AUX.1").Dest, "");
  // The floorplan's goes_to text supplies both destination and label, and Detail appends it after
  // the source.
  const PatchIO& lobby = bay.Outputs.at("AUX.2");
  EXPECT_EQ(lobby.GoesTo, "Lobby speakers");
  EXPECT_EQ(lobby.Dest, "Lobby speakers");
  EXPECT_EQ(lobby.Label, "LOBBY SPEAKERS");
  EXPECT_EQ(lobby.Detail, "BUS 1 (left) → Lobby speakers");
  EXPECT_FALSE(lobby.Raw);

  // Recording LCL.8 again replaces its entry, so the change of tech shows without building a new
  // bay.
  ctx.tech = "Mixer";
  recordOutput(bay, ctx, "LCL", 8);
  EXPECT_EQ(bay.Outputs.at("LCL.8").Dest, "Mixer's headphones");
  EXPECT_EQ(bay.Outputs.at("LCL.8").Who, "Mixer");
}

// ---- AES50 ports ----

ChainBox PatchBox(string label, string model, string state, int64_t first, int64_t last, int64_t outFirst,
                  int64_t outLast) {
  // Builds a box as the chain builder would hand it over, with socket counts taken from the model.
  // The port is fixed to A, so a test for another port has to overwrite it.
  auto [ins, outs] = boxSockets(model);
  return ChainBox{.Label = std::move(label),
                  .Port = "A",
                  .Model = model,
                  .First = first,
                  .Last = last,
                  .OutFirst = outFirst,
                  .OutLast = outLast,
                  .Ultranet = band::Ultranet(model),
                  .Ins = ins,
                  .Outs = outs,
                  .From = "room",
                  .State = std::move(state)};
}

// Holds the results of annotateChain, which changes both the bay and the chain in place.
struct Annotated {
  PatchBay bay;
  AES50Chain chain;
};

// Takes the bay and chain by value, so a test can annotate the same starting point several times
// without one run leaking into the next. ctx points at v and does not outlive the call, which
// keeps the default argument valid.
Annotated Annotate(PatchBay bay, AES50Chain chain, const assistant::Values& v = {},
                   const std::set<string>& kept = {}) {
  PatchContext ctx{.values = &v, .carries = [](std::string_view grp, int64_t n) {
                     return std::pair<string, string>{string(grp) + " " + std::to_string(n), ""};
                   }};
  annotateChain(bay, ctx, chain, kept);
  return {std::move(bay), std::move(chain)};
}

TEST(PatchPorts, LooseInputsAndTheirNotes) {
  PatchBay bay;
  recordInput(bay, "Ana", "", {}, "Vox", 1, "vocal-mic", "A.3", false, false);
  auto a = Annotate(bay, AES50Chain{.Port = "A"});
  EXPECT_TRUE(a.bay.Outputs.empty()) << "no device, no box: no outputs read";
  ASSERT_EQ(a.bay.AES50.size(), 1u);
  // With no box planned, the port's own 48 channels are the room in both directions.
  EXPECT_EQ(a.bay.AES50[0].InCap, 48);
  EXPECT_EQ(a.bay.AES50[0].OutCap, 48);
  EXPECT_EQ(a.bay.AES50[0].InUsed, 1);
  EXPECT_FALSE(a.bay.AES50[0].Planned);
  EXPECT_EQ(a.chain.Loose, Words{"A.3"});
  EXPECT_EQ(a.bay.Warnings, Words{"The band file puts 1 input on AES50 A (Vox), but nothing's on AES50 A: plug in the "
                                  "stage box, or assign the inputs again."});

  PatchBay stereo;
  // The warning counts sockets but lists names: one stereo source is 2 inputs and appears as a
  // single "Keys".
  recordInput(stereo, "Ana", "", {}, "Keys", 0, "keyboard", "A.3-4", false, false);
  EXPECT_EQ(Annotate(stereo, AES50Chain{.Port = "A"}).bay.Warnings,
            Words{"The band file puts 2 inputs on AES50 A (Keys), but nothing's on AES50 A: plug in the stage box, or "
                  "assign the inputs again."});

  // A missing box carries nothing: its inputs are loose, and it adds no room.
  auto m = Annotate(bay, AES50Chain{.Port = "A", .Boxes = {PatchBox("A1", "SD16", "missing", 1, 16, 1, 8)}});
  // Once a box is planned, room is the sum of the connected ones. The single box here is missing,
  // so it is 0 and not 48.
  EXPECT_EQ(m.bay.AES50[0].InCap, 0);
  EXPECT_TRUE(m.chain.Boxes[0].Inputs.empty());
  EXPECT_EQ(m.bay.Warnings, Words{"The band file puts Vox on AES50 A channels no box carries: assign the inputs again, "
                                  "or add the box."});
  EXPECT_EQ(m.bay.AES50[0].Planned->Name, "A1");

  PatchBay none = bay;
  // With NoBand set the inputs came from the console, so the wording names the console's patch
  // instead of the band file.
  none.NoBand = true;
  EXPECT_EQ(Annotate(none, AES50Chain{.Port = "A"}).bay.Warnings,
            Words{"Nothing is connected to AES50 A, but the console patches Vox to its inputs: plug in the stage box "
                  "when it's there."});
  EXPECT_EQ(Annotate(none, m.chain).bay.Warnings.back(),
            "The console patches Vox to AES50 A inputs no box carries.");
}

TEST(PatchPorts, BoxesSocketsMonitorAndOutputChecks) {
  assistant::Values v;
  // Routes outputs 1–24 and 40–48 and leaves 25–39 off. That is 24 + 9 = 33, the OutUsed expected
  // below.
  for (int n = 1; n <= 48; ++n) {
    v.Set("/io/out/A/" + std::to_string(n) + "/grp", string(n <= 24 || n >= 40 ? "BUS" : "OFF"));
    v.Set("/io/out/A/" + std::to_string(n) + "/in", 1.0);
  }
  PatchBay bay;
  recordInput(bay, "Ana", "red", {}, "Vox", 1, "vocal-mic", "A.3", true, false);
  recordInput(bay, "Ana", "red", {}, "Gtr", 2, "di", "A.20", false, false);
  AES50Chain chain{.Port = "A",
                   .Device = "SD16,S16",
                   .Boxes = {PatchBox("A1", "SD16", "on", 1, 16, 1, 8), PatchBox("A2", "S16", "on", 17, 32, 1, 8),
                             PatchBox("A3", "DL16", "on", 33, 48, 9, 24)}};
  // A3's output range 9–24 spans 16 channels while the box has 8 sockets, which is what triggers
  // the note about too many outputs.
  chain.Boxes[2].Outs = 8;
  auto a = Annotate(bay, chain, v);
  EXPECT_EQ(a.bay.AES50[0].InCap, 48);
  // Output room follows the ranges, 8 + 8 + 16 = 32: the bank shared by A1 and A2 counts twice,
  // and A3 counts by its range rather than its 8 sockets.
  EXPECT_EQ(a.bay.AES50[0].OutCap, 32);
  EXPECT_EQ(a.bay.AES50[0].OutUsed, 33);
  ASSERT_EQ(a.chain.Boxes[0].Inputs.size(), 1u);
  // Socket is the place on the box and Port the place on the AES50 line. Vox on A.3 is socket 3,
  // since A1 starts at 1.
  EXPECT_EQ(a.chain.Boxes[0].Inputs[0], (WireSocket{.Socket = 3,
                                                    .Port = "A.3",
                                                    .Label = "VOX",
                                                    .Input = "Vox",
                                                    .Who = "Ana",
                                                    .Color = "red",
                                                    .Channel = 1,
                                                    .Phantom = true,
                                                    .Detail = "vocal mic → channel 1, 48V"}));
  // Gtr on A.20 lands on A2, which starts at 17: 20 - 17 + 1 = 4.
  EXPECT_EQ(a.chain.Boxes[1].Inputs[0].Socket, 4);
  EXPECT_EQ(a.chain.Boxes[2].Outputs.size(), 16u);
  // Two boxes sending the same outputs can be intended, so it goes to Info. Notes, unlike Info,
  // are also copied into the bay's warnings.
  EXPECT_EQ(a.chain.Info, Words{"A1 and A2 both send outputs 1–8."});
  EXPECT_EQ(a.chain.Notes, Words{"A3: 16 outputs are routed to it, and a DL16 has 8."});
  EXPECT_EQ(a.bay.Warnings, a.chain.Notes);
  ASSERT_TRUE(a.chain.Monitor);
  EXPECT_EQ(a.chain.Monitor->First, 33);
  EXPECT_EQ(a.chain.Monitor->Boxes, (Words{"A1", "A2", "A3"}));
  // The monitor feed starts at channel 33, and of its channels 40–48 are routed, which gives 9.
  // The first of them is 40 - 33 + 1 = 8 on the feed.
  ASSERT_EQ(a.chain.Monitor->Channels.size(), 9u);
  EXPECT_EQ(a.chain.Monitor->Channels.front().Socket, 8);
  EXPECT_EQ(a.chain.Monitor->Channels.front().Port, "A.40");
}

TEST(PatchPorts, KeptBoxes) {
  AES50Chain chain{.Port = "B",
                   .Boxes = {PatchBox("B1", "SD8", "on", 1, 8, 1, 8), PatchBox("B2", "S16", "missing", 9, 24, 9, 16)},
                   .Notes = {"The console sees an SD8 on AES50 B.", "Something else."}};
  // PatchBox sets port A, so the boxes are moved to the chain's own port.
  for (auto& b : chain.Boxes) b.Port = "B";
  PatchBay bay;
  recordInput(bay, "Ana", "", {}, "Gtr", 0, "di", "B.10", false, false);
  // Kept boxes are named by port and label, as "B/B2".
  auto a = Annotate(bay, chain, {}, {"B/B2"});
  EXPECT_EQ(a.chain.Notes, Words{"Something else."});
  EXPECT_EQ(a.chain.Info, Words{"B2 (S16) is kept in your plan and not connected: plug it in and Tovanel offers to "
                                "put its routing back."});
  EXPECT_EQ(a.chain.Boxes[1].Words,
            "Not connected: kept in your plan. Plug it in and Tovanel offers to put its routing back.");
  // B.10 falls into B2's range 9–24, so it is not loose although B2 is unplugged. Room counts just
  // the connected B1, with 8.
  EXPECT_TRUE(a.chain.Loose.empty()) << "a kept box still carries its channels";
  EXPECT_EQ(a.bay.AES50[0].InCap, 8) << "but adds no room";

  // Kept boxes explain a mismatch only when nothing else differs.
  std::vector<AES50Chain> chains = {AES50Chain{.Port = "A", .Known = true},
                                    AES50Chain{.Port = "B", .Known = true, .Seen = {"SD8"}, .Boxes = chain.Boxes},
                                    AES50Chain{.Port = "C", .Known = true}};
  // Port B plans an SD8 and an S16 but sees one SD8, so it differs. Leaving out the kept B2 makes
  // plan and console agree, and without the kept set the difference stands.
  ASSERT_TRUE(boxMismatch(chains, "room"));
  EXPECT_FALSE(mismatchBesidesKept(chains, "room", {"B/B2"}));
  EXPECT_TRUE(mismatchBesidesKept(chains, "room", {}));
}

// ---- The console's own inputs ----

TEST(ConsoleInputs, WalksTheUsedStrips) {
  // Strips 1 and 2 have no physical socket (OFF, OSC), and strip 3 has a socket but no name. Strip
  // 4's socket is in stereo mode, so it takes LCL.3-4, and strip 5 on LCL.4 is dropped as already
  // covered. Strips 6 and 7 share A.5, and the first one wins.
  const assistant::Model m = assistant::Build(assistant::Values{
      {"/ch/1/name", string("Off")},   {"/ch/1/in/conn/grp", string("OFF")}, {"/ch/1/in/conn/in", 1.0},
      {"/ch/2/name", string("Osc")},   {"/ch/2/in/conn/grp", string("OSC")}, {"/ch/2/in/conn/in", 1.0},
      {"/ch/3/in/conn/grp", string("LCL")}, {"/ch/3/in/conn/in", 9.0},
      {"/ch/4/name", string("Keys")},  {"/ch/4/in/conn/grp", string("LCL")}, {"/ch/4/in/conn/in", 3.0},
      {"/io/in/LCL/3/mode", string("ST")}, {"/ch/4/col", 5.0},
      {"/ch/5/name", string("Keys R")}, {"/ch/5/in/conn/grp", string("LCL")}, {"/ch/5/in/conn/in", 4.0},
      {"/ch/6/name", string("Vox")},   {"/ch/6/in/conn/grp", string("A")},   {"/ch/6/in/conn/in", 5.0},
      {"/ch/7/name", string("Vox 2")}, {"/ch/7/in/conn/grp", string("A")},   {"/ch/7/in/conn/in", 5.0},
      {"/aux/2/name", string("Pad")},  {"/aux/2/in/conn/grp", string("AUX")}, {"/aux/2/in/conn/in", 2.0},
  });
  std::vector<ConsoleInput> got;
  consoleInputs(m, [&](const ConsoleInput& in) { got.push_back(in); });
  std::vector<string> sockets;
  for (const auto& in : got) sockets.push_back(in.Socket + " " + in.Name + " " + std::to_string(in.Channel));
  // Channels come before aux strips. An aux strip reports channel 0 and names itself in Detail
  // instead.
  EXPECT_EQ(sockets, (Words{"LCL.3-4 Keys 4", "A.5 Vox 6", "AUX.2 Pad 0"}));
  EXPECT_EQ(got[0].Color.Color, 5);
  EXPECT_EQ(got[2].Detail, "aux 2");
}

}  // namespace
}  // namespace tovanel::stage::patch
