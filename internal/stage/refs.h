#pragma once
// A band's inputs in the one order every stage feature walks them, and the
// words for a place in a chain of stage boxes.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/band/file.h"

namespace tovanel::stage {

// One source of the band with its owner.
struct SrcRef {
  std::string Who{};    // the musician's name; "Playback"; "Venue mics"
  std::string Role{};   // the musician's role; "playback"; "venue"
  std::string Color{};  // the musician's band colour; empty for playback and venue mics
  // The source inside the band file itself (a change through it changes
  // the file); nullptr for the row of a musician with no sources.
  band::Source* Src = nullptr;
};

// Each musician's sources in file order (one row without a source for a
// musician who has none), then the playback rig's, then the venue's room
// mic, talkback (when it names a source) and MD mic. Valid while the file
// is neither replaced nor gains or loses sources.
std::vector<SrcRef> SourceRefs(band::File& file);

// "first" to "sixth" for 1 to 6, else the number and "th" (7th, 12th, 0th).
std::string PlaceWords(int64_t place);

}  // namespace tovanel::stage
