/*
 * Turns taps, typed tempos and note lengths into the delay time or modulation speed to set on an
 * effect model. Tapper yields a tempo, FindNote and LookupModel fetch a note and a model from
 * fixed tables, and Model::Compute joins them: it limits the wanted value to the model's range,
 * then snaps it to a value the model can take. Tempos are in beats per minute, and a note's length
 * is counted in quarter-note beats.
 */
#include "internal/tempo/tempo.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "internal/base/text.h"

namespace tovanel::tempo {

namespace {
// A pause of exactly two seconds still continues the run; that is 30 BPM, the lowest tempo
// ClampBPM gives.
constexpr auto kGap = std::chrono::seconds(2);

// Half away from zero, as std::round does.
double round2(double v) { return std::round(v * 100) / 100; }
}  // namespace

double ClampBPM(double bpm) {
  // Tested first, because NaN fails both comparisons below and would pass through.
  if (std::isnan(bpm)) return 120;
  if (bpm < 30) bpm = 30;
  if (bpm > 300) bpm = 300;
  return std::round(bpm * 10) / 10;
}

// Averages over the kept taps: at 0, 0.5 and 1 s the span is 1 s over two gaps, so 120 BPM. The
// first tap of a run gives no tempo.
std::optional<double> Tapper::Tap(base::MonoTime t) {
  if (n_ > 0) {
    const base::MonoTime last = taps_[n_ - 1];
    // A tap no later than the last also starts a new run, so span is above zero in the division
    // below.
    if (t <= last || t - last > kGap) n_ = 0;
  }
  // When full, the oldest tap is shifted out, which frees the last slot for the new one.
  if (n_ == kKept) {
    for (size_t i = 1; i < kKept; ++i) taps_[i - 1] = taps_[i];
    --n_;
  }
  taps_[n_++] = t;
  if (n_ < 2) return std::nullopt;
  const double span = std::chrono::duration<double>(taps_[n_ - 1] - taps_[0]).count();
  return ClampBPM(60.0 / (span / static_cast<double>(n_ - 1)));
}

const std::vector<Note>& DelayNotes() {
  static const std::vector<Note> notes{
      {"1/2", "1/2", 2},           {"1/4d", "dotted 1/4", 1.5},   {"1/4", "1/4", 1},
      {"1/4t", "1/4 triplet", 2.0 / 3}, {"1/8d", "dotted 1/8", 0.75}, {"1/8", "1/8", 0.5},
      {"1/8t", "1/8 triplet", 1.0 / 3}, {"1/16d", "dotted 1/16", 0.375}, {"1/16", "1/16", 0.25},
      {"1/16t", "1/16 triplet", 1.0 / 6}, {"1/32", "1/32", 0.125},
  };
  return notes;
}

const std::vector<Note>& SpeedNotes() {
  // A bar counts as four beats, so "4bar" is 16.
  static const std::vector<Note> notes{
      {"4bar", "4 bars", 16}, {"2bar", "2 bars", 8}, {"1bar", "1 bar", 4}, {"1/2", "1/2", 2},
      {"1/4", "1/4", 1},      {"1/8", "1/8", 0.5},   {"1/16", "1/16", 0.25},
  };
  return notes;
}

// Ids such as "1/4" stand in both lists; the delay entry is found first, and its beats are the
// same.
std::optional<Note> FindNote(std::string_view id) {
  for (const auto* list : {&DelayNotes(), &SpeedNotes()}) {
    for (const Note& n : *list) {
      if (n.ID == id) return n;
    }
  }
  return std::nullopt;
}

std::span<const Model> Models() {
  static const std::vector<Model> models = [] {
    const std::string time(kTime), speed(kSpeed);
    return std::vector<Model>{
        {"TAPE-DL", "Tape Delay", time, "time", 60, 650, 591, {}, "1/8", true},
        {"DEL/REV", "Delay/Reverb", time, "time", 1, 3000, 3000, {}, "1/4", true},
        {"CHORUS", "Stereo Chorus", speed, "spd", 0.05, 5, 201, {}, "1bar", false},
        {"FLANGER", "Stereo Flanger", speed, "spd", 0.05, 5, 201, {}, "2bar", false},
        {"PHASER", "Phaser", speed, "spd", 0.05, 5, 201, {}, "1bar", false},
        {"PANNER", "Tremolo/Panner", speed, "spd", 0.05, 5, 201, {}, "1/8", false},
        {"MOOD", "Mood Filter", speed, "spd", 0.05, 20, 301, {}, "1/4", false},
        {"ST-DL", "Stereo Delay", time, "time", 1, 3000, 3000,
         {"1/4", "1/3", "1/2", "2/3", "3/4", "1", "3/8", "5/4", "4/3", "3/2", "2"}, "1/4", true},
        {"TAP-DL", "UltraTap Delay", time, "time", 1, 2000, 2000,
         {"1/3", "1/2", "2/3", "3/4", "1", "5/4", "4/3", "3/2", "2"}, "1/4", true},
    };
  }();
  return models;
}

std::optional<Model> LookupModel(std::string_view token) {
  // Tokens in the table are upper case, so " tape-dl " finds TAPE-DL.
  const std::string key = base::ToUpper(base::TrimSpace(token));
  for (const Model& m : Models()) {
    if (m.Token == key) return m;
  }
  return std::nullopt;
}

double BeatMS(double bpm) { return 60000 / bpm; }
double NoteMS(double bpm, const Note& n) { return BeatMS(bpm) * n.Beats; }
// At 120 BPM a 1/8 lasts 250 ms, which is 4 Hz.
double NoteHz(double bpm, const Note& n) { return 1000 / NoteMS(bpm, n); }

double BPMFromTime(double ms) {
  // Written as a negation so that NaN gives 0 too, along with zero and negative times.
  if (!(ms > 0)) return 0;
  return ClampBPM(60000 / ms);
}

double parseF(std::string_view text, double fallback) {
  auto v = base::ParseFiniteFloat(base::TrimSpace(text));
  return v ? *v : fallback;
}

// "3/8" gives 0.375. Empty text, or a denominator that is zero or unreadable, gives 1; an
// unreadable numerator counts as 1, so "x/4" gives 0.25.
double Factor(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.empty()) return 1;
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return parseF(text, 1);
  const double den = parseF(text.substr(slash + 1), 0);
  if (den == 0) return 1;
  return parseF(text.substr(0, slash), 1) / den;
}

double clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

// Times round to whole milliseconds. Speeds go to the nearest of Steps points spaced evenly by
// logarithm, so from 0.05 to 5 in 201 steps, index 100 is 0.5. The value must be positive, which
// Compute ensures by clamping first.
double Model::snap(double v) const {
  if (Kind == kTime) return std::round(v);
  if (Steps > 1 && Min > 0) {
    const double a = std::log(Min);
    const double s = std::log(Max) - a;
    const double i = std::round((std::log(v) - a) / s * (Steps - 1));
    v = std::exp(a + s * i / (Steps - 1));
  }
  return round2(v);
}

// For a time model with factors, Value is the base time and Plays is what is heard: 500 ms at
// factor 3/4 needs 666.67, snaps to 667 and plays 500.25.
Computed Model::Compute(double bpm, const tempo::Note& note, std::string_view factor) const {
  bpm = ClampBPM(bpm);
  Computed c;
  double raw = 0;
  if (Kind == kSpeed) {
    raw = NoteHz(bpm, note);
    c.Value = snap(clamp(raw, Min, Max));
    c.Plays = c.Value;
    c.Ideal = raw;
  } else {
    c.Ideal = NoteMS(bpm, note);
    // A model without factors ignores the factor text.
    const double f = Factors.empty() ? 1 : Factor(factor);
    raw = c.Ideal / f;
    c.Value = snap(clamp(raw, Min, Max));
    c.Plays = f * c.Value;
  }
  // Judged on raw, so snapping alone never counts as clamped; the small margin absorbs
  // floating-point error at the limits.
  c.Clamped = raw < Min - 1e-9 || raw > Max + 1e-9;
  return c;
}

}  // namespace tovanel::tempo
