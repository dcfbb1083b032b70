// macros.json as bytes: the library's records written in the file's own
// form and read back, apart from the manager so that the file's decoder can
// be fuzzed alone.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/macros/file_internal.h"

namespace tovanel::macros {

// ---- JSON ----

base::Json valueJSON(const osc::Value& v) {
  // Which JSON type comes out is settled by the held type at compile time. A float has its own
  // branch because widened to double, 0.1 would print as 0.10000000149011612.
  return std::visit(
      [&](const auto& x) -> base::Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> ||
                             std::is_same_v<T, double> || std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, float>) {
          return base::JSONFloat32(x);
        } else {
          return osc::ValueText(v);
        }
      },
      v);
}

namespace {

// Numbers come back as double whatever type they were written from, so a whole 3 stored as int32_t
// is read as 3.0. A list or an object throws: in the library file that fails the whole reading, in
// the run log it costs the one line.
osc::Value valueFrom(const base::Json& j) {
  if (j.is_null()) return nullptr;
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) return j.get<std::string>();
  throw base::JSONError("a macro's value must be a number or a text, not " + std::string(j.type_name()));
}

base::Json mapJSON(const ValueMap& m) {
  base::Json j = base::Json::object();
  for (const auto& [path, v] : m) j[path] = valueJSON(v);
  return j;
}

// A missing or null map leaves out as it was, which for a fresh record means empty.
void readMap(const base::Json& j, std::string_view key, ValueMap& out) {
  if (!j.contains(key)) return;
  const base::Json& m = j.at(key);
  if (m.is_null()) return;
  if (!m.is_object()) throw base::JSONError(fmt::format("\"{}\" must be an object", key));
  for (const auto& [path, v] : m.items()) out.insert_or_assign(path, valueFrom(v));
}

// The caller has made sure that j is an object. Steps keep the file's order, and that order
// matters: Final lets the later step win and Duration reads the last one.
Macro macroFrom(const base::Json& j) {
  Macro m;
  base::ReadField(j, "id", m.ID);
  base::ReadField(j, "name", m.Name);
  base::ReadField(j, "color", m.Color);
  base::ReadField(j, "shortcut", m.Shortcut);
  base::ReadField(j, "style", m.Style);
  base::ReadField(j, "fade_ms", m.FadeMs);
  if (j.contains("steps") && !j.at("steps").is_null()) {
    const base::Json& steps = j.at("steps");
    if (!steps.is_array()) throw base::JSONError("\"steps\" must be a list");
    for (const base::Json& s : steps) {
      if (s.is_null()) continue;
      Step st;
      base::ReadField(s, "path", st.Path);
      // A step without a value keeps the default of Step; a null value is read as a value of its
      // own.
      if (s.contains("value")) st.Value = valueFrom(s.at("value"));
      base::ReadField(s, "at_ms", st.At);
      m.Steps.push_back(std::move(st));
    }
  }
  readMap(j, "pre", m.Pre);
  base::ReadField(j, "created", m.Created);
  base::ReadField(j, "last_run", m.LastRun);
  readMap(j, "last_set", m.LastSet);
  return m;
}

// The macros of a list; null entries are skipped.
std::vector<Macro> macrosFrom(const base::Json& j) {
  std::vector<Macro> out;
  if (!j.contains("macros") || j.at("macros").is_null()) return out;
  const base::Json& list = j.at("macros");
  if (!list.is_array()) throw base::JSONError("\"macros\" must be a list");
  for (const base::Json& m : list) {
    if (m.is_null()) continue;
    if (!m.is_object()) throw base::JSONError("a macro must be an object");
    out.push_back(macroFrom(m));
  }
  return out;
}

// The ids and the pointer are taken as they stand, even when they name no macro or lie out of
// range; fixCue puts them right once the macros are loaded.
CueList cueFrom(const base::Json& j) {
  CueList c;
  if (!j.contains("cue") || j.at("cue").is_null()) return c;
  const base::Json& cue = j.at("cue");
  // Read through an optional because the file holds null for an empty order, and that must read as
  // empty.
  std::optional<std::vector<std::string>> order;
  base::ReadField(cue, "order", order);
  if (order) c.Order = std::move(*order);
  base::ReadField(cue, "next", c.Next);
  return c;
}

}  // namespace

// An empty list with its pointer at 0 gives a null order and next 0 for the file, and an empty
// list and next 0 for the rest.
base::Json cueJSON(const CueList& c, bool null_empty) {
  base::Json j = base::Json::object();
  if (c.Order.empty() && null_empty) {
    j["order"] = nullptr;
  } else {
    j["order"] = c.Order;
  }
  j["next"] = c.Next;
  return j;
}

namespace {

base::Result<std::string> encodeJSON(const base::Json& j) { return base::MarshalJSONIndent(j, " "); }

}  // namespace

void to_json(base::Json& j, const Step& s) {
  j = base::Json::object();
  j["path"] = s.Path;
  j["value"] = valueJSON(s.Value);
  j["at_ms"] = s.At;
}

// What is left out here is what macroFrom takes as the default when the key is missing, so a macro
// survives being written and read. steps and pre are written even when empty.
void to_json(base::Json& j, const Macro& m) {
  j = base::Json::object();
  j["id"] = m.ID;
  j["name"] = m.Name;
  if (!m.Color.empty()) j["color"] = m.Color;
  if (!m.Shortcut.empty()) j["shortcut"] = m.Shortcut;
  j["style"] = m.Style;
  if (m.FadeMs != 0) j["fade_ms"] = m.FadeMs;
  base::Json steps = base::Json::array();
  for (const Step& s : m.Steps) steps.push_back(s);
  j["steps"] = std::move(steps);
  j["pre"] = mapJSON(m.Pre);
  j["created"] = m.Created;
  j["last_run"] = m.LastRun;
  if (!m.LastSet.empty()) j["last_set"] = mapJSON(m.LastSet);
}

void to_json(base::Json& j, const CueList& c) { j = cueJSON(c, false); }

// The run log names its library by a hash of these bytes, so a log follows exactly one encoding of
// the file. locked is written just when set, and reading takes its absence as unlocked.
base::Result<std::string> encodeSaved(const SavedFile& s) {
  base::Json j = base::Json::object();
  if (s.macros.empty()) {
    j["macros"] = nullptr;
  } else {
    base::Json list = base::Json::array();
    for (const Macro& m : s.macros) list.push_back(m);
    j["macros"] = std::move(list);
  }
  j["cue"] = cueJSON(s.cue, true);
  if (s.locked) j["locked"] = true;
  return encodeJSON(j);
}

namespace {

// One line of the log as compact JSON with its line feed; a value JSON
// can't hold (NaN reaches no macro) leaves the line empty, which the
// caller skips.
std::string lineOf(const base::Json& j) {
  // Compact JSON escapes a line feed inside a text, so the one added here is the sole one in the
  // line and decodeLog can split on it.
  auto text = base::MarshalJSON(j);
  if (!text) return std::string();
  *text += '\n';
  return std::move(*text);
}

}  // namespace

std::string logHeader(std::string_view base) { return lineOf(base::Json{{"base", base}}); }

std::string nextLine(int64_t next) { return lineOf(base::Json{{"next", next}}); }

// Holds what replay puts back into the macro: at becomes its LastRun and set its LastSet.
std::string ranLine(std::string_view id, base::Time at, const ValueMap& set) {
  base::Json j = base::Json::object();
  j["ran"] = id;
  j["at"] = at;
  j["set"] = mapJSON(set);
  return lineOf(j);
}

// A log with its header, a pointer move to 2 and a torn third line gives the base and one line.
// The bad line is dropped by itself, and good lines after it would still count.
RunLog decodeLog(std::string_view log) {
  RunLog out;
  bool first = true;
  while (!log.empty()) {
    const size_t end = log.find('\n');
    const std::string_view line = log.substr(0, end);
    // Without a line feed the rest of the text is the last line, and the loop ends after it.
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    const bool header = first;
    first = false;
    LogLine l;
    bool base_named = false;
    base::Error err = base::DecodeJSONWith(line, 0, [&](const base::Json& j) {
      if (!j.is_object()) throw base::JSONError("a log line must be an object");
      if (header) {
        base::ReadField(j, "base", out.base);
        // Set after the read, so a base of the wrong type, which throws, still counts as unnamed.
        base_named = true;
        return;
      }
      // A pointer move is looked for first; a line that has next is not read as a run as well.
      if (j.contains("next")) {
        int64_t next = 0;
        base::ReadField(j, "next", next);
        l.next = next;
        return;
      }
      base::ReadField(j, "ran", l.ran);
      if (l.ran.empty()) throw base::JSONError("a log line names a pointer move or a run");
      base::ReadField(j, "at", l.at);
      readMap(j, "set", l.set);
    });
    if (header) {
      // A log whose first line names no library follows none.
      if (err || !base_named) return RunLog{};
      continue;
    }
    if (!err) out.lines.push_back(std::move(l));
  }
  return out;
}

// Serves the library file and imports alike. A document that is null gives an empty library, and
// one wrong macro fails the whole reading, so a caller never gets half a library.
base::Result<SavedFile> decodeSaved(std::string_view bytes) {
  SavedFile out;
  base::Error err = base::DecodeJSONWith(bytes, 0, [&](const base::Json& j) {
    base::RequireObject(j);
    if (j.is_null()) return;
    out.macros = macrosFrom(j);
    out.cue = cueFrom(j);
    base::ReadField(j, "locked", out.locked);
  });
  if (err) return std::unexpected(err);
  return out;
}

}  // namespace tovanel::macros
