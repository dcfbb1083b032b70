#pragma once
// Simulated signal levels behind the meters.
//
// A simulated console has no audio, so it invents plausible, repeatable
// levels from its own tree: what each strip's input is connected to (a named
// source, a wireless microphone that drops out now and then, a room
// microphone that hears the PA, the oscillator, the recorder card, an unnamed
// input or nothing), the input's gain, the strip's trim, fader and mute, the
// channels' sends to the mains and the main EQ. Every value follows from the
// tree, the time since the levels started and one seeded noise generator.
// Levels are in dB; -144 is silence.

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/clock.h"
#include "internal/wingsim/native.h"

namespace tovanel::wingsim {

inline constexpr double kSilence = -144;

// One band of the main EQ: gain (dB), frequency (Hz), q.
struct peq {
  double g = 0;
  double f = 0;
  double q = 0;
};

// What kind of signal a source carries.
struct spectrum {
  std::string kind{};     // "silent", "pink", "white", "sine" or "room"
  double f0 = 0;          // a sine's frequency
  double pa = kSilence;   // a room microphone: the PA at the microphone
  double amb = kSilence;  // a room microphone: the room's own noise
  std::vector<peq> eq{};  // a room microphone: main 1's active EQ bands
};

// A sidechain filter as the console names it: "OFF", "BP", "LP12", "HP12",
// "NOTCH", ...
struct scFilter {
  std::string typ{};
  double f = 0;
  double q = 0;
};

// One strip's levels and what its keys need.
struct strip {
  double inL = kSilence, inR = kSilence;    // input after the trim
  double outL = kSilence, outR = kSilence;  // output after the fader
  double gateKey = kSilence, gateGR = 0;
  double dynKey = kSilence, dynGR = 0;
  spectrum tone;
  scFilter gateSC, dynSC;
  int gateSrc = 0, dynSrc = 0;  // the keying channel 1..40; 0: the strip's own input
  bool dynOn = false;
  bool room = false;
  bool known = false;  // the tree has the strip

  // The meter words of the strip in the console's short (8 words) or long
  // (11 words) form.
  void appendWords(std::vector<uint8_t>& out, bool longForm) const;
};

// One computed set of strip levels.
struct frame {
  std::array<strip, 40> ch;
  std::array<strip, 8> aux;
  std::array<strip, 4> main;

  // One meter packet: the report id, then each item's words in order.
  std::vector<uint8_t> packet(uint32_t id, const std::vector<meterItem>& items) const;
};

// What a strip's input carries.
struct sourceLevel {
  double level = kSilence;
  bool stereo = false;
  spectrum tone{"silent", 0, kSilence, kSilence, {}};
  bool room = false;
};

// The simulator's signal state.
struct signals {
  std::unordered_map<std::string, double> gain0;  // input gain leaves as loaded
  std::mt19937_64 rng;                            // seeded (1, 2): the same draws on every run
  std::normal_distribution<double> normal{0.0, 1.0};
  std::optional<base::MonoTime> start;  // the simulated time's zero: the first frame
  std::optional<base::MonoTime> last;   // the last frame's time
  frame current;
};

// Frames are reused for this long.
inline constexpr base::Duration kFrameReuse = std::chrono::milliseconds(25);

// The meter word of a level: 0x8000 at -144 and below (or NaN), else the
// level within -127.99..127.99 times 256, rounded half away from zero.
uint16_t levelWord(double db);
// The meter word of a gain reduction (0 dB or more), on the scale the
// engine's meter reader reads: 256 per dB.
uint16_t reductionWord(double db);

// 10 log10 of the summed powers; -144 and below count as nothing.
double powerSum(double a, double b);
// 32-bit FNV-1a of the text's bytes.
uint32_t hash(std::string_view s);

// The level a sidechain filter passes of a source.
double keyLevel(double level, const spectrum& p, const scFilter& c);
// The room's response at a frequency, in dB.
double roomCurve(double f);

}  // namespace tovanel::wingsim
