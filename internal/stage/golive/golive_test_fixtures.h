#pragma once
// What the Go Live tests share: the band of three singers a song's lead
// moves between, with the boost bus its lead is sent to.

namespace tovanel::stage::golive_test {

// Anna, Alto and Tenor singing on channels 1, 2 and 3; the boost bus
// "Lead Boost".
inline constexpr const char* kSingers = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
mix:
  boost: {bus: Lead Boost}
musicians:
  - name: Anna
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Anna Vox, kind: vocal-mic, channel: 1}
  - name: Alto
    role: vocals
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Alto Vox, kind: vocal-mic, channel: 2}
  - name: Tenor
    role: vocals
    position: {x_m: 2, y_m: 1, facing: 0}
    sources:
      - {name: Tenor Vox, kind: vocal-mic, channel: 3}
)";

}  // namespace tovanel::stage::golive_test
