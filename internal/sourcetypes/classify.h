#pragma once
// The source classifier: a built-in source type from what the band file
// says about a source and about the musician who owns it. What the source
// is comes first (a type chosen for it, its kind, the answer given in Read
// your setup, someone singing into it), then the name's words within that:
// a vocal mic named Kick Vox is a voice, a drum mic named Vocal Tom a tom.
// Only a source whose kind says nothing is typed by its name alone.

#include <string_view>

#include "internal/band/file.h"

namespace tovanel::sourcetypes {

// One of the built-in type ids, "other" as the last resort. musician is
// nullptr for sources that belong to nobody (playback, venue mics).
std::string_view Classify(const band::Musician* musician, const band::Source& source);

// The type a name's words say with nothing else known, for a list of
// names written as a pattern ("vocal*", "HH*"): a word for a voice makes it
// "backing-vocal" whatever else it says, and "HH" is the hi-hat's as often
// as a handheld's, so no word says speech. "other" when no word says.
std::string_view ClassifyWords(std::string_view words);

}  // namespace tovanel::sourcetypes
