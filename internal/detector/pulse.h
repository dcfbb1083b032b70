#pragma once
// The sound server's inputs (PulseAudio, or PipeWire through its PulseAudio
// face) as capture devices: where a server runs it holds the console's USB
// card, so the card is heard through the server's source for it. Sources
// are listed with their description as the name (a sink's monitor after
// the real inputs), and a capture reads one source by its server name in
// 32-bit floats through libpulse's simple API, at the source's own rate and
// in its own channel positions, so the server neither resamples nor
// remixes what the console sent.
//
//   PulseSource pulse;                                    // the desktop's server
//   for (const AudioInputDevice& d : pulse.Devices()) ... // {3, "WING Multichannel", 48, "alsa_input.usb-…"}
//   auto cap = pulse.Open(device);
//
// AudioInputs puts the server's sources before the ALSA cards, so the
// listener's first "WING" is the server's when one runs and the card's
// when none does.

#include <memory>
#include <string>

#include "internal/detector/capture.h"

namespace tovanel::detector {

class PulseSource final : public CaptureSource {
 public:
  // The server to ask ("unix:/path/native"); the desktop's own when empty.
  std::string server;

  // Empty when no server answers within 2 s.
  std::vector<AudioInputDevice> Devices() override;
  // Asks the server for the source's rate and channels first (within 2 s);
  // the capture has those, whatever the listing said.
  base::Result<std::unique_ptr<Capture>> Open(const AudioInputDevice& device) override;
};

class AudioInputs final : public CaptureSource {
 public:
  AudioInputs(std::shared_ptr<PulseSource> server, std::shared_ptr<AlsaSource> cards)
      : server_(std::move(server)), cards_(std::move(cards)) {}
  std::vector<AudioInputDevice> Devices() override;
  // A device with a source name opens on the server, any other on its card.
  base::Result<std::unique_ptr<Capture>> Open(const AudioInputDevice& device) override;

 private:
  std::shared_ptr<PulseSource> server_;
  std::shared_ptr<AlsaSource> cards_;
};

}  // namespace tovanel::detector
