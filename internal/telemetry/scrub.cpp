/*
 * Rewrites text for a report, replacing what looks like personal or secret data with labels such
 * as "<email>". Scrub runs the passes in a fixed order: clean the bytes, decode escapes, shorten
 * paths, apply the pattern rules, replace the given names, then write the labels. Between the
 * passes a replaced piece is a number between two NULs, which later patterns and names do not
 * match. The compiled patterns are shared by all calls, built on first use and only read
 * afterwards.
 */
#include "internal/telemetry/scrub.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include "internal/base/text.h"

namespace tovanel::telemetry {
namespace {

enum Label : int {
  kEmail = 0,
  kRedacted = 1,
  kKey = 2,
  kID = 3,
  kMAC = 4,
  kIP = 5,
  kHost = 6,
  kToken = 7,
  kPhone = 8,
  kName = 9,
  kQuery = 10,
};

// Indexed by the values of enum Label, so both lists must keep the same order and length.
constexpr std::array<std::string_view, 11> kLabels = {
    "<email>", "<redacted>", "<key>", "<id>", "<mac>", "<ip>", "<host>", "<token>", "<phone>", "<name>", "?<query>",
};

std::string Placeholder(int label) {
  std::string p(1, '\0');
  p += std::to_string(label);
  p.push_back('\0');
  return p;
}

struct Rule {
  std::unique_ptr<RE2> re;
  std::string rewrite;
};

RE2::Options Opts() {
  RE2::Options o;
  // With logging off, a pattern that does not compile gives no message and simply matches nothing,
  // so test each new rule.
  o.set_log_errors(false);
  return o;
}

Rule MakeRule(std::string_view pattern, std::string rewrite) {
  Rule r{std::make_unique<RE2>(pattern, Opts()), std::move(rewrite)};
  return r;
}

// The rules in the order they run; each one's matches are out of reach of
// the ones after it.
const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> v;
    // Runs first so that a query goes as a whole, whatever it holds. The pattern eats the question
    // mark, which is why the label brings its own.
    v.push_back(MakeRule(R"re((https?://[^\s?#"']+)\?[^\s#"']*)re", "\\1" + Placeholder(kQuery)));
    v.push_back(MakeRule(R"re([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})re", Placeholder(kEmail)));
    // Must come before the next rule: in "auth: Bearer abc" that one would take only the word
    // Bearer as the value and leave abc standing.
    v.push_back(MakeRule(R"re((?i)\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]+)re", "\\1 " + Placeholder(kRedacted)));
    // The word and its separator stay, so password = "a b" becomes password = <redacted>. The
    // quoted forms are tried first, since the bare form stops at a space.
    v.push_back(MakeRule(
        R"re((?i)\b(token|key|secret|password|passwd|pass|auth|session|cookie|code|pin|dsn)(\s*[=:]\s*)("[^"]*"|'[^']*'|[^\s,;&)]+))re",
        "\\1\\2" + Placeholder(kRedacted)));
    v.push_back(MakeRule(R"re(\btov_[A-Za-z0-9_-]{4,})re", Placeholder(kKey)));
    // Must precede the long-token rule below, which would also match these 36 characters and label
    // them "<token>".
    v.push_back(MakeRule(R"re((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)re", Placeholder(kID)));
    // Must precede the IPv6 rule, which also matches six pairs joined by colons.
    v.push_back(MakeRule(R"re((?i)\b(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2}\b)re", Placeholder(kMAC)));
    v.push_back(MakeRule(R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re", Placeholder(kIP)));
    // At least three colons are required, so a clock time such as 12:30:45 stays.
    v.push_back(MakeRule(R"re((?i)\[?\b(?:[0-9a-f]{0,4}:){3,7}[0-9a-f]{1,4}\b\]?)re", Placeholder(kIP)));
    v.push_back(MakeRule(R"re((?i)\b[a-z0-9][a-z0-9-]*\.(?:local|lan|home|internal)\b)re", Placeholder(kHost)));
    v.push_back(MakeRule(R"re(\b[A-Za-z0-9_+/=-]{32,}\b)re", Placeholder(kToken)));
    v.push_back(MakeRule(R"re((?:\+\d{1,3}[\s.-]?)?\(?\b\d{3}\)?[\s.-]?\d{3}[\s.-]?\d{4}\b)re", Placeholder(kPhone)));
    return v;
  }();
  return rules;
}

#ifndef TOVANEL_SOURCE_DIR
#define TOVANEL_SOURCE_DIR ""
#endif

struct PathRules {
  // An absolute path through a checkout or work tree, cut at its top folder.
  RE2 tree{R"re((?:[A-Za-z]:)?(?:[/\\][^\s/\\:()"']+)*?[/\\](?:halvard|hv-[\w.-]+|tovanel)[/\\]((?:internal|cmd|mac|scripts)[/\\]))re",
           Opts()};
  // The folder this build was compiled in, wherever it stands.
  std::string source = std::string(TOVANEL_SOURCE_DIR).empty() ? "" : std::string(TOVANEL_SOURCE_DIR) + "/";
  // The compiler's own library headers (/usr/include/c++/12/bits/...).
  RE2 toolchain{R"re((?:/[^\s/\\:()"']+)*?/include/c\+\+/(?:\d+(?:\.\d+)*/)?)re", Opts()};
  // Takes the prefix and one folder name, the user's, so /home/ann/x becomes ~/x.
  RE2 home{R"re((?:/Users/|/home/|[A-Za-z]:\\Users\\|[A-Za-z]:/Users/)[^\s/\\:()"']+)re", Opts()};
};

const PathRules& Paths() {
  static const PathRules p;
  return p;
}

// Every run of bytes that is not UTF-8 becomes one "?"; NULs go.
std::string Sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_bad = false;
  size_t i = 0;
  while (i < s.size()) {
    base::Rune r = base::DecodeRune(s.substr(i));
    bool bad = r.r == U'\uFFFD' && r.len == 1;  // U+FFFD itself takes three bytes
    if (bad) {
      if (!in_bad) out.push_back('?');
      in_bad = true;
    } else {
      in_bad = false;
      // NUL is reserved for the placeholder markers, so none from the input may get through.
      if (r.r != 0) out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

// "%2F", "%5C" and "%3A" (any case) decoded; nothing else.
std::string DecodeEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      // Setting bit 0x20 lower-cases the second digit, so %2F and %2f are treated alike. Decoding
      // is a single pass: %252F stays as it is.
      char a = s[i + 1], b = static_cast<char>(s[i + 2] | 0x20);
      char c = 0;
      if (a == '2' && b == 'f') c = '/';
      if (a == '5' && b == 'c') c = '\\';
      if (a == '3' && b == 'a') c = ':';
      if (c != 0) {
        out.push_back(c);
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Placeholders become their labels; an unknown number gives nothing.
std::string Label(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\0') {
      size_t j = i + 1;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      if (j > i + 1 && j < s.size() && s[j] == '\0') {
        std::string_view num = s.substr(i + 1, j - i - 1);
        // The length check also keeps std::stoi from throwing on a long run of digits.
        if (num.size() <= 2) {
          int n = std::stoi(std::string(num));
          if (n >= 0 && n < static_cast<int>(kLabels.size())) out += kLabels[n];
        }
        i = j + 1;
        continue;
      }
      // The text's own NULs went in Sanitize, so this one is what a rule
      // left of a marker it cut through: it goes too.
      ++i;
      continue;
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

// Going up and then down joins letters that have two lower-case forms: both Greek small sigmas end
// as the same one. One character always gives one character, so folded and raw text share their
// indexes.
char32_t Fold(char32_t c) {
  auto u = utf8proc_toupper(static_cast<utf8proc_int32_t>(c));
  return static_cast<char32_t>(utf8proc_tolower(u));
}

bool IsLetter(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// The three lists run in parallel. Since at has one entry more, the character range [a, b) is the
// bytes from at[a] to at[b], even when b is the end of the text.
struct Decoded {
  std::vector<char32_t> folded;
  std::vector<char32_t> raw;
  std::vector<size_t> at;  // byte offset of each character, then the end
};

Decoded DecodeAll(std::string_view s) {
  Decoded d;
  d.folded.reserve(s.size());
  d.raw.reserve(s.size());
  d.at.reserve(s.size() + 1);
  size_t i = 0;
  while (i < s.size()) {
    base::Rune r = base::DecodeRune(s.substr(i));
    d.at.push_back(i);
    d.raw.push_back(r.r);
    d.folded.push_back(Fold(r.r));
    i += r.len;
  }
  d.at.push_back(s.size());
  return d;
}

}  // namespace

namespace detail {

// Underscores and hyphens are not word characters, so a name is still found in "ann_laptop".
// Splitting names and testing the edges of a match both rely on this.
bool WordRune(char32_t r) {
  return IsLetter(r) || utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

// Gives the whole entry if it has two characters or more, then its words of three or more, each
// needing a letter and kept once regardless of case. "Ann Lee-Bo" yields itself, "Ann" and "Lee";
// "Bo" is too short.
std::vector<std::string> UsableNames(const std::vector<std::string>& names) {
  std::set<std::string> taken;
  std::vector<std::string> out;
  auto has_letter = [](std::string_view s) {
    for (size_t i = 0; i < s.size();) {
      base::Rune r = base::DecodeRune(s.substr(i));
      if (IsLetter(r.r)) return true;
      i += r.len;
    }
    return false;
  };
  auto count = [](std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) i += base::DecodeRune(s.substr(i)).len;
    return n;
  };
  for (const auto& entry : names) {
    std::string_view e = base::TrimSpaceUnicode(entry);
    if (count(e) < 2 || !has_letter(e)) continue;
    if (taken.insert(base::ToLowerUnicode(e)).second) out.emplace_back(e);
    size_t i = 0, start = 0;
    auto word = [&](size_t end) {
      std::string_view w = e.substr(start, end - start);
      if (count(w) >= 3 && w != e && has_letter(w) && taken.insert(base::ToLowerUnicode(w)).second) {
        out.emplace_back(w);
      }
    };
    while (i < e.size()) {
      base::Rune r = base::DecodeRune(e.substr(i));
      if (!WordRune(r.r)) {
        if (i > start) word(i);
        start = i + r.len;
      }
      i += r.len;
    }
    if (e.size() > start) word(e.size());
  }
  // Longest first, so a full name becomes one label; were "Ann" replaced first, "Ann Lee" would no
  // longer be found.
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

std::string ScrubNames(std::string_view text, const std::vector<std::string>& usable) {
  std::string cur(text);
  const std::string ph = Placeholder(kName);
  Decoded t = DecodeAll(cur);
  for (const auto& name : usable) {
    Decoded n = DecodeAll(name);
    size_t m = n.folded.size();
    if (m == 0) continue;
    size_t len = t.folded.size();
    std::vector<std::pair<size_t, size_t>> hits;  // character ranges
    size_t i = 0;
    while (m <= len && i + m <= len) {
      if (t.folded[i] != n.folded[0] || !std::equal(n.folded.begin(), n.folded.end(), t.folded.begin() + i)) {
        ++i;
        continue;
      }
      size_t end = i + m;
      // A match counts only as a whole word: "Ann" is left alone in "Joanne" but found in "Ann's".
      // An edge of the name that is not itself a letter or digit is not tested.
      bool inside_left = i > 0 && WordRune(t.raw[i]) && WordRune(t.raw[i - 1]);
      bool inside_right = end < len && WordRune(t.raw[end - 1]) && WordRune(t.raw[end]);
      if (!inside_left && !inside_right) hits.emplace_back(i, end);
      // Moving past the match keeps the ranges ascending and apart, as the rebuild below needs.
      i = end;
    }
    if (hits.empty()) continue;
    std::string next;
    next.reserve(cur.size());
    size_t from = 0;
    for (auto [a, b] : hits) {
      next.append(cur, from, t.at[a] - from);
      next += ph;
      from = t.at[b];
    }
    next.append(cur, from, std::string::npos);
    cur = std::move(next);
    // The replacement shifted the text, so the offsets must be taken anew before the next name.
    t = DecodeAll(cur);
  }
  return cur;
}

}  // namespace detail

std::string TrimPaths(std::string_view text) {
  const PathRules& p = Paths();
  std::string s(text);
  // Must run before the home rule: /home/ann/tovanel/internal/a.cpp becomes internal/a.cpp here,
  // but with the home folder cut first it would end as ~internal/a.cpp.
  RE2::GlobalReplace(&s, p.tree, "\\1");
  // An empty prefix would be found again at the same place forever.
  if (!p.source.empty()) {
    for (size_t at = s.find(p.source); at != std::string::npos; at = s.find(p.source, at)) s.erase(at, p.source.size());
  }
  RE2::GlobalReplace(&s, p.toolchain, "$CXXROOT/");
  RE2::GlobalReplace(&s, p.home, "~");
  return s;
}

std::string Scrub(std::string_view text, const std::vector<std::string>& names) {
  if (text.empty()) return {};
  std::string s = Sanitize(text);
  s = DecodeEscapes(s);
  // Paths go before the rules because a slash counts as a token character:
  // home/ann/tovanel/internal/telemetry/scrub has 41 and would become "<token>", while the trimmed
  // internal/telemetry/scrub has 24 and stays.
  s = TrimPaths(s);
  for (const auto& r : Rules()) RE2::GlobalReplace(&s, *r.re, r.rewrite);
  // Names come after the rules, since a name replaced inside an e-mail address would keep the
  // e-mail pattern from matching the rest.
  if (!names.empty()) s = detail::ScrubNames(s, detail::UsableNames(names));
  return Label(s);
}

}  // namespace tovanel::telemetry
