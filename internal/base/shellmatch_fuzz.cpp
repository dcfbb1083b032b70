// Shell patterns against names: the automaton agrees with a plain recursive
// matcher (memoised, so the fuzzer's long inputs stay quick) on every
// well-formed pattern. Input: the pattern, a NUL byte, the name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "internal/base/shellmatch.h"
#include "internal/base/text.h"

using namespace tovanel::base;

namespace {

// Answers whether p from one place on matches s from another, working out each pair of places
// once. Built only for patterns MatchShell accepted, since p is read without bounds checks.
struct Ref {
  std::string_view p, s;
  std::vector<signed char> memo;  // -1 unknown

  // The end of the pattern element at pi (the pattern is well formed).
  size_t ClassEnd(size_t pi, char32_t c, bool& in) const {
    size_t i = pi + 1;
    bool neg = false;
    if (p[i] == '^') {
      neg = true;
      ++i;
    }
    bool hit = false;
    bool first = true;
    while (true) {
      if (p[i] == ']' && !first) {
        ++i;
        break;
      }
      first = false;
      auto one = [&]() {
        // In "[\]]" the step over the backslash makes the first "]" a member, so the second one
        // closes the class.
        if (p[i] == '\\') ++i;
        Rune r = DecodeRune(p.substr(i));
        i += r.len;
        return r.r;
      };
      char32_t lo = one(), hi = lo;
      if (p[i] == '-') {
        ++i;
        hi = one();
      }
      if (lo <= c && c <= hi) hit = true;
    }
    in = hit != neg;
    return i;
  }

  bool At(size_t pi, size_t si) {
    // One row per place in p, s.size() + 1 wide because si may stand at the end: with a 3-byte
    // name, At(2, 1) uses cell 2 * 4 + 1 = 9.
    signed char& m = memo[pi * (s.size() + 1) + si];
    if (m >= 0) return m;
    bool out = false;
    if (pi == p.size()) {
      out = si == s.size();
    } else if (p[pi] == '*') {
      // The star first takes nothing; failing that, it takes one character and stays at pi, so si
      // grows and the recursion ends.
      out = At(pi + 1, si);
      if (!out && si < s.size()) {
        Rune r = DecodeRune(s.substr(si));
        out = r.r != '/' && At(pi, si + r.len);
      }
    } else if (si < s.size()) {
      Rune r = DecodeRune(s.substr(si));
      std::string_view ch = s.substr(si, r.len);
      if (p[pi] == '?') {
        out = r.r != '/' && At(pi + 1, si + r.len);
      } else if (p[pi] == '[') {
        bool in = false;
        size_t end = ClassEnd(pi, r.r, in);
        out = in && At(end, si + r.len);
      } else {
        size_t q = p[pi] == '\\' ? pi + 1 : pi;
        size_t len = DecodeRune(p.substr(q)).len;
        // Bytes are compared, not runes: a stray byte and a real U+FFFD decode to the same rune
        // but must not match.
        out = p.substr(q, len) == ch && At(q + len, si + r.len);
      }
    }
    m = out ? 1 : 0;
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\0');
  // size - cut counts the NUL, so the name has at most 1023 bytes and the memo at most 257 * 1024
  // cells.
  if (cut == std::string_view::npos || cut > 256 || size - cut > 1024) return 0;
  std::string_view pattern = in.substr(0, cut), name = in.substr(cut + 1);
  auto got = MatchShell(pattern, name);
  if (!got) return 0;
  Ref ref{pattern, name, std::vector<signed char>((pattern.size() + 1) * (name.size() + 1), -1)};
  if (*got != ref.At(0, 0)) {
    std::fprintf(stderr, "pattern %s and name %s: the automaton says %d\n", Quote(pattern).c_str(),
                 Quote(name).c_str(), int(*got));
    std::abort();
  }
  return 0;
}
