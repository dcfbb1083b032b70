#pragma once
// The feedback detector of one console channel: every hop of 512 samples it
// takes a Hann-windowed 4096-point spectrum of the latest samples, picks the
// prominent narrow peaks, follows each as a track from frame to frame and
// judges the tracks still sounding. A tone that stays put, stands well above
// its neighbourhood, is no member of a harmonic series and grows the way
// feedback grows is reported. Beside that it watches the ring frequencies the
// engine's feedback guard names for the channel and reports an "approach"
// when one keeps ringing after the sound around it has stopped (a
// microphone come near a speaker).
//
//   auto d = FeedbackDetector::Make(48000, 0.5);      // sensitivity 0.25, 0.5 or 0.75
//   (*d)->SetWatch({2513.0});
//   std::vector<FeedbackFinding> found;
//   (*d)->Feed(samples, found);                        // a frame every 512 samples
//   FindingJSON(found[0]);                             // {"hz":2513.4,"level_db":-18.2,...}
//
// Levels are dB against full scale: a full-scale sine on a bin centre reads
// 0 dB. A frame's length dt is 512 / the sample rate; ages, windows and
// spacings are counted in frames. Every array has its final size from the
// start; a frame allocates only its short lists. Not safe for concurrent
// use: its owner calls it from one thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::detector {

// One finding, also the JSON object the app sends the engine.
struct FeedbackFinding {
  double hz = 0;                      // to 0.1 Hz
  double levelDB = 0;                 // to 0.1 dB
  double growthDBs = 0;               // dB/s; to 0.1, or a whole (negative) number for an approach
  double confidence = 0;              // 0 to 1, to 0.01
  std::optional<std::string> kind{};  // "approach", or none for feedback
  friend bool operator==(const FeedbackFinding&, const FeedbackFinding&) = default;
};

// hz, level_db, growth_db_s, confidence, and kind only when there is one.
base::Json FindingJSON(const FeedbackFinding& f);

// v to `digits` decimals, halves away from zero.
double RoundTo(double v, int digits);

class FeedbackDetector {
 public:
  static constexpr int kN = 4096;   // frame length
  static constexpr int kHop = 512;  // samples between frames
  static constexpr int kBins = 2049;
  static constexpr int kPast = 16;  // spectra kept
  static constexpr int kHistory = 64;

  // One watched ring frequency.
  struct Watch {
    double hz = 0;
    int lo = 0, hi = 0;           // the third-octave band around it, inclusive
    int plo = 0, phi = 0;         // within ±3 %, inclusive
    std::array<double, 7> med{};  // the band's median, one a frame
    std::array<double, 7> pk{};   // the peak within ±3 %
    int n = 0;                    // frames observed; the next slot is n mod 7
    int last = -1000;             // frame the test last reached its second stage
  };

  // A track's observation in one frame.
  struct Obs {
    bool present = false;  // the peak was found in this frame
    double level = 0;
    double hz = 0;
    double prom = 0;    // dB over the local floor; 0 when absent
    bool harm = false;  // it looked like a member of a harmonic series
  };

  // One peak followed over frames.
  struct Track {
    double hz = 0;
    int bin = 0;
    int born = 0;
    int last = 0;
    std::vector<Obs> hist{};  // the latest 64 at most
    double preLevel = -144;   // loudest level at its bin shortly before its birth
    bool onset = false;
    bool abrupt = false;
    int grewAt = -1;
    int lastEmit = -100;
    // Adds an observation, keeping the latest 64.
    void Push(const Obs& o);
  };

  // A candidate peak of the current frame.
  struct Cand {
    int k = 0;
    double hz = 0, level = 0, prom = 0;
  };

  struct Fit {
    double g = 0;      // dB per second
    int span = 0;      // observations from the first present one on
    double resid = 0;  // root-mean-square residual, dB
  };

  // An error when the FFT cannot be set up. sampleRate > 0.
  static base::Result<std::unique_ptr<FeedbackDetector>> Make(double sampleRate, double sensitivity);
  ~FeedbackDetector();
  FeedbackDetector(const FeedbackDetector&) = delete;
  FeedbackDetector& operator=(const FeedbackDetector&) = delete;

  // Replaces the watch list: frequencies from 100 to 12000 Hz, none within
  // 3 % of one taken before it.
  void SetWatch(const std::vector<double>& hz);

  // Writes the samples into the ring and runs a frame whenever one is due
  // (the first at the 4096th sample, then every 512), appending its findings.
  void Feed(std::span<const float> samples, std::vector<FeedbackFinding>& out);

  // One frame on the latest 4096 samples; its findings.
  std::vector<FeedbackFinding> Step();

  // ---- The frame's parts, for the owner's tests ----
  // The dB spectrum of the ring into db, and its prefix sums.
  void Spectrum();
  // Sets db (2049 values) and its prefix sums, as Spectrum does.
  void LoadSpectrum(std::span<const double> db);
  // One frame on the spectrum in db: Step after Spectrum.
  std::vector<FeedbackFinding> StepSpectrum();
  // The frame's candidates, most prominent first, at most 12.
  std::vector<Cand> Candidates() const;
  // The mean level around bin k, leaving out k and two bins each side.
  double FloorAt(int k) const;
  // The loudest level within ±(0.6 % + 1 bin) of f; -200 out of range.
  double LevelNear(double f) const;
  // Whether a peak at f with level L looks like one of a harmonic series.
  bool Harmonic(double f, double level) const;
  // A finding for a matched track, or none.
  std::optional<FeedbackFinding> Judge(Track& t);
  // Whether the level rose steadily over the last n observations.
  bool GrewOver(std::span<const Obs> w, int n, double minRate, double maxResid) const;
  // The watched-ring test of this frame.
  std::vector<FeedbackFinding> Proximity();

  // A least-squares line through the present observations' levels.
  static Fit Slope(std::span<const Obs> w, double dt);
  // The robust spread of the numbers around their straight-line trend.
  static double DetrendedMAD(std::span<const double> x);

  // ---- Read-only views ----
  double SampleRate() const { return sampleRate_; }
  double Sensitivity() const { return sensitivity_; }
  double BinHz() const { return binHz_; }
  double Dt() const { return kHop / sampleRate_; }
  int KMin() const { return kmin_; }
  int KMax() const { return kmax_; }
  int Frame() const { return frame_; }
  const std::vector<double>& DB() const { return db_; }
  const std::vector<Track>& Tracks() const { return tracks_; }
  const std::vector<Track>& Gone() const { return gone_; }
  const std::vector<Watch>& Watches() const { return watches_; }

 private:
  FeedbackDetector(double sampleRate, double sensitivity);
  void prefixSums();

  double sampleRate_;
  double sensitivity_;
  struct FFT;
  std::unique_ptr<FFT> fft_;
  std::vector<float> window_;
  std::vector<float> ring_;
  int pos_ = 0;
  int filled_ = 0;
  int sinceHop_ = 0;
  int frame_ = 0;
  std::vector<double> db_;
  std::vector<double> pre_;
  std::vector<std::vector<double>> past_;
  std::vector<Track> tracks_;
  std::vector<Track> gone_;
  double binHz_;
  int kmin_;
  int kmax_;
  std::vector<float> buf_;
  std::vector<Watch> watches_;
};

// "low" 0.25, "high" 0.75, any other text 0.5.
double SensitivityOf(std::string_view text);

}  // namespace tovanel::detector
