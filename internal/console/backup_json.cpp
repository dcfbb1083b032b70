// The backup file's JSON: written with the house serializer, read member by
// member so that the setup bundle (tens of megabytes of Base64) is never
// turned into a tree: Load checks it and keeps its text, a listing only steps
// over it.

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/console/backup.h"
#include "internal/console/backup_json.h"

namespace tovanel::console {

namespace {

using base::Json;

}  // namespace

base::Json SourceToJSON(const console::Source& s) {
  using base::Json;
  Json j = Json::object();
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  text("name", s.Name);
  text("serial", s.Serial);
  text("model", s.Model);
  text("hardware", s.Hardware);
  text("firmware", s.Firmware);
  text("ip", s.IP);
  if (!s.Devices.empty()) j["devices"] = s.Devices;
  text("virtual_of", s.VirtualOf);
  if (!s.AES50.empty()) {
    Json chains = Json::array();
    for (const auto& c : s.AES50) {
      Json cj = Json::object();
      cj["port"] = c.Port;
      cj["boxes"] = c.Boxes;
      chains.push_back(std::move(cj));
    }
    j["aes50"] = std::move(chains);
  }
  text("stageconnect", s.StageConnect);
  return j;
}

namespace {

void ReadStrings(const Json& j, std::string_view key, std::vector<std::string>& out) {
  if (j.is_null()) return;
  if (!j.is_array()) throw base::JSONError(fmt::format("{} must be a list of texts", key));
  out.clear();
  for (const auto& e : j) {
    if (!e.is_string()) throw base::JSONError(fmt::format("{} must be a list of texts", key));
    out.push_back(e.get<std::string>());
  }
}

void ReadText(const Json& j, std::string_view key, std::string& out) {
  if (j.is_null()) return;
  if (!j.is_string()) throw base::JSONError(fmt::format("cannot read {} into the text field \"{}\"", j.dump(), key));
  out = j.get<std::string>();
}

console::Source SourceFrom(const Json& j) {
  console::Source s;
  if (!j.is_object()) throw base::JSONError("source must be an object");
  for (auto [key, out] : {std::pair{"name", &s.Name}, {"serial", &s.Serial}, {"model", &s.Model},
                          {"hardware", &s.Hardware}, {"firmware", &s.Firmware}, {"ip", &s.IP},
                          {"virtual_of", &s.VirtualOf}, {"stageconnect", &s.StageConnect}}) {
    if (auto it = j.find(key); it != j.end()) ReadText(*it, key, *out);
  }
  if (auto it = j.find("devices"); it != j.end()) ReadStrings(*it, "devices", s.Devices);
  if (auto it = j.find("aes50"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw base::JSONError("aes50 must be a list");
    for (const auto& c : *it) {
      if (!c.is_object()) throw base::JSONError("aes50 must be a list of objects");
      SourceChain chain;
      if (auto p = c.find("port"); p != c.end()) ReadText(*p, "port", chain.Port);
      if (auto b = c.find("boxes"); b != c.end()) ReadStrings(*b, "boxes", chain.Boxes);
      s.AES50.push_back(std::move(chain));
    }
  }
  return s;
}

std::vector<Dump> NodesFrom(const Json& j) {
  std::vector<Dump> out;
  if (j.is_null()) return out;
  if (!j.is_array()) throw base::JSONError("nodes must be a list");
  out.reserve(j.size());
  for (const auto& n : j) {
    if (!n.is_object()) throw base::JSONError("nodes must be a list of objects");
    Dump d;
    if (auto p = n.find("path"); p != n.end()) ReadText(*p, "path", d.Path);
    if (auto b = n.find("bulk"); b != n.end()) ReadText(*b, "bulk", d.Bulk);
    out.push_back(std::move(d));
  }
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Steps over one JSON value from pos: strings with their escapes, objects
// and arrays by their brackets, literals and numbers to the next delimiter.
// Checks only the structure; the callers parse what they keep.
bool SkipValue(std::string_view s, size_t& pos) {
  auto skip_string = [&]() {
    ++pos;  // the opening quote
    while (true) {
      size_t q = s.find_first_of("\"\\", pos);
      if (q == std::string_view::npos) return false;
      if (s[q] == '"') {
        pos = q + 1;
        return true;
      }
      pos = q + 2;
      if (pos > s.size()) return false;
    }
  };
  if (pos >= s.size()) return false;
  const char c = s[pos];
  if (c == '"') return skip_string();
  if (c == '{' || c == '[') {
    std::string stack(1, c == '{' ? '}' : ']');
    ++pos;
    while (!stack.empty()) {
      size_t k = s.find_first_of("\"{}[]", pos);
      if (k == std::string_view::npos) return false;
      pos = k;
      switch (s[k]) {
        case '"':
          if (!skip_string()) return false;
          break;
        case '{':
          if (stack.size() >= static_cast<size_t>(base::kMaxJSONDepth)) return false;
          stack.push_back('}');
          ++pos;
          break;
        case '[':
          if (stack.size() >= static_cast<size_t>(base::kMaxJSONDepth)) return false;
          stack.push_back(']');
          ++pos;
          break;
        default:
          if (s[k] != stack.back()) return false;
          stack.pop_back();
          ++pos;
      }
    }
    return true;
  }
  const size_t start = pos;
  while (pos < s.size() && !IsSpace(s[pos]) && s[pos] != ',' && s[pos] != '}' && s[pos] != ']') ++pos;
  return pos > start;
}

void SkipSpace(std::string_view s, size_t& pos) {
  while (pos < s.size() && IsSpace(s[pos])) ++pos;
}

}  // namespace

base::Error ForEachMember(std::string_view text,
                          const std::function<base::Error(std::string_view key, std::string_view value)>& f) {
  auto bad = [](std::string_view why) { return base::Errorf("the file isn't a JSON object: {}", why); };
  size_t pos = 0;
  SkipSpace(text, pos);
  if (pos >= text.size() || text[pos] != '{') return bad("it doesn't start with {");
  ++pos;
  SkipSpace(text, pos);
  if (pos < text.size() && text[pos] == '}') {
    ++pos;
  } else {
    while (true) {
      SkipSpace(text, pos);
      const size_t kstart = pos;
      if (pos >= text.size() || text[pos] != '"' || !SkipValue(text, pos)) return bad("a key is broken");
      auto key = base::ParseJSON(text.substr(kstart, pos - kstart));
      if (!key || !key->is_string()) return bad("a key is broken");
      SkipSpace(text, pos);
      if (pos >= text.size() || text[pos] != ':') return bad("a colon is missing");
      ++pos;
      SkipSpace(text, pos);
      const size_t vstart = pos;
      if (!SkipValue(text, pos)) return bad(fmt::format("the value of {} is broken", key->get<std::string>()));
      if (auto err = f(key->get_ref<const std::string&>(), text.substr(vstart, pos - vstart))) return err;
      SkipSpace(text, pos);
      if (pos < text.size() && text[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < text.size() && text[pos] == '}') {
        ++pos;
        break;
      }
      return bad("a comma or } is missing");
    }
  }
  SkipSpace(text, pos);
  if (pos != text.size()) return bad("there is more after the object");
  return {};
}

base::Error DecodeBackup(std::string_view text, Backup& b, bool keep_setup) {
  return ForEachMember(text, [&](std::string_view key, std::string_view value) -> base::Error {
    if (key == "setup") {
      if (!keep_setup) return {};
      if (!nlohmann::json::accept(value)) return base::NewError("setup isn't valid JSON");
      b.Setup = value == "null" ? std::string() : std::string(value);
      return {};
    }
    if (key != "name" && key != "time" && key != "console" && key != "source" && key != "nodes" &&
        key != "skipped") {
      return {};
    }
    return base::DecodeJSONWith(value, 0, [&](const Json& j) {
      if (key == "name") ReadText(j, key, b.Name);
      if (key == "time") j.get_to(b.Time);
      if (key == "console") ReadText(j, key, b.Console);
      if (key == "source") {
        if (j.is_null()) {
          b.Source.reset();
        } else {
          b.Source = SourceFrom(j);
        }
      }
      if (key == "nodes") b.Nodes = NodesFrom(j);
      if (key == "skipped") ReadStrings(j, key, b.Skipped);
    });
  });
}

std::string Backup::ToJSON() const {
  std::string out = "{\"name\":";
  auto put = [&](const Json& j) { out += *base::MarshalJSON(j); };
  put(Name);
  out += ",\"time\":";
  put(Json(Time));
  if (!Console.empty()) {
    out += ",\"console\":";
    put(Console);
  }
  if (Source) {
    out += ",\"source\":";
    put(SourceToJSON(*Source));
  }
  out += ",\"nodes\":[";
  for (size_t i = 0; i < Nodes.size(); ++i) {
    if (i) out += ',';
    out += "{\"path\":";
    put(Nodes[i].Path);
    out += ",\"bulk\":";
    put(Nodes[i].Bulk);
    out += '}';
  }
  out += ']';
  if (!Skipped.empty()) {
    out += ",\"skipped\":";
    put(Skipped);
  }
  if (!Setup.empty()) {
    out += ",\"setup\":";
    out += Setup;
  }
  out += '}';
  return out;
}

base::Result<Backup> Backup::FromJSON(std::string_view json) {
  Backup b;
  if (auto err = DecodeBackup(json, b, true)) return std::unexpected(err);
  return b;
}

}  // namespace tovanel::console
