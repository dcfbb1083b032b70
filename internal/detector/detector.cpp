/*
 * Samples enter a ring of 4096 that outlives each Feed call; once it is full, a frame falls due at
 * every hop and runs in a fixed order. Spectrum fills db_ and its prefix sums, Candidates picks
 * peaks from them, StepSpectrum ties the peaks to tracks, Judge scores the tracks matched in this
 * frame, and Proximity tests the watched bands on the same spectrum. The spectrum joins past_ only
 * after that, so a frame still sees the sixteen before it. Tracks, watches and past_ share one
 * clock, frame_, which moves at the end of StepSpectrum.
 */
#include "internal/detector/detector.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

namespace tovanel::detector {

namespace {

constexpr double kFullScale = 60.205999132796244;  // 20·log10(1024): a full-scale sine's bin reads 0 dB
constexpr double kSilent = -144;
constexpr double kNoBand = -300;
constexpr double kMinHz = 100;
constexpr double kMaxHz = 12000;
constexpr int kMaxCands = 12;

}  // namespace

double RoundTo(double v, int digits) {
  double scale = std::pow(10.0, digits);
  return std::round(v * scale) / scale;  // std::round takes halves away from zero
}

double SensitivityOf(std::string_view text) {
  if (text == "low") return 0.25;
  if (text == "high") return 0.75;
  return 0.5;
}

base::Json FindingJSON(const FeedbackFinding& f) {
  base::Json j = base::Json::object();
  j["hz"] = f.hz;
  j["level_db"] = f.levelDB;
  j["growth_db_s"] = f.growthDBs;
  j["confidence"] = f.confidence;
  if (f.kind) j["kind"] = *f.kind;
  return j;
}

// kissfft's real transform gives the plain DFT, X[0] to X[2048].
struct FeedbackDetector::FFT {
  kiss_fftr_cfg cfg = nullptr;
  std::vector<kiss_fft_cpx> out = std::vector<kiss_fft_cpx>(kN / 2 + 1);
  ~FFT() {
    if (cfg != nullptr) kiss_fftr_free(cfg);
  }
};

void FeedbackDetector::Track::Push(const Obs& o) {
  hist.push_back(o);
  if (hist.size() > static_cast<size_t>(kHistory)) hist.erase(hist.begin(), hist.end() - kHistory);
}

// kmin_ and kmax_ are worked out from binHz_, so binHz_ must stay declared before them in the
// class. The limits 3 and 2044 leave Candidates room to read two bins on either side of k.
FeedbackDetector::FeedbackDetector(double sampleRate, double sensitivity)
    : sampleRate_(sampleRate),
      sensitivity_(sensitivity),
      fft_(std::make_unique<FFT>()),
      window_(kN),
      ring_(kN, 0.0f),
      db_(kBins, kSilent),
      pre_(kBins + 1, 0.0),
      past_(kPast, std::vector<double>(kBins, kSilent)),
      binHz_(sampleRate / kN),
      kmin_(std::max(static_cast<int>(kMinHz / binHz_), 3)),
      kmax_(std::min(static_cast<int>(kMaxHz / binHz_) + 1, 2044)),
      buf_(kN, 0.0f) {
  for (int i = 0; i < kN; ++i) {
    // Dividing by kN, not kN - 1, makes the window periodic, so a tone on a bin centre spreads
    // only into the bins next to it.
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kN));
  }
}

// Defined here because unique_ptr can only delete FFT where that type is complete.
FeedbackDetector::~FeedbackDetector() = default;

base::Result<std::unique_ptr<FeedbackDetector>> FeedbackDetector::Make(double sampleRate, double sensitivity) {
  // The negated test also turns away NaN.
  if (!(sampleRate > 0)) return std::unexpected(base::NewError("feedback detector: the sample rate must be above 0"));
  std::unique_ptr<FeedbackDetector> d(new FeedbackDetector(sampleRate, sensitivity));
  d->fft_->cfg = kiss_fftr_alloc(kN, 0, nullptr, nullptr);
  if (d->fft_->cfg == nullptr) return std::unexpected(base::NewError("feedback detector: no FFT set-up"));
  return d;
}

// Each watch starts again with n = 0, so Proximity stays silent on it for six frames even if the
// same frequency was watched before.
void FeedbackDetector::SetWatch(const std::vector<double>& hz) {
  watches_.clear();
  std::vector<double> accepted;
  for (double f : hz) {
    if (!(f >= kMinHz && f <= kMaxHz)) continue;
    bool near = std::any_of(accepted.begin(), accepted.end(), [&](double a) { return std::abs(a - f) <= 0.03 * f; });
    if (near) continue;
    accepted.push_back(f);
    double c = f / binHz_;
    Watch w;
    w.hz = f;
    // The band factors are 2^(-1/6) and 2^(1/6), and the edges are rounded outwards.
    w.lo = std::max(static_cast<int>(std::floor(c * 0.8908987181403393)), 1);
    w.hi = std::min(static_cast<int>(std::ceil(c * 1.122462048309373)), kBins - 1);
    w.plo = std::max(static_cast<int>(std::floor(0.97 * c)), 1);
    w.phi = std::min(static_cast<int>(std::ceil(1.03 * c)), kBins - 1);
    w.med.fill(kNoBand);
    w.pk.fill(kNoBand);
    watches_.push_back(w);
  }
}

void FeedbackDetector::Feed(std::span<const float> samples, std::vector<FeedbackFinding>& out) {
  for (float s : samples) {
    ring_[pos_] = s;
    pos_ = (pos_ + 1) % kN;
    if (filled_ < kN) ++filled_;
    ++sinceHop_;
    // By the time the ring is full, sinceHop_ has reached 4096; setting it to 0 rather than taking
    // off kHop puts the second frame at sample 4608.
    if (sinceHop_ >= kHop && filled_ == kN) {
      sinceHop_ = 0;
      auto found = Step();
      out.insert(out.end(), found.begin(), found.end());
    }
  }
}

void FeedbackDetector::Spectrum() {
  // pos_ is the next slot to be written and so holds the oldest sample; starting there puts the
  // ring in time order under the window.
  for (int i = 0; i < kN; ++i) buf_[i] = ring_[(pos_ + i) % kN] * window_[i];
  kiss_fftr(fft_->cfg, buf_.data(), fft_->out.data());
  for (int k = 0; k < kBins; ++k) {
    const kiss_fft_cpx& x = fft_->out[k];
    float p = x.r * x.r + x.i * x.i;  // the power in single precision
    // The 1e-30 keeps the logarithm finite on digital silence.
    db_[k] = 10 * std::log10(static_cast<double>(p) + 1e-30) - kFullScale;
  }
  prefixSums();
}

// A shorter input leaves the remaining bins as they were; a longer one is cut at kBins.
void FeedbackDetector::LoadSpectrum(std::span<const double> db) {
  std::copy_n(db.begin(), std::min<size_t>(db.size(), kBins), db_.begin());
  prefixSums();
}

void FeedbackDetector::prefixSums() {
  pre_[0] = 0;
  for (int k = 0; k < kBins; ++k) pre_[k + 1] = pre_[k] + db_[k];
}

// Two differences of pre_ give the sum at a cost that doesn't grow with the width, so pre_ must be
// rebuilt whenever db_ changes. The ranges are half-open: for k = 200, w is 20 and the mean covers
// bins 180 to 197 and 203 to 220, 36 in all.
double FeedbackDetector::FloorAt(int k) const {
  int w = std::max(static_cast<int>(0.1 * k), 8);
  int lo = std::max(k - w, 1);
  int hiEnd = std::min(k + w, kBins - 1) + 1;
  int a = std::max(k - 2, lo);
  int b = std::min(k + 3, hiEnd);
  int count = (a - lo) + (hiEnd - b);
  if (count < 1) return db_[k];
  return ((pre_[a] - pre_[lo]) + (pre_[hiEnd] - pre_[b])) / count;
}

double FeedbackDetector::LevelNear(double f) const {
  double c = f / binHz_;
  double lof = std::floor(c - (0.006 * c + 1));
  double hif = std::ceil(c + (0.006 * c + 1));
  // The limits are compared as doubles first, because casting a value too large for int is
  // undefined. Above the spectrum lo becomes kBins, which leaves the range empty.
  int lo = lof < 1 ? 1 : lof > kBins ? kBins : static_cast<int>(lof);
  int hi = hif > kBins - 1 ? kBins - 1 : hif < 0 ? -1 : static_cast<int>(hif);
  if (hi < lo) return -200;
  return *std::max_element(db_.begin() + lo, db_.begin() + hi + 1);
}

// Tries f as the fundamental, then as the 2nd to 6th harmonic of a lower tone of at least 70 Hz.
// The octave above may be 20 dB weaker than the peak, other partners 14 dB. In a 250 Hz series,
// 1250 Hz passes at m = 5 through 1000 and 1500 Hz.
bool FeedbackDetector::Harmonic(double f, double level) const {
  double t = level - 14;
  auto lv = [&](double x) { return LevelNear(x); };
  if (lv(2 * f) >= t - 6) return true;
  if (f / 2 < 70) return false;
  if (lv(f / 2) >= t && lv(1.5 * f) >= t) return true;
  if (f / 3 < 70) return false;
  for (int m = 3; m <= 6; ++m) {
    if (m > 3 && f / m < 70) return false;
    if (lv((m - 1) * f / m) >= t && (lv((m + 1) * f / m) >= t || lv((m - 2) * f / m) >= t)) return true;
  }
  return false;
}

std::vector<FeedbackDetector::Cand> FeedbackDetector::Candidates() const {
  std::vector<Cand> cands;
  for (int k = kmin_; k <= kmax_; ++k) {
    double v = db_[k];
    // Strict on the left and loose on the right, so two equal neighbouring bins give one
    // candidate, the lower.
    if (!(v >= -100 && db_[k - 1] < v && db_[k + 1] <= v && db_[k - 2] < v && db_[k + 2] <= v)) continue;
    double prom = v - FloorAt(k);
    if (!(prom >= 7)) continue;
    double a = db_[k - 1], b = v, c = db_[k + 1];
    double d = a - 2 * b + c;
    double p = d != 0 ? 0.5 * (a - c) / d : 0;
    cands.push_back({k, (k + p) * binHz_, b - 0.25 * (a - c) * p, prom});
  }
  // Sorting comes before the cut so that the weakest peaks are dropped; equal ones stay in order
  // of frequency.
  std::stable_sort(cands.begin(), cands.end(), [](const Cand& x, const Cand& y) { return x.prom > y.prom; });
  if (cands.size() > static_cast<size_t>(kMaxCands)) cands.resize(kMaxCands);
  return cands;
}

std::vector<FeedbackFinding> FeedbackDetector::Step() {
  Spectrum();
  return StepSpectrum();
}

std::vector<FeedbackFinding> FeedbackDetector::StepSpectrum() {
  std::vector<FeedbackFinding> found;
  auto cands = Candidates();

  // Matching: each candidate to the nearest live track, else one lost
  // lately, else a new track.
  std::vector<char> matched(tracks_.size(), 0);
  // The most prominent candidate chooses first, and matched stops a later one from taking the same
  // track.
  for (const Cand& c : cands) {
    // At 48 kHz the 1.5 bins are 17.6 Hz, so the 1 % takes over above about 1758 Hz.
    double tol = std::max(0.01 * c.hz, 1.5 * binHz_);
    int best = -1;
    double bestDist = 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
      if (matched[i]) continue;
      double dist = std::abs(tracks_[i].hz - c.hz);
      if (dist <= tol && (best < 0 || dist < bestDist)) {
        best = static_cast<int>(i);
        bestDist = dist;
      }
    }
    if (best < 0) {
      auto g = std::find_if(gone_.begin(), gone_.end(), [&](const Track& t) { return std::abs(t.hz - c.hz) <= tol; });
      if (g != gone_.end()) {
        Track t = std::move(*g);
        gone_.erase(g);
        for (int f = t.last + 1; f <= frame_ - 1; ++f) {
          t.Push({false, past_[f % kPast][t.bin], t.hz, 0, false});
        }
        tracks_.push_back(std::move(t));
      } else {
        Track t;
        t.hz = c.hz;
        t.bin = c.k;
        t.born = t.last = frame_;
        t.preLevel = kSilent;
        // The spectrum of 16 frames ago is still in past_, since this frame overwrites that slot
        // only at its end. Before frame 10 there is nothing to read and preLevel stays at kSilent.
        for (int back = 10; back <= 16; ++back) {
          int f = frame_ - back;
          if (f < 0) continue;
          const auto& s = past_[f % kPast];
          for (int k = c.k - 1; k <= c.k + 1; ++k) t.preLevel = std::max(t.preLevel, s[k]);
        }
        tracks_.push_back(std::move(t));
      }
      matched.push_back(0);
      best = static_cast<int>(tracks_.size()) - 1;
    }
    // Taken only now, because the push_back calls above may move the tracks in memory.
    Track& t = tracks_[best];
    matched[best] = 1;
    t.hz = c.hz;
    t.bin = c.k;
    t.last = frame_;
    t.Push({true, c.level, c.hz, c.prom, Harmonic(c.hz, c.level)});
  }

  // Judging and ageing.
  std::vector<Track> kept;
  kept.reserve(tracks_.size());
  for (size_t i = 0; i < tracks_.size(); ++i) {
    Track& t = tracks_[i];
    if (matched[i]) {
      if (auto f = Judge(t)) found.push_back(*f);
      kept.push_back(std::move(t));
    } else if (frame_ - t.last >= 7) {
      // After seven frames without its peak a track leaves the live list, but a candidate can
      // still bring it back from gone_ with its birth and history.
      gone_.push_back(std::move(t));
    } else {
      t.Push({false, db_[t.bin], t.hz, 0, false});
      kept.push_back(std::move(t));
    }
  }
  tracks_ = std::move(kept);
  std::erase_if(gone_, [&](const Track& t) { return frame_ - t.last > 40; });

  if (!watches_.empty()) {
    auto near = Proximity();
    found.insert(found.end(), near.begin(), near.end());
  }
  std::copy(db_.begin(), db_.end(), past_[frame_ % kPast].begin());
  ++frame_;
  return found;
}

// Multiplies soft scores for presence, harmonicity, prominence and steadiness of pitch, then
// lowers the product when growth is lacking. It also updates the track: grewAt, onset, abrupt and
// lastEmit carry over to later frames.
std::optional<FeedbackFinding> FeedbackDetector::Judge(Track& t) {
  const double s = sensitivity_ - 0.5;
  const double dt = Dt();
  const int n = static_cast<int>(t.hist.size());
  const int age = frame_ - t.born;
  if (age < 10 || n == 0) return std::nullopt;

  int window = std::min(n, 24);
  int present = 0, harm = 0;
  for (int i = n - window; i < n; ++i) {
    if (!t.hist[i].present) continue;
    ++present;
    if (t.hist[i].harm) ++harm;
  }
  double presence = static_cast<double>(present) / window;
  double harmRatio = present > 0 ? static_cast<double>(harm) / present : 0;

  std::vector<double> hzList;
  double promSum = 0;
  int promCount = 0;
  for (int i = n - 1; i >= 0; --i) {
    const Obs& o = t.hist[i];
    if (!o.present) continue;
    if (hzList.size() < 24) hzList.push_back(o.hz);
    if (promCount < 6) {
      promSum += o.prom;
      ++promCount;
    }
    if (hzList.size() >= 24 && promCount >= 6) break;
  }
  double meanProm = promCount > 0 ? promSum / promCount : 0;
  double mad = DetrendedMAD(hzList);

  // With one observation a frame this drops ages 0 to 7, the onset. At age 10, n is 11 and start
  // 8, which leaves three observations, too few for Slope.
  int start = std::clamp(n + 7 - age, 0, n);
  std::span<const Obs> settled(t.hist.data() + start, n - start);

  bool anySettled = false;
  double minSettled = 0;
  for (const Obs& o : settled) {
    if (!o.present) continue;
    minSettled = anySettled ? std::min(minSettled, o.level) : o.level;
    anySettled = true;
  }
  double lastLevel = t.hist.back().level;
  // The long window accepts slow growth, the short one only fast growth but sooner. Both also need
  // a 6 dB rise over the quietest settled level.
  if (lastLevel >= minSettled + 6 && (GrewOver(settled, 64, 2.5, 3.0) || GrewOver(settled, 32, 8.0, 2.5))) {
    t.grewAt = frame_;
  }
  bool recent = t.grewAt >= 0 && frame_ - t.grewAt <= 100;

  int count = static_cast<int>(settled.size());
  double g = Slope(settled.last(std::min(24, count)), dt).g;
  double resid = Slope(settled.last(std::min(32, count)), dt).resid;

  if (!t.onset) {
    t.onset = true;
    double sum = 0;
    for (int i = n - std::min(4, n); i < n; ++i) sum += t.hist[i].level;
    double mean4 = sum / 4;
    // preLevel is at least 10 frames older than the birth, hence age + 10. This is decided once,
    // the first time the track is judged.
    t.abrupt = (mean4 - t.preLevel) / (dt * (age + 10)) > 60;
  }

  // A tone that is clearly growing may wander more: 2 Hz rather than 1.2 Hz at 2000 Hz.
  double tol = recent && g >= 10 && resid <= 2 ? std::max(0.001 * t.hz, 1.5) : std::max(0.0006 * t.hz, 0.8);
  double presenceTerm = presence >= 0.9 ? 1 : presence * presence * presence;
  double a = 1 / (1 + std::exp((harmRatio - 0.35) / 0.07));
  double b = 1 / (1 + std::exp(-0.5 * (meanProm - (13 - 8 * s))));
  double c = 1 / (1 + std::exp((mad - tol) / (0.25 * tol)));
  double confidence = presenceTerm * a * b * c;
  // Without recent growth the product is at most 0.3, below even the 0.4 threshold of sensitivity
  // 0.75. Only a loud, long-lived tone without an abrupt start keeps 0.9.
  if (!recent) confidence *= (lastLevel < -12 || age < 50 || t.abrupt) ? 0.3 : 0.9;
  if (g < -6) confidence *= 0.5;
  if (t.abrupt && g < 5) confidence *= 0.5;

  // Sensitivities 0.25, 0.5 and 0.75 give thresholds of 0.6, 0.5 and 0.4, applied before rounding.
  if (confidence < 0.5 - 0.4 * s || frame_ - t.lastEmit < 5) return std::nullopt;
  t.lastEmit = frame_;
  return FeedbackFinding{RoundTo(t.hz, 1), RoundTo(lastLevel, 1), RoundTo(g, 1), RoundTo(confidence, 2), std::nullopt};
}

bool FeedbackDetector::GrewOver(std::span<const Obs> slice, int n, double minRate, double maxResid) const {
  const double dt = Dt();
  auto w = slice.last(std::min<size_t>(n, slice.size()));
  Fit fit = Slope(w, dt);
  // A fit with too few points has span 0 and fails here as well.
  if (fit.span < n - 2 || fit.resid > maxResid || fit.g < minRate || fit.g > 80) return false;
  size_t half = w.size() / 2;
  // Both halves must rise on their own, so a single step between two level stretches doesn't pass.
  if (Slope(w.first(half), dt).g < 1.5 || Slope(w.subspan(half), dt).g < 1.5) return false;
  if (w.size() >= 9) {
    for (size_t i = 0; i + 8 < w.size(); ++i) {
      if (w[i].present && w[i + 8].present && w[i + 8].level - w[i].level > 12) return false;
    }
  }
  return true;
}

FeedbackDetector::Fit FeedbackDetector::Slope(std::span<const Obs> w, double dt) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int m = 0, first = -1;
  for (size_t i = 0; i < w.size(); ++i) {
    if (!w[i].present) continue;
    // x comes from the position in w, so absent observations leave a gap in time instead of
    // closing up.
    double x = static_cast<double>(i) * dt, y = w[i].level;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    if (first < 0) first = static_cast<int>(i);
    ++m;
  }
  double den = m * sxx - sx * sx;
  if (w.empty() || m < 4 || den == 0) return {};
  Fit fit;
  fit.g = (m * sxy - sx * sy) / den;
  double a = (sy - fit.g * sx) / m;
  double sq = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    if (!w[i].present) continue;
    double r = w[i].level - (a + fit.g * static_cast<double>(i) * dt);
    sq += r * r;
  }
  fit.resid = std::sqrt(sq / m);
  fit.span = static_cast<int>(w.size()) - first;
  return fit;
}

double FeedbackDetector::DetrendedMAD(std::span<const double> x) {
  size_t n = x.size();
  if (n < 3) return 0;
  double si = 0, sx = 0, sii = 0, six = 0;
  for (size_t i = 0; i < n; ++i) {
    double fi = static_cast<double>(i);
    si += fi;
    sx += x[i];
    sii += fi * fi;
    six += fi * x[i];
  }
  double dn = static_cast<double>(n);
  double den = dn * sii - si * si;
  double b = den != 0 ? (dn * six - si * sx) / den : 0;
  double a = (sx - b * si) / dn;
  std::vector<double> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = std::abs(x[i] - (a + b * static_cast<double>(i)));
  std::sort(r.begin(), r.end());
  // For normally distributed residuals the factor 1.4826 turns the median deviation into a
  // standard deviation.
  return 1.4826 * r[n / 2];
}

std::vector<FeedbackFinding> FeedbackDetector::Proximity() {
  std::vector<FeedbackFinding> found;
  const double dt = Dt();
  std::vector<double> band;
  for (Watch& w : watches_) {
    band.assign(db_.begin() + w.lo, db_.begin() + w.hi + 1);
    std::sort(band.begin(), band.end());
    double median = band.empty() ? kNoBand : band[band.size() / 2];
    double peak = w.plo <= w.phi ? *std::max_element(db_.begin() + w.plo, db_.begin() + w.phi + 1) : kNoBand;
    w.med[w.n % 7] = median;
    w.pk[w.n % 7] = peak;
    ++w.n;
    if (w.n < 7) continue;
    // w.n has already moved on, so back = 0 is this frame and back = 6 the oldest of the seven.
    auto m = [&](int back) { return w.med[(w.n - 1 - back) % 7]; };
    auto p = [&](int back) { return w.pk[(w.n - 1 - back) % 7]; };
    double before = std::max(m(6), m(5));
    // Catches the fall early in the window: the median drops more than 3 dB by the third frame and
    // at least 20 dB by the latest.
    bool falling = m(4) < before - 3 && m(4) <= m(5) && before - m(0) >= 20;
    if (!falling || frame_ - w.last < 14) continue;
    // Set before the ring itself is tested, so a failed test also holds back the next one for 14
    // frames.
    w.last = frame_;
    double over = p(0) - m(0), decay = p(5) - p(0);
    // The ring must stand 20 dB over its band yet be dying away, by 3 to 15 dB in five frames. At
    // over = 20 the confidence is 1 / (1 + e^-1) = 0.73, the lowest reported.
    if (over >= 20 && decay >= 3 && decay <= 15) {
      found.push_back({RoundTo(w.hz, 1), RoundTo(p(0), 1), RoundTo((p(0) - p(5)) / (5 * dt), 0),
                       RoundTo(1 / (1 + std::exp(-(over - 17) / 3)), 2), "approach"});
    }
  }
  return found;
}

}  // namespace tovanel::detector
