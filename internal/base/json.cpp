/*
 * Writes JSON text and reads it back, turning the JSON library's exceptions into error values.
 * JSONWriter builds text either call by call, with open_ recording the containers still open, or
 * from a whole Json tree through Value and Tree; both ways share the string escaping and the
 * output buffer. A failed write leaves its first error in err_, and Take hands out that error
 * instead of the text. Reading goes through ParseJSON, which repairs the UTF-8 and checks the
 * nesting before the library sees the text, and DecodeJSONWith then runs the caller's fill on the
 * result.
 */
#include "internal/base/json.h"
#include "internal/base/float_internal.h"
#include "internal/base/hex_internal.h"
#include "internal/base/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

namespace tovanel::base {

namespace {

// Bytes written as they are: printable ASCII other than the quote, the
// backslash and the three HTML characters.
constexpr auto kPlainByte = [] {
  // Bytes from 0x80 up stay false, so they reach the UTF-8 decoding in AppendString.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

template <class Out>
void AppendString(Out& out, std::string_view s, bool escape_invalid) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Most text is plain: copy a run of it at once.
    size_t j = i;
    while (j < s.size() && kPlainByte[static_cast<unsigned char>(s[j])]) ++j;
    if (j > i) {
      out.append(s.data() + i, j - i);
      i = j;
      if (i == s.size()) break;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&':
          // Safe to embed in HTML.
          out += "\\u00";
          out += kLowerHex[c >> 4];
          out += kLowerHex[c & 0xF];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kLowerHex[c >> 4];
            out += kLowerHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    // Length 1 marks a byte that didn't decode; a U+FFFD really present in the text is three bytes
    // long and is copied below like other characters.
    if (r.r == 0xFFFD && r.len == 1) {
      out += escape_invalid ? "\\ufffd" : "\xEF\xBF\xBD";
    } else if (r.r == 0x2028 || r.r == 0x2029) {
      // Line separators end a line in JavaScript source.
      out += r.r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  out += '"';
}

// s in quotes at p (which holds s.size() + 2 bytes) when every byte of it is
// plain, and the quoted length; 0 when s needs escapes.
size_t QuotePlain(char* p, std::string_view s) {
  char* const start = p;
  *p++ = '"';
  bool plain = true;
  for (char c : s) {
    // No early way out: the bytes are copied whether plain or not, and on 0 the caller must ignore
    // what was written at p.
    plain &= kPlainByte[static_cast<unsigned char>(c)];
    *p++ = c;
  }
  *p++ = '"';
  return plain ? static_cast<size_t>(p - start) : 0;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escape_invalid) {
  AppendString(out, s, escape_invalid);
}

// ---- JSONWriter ----

JSONKey::JSONKey(std::string_view key) : key_(key) {
  // Read from text_ + 1 in blocks of 32, up to 64 bytes: 65 of the 80.
  if (key.size() > 60) return;
  // The key is stored ready to append, comma and colon included: id becomes ,"id": with n = 4 and
  // size_ = 6. For a key that is too long or needs escapes, size_ is left as it was.
  text_[0] = ',';
  if (const size_t n = QuotePlain(text_ + 1, key); n > 0) {
    text_[n + 1] = ':';
    size_ = n + 2;
  }
}

// Makes room for n bytes past used_. At least doubling the size keeps many small appends from
// copying the text each time.
void JSONWriter::Text::Grow(size_t n) {
  // The bytes past used_ are written before they count: growing need not
  // clear them (a reserved megabyte-sized text would be cleared in full).
  const size_t size = std::max({used_ + n, s_.size() * 2, s_.capacity(), size_t{256}});
  s_.resize_and_overwrite(size, [](char*, size_t m) { return m; });
}

std::string JSONWriter::Text::Take() {
  // The string is longer than the text written so far, so it is cut to used_ before it is handed
  // over.
  s_.resize(used_);
  used_ = 0;
  return std::move(s_);
}

JSONWriter::JSONWriter(std::string_view indent) : indent_(indent), pretty_(true) {}

// Starts a new line at the given depth when writing indented, and does nothing in compact form.
// The line is one byte and then depth indents: 7 bytes for a two-space indent at depth 3.
void JSONWriter::NewLine(size_t depth) {
  if (!pretty_) return;
  const size_t n = 1 + depth * indent_.size();
  // Kept 32 bytes longer than the line, for the copy by blocks.
  if (indent_.empty()) {
    // An empty indent needs its own branch: appending it in the loop below would never make line_
    // longer.
    if (line_.size() < n + 32) line_.resize(n + 32, ' ');
  } else {
    while (line_.size() < n + 32) line_ += indent_;
  }
  out_.AppendPadded(line_.data(), n);
}

// Runs before each value written by call: it puts the comma and line break between array elements.
// Object members get theirs from Key, so a value there adds nothing.
void JSONWriter::BeforeValue() {
  // Too deep a nesting is only noted here; writing goes on, and Take reports it.
  if (open_.size() > static_cast<size_t>(kMaxJSONDepth) && !err_) err_ = NewError("json: exceeded max depth");
  if (open_.empty() || open_.back().object) return;  // the root, or after its key
  if (!open_.back().empty) out_ += ',';
  open_.back().empty = false;
  NewLine(open_.size());
}

void JSONWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  open_.push_back({.empty = true, .object = true});
}

void JSONWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  open_.push_back({.empty = true, .object = false});
}

// The same steps serve both, since the open_ entry says which bracket closes it.
void JSONWriter::EndObject() { EndArray(); }

void JSONWriter::EndArray() {
  // Needs a container still open: back() on an empty open_ is undefined.
  const Open o = open_.back();
  open_.pop_back();
  // After the pop the depth is the parent's, which lines the bracket up with the line that opened
  // it. An empty container closes on the same line, as {} or [].
  if (!o.empty) NewLine(open_.size());
  out_ += o.object ? '}' : ']';
}

// Writes a member's name with its comma and colon; an object must be open, and the member's value
// must come next.
void JSONWriter::Key(std::string_view key) {
  Open& o = open_.back();
  const bool comma = !o.empty;
  o.empty = false;
  // A record's keys are plain words: quoted as they are, without a look at
  // each run of them. Compact, a short one goes in with its comma and colon
  // in one append (a large document writes thousands of keys).
  if (!pretty_ && key.size() <= 60) {
    // Exactly enough for the longest case: a comma, two quotes, 60 key bytes and a colon make 64.
    char buf[64];
    char* p = buf;
    *p = ',';
    // For the first member p stays at the start, and the opening quote overwrites the comma.
    p += comma ? 1 : 0;
    if (const size_t n = QuotePlain(p, key); n > 0) {
      p += n;
      *p++ = ':';
      out_.AppendPadded(buf, static_cast<size_t>(p - buf));  // at most 64: two whole blocks of buf
      return;
    }
  }
  if (comma) out_ += ',';
  NewLine(open_.size());
  bool plain = true;
  for (char c : key) plain = plain && kPlainByte[static_cast<unsigned char>(c)];
  if (plain) {
    out_ += '"';
    out_.append(key);
    out_ += pretty_ ? std::string_view("\": ") : std::string_view("\":");
    return;
  }
  AppendString(out_, key, true);
  out_ += pretty_ ? std::string_view(": ") : std::string_view(":");
}

void JSONWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JSONWriter::Bool(bool b) {
  BeforeValue();
  out_ += b ? std::string_view("true") : std::string_view("false");
}

void JSONWriter::Int(int64_t i) {
  BeforeValue();
  // The longest int64_t takes 20 characters with its sign, so to_chars can't run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void JSONWriter::Uint(uint64_t u) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void JSONWriter::Double(double d) {
  BeforeValue();
  // JSON has no infinity or NaN. The value is left out, which makes the text invalid, but with
  // err_ set Take doesn't give it out.
  if (!std::isfinite(d)) {
    if (!err_) err_ = Errorf("json: unsupported value: {}", FormatFloat(d));
    return;
  }
  char buf[64];  // AppendPadded reads whole blocks of 32
  if (const size_t n = ShortDecimal(d, buf); n > 0) {
    out_.AppendPadded(buf, n);
    return;
  }
  number_.clear();
  AppendJSONFloat(number_, d);
  out_ += number_;
}

void JSONWriter::String(std::string_view s) {
  BeforeValue();
  // Most texts of an answer are short and plain: quoted in one append.
  if (s.size() <= 62) {
    // Room for 62 bytes and the two quotes.
    char buf[64];
    if (const size_t n = QuotePlain(buf, s); n > 0) {
      out_.AppendPadded(buf, n);  // at most 64: two whole blocks of buf
      return;
    }
  }
  AppendString(out_, s, true);
}

void JSONWriter::Value(const Json& v) {
  BeforeValue();
  // The tree starts at the depth of the open containers, so its indents and its depth limit carry
  // on from the calls around it.
  Tree(v, open_.size());
}

Result<std::string> JSONWriter::Take() {
  if (err_) return std::unexpected(err_);
  return out_.Take();
}

// Writes v and what it holds by recursion, placing commas and line breaks itself without touching
// open_. Once an error is set, each further call returns at once.
void JSONWriter::Tree(const Json& v, size_t depth) {
  if (err_) return;
  if (depth > static_cast<size_t>(kMaxJSONDepth)) {
    err_ = NewError("json: exceeded max depth");
    return;
  }
  switch (v.type()) {
    case Json::value_t::null:
      out_ += "null";
      break;
    case Json::value_t::boolean:
      out_ += v.get<bool>() ? std::string_view("true") : std::string_view("false");
      break;
    case Json::value_t::number_integer:
      out_ += std::to_string(v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out_ += std::to_string(v.get<uint64_t>());
      break;
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d)) {
        err_ = Errorf("json: unsupported value: {}", FormatFloat(d));
        return;
      }
      number_.clear();
      AppendJSONFloat(number_, d);
      out_ += number_;
      break;
    }
    case Json::value_t::string:
      AppendString(out_, v.get_ref<const std::string&>(), true);
      break;
    case Json::value_t::array: {
      // Written whole, as the general path would put a line break between the brackets when
      // indenting.
      if (v.empty()) {
        out_ += "[]";
        break;
      }
      out_ += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out_ += ',';
        first = false;
        NewLine(depth + 1);
        Tree(e, depth + 1);
      }
      NewLine(depth);
      out_ += ']';
      break;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out_ += "{}";
        break;
      }
      out_ += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out_ += ',';
        first = false;
        NewLine(depth + 1);
        AppendString(out_, it.key(), true);
        out_ += pretty_ ? std::string_view(": ") : std::string_view(":");
        Tree(it.value(), depth + 1);
      }
      NewLine(depth);
      out_ += '}';
      break;
    }
    case Json::value_t::binary:
      err_ = NewError("json: unsupported type: binary");
      break;
    case Json::value_t::discarded:
      err_ = NewError("json: unsupported type: discarded");
      break;
  }
}

namespace {

// The deepest nesting of arrays and objects in text (strings skipped), or
// stops counting past limit.
bool TooDeep(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    // Brackets inside a string don't count, and an escaped quote doesn't end it: in "a\"[" the
    // bracket is still text.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, "[[" passes and the third "[" answers true.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<std::string> MarshalJSON(const Json& v) {
  JSONWriter w;
  w.Value(v);
  return w.Take();
}

Result<std::string> MarshalJSONIndent(const Json& v, std::string_view indent) {
  JSONWriter w(indent);
  w.Value(v);
  return w.Take();
}

double JSONFloat32(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  // Goes through the float's decimal text, because a plain cast would show its rounding: 0.1f cast
  // to double is 0.10000000149011612.
  auto d = ParseFloat(FormatFloat(f, 'g', 32), 64);
  return d ? *d : static_cast<double>(f);
}

JSONFieldError::JSONFieldError(std::string_view field, std::string takes, std::string why)
    : JSONError(std::string(field)), path_{std::string(field)}, takes_(std::move(takes)), why_(std::move(why)) {
  word();
}

JSONFieldError JSONFieldError::Missing(std::string_view field, std::string say) {
  // The constructor words the message before missing_ is set, so word() has to run again.
  JSONFieldError e(field, "", std::move(say));
  e.missing_ = true;
  e.word();
  return e;
}

// Adds the enclosing member's name in front, so path_ runs from the outermost name to the field
// itself and the message is worded anew.
void JSONFieldError::Within(std::string_view outer) {
  path_.insert(path_.begin(), std::string(outer));
  word();
}

std::string JSONFieldError::Dotted() const {
  std::string out;
  for (const std::string& p : path_) out += (out.empty() ? "" : ".") + p;
  return out;
}

void JSONFieldError::word() {
  // The route's own sentence says what to send; the field goes beside it.
  if (missing_) {
    text_ = why_;
    return;
  }
  // The member by its own name; where it sits inside another, that one's.
  text_ = path_.back();
  if (path_.size() > 1) {
    std::string outer;
    // Goes from the nearest enclosing name outward: the path a, b, c reads "c (in b in a)". The
    // test decrements i before the body, so the unsigned index stops at 0.
    for (size_t i = path_.size() - 1; i-- > 0;) outer += (outer.empty() ? "" : " in ") + path_[i];
    text_ += " (in " + outer + ")";
  }
  text_ += takes_.empty() ? ": " + why_ : " must be " + takes_;
}

JSONNotObject::JSONNotObject(std::string_view kind)
    : JSONError("this must be an object of fields in braces, not " + std::string(kind)), kind_(kind) {}

namespace detail {
bool IsBlank(std::string_view s) { return TrimSpaceUnicode(s).empty(); }
}  // namespace detail

std::string JSONExceptionText(const std::exception& e) {
  std::string_view what = e.what();
  // Drops the library's tag: "[json.exception.type_error.302] type must be string" becomes "type
  // must be string".
  if (HasPrefix(what, "[json.exception.")) {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

Result<Json> ParseJSON(std::string_view text) {
  // Declared out here because text may be pointed at it, and it has to live until the parse is
  // done.
  std::string fixed;
  if (!ValidUTF8(text)) {
    fixed = ToValidUTF8(text);
    text = fixed;
  }
  // Checked before the parse, so text nested past the limit never becomes a tree that later code
  // would walk by recursion.
  if (TooDeep(text, kMaxJSONDepth)) return std::unexpected(NewError("exceeded max depth"));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return std::unexpected(NewError(JSONExceptionText(e)));
  }
}

Result<Json> ParseJSONLimited(std::string_view text, size_t max_bytes) {
  // The size counted is that of the bytes as given, before any UTF-8 repair; exactly max_bytes is
  // still accepted.
  if (text.size() > max_bytes) return std::unexpected(ErrJSONTooLarge);
  return ParseJSON(text);
}

// A max_bytes of 0 means no limit. What fill throws comes back as an error, but whatever it had
// already set by then stays set.
Error DecodeJSONWith(std::string_view text, size_t max_bytes, const std::function<void(const Json&)>& fill) {
  auto v = max_bytes > 0 ? ParseJSONLimited(text, max_bytes) : ParseJSON(text);
  if (!v) return v.error();
  try {
    fill(*v);
  } catch (const std::exception& e) {
    return NewError(JSONExceptionText(e));
  }
  return {};
}

void to_json(Json& j, const Time& t) { j = t.FormatRFC3339Nano(); }

void from_json(const Json& j, Time& t) {
  // A null leaves t as it was, and so does a text that fails to parse, since t is assigned last.
  if (j.is_null()) return;
  if (!j.is_string()) throw JSONError("a time must be text, like \"2026-10-04T19:30:00Z\"");
  auto parsed = ParseRFC3339(j.get_ref<const std::string&>());
  if (!parsed) throw JSONError(parsed.error().Message());
  t = *parsed;
}

}  // namespace tovanel::base
