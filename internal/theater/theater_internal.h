#pragma once
// Helpers the theater package's files share.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovanel::band {
struct Source;
}  // namespace tovanel::band

namespace tovanel::theater {

// The text trimmed of white space at both ends, then cut to its first n
// characters (Unicode characters, not bytes).
std::string clip(std::string_view text, size_t n);

// The names joined as JoinAnd does while there are at most three, else
// "4 others".
std::string countOrNames(const std::vector<std::string>& names);

// "area" or "float" for a source that covers part of the stage, else "".
std::string areaKind(const band::Source& s);
// The source plays back sound effects or tracks.
bool isPlayback(const band::Source& s);
// The words that name a member's source on its channel: "Ada", or
// "Ada: Flute" when the source's name says more than the member's.
std::string sourceWords(std::string_view member, std::string_view source);
// The cue sheet's label of a mic kind ("Headset", "Area mic"); "" for a
// kind it does not know.
std::string_view kindLabel(std::string_view kind);

}  // namespace tovanel::theater
