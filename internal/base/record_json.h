#pragma once
// The JSON writer, reader and JSON Schema of described records (record.h).
//
// This header brings in nlohmann/json.hpp: include it only in the .cpp that
// writes or reads a record, or asks for its schema.
//
//   base::Json j = base::ToJSON(route);        // keys in field order, omit rules applied
//   base::ToJSON(j, route);                    // the same into an existing value
//   base::ToJSONWith(j, route, kRouteView);    // by a field list of the caller's
//   base::AppendJSONWith(j, leg, kLegFields);  // more keys into the same object
//   base::FromJSON(j, route);                  // missing keys leave fields as they are
//   base::FromJSONWith(j, route, kRouteView);  // by a field list of the caller's
//   base::Json s = base::Schema<Route>();      // for tool input and output schemas
//
// Large documents written often skip the tree: the text comes straight from
// the field lists, the same bytes as MarshalJSON / MarshalJSONIndent of the
// tree would give (a field list must not name one key twice):
//
//   base::Result<std::string> t = base::MarshalRecordIndent(route);   // "  " indent
//   base::WriteJSON(writer, route);              // into a base::JSONWriter (also a list, a map...)
//   base::WriteJSONWith(writer, route, kRouteView);
//
// Reading follows base::ReadField: a missing member leaves the field as it
// is (a Needed() field refuses the record), null empties an optional (and
// leaves anything else), a whole-number field refuses fractions and values
// out of its range, and a float field refuses numbers beyond float range.
// It throws JSONError or nlohmann's own exceptions; base::DecodeJSON turns
// them into an Error.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"

namespace tovanel::base {

template <Described T>
void ToJSON(Json& j, const T& v);
template <Described T>
Json ToJSON(const T& v);
template <Described T>
void FromJSON(const Json& j, T& v);
template <Described T>
Json Schema();

namespace record_detail {

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class V>
inline constexpr bool kIsOptional = detail::IsOptional<V>::value;

template <class V>
struct IsVector : std::false_type {};
template <class X, class A>
struct IsVector<std::vector<X, A>> : std::true_type {};

template <class V>
struct IsStringMap : std::false_type {};
template <class X, class C, class A>
struct IsStringMap<std::map<std::string, X, C, A>> : std::true_type {};

template <class V>
struct IsVariant : std::false_type {};
template <class... X>
struct IsVariant<std::variant<X...>> : std::true_type {};

template <class V>
inline constexpr bool kIsNull = std::is_same_v<V, std::monostate> || std::is_same_v<V, std::nullptr_t>;

template <class V>
inline constexpr bool kIsWhole = std::is_integral_v<V> && !std::is_same_v<V, bool>;

// A type with a writer of its own text beside its to_json (found by ADL):
// written without the tree.
template <class V>
concept HasTextHook = requires(JSONWriter& w, const V& v) { WriteJSONText(w, v); };

template <class V>
concept HasSchemaHook = requires(const V* p) {
  { JSONSchemaOf(p) } -> std::convertible_to<Json>;
};

// ---- Empty, for kOmitEmpty ----

template <class V>
bool Empty(const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<V, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<V>) {
    return v == 0;
  } else if constexpr (kIsOptional<V>) {
    return !v.has_value();
  } else if constexpr (IsVector<V>::value || IsStringMap<V>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<V, Time>) {
    return v.IsZero();
  } else if constexpr (IsVariant<V>::value) {
    return std::visit([](const auto& a) { return kIsNull<std::decay_t<decltype(a)>>; }, v);
  } else {
    return false;  // a record is never empty: only an optional one is left out
  }
}

// ---- Writing ----

template <class V>
void Write(Json& j, const V& v) {
  if constexpr (Described<V>) {
    ToJSON(j, v);
  } else if constexpr (std::is_same_v<V, float>) {
    j = JSONFloat32(v);
  } else if constexpr (kIsNull<V>) {
    j = nullptr;
  } else if constexpr (kIsOptional<V>) {
    if (v) {
      Write(j, *v);
    } else {
      j = nullptr;
    }
  } else if constexpr (IsVector<V>::value) {
    j = Json::array();
    for (const auto& e : v) Write(j.emplace_back(), static_cast<const typename V::value_type&>(e));
  } else if constexpr (IsStringMap<V>::value) {
    j = Json::object();
    for (const auto& [k, e] : v) Write(j[k], e);
  } else if constexpr (IsVariant<V>::value) {
    std::visit([&j](const auto& a) { Write(j, a); }, v);
  } else {
    j = v;  // text, switches, whole numbers, doubles, Time and types with their own to_json
  }
}

// ---- Writing text ----

template <class T, class... F>
void Stream(JSONWriter& w, const T& v, const std::tuple<F...>& fields, const JSONKey* keys = nullptr);

// The keys of a field list, each looked at once.
template <class... F>
std::array<JSONKey, sizeof...(F)> KeysOf(const std::tuple<F...>& fields) {
  return std::apply([](const auto&... f) { return std::array<JSONKey, sizeof...(F)>{JSONKey(f.Key)...}; }, fields);
}

// What Write puts in the tree, written as text.
template <class V>
void Stream(JSONWriter& w, const V& v) {
  if constexpr (Described<V>) {
    // Made once: a list of records would build its field list and look at
    // its keys per element.
    static const auto fields = V::Fields();
    static const auto keys = KeysOf(fields);
    Stream(w, v, fields, keys.data());
  } else if constexpr (std::is_same_v<V, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<V, bool>) {
    w.Bool(v);
  } else if constexpr (kIsWhole<V> && std::is_signed_v<V>) {
    w.Int(v);
  } else if constexpr (kIsWhole<V>) {
    w.Uint(v);
  } else if constexpr (std::is_same_v<V, float>) {
    w.Double(JSONFloat32(v));
  } else if constexpr (std::is_same_v<V, double>) {
    w.Double(v);
  } else if constexpr (std::is_same_v<V, Time>) {
    w.String(v.FormatRFC3339Nano());
  } else if constexpr (kIsNull<V>) {
    w.Null();
  } else if constexpr (kIsOptional<V>) {
    if (v) {
      Stream(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (IsVector<V>::value) {
    w.BeginArray();
    for (const auto& e : v) Stream(w, static_cast<const typename V::value_type&>(e));
    w.EndArray();
  } else if constexpr (IsStringMap<V>::value) {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      Stream(w, e);
    }
    w.EndObject();
  } else if constexpr (IsVariant<V>::value) {
    std::visit([&w](const auto& a) { Stream(w, a); }, v);
  } else if constexpr (HasTextHook<V>) {
    WriteJSONText(w, v);
  } else {
    // Types with their own to_json go through their tree.
    Json j;
    Write(j, v);
    w.Value(j);
  }
}

template <class T, class... F>
void Stream(JSONWriter& w, const T& v, const std::tuple<F...>& fields, const JSONKey* keys) {
  w.BeginObject();
  std::apply(
      [&](const auto&... f) {
        size_t at = 0;  // the field's place in keys
        auto key = [&](const auto& field, size_t i) {
          if (keys) {
            w.Key(keys[i]);
          } else {
            w.Key(field.Key);
          }
        };
        // A record without fields never calls it (the fold below is empty).
        [[maybe_unused]] auto one = [&](const auto& field) {
          const size_t i = at++;
          decltype(auto) value = field.Value(v);
          if (field.OmitRule != Omit::kNever && Empty(value)) {
            if (field.OmitRule == Omit::kNull) {
              key(field, i);
              w.Null();
            }
            return;
          }
          key(field, i);
          Stream(w, value);
        };
        (one(f), ...);
      },
      fields);
  w.EndObject();
}

// ---- Reading ----

template <class V>
void Read(const Json& j, std::string_view key, V& out);

// The first alternative of Var for which Pick<alternative> holds, read from j.
template <class Var, template <class> class Pick, size_t I = 0>
bool ReadAlternative(const Json& j, std::string_view key, Var& out) {
  if constexpr (I == std::variant_size_v<Var>) {
    return false;
  } else {
    using A = std::variant_alternative_t<I, Var>;
    if constexpr (Pick<A>::value) {
      A a{};
      if constexpr (!kIsNull<A>) Read(j, key, a);
      out.template emplace<I>(std::move(a));
      return true;
    } else {
      return ReadAlternative<Var, Pick, I + 1>(j, key, out);
    }
  }
}

template <class A>
struct PickNull : std::bool_constant<kIsNull<A>> {};
template <class A>
struct PickBool : std::is_same<A, bool> {};
template <class A>
struct PickFloat : std::is_floating_point<A> {};
template <class A>
struct PickWhole : std::bool_constant<kIsWhole<A>> {};
template <class A>
struct PickText : std::is_same<A, std::string> {};

template <class Var>
void ReadVariant(const Json& j, std::string_view key, Var& out) {
  bool done = false;
  if (j.is_null()) {
    done = ReadAlternative<Var, PickNull>(j, key, out);
  } else if (j.is_boolean()) {
    done = ReadAlternative<Var, PickBool>(j, key, out);
  } else if (j.is_number_integer()) {
    done = ReadAlternative<Var, PickWhole>(j, key, out) || ReadAlternative<Var, PickFloat>(j, key, out);
  } else if (j.is_number()) {
    done = ReadAlternative<Var, PickFloat>(j, key, out);
  } else if (j.is_string()) {
    done = ReadAlternative<Var, PickText>(j, key, out);
  }
  if (!done) throw JSONError("cannot read " + j.dump() + " into the field \"" + std::string(key) + "\"");
}

template <class V>
void Read(const Json& j, std::string_view key, V& out) {
  if constexpr (Described<V>) {
    FromJSON(j, out);
  } else if constexpr (kIsOptional<V>) {
    if (j.is_null()) {
      out.reset();
    } else {
      typename V::value_type inner{};
      Read(j, key, inner);
      out = std::move(inner);
    }
  } else if constexpr (kIsWhole<V>) {
    detail::ReadValue(j, key, out);
  } else if constexpr (std::is_same_v<V, float>) {
    if (j.is_null()) return;
    double d = j.template get<double>();
    // A double beyond float range does not convert to float: refuse it.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
      throw JSONError("cannot read " + j.dump() + " into the float field \"" + std::string(key) + "\"");
    }
    out = static_cast<float>(d);
  } else if constexpr (IsVector<V>::value) {
    if (j.is_null()) return;
    if (!j.is_array()) throw JSONError(std::string("type must be array, but is ") + j.type_name());
    out.clear();
    for (const auto& e : j) {
      typename V::value_type x{};
      Read(e, key, x);
      out.push_back(std::move(x));
    }
  } else if constexpr (IsStringMap<V>::value) {
    if (j.is_null()) return;
    if (!j.is_object()) throw JSONError(std::string("type must be object, but is ") + j.type_name());
    out.clear();
    for (const auto& [k, e] : j.items()) Read(e, key, out[k]);
  } else if constexpr (IsVariant<V>::value) {
    ReadVariant(j, key, out);
  } else {
    if (!j.is_null()) j.get_to(out);
  }
}

// ---- Schema ----

template <class V>
Json SchemaOf() {
  if constexpr (Described<V>) {
    return Schema<V>();
  } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, Time>) {
    return Json{{"type", "string"}};
  } else if constexpr (std::is_same_v<V, bool>) {
    return Json{{"type", "boolean"}};
  } else if constexpr (kIsWhole<V>) {
    return Json{{"type", "integer"}};
  } else if constexpr (std::is_floating_point_v<V>) {
    return Json{{"type", "number"}};
  } else if constexpr (kIsOptional<V>) {
    Json s = SchemaOf<typename V::value_type>();
    // A schema without a type already takes null.
    if (auto t = s.find("type"); t != s.end()) {
      if (t->is_array()) {
        if (std::find(t->begin(), t->end(), Json("null")) == t->end()) t->push_back("null");
      } else {
        *t = Json::array({*t, "null"});
      }
    }
    return s;
  } else if constexpr (IsVector<V>::value) {
    return Json{{"type", "array"}, {"items", SchemaOf<typename V::value_type>()}};
  } else if constexpr (IsStringMap<V>::value) {
    return Json{{"type", "object"}, {"additionalProperties", SchemaOf<typename V::mapped_type>()}};
  } else if constexpr (IsVariant<V>::value) {
    return Json::object();  // any value
  } else if constexpr (HasSchemaHook<V>) {
    return JSONSchemaOf(static_cast<const V*>(nullptr));
  } else {
    static_assert(kAlwaysFalse<V>, "no JSON Schema for this field type: give it a JSONSchemaOf(const T*)");
    return Json();
  }
}

}  // namespace record_detail

// Adds the record's fields to the object j by the given field list, after
// the keys it holds (a key it already holds is overwritten in place): for a
// record whose JSON carries another record's keys beside its own. Fields
// under kOmitEmpty are left out when empty, fields under kNullWhenEmpty are
// null when empty.
template <class T, class... F>
void AppendJSONWith(Json& j, const T& v, const std::tuple<F...>& fields) {
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto one = [&](const auto& field) {
          decltype(auto) value = field.Value(v);
          if (field.OmitRule != Omit::kNever && record_detail::Empty(value)) {
            if (field.OmitRule == Omit::kNull) j[std::string(field.Key)] = nullptr;
            return;
          }
          record_detail::Write(j[std::string(field.Key)], value);
        };
        (one(f), ...);
      },
      fields);
}

// The record as a JSON object by the given field list (ToJSONWith: for a
// view of a record declared elsewhere, or a list kept out of its header),
// keys in field order.
template <class T, class... F>
void ToJSONWith(Json& j, const T& v, const std::tuple<F...>& fields) {
  j = Json::object();
  AppendJSONWith(j, v, fields);
}

template <Described T>
void ToJSON(Json& j, const T& v) {
  ToJSONWith(j, v, T::Fields());
}

template <Described T>
Json ToJSON(const T& v) {
  Json j;
  ToJSON(j, v);
  return j;
}

// The record as JSON text by the given field list, written into w where a
// value goes: the text of ToJSONWith, without building the tree.
template <class T, class... F>
void WriteJSONWith(JSONWriter& w, const T& v, const std::tuple<F...>& fields) {
  record_detail::Stream(w, v, fields);
}

// Any value a field can hold (a record, a list of records, a map...), as
// JSON text into w.
template <class V>
void WriteJSON(JSONWriter& w, const V& v) {
  record_detail::Stream(w, v);
}

// MarshalJSON(ToJSON(v)) and MarshalJSONIndent(ToJSON(v), indent), written
// straight from the field lists.
template <Described T>
Result<std::string> MarshalRecord(const T& v) {
  JSONWriter w;
  WriteJSON(w, v);
  return w.Take();
}

template <Described T>
Result<std::string> MarshalRecordIndent(const T& v, std::string_view indent = "  ") {
  JSONWriter w(indent);
  WriteJSON(w, v);
  return w.Take();
}

// Fills the record from a JSON object (null reads nothing) by the given
// field list; computed fields are not read. Other keys of j are ignored, so
// a record whose JSON carries another's keys reads both from one object.
template <class T, class... F>
void FromJSONWith(const Json& j, T& v, const std::tuple<F...>& fields) {
  if (!j.is_null() && !j.is_object()) throw JSONNotObject(KindWords(j));
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto one = [&](const auto& field) {
          if constexpr (std::decay_t<decltype(field)>::kReadable) {
            // null reads nothing, but lacks what is needed.
            auto it = j.is_null() ? j.end() : j.find(field.Key);
            if (!field.Needs.empty() && (it == j.end() || detail::SaysNothing(*it))) {
              throw JSONFieldError::Missing(field.Key, std::string(field.Needs));
            }
            if (it == j.end()) return;
            detail::ReadMember(
                field.Key, v.*(field.Member), [&](auto& out) { record_detail::Read(*it, field.Key, out); },
                field.Takes);
          }
        };
        (one(f), ...);
      },
      fields);
}

template <Described T>
void FromJSON(const Json& j, T& v) {
  FromJSONWith(j, v, T::Fields());
}

// The record's JSON Schema: an object with one property per field (with the
// field's text as its description), every field not under kOmitEmpty
// required, kNullWhenEmpty fields also taking null, and no other properties.
template <Described T>
Json Schema() {
  Json properties = Json::object();
  Json required = Json::array();
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto one = [&](const auto& field) {
          using M = typename std::decay_t<decltype(field)>::Type;
          Json s = field.OmitRule == Omit::kNull ? record_detail::SchemaOf<std::optional<M>>()
                                                 : record_detail::SchemaOf<M>();
          if (!field.Doc.empty()) s["description"] = field.Doc;
          properties[std::string(field.Key)] = std::move(s);
          if (field.OmitRule != Omit::kEmpty) required.push_back(field.Key);
        };
        (one(f), ...);
      },
      T::Fields());
  Json out = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) out["required"] = std::move(required);
  out["additionalProperties"] = false;
  return out;
}

}  // namespace tovanel::base
