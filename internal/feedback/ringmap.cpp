// The ring map and what comes of it: shallow notches ahead of a show and a
// watch list.

#include "internal/feedback/ringmap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "internal/base/record_json.h"
#include "internal/feedback/guard_internal.h"

namespace tovanel::feedback {

void to_json(base::Json& j, const SpotMeasure& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, SpotMeasure& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const RingOut& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, RingOut& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Ring& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Ring& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const SpotRing& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const RingMap& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Preemptive& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Preemptive& v) { base::FromJSON(j, v); }

namespace {

// A ring-out takes an estimate's place within this many octaves of it.
constexpr double kSameBandOctaves = 1.0 / 6;
// Two notches, or two watched frequencies, stand at least this far apart.
constexpr double kApartOctaves = 1.0 / 3;
// Suggested depths are multiples of this, from one to two of them.
constexpr double kDepthStep = 3;
constexpr double kShallowest = 3;
constexpr double kDeepest = 6;
// The watch list reaches this far above the wanted margin.
constexpr double kWatchAbove = 3;

// Halves round away from zero: 0.25 becomes 0.3 and -0.25 becomes -0.3.
double tenth(double v) { return std::round(v * 10) / 10; }

// Keeps zero, negative, infinite and NaN frequencies away from the logarithms below, whose results
// serve as distances and map keys.
bool usableHz(double hz) { return std::isfinite(hz) && hz > 0; }

double octaves(double a, double b) { return std::abs(std::log2(a / b)); }

bool nearAny(const std::vector<double>& hz, double f) {
  return std::any_of(hz.begin(), hz.end(), [f](double h) { return octaves(h, f) < kApartOctaves; });
}

// Lowest margin first. The sort is stable, so rings with equal margins keep the order they came
// in.
void byMargin(std::vector<Ring>& rings) {
  std::stable_sort(rings.begin(), rings.end(), [](const Ring& a, const Ring& b) { return a.Margin < b.Margin; });
}

}  // namespace

// Numbers the sixth-octave bands outward from 1 kHz: 1000 Hz gives 0, 1122 Hz gives 1 and 500 Hz
// gives -6. The frequency must be finite and above zero.
double bandKey(double hz) { return std::round(6 * std::log2(hz / 1000)); }

// Estimates a margin for each measured band, lets ring-outs replace estimates, then picks the
// worst rings per spot and over all spots. An option left at 0 takes its default; the one for
// BandOffset is about -14.8 dB, a thirtieth of the power.
RingMap MakeRingMap(const std::vector<SpotMeasure>& spots, const std::vector<RingOut>& ring_outs, RingMapOptions opts) {
  if (opts.Headroom == 0) opts.Headroom = 6;
  if (opts.BandOffset == 0) opts.BandOffset = -10 * std::log10(30.0);
  if (opts.MinAboveFloor == 0) opts.MinAboveFloor = 10;
  if (opts.PerSpot == 0) opts.PerSpot = 3;
  const double gain = opts.PreampGain + opts.PathGain;

  struct Place {
    double X = 0, Y = 0;
    std::vector<Ring> Rings;
  };
  // The map sorts by name, so this list keeps the spots in the order they first appear. Spots
  // known only from a ring-out come after the measured ones.
  std::vector<std::string> order;
  std::map<std::string, Place> places;
  auto place = [&](const std::string& name) -> Place& {
    auto [it, added] = places.try_emplace(name);
    if (added) order.push_back(name);
    return it->second;
  };

  for (const SpotMeasure& m : spots) {
    Place& p = place(m.Spot);
    p.X = m.X;
    p.Y = m.Y;
    const double noise = m.NoiseDB + opts.BandOffset;
    for (size_t i = 0; i < m.Bands.size() && i < m.Level.size(); ++i) {
      const double hz = m.Bands[i];
      if (!usableHz(hz)) continue;
      // Bands too close to the noise floor are skipped. A band that has no floor value is kept.
      if (i < m.Floor.size() && m.Level[i] - m.Floor[i] < opts.MinAboveFloor) continue;
      // With a level of -50, a mic gain of 20, noise of -34.8 after the offset, a gain of 20 and
      // headroom of 6, the loop comes to -9.2 dB and the margin to 9.2. A negative margin means
      // the loop is above unity with the headroom counted in.
      double loop = m.Level[i] - m.MicGain - noise + gain + opts.Headroom;
      if (opts.Curve) loop += opts.Curve(hz);
      p.Rings.push_back(Ring{.Hz = hz, .Margin = tenth(-loop), .Spot = m.Spot});
    }
  }

  for (const RingOut& r : ring_outs) {
    if (!usableHz(r.Hz)) continue;
    Place& p = place(r.Spot);
    // A mic that rang at a gain of 38 where the path now has 30 has 8 dB left. No headroom is
    // taken off a measured margin.
    Ring measured{.Hz = r.Hz, .Margin = tenth(r.Gain - gain), .Spot = r.Spot, .Measured = true};
    // Replaces the first estimate in range, not the nearest. Skipping measured rings keeps a
    // second ring-out from overwriting an earlier one close by.
    auto estimate = std::find_if(p.Rings.begin(), p.Rings.end(), [&r](const Ring& x) {
      return !x.Measured && octaves(x.Hz, r.Hz) <= kSameBandOctaves;
    });
    if (estimate != p.Rings.end()) {
      *estimate = measured;
    } else {
      p.Rings.push_back(measured);
    }
  }

  RingMap out;
  double lowest = std::numeric_limits<double>::infinity();
  std::map<double, Ring> bands;  // by bandKey; every key is finite, as only usable frequencies get here
  for (const std::string& name : order) {
    const Place& p = places[name];
    std::vector<Ring> sorted = p.Rings;
    byMargin(sorted);
    SpotRing s{.Spot = name, .X = p.X, .Y = p.Y};
    // A negative PerSpot keeps no rings, but the spot's margin still comes from its full list.
    const size_t keep = std::min(sorted.size(), static_cast<size_t>(std::max(opts.PerSpot, 0)));
    s.First.assign(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(keep));
    if (!sorted.empty()) {
      s.Margin = sorted.front().Margin;
      lowest = std::min(lowest, s.Margin);
    }
    for (const Ring& r : s.First) {
      // One ring stands for each band over all spots, the one with the lowest margin; on a tie the
      // earlier spot keeps it.
      auto [it, added] = bands.try_emplace(bandKey(r.Hz), r);
      if (!added && r.Margin < it->second.Margin) it->second = r;
    }
    out.Spots.push_back(std::move(s));
  }
  // With no ring at any spot the lowest margin is still infinite, and 0 is reported instead.
  out.Margin = std::isinf(lowest) ? 0 : lowest;
  for (const auto& [key, r] : bands) out.Worst.push_back(r);
  byMargin(out.Worst);
  return out;
}

// Relies on Worst being sorted by margin: the first ring with enough margin ends the search. For a
// wanted 6 dB, a margin of 4 gives a depth of -3 and a margin of 1.5 gives -6.
std::vector<Preemptive> PreemptiveNotches(const RingMap& m, double want_db, int most) {
  std::vector<Preemptive> out;
  std::vector<double> placed;
  for (const Ring& r : m.Worst) {
    if (static_cast<int>(out.size()) >= most || r.Margin >= want_db) break;
    if (nearAny(placed, r.Hz)) continue;
    // Margins come to a tenth, so a shortfall that is a multiple of the
    // step may sit a hair above it: it stays that multiple.
    double depth = std::ceil((want_db - r.Margin) / kDepthStep - 1e-9) * kDepthStep;
    // The lower bound matters when the tolerance above rounds a tiny shortfall down to no steps;
    // the upper one turns a shortfall of 11, rounded to 12, into 6.
    depth = std::clamp(depth, kShallowest, kDeepest);
    out.push_back(Preemptive{.Hz = r.Hz, .Depth = -depth, .Why = r});
    placed.push_back(r.Hz);
  }
  return out;
}

// Uses the same order and spacing as the notches but a higher limit: for a wanted 6 dB, rings with
// margins below 9 are listed. Frequencies that also get a notch are not left out.
std::vector<double> WatchList(const RingMap& m, double want_db, int most) {
  std::vector<double> out;
  for (const Ring& r : m.Worst) {
    if (static_cast<int>(out.size()) >= most || r.Margin >= want_db + kWatchAbove) break;
    if (nearAny(out, r.Hz)) continue;
    out.push_back(r.Hz);
  }
  return out;
}

}  // namespace tovanel::feedback
