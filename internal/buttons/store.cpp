// buttons.json: read once when the core is built, rewritten whole on every
// edit through a temporary file and a rename.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/buttons/service.h"

namespace tovanel::buttons {

namespace {

base::Json ints(const std::vector<int>& v) {
  base::Json a = base::Json::array();
  for (int i : v) a.push_back(i);
  return a;
}

// Reads one entry for readMap. A member that is absent leaves the Binding's own default in place,
// which is what lets EncodeConfig leave out zeros and empty lists and still read back the same.
void readBinding(const base::Json& j, Binding& b) {
  if (!j.is_object()) throw base::JSONError(std::string("a binding must be an object, but is ") + j.type_name());
  base::ReadField(j, "action", b.Action);
  base::ReadField(j, "note", b.Note);
  base::ReadField(j, "mixes", b.Mixes);
  base::ReadField(j, "buses", b.Buses);
  base::ReadField(j, "fx", b.FX);
}

// Fills out from the object under key. An absent or null member leaves out as it was, and any
// other kind than an object throws. out[k] makes a default entry first and read then fills it, so
// a reader need only touch the fields it finds.
template <class T>
void readMap(const base::Json& j, std::string_view key, std::map<std::string, T>& out,
             const std::function<void(const base::Json&, T&)>& read) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_object()) {
    throw base::JSONError(std::string(key) + " must be an object, but is " + it->type_name());
  }
  for (const auto& [k, v] : it->items()) read(v, out[k]);
}

}  // namespace

// Members at zero or empty are left out, but "tempo" is written even with nothing in it, so an
// empty Config becomes an object holding just an empty "tempo". A field added here needs its twin
// in DecodeConfig, or the next save loses it.
base::Result<std::string> EncodeConfig(const Config& c) {
  base::Json j = base::Json::object();
  if (!c.Bindings.empty()) {
    base::Json b = base::Json::object();
    for (const auto& [slot, v] : c.Bindings) {
      base::Json o = base::Json::object();
      o["action"] = v.Action;
      if (v.Note != 0) o["note"] = v.Note;
      if (!v.Mixes.empty()) o["mixes"] = ints(v.Mixes);
      if (!v.Buses.empty()) o["buses"] = ints(v.Buses);
      if (v.FX != 0) o["fx"] = v.FX;
      b[slot] = std::move(o);
    }
    j["bindings"] = std::move(b);
  }
  base::Json t = base::Json::object();
  if (c.Tempo.BPM != 0) t["bpm"] = c.Tempo.BPM;
  if (c.Tempo.Main != 0) t["main"] = c.Tempo.Main;
  if (!c.Tempo.Effects.empty()) {
    base::Json e = base::Json::object();
    for (const auto& [slot, v] : c.Tempo.Effects) {
      base::Json o = base::Json::object();
      // Written even when false: an entry that says false overrides the model's default in
      // effectCfg, while no entry brings that default back.
      o["follow"] = v.Follow;
      if (!v.Note.empty()) o["note"] = v.Note;
      e[slot] = std::move(o);
    }
    t["effects"] = std::move(e);
  }
  j["tempo"] = std::move(t);
  if (!c.Learned.empty()) {
    base::Json l = base::Json::object();
    for (const auto& [k, v] : c.Learned) l[k] = v;
    j["learned"] = std::move(l);
  }
  return base::MarshalJSONIndent(j, "  ");
}

// Wrong kinds are thrown as JSONError inside the callback and come out as err, so a half-filled c
// is not returned. Members not named here are passed over without an error.
base::Result<Config> DecodeConfig(std::string_view text) {
  Config c;
  base::Error err = base::DecodeJSONWith(text, 0, [&](const base::Json& j) {
    if (!j.is_object()) throw base::JSONError(std::string("the settings must be an object, but are ") + j.type_name());
    readMap<Binding>(j, "bindings", c.Bindings, readBinding);
    if (auto it = j.find("tempo"); it != j.end() && !it->is_null()) {
      if (!it->is_object()) throw base::JSONError(std::string("tempo must be an object, but is ") + it->type_name());
      base::ReadField(*it, "bpm", c.Tempo.BPM);
      base::ReadField(*it, "main", c.Tempo.Main);
      readMap<EffectConfig>(*it, "effects", c.Tempo.Effects, [](const base::Json& v, EffectConfig& e) {
        if (!v.is_object()) throw base::JSONError(std::string("an effect must be an object, but is ") + v.type_name());
        base::ReadField(v, "follow", e.Follow);
        base::ReadField(v, "note", e.Note);
      });
    }
    readMap<std::string>(j, "learned", c.Learned, [](const base::Json& v, std::string& s) {
      if (!v.is_string()) throw base::JSONError(std::string("a learned action must be a text, but is ") + v.type_name());
      s = v.get<std::string>();
    });
  });
  if (err) return std::unexpected(err);
  return c;
}

// An empty path gives a store that lives in memory only, and a file that doesn't exist gives an
// empty one without creating it. Other read errors and bad JSON give no store at all, so a file
// that can't be read isn't replaced by defaults at the next edit.
base::Result<std::shared_ptr<Store>> OpenStore(const std::string& path) {
  auto store = std::make_shared<Store>(path);
  if (path.empty()) return store;
  auto bytes = base::ReadFile(path);
  if (!bytes) {
    if (base::IsNotExist(bytes.error())) return store;
    return std::unexpected(bytes.error());
  }
  auto cfg = DecodeConfig(*bytes);
  if (!cfg) return std::unexpected(cfg.error());
  base::MutexLock lock(store->mu_);
  store->cfg_ = std::move(*cfg);
  return store;
}

// Hands out a copy made under the lock, so a caller can go on reading it while an Edit runs.
Config Store::Get() const {
  base::MutexLock lock(mu_);
  return cfg_;
}

// Changes a copy, saves it, and only then makes it current. mu_ is held throughout, so edits
// follow one another and none is lost, and Get waits for the disk. change runs under that lock
// too: it should work on the Config it is given and not call back into the store.
base::Error Store::Edit(const std::function<void(Config&)>& change) {
  base::MutexLock lock(mu_);
  Config next = cfg_;
  change(next);
  if (!path_.empty()) {
    auto bytes = EncodeConfig(next);
    if (!bytes) return bytes.error();
    const std::string dir = std::filesystem::path(path_).parent_path().string();
    // A bare file name such as "buttons.json" has no parent part, and so no folder to make.
    if (!dir.empty()) {
      if (base::Error err = base::EnsureDir(dir, 0700)) return err;
    }
    if (base::Error err = base::WriteFileAtomic(path_, *bytes, 0600)) return err;
  }
  // Reached only once the file is written, or when there is no path: a failed save returns earlier
  // and leaves cfg_ as it was.
  cfg_ = std::move(next);
  return {};
}

}  // namespace tovanel::buttons
