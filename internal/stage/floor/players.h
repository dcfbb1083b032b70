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
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/refs.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::floor {


// The first musician of that name in any letter case, else the playback
// rig for "Playback" in any case when the band has one.
std::optional<band::Position> stagePosition(const band::File& file, std::string_view name);
band::Position* playerPosition(band::File& file, std::string_view name);

// The player's spot on the floorplan through the stage frame; none without
// a frame or a player of that name on the plot.
std::optional<Point> onStageAt(const band::File& file, const Floorplan& fp, std::string_view name);
// Whether the player stands at a direct place outside the plan's stage
// area: a plan without a stage area has no outside.
bool offStage(const band::File& file, const Floorplan& fp, std::string_view name);
// The player's direct place when it is off the stage area, else the spot
// from the plot, else the direct place, else none.
std::optional<Point> playerAt(const band::File& file, const Floorplan& fp, std::string_view name);
// Each input owner's spot, by owner name; owners without one are left out.
std::map<std::string, Point> playerSpots(const band::File& file, const Floorplan& fp, const std::vector<SrcRef>& refs);
// The stage plot's gear as floor items ("plot%d" by index); empty without
// a stage frame.
std::vector<FloorItem> plotGearOnPlan(const band::File& file, const Floorplan& fp);

// Which console socket a source is on, in words: "the WING, aux input 3",
// "the WING Rack, inputs 7 and 8".
std::string consoleWords(std::string_view console, std::string_view socket);

// Puts the player on the stage plot at a point picked on the floorplan,
// when the point lies in the stage area; false when it doesn't (or no
// point, no frame, nobody of that name).
base::Result<bool> placeOnStage(const Service& svc, const band::File& file, const Floorplan& fp, std::string_view name,
                                std::optional<Point> at);

// Moves the band's players placed directly on the current venue's
// floorplan onto the stage plot, once the plan has a stage area.
base::Error migratePlaces(const Service& svc);

// Marks one input of a player wireless (true), cabled (false) or back to
// its kind's default (none).
base::Error SetWireless(const Service& svc, std::string_view player, std::string_view input,
                        std::optional<bool> wireless);

// Places a player from the floorplan page: a point in the stage area moves
// them on the stage plot, any other point is their place on the room
// plan, and none takes that place away.
base::Error FloorPlace(const Service& svc, std::string_view player, std::optional<Point> at);

}  // namespace tovanel::stage::floor
