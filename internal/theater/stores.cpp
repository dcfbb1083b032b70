// The engine's table of theater stores, one per theater.json (the desk's
// pages and the stage manager's phone share its in-memory copy and its
// lock), let go once its file is gone; the show's readiness on one server,
// the cast from the band file in use, and the stage manager's link among
// the handoffs.

#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/band/cache.h"
#include "internal/handoff/store.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/errors.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/service.h"
#include "internal/theater/live.h"

namespace tovanel::theater {

namespace {

constexpr std::string_view kSceneLinks = "cues";

// The file whose folder is the data folder: the service plans', else the
// handoff links'; none without either.
const std::string* dataFile(const serviceplan::Store* services, const handoff::Store* handoffs) {
  if (services && !services->File.empty()) return &services->File;
  if (handoffs && !handoffs->File.empty()) return &handoffs->File;
  return nullptr;
}

// theater.json in the folder of that file; a file named without a folder
// lives in the working directory.
std::string theaterFile(const std::string& file) {
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (folder.empty()) folder = ".";
  return (folder / "theater.json").string();
}

}  // namespace

std::shared_ptr<Store> ShowStores::Of(const std::string& file, uint64_t* quiet) {
  if (quiet) *quiet = 0;
  base::MutexLock hold(mu_);
  // A folder of a show planned and deleted, or a theater.json removed by
  // hand: nothing the store holds can be kept any more.
  std::erase_if(stores_, [&](const auto& entry) { return entry.second->Gone(entry.first == file ? quiet : nullptr); });
  auto it = stores_.find(file);
  if (it != stores_.end()) return it->second;
  auto store = std::make_shared<Store>();
  store->File = file;
  stores_.emplace(file, store);
  return store;
}

std::shared_ptr<const Cast> ShowStores::castOf(const std::shared_ptr<const band::File>& file,
                                               const std::map<std::string, CastInfo>& info) {
  {
    base::MutexLock hold(cast_mu_);
    if (cast_ && cast_file_ == file && cast_info_ == info) return cast_;
  }
  // Built outside the lock; of two built at once, the later is kept.
  auto cast = std::make_shared<const Cast>(BuildCast(file.get(), info));
  base::MutexLock hold(cast_mu_);
  cast_file_ = file;
  cast_info_ = info;
  cast_ = cast;
  return cast;
}

Live::Live(Parts parts) : parts_(std::move(parts)) {}

std::shared_ptr<Store> Live::storeOf(uint64_t* quiet) const {
  if (!parts_.Stores) return nullptr;
  const std::string* from = dataFile(parts_.Services.get(), parts_.Handoffs.get());
  if (!from) return nullptr;
  std::shared_ptr<const std::string> file;
  {
    base::MutexLock hold(file_mu_);
    if (!file_ || file_from_ != *from) {
      file_from_ = *from;
      file_ = std::make_shared<const std::string>(theaterFile(*from));
    }
    file = file_;
  }
  return parts_.Stores->Of(*file, quiet);
}

base::Result<Live::Opened> Live::open() const {
  uint64_t quiet = 0;
  auto store = storeOf(&quiet);
  if (!store) return std::unexpected(ErrNoFolder);
  if (!parts_.Stage || !parts_.Stage->Assistant) return std::unexpected(ErrNoChanges);
  std::string key = parts_.Stage->File();
  if (key.empty()) return std::unexpected(ErrNoBand);
  return Opened{.Store = std::move(store), .Key = std::move(key), .Quiet = quiet};
}

base::Error Live::Ready() const {
  auto opened = open();
  return opened ? base::Error{} : opened.error();
}

base::Error Live::LinksReady() const {
  if (parts_.Handoffs && parts_.Stage && parts_.Stage->Assistant) return {};
  return ErrNoLinks;
}

bool Live::RackLocked() const { return parts_.Stage && parts_.Stage->RackLocked && parts_.Stage->RackLocked(); }

std::shared_ptr<const band::File> Live::bandShared() const {
  if (!parts_.Stage) return nullptr;
  return bandShared(parts_.Stage->File());
}

std::shared_ptr<const band::File> Live::bandShared(const std::string& key) const {
  if (!parts_.Stage || key.empty()) return nullptr;
  return parts_.Stage->BandCache->Shared(key).first;
}

std::shared_ptr<const Cast> Live::castOfFile(const std::shared_ptr<const band::File>& file,
                                             const std::map<std::string, CastInfo>& info) const {
  if (parts_.Stores) return parts_.Stores->castOf(file, info);
  return std::make_shared<const Cast>(BuildCast(file.get(), info));
}

Live::Casting Live::castShared(const std::map<std::string, CastInfo>& info) const {
  if (!parts_.Stage) return {.Cast = std::make_shared<const Cast>(), .Band = "", .Err = stage::ErrNoBandFile};
  // From memory while the file is unchanged, as the stage pages read it: a
  // scene step casts before its writes go out. A file with problems still
  // casts; one that doesn't load is read again for the editor's reason.
  if (auto file = bandShared()) return {.Cast = castOfFile(file, info), .Band = file->Band, .Err = {}};
  auto read = stage::roster::BandForEdit(*parts_.Stage);
  if (!read) return {.Cast = std::make_shared<const Cast>(), .Band = "", .Err = read.error()};
  return {.Cast = std::make_shared<const Cast>(BuildCast(&read->File, info)), .Band = read->File.Band, .Err = {}};
}

bool IsSceneLink(const handoff::Link& l) { return l.Kind == kSceneLinks && l.Grant.Scenes; }

std::optional<handoff::Link> Live::sceneLink() const {
  if (!parts_.Handoffs) return std::nullopt;
  // Go Live's stage manager link is of the same kind but steps no scene.
  for (const handoff::Link& l : parts_.Handoffs->Active(kSceneLinks)) {
    if (IsSceneLink(l)) return l;
  }
  return std::nullopt;
}

base::Result<handoff::Link> Live::HandTo(handoff::Link link) const {
  if (base::Error err = LinksReady()) return std::unexpected(err);
  // A link only for a show that can run.
  if (base::Error err = Ready()) return std::unexpected(err);
  link.Kind = std::string(kSceneLinks);
  link.Grant.Scenes = true;
  auto [made, err] = parts_.Handoffs->Create(std::move(link), "");
  if (err) return std::unexpected(err);
  return made;
}

}  // namespace tovanel::theater
