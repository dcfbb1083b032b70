/*
 * Turns the console's answer texts into typed values and builds the request for a dump. ParseBulk
 * works in two passes: splitEntries cuts the text into raw key and value views, then the main loop
 * resolves dots into full paths, converts numbers and undoes escapes. The views point into the
 * caller's text and become owned strings only when an Entry is built, so that text must stay alive
 * during the call. ErrorReply asks IdentityReply first, so no message yields both. Nothing is kept
 * between calls.
 */
#include "internal/wing/wing.h"

#include <limits>

#include "internal/base/text.h"

namespace tovanel::wing {

namespace {

// Key and value as they stand in a node-dump text, escapes still in them.
struct RawEntry {
  std::string_view key;
  std::string_view value;
  bool quoted = false;
};

// The white space the console's dump texts may carry around keys and values.
inline bool IsDumpSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c == '\v';
}

std::string_view TrimDump(std::string_view s) {
  while (!s.empty() && IsDumpSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsDumpSpace(s.back())) s.remove_suffix(1);
  return s;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Lower-case digits give -1, which is why \2c stays as written while \2C becomes a comma.
inline int UpperHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<RawEntry> splitEntries(std::string_view text) {
  std::vector<RawEntry> out;
  const size_t n = text.size();
  size_t p = 0;
  while (p < n) {
    size_t comma = text.find(',', p);
    size_t eq = text.find('=', p);
    // A comma before the next "=" ends a piece that has no value: in "a,k=1" the first round drops
    // "a" and restarts at "k".
    if (eq == std::string_view::npos || (comma != std::string_view::npos && comma < eq)) {
      if (comma == std::string_view::npos) break;
      p = comma + 1;  // a piece without "=" is dropped
      continue;
    }
    RawEntry e;
    e.key = text.substr(p, eq - p);
    size_t v = eq + 1;
    // Only a quote directly after "=" opens a quoted value; with a blank between them the quotes
    // stay part of an unquoted text.
    if (v < n && text[v] == '\'') {
      size_t close = std::string_view::npos;
      for (size_t i = v + 1; i < n;) {
        // Stepping over both characters keeps an escaped quote that stands before a comma from
        // closing the value.
        if (text[i] == '\\' && i + 1 < n && text[i + 1] == '\'') {
          i += 2;
          continue;
        }
        if (text[i] == '\'' && (i + 1 == n || text[i + 1] == ',')) {
          close = i;
          break;
        }
        ++i;
      }
      if (close != std::string_view::npos) {
        e.value = text.substr(v + 1, close - v - 1);
        e.quoted = true;
        out.push_back(e);
        // When the quote is the last character this gives n + 1, which still ends the loop.
        p = close + 2;  // past the quote and the comma after it
        continue;
      }
    }
    // Also reached when an opening quote never closes: k='a'b,n=2 gives the text 'a'b with its
    // quote kept, and n is still read.
    size_t end = text.find(',', v);
    e.value = TrimDump(text.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v));
    out.push_back(e);
    p = end == std::string_view::npos ? n : end + 1;
  }
  return out;
}

// Undoes the console's escapes: \' is a single quote, \XX (upper-case hex)
// the byte XX. Every other backslash stays.
std::string unescape(std::string_view s) {
  size_t first = s.find('\\');
  if (first == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, first));
  out.reserve(s.size());
  for (size_t i = first; i < s.size();) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      if (s[i + 1] == '\'') {
        out.push_back('\'');
        i += 2;
        continue;
      }
      if (i + 2 < s.size()) {
        int hi = UpperHex(s[i + 1]), lo = UpperHex(s[i + 2]);
        if (hi >= 0 && lo >= 0) {
          out.push_back(static_cast<char>(hi * 16 + lo));
          i += 3;
          continue;
        }
      }
    }
    // A backslash that starts no escape is copied alone and the next character is looked at
    // afresh: in \\27 the first backslash stays and \27 becomes a quote.
    out.push_back(c);
    ++i;
  }
  return out;
}

// ^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$
bool IsNumber(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < n && IsDigit(s[i])) ++i, ++intDigits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && IsDigit(s[i])) ++i, ++fracDigits;
  }
  if (intDigits == 0 && fracDigits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == n;
}

// The value of a text that IsNumber accepted; beyond the 64-bit range it is
// an infinity of its sign.
double NumberValue(std::string_view s) {
  auto r = base::ParseFloat(s, 64);
  if (r) return *r;
  double inf = std::numeric_limits<double>::infinity();
  // Reading s[0] relies on IsNumber having refused an empty text.
  return s[0] == '-' ? -inf : inf;
}

}  // namespace

std::string Identity::String() const {
  std::string out;
  out.reserve(Model.size() + IP.size() + Name.size() + Hardware.size() + Serial.size() + Firmware.size() + 5);
  // Pointers let the test below tell the first field by its address, even when two fields hold
  // equal text.
  for (const std::string* f : {&Model, &IP, &Name, &Hardware, &Serial, &Firmware}) {
    if (f != &Model) out.push_back(',');
    out += *f;
  }
  return out;
}

base::Result<Identity> ParseIdentity(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty() && (rest.back() == '\0' || rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
  std::string_view pieces[6];
  size_t count = 0;
  size_t p = 0;
  while (count < 6) {
    size_t comma = rest.find(',', p);
    pieces[count++] = rest.substr(p, comma == std::string_view::npos ? std::string_view::npos : comma - p);
    if (comma == std::string_view::npos) break;
    p = comma + 1;
  }
  if (count < 6 || pieces[0].empty()) {
    // Quotes the text as it came, including the trailing bytes already dropped from rest.
    return std::unexpected(base::Errorf("not a WING identity: {}", base::Quote(text)));
  }
  return Identity{std::string(pieces[0]), std::string(pieces[1]), std::string(pieces[2]),
                  std::string(pieces[3]), std::string(pieces[4]), std::string(pieces[5])};
}

std::optional<Identity> IdentityReply(const osc::Message& m) {
  const std::string* text = nullptr;
  for (const auto& a : m.Args) {
    if ((text = std::get_if<std::string>(&a)) != nullptr) break;
  }
  // The prefix is tested here because ParseIdentity takes any non-empty first field.
  if (text == nullptr || m.Address != "/*" || !base::HasPrefix(*text, "WING,")) return std::nullopt;
  auto id = ParseIdentity(*text);
  if (!id) return std::nullopt;
  return std::move(*id);
}

std::optional<std::string> ErrorReply(const osc::Message& m) {
  if (m.Address != "/*") return std::nullopt;
  // A text such as "WING,a,b" fails as an identity and so falls through to be returned as an
  // error.
  if (IdentityReply(m)) return std::nullopt;
  for (const auto& a : m.Args) {
    if (auto* s = std::get_if<std::string>(&a)) return *s;
  }
  // An answer without a text still counts as an error, so callers must test the optional and not
  // the length of the text.
  return std::string();
}

osc::Message BulkRequest(std::string path) { return osc::Message{std::move(path), "s", {std::string("*")}}; }

std::vector<Entry> ParseBulk(std::string_view text) {
  std::vector<RawEntry> raws = splitEntries(text);
  std::vector<Entry> out;
  out.reserve(raws.size());
  // Names of the nodes open at this point, outermost first; carried from entry to entry.
  std::vector<std::string_view> stack;
  std::vector<std::string_view> pieces;
  for (const RawEntry& raw : raws) {
    std::string_view key = TrimDump(raw.key);
    if (key.empty()) continue;
    size_t dots = 0;
    while (dots < key.size() && key[dots] == '.') ++dots;
    key.remove_prefix(dots);
    // Stops at the root: two open nodes and four leading dots leave an empty stack.
    stack.resize(stack.size() > dots ? stack.size() - dots : 0);

    pieces.clear();
    size_t p = 0;
    // After a trailing dot p equals the size; substr is still valid there and gives an empty
    // piece, which is dropped.
    while (p <= key.size()) {
      size_t dot = key.find('.', p);
      std::string_view piece = key.substr(p, dot == std::string_view::npos ? std::string_view::npos : dot - p);
      if (!piece.empty()) pieces.push_back(piece);
      if (dot == std::string_view::npos) break;
      p = dot + 1;
    }
    if (pieces.empty()) continue;
    // All pieces but the last stay open: after in.set.inv the stack holds in and set, so a
    // following trim becomes in/set/trim.
    stack.insert(stack.end(), pieces.begin(), pieces.end() - 1);

    Entry e;
    size_t len = pieces.back().size();
    for (auto s : stack) len += s.size() + 1;
    e.Key.reserve(len);
    for (auto s : stack) {
      e.Key += s;
      e.Key.push_back('/');
    }
    e.Key += pieces.back();
    e.Quoted = raw.quoted;
    if (!raw.quoted && IsNumber(raw.value)) {
      e.Value = NumberValue(raw.value);
    } else {
      e.Value = unescape(raw.value);
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<int64_t> SettableInt(const osc::Message& m) {
  // Tags and Args are separate fields, so matching tags do not prove that an argument exists.
  if (m.Tags != "sfi" || m.Args.empty()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&m.Args[0]);
  if (text == nullptr) return std::nullopt;
  std::string_view s = base::TrimSpace(*text);
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
  }
  // The sign is still in s; digits served only for the check. A value outside 64 bits fails here.
  auto n = base::ParseInt(s, 64);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace tovanel::wing
