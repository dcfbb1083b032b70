#pragma once
// MIDI in: the note, controller and program messages that devices on this
// computer send, from a source behind a small interface (ALSA's sequencer in
// the engine, sequencer.h; a fake in tests, fake.h), and the reader that
// serves one source for as long as the engine runs.
//
//   midi::Reader r{.Source = source, .OnEvent = [&](const midi::Event& e) { use(e.Bytes()); }};
//   r.Serve(stop);   // ends, with no error, once stop is asked
//
// A source that can't be opened or fails is opened again after Retry: a
// computer without MIDI (no sequencer yet, a sound module not loaded) must
// not stop the engine, and a device plugged in later is still read.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"

namespace tovanel::midi {

enum class Kind { kNoteOn, kNoteOff, kControl, kProgram };

struct Event {
  midi::Kind Kind = Kind::kNoteOn;
  int Channel = 0;     // 0 to 15, as on the cable (people count from 1)
  int Number = 0;      // the note, the controller or the program, 0 to 127
  int Value = 0;       // the velocity or the controller's value; 0 for a program
  std::string Port{};  // where it came from: "client:port" by name
  // The message as a cable carries it: the status byte, then two data
  // bytes (one for a program).
  std::vector<uint8_t> Bytes() const;
  friend bool operator==(const Event&, const Event&) = default;
};

class Source {
 public:
  virtual ~Source() = default;
  // Reads until stop is asked, calling each on this thread for every event
  // in the order they came, and then returns no error. An error: the source
  // couldn't be opened or stopped working, and reads nothing more.
  virtual base::Error Read(std::stop_token stop, const std::function<void(const Event&)>& each) = 0;
};

// The time between a failed read and the next try when Retry is zero.
inline constexpr base::Duration kRetry = std::chrono::seconds(10);

struct Reader {
  std::shared_ptr<midi::Source> Source{};
  std::function<void(const Event&)> OnEvent{};
  // A failure of the source, once until a different one comes.
  std::function<void(const base::Error&)> Failed{};
  base::Clock* clock = nullptr;  // nullptr: the system clock
  base::Duration Retry{0};       // zero or less: kRetry

  // Never an error: a failing source is tried again until the stop.
  base::Error Serve(std::stop_token stop) const;
};

}  // namespace tovanel::midi
