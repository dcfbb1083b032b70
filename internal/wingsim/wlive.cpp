// The recorder card in the console's card slots. This build carries no card
// behaviour: the card's leaves are plain parameters, nothing reacts to them
// and the clock moves nothing.

#include "internal/wingsim/desk.h"

namespace tovanel::wingsim {

void Desk::SetupCards() {}

void Desk::React(const std::string& /*path*/, std::vector<Outgoing>& /*out*/) {}

void Desk::Advance(base::Duration /*elapsed*/, std::vector<Outgoing>& /*out*/) {}

}  // namespace tovanel::wingsim
