// Settings profiles: named copies of the whole configuration file and the
// macro library, one folder each in the profiles folder.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "internal/base/files.h"
#include "internal/base/record_json.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/settings/fileio.h"
#include "internal/settings/document.h"
#include "internal/settings/settings.h"

namespace tovanel::settings {

namespace {

using base::Json;
using detail::Join;

// The files of one profile folder. profile.json is what makes a folder a profile; macros.json is
// written only when the store has a macro library.
constexpr std::string_view kConfigFile = "proxy.yaml";
constexpr std::string_view kMacrosFile = "macros.json";
constexpr std::string_view kMetaFile = "profile.json";

// 1 to 64 of letters, digits, spaces, points, underscores and dashes,
// beginning with a letter or digit: a name can never leave the folder.
bool ValidName(std::string_view name) {
  // The size is in bytes, which equals the number of characters for a name that passes, since only
  // ASCII is let through below.
  if (name.empty() || name.size() > 64) return false;
  auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // This shuts out "." and "..", which the loop below would accept, as a point is allowed further
  // on.
  if (!alnum(name[0])) return false;
  for (char c : name) {
    if (!alnum(c) && c != ' ' && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

using base::Computed, base::Field, base::kOmitEmpty;

// The links, written flat into the record that holds them, each left out when empty.
template <class R>
constexpr auto kLinkFields = base::Fields(
    Computed<R>("backup", [](const R& r) { return r.Links.Backup; }, kOmitEmpty, ""),
    Computed<R>("backup_name", [](const R& r) { return r.Links.BackupName; }, kOmitEmpty, ""),
    Computed<R>("band", [](const R& r) { return r.Links.Band; }, kOmitEmpty, ""));

// active and differs are written even when they are false or 0, while note, macros and the links
// are left out when empty.
constexpr auto kInfoFields = std::tuple_cat(
    base::Fields(Field("name", &ProfileInfo::Name, ""), Field("note", &ProfileInfo::Note, kOmitEmpty, ""),
                 Field("saved", &ProfileInfo::Saved, ""), Field("active", &ProfileInfo::Active, ""),
                 Field("differs", &ProfileInfo::Differs, ""), Field("macros", &ProfileInfo::Macros, kOmitEmpty, "")),
    kLinkFields<ProfileInfo>);

// The number of macros in a library export, 0 when it does not read.
int CountMacros(const std::string& path) {
  auto bytes = base::ReadFile(path);
  // A profile saved without a macro library has no such file, so a failed read counts as no macros
  // and does not spoil the listing.
  if (!bytes) return 0;
  auto j = base::ParseJSON(*bytes);
  if (!j || !j->is_object()) return 0;
  auto it = j->find("macros");
  if (it == j->end() || !it->is_array()) return 0;
  return static_cast<int>(it->size());
}

// Readable by the owner only, because the copied configuration can hold passwords and keys.
base::Error WriteFile(const std::string& path, std::string_view bytes) { return base::WriteFileAtomic(path, bytes, 0600); }

}  // namespace

// The content of profile.json.
struct Store::Meta {
  // Kept for the record only: info reports the name it was asked for, which is the folder's, not
  // this one.
  std::string Name;
  std::string Note;
  base::Time Saved;
  ProfileLinks Links;

  // profile.json, as written.
  static constexpr auto Fields() {
    return std::tuple_cat(base::Fields(Field("name", &Meta::Name, ""), Field("note", &Meta::Note, kOmitEmpty, ""),
                                       Field("saved", &Meta::Saved, "")),
                          kLinkFields<Meta>);
  }
};

void to_json(Json& j, const ProfileInfo& p) { base::ToJSONWith(j, p, kInfoFields); }

// The info's fields stand at the top level, with settings and changes beside them.
void to_json(Json& j, const ProfileView& v) {
  to_json(j, v.Info);
  j["settings"] = v.Settings;
  // Set before the loop so that a profile without changes gives an empty list and not a missing
  // key.
  j["changes"] = Json::array();
  for (const auto& c : v.Changes) j["changes"].push_back(c);
}

namespace {

// A note is a line beside the setup's name on the page, not a document.
constexpr size_t kMaxNote = 500;

// Counts characters, not bytes: "é" takes two bytes in UTF-8 and counts as one. At least one byte
// is removed per step, so the loop ends on any input.
size_t NoteLength(std::string_view note) {
  size_t n = 0;
  for (std::string_view s = note; !s.empty(); ++n) s.remove_prefix(std::max<size_t>(1, base::DecodeRune(s).len));
  return n;
}

}  // namespace

// The methods here get a profile's folder through this check, so a name from outside is judged
// before it becomes part of a path. Whether the folder exists is not looked at.
base::Result<std::string> Store::profilePath(std::string_view name) const {
  if (!ValidName(name)) {
    return std::unexpected(base::Errorf(
        "profile name {}: use letters, digits, spaces, dot, dash and underscore (up to 64), starting with a letter or "
        "digit",
        base::Quote(name)));
  }
  return Join(profileDir(), name);
}

std::string Store::metaPath(const std::string& dir) { return Join(dir, kMetaFile); }

base::Result<Store::Meta> Store::meta(std::string_view name) const {
  auto dir = profilePath(name);
  if (!dir) return std::unexpected(dir.error());
  auto bytes = base::ReadFile(Join(*dir, kMetaFile));
  if (!bytes) {
    // A missing folder and a folder without profile.json give the same answer, and callers can
    // recognize it by ErrNoProfile. Other read errors are passed on as they are.
    if (base::IsNotExist(bytes.error())) return std::unexpected(base::WrapMessage("no profile named " + base::Quote(name), ErrNoProfile));
    return std::unexpected(bytes.error());
  }
  Meta m;
  base::Error err = base::DecodeJSONWith(*bytes, 0, [&](const Json& j) {
    if (!j.is_object()) throw base::JSONError("want a JSON object");
    base::ReadField(j, "name", m.Name);
    base::ReadField(j, "note", m.Note);
    base::ReadField(j, "saved", m.Saved);
    base::ReadField(j, "backup", m.Links.Backup);
    base::ReadField(j, "backup_name", m.Links.BackupName);
    base::ReadField(j, "band", m.Links.Band);
  });
  if (err) return std::unexpected(base::WrapMessage(fmt::format("profile {}: {}", name, err.Message()), err));
  return m;
}

base::Error Store::writeMeta(const std::string& dir, const Meta& m) const {
  Json j;
  base::ToJSON(j, m);
  auto text = base::MarshalJSONIndent(j, "  ");
  if (!text) return text.error();
  return WriteFile(Join(dir, kMetaFile), *text);
}

// Builds the summary from the record, the macro file and a comparison with the configuration now
// in place. It takes no lock itself, so methods that hold the lock can call it.
base::Result<ProfileInfo> Store::info(std::string_view name) const {
  auto m = meta(name);
  if (!m) return std::unexpected(m.error());
  // No check is needed: meta has already put the same name through profilePath.
  std::string dir = *profilePath(name);
  ProfileInfo p;
  p.Name = std::string(name);
  p.Note = m->Note;
  p.Saved = m->Saved;
  p.Links = m->Links;
  p.Macros = CountMacros(Join(dir, kMacrosFile));
  auto mine = readRaw(Join(dir, kConfigFile));
  auto current = readRaw(Path);
  // When either file does not read, Differs and Active keep their initial values, so the profile
  // is still listed.
  if (mine && current) {
    // The count follows Diff's idea of a change: a profile that differs only in the order of keys
    // or in empty values has 0 and is active.
    p.Differs = static_cast<int>(Diff(*current, *mine).size());
    p.Active = p.Differs == 0;
  }
  return p;
}

// Saves either the edited document or, when edited is null, the configuration file as it stands.
// The name and the note are checked before the lock is taken and before anything is written.
base::Result<ProfileInfo> Store::SaveProfile(std::string_view name, std::string_view note, const Doc* edited) const {
  auto dir = profilePath(name);
  if (!dir) return std::unexpected(dir.error());
  if (size_t n = NoteLength(note); n > kMaxNote) {
    return std::unexpected(
        base::Errorf("a saved setup's note is at most {} characters, and this one has {}: shorten it", kMaxNote, n));
  }
  // The lock belongs to the configuration's path and is shared with LinkProfile, ActivateProfile
  // and DeleteProfile, so none of them changes the profile while it is being written.
  base::MutexLock lock(Locks->For(Path));
  std::string bytes;
  if (edited != nullptr) {
    // A setup is kept, not put to use: what it would need of this computer
    // is tried when it is.
    auto checked = checkEdit(*edited, false);
    if (!checked) return std::unexpected(checked.error());
    bytes = std::move(*checked);
  } else {
    // The bytes are copied without being parsed, so comments and layout of the file are kept.
    auto current = base::ReadFile(Path);
    if (!current) return std::unexpected(current.error());
    bytes = std::move(*current);
  }
  if (base::Error err = base::EnsureDir(*dir, 0700)) return std::unexpected(err);
  // The configuration comes first, then the macros, and profile.json last. If a new profile fails
  // on the way, its folder has no record yet and is not listed.
  if (base::Error err = WriteFile(Join(*dir, kConfigFile), bytes)) return std::unexpected(err);
  if (Macros != nullptr) {
    auto lib = Macros->Export();
    if (!lib) return std::unexpected(base::WrapMessage("the macros: " + lib.error().Message(), lib.error()));
    if (base::Error err = WriteFile(Join(*dir, kMacrosFile), *lib)) return std::unexpected(err);
  }
  // The links start empty and are taken from the old record, which has to be read before writeMeta
  // replaces it.
  Meta m{std::string(name), std::string(note), now(), {}};
  if (auto old = meta(name)) m.Links = old->Links;  // saving again keeps the links
  if (base::Error err = writeMeta(*dir, m)) return std::unexpected(err);
  return info(name);
}

// Reads the record, changes it and writes it back under one lock, so a save in between is not
// lost. Note and saving time stay as they were.
base::Result<ProfileInfo> Store::LinkProfile(std::string_view name, const ProfileLinks& links) const {
  base::MutexLock lock(Locks->For(Path));
  auto m = meta(name);
  if (!m) return std::unexpected(m.error());
  // All links are replaced together: one left empty in links is cleared, not kept.
  m->Links = links;
  if (base::Error err = writeMeta(*profilePath(name), *m)) return std::unexpected(err);
  return info(name);
}

base::Result<std::vector<ProfileInfo>> Store::ListProfiles() const {
  std::vector<ProfileInfo> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(profileDir(), ec);
  if (ec) {
    // The folder is made by the first save, so its absence means no profiles yet and not an error.
    if (ec == std::errc::no_such_file_or_directory) return out;
    return std::unexpected(base::ErrnoError("open " + profileDir(), ec.value()));
  }
  for (const auto& entry : it) {
    std::error_code dec;
    // An entry whose kind can't be found out is passed over like a plain file, so it does not end
    // the listing.
    if (!entry.is_directory(dec)) continue;
    // Folders whose name breaks the rule, or without a record that reads,
    // are not profiles.
    if (auto p = info(entry.path().filename().string())) out.push_back(std::move(*p));
  }
  // Newest first; profiles saved at the same time keep the order in which the folder gave them.
  std::stable_sort(out.begin(), out.end(), [](const ProfileInfo& a, const ProfileInfo& b) { return a.Saved > b.Saved; });
  return out;
}

// Stricter than info: a configuration that does not read is an error here, because its settings
// are to be shown.
base::Result<ProfileView> Store::ReadProfile(std::string_view name) const {
  auto p = info(name);
  if (!p) return std::unexpected(p.error());
  auto mine = readRaw(Join(*profilePath(name), kConfigFile));
  if (!mine) return std::unexpected(mine.error());
  auto current = readRaw(Path);
  if (!current) return std::unexpected(current.error());
  // Diff gets the real documents, since two masked ones would hide that a key changed; it hides
  // the secrets in its own output.
  return ProfileView{std::move(*p), Mask(*mine), Diff(*current, *mine)};
}

// Whatever can be refused beforehand is checked before the first write: the configuration, its fit
// for this computer and the form of the macros. A profile refused there leaves the settings and
// macros in use as they were.
base::Result<std::string> Store::ActivateProfile(std::string_view name) const {
  base::MutexLock lock(Locks->For(Path));
  auto p = info(name);
  if (!p) return std::unexpected(p.error());
  std::string dir = *profilePath(name);
  auto bytes = base::ReadFile(Join(dir, kConfigFile));
  if (!bytes) return std::unexpected(bytes.error());
  // Parsed only to be checked; what is put in place further down are the file's own bytes.
  auto cfg = config::Parse(*bytes);
  if (!cfg) {
    return std::unexpected(base::WrapMessage(
        fmt::format("profile {} isn't a valid configuration: {}", name, cfg.error().Message()), cfg.error()));
  }
  // The restart that puts it to use needs its addresses and ports here.
  if (Here) {
    if (base::Error err = Here(*cfg)) {
      return std::unexpected(
          base::WrapMessage(fmt::format("profile {} can't be used on this computer: {}", name, err.Message()), err));
    }
  }
  std::optional<std::string> macros;
  if (Macros != nullptr) {
    // A profile without a macro file leaves the present macro library as it is.
    if (auto lib = base::ReadFile(Join(dir, kMacrosFile))) {
      auto j = base::ParseJSON(*lib);
      base::Error err;
      // Only the outer form is checked here. The import itself can still fail later, after the
      // settings have been written.
      if (!j) {
        err = j.error();
      } else if (!j->is_object()) {
        err = base::NewError("want a JSON object");
      }
      if (err) {
        return std::unexpected(
            base::WrapMessage(fmt::format("profile {}'s macros can't be read: {}", name, err.Message()), err));
      }
      macros = std::move(*lib);
    }
  }
  // The settings go first, and the macros are loaded only when this write has succeeded.
  auto saved = write(*bytes);
  if (!saved) return saved;
  if (macros) {
    if (base::Error err = Macros->Import(*macros)) {
      base::Error wrapped =
          base::WrapMessage("the settings are in place, but the macros weren't loaded: " + err.Message(), err);
      // The new settings stay in place although this is an error. The result of the write travels
      // along in AfterBackup, and ErrMacrosNotLoaded lets the caller tell this case from a
      // refusal.
      return std::unexpected(base::MakeError(AfterBackup{*saved, wrapped}, ErrMacrosNotLoaded));
    }
  }
  return saved;
}

base::Error Store::DeleteProfile(std::string_view name) const {
  base::MutexLock lock(Locks->For(Path));
  // remove_all reports no error for a missing folder, so this lookup is what gives ErrNoProfile.
  // It also keeps a folder without a readable record from being deleted.
  auto p = info(name);
  if (!p) return p.error();
  std::string dir = *profilePath(name);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return base::ErrnoError("remove " + dir, ec.value());
  return {};
}

}  // namespace tovanel::settings
