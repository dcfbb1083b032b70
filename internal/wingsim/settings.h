#pragma once
// What the parts of the simulator share: its settings, read by every part at
// the moment it needs them, and the record of one OSC datagram to send.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/osc/osc.h"

namespace tovanel::wingsim {

// The identity of a console built from a snapshot that has none.
inline constexpr std::string_view kDefaultIdentity = "WING,127.0.0.1,Virtual WING,wing-rack,VIRTUAL,3.1-0";

// Set these, if at all, before any listener starts.
struct Settings {
  std::string Identity;                                   // answered to "/?" and "WING?"
  std::function<void(std::span<const uint8_t>)> MIDIOut;  // simulated MIDI output
  std::shared_ptr<base::Logger> Log;                      // nullptr: logs nowhere
  base::Clock* Clock = nullptr;                           // nullptr: the system clock

  base::MonoTime Now() const { return base::ClockOr(Clock).Mono(); }
};

// One datagram to send: an OSC message and the UDP address it goes to.
struct Outgoing {
  osc::Message Msg;
  base::Endpoint To;
};

}  // namespace tovanel::wingsim
