#pragma once
// The forms in which the hub hands out change events, and the path under
// which an event is filtered, throttled and reported.

#include <string>
#include <string_view>

#include "internal/osc/osc.h"

namespace tovanel::subs {

// How a subscriber gets its events: Full as the console sent them (a client
// that asked with "/*s"), Compact with the display text and normalised value
// dropped (a client that asked with "/*S").
// A zero Format{} stands for Full wherever a subscriber is added.
enum class Format : char {
  kFull = 's',
  kCompact = 'S',
};

// "compact" for Compact, "full" for everything else.
std::string_view FormatName(Format f) noexcept;

// The path of an event or write: the address with a "$" removed from the
// front of its last segment when at least one more character follows it, so
// "/ch/1/$solo" and "/ch/1/solo" are one parameter. "/ch/1/$", addresses
// whose last segment does not begin with "$" and addresses without "/" stay
// as they are.
std::string NormalizePath(std::string_view address);

// The compact form of an event: a message of exactly three arguments whose
// tags begin "sf" keeps its address and only its third tag and argument
// ("sff" becomes "f", "sfi" becomes "i"); every other message is returned
// unchanged.
osc::Message CompactForm(const osc::Message& m);

// True when CompactForm would change the message.
bool HasCompactForm(const osc::Message& m) noexcept;

}  // namespace tovanel::subs
