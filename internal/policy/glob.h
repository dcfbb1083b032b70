#pragma once
// OSC path patterns.
//
// A Glob is compared with a path segment by segment (both are split at "/",
// empty parts dropped). A pattern segment is one of:
//   **        any number of path segments, none included;
//   N..M      a segment holding a decimal integer in its canonical form
//             (no sign, no leading zero) from N to M inclusive;
//   a shell pattern with * (any run), ? (one UTF-8 character), [...] (a
//             class, ^ first negates, a-z ranges) and \ (next character is
//             literal); it matches one whole segment, never across "/";
//   a literal segment, compared byte for byte.
//
//   auto g = policy::ParseGlob("/ch/1..40/mix/*/on");
//   g->Match("/ch/12/mix/3/on")   // true
//   g->Match("/ch/012/mix/3/on")  // false

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::policy {

class Glob;
base::Result<Glob> ParseGlob(std::string_view text);

class Glob {
 public:
  // An empty glob has no segment: it matches only "/" (and the empty path).
  Glob() = default;

  // Whether the path matches. Never fails, changes nothing.
  bool Match(std::string_view path) const;

  // The pattern exactly as written.
  const std::string& String() const { return src_; }

  // Matching against a path already split with PathParts, so one split
  // serves many globs.
  bool MatchParts(std::span<const std::string_view> parts) const;


 private:
  friend base::Result<Glob> ParseGlob(std::string_view text);
  friend class GlobSet;

  // One element of a compiled shell pattern.
  struct Token {
    enum Kind : uint8_t { kLiteral, kOne, kStar, kClass };
    explicit Token(Kind k) : kind(k) {}
    Kind kind;
    bool negated = false;                          // kClass: [^...]
    std::string literal;                           // kLiteral: bytes to equal
    std::vector<std::pair<char32_t, char32_t>> ranges;  // kClass
  };

  struct Segment {
    bool any = false;        // "**"
    std::string pattern;     // literal text or shell pattern as written
    int64_t lo = 0, hi = 0;  // numeric range bounds
    bool isRange = false;
    bool wildcard = false;   // holds * ? [ or backslash
    std::vector<Token> tokens;  // the compiled shell pattern of a wildcard
  };

  static bool MatchSegment(const Segment& seg, std::string_view part);
  // Match for a glob without "**": one walk along the path, no split.
  bool MatchDirect(std::string_view path) const;
  static bool MatchTokens(const std::vector<Token>& toks, std::string_view s);

  std::string src_;
  std::vector<Segment> segs_;
  bool hasAny_ = false;  // a "**" segment
};

// Many globs, each with a tag, merged segment by segment into one automaton,
// so that finding the lowest tag among the globs that match a path costs one
// walk along the path however many globs there are: literal segments are
// looked up, only patterns and ranges are tried one by one.
class GlobSet {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  // Tags are below this.
  static constexpr uint32_t kMaxTag = UINT32_MAX - 2;

  GlobSet();
  // Adds a glob with a tag up to kMaxTag.
  void Add(const Glob& g, uint32_t tag);

  // The lowest tag of the globs that match the path; kNone when none does.
  uint32_t Lowest(std::string_view path) const;

 private:
  struct Edge {
    Glob::Segment seg;  // a shell pattern
    uint32_t to;
    bool any;  // the pattern "*": every part matches
    // What every part the pattern matches has, so most parts are turned
    // away without running the pattern: at least minLen bytes, a first
    // byte in first (a bit per byte value), the literal suffix at its end.
    uint32_t minLen = 0;
    uint64_t first[4] = {~0ULL, ~0ULL, ~0ULL, ~0ULL};
    std::string suffix;
    bool Admits(std::string_view part) const;
  };
  struct RangeEdge {
    int64_t lo, hi;
    uint32_t to;
  };
  // A part of a path as the walk reads it: its bytes, and its first eight
  // bytes packed in a word (zero padded), so that telling a literal from
  // another mostly takes one comparison.
  struct Part {
    const char* data;
    size_t size;
    uint64_t key;
    std::string_view text() const { return {data, size}; }
  };
  struct Literal {
    uint64_t key;  // as Part::key
    uint32_t size;
    uint32_t to;
    std::string text;
  };
  // How the walk leaves a node: the common cases with one way on, or the
  // general one (Branch).
  enum class Shape : uint8_t { kEnd, kLiterals, kStar, kLoopEnd, kLoopLiterals, kRange, kPattern, kGeneral };
  struct Node {
    std::vector<Literal> literals;  // by size, key and bytes
    // Past a few literals, a hash table of their places plus one (0 for
    // none), its size a power of two at least twice their number.
    std::vector<uint32_t> table;
    std::vector<RangeEdge> ranges;
    std::vector<Edge> patterns;  // shell patterns
    uint32_t star = kNone;   // the node a "**" leads to
    bool loops = false;      // entered through "**": it takes any further part
    bool plain = true;       // no ranges and no patterns: literals lead on
    Shape shape = Shape::kEnd;
    // Every pattern's Edge filters at once: the least minLen, the union of
    // the first bytes.
    uint32_t patternMinLen = UINT32_MAX;
    uint64_t patternFirst[4] = {0, 0, 0, 0};
    uint32_t accept = kNone; // the lowest tag of the globs ending here
    uint32_t below = kNone;  // the lowest tag of the globs through here
    // The numbers of parts still to come with which a glob through here
    // may yet match: bit r for r parts, bit 63 for 63 or more.
    uint64_t lens = 0;
  };
  static constexpr uint32_t kGeneral = UINT32_MAX - 1;
  // Whether a glob through node may match with that many parts left.
  static bool Fits(const Node& node, size_t left) { return (node.lens >> (left < 63 ? left : 63)) & 1; }
  static constexpr int kWalkBudget = 256;

  // A path split once for the walk, and the walk's remaining steps.
  class Walker;
  static Edge MakeEdge(const Glob::Segment& seg, uint32_t to);
  // Literals up to this many are scanned, more are hashed.
  static constexpr size_t kScan = 8;
  static void IndexLiterals(Node& node);
  static void Reshape(Node& node);
  static uint32_t FindLiteral(const Node& node, const Part& part);
  uint32_t Walk(Walker& w, uint32_t n, size_t pi, uint32_t best) const;
  bool Branch(Walker& w, uint32_t& n, size_t& pi, uint32_t& best) const;
  // The walk with a list of active nodes, from node start at position i.
  uint32_t LowestFrom(std::string_view path, uint32_t start, size_t i) const;
  // Every glob as added, for the rare walk that outgrows its room.
  uint32_t LowestSlow(std::string_view path) const;

  std::vector<Node> nodes_;
  std::vector<std::pair<Glob, uint32_t>> globs_;
};

// Byte equality, inline for the short texts of OSC paths.
inline bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A path split at "/" with empty parts dropped, as views into the path
// (which must outlive it); no allocation for up to 16 parts.
class PathParts {
 public:
  explicit PathParts(std::string_view path);
  PathParts(const PathParts&) = delete;
  PathParts& operator=(const PathParts&) = delete;
  std::span<const std::string_view> parts() const { return {data_, size_}; }

 private:
  static constexpr size_t kInline = 16;
  // Left uninitialised: only the first size_ entries are ever read.
  union Inline {
    Inline() {}
    std::string_view v[kInline];
  } inline_;
  std::vector<std::string_view> heap_;
  const std::string_view* data_ = inline_.v;
  size_t size_ = 0;
};

}  // namespace tovanel::policy
