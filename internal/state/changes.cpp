// The change log: which stores are changes, and what changed since when.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "internal/state/cache.h"
#include "internal/state/impl.h"
#include "internal/state/internal.h"

namespace tovanel::state {

namespace {
// Stores that change a value become numbered entries in a bounded ring, which readers query by
// number, path prefix or time. record() filters and appends live changes, and fromDump() passes it
// the differences between successive dumps. SeqAt() turns a time into a number that Changes()
// accepts as since. The queries hold the cache's mutex while they read.
constexpr int kDefaultMaxChanges = 20000;
}

Logged& ChangeLog::Push(size_t bound) {
  bound = std::max<size_t>(bound, 1);
  // Drops the oldest until one more fits: with bound 3 and three entries, head_ moves from 0 to 1
  // and the new entry reuses index 0.
  for (; n_ >= bound; --n_) head_ = (head_ + 1) % ring_.size();
  if (n_ == ring_.size()) {
    // Room under the bound but none in the ring: it grows, oldest first.
    std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
    head_ = 0;
    if (ring_.size() == ring_.capacity()) {
      ring_.reserve(std::min(bound, std::max<size_t>(64, ring_.size() * 2)));  // doubling, but not past the bound
    }
    ring_.emplace_back();
  }
  // A reused entry still holds its old contents, so the caller must assign every field.
  return ring_[(head_ + n_++) % ring_.size()];
}

// Copies the strings out, so the result stays usable after the lock is released; the slot must
// outlive its entries.
Change Logged::change() const {
  return Change{.Seq = seq,
                .Time = time,
                .Path = std::string(slot->path),
                .Before = before.any(),
                .BeforeDisplay = std::string(beforeDisplay.view()),
                .After = after.any(),
                .AfterDisplay = std::string(afterDisplay.view()),
                .Source = std::string(source.view()),
                .User = std::string(user.view())};
}

void Cache::Impl::record(Slot& s, const Stored* old, const Stored& v, int maxChanges) {
  if (old == nullptr) return;
  if (s.path.find('$') != std::string_view::npos) return;
  if (Same(old->value.ref(), old->display.view(), v.value.ref(), v.display.view())) return;
  // Counted only once the store has passed every test, so the numbers have no gaps and Changes()
  // can compute an index from them.
  ++seq;
  Logged& c = changes.Push(static_cast<size_t>(maxChanges > 0 ? maxChanges : kDefaultMaxChanges));
  c.seq = seq;
  c.time = v.updated;
  c.slot = &s;
  c.before = old->value;
  c.beforeDisplay = old->display;
  c.after = v.value;
  c.afterDisplay = v.display;
  c.source = v.source;
  c.user = v.user;
  s.logged = seq;
}

void Cache::Impl::fromDump(Slot& s, const Stored& v, int maxChanges) {
  // A change logged for this slot since the last dump already covers the difference, so it is not
  // logged twice.
  if (s.dumped && !Same(s.dumpValue.ref(), "", v.value.ref(), "") && s.logged <= s.dumpSeq) {
    Stored before{.value = s.dumpValue};
    record(s, &before, v, maxChanges);
  }
  s.dumped = true;
  s.dumpValue = v.value;
  // Taken after record(), so a change logged by this dump does not silence the next one.
  s.dumpSeq = seq;
}

ChangeList Cache::Changes(int64_t since, std::string_view prefix, int limit) const {
  ChangeList out;
  const Impl& c = *impl_;
  base::MutexLock lock(c.mu);
  const auto& log = c.changes;
  out.Seq = c.seq;
  // With 3 to 5 kept, since 2 misses nothing, but since 1 has lost change 2.
  out.Complete = log.empty() || log.front().seq - 1 <= since;
  if (log.empty()) return out;
  // The numbers in the log rise by one from entry to entry.
  size_t start = 0;
  if (since >= log.front().seq) {
    // With 3 to 5 kept, since 4 skips two entries; since 9 gives 7, cut to the log's size.
    uint64_t skip = static_cast<uint64_t>(since) - static_cast<uint64_t>(log.front().seq) + 1;
    start = skip >= log.size() ? log.size() : static_cast<size_t>(skip);
  }
  if (limit > 0) {
    // Only the newest limit of those under prefix are handed out: found
    // from the newest back, so the older ones are never copied.
    std::vector<const Logged*> picked;
    for (size_t i = log.size(); i > start && picked.size() < static_cast<size_t>(limit); --i) {
      if (under(log[i - 1].slot->path, prefix)) picked.push_back(&log[i - 1]);
    }
    out.Changes.reserve(picked.size());
    for (size_t i = picked.size(); i > 0; --i) out.Changes.push_back(picked[i - 1]->change());
    return out;
  }
  for (size_t i = start; i < log.size(); ++i) {
    if (under(log[i].slot->path, prefix)) out.Changes.push_back(log[i].change());
  }
  return out;
}

int64_t Cache::SeqAt(base::Time t) const {
  const Impl& c = *impl_;
  base::MutexLock lock(c.mu);
  const auto& log = c.changes;
  if (log.empty()) return c.seq;
  int64_t n = log.front().seq - 1;
  for (size_t i = 0; i < log.size(); ++i) {
    // A change at exactly t is left out of the count, so Changes() still returns it.
    if (!log[i].time.Before(t)) break;
    n = log[i].seq;
  }
  return n;
}

int64_t Cache::Seq() const {
  base::MutexLock lock(impl_->mu);
  return impl_->seq;
}

}  // namespace tovanel::state
