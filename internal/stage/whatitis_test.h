#pragma once
// A band whose sources are named against what they are, for the tests that
// check a page or plan asks the one classifier: Vocal Tom is a tom (kind
// tom), Ben's mic of no kind is the lead's voice (the band names him its
// lead, he plays guitar), Cleo's Kick Vox of no kind is her backing vocal,
// Kit a kit on one mic. Channel 6 is left for a channel only the console
// has, such as Music Vox.

namespace tovanel::stage::stage_test {

inline constexpr const char* kWhatItIsBand = R"(band: Grace
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ben
    role: guitar
    sources:
      - {name: Ben, port: A.1, channel: 3}
      - {name: Ben Gtr, kind: di, port: A.5, channel: 5}
  - name: Cleo
    role: drums
    sings: backing
    sources:
      - {name: Vocal Tom, kind: tom, port: A.2, channel: 4}
      - {name: Kick Vox, port: A.3, channel: 7}
      - {name: Kit, kind: drum-mic, port: A.4, channel: 8}
      - {name: Snare, kind: drum-mic, port: A.6, channel: 9}
mix:
  vocals: {lead: Ben}
)";

}  // namespace tovanel::stage::stage_test
