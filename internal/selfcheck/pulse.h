#pragma once
// The computer's sound system over the desktop's sound server (PulseAudio,
// or PipeWire's pulse server). One audio device per card: its number as the
// id, its description as the name, "device.vendor.name" as the maker, the
// card's own name as the unique id, "<bus>:<vendor id>:<product id>" as
// the model id, the transport from "device.bus" and "device.form_factor",
// and the channels of its sinks and sources. A sink of no card (a null or
// combined sink) is a device of its own, numbered from 2^31.
//
// The default output is the default sink's device. Alert sounds play on the
// default output too: the system output is that same device, and moving it
// succeeds only to that device. Without a sound server every answer is
// empty and every change fails.
//
//   PulseAudioSystem pulse(loop, /*readOnly=*/false);
//   pulse.Devices();   pulse.SetDefaultOutput(id);
//   auto token = pulse.Observe([] { ... });   // sink, card and server events, on the loop

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/appcore/audiosystem.h"
#include "internal/appcore/mainloop.h"

namespace tovanel::selfcheck {

class PulseAudioSystem final : public appcore::AudioSystem {
 public:
  // The id of a device that is a sink of no card: this plus its number.
  static constexpr uint32_t kSinkBase = 0x80000000u;

  PulseAudioSystem(appcore::MainLoop& loop, bool readOnly);

  // The server to talk to ("unix:/run/user/1000/pulse/native"); the
  // desktop's own when empty.
  std::string server;

  bool ReadOnly() const { return readOnly_; }

  std::vector<appcore::AudioDevice> Devices() override;
  std::optional<uint32_t> DefaultOutput() override;
  std::optional<uint32_t> SystemOutput() override;
  base::Error SetDefaultOutput(uint32_t id) override;
  base::Error SetSystemOutput(uint32_t id) override;
  std::shared_ptr<void> Observe(std::function<void()> onChange) override;

 private:
  struct Snapshot;
  std::optional<Snapshot> read();

  appcore::MainLoop& loop_;
  bool readOnly_;
};

}  // namespace tovanel::selfcheck
