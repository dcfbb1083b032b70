// The change log: which stores are changes, and what changed since when.

#include <string_view>

#include "internal/state/cache.h"
#include "internal/state/impl.h"
#include "internal/state/internal.h"

namespace tovanel::state {

namespace {
constexpr int kDefaultMaxChanges = 20000;
}

void Cache::Impl::record(std::string_view path, Slot& s, const Value* old, const Value& v, int maxChanges) {
  if (old == nullptr) return;
  if (path.find('$') != std::string_view::npos) return;
  if (Same(old->Value, old->Display, v.Value, v.Display)) return;
  ++seq;
  size_t bound = static_cast<size_t>(maxChanges > 0 ? maxChanges : kDefaultMaxChanges);
  while (changes.size() >= bound) changes.pop_front();
  changes.push_back(Change{.Seq = seq,
                           .Time = v.Updated,
                           .Path = std::string(path),
                           .Before = old->Value,
                           .BeforeDisplay = old->Display,
                           .After = v.Value,
                           .AfterDisplay = v.Display,
                           .Source = v.Source,
                           .User = v.User});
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
  for (const Change& change : log) {
    if (!change.Time.Before(t)) break;
    n = change.Seq;
  }
  return n;
}

int64_t Cache::Seq() const {
  base::MutexLock lock(impl_->mu);
  return impl_->seq;
}

}  // namespace tovanel::state
