// The settings store: read, check, save and patch the configuration file,
// with a dated backup before every write.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/base/yamledit.h"
#include "internal/config/config.h"
#include "internal/settings/document.h"
#include "internal/settings/fileio.h"
#include "internal/settings/settings.h"

namespace tovanel::settings {

namespace detail {

std::string Join(std::string_view dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  if (dir.back() == '/') return std::string(dir) + std::string(name);
  return std::string(dir) + "/" + std::string(name);
}

std::string DirOf(std::string_view path) { return std::filesystem::path(path).parent_path().string(); }

}  // namespace detail

namespace {

using detail::Join;

// The base name without its extension: "config" for config.yaml.
std::string Stem(std::string_view path) {
  std::string base = std::filesystem::path(path).filename().string();
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

constexpr std::string_view kStampLayout = "20060102-150405.000";

// Whether name is one of stem's backups: stem, a point, a time stamp in the
// backup layout and ".yaml". Other files in the folder are never touched.
bool IsBackupOf(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + 1 + kStampLayout.size() + 5) return false;
  if (!name.starts_with(stem) || name[stem.size()] != '.' || !name.ends_with(".yaml")) return false;
  std::string_view stamp = name.substr(stem.size() + 1, kStampLayout.size());
  for (size_t i = 0; i < stamp.size(); ++i) {
    char want = kStampLayout[i];
    bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (want == '-' || want == '.') {
      if (stamp[i] != want) return false;
    } else if (!digit) {
      return false;
    }
  }
  return true;
}

// Writes bytes to path, which must not exist yet.
// Writes a backup under a name not yet taken, through the atomic writer, so
// a crash never leaves half a backup under a backup's name. EEXIST in err_no
// when the name is taken (the caller holds the file's lock: no one else
// makes backups of it meanwhile).
base::Error WriteNew(const std::string& path, std::string_view bytes, int& err_no) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    err_no = EEXIST;
    return base::ErrnoError("open " + path, EEXIST);
  }
  err_no = 0;
  return base::WriteFileAtomic(path, bytes, 0600);
}

// The text a save leaves in a file people also keep by hand: the file as
// it is with only the lines of the settings that differ from the checked
// document changed (base/yamledit.h), so comments, quoting and order stay;
// nullopt when no setting differs. A setting in flow style is edited
// inside its braces, on its lines: the person chose the style. An empty
// setting counts as none, as the configuration reads it, so the file's
// own empty ones stay and none is added; a new setting goes at the end of
// its group, after the person's. When a change can't be made on
// its own lines (an anchor, a value over several lines), the checked
// document whole, as nothing less says every change.
base::Result<std::optional<std::string>> HandKept(std::string_view current, std::string_view checked) {
  auto next = parseDoc(checked);
  if (!next || !parseDoc(current)) return std::optional<std::string>(std::string(checked));
  base::YamlTarget how;
  how.shape = config::ConfigYaml().Shape();
  how.unsaid = [](std::string_view, const base::Json& v) { return isEmpty(v); };
  how.keysAtEnd = true;
  auto edited = base::YamlEditTo(current, *next, how);
  if (!edited) {
    if (base::As<base::YamlEditRefusal>(edited.error()) == nullptr) return std::unexpected(edited.error());
    return std::optional<std::string>(std::string(checked));
  }
  if (*edited == current) return std::optional<std::string>();
  // The empty settings the file kept stay in it: read as the engine will.
  if (!config::Parse(*edited)) return std::optional<std::string>(std::string(checked));
  return std::optional<std::string>(std::move(*edited));
}

// Saves checked bytes over the file at path: a new file through fresh,
// an existing one as HandKept leaves it, keeping its owner, group and mode,
// after backup; nothing at all when no setting changes.
base::Result<Saved> Keep(const std::string& path, std::string_view bytes,
                         const std::function<base::Result<std::string>(std::string_view)>& fresh,
                         const std::function<base::Result<std::string>()>& backup) {
  auto current = base::ReadFile(path);
  if (!current && !base::IsNotExist(current.error())) return std::unexpected(current.error());
  if (!current) {
    auto made = fresh(bytes);
    if (!made) return std::unexpected(made.error());
    return Saved{true, std::move(*made)};
  }
  auto text = HandKept(*current, bytes);
  if (!text) return std::unexpected(text.error());
  if (!*text) return Saved{};
  auto owner = base::OwnerOf(path);
  if (!owner) return std::unexpected(owner.error());
  auto saved = backup();
  if (!saved) return std::unexpected(saved.error());
  base::Error err = base::ReplaceFileAsKept(path, **text, *owner);
  if (err) {
    if (saved->empty()) return std::unexpected(err);
    return std::unexpected(base::MakeError(AfterBackup{*saved, err}));
  }
  return Saved{true, std::move(*saved)};
}

// The backup's path of what a save did.
base::Result<std::string> BackupOf(base::Result<Saved> saved) {
  if (!saved) return std::unexpected(saved.error());
  return std::move(saved->Backup);
}

}  // namespace

base::Mutex& FileLocks::For(std::string_view path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  std::string key = ec ? std::string(path) : abs.lexically_normal().string();
  base::MutexLock lock(mu_);
  auto& slot = table_[key];
  if (!slot) slot = std::make_unique<base::Mutex>();
  return *slot;
}

base::Time Store::now() const { return base::ClockOr(clock).Now().Local(); }

std::string Store::backupDir() const { return Join(detail::DirOf(Path), "backups"); }

std::string Store::profileDir() const { return Profiles.empty() ? Join(detail::DirOf(Path), "profiles") : Profiles; }

base::Result<Doc> Store::readRaw(const std::string& path) {
  auto bytes = base::ReadFile(path);
  if (!bytes) return std::unexpected(bytes.error());
  return parseDoc(*bytes);
}

base::Result<Doc> Store::Read() const {
  auto doc = readRaw(Path);
  if (!doc) return doc;
  return Mask(*doc);
}

std::string Revision(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 6; ++i) out += {kHex[digest[i] >> 4], kHex[digest[i] & 0xF]};
  return out;
}

base::Result<Snapshot> Store::ReadAt() const {
  // One read for both, so the version is that of the document shown.
  auto bytes = base::ReadFile(Path);
  if (!bytes) return std::unexpected(bytes.error());
  auto doc = parseDoc(*bytes);
  if (!doc) return std::unexpected(doc.error());
  return Snapshot{Mask(*doc), Revision(*bytes)};
}

base::Result<std::string> Store::check(const Doc& edited, const Doc* stored, bool here) const {
  Doc doc = copyDoc(edited);
  if (base::Error err = unmask(doc, stored, *Gate)) return std::unexpected(err);
  auto bytes = Marshal(prune(doc));
  if (!bytes) return bytes;
  auto cfg = config::Parse(*bytes);
  if (!cfg) return std::unexpected(base::WrapMessage(ProblemWords(cfg.error()), cfg.error()));
  if (here && Here) {
    if (base::Error err = Here(*cfg)) return std::unexpected(err);
  }
  return bytes;
}

base::Result<std::string> Store::checkEdit(const Doc& edited, bool here) const {
  auto stored = readRaw(Path);
  if (!stored && !base::IsNotExist(stored.error())) return std::unexpected(stored.error());
  return check(edited, stored ? &*stored : nullptr, here);
}

base::Result<std::string> Store::Check(const Doc& edited) const { return checkEdit(edited, true); }

base::Result<Saved> Store::saveLocked(const Doc& edited) const {
  auto bytes = Check(edited);
  if (!bytes) return std::unexpected(bytes.error());
  return Keep(
      Path, *bytes, [this](std::string_view b) { return write(b); }, [this] { return backup(); });
}

base::Result<std::string> Store::Save(const Doc& edited) const {
  base::MutexLock lock(Locks->For(Path));
  return BackupOf(saveLocked(edited));
}

base::Result<bool> Store::WouldWrite(const Doc& edited) const {
  auto bytes = Check(edited);
  if (!bytes) return std::unexpected(bytes.error());
  auto current = base::ReadFile(Path);
  if (!current) {
    if (base::IsNotExist(current.error())) return true;
    return std::unexpected(current.error());
  }
  auto text = HandKept(*current, *bytes);
  if (!text) return std::unexpected(text.error());
  return text->has_value();
}

base::Result<Saved> Store::SaveAt(const Doc& edited, std::string_view rev) const {
  base::MutexLock lock(Locks->For(Path));
  auto bytes = base::ReadFile(Path);
  if (!bytes && !base::IsNotExist(bytes.error())) return std::unexpected(bytes.error());
  if ((bytes ? Revision(*bytes) : std::string()) != rev) return std::unexpected(ErrStale);
  return saveLocked(edited);
}

base::Result<std::string> Store::Patch(const std::function<void(Doc&)>& edit) const {
  base::MutexLock lock(Locks->For(Path));
  auto doc = readRaw(Path);
  if (!doc) return std::unexpected(doc.error());
  edit(*doc);
  auto bytes = check(*doc, &*doc);
  if (!bytes) return bytes;
  return BackupOf(Keep(
      Path, *bytes, [this](std::string_view b) { return write(b); }, [this] { return backup(); }));
}


base::Result<std::string> Store::write(std::string_view bytes) const {
  auto saved = backup();
  if (!saved) return saved;
  if (base::Error err = base::WriteFileAtomic(Path, bytes, 0600)) {
    if (saved->empty()) return std::unexpected(err);
    return std::unexpected(base::MakeError(AfterBackup{*saved, err}));
  }
  return saved;
}

std::string Store::NewestBackup() const {
  const std::string dir = backupDir();
  const std::string stem = Stem(Path);
  std::string newest;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (IsBackupOf(e->d_name, stem) && e->d_name > newest) newest = e->d_name;
    }
    ::closedir(d);
  }
  return newest.empty() ? std::string() : Join(dir, newest);
}

base::Result<std::string> Store::PutBack(std::string_view served, std::string_view before) const {
  base::MutexLock lock(Locks->For(Path));
  std::string kept;
  auto now = base::ReadFile(Path);
  if (!now && !base::IsNotExist(now.error())) return std::unexpected(now.error());
  if (now) {
    kept = Join(detail::DirOf(Path), Stem(Path) + ".refused.yaml");
    if (base::Error err = base::WriteFileAtomic(kept, *now, 0600)) return std::unexpected(err);
  }
  std::string back(served);
  if (const std::string newest = NewestBackup(); !newest.empty() && newest != before) {
    auto old = base::ReadFile(newest);
    if (!old) return std::unexpected(old.error());
    back = std::move(*old);
  }
  if (base::Error err = base::WriteFileAtomic(Path, back, 0600)) return std::unexpected(err);
  return kept;
}

base::Result<std::string> Store::backup() const {
  auto old = base::ReadFile(Path);
  if (!old) {
    if (base::IsNotExist(old.error())) return std::string();
    return std::unexpected(old.error());
  }
  const std::string dir = backupDir();
  if (base::Error err = base::EnsureDir(dir, 0700)) return std::unexpected(err);
  const std::string stem = Stem(Path);

  // Two backups within one millisecond must not share a name (the second
  // would replace the first): the later one takes the next free stamp, so
  // names still sort by the order they were made in.
  base::Time t = now();
  std::string full;
  for (int attempt = 0;; ++attempt) {
    full = Join(dir, fmt::format("{}.{}.yaml", stem, t.Format(kStampLayout)));
    int err_no = 0;
    base::Error err = WriteNew(full, *old, err_no);
    if (!err) break;
    if (err_no != EEXIST || attempt >= 10000) return std::unexpected(err);
    t = t.Add(std::chrono::milliseconds(1));
  }

  // Keep the newest Backups of this file's backups; listing and deleting
  // failures never fail the save.
  const size_t keep = Backups > 0 ? static_cast<size_t>(Backups) : 20;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (IsBackupOf(e->d_name, stem)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (size_t i = 0; names.size() - i > keep; ++i) ::unlink(Join(dir, names[i]).c_str());
  return full;
}

}  // namespace tovanel::settings
