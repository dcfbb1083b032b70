#pragma once
// The source classifier: a built-in source type from what the band file
// says about a source and about the musician who owns it. What the source
// is comes first (a type chosen for it, its kind, the answer given in Read
// your setup, someone singing into it), then the name's words within that:
// a vocal mic named Kick Vox is a voice, a drum mic named Vocal Tom a tom.
// Only a source whose kind says nothing is typed by its name alone.

#include <span>
#include <string>
#include <string_view>

#include "internal/band/file.h"

namespace tovanel::sourcetypes {

// One of the built-in type ids, "other" as the last resort. musician is
// nullptr for sources that belong to nobody (playback, venue mics).
std::string_view Classify(const band::Musician* musician, const band::Source& source);

// The kinds a person picks for a source, in the order they are offered.
inline constexpr std::string_view kOfferedKinds[] = {"vocal-mic", "instrument-mic", "di",       "e-drum",
                                                    "keyboard",  "modeler",        "playback", "room-mic"};
inline constexpr std::span<const std::string_view> OfferedKinds() { return kOfferedKinds; }

// Whether the classifier knows what a source of this kind is: no kind, the
// offered kinds, the others band files use (drum-mic, kick-mic, amp,
// talkback...) and any kind that names a drum (tom, snare-mic, overhead).
// A kind nobody knows says nothing, so the source is typed by its name as
// one of no kind is; UnknownKindWords says so to the person.
bool KnownKind(std::string_view kind);
// "" for a known kind; else what is wrong and what to do: `kind "xyz"
// isn't one Tovanel knows: pick one of vocal-mic, …, or none to type it by
// its name`.
std::string UnknownKindWords(std::string_view kind);

// The type a name's words say with nothing else known, for a list of
// names written as a pattern ("vocal*", "HH*"): a word for a voice makes it
// "backing-vocal" whatever else it says, and "HH" is the hi-hat's as often
// as a handheld's, so no word says speech. "other" when no word says.
std::string_view ClassifyWords(std::string_view words);

}  // namespace tovanel::sourcetypes
