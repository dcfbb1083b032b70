#pragma once
// What the GO planner's tests and Go Live's share: the band of three
// singers a song's lead moves between, with the boost bus its lead is sent
// to, and the desk they are on.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/osc/osc.h"
#include "internal/wingsim/sim.h"

namespace tovanel::stage::goplan::golive_test {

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

// Their desk: channels 1 to 3 named ANNA, ALTO and TENOR, faders and
// main 1 at 0 dB, none sent to bus 4 ("LEAD BOOST") yet.
inline void SingersOnDesk(wingsim::Sim& sim) {
  const std::vector<std::string> names = {"ANNA", "ALTO", "TENOR"};
  for (int n = 1; n <= 3; ++n) {
    const std::string at = "/ch/" + std::to_string(n);
    (void)sim.Set(at + "/name", osc::Value(names[n - 1]));
    (void)sim.Set(at + "/fdr", osc::Value(0.0f));
    (void)sim.Set(at + "/main/1/on", osc::Value(int32_t{1}));
    (void)sim.Set(at + "/main/1/lvl", osc::Value(0.0f));
    (void)sim.Set(at + "/send/4/on", osc::Value(int32_t{0}));
  }
  (void)sim.Set("/bus/4/name", osc::Value(std::string("LEAD BOOST")));
}

}  // namespace tovanel::stage::goplan::golive_test
