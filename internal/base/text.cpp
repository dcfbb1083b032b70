/*
 * Converts text, numbers and durations to and from their written forms, and checks, trims, folds
 * and compares strings. The Unicode half rests on DecodeRune: its callers step through a string by
 * the length it returns, and a U+FFFD of length 1 tells them of a bad byte. Floats are written by
 * a quick path for short decimals (ShortDecimal) or, failing that, by ShortestDigits followed by
 * one of the two Layout functions. The parsers refuse input they can't use up to its end, and
 * their errors quote the text as it was given. No function keeps state between calls, so they can
 * be called in any order.
 */
#include "internal/base/text.h"
#include "internal/base/float_internal.h"
#include "internal/base/hex_internal.h"
#include "internal/base/words.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tovanel::base {

// ---------------------------------------------------------------- UTF-8

Rune DecodeRune(std::string_view s) {
  // Length 0 is given only here. A loop that steps by len would stand still on it, so callers test
  // for the end of the text first.
  if (s.empty()) return {0xFFFD, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  // Gives the six payload bits of byte i, or -1 when the byte is absent or not of the form
  // 10xxxxxx. The payload is 0 to 63, so -1 can't be mistaken for one.
  auto cont = [&](size_t i) -> int {
    if (i >= s.size()) return -1;
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return -1;
    return b & 0x3F;
  };
  // Lead bytes C0 and C1 are left out because they could only spell values below 0x80, which have
  // a one-byte form. C3 A9 gives (3 << 6) | 0x29 = U+00E9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 < 0) return {0xFFFD, 1};
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // A failed sequence uses up one byte only, so decoding resumes at the very next byte. A
    // cut-off E2 82 thus yields two bad bytes, not one.
    if (s.size() < 2) return {0xFFFD, 1};
    auto b1 = static_cast<unsigned char>(s[1]);
    // Overlong forms and surrogates are invalid.
    if (b0 == 0xE0 && b1 < 0xA0) return {0xFFFD, 1};
    if (b0 == 0xED && b1 > 0x9F) return {0xFFFD, 1};
    int c1 = cont(1), c2 = cont(2);
    if (c1 < 0 || c2 < 0) return {0xFFFD, 1};
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (s.size() < 2) return {0xFFFD, 1};
    auto b1 = static_cast<unsigned char>(s[1]);
    // After F0, a second byte below 90 would spell a value under 0x10000, which fits in three
    // bytes; after F4, one above 8F would pass U+10FFFF, the last code point.
    if (b0 == 0xF0 && b1 < 0x90) return {0xFFFD, 1};
    if (b0 == 0xF4 && b1 > 0x8F) return {0xFFFD, 1};
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 < 0 || c2 < 0 || c3 < 0) return {0xFFFD, 1};
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3), 4};
  }
  // Left for here are continuation bytes with no lead (80 to BF) and the leads C0, C1 and F5 to
  // FF.
  return {0xFFFD, 1};
}

static bool IsInvalidAt(std::string_view s, Rune r) {
  // U+FFFD encoded properly is three bytes; a one-byte U+FFFD is a bad byte.
  return r.r == 0xFFFD && r.len == 1 && !s.empty();
}

void AppendRune(std::string& out, char32_t r) {
  // Must come before the size branches: surrogates and values past U+10FFFF have no UTF-8 form.
  // With them gone, whatever is appended is valid UTF-8 of at most four bytes.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    if (IsInvalidAt(s.substr(i), r)) return false;
    i += r.len;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    if (IsInvalidAt(s.substr(i), r)) {
      // Each bad byte gets its own three-byte mark, so the result can outgrow the reserved size:
      // "a" followed by FF FE is 3 bytes in and 7 out.
      AppendRune(out, 0xFFFD);
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

// ---------------------------------------------------------------- Quoting

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  // The categories that fall to default are separators, controls, format characters, surrogates,
  // private use and unassigned. So U+00A0 counts as not printable though the ASCII blank does, and
  // the answer for a newly assigned character depends on the Unicode tables of the utf8proc in
  // use.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// The order of the tests matters. A bad byte goes first because r is then a byte and not a
// character: a lone E9 must come out as \xe9, not as the letter U+00E9. The quote and the
// backslash go before IsPrint, which would let them through bare. Only the quote in use is
// escaped, so Quote leaves ' alone and QuoteRune leaves ".
static void AppendEscaped(std::string& out, char32_t r, size_t width, bool bad, char quote) {
  if (bad) {
    // A byte that is not part of valid UTF-8: r holds the byte itself.
    out += "\\x";
    out += kLowerHex[(r >> 4) & 0xF];
    out += kLowerHex[r & 0xF];
    return;
  }
  (void)width;
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    out += kLowerHex[(r >> 4) & 0xF];
    out += kLowerHex[r & 0xF];
    return;
  }
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
  }
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    bool bad = b >= 0x80 && IsInvalidAt(s.substr(i), r);
    // For a bad byte the byte itself is passed, since r.r holds U+FFFD by then and the original
    // value would be lost.
    AppendEscaped(out, bad ? b : r.r, r.len, bad, '"');
    i += r.len;
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out = "'";
  AppendEscaped(out, r, 1, false, '\'');
  out += '\'';
  return out;
}

// ---------------------------------------------------------------- Floats

namespace {

// The shortest decimal digits of |v| at the given width: v = 0.d1d2...dn x 10^dp.
// Kept in place, since JSON writers format many numbers in a row.
struct Digits {
  // The shortest digits of a double number at most 17, so they fit. There is no closing NUL: n is
  // the length.
  char d[32];  // no leading or trailing zeros; "0" for zero
  int n = 0;
  // 1234.5 is held as digits 12345 with dp 4, and 0.05 as digit 5 with dp -1.
  int dp = 0;  // decimal point position

  bool Zero() const { return n == 1 && d[0] == '0'; }
};

// v must be finite: the copying loop stops at the 'e', which the text for NaN or infinity doesn't
// have. Both callers deal with those first. The sign is dropped here, and the layout functions put
// it back from their neg argument.
Digits ShortestDigits(double v, int bits) {
  char buf[64];
  std::to_chars_result res;
  if (bits == 32) {
    // The float overload has to be chosen for 32 bits. The float nearest 0.1 gives "1e-01" this
    // way, but as a double it would give 1.0000000149011612e-01.
    res = std::to_chars(buf, buf + sizeof buf, std::fabs(static_cast<float>(v)), std::chars_format::scientific);
  } else {
    res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  }
  // buf holds "1.2345e+06" or "5e-01".
  Digits out;
  const char* p = buf;
  for (; *p != 'e'; ++p) {
    if (*p != '.') out.d[out.n++] = *p;
  }
  ++p;
  const bool negative_exp = *p == '-';
  int exp = 0;
  // The exponent text always has a sign, which ++p steps over. The end comes from res.ptr because
  // to_chars writes no closing NUL.
  for (++p; p < res.ptr; ++p) exp = exp * 10 + (*p - '0');
  if (negative_exp) exp = -exp;
  while (out.n > 1 && out.d[out.n - 1] == '0') --out.n;
  if (out.Zero()) {
    out.dp = 0;
    return out;
  }
  // The text has one digit before its point and Digits has none, hence the 1: 1.2345e+06 becomes
  // digits 12345 with dp 7.
  out.dp = exp + 1;
  return out;
}

void LayoutE(std::string& out, bool neg, const Digits& dg) {
  if (neg) out += '-';
  out += dg.d[0];
  if (dg.n > 1) {
    out += '.';
    out.append(dg.d + 1, static_cast<size_t>(dg.n - 1));
  }
  int exp = dg.Zero() ? 0 : dg.dp - 1;
  out += 'e';
  out += exp < 0 ? '-' : '+';
  int a = exp < 0 ? -exp : exp;
  // The exponent has at least two digits, as in 1e+06; three-digit ones such as 1e+100 are left as
  // they are. AppendJSONFloat relies on this padding when it takes the zero out again.
  if (a < 10) out += '0';
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, a);
  out.append(buf, r.ptr);
}

// Three cases by where the point falls: digit 5 with dp -2 gives 0.005, digits 12 with dp 4 give
// 1200, and digits 12345 with dp 3 give 123.45. A whole number gets no point.
void LayoutF(std::string& out, bool neg, const Digits& dg) {
  if (neg) out += '-';
  if (dg.Zero()) {
    out += '0';
    return;
  }
  const auto n = static_cast<size_t>(dg.n);
  if (dg.dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dg.dp), '0');
    out.append(dg.d, n);
  } else if (dg.dp >= dg.n) {
    out.append(dg.d, n);
    out.append(static_cast<size_t>(dg.dp - dg.n), '0');
  } else {
    out.append(dg.d, static_cast<size_t>(dg.dp));
    out += '.';
    out.append(dg.d + dg.dp, n - static_cast<size_t>(dg.dp));
  }
}

}  // namespace

std::string FormatFloat(double v, char layout, int bits) {
  // Narrowed first, so that the range and whole-number tests below judge the value that will
  // really be written.
  if (bits == 32) v = static_cast<double>(static_cast<float>(v));
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // signbit and not v < 0, because negative zero is not below zero but must still come out as
  // "-0".
  bool neg = std::signbit(v);
  // Whole numbers below the exponent form are their digits: the commonest
  // console values (switches, levels, frequencies) skip the digit search.
  if (layout != 'e' && std::fabs(v) < 1e6 && v == std::trunc(v)) {
    // Zero needs its own line because the integer cast would lose the sign of -0.
    if (v == 0) return neg ? "-0" : "0";
    return FormatInt(static_cast<int64_t>(v));
  }
  // So are decimals of a few places (gains, widths, ratios) below it: their
  // shortest digits are those ShortDecimal writes, and in this range the
  // plain layout is the one taken.
  if (layout == 'g' && bits == 64 && std::fabs(v) < 1e6) {
    char buf[32];
    // The smallest non-zero size ShortDecimal can write is 0.0001, whose decimal exponent of -4 is
    // still plain in 'g'. It returns 0 for 0.00001, which goes on to the digit search and becomes
    // 1e-05.
    if (const size_t n = ShortDecimal(v, buf); n > 0) return std::string(buf, n);
  }
  Digits dg = ShortestDigits(v, bits);
  std::string out;
  switch (layout) {
    case 'e':
      LayoutE(out, neg, dg);
      break;
    case 'f':
      LayoutF(out, neg, dg);
      break;
    default: {
      // The exponent as written with one digit before the point. 1000000 has dp 7, so exp 6 and
      // 1e+06; 0.0001 has dp -3, so exp -4 and stays plain. Zero is kept out of the test since its
      // dp is only a filler.
      int exp = dg.dp - 1;
      if (!dg.Zero() && (exp < -4 || exp >= 6)) {
        LayoutE(out, neg, dg);
      } else {
        LayoutF(out, neg, dg);
      }
    }
  }
  return out;
}

// Looks for the fewest decimal places, 0 to 4, that give v exactly, and writes them to out without
// a closing NUL; 0 means there is no such form. out needs room for at least 24 characters. For
// 0.75, 1/1 and 8/10 fail, then 75/100 matches and "0.75" is written.
size_t ShortDecimal(double v, char* out) {
  static constexpr double kScale[] = {1, 10, 100, 1000, 10000};
  static constexpr int64_t kWhole[] = {1, 10, 100, 1000, 10000};
  const double a = std::fabs(v);
  for (int k = 0; k < 5; ++k) {
    const double scaled = a * kScale[k];
    // Below 2^50 a double holds m exactly. The scaled value only grows with k, so once it is over
    // the bound no later scale can help and the search ends.
    if (!(scaled < 0x1p50)) return 0;  // NaN too
    const auto m = static_cast<int64_t>(scaled + 0.5);  // the nearest, or one the check below refuses
    // Both operands are exact, so the division gives the double nearest to that decimal, which is
    // also what reading the text gives. Equality here is therefore the proof that the text reads
    // back to v.
    if (static_cast<double>(m) / kScale[k] != a) continue;
    char* p = out;
    if (std::signbit(v)) *p++ = '-';
    p = std::to_chars(p, out + 24, m / kWhole[k]).ptr;
    if (int64_t frac = m % kWhole[k]; frac != 0) {
      int places = k;
      while (frac % 10 == 0) {
        frac /= 10;
        --places;
      }
      *p++ = '.';
      // Filled from the right over a fixed number of places, so that zeros after the point
      // survive: 1.05 has frac 5 and places 2, which writes '5' and then '0' before it.
      for (int i = places - 1; i >= 0; --i, frac /= 10) p[i] = static_cast<char>('0' + frac % 10);
      p += places;
    }
    return static_cast<size_t>(p - out);
  }
  return 0;
}

void AppendJSONFloat(std::string& out, double v, int bits) {
  if (bits == 32) v = static_cast<double>(static_cast<float>(v));
  if (bits == 64) {
    char buf[32];
    // No exponent test is needed before this: what ShortDecimal accepts is zero or lies between
    // 0.0001 and 2^50, well inside the plain range.
    if (const size_t n = ShortDecimal(v, buf); n > 0) {
      out.append(buf, n);
      return;
    }
  }
  double a = std::fabs(v);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  if (bits == 32 && a != 0) {
    // The limits are compared as floats because the float nearest 1e-6 is slightly less than the
    // double 1e-6, and would wrongly take the exponent form.
    auto f = static_cast<float>(a);
    exp = f < 1e-6f || f >= 1e21f;
  }
  // Has to come before ShortestDigits, which needs a finite value. The words written are not JSON
  // numbers.
  if (std::isnan(v) || std::isinf(v)) {
    out += FormatFloat(v, 'f', bits);
    return;
  }
  const bool neg = std::signbit(v);
  const Digits dg = ShortestDigits(v, bits);
  if (!exp) {
    LayoutF(out, neg, dg);
    return;
  }
  const size_t start = out.size();
  LayoutE(out, neg, dg);
  // 1e-07 becomes 1e-7.
  size_t n = out.size() - start;
  // Only a padded negative exponent matches. 1e-10 has a '1' in that place, and positive exponents
  // start at 21 here, so neither is touched.
  if (n >= 4 && out[out.size() - 4] == 'e' && out[out.size() - 3] == '-' && out[out.size() - 2] == '0') {
    out.erase(out.size() - 2, 1);
  }
}

std::string FormatJSONFloat(double v, int bits) {
  std::string s;
  AppendJSONFloat(s, v, bits);
  return s;
}

std::string FormatInt(int64_t v) { return std::to_string(v); }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

// s is to be the caller's whole text, sign included, not the part left to parse. The cause is
// handed on so that ErrSyntax and ErrRange can still be found with Is.
Error NumError(std::string_view fn, std::string_view s, const Error& cause) {
  return WrapMessage(fmt::format("strconv.{}: parsing {}: {}", fn, Quote(s), cause.Message()), cause);
}

}  // namespace

Result<double> ParseFloat(std::string_view s, int bits) {
  auto syntax = [&] { return std::unexpected(NumError("ParseFloat", s, ErrSyntax)); };
  std::string_view t = s;
  bool neg = false;
  // The sign is taken off here because from_chars accepts no '+'. t is what is left to read, while
  // s stays whole for the error text.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return syntax();
  if (EqualFold(t, "inf") || EqualFold(t, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (EqualFold(t, "nan")) {
    // The two sizes differ only when a sign was taken off, so "nan" is read and "+nan" refused.
    if (s.size() != t.size()) return syntax();  // no sign on NaN
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Underscores are allowed only between digits of a number with a base
  // prefix; the console never writes them, so they are refused outright.
  double v = 0;
  std::from_chars_result res;
  // from_chars wants hexadecimal digits without their 0x. A bare "0x" is too short for this branch
  // and is refused below for its 'x'.
  bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  if (hex) {
    std::string_view h = t.substr(2);
    // A hexadecimal float needs its p exponent.
    if (h.find_first_of("pP") == std::string_view::npos) return syntax();
    if (!h.empty() && (h[0] == '+' || h[0] == '-')) return syntax();
    res = std::from_chars(h.data(), h.data() + h.size(), v, std::chars_format::hex);
    if (res.ptr != h.data() + h.size()) return syntax();
  } else {
    // from_chars also takes "inf"/"nan" forms and a second sign; they were
    // handled above or are refused here.
    if (!((t[0] >= '0' && t[0] <= '9') || t[0] == '.')) return syntax();
    for (char c : t) {
      bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
      if (!ok) return syntax();
    }
    res = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // from_chars stops quietly at the first character it can't use. "1.5.2" would read as 1.5
    // without this test.
    if (res.ptr != t.data() + t.size()) return syntax();
  }
  if (res.ec == std::errc::invalid_argument) return syntax();
  if (neg) v = -v;
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow rounds to zero without error, as the console's reader does;
    // overflow is a range error whose value is the signed infinity.
    bool tiny = false;
    {
      // Detect underflow: a finite, non-zero mantissa with a large negative exponent.
      size_t e = t.find_first_of(hex ? "pP" : "eE");
      // The sign after the exponent letter decides: 1e-999 gives 0, while 1e999 is refused with
      // ErrRange.
      if (e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-') tiny = true;
    }
    if (tiny) return neg ? -0.0 : 0.0;
    return std::unexpected(NumError("ParseFloat", s, ErrRange));
  }
  if (bits == 32) {
    double a = std::fabs(v);
    if (a > static_cast<double>(std::numeric_limits<float>::max())) {
      // Values that round to the largest float32 are still in range.
      float f = static_cast<float>(v);
      // 3.4028235e38 is just over the largest float but rounds down to it and is kept; 3.5e38
      // becomes infinite and is refused. A typed "inf" has returned long before.
      if (std::isinf(f)) return std::unexpected(NumError("ParseFloat", s, ErrRange));
    }
    return static_cast<double>(static_cast<float>(v));
  }
  return v;
}

Result<double> ParseFiniteFloat(std::string_view s, int bits) {
  auto r = ParseFloat(s, bits);
  if (!r) return r;
  // "inf" and "nan" are refused as bad syntax under ParseFloat's name. An overflow such as 1e999
  // has already come back from ParseFloat as ErrRange.
  if (!std::isfinite(*r)) return std::unexpected(NumError("ParseFloat", s, ErrSyntax));
  return r;
}

Result<int64_t> ParseInt(std::string_view s, int bits) {
  std::string_view t = s;
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    // from_chars would take a second sign after the one just removed.
    if (!t.empty() && t[0] == '-') return std::unexpected(NumError("ParseInt", s, ErrSyntax));
  }
  if (t.empty() || t[0] == '+') return std::unexpected(NumError("ParseInt", s, ErrSyntax));
  int64_t v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v, 10);
  // Tested before the range, so a number that is both too long and followed by other characters is
  // reported as bad syntax.
  if (res.ptr != t.data() + t.size() || res.ec == std::errc::invalid_argument) {
    return std::unexpected(NumError("ParseInt", s, ErrSyntax));
  }
  if (res.ec == std::errc::result_out_of_range) return std::unexpected(NumError("ParseInt", s, ErrRange));
  // For 8 bits lim is 128, which allows -128 to 127. At 64 bits from_chars has already checked the
  // range, and the shift would leave no room for lim.
  if (bits < 64) {
    int64_t lim = int64_t{1} << (bits - 1);
    if (v < -lim || v >= lim) return std::unexpected(NumError("ParseInt", s, ErrRange));
  }
  return v;
}

// ---------------------------------------------------------------- Durations

namespace {

// Writes v/10^prec with trailing zeros of the fraction dropped.
std::string FracText(uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Digits come off the right end, and once one is not zero all later ones are kept. With prec
    // 3, 1500 gives "1.5" and 1050 gives "1.05".
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (print) out += "." + frac;
  return out;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Negating the lowest int64 would overflow, so 1 is added before the negation and again after
  // it, in unsigned arithmetic: -5 gives 4 + 1 = 5.
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000ULL) {
    // Below one second: the largest unit that keeps a whole part.
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      out = FracText(u, 3) + "\xC2\xB5s";
    } else {
      out = FracText(u, 6) + "ms";
    }
  } else {
    // Built from the right. 5400 seconds leave "0s" and 90 minutes, then "30m0s", then "1h30m0s":
    // once a larger unit is written, the smaller ones stay even at zero.
    std::string secs = FracText(u % 60'000'000'000ULL, 9);
    uint64_t mins = u / 60'000'000'000ULL;
    out = secs + "s";
    if (mins > 0) {
      uint64_t hours = mins / 60;
      mins %= 60;
      out = std::to_string(mins) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

Result<Duration> ParseDuration(std::string_view orig) {
  auto invalid = [&] { return std::unexpected(Errorf("time: invalid duration {}", Quote(orig))); };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is gone, so "-0" and "+0" pass as well. Any other number needs a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  long double total = 0;
  while (!s.empty()) {
    // Can fail only on the first round, since the scan for a unit stops at a digit, a point or the
    // end.
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    size_t i = 0;
    long double whole = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      whole = whole * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    long double frac = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        frac = frac * 10 + (s[i] - '0');
        scale *= 10;
        ++i;
        digits = true;
      }
    }
    // ".5s" and "5.s" are both fine, but ".s" has no digit on either side.
    if (!digits) return invalid();
    // The unit is everything up to the next digit or point, so "1h 30m" has the unit "h " and is
    // refused as unknown.
    size_t u = i;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    std::string_view unit = s.substr(i, u - i);
    if (unit.empty()) return std::unexpected(Errorf("time: missing unit in duration {}", Quote(orig)));
    long double mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1e3L;
    else if (unit == "ms") mult = 1e6L;
    else if (unit == "s") mult = 1e9L;
    else if (unit == "m") mult = 60e9L;
    else if (unit == "h") mult = 3600e9L;
    else return std::unexpected(Errorf("time: unknown unit {} in duration {}", Quote(unit), Quote(orig)));
    // Parts simply add up, in any order and with repeats: "1h30m" is 3600e9 + 1800e9 nanoseconds.
    // In "1.25s" frac is 25 and scale 100.
    total += (whole + frac / scale) * mult;
    if (total > 9.223372036854775807e18L) return invalid();
    s.remove_prefix(u);
  }
  // The cast drops what is left below one nanosecond: "1.5ns" becomes 1.
  auto n = static_cast<int64_t>(total);
  return Duration(neg ? -n : n);
}

// ---------------------------------------------------------------- Helpers

std::string ToLower(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte UTF-8 characters lie outside the ASCII letters, so they pass unchanged and
  // no character is torn.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsASCIISpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result points into the bytes of s and is valid only as long as they are.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsASCIISpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsASCIISpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Ends at U+200A: the zero width space U+200B is not white space in Unicode's sense.
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::vector<std::string> SplitSpaceUnicode(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (IsSpace(r.r)) {
      // The test for an empty word makes a run of blanks count as one break and drops blanks at
      // the front.
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string holds an unspecified value, so it is cleared before the next word is
      // gathered in it.
      word.clear();
    } else {
      word.append(s.substr(0, r.len));
    }
    s.remove_prefix(r.len);
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

namespace {

// Applies map to one code point at a time. The result is a new string because a character's other
// case can take a different number of bytes. map must return ASCII for ASCII, as that result is
// cut to a single char; both callers see to it in their first line.
template <class Map>
std::string MapCase(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(map(b));
      ++i;
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    if (r.r == 0xFFFD && r.len == 1) {
      out += s[i];  // not UTF-8: kept, never turned into U+FFFD
    } else {
      AppendRune(out, static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(r.r))));
    }
    i += r.len;
  }
  return out;
}

}  // namespace

// ASCII is mapped here rather than in the library: names are mostly
// ASCII, and plans fold hundreds of them.
std::string ToLowerUnicode(std::string_view s) {
  return MapCase(s, [](utf8proc_int32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return utf8proc_tolower(c);
  });
}

std::string ToUpperUnicode(std::string_view s) {
  return MapCase(s, [](utf8proc_int32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
    return utf8proc_toupper(c);
  });
}

std::string_view TrimSpaceUnicode(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    Rune r = DecodeRune(s.substr(start));
    if ((r.r == 0xFFFD && r.len == 1) || !IsSpace(r.r)) break;
    start += r.len;
  }
  // UTF-8 is read from the front, so the end is found by going forward: end moves past each
  // character that isn't white space and rests after the last one. For " a b " start is 1 and end
  // goes to 2, then 4, giving "a b". Text of blanks alone leaves end at start and gives an empty
  // view.
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    Rune r = DecodeRune(s.substr(i));
    i += r.len;
    if ((r.r == 0xFFFD && r.len == 1) || !IsSpace(r.r)) end = i;
  }
  return s.substr(start, end - start);
}

namespace {

// Unicode's Bidi_Control characters.
bool turnsDirection(char32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

}  // namespace

Error CheckName(std::string_view name, std::string_view what) {
  for (size_t i = 0; i < name.size();) {
    Rune r = DecodeRune(name.substr(i));
    // Moved on before the test, so that the continue below can't repeat the same character.
    i += r.len;
    const bool control = r.r < 0x20 || (r.r >= 0x7F && r.r < 0xA0);
    if (!control && !turnsDirection(r.r)) continue;
    return Errorf("{} can't hold {} (U+{:04X}): type it without it", what,
                  control ? "a control character" : "a mark that turns the writing direction",
                  static_cast<uint32_t>(r.r));
  }
  return {};
}

Error CheckName(std::string_view name, std::string_view what, size_t mostBytes) {
  // What the name holds is checked before its length, so a long name with a control character is
  // refused for the character.
  if (Error err = CheckName(name, what)) return err;
  if (name.size() <= mostBytes) return {};
  size_t chars = 0;
  for (std::string_view s = name; !s.empty(); ++chars) s.remove_prefix(std::max<size_t>(1, DecodeRune(s).len));
  // As many characters as fit of this name's kind: fewer where each takes
  // more than one byte.
  const size_t fit = std::max<size_t>(1, chars * mostBytes / name.size());
  return Errorf("{} is too long to keep ({} characters): shorten it to {} characters or fewer", what, chars, fit);
}

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool HasSuffix(std::string_view s, std::string_view p) {
  // The size test must come first, or the subtraction would wrap around for a suffix longer than
  // s.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

namespace {

// Edits from a to b, ASCII case aside: insertions, deletions, changes and
// swaps of two neighbours (optimal string alignment).
size_t EditsBetween(std::string_view a, std::string_view b) {
  const std::string x = ToLower(a), y = ToLower(b);
  // d[i][j] is the number of edits that turn the first i bytes of x into the first j of y. Bytes
  // are counted, not characters, so a two-byte letter in place of a plain one costs two edits.
  std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
  for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t change = x[i - 1] == y[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // "teh" and "the" cost 1 here, counted from d[1][1], where two separate changes would cost
      // 2.
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[x.size()][y.size()];
}

}  // namespace

std::string Closest(std::string_view word, const std::vector<std::string>& choices) {
  if (word.size() < 2) return "";  // one letter is near every other
  // Words of 2 to 5 bytes allow one edit, 6 to 8 two, and 9 to 11 three.
  const size_t most = std::max<size_t>(1, word.size() / 3);
  std::string best;
  // Starting one above the limit lets the single strict comparison below both enforce the limit
  // and keep the first choice on a tie.
  size_t fewest = most + 1;
  for (const auto& c : choices) {
    // This match minds case. A word that differs from a choice only in ASCII case is 0 edits away
    // and gets that choice as its answer.
    if (c == word) return "";
    const size_t n = EditsBetween(word, c);
    if (n < fewest) {
      fewest = n;
      best = c;
    }
  }
  return best;
}

}  // namespace tovanel::base
