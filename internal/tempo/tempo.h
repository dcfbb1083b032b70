#pragma once
// Tap tempo: the beats per minute that a few presses of a button stand for,
// and the effect settings a tempo gives.
//
//   tempo::Tapper t;
//   t.Tap(now);                      // nothing yet
//   auto bpm = t.Tap(now + 500ms);   // 120
//
//   auto m = tempo::LookupModel("st-dl ");            // the stereo delay
//   auto r = m->Compute(120, *tempo::FindNote("1/4"), "3/2");
//   // r.Value 333 (ms on the console), r.Plays 499.5, r.Ideal 500
//
// A Tapper is a plain value and not safe for two threads at once: its owner
// keeps it under its own lock. Everything else here is read-only and safe
// from any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"

namespace tovanel::tempo {

// A tempo limited to 30..300 and rounded to 0.1 (half away from zero); NaN
// gives 120.
double ClampBPM(double bpm);

class Tapper {
 public:
  // Takes one tap. A tap more than 2 s after the one before, or not later
  // than it, starts counting again. With two to four taps kept, the tempo of
  // their average interval (clamped); nothing before the second.
  std::optional<double> Tap(base::MonoTime t);
  // The taps of the current series.
  int Count() const { return static_cast<int>(n_); }
  // Starts a new series.
  void Reset() { n_ = 0; }

 private:
  static constexpr size_t kKept = 4;
  std::array<base::MonoTime, kKept> taps_{};  // oldest first
  size_t n_ = 0;
};

// What a model's tempo parameter holds: a delay time or a modulation rate.
inline constexpr std::string_view kTime = "time";    // milliseconds
inline constexpr std::string_view kSpeed = "speed";  // hertz

// One note value: the stored id, the words for people and its length in
// quarter-note beats.
struct Note {
  std::string ID;
  std::string Label;
  double Beats = 0;
};

// The note values offered for delay times and for modulation speeds, in
// the order the page offers them.
const std::vector<Note>& DelayNotes();
const std::vector<Note>& SpeedNotes();

// The first note with exactly that id, delays first.
std::optional<Note> FindNote(std::string_view id);

// What Model::Compute gives: the value to write, what the effect really
// plays (the value times the delay's factor), the exact length or rate of
// the note before factor, range and grid, and whether the range cut it.
struct Computed {
  double Value = 0;
  double Plays = 0;
  double Ideal = 0;
  bool Clamped = false;
};

// One effect model that can follow a tempo.
struct Model {
  std::string Token;  // the console's model code, as "/fx/N/mdl" reports it
  std::string Name;
  std::string Kind;   // kTime or kSpeed
  std::string Param;  // the parameter under "/fx/N/" that carries it
  double Min = 0, Max = 0;
  int Steps = 0;                     // values the parameter takes over its range
  std::vector<std::string> Factors;  // the delay's factor choices; empty for none
  std::string Note;                  // id of the default note value
  bool Delay = false;                // one of the delays: follows the tap by default

  Computed Compute(double bpm, const tempo::Note& note, std::string_view factor) const;
  // The nearest value the console's parameter takes.
  double snap(double v) const;
};

// The model of a token, trimmed and upper-cased first.
std::optional<Model> LookupModel(std::string_view token);
// Every model, in table order.
std::span<const Model> Models();

// One quarter note in ms (not clamped), a note's length in ms, and one
// cycle per note in Hz.
double BeatMS(double bpm);
double NoteMS(double bpm, const Note& n);
double NoteHz(double bpm, const Note& n);
// The tempo of one beat of ms (clamped); 0 for a time of 0 or less.
double BPMFromTime(double ms);

// A delay factor as the console shows it ("3/2", "1"): 1 when it doesn't
// read, a numerator that doesn't read counting as 1.
double Factor(std::string_view text);
// The trimmed text as a decimal number, or fallback.
double parseF(std::string_view text, double fallback);
double clamp(double v, double lo, double hi);

}  // namespace tovanel::tempo
