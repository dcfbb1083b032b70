// The engine's table of theater stores, one per theater.json (the desk's
// pages and the stage manager's phone share its in-memory copy and its
// lock), let go once its file is gone; the readiness checks, the cast from
// the band file in use, and the stage manager's link among the handoffs.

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

constexpr std::string_view kCues = "cues";

// The folder of the service plans' file, else of the handoff links'; a
// file named without a folder lives in the working directory.
std::optional<std::filesystem::path> dataFolder(const Context& c) {
  std::string file;
  if (c.Services && !c.Services->File.empty()) {
    file = c.Services->File;
  } else if (c.Handoffs && !c.Handoffs->File.empty()) {
    file = c.Handoffs->File;
  } else {
    return std::nullopt;
  }
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

std::shared_ptr<Store> ShowStores::Of(const std::string& file) {
  base::MutexLock hold(mu_);
  // A folder of a show planned and deleted, or a theater.json removed by
  // hand: nothing the store holds can be kept any more.
  std::erase_if(stores_, [](const auto& entry) { return entry.second->Gone(); });
  auto it = stores_.find(file);
  if (it != stores_.end()) return it->second;
  auto store = std::make_shared<Store>();
  store->File = file;
  stores_.emplace(file, store);
  return store;
}

std::shared_ptr<Store> StoreOf(const Context& c) {
  if (!c.Stores) return nullptr;
  auto folder = dataFolder(c);
  if (!folder) return nullptr;
  return c.Stores->Of((*folder / "theater.json").string());
}

base::Result<Ready> ShowReady(const Context& c) {
  auto store = StoreOf(c);
  if (!store) return std::unexpected(ErrNoFolder);
  if (!c.Stage || !c.Stage->Assistant) return std::unexpected(ErrNoChanges);
  std::string key = c.Stage->File();
  if (key.empty()) return std::unexpected(ErrNoBand);
  return Ready{.Store = std::move(store), .Key = std::move(key)};
}

base::Error LinksReady(const Context& c) {
  if (c.Handoffs && c.Stage && c.Stage->Assistant) return {};
  return ErrNoLinks;
}

std::shared_ptr<const Cast> ShowStores::CastOf(const std::shared_ptr<const band::File>& file,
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

std::shared_ptr<const band::File> BandShared(const Context& c) {
  if (!c.Stage) return nullptr;
  const std::string path = c.Stage->File();
  if (path.empty()) return nullptr;
  return c.Stage->BandCache->Shared(path).first;
}

std::shared_ptr<const Cast> CastOfFile(const Context& c, const std::shared_ptr<const band::File>& file,
                                       const std::map<std::string, CastInfo>& info) {
  if (c.Stores) return c.Stores->CastOf(file, info);
  return std::make_shared<const Cast>(BuildCast(file.get(), info));
}

SharedCast CastShared(const Context& c, const std::map<std::string, CastInfo>& info) {
  if (!c.Stage) return {.Cast = std::make_shared<const Cast>(), .Band = "", .Err = stage::ErrNoBandFile};
  // From memory while the file is unchanged, as the stage pages read it: a
  // scene step casts before its writes go out. A file with problems still
  // casts; one that doesn't load is read again for the editor's reason.
  if (auto file = BandShared(c)) return {.Cast = CastOfFile(c, file, info), .Band = file->Band, .Err = {}};
  auto read = stage::BandForEdit(*c.Stage);
  if (!read) return {.Cast = std::make_shared<const Cast>(), .Band = "", .Err = read.error()};
  return {.Cast = std::make_shared<const Cast>(BuildCast(&read->File, info)), .Band = read->File.Band, .Err = {}};
}

CastOf CastFor(const Context& c, const Show& show) {
  SharedCast shared = CastShared(c, show.Cast);
  return {.Cast = *shared.Cast, .Band = std::move(shared.Band), .Err = std::move(shared.Err)};
}

bool IsSceneLink(const handoff::Link& l) { return l.Kind == kCues && l.Grant.Scenes; }

std::optional<handoff::Link> SceneLinkOf(const Context& c) {
  if (!c.Handoffs) return std::nullopt;
  // Go Live's stage manager link is of the same kind but steps no scene.
  for (const handoff::Link& l : c.Handoffs->Active(kCues)) {
    if (IsSceneLink(l)) return l;
  }
  return std::nullopt;
}

}  // namespace tovanel::theater
