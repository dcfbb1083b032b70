// A release's defaults reaching an install whose file was changed since:
// the package ships its defaults as a file of its own and never the
// engine's file, so no upgrade stops at a question about it, and the
// install's maintainer script hands both to TakeDefaults. The file is a
// person's as much as the Settings page's: the settings that follow the
// new defaults are edited on their own lines (base/yamledit.h), never by
// writing the document anew, so the person's comments stay.

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/yaml.h"
#include "internal/base/yamledit.h"
#include "internal/config/config.h"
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

bool MayKeep(const base::FileOwner& owner) { return base::MayGiveOwner(owner); }

namespace {

using Step = base::YamlChange;

// The settings that differ from mine to next, in mine's order, then those
// next adds: a map both hold as a map key by key, anything else (a list
// too) whole; an empty value counts as none. These are the edits a
// hand-kept file takes line by line.
std::vector<Step> SettingSteps(const Doc& mine, const Doc& next) {
  base::YamlTarget how;
  how.unsaid = [](std::string_view, const Json& v) { return isEmpty(v); };
  how.wholeLists = true;
  return base::YamlChanges(mine, next, how);
}

// A step's path as the changes name it: keys only, as lists are whole.
std::vector<std::string> Keys(const base::YamlPath& path) {
  std::vector<std::string> out;
  for (const auto& s : path) out.push_back(s.key);
  return out;
}

std::string Joined(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& k : path) out += (out.empty() ? "" : ".") + k;
  return out;
}

// The settings a value stands for: a map's by their own paths, anything
// else (a list too) as one.
void Leaves(std::vector<std::string>& path, const Json& v, std::vector<std::pair<std::string, const Json*>>& out) {
  if (!v.is_object() || v.empty()) {
    out.emplace_back(Joined(path), &v);
    return;
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    path.push_back(it.key());
    Leaves(path, it.value(), out);
    path.pop_back();
  }
}

std::vector<std::pair<std::string, const Json*>> LeavesOf(const Step& s) {
  std::vector<std::pair<std::string, const Json*>> out;
  std::vector<std::string> path = Keys(s.path);
  const bool removed = s.kind == Step::Kind::kRemove;
  // A map the file holds as a value, or the other way round: one setting.
  if (!removed && s.before != nullptr) {
    out.emplace_back(Joined(path), s.value);
  } else {
    Leaves(path, removed ? *s.before : *s.value, out);
  }
  return out;
}

std::string ScalarWords(const Json& v) {
  if ((v.is_object() || v.is_array()) && !v.empty()) return "";
  auto text = base::EncodeYAML(v);
  if (!text) return "";
  if (!text->empty() && text->back() == '\n') text->pop_back();
  return *text;
}

void AddByHand(const Step& s, int line, const std::string& why, DefaultsTaken& out) {
  using Kind = DefaultsTaken::HandChange::Kind;
  const Kind kind = s.kind == Step::Kind::kRemove ? Kind::kRemove : s.before == nullptr ? Kind::kAdd : Kind::kSet;
  for (const auto& [name, v] : LeavesOf(s)) {
    out.ByHand.push_back({name, kind, kind == Kind::kRemove ? "" : ScalarWords(*v), line, why});
  }
}

constexpr std::string_view kOtherOwner = "belongs to another user or group, which the upgrade can't keep it as";

}  // namespace

base::Result<DefaultsTaken> Store::TakeDefaults(std::string_view previous, std::string_view next) const {
  auto nextDoc = parseDoc(next);
  if (!nextDoc) return std::unexpected(nextDoc.error());
  std::optional<Doc> previousDoc;
  if (!previous.empty()) {
    auto p = parseDoc(previous);
    if (!p) return std::unexpected(p.error());
    previousDoc = std::move(*p);
  }
  base::MutexLock lock(Locks->For(Path));
  DefaultsTaken out;
  auto bytes = base::ReadFile(Path);
  if (!bytes && !base::IsNotExist(bytes.error())) return std::unexpected(bytes.error());
  if (!bytes) {
    if (base::Error err = base::WriteFileAtomic(Path, next, 0640)) return std::unexpected(err);
    out.Changed = true;
    return out;
  }
  auto owner = base::OwnerOf(Path);
  if (!owner) return std::unexpected(owner.error());
  std::vector<Step> steps;

  // The package's own file, never changed here: the new one as it stands.
  if (!previous.empty() && *bytes == previous) {
    if (*bytes == next) return out;
    steps = SettingSteps(*previousDoc, *nextDoc);
    if (!MayKeep(*owner)) {
      for (const auto& s : steps) AddByHand(s, 0, std::string(kOtherOwner), out);
      return out;
    }
    if (base::Error err = base::ReplaceFileKeepingOwner(Path, next, *owner)) return std::unexpected(err);
    for (const auto& s : steps) {
      for (const auto& leaf : LeavesOf(s)) out.Followed.push_back(leaf.first);
    }
    out.Changed = true;
    return out;
  }

  // Changed here: only the lines of the settings that follow next.
  auto mine = parseDoc(*bytes);
  if (!mine) return std::unexpected(mine.error());
  Doc merged = settings::TakeDefaults(*mine, previousDoc ? &*previousDoc : nullptr, *nextDoc);
  steps = SettingSteps(*mine, merged);
  if (steps.empty()) return out;
  if (!MayKeep(*owner)) {
    for (const auto& s : steps) AddByHand(s, 0, std::string(kOtherOwner), out);
    return out;
  }
  // In the file's order, so that a line said for a setting left as it is
  // is its line in the file as written: the edits after it are below it.
  std::string text = *bytes;
  std::vector<const Step*> made;
  for (const auto& s : steps) {
    auto edited = s.kind != Step::Kind::kRemove ? base::YamlSetAt(text, s.path, *s.value, config::ConfigYaml().Shape())
                                                : base::YamlRemoveAt(text, s.path);
    if (edited) {
      text = std::move(*edited);
      made.push_back(&s);
      continue;
    }
    const auto* refused = base::As<base::YamlEditRefusal>(edited.error());
    if (refused == nullptr) return std::unexpected(edited.error());
    AddByHand(s, refused->line, refused->why, out);
  }
  if (made.empty()) return out;
  // Checked as the engine will load it, as a save is.
  auto cfg = config::Parse(text);
  if (!cfg) return std::unexpected(base::WrapMessage(ProblemWords(cfg.error()), cfg.error()));
  auto saved = backup();
  if (!saved) return std::unexpected(saved.error());
  if (base::Error err = base::ReplaceFileKeepingOwner(Path, text, *owner)) {
    if (saved->empty()) return std::unexpected(err);
    return std::unexpected(base::MakeError(AfterBackup{*saved, err}));
  }
  out.Changed = true;
  out.Backup = std::move(*saved);
  for (const Step* s : made) {
    for (const auto& leaf : LeavesOf(*s)) out.Followed.push_back(leaf.first);
  }
  return out;
}

}  // namespace tovanel::settings
