#pragma once
// The current venue's floorplan as the stage service hands it out and
// changes it: the plan ready for use, which console's own inputs count, the
// console's place, the gear list and the rooms on the plan.
//
// FloorplanService holds what these operations need of the stage service,
// under the stage service's own field names (Venues, Assistant, Console,
// Units); the stage service makes one from its fields:
//
//   stage::FloorplanService fs{.Venues = &venues, .Assistant = &assistant,
//                              .Console = consoleStatus, .Units = units};
//   auto [plan, moved, err] = fs.SetFloorItems(items, links);
//
// Console reads (the connected console, the rooms) happen before the venue
// list's lock is taken; every change is one edit of Venues::EditFloorplan.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/venue.h"

namespace tovanel::assistant {
struct Service;
struct Model;
struct Strip;
}  // namespace tovanel::assistant

namespace tovanel::stage {

class Service;

class Venues;

// One output row a room's mix feeds.
struct RoomOut {
  std::string Socket{};
};

// One room of the console: a mix that drives a room's speakers.
struct Room {
  std::string Path{};  // the mix's console path: the room's key
  int Num = 0;
  std::string Name{};
  bool Muted = false;
  std::vector<RoomOut> Outs{};
};

struct RoomsView {
  std::vector<Room> Rooms{};
};

// A room to place, move or take off the plan.
struct RoomPlaceRequest {
  std::string Mix{};                             // `mix`
  std::optional<Point> At{};                     // `at`: absent leaves the marker
  std::optional<std::vector<Point>> Speakers{};  // `speakers`: absent leaves them, [] clears
  bool Remove = false;                           // `remove`
};

// A console room as the floorplan pages list it.
struct FloorRoom : RoomPlace {
  int Num = 0;                      // `num`
  bool Muted = false;               // `muted`
  std::vector<std::string> Outs{};  // `outs`, [] when none
};

inline constexpr std::string_view kNoVenueList = "the floorplan needs the venue list (assistant.journal)";

struct FloorplanService {
  stage::Venues* Venues = nullptr;                                 // absent: no venue list
  const assistant::Service* Assistant = nullptr;                   // its Cache may be absent
  std::function<std::pair<std::string, std::string>()> Console{};  // name and hardware word; optional
  std::function<std::string()> Units{};                            // "m" or "ft"; optional

  // The model whose own inputs count, the console's name, and whether they
  // come from the connected console.
  std::tuple<ConsoleModel, std::string, bool> consoleIn(const Floorplan* fp) const;

  base::Result<ConsolePoint> PlaceConsole(ConsolePoint c) const;
  base::Error RemoveConsole() const;

  // The current venue (none when none is current) and its plan ready for use.
  std::tuple<std::optional<Venue>, Floorplan, base::Error> currentFloorplan() const;
  // A copy of the venue and a prepared copy of its plan; nothing is stored.
  std::pair<Venue, Floorplan> floorplanOf(const Venue& v) const;

  // The stored plan after the save, whether a box or the console moved.
  std::tuple<Floorplan, bool, base::Error> SetFloorItems(std::vector<FloorItem> items,
                                                         const std::map<std::string, std::string>& links) const;

  std::vector<FloorRoom> floorRooms(const Floorplan* fp) const;

  // The console's rooms. Placing one on the plan (PlaceRoom) asks what a
  // mix is for, which the mixes folder above this one knows: mixes.h.
  base::Result<RoomsView> Rooms() const;
};

// A room's name: the console's name for the mix, a main's own name, else
// "Mix %d".
std::string roomName(const assistant::Strip& s);

// The floorplan operations over the stage service's venue list, change
// service, console and units.
FloorplanService Floorplans(const Service& svc);

}  // namespace tovanel::stage
