/*
 * Turns the levels measured at one or more positions into a few EQ bands. The positions are
 * averaged, the average and the target are each set against their own midrange mean, and what's
 * left between them is the error. Bands are then picked one at a time, each the one that lowers
 * the squared error most, until none helps enough or the list is full. A finished list can be
 * checked against the same centres, gains and Qs.
 */
#include "internal/stage/tuner/planner.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/words.h"

namespace tovanel::stage::tuner {

void to_json(base::Json& j, const Correction& c) { base::ToJSON(j, c); }

namespace {

constexpr size_t kBandCount = kTunerBands.size();
constexpr double kRefLowHz = 250, kRefHighHz = 4000;
constexpr double kReliableAboveFloor = 10;
constexpr double kSmallestCentreError = 1.5;
// Bounds for the sum of the chosen bands at one centre, since neighbours overlap; a single band
// has its own limits too.
constexpr double kHeadroomLow = -12, kHeadroomHigh = 3;
constexpr double kResponseThatLimits = 0.05;
constexpr double kSmallestGain = 1;
// In squared dB: taking one centre from 2 dB off to none is just enough.
constexpr double kSmallestImprovement = 4;

// To 0.1, halves away from zero, never a negative zero.
double plannerRound1(double v) { return std::round(v * 10) / 10 + 0.0; }

// The share of a band's gain that reaches f: 1 at f0, and at Q 1 about 0.31 an octave either way,
// so a -6 dB band gives -1.8 there.
double unitResponse(double f, double f0, double q) {
  const double x = q * (f / f0 - f0 / f);
  return 1 / (1 + x * x);
}

}  // namespace

std::string soundWord(double hz, bool cut) {
  struct Region {
    double below;
    const char* cut;
    const char* boost;
  };
  static constexpr Region kRegions[] = {
      {120, "boom and rumble", "thin low end"}, {300, "boomy", "thin"},           {800, "boxy, muddy", "hollow"},
      {2000, "honky, nasal", "distant"},        {5000, "harsh", "dull"},          {10000, "sharp, sibilant", "dark"},
  };
  for (const auto& r : kRegions) {
    if (hz < r.below) return cut ? r.cut : r.boost;
  }
  return cut ? "brittle" : "no air";
}

base::Result<Correction> PlanCorrection(const std::vector<std::vector<double>>& positions,
                                        const std::optional<std::vector<double>>& floor, std::string_view target) {
  if (positions.empty()) return std::unexpected(base::NewError("measure at least one position first"));
  const auto& curves = TargetCurves();
  auto curve = curves.find(target);
  if (curve == curves.end()) {
    return std::unexpected(base::Errorf("target should be natural or flat, not {}", base::Quote(target)));
  }
  for (size_t p = 0; p < positions.size(); ++p) {
    if (positions[p].size() != kBandCount) {
      return std::unexpected(base::Errorf("position {} has {} levels, not one for each of the {} bands", p + 1,
                                          positions[p].size(), kBandCount));
    }
  }
  if (floor && floor->size() != kBandCount) {
    return std::unexpected(
        base::Errorf("the room's noise has {} levels, not one for each of the {} bands", floor->size(), kBandCount));
  }

  Correction c;
  c.Target = std::string(target);
  c.Bands.assign(kTunerBands.begin(), kTunerBands.end());
  c.Positions = static_cast<int64_t>(positions.size());

  std::vector<double> avg(kBandCount);
  double spread = 0;
  for (size_t i = 0; i < kBandCount; ++i) {
    double power = 0, lo = positions[0][i], hi = positions[0][i];
    for (const auto& pos : positions) {
      power += std::pow(10, pos[i] / 10);
      lo = std::min(lo, pos[i]);
      hi = std::max(hi, pos[i]);
    }
    avg[i] = 10 * std::log10(power / static_cast<double>(positions.size()));
    spread += hi - lo;
  }
  c.SpreadDB = positions.size() > 1 ? plannerRound1(spread / kBandCount) : 0;

  double ref = 0, tmean = 0;
  int refCount = 0;
  for (size_t i = 0; i < kBandCount; ++i) {
    // Only 250 to 4000 Hz set the reference, so overall loudness drops out and just the shape is
    // compared.
    if (kTunerBands[i] < kRefLowHz || kTunerBands[i] > kRefHighHz) continue;
    ref += avg[i];
    tmean += curve->second(kTunerBands[i]);
    ++refCount;
  }
  ref /= refCount;
  tmean /= refCount;

  std::vector<double> e(kBandCount);
  for (size_t i = 0; i < kBandCount; ++i) {
    c.Measured.push_back(plannerRound1(avg[i] - ref));
    c.TargetDB.push_back(plannerRound1(curve->second(kTunerBands[i]) - tmean));
    // Without a floor each band counts as reliable. An unreliable one gets no error, so noise
    // isn't corrected.
    c.Reliable.push_back(!floor || avg[i] - (*floor)[i] >= kReliableAboveFloor);
    e[i] = c.Reliable[i] ? c.Measured[i] - c.TargetDB[i] : 0;
  }

  std::vector<bool> usable(kBandCount);
  for (size_t i = 0; i < kBandCount; ++i) {
    const bool lowOK = i == 0 || e[i - 1] >= -1;
    const bool highOK = i + 1 == kBandCount || e[i + 1] >= -1;
    // A deep dip standing alone is left out of the fit: -9 between 0 and -0.5 is, -9 beside -3
    // isn't. At the ends the missing neighbour counts as fine.
    usable[i] = c.Reliable[i] && !(e[i] < -8 && lowOK && highOK);
  }
  auto sumSquares = [&](const std::vector<double>& err) {
    double s = 0;
    for (size_t i = 0; i < kBandCount; ++i) {
      if (usable[i]) s += err[i] * err[i];
    }
    return s;
  };

  // The chosen bands' summed gain at each centre, for the headroom and for After.
  std::vector<double> acc(kBandCount, 0);
  while (c.EQ.size() < kCorrectionMaxBands) {
    const double e0 = sumSquares(e);
    double best = 0;
    std::optional<floor::EQBand> pick;
    std::vector<double> pickH;
    for (size_t j = 0; j < kBandCount; ++j) {
      if (!usable[j] || std::abs(e[j]) < kSmallestCentreError) continue;
      for (double q : kCorrectionQs) {
        std::vector<double> h(kBandCount);
        double eh = 0, hh = 0;
        for (size_t i = 0; i < kBandCount; ++i) {
          h[i] = unitResponse(kTunerBands[i], kTunerBands[j], q);
          if (!usable[i]) continue;
          eh += e[i] * h[i];
          hh += h[i] * h[i];
        }
        // The gain that leaves the least squared error for this shape. hh is at least 1, as the
        // centre itself is usable and its response is 1.
        double g = -eh / hh;
        if (g > 0) {
          const bool inside = j > 0 && j + 1 < kBandCount;
          // A boost needs a broad, moderate dip: the centre between -12 and -2.5, both neighbours
          // below -1, and not the first or last band.
          if (!(e[j] < -2.5 && e[j] > -12 && inside && e[j - 1] < -1 && e[j + 1] < -1)) continue;
        }
        g = std::clamp(g, kCorrectionMinGain, kCorrectionMaxGain);
        for (size_t i = 0; i < kBandCount; ++i) {
          // Keeps the sum within the headroom: with -10 there already and a response of 0.5, a cut
          // can go no lower than -4.
          if (h[i] < kResponseThatLimits) continue;
          if (g > 0) {
            g = std::min(g, (kHeadroomHigh - acc[i]) / h[i]);
          } else {
            g = std::max(g, (kHeadroomLow - acc[i]) / h[i]);
          }
        }
        // Towards zero, so rounding can't step over a limit: -4.7 becomes -4.5.
        g = std::trunc(2 * g) / 2;
        if (std::abs(g) < kSmallestGain) continue;
        std::vector<double> after(kBandCount);
        for (size_t i = 0; i < kBandCount; ++i) after[i] = e[i] + g * h[i];
        const double improvement = e0 - sumSquares(after);
        // Strictly greater: of equals the first one tried stays.
        if (improvement > best) {
          best = improvement;
          pick = floor::EQBand{.Hz = kTunerBands[j], .GainDB = g, .Q = q, .Why = soundWord(kTunerBands[j], g < 0)};
          pickH = h;
        }
      }
    }
    if (!pick || best < kSmallestImprovement) break;
    for (size_t i = 0; i < kBandCount; ++i) {
      e[i] += pick->GainDB * pickH[i];
      acc[i] += pick->GainDB * pickH[i];
    }
    c.EQ.push_back(*pick);
  }
  // Picked by effect, listed by frequency; bands on one centre keep the order they were picked in.
  std::stable_sort(c.EQ.begin(), c.EQ.end(), [](const floor::EQBand& a, const floor::EQBand& b) { return a.Hz < b.Hz; });
  for (size_t i = 0; i < kBandCount; ++i) c.After.push_back(plannerRound1(c.Measured[i] + acc[i]));
  return c;
}

// Gives an empty text when the bands fit, else the first problem found.
std::string CorrectionBandsProblem(const std::vector<floor::EQBand>& bands) {
  if (bands.size() > kCorrectionMaxBands) {
    return fmt::format("it has {} bands, and a room correction has at most {}", bands.size(), kCorrectionMaxBands);
  }
  for (const auto& b : bands) {
    const std::string at = base::FormatFloat(b.Hz, 'g', 64) + " Hz";
    // Compared exactly: a centre must be the table's own number, not one near it.
    if (std::find(kTunerBands.begin(), kTunerBands.end(), b.Hz) == kTunerBands.end()) {
      return "its band at " + at + " isn't on one of the tuner's band centres";
    }
    // The negation refuses a NaN gain too.
    if (!(b.GainDB >= kCorrectionMinGain && b.GainDB <= kCorrectionMaxGain)) {
      return "its band at " + at + " has a gain outside −9 to +3 dB";
    }
    if (std::find(kCorrectionQs.begin(), kCorrectionQs.end(), b.Q) == kCorrectionQs.end()) {
      return "its band at " + at + " has a Q the tuner doesn't use";
    }
  }
  return "";
}

}  // namespace tovanel::stage::tuner
