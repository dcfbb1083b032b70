#pragma once
// What the live sound's files share: the words of source names, the
// joining of lists for sentences, the strip of a path and the people of a
// run sheet.

#include <string>
#include <string_view>
#include <vector>

#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/sound.h"

namespace tovanel::eventplan {

// The last part of a source name: after the last "." (BRIDE.LAV gives LAV),
// else its last word (Officiant HH2 gives HH2), else the whole name.
std::string suffix(std::string_view name);
// The mic word of a speech source's name: "lav", "lectern mic", "table
// mic", "headset", "handheld" or "mic".
std::string micWord(std::string_view name);
// The words of the name, the last one (the mic) and the person's own left
// out: BRIDE LAV of the person Couple gives BRIDE.
std::string descriptor(std::string_view name, std::string_view who);
// What tells a person's music inputs apart: KEYS SYNTH L of Keys gives
// synth L, KEYS gives keys.
std::string partWords(std::string_view name, std::string_view who);

// A list for a sentence: "A", "A and B", "A, B and C"; "" for none.
std::string joinAnd(const std::vector<std::string>& items);
// The strip of a parameter path: /ch/5/main/1/lvl gives /ch/5; a path of
// fewer than three pieces as it is.
std::string stripPath(std::string_view path);
// The inputs' mics for a sentence: the officiant's lav and the reader's
// handheld.
std::string micList(const std::vector<Input>& inputs);

// A mic's mute switch: 1 muted, 0 open.
inline std::string mutePath(const Input& in) { return in.Path + "/mute"; }

// The names of a text split at ",", trimmed, empty ones dropped.
std::vector<std::string> splitNames(std::string_view names);
// How a run sheet names a person or role word: "Sam Lee (host)" when the
// event's role Host is filled in, "Officiant" when that role has no name,
// else the name as it came.
std::string person(std::string_view name, const Event& event);

}  // namespace tovanel::eventplan
