#pragma once
// The backup store: full backups of one console in one folder, one JSON
// file per backup, each checked by reading it back before it is kept. It runs
// every backup job of the engine, one at a time.
//
//   console::Backups store;
//   store.Dir = data_dir + "/backups";
//   store.Console = client;
//   auto info = store.Take(ctx, "Before the matinee");

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/console/backup.h"
#include "internal/console/client.h"
#include "internal/console/context.h"

namespace tovanel::console {

// One backup in the list.
struct BackupInfo {
  std::string ID{};                         // `id`
  std::string Name{};                       // `name`
  base::Time Time{};                        // `time`
  std::string Console{};                    // `console`, left out when empty
  int64_t Sections = 0;                     // `sections`: node dumps
  bool Auto = false;                        // `auto`, left out when false
  int64_t Size = 0;                         // `size`: bytes on disk
  int64_t Values = 0;                       // `values`: settings
  std::optional<console::Source> Source{};  // `source`, left out when none

  // The JSON object, keys in this order.
  std::string ToJSON() const;
  friend bool operator==(const BackupInfo&, const BackupInfo&) = default;
};

// The outcome of a restore: the write-back's result and the safety backup
// taken just before it (JSON: written, failed, undo).
struct Restored {
  RestoreResult Result;
  BackupInfo Undo;
  std::string ToJSON() const;
};

// A backup of another console that the person has not confirmed.
struct OtherConsoleError {
  std::string Backup;  // the backup's console text; may be empty
  std::string Live;    // the live console's
  std::string Message() const;
};

// A restore that named the console it goes on (the confirmed identity) when
// another one is connected: refused whoever the backup is from.
struct NotNamedConsoleError {
  std::string Named;  // the identity the request named
  std::string Live;   // the live console's
  std::string Message() const;
};

inline const base::Error ErrBusy = base::NewError("a backup or restore is already running");
// A request that names no backup (its id empty).
inline const base::Error ErrNoBackupChosen = base::NewError("choose a backup first: none was named");

class Backups {
 public:
  // The backup folder (made with mode 0750 on the first save).
  std::string Dir;
  // The console backups are taken from and restored to.
  std::shared_ptr<Client> Console;
  // Called once per captured backup before it is written (attaches the
  // setup bundle); may change the backup, cannot stop it.
  std::function<void(Backup&)> Extra;
  // Dates in the names of automatic backups; nullptr is the system clock.
  base::Clock* clock = nullptr;

  Backups();
  ~Backups();
  Backups(const Backups&) = delete;
  Backups& operator=(const Backups&) = delete;

  // Newest first; an empty list when there are none. Reads only what the
  // list shows, and remembers it while the file stays the same.
  base::Result<std::vector<BackupInfo>> List();
  base::Result<BackupInfo> Info(std::string_view id);
  base::Result<Backup> Load(std::string_view id);
  base::Error Delete(std::string_view id);

  // What the running job is doing, in words; empty when none runs.
  std::string Running() const;

  base::Result<BackupInfo> Take(const Context& ctx, std::string_view name);
  base::Result<BackupInfo> TakeFirstRead(const Context& ctx);

  // The loaded backup and the live console's identity text when the backup
  // belongs to the live console (or the person confirmed that identity).
  base::Result<std::pair<Backup, std::string>> Target(const Context& ctx, std::string_view id,
                                                      std::string_view confirmed);

  // Takes a safety backup, then writes the backup back. A partial result
  // comes together with the error of the write-back (which names how many
  // sections failed).
  std::pair<Restored, base::Error> Restore(const Context& ctx, std::string_view id, std::string_view confirmed);

  using LogFunc = std::function<void(std::string_view msg, std::initializer_list<base::Attr> attrs)>;
  // The automatic first backup of the live console: tries at once, then
  // every retry period, until a backup of this console is in the folder or
  // the context ends.
  void EnsureFirst(const Context& ctx, base::Duration retry, const LogFunc& log = {});

  // The valid form of a backup id.
  static bool ValidID(std::string_view id);

 private:
  struct State;
  base::Result<BackupInfo> captureAndSave(const Context& ctx, const std::string& name);
  base::Result<BackupInfo> verify(const std::string& id, const Backup& captured, size_t settings, size_t written);
  base::Result<bool> ensureFirst(const Context& ctx);
  void setRunning(std::string text);
  std::string path(std::string_view id) const;
  std::string dateText();

  std::unique_ptr<State> st_;
};

}  // namespace tovanel::console
