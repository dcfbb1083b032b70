#pragma once
// The inside of a Cache, shared by the files of the package.
//
// Readers never hold up the console's events:
//   - `mu`, a plain mutex, serialises everything that stores and guards all
//     the cache's own state (log, sequence, version, statistics, readiness,
//     echo marks, the writer-side fields of the slots);
//   - `mapMu`, a reader-writer lock over the table of slots and the
//     natural order of those with a value, is taken exclusively only to add
//     a path never seen before, to order a path that gains a value and to
//     drop pruned ones from the order; readers take its shared side, stores
//     (which hold mu) need it not at all to look a path up or to store to a
//     path that has a value;
//   - a slot's value lock (one of `valueMu`, chosen by the slot's place)
//     guards its value for the moment it takes to copy it out or swap a new
//     one in.
// Lock order: `dmu`, `mu`, `mapMu`, a value lock; never two value locks at
// once. The fields under mu and dmu and the helpers that need mu say so to
// clang's thread-safety analysis (scripts/threadsafety.sh). The table of
// slots is read under either lock (a store holds mu, a query mapMu's shared
// side) and changed under both, and a slot's fields are under its value
// lock or the cache's mu: neither has one lock the analysis could name, so
// those two rules stay in words here.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/state/cache.h"
#include "internal/state/stored.h"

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

// Transparent, so look-ups need no std::string.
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
  std::string_view path;  // in the table's path bytes, set when the slot is made
  // Under the slot's value lock (Cache::Impl::valueMu) for writing; stores,
  // which hold mu, may read them without it.
  std::atomic<bool> has{false};  // a value is cached
  Stored v;
  // Under mu:
  bool dumped = false;  // a tree dump has delivered the path
  int64_t logged = 0;   // sequence number of the last change logged for the path
  Scalar dumpValue;     // the value the last dump delivered ...
  int64_t dumpSeq = 0;  // ... when seq was this
};

// Every slot, by path and in byte order of the paths. Slots stand in blocks
// that never move, and their paths in blocks of bytes that never move, so a
// Slot* and its path outlive any lock once found. Read under either of the
// cache's mu or mapMu's shared side; changed under both.
class SlotTable {
 public:
  SlotTable() = default;
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;

  // The slot of path, or nullptr.
  Slot* Find(std::string_view path) const;
  // The same, with the path's std::hash given.
  Slot* Find(std::string_view path, size_t hash) const;
  // The slot of each path of the list, or nullptr, into out (as long).
  void FindMany(std::span<const std::string> paths, std::span<Slot*> out) const;
  // A new slot for path, which has none yet.
  Slot& Add(std::string_view path);
  size_t size() const { return n_; }
  // The i-th slot made.
  Slot& at(size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  // Calls fn(slot) for every slot whose path begins with prefix, in no
  // particular order.
  template <class F>
  void EachStartingWith(std::string_view prefix, F&& fn) const;

 private:
  static constexpr size_t kChunk = 256;      // slots a block
  static constexpr size_t kPathBlock = 32 << 10;  // bytes of paths a block
  // Paths added since the sorted list was last merged, at most.
  static constexpr size_t kRecent = 256;

  // Open addressing, at most half full: the upper half of the path's hash
  // and the slot's number plus one (0: a free entry). A probe reads a run
  // of entries from one cache line, then the slot.
  struct Entry {
    uint32_t hash = 0;
    uint32_t slot = 0;
  };
  void place(size_t hash, uint32_t slot);
  std::string_view keep(std::string_view path);
  void merge();

  std::vector<std::unique_ptr<Slot[]>> chunks_;
  size_t n_ = 0;
  std::vector<std::unique_ptr<char[]>> paths_;
  char* pathsAt_ = nullptr;
  size_t pathsLeft_ = 0;
  std::vector<Entry> index_;  // a power of two in size
  // The slots' numbers in byte order of their paths, for prefix look-ups,
  // and those added since, in the order they came.
  std::vector<uint32_t> sorted_;
  std::vector<uint32_t> recent_;
};

template <class F>
void SlotTable::EachStartingWith(std::string_view prefix, F&& fn) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), prefix,
                             [this](uint32_t i, std::string_view p) { return at(i).path < p; });
  for (; it != sorted_.end(); ++it) {
    Slot& s = at(*it);
    if (!s.path.starts_with(prefix)) break;
    fn(s);
  }
  for (uint32_t i : recent_) {
    Slot& s = at(i);
    if (s.path.starts_with(prefix)) fn(s);
  }
}

// One logged change, as the log keeps it: the texts shared with the values.
struct Logged {
  int64_t seq = 0;
  base::Time time;
  const Slot* slot = nullptr;  // its path
  Scalar before;
  Scalar after;
  Text beforeDisplay;
  Text afterDisplay;
  Text source;
  Text user;

  // The public record.
  Change change() const;
};

// The change log: the newest changes, oldest first, at most a bound of them.
// Entries live in one ring that is filled in place, so a busy console's
// changes reuse the storage of the ones they push out instead of allocating
// and freeing each.
class ChangeLog {
 public:
  // The entry to fill with a new change, the newest; older ones are given up
  // while the log holds bound (at least 1) or more.
  Logged& Push(size_t bound);
  bool empty() const { return n_ == 0; }
  size_t size() const { return n_; }
  const Logged& front() const { return (*this)[0]; }
  // The i-th oldest.
  const Logged& operator[](size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
  // The change numbered seq, while the log holds it; nullptr after.
  Logged* Find(int64_t seq) {
    if (n_ == 0 || seq < front().seq || seq - front().seq >= static_cast<int64_t>(n_)) return nullptr;
    return &ring_[(head_ + static_cast<size_t>(seq - front().seq)) % ring_.size()];
  }

 private:
  std::vector<Logged> ring_;
  size_t head_ = 0;  // the oldest
  size_t n_ = 0;
};

// How long an expected echo, and the echo of an unanswered write, counts,
// from the mark or the newest write of the path under it.
inline constexpr auto kEchoLife = std::chrono::seconds(2);
// How long after a marked write the console's value that answers it, late
// as a busy or frozen console sends it, is still the writer's: a change of
// the desk to that very value so soon is taken for the echo.
inline constexpr auto kLateEcho = std::chrono::seconds(60);
// The most written values a mark keeps waiting for their echo; the oldest
// give way.
inline constexpr size_t kMarkWrites = 16;
// How long before a write's own report the console's echo of it may come:
// it comes on another socket, and can beat the report here.
inline constexpr auto kEarlyEcho = std::chrono::seconds(1);

struct EchoMark {
  struct Wrote {
    Scalar value;
    base::Time at;
  };
  std::string user;
  base::Time until;
  // The values written under the mark that the console hasn't sent back
  // yet, oldest first.
  std::vector<Wrote> unechoed;
  // Whether the mark still counts at now: alive, or a written value may
  // still come back.
  bool held(base::Time now) const {
    return now.Before(until) || (!unechoed.empty() && now.Before(unechoed.back().at.Add(kLateEcho)));
  }
};

struct DerivedValue {
  uint64_t version = 0;
  std::shared_ptr<const void> v;
};

// A write the console has not answered yet: the value shown is what was
// sent, and what the console held before it waits here, so that the
// console's answer is logged as a change from what it held, and a write it
// never took leaves what it holds.
struct PendingWrite {
  uint64_t number = 0;           // the newest write of the path: its read-back names it
  base::Time at{};               // when it was sent
  std::optional<Stored> held{};  // the value before the first unanswered write; none: the path had none
};

struct Cache::Impl {
  mutable RwLock mapMu;
  SlotTable slots;
  // The slots that hold a value, in the order of naturalIndexCompare: a
  // query's page is a walk from a position in it, and a prefix's total the
  // distance between two (a node and what lies under it are neighbours).
  // A slot joins when it gains a value and leaves when it is pruned, so
  // stores to a path that has a value never touch it. Changed only by
  // stores, which also hold mu. Beside the table, which every query reads
  // too, and away from mu, which every store writes.
  std::vector<Slot*> ordered GUARDED_BY(mapMu);
  size_t orderedNext GUARDED_BY(mapMu) = 0;  // just after the last slot ordered: where the next may go

  // The slots' value locks, each shared by the slots whose place in memory
  // gives its number: a lock of its own per slot would take more room than
  // most values.
  static constexpr size_t kValueLocks = 64;
  mutable base::Mutex valueMu[kValueLocks];
  base::Mutex& valueLock(const Slot& s) const {
    return valueMu[reinterpret_cast<uintptr_t>(&s) / sizeof(Slot) % kValueLocks];
  }

  // Calls take(i, slot) for each of paths that holds a value, under the
  // slot's value lock, the table held once for all the look-ups. Slots never
  // move and are never erased, so what was found outlives that hold.
  template <class Take>
  void eachHeld(std::span<const std::string> paths, Take&& take) const {
    std::vector<Slot*> found(paths.size());
    {
      MapReadLock lock(mapMu);
      slots.FindMany(paths, found);
    }
    for (size_t i = 0; i < paths.size(); ++i) {
      Slot* s = found[i];
      if (s == nullptr) continue;
      base::MutexLock value(valueLock(*s));
      if (s->has.load(std::memory_order_relaxed)) take(i, *s);
    }
  }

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
  // A read of the console was made to doubt what the cache holds (the
  // console came back, or another one answers): counted, so a read that
  // began before the doubt doesn't end it.
  uint64_t doubts GUARDED_BY(mu) = 0;
  uint64_t readDoubts GUARDED_BY(mu) = 0;  // the count when the running read began
  base::Time readFrom GUARDED_BY(mu);      // when it began
  bool sweep GUARDED_BY(mu) = false;       // the next clean full read drops what it didn't bring
  // The writes the console has not answered, by slot; few at any time.
  std::unordered_map<const Slot*, PendingWrite> pending GUARDED_BY(mu);
  uint64_t writes GUARDED_BY(mu) = 0;  // numbers the writes of pending
  std::atomic<uint64_t> version{0};  // written under mu
  // The slots whose value moved the version, newest last, in a ring of
  // kMoved: moves counts every one ever put in, so a mark older than the
  // ring's reach is told apart from one it still covers.
  static constexpr size_t kMoved = 4096;
  std::vector<const Slot*> moved GUARDED_BY(mu);
  uint64_t moves GUARDED_BY(mu) = 0;
  void noteMove(const Slot& s) REQUIRES(mu);

  base::Mutex dmu ACQUIRED_BEFORE(mu);
  std::map<std::pair<std::type_index, std::string>, DerivedValue> derived GUARDED_BY(dmu);
  std::atomic<uint64_t> derivedBuilds{0};  // written under dmu

  // The slot of path or nullptr. Any thread.
  Slot* find(std::string_view path) const;
  // The slot of path, made when missing.
  Slot& slot(std::string_view path) REQUIRES(mu);
  // Stores v in the slot, moving the version when it really differs.
  void put(Slot& s, Stored v) REQUIRES(mu);
  // Puts a slot that has just gained a value into its place in ordered.
  void order(Slot& s) REQUIRES(mu) EXCLUDES(mapMu);
  // The slots of ordered under prefix (as `under` says: the node itself and
  // what lies below it; an empty prefix, all of them).
  std::pair<std::vector<Slot*>::const_iterator, std::vector<Slot*>::const_iterator> within(
      std::string_view prefix) const REQUIRES_SHARED(mapMu);
  // Logs a change from old (nullptr: the path had none) to v when it is
  // one.
  void record(Slot& s, const Stored* old, const Stored& v, int maxChanges) REQUIRES(mu);
  // Logs a change between two dumps that the live feeds missed.
  void fromDump(Slot& s, const Stored& v, int maxChanges) REQUIRES(mu);
  // The user whose write the value at path answers: the console sent back
  // a value written under a mark for path or its node (however late, within
  // kLateEcho), or the mark is alive. A value sent back is no longer
  // waited for, nor any written before it.
  const std::string* echoOf(std::string_view path, const Stored& v, base::Time now) REQUIRES(mu);
  // A write of value at the slot whose echo the console's event just before
  // it was (the same value, kEarlyEcho before at most, the write's report
  // beaten by it): that event's change is made the writer's, as the mark
  // names it or else as user, and the write is answered. False when it
  // isn't such a write.
  bool echoedEarly(Slot& s, const Scalar& value, std::string_view user, base::Time now) REQUIRES(mu);
  // A write of path: a mark for it lives from now and waits for the value.
  void markWrite(std::string_view path, const Scalar& value, base::Time now) REQUIRES(mu);
  // What the console held at the slot as a change of it is logged: the
  // value before an unanswered write, else the value stored (nullptr:
  // none). The write counts as answered from here on: taken out of pending
  // into held, which keeps the value alive.
  const Stored* answered(Slot& s, std::optional<PendingWrite>& held) REQUIRES(mu);
  // Takes the values of the slots out of the cache: a prune, or a path the
  // console turned out not to have.
  void drop(std::span<Slot* const> gone) REQUIRES(mu);
  // No cached value counts as confirmed by the console any more.
  void unconfirmAll() REQUIRES(mu);
};

}  // namespace tovanel::state
