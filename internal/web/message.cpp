/*
 * Turns text frames from a WebSocket into OSC messages, and OSC messages back into JSON frames. An
 * incoming frame first goes to PlainFrame; what that declines goes to parseInboundFully, which
 * builds a tree through parseRaw and RawReader. On both paths a number stays a literal inside a
 * marked binary value, made by numberOf and read by rawNumber, until Inbound::message gives it a
 * kind through inferArg or typedArg. In the other direction Outbound::Marshal and oscFrame write
 * the answers, and jsonArgs and oscFrame must convert argument kinds alike so that both give the
 * same text.
 */
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/osc/osc.h"
#include "internal/web/message_internal.h"

namespace tovanel::web {

namespace {

using base::Json;

// The subtype that marks a byte string of parseRaw as a number's literal.
constexpr std::uint64_t kNumberMark = 0x4e;

// Uses a binary value because JSON text has no such kind: the number 3 and the string "3" stay
// distinct in the tree.
Json numberOf(std::string_view literal) {
  return Json::binary(Json::binary_t::container_type(literal.begin(), literal.end()), kNumberMark);
}

// Builds the value as nlohmann's own reader would, numbers as literals.
// nlohmann refuses a number no double holds (1e999) as a broken text; such
// a number is put back as written (kept, by its place among the text's
// numbers), so that the message is read whole and its id kept while the
// number is refused as an argument.
class RawReader {
 public:
  // Holds only the pointer, so the map has to outlive the reader. Null means that no literal is
  // replaced.
  explicit RawReader(const std::map<size_t, std::string>* kept = nullptr) : kept_(kept) {}

  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool b) { return put(Json(b)) != nullptr; }
  // An integer arrives already converted, so its text is rebuilt from the value. JSON allows
  // neither leading zeros nor a plus sign, so the result is what was written, except that -0 comes
  // back as 0; PlainFrame::Number copies that exception.
  bool number_integer(Json::number_integer_t v) { return number(std::to_string(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return number(std::to_string(v)); }
  // Ignores the double and keeps the token, so 2.50 stays 2.50 and 1.0 can still be told from 1.
  // An integer beyond 64 bits, such as 18446744073709551616, arrives here too.
  bool number_float(Json::number_float_t, const Json::string_t& s) { return number(s); }
  bool string(Json::string_t& s) { return put(Json(std::move(s))) != nullptr; }
  // With binary input refused, a binary value in this tree can only have come from numberOf.
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  // One slot is enough for nested objects: put uses the key for the value that follows it before
  // another key can arrive.
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    err_ = base::JSONExceptionText(e);
    // This error alone earns the text a second reading in parseRaw; other errors are final.
    overflow = e.id == kNumberOverflow;
    return false;
  }

  Json root;
  std::string err_;
  bool deep = false;
  bool overflow = false;  // the error is a number no double holds

 private:
  // nlohmann's id of "number overflow parsing".
  static constexpr int kNumberOverflow = 406;

  // Swaps in the kept literal when this number's place is in the map. Places start at 0 and
  // replaced numbers count too; withoutOverflows has to count the same way, or a literal would
  // land on the wrong number.
  bool number(std::string literal) {
    if (kept_) {
      if (auto it = kept_->find(numbers_); it != kept_->end()) literal = it->second;
    }
    ++numbers_;
    return put(numberOf(literal)) != nullptr;
  }

  // Stores v in the innermost open container, or as the root when none is open, and returns where
  // it now lives so that open can stack that address.
  Json* put(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    // A repeated key finds its old slot and overwrites it, so the last value wins:
    // {"address":"/x","address":"/y"} leaves "/y".
    Json& slot = (*top)[key_];
    slot = std::move(v);
    return &slot;
  }
  bool open(Json v) {
    // Checked before anything is stored, so the tree is never deeper than the limit, which also
    // bounds the recursion of rawText and cooked over it. Returning false stops the parse without
    // a call to parse_error, so deep has to carry the reason.
    if (stack_.size() >= static_cast<size_t>(base::kMaxJSONDepth)) {
      deep = true;
      return false;
    }
    stack_.push_back(put(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  // The open containers, outermost first, as pointers into root. Adding to a container can move
  // its earlier elements, but only the last one here grows, and its finished children have been
  // popped, so the remaining pointers hold. Moving the reader or its root during a parse would
  // break them.
  std::vector<Json*> stack_;
  std::string key_;
  const std::map<size_t, std::string>* kept_ = nullptr;
  size_t numbers_ = 0;
};

// Whether s is a number as JSON writes one: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool jsonNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading 0 is the whole integer part. For 01 the scan stops at i = 1 and the length check at
  // the end refuses it; a lone minus sign fails in digits().
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Whether a number literal is a whole number in base 10 (no point, no exponent).
bool integerLiteral(std::string_view s) {
  // A sign alone leaves nothing and is refused, as an empty literal is. 1.0 and 1e2 are refused as
  // well, although their values are whole.
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The text with every number no double holds written as 0, and those
// numbers as they were written, by their place among the text's numbers
// (the place nlohmann's reader reaches them in). Strings are passed over
// whole, escapes and all.
std::string withoutOverflows(std::string_view text, std::map<size_t, std::string>& kept) {
  std::string out;
  out.reserve(text.size());
  size_t numbers = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (inString) {
      // A backslash is copied together with the byte after it, so an escaped quote doesn't end the
      // string and the digits in "a\"1e999" stay text. The min covers a text that ends right after
      // the backslash.
      const size_t n = c == '\\' ? std::min<size_t>(2, text.size() - i) : 1;
      if (c == '"') inString = false;
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    if (c == '"') inString = true;
    // The opening quote is copied here too; inString takes effect from the next byte.
    if (c != '-' && (c < '0' || c > '9')) {
      out.push_back(c);
      ++i;
      continue;
    }
    const size_t from = i;
    while (i < text.size() && std::string_view("+-.eE0123456789").find(text[i]) != std::string_view::npos) ++i;
    const std::string_view literal = text.substr(from, i - from);
    // A malformed run such as 1.2.3 is copied as it stands, so the second reading still fails on
    // it. Without the jsonNumber test, a run that ParseFloat refuses would become a valid 0 and
    // hide the broken text.
    if (jsonNumber(literal) && !base::ParseFloat(literal, 64)) {
      // For {"id":7,"args":[1e999]} the output is {"id":7,"args":[0]} and kept is {1: "1e999"},
      // because the 7 was number 0.
      kept[numbers] = std::string(literal);
      out.push_back('0');
    } else {
      out.append(literal);
    }
    // Counts runs that were copied as well as those replaced, to stay in step with
    // RawReader::number.
    ++numbers;
  }
  return out;
}

}  // namespace

base::Result<Json> parseRaw(std::string_view text) {
  // Declared out here because text may become a view of it and is used until the function returns.
  std::string fixed;
  if (!base::ValidUTF8(text)) {
    fixed = base::ToValidUTF8(text);
    text = fixed;
  }
  RawReader r;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &r);
  } catch (const std::exception& e) {
    return std::unexpected(base::NewError(base::JSONExceptionText(e)));
  }
  // Tested before the general failure, since err_ is empty when the depth limit stopped the parse.
  if (r.deep) return std::unexpected(base::NewError("exceeded max depth"));
  if (!ok && r.overflow) {
    // Read again with those numbers kept as written: the text is JSON but
    // for them.
    std::map<size_t, std::string> kept;
    const std::string plain = withoutOverflows(text, kept);
    RawReader again(&kept);
    try {
      // The first reading stopped at the number, so a fault further on shows up only now. In that
      // case control falls through and the overflow error of the first reading is returned.
      if (Json::sax_parse(plain.begin(), plain.end(), &again) && !again.deep) return std::move(again.root);
    } catch (const std::exception&) {
      // The first reading's reason stands.
    }
  }
  if (!ok) return std::unexpected(base::NewError(r.err_.empty() ? "invalid JSON" : r.err_));
  return std::move(r.root);
}

// Checks the subtype as well as the kind, so a binary value with another mark, or with none, isn't
// taken for a number.
std::optional<std::string> rawNumber(const Json& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != kNumberMark) return std::nullopt;
  return std::string(b.begin(), b.end());
}

// Walks arrays and objects itself so that nested numbers come out as their literals: {"a": 1.50}
// becomes {"a":1.50}, with its last zero and without the space. In a raw value only strings,
// booleans and null reach MarshalJSON.
std::string rawText(const Json& v) {
  if (auto n = rawNumber(v)) return *n;
  std::string out;
  if (v.is_array()) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      out += rawText(v[i]);
    }
    out += ']';
    return out;
  }
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v.items()) {
      if (!first) out += ',';
      first = false;
      base::AppendJSONString(out, k);
      out += ':';
      out += rawText(e);
    }
    out += '}';
    return out;
  }
  auto text = base::MarshalJSON(v);
  return text ? *text : std::string("null");
}

Json cooked(const Json& v) {
  if (auto n = rawNumber(v)) {
    try {
      // Parsing throws for a literal such as 1e999, which then becomes null. Outbound::ToJSON
      // drops a null id, so an id of that size is not sent back.
      return Json::parse(*n);
    } catch (const std::exception&) {
      return Json(nullptr);
    }
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(cooked(e));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (const auto& [k, e] : v.items()) out[k] = cooked(e);
    return out;
  }
  return v;
}

base::Result<osc::Value> inferArg(const Json& raw) {
  if (raw.is_null()) return osc::Value(nullptr);
  if (raw.is_boolean()) return osc::Value(raw.get<bool>());
  if (raw.is_string()) return osc::Value(raw.get<std::string>());
  if (auto lit = rawNumber(raw)) {
    // -10 becomes an int32. 3000000000 is a whole number too, but ParseInt refuses it at 32 bits,
    // so it falls through and becomes the float 3e+09. -10.0 has a point and goes straight to the
    // float.
    if (integerLiteral(*lit)) {
      if (auto i = base::ParseInt(*lit, 32)) return osc::Value(static_cast<int32_t>(*i));
    }
    auto f = base::ParseFloat(*lit, 64);
    // A literal such as 1e999 gets through parseRaw and is refused only here, where
    // Inbound::message can add the argument's index to the error.
    if (!f) return std::unexpected(f.error());
    return osc::Value(static_cast<float>(*f));
  }
  return std::unexpected(base::Errorf("{} isn't a number, string, boolean or null", rawText(raw)));
}

base::Result<osc::Value> typedArg(char32_t tag, const Json& raw) {
  // The number the value stands for: a number, a string holding one, or
  // null as nothing.
  std::optional<std::string> lit = rawNumber(raw);
  // A string counts as a number only when it is written as JSON writes one. "007" is not, so the
  // numeric tags refuse it, while ,s still passes it on as text.
  if (!lit && raw.is_string() && jsonNumber(raw.get_ref<const std::string&>())) lit = raw.get<std::string>();
  // The empty literal fails integerLiteral here and the empty() test further down, so null is
  // refused for i, h, f and d.
  if (!lit && raw.is_null()) lit = std::string();
  // Only i, h, f, d and s get this far, all ASCII.
  auto refused = [&] {
    return std::unexpected(base::Errorf("{} isn't a valid ,{} argument", rawText(raw), static_cast<char>(tag)));
  };
  switch (tag) {
    case 'i':
      // The literal decides, not the value: 1.0 is refused although it is whole, and 3000000000 is
      // refused because it doesn't fit 32 bits.
      if (lit && integerLiteral(*lit)) {
        if (auto i = base::ParseInt(*lit, 32)) return osc::Value(static_cast<int32_t>(*i));
      }
      return refused();
    case 'h':
      if (lit && integerLiteral(*lit)) {
        if (auto i = base::ParseInt(*lit, 64)) return osc::Value(static_cast<int64_t>(*i));
      }
      return refused();
    case 'f':
    case 'd':
      if (lit && !lit->empty()) {
        if (auto f = base::ParseFloat(*lit, 64)) {
          if (tag == 'f') return osc::Value(static_cast<float>(*f));
          return osc::Value(*f);
        }
      }
      return refused();
    case 's':
      if (raw.is_string()) return osc::Value(raw.get<std::string>());
      if (raw.is_null()) return osc::Value(std::string());
      // A number under ,s gives its literal, so 3 becomes "3" and 2.50 becomes "2.50".
      if (lit) return osc::Value(*lit);
      return refused();
    default:
      return std::unexpected(base::Errorf("type tag {} isn't supported", base::QuoteRune(tag)));
  }
}

// A non-empty text wins and the other keys are then ignored. Otherwise the kinds come from tags,
// or from the values when tags is absent. Only the path with tags writes to packet; on the other
// paths and on errors it is left untouched, so a caller must not take it as filled.
base::Result<osc::Message> Inbound::message(std::vector<uint8_t>* packet) const {
  if (!text.empty()) return osc::ParseText(text);
  if (address.empty()) return std::unexpected(base::NewError(R"(need "text" or "address")"));
  if (address[0] != '/') {
    return std::unexpected(base::Errorf("address {} must start with '/'", base::Quote(address)));
  }
  // Absent and empty tags differ: with tags "" the code below runs, and a single argument is
  // already one too many.
  if (!tags) {
    std::vector<osc::Arg> values;
    values.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      auto v = inferArg(args[i]);
      if (!v) return std::unexpected(base::Errorf("args[{}]: {}", i, v.error().Message()));
      values.emplace_back(std::move(*v));
    }
    return osc::New(address, std::move(values));
  }
  osc::Message m;
  m.Address = address;
  m.Tags = *tags;
  size_t next = 0;
  // Tags are read as characters: a tag outside ASCII is refused as itself.
  std::u32string runes;
  for (size_t i = 0; i < tags->size();) {
    unsigned char c = static_cast<unsigned char>((*tags)[i]);
    if (c < 0x80) {
      runes += char32_t(c);
      ++i;
      continue;
    }
    // parseRaw made every string valid UTF-8.
    int len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for a length of 2, 3 or
    // 4. For é (0xc3 0xa9) that gives 3, and then (3 << 6) | 0x29 = 0xe9.
    char32_t r = c & (0x3f >> (len - 1));
    for (int k = 1; k < len && i + k < tags->size(); ++k) r = (r << 6) | (static_cast<unsigned char>((*tags)[i + k]) & 0x3f);
    runes += r;
    i += len;
  }
  for (char32_t t : runes) {
    switch (t) {
      case 'T':
        m.Args.emplace_back(true);
        continue;
      case 'F':
        m.Args.emplace_back(false);
        continue;
      case 'N':
        m.Args.emplace_back(nullptr);
        continue;
      case 'I':
        m.Args.emplace_back(osc::Impulse{});
        continue;
      default:
        break;
    }
    if (next >= args.size()) return std::unexpected(base::Errorf("tags {} need more args", base::Quote(*tags)));
    auto v = typedArg(t, args[next++]);
    if (!v) return std::unexpected(v.error());
    m.Args.push_back(std::move(*v));
  }
  // With tags "f" and three arguments next ends at 1, so the error counts 3 - 1 = 2 left over.
  if (next < args.size()) {
    return std::unexpected(base::Errorf("{} more args than tags {}", args.size() - next, base::Quote(*tags)));
  }
  // Encoding doubles as the check of the finished message, so an error here stops it from being
  // returned. The bytes are moved out when the caller gave a place for them.
  auto enc = m.Encode();
  if (!enc) return std::unexpected(enc.error());
  if (packet != nullptr) *packet = std::move(*enc);
  return m;
}

namespace {

// Reads key k of the object into out when it is there; false (with err set)
// when it has the wrong type.
bool readString(const Json& obj, std::string_view k, std::string& out, base::Error& err) {
  auto it = obj.find(std::string(k));
  // A null value counts as an absent key, and out keeps what it had.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) {
    err = base::Errorf("invalid message: \"{}\" must be a string", k);
    return false;
  }
  out = it->get<std::string>();
  return true;
}

}  // namespace

namespace {

// The frames a page sends most (a fader move: an address, its tags and its
// numbers), read without building a tree: an object of the keys "address",
// "tags" and "args", each once, whose texts are printable ASCII without
// escapes and whose arguments are numbers, such texts, true, false or null.
// Any other frame gets none here, and the whole reading decides it; a frame
// read here is what that reading makes of it.
class PlainFrame {
 public:
  explicit PlainFrame(std::string_view s) : s_(s) {}

  // Works once per object, since at_ only moves forward. An empty result doesn't mean that the
  // frame is bad, only that parseInboundFully has to read it from the start.
  std::optional<Inbound> Read() {
    Inbound in;
    // An empty address is a valid text, so in.address can't show whether its key was seen. For
    // tags the optional itself serves as the flag.
    bool address = false, args = false;
    if (!Eat('{')) return std::nullopt;
    if (!Eat('}')) {
      do {
        auto key = Text();
        if (!key || !Eat(':')) return std::nullopt;
        // A second "address" fails this test, matches no other branch and ends the plain reading,
        // because in the whole reading the last value wins.
        if (*key == "address" && !address) {
          auto v = Text();
          if (!v) return std::nullopt;
          in.address = std::string(*v);
          address = true;
        } else if (*key == "tags" && !in.tags) {
          auto v = Text();
          if (!v) return std::nullopt;
          in.tags = std::string(*v);
        } else if (*key == "args" && !args) {
          if (!Args(in.args)) return std::nullopt;
          args = true;
        } else {
          return std::nullopt;
        }
      } while (Eat(','));
      if (!Eat('}')) return std::nullopt;
    }
    Space();
    if (at_ != s_.size()) return std::nullopt;
    return in;
  }

 private:
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  bool Eat(char c) {
    Space();
    if (at_ >= s_.size() || s_[at_] != c) return false;
    ++at_;
    return true;
  }
  // Neither skips whitespace nor looks at what follows. For truex the word is taken, but then
  // neither ',' nor ']' matches in Args, so the frame is still declined.
  bool Word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  // The view points into the frame, so callers copy it into what they keep.
  std::optional<std::string_view> Text() {
    if (!Eat('"')) return std::nullopt;
    const size_t from = at_;
    for (; at_ < s_.size(); ++at_) {
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      // The old value of at_ is the index of the closing quote, which gives the length without it;
      // the increment then steps past the quote.
      if (c == '"') return s_.substr(from, at_++ - from);
      if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    }
    return std::nullopt;
  }
  // A number's literal as the whole reading keeps it: as written, but for
  // the integer -0, which it reads as the integer 0.
  std::optional<std::string_view> Number() {
    const size_t from = at_;
    while (at_ < s_.size() && std::string_view("+-.eE0123456789").find(s_[at_]) != std::string_view::npos) ++at_;
    const std::string_view literal = s_.substr(from, at_ - from);
    if (!jsonNumber(literal)) return std::nullopt;
    // Only the exact literal -0 changes; -0.0 is a float to the whole reader and keeps its text.
    return literal == "-0" ? std::string_view("0") : literal;
  }
  // May leave some elements in out when it returns false; Read then discards the whole Inbound.
  // After a comma a value is required, so [1,] fails at the bracket.
  bool Args(std::vector<Json>& out) {
    if (!Eat('[')) return false;
    if (Eat(']')) return true;
    do {
      Space();
      if (at_ >= s_.size()) return false;
      const char c = s_[at_];
      if (c == '"') {
        auto v = Text();
        if (!v) return false;
        out.emplace_back(std::string(*v));
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        auto v = Number();
        if (!v) return false;
        out.push_back(numberOf(*v));
      } else if (Word("true")) {
        out.emplace_back(true);
      } else if (Word("false")) {
        out.emplace_back(false);
      } else if (Word("null")) {
        out.emplace_back(nullptr);
      } else {
        return false;
      }
    } while (Eat(','));
    return Eat(']');
  }

  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace

std::expected<Inbound, InboundError> parseInbound(std::string_view frame) {
  // Tried on the raw bytes, with no UTF-8 repair first: a byte outside printable ASCII in a text
  // makes PlainFrame decline, and parseRaw does the repair.
  if (auto plain = PlainFrame(frame).Read()) return std::move(*plain);
  return parseInboundFully(frame);
}

std::expected<Inbound, InboundError> parseInboundFully(std::string_view frame) {
  auto v = parseRaw(frame);
  if (!v) return std::unexpected(InboundError{v.error(), std::nullopt});
  if (!v->is_object()) {
    return std::unexpected(InboundError{base::NewError("invalid message: not a JSON object"), std::nullopt});
  }
  Inbound in;
  // Read before the other keys so that a wrong type in one of them can still be answered with the
  // id. The two failures above have no id to give.
  if (auto it = v->find("id"); it != v->end()) in.id = cooked(*it);
  base::Error err;
  // Captures by reference, so it returns err as it is when called; err has to be set first.
  auto fail = [&] { return std::unexpected(InboundError{err, in.id}); };
  if (!readString(*v, "text", in.text, err) || !readString(*v, "address", in.address, err) ||
      !readString(*v, "format", in.format, err)) {
    return fail();
  }
  if (auto it = v->find("tags"); it != v->end() && !it->is_null()) {
    if (!it->is_string()) {
      err = base::NewError(R"(invalid message: "tags" must be a string)");
      return fail();
    }
    in.tags = it->get<std::string>();
  }
  if (auto it = v->find("args"); it != v->end() && !it->is_null()) {
    if (!it->is_array()) {
      err = base::NewError(R"(invalid message: "args" must be a list)");
      return fail();
    }
    // The numbers are copied still marked as literals; message() decides their kinds later.
    in.args.assign(it->begin(), it->end());
  }
  if (auto it = v->find("subscribe"); it != v->end() && !it->is_null()) {
    bool ok = it->is_array();
    // Patterns are collected aside and stored only when all are strings. An empty list is stored
    // too, and it counts as a subscription request, unlike an absent or null key.
    std::vector<std::string> pats;
    if (ok) {
      for (const auto& p : *it) {
        if (!p.is_string()) {
          ok = false;
          break;
        }
        pats.push_back(p.get<std::string>());
      }
    }
    if (!ok) {
      err = base::NewError(R"(invalid message: "subscribe" must be a list of strings)");
      return fail();
    }
    in.subscribe = std::move(pats);
  }
  return in;
}

Json jsonArgs(const std::vector<osc::Value>& args) {
  Json out = Json::array();
  for (const auto& a : args) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            out.push_back(nullptr);
          } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
            out.push_back(x);
          } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
            // JSON has no NaN or infinity, so they go out as strings, and the test has to come
            // before the numeric branches.
            if (std::isnan(x)) {
              out.push_back("NaN");
            } else if (std::isinf(x)) {
              out.push_back(x > 0 ? "+Inf" : "-Inf");
            } else if constexpr (std::is_same_v<T, float>) {
              // Widening 0.1f to a double would show as 0.10000000149011612; through JSONFloat32
              // it is written as 0.1.
              out.push_back(base::JSONFloat32(x));
            } else {
              out.push_back(x);
            }
          } else if constexpr (std::is_same_v<T, std::string>) {
            out.push_back(x);
          } else if constexpr (std::is_same_v<T, osc::Blob>) {
            out.push_back(base::EncodeBase64(std::string_view(reinterpret_cast<const char*>(x.data()), x.size())));
          } else if constexpr (std::is_same_v<T, osc::Impulse>) {
            out.push_back("impulse");
          } else {
            // Takes the one kind left over, a time tag, as its raw bits. A new kind in osc::Value
            // without a bits member would fail to compile here, and in oscFrame too.
            out.push_back(x.bits);
          }
        },
        a);
  }
  return out;
}

// The assignments set the order of the keys in the frame, and oscFrame repeats that order for
// type, address, tags and args.
Json Outbound::ToJSON() const {
  Json j = Json::object();
  j["type"] = type;
  if (id && !id->is_null()) j["id"] = *id;
  if (!address.empty()) j["address"] = address;
  if (!tags.empty()) j["tags"] = tags;
  // args starts as null rather than as an empty list, hence the test for an array.
  if (args.is_array() && !args.empty()) j["args"] = args;
  if (!sent.empty()) j["sent"] = sent;
  if (clamped) j["clamped"] = true;
  if (!rule.empty()) j["rule"] = rule;
  if (!reason.empty()) j["reason"] = reason;
  if (!error.empty()) j["error"] = error;
  if (!user.empty()) j["user"] = user;
  if (!role.empty()) j["role"] = role;
  return j;
}

std::string Outbound::Marshal() const {
  // Tries the full record, then the record without its id, then a fixed error frame, so the caller
  // gets a JSON text in each case.
  if (auto text = base::MarshalJSON(ToJSON())) return *text;
  Outbound plain = *this;
  plain.id.reset();
  auto text = base::MarshalJSON(plain.ToJSON());
  return text ? *text : std::string(R"({"type":"error"})");
}

Outbound oscOutbound(const osc::Message& m) {
  return Outbound{.type = "osc", .address = m.Address, .tags = m.Tags, .args = jsonArgs(m.Args)};
}

// Has to stay in step with jsonArgs and Outbound::ToJSON: the same key order, the same keys left
// out when empty, and the same form for each argument kind. A change on one side needs the same
// change on the other.
base::Result<std::string> oscFrame(const osc::Message& m) {
  base::JSONWriter w;
  // A size estimate only. For "/ch/1/fdr" with the tag f and one argument it is 64 + 9 + 1 + 16 =
  // 90 bytes.
  w.Reserve(64 + m.Address.size() + m.Tags.size() + 16 * m.Args.size());
  w.BeginObject();
  w.Key("type");
  w.String("osc");
  if (!m.Address.empty()) {
    w.Key("address");
    w.String(m.Address);
  }
  if (!m.Tags.empty()) {
    w.Key("tags");
    w.String(m.Tags);
  }
  if (!m.Args.empty()) {
    w.Key("args");
    w.BeginArray();
    for (const auto& a : m.Args) {
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
              w.Null();
            } else if constexpr (std::is_same_v<T, bool>) {
              w.Bool(x);
            } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
              w.Int(x);
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
              if (std::isnan(x)) {
                w.String("NaN");
              } else if (std::isinf(x)) {
                w.String(x > 0 ? "+Inf" : "-Inf");
              } else if constexpr (std::is_same_v<T, float>) {
                w.Double(base::JSONFloat32(x));
              } else {
                w.Double(x);
              }
            } else if constexpr (std::is_same_v<T, std::string>) {
              w.String(x);
            } else if constexpr (std::is_same_v<T, osc::Blob>) {
              w.String(base::EncodeBase64(std::string_view(reinterpret_cast<const char*>(x.data()), x.size())));
            } else if constexpr (std::is_same_v<T, osc::Impulse>) {
              w.String("impulse");
            } else {
              w.Uint(x.bits);
            }
          },
          a);
    }
    w.EndArray();
  }
  w.EndObject();
  return w.Take();
}

}  // namespace tovanel::web
