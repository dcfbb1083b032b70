#include "internal/policy/glob.h"

#include <optional>

#include "internal/base/text.h"

namespace tovanel::policy {

namespace {

// Calls f(part) for every non-empty part of s between "/".
template <class F>
void ForEachPart(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) f(s.substr(i, j - i));
    i = j + 1;
  }
}

// One character of a class, or an escaped one: "\x" gives x. Fails on the
// end of the pattern, on "-" or "]" where a character must stand, on a
// character that is not UTF-8, and when nothing follows (the class would be
// unclosed).
std::optional<char32_t> ClassChar(std::string_view p, size_t& i) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return std::nullopt;
  if (p[i] == '\\') {
    ++i;
    if (i >= p.size()) return std::nullopt;
  }
  base::Rune r = base::DecodeRune(p.substr(i));
  if (r.r == 0xFFFD && r.len == 1) return std::nullopt;
  i += r.len;
  if (i >= p.size()) return std::nullopt;
  return r.r;
}

bool IsCanonicalInt(std::string_view s, int64_t& v) {
  if (s.empty() || s.size() > 19) return false;
  if (s[0] == '0' && s.size() > 1) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > static_cast<uint64_t>(INT64_MAX)) return false;
  v = static_cast<int64_t>(n);
  return true;
}

}  // namespace

PathParts::PathParts(std::string_view path) {
  ForEachPart(path, [&](std::string_view part) {
    if (heap_.empty() && size_ < kInline) {
      inline_[size_++] = part;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
    heap_.push_back(part);
  });
  if (!heap_.empty()) {
    data_ = heap_.data();
    size_ = heap_.size();
  }
}

base::Result<Glob> ParseGlob(std::string_view text) {
  if (text.empty() || text[0] != '/') {
    return std::unexpected(base::Errorf("path {} must start with /", base::Quote(text)));
  }
  Glob g;
  g.src_ = std::string(text);
  base::Error err;
  ForEachPart(text, [&](std::string_view part) {
    if (err) return;
    Glob::Segment seg;
    if (part == "**") {
      seg.any = true;
      seg.pattern = "**";
      g.segs_.push_back(std::move(seg));
      return;
    }
    if (part.find("**") != std::string_view::npos) {
      err = base::Errorf("path {}: ** must be a whole segment", base::Quote(text));
      return;
    }
    if (size_t dots = part.find(".."); dots != std::string_view::npos) {
      auto lo = base::ParseInt(part.substr(0, dots));
      auto hi = base::ParseInt(part.substr(dots + 2));
      if (!lo || !hi || *lo < 0 || *hi < *lo) {
        err = base::Errorf("path {}: range {} must be N..M with N <= M", base::Quote(text),
                           base::Quote(part));
        return;
      }
      seg.isRange = true;
      seg.lo = *lo;
      seg.hi = *hi;
      seg.pattern = std::string(part);
      g.segs_.push_back(std::move(seg));
      return;
    }
    seg.pattern = std::string(part);
    seg.wildcard = part.find_first_of("*?[\\") != std::string_view::npos;
    if (seg.wildcard) {
      bool ok = true;
      size_t i = 0;
      while (ok && i < part.size()) {
        char c = part[i];
        if (c == '*') {
          ++i;
          if (seg.tokens.empty() || seg.tokens.back().kind != Glob::Token::kStar) {
            seg.tokens.emplace_back(Glob::Token::kStar);
          }
        } else if (c == '?') {
          ++i;
          seg.tokens.emplace_back(Glob::Token::kOne);
        } else if (c == '[') {
          ++i;
          Glob::Token t(Glob::Token::kClass);
          if (i < part.size() && part[i] == '^') {
            t.negated = true;
            ++i;
          }
          for (;;) {
            if (i < part.size() && part[i] == ']' && !t.ranges.empty()) {
              ++i;
              break;
            }
            auto lo = ClassChar(part, i);
            if (!lo) {
              ok = false;
              break;
            }
            char32_t hi = *lo;
            if (part[i] == '-') {
              ++i;
              auto h = ClassChar(part, i);
              if (!h || *h < *lo) {
                ok = false;
                break;
              }
              hi = *h;
            }
            t.ranges.emplace_back(*lo, hi);
          }
          if (ok) seg.tokens.push_back(std::move(t));
        } else {
          if (c == '\\') {
            ++i;
            if (i >= part.size()) {
              ok = false;
              break;
            }
          }
          if (seg.tokens.empty() || seg.tokens.back().kind != Glob::Token::kLiteral) {
            seg.tokens.emplace_back(Glob::Token::kLiteral);
          }
          seg.tokens.back().literal += part[i];
          ++i;
        }
      }
      if (!ok) {
        err = base::Errorf("path {}: bad pattern {}", base::Quote(text), base::Quote(part));
        return;
      }
    }
    g.segs_.push_back(std::move(seg));
  });
  if (err) return std::unexpected(err);
  return g;
}

bool Glob::Match(std::string_view path) const {
  PathParts p(path);
  return MatchParts(p.parts());
}

// "**" is to segments what "*" is to characters, so the usual wildcard walk
// with one back-tracking point serves: on a mismatch the latest "**" takes
// one more part and the walk resumes after it. Linear in practice, never
// exponential however many "**" the glob holds.
bool Glob::MatchParts(std::span<const std::string_view> parts) const {
  const size_t nseg = segs_.size(), npart = parts.size();
  size_t si = 0, pi = 0;
  size_t starSeg = SIZE_MAX, starPart = 0;
  while (pi < npart) {
    if (si < nseg) {
      const Segment& seg = segs_[si];
      if (seg.any) {
        starSeg = si++;
        starPart = pi;
        continue;
      }
      if (MatchSegment(seg, parts[pi])) {
        ++si;
        ++pi;
        continue;
      }
    }
    if (starSeg == SIZE_MAX) return false;
    si = starSeg + 1;
    pi = ++starPart;
  }
  while (si < nseg && segs_[si].any) ++si;
  return si == nseg;
}

bool Glob::MatchSegment(const Segment& seg, std::string_view part) const {
  if (seg.isRange) {
    int64_t v;
    return IsCanonicalInt(part, v) && v >= seg.lo && v <= seg.hi;
  }
  if (seg.wildcard) return MatchTokens(seg.tokens, part);
  return part == seg.pattern;
}

// The same walk within one segment: "*" is the back-tracking point and
// moves on by one byte at a time.
bool Glob::MatchTokens(const std::vector<Token>& toks, std::string_view s) {
  const size_t nt = toks.size();
  size_t ti = 0, si = 0;
  size_t starTok = SIZE_MAX, starPos = 0;
  while (si < s.size()) {
    if (ti < nt) {
      const Token& t = toks[ti];
      switch (t.kind) {
        case Token::kStar:
          starTok = ti++;
          starPos = si;
          continue;
        case Token::kLiteral:
          if (s.substr(si, t.literal.size()) == t.literal) {
            si += t.literal.size();
            ++ti;
            continue;
          }
          break;
        case Token::kOne:
          si += base::DecodeRune(s.substr(si)).len;
          ++ti;
          continue;
        case Token::kClass: {
          base::Rune r = base::DecodeRune(s.substr(si));
          bool in = false;
          for (const auto& [lo, hi] : t.ranges) {
            if (lo <= r.r && r.r <= hi) {
              in = true;
              break;
            }
          }
          if (in != t.negated) {
            si += r.len;
            ++ti;
            continue;
          }
          break;
        }
      }
    }
    if (starTok == SIZE_MAX) return false;
    ti = starTok + 1;
    si = ++starPos;
  }
  while (ti < nt && toks[ti].kind == Token::kStar) ++ti;
  return ti == nt;
}

}  // namespace tovanel::policy
