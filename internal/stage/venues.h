#pragma once
// The venue library's store, venues.json, and the one edit path every
// floorplan change goes through.
//
//   stage::Venues venues;
//   venues.File = dataDir + "/venues.json";
//   auto [venue, err] = venues.EditFloorplan("", [](stage::Floorplan& fp) {
//     return fp.SetRoomSize(20, 10);
//   });
//
// One lock (mu_) guards the list and is held for each whole operation,
// including the caller's function in EditFloorplan, which therefore must not
// call back into the store. Readers get copies; an edit puts a new plan in
// place, so a copy handed out earlier never changes under its holder.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/stage/venue.h"

namespace tovanel::stage {

class Venues {
 public:
  std::string File;              // path of venues.json
  base::Clock* clock = nullptr;  // for the ids of boxes and gear; the system clock when null

  // A copy of the current venue, or none when no venue is current or the
  // list cannot be read.
  std::optional<Venue> Current();

  // Runs fn on a working copy of the venue's plan (id empty: the current
  // venue), syncs the gear, puts the copy in place and saves the list. When
  // fn fails nothing is kept and its error comes back unchanged. A failed
  // save returns the venue with the error: the list in memory keeps the
  // edit, and the next good save writes it.
  std::pair<Venue, base::Error> EditFloorplan(std::string_view id, const std::function<base::Error(Floorplan&)>& fn);

  // A copy of one venue (id empty: the current one); its plan only to read.
  base::Result<Venue> get(std::string_view id);

  // A copy of the whole list as loaded.
  base::Result<VenueList> List();

 private:
  base::Error load() REQUIRES(mu_);
  base::Error save() REQUIRES(mu_);
  base::Result<size_t> resolve(std::string_view id) const REQUIRES(mu_);

  base::Mutex mu_;
  VenueList data_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
};

}  // namespace tovanel::stage
