// Simulated signal levels behind the meters. Not simulated in this build.

#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

void Sim::setupSignals() {}

}  // namespace tovanel::wingsim
