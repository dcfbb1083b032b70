#pragma once
// The sequencer's events as this package's: inside the package (and its
// tests) only, so ALSA's headers stay out of the public one.

#include <alsa/asoundlib.h>

#include <optional>

#include "internal/midi/midi.h"

namespace tovanel::midi {

// A note on or off, a controller or a program; nothing for any other event
// (clock, pitch bend, the sequencer's own notices). Port is left empty.
std::optional<Event> eventOf(const snd_seq_event_t& ev);

}  // namespace tovanel::midi
