#pragma once
// The current venue's floorplan as the stage service hands it out and
// changes it: the plan ready for use, which console's own inputs count, the
// console's place, the gear list and the rooms on the plan.
//
// FloorplanService holds what these operations need of the stage service,
// under the stage service's own field names (Venues, Assistant, Console,
// Units); the stage service makes one from its fields:
//
//   stage::floor::FloorplanService fs{.Venues = &venues, .Assistant = &assistant,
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
#include "internal/base/sync.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/venue.h"

namespace tovanel::assistant {
struct Service;
struct Model;
struct Strip;
}  // namespace tovanel::assistant

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::floor {


class Venues;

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

// Which of where and at a placing of the console gave; one not given keeps
// what is stored (an empty model or name always does), one given empty
// clears it.
struct ConsoleGiven {
  bool Where = true;
  bool At = true;
};

struct FloorplanService {
  floor::Venues* Venues = nullptr;                                 // absent: no venue list
  const assistant::Service* Assistant = nullptr;                   // its Cache may be absent
  std::function<std::pair<std::string, std::string>()> Console{};  // name and hardware word; optional
  std::function<std::string()> Units{};                            // "m" or "ft"; optional

  // The model whose own inputs count, the console's name, and whether they
  // come from the connected console.
  std::tuple<ConsoleModel, std::string, bool> consoleIn(const Floorplan* fp) const;

  base::Result<ConsolePoint> PlaceConsole(ConsolePoint c, ConsoleGiven given = {}) const;
  base::Error RemoveConsole() const;

  // The current venue (none when none is current) and its plan ready for use.
  std::tuple<std::optional<Venue>, Floorplan, base::Error> currentFloorplan() const;
  // A copy of the venue and a prepared copy of its plan; nothing is stored.
  std::pair<Venue, Floorplan> floorplanOf(const Venue& v) const;

  // The stored plan after the save, whether a box or the console moved.
  std::tuple<Floorplan, bool, base::Error> SetFloorItems(std::vector<FloorItem> items,
                                                         const std::map<std::string, std::string>& links) const;

  // The console's rooms, each with its place on fp when it has one.
  std::vector<FloorRoom> floorRooms(const Floorplan* fp) const;

  // The console's rooms as the rooms view lists them (rooms.h, a folder
  // above this one), without places; absent: the plan knows no rooms.
  std::function<std::vector<FloorRoom>()> ConsoleRooms{};
};

// Where the floorplan operations of a stage service read the console's
// rooms: set once by the rooms view's UseRoomsView (rooms/rooms.h).
class ConsoleRoomsHook {
 public:
  using Reader = std::function<std::vector<FloorRoom>(const Service&)>;
  void Set(Reader r) EXCLUDES(mu_);
  Reader Get() const EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  Reader read_ GUARDED_BY(mu_);
};

// The floorplan operations over the stage service's venue list, change
// service, console and units.
FloorplanService Floorplans(const Service& svc);

// The gear, cables and areas are each saved whole with the version the page
// read (Service::SaveListAt): a save read before another browser's is
// refused with this sentence, not written over it.
inline const base::Error ErrFloorplanStale =
    base::NewError("someone else changed this floorplan since you opened it: reload to see theirs");
// The versions of the current plan's "items", "areas" and "cables".
base::Json FloorListVersions(const Service& svc);
// SetFloorItems, SetCables and SetAreas of the current plan, each refused
// as stale when version is not its list's now.
std::tuple<Floorplan, bool, base::Error> SetFloorItemsAt(const Service& svc, std::vector<FloorItem> items,
                                                         const std::map<std::string, std::string>& links,
                                                         const std::optional<std::string>& version);
std::pair<Venue, base::Error> SetFloorCablesAt(const Service& svc, std::vector<FloorCable> cables,
                                               const std::optional<std::string>& version);
std::pair<Venue, base::Error> SetFloorAreasAt(const Service& svc, std::vector<FloorArea> areas,
                                              const std::optional<std::string>& version);

}  // namespace tovanel::stage::floor
