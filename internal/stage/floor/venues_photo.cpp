// Floorplan photos on disk: one file per venue in the photo folder, named
// after the venue, and the photo as taken kept beside it while the plan is
// squared up. The names in venues.json come back from restored bundles and
// imported files too, so every name read from there is used only when it
// is a bare file name: otherwise "../../config.yaml" would be deleted,
// read or copied.

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <re2/re2.h>

#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patterns.h"

namespace tovanel::stage::floor {

namespace {

// A missing file is never worth failing for: the state on disk is what the
// plan is brought to.
void RemoveIn(const std::string& dir, const std::string& name) {
  if (!base::IsBareName(name)) return;
  ::unlink((dir + "/" + name).c_str());
}

base::Error NoPicture(std::string_view what, std::string_view id) {
  return base::ErrnoError(fmt::format("{} of venue {}", what, base::Quote(id)), ENOENT);
}

// "hall.jpg" keeps its photo as taken in "hall.original.jpg".
std::string KeptName(const std::string& image) {
  const size_t dot = image.rfind('.');
  if (dot == std::string::npos) return image + ".original";
  return image.substr(0, dot) + ".original" + image.substr(dot);
}

bool SameShape(int64_t w1, int64_t h1, int64_t w2, int64_t h2) {
  // Sizes read from venues.json can be anything: the products must not overflow.
  return static_cast<__int128>(w1) * h2 == static_cast<__int128>(h1) * w2;
}

// Prepares the picture before anything is locked or written; the caller's
// log gets the prepared picture without its bytes.
template <class Save>
std::tuple<Venue, PreparedImage, base::Error> PrepareAndSave(std::string_view picture, base::Turn* turn,
                                                             const Save& save) {
  auto prepared = PrepareFloorplanImage(picture, turn);
  if (!prepared) return {Venue{}, PreparedImage{}, prepared.error()};
  auto [venue, err] = save(*prepared);
  prepared->Data = std::string();
  return {std::move(venue), std::move(*prepared), err};
}

}  // namespace

std::string Venues::FloorplanDir() const {
  std::filesystem::path dir = std::filesystem::path(File).parent_path();
  return (dir.empty() ? std::filesystem::path("floorplans") : dir / "floorplans").string();
}

std::pair<Venue, base::Error> Venues::savePicture(std::string_view id, const PreparedImage& img, bool squared) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return {Venue{}, err};
  auto i = resolve(id);
  if (!i) return {Venue{}, i.error()};
  Venue& venue = data_.Venues[*i];
  if (!re2::RE2::FullMatch(venue.ID, Patterns().VenueIDPattern)) {
    return {Venue{}, base::Errorf("venue {} can't have a floorplan", base::Quote(venue.ID))};
  }
  const std::string dir = FloorplanDir();
  const std::string name = venue.ID + img.Ext;
  if (auto err = base::EnsureDir(dir, 0750)) return {Venue{}, err};
  if (auto err = base::WriteFileAtomic(dir + "/" + name, img.Data, 0640)) return {Venue{}, err};

  if (!venue.Floorplan) {
    venue.Floorplan.emplace();
    venue.Floorplan->Drops.emplace();
  }
  Floorplan& fp = *venue.Floorplan;
  if (!fp.Image.empty() && fp.Image != name) RemoveIn(dir, fp.Image);
  if (fp.Square && !squared) {
    if (fp.Square->Image != name) RemoveIn(dir, fp.Square->Image);
    fp.Square.reset();
  }
  if (fp.Width > 0 && !SameShape(fp.Width, fp.Height, img.Width, img.Height)) fp.Scale.reset();
  if (!fp.Dim && img.Photo) fp.Dim = FloorDim{.Color = "black", .Opacity = 0.4};
  fp.Image = name;
  fp.Type = img.Type;
  fp.Width = img.Width;
  fp.Height = img.Height;
  fp.Updated = base::ClockOr(clock).Now().Truncate(std::chrono::seconds(1));
  base::Error err = save();
  return {venue, err};
}

std::tuple<Venue, PreparedImage, base::Error> Venues::SetFloorplanPicture(std::string_view id,
                                                                          std::string_view picture) {
  return PrepareAndSave(picture, DecodeTurn.get(),
                        [&](const PreparedImage& img) { return savePicture(id, img, false); });
}

std::tuple<Venue, PreparedImage, base::Error> Venues::SetSquaredPicture(std::string_view id,
                                                                        std::string_view picture) {
  return PrepareAndSave(picture, DecodeTurn.get(),
                        [&](const PreparedImage& img) { return savePicture(id, img, true); });
}

std::pair<Venue, base::Error> Venues::RemoveFloorplanImage(std::string_view id) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return {Venue{}, err};
  auto i = resolve(id);
  if (!i) return {Venue{}, i.error()};
  Venue& venue = data_.Venues[*i];
  if (venue.Floorplan && !venue.Floorplan->Image.empty()) {
    Floorplan& fp = *venue.Floorplan;
    const std::string dir = FloorplanDir();
    RemoveIn(dir, fp.Image);
    fp.Image.clear();
    if (fp.Square) {
      RemoveIn(dir, fp.Square->Image);
      fp.Square.reset();
    }
  }
  base::Error err = save();
  return {venue, err};
}

base::Result<Venues::PictureFile> Venues::FloorplanImage(std::string_view id) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return std::unexpected(err);
  auto i = resolve(id);
  if (!i) return std::unexpected(i.error());
  const Venue& venue = data_.Venues[*i];
  if (!venue.Floorplan || !base::IsBareName(venue.Floorplan->Image)) {
    return std::unexpected(NoPicture("floorplan picture", venue.ID));
  }
  return PictureFile{.Path = FloorplanDir() + "/" + venue.Floorplan->Image, .Type = venue.Floorplan->Type};
}

base::Result<FloorSquare> Venues::KeepOriginal(std::string_view id, FloorSquare square) {
  const std::string dir = FloorplanDir();
  auto [venue, err] = EditFloorplan(id, [&](Floorplan& fp) -> base::Error {
    // Written so that NaN fails too: one NaN in venues.json would stop
    // every later save of the list.
    auto fits = [](double m) { return m >= 0.1 && m <= 500; };
    if (!fits(square.W) || !fits(square.D)) return base::NewError("the rectangle is between 10 cm and 500 m each way");
    for (Point& c : square.Corners) c = clampPoint(c);
    if (!fp.Square) {
      if (fp.Image.empty()) return base::NewError("add a photo first");
      if (!base::IsBareName(fp.Image)) return NoPicture("floorplan picture", id);
      auto bytes = base::ReadFile(dir + "/" + fp.Image);
      if (!bytes) return bytes.error();
      const std::string kept = KeptName(fp.Image);
      if (auto werr = base::WriteFileAtomic(dir + "/" + kept, *bytes, 0640)) return werr;
      square.Image = kept;
      square.Type = fp.Type;
      square.Width = fp.Width;
      square.Height = fp.Height;
    } else {
      square.Image = fp.Square->Image;
      square.Type = fp.Square->Type;
      square.Width = fp.Square->Width;
      square.Height = fp.Square->Height;
    }
    fp.Square = square;
    return {};
  });
  if (err) return std::unexpected(err);
  return square;
}

base::Result<Venues::PictureFile> Venues::OriginalImage(std::string_view id) {
  auto venue = get(id);
  if (!venue) return std::unexpected(venue.error());
  if (!venue->Floorplan || !venue->Floorplan->Square || !base::IsBareName(venue->Floorplan->Square->Image)) {
    return std::unexpected(NoPicture("original photo", venue->ID));
  }
  const FloorSquare& sq = *venue->Floorplan->Square;
  return PictureFile{.Path = FloorplanDir() + "/" + sq.Image, .Type = sq.Type};
}

}  // namespace tovanel::stage::floor
