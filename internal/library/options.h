#pragma once
// The choices a user makes when putting a library line-up on stage, and
// their check against the line-up.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::library {

// How each drum kit reaches the console.
enum class Drums {
  kMics,    // "mics": a mic on each drum
  kStereo,  // "stereo": one stereo channel per kit (an electronic kit or a drum submix)
};

// "mics" or "stereo".
std::string_view DrumsName(Drums d);

// Reads the drums choice of a request: "" and "mics" give kMics, "stereo"
// kStereo, anything else (compared exactly) fails with
// drums should be "mics" or "stereo", not "Stereo".
base::Result<Drums> ParseDrums(std::string_view s);

// Options of one use of a line-up.
struct Options {
  library::Drums Drums = library::Drums::kMics;
  // Supporting members whose part goes on the playback tracks.
  std::vector<std::string> Tracks{};
  // Supporting members left out.
  std::vector<std::string> Out{};
  // The playback rig also sends a click and a cue.
  bool Click = false;
  // A member's name to the alternate who plays instead of them.
  std::map<std::string, std::string> Stand{};
  // How many panel seats are used, in member order; 0 = no choice, all.
  int Panelists = 0;
};

// Whether name is one of the names of a list of the options (Tracks, Out),
// compared exactly.
bool listed(const std::vector<std::string>& names, std::string_view name);

struct Entry;

// Whether opts fit the line-up: the first problem as a sentence for the
// user (names compared exactly), none when they fit. Changes nothing.
base::Error CheckOptions(const Entry& e, const Options& opts);

}  // namespace tovanel::library
