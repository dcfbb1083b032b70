#pragma once
// Parameter locks: console strips and sockets that nothing may change.
//
// The store keeps the locks in one JSON file ("locks.json" in the data
// directory) and answers, for every write, whether a lock covers the path.
// The file is the truth: when it is replaced on disk (a restored setup, an
// edit by hand) the store reads it again before its next answer or change, so
// a change never writes an older list over it. A file that can't be read or
// doesn't decode is left as it is: its fault is reported by Problem, the last
// good locks stay in force, and changes are refused until it is fixed.
// A check answers from the locks held in memory: the store's own changes
// update them as they save, and a watch on the file's folder tells of any
// other writer's, so a check costs no look at the file while nothing
// happened to it (where the folder can't be watched, the file's stamp is
// looked at on every check instead).
//
//   locks::Store s;
//   s.File = data_dir + "/locks.json";
//   auto [lock, err] = s.Add({.Target = "/ch/40", .Reason = "house feed"});
//   s.Check("/ch/40/fdr");  // /ch/40/fdr is locked (channel 40: house feed); unlock it on the Back Panel first

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"

namespace tovanel::locks {

// Recognised with base::Is behind the words Check puts around it.
inline const base::Error ErrLocked = base::NewError("locked");

// The highest socket number a port lock may name; a range is walked socket
// by socket on every check, so it must stay small.
inline constexpr int kMaxSocket = 256;

struct Lock {
  std::string ID{};      // `id`: 12 lower-case hex digits
  std::string Target{};  // `target`: LCL.17, A.1-8, /ch/40, /mtx/3
  std::string Dir{};     // `dir`: "in" or "out" for a port; empty for a strip
  bool Channel = false;  // `channel`: an input port lock also locks the channels it feeds
  std::string Reason{};  // `reason`
  std::string By{};      // `by`
  base::Time At{};       // `at`, UTC

  friend bool operator==(const Lock&, const Lock&) = default;
};

// The lock as the lock file and the web pages write it (keys in the order
// of the record; dir, channel and by left out when empty).
void to_json(base::Json& j, const Lock& l);

// Plain words for the lock's target: "channel 40", "stage box A, inputs 1–8
// and its channel".
std::string Describe(const Lock& l);

class Store {
 public:
  // The lock file; empty keeps the locks in memory only.
  std::string File;
  // The socket ("A.1") the channel of this number (1-based) takes its
  // input from, "" when unknown: asked once per channel lock for a check of
  // a channel's path, so it must be cheap (the live cache's few values of
  // that channel, never a model of the whole console). Called with no lock
  // of the store held. May be unset.
  std::function<std::string(int channel)> SourceOf;
  // Where the time of a new lock comes from; nullptr is the system clock.
  base::Clock* clock = nullptr;

  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A copy of all locks in the order they were added, and protect_apps.
  std::pair<std::vector<Lock>, bool> List();

  // Validates l (target, dir, channel, reason, by), gives it an id and the
  // time, refuses a duplicate, appends and saves. The stored lock comes back
  // also when only the save failed.
  std::pair<Lock, base::Error> Add(Lock l);

  base::Error Remove(std::string_view id);
  base::Error SetProtectApps(bool on);
  bool ProtectApps();

  // The first lock (in list order) that covers the path.
  std::pair<Lock, bool> Covers(std::string_view path);

  // None when no lock covers the path; otherwise "<path> is locked
  // (<Describe>: <reason>); unlock it on the Back Panel first", wrapping
  // ErrLocked.
  base::Error Check(std::string_view path);
  // The first of paths a lock covers, with Check's error for it; paths.size()
  // and no error when none is. The locks are looked at once for all of them.
  std::pair<size_t, base::Error> First(std::span<const std::string> paths);
  // For each of paths, the first lock that covers it (Covers), from one
  // look at the locks.
  std::vector<std::optional<Lock>> Covering(std::span<const std::string> paths);
  // The same while the locks keep apps off (ProtectApps); all empty while
  // they don't.
  std::vector<std::optional<Lock>> AppLocks(std::span<const std::string> paths);

  // Why the lock file can't be used right now (empty when it can): it
  // couldn't be read or doesn't decode. Changes are refused meanwhile.
  base::Error Problem();

  struct Snapshot;
  struct State;

 private:
  std::shared_ptr<const Snapshot> snapshot();
  void refresh();      // with the state's mutex held
  base::Error save();  // with the state's mutex held

  std::unique_ptr<State> st_;
};

}  // namespace tovanel::locks
