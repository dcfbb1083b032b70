// The cache's storing and reading operations.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/text.h"
#include "internal/state/cache.h"
#include "internal/state/impl.h"
#include "internal/state/internal.h"
#include "internal/state/sort.h"

namespace tovanel::state {

// ---- RwLock ----

RwLock::RwLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  if (pthread_rwlock_init(&rw_, &attr) != 0) std::abort();
  pthread_rwlockattr_destroy(&attr);
}
RwLock::~RwLock() { pthread_rwlock_destroy(&rw_); }
void RwLock::lock() NO_THREAD_SAFETY_ANALYSIS {
  if (pthread_rwlock_wrlock(&rw_) != 0) std::abort();
}
void RwLock::unlock() NO_THREAD_SAFETY_ANALYSIS { pthread_rwlock_unlock(&rw_); }
void RwLock::lock_shared() NO_THREAD_SAFETY_ANALYSIS {
  // EAGAIN (too many readers) cannot happen with the readers one process
  // has; anything else is a misuse.
  if (pthread_rwlock_rdlock(&rw_) != 0) std::abort();
}
void RwLock::unlock_shared() NO_THREAD_SAFETY_ANALYSIS { pthread_rwlock_unlock(&rw_); }

namespace {
using MapRead = MapReadLock;
using MapWrite = MapWriteLock;
using Lock = base::MutexLock;

// A copy of the slot's value, when it has one.
std::optional<Value> load(Slot& s) {
  Lock lock(s.vmu);
  if (!s.has) return std::nullopt;
  return s.v;
}
}  // namespace

// ---- SlotIndex ----

Slot* SlotIndex::Find(std::string_view path) const {
  if (table_.empty()) return nullptr;
  const size_t mask = table_.size() - 1;
  const size_t h = std::hash<std::string_view>{}(path);
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Entry& e = table_[i];
    if (e.slot == nullptr) return nullptr;
    if (e.hash == h && e.slot->path == path) return e.slot;
  }
}

void SlotIndex::Add(Slot* s) {
  if ((size_ + 1) * 2 > table_.size()) {
    std::vector<Entry> old = std::exchange(table_, std::vector<Entry>(std::max<size_t>(64, table_.size() * 2)));
    for (const Entry& e : old) {
      if (e.slot != nullptr) Place(e.hash, e.slot);
    }
  }
  Place(std::hash<std::string_view>{}(s->path), s);
  ++size_;
}

void SlotIndex::Place(size_t hash, Slot* s) {
  const size_t mask = table_.size() - 1;
  size_t i = hash & mask;
  while (table_[i].slot != nullptr) i = (i + 1) & mask;
  table_[i] = Entry{hash, s};
}

// ---- Impl ----

Slot* Cache::Impl::find(std::string_view path) const {
  MapRead lock(mapMu);
  // Slots are never erased and a node stays where it is when the map
  // grows, so the pointer outlives the lock.
  return byPath.Find(path);
}

Slot& Cache::Impl::slot(std::string_view path) {
  // Only stores change the map, and they hold mu: reading it here needs no
  // other lock.
  if (Slot* s = byPath.Find(path)) return *s;
  MapWrite lock(mapMu);
  auto [it, _] = slots.try_emplace(std::string(path));
  Slot& s = it->second;
  s.path = it->first;
  byPath.Add(&s);
  index.insert(s.path);
  all.emplace_back(s.path, &s);
  return s;
}

void Cache::Impl::put(Slot& s, Value v) {
  if (!s.has || s.v.Display != v.Display || !sameScalar(s.v.Value, v.Value)) {
    version.fetch_add(1, std::memory_order_release);
  }
  if (!s.has) ++count;
  {
    Lock lock(s.vmu);
    std::swap(s.v, v);
    s.has.store(true, std::memory_order_relaxed);
  }
  // The old value is let go here, outside the slot's lock.
}

// ---- Cache ----

Cache::Cache() : impl_(std::make_unique<Impl>()) {}
Cache::~Cache() = default;

void Cache::Set(std::string_view path, Any value, std::string display, std::string source) {
  Value v{.Value = std::move(value), .Display = std::move(display), .Source = std::move(source)};
  Lock lock(impl_->mu);
  v.Updated = base::ClockOr(clock).Now();
  Slot& s = impl_->slot(path);
  if (v.Source == kSourceDump) {
    impl_->fromDump(path, s, v, MaxChanges);
  } else {
    impl_->record(path, s, s.has ? &s.v : nullptr, v, MaxChanges);
  }
  impl_->put(s, std::move(v));
}

void Cache::Event(const osc::Message& m) {
  if (m.Args.empty()) return;
  std::string mapped;
  std::string_view path = eventPath(m.Address, mapped);
  auto [value, display] = valueOf(m);
  base::Time now = base::ClockOr(clock).Now();
  Value v{.Value = std::move(value), .Display = std::move(display), .Updated = now,
          .Source = std::string(kSourceEvent)};
  if (replyShaped(m)) {
    auto reply = std::make_shared<osc::Message>(m);
    if (path.data() != m.Address.data()) reply->Address = path;
    v.reply = std::move(reply);
    v.Confirmed = now;
  }
  Lock lock(impl_->mu);
  if (const std::string* user = impl_->echoOf(path, now)) {
    v.Source = kSourceWrite;
    v.User = *user;
  }
  Slot& s = impl_->slot(path);
  impl_->record(path, s, s.has ? &s.v : nullptr, v, MaxChanges);
  impl_->put(s, std::move(v));
  ++impl_->stats.Events;
}

void Cache::Learn(const osc::Message& m) {
  if (!replyShaped(m)) return;
  auto [value, display] = valueOf(m);
  base::Time now = base::ClockOr(clock).Now();
  Value v{.Value = std::move(value),
          .Display = std::move(display),
          .Updated = now,
          .reply = std::make_shared<const osc::Message>(m),
          .Confirmed = now};
  Lock lock(impl_->mu);
  Slot& s = impl_->slot(m.Address);
  const Value* old = s.has ? &s.v : nullptr;
  bool keepSource = old != nullptr && !old->Source.empty() && exactEqual(old->Value, v.Value);
  v.Source = keepSource ? old->Source : std::string(kSourceReply);
  if (old != nullptr) v.User = old->User;
  if (!keepSource) impl_->record(m.Address, s, old, v, MaxChanges);
  impl_->put(s, std::move(v));
}

std::optional<osc::Message> Cache::Answer(std::string_view path, base::Duration maxAge) const {
  base::Time now = base::ClockOr(clock).Now();
  Slot* s = impl_->find(path);
  if (s == nullptr) return std::nullopt;
  std::shared_ptr<const osc::Message> reply;
  base::Time confirmed;
  {
    Lock lock(s->vmu);
    if (!s->has) return std::nullopt;
    reply = s->v.reply;
    confirmed = s->v.Confirmed;
  }
  if (!reply || now.Sub(confirmed) > maxAge) return std::nullopt;
  return *reply;
}

void Cache::Write(const osc::Message& m, std::string_view user) {
  if (m.Args.empty()) return;
  Value v{.Value = normalize(m.Args[0]), .Source = std::string(kSourceWrite), .User = std::string(user)};
  Lock lock(impl_->mu);
  v.Updated = base::ClockOr(clock).Now();
  Slot& s = impl_->slot(m.Address);
  impl_->record(m.Address, s, s.has ? &s.v : nullptr, v, MaxChanges);
  impl_->put(s, std::move(v));
  ++impl_->stats.Writes;
}

void Cache::ConfirmAs(std::string_view path, Any value, std::string display, std::string_view user) {
  value = normalize(std::move(value));
  base::Time now = base::ClockOr(clock).Now();
  Lock lock(impl_->mu);
  Slot& s = impl_->slot(path);
  if (s.has && Same(s.v.Value, s.v.Display, value, display)) {
    Value kept = s.v;
    kept.Value = std::move(value);
    kept.Display = std::move(display);
    kept.Confirmed = now;
    impl_->put(s, std::move(kept));
    return;
  }
  Value v{.Value = std::move(value),
          .Display = std::move(display),
          .Updated = now,
          .Source = std::string(kSourceReply),
          .Confirmed = now};
  if (!user.empty()) {
    v.Source = kSourceWrite;
    v.User = user;
  } else if (const std::string* marked = impl_->echoOf(path, now)) {
    v.Source = kSourceWrite;
    v.User = *marked;
  }
  impl_->record(path, s, s.has ? &s.v : nullptr, v, MaxChanges);
  impl_->put(s, std::move(v));
}

std::optional<Value> Cache::Get(std::string_view path) const {
  Slot* s = impl_->find(path);
  if (s == nullptr) return std::nullopt;
  return load(*s);
}

int Cache::Each(const std::function<void(const std::string& path, const state::Value& v)>& fn) const {
  int n = 0;
  MapRead lock(impl_->mapMu);
  for (auto& [path, s] : impl_->slots) {
    // A copy, so that a slow fn never keeps a store waiting.
    auto v = load(const_cast<Slot&>(s));
    if (!v) continue;
    ++n;
    fn(path, *v);
  }
  return n;
}

std::vector<Entry> Cache::Query(std::string_view prefix, std::string_view contains, int limit) const {
  return QueryWithTotal(prefix, contains, limit).Entries;
}

namespace {

// Whether path contains needle (already lower-case) in any ASCII letter
// case, as base::ToLower(path).find(needle) would say, without the copy.
bool containsFolded(std::string_view path, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > path.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i + needle.size() <= path.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && lower(path[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// A path that matched a query, before its value is copied. The key and the
// slot outlive the map's lock: slots are never erased, and a node stays
// where it is when the map grows.
struct Candidate {
  std::string_view path;  // the map's key
  Slot* slot = nullptr;
  // The path itself when it is short, as most are: choosing the first few
  // compares each candidate with them, and a copy at hand spares a trip to
  // a node somewhere in the map each time.
  char copy[24] = {};

  Candidate(std::string_view p, Slot* s) : path(p), slot(s) {
    if (p.size() <= sizeof copy) std::memcpy(copy, p.data(), p.size());
  }
  Candidate() = default;
  std::string_view near() const { return path.size() <= sizeof copy ? std::string_view(copy, path.size()) : path; }
};

// The natural order, with the paths it finds equal in an order of their own,
// so that the first k are the same whichever way they are chosen.
bool candidateLess(const Candidate& a, const Candidate& b) { return naturalCompare(a.near(), b.near()) < 0; }

// Copies the slot's value into e; false when it has none any more.
bool loadInto(Slot& s, Entry& e) {
  Lock lock(s.vmu);
  if (!s.has.load(std::memory_order_relaxed)) return false;
  static_cast<Value&>(e) = s.v;
  return true;
}

}  // namespace

QueryResult Cache::QueryWithTotal(std::string_view prefix, std::string_view contains, int limit) const {
  std::string needle = base::ToLower(contains);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  std::string sub = std::string(prefix) + "/";
  std::vector<Candidate> found;
  auto take = [&](std::string_view path, const Slot& s) {
    // Only the values counted here are in the total; one that is pruned
    // before it is copied is dropped below.
    if (!s.has.load(std::memory_order_relaxed) || !containsFolded(path, needle)) return;
    found.emplace_back(path, const_cast<Slot*>(&s));
  };
  {
    MapRead lock(impl_->mapMu);
    if (prefix.empty()) {
      found.reserve(impl_->all.size());
      for (const auto& [path, s] : impl_->all) take(path, *s);
    } else {
      // The node itself, then everything below it: the paths that begin
      // with the prefix and "/" stand together in byte order.
      if (auto it = impl_->slots.find(prefix); it != impl_->slots.end()) take(it->first, it->second);
      for (auto it = impl_->index.lower_bound(sub); it != impl_->index.end() && it->starts_with(sub); ++it) {
        take(*it, impl_->slots.find(*it)->second);
      }
    }
  }
  // Ordering and copying run without the map's lock, so a new path is
  // never kept waiting by a query; each value is copied under its slot's
  // lock alone.
  QueryResult out;
  for (;;) {
    const size_t k = limit > 0 ? std::min(static_cast<size_t>(limit), found.size()) : found.size();
    SelectGuarded(found, k, candidateLess);
    out.Entries.clear();
    out.Entries.reserve(k);
    std::vector<const Slot*> lost;
    for (size_t i = 0; i < k; ++i) {
      Entry& e = out.Entries.emplace_back();
      if (!loadInto(*found[i].slot, e)) {
        out.Entries.pop_back();
        lost.push_back(found[i].slot);
        continue;
      }
      e.Path = found[i].path;
    }
    if (lost.empty()) break;
    // Pruned since the walk, so no longer matches. Rare: choose again
    // without them, so the page still fills up to the limit.
    std::erase_if(found, [&](const Candidate& c) { return std::find(lost.begin(), lost.end(), c.slot) != lost.end(); });
  }
  out.Total = static_cast<int>(found.size());
  return out;
}

Stats Cache::Stats() const {
  Lock lock(impl_->mu);
  state::Stats st = impl_->stats;
  st.Values = impl_->count;
  return st;
}

void Cache::updateStats(const std::function<void(state::Stats&)>& fn) {
  Lock lock(impl_->mu);
  fn(impl_->stats);
}

uint64_t Cache::Version() const { return impl_->version.load(std::memory_order_acquire); }

std::shared_ptr<const void> Cache::derived(std::type_index type, const std::string& key,
                                           const std::function<std::shared_ptr<const void>()>& build) {
  uint64_t version = Version();
  Lock lock(impl_->dmu);
  auto k = std::make_pair(type, key);
  auto it = impl_->derived.find(k);
  if (it != impl_->derived.end() && it->second.version == version) return it->second.v;
  auto v = build();
  impl_->derived.insert_or_assign(std::move(k), DerivedValue{version, v});
  return v;
}

}  // namespace tovanel::state
