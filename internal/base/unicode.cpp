#include "internal/base/unicode.h"

#include <utf8proc.h>

#include "internal/base/text.h"

namespace tovanel::base {

namespace {

// A character's simple case fold: the lower case of its upper case, so the
// characters of one case orbit (k, K and the Kelvin sign) meet.
char32_t FoldRune(char32_t r) {
  const auto c = static_cast<utf8proc_int32_t>(r);
  return static_cast<char32_t>(utf8proc_tolower(utf8proc_toupper(c)));
}

utf8proc_category_t CategoryOf(char32_t r) {
  if (r > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

}  // namespace

bool EqualFoldUnicode(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  // Console and band names are mostly ASCII, and are compared many times a
  // view: two ASCII bytes fold by their letters alone.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (lower(ca) != lower(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    const Rune ra = DecodeRune(a.substr(i));
    const Rune rb = DecodeRune(b.substr(j));
    const bool bad_a = ra.r == 0xFFFD && ra.len == 1, bad_b = rb.r == 0xFFFD && rb.len == 1;
    if (bad_a || bad_b) {
      if (!(bad_a && bad_b && a[i] == b[j])) return false;
    } else if (ra.r != rb.r && FoldRune(ra.r) != FoldRune(rb.r)) {
      return false;
    }
    i += ra.len;
    j += rb.len;
  }
  return i == a.size() && j == b.size();
}

bool IsLetter(char32_t r) {
  switch (CategoryOf(r)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsUpperLetter(char32_t r) { return CategoryOf(r) == UTF8PROC_CATEGORY_LU; }
bool IsLowerLetter(char32_t r) { return CategoryOf(r) == UTF8PROC_CATEGORY_LL; }

}  // namespace tovanel::base
