#pragma once
// The settings store: the engine's editor of its own configuration file.
//
// The settings page reads the file with every secret masked, sends back an
// edited document, has it checked exactly as the engine would load it and
// saves it; a few handlers change one setting each through Patch. Every
// write first copies the old file into a dated backup, then changes only
// the lines of the settings that differ (comments, quoting and order stay;
// a save of no change writes nothing). Settings profiles are named copies of the whole file (and of
// the macro library) that can be switched in.
//
//   settings::Store store{.Path = cfg.Path()};       // settings/document.h for the documents
//   auto doc = store.Read();                       // masked
//   auto backup = store.Save(edited);              // checked, backed up, written
//   store.Patch([](settings::Doc& d) { d["ui"]["edition"] = "church"; });
//
// The store works on generic documents, never on the running configuration,
// so keys it does not model survive until the configuration parser judges
// them. It keeps no state between calls: the file, its backups and the
// profiles folder are the state. Writers of one file are serialised through
// the store's FileLocks (copies of a store share them; a second store on
// the same file must be handed the same table), so saves, patches and
// profile switches never mix their bytes or lose each other's changes.
//
// New passwords never reach the file in the clear: a new admin.password and
// a user's new login.password are stored as Argon2id hashes.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/gate.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::config {
struct Config;
}

namespace tovanel::settings {

// A settings document: the configuration file as generic data (an object).
using Doc = base::Json;

// What a secret reads as on the page.
inline constexpr std::string_view kMask = "********";
// What a changed secret reads as in a list of changes.
inline constexpr std::string_view kChanged = "(changed)";
// The first line of every file the store writes.
inline constexpr std::string_view kHeader = "# Tovanel configuration, saved from the admin UI's Settings page.\n";

// The documents themselves (masking, differences, the file's text) are in
// settings/document.h.

// ---- The store ----

// What the store needs of the macro library.
class MacroLibrary {
 public:
  virtual ~MacroLibrary() = default;
  // The whole library as JSON: an object whose "macros" key holds the list.
  virtual base::Result<std::string> Export() = 0;
  // Replaces the library with the JSON.
  virtual base::Error Import(std::string_view json) = 0;
};

// An error that came after the old file was backed up: Backup names the
// backup (As<AfterBackup> finds it).
struct AfterBackup {
  std::string Backup;
  base::Error Cause;
  std::string Message() const { return Cause.Message(); }
};

// A profile's links to what goes with it.
struct ProfileLinks {
  std::string Backup;      // backup: a console backup's id
  std::string BackupName;  // backup_name
  std::string Band;        // band: a band file
};

// One profile as listed.
struct ProfileInfo {
  std::string Name;     // name
  std::string Note;     // note
  base::Time Saved;     // saved
  bool Active = false;  // active: no difference from the configuration file
  int Differs = 0;      // differs
  int Macros = 0;       // macros
  ProfileLinks Links;
};
void to_json(base::Json& j, const ProfileInfo& p);

// One profile in full (settings/document.h).
struct ProfileView;
// The file as read, with its version (settings/document.h).
struct Snapshot;

// The version of a configuration file's bytes: the first 12 hex digits of
// their SHA-256. A page that saves sends back the version it read, so a
// change made elsewhere meanwhile is never written over unseen.
std::string Revision(std::string_view bytes);

// A save from a version of the file that is no longer the one on disk.
inline const base::Error ErrStale = base::NewError("the configuration file was changed since it was read");
// Wrapped by "no profile named %q": the profile's folder or record is missing.
inline const base::Error ErrNoProfile = base::NewError("no such profile");
// Beside AfterBackup when a profile's settings replaced the file but the
// macro library refused its macros: the switch itself went through.
inline const base::Error ErrMacrosNotLoaded = base::NewError("the macros weren't loaded");

// Settings a restart couldn't serve on: the engine came back on the ones
// before them (Store::PutBack), and says so until the next restart.
struct Refusal {
  std::string Problems;  // what was wrong, one per line, each beginning with its setting where there is one
  std::string Kept;      // the refused file, kept beside the configuration file; "" when it couldn't be
  base::Time At;         // when the engine came back
};

// One lock per file (by its absolute, normalised path) for the writers of
// that file: the saves, patches and profile switches of every store handed
// this table. Entries are few (the configuration file, the profiles'
// records) and never removed. A writer holds its file's lock
// (base::MutexLock lock(locks.For(path))) from its read to its write;
// the table's own lock is a leaf, held only to find or add an entry.
class FileLocks {
 public:
  base::Mutex& For(std::string_view path) EXCLUDES(mu_);

 private:
  base::Mutex mu_;
  std::map<std::string, std::unique_ptr<base::Mutex>, std::less<>> table_ GUARDED_BY(mu_);
};

// What a release's defaults did to the configuration file
// (Store::TakeDefaults).
struct DefaultsTaken {
  // A setting that follows the new defaults but whose lines the upgrade
  // couldn't edit on their own: it stays as it is, for the person to change.
  struct HandChange {
    enum class Kind { kSet, kAdd, kRemove };
    std::string Setting;  // its path in the file: "console.host"
    Kind Edit = Kind::kSet;
    std::string Value;  // kSet, kAdd: the new value as YAML writes it; "" for a list or a map
    int Line = 0;       // its line (kAdd: that of the map it goes in); 0: the file as a whole
    std::string Why;    // what that line is, after it: "is written in flow style, as {…} or […]"
  };

  bool Changed = false;  // the file was written
  // The settings that now follow the new defaults, by their path in the
  // file ("proxy.name", "listeners"), in the file's order.
  std::vector<std::string> Followed;
  std::string Backup;  // the file as it was, kept as a dated backup; "" when none was made
  std::vector<HandChange> ByHand;
};

// What a save did to the file.
struct Saved {
  bool Written = false;  // false: the file already held every setting the save sent, and nothing was written
  std::string Backup;    // the file before, kept as a dated backup; "" when none was made
};

struct Store {
  std::string Path;                // the configuration file
  std::string Profiles;            // the profiles folder; empty: "profiles" beside Path
  int Backups = 0;                 // backups kept; zero or less: 20
  MacroLibrary* Macros = nullptr;  // may be absent
  base::Clock* clock = nullptr;    // nullptr: the system clock (local time)
  // The writers' locks; shared by every store (and every copy) that writes
  // the same files. Never null.
  std::shared_ptr<FileLocks> Locks = std::make_shared<FileLocks>();
  // What a password typed in the settings is hashed through: the run's one
  // gate, shared with the logins. Never null.
  std::shared_ptr<auth::MemoryGate> Gate = std::make_shared<auth::MemoryGate>();
  // What a restart on checked settings needs of this computer, tried by
  // Check (and so by Save): each address one of its own, each port free or
  // the running engine's (config::TryPlaces). Unset: not tried.
  std::function<base::Error(const config::Config&)> Here = {};

  // The file as a masked document.
  base::Result<Doc> Read() const;
  // The same, with the version of the bytes it was read from.
  base::Result<Snapshot> ReadAt() const;
  // The exact bytes Save would write, or the first error (reading the stored
  // file, restoring secrets, the configuration parser's verdict, then what a
  // restart on them would need of this computer: Here).
  base::Result<std::string> Check(const Doc& edited) const;
  // Checks, backs up and writes. The backup's full path (empty when there
  // was no file).
  base::Result<std::string> Save(const Doc& edited) const;
  // Save, only while the file is still at version rev ("" for no file):
  // ErrStale otherwise, and nothing is written. Says whether it wrote.
  base::Result<Saved> SaveAt(const Doc& edited, std::string_view rev) const;
  // Whether a save of edited would write the file: false when the file
  // already holds every setting it sends (a masked secret, a whole number
  // sent as 2222.0 and an empty section count as no change). The check's
  // error when Save would refuse it.
  base::Result<bool> WouldWrite(const Doc& edited) const;
  // Applies edit to the file's own document, checks and writes it.
  base::Result<std::string> Patch(const std::function<void(Doc&)>& edit) const;

  // A release's defaults (the package's configuration, as text) over this
  // install's file, which the admin page may have changed and people edit
  // by hand: each setting still at the value of previous (the defaults the
  // install took last; empty: unknown, as on an install that had no record
  // of them) follows next, and each setting changed here stays as it is
  // (TakeDefaults below). No file: next is written as it is (0640). A file
  // still byte for byte previous: next replaces it, comments and all.
  // Anything else is edited line by line (base/yamledit.h): only the lines
  // of the settings that follow next change, and every comment, the header
  // and the rest stay; a setting whose lines can't be edited on their own
  // stays as it is and is listed in ByHand. The result is checked as the
  // engine would load it, the file before is kept as a dated backup, and
  // the file keeps its owner, group and mode; when this process can't give
  // it those (another user's file), every change is left ByHand. Nothing
  // is written when no setting changes.
  base::Result<DefaultsTaken> TakeDefaults(std::string_view previous, std::string_view next) const;

  // The newest backup of the file, its full path; "" when there is none.
  std::string NewestBackup() const;
  // After a restart couldn't serve on the file as it is now: keeps it as
  // <stem>.refused.yaml beside it (mode 0600, in place of an older one) and
  // puts back the settings that served: the newest backup when the store
  // made one since before (NewestBackup when they were read: a write backs
  // up the file it replaces, so that is the file as it was before the last
  // one), else served, the bytes they were read from. The kept copy's path,
  // "" when there was no file to keep.
  base::Result<std::string> PutBack(std::string_view served, std::string_view before) const;

  // ---- Profiles ----

  // Saves the current file (or the edited document, checked) as a profile.
  base::Result<ProfileInfo> SaveProfile(std::string_view name, std::string_view note,
                                        const Doc* edited = nullptr) const;
  // Replaces the profile's links.
  base::Result<ProfileInfo> LinkProfile(std::string_view name, const ProfileLinks& links) const;
  // Every profile, newest saved first.
  base::Result<std::vector<ProfileInfo>> ListProfiles() const;
  base::Result<ProfileView> ReadProfile(std::string_view name) const;
  // Makes the profile the configuration file (and loads its macros); the
  // backup of the old file.
  base::Result<std::string> ActivateProfile(std::string_view name) const;
  base::Error DeleteProfile(std::string_view name) const;

  // ---- Internals ----

  // One file as a raw (unmasked) document.
  static base::Result<Doc> readRaw(const std::string& path);
  // The folder that holds the backups: "backups" beside Path.
  std::string backupDir() const;
  // The profiles folder.
  std::string profileDir() const;
  // A profile's folder; refuses a name that breaks the rule.
  base::Result<std::string> profilePath(std::string_view name) const;
  // The file that holds a profile's record (its note, time and links).
  static std::string metaPath(const std::string& dir);
  base::Time now() const;

 private:
  // here: try what a restart on the result needs of this computer.
  base::Result<std::string> check(const Doc& edited, const Doc* stored, bool here = false) const;
  // check against the stored file.
  base::Result<std::string> checkEdit(const Doc& edited, bool here) const;
  // Save with the file's lock held.
  base::Result<Saved> saveLocked(const Doc& edited) const;
  // Backs up the current file, then replaces it. The caller holds the lock.
  base::Result<std::string> write(std::string_view bytes) const;
  base::Result<std::string> backup() const;
  base::Result<ProfileInfo> info(std::string_view name) const;
  struct Meta;
  base::Result<Meta> meta(std::string_view name) const;
  base::Error writeMeta(const std::string& dir, const Meta& m) const;
};

}  // namespace tovanel::settings
