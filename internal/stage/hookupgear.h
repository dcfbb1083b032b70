#pragma once
// The hookup sheet's "Cables and outputs" group: what no
// musician plugs in but the crew must get right before the line check:
// the AES50 cables along each chain of stage boxes, the boxes' OUT
// switches, the output sockets with what they feed, and the Ultranet runs
// to the personal mixers. All of it is read from the patch bay.
//
//   stage::PlugNames names = svc.plugNames(&file);
//   for (const stage::HookupItem& it : svc.hookupGear(names)) show(it.Label, it.Plug);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/stage/hookup.h"
#include "internal/stage/plugs.h"

namespace tovanel::stage {

struct PatchBay;
struct PatchIO;

// The gear items of a patch bay, in order: per AES50 chain its cables,
// OUT switches, box outputs and Ultranet run, then the console's own
// outputs (LCL.1, AUX.1, ... AUX.8). Boxes the console doesn't report are
// left out; outputs without a destination give no item.
std::vector<HookupItem> gearItems(const PatchBay& bay, const PlugNames& names);

// The "output" item of one output socket, its patch entry and its plug.
HookupItem gearOutput(std::string_view socket, const PatchIO& io, const PlugAt& plug);

}  // namespace tovanel::stage
