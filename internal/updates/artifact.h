#pragma once
// The artifact message: what an artifact signature in the update feed
// covers. The engine, the app's update installer and the tool that signs
// releases build it the same way, so this header carries nothing but the
// shared pieces and includes nothing heavy.
//
//   kArtifactContext                 "tovanel-artifact-v01\n"
//   version, as Clean gives it       "0.5.0\n"  (no pre-release tag)
//   SHA-256, trimmed, lower case     "9f86d0...0a08\n"
//
// Changing the context line invalidates every signature made so far.

#include <string_view>

namespace tovanel::updates {

// 20 printable ASCII characters and a line feed.
inline constexpr std::string_view kArtifactContext = "tovanel-artifact-v01\n";
static_assert(kArtifactContext.size() == 21 && kArtifactContext.back() == '\n');

}  // namespace tovanel::updates
