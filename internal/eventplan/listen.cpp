// The mic check's judgement from meter peaks.

#include "internal/eventplan/listen.h"

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"

namespace tovanel::eventplan {
namespace {

// Finite, so a missing or NaN level still gives a usable rise: -40 now over no resting level rises
// 104.
constexpr double kListenSilence = -144;
constexpr double kListenFloor = -45;  // quieter is never heard
constexpr double kListenRise = 10;    // over the resting level
constexpr double kListenLoud = -30;   // heard without the rise

double listenLevel(const std::vector<double>& levels, int channel) {
  // Channels count from 1, so 0 must stop here or the index below would fall before the start.
  if (channel < 1 || static_cast<size_t>(channel) > levels.size()) return kListenSilence;
  const double v = levels[channel - 1];
  return std::isnan(v) ? kListenSilence : v;
}

}  // namespace

Verdict Detect(int expected, const std::vector<double>& now, const std::vector<double>& rest) {
  const double level = listenLevel(now, expected);
  const double was = listenLevel(rest, expected);
  // Judged before the others, so the expected channel wins even while another is louder.
  if (level >= kListenFloor && (level - was >= kListenRise || level >= kListenLoud)) {
    return {.State = "heard", .Channel = expected, .PeakDB = level};
  }
  int best = 0;
  double best_rise = 0;
  for (int ch = 1; static_cast<size_t>(ch) <= now.size(); ++ch) {
    if (ch == expected) continue;
    const double l = listenLevel(now, ch);
    const double r = listenLevel(rest, ch);
    // Stricter than for the expected channel: from -28 to -25 is loud but was loud at rest, so it
    // fails, while -31 to -20 passes.
    const bool passes = l >= kListenFloor && (l - r >= kListenRise || (l >= kListenLoud && r < kListenLoud));
    if (!passes) continue;
    // The strict comparison keeps the lower channel when rises are equal.
    if (best == 0 || l - r > best_rise) {
      best = ch;
      best_rise = l - r;
    }
  }
  if (best != 0) return {.State = "wrong", .Channel = best, .PeakDB = listenLevel(now, best)};
  return {.State = "waiting", .Channel = expected, .PeakDB = level};
}

void to_json(base::Json& j, const Verdict& v) { base::ToJSON(j, v); }

}  // namespace tovanel::eventplan
