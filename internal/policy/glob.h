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

  // Matching against a path already split with SplitPath, so one split
  // serves many globs.
  bool MatchParts(std::span<const std::string_view> parts) const;

 private:
  friend base::Result<Glob> ParseGlob(std::string_view text);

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

  bool MatchSegment(const Segment& seg, std::string_view part) const;
  static bool MatchTokens(const std::vector<Token>& toks, std::string_view s);

  std::string src_;
  std::vector<Segment> segs_;
};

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
  std::string_view inline_[kInline];
  std::vector<std::string_view> heap_;
  const std::string_view* data_ = inline_;
  size_t size_ = 0;
};

}  // namespace tovanel::policy
