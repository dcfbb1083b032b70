// Sidechain key levels and the dynamics' gain reduction of the simulated
// strips: a filter passes the share of a source's power that falls in its
// band, judged from the kind of signal the source carries.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "internal/wingsim/signals.h"

namespace tovanel::wingsim {

namespace {

// A power share in dB, never below -60.
double share(double x) { return 10 * std::log10(std::max(x, 0.000001)); }

}  // namespace

double RoomCurve(double f) {
  double a = std::log2(f / 125) / 0.6;
  double b = 2 * std::log2(f / 2500);
  double c = 5 * std::exp(-a * a) - 3 * std::exp(-b * b);
  if (f > 8000) c -= 3 * std::log2(f / 8000);
  return c;
}

double KeyLevel(double level, const Spectrum& p, const SCFilter& c) {
  if (level <= kSilence || p.Kind == "silent") return kSilence;
  if (c.Type.empty() || c.Type == "OFF" || !(c.Freq > 0)) return level;
  const double f = c.Freq;
  const double q = std::max(c.Q, 0.1);
  const double bw = 2 * std::asinh(1 / (2 * q)) / std::numbers::ln2;

  if (p.Kind == "sine") {
    const double f0 = p.F0;
    const double r = f0 / f - f / f0;
    const double qr = q * q * r * r;
    double g;
    if (c.Type == "BP") {
      g = 1 / (1 + qr);
    } else if (c.Type == "NOTCH") {
      g = qr / (1 + qr);
    } else if (c.Type == "LP12") {
      g = 1 / (1 + std::pow(f0 / f, 4));
    } else if (c.Type == "HP12") {
      g = 1 / (1 + std::pow(f / f0, 4));
    } else {
      return level;
    }
    // A sine at 0 Hz makes the ratios meaningless: it passes nothing.
    if (!(g >= 0.000000001)) g = 0.000000001;
    return std::max(-120.0, level + 10 * std::log10(g));
  }
  if (p.Kind == "white") {
    if (c.Type == "BP") return level + share(f / q / 20000);
    if (c.Type == "LP12") return level + share(f / 20000);
    if (c.Type == "HP12") return level + share(1 - f / 20000);
    return level;
  }
  if (p.Kind == "room") {
    if (c.Type != "BP") return level;
    double pa = p.PA;
    if (pa > kSilence) {
      pa += RoomCurve(f);
      for (const auto& band : p.EQ) {
        if (!(band.Freq > 0)) continue;
        double x = f / band.Freq - band.Freq / f;
        pa += band.Gain / (1 + band.Q * band.Q * x * x);
      }
    }
    return PowerSum(pa, p.Ambience) + share(bw / 10);
  }
  // Pink noise: equal power in each of the ten octaves from 20 Hz to 20 kHz.
  if (c.Type == "BP") return level + share(bw / 10);
  if (c.Type == "NOTCH") return level + share(1 - bw / 10);
  if (c.Type == "LP12") return level + share(std::log2(std::max(f / 20, 1.0)) / 10);
  if (c.Type == "HP12") return level + share(std::log2(std::max(20000 / f, 1.0)) / 10);
  return level;
}

void ApplyKeys(Strip& s, const Frame& f) {
  if (!s.Known) return;
  auto key = [&](int c, const SCFilter& filter) {
    const Strip& from = c >= 1 && c <= 40 ? f.Ch[static_cast<size_t>(c - 1)] : s;
    return KeyLevel(from.InL, from.Tone, filter);
  };
  s.GateKey = key(s.GateSrc, s.GateSC);
  s.DynKey = key(s.DynSrc, s.DynSC);
  if (s.DynOn && s.DynKey > -30) s.DynGR = std::min(6.0, (s.DynKey + 30) * 0.25);
  // No gate action is simulated: GateGR stays 0.
}

}  // namespace tovanel::wingsim
