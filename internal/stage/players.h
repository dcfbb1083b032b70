#pragma once
// Players' places on the floorplan: the stage plot keeps them once the plan
// has a stage area and the floorplan shows them through the stage frame;
// before that, or for names the band file does not know, a player stands
// on the floorplan directly (its `places`).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/stage/floorplan.h"
#include "internal/stage/refs.h"

namespace tovanel::stage {

// The first musician of that name in any letter case, else the playback
// rig for "Playback" in any case when the band has one.
std::optional<band::Position> stagePosition(const band::File& file, std::string_view name);
band::Position* playerPosition(band::File& file, std::string_view name);

// The player's spot on the floorplan through the stage frame; none without
// a frame or a player of that name on the plot.
std::optional<Point> onStageAt(const band::File& file, const Floorplan& fp, std::string_view name);
// The spot from the plot, else the player's direct place, else none.
std::optional<Point> playerAt(const band::File& file, const Floorplan& fp, std::string_view name);
// Each input owner's spot, by owner name; owners without one are left out.
std::map<std::string, Point> playerSpots(const band::File& file, const Floorplan& fp, const std::vector<SrcRef>& refs);
// The stage plot's gear as floor items ("plot%d" by index); empty without
// a stage frame.
std::vector<FloorItem> plotGearOnPlan(const band::File& file, const Floorplan& fp);

// Which console socket a source is on, in words: "the WING, aux input 3",
// "the WING Rack, inputs 7 and 8".
std::string consoleWords(std::string_view console, std::string_view socket);

}  // namespace tovanel::stage
