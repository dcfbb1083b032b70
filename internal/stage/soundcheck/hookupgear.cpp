/*
 * Turns a patch bay into the checklist items that no musician plugs in. hookupGear gets the bay
 * and hands it to gearItems, which walks each AES50 chain from the console outwards and then the
 * console's own output sockets; gearOutput builds the output item for both. The boxes must be
 * taken in chain order, since each cable starts at the box before. Nothing is kept between calls:
 * ids are built from labels, ports and sockets, so an unchanged bay gives the same ids and ticks
 * stored under them still match.
 */
#include "internal/stage/soundcheck/hookupgear.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/stage/patch/patchbay.h"
#include "internal/stage/service.h"

namespace tovanel::stage::soundcheck {

namespace {

// Where a box's OUT switch sits, by model; "" for a model with no place named.
std::string SwitchPlace(std::string_view model) {
  // Upper-cased first, so a model written s16 is found as well.
  const std::string m = base::ToUpperUnicode(model);
  if (m == "SD16" || m == "SD8") return "side";
  if (m == "S16") return "front";
  return "";
}

}  // namespace

HookupItem gearOutput(std::string_view socket, const patch::PatchIO& io, const patch::PlugAt& plug) {
  // The destination's text decides the cable: "Ana's in-ears" gets the transmitter wording, "Wedge
  // 2" the plain XLR.
  const bool inEars = base::ToLowerUnicode(io.Dest).find("in-ears") != std::string::npos;
  return HookupItem{.ID = "out:" + std::string(socket),
                    .Kind = "output",
                    .Who = io.Who,
                    .Name = io.Dest,
                    .What = "carries " + io.Detail,
                    .Cable = inEars ? "XLR cable to the in-ear transmitter" : "XLR cable",
                    .Port = std::string(socket),
                    .Plug = plug.Words,
                    .At = plug,
                    .Label = io.Dest};
}

std::vector<HookupItem> gearItems(const patch::PatchBay& bay, const patch::PlugNames& names) {
  // Used in the wording only; At.Box further down stays the fixed word console whatever the name
  // is.
  const std::string console = names.consoleName.empty() ? "WING" : names.consoleName;
  std::vector<HookupItem> out;
  for (const patch::AES50Chain& chain : bay.Chains) {
    const std::string port0 = chain.Port + ".0";
    // The last box that is really there. A missing box is skipped before it can become prev, so
    // with Stage L, Gone, Drums the cable to Drums starts at Stage L's B socket.
    const patch::ChainBox* prev = nullptr;
    for (const patch::ChainBox& box : chain.Boxes) {
      if (box.State == "missing") continue;
      const std::string from = prev ? patch::aesSocket(prev->Label, prev->Model, "B")
                                    : fmt::format("the {}'s AES50 {}", console, chain.Port);
      std::string words = "Cat5e shielded (STP) with etherCON, up to 100 m";
      // A length of 0 means none was given, and the text then stops at the limit.
      if (box.CableM > 0) words += fmt::format(" \u00b7 this run {} m", box.CableM);
      const std::string boxWords = patch::plugBoxWords(box.Label, box.Where);
      out.push_back(HookupItem{.ID = "cable:" + box.Label,
                               .Kind = "cable",
                               .Who = box.Label,
                               .Name = "AES50 " + box.Label,
                               .What = std::move(words),
                               .Cable = "one AES50 cable",
                               .Port = port0,
                               .Plug = from + " \u2192 " + patch::aesSocket(box.Label, box.Model, "A"),
                               .Label = "AES50 cable to " + boxWords});
      // A switch matters only on a box that has blocks to choose from and outputs in use. The
      // block's first output is part of the id, so a tick on switch:Drums:9 doesn't carry over
      // when the plan moves the box to another block.
      if (!box.OutBlocks.empty() && !box.Outputs.empty()) {
        const std::string place = SwitchPlace(box.Model);
        out.push_back(HookupItem{
            .ID = fmt::format("switch:{}:{}", box.Label, box.OutFirst),
            .Kind = "switch",
            .Who = box.Label,
            .Name = box.Label + " OUT",
            .What = "the console can't see this switch: if it's on another block, the wedges and in-ears get the "
                    "wrong mixes",
            .Port = port0,
            .Plug = fmt::format("so its OUT 1\u2013{} send AES50 {} outputs {}\u2013{}", box.Outs, chain.Port,
                                box.OutFirst, box.OutLast),
            .At = patch::PlugAt{.Box = box.Label, .Model = box.Model, .Switch = box.OutFirst},
            .Label = fmt::format("{}: set the OUT switch{} to {}\u2013{}", box.Label,
                                 place.empty() ? "" : " on its " + place, box.OutFirst, box.OutLast)});
      }
      for (const patch::WireSocket& s : box.Outputs) {
        // Port is the output's name on the console side and Socket the number printed on the box:
        // with the switch at 9, OUT 1 of the first box looks up A.9.
        auto it = bay.Outputs.find(s.Port);
        if (it == bay.Outputs.end() || it->second.Dest.empty()) continue;
        const patch::PlugAt plug{.Words = fmt::format("{} \u00b7 OUT {}", boxWords, s.Socket),
                          .Box = box.Label,
                          .Model = box.Model,
                          .Socket = s.Socket,
                          .Out = true};
        out.push_back(gearOutput(s.Port, it->second, plug));
      }
      // Points into chain.Boxes, which stays unchanged during the walk.
      prev = &box;
    }
    // Both lists must hold something: without channels there is nothing to carry, and front()
    // below needs at least one box.
    if (chain.Monitor && !chain.Monitor->Boxes.empty() && !chain.Monitor->Channels.empty()) {
      const patch::PersonalMonitor& pm = *chain.Monitor;
      out.push_back(HookupItem{
          .ID = "ultranet:" + chain.Port,
          .Kind = "ultranet",
          .Who = pm.Boxes.front(),
          .Name = "Ultranet " + chain.Port,
          .What = fmt::format("personal-mixer channels 1\u201316 are AES50 {} outputs {}\u2013{}", chain.Port, pm.First,
                              pm.Last),
          .Cable = "Cat5e with RJ45, up to 75 m",
          .Port = port0,
          .Plug = fmt::format("{}'s Ultranet socket \u2192 the personal mixers (or their hub)", pm.Boxes.front()),
          .Label = "Ultranet to the personal mixers"});
    }
  }
  // The number runs outside and the group inside, which gives LCL.1, AUX.1, LCL.2 and so on. An
  // entry such as LCL.9 is not looked up.
  for (int n = 1; n <= 8; ++n) {
    for (std::string_view group : {"LCL", "AUX"}) {
      const std::string socket = fmt::format("{}.{}", group, n);
      auto it = bay.Outputs.find(socket);
      if (it == bay.Outputs.end() || it->second.Dest.empty()) continue;
      const bool aux = group == "AUX";
      const patch::PlugAt plug{.Words = fmt::format("{} \u00b7 {} {}", console, aux ? "aux out" : "OUT", n),
                        .Box = "console",
                        .Model = console,
                        .Socket = n,
                        .Aux = aux,
                        .Out = true};
      out.push_back(gearOutput(socket, it->second, plug));
    }
  }
  return out;
}

std::vector<HookupItem> hookupGear(const Service& svc, const patch::PlugNames& names) {
  auto bay = patch::PatchBayOf(svc);
  // The error is dropped here, so a caller can't tell a bay that failed to load from one without
  // gear.
  if (!bay) return {};
  return gearItems(*bay, names);
}

}  // namespace tovanel::stage::soundcheck
