#pragma once
// Plain sentences for what changed between two versions of a shared plan:
// gear and people moved, added or taken off, walls, cables, the photo, the
// room's name, the stage's size, the playback position and the inputs.
// Pure: versions that don't read give no sentences, never an error.
//
//   auto said = planshare::Changes("floorplan", held.Data, fetched.Data);

#include <string>
#include <string_view>
#include <vector>

namespace tovanel::planshare {

// kind: "floorplan" or "stageplot"; older and newer: the data as uploaded,
// a JSON object whose "plan" holds the plan file and, for a stage plot,
// "inputs" the input list.
std::vector<std::string> Changes(std::string_view kind, std::string_view older, std::string_view newer);

}  // namespace tovanel::planshare
