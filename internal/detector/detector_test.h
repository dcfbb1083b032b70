#pragma once
// Signals made for the detector's tests (and the detect command's).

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

}  // namespace tovanel::detector::testsignal
