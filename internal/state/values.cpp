// Values of the cache: normalising, comparing, reading numbers, path rules.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/state/cache.h"
#include "internal/state/internal.h"
#include "internal/state/stored.h"
#include "internal/wing/wing.h"

namespace tovanel::state {

namespace {

// Silence: levels at or below this are all the same.
constexpr double kFloor = -144;
// The tolerance of Same: absolute, and relative to the first value.
constexpr double kAbsTolerance = 0.05;
constexpr double kRelTolerance = 0.005;

// The text form of a value as osc::ValueText gives it.
std::string valueText(const ValueRef& v) {
  if (v.kind == kString) return std::string(v.bytes);
  return osc::ValueText(anyOf(v));
}

// Whether the text forms of a and b are equal, without building them for
// the kinds where equal values and equal texts are the same thing.
bool sameText(const ValueRef& a, const ValueRef& b) {
  if (a.kind == b.kind) {
    if (a.kind == kDouble) {
      const double x = a.n.d, y = b.n.d;
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
      // The shortest text that reads back is unique per float, and 0 and -0
      // print differently.
      return x == y && std::signbit(x) == std::signbit(y);
    }
    if (a.kind == kString) return a.bytes == b.bytes;
    if (a.kind == kNil) return true;
  }
  return valueText(a) == valueText(b);
}

// Whether the text s is the text form of v.
bool isTextOf(std::string_view s, const ValueRef& v) {
  if (v.kind == kString) return s == v.bytes;
  return s == osc::ValueText(anyOf(v));
}

}  // namespace

Any normalize(Any v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  if (const auto* i = std::get_if<int32_t>(&v)) return static_cast<double>(*i);
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<float>(&v)) return static_cast<double>(*f);
  return v;
}

std::string_view eventPath(std::string_view path, std::string& buf) {
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash + 2 < path.size() && path[slash + 1] == '$') {
    std::string_view name = path.substr(slash + 2);
    if (name == "fdr" || name == "mute" || name == "pan" || name == "wid" || name == "lvl" || name == "on") {
      buf.assign(path.substr(0, slash + 1));
      buf.append(name);
      return buf;
    }
  }
  return path;
}

std::string eventPath(std::string_view path) {
  std::string buf;
  return std::string(eventPath(path, buf));
}

bool replyShaped(const osc::Message& m) {
  return m.Args.size() == 3 && m.Tags.size() == 3 && m.Tags[0] == 's' && m.Tags[1] == 'f';
}

std::pair<Any, std::string> valueOf(const osc::Message& m) {
  if (auto n = wing::SettableInt(m)) {
    return {static_cast<double>(*n), std::get<std::string>(m.Args[0])};
  }
  if (m.Args.size() >= 2) {
    if (const auto* text = std::get_if<std::string>(&m.Args[0])) return {normalize(m.Args.back()), *text};
  }
  if (m.Args.empty()) return {nullptr, std::string()};
  return {normalize(m.Args[0]), std::string()};
}

bool under(std::string_view path, std::string_view prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  if (prefix.empty()) return true;
  if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

std::optional<int64_t> digits(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number so that the most negative value fits.
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(n, int64_t{10}, &n) || __builtin_sub_overflow(n, int64_t{c - '0'}, &n)) {
      return std::nullopt;
    }
  }
  if (neg) return n;
  if (n == INT64_MIN) return std::nullopt;
  return -n;
}

namespace {

// Below zero or above it where the natural order puts a before b or after
// it; zero where it finds no order (equal paths, a number spelled two ways,
// a trailing "/"). Where a number meets a text, their bytes decide, or with
// textsApart the text's first byte alone (see naturalIndexCompare).
int naturalOrder(std::string_view a, std::string_view b, bool textsApart) {
  // The segments before the first byte that differs are equal: start at
  // the segment that holds it.
  const size_t shorter = std::min(a.size(), b.size());
  size_t same = 0;
  while (same < shorter && a[same] == b[same]) ++same;
  if (size_t slash = a.rfind('/', same == 0 ? 0 : same - 1); same > 0 && slash != std::string_view::npos) {
    a.remove_prefix(slash + 1);
    b.remove_prefix(slash + 1);
  }
  for (;;) {
    if (a.empty()) return b.empty() ? 0 : -1;
    if (b.empty()) return 1;
    size_t ia = a.find('/');
    size_t ib = b.find('/');
    std::string_view sa = a.substr(0, ia);
    std::string_view sb = b.substr(0, ib);
    if (sa == sb) {
      a = ia == std::string_view::npos ? std::string_view() : a.substr(ia + 1);
      b = ib == std::string_view::npos ? std::string_view() : b.substr(ib + 1);
      continue;
    }
    auto na = digits(sa);
    auto nb = na || textsApart ? digits(sb) : std::nullopt;
    if (na && nb) return *na < *nb ? -1 : *nb < *na ? 1 : 0;
    if (textsApart && (na || nb)) {
      // The text goes before every number when its bytes would put it
      // before any ("$x", "", "+x"), after every number otherwise.
      const std::string_view text = na ? sb : sa;
      const bool textFirst = text.empty() || static_cast<unsigned char>(text[0]) < '0';
      return textFirst == na.has_value() ? 1 : -1;
    }
    return sa < sb ? -1 : 1;
  }
}

// The bytes decide where the natural order finds none.
int orBytes(int natural, std::string_view a, std::string_view b) {
  if (natural != 0) return natural;
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) { return naturalOrder(a, b, false) < 0; }

int naturalCompare(std::string_view a, std::string_view b) { return orBytes(naturalOrder(a, b, false), a, b); }

int naturalIndexCompare(std::string_view a, std::string_view b) { return orBytes(naturalOrder(a, b, true), a, b); }

bool sameScalar(const ValueRef& a, const ValueRef& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case kNil:
      return true;
    case kInt32:
      return a.n.i32 == b.n.i32;
    case kDouble:
      return a.n.d == b.n.d;
    case kBool:
      return a.n.b == b.n.b;
    case kString:
      return a.bytes == b.bytes;
    default:
      return false;
  }
}

bool sameScalar(const Any& a, const Any& b) { return sameScalar(refOf(a), refOf(b)); }

bool exactEqual(const ValueRef& a, const ValueRef& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case kNil:
    case kImpulse:
      return true;
    case kBool:
      return a.n.b == b.n.b;
    case kInt32:
      return a.n.i32 == b.n.i32;
    case kInt64:
      return a.n.i64 == b.n.i64;
    case kFloat:
      return a.n.f == b.n.f;
    case kDouble:
      return a.n.d == b.n.d;
    case kString:
      return a.bytes == b.bytes;
    case kTimetag:
      return a.n.bits == b.n.bits;
    default:  // byte lists
      return false;
  }
}

bool exactEqual(const Any& a, const Any& b) { return exactEqual(refOf(a), refOf(b)); }

bool Same(const ValueRef& a, std::string_view displayA, const ValueRef& b, std::string_view displayB) {
  if (sameText(a, b)) return true;
  if (!displayA.empty() && (displayA == displayB || isTextOf(displayA, b))) return true;
  if (!displayB.empty() && isTextOf(displayB, a)) return true;
  auto x = Number(a);
  if (!x) return false;
  auto y = Number(b);
  if (!y) return false;
  if (*x <= kFloor && *y <= kFloor) return true;
  return std::fabs(*x - *y) <= std::max(kAbsTolerance, kRelTolerance * std::fabs(*x));
}

bool Same(const Any& a, std::string_view displayA, const Any& b, std::string_view displayB) {
  return Same(refOf(a), displayA, refOf(b), displayB);
}

std::optional<double> Number(const ValueRef& v) {
  switch (v.kind) {
    case kDouble:
      return v.n.d;
    case kFloat:
      return static_cast<double>(v.n.f);
    case kInt32:
      return static_cast<double>(v.n.i32);
    case kInt64:
      return static_cast<double>(v.n.i64);
    case kString:
      break;
    default:
      return std::nullopt;
  }
  std::string_view s = base::TrimSpace(v.bytes);
  if (s == "-oo") return kFloor;
  if (s.size() > 1 && s.find('k', 1) != std::string_view::npos) {
    std::string t(s);
    t[t.find('k')] = '.';
    auto f = base::ParseFloat(t, 64);
    if (!f) return std::nullopt;
    double r = *f * 1000;
    if (std::isinf(r) && !std::isinf(*f)) return std::nullopt;
    return r;
  }
  auto f = base::ParseFloat(s, 64);
  if (!f) return std::nullopt;
  return *f;
}

std::optional<double> Number(const Any& v) { return Number(refOf(v)); }

std::string NotReadyError::Message() const {
  return fmt::format("Still reading the console ({}%)\u2026", Percent);
}

bool operator==(const Value& a, const Value& b) {
  bool replies = a.reply == b.reply || (a.reply && b.reply && *a.reply == *b.reply);
  return a.Value == b.Value && a.Display == b.Display && a.Updated == b.Updated && a.Source == b.Source &&
         a.User == b.User && replies && a.Confirmed == b.Confirmed;
}

}  // namespace tovanel::state
