#include "internal/base/shellmatch.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "internal/base/text.h"

namespace tovanel::base {

namespace {

// One step of a compiled pattern. Every kind but kStar takes exactly one
// character of the name.
struct Token {
  enum Kind { kLiteral, kOne, kStar, kClass };
  explicit Token(Kind k, std::string_view lit = {}) : kind(k), literal(lit) {}
  Kind kind;
  std::string_view literal;  // kLiteral: the character's bytes
  bool negated = false;      // kClass
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

// A byte that is not valid UTF-8 reads as U+FFFD, one byte long.
bool Invalid(const Rune& r) { return r.r == 0xFFFD && r.len == 1; }

// One character of a class, at i: refuses the end of the pattern, "-" and
// "]" where a character belongs, bytes that are not UTF-8, and a class that
// ends without its "]".
bool ClassChar(std::string_view p, size_t& i, char32_t& out) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
  if (p[i] == '\\') {
    ++i;
    if (i >= p.size()) return false;
  }
  Rune r = DecodeRune(p.substr(i));
  if (Invalid(r)) return false;
  i += r.len;
  out = r.r;
  return i < p.size();
}

bool Compile(std::string_view p, std::vector<Token>& out) {
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '*') {
      ++i;
      if (out.empty() || out.back().kind != Token::kStar) out.emplace_back(Token::kStar);
    } else if (c == '?') {
      ++i;
      out.emplace_back(Token::kOne);
    } else if (c == '[') {
      ++i;
      Token t(Token::kClass);
      if (i < p.size() && p[i] == '^') {
        t.negated = true;
        ++i;
      }
      while (true) {
        if (i < p.size() && p[i] == ']' && !t.ranges.empty()) {
          ++i;
          break;
        }
        char32_t lo = 0;
        if (!ClassChar(p, i, lo)) return false;
        char32_t hi = lo;
        if (p[i] == '-') {
          ++i;
          if (!ClassChar(p, i, hi)) return false;
        }
        t.ranges.emplace_back(lo, hi);
      }
      out.push_back(std::move(t));
    } else {
      if (c == '\\') {
        ++i;
        if (i >= p.size()) return false;
      }
      const size_t len = DecodeRune(p.substr(i)).len;
      out.emplace_back(Token::kLiteral, p.substr(i, len));
      i += len;
    }
  }
  return true;
}

// Adds the states a star lets through without taking a character.
void Close(const std::vector<Token>& toks, std::vector<char>& on) {
  for (size_t i = 0; i < toks.size(); ++i) {
    if (on[i] && toks[i].kind == Token::kStar) on[i + 1] = 1;
  }
}

}  // namespace

// The pattern as a small automaton whose states are the places between its
// tokens; every character of the name moves the whole set of live places at
// once, so nothing is ever tried twice.
Result<bool> MatchShell(std::string_view pattern, std::string_view name) {
  // Most patterns are a plain name: that is the name byte for byte, with no
  // automaton to build (a plan tries every bus's patterns on every source).
  if (pattern.find_first_of("*?[\\") == std::string_view::npos) return pattern == name;
  std::vector<Token> toks;
  if (!Compile(pattern, toks)) return std::unexpected(ErrBadPattern);
  const size_t n = toks.size();
  std::vector<char> on(n + 1, 0), next(n + 1, 0);
  on[0] = 1;
  Close(toks, on);
  for (size_t si = 0; si < name.size();) {
    const Rune r = DecodeRune(name.substr(si));
    const std::string_view ch = name.substr(si, r.len);
    si += r.len;
    std::fill(next.begin(), next.end(), 0);
    bool live = false;
    for (size_t i = 0; i < n; ++i) {
      if (!on[i]) continue;
      const Token& t = toks[i];
      bool step = false;
      switch (t.kind) {
        case Token::kStar:
          if (r.r != '/') next[i] = live = true;
          continue;
        case Token::kOne:
          step = r.r != '/';
          break;
        case Token::kLiteral:
          step = ch == t.literal;
          break;
        case Token::kClass: {
          bool in = false;
          for (const auto& [lo, hi] : t.ranges) {
            if (lo <= r.r && r.r <= hi) {
              in = true;
              break;
            }
          }
          step = in != t.negated;
          break;
        }
      }
      if (step) next[i + 1] = live = true;
    }
    if (!live) return false;
    Close(toks, next);
    std::swap(on, next);
  }
  return on[n] != 0;
}

}  // namespace tovanel::base
