#pragma once
// Record descriptions: one list of a record's fields, in JSON key order, from
// which its JSON writer, its JSON reader and its JSON Schema are all made, so
// the answer a page or tool writes and the schema a client checks it against
// cannot drift apart.
//
// The list lives in the record as a static Fields(); this header is light
// (no nlohmann), so records stay in ordinary headers. The generic writer,
// reader and schema are in record_json.h, which only the .cpp that turns the
// record into JSON includes:
//
//   // route.h
//   #include "internal/base/record.h"
//   struct Route {
//     std::string To;
//     double Level = 0;
//     std::string Mode;
//     std::optional<double> Gain;
//
//     static constexpr auto Fields() {
//       return base::Fields(
//           base::Field("to", &Route::To, "path of the receiving strip"),
//           base::Field("level_db", &Route::Level, "the send's level in dB"),
//           base::Field("mode", &Route::Mode, base::kOmitEmpty, "tap of the send"),
//           base::Field("gain_db", &Route::Gain, base::kOmitEmpty, "gain in dB; absent when unknown"));
//     }
//   };
//   void to_json(base::Json& j, const Route& r);  // so `j["route"] = r` works anywhere
//
//   // route.cpp
//   #include "internal/base/record_json.h"
//   void to_json(base::Json& j, const Route& r) { base::ToJSON(j, r); }
//
//   base::Schema<Route>()  gives
//   {"type":"object","properties":{"to":{"type":"string","description":"path of the receiving strip"},
//    "level_db":{"type":"number",...},"mode":{"type":"string",...},"gain_db":{"type":["number","null"],...}},
//    "required":["to","level_db"],"additionalProperties":false}
//
// Field types, their JSON and their schema:
//   std::string                  text                          string
//   bool                         true / false                  boolean
//   integers                     whole number                  integer
//   double                       number (NaN refused later by MarshalJSON)   number
//   float                        number at its own width (0.1) number
//   base::Time                   RFC 3339 text                 string
//   std::optional<X>             X, or null when empty         X or null
//   std::vector<X>               array                         array of X
//   std::map<std::string, X>     object, keys sorted           object of X
//   std::variant<...>            the alternative held; std::monostate and
//                                nullptr_t as null             {} (any value)
//   a described record           object                        object
//   anything else                through its own to_json / from_json (ADL); its
//                                schema from an ADL JSONSchemaOf(const X*)
//
// kOmitEmpty leaves a field out when it holds "", false, 0, an empty list or
// map, an absent optional, the zero Time or a null variant (a record held
// directly is always written); such a field is not required in the schema. null and [] stay apart with
// std::optional<std::vector<X>> (absent: null, or left out under kOmitEmpty).
//
// kNullWhenEmpty writes null in place of an empty value (an empty list, ""):
// the field is always present, and its schema also takes null.
//
// A computed field writes what a function of the record gives; it is never
// read back (a view derived from other fields, a text made from an enum):
//   base::Computed<Route>("kind", [](const Route& r) { return KindText(r.Kind); }, "the kind as text")
//
// A field of a request can say what it takes in the route's words, and be
// needed, refused with the route's sentence when the body leaves it out:
//   base::Field("dir", &Step::Dir, "").Taking("1 for more or -1 for less").Needed("say more or less")
//
// A record that extends another concatenates the lists (the member pointers
// of the base apply to the derived record):
//   static constexpr auto Fields() {
//     return std::tuple_cat(Entry::Fields(), base::Fields(base::Field("kind", &Listed::Kind, "...")));
//   }

#include <string_view>
#include <tuple>
#include <type_traits>

namespace tovanel::base {

enum class Omit : unsigned char {
  kNever,  // always written, required in the schema
  kEmpty,  // left out when empty (see above), optional in the schema
  kNull,   // null when empty, always written, null allowed in the schema
};
inline constexpr Omit kOmitEmpty = Omit::kEmpty;
inline constexpr Omit kNullWhenEmpty = Omit::kNull;

// One field: its JSON key, the member that holds it, when it is left out and
// the text a schema gives it.
template <class T, class M>
struct Field {
  using Record = T;
  using Type = M;

  std::string_view Key;
  M T::*Member;
  Omit OmitRule = Omit::kNever;
  std::string_view Doc;

  constexpr Field(std::string_view key, M T::*member, std::string_view doc)
      : Key(key), Member(member), Doc(doc) {}
  constexpr Field(std::string_view key, M T::*member, Omit omit, std::string_view doc)
      : Key(key), Member(member), OmitRule(omit), Doc(doc) {}

  // What the field takes, in words, where its type's words say too little
  // ("1 for a step up or -1 for a step down", not "a number, like 9"):
  // a value of another kind is refused with them.
  std::string_view Takes;
  constexpr Field Taking(std::string_view takes) const {
    Field f = *this;
    f.Takes = takes;
    return f;
  }
  // A field a request must hold: read from a body that leaves it out, or
  // holds null or blank text in it, the record is refused with this
  // sentence, naming the field ("say which channel to treat").
  std::string_view Needs;
  constexpr Field Needed(std::string_view say) const {
    Field f = *this;
    f.Needs = say;
    return f;
  }

  static constexpr bool kReadable = true;
  constexpr const M& Value(const T& record) const { return record.*Member; }
};

// A field written from a function of the record and never read: F is a
// lambda without captures taking const T&.
template <class T, class F>
struct ComputedField {
  using Record = T;
  using Type = std::decay_t<std::invoke_result_t<const F&, const T&>>;

  std::string_view Key;
  F Get;
  Omit OmitRule = Omit::kNever;
  std::string_view Doc;

  constexpr ComputedField(std::string_view key, F get, std::string_view doc) : Key(key), Get(get), Doc(doc) {}
  constexpr ComputedField(std::string_view key, F get, Omit omit, std::string_view doc)
      : Key(key), Get(get), OmitRule(omit), Doc(doc) {}

  static constexpr bool kReadable = false;
  constexpr Type Value(const T& record) const { return Get(record); }
};

template <class T, class F>
constexpr ComputedField<T, F> Computed(std::string_view key, F get, std::string_view doc) {
  return ComputedField<T, F>(key, get, doc);
}
template <class T, class F>
constexpr ComputedField<T, F> Computed(std::string_view key, F get, Omit omit, std::string_view doc) {
  return ComputedField<T, F>(key, get, omit, doc);
}

// The field list of a record, in key order.
template <class... F>
constexpr std::tuple<F...> Fields(F... fields) {
  return std::tuple<F...>(fields...);
}

// A record that describes its fields.
template <class T>
concept Described = requires { T::Fields(); };

}  // namespace tovanel::base
