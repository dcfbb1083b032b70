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
//
//   Signals signals(tree);                  // learns the gains as loaded
//   const Frame& f = signals.At(tree, now);  // every strip's levels
//   auto packet = f.Packet(id, items);       // one meter packet
//
// Signals has no lock: its owner (the native server) keeps it under the
// lock that guards the tree it reads.

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/wingsim/native.h"
#include "internal/wingsim/tree.h"

namespace tovanel::wingsim {

inline constexpr double kSilence = -144;

// One band of the main EQ.
struct EQBand {
  double Gain = 0;  // dB
  double Freq = 0;  // Hz
  double Q = 0;
};

// What kind of signal a source carries.
struct Spectrum {
  std::string Kind{};        // "silent", "pink", "white", "sine" or "room"
  double F0 = 0;             // a sine's frequency
  double PA = kSilence;      // a room microphone: the PA at the microphone
  double Ambience = kSilence;  // a room microphone: the room's own noise
  std::vector<EQBand> EQ{};  // a room microphone: main 1's active EQ bands
};

// A sidechain filter as the console names it: "OFF", "BP", "LP12", "HP12",
// "NOTCH", ...
struct SCFilter {
  std::string Type{};
  double Freq = 0;
  double Q = 0;
};

// One strip's levels and what its keys need.
struct Strip {
  double InL = kSilence, InR = kSilence;    // input after the trim
  double OutL = kSilence, OutR = kSilence;  // output after the fader
  double GateKey = kSilence, GateGR = 0;
  double DynKey = kSilence, DynGR = 0;
  Spectrum Tone;
  SCFilter GateSC, DynSC;
  int GateSrc = 0, DynSrc = 0;  // the keying channel 1..40; 0: the strip's own input
  bool DynOn = false;
  bool Room = false;
  bool Known = false;  // the tree has the strip

  // The meter words of the strip in the console's short (8 words) or long
  // (11 words) form.
  void AppendWords(std::vector<uint8_t>& out, bool long_form) const;
};

// One computed set of strip levels.
struct Frame {
  std::array<Strip, 40> Ch;
  std::array<Strip, 8> Aux;
  std::array<Strip, 4> Main;

  // One meter packet: the report id, then each item's words in order.
  std::vector<uint8_t> Packet(uint32_t id, const std::vector<MeterItem>& items) const;
};

// What a strip's input carries.
struct SourceLevel {
  double Level = kSilence;
  bool Stereo = false;
  Spectrum Tone{"silent", 0, kSilence, kSilence, {}};
  bool Room = false;
};

// Frames are reused for this long.
inline constexpr base::Duration kFrameReuse = std::chrono::milliseconds(25);

class Signals {
 public:
  // Learns the input gains of the tree as loaded: a gain moved later moves
  // the level by as much. The noise generator is seeded (1, 2), so every
  // run draws the same. Simulated time is zero at start: when the simulator
  // was built.
  Signals(const Tree& tree, base::MonoTime start);

  // The levels at t: the last frame while it is younger than kFrameReuse,
  // else a new one.
  const Frame& At(const Tree& tree, base::MonoTime t);

  // What an input (group and number) carries at t seconds of simulated time
  // for a strip named name; mains, when given, is what the mains put out,
  // which room microphones hear.
  SourceLevel Source(const Tree& tree, const std::string& group, int number, std::string name, double t,
                     const Frame* mains);

 private:
  Strip StripAt(const Tree& tree, const std::string& path, double t, const Frame* mains);

  std::unordered_map<std::string, double> gain0_;  // input gain leaves as loaded
  std::mt19937_64 rng_;
  std::normal_distribution<double> normal_{0.0, 1.0};
  base::MonoTime start_;                 // the simulated time's zero
  std::optional<base::MonoTime> last_;   // the last frame's time
  Frame current_;
};

// The levels of main n (1..4) fed by the channels and aux inputs of f.
Strip MainAt(const Tree& tree, int n, const Frame& f);
// Main n's active EQ bands (none when its EQ is off).
std::vector<EQBand> MainEQ(const Tree& tree, int n);
// The sidechain filter of a strip's gate or dynamics node and its keying
// channel ("CH.5" is 5; 0 for the strip's own input).
std::pair<SCFilter, int> Sidechain(const Tree& tree, const std::string& node);
// Fills the keys and the dynamics' reduction of a strip the tree has, from
// its keying channel in f or its own input.
void ApplyKeys(Strip& s, const Frame& f);

// The meter word of a level: 0x8000 at -144 and below (or NaN), else the
// level within -127.99..127.99 times 256, rounded half away from zero.
uint16_t LevelWord(double db);
// The meter word of a gain reduction (0 dB or more), on the scale the
// engine's meter reader reads: 256 per dB.
uint16_t ReductionWord(double db);

// 10 log10 of the summed powers; -144 and below count as nothing.
double PowerSum(double a, double b);
// 32-bit FNV-1a of the text's bytes: what a source's name draws its
// character from.
uint32_t Fnv1a(std::string_view s);

// The level a sidechain filter passes of a source.
double KeyLevel(double level, const Spectrum& p, const SCFilter& c);
// The room's response at a frequency, in dB.
double RoomCurve(double f);

}  // namespace tovanel::wingsim
