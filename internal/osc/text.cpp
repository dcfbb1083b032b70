// The text form people type: an address, an optional ",tags" word, then the
// arguments, separated by spaces or tabs.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/osc/osc.h"

namespace tovanel::osc {

namespace {

// The quotes are gone from text, so quoted is what keeps "1" a string, keeps ",s" from being read
// as tags, and gets a quoted address refused.
struct Token {
  std::string text;
  bool quoted = false;
};

const base::Error ErrUnterminated = base::NewError("osc: unterminated string");

// Line ends don't count as blanks: "/x a\nb\r" has one argument, with the newline and the carriage
// return in it.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits at blanks and at closing quotes, so "a"b gives two tokens. A quote inside a bare word is
// an ordinary character.
base::Result<std::vector<Token>> tokenize(std::string_view line) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    Token t;
    if (line[i] == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i];
        // Must come before the test for a closing quote. Backslash and quote is the one escape;
        // any other backslash is kept as typed, so \n stays two characters. In "abc\" the escape
        // uses up the last quote and the string counts as unterminated.
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
          t.text.push_back('"');
          i += 2;
          continue;
        }
        ++i;
        if (c == '"') {
          closed = true;
          break;
        }
        t.text.push_back(c);
      }
      if (!closed) return std::unexpected(ErrUnterminated);
    } else {
      size_t end = i;
      while (end < line.size() && !IsBlank(line[end])) ++end;
      t.text.assign(line.substr(i, end - i));
      i = end;
    }
    // An empty pair of quotes also gets here and gives an argument with empty text.
    out.push_back(std::move(t));
  }
  return out;
}

// An optional sign and one or more decimal digits, nothing else.
bool IsInteger(std::string_view s) {
  // Takes off one sign only: "+-1" then fails on its second sign, and "-" fails for having no
  // digits.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The reason a number text was refused: syntax or range.
const base::Error& Reason(const base::Error& e) { return base::Is(e, base::ErrRange) ? base::ErrRange : base::ErrSyntax; }

base::Result<int64_t> ParseInteger(std::string_view s, int bits) {
  // Checked first, so that 0x10 or 1_000 is a syntax error whatever base::ParseInt would make of
  // it.
  if (!IsInteger(s)) return std::unexpected(base::ErrSyntax);
  auto r = base::ParseInt(s, bits);
  if (!r) return std::unexpected(Reason(r.error()));
  return *r;
}

// Underscores may stand only between digits (or between a base prefix and a
// digit), never at an end or next to a point, sign or exponent.
bool UnderscoresOK(std::string_view s) {
  // What came last: '^' for the start, '0' for a digit or base prefix, '_' for an underscore, '!'
  // for anything else. In "1_.5" the point finds '_' and fails; in "_1" the underscore finds '^'
  // and fails.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    i = 2;
    // The prefix counts as a digit, which lets 0x_1p4 through.
    saw = '0';
    hex = true;
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    bool digit = (c >= '0' && c <= '9') ||
                 (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (digit) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

bool EqualFoldNaN(std::string_view s) {
  // Setting bit 0x20 turns ASCII capitals into small letters, so any mix of case matches.
  return s.size() == 3 && (s[0] | 0x20) == 'n' && (s[1] | 0x20) == 'a' && (s[2] | 0x20) == 'n';
}

// A float at 32 or 64 bits: decimal or hexadecimal (with a p exponent),
// inf, infinity and nan in any case with an optional sign, underscores
// between digits.
base::Result<double> ParseNumber(std::string_view s, int bits) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  // Done before base::ParseFloat so that the sign is carried over to the NaN; inf and infinity go
  // on to that call.
  if (EqualFoldNaN(body)) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    return neg ? -nan : nan;
  }
  // Declared out here because s becomes a view of it and is still read after the block.
  std::string plain;
  if (s.find('_') != std::string_view::npos) {
    if (!UnderscoresOK(s)) return std::unexpected(base::ErrSyntax);
    plain.reserve(s.size());
    for (char c : s) {
      if (c != '_') plain.push_back(c);
    }
    s = plain;
  }
  auto r = base::ParseFloat(s, bits);
  if (!r) return std::unexpected(Reason(r.error()));
  return *r;
}

// The characters of a plain decimal number, with at least one digit.
bool isDecimal(std::string_view s) {
  // Screens characters, not form: "1.2.3" and "1e" pass and are left for base::ParseFloat to
  // refuse, while "inf", "0x10" and "1_000" stop here and stay text.
  bool digit = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
      return false;
    }
  }
  return digit;
}

// Doesn't look at quoted, so under ,i the token "12" in quotes is still the number 12.
base::Result<Value> parseArg(const Token& t, std::string_view tags, size_t ti) {
  const char tag = tags[ti];
  auto invalid = [&](const base::Error& reason) {
    return std::unexpected(base::WrapMessage(
        fmt::format("osc: {} isn't a valid ,{} argument: {}", base::Quote(t.text), tag, reason.Message()), reason));
  };
  switch (tag) {
    case 'i': {
      auto r = ParseInteger(t.text, 32);
      if (!r) return invalid(r.error());
      // The cast loses nothing, since the value was parsed within 32 bits.
      return Value(static_cast<int32_t>(*r));
    }
    case 'h': {
      auto r = ParseInteger(t.text, 64);
      if (!r) return invalid(r.error());
      return Value(*r);
    }
    case 'f': {
      auto r = ParseNumber(t.text, 32);
      if (!r) return invalid(r.error());
      return Value(static_cast<float>(*r));
    }
    case 'd': {
      auto r = ParseNumber(t.text, 64);
      if (!r) return invalid(r.error());
      return Value(*r);
    }
    case 's':
      return Value(t.text);
    default:
      return std::unexpected(base::Errorf("osc: type tag {} isn't supported in text", detail::QuoteTag(tags, ti)));
  }
}

}  // namespace

base::Result<Message> ParseText(std::string_view line) {
  auto toks = tokenize(line);
  if (!toks) return std::unexpected(toks.error());
  std::vector<Token>& ts = *toks;
  if (ts.empty()) return std::unexpected(base::NewError("osc: empty message"));
  const Token& addr = ts[0];
  if (addr.quoted || addr.text.empty() || addr.text[0] != '/') {
    return std::unexpected(base::Errorf("osc: address {} must start with '/'", base::Quote(addr.text)));
  }

  Message m;
  // Empties the token that addr refers to, so addr must not be read from here on.
  m.Address = std::move(ts[0].text);
  if (ts.size() >= 2 && !ts[1].quoted && !ts[1].text.empty() && ts[1].text[0] == ',') {
    // A view into ts[1], which has to stay unmoved until Tags is assigned at the end.
    std::string_view tags = std::string_view(ts[1].text).substr(1);
    size_t next = 2;
    m.Args.reserve(tags.size());
    for (size_t ti = 0; ti < tags.size(); ++ti) {
      // These four tags use up no token: continue goes to the next tag of the loop. In "/x ,T
      // true" the word is therefore left over and reported.
      switch (tags[ti]) {
        case 'T': m.Args.emplace_back(true); continue;
        case 'F': m.Args.emplace_back(false); continue;
        case 'N': m.Args.emplace_back(nullptr); continue;
        case 'I': m.Args.emplace_back(Impulse{}); continue;
        default: break;
      }
      // Comes before the tag itself is judged, so "/x ,q" asks for more arguments and only "/x ,q
      // 1" calls q unsupported.
      if (next >= ts.size()) {
        return std::unexpected(base::Errorf("osc: tags {} need more arguments", base::Quote(tags)));
      }
      auto v = parseArg(ts[next++], tags, ti);
      if (!v) return std::unexpected(v.error());
      m.Args.push_back(std::move(*v));
    }
    // For "/x ,i 1 2 3" there are five tokens and next is 3, so 2 are reported.
    if (next < ts.size()) {
      return std::unexpected(base::Errorf("osc: {} more arguments than tags {}", ts.size() - next, base::Quote(tags)));
    }
    m.Tags.assign(tags);
    return m;
  }

  m.Tags.reserve(ts.size() - 1);
  m.Args.reserve(ts.size() - 1);
  for (size_t i = 1; i < ts.size(); ++i) {
    Token& t = ts[i];
    if (!t.quoted) {
      // Without tags each bare word is tried as int32, then float, then kept as text. 3000000000
      // is too big for the first and becomes the float 3e9; 1e39 is too big for both and stays
      // text.
      if (IsInteger(t.text)) {
        if (auto n = base::ParseInt(t.text, 32)) {
          m.Tags.push_back('i');
          m.Args.emplace_back(static_cast<int32_t>(*n));
          continue;
        }
      }
      if (isDecimal(t.text)) {
        if (auto f = base::ParseFloat(t.text, 32)) {
          m.Tags.push_back('f');
          m.Args.emplace_back(static_cast<float>(*f));
          continue;
        }
      }
    }
    // The text is moved only now, after both number attempts have read it.
    m.Tags.push_back('s');
    m.Args.emplace_back(std::move(t.text));
  }
  return m;
}

}  // namespace tovanel::osc
