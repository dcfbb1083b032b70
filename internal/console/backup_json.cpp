// The backup file's JSON: written with the house serializer, read member by
// member so that the setup bundle (tens of megabytes of Base64) is never
// turned into a tree: Load checks it and keeps its text, a listing only steps
// over it.

#include "internal/console/backup_json.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/console/backup.h"
#include "internal/wing/wing.h"

namespace tovanel::console {

namespace {

using base::Json;

}  // namespace

// Keys come out in the order they are set here, and backup_test.cpp compares the exact text, so
// moving a line changes the file's form.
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
      // Inside a chain both keys are written even when empty: port A without boxes becomes
      // {"port":"A","boxes":[]}.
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

// A null counts as absent and leaves out as it was, while a list replaces what out held. If a
// later element isn't a text, the throw leaves out half filled, so callers have to drop the result
// on an error.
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
  // The pointers lead into s, so each text found is written in place. A key that is missing or
  // null leaves its member empty, and keys not looked up here are ignored.
  for (auto [key, out] : {std::pair{"name", &s.Name},
                          {"serial", &s.Serial},
                          {"model", &s.Model},
                          {"hardware", &s.Hardware},
                          {"firmware", &s.Firmware},
                          {"ip", &s.IP},
                          {"virtual_of", &s.VirtualOf},
                          {"stageconnect", &s.StageConnect}}) {
    if (auto it = j.find(key); it != j.end()) ReadText(*it, key, *out);
  }
  if (auto it = j.find("devices"); it != j.end()) ReadStrings(*it, "devices", s.Devices);
  // ReadStrings and ReadText deal with null themselves; this list is walked by hand and needs its
  // own check, or a null would be refused as not being a list.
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

// The list is built anew and handed back whole, so null gives no dumps. A node without path or
// bulk is kept with that text empty, which keeps the number of sections equal to the number of
// list elements.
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

// Just the four characters JSON allows between tokens. std::isspace would also let vertical tabs
// and form feeds through.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Steps over one JSON value from pos: strings with their escapes, objects
// and arrays by their brackets, literals and numbers to the next delimiter.
// Checks only the structure; the callers parse what they keep.
bool SkipValue(std::string_view s, size_t& pos) {
  // A string ends at the first quote after its opening one that isn't
  // escaped, that is, not preceded by an odd run of backslashes. memchr
  // keeps this fast over megabytes of Base64.
  auto skip_string = [&]() {
    // pos has to stand on the opening quote here, and it moves only once the closing quote is
    // found.
    size_t from = pos + 1;
    while (true) {
      const void* q = from < s.size() ? std::memchr(s.data() + from, '"', s.size() - from) : nullptr;
      if (q == nullptr) return false;
      const size_t at = static_cast<size_t>(static_cast<const char*>(q) - s.data());
      // Counting stops at the opening quote, so nothing before the string is taken into account.
      // In "a\"b" one backslash precedes the middle quote, which is odd, and the search goes on;
      // in "a\\" there are two, an escaped backslash, and the quote ends the string.
      size_t backslashes = 0;
      while (at - backslashes > pos + 1 && s[at - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) {
        pos = at + 1;
        return true;
      }
      from = at + 1;
    }
  };
  if (pos >= s.size()) return false;
  const char c = s[pos];
  if (c == '"') return skip_string();
  if (c == '{' || c == '[') {
    // Holds the closing brackets still owed, the innermost last, so a mismatch like [} fails at
    // the first wrong bracket. Keeping them in a string instead of recursing means deep nesting
    // doesn't use up the call stack.
    std::string stack(1, c == '{' ? '}' : ']');
    ++pos;
    while (!stack.empty()) {
      // Jumps straight to the next quote or bracket and ignores what lies between, so {"a":} gets
      // through here. Strings have to be stepped over as a whole, or a bracket inside a text would
      // be taken for structure.
      size_t k = s.find_first_of("\"{}[]", pos);
      if (k == std::string_view::npos) return false;
      pos = k;
      switch (s[k]) {
        case '"':
          if (!skip_string()) return false;
          break;
        case '{':
          // The outermost bracket is already on the stack, so exactly kMaxJSONDepth open levels
          // are allowed and one more fails.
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
  // Anything up to a delimiter passes as a literal or number, even tru. An empty run fails, as in
  // {"a":,, so a value handed on by ForEachMember has at least one character.
  const size_t start = pos;
  while (pos < s.size() && !IsSpace(s[pos]) && s[pos] != ',' && s[pos] != '}' && s[pos] != ']') ++pos;
  return pos > start;
}

void SkipSpace(std::string_view s, size_t& pos) {
  while (pos < s.size() && IsSpace(s[pos])) ++pos;
}

}  // namespace

// Members reach f in file order, repeated keys included, and the first error from f ends the walk.
// The value is a view into text; the key is a view of a local that is gone after the call, so f
// must copy a key it wants to keep. f may have run several times before a later break in the
// structure is found, so what it gathered counts only when the whole walk succeeds.
base::Error ForEachMember(std::string_view text,
                          const std::function<base::Error(std::string_view key, std::string_view value)>& f) {
  auto bad = [](std::string_view why) { return base::Errorf("the file isn't a JSON object: {}", why); };
  size_t pos = 0;
  SkipSpace(text, pos);
  if (pos >= text.size() || text[pos] != '{') return bad("it doesn't start with {");
  ++pos;
  SkipSpace(text, pos);
  // The empty object gets its own branch because the loop insists on a key. That also refuses a
  // trailing comma: after {"a":1, the loop expects a quote and finds }.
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
  // Blanks and newlines after the closing brace are fine, but {"name":"x"} extra is refused.
  SkipSpace(text, pos);
  if (pos != text.size()) return bad("there is more after the object");
  return {};
}

// On an error b keeps whatever members were read before it, so the caller must not use it.
base::Error DecodeBackup(std::string_view text, Backup& b, bool keep_setup) {
  return ForEachMember(text, [&](std::string_view key, std::string_view value) -> base::Error {
    if (key == "setup") {
      if (!keep_setup) return {};
      // accept checks the whole grammar without building a tree. The check is needed because
      // SkipValue looks only at brackets and strings, and because ToJSON later puts this text into
      // the file as it stands.
      if (!nlohmann::json::accept(value)) return base::NewError("setup isn't valid JSON");
      // A null setup becomes the empty text, which ToJSON takes as no setup and leaves out.
      b.Setup = value == "null" ? std::string() : std::string(value);
      return {};
    }
    // Other keys are passed over with only their structure checked, so a file with additional
    // members still loads.
    if (key != "name" && key != "time" && key != "console" && key != "source" && key != "nodes" && key != "skipped") {
      return {};
    }
    // The readers called in here throw JSONError on a wrong type; the caller gets it back as an
    // ordinary error, so {"name":1} makes FromJSON fail instead of throwing.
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

namespace {

// The settings in one dump's bulk member, given the raw JSON text of the
// value. Texts without escapes (all the console writes) are counted where
// they lie; others are decoded first.
base::Error CountBulk(std::string_view raw, int64_t& settings) {
  settings = 0;
  if (raw == "null") return {};
  if (raw.size() < 2 || raw.front() != '"') return base::NewError("bulk must be a text");
  // SkipValue ended raw right after its closing quote, so cutting one character from each end
  // leaves the text itself.
  std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find('\\') == std::string_view::npos) {
    // JSON forbids bare control characters in a string. The parser would refuse them, but this
    // shortcut goes around the parser and has to look for itself.
    for (unsigned char c : inner) {
      if (c < 0x20) return base::NewError("bulk holds a control character");
    }
    settings = static_cast<int64_t>(wing::ParseBulk(inner).size());
    return {};
  }
  auto j = base::ParseJSON(raw);
  if (!j || !j->is_string()) return base::NewError("bulk must be a text");
  settings = static_cast<int64_t>(wing::ParseBulk(j->get_ref<const std::string&>()).size());
  return {};
}

// Adds to sections and settings without clearing them, so the caller sets both to 0 first. Each
// node is found with SkipValue and then walked again by ForEachMember, and its dump text is
// counted but not kept.
base::Error CountNodes(std::string_view text, int64_t& sections, int64_t& settings) {
  size_t pos = 0;
  if (text == "null") return {};
  if (text.empty() || text[0] != '[') return base::NewError("nodes must be a list");
  ++pos;
  SkipSpace(text, pos);
  if (pos < text.size() && text[pos] == ']') return {};
  while (true) {
    SkipSpace(text, pos);
    const size_t start = pos;
    if (pos >= text.size() || text[pos] != '{' || !SkipValue(text, pos)) {
      return base::NewError("nodes must be a list of objects");
    }
    ++sections;
    int64_t in_node = 0;  // a repeated member counts once, the last one
    auto err = ForEachMember(text.substr(start, pos - start), [&](std::string_view key, std::string_view value) {
      if (key == "bulk") return CountBulk(value, in_node);
      // Reading the first character needs no length check, since ForEachMember passes no empty
      // value.
      if (key == "path" && value != "null" && value.front() != '"') return base::NewError("path must be a text");
      return base::Error();
    });
    if (err) return err;
    settings += in_node;
    SkipSpace(text, pos);
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      continue;
    }
    if (pos < text.size() && text[pos] == ']') return {};
    return base::NewError("nodes must be a list");
  }
}

}  // namespace

base::Error DecodeSummary(std::string_view text, Backup& header, int64_t& sections, int64_t& settings) {
  sections = settings = 0;
  return ForEachMember(text, [&](std::string_view key, std::string_view value) -> base::Error {
    if (key == "nodes") {
      // A repeated nodes member replaces the earlier one, as it does in a full load; without the
      // reset both lists would be added up.
      sections = settings = 0;
      return CountNodes(value, sections, settings);
    }
    if (key == "name" || key == "time" || key == "console" || key == "source" || key == "skipped") {
      // The member is wrapped into a small object of its own, {"name":"x"} for instance, so a
      // listing and a full load apply the same type checks. A fresh Backup each time keeps members
      // from mixing.
      Backup one;
      // The small members go through the full reader, one at a time.
      auto err = DecodeBackup("{\"" + std::string(key) + "\":" + std::string(value) + "}", one, false);
      if (err) return err;
      if (key == "name") header.Name = std::move(one.Name);
      if (key == "time") header.Time = one.Time;
      if (key == "console") header.Console = std::move(one.Console);
      if (key == "source") header.Source = std::move(one.Source);
      if (key == "skipped") header.Skipped = std::move(one.Skipped);
    }
    return {};
  });
}

// Name, time and nodes are written even when empty; the other members only when they hold
// something. The pieces are joined by hand so that the setup text can be appended without being
// parsed.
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
    // Goes in raw, without quotes or escapes, so Setup must hold one complete JSON value or the
    // whole file becomes unreadable. DecodeBackup checks this for text that comes from a file.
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
