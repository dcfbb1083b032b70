// The common ground of the theater's routes: the one store per theater.json
// in the process (the desk's pages and the stage manager's phone share its
// in-memory copy and its lock), the readiness check, the cast from the band
// file in use and the answer to a failed store operation.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/handoff/store.h"
#include "internal/serviceplan/store.h"
#include "internal/showweb/theater/theater.h"
#include "internal/stage/errors.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/service.h"

namespace tovanel::showweb::theaterweb {

namespace {

base::Mutex& storesMu() {
  static base::Mutex mu;
  return mu;
}

// Only grows: an entry lives until the process ends.
std::map<std::string, std::shared_ptr<theater::Store>>& stores() REQUIRES(storesMu()) {
  static std::map<std::string, std::shared_ptr<theater::Store>> table;
  return table;
}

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

void to_json(base::Json& j, const CueChoice& v) { j = base::Json{{"id", v.ID}, {"name", v.Name}}; }

std::shared_ptr<theater::Store> StoreOf(const Context& c) {
  auto folder = dataFolder(c);
  if (!folder) return nullptr;
  const std::string path = (*folder / "theater.json").string();
  base::MutexLock hold(storesMu());
  auto& table = stores();
  auto it = table.find(path);
  if (it != table.end()) return it->second;
  auto store = std::make_shared<theater::Store>();
  store->File = path;
  table.emplace(path, store);
  return store;
}

std::optional<Ready> ReadyOr(const Context& c, httpd::ResponseWriter& w) {
  auto store = StoreOf(c);
  if (!store) {
    admin::WriteJSONStatus(
        w, 404, base::Json{{"error", "the show is kept next to the undo history: turn it on in Settings (assistant.journal)"}});
    return std::nullopt;
  }
  if (!c.Stage || !c.Stage->Assistant) {
    admin::WriteJSONStatus(w, 404, base::Json{{"error", "the show needs the state cache and the assistant (both on by default)"}});
    return std::nullopt;
  }
  std::string key = c.Stage->File();
  if (key.empty()) {
    admin::WriteJSONStatus(
        w, 409, base::Json{{"error", "choose the show's cast first: pick a setup on the Stage page"}, {"no_band", true}});
    return std::nullopt;
  }
  return Ready{.Store = std::move(store), .Key = std::move(key)};
}

CastOf CastFor(const Context& c, const theater::Show& show) {
  if (!c.Stage) return {.Cast = theater::BuildCast(nullptr, {}), .Band = "", .Err = stage::ErrNoBandFile};
  auto read = stage::BandForEdit(*c.Stage);
  if (!read) return {.Cast = theater::BuildCast(nullptr, {}), .Band = "", .Err = read.error()};
  return {.Cast = theater::BuildCast(&read->File, show.Cast), .Band = read->File.Band, .Err = {}};
}

void Fail(httpd::ResponseWriter& w, const base::Error& err, const base::Json& current) {
  if (base::Is(err, theater::ErrStale) || base::Is(err, theater::ErrMovedOn)) {
    admin::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"current", current}});
    return;
  }
  admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
}

}  // namespace tovanel::showweb::theaterweb
