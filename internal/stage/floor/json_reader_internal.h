#pragma once
// The plan files' JSON reader: a parsed document read into records field by
// field, as the files' readers always have (unknown keys and nulls leave a
// field alone), remembering the first value of the wrong type with its path
// and the name of the type it should be.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/stage/floor/plot.h"

namespace tovanel::stage::floor::json_detail {

// Reads a parsed document into records the way the file's readers always
// have: unknown keys and nulls leave a field alone, and the first value of
// the wrong type is remembered with its path and the type it should be.
class Reader {
 public:
  std::optional<JSONFault> fault;

  void text(const base::Json& j, const std::string& path, std::string& out) {
    if (j.is_null() || fault) return;
    if (!j.is_string()) return miss(path, "string");
    out = j.get<std::string>();
  }
  void number(const base::Json& j, const std::string& path, double& out) {
    if (j.is_null() || fault) return;
    if (!j.is_number()) return miss(path, "float64");
    out = j.get<double>();
  }
  void whole(const base::Json& j, const std::string& path, int64_t& out) {
    if (j.is_null() || fault) return;
    if (!j.is_number_integer() && !j.is_number_unsigned()) return miss(path, "int");
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return miss(path, "int");
    out = j.get<int64_t>();
  }
  void flag(const base::Json& j, const std::string& path, bool& out) {
    if (j.is_null() || fault) return;
    if (!j.is_boolean()) return miss(path, "bool");
    out = j.get<bool>();
  }
  // Calls each(key, value) for the members of an object; false when j is
  // null or not an object (then the fault names want).
  template <class F>
  bool object(const base::Json& j, const std::string& path, std::string_view want, F&& each) {
    if (j.is_null() || fault) return false;
    if (!j.is_object()) {
      miss(path, want);
      return false;
    }
    for (const auto& [k, v] : j.items()) {
      if (fault) return false;
      each(k, v, path.empty() ? k : path + "." + k);
    }
    return !fault;
  }
  template <class F>
  void list(const base::Json& j, const std::string& path, std::string_view want, F&& each) {
    if (j.is_null() || fault) return;
    if (!j.is_array()) return miss(path, want);
    for (const auto& v : j) {
      if (fault) return;
      each(v);
    }
  }

  void position(const base::Json& j, const std::string& path, band::Position& p) {
    object(j, path, "band.Position", [&](const std::string& k, const base::Json& v, const std::string& at) {
      if (k == "x_m") number(v, at, p.XM);
      if (k == "y_m") number(v, at, p.YM);
      if (k == "facing") number(v, at, p.Facing);
      if (k == "assumed") flag(v, at, p.Assumed);
    });
  }

 public:
  void miss(const std::string& path, std::string_view want) { fault = JSONFault{.Path = path, .Want = std::string(want)}; }
};

// The document, with null alone read as an empty object; a syntax fault is
// answered with the reader's own words in fault.What.
inline base::Result<base::Json> parseDocument(std::string_view bytes, JSONFault& fault) {
  auto doc = base::ParseJSON(bytes);
  if (!doc) {
    fault.What = doc.error().Message();
    return std::unexpected(doc.error());
  }
  // A document of null alone reads as an empty object.
  if (doc->is_null()) return base::Json::object();
  return doc;
}

// A plan file's document with its format tag and version read first, or
// none when it is no JSON object or either has the wrong type.
struct PlanHead {
  base::Json Doc{};
  std::string Format{};
  int64_t Version = 0;
};
inline std::optional<PlanHead> readHead(std::string_view bytes) {
  JSONFault syntax;
  auto doc = parseDocument(bytes, syntax);
  if (!doc || !doc->is_object()) return std::nullopt;
  PlanHead head{.Doc = std::move(*doc)};
  Reader r;
  if (auto it = head.Doc.find("format"); it != head.Doc.end()) r.text(*it, "format", head.Format);
  if (auto it = head.Doc.find("version"); it != head.Doc.end()) r.whole(*it, "version", head.Version);
  if (r.fault) return std::nullopt;
  return head;
}

}  // namespace tovanel::stage::floor::json_detail
