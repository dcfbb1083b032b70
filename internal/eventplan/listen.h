#pragma once
// The mic check by listening: whether the console heard the mic a volunteer
// speaks into on the channel it should, on another channel, or not yet,
// from the meter peaks now and those taken when listening began.
//
//   eventplan::Verdict v = eventplan::Detect(3, peaks_now, peaks_at_rest);
//   // {"state":"wrong","channel":5,"peak_db":-25}: channel 5 heard instead
//
// Levels are dBFS, the level of channel n at position n counting from 1; a
// missing level or NaN is -144. Detect is a pure function: any thread may
// call it at any time.

#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::eventplan {

struct Verdict {
  std::string State{};  // "heard", "wrong" or "waiting"
  int Channel = 0;      // the expected channel; for "wrong" the one heard instead
  double PeakDB = 0;    // that channel's level now
  bool operator==(const Verdict&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("state", &Verdict::State, "heard, wrong or waiting"),
                        base::Field("channel", &Verdict::Channel, "the channel the state is about"),
                        base::Field("peak_db", &Verdict::PeakDB, "that channel's level now, in dBFS"));
  }
};

// A channel is heard from -45 dBFS up when it rose 10 dB over its resting
// level or is at -30 dBFS or louder; another channel that was at -30 or
// louder at rest needs the rise. Of other channels heard, the largest rise
// wins, the lowest channel on a tie.
Verdict Detect(int expected, const std::vector<double>& now, const std::vector<double>& rest);

void to_json(base::Json& j, const Verdict& v);

}  // namespace tovanel::eventplan
