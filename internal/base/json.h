#pragma once
// JSON: nlohmann's ordered_json as the value type, written by our own
// serializer and read with clear errors.
//
// This header needs only nlohmann/json_fwd.hpp. A .cpp that builds or reads
// values includes <nlohmann/json.hpp> itself.
//
// Records are written key by key in their field order (ordered_json keeps the
// order of insertion); maps are std::map so their keys come out sorted. The
// serializer follows the house rules that nlohmann's dump() cannot:
//   - "<", ">" and "&" are written \u003c \u003e \u0026, U+2028 and U+2029
//     as \u2028 \u2029, invalid UTF-8 as \ufffd;
//   - whole numbers as they are; floats by FormatJSONFloat (3, 0.1, 1e-7,
//     1e+21); NaN and infinities are refused with an error;
//   - compact, or indented (empty arrays and objects stay "[]" and "{}").
//
// A float32 field is stored as JSONFloat32(f) so that it prints at its own
// width ("0.1", not "0.10000000149011612").
//
// null and [] are kept apart with std::optional: std::optional<T> is written
// as null when empty and read from null as empty (the serializer below is
// provided for every T), so std::optional<std::vector<T>> tells "never set"
// (null) from "set to nothing" ([]):
//
//   struct Filter { std::optional<std::vector<std::string>> paths; };
//   void to_json(base::Json& j, const Filter& f) { j["paths"] = f.paths; }
//   void from_json(const base::Json& j, Filter& f) { base::ReadField(j, "paths", f.paths); }
//
// Reading a request body (the text is the reader's reason; answers put
// "invalid JSON: " in front):
//
//   auto req = base::DecodeJSON<AddRequest>(body, 4096);
//   if (!req) return BadRequest("invalid JSON: " + req.error().Message());

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace tovanel::base {

using Json = nlohmann::ordered_json;

// Values nested deeper than this are refused when reading and writing
// (no real document comes near; deeper ones only exhaust stacks).
inline constexpr int kMaxJSONDepth = 1000;

// ---- Writing ----

// The value as compact JSON text. Errors: "json: unsupported value: NaN"
// (also +Inf, -Inf), "json: unsupported type: binary".
// Appends s as a JSON string by the rules above; writers that build their
// text by hand (log lines, snapshot files) share it. Log lines keep a byte
// that is not UTF-8 as the character U+FFFD itself rather than its escape.
void AppendJSONString(std::string& out, std::string_view s, bool escape_invalid = true);

Result<std::string> MarshalJSON(const Json& v);

// The value with one line per member and element, each level indented by
// indent: {"a":[1]} gives "{\n  \"a\": [\n    1\n  ]\n}". No final newline.
Result<std::string> MarshalJSONIndent(const Json& v, std::string_view indent = "  ");

// Writes JSON text piece by piece by the rules of MarshalJSON (compact) and
// MarshalJSONIndent (with an indent): the same bytes as building the tree
// first and marshalling it, without the tree. For large documents written
// often; record_json.h writes described records with it.
//
//   base::JSONWriter w("  ");
//   w.BeginObject();
//   w.Key("current");
//   w.String("hall");
//   w.Key("venues");
//   w.BeginArray();
//   w.Value(extra);  // a tree, where one is at hand
//   w.EndArray();
//   w.EndObject();
//   base::Result<std::string> text = w.Take();  // or the first error
//
// Inside an object every value follows its Key; inside an array values
// follow one another. Errors (NaN or infinity, nesting beyond kMaxJSONDepth,
// a binary value) are kept and returned by Take.
class JSONWriter;

// A key looked at and quoted once, for a key written many times (a record's
// field names): compact, it goes in with its comma and colon in one copy.
// The text of key must outlive it (a field list's names do).
//
//   static const base::JSONKey kName("name");
//   w.Key(kName);
class JSONKey {
 public:
  explicit JSONKey(std::string_view key);
  std::string_view Name() const { return key_; }

 private:
  friend class JSONWriter;
  std::string_view key_;
  // ,"key": when the key is plain and short, padded for the copy by blocks
  // of 32 (from text_ or text_ + 1); size_ 0 sends it the long way.
  size_t size_ = 0;
  char text_[80] = {};
};

class JSONWriter {
 public:
  JSONWriter() = default;
  explicit JSONWriter(std::string_view indent);

  // Room for about n bytes of text, when its size is known from before.
  void Reserve(size_t n) { out_.Reserve(n); }

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void Key(const JSONKey& key) {
    if (pretty_ || key.size_ == 0) return Key(key.key_);
    Open& o = open_.back();
    const size_t skip = o.empty ? 1 : 0;  // no comma before the first
    o.empty = false;
    out_.AppendPadded(key.text_ + skip, key.size_ - skip);
  }

  void Null();
  void Bool(bool b);
  void Int(int64_t i);
  void Uint(uint64_t u);
  void Double(double d);
  void String(std::string_view s);
  void Value(const Json& v);

  Result<std::string> Take();

 private:
  struct Open {
    bool empty = true;
    bool object = false;
  };
  void BeforeValue();
  void NewLine(size_t depth);
  void Tree(const Json& v, size_t depth);

  // The text so far: written in place, grown in large steps. The appends
  // are here, inline: a large document calls them for every key and value.
  class Text {
   public:
    void Reserve(size_t n) { s_.reserve(n); }
    void operator+=(char c) {
      Room(1);
      s_[used_++] = c;
    }
    void operator+=(std::string_view t) { append(t.data(), t.size()); }
    void append(const char* p, size_t n) {
      Room(n);
      std::char_traits<char>::copy(s_.data() + used_, p, n);
      used_ += n;
    }
    void append(std::string_view t) { append(t.data(), t.size()); }
    // n bytes of p, copied in whole blocks of 32: p must hold 31 bytes more
    // (a new line and its indent, written for every member and element).
    void AppendPadded(const char* p, size_t n) {
      Room(n + 32);
      for (size_t at = 0; at < n; at += 32) std::char_traits<char>::copy(s_.data() + used_ + at, p + at, 32);
      used_ += n;
    }
    std::string Take();

   private:
    void Room(size_t n) {
      if (used_ + n > s_.size()) Grow(n);
    }
    void Grow(size_t n);
    std::string s_;  // sized ahead; used_ bytes of it are text
    size_t used_ = 0;
  };

  Text out_;
  std::string number_;
  std::string indent_;
  std::string line_ = "\n";  // a new line and indents for the deepest level so far
  bool pretty_ = false;
  std::vector<Open> open_;
  Error err_;
};

// The double that prints as f's shortest decimal text: JSONFloat32(0.1f)
// is 0.1, where (double)0.1f is 0.10000000149011612.
double JSONFloat32(float f);

// ---- Reading ----

// Reads one JSON value (nothing but white space may follow). Invalid UTF-8
// inside strings reads as U+FFFD. The error text is the reader's reason, e.g.
// "parse error at line 1, column 1: syntax error while parsing value -
// unexpected end of input; expected '[', '{', or a literal".
Result<Json> ParseJSON(std::string_view text);

// ParseJSON for text from outside: longer than max_bytes gives
// ErrJSONTooLarge.
Result<Json> ParseJSONLimited(std::string_view text, size_t max_bytes);
inline const Error ErrJSONTooLarge = NewError("http: request body too large");

// Thrown by the field readers below (and by from_json for Time); the
// decoders turn it, like nlohmann's own exceptions, into an Error.
class JSONError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by the field readers where a member holds a value of the wrong
// kind: the member's path from the top of the value read ("cables",
// "channel"), what it takes in words ("a number, like 9") or, where the
// member's own reader gave one, its reason. Its text says it as people
// read it: "channel must be a number, like 9", "channel (in cables) must
// be ...", "when: the time is past".
class JSONFieldError : public JSONError {
 public:
  JSONFieldError(std::string_view field, std::string takes, std::string why = {});
  // A member the request must hold and left out (or sent as null or empty
  // text): its text is the route's own sentence, which says what to send
  // ("say which channel to treat"); the field is in its path.
  static JSONFieldError Missing(std::string_view field, std::string say);
  // Puts the member that holds this one in front of its path.
  void Within(std::string_view outer);
  const std::vector<std::string>& Path() const { return path_; }
  // The member's path joined with "." ("cables.channel").
  std::string Dotted() const;
  const std::string& Takes() const { return takes_; }
  bool IsMissing() const { return missing_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  void word();
  std::vector<std::string> path_;
  std::string takes_, why_, text_;
  bool missing_ = false;
};

// Thrown by the readers where the value read as a record is no object (a
// list, a text, a number): the member that holds it, or the decoder of a
// request, says what it takes. RequireObject throws it for any reader.
class JSONNotObject : public JSONError {
 public:
  explicit JSONNotObject(std::string_view kind);
  // The kind of value it is, in words: "a list", "text", "a number", "true
  // or false".
  const std::string& Kind() const { return kind_; }

 private:
  std::string kind_;
};
// The kind of a JSON value in words, as JSONNotObject says it.
template <class J>
std::string KindWords(const J& j) {
  if (j.is_array()) return "a list";
  if (j.is_string()) return "text";
  if (j.is_boolean()) return "true or false";
  if (j.is_number()) return "a number";
  if (j.is_null()) return "null";
  return "an object";
}
// Throws JSONNotObject unless j is an object (or null, when null_too).
template <class J>
void RequireObject(const J& j, bool null_too = true) {
  if (!j.is_object() && !(null_too && j.is_null())) throw JSONNotObject(KindWords(j));
}

// Parses text (at most max_bytes when not zero) and hands the value to fill,
// which reads it with nlohmann (get_to, ReadField...). Whatever fill throws
// becomes the error, with nlohmann's "[json.exception...] " tag removed.
Error DecodeJSONWith(std::string_view text, size_t max_bytes, const std::function<void(const Json&)>& fill);

// Reads text into a T through its from_json.
template <class T>
Result<T> DecodeJSON(std::string_view text, size_t max_bytes = 0) {
  T out{};
  if (Error err = DecodeJSONWith(text, max_bytes, [&](const auto& j) { j.get_to(out); })) {
    return std::unexpected(err);
  }
  return out;
}

// The text of an exception thrown while reading JSON, without nlohmann's tag.
std::string JSONExceptionText(const std::exception& e);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsWholeList : std::false_type {};
template <class T, class A>
struct IsWholeList<std::vector<T, A>>
    : std::bool_constant<std::is_integral_v<T> && !std::is_same_v<T, bool>> {};

template <class T>
struct IsVectorOf : std::false_type {};
template <class T, class A>
struct IsVectorOf<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class T, class C, class A>
struct IsTextMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct IsVariantOf : std::false_type {};
template <class... A>
struct IsVariantOf<std::variant<A...>> : std::true_type {};

// A record read by a reader of its own, whose refusals say why.
template <class T>
inline constexpr bool kOwnReader =
    std::is_class_v<T> && !std::is_same_v<T, std::string> && !std::is_same_v<T, Time> && !std::is_same_v<T, Json> &&
    !IsOptional<T>::value && !IsVectorOf<T>::value && !IsTextMap<T>::value && !IsVariantOf<T>::value;

// What a field of type T takes, in words.
template <class T>
std::string Takes() {
  if constexpr (IsOptional<T>::value) {
    return Takes<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return "true or false";
  } else if constexpr (std::is_integral_v<T>) {
    return "a number, like 9";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "a number, like 2.5";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "text in double quotes";
  } else if constexpr (std::is_same_v<T, Time>) {
    return "a time, like \"2026-10-04T19:30:00Z\"";
  } else if constexpr (IsVectorOf<T>::value) {
    return kOwnReader<typename T::value_type> ? "a list of objects in braces" : "a list in square brackets";
  } else if constexpr (IsVariantOf<T>::value) {
    return "a number or text";
  } else if constexpr (std::is_same_v<T, Json>) {
    return "a JSON value";
  } else {
    return "an object of fields in braces";
  }
}

// A whole-number field's refusal of a fraction or a number out of range:
// what it takes, said by the member that holds it (ReadMember).
class WholeRefusal : public JSONError {
 public:
  using JSONError::JSONError;
};
template <class T>
[[noreturn]] void RefuseWhole() {
  if constexpr (sizeof(T) <= 2) {
    throw WholeRefusal("a whole number from " + std::to_string(std::numeric_limits<T>::min() + 0) + " to " +
                       std::to_string(std::numeric_limits<T>::max() + 0));
  } else if constexpr (std::is_unsigned_v<T>) {
    throw WholeRefusal("a whole number from 0 up, like 9");
  } else {
    throw WholeRefusal("a whole number, like 9");
  }
}

// Reads one member's value, saying which member and what it takes when the
// value is of another kind: the field error of a member inside it gains
// this member's name, and a reason of the member's own reader is kept.
// takes, when given, is what the member takes in the route's own words
// ("1 for a step up or -1 for a step down"), in place of its type's.
template <class T, class Read>
void ReadMember(std::string_view key, T& out, const Read& read, std::string_view takes = {}) {
  auto kind = [&] { return takes.empty() ? Takes<T>() : std::string(takes); };
  try {
    read(out);
  } catch (JSONFieldError& e) {
    e.Within(key);
    throw;
  } catch (const JSONNotObject&) {
    throw JSONFieldError(key, kind());
  } catch (const WholeRefusal& e) {
    throw JSONFieldError(key, takes.empty() ? std::string(e.what()) : kind());
  } catch (const JSONError& e) {
    // A record's reader's own reason, but a plain value's is only its kind.
    if constexpr (kOwnReader<T>) {
      throw JSONFieldError(key, "", e.what());
    } else {
      throw JSONFieldError(key, kind());
    }
  } catch (const std::exception&) {
    // nlohmann's type errors: the value is of another kind.
    throw JSONFieldError(key, kind());
  }
}

// Whether a member's value says nothing: null, or text of nothing but
// white space.
bool IsBlank(std::string_view s);
template <class J>
bool SaysNothing(const J& v) {
  return v.is_null() || (v.is_string() && IsBlank(v.template get_ref<const std::string&>()));
}

template <class J, class T>
void ReadValue(const J& v, std::string_view key, T& out) {
  if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
    } else {
      typename T::value_type inner{};
      ReadValue(v, key, inner);
      out = std::move(inner);
    }
  } else if constexpr (IsWholeList<T>::value) {
    // Each element as a whole-number field of its own: nlohmann alone casts
    // 1e50 into an int, which is undefined, and wraps what is out of range.
    if (v.is_null()) return;
    if (!v.is_array()) {
      v.get_to(out);  // nlohmann's type error
      return;
    }
    T list;
    list.reserve(v.size());
    for (const auto& e : v) {
      typename T::value_type n{};
      if (e.is_null()) e.get_to(n);  // nlohmann's type error, as before
      ReadValue(e, key, n);
      list.push_back(n);
    }
    out = std::move(list);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (v.is_null()) return;
    auto refuse = [] { RefuseWhole<T>(); };
    if (v.is_number_unsigned()) {
      auto u = v.template get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) refuse();
      out = static_cast<T>(u);
    } else if (v.is_number_integer()) {
      auto i = v.template get<int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) refuse();
      } else {
        if (i < 0 || static_cast<uint64_t>(i) > std::numeric_limits<T>::max()) refuse();
      }
      out = static_cast<T>(i);
    } else if (v.is_number()) {
      refuse();
    } else {
      v.get_to(out);  // nlohmann's type error
    }
  } else {
    if (!v.is_null()) v.get_to(out);
  }
}
}  // namespace detail

// Reads member key of object j into out, the way records are read: a member
// that is missing or null leaves out as it is (a std::optional becomes
// empty), a null j reads nothing, and members nobody asks for are ignored.
// Throws JSONNotObject when j is neither an object nor null, and
// JSONFieldError when the member holds a value of another kind or a
// whole-number field gets a fraction or a value out of its range (nlohmann
// alone would cut 1.5 to 1 and wrap 300 to 44 in a uint8_t).
template <class J, class T>
void ReadField(const J& j, std::string_view key, T& out) {
  if (j.is_null()) return;
  if (!j.is_object()) throw JSONNotObject(KindWords(j));
  auto it = j.find(key);
  if (it == j.end()) return;
  detail::ReadMember(key, out, [&](T& o) { detail::ReadValue(*it, key, o); });
}
// ReadField whose refusal of a value of another kind says what the field
// takes in the route's words: "dir must be 1 for a step up or -1 for a
// step down", where its type alone would say "a number, like 9".
template <class J, class T>
void ReadField(const J& j, std::string_view key, T& out, std::string_view takes) {
  if (j.is_null()) return;
  if (!j.is_object()) throw JSONNotObject(KindWords(j));
  auto it = j.find(key);
  if (it == j.end()) return;
  detail::ReadMember(
      key, out, [&](T& o) { detail::ReadValue(*it, key, o); }, takes);
}

// Throws the refusal of a member the request must hold (JSONFieldError::
// Missing) unless j holds key with something in it: a member left out, null
// or text of nothing but white space is missing, so no sentence a route
// makes of it has a hole where the name should be.
template <class J>
void NeedField(const J& j, std::string_view key, std::string_view say) {
  if (!j.is_null() && !j.is_object()) throw JSONNotObject(KindWords(j));
  auto it = j.is_object() ? j.find(key) : j.end();
  if (it == j.end() || detail::SaysNothing(*it)) throw JSONFieldError::Missing(key, std::string(say));
}
// NeedField, then ReadField.
template <class J, class T>
void ReadNeeded(const J& j, std::string_view key, T& out, std::string_view say) {
  NeedField(j, key, say);
  ReadField(j, key, out);
}

// Times are RFC 3339 text with up to nine fraction digits ("Z" for UTC); the
// zero Time is written like any other (0001-01-01T00:00:00Z). Reading null
// leaves the time as it is; anything but an RFC 3339 string throws.
void to_json(Json& j, const Time& t);
void from_json(const Json& j, Time& t);

}  // namespace tovanel::base

// std::optional<T>: null when empty.
namespace nlohmann {
template <typename T>
struct adl_serializer<std::optional<T>> {
  template <typename BasicJson>
  static void to_json(BasicJson& j, const std::optional<T>& v) {
    if (v) {
      j = *v;
    } else {
      j = nullptr;
    }
  }
  template <typename BasicJson>
  static void from_json(const BasicJson& j, std::optional<T>& v) {
    if (j.is_null()) {
      v.reset();
    } else {
      v = j.template get<T>();
    }
  }
};
}  // namespace nlohmann
