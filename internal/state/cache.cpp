// The cache's storing and reading operations.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/text.h"
#include "internal/state/cache.h"
#include "internal/state/impl.h"
#include "internal/state/internal.h"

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
}  // namespace

// ---- SlotTable ----

Slot* SlotTable::Find(std::string_view path) const { return Find(path, std::hash<std::string_view>{}(path)); }

Slot* SlotTable::Find(std::string_view path, size_t h) const {
  if (index_.empty()) return nullptr;
  const size_t mask = index_.size() - 1;
  const auto high = static_cast<uint32_t>(h >> 32);
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Entry& e = index_[i];
    if (e.slot == 0) return nullptr;
    if (e.hash == high) {
      Slot& s = at(e.slot - 1);
      if (s.path == path) return &s;
    }
  }
}

void SlotTable::FindMany(std::span<const std::string> paths, std::span<Slot*> out) const {
  std::vector<size_t> hashes(paths.size());
  if (index_.empty()) {
    std::fill(out.begin(), out.end(), nullptr);
    return;
  }
  const size_t mask = index_.size() - 1;
  // A look-up is mostly waiting on memory (the index entry, the slot, its
  // path's bytes, each found through the one before): asked for a whole
  // list's worth at each step, the waits overlap.
  for (size_t i = 0; i < paths.size(); ++i) {
    hashes[i] = std::hash<std::string_view>{}(paths[i]);
    __builtin_prefetch(&index_[hashes[i] & mask]);
  }
  auto first = [&](size_t i) -> const Slot* {
    const Entry& e = index_[hashes[i] & mask];
    return e.slot != 0 && e.hash == static_cast<uint32_t>(hashes[i] >> 32) ? &at(e.slot - 1) : nullptr;
  };
  for (size_t i = 0; i < paths.size(); ++i) {
    if (const Slot* s = first(i)) __builtin_prefetch(s);
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (const Slot* s = first(i)) __builtin_prefetch(s->path.data());
  }
  for (size_t i = 0; i < paths.size(); ++i) out[i] = Find(paths[i], hashes[i]);
}

Slot& SlotTable::Add(std::string_view path) {
  if (n_ % kChunk == 0) chunks_.push_back(std::make_unique<Slot[]>(kChunk));
  const auto number = static_cast<uint32_t>(n_);
  Slot& s = at(n_++);
  s.path = keep(path);
  if ((n_ + 1) * 2 > index_.size()) {
    std::vector<Entry> old = std::exchange(index_, std::vector<Entry>(std::max<size_t>(64, index_.size() * 2)));
    for (const Entry& e : old) {
      if (e.slot != 0) place(std::hash<std::string_view>{}(at(e.slot - 1).path), e.slot);
    }
  }
  place(std::hash<std::string_view>{}(s.path), number + 1);
  recent_.push_back(number);
  if (recent_.size() >= kRecent) merge();
  return s;
}

void SlotTable::place(size_t hash, uint32_t slot) {
  const size_t mask = index_.size() - 1;
  size_t i = hash & mask;
  while (index_[i].slot != 0) i = (i + 1) & mask;
  index_[i] = Entry{static_cast<uint32_t>(hash >> 32), slot};
}

std::string_view SlotTable::keep(std::string_view path) {
  if (path.size() > pathsLeft_) {
    // A path longer than a block gets a block of its own; what the last
    // block had left is given up (a few bytes).
    const size_t size = std::max(kPathBlock, path.size());
    paths_.push_back(std::make_unique_for_overwrite<char[]>(size));
    pathsAt_ = paths_.back().get();
    pathsLeft_ = size;
  }
  char* at = pathsAt_;
  std::memcpy(at, path.data(), path.size());
  pathsAt_ += path.size();
  pathsLeft_ -= path.size();
  return {at, path.size()};
}

void SlotTable::merge() {
  auto less = [this](uint32_t a, uint32_t b) { return at(a).path < at(b).path; };
  std::sort(recent_.begin(), recent_.end(), less);
  const auto mid = static_cast<std::ptrdiff_t>(sorted_.size());
  sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
  std::inplace_merge(sorted_.begin(), sorted_.begin() + mid, sorted_.end(), less);
  recent_.clear();
}

// ---- Impl ----

Slot* Cache::Impl::find(std::string_view path) const {
  MapRead lock(mapMu);
  // Slots never move and are never erased, so the pointer outlives the lock.
  return slots.Find(path);
}

Slot& Cache::Impl::slot(std::string_view path) {
  // Only stores change the table, and they hold mu: reading it here needs
  // no other lock.
  if (Slot* s = slots.Find(path)) return *s;
  MapWrite lock(mapMu);
  return slots.Add(path);
}

void Cache::Impl::put(Slot& s, Stored v) {
  const bool fresh = !s.has;
  if (fresh || s.v.display.view() != v.display.view() || !sameScalar(s.v.value.ref(), v.value.ref())) {
    version.fetch_add(1, std::memory_order_release);
    noteMove(s);
  }
  if (fresh) ++count;
  {
    Lock lock(valueLock(s));
    std::swap(s.v, v);
    s.has.store(true, std::memory_order_relaxed);
  }
  // Ordered once the value is in, so that every slot a query finds in the
  // order has one unless a prune has just taken it.
  if (fresh) order(s);
  // The old value is let go here, outside the slot's lock.
}

bool Cache::Impl::echoedEarly(Slot& s, const Scalar& value, std::string_view user, base::Time now) {
  const Stored& held = s.v;
  if (held.source.view() != kSourceEvent || !held.user.empty() || pending.contains(&s)) return false;
  if (now.Sub(held.updated) > kEarlyEcho || !Same(value.ref(), "", held.value.ref(), held.display.view())) return false;
  const std::string* marked = echoOf(s.path, held, now);
  Text who(marked != nullptr ? std::string_view(*marked) : user);
  if (Logged* c = changes.Find(s.logged); c != nullptr && c->time == held.updated) {
    c->source = Text(kSourceWrite);
    c->user = who;
  }
  Lock lock(valueLock(s));
  s.v.source = Text(kSourceWrite);
  s.v.user = std::move(who);
  return true;
}

const Stored* Cache::Impl::answered(Slot& s, std::optional<PendingWrite>& held) {
  if (!pending.empty()) {
    if (auto it = pending.find(&s); it != pending.end()) {
      held = std::move(it->second);
      pending.erase(it);
      return held->held ? &*held->held : nullptr;
    }
  }
  return s.has.load(std::memory_order_relaxed) ? &s.v : nullptr;
}

void Cache::Impl::drop(std::span<Slot* const> gone) {
  // Exclusively, so that no query sees a dropped slot still in the order
  // once it has let the map go.
  MapWriteLock map(mapMu);
  int dropped = 0;
  for (Slot* s : gone) {
    if (!s->has.load(std::memory_order_relaxed)) continue;
    Stored was;
    {
      Lock value(valueLock(*s));
      std::swap(s->v, was);
      s->has.store(false, std::memory_order_relaxed);
    }
    if (!pending.empty()) pending.erase(s);
    noteMove(*s);
    ++dropped;
  }
  if (dropped == 0) return;
  ordered.erase(std::remove_if(ordered.begin(), ordered.end(),
                               [](const Slot* s) { return !s->has.load(std::memory_order_relaxed); }),
                ordered.end());
  count -= dropped;
  version.fetch_add(static_cast<uint64_t>(dropped), std::memory_order_release);
}

void Cache::Impl::noteMove(const Slot& s) {
  if (moved.empty()) moved.resize(kMoved);
  moved[moves % kMoved] = &s;
  ++moves;
}

void Cache::Impl::order(Slot& s) {
  MapWrite lock(mapMu);
  // The lambda runs under this lock, which the analysis can't follow into it.
  auto fits = [&](size_t at) NO_THREAD_SAFETY_ANALYSIS {
    return at <= ordered.size() && (at == 0 || naturalIndexCompare(ordered[at - 1]->path, s.path) < 0) &&
           (at == ordered.size() || naturalIndexCompare(s.path, ordered[at]->path) < 0);
  };
  // A full read delivers a node's leaves together and mostly in order:
  // right after the last one ordered, or at the end, is where most go.
  size_t at = orderedNext;
  if (!fits(at)) {
    at = ordered.size();
    if (!fits(at)) {
      at = static_cast<size_t>(std::partition_point(ordered.begin(), ordered.end(),
                                                    [&](const Slot* o) {
                                                      return naturalIndexCompare(o->path, s.path) < 0;
                                                    }) -
                               ordered.begin());
    }
  }
  ordered.insert(ordered.begin() + static_cast<std::ptrdiff_t>(at), &s);
  orderedNext = at + 1;
}

std::pair<std::vector<Slot*>::const_iterator, std::vector<Slot*>::const_iterator> Cache::Impl::within(
    std::string_view prefix) const {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  if (prefix.empty()) return {ordered.begin(), ordered.end()};
  // The node comes first of everything under it, and nothing else lies
  // between them in the order.
  auto from = std::partition_point(ordered.begin(), ordered.end(),
                                   [&](const Slot* o) { return naturalIndexCompare(o->path, prefix) < 0; });
  auto to = std::partition_point(from, ordered.end(), [&](const Slot* o) { return state::under(o->path, prefix); });
  return {from, to};
}

// ---- Cache ----

Cache::Cache() : impl_(std::make_unique<Impl>()) {}
Cache::~Cache() = default;

void Cache::Set(std::string_view path, Any value, std::string display, std::string source) {
  Stored v{.value = Scalar(value), .display = Text(display), .source = Text(source)};
  Lock lock(impl_->mu);
  v.updated = base::ClockOr(clock).Now();
  Slot& s = impl_->slot(path);
  std::optional<PendingWrite> wrote;
  const Stored* old = impl_->answered(s, wrote);
  if (source == kSourceDump) {
    impl_->fromDump(s, v, MaxChanges);
  } else {
    impl_->record(s, old, v, MaxChanges);
  }
  impl_->put(s, std::move(v));
}

void Cache::Event(const osc::Message& m) {
  if (m.Args.empty()) return;
  std::string mapped;
  std::string_view path = eventPath(m.Address, mapped);
  auto [value, display] = valueOf(m);
  base::Time now = base::ClockOr(clock).Now();
  Stored v{.value = Scalar(value), .display = Text(display), .source = Text(kSourceEvent), .updated = now};
  if (replyShaped(m)) {
    auto reply = std::make_shared<osc::Message>(m);
    if (path.data() != m.Address.data()) reply->Address = path;
    v.reply = std::move(reply);
    v.confirmed = now;
  }
  Lock lock(impl_->mu);
  Slot& s = impl_->slot(path);
  std::optional<PendingWrite> wrote;
  const Stored* old = impl_->answered(s, wrote);
  if (const std::string* user = impl_->echoOf(path, v, now)) {
    v.source = Text(kSourceWrite);
    v.user = Text(*user);
  } else if (wrote && now.Before(wrote->at.Add(kEchoLife))) {
    // The console's echo of an app's write: the change is the app's. The
    // value shown until now is that write, with its user.
    v.source = Text(kSourceWrite);
    v.user = s.v.user;
  }
  impl_->record(s, old, v, MaxChanges);
  impl_->put(s, std::move(v));
  ++impl_->stats.Events;
}

void Cache::Learn(const osc::Message& m) {
  if (!replyShaped(m)) return;
  auto [value, display] = valueOf(m);
  base::Time now = base::ClockOr(clock).Now();
  Stored v{.value = Scalar(value),
           .display = Text(display),
           .updated = now,
           .confirmed = now,
           .reply = std::make_shared<const osc::Message>(m)};
  Lock lock(impl_->mu);
  Slot& s = impl_->slot(m.Address);
  const Stored* shown = s.has ? &s.v : nullptr;
  std::optional<PendingWrite> wrote;
  // The change is logged from what the console held, before a write it
  // hadn't answered; the source and user stay those of the value shown
  // when the console answers with it (a write it took keeps its writer).
  const Stored* old = impl_->answered(s, wrote);
  bool keepSource = shown != nullptr && !shown->source.empty() && exactEqual(shown->value.ref(), v.value.ref());
  v.source = keepSource ? shown->source : Text(kSourceReply);
  if (shown != nullptr) v.user = shown->user;
  if (!keepSource || wrote) impl_->record(s, old, v, MaxChanges);
  impl_->put(s, std::move(v));
}

std::optional<osc::Message> Cache::Answer(std::string_view path, base::Duration maxAge) const {
  base::Time now = base::ClockOr(clock).Now();
  Slot* s = impl_->find(path);
  if (s == nullptr) return std::nullopt;
  std::shared_ptr<const osc::Message> reply;
  base::Time confirmed;
  {
    Lock lock(impl_->valueLock(*s));
    if (!s->has) return std::nullopt;
    reply = s->v.reply;
    confirmed = s->v.confirmed;
  }
  if (!reply || now.Sub(confirmed) > maxAge) return std::nullopt;
  return *reply;
}

void Cache::Write(const osc::Message& m, std::string_view user) {
  if (m.Args.empty()) return;
  Stored v{.value = Scalar(normalize(m.Args[0])), .source = Text(kSourceWrite), .user = Text(user)};
  Lock lock(impl_->mu);
  ++impl_->stats.Writes;
  const base::Time now = base::ClockOr(clock).Now();
  impl_->markWrite(m.Address, v.value, now);
  Slot* found = impl_->slots.Find(m.Address);
  const bool had = found != nullptr && found->has.load(std::memory_order_relaxed);
  // With the whole console read, a path it holds nothing at is one it
  // lacks: nothing of the write is kept. The console's own command and
  // status paths ($ctl, $stat...) a full read need not list: such a write
  // waits for its answer as any other.
  if (!had && impl_->complete && m.Address.find("/$") == std::string::npos) return;
  v.updated = now;
  Slot& s = found != nullptr ? *found : impl_->slot(m.Address);
  if (had && impl_->echoedEarly(s, v.value, user, now)) return;
  // Shown as sent until the console answers; what it held stays beside,
  // and the change is logged from that when it does. Nothing is logged
  // here: a write the console never takes is no change.
  PendingWrite& p = impl_->pending[&s];
  if (p.number == 0 && had) p.held = s.v;
  p.number = ++impl_->writes;
  p.at = v.updated;
  impl_->put(s, std::move(v));
}

std::optional<uint64_t> Cache::Unanswered(std::string_view path) const {
  const Impl& c = *impl_;
  Lock lock(c.mu);
  Slot* s = c.slots.Find(path);
  if (s == nullptr) return std::nullopt;
  auto it = c.pending.find(s);
  if (it == c.pending.end()) return std::nullopt;
  return it->second.number;
}

void Cache::ReadBack(std::string_view path, uint64_t write, std::optional<Reading> got) {
  Any value;
  std::string display;
  if (got) {
    value = normalize(std::move(got->Value));
    display = std::move(got->Display);
  }
  base::Time now = base::ClockOr(clock).Now();
  Lock lock(impl_->mu);
  Slot* s = impl_->slots.Find(path);
  if (s == nullptr) return;
  auto it = impl_->pending.find(s);
  // Answered meanwhile, or written again since the read was asked.
  if (it == impl_->pending.end() || it->second.number != write) return;
  PendingWrite wrote = std::move(it->second);
  impl_->pending.erase(it);
  if (!got) {
    // No answer: what it held before, or nothing where it held nothing.
    if (wrote.held) {
      impl_->put(*s, std::move(*wrote.held));
    } else {
      Slot* gone[] = {s};
      impl_->drop(gone);
    }
    return;
  }
  const Stored* old = wrote.held ? &*wrote.held : nullptr;
  if (old != nullptr && Same(old->value.ref(), old->display.view(), refOf(value), display)) {
    // It kept what it held: the write never took.
    Stored kept = *old;
    kept.value = Scalar(value);
    kept.display = Text(display);
    kept.confirmed = now;
    impl_->put(*s, std::move(kept));
    return;
  }
  Stored v{
      .value = Scalar(value), .display = Text(display), .source = Text(kSourceWrite), .updated = now, .confirmed = now};
  // The mark names the writer as it asked to be named (the change service
  // by its own name); the write itself by the client that sent it.
  const std::string* marked = impl_->echoOf(path, v, now);
  v.user = marked != nullptr ? Text(*marked) : s->v.user;
  impl_->record(*s, old, v, MaxChanges);
  impl_->put(*s, std::move(v));
}

bool Cache::Whole() const {
  Lock lock(impl_->mu);
  return impl_->complete;
}

void Cache::ConfirmAs(std::string_view path, Any value, std::string display, std::string_view user) {
  value = normalize(std::move(value));
  base::Time now = base::ClockOr(clock).Now();
  Lock lock(impl_->mu);
  Slot& s = impl_->slot(path);
  std::optional<PendingWrite> wrote;
  const Stored* old = impl_->answered(s, wrote);
  if (old != nullptr && Same(old->value.ref(), old->display.view(), refOf(value), display)) {
    Stored kept = *old;
    kept.value = Scalar(value);
    kept.display = Text(display);
    kept.confirmed = now;
    impl_->put(s, std::move(kept));
    return;
  }
  Stored v{.value = Scalar(value),
           .display = Text(display),
           .source = Text(kSourceReply),
           .updated = now,
           .confirmed = now};
  // Looked at with a user given too: the value it answers is no longer
  // awaited.
  const std::string* marked = impl_->echoOf(path, v, now);
  if (!user.empty()) {
    v.source = Text(kSourceWrite);
    v.user = Text(user);
  } else if (marked != nullptr) {
    v.source = Text(kSourceWrite);
    v.user = Text(*marked);
  }
  impl_->record(s, old, v, MaxChanges);
  impl_->put(s, std::move(v));
}

std::optional<Value> Cache::Get(std::string_view path) const {
  if (OnRead) OnRead(path);
  Slot* s = impl_->find(path);
  if (s == nullptr) return std::nullopt;
  Lock lock(impl_->valueLock(*s));
  if (!s->has) return std::nullopt;
  std::optional<Value> out(std::in_place);
  s->v.copyTo(*out);
  return out;
}

std::vector<std::optional<Reading>> Cache::GetValues(std::span<const std::string> paths) const {
  if (OnRead) {
    for (const std::string& path : paths) OnRead(path);
  }
  std::vector<std::optional<Reading>> out(paths.size());
  impl_->eachHeld(paths, [&](size_t i, const Slot& s) {
    Reading& r = out[i].emplace();
    r.Value = s.v.value.any();
    s.v.display.copyTo(r.Display);
  });
  return out;
}

std::vector<std::optional<Value>> Cache::GetMany(std::span<const std::string> paths) const {
  if (OnRead) {
    for (const std::string& path : paths) OnRead(path);
  }
  std::vector<std::optional<Value>> out(paths.size());
  impl_->eachHeld(paths, [&](size_t i, const Slot& s) { s.v.copyTo(out[i].emplace()); });
  return out;
}

int Cache::Each(const std::function<void(const std::string& path, const state::Value& v)>& fn) const {
  if (OnRead) OnRead("/");
  int n = 0;
  // One path and one record for every value in turn, so their strings'
  // capacity serves them all.
  std::string path;
  Value v;
  MapRead lock(impl_->mapMu);
  const SlotTable& slots = impl_->slots;
  for (size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots.at(i);
    {
      // A copy, so that a slow fn never keeps a store waiting.
      Lock value(impl_->valueLock(s));
      if (!s.has.load(std::memory_order_relaxed)) continue;
      s.v.copyTo(v);
    }
    ++n;
    path.assign(s.path);
    fn(path, v);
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

// Copies the slot's value into e; false when it has none any more.
bool loadInto(base::Mutex& mu, Slot& s, Entry& e) {
  Lock lock(mu);
  if (!s.has.load(std::memory_order_relaxed)) return false;
  s.v.copyTo(e);
  return true;
}

}  // namespace

QueryResult Cache::QueryWithTotal(std::string_view prefix, std::string_view contains, int limit) const {
  if (OnRead) OnRead(prefix);
  const std::string needle = base::ToLower(contains);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  const size_t most = limit > 0 ? static_cast<size_t>(limit) : SIZE_MAX;
  QueryResult out;
  std::vector<Slot*> page;
  for (;;) {
    page.clear();
    size_t total = 0;
    {
      MapRead lock(impl_->mapMu);
      auto [from, to] = impl_->within(prefix);
      if (needle.empty()) {
        total = static_cast<size_t>(to - from);
        page.assign(from, from + static_cast<std::ptrdiff_t>(std::min(total, most)));
      } else {
        for (auto it = from; it != to; ++it) {
          if (!containsFolded((*it)->path, needle)) continue;
          ++total;
          if (page.size() < most) page.push_back(*it);
        }
      }
    }
    // Copied without the map's lock, so a new path is never kept waiting
    // by a query; each value under its slot's lock alone.
    out.Entries.clear();
    out.Entries.reserve(page.size());
    bool lost = false;
    for (Slot* s : page) {
      Entry& e = out.Entries.emplace_back();
      if (!loadInto(impl_->valueLock(*s), *s, e)) {
        lost = true;
        break;
      }
      e.Path = s->path;
    }
    if (!lost) {
      out.Total = static_cast<int>(total);
      return out;
    }
    // Pruned since the walk, and so no longer in the order once the prune
    // lets the map go: ask again, so the page still fills up to the limit
    // and the total counts only what is there. Rare.
  }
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

std::optional<Moved> Cache::MovedSince(uint64_t mark) const {
  const Impl& c = *impl_;
  base::MutexLock lock(c.mu);
  if (mark > c.moves || c.moves - mark > Impl::kMoved) return std::nullopt;
  Moved out{.Mark = c.moves};
  std::unordered_set<const Slot*> seen;
  for (uint64_t i = mark; i < c.moves; ++i) {
    const Slot* s = c.moved[i % Impl::kMoved];
    if (seen.insert(s).second) out.Paths.emplace_back(s->path);
  }
  return out;
}

std::optional<bool> Cache::MovedAny(uint64_t mark, const std::function<bool(std::string_view)>& test) const {
  const Impl& c = *impl_;
  std::vector<const Slot*> slots;
  {
    base::MutexLock lock(c.mu);
    if (mark > c.moves || c.moves - mark > Impl::kMoved) return std::nullopt;
    slots.reserve(static_cast<size_t>(c.moves - mark));
    for (uint64_t i = mark; i < c.moves; ++i) slots.push_back(c.moved[i % Impl::kMoved]);
  }
  // Slots and their paths never move nor go, so they are read unlocked.
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i > 0 && slots[i] == slots[i - 1]) continue;
    if (test(slots[i]->path)) return true;
  }
  return false;
}

uint64_t Cache::MoveMark() const {
  base::MutexLock lock(impl_->mu);
  return impl_->moves;
}

uint64_t Cache::DerivedBuilds() const { return impl_->derivedBuilds.load(std::memory_order_relaxed); }

std::shared_ptr<const void> Cache::derived(std::type_index type, const std::string& key,
                                           const std::function<std::shared_ptr<const void>()>& build) {
  if (OnRead) OnRead(key);
  uint64_t version = Version();
  Lock lock(impl_->dmu);
  auto k = std::make_pair(type, key);
  auto it = impl_->derived.find(k);
  if (it != impl_->derived.end() && it->second.version == version) return it->second.v;
  impl_->derivedBuilds.fetch_add(1, std::memory_order_relaxed);
  auto v = build();
  impl_->derived.insert_or_assign(std::move(k), DerivedValue{version, v});
  return v;
}

}  // namespace tovanel::state
