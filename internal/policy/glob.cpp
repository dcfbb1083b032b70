#include "internal/policy/glob.h"

#include <algorithm>
#include <new>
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
  // A plain byte loop: OSC addresses are short, and this runs for every
  // message decided.
  const char* p = path.data();
  const size_t n = path.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && p[i] == '/') ++i;
    size_t j = i;
    while (j < n && p[j] != '/') ++j;
    if (j > i) {
      std::string_view part(p + i, j - i);
      if (size_ < kInline) {
        new (&inline_.v[size_]) std::string_view(part);
        ++size_;
      } else {
        if (heap_.empty()) heap_.assign(inline_.v, inline_.v + size_);
        heap_.push_back(part);
      }
    }
    i = j;
  }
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
      g.hasAny_ = true;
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
  if (!hasAny_) return MatchDirect(path);
  PathParts p(path);
  return MatchParts(p.parts());
}

bool Glob::MatchDirect(std::string_view path) const {
  const char* p = path.data();
  const size_t n = path.size();
  size_t i = 0;
  for (const Segment& seg : segs_) {
    while (i < n && p[i] == '/') ++i;
    if (i == n) return false;
    size_t j = i;
    while (j < n && p[j] != '/') ++j;
    if (!MatchSegment(seg, std::string_view(p + i, j - i))) return false;
    i = j;
  }
  while (i < n && p[i] == '/') ++i;
  return i == n;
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

bool Glob::MatchSegment(const Segment& seg, std::string_view part) {
  if (seg.isRange) {
    int64_t v;
    return IsCanonicalInt(part, v) && v >= seg.lo && v <= seg.hi;
  }
  if (seg.wildcard) return MatchTokens(seg.tokens, part);
  return SameBytes(part, seg.pattern);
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
          if (SameBytes(s.substr(si, t.literal.size()), t.literal)) {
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

namespace {

// The order of literal children: by length, then by bytes, so most
// comparisons end at the length.
bool KeyLess(const std::pair<std::string, uint32_t>& e, std::string_view k) {
  if (e.first.size() != k.size()) return e.first.size() < k.size();
  for (size_t i = 0; i < k.size(); ++i) {
    if (e.first[i] != k[i]) return static_cast<unsigned char>(e.first[i]) < static_cast<unsigned char>(k[i]);
  }
  return false;
}

// A short list of node numbers without repeats. Its room is fixed: a walk
// that would need more active nodes at once (a great many "**") reports it,
// and the caller takes the slow way.
class NodeList {
 public:
  static constexpr size_t kRoom = 64;
  void Clear() { size_ = 0; }
  bool Add(uint32_t n) {
    for (size_t i = 0; i < size_; ++i) {
      if (data_[i] == n) return true;
    }
    if (size_ == kRoom) return false;
    data_[size_++] = n;
    return true;
  }
  std::span<const uint32_t> items() const { return {data_, size_}; }
  bool Empty() const { return size_ == 0; }

 private:
  uint32_t data_[kRoom];
  size_t size_ = 0;
};

// The child of a literal segment, or kNone.
uint32_t FindLiteral(const std::vector<std::pair<std::string, uint32_t>>& lits, std::string_view part) {
  if (lits.size() <= 8) {
    for (const auto& [text, to] : lits) {
      if (SameBytes(text, part)) return to;
    }
    return GlobSet::kNone;
  }
  auto it = std::lower_bound(lits.begin(), lits.end(), part, KeyLess);
  if (it != lits.end() && SameBytes(it->first, part)) return it->second;
  return GlobSet::kNone;
}

}  // namespace

GlobSet::GlobSet() { nodes_.emplace_back(); }

void GlobSet::Add(const Glob& g, uint32_t tag) {
  uint32_t n = 0;
  for (const Glob::Segment& seg : g.segs_) {
    nodes_[n].below = std::min(nodes_[n].below, tag);
    uint32_t next = kNone;
    if (seg.any) {
      if (nodes_[n].star == kNone) {
        nodes_[n].star = static_cast<uint32_t>(nodes_.size());
        nodes_.emplace_back().loops = true;
      }
      next = nodes_[n].star;
    } else if (!seg.isRange && !seg.wildcard) {
      auto& lits = nodes_[n].literals;
      auto it = std::lower_bound(lits.begin(), lits.end(), std::string_view(seg.pattern), KeyLess);
      if (it != lits.end() && it->first == seg.pattern) {
        next = it->second;
      } else {
        next = static_cast<uint32_t>(nodes_.size());
        lits.insert(it, {seg.pattern, next});
        nodes_.emplace_back();
      }
    } else if (seg.isRange) {
      for (const RangeEdge& e : nodes_[n].ranges) {
        if (e.lo == seg.lo && e.hi == seg.hi) next = e.to;
      }
      if (next == kNone) {
        next = static_cast<uint32_t>(nodes_.size());
        nodes_[n].ranges.push_back({seg.lo, seg.hi, next});
        nodes_.emplace_back();
      }
    } else {
      for (const Edge& e : nodes_[n].patterns) {
        if (e.seg.pattern == seg.pattern) next = e.to;
      }
      if (next == kNone) {
        next = static_cast<uint32_t>(nodes_.size());
        bool any = seg.wildcard && seg.tokens.size() == 1 && seg.tokens[0].kind == Glob::Token::kStar;
        nodes_[n].patterns.push_back({seg, next, any});
        nodes_.emplace_back();
      }
    }
    n = next;
  }
  nodes_[n].accept = std::min(nodes_[n].accept, tag);
  nodes_[n].below = std::min(nodes_[n].below, tag);
  globs_.emplace_back(g, tag);
}

namespace {

// The next part of a path from position i (empty parts skipped); false at
// the end.
inline bool NextPart(std::string_view path, size_t& i, std::string_view& part) {
  const char* p = path.data();
  const size_t len = path.size();
  while (i < len && p[i] == '/') ++i;
  if (i == len) return false;
  size_t j = i;
  while (j < len && p[j] != '/') ++j;
  part = std::string_view(p + i, j - i);
  i = j;
  return true;
}

}  // namespace

uint32_t GlobSet::Lowest(std::string_view path) const {
  int budget = kWalkBudget;
  uint32_t best = Walk(path, 0, 0, kNone, budget);
  if (best != kGeneral) return best;
  return LowestFrom(path, 0, 0);
}

// A depth-first walk: one node from part to part, branching where several
// edges match a part (a literal and a pattern, overlapping ranges) and, at a
// "**", trying every number of parts it may take. A branch whose globs all
// have tags at or above the best found so far is not entered. A walk that
// branches too much hands over to the walk with a list of active nodes,
// which costs more per step but never multiplies (kGeneral).
uint32_t GlobSet::Walk(std::string_view path, uint32_t n, size_t i, uint32_t best, int& budget) const {
  for (;;) {
    const Node& node = nodes_[n];
    if (--budget < 0) return kGeneral;
    if (node.below >= best) return best;
    if (node.star != kNone) {
      best = Walk(path, node.star, i, best, budget);
      if (best == kGeneral) return kGeneral;
    }
    std::string_view part;
    if (node.loops) {
      // Take any number of parts here, then leave through a child.
      for (;;) {
        if (!NextPart(path, i, part)) return std::min(best, node.accept);
        if (--budget < 0) return kGeneral;
        best = Children(path, node, part, i, kNone, best, budget).second;
        if (best == kGeneral) return kGeneral;
      }
    }
    if (!NextPart(path, i, part)) return std::min(best, node.accept);
    auto [only, b] = Children(path, node, part, i, kNone, best, budget);
    best = b;
    if (best == kGeneral) return kGeneral;
    if (only == kNone) return best;
    n = only;
  }
}

// Walks every child of node whose edge matches part except one, which it
// hands back (kNone when no edge matches) for the caller to follow without
// recursion. With keep kNone... every matching child but the last is walked.
std::pair<uint32_t, uint32_t> GlobSet::Children(std::string_view path, const Node& node, std::string_view part,
                                                size_t i, uint32_t only, uint32_t best, int& budget) const {
  auto take = [&](uint32_t to) {
    if (only != kNone) best = Walk(path, only, i, best, budget);
    only = to;
    return best != kGeneral;
  };
  if (!node.literals.empty()) {
    if (uint32_t to = FindLiteral(node.literals, part); to != kNone && !take(to)) return {kNone, kGeneral};
  }
  if (!node.ranges.empty()) {
    int64_t v;
    if (IsCanonicalInt(part, v)) {
      for (const RangeEdge& e : node.ranges) {
        if (v >= e.lo && v <= e.hi && !take(e.to)) return {kNone, kGeneral};
      }
    }
  }
  for (const Edge& e : node.patterns) {
    if ((e.any || Glob::MatchTokens(e.seg.tokens, part)) && !take(e.to)) return {kNone, kGeneral};
  }
  if (node.loops && only != kNone) {
    // A loop node goes on taking parts: its children are all walked here.
    best = Walk(path, only, i, best, budget);
    only = kNone;
  }
  return {only, best};
}

uint32_t GlobSet::LowestFrom(std::string_view path, uint32_t start, size_t i) const {
  // The nodes active at the current position, with those that a "**" makes
  // active without taking a part.
  bool full = false;
  auto enter = [&](NodeList& list, uint32_t n) {
    while (n != kNone) {
      full = !list.Add(n) || full;
      n = nodes_[n].star;
    }
  };
  NodeList lists[2];
  NodeList* active = &lists[0];
  enter(*active, start);
  std::string_view part;
  for (int step = 1; NextPart(path, i, part); ++step) {
    NodeList* next = &lists[step & 1];
    next->Clear();
    bool parsed = false, isInt = false;  // the part read as a number once
    int64_t value = 0;
    for (uint32_t n : active->items()) {
      const Node& node = nodes_[n];
      if (node.loops) enter(*next, n);
      if (!node.literals.empty()) {
        if (uint32_t to = FindLiteral(node.literals, part); to != kNone) enter(*next, to);
      }
      if (!node.ranges.empty()) {
        if (!parsed) {
          parsed = true;
          isInt = IsCanonicalInt(part, value);
        }
        if (isInt) {
          for (const RangeEdge& e : node.ranges) {
            if (value >= e.lo && value <= e.hi) enter(*next, e.to);
          }
        }
      }
      for (const Edge& e : node.patterns) {
        if (e.any || Glob::MatchTokens(e.seg.tokens, part)) enter(*next, e.to);
      }
    }
    if (full) return LowestSlow(path);
    if (next->Empty()) return kNone;
    active = next;
  }
  if (full) return LowestSlow(path);
  uint32_t best = kNone;
  for (uint32_t n : active->items()) best = std::min(best, nodes_[n].accept);
  return best;
}

uint32_t GlobSet::LowestSlow(std::string_view path) const {
  PathParts parts(path);
  uint32_t best = kNone;
  for (const auto& [g, tag] : globs_) {
    if (tag < best && g.MatchParts(parts.parts())) best = tag;
  }
  return best;
}

}  // namespace tovanel::policy
