/*
 * Checks a treatment against the console's ranges, turns it into console settings and estimates
 * how far it moves the channel's level. ConsoleSettings builds the ordered list, and Settings only
 * converts that list to JSON values, so paths, order and reasons have one source. SnapRatio serves
 * both the ratio sent out and the estimate in LevelChange, so the two agree while the stored ratio
 * stays as given. Balanced measures with LevelChange at zero make-up and derives the new make-up
 * from the result. Settings, LevelChange and Balanced do not call Check themselves.
 */
#include "internal/sourcetypes/treatment.h"

#include <algorithm>
#include <cmath>
#include <string>


#include "internal/base/record_json.h"
#include "internal/base/text.h"

namespace tovanel::sourcetypes {

namespace {

// Written so that NaN is outside: no comparison with NaN holds.
bool Outside(double v, double lo, double hi) { return !(v >= lo && v <= hi); }

std::string G(double v) { return base::FormatFloat(v, 'g'); }

// Half away from zero, and never -0.
double RoundTenth(double v) {
  double r = std::round(v * 10) / 10;
  // -0.04 rounds to -0, which compares equal to 0 and so leaves here as plain 0.
  return r == 0 ? 0 : r;
}

band::Setting SetTo(std::string path, const base::Json& to, std::string why = {}) {
  return band::Setting{.Set = std::move(path), .To = band::AnyValue(to), .Why = std::move(why)};
}

int Switch(bool on) { return on ? 1 : 0; }

}  // namespace

// Values past either end land on the end step: 1 gives 1.1 and 1000 gives 100. NaN is nearer to
// nothing, so the first step stands.
double SnapRatio(double r) {
  double best = kRatios[0];
  double dist = std::fabs(r - best);
  for (double step : kRatios) {
    // Strictly nearer only, so a tie keeps the lower step.
    if (double d = std::fabs(r - step); d < dist) {
      best = step;
      dist = d;
    }
  }
  return best;
}

base::Error Treatment::Check() const {
  // The ranges hold for a part that is switched off too, since its numbers are kept and may be
  // switched on later.
  if (LowCut && Outside(LowCut->Hz, 20, 2000)) {
    return base::Errorf("the low cut is {} to {} Hz", G(20), G(2000));
  }
  if (HighCut && Outside(HighCut->Hz, 50, 20000)) {
    return base::Errorf("the high cut is {} to {} Hz", G(50), G(20000));
  }
  // Order matters only while both cuts are on. Equal corners are refused as well, because they
  // would leave no band between them.
  if (LowCut && HighCut && LowCut->On && HighCut->On && !(LowCut->Hz < HighCut->Hz)) {
    return base::NewError("the high cut should be above the low cut");
  }
  if (!EQ.empty() && EQ.size() != 4) return base::Errorf("the EQ has {} bands, or none to leave it alone", 4);
  for (size_t i = 0; i < EQ.size(); ++i) {
    const EQBand& b = EQ[i];
    const size_t n = i + 1;
    if (Outside(b.Hz, 20, 20000)) return base::Errorf("EQ band {}: the frequency is {} Hz to {} kHz", n, G(20), G(20));
    if (Outside(b.GainDB, -15, 15)) return base::Errorf("EQ band {}: the gain is {} to +{} dB", n, G(-15), G(15));
    if (Outside(b.Q, 0.44, 10)) return base::Errorf("EQ band {}: the width (Q) is {} to {}", n, G(0.44), G(10));
  }
  if (Comp) {
    if (Outside(Comp->ThresholdDB, -60, 0)) {
      return base::Errorf("the compressor's threshold is {} to {} dB", G(-60), G(0));
    }
    if (Outside(Comp->Ratio, 1.1, 100)) return base::Errorf("the compressor's ratio is {}:1 to {}:1", G(1.1), G(100));
    if (Outside(Comp->MakeupDB, -6, 24)) return base::Errorf("the compressor's make-up is {} to +{} dB", G(-6), G(24));
  }
  return {};
}

bool Treatment::Equal(const Treatment& o) const {
  return LowCut == o.LowCut && HighCut == o.HighCut && EQ == o.EQ && Comp == o.Comp;
}

std::vector<ConsoleSetting> Treatment::ConsoleSettings() const {
  static constexpr std::string_view kBands[4][3] = {
      {"eq/1g", "eq/1f", "eq/1q"}, {"eq/2g", "eq/2f", "eq/2q"}, {"eq/3g", "eq/3f", "eq/3q"}, {"eq/4g", "eq/4f", "eq/4q"}};
  std::vector<ConsoleSetting> out;
  // The most there can be: 2 for each cut, 13 for the EQ and 4 for the compressor.
  out.reserve(21);
  auto on = [&](std::string_view path, bool v, std::string_view why) {
    out.push_back({.Set = path, .To = v ? 1.0 : 0.0, .Switch = true, .Why = why});
  };
  auto to = [&](std::string_view path, double v, std::string_view why = {}) {
    out.push_back({.Set = path, .To = v, .Why = why});
  };
  if (LowCut) {
    on("flt/lc", LowCut->On, "the source type's low cut");
    if (LowCut->On) to("flt/lcf", LowCut->Hz);
  }
  if (HighCut) {
    on("flt/hc", HighCut->On, "the source type's high cut");
    if (HighCut->On) to("flt/hcf", HighCut->Hz);
  }
  if (EQ.size() == 4) {
    on("eq/on", true, "the source type's EQ");
    for (size_t i = 0; i < EQ.size(); ++i) {
      to(kBands[i][0], EQ[i].GainDB);
      to(kBands[i][1], EQ[i].Hz);
      to(kBands[i][2], EQ[i].Q);
    }
  }
  if (Comp) {
    on("dyn/on", Comp->On, "the source type's compression");
    if (Comp->On) {
      to("dyn/thr", Comp->ThresholdDB);
      to("dyn/ratio", SnapRatio(Comp->Ratio));
      to("dyn/gain", Comp->MakeupDB, "make-up: puts back what the compressor takes off");
    }
  }
  return out;
}

std::vector<band::Setting> Treatment::Settings() const {
  const std::vector<ConsoleSetting> made = ConsoleSettings();
  std::vector<band::Setting> out;
  out.reserve(made.size());
  for (const ConsoleSetting& c : made) {
    // A switch goes out as an integer (1), other values as a double (80.0). The texts are copied
    // into strings the setting owns.
    out.push_back(c.Switch ? SetTo(std::string(c.Set), Switch(c.To != 0), std::string(c.Why))
                           : SetTo(std::string(c.Set), c.To, std::string(c.Why)));
  }
  return out;
}

double Treatment::LevelChange(double crest) const {
  const double c = crest > 0 ? crest : 12;

  // The line check puts the peaks near -12 dBFS; the body of the sound sits
  // halfway between them and the average, c below the peaks.
  double comp = 0;
  if (Comp && Comp->On) {
    // Crest 12 puts the body at -18 dBFS; against a threshold of -30 that is 12 dB over, and 4:1
    // takes off 9 of them.
    const double over = -12 - c / 2 - Comp->ThresholdDB;
    comp = Comp->MakeupDB;
    if (over > 0) comp -= (1 - 1 / SnapRatio(Comp->Ratio)) * over;
  }

  double eq = 0;
  if (EQ.size() == 4) {
    // Only the audible span counts; the cuts narrow it but add nothing.
    double lo = 40;
    double hi = 16000;
    if (LowCut && LowCut->On) lo = std::max(40.0, LowCut->Hz);
    if (HighCut && HighCut->On) hi = std::min(16000.0, HighCut->Hz);
    // Width in octaves, 40 Hz to 16 kHz being about 8.6. The floor of 1 keeps the division below
    // valid when the cuts nearly meet or cross.
    const double span = std::max(1.0, std::log2(hi / lo));
    double power = 1;
    for (const EQBand& b : EQ) {
      if (b.GainDB == 0) continue;
      const double q = b.Q > 0 ? b.Q : 1;
      // The band's width in octaves from its Q: Q 1 gives about 1.39.
      const double bw = 2 * std::asinh(1 / (2 * q)) / std::log(2.0);
      // Adds the band's power change, weighted by the share of the span it covers; 1 is the
      // untouched signal.
      power += (std::pow(10, b.GainDB / 10) - 1) * std::min(1.0, bw / span);
    }
    // Several wide, deep cuts can bring the sum to 0 or below, where the logarithm has no finite
    // value.
    eq = 10 * std::log10(std::max(power, 0.000001));
  }
  return RoundTenth(eq + comp);
}

Treatment Treatment::Balanced(double crest) const {
  if (!Comp || !Comp->On) return *this;
  Treatment t = *this;
  // The old make-up must be out of the way first, or LevelChange would count it and the new one
  // would be too small or too large.
  t.Comp->MakeupDB = 0;
  const double level = t.LevelChange(crest);
  // A level of -1.9 gives 3.8, rounded to 4, so 2 dB of make-up.
  double makeup = std::clamp(std::round(-level * 2) / 2, -6.0, 24.0);
  t.Comp->MakeupDB = makeup == 0 ? 0 : makeup;
  return t;
}

// These overloads are found by argument-dependent lookup, which lets base::Json convert the types
// by plain assignment and by get<T>().
void to_json(base::Json& j, const Cut& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Cut& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const EQBand& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, EQBand& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Comp& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Comp& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Treatment& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Treatment& v) { base::FromJSON(j, v); }

}  // namespace tovanel::sourcetypes
