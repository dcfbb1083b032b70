#pragma once
// The venue library's store, venues.json, and the one edit path every
// floorplan change goes through.
//
//   stage::floor::Venues venues;
//   venues.File = dataDir + "/venues.json";
//   auto [venue, err] = venues.EditFloorplan("", [](stage::floor::Floorplan& fp) {
//     return fp.SetRoomSize(20, 10);
//   });
//
// One lock (mu_) guards the list and is held for each whole operation,
// including the caller's function in EditFloorplan, which therefore must not
// call back into the store. Readers get copies; an edit puts a new plan in
// place, so a copy handed out earlier never changes under its holder.
//
// Operations that change the list answer the venue they changed together
// with the save's error: a failed save keeps the change in memory, and the
// next good save writes it. Refusals answer an empty venue.
//
// The file is read on first use and again whenever it was replaced on disk
// since it was last read or written (a restored setup bundle), so a change
// never writes an older list over a restored one.
//
// A delete arms the store's one purge timer (a thread it owns, on its
// clock), which empties expired trash 121 s later; the thread is stopped and
// joined when the store goes.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/stage/floor/photo.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/stores_internal.h"

namespace tovanel::stage::floor {

class Venues {
 public:
  std::string File;              // path of venues.json
  base::Clock* clock = nullptr;  // the store's time, its purge timer and photo times; the system clock when null
  // The pictures' decode turn (PrepareFloorplanImage), the stage service's
  // DecodeTurn as the start-up code hands it; none: decoded at once.
  std::shared_ptr<base::Turn> DecodeTurn;

  Venues();
  // Stops and joins the purge timer: a pending purge of a deleted floorplan
  // is left to the next listing, delete or restore.
  ~Venues();
  Venues(const Venues&) = delete;
  Venues& operator=(const Venues&) = delete;

  // ---- The venue pages (venues.cpp) ----

  // A copy of the whole document (its venues in order and the current id).
  base::Result<VenueList> List();
  // The venue of that name (any letter case) made current, else a new venue
  // added and made current. Names are trimmed and 1 to 80 characters.
  std::pair<Venue, base::Error> Add(std::string_view name, std::string_view notes);
  // Renames the current venue; other venues' names are not compared.
  std::pair<Venue, base::Error> Rename(std::string_view name);
  // Makes the venue with exactly that id current.
  std::pair<Venue, base::Error> Select(std::string_view id);
  // A copy of the current venue, or none when no venue is current or the
  // list cannot be read.
  std::optional<Venue> Current();
  // Appends a room tuning to the current venue, keeping the last 20.
  std::pair<Venue, base::Error> AddTuning(Tuning t);

  // Runs fn on a working copy of the venue's plan (id empty: the current
  // venue), syncs the gear, puts the copy in place and saves the list. When
  // fn fails nothing is kept and its error comes back unchanged. A failed
  // save returns the venue with the error: the list in memory keeps the
  // edit, and the next good save writes it.
  std::pair<Venue, base::Error> EditFloorplan(std::string_view id, const std::function<base::Error(Floorplan&)>& fn);

  // A copy of one venue (id empty: the current one); its plan only to read.
  base::Result<Venue> get(std::string_view id);

  // ---- The floorplan library (floorplan_library.cpp) ----

  // One row per live venue: the one in use first, then by lower-cased name.
  // Expired trash is purged (and saved) first.
  base::Result<std::vector<FloorplanRow>> Library();
  // A copy of the gig uses; empty when unreadable.
  std::map<std::string, GigUse> Uses();
  // The default floorplan's id when it is live, else "".
  std::string DefaultID();
  // A copy of the live venue with exactly that id.
  std::optional<Venue> Get(std::string_view id);
  // An empty floorplan; current when none is.
  std::pair<Venue, base::Error> Create(std::string_view name);
  // A name no live venue has (" 2", " 3"... added); name unchanged when the
  // list cannot be read.
  std::string UniqueName(std::string_view name);
  std::pair<Venue, base::Error> RenameVenue(std::string_view id, std::string_view name);
  // A copy of a floorplan with its photos; name empty: "<source> (copy)".
  std::pair<Venue, base::Error> Duplicate(std::string_view id, std::string_view name);

  // ---- Trash, gig uses and the default (floorplan_library.cpp) ----

  // Moves the floorplan into the trash (the one in use: ErrFloorplanInUse) with the gig uses that named it (the
  // gigs come back) and its default mark.
  base::Result<std::vector<Gig>> Delete(std::string_view id);
  // Puts a floorplan back from the trash within 120 s, with its uses and
  // default where nothing newer took their place.
  std::pair<Venue, base::Error> Restore(std::string_view id);
  // Drops trash entries 120 s old or older and removes their photos.
  void Purge();
  // Puts the floorplan in use, for the gig when gig is not empty, and
  // makes it the default when asked. The state is returned also when only
  // the save failed.
  std::pair<UseState, base::Error> Use(std::string_view id, std::string_view gig, std::string_view label,
                                       std::string_view date, bool make_default);
  base::Error UndoUse(const UseState& state);
  // id empty clears the default.
  base::Error SetDefault(std::string_view id);
  // Removes a floorplan for good, without the trash; the one in use or an
  // unknown id is left alone.
  base::Error Discard(std::string_view id);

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
  class Timer;

  base::Error load() REQUIRES(mu_);
  base::Error save() REQUIRES(mu_);
  base::Result<size_t> resolve(std::string_view id) const REQUIRES(mu_);
  base::Time now();
  std::optional<size_t> find(std::string_view id) const REQUIRES(mu_);
  bool nameTaken(std::string_view name, std::string_view except) const REQUIRES(mu_);
  std::string freeID(std::string_view name) const REQUIRES(mu_);
  std::string uniqueName(std::string_view name) const REQUIRES(mu_);
  bool purgeLocked() REQUIRES(mu_);
  void pruneUses() REQUIRES(mu_);
  bool pictureUsed(std::string_view file) const REQUIRES(mu_);
  void removePhotos(const Floorplan& fp) REQUIRES(mu_);
  void armPurge();
  std::pair<Venue, base::Error> savePicture(std::string_view id, const PreparedImage& img, bool squared)
      EXCLUDES(mu_);

  base::Mutex mu_;
  VenueList data_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
  // The version of the file last read or written: a file replaced since
  // (a restored setup) is read again before the next answer or change.
  FileVersion seen_ GUARDED_BY(mu_);
  // Last: stopped and joined first when the store goes.
  std::unique_ptr<Timer> timer_;
};

// The name rule of the floorplan library: white space collapsed and
// trimmed; "give it a name (up to 80 characters)" when empty or longer.
base::Result<std::string> cleanName(std::string_view name);

}  // namespace tovanel::stage::floor
