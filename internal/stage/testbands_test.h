// Band files the stage tests share: a pastor at the lectern with keys beside
// him (a room's speech and music), one singer (a free mix to give), and a
// duo of one vocal mic on the stage box's first socket.
#pragma once

#include <string>

namespace tovanel::stage::testbands {

inline std::string PastorAndKeys(int keysChannel) {
  return R"(band: Grace Church
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Dan Hope
    role: pastor
    sings: speaking
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Pulpit, kind: vocal-mic, stand: lectern, channel: 1}
  - name: Ana Reyes
    role: keys
    position: {x_m: 2, y_m: 1, facing: 0}
    sources:
      - {name: Keys, kind: di, channel: )" +
         std::to_string(keysChannel) + "}\n";
}

inline constexpr const char* kOneSinger = R"(band: Grace Church
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana Reyes
    role: vocals
    position: {x_m: 2, y_m: 1, facing: 0}
    sources:
      - {name: Ana Vox, kind: vocal-mic, channel: 3}
)";

inline constexpr const char* kDuo = R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
)";

}  // namespace tovanel::stage::testbands
