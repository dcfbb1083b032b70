#pragma once
// The guard's working records and the small rules its files share (and its
// tests check): frequencies that are the same ring or fall on a notch, a
// notch frequency, the EQ's addresses, the tuning with its defaults.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/time.h"
#include "internal/feedback/feedback.h"
#include "internal/osc/osc.h"

namespace tovanel::feedback {

// A fader at or below this is down: it gets no pull or dip, and its
// channel hears no ring for another.
inline constexpr double kFaderDown = -90;

// A fader change the guard made and may undo: a runaway pull, or a dip
// near a speaker.
struct Pull {
  double Before = 0;  // the fader in dB before
  double To = 0;      // the level written
  double Hz = 0;      // the ring that caused it
  base::Time At{};
};

// One plain ring heard lately on some guarded channel.
struct Heard {
  int64_t Ch = 0;
  Finding F{};
  base::Time At{};     // when the guard registered it
  base::Time First{};  // when this channel first heard this ring, within the kept window
};

// The guard's working state of one channel.
struct ChanState {
  std::vector<std::shared_ptr<Notch>> Notches{};  // in the order placed
  // The channel's EQ and fader as the guard last read or wrote them: a
  // person's change is told from the guard's own against it.
  std::optional<std::map<std::string, osc::Value>> Seen{};
  base::Time HandsOff{};                 // left alone until then
  std::string Why{};                     // why it was last left alone
  std::optional<feedback::Pull> Pull{};  // a runaway pull in force
  base::Time LastFound{};                // the last ring taken as its own
  std::vector<double> Watch{};
  // The guard's notches still on the console when a person's change took
  // the channel from it: theirs to clear, though each holds its band.
  std::vector<Notch> Left{};
  std::optional<feedback::Pull> Ease{};  // a dip near a speaker in force
  base::Time Near{};                     // the last approach finding taken up
  base::Time Lifted{};                   // the last deepening near a speaker
};

// The tuning with every zero field at its default.
EngineConfig withDefaults(EngineConfig c);

// Whether b (the newer finding) is the ring a was: within 15 Hz or 2 % of b.
bool sameRing(double a, double b);
// Whether a ring at a falls on a notch at b: within a twelfth of an octave.
bool near(double a, double b);
// The sixth-octave band of a frequency, 1000 Hz in band 0; the frequency
// must be positive and finite.
double bandKey(double hz);
// A notch frequency: 20 to 20000 Hz, to 0.1 Hz.
double clampHz(double hz);
// The channel's 20 EQ addresses: on, mdl, then f, g, q of l, 1-4, h.
std::vector<std::string> eqPaths(int64_t ch);
// 3 and 1.
std::string bandList(const std::vector<int>& bands);
// "notch at 2.51 kHz, −6 dB; 630 Hz, −3 dB", or "" for none.
std::string label(const std::vector<Notch>& notches);
// The stored value at i as a number, else def.
double orNum(const std::vector<Stored>& values, size_t i, double def);

// A console value as kept, and back.
Stored storedOf(const std::optional<osc::Value>& v);
osc::Value valueOf(const Stored& v);

}  // namespace tovanel::feedback
