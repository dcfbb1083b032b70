#pragma once
// The deciding rule of recently decided paths, per role.
//
// A compiled role never changes, so the rule that decides an operation on
// an exact path is always the same: apps send the same few addresses again
// and again (a fader moved is one path sent many times a second), and a hit
// here spares the walk through the role's globs. The cache is bounded (a
// fixed table, a new entry replaces the old one in its slot), shared by
// every thread deciding for the role, and takes no lock: each slot is a
// sequence lock whose readers retry nothing, they just miss when a writer
// is at work.

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace tovanel::policy {

class RuleCache {
 public:
  // What Find answers when the path is not in the cache.
  static constexpr int kMiss = -2;
  // Longer paths are decided by the walk each time.
  static constexpr size_t kMaxPath = 48;

  // Empty: every lookup misses and nothing is stored until Reset.
  RuleCache() = default;
  // A copy starts empty: the copy may be given other rules.
  RuleCache(const RuleCache&) {}
  RuleCache& operator=(const RuleCache&) {
    table_.reset();
    return *this;
  }

  // Drops every entry and makes room for new ones.
  void Reset();

  // A path packed for the cache: its bytes in words, zero padded, and a
  // hash of them with the operation. Packing fails (ok false) for paths
  // the cache does not hold.
  struct Key {
    uint64_t words[kMaxPath / 8];  // only the first (size + 7) / 8 are set
    uint32_t size;
    uint32_t op;
    uint64_t hash;
    bool ok;
  };
  static Key Pack(uint32_t op, std::string_view path);

  // The rule stored for the key (-1 for none), or kMiss.
  int Find(const Key& k) const;

  // Stores the rule for the key, unless another thread is writing its slot.
  void Store(const Key& k, int rule) const;

 private:
  static constexpr int kSlotBits = 9;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  static constexpr size_t kWords = kMaxPath / 8;

  // One cache line: a sequence number (odd while written), what the entry
  // is (size, operation, rule, filled), the path's words.
  struct alignas(64) Slot {
    std::atomic<uint64_t> seq{0};
    std::atomic<uint64_t> meta{0};
    std::atomic<uint64_t> words[kWords]{};
  };
  // Filled, size and operation in the low bits, rule plus one above.
  static constexpr uint64_t kFilled = uint64_t{1} << 63;
  static constexpr uint64_t kWhat = kFilled | 0xFFFF;
  static uint64_t Meta(const Key& k, int rule) {
    return kFilled | uint64_t{k.size} | uint64_t{k.op} << 8 | uint64_t{static_cast<uint32_t>(rule + 1)} << 16;
  }
  // The hash's top bits are its best mixed.
  Slot& SlotOf(const Key& k) const { return table_[k.hash >> (64 - kSlotBits)]; }

  std::unique_ptr<Slot[]> table_;
};

namespace rulecache {

// Eight bytes at p as a little-endian word, whatever the machine's order.
inline uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The last n bytes (1 to 7) of a text of size bytes ending at end, as a
// zero-padded word. Read with whole loads, never byte by byte into memory:
// a word read back from smaller stores stalls the processor.
inline uint64_t LoadTail(const char* end, size_t n, size_t size) {
  if (size >= 8) return Load8(end - 8) >> (8 * (8 - n));
  const char* p = end - n;
  auto byte = [](char c) { return uint64_t{static_cast<unsigned char>(c)}; };
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, end - 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    return uint64_t{lo} | uint64_t{hi} << (8 * (n - 4));
  }
  return byte(p[0]) | byte(p[n / 2]) << (8 * (n / 2)) | byte(p[n - 1]) << (8 * (n - 1));
}

}  // namespace rulecache

inline RuleCache::Key RuleCache::Pack(uint32_t op, std::string_view path) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  Key k;
  const size_t n = path.size();
  k.ok = n <= kMaxPath;
  if (!k.ok) return k;
  k.size = static_cast<uint32_t>(n);
  k.op = op;
  const char* p = path.data();
  uint64_t h = (n << 8 | op) * kMul;
  size_t i = 0;
  for (; i < n / 8; ++i) {
    k.words[i] = rulecache::Load8(p + 8 * i);
    h = (h ^ k.words[i]) * kMul;
  }
  if (n % 8 != 0) {
    k.words[i] = rulecache::LoadTail(p + n, n % 8, n);
    h = (h ^ k.words[i]) * kMul;
  }
  k.hash = h;
  return k;
}

inline int RuleCache::Find(const Key& k) const {
  if (!table_ || !k.ok) return kMiss;
  const Slot& s = SlotOf(k);
  const uint64_t seq = s.seq.load(std::memory_order_acquire);
  if (seq & 1) return kMiss;
  const uint64_t meta = s.meta.load(std::memory_order_relaxed);
  bool same = (meta & kWhat) == (Meta(k, -1) & kWhat);
  for (size_t i = 0; same && i < (k.size + 7) / 8; ++i) {
    same = s.words[i].load(std::memory_order_relaxed) == k.words[i];
  }
  // Nothing read above may be taken for true unless no writer came
  // between the two reads of the sequence number.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (!same || s.seq.load(std::memory_order_relaxed) != seq) return kMiss;
  return static_cast<int>(static_cast<uint32_t>(meta >> 16)) - 1;
}

}  // namespace tovanel::policy
