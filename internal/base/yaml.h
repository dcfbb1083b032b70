#pragma once
// YAML: one strict decoder driven by a description of each record, one
// emitter, and generic documents for editors. yaml-cpp does the parsing
// (in yaml.cpp only); this header needs nothing heavy.
//
// Reading follows the YAML 1.2 core schema: null is ~, null, Null, NULL or
// nothing; booleans are true/True/TRUE/false/False/FALSE only (yes, no, on
// and off are text); integers are decimal, 0x hex or 0o octal; quoted and
// block scalars are always text. Only the first document is read.
//
// A record is described once, field by field in its key order:
//
//   const base::YamlCodec<Listener>& ListenerYaml() {
//     static const base::YamlCodec<Listener> codec =
//         base::YamlRecord<Listener>("config.Listener")
//             .Field("name", &Listener::name)
//             .Field("allow", &Listener::allow)               // std::vector<std::string>
//             .Field("rate_limit", &Listener::rate_limit, RateLimitYaml())  // a nested record
//             .Field("paths", &Listener::paths, PatternListYaml());         // a custom decoder
//     return codec;
//   }
//   Config cfg;
//   if (base::Error err = base::DecodeYAML(bytes, ConfigYaml(), cfg)) ...
//
// Field types read without help: std::string, bool, the integer types,
// float, double, Duration ("5s"), Json (any value), and std::optional,
// std::vector and std::map<std::string, T> of those. A codec given for T
// also serves fields of type std::optional<T>, std::vector<T> and
// std::map<std::string, T> (nested as deep as needed).
//
// Decoding refuses, naming the line and the key path as written: keys a
// record does not have ("yaml: line 3: listeners[0].nmae is not a key
// Tovanel knows: did you mean name?"), a key repeated in one mapping
// ("yaml: line 5: name is given twice (first on line 2): keep one"), and
// values of the wrong kind ("yaml: line 4: console.native_port wants a
// whole number, not \"abc\""). Each such error carries a YamlProblem. A
// null value leaves a field as it is (optional, list and map fields become
// empty). An input with no document (empty, or only comments) gives
// ErrNoDocument, whose text is "EOF".
//
// The description also gives each record's keys in order and the type under
// each key (YamlShape), which EncodeYAML uses to write a generic document
// with its keys in record order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/text.h"

namespace tovanel::base {

// ---- Parsed nodes ----

struct YamlNode;
using YamlNodePtr = std::shared_ptr<const YamlNode>;

enum class YamlScalarKind { kNull, kBool, kInt, kFloat, kString };

// One node of a parsed document. Aliases share the node they refer to.
struct YamlNode {
  enum class Kind { kNull, kScalar, kSequence, kMapping };
  Kind kind = Kind::kNull;
  int line = 0;  // 1-based
  // "?" for a plain scalar, "!" for a quoted or block scalar, else the
  // explicit tag ("tag:yaml.org,2002:str" for !!str).
  std::string tag;
  std::string value;                                       // scalars
  std::vector<YamlNodePtr> items;                          // sequences
  std::vector<std::pair<YamlNodePtr, YamlNodePtr>> pairs;  // mappings, in file order

  // What a scalar stands for under the core schema (kNull for a null node).
  YamlScalarKind Resolve() const;
  // The short tag for messages: !!null, !!bool, !!int, !!float, !!str,
  // !!seq, !!map.
  std::string ShortTag() const;
};

// What a document's reader refused, and where: the error record of every
// syntax and decoding failure, so a reader of a file people write (the
// configuration, a band file) can say it in its own words.
struct YamlProblem {
  enum class Kind {
    kSyntax,      // the text is no YAML document: a tab, an unclosed [, a line out of line
    kUnknownKey,  // a key the record does not have
    kRepeatedKey,
    kValue,  // a value of the wrong kind, or one its reader refused
  };
  Kind kind = Kind::kSyntax;
  int line = 0;      // 1-based
  std::string path;  // the value's key path as written ("listeners[0].allow"); "" at the top and for syntax
  // What is wrong and what would work, said after the value's name (the
  // path, or its last key where keyOnly), or alone where that is empty.
  std::string what;
  bool keyOnly = false;  // a record with words of its own names the key alone
  std::string nearest;   // kUnknownKey: the key it most likely meant, or ""
  std::vector<std::string> keys;  // kUnknownKey: the record's keys, in order

  // The value's name as the message gives it: the path, or its last key.
  std::string Subject() const;
  // What, after its subject: "console.native_port wants a whole number,
  // not \"abc\"".
  std::string Words() const;
  // "yaml: line 4: " and the words.
  std::string Message() const;
  // The same problem one key or list index further out: key is "osc" or
  // "[2]".
  YamlProblem Within(std::string_view key) const;
};

// The first document of text. ErrNoDocument when there is none; syntax
// errors (a YamlProblem) name the line where the mistake is and what would
// work ("yaml: line 3: use spaces, not tabs, to indent", "yaml: line 17:
// this [ is never closed: end the list with ]"). Text
// that is not valid UTF-8 is refused ("yaml: line 2: invalid UTF-8"), and so
// are control characters other than tab, line feed and carriage return.
// Anchors may be used as aliases only after their node is complete, and a
// document nested too deep for the parser (some 500 levels; "yaml: line 3:
// document is nested too deep"), or whose aliases would expand to very
// many nodes, is refused.
Result<YamlNodePtr> ParseYAML(std::string_view text);

inline const Error ErrNoDocument = NewError("EOF");

// A problem with the value n: "yaml: line N: " + the value's key path +
// " " + what ("wants a time such as 5s, not \"x\"").
Error YamlErrorAt(const YamlNode& n, std::string_view what);
// n is not of the kind type_name reads (a shape's type name: "int",
// "float64", "bool", "string", "[]string", "config.Listener"): "yaml: line
// N: console.native_port wants a whole number, not \"abc\"".
Error YamlKindError(const YamlNode& n, std::string_view type_name);
// What a value of the type named type_name is, in words: "a whole number",
// "a list", "a group of settings".
std::string YamlWants(std::string_view type_name);

// ---- Shapes: what the emitter knows of a type ----

struct YamlShape {
  enum class Kind { kAny, kScalar, kRecord, kList, kMap };
  Kind kind = Kind::kAny;
  std::string typeName;  // for messages: "string", "[]string", "config.Listener"
  std::vector<std::pair<std::string, std::shared_ptr<const YamlShape>>> fields;  // records, in key order
  std::shared_ptr<const YamlShape> elem;  // list items, map values
  // A scalar that may be left out, which reads differently from any value
  // it could be given (an optional switch: absent, on or off).
  bool optional = false;

  // The place of key among the record's fields, or -1.
  int FieldIndex(std::string_view key) const;
};
using YamlShapePtr = std::shared_ptr<const YamlShape>;

YamlShapePtr YamlScalarShape(std::string type_name);
YamlShapePtr YamlListShape(YamlShapePtr elem);
YamlShapePtr YamlMapShape(YamlShapePtr elem);

// ---- Codecs ----
//
// The decoding itself is compiled once, in yaml.cpp, on values seen only by
// their address: a record's field loop, lists, maps and optionals, and the
// readers of the scalar types. What a record description instantiates per
// field is a typed handle and a one-line accessor of the member, so a file
// that describes a large record stays cheap to compile.

namespace detail {

// A codec with its value type erased: it decodes into the value at an
// address, which must hold the codec's type.
struct YamlCodecCore {
  std::function<Error(const YamlNode&, void*)> decode;
  YamlShapePtr shape;
};
using YamlCodecCorePtr = std::shared_ptr<const YamlCodecCore>;

}  // namespace detail

// How to read a T from a node, and the T's shape.
template <class T>
class YamlCodec {
 public:
  using DecodeFn = std::function<Error(const YamlNode&, T&)>;
  YamlCodec(DecodeFn decode, YamlShapePtr shape)
      : core_(std::make_shared<const detail::YamlCodecCore>(detail::YamlCodecCore{
            [decode = std::move(decode)](const YamlNode& n, void* out) { return decode(n, *static_cast<T*>(out)); },
            std::move(shape)})) {}
  // A codec over a core that decodes a T (see detail::YamlCodecCore).
  explicit YamlCodec(detail::YamlCodecCorePtr core) : core_(std::move(core)) {}

  Error Decode(const YamlNode& n, T& out) const { return core_->decode(n, &out); }
  const YamlShapePtr& Shape() const { return core_->shape; }
  const std::string& TypeName() const { return core_->shape->typeName; }
  const detail::YamlCodecCorePtr& Core() const { return core_; }

 private:
  detail::YamlCodecCorePtr core_;
};

// A codec for a type that reads like a scalar (or anything else fn
// accepts), such as a list that also takes one scalar as a one-item list.
// shape defaults to a scalar's.
template <class T>
YamlCodec<T> YamlCustom(std::string type_name, typename YamlCodec<T>::DecodeFn fn, YamlShapePtr shape = nullptr) {
  if (!shape) shape = YamlScalarShape(std::move(type_name));
  return YamlCodec<T>(std::move(fn), std::move(shape));
}

// Readers of single values, for custom decoders. Each refuses a node of the
// wrong kind with YamlKindError; a null node leaves out unchanged.
Error YamlReadString(const YamlNode& n, std::string& out);  // any scalar, as written
Error YamlReadBool(const YamlNode& n, bool& out);
Error YamlReadInt(const YamlNode& n, int64_t& out, std::string_view type_name = "int64");
Error YamlReadUint(const YamlNode& n, uint64_t& out, std::string_view type_name = "uint64");
Error YamlReadFloat(const YamlNode& n, double& out, std::string_view type_name = "float64");
Error YamlReadDuration(const YamlNode& n, Duration& out);
// The node as a generic value (see DecodeYAMLValue).
Result<Json> YamlToJson(const YamlNode& n);
// The codec of Json fields ("any"): the node as a generic value.
YamlCodec<Json> YamlAnyCodec();

// A value's problem (an error YamlErrorAt or YamlKindError made) as seen
// from what holds it under key: "host", or "[2]" for a list's item; any
// other error as it is. For custom decoders that read items themselves.
Error YamlWithin(Error err, std::string_view key);

// Keys are read as text; a key repeated in the mapping is an error.
Error YamlCheckMapKeys(const YamlNode& n, std::vector<std::string>& keys);

namespace detail {

template <class T>
struct YamlIsOptional : std::false_type {};
template <class T>
struct YamlIsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct YamlIsVector : std::false_type {};
template <class T, class A>
struct YamlIsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct YamlIsMap : std::false_type {};
template <class T, class C, class A>
struct YamlIsMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
std::string YamlIntName() {
  if constexpr (std::is_same_v<T, int>) {
    return "int";
  } else if constexpr (std::is_signed_v<T>) {
    return "int" + std::to_string(sizeof(T) * 8);
  } else {
    return "uint" + std::to_string(sizeof(T) * 8);
  }
}

// The scalar codecs, made in yaml.cpp. Whole numbers and floats are stored
// by their width: an integer type of `bytes` bytes, signed or not, named
// `type_name` in messages; a float or a double.
YamlCodecCorePtr YamlStringCore();
YamlCodecCorePtr YamlBoolCore();
YamlCodecCorePtr YamlIntegerCore(std::string type_name, size_t bytes, bool is_signed);
YamlCodecCorePtr YamlFloatCore(size_t bytes);
YamlCodecCorePtr YamlDurationCore();

// What the list, map and optional decoders need of their container: a new
// empty one (a vector, a map, or an optional holding a fresh value), a new
// fresh element in it (under key for a map) whose address is returned, the
// container moved into the field, and the field emptied.
struct YamlContainerOps {
  void* (*make)();
  void (*destroy)(void*);
  void (*reserve)(void*, size_t);
  void* (*add)(void*, const std::string& key);
  void (*assign)(void* field, void* made);
  void (*clear)(void* field);
};

template <class C>
struct YamlOpsOf {
  static void* Make() {
    if constexpr (YamlIsOptional<C>::value) {
      return new C(std::in_place);
    } else {
      return new C();
    }
  }
  static void Destroy(void* c) { delete static_cast<C*>(c); }
  static void Reserve(void* c, size_t n) {
    if constexpr (YamlIsVector<C>::value) static_cast<C*>(c)->reserve(n);
  }
  static void* Add(void* c, const std::string& key) {
    C& to = *static_cast<C*>(c);
    if constexpr (YamlIsVector<C>::value) {
      return &to.emplace_back();
    } else if constexpr (YamlIsMap<C>::value) {
      return &to[key];
    } else {
      return &*to;
    }
  }
  static void Assign(void* field, void* made) { *static_cast<C*>(field) = std::move(*static_cast<C*>(made)); }
  static void Clear(void* field) {
    if constexpr (YamlIsOptional<C>::value) {
      static_cast<C*>(field)->reset();
    } else {
      static_cast<C*>(field)->clear();
    }
  }
  static constexpr YamlContainerOps kOps{&Make, &Destroy, &Reserve, &Add, &Assign, &Clear};
};

// The codecs of optionals, lists and maps of item's type.
YamlCodecCorePtr YamlOptionalCore(YamlCodecCorePtr item, const YamlContainerOps& ops);
YamlCodecCorePtr YamlListCore(YamlCodecCorePtr item, const YamlContainerOps& ops);
YamlCodecCorePtr YamlMapCore(YamlCodecCorePtr item, const YamlContainerOps& ops);

}  // namespace detail

template <class X>
YamlCodec<std::optional<X>> YamlOptionalOf(const YamlCodec<X>& inner) {
  return YamlCodec<std::optional<X>>(
      detail::YamlOptionalCore(inner.Core(), detail::YamlOpsOf<std::optional<X>>::kOps));
}

template <class X>
YamlCodec<std::vector<X>> YamlListOf(const YamlCodec<X>& item) {
  return YamlCodec<std::vector<X>>(detail::YamlListCore(item.Core(), detail::YamlOpsOf<std::vector<X>>::kOps));
}

template <class X>
YamlCodec<std::map<std::string, X>> YamlMapOf(const YamlCodec<X>& value) {
  return YamlCodec<std::map<std::string, X>>(
      detail::YamlMapCore(value.Core(), detail::YamlOpsOf<std::map<std::string, X>>::kOps));
}

// The codec of a type that reads without help (see the top of this file).
template <class T>
YamlCodec<T> YamlDefault() {
  if constexpr (std::is_same_v<T, std::string>) {
    return YamlCodec<T>(detail::YamlStringCore());
  } else if constexpr (std::is_same_v<T, bool>) {
    return YamlCodec<T>(detail::YamlBoolCore());
  } else if constexpr (std::is_integral_v<T>) {
    return YamlCodec<T>(detail::YamlIntegerCore(detail::YamlIntName<T>(), sizeof(T), std::is_signed_v<T>));
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return YamlCodec<T>(detail::YamlFloatCore(sizeof(T)));
  } else if constexpr (std::is_same_v<T, Duration>) {
    return YamlCodec<T>(detail::YamlDurationCore());
  } else if constexpr (std::is_same_v<T, Json>) {
    return YamlAnyCodec();
  } else if constexpr (detail::YamlIsOptional<T>::value) {
    return YamlOptionalOf(YamlDefault<typename T::value_type>());
  } else if constexpr (detail::YamlIsVector<T>::value) {
    return YamlListOf(YamlDefault<typename T::value_type>());
  } else if constexpr (detail::YamlIsMap<T>::value) {
    return YamlMapOf(YamlDefault<typename T::mapped_type>());
  } else {
    static_assert(sizeof(T) == 0, "no default YAML codec for this type: give one to Field");
  }
}

// A codec for X used for a field of type F: X itself, or an optional, list
// or string-keyed map of (optionals, lists, maps of ...) X.
template <class F, class X>
YamlCodec<F> YamlAdapt(const YamlCodec<X>& codec) {
  if constexpr (std::is_same_v<F, X>) {
    return codec;
  } else if constexpr (detail::YamlIsOptional<F>::value) {
    return YamlOptionalOf(YamlAdapt<typename F::value_type>(codec));
  } else if constexpr (detail::YamlIsVector<F>::value) {
    return YamlListOf(YamlAdapt<typename F::value_type>(codec));
  } else if constexpr (detail::YamlIsMap<F>::value) {
    return YamlMapOf(YamlAdapt<typename F::mapped_type>(codec));
  } else {
    static_assert(sizeof(F) == 0, "the codec does not fit the field's type");
  }
}

namespace detail {

// A pointer to a data member, kept as bytes so the record's field table
// needs no type of its own.
struct YamlMemberPtr {
  alignas(std::max_align_t) unsigned char bytes[16];
};
template <class T, class F>
YamlMemberPtr YamlMemberPtrOf(F T::*member) {
  static_assert(sizeof(member) <= sizeof(YamlMemberPtr::bytes) && std::is_trivially_copyable_v<F T::*>);
  YamlMemberPtr p{};
  std::memcpy(p.bytes, &member, sizeof(member));
  return p;
}
// The address of the member p of the T at record.
template <class T, class F>
void* YamlMemberAt(void* record, const YamlMemberPtr& p) {
  F T::*member;
  std::memcpy(&member, p.bytes, sizeof(member));
  return &(static_cast<T*>(record)->*member);
}
using YamlMemberAtFn = void* (*)(void* record, const YamlMemberPtr& p);

// A record's description: its shape and field table (yaml.cpp).
struct YamlRecordCore;
std::shared_ptr<YamlRecordCore> YamlNewRecord(std::string type_name, std::string words = "");
void YamlAddField(YamlRecordCore& record, std::string key, YamlCodecCorePtr codec, YamlMemberAtFn at,
                  const YamlMemberPtr& member);
YamlCodecCorePtr YamlRecordCodec(const std::shared_ptr<const YamlRecordCore>& record);

}  // namespace detail

// The description of a record type T: its YAML keys in order and how each
// is read. Converts to YamlCodec<T>; fields added later reach the codecs
// made before.
//
// A record of a file people write by hand may be given the words its
// readers know it by: a key it lacks then reads "yaml: line 3: widht_m is
// not a key of stage" instead of naming the type.
template <class T>
class YamlRecord {
 public:
  explicit YamlRecord(std::string type_name, std::string words = "")
      : core_(detail::YamlNewRecord(std::move(type_name), std::move(words))) {}

  // A field read with its type's default codec.
  template <class F>
  YamlRecord& Field(std::string key, F T::*member) {
    return Field(std::move(key), member, YamlDefault<F>());
  }

  // A field read with codec (for X = F, or F an optional/list/map of X).
  template <class F, class X>
  YamlRecord& Field(std::string key, F T::*member, const YamlCodec<X>& codec) {
    detail::YamlAddField(*core_, std::move(key), YamlAdapt<F>(codec).Core(), &detail::YamlMemberAt<T, F>,
                         detail::YamlMemberPtrOf(member));
    return *this;
  }
  template <class F, class X>
  YamlRecord& Field(std::string key, F T::*member, const YamlRecord<X>& record) {
    return Field(std::move(key), member, YamlCodec<X>(record));
  }

  operator YamlCodec<T>() const {  // NOLINT: a record is a codec
    return YamlCodec<T>(detail::YamlRecordCodec(core_));
  }

 private:
  std::shared_ptr<detail::YamlRecordCore> core_;
};

// Reads the first document of text into out with codec.
template <class T>
Error DecodeYAML(std::string_view text, const YamlCodec<T>& codec, T& out) {
  auto root = ParseYAML(text);
  if (!root) return root.error();
  return codec.Decode(**root, out);
}

// ---- Generic documents ----

// The first document as a generic value: mappings become objects with their
// keys in file order (keys as written; a repeated key is an error), sequences
// arrays, scalars null, booleans, integers (int64, else uint64, else
// double), doubles (.inf and .nan included) or strings. No document gives
// null.
Result<Json> DecodeYAMLValue(std::string_view text);

// The value as block YAML with two-space indentation, ending in a line feed.
// Texts that would read back as something else are double-quoted (empty
// text, null/bool/number look-alikes including yes/no/on/off, blanks at
// either end, ": " and " #", leading indicators, line breaks and other
// control characters); numbers are written shortest (FormatFloat 'g'; .inf,
// -.inf and .nan); empty lists and maps are [] and {}.
// Without a shape, keys keep the value's order. With a shape (for example a
// record codec's Shape()), a record's known keys come first in the record's
// order and its other keys follow in plain text order; a map's keys, and the
// keys of values below a key the shape does not know, are in plain text
// order. Errors only for values nested deeper than 1000 levels.
Result<std::string> EncodeYAML(const Json& v, const YamlShapePtr& shape = nullptr);

// The text as one YAML scalar: plain when it reads back as the same text,
// else double-quoted with escapes.
std::string YamlQuote(std::string_view s);

}  // namespace tovanel::base
