#pragma once
// The source classifier: a built-in source type guessed from what the band
// file says about a source (its name, kind, stand and buses) and about the
// musician who owns it (role and singing).

#include <string_view>

#include "internal/band/file.h"

namespace tovanel::sourcetypes {

// One of the built-in type ids, "other" as the last resort. musician is
// nullptr for sources that belong to nobody (playback, venue mics).
std::string_view Classify(const band::Musician* musician, const band::Source& source);

}  // namespace tovanel::sourcetypes
