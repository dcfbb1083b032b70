// A release's defaults reaching an install whose file was changed since:
// the package ships its defaults as a file of its own and never the
// engine's file, so no upgrade stops at a question about it, and the
// install's maintainer script hands both to TakeDefaults.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/files.h"
#include "internal/settings/document.h"
#include "internal/settings/settings.h"

namespace tovanel::settings {

namespace {

using base::Json;

bool sameSetting(const Json* a, const Json* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

const Json* member(const Json* map, const std::string& key) {
  if (map == nullptr || !map->is_object()) return nullptr;
  auto it = map->find(key);
  return it == map->end() ? nullptr : &*it;
}

bool mapOrAbsent(const Json* v) { return v == nullptr || v->is_object(); }

// The merged setting, or none to leave it out. known: previous stands for
// the old defaults (else nothing is known of them).
std::optional<Json> mergeSetting(const Json* mine, const Json* previous, const Json* next, bool known) {
  auto value = [](const Json* v) { return v == nullptr ? std::nullopt : std::optional<Json>(*v); };
  if (known) {
    if (sameSetting(mine, previous)) return value(next);
    if (sameSetting(next, previous)) return value(mine);
  } else if (mine == nullptr) {
    return value(next);
  }
  // Both sides changed a map (the release perhaps into none): each of its
  // settings on its own.
  bool maps = mine != nullptr && mine->is_object() && mapOrAbsent(next) && mapOrAbsent(previous);
  if (!maps) return value(mine);
  Json out = Json::object();
  std::vector<std::string> keys;
  for (const Json* m : {mine, previous, next}) {
    if (m == nullptr) continue;
    for (auto it = m->begin(); it != m->end(); ++it) {
      if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) keys.push_back(it.key());
    }
  }
  for (const auto& k : keys) {
    if (auto v = mergeSetting(member(mine, k), member(previous, k), member(next, k), known)) out[k] = std::move(*v);
  }
  return out;
}

}  // namespace

Doc TakeDefaults(const Doc& mine, const Doc* previous, const Doc& next) {
  auto merged = mergeSetting(&mine, previous, &next, previous != nullptr);
  return merged && merged->is_object() ? *merged : Doc::object();
}

base::Result<bool> Store::TakeDefaults(std::string_view previous, std::string_view next) const {
  auto nextDoc = parseDoc(next);
  if (!nextDoc) return std::unexpected(nextDoc.error());
  std::optional<Doc> previousDoc;
  if (!previous.empty()) {
    auto p = parseDoc(previous);
    if (!p) return std::unexpected(p.error());
    previousDoc = std::move(*p);
  }
  auto lock = Locks->Lock(Path);
  auto bytes = base::ReadFile(Path);
  if (!bytes && !base::IsNotExist(bytes.error())) return std::unexpected(bytes.error());
  // The package's own file, never changed here: the new one as it stands.
  if (!bytes || (!previous.empty() && *bytes == previous)) {
    if (bytes && *bytes == next) return false;
    if (base::Error err = base::WriteFileAtomic(Path, next, 0640)) return std::unexpected(err);
    return true;
  }
  auto mine = parseDoc(*bytes);
  if (!mine) return std::unexpected(mine.error());
  Doc merged = settings::TakeDefaults(*mine, previousDoc ? &*previousDoc : nullptr, *nextDoc);
  if (merged == *mine) return false;
  auto out = check(merged, &*mine);
  if (!out) return std::unexpected(out.error());
  auto saved = write(*out);
  if (!saved) return std::unexpected(saved.error());
  return true;
}

}  // namespace tovanel::settings
