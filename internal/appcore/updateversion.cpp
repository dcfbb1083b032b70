#include "internal/appcore/updateversion.h"

#include <re2/re2.h>

#include "internal/base/text.h"

namespace tovanel::appcore {

namespace {

std::string_view trimLines(std::string_view s) { return base::TrimSpaceUnicode(s); }

std::optional<int64_t> digitsValue(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto v = base::ParseInt(s);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

std::optional<ParsedVersion> UpdateVersion::Split(std::string_view text) {
  std::string s(trimLines(text));
  if (!s.empty() && s[0] == 'v') s.erase(0, 1);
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
    auto n = digitsValue(std::string_view(core).substr(at, dot == std::string::npos ? std::string::npos : dot - at));
    if (!n) return std::nullopt;
    v.core.push_back(*n);
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  static const RE2 kDevTail(R"(\p{Nd}+-g[0-9a-f]+)");
  if (RE2::FullMatch(pre, kDevTail)) pre.clear();
  at = 0;
  while (at <= pre.size()) {
    size_t dot = pre.find('.', at);
    if (dot == std::string::npos) dot = pre.size();
    if (dot > at) v.prerelease.push_back(pre.substr(at, dot - at));
    at = dot + 1;
  }
  return v;
}

bool UpdateVersion::IsAlpha(std::string_view text) {
  auto v = Split(text);
  return v && !v->prerelease.empty() && v->prerelease[0] == "alpha";
}

std::optional<base::Time> UpdateVersion::AlphaBuilt(std::string_view text) {
  auto v = Split(text);
  if (!v || v->prerelease.size() < 2 || v->prerelease[0] != "alpha") return std::nullopt;
  const std::string& day = v->prerelease[1];
  if (day.size() != 8 || !digitsValue(day)) return std::nullopt;
  auto t = base::Parse("20060102", day);
  if (!t) return std::nullopt;
  return t->UTC();
}

}  // namespace tovanel::appcore
