/*
 * Reads version texts into numbers and pre-release identifiers, and ranks them. Split does the
 * parsing, and the public questions about a text go through it, directly or by way of Compare, so
 * they agree on what a version is. Compare looks at the core numbers first, then at whether there
 * is a pre-release, then at the identifiers one by one through identifierOrder. No state is kept
 * between calls apart from the compiled patterns.
 */
#include "internal/appcore/updateversion.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "internal/base/text.h"

namespace tovanel::appcore {

namespace {

std::string_view trimLines(std::string_view s) { return base::TrimSpaceUnicode(s); }

// The digit check comes before ParseInt so that a sign or any other character gives none. A number
// too large for int64_t gives none as well.
std::optional<int64_t> digitsValue(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto v = base::ParseInt(s);
  if (!v) return std::nullopt;
  return *v;
}

// Texts in the order of their Unicode scalars once canonically composed, so
// that two spellings of one letter are one text. For ASCII: byte order.
int textOrder(std::string_view a, std::string_view b) {
  auto composed = [](std::string_view s) {
    utf8proc_uint8_t* out = nullptr;
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                      static_cast<utf8proc_ssize_t>(s.size()), &out,
                                      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // utf8proc allocates the result with malloc, so free has to release it on both return paths.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> held(out, &std::free);
    // Bytes that are no UTF-8 stay as they are.
    if (n < 0 || out == nullptr) return std::string(s);
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  };
  int c = composed(a).compare(composed(b));
  // compare may return any magnitude. It is cut to -1, 0 or 1 because the value travels out
  // through Compare, and Newer tests for exactly 1.
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// An identifier's word (its leading letters, each with its marks) and the
// rest after it.
std::pair<std::string_view, std::string_view> identifierParts(std::string_view id) {
  static const RE2 kWord(R"(^((?:\p{L}\p{M}*)*))");
  re2::StringPiece word;
  if (!RE2::PartialMatch(re2::StringPiece(id.data(), id.size()), kWord, &word)) return {{}, id};
  // The pattern is anchored at the start, so the word's length is also where the rest begins:
  // "beta10" gives "beta" and "10".
  return {id.substr(0, word.size()), id.substr(word.size())};
}

// Orders two identifiers by word, then by number. "beta2" against "beta10" ties on "beta" and then
// compares 2 with 10. A bare "1" has an empty word, so it comes before "alpha".
int identifierOrder(std::string_view x, std::string_view y) {
  static const RE2 kNumeric(R"(\p{N}*)");
  auto [xw, xr] = identifierParts(x);
  auto [yw, yr] = identifierParts(y);
  auto wordy = [](std::string_view rest) {
    return !rest.empty() && !RE2::FullMatch(re2::StringPiece(rest.data(), rest.size()), kNumeric);
  };
  // Something other than digits after the word, as in "x1y" or "alpha-2", makes the whole
  // identifiers compare as text.
  if (wordy(xr) || wordy(yr)) return textOrder(x, y);
  // A word without a number comes before the same word with any number.
  auto number = [](std::string_view rest) -> int64_t { return rest.empty() ? -1 : digitsValue(rest).value_or(-1); };
  if (int c = textOrder(xw, yw); c != 0) return c;
  int64_t nx = number(xr), ny = number(yr);
  return nx < ny ? -1 : nx > ny ? 1 : 0;
}

}  // namespace

std::optional<ParsedVersion> UpdateVersion::Split(std::string_view text) {
  std::string s(trimLines(text));
  if (!s.empty() && s[0] == 'v') s.erase(0, 1);
  // Build text goes first, so that a "-" or "~" inside it can't be taken for the start of the
  // pre-release.
  if (auto plus = s.find('+'); plus != std::string::npos) s.resize(plus);
  if (auto tilde = s.find('~'); tilde != std::string::npos) s[tilde] = '-';
  std::string core = s, pre;
  if (auto dash = s.find('-'); dash != std::string::npos) {
    core = s.substr(0, dash);
    pre = s.substr(dash + 1);
  }
  if (core.empty()) return std::nullopt;
  ParsedVersion v;
  size_t at = 0;
  for (;;) {
    size_t dot = core.find('.', at);
    // Each piece between dots must be a number, so "1..2" and "1." fail on their empty piece.
    auto n = digitsValue(std::string_view(core).substr(at, dot == std::string::npos ? std::string::npos : dot - at));
    if (!n) return std::nullopt;
    v.core.push_back(*n);
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  static const RE2 kDevTail(R"(\p{Nd}+-g[0-9a-f]+)");
  // pre is everything after the first "-": "1.2.3-5-gabc123" leaves "5-gabc123", which is cleared.
  // "5-gABC123" has capitals, doesn't match and stays an identifier.
  if (RE2::FullMatch(pre, kDevTail)) pre.clear();
  at = 0;
  while (at <= pre.size()) {
    size_t dot = pre.find('.', at);
    if (dot == std::string::npos) dot = pre.size();
    // Empty pieces are skipped: "rc..1." gives "rc" and "1", and "." gives none, which leaves a
    // release.
    if (dot > at) v.prerelease.push_back(pre.substr(at, dot - at));
    at = dot + 1;
  }
  return v;
}

int UpdateVersion::Compare(std::string_view a, std::string_view b) {
  auto va = Split(a), vb = Split(b);
  if (!va) return vb ? -1 : 0;
  if (!vb) return 1;
  for (size_t i = 0; i < std::max(va->core.size(), vb->core.size()); ++i) {
    int64_t x = i < va->core.size() ? va->core[i] : 0;
    int64_t y = i < vb->core.size() ? vb->core[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  const auto& pa = va->prerelease;
  const auto& pb = vb->prerelease;
  // With equal core numbers, a release is later than its pre-releases.
  if (pa.empty() || pb.empty()) return pa.empty() == pb.empty() ? 0 : pa.empty() ? 1 : -1;
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    if (int c = identifierOrder(pa[i], pb[i]); c != 0) return c;
  }
  // When the shared identifiers tie, the longer list is later: "beta.2.1" follows "beta.2".
  return pa.size() == pb.size() ? 0 : pa.size() < pb.size() ? -1 : 1;
}

bool UpdateVersion::Newer(std::string_view a, std::string_view than) { return Compare(a, than) == 1; }

std::string UpdateVersion::Clean(std::string_view text) {
  auto v = Split(text);
  if (!v) return std::string(text);
  std::string out;
  for (int64_t n : v->core) {
    if (!out.empty()) out += '.';
    out += std::to_string(n);
  }
  return out;
}

bool UpdateVersion::IsVersion(std::string_view text) { return Split(text).has_value(); }

bool UpdateVersion::IsPrerelease(std::string_view text) {
  auto v = Split(text);
  return v && !v->prerelease.empty();
}

bool UpdateVersion::IsAlpha(std::string_view text) {
  auto v = Split(text);
  // The whole identifier is compared, so "1.0-alpha.1" counts and "1.0-alpha1" doesn't.
  return v && !v->prerelease.empty() && v->prerelease[0] == "alpha";
}

std::optional<base::Time> UpdateVersion::AlphaBuilt(std::string_view text) {
  auto v = Split(text);
  if (!v || v->prerelease.size() < 2 || v->prerelease[0] != "alpha") return std::nullopt;
  const std::string& day = v->prerelease[1];
  // Exactly eight ASCII digits are required before the date is parsed; a day that Parse rejects
  // also gives none.
  if (day.size() != 8 || !digitsValue(day)) return std::nullopt;
  auto t = base::Parse("20060102", day);
  if (!t) return std::nullopt;
  return t->UTC();
}

}  // namespace tovanel::appcore
