#pragma once
// OSC 1.0 messages: the one wire codec of the engine.
//
// A Message is a plain value. Decode copies everything it keeps out of the
// packet, so a receive buffer may be reused as soon as Decode returns.
//
//   auto m = osc::New("/ch/1/mute", 1);          // ,i 1
//   auto m = osc::New("/ch/1/fdr", 0.75);        // ,f 0.75 (doubles narrow to f)
//   auto m = osc::New("/ch/1/name", "Vox 1");    // ,s "Vox 1"
//   auto m = osc::New("/ch/1/fdr");              // a bare read
//   auto bytes = m->Encode();
//   auto back = osc::Decode(*bytes);
//
// Integer kinds given to New: `int` (and int32_t) is a 32-bit argument, tag i;
// `osc::Int` is a machine-width integer that New narrows to tag i, failing
// when it does not fit; int64_t (long, long long) is an explicit 64-bit
// argument, tag h. Unsigned and 8- or 16-bit integers are refused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::osc {

// The data-less argument of tag I.
struct Impulse {
  friend bool operator==(Impulse, Impulse) noexcept { return true; }
};

// The 64-bit value of tag t, carried unchanged and never interpreted.
struct Timetag {
  uint64_t bits = 0;
  friend bool operator==(Timetag, Timetag) noexcept = default;
};

// The bytes of tag b.
using Blob = std::vector<uint8_t>;

// One argument as a message holds it. The alternatives and their tags:
//   nullptr_t N, bool T/F, int32_t i/c, int64_t h, float f, double d,
//   std::string s, Blob b, Impulse I, Timetag t.
using Value = std::variant<std::nullptr_t, bool, int32_t, int64_t, float, double, std::string, Blob, Impulse,
                           Timetag>;

// The name of the kind a value holds, as errors show it ("int32", "float32",
// "string", "bool", "nil", ...).
std::string_view TypeName(const Value& v) noexcept;

// The two texts of a value. ArgText is a message's log form: text quoted,
// a blob as "<blob 3>", none as "<nil>". ValueText is the plain value as
// compared and shown: text as it is, a blob as its bytes "[1 2 3]".
// Numbers are the same in both (shortest, 'g' layout at their own width).
std::string ArgText(const Value& v);
std::string ValueText(const Value& v);

// A machine-width integer for New: it becomes a 32-bit argument (tag i) when
// it fits, and New fails otherwise.
struct Int {
  int64_t value = 0;
};

struct Message {
  std::string Address;
  // One character per argument, without the wire form's leading comma.
  std::string Tags;
  std::vector<Value> Args;

  // The packet bytes.
  base::Result<std::vector<uint8_t>> Encode() const;
  // The same bytes appended to out, so the packets of a list share one
  // buffer and one allocation. On an error out is left as it was.
  base::Error EncodeTo(std::vector<uint8_t>& out) const;

  // One line for logs and screens: `/ch/1/fdr ,f 0.75`, or the bare address
  // when there are no tags and no arguments.
  std::string String() const;

  // The arguments alone, separated by blanks: texts quoted, floats shortest.
  std::string ArgsString() const;

  friend bool operator==(const Message&, const Message&) = default;
};

// Decoding errors that callers may want to recognise behind the added words.
inline const base::Error ErrTruncated = base::NewError("truncated");
inline const base::Error ErrBundle = base::NewError("osc: packet is a bundle");
inline const base::Error ErrMissingNUL = base::NewError("missing NUL terminator");

// Reads one datagram. Bytes after the last argument are ignored.
base::Result<Message> Decode(std::span<const uint8_t> packet);
base::Result<Message> Decode(std::string_view packet);

// Reads a message typed as one line: `/ch/1/fdr 0.75`, `/ch/1/name ,s Vox`,
// `/x ,sf "two words" 1`.
base::Result<Message> ParseText(std::string_view line);

namespace detail {

template <class T>
struct IsSupported
    : std::bool_constant<std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, Impulse> || std::is_same_v<T, bool> ||
                         std::is_same_v<T, int> || std::is_same_v<T, Int> || std::is_same_v<T, long> ||
                         std::is_same_v<T, long long> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
                         std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                         std::is_same_v<T, const char*> || std::is_same_v<T, char*> || std::is_same_v<T, Blob> ||
                         std::is_same_v<T, Timetag> || std::is_same_v<T, Value>> {};

template <class T>
struct IsCharArray : std::bool_constant<std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>> {};

// The tag at byte i of tags in single quotes for errors; a tag outside ASCII
// is shown as the character that starts there.
std::string QuoteTag(std::string_view tags, size_t i);

// The type name errors show for a value New refuses.
std::string UnsupportedName(const std::type_info& t);

}  // namespace detail

// One value handed to New. It converts implicitly from every supported kind;
// any other type converts too, and New then fails naming that type.
class Arg {
 public:
  Arg(std::nullptr_t) noexcept : value_(nullptr) {}
  Arg(Impulse) noexcept : value_(Impulse{}) {}
  Arg(bool b) noexcept : value_(b) {}
  Arg(int v) noexcept : value_(static_cast<int32_t>(v)) {}
  Arg(Int v) noexcept : value_(v.value), native_(true) {}
  Arg(long v) noexcept : value_(static_cast<int64_t>(v)) {}
  Arg(long long v) noexcept : value_(static_cast<int64_t>(v)) {}
  Arg(float v) noexcept : value_(v) {}
  // New stores every 64-bit float as a 32-bit one.
  Arg(double v) noexcept : value_(static_cast<float>(v)) {}
  Arg(std::string s) noexcept : value_(std::move(s)) {}
  Arg(std::string_view s) : value_(std::string(s)) {}
  Arg(const char* s) : value_(std::string(s)) {}
  Arg(Blob b) noexcept : value_(std::move(b)) {}
  Arg(Timetag t) noexcept : value_(t) {}
  // A value as a message holds it; a double in it becomes a 32-bit float too.
  Arg(Value v) noexcept : value_(std::move(v)) {
    if (auto* d = std::get_if<double>(&value_)) value_ = static_cast<float>(*d);
  }

  template <class T>
    requires(!detail::IsSupported<std::remove_cvref_t<T>>::value && !detail::IsCharArray<std::remove_cvref_t<T>>::value)
  Arg(const T&) : unsupported_(&typeid(T)) {}

 private:
  friend base::Result<Message> NewFromArgs(std::string address, std::span<Arg> args);
  Value value_;
  bool native_ = false;
  const std::type_info* unsupported_ = nullptr;
};

// Builds a message, one tag per value from the value's kind:
//   nullptr N, Impulse I, bool T/F, int / osc::Int i, int64_t h,
//   float and double f, text s, Blob b, Timetag t.
// Errors: "osc: arg %d: %d overflows int32" for an osc::Int out of range and
// "osc: arg %d: unsupported type %T" for any other kind.
base::Result<Message> NewFromArgs(std::string address, std::span<Arg> args);

template <class... Ts>
base::Result<Message> New(std::string address, Ts&&... values) {
  std::array<Arg, sizeof...(Ts)> args{Arg(std::forward<Ts>(values))...};
  return NewFromArgs(std::move(address), std::span<Arg>(args));
}

// New from values gathered at run time.
inline base::Result<Message> New(std::string address, std::vector<Arg> values) {
  return NewFromArgs(std::move(address), std::span<Arg>(values));
}

}  // namespace tovanel::osc
