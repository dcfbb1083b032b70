#pragma once
// The hookup sheet's "Cables and outputs" group: what no
// musician plugs in but the crew must get right before the line check:
// the AES50 cables along each chain of stage boxes, the boxes' OUT
// switches, the output sockets with what they feed, and the Ultranet runs
// to the personal mixers. All of it is read from the patch bay.
//
//   stage::patch::PlugNames names = stage::patch::plugNames(svc, &file);
//   for (const stage::soundcheck::HookupItem& it : stage::soundcheck::hookupGear(svc, names)) show(it.Label, it.Plug);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/stage/patch/plugs.h"
#include "internal/stage/soundcheck/hookup.h"

namespace tovanel::stage {
class Service;
namespace patch { struct PatchBay; }
namespace patch { struct PatchIO; }
}  // namespace tovanel::stage

namespace tovanel::stage::soundcheck {



// The gear items of a patch bay, in order: per AES50 chain its cables,
// OUT switches, box outputs and Ultranet run, then the console's own
// outputs (LCL.1, AUX.1, ... AUX.8). Boxes the console doesn't report are
// left out; outputs without a destination give no item.
std::vector<HookupItem> gearItems(const patch::PatchBay& bay, const patch::PlugNames& names);

// The "output" item of one output socket, its patch entry and its plug.
HookupItem gearOutput(std::string_view socket, const patch::PatchIO& io, const patch::PlugAt& plug);

// The hookup sheet's "Cables and outputs" items from the patch bay; none
// when the patch bay can't be had (hookupgear.h).
std::vector<HookupItem> hookupGear(const Service& svc, const patch::PlugNames& names);

}  // namespace tovanel::stage::soundcheck
