// The console set-up page plans again each time an option is flipped. On a
// console-sized cache (30,336 values, bench/stage_fixture.h) with a band of
// 40 inputs on channels 1 to 40 (vocals on phantom power, stereo keys,
// playback on the tracks and click buses, groups, two band buses with an
// effect and a boost), the whole set-up plan with the starting treatments
// must stay within 2x of one assistant::Build of the same values.
// Prints each case's best and median against its goal.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/soundcheck/setup.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace {

using namespace tovanel;

struct Fixture : bench::StageFixture {
  Fixture() : StageFixture("setup_bench") {
    std::string band = "band: Forty\nstage: {width_m: 12, depth_m: 8}\nmusicians:\n";
    const char* kinds[] = {"vocal-mic", "di", "instrument-mic", "keyboard"};
    for (int p = 0; p < 9; ++p) {
      band += fmt::format("  - name: Player {}\n    role: {}\n    sources:\n", p + 1, p % 2 ? "guitar" : "vocals");
      for (int s = 0; s < 4; ++s) {
        const int ch = p * 4 + s + 1;
        band += fmt::format("      - {{name: Src {}, kind: {}, port: A.{}, channel: {}{}{}}}\n", ch, kinds[s], ch, ch,
                            s == 0 ? ", phantom: true, buses: [VOX]" : "", s == 2 ? ", buses: [Drums, bus12]" : "");
      }
    }
    band += "playback:\n  sources:\n"
            "    - {name: Tracks L/R, kind: playback, stereo: true, port: USB.1-2, channel: 37, buses: [TRACKS]}\n"
            "    - {name: Click, kind: playback, port: USB.3, channel: 38}\n"
            "    - {name: Keys L/R, kind: keyboard, stereo: true, port: B.1-2, channel: 39}\n"
            "venue:\n  room_mic: {use: rta, installed: true, source: {name: Room, kind: room-mic, port: B.5, "
            "channel: 40}}\n"
            "mix:\n  vocals: {lead: Player 1}\n  boost: {bus: BOOST, solos: ['Src 2']}\n  buses:\n"
            "    - {name: VOX, purpose: group, sources: ['Src 1', 'Src 5'], house: true}\n"
            "    - {name: VERB, purpose: fx, sources: ['Src 1'], fx: {model: HALL, settings: [{set: dcy, to: 1.6}]}}\n";
    UseBand(band);
    auto plan = stage::soundcheck::ConsoleSetupWith(svc, false, true);
    if (!plan || plan->Changes.size() < 100) {
      std::fprintf(stderr, "setup_bench: the plan is not what the fixture says (%s)\n",
                   plan ? fmt::format("{} changes", plan->Changes.size()).c_str() : plan.error().Message().c_str());
      std::exit(1);
    }
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Build(benchmark::State& st) { bench::BuildOnce(st, F()); }

void BM_ConsoleSetup(benchmark::State& st) {
  auto& f = F();
  size_t changes = 0;
  for (auto _ : st) {
    auto plan = stage::soundcheck::ConsoleSetupWith(f.svc, false, true);
    changes = plan ? plan->Changes.size() : 0;
    benchmark::DoNotOptimize(plan);
  }
  st.counters["changes"] = static_cast<double>(changes);
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Build", BM_Build));
  bench::Repeated(benchmark::RegisterBenchmark("ConsoleSetup", BM_ConsoleSetup));
  return bench::RunWithGoals(argc, argv, bench::MultiplesOf("Build", {{"ConsoleSetup", 2}}));
}
