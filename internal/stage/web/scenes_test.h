#pragma once
// Scenes that the route tests of more than one room start from on the
// simulated console: a band file and what the console holds for it.
//
//   const web::SimScene scene = web::BoostScene();
//   StartSim(scene.Set, scene.Band);   // in a SimRouteTest

#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/stage/web/simroute_test.h"

namespace tovanel::stage::web {

struct SimScene {
  std::function<void(wingsim::Sim&)> Set;
  std::string_view Band;
};

// Joe's sax on channel 7 and Ann's tuba on 8; the band solos saxes through
// the BOOST bus (bus 5), which the sax's send reaches at -6 dB, switched
// off.
inline SimScene BoostScene() {
  static constexpr std::string_view kBand = R"(band: Brass
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Joe
    sources:
      - {name: Joe.Sax, kind: instrument-mic, port: A.1, channel: 7}
  - name: Ann
    sources:
      - {name: Ann.Tuba, kind: instrument-mic, port: A.2, channel: 8}
mix:
  boost: {bus: BOOST, solos: ['*.SAX*']}
)";
  return {[](wingsim::Sim& sim) {
            ASSERT_FALSE(sim.Set("/bus/5/name", std::string("BOOST")));
            ASSERT_FALSE(sim.Set("/ch/7/name", std::string("Sax")));
            ASSERT_FALSE(sim.Set("/ch/7/send/5/lvl", -6.0));
            ASSERT_FALSE(sim.Set("/ch/7/send/5/on", int32_t{0}));
          },
          kBand};
}

// A trio: Ana Lima's in-ears on matrix 1 hear all three channels at -10 dB,
// Cleo's wedge on matrix 2 the vocal alone; Ben has no monitor. Every
// channel is at -10 dB on main 1.
inline SimScene TrioMonitorsScene() {
  static constexpr std::string_view kBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana Lima
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem, mix: ANA.IEM, path: /mtx/1}
    sources:
      - {name: Vox, kind: vocal-mic, channel: 1}
  - name: Ben
    role: bass
    position: {x_m: 2, y_m: 2, facing: 0}
    sources:
      - {name: Bass, kind: di, channel: 2}
  - name: Cleo
    role: keys
    position: {x_m: 3, y_m: 2, facing: 0}
    monitor: {type: wedge, mix: CLEO.WEDGE, path: /mtx/2}
    sources:
      - {name: Keys, kind: di, channel: 3}
)";
  return {[](wingsim::Sim& sim) {
            ASSERT_FALSE(sim.Set("/mtx/1/name", std::string("ANA.IEM")));
            ASSERT_FALSE(sim.Set("/mtx/2/name", std::string("CLEO.WEDGE")));
            for (int ch = 1; ch <= 3; ++ch) {
              const std::string at = "/ch/" + std::to_string(ch);
              ASSERT_FALSE(sim.Set(at + "/fdr", -10.0));
              ASSERT_FALSE(sim.Set(at + "/main/1/on", int32_t{1}));
              ASSERT_FALSE(sim.Set(at + "/send/MX1/on", int32_t{1}));
              ASSERT_FALSE(sim.Set(at + "/send/MX1/lvl", -10.0));
            }
            ASSERT_FALSE(sim.Set("/ch/1/send/MX2/on", int32_t{1}));
            ASSERT_FALSE(sim.Set("/ch/1/send/MX2/lvl", -10.0));
          },
          kBand};
}

}  // namespace tovanel::stage::web
