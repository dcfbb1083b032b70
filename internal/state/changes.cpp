// The change log: which stores are changes, and what changed since when.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "internal/state/cache.h"
#include "internal/state/impl.h"
#include "internal/state/internal.h"

namespace tovanel::state {

namespace {
constexpr int kDefaultMaxChanges = 20000;
}

Change& ChangeLog::Push(size_t bound) {
  bound = std::max<size_t>(bound, 1);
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
  return ring_[(head_ + n_++) % ring_.size()];
}

void Cache::Impl::record(std::string_view path, Slot& s, const Value* old, const Value& v, int maxChanges) {
  if (old == nullptr) return;
  if (path.find('$') != std::string_view::npos) return;
  if (Same(old->Value, old->Display, v.Value, v.Display)) return;
  ++seq;
  Change& c = changes.Push(static_cast<size_t>(maxChanges > 0 ? maxChanges : kDefaultMaxChanges));
  c.Seq = seq;
  c.Time = v.Updated;
  c.Path.assign(path);
  c.Before = old->Value;
  c.BeforeDisplay = old->Display;
  c.After = v.Value;
  c.AfterDisplay = v.Display;
  c.Source = v.Source;
  c.User = v.User;
  s.logged = seq;
}

void Cache::Impl::fromDump(std::string_view path, Slot& s, const Value& v, int maxChanges) {
  if (s.dumped && !Same(s.dumpValue, "", v.Value, "") && s.logged <= s.dumpSeq) {
    Value before{.Value = s.dumpValue};
    record(path, s, &before, v, maxChanges);
  }
  s.dumped = true;
  s.dumpValue = v.Value;
  s.dumpSeq = seq;
}

ChangeList Cache::Changes(int64_t since, std::string_view prefix, int limit) const {
  ChangeList out;
  const Impl& c = *impl_;
  base::MutexLock lock(c.mu);
  const auto& log = c.changes;
  out.Seq = c.seq;
  out.Complete = log.empty() || log.front().Seq - 1 <= since;
  if (log.empty()) return out;
  // The numbers in the log rise by one from entry to entry.
  size_t start = 0;
  if (since >= log.front().Seq) {
    uint64_t skip = static_cast<uint64_t>(since) - static_cast<uint64_t>(log.front().Seq) + 1;
    start = skip >= log.size() ? log.size() : static_cast<size_t>(skip);
  }
  for (size_t i = start; i < log.size(); ++i) {
    if (under(log[i].Path, prefix)) out.Changes.push_back(log[i]);
  }
  lock.Unlock();
  if (limit > 0 && static_cast<size_t>(limit) < out.Changes.size()) {
    out.Changes.erase(out.Changes.begin(), out.Changes.end() - limit);
  }
  return out;
}

int64_t Cache::SeqAt(base::Time t) const {
  const Impl& c = *impl_;
  base::MutexLock lock(c.mu);
  const auto& log = c.changes;
  if (log.empty()) return c.seq;
  int64_t n = log.front().Seq - 1;
  for (size_t i = 0; i < log.size(); ++i) {
    if (!log[i].Time.Before(t)) break;
    n = log[i].Seq;
  }
  return n;
}

int64_t Cache::Seq() const {
  base::MutexLock lock(impl_->mu);
  return impl_->seq;
}

}  // namespace tovanel::state
