#pragma once
// How the cache keeps values in memory: records of a fixed small size, with
// the texts held once and shared by the value, the last dump's value and the
// change log.
//
// A console has some 30,000 parameters, nearly all numbers with no display
// text and no writer. Held as the public records hold them (each field its
// own string, the value a variant as big as a string), one took some 570
// bytes. Here a value is its kind and eight bytes (the number, or the word of
// a text), and a text is one word: empty, up to seven bytes kept in the word
// itself (the sources, most display texts and users, short names), or a
// pointer to a counted block.
//
// The counts are not atomic: every copy and every release of a Text or a
// Scalar held by a cache happens under the cache's store lock `mu` (stores,
// the change log, pruning). Readers only look at the bytes, under the slot's
// value lock, and copy them out.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/osc/osc.h"
#include "internal/state/cache.h"

namespace tovanel::state {

static_assert(std::endian::native == std::endian::little, "a Text keeps its short bytes after its tag byte");

// The index of T among the kinds of Any.
template <class T, size_t I = 0>
consteval uint8_t kindOf() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, Any>, T>) {
    return static_cast<uint8_t>(I);
  } else {
    return kindOf<T, I + 1>();
  }
}
inline constexpr uint8_t kNil = kindOf<std::nullptr_t>();
inline constexpr uint8_t kBool = kindOf<bool>();
inline constexpr uint8_t kInt32 = kindOf<int32_t>();
inline constexpr uint8_t kInt64 = kindOf<int64_t>();
inline constexpr uint8_t kFloat = kindOf<float>();
inline constexpr uint8_t kDouble = kindOf<double>();
inline constexpr uint8_t kString = kindOf<std::string>();
inline constexpr uint8_t kBlob = kindOf<osc::Blob>();
inline constexpr uint8_t kImpulse = kindOf<osc::Impulse>();
inline constexpr uint8_t kTimetag = kindOf<osc::Timetag>();

// A value of any kind, looked at where it is stored (an Any or a Scalar):
// its kind, its number and its bytes (a text's or a byte list's). Valid as
// long as what it looks at is neither changed nor moved.
struct ValueRef {
  uint8_t kind = kNil;
  union {
    bool b;
    int32_t i32;
    int64_t i64;
    float f;
    double d;
    uint64_t bits;  // a time tag
  } n{.i64 = 0};
  std::string_view bytes{};
};

// What v holds, without a copy.
ValueRef refOf(const Any& v);
// A value of its own with what r looks at.
Any anyOf(const ValueRef& r);

// Bytes that never change, in one word.
class Text {
 public:
  Text() noexcept = default;
  explicit Text(std::string_view s) : w_(make(s)) {}
  Text(const Text& o) noexcept : w_(o.w_) { retain(w_); }
  Text(Text&& o) noexcept : w_(std::exchange(o.w_, 0)) {}
  Text& operator=(const Text& o) noexcept {
    Text t(o);
    swap(t);
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    Text t(std::move(o));
    swap(t);
    return *this;
  }
  ~Text() { release(w_); }
  void swap(Text& o) noexcept { std::swap(w_, o.w_); }

  // The bytes, valid while this Text is neither changed nor moved: short
  // ones live in the Text itself.
  std::string_view view() const noexcept { return viewOf(w_); }
  bool empty() const noexcept { return w_ == 0; }
  // Copies the bytes into out, reusing its capacity.
  void copyTo(std::string& out) const { out.assign(view()); }

 private:
  friend class Scalar;
  // 0: no bytes. Low bit set: up to seven bytes in the word, their number in
  // bits 1 to 3, the bytes from the word's second byte on. Else a Block.
  using Word = uint64_t;
  struct Block {
    uint32_t refs;
    uint32_t size;
    // the bytes follow
  };
  static constexpr size_t kShort = sizeof(Word) - 1;

  static Word make(std::string_view s);
  static void retain(Word w) noexcept {
    if (w != 0 && (w & 1) == 0) ++reinterpret_cast<Block*>(w)->refs;
  }
  static void release(Word w) noexcept {
    if (w != 0 && (w & 1) == 0 && --reinterpret_cast<Block*>(w)->refs == 0) destroy(w);
  }
  static void destroy(Word w) noexcept;
  // The view of a word that lives at *w (a short text's bytes are there).
  static std::string_view viewOf(const Word& w) noexcept {
    if (w == 0) return {};
    if (w & 1) return {reinterpret_cast<const char*>(&w) + 1, static_cast<size_t>((w >> 1) & 7)};
    const auto* b = reinterpret_cast<const Block*>(w);
    return {reinterpret_cast<const char*>(b + 1), b->size};
  }

  Word w_ = 0;
};

// A value of any kind in sixteen bytes: texts and byte lists in a Text's
// word.
class Scalar {
 public:
  Scalar() noexcept = default;  // none
  explicit Scalar(const Any& v) : Scalar(refOf(v)) {}
  explicit Scalar(const ValueRef& r);
  Scalar(const Scalar& o) noexcept : kind_(o.kind_), w_(o.w_) {
    if (bytes()) Text::retain(w_);
  }
  Scalar(Scalar&& o) noexcept : kind_(std::exchange(o.kind_, kNil)), w_(std::exchange(o.w_, 0)) {}
  Scalar& operator=(const Scalar& o) noexcept {
    Scalar t(o);
    swap(t);
    return *this;
  }
  Scalar& operator=(Scalar&& o) noexcept {
    Scalar t(std::move(o));
    swap(t);
    return *this;
  }
  ~Scalar() {
    if (bytes()) Text::release(w_);
  }
  void swap(Scalar& o) noexcept {
    std::swap(kind_, o.kind_);
    std::swap(w_, o.w_);
  }

  uint8_t kind() const noexcept { return kind_; }
  // A look at the value, valid while this Scalar is neither changed nor
  // moved.
  ValueRef ref() const noexcept;
  Any any() const { return anyOf(ref()); }

 private:
  bool bytes() const noexcept { return kind_ == kString || kind_ == kBlob; }

  uint8_t kind_ = kNil;
  // The number's bytes, or a Text's word.
  uint64_t w_ = 0;
};

// A cached value as a slot keeps it: the fields of Value.
struct Stored {
  Scalar value{};
  Text display{};
  Text source{};
  Text user{};
  base::Time updated{};
  base::Time confirmed{};
  std::shared_ptr<const osc::Message> reply{};

  // The public record, into out's fields (their capacity reused).
  void copyTo(Value& out) const;
};

}  // namespace tovanel::state
