#pragma once
// The computer's sound system as the self check sees it: its audio devices,
// which one plays its sound (the default output) and which its alert sounds
// (the system output), changing either, and hearing when any of that
// changes. The self check and the sound fixes take it as this interface;
// internal/selfcheck has the one over the desktop's sound server, and
// MemoryAudioSystem below is one held in memory, for tests.
//
//   std::shared_ptr<AudioSystem> audio = ...;
//   for (const AudioDevice& d : audio->Devices()) ...
//   if (auto err = audio->SetDefaultOutput(speakers.id)) show(err.Message());   // carries an AudioError
//   auto token = audio->Observe([] { soon(); });   // on the main loop, while the token is held

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "internal/appcore/audio.h"
#include "internal/base/error.h"

namespace tovanel::appcore {

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // In the system's order; empty when it can't be read.
  virtual std::vector<AudioDevice> Devices() = 0;
  // The device ids of the default output and the system output; none when
  // there is none.
  virtual std::optional<uint32_t> DefaultOutput() = 0;
  virtual std::optional<uint32_t> SystemOutput() = 0;
  // An error carrying an AudioError when the system refuses.
  virtual base::Error SetDefaultOutput(uint32_t id) = 0;
  virtual base::Error SetSystemOutput(uint32_t id) = 0;
  // onChange is called, on the main loop, after each change of the devices
  // or either output for as long as the returned token is held.
  virtual std::shared_ptr<void> Observe(std::function<void()> onChange) = 0;
};

// A sound system held in memory. Used from one thread; its observers are
// called on the thread that calls Changed.
class MemoryAudioSystem final : public AudioSystem {
 public:
  std::vector<AudioDevice> devices;
  std::optional<uint32_t> defaultOutput;
  std::optional<uint32_t> systemOutput;
  bool readOnly = false;
  // Whose sound system it stands for, in its errors' words.
  Desktop desktop = kThisDesktop;
  // The status the next write of each refuses with, when set.
  std::optional<int32_t> refuseDefault;
  std::optional<int32_t> refuseSystem;
  int writes = 0;  // writes the system took

  std::vector<AudioDevice> Devices() override { return devices; }
  std::optional<uint32_t> DefaultOutput() override { return defaultOutput; }
  std::optional<uint32_t> SystemOutput() override { return systemOutput; }
  base::Error SetDefaultOutput(uint32_t id) override;
  base::Error SetSystemOutput(uint32_t id) override;
  std::shared_ptr<void> Observe(std::function<void()> onChange) override;

  // Tells the observers still held that something changed.
  void Changed();

 private:
  std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

}  // namespace tovanel::appcore
