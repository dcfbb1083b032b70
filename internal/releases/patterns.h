#pragma once
// Helpers shared by the note reader and the renderer (not part of the
// package's API), and the escaping the guides' renderer shares with them.
// Brings re2.h: only .cpp files of this package and of internal/guides
// include it.

#include <re2/re2.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tovanel::releases::detail {

// Options for every pattern of the package: byte semantics, no logging.
re2::RE2::Options ByteOptions();

// base::EscapeHTML's five replacements undone, in one pass.
std::string Unescape(std::string_view s);

// Every leftmost-first match of re in text replaced by fn of its groups
// (group 0 is the match); ^ and $ see the whole text.
std::string ReplaceEach(std::string_view text, const re2::RE2& re,
                        const std::function<std::string(std::span<const re2::StringPiece>)>& fn);

// Group i of a match, empty when it took no part.
std::string_view Group(std::span<const re2::StringPiece> m, size_t i);

}  // namespace tovanel::releases::detail
