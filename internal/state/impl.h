#pragma once
// The inside of a Cache, shared by the files of the package.

#include <pthread.h>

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

#include "internal/base/time.h"
#include "internal/state/cache.h"

namespace tovanel::state {

// A reader-writer lock that lets a waiting writer in before new readers, so
// a steady stream of queries never holds up the console's events.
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

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct StringEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Everything the cache knows about one path. A path once seen keeps its
// slot: the change log's and the dumps' marks outlive a pruned value.
struct Slot {
  bool has = false;  // a value is cached
  Value v;
  int64_t logged = 0;  // sequence number of the last change logged for the path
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
  mutable RwLock mu;
  std::unordered_map<std::string, Slot, StringHash, StringEq> slots;
  // Every slot's path in byte order, for prefix look-ups. The views point
  // into the keys of slots, which are never erased.
  std::set<std::string_view> index;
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
  uint64_t version = 0;

  std::mutex dmu;
  std::map<std::pair<std::type_index, std::string>, DerivedValue> derived;

  // The slot of path, made when missing. Needs mu exclusively.
  Slot& slot(std::string_view path);
  // Stores v in the slot, moving the version when it really differs.
  void put(Slot& s, Value v);
  // Logs a change from old (nullptr: the path had none) to v when it is one.
  void record(std::string_view path, Slot& s, const Value* old, const Value& v, int maxChanges);
  // Logs a change between two dumps that the live feeds missed.
  void fromDump(std::string_view path, Slot& s, const Value& v, int maxChanges);
  // The user of an unexpired expected echo for path or its node.
  const std::string* echoOf(std::string_view path, base::Time now) const;
};

}  // namespace tovanel::state
