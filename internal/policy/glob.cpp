#include "internal/policy/glob.h"

#include <algorithm>
#include <bit>
#include <cstring>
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
          si += static_cast<unsigned char>(s[si]) < 0x80 ? 1 : base::DecodeRune(s.substr(si)).len;
          ++ti;
          continue;
        case Token::kClass: {
          // Most parts are ASCII: a byte below 0x80 is its own character.
          unsigned char b = static_cast<unsigned char>(s[si]);
          base::Rune r = b < 0x80 ? base::Rune{b, 1} : base::DecodeRune(s.substr(si));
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

// The first eight bytes at p as a little-endian word, whatever the
// machine's order, so the key of a part read eight bytes at a time equals
// the key packed byte by byte.
inline uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The first up to eight bytes of s, packed as Load8 reads them, zero padded.
uint64_t PackKey(std::string_view s) {
  uint64_t key = 0;
  for (size_t i = 0; i < s.size() && i < 8; ++i) key |= uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
  return key;
}

bool LiteralLess(uint32_t size, uint64_t key, std::string_view text, uint32_t size2, uint64_t key2,
                 std::string_view text2) {
  if (size != size2) return size < size2;
  if (key != key2) return key < key2;
  return text < text2;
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

}  // namespace

GlobSet::GlobSet() { nodes_.emplace_back(); }

void GlobSet::Add(const Glob& g, uint32_t tag) {
  // From each place in the glob: how many of the segments left take one
  // part each, and whether a "**" there (or the one just taken) lets it
  // take more.
  const size_t m = g.segs_.size();
  std::vector<uint64_t> lens(m + 1);
  size_t fixed = 0;
  bool open = false;
  for (size_t j = m + 1; j-- > 0;) {
    if (j < m) {
      if (g.segs_[j].any) {
        open = true;
      } else {
        ++fixed;
      }
    }
    const bool loops = open || (j > 0 && g.segs_[j - 1].any);
    const size_t k = std::min<size_t>(fixed, 63);
    lens[j] = loops ? ~uint64_t{0} << k : uint64_t{1} << k;
  }
  uint32_t n = 0;
  size_t j = 0;
  for (const Glob::Segment& seg : g.segs_) {
    nodes_[n].below = std::min(nodes_[n].below, tag);
    nodes_[n].lens |= lens[j++];
    uint32_t next = kNone;
    if (seg.any) {
      if (nodes_[n].star == kNone) {
        nodes_[n].star = static_cast<uint32_t>(nodes_.size());
        nodes_.emplace_back().loops = true;
      }
      next = nodes_[n].star;
    } else if (!seg.isRange && !seg.wildcard) {
      auto& lits = nodes_[n].literals;
      const auto size = static_cast<uint32_t>(seg.pattern.size());
      const uint64_t key = PackKey(seg.pattern);
      auto it = std::lower_bound(lits.begin(), lits.end(), seg.pattern, [&](const Literal& l, const std::string& t) {
        return LiteralLess(l.size, l.key, l.text, size, key, t);
      });
      if (it != lits.end() && it->text == seg.pattern) {
        next = it->to;
      } else {
        next = static_cast<uint32_t>(nodes_.size());
        lits.insert(it, Literal{key, size, next, seg.pattern});
        IndexLiterals(nodes_[n]);
        nodes_.emplace_back();
      }
    } else if (seg.isRange) {
      for (const RangeEdge& e : nodes_[n].ranges) {
        if (e.lo == seg.lo && e.hi == seg.hi) next = e.to;
      }
      if (next == kNone) {
        next = static_cast<uint32_t>(nodes_.size());
        nodes_[n].plain = false;
        nodes_[n].ranges.push_back({seg.lo, seg.hi, next});
        nodes_.emplace_back();
      }
    } else {
      for (const Edge& e : nodes_[n].patterns) {
        if (e.seg.pattern == seg.pattern) next = e.to;
      }
      if (next == kNone) {
        next = static_cast<uint32_t>(nodes_.size());
        Node& node = nodes_[n];
        node.plain = false;
        node.patterns.push_back(MakeEdge(seg, next));
        node.patternMinLen = std::min(node.patternMinLen, node.patterns.back().minLen);
        for (int b = 0; b < 4; ++b) node.patternFirst[b] |= node.patterns.back().first[b];
        nodes_.emplace_back();
      }
    }
    Reshape(nodes_[n]);
    n = next;
  }
  nodes_[n].accept = std::min(nodes_[n].accept, tag);
  nodes_[n].below = std::min(nodes_[n].below, tag);
  nodes_[n].lens |= lens[m];
  Reshape(nodes_[n]);
  globs_.emplace_back(g, tag);
}

GlobSet::Edge GlobSet::MakeEdge(const Glob::Segment& seg, uint32_t to) {
  Edge e;
  e.seg = seg;
  e.to = to;
  e.any = seg.tokens.size() == 1 && seg.tokens[0].kind == Glob::Token::kStar;
  for (const Glob::Token& t : seg.tokens) {
    if (t.kind == Glob::Token::kLiteral) e.minLen += static_cast<uint32_t>(t.literal.size());
    if (t.kind == Glob::Token::kOne || t.kind == Glob::Token::kClass) ++e.minLen;  // one character, a byte at least
  }
  if (!seg.tokens.empty() && seg.tokens.back().kind == Glob::Token::kLiteral) e.suffix = seg.tokens.back().literal;
  auto only = [&](auto&& has) {
    for (unsigned b = 0; b < 256; ++b) {
      if (!has(b)) e.first[b / 64] &= ~(1ULL << (b % 64));
    }
  };
  if (!seg.tokens.empty()) {
    const Glob::Token& t = seg.tokens.front();
    if (t.kind == Glob::Token::kLiteral) {
      only([&](unsigned b) { return b == static_cast<unsigned char>(t.literal[0]); });
    } else if (t.kind == Glob::Token::kClass) {
      // Only classes of ASCII characters: a byte from 0x80 up starts a
      // character (or a byte that is none) outside every one of their ranges.
      bool ascii = std::all_of(t.ranges.begin(), t.ranges.end(), [](const auto& r) { return r.second < 0x80; });
      if (ascii) {
        only([&](unsigned b) {
          bool in = false;
          for (const auto& [lo, hi] : t.ranges) in = in || (lo <= b && b <= hi);
          return in != t.negated;
        });
      }
    }
  }
  return e;
}

inline bool GlobSet::Edge::Admits(std::string_view part) const {
  if (part.size() < minLen) return false;
  if (!part.empty()) {
    unsigned char b = static_cast<unsigned char>(part[0]);
    if (!((first[b >> 6] >> (b & 63)) & 1)) return false;
  }
  if (!suffix.empty() && !SameBytes(part.substr(part.size() - suffix.size()), suffix)) return false;
  return any || Glob::MatchTokens(seg.tokens, part);
}

// The path split at "/" (empty parts dropped) for one walk. The path is
// copied into a buffer where a "/" after its end stops every scan without a
// bound check, and eight bytes after it let each part be packed with one
// load. A path that is longer than the buffer or has more parts than there
// is room for is not split (overflow): the caller takes another way.
class GlobSet::Walker {
 public:
  explicit Walker(std::string_view path) {
    const size_t n = path.size();
    if (n > kCopy) {
      overflow = true;
      return;
    }
    if (n >= 8 && n <= 16) {
      // Two overlapping words: no call for the common short address.
      std::memcpy(buf_, path.data(), 8);
      std::memcpy(buf_ + n - 8, path.data() + n - 8, 8);
    } else if (n > 0) {
      std::memcpy(buf_, path.data(), n);
    }
    std::memset(buf_ + n, '/', 8);
    // Locals, not members, in the loop: stores through char pointers would
    // make the compiler reload every member.
    const char* p = buf_;
    const char* const end = buf_ + n;
    Part* out = parts_;
    for (;;) {
      while (*p == '/') ++p;
      if (p >= end) break;
      const char* q = p + 1;
      while (*q != '/') ++q;
      if (out == parts_ + kParts) {
        overflow = true;
        return;
      }
      const auto len = static_cast<size_t>(q - p);
      uint64_t key = Load8(p);
      if (len < 8) key &= (uint64_t{1} << (8 * len)) - 1;
      *out++ = Part{p, len, key};
      p = q;
    }
    count_ = static_cast<size_t>(out - parts_);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  const Part& operator[](size_t i) const { return parts_[i]; }
  size_t count() const { return count_; }
  int budget = kWalkBudget;
  bool overflow = false;

 private:
  static constexpr size_t kParts = 16, kCopy = 120;

  // Left uninitialised: only what was written is read.
  char buf_[kCopy + 8];
  Part parts_[kParts];
  size_t count_ = 0;
};

namespace {

inline size_t LiteralHash(uint64_t key, size_t size, size_t mask) {
  return static_cast<size_t>(((key ^ size) * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

}  // namespace

void GlobSet::IndexLiterals(Node& node) {
  node.table.clear();
  if (node.literals.size() <= kScan) return;
  size_t cap = 16;
  while (cap < 2 * node.literals.size()) cap *= 2;
  node.table.assign(cap, 0);
  for (uint32_t i = 0; i < node.literals.size(); ++i) {
    const Literal& l = node.literals[i];
    size_t h = LiteralHash(l.key, l.size, cap - 1);
    while (node.table[h] != 0) h = (h + 1) & (cap - 1);
    node.table[h] = i + 1;
  }
}

uint32_t GlobSet::FindLiteral(const Node& node, const Part& part) {
  auto same = [&](const Literal& l) {
    return l.key == part.key && l.size == part.size && (part.size <= 8 || SameBytes(l.text, part.text()));
  };
  if (node.table.empty()) {
    for (const Literal& l : node.literals) {
      if (same(l)) return l.to;
    }
    return kNone;
  }
  const size_t mask = node.table.size() - 1;
  for (size_t h = LiteralHash(part.key, part.size, mask);; h = (h + 1) & mask) {
    uint32_t i = node.table[h];
    if (i == 0) return kNone;
    if (same(node.literals[i - 1])) return node.literals[i - 1].to;
  }
}

uint32_t GlobSet::Lowest(std::string_view path) const {
  // Split once: the walk may come back to a part through several branches.
  Walker w(path);
  if (w.overflow) return LowestFrom(path, 0, 0);
  uint32_t best = Walk(w, 0, 0, kNone);
  if (best != kGeneral) return best;
  return LowestFrom(path, 0, 0);
}

// A depth-first walk: one node from part to part, branching where several
// steps are possible (a literal and a pattern, overlapping ranges, a "**"
// that may take no part or more). Branches are walked lowest tag first, and
// one whose globs all have tags at or above the best found so far is not
// entered, so most branches end at their first node. A walk that branches
// too much hands over to the walk with a list of active nodes, which costs
// more per step but never multiplies (kGeneral).
uint32_t GlobSet::Walk(Walker& w, uint32_t n, size_t pi, uint32_t best) const {
  const size_t count = w.count();
  for (;;) {
    const Node& node = nodes_[n];
    if (node.below >= best || !Fits(node, count - pi)) return best;
    if (--w.budget < 0) return kGeneral;
    if (pi == count) {
      // The end of the path: only a "**" may still take nothing.
      best = std::min(best, node.accept);
      if (node.star == kNone) return best;
      n = node.star;
      continue;
    }
    // The common steps, where only one way leads on.
    switch (node.shape) {
      case Shape::kEnd:
        return best;
      case Shape::kLiterals:
        n = FindLiteral(node, w[pi]);
        if (n == kNone) return best;
        ++pi;
        continue;
      case Shape::kStar:
        // Only a "**" leads on, taking nothing yet.
        n = node.star;
        continue;
      case Shape::kLoopEnd:
        // A "**" at the end of its globs takes every part left.
        pi = count;
        continue;
      case Shape::kLoopLiterals:
        // A "**" before literals: every part left may be the way out.
        for (; pi < count; ++pi) {
          if (uint32_t to = FindLiteral(node, w[pi]); to != kNone) {
            best = Walk(w, to, pi + 1, best);
            if (best == kGeneral) return kGeneral;
            if (node.below >= best) return best;
          }
          if (--w.budget < 0) return kGeneral;
        }
        continue;
      case Shape::kRange: {
        const RangeEdge& e = node.ranges.front();
        int64_t v;
        if (!IsCanonicalInt(w[pi].text(), v) || v < e.lo || v > e.hi) return best;
        n = e.to;
        ++pi;
        continue;
      }
      case Shape::kPattern: {
        const Edge& e = node.patterns.front();
        if (!e.Admits(w[pi].text())) return best;
        n = e.to;
        ++pi;
        continue;
      }
      case Shape::kGeneral:
        break;
    }
    // Several ways on: all but one walked there, that one followed here.
    if (!Branch(w, n, pi, best)) return best;
  }
}

void GlobSet::Reshape(Node& node) {
  const size_t edges = node.literals.size() + node.ranges.size() + node.patterns.size();
  if (node.loops) {
    node.shape = node.star != kNone || !node.plain ? Shape::kGeneral
                 : node.literals.empty()           ? Shape::kLoopEnd
                                                   : Shape::kLoopLiterals;
  } else if (node.star != kNone) {
    node.shape = edges == 0 ? Shape::kStar : Shape::kGeneral;
  } else if (edges == 0) {
    node.shape = Shape::kEnd;
  } else if (node.plain) {
    node.shape = Shape::kLiterals;
  } else if (edges == 1) {
    node.shape = node.ranges.empty() ? Shape::kPattern : Shape::kRange;
  } else {
    node.shape = Shape::kGeneral;
  }
}

// The steps from node n at part pi: up to kFan are gathered and ordered,
// any more are walked at once. All are walked but the one left in n and pi
// for the caller to follow; false when none is left (best says why).
[[gnu::noinline]] bool GlobSet::Branch(Walker& w, uint32_t& n, size_t& pi, uint32_t& best) const {
  const Node& node = nodes_[n];
  struct Step {
    uint32_t below;
    uint32_t node;
    size_t pi;
  };
  static constexpr size_t kFan = 8;
  Step steps[kFan];
  size_t k = 0;
  auto add = [&](uint32_t to, size_t at) {
    if (best == kGeneral || !Fits(nodes_[to], w.count() - at)) return;
    if (k < kFan) {
      steps[k++] = Step{nodes_[to].below, to, at};
    } else {
      best = Walk(w, to, at, best);
    }
  };
  const Part part = w[pi];
  if (node.star != kNone) add(node.star, pi);
  if (!node.literals.empty()) {
    if (uint32_t to = FindLiteral(node, part); to != kNone) add(to, pi + 1);
  }
  if (!node.ranges.empty()) {
    int64_t v;
    if (IsCanonicalInt(part.text(), v)) {
      for (const RangeEdge& e : node.ranges) {
        if (v >= e.lo && v <= e.hi) add(e.to, pi + 1);
      }
    }
  }
  if (!node.patterns.empty() && part.size >= node.patternMinLen) {
    const auto b = static_cast<unsigned char>(part.data[0]);
    if ((node.patternFirst[b >> 6] >> (b & 63)) & 1) {
      for (const Edge& e : node.patterns) {
        if (e.Admits(part.text())) add(e.to, pi + 1);
      }
    }
  }
  if (best == kGeneral) return false;
  // Lowest tag first: what it finds may spare the others.
  for (size_t i = 1; i < k; ++i) {
    for (size_t j = i; j > 0 && steps[j].below < steps[j - 1].below; --j) std::swap(steps[j], steps[j - 1]);
  }
  if (node.loops) {
    // A "**" takes this part and stays: that step comes last, followed by
    // the caller.
    for (size_t i = 0; i < k; ++i) {
      best = Walk(w, steps[i].node, steps[i].pi, best);
      if (best == kGeneral) return false;
    }
    ++pi;
    return true;
  }
  if (k == 0) return false;
  for (size_t i = 0; i + 1 < k; ++i) {
    best = Walk(w, steps[i].node, steps[i].pi, best);
    if (best == kGeneral) return false;
  }
  n = steps[k - 1].node;
  pi = steps[k - 1].pi;
  return true;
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
        if (uint32_t to = FindLiteral(node, Part{part.data(), part.size(), PackKey(part)}); to != kNone) {
          enter(*next, to);
        }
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
        if (e.Admits(part)) enter(*next, e.to);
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
