#pragma once
// Slash-separated paths (web paths, names inside bundles), never the file
// system's: the shortest equivalent form, as Go's path.Clean gives it.

#include <string>
#include <string_view>

namespace tovanel::base {

// "." and ".." segments resolved, repeated slashes folded, no trailing
// slash; ".." above a rooted path is dropped, above a relative one kept
// ("../a"); "" becomes ".".
std::string CleanSlashPath(std::string_view p);

}  // namespace tovanel::base
