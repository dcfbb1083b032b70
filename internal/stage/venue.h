#pragma once
// Venues of the venue library ("venues.json": an object whose key `venues`
// holds the list).
//
// For now these records hold only the fields the setup bundle reads; the
// venue library grows them in this package (capacity, house system, the
// floorplan's drawing and the placements themselves) without renaming these.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovanel::stage {

// One band's placement on a floorplan. Its fields arrive with the floorplan
// editor; the bundle only asks whether a band has any entry.
struct Placement {};

struct Floorplan {
  // JSON `image`: the photo's file name in the data directory's "floorplans"
  // folder; empty when there is no photo.
  std::string Image{};
  // JSON `places`: band name to that band's placements.
  std::map<std::string, std::vector<Placement>> Places{};
};

struct Venue {
  // JSON `name`.
  std::string Name{};
  // JSON `floorplan`, absent when the venue has none.
  std::optional<stage::Floorplan> Floorplan{};
};

}  // namespace tovanel::stage
