/*
 * Turns an event into its MIDI bytes and keeps one source being read until a stop. Serve reads,
 * passes a new failure to Failed, sleeps for the retry time and reads again.
 */
#include "internal/midi/midi.h"

namespace tovanel::midi {

std::vector<uint8_t> Event::Bytes() const {
  const auto data = [](int v) { return static_cast<uint8_t>(v & 0x7F); };
  const auto status = [this](uint8_t high) { return static_cast<uint8_t>(high | (Channel & 0x0F)); };
  switch (Kind) {
    case Kind::kNoteOn:
      return {status(0x90), data(Number), data(Value)};
    case Kind::kNoteOff:
      return {status(0x80), data(Number), data(Value)};
    case Kind::kControl:
      return {status(0xB0), data(Number), data(Value)};
    case Kind::kProgram:
      return {status(0xC0), data(Number)};
  }
  return {};
}

base::Error Reader::Serve(std::stop_token stop) const {
  base::Clock& clk = base::ClockOr(clock);
  const base::Duration wait = Retry > base::Duration::zero() ? Retry : kRetry;
  // Calling an empty std::function throws, so a missing handler becomes one that does nothing.
  const std::function<void(const Event&)> each = OnEvent ? OnEvent : [](const Event&) {};
  std::string said;
  while (!stop.stop_requested()) {
    base::Error err = Source->Read(stop, each);
    // Tested before the error, so a read ended by the stop is not reported as a source that ended.
    if (stop.stop_requested()) break;
    if (!err) err = base::NewError("the MIDI source ended");
    if (err.Message() != said) {
      said = err.Message();
      if (Failed) Failed(err);
    }
    if (!clk.Sleep(stop, wait)) break;
  }
  return {};
}

}  // namespace tovanel::midi
