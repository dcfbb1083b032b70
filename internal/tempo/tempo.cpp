#include "internal/tempo/tempo.h"

#include <chrono>
#include <cmath>

namespace tovanel::tempo {

namespace {
constexpr auto kGap = std::chrono::seconds(2);
}  // namespace

double ClampBPM(double bpm) {
  if (std::isnan(bpm)) return 120;
  if (bpm < 30) bpm = 30;
  if (bpm > 300) bpm = 300;
  return std::round(bpm * 10) / 10;
}

std::optional<double> Tapper::Tap(base::MonoTime t) {
  if (n_ > 0) {
    const base::MonoTime last = taps_[n_ - 1];
    if (t <= last || t - last > kGap) n_ = 0;
  }
  if (n_ == kKept) {
    for (size_t i = 1; i < kKept; ++i) taps_[i - 1] = taps_[i];
    --n_;
  }
  taps_[n_++] = t;
  if (n_ < 2) return std::nullopt;
  const double span = std::chrono::duration<double>(taps_[n_ - 1] - taps_[0]).count();
  return ClampBPM(60.0 / (span / static_cast<double>(n_ - 1)));
}

}  // namespace tovanel::tempo
