#pragma once
// One venue of the venue library ("venues.json": an object whose key
// `venues` holds the list), with its floorplan.
//
// Members this engine does not read yet (a venue's tunings, the list's
// default, uses and trash) are kept as they were read, so a save writes them
// back unchanged.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/stage/floorplan.h"

namespace tovanel::stage {

struct Venue {
  std::string ID{};       // JSON `id`
  std::string Name{};     // JSON `name`
  std::string Notes{};    // JSON `notes`, omitted when empty
  std::string Created{};  // JSON `created`, omitted when empty
  // JSON `floorplan`, absent when the venue has none.
  std::optional<stage::Floorplan> Floorplan{};
  // Members kept as read: key → JSON text.
  std::map<std::string, std::string> Extra{};
};

// The whole of venues.json.
struct VenueList {
  std::string Current{};        // JSON `current`
  std::vector<Venue> Venues{};  // JSON `venues`
  std::map<std::string, std::string> Extra{};
};

void to_json(base::Json& j, const Venue& v);
void from_json(const base::Json& j, Venue& v);
void to_json(base::Json& j, const VenueList& v);
void from_json(const base::Json& j, VenueList& v);

}  // namespace tovanel::stage
