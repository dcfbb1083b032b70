// The recorder card in the console's card slots. This build carries no card
// behaviour: the card's leaves are plain parameters, nothing reacts to them
// and the clock moves nothing.

#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

void Sim::setupCards() {}

std::vector<outgoing> Sim::react(const std::string& /*path*/) { return {}; }

std::vector<outgoing> Sim::advanceCards(Clock::duration /*elapsed*/) { return {}; }

}  // namespace tovanel::wingsim
