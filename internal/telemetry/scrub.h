#pragma once
// The one cleaner of free text that leaves the engine in an error report or
// a problem report: personal data and secrets become short labels.
//
//   telemetry::Scrub("mail ana@example.org from 192.168.1.20", {"Lead Vox"})
//     -> "mail <email> from <ip>"
//
// Paths are shortened first (TrimPaths) so reports never carry the name of a
// user's home folder. While the rules run, every replaced piece is a
// placeholder (NUL, the label's number, NUL): it holds no letter and no run
// of three digits, so no later rule and no learned name can match inside it,
// and the input's own NULs are removed first so it cannot forge one.
//
// Pure functions: any thread, any number at once.

#include <string>
#include <string_view>
#include <vector>

namespace tovanel::telemetry {

// text scrubbed; names are the learned names (console, channels, people).
std::string Scrub(std::string_view text, const std::vector<std::string>& names);

// text with source-tree paths cut to the tree, the build's own source folder
// and the compiler's library folder removed, and home folders shown as "~".
std::string TrimPaths(std::string_view text);

namespace detail {
// The names worth searching for, longest (in bytes) first.
std::vector<std::string> UsableNames(const std::vector<std::string>& names);
// text with every whole-word occurrence of a usable name (any case) made a
// name placeholder.
std::string ScrubNames(std::string_view text, const std::vector<std::string>& usable);
// A Unicode letter or decimal digit.
bool WordRune(char32_t r);
}  // namespace detail

}  // namespace tovanel::telemetry
