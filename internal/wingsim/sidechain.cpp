// Sidechain key levels and the dynamics' gain reduction of the simulated
// strips: a filter passes the share of a source's power that falls in its
// band, judged from the kind of signal the source carries.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

namespace {

// A power share in dB, never below -60.
double share(double x) { return 10 * std::log10(std::max(x, 0.000001)); }

}  // namespace

double roomCurve(double f) {
  double a = std::log2(f / 125) / 0.6;
  double b = 2 * std::log2(f / 2500);
  double c = 5 * std::exp(-a * a) - 3 * std::exp(-b * b);
  if (f > 8000) c -= 3 * std::log2(f / 8000);
  return c;
}

double keyLevel(double level, const spectrum& p, const scFilter& c) {
  if (level <= kSilence || p.kind == "silent") return kSilence;
  if (c.typ.empty() || c.typ == "OFF" || !(c.f > 0)) return level;
  const double f = c.f;
  const double q = std::max(c.q, 0.1);
  const double bw = 2 * std::asinh(1 / (2 * q)) / std::numbers::ln2;

  if (p.kind == "sine") {
    const double f0 = p.f0;
    const double r = f0 / f - f / f0;
    const double qr = q * q * r * r;
    double g;
    if (c.typ == "BP") {
      g = 1 / (1 + qr);
    } else if (c.typ == "NOTCH") {
      g = qr / (1 + qr);
    } else if (c.typ == "LP12") {
      g = 1 / (1 + std::pow(f0 / f, 4));
    } else if (c.typ == "HP12") {
      g = 1 / (1 + std::pow(f / f0, 4));
    } else {
      return level;
    }
    // A sine at 0 Hz makes the ratios meaningless: it passes nothing.
    if (!(g >= 0.000000001)) g = 0.000000001;
    return std::max(-120.0, level + 10 * std::log10(g));
  }
  if (p.kind == "white") {
    if (c.typ == "BP") return level + share(f / q / 20000);
    if (c.typ == "LP12") return level + share(f / 20000);
    if (c.typ == "HP12") return level + share(1 - f / 20000);
    return level;
  }
  if (p.kind == "room") {
    if (c.typ != "BP") return level;
    double pa = p.pa;
    if (pa > kSilence) {
      pa += roomCurve(f);
      for (const auto& band : p.eq) {
        if (!(band.f > 0)) continue;
        double x = f / band.f - band.f / f;
        pa += band.g / (1 + band.q * band.q * x * x);
      }
    }
    return powerSum(pa, p.amb) + share(bw / 10);
  }
  // Pink noise: equal power in each of the ten octaves from 20 Hz to 20 kHz.
  if (c.typ == "BP") return level + share(bw / 10);
  if (c.typ == "NOTCH") return level + share(1 - bw / 10);
  if (c.typ == "LP12") return level + share(std::log2(std::max(f / 20, 1.0)) / 10);
  if (c.typ == "HP12") return level + share(std::log2(std::max(20000 / f, 1.0)) / 10);
  return level;
}

void Sim::keys(strip& s, const frame& f) const {
  if (!s.known) return;
  auto key = [&](int c, const scFilter& filter) {
    const strip& from = c >= 1 && c <= 40 ? f.ch[static_cast<size_t>(c - 1)] : s;
    return keyLevel(from.inL, from.tone, filter);
  };
  s.gateKey = key(s.gateSrc, s.gateSC);
  s.dynKey = key(s.dynSrc, s.dynSC);
  if (s.dynOn && s.dynKey > -30) s.dynGR = std::min(6.0, (s.dynKey + 30) * 0.25);
  // No gate action is simulated: gateGR stays 0.
}

}  // namespace tovanel::wingsim
