#pragma once
// MIDI devices through ALSA's sequencer (/dev/snd/seq): one client of the
// sequencer, named Name, with one port that every readable port of the
// other clients is connected to, those there when reading starts and those
// that appear later (a device plugged in, a program started); a port that
// goes is let go of by the sequencer itself.
//
//   auto seq = std::make_shared<midi::Sequencer>();
//   seq->Ports = [&](const std::string& port, bool reading) { log(port, reading); };
//   midi::Reader{.Source = seq, .OnEvent = ...}.Serve(stop);
//
// Read opens the sequencer each time it is called and closes it when it
// returns; one Read at a time.

#include <functional>
#include <string>

#include "internal/midi/midi.h"

namespace tovanel::midi {

class Sequencer final : public Source {
 public:
  // The client's name, as other programs list it.
  std::string Name = "Tovanel";
  // A port read from now on (reading), or gone; by name, "client:port".
  std::function<void(const std::string& port, bool reading)> Ports;

  base::Error Read(std::stop_token stop, const std::function<void(const Event&)>& each) override;
};

}  // namespace tovanel::midi
