#pragma once
// The lead vocal on the band's boost bus: the send switches that make one
// channel the only vocal there, for the Stage page's lead choice. A cue's
// lead with the other vocals ducked is PlanCue's (goplan.h).
//
//   auto changes = stage::goplan::LeadChanges(svc, "/ch/2");  // nothing is written
//   if (changes && !changes->empty()) svc.Apply(ctx, "make /ch/2 the lead vocal", *changes);

#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/error.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::goplan {


// The send switches that make the channel at path the only vocal on the
// boost bus: per vocal source of the band (musicians and their sources in
// file order) with a channel, its send to the bus on (1) for path's channel
// and off (0) for the others, where the console differs. Errors: "the band
// file has no boost bus (mix.boost)"; "no bus named <name> on the console".
base::Result<std::vector<assistant::SetRequest>> LeadChanges(const assistant::Model& model, const band::File& file,
                                                             std::string_view path);
// The same on the band file in use and the console now; refused in
// PlanReadiness's words while the console is still read or read again.
base::Result<std::vector<assistant::SetRequest>> LeadChanges(const Service& svc, std::string_view path);

}  // namespace tovanel::stage::goplan
