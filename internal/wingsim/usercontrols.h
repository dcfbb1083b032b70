#pragma once
// User-control slots: the buttons and knobs whose mode decides what they do.
// A slot takes the parameters of the mode written to it (with their
// records, defaults and describe lines), keeps its mode, name and "$fname",
// and shows what it does in "$fname".

#include <string>

#include "internal/wingsim/tree.h"

namespace tovanel::wingsim {

// A button ("bu", "bd") or knob ("enc") of a user-control page:
// "/$ctl/user/<page>/<n>/bu", or one level shallower.
bool IsUserSlot(const std::string& node);

// Gives slot the parameters of mode in place of its old ones (a mode without
// parameters leaves only the kept three).
void RemodelSlot(Tree& tree, const std::string& slot, const std::string& mode);

// The text "$fname" shows for a slot as it is set now ("MUTE 5",
// "FX1 PAR 7", "DCA 1 MUTE"; empty when OFF).
std::string SlotFunction(const Tree& tree, const std::string& slot);

}  // namespace tovanel::wingsim
