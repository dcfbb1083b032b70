#include "internal/policy/rule_cache.h"

namespace tovanel::policy {

void RuleCache::Reset() { table_ = std::make_unique<Slot[]>(kSlots); }

void RuleCache::Store(const Key& k, int rule) const {
  if (!table_ || !k.ok) return;
  Slot& s = SlotOf(k);
  uint64_t seq = s.seq.load(std::memory_order_relaxed);
  // Another writer holds the slot: this entry is left out, not waited for.
  if ((seq & 1) || !s.seq.compare_exchange_strong(seq, seq + 1, std::memory_order_acquire)) return;
  // Readers that see any store below also see the odd sequence number.
  std::atomic_thread_fence(std::memory_order_release);
  s.meta.store(Meta(k, rule), std::memory_order_relaxed);
  for (size_t i = 0; i < (k.size + 7) / 8; ++i) s.words[i].store(k.words[i], std::memory_order_relaxed);
  s.seq.store(seq + 2, std::memory_order_release);
}

}  // namespace tovanel::policy
