#pragma once
// Signals made for the detector's tests (and the detect command's, and the
// guard's tests on sound played through a sound server).

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace tovanel::detector::testsignal {

// A sine at hz whose level starts at startDB (against full scale) and
// grows by dbPerSecond, as feedback does.
inline std::vector<float> RisingTone(double rate, double hz, double startDB, double dbPerSecond, double seconds) {
  std::vector<float> out(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < out.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    double amp = std::pow(10.0, (startDB + dbPerSecond * t) / 20);
    out[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * t));
  }
  return out;
}

// Quiet noise (-40 dBFS) for 0.4 s under a ring at hz that starts at -6 dB
// and dies away at 100 dB/s: when the noise stops, the ring stands alone.
inline std::vector<float> RingOverNoise(double rate, double hz) {
  std::vector<float> out(static_cast<size_t>(rate * 1.0));
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0, 0.01);
  for (size_t i = 0; i < out.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    double v = 0.5 * std::pow(10.0, -100 * t / 20) * std::sin(2 * std::numbers::pi * hz * t);
    if (t < 0.4) v += noise(gen);
    out[i] = static_cast<float>(v);
  }
  return out;
}

// Noise whose level (RMS against a full-scale sine's, dBFS) is rmsDB:
// white, or pink (3 dB less an octave up, Kellet's filter). The same seed
// gives the same noise.
inline std::vector<float> Noise(double rate, double seconds, double rmsDB, bool pink, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> white(0, 1);
  std::vector<double> v(static_cast<size_t>(rate * seconds));
  std::array<double, 7> b{};
  for (double& x : v) {
    const double w = white(gen);
    if (!pink) {
      x = w;
      continue;
    }
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    x = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
  }
  double sq = 0;
  for (double x : v) sq += x * x;
  // A full-scale sine's RMS is 1/sqrt(2): it reads 0 dBFS.
  const double gain = v.empty() ? 0 : std::pow(10.0, rmsDB / 20) / std::sqrt(2 * sq / static_cast<double>(v.size()));
  std::vector<float> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i] * gain);
  return out;
}

// Something like a band playing: a chord of three notes over a bass note
// every half second (C, A minor, F, G round and round), each note ten
// partials falling away and dying down, over a preamp's hiss at -90 dBFS;
// about -20 dBFS in all. No partial comes within 1 % of 2.51 kHz.
inline std::vector<float> Music(double rate, double seconds, double gain = 1, unsigned seed = 2) {
  static constexpr std::array<std::array<double, 4>, 4> kChords = {{{65.41, 261.63, 329.63, 392.00},
                                                                    {55.00, 220.00, 261.63, 329.63},
                                                                    {43.65, 349.23, 440.00, 523.25},
                                                                    {49.00, 392.00, 493.88, 293.66}}};
  std::vector<float> out = Noise(rate, seconds, -90, false, seed);
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const auto& chord = kChords[static_cast<size_t>(t / 0.5) % kChords.size()];
    const double in = std::fmod(t, 0.5);
    const double env = std::min(1.0, in / 0.005) * std::exp(-in / 0.35);
    double v = 0;
    for (double f : chord) {
      for (int h = 1; h <= 10; ++h) v += 0.035 / std::pow(h, 1.2) * std::sin(2 * std::numbers::pi * f * h * t);
    }
    out[i] += static_cast<float>(gain * env * v);
  }
  return out;
}

// A ring at hz growing by dbPerSecond out of whatever is under it, as
// feedback does: it passes atDB (dBFS, the sine's peak against full scale)
// at `at` seconds and stops growing at topDB, where it stays; added to the
// samples. Before that it is quieter all along (below -160 dBFS, nothing).
inline void AddRing(std::vector<float>& samples, double rate, double hz, double at, double atDB, double dbPerSecond,
                    double topDB) {
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double db = std::min(topDB, atDB + dbPerSecond * (t - at));
    if (db < -160) continue;
    samples[i] += static_cast<float>(std::pow(10.0, db / 20) * std::sin(2 * std::numbers::pi * hz * t));
  }
}

}  // namespace tovanel::detector::testsignal
