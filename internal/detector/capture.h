#pragma once
// The computer's audio inputs and a capture of one of them, as the feedback
// listener needs them: the capture cards with their names and input channel
// counts, and a capture that hands over one buffer a period on a thread of
// its own. AlsaSource is the one over ALSA: its cards from /proc/asound, a
// card's capture PCM opened interleaved in 32-bit integers or floats with
// periods of about 2048 frames.
//
//   AlsaSource alsa;
//   for (const AudioInputDevice& d : alsa.Devices()) ...   // {1, "WING", 48}
//   auto cap = alsa.Open(device);                          // a ListenerError when it can't
//   (*cap)->Start([](const CaptureBuffer& b) { b.Channel(2, samples); });
//   cap->reset();                                          // stops and joins its thread

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::detector {

struct AudioInputDevice {
  uint32_t id = 0;       // the card's number, or the sound server's index of the source
  std::string name{};    // "" when it can't be read
  int channels = 0;      // input channels
  std::string source{};  // the sound server's name of the source; "" for an ALSA card
  friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

// Why a capture cannot start; Message() is the reason people read.
struct ListenerError {
  enum class Kind { kDevice, kNoAudioUnit, kNoChannels };
  Kind kind = Kind::kDevice;
  int32_t status = 0;  // kDevice: the system's status
  std::string Message() const;
};

// One period of captured audio, interleaved as the card gives it.
struct CaptureBuffer {
  enum class Format { kS32, kFloat };
  Format format = Format::kFloat;
  const void* data = nullptr;
  int channels = 0;
  int frames = 0;
  // Channel c (from 0) as floats: a 32-bit integer sample divided by 2^31.
  void Channel(int c, std::vector<float>& out) const;
};

class Capture {
 public:
  virtual ~Capture() = default;  // stops and joins the capture thread
  virtual double SampleRate() const = 0;
  virtual int Channels() const = 0;
  // Starts the capture thread, which calls onBuffer once a period and does
  // nothing else. An error (the system's words) when the capture cannot
  // start.
  virtual base::Error Start(std::function<void(const CaptureBuffer&)> onBuffer) = 0;
};

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // The inputs with at least one channel, in the system's order.
  virtual std::vector<AudioInputDevice> Devices() = 0;
  // Opens a device for capture; an error carrying a ListenerError when it
  // can't.
  virtual base::Result<std::unique_ptr<Capture>> Open(const AudioInputDevice& device) = 0;
};

class AlsaSource final : public CaptureSource {
 public:
  // Where the cards are listed.
  std::string procRoot = "/proc/asound";
  // The PCM that captures a card; hw:<card> when unset.
  std::function<std::string(const AudioInputDevice&)> pcmName;
  // A card's input channels when /proc does not list them (not a USB card):
  // asks the PCM; 0 when it can't be asked.
  std::function<int(const std::string& pcm)> probeChannels;

  AlsaSource();
  std::vector<AudioInputDevice> Devices() override;
  base::Result<std::unique_ptr<Capture>> Open(const AudioInputDevice& device) override;

  std::string PCMOf(const AudioInputDevice& device) const;
};

// How a capture PCM opens: 0, or the negative errno of the failure (-EACCES
// when this user may not use it, -EBUSY when another program has it).
int TryOpenCapture(const std::string& pcm);

}  // namespace tovanel::detector
