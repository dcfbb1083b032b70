// User controls, effects templates and MIDI: the parts of the console that
// people press and turn rather than set. This build simulates none of them:
// no effects templates are added, no leaf is a user-control slot, a press is
// refused and MIDI input is taken and ignored.

#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

namespace {
const base::Error& errNoUserControls() {
  static const base::Error e = base::NewError("user controls aren't simulated in this build");
  return e;
}
}  // namespace

void Sim::learnEffects() {}

bool Sim::isUserSlot(const std::string& /*node*/) const { return false; }

void Sim::remodelSlot(const std::string& /*slot*/, const std::string& /*mode*/) {}

std::string Sim::slotFunction(const std::string& /*slot*/) const { return ""; }

base::Error Sim::press(const std::string& /*slot*/, std::vector<outgoing>& /*out*/) { return errNoUserControls(); }

void Sim::midiIn(std::span<const uint8_t> /*bytes*/, std::vector<outgoing>& /*out*/) {}

}  // namespace tovanel::wingsim
