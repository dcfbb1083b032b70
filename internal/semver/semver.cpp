/*
 * Reads version texts into numbers and identifiers, prints them back and orders two of them. Parse
 * normalises a copy of the text, checks its shape with the patterns and converts the pieces.
 * Compare parses both sides, then goes through the numbers and after them the identifiers, which
 * detail::ComparePart orders. The compiled patterns are the only state that outlives a call.
 */
#include "internal/semver/semver.h"

#include <algorithm>
#include <charconv>

#include <re2/re2.h>

#include "internal/base/text.h"

namespace tovanel::semver {

namespace {

// Compiled on first use and read-only afterwards; RE2 matches from any
// thread. \d is ASCII only in RE2.
const RE2& ReleasePattern() {
  static const RE2 re(R"(\d+(\.\d+)*)");
  return re;
}

const RE2& DevTailPattern() {
  static const RE2 re(R"(\d+-g[0-9a-f]+)");
  return re;
}

const RE2& IdentifierPattern() {
  static const RE2 re(R"(([A-Za-z]*)(\d*))");
  return re;
}

bool FullMatch(std::string_view s, const RE2& re) {
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), re);
}

// string_view::compare promises only a sign, while Compare promises exactly -1, 0 or +1.
int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

int CompareBytes(std::string_view a, std::string_view b) { return Sign(a.compare(b)); }

// Two runs of ASCII digits as numbers of any length; an empty run is -1.
int CompareDigits(std::string_view a, std::string_view b) {
  // Must come before the zeros are stripped: "" and "0" would both end up empty and count as
  // equal.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  auto strip = [](std::string_view s) {
    size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
  };
  a = strip(a);
  b = strip(b);
  // Without leading zeros the longer run is the larger number, and runs of one length order
  // rightly as bytes. Nothing is converted, so nothing overflows.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return CompareBytes(a, b);
}

// Gives at least one piece, and an empty one between neighbouring separators: "a..b" gives "a", ""
// and "b". The pieces point into the caller's text, which must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

}  // namespace

std::string Version::String() const {
  std::string out;
  for (size_t i = 0; i < Numbers.size(); ++i) {
    if (i > 0) out += '.';
    out += std::to_string(Numbers[i]);
  }
  for (size_t i = 0; i < Prerelease.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += Prerelease[i];
  }
  return out;
}

std::optional<Version> Parse(std::string_view text) {
  std::string s(base::TrimSpace(text));
  if (!s.empty() && s.front() == 'v') s.erase(0, 1);
  // Cut first, so that a "-" or "~" inside the metadata can't start a pre-release: "1.0+a-b" is
  // 1.0.
  if (size_t plus = s.find('+'); plus != std::string::npos) s.resize(plus);
  if (size_t tilde = s.find('~'); tilde != std::string::npos) s[tilde] = '-';
  // From here on release and pre point into s, so s must not change any more.
  std::string_view release = s;
  std::string_view pre;
  if (size_t dash = s.find('-'); dash != std::string::npos) {
    release = std::string_view(s).substr(0, dash);
    pre = std::string_view(s).substr(dash + 1);
  }
  if (!FullMatch(release, ReleasePattern())) return std::nullopt;
  if (FullMatch(pre, DevTailPattern())) pre = {};

  Version v;
  for (std::string_view piece : Split(release, '.')) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // The pattern has let through only digits, so what fails here is a number too large for
    // int64_t.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    v.Numbers.push_back(n);
  }
  if (!pre.empty()) {
    for (std::string_view id : Split(pre, '.')) v.Prerelease.emplace_back(id);
  }
  return v;
}

namespace detail {

int ComparePart(std::string_view a, std::string_view b) {
  re2::StringPiece al, ad, bl, bd;
  bool am = RE2::FullMatch(re2::StringPiece(a.data(), a.size()), IdentifierPattern(), &al, &ad);
  bool bm = RE2::FullMatch(re2::StringPiece(b.data(), b.size()), IdentifierPattern(), &bl, &bd);
  // One identifier of another shape puts both on byte order; "beta-2" against "beta" is +1 as the
  // longer string.
  if (!am || !bm) return CompareBytes(a, b);
  if (int c = CompareBytes(std::string_view(al.data(), al.size()), std::string_view(bl.data(), bl.size())); c != 0) {
    return c;
  }
  return CompareDigits(std::string_view(ad.data(), ad.size()), std::string_view(bd.data(), bd.size()));
}

}  // namespace detail

int Compare(std::string_view a, std::string_view b) {
  auto va = Parse(a);
  auto vb = Parse(b);
  if (!va || !vb) {
    if (!va && !vb) return 0;
    return va ? 1 : -1;
  }
  size_t n = std::max(va->Numbers.size(), vb->Numbers.size());
  for (size_t i = 0; i < n; ++i) {
    int64_t x = i < va->Numbers.size() ? va->Numbers[i] : 0;
    int64_t y = i < vb->Numbers.size() ? vb->Numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  const auto& pa = va->Prerelease;
  const auto& pb = vb->Prerelease;
  // Settled before the loop, since the length rule at the end would put a release's empty list
  // first.
  if (pa.empty() || pb.empty()) {
    if (pa.empty() && pb.empty()) return 0;
    return pa.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (int c = detail::ComparePart(pa[i], pb[i]); c != 0) return c;
  }
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

}  // namespace tovanel::semver
