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
#include <tuple>
#include <utility>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/stage/photo.h"
#include "internal/stage/venue.h"

namespace tovanel::stage {

class Venues {
 public:
  std::string File;              // path of venues.json
  base::Clock* clock = nullptr;  // for the ids of boxes and gear and photo times; the system clock when null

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

  // ---- Floorplan photos (venues_photo.cpp) ----
  // A venue's photo is the file <id><ext> in FloorplanDir(); while the plan
  // is squared up, <id>.original<ext> beside it keeps the photo as taken.
  // Names read from venues.json are used only when they are bare file
  // names. Pictures are prepared (photo.h) before the lock is taken.

  // The photo folder: "floorplans" beside venues.json. Takes no lock.
  std::string FloorplanDir() const;

  // Where a photo is and its MIME type.
  struct PictureFile {
    std::string Path{};
    std::string Type{};
  };

  // Prepares the picture and stores it as the venue's photo. Answers the
  // venue as saved and the prepared picture without its Data (for the
  // caller's log). An ordinary upload ends a squared-up state, deleting the
  // kept photo; a squared upload keeps it.
  std::tuple<Venue, PreparedImage, base::Error> SetFloorplanPicture(std::string_view id, std::string_view picture);
  std::tuple<Venue, PreparedImage, base::Error> SetSquaredPicture(std::string_view id, std::string_view picture);
  // Deletes the photo and any kept photo; the plan keeps its frame (type
  // and size), scale and dim layer. The list is saved in every case.
  std::pair<Venue, base::Error> RemoveFloorplanImage(std::string_view id);
  // The photo to serve; a "does not exist" error (base::IsNotExist) when
  // there is none.
  base::Result<PictureFile> FloorplanImage(std::string_view id);
  // Records the squaring rectangle (corners, W, D; the rest is filled in)
  // and, at the first squaring, keeps a copy of the photo as taken.
  base::Result<FloorSquare> KeepOriginal(std::string_view id, FloorSquare square);
  // The kept photo as taken, or "does not exist".
  base::Result<PictureFile> OriginalImage(std::string_view id);

 private:
  base::Error load() REQUIRES(mu_);
  base::Error save() REQUIRES(mu_);
  base::Result<size_t> resolve(std::string_view id) const REQUIRES(mu_);
  std::pair<Venue, base::Error> savePicture(std::string_view id, const PreparedImage& img, bool squared)
      EXCLUDES(mu_);

  base::Mutex mu_;
  VenueList data_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
};

}  // namespace tovanel::stage
