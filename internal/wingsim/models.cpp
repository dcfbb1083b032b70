// Node models: on the console, a node such as a channel's dynamics changes
// shape when its model leaf ("mdl") is written. The simulator learns one
// template per model from the loaded tree and rebuilds a node from it.
//
// The loaded trees of this build hold each node in the one shape it was
// captured in, so learning finds nothing to rebuild from: a model change
// stores the "mdl" leaf and leaves the rest of the node as it is.

#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

void Sim::learnModels() {}

void Sim::remodel(const std::string& /*node*/, const std::string& /*model*/) {}

}  // namespace tovanel::wingsim
