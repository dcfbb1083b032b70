#pragma once
// The inside of a Cache, shared by the files of the package.
//
// Readers never hold up the console's events:
//   - `mu`, a plain mutex, serialises everything that stores and guards all
//     the cache's own state (log, sequence, version, statistics, readiness,
//     echo marks, the writer-side fields of the slots);
//   - `mapMu`, a reader-writer lock over the map of slots and the path
//     index, is taken exclusively only to add a path never seen before;
//     readers take its shared side, stores (which hold mu) need it not at
//     all to look a path up;
//   - each slot's `vmu` guards its value for the moment it takes to copy it
//     out or swap a new one in.
// Lock order: `dmu`, `mu`, `mapMu`, `vmu`.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/base/time.h"
#include "internal/state/cache.h"

namespace tovanel::state {

// A reader-writer lock that lets a waiting writer in before new readers, so
// a steady stream of queries never keeps a new path out.
class RwLock {
 public:
  RwLock();
  ~RwLock();
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t rw_;
};

// Transparent, so look-ups need no std::string. Not noexcept on purpose:
// libstdc++ then keeps each key's hash in its node, and a look-up walks a
// bucket without touching the keys (and their memory) of other paths.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct StringEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Everything the cache knows about one path. A path once seen keeps its
// slot: the change log's and the dumps' marks outlive a pruned value.
struct Slot {
  std::mutex vmu;
  // Under vmu for writing; stores, which hold mu, may read them without it.
  // `has` may also be read with no lock at all, as a hint that a later look
  // under vmu confirms (a query counts the values it does not copy).
  std::atomic<bool> has{false};  // a value is cached
  Value v;
  // Under mu:
  int64_t logged = 0;   // sequence number of the last change logged for the path
  bool dumped = false;  // a tree dump has delivered the path
  Any dumpValue;        // ... this value
  int64_t dumpSeq = 0;  // ... when seq was this
};

struct EchoMark {
  std::string user;
  base::Time until;
};

struct DerivedValue {
  uint64_t version = 0;
  std::shared_ptr<const void> v;
};

struct Cache::Impl {
  mutable RwLock mapMu;
  std::unordered_map<std::string, Slot, StringHash, StringEq> slots;
  // Every slot's path in byte order, for prefix look-ups. The views point
  // into the keys of slots, which are never erased.
  std::set<std::string_view> index;
  // Every slot with its path, in the order the paths came: a walk of all of
  // them reads one array instead of following the map's chain of nodes.
  std::vector<std::pair<std::string_view, Slot*>> all;

  mutable std::mutex mu;
  int count = 0;  // slots that hold a value
  state::Stats stats;
  std::deque<Change> changes;
  int64_t seq = 0;
  bool expectRead = false;
  bool complete = false;
  int lastComplete = 0;
  int lastRequests = 0;
  int readSeen = 0;
  int readRequests = 0;
  std::unordered_map<std::string, EchoMark, StringHash, StringEq> echoes;
  std::atomic<uint64_t> version{0};  // written under mu

  std::mutex dmu;
  std::map<std::pair<std::type_index, std::string>, DerivedValue> derived;

  // The slot of path or nullptr. Any thread.
  Slot* find(std::string_view path) const;
  // The slot of path, made when missing. Needs mu.
  Slot& slot(std::string_view path);
  // Stores v in the slot, moving the version when it really differs. Needs mu.
  void put(Slot& s, Value v);
  // Logs a change from old (nullptr: the path had none) to v when it is
  // one. Needs mu.
  void record(std::string_view path, Slot& s, const Value* old, const Value& v, int maxChanges);
  // Logs a change between two dumps that the live feeds missed. Needs mu.
  void fromDump(std::string_view path, Slot& s, const Value& v, int maxChanges);
  // The user of an unexpired expected echo for path or its node. Needs mu.
  const std::string* echoOf(std::string_view path, base::Time now) const;
};

}  // namespace tovanel::state
