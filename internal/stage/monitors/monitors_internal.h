#pragma once
// What the two monitor planners of this folder share.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/band/file.h"
#include "internal/stage/monitors/monitors.h"

namespace tovanel::stage::monitors {

// The first word of a name (words are separated by white space); "" for a
// name of blanks.
std::string monitorFirstWord(std::string_view name);
// The lower-cased words that stand for this band's people: each
// musician's first word and the part of their monitor's mix name before
// the first point.
std::set<std::string> monitorBandWords(const band::File& file);
// Taking over a matrix another band left: its direct input off when on
// (with its line), then every channel 1 to 40 that carries none of the
// band's sources switched off in it.
std::vector<assistant::SetRequest> monitorCleanOut(const assistant::Values& values, const MixCtx& ctx,
                                                   std::string_view mix, std::vector<std::string>* lines);

}  // namespace tovanel::stage::monitors
