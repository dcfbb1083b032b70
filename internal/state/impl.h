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
// Lock order: `dmu`, `mu`, `mapMu`, `vmu`. The fields under mu and dmu and
// the helpers that need mu say so to clang's thread-safety analysis
// (scripts/threadsafety.sh). The map of slots is read under either lock (a
// store holds mu, a query mapMu's shared side) and changed under both, and
// a slot's fields are under its own vmu or the cache's mu: neither has one
// lock the analysis could name, so those two rules stay in words here.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/state/cache.h"

namespace tovanel::state {

// A reader-writer lock that lets a waiting writer in before new readers, so
// a steady stream of queries never keeps a new path out.
class CAPABILITY("mutex") RwLock {
 public:
  RwLock();
  ~RwLock();
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;
  void lock() ACQUIRE();
  void unlock() RELEASE();
  void lock_shared() ACQUIRE_SHARED();
  void unlock_shared() RELEASE_SHARED();

 private:
  pthread_rwlock_t rw_;
};

// Hold an RwLock exclusively, or shared, for their scope.
using MapWriteLock = base::BasicLock<RwLock>;
class SCOPED_CAPABILITY MapReadLock {
 public:
  explicit MapReadLock(RwLock& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~MapReadLock() RELEASE() { mu_.unlock_shared(); }
  MapReadLock(const MapReadLock&) = delete;
  MapReadLock& operator=(const MapReadLock&) = delete;

 private:
  RwLock& mu_;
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
  std::string_view path;  // the map's key, set when the slot is made
  base::Mutex vmu;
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

// Path to slot, open-addressed beside the map of slots, for the look-ups
// of every event and query: a probe reads a run of entries from one cache
// line and the slot itself, where a walk of the map's bucket reads a node
// at both its ends (the link, then the hash kept after the slot) and the
// node before it. Changed and read under the same rules as the map.
class SlotIndex {
 public:
  Slot* Find(std::string_view path) const;
  // s (not yet in the index), under its path, which it keeps.
  void Add(Slot* s);

 private:
  struct Entry {
    size_t hash = 0;
    Slot* slot = nullptr;  // nullptr: a free entry
  };
  void Place(size_t hash, Slot* s);
  std::vector<Entry> table_;  // a power of two in size, at most half full
  size_t size_ = 0;
};

// The change log: the newest changes, oldest first, at most a bound of them.
// Entries live in one ring that is filled in place, so a busy console's
// changes reuse the storage (and the texts' capacity) of the ones they push
// out instead of allocating and freeing each.
class ChangeLog {
 public:
  // The entry to fill with a new change, the newest; older ones are given up
  // while the log holds bound (at least 1) or more.
  Change& Push(size_t bound);
  bool empty() const { return n_ == 0; }
  size_t size() const { return n_; }
  const Change& front() const { return (*this)[0]; }
  // The i-th oldest.
  const Change& operator[](size_t i) const { return ring_[(head_ + i) % ring_.size()]; }

 private:
  std::vector<Change> ring_;
  size_t head_ = 0;  // the oldest
  size_t n_ = 0;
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
  SlotIndex byPath;  // the same slots
  // Every slot's path in byte order, for prefix look-ups. The views point
  // into the keys of slots, which are never erased.
  std::set<std::string_view> index;
  // Every slot with its path, in the order the paths came: a walk of all of
  // them reads one array instead of following the map's chain of nodes.
  std::vector<std::pair<std::string_view, Slot*>> all;

  mutable base::Mutex mu ACQUIRED_BEFORE(mapMu);
  int count GUARDED_BY(mu) = 0;  // slots that hold a value
  state::Stats stats GUARDED_BY(mu);
  ChangeLog changes GUARDED_BY(mu);
  int64_t seq GUARDED_BY(mu) = 0;
  bool expectRead GUARDED_BY(mu) = false;
  bool complete GUARDED_BY(mu) = false;
  int lastComplete GUARDED_BY(mu) = 0;
  int lastRequests GUARDED_BY(mu) = 0;
  int readSeen GUARDED_BY(mu) = 0;
  int readRequests GUARDED_BY(mu) = 0;
  std::unordered_map<std::string, EchoMark, StringHash, StringEq> echoes GUARDED_BY(mu);
  std::atomic<uint64_t> version{0};  // written under mu

  base::Mutex dmu ACQUIRED_BEFORE(mu);
  std::map<std::pair<std::type_index, std::string>, DerivedValue> derived GUARDED_BY(dmu);

  // The slot of path or nullptr. Any thread.
  Slot* find(std::string_view path) const;
  // The slot of path, made when missing.
  Slot& slot(std::string_view path) REQUIRES(mu);
  // Stores v in the slot, moving the version when it really differs.
  void put(Slot& s, Value v) REQUIRES(mu);
  // Logs a change from old (nullptr: the path had none) to v when it is
  // one.
  void record(std::string_view path, Slot& s, const Value* old, const Value& v, int maxChanges) REQUIRES(mu);
  // Logs a change between two dumps that the live feeds missed.
  void fromDump(std::string_view path, Slot& s, const Value& v, int maxChanges) REQUIRES(mu);
  // The user of an unexpired expected echo for path or its node.
  const std::string* echoOf(std::string_view path, base::Time now) const REQUIRES(mu);
};

}  // namespace tovanel::state
