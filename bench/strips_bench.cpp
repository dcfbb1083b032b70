// The Channel Strips page reads every channel of its strips in one call.
// On the console-sized cache of the stage benches (30,336 values) with a
// band of 40 inputs on channels 1 to 40, GET /api/stage/strips (the line
// check, the stage view, the 40 channels, a fader lock per strip and the
// presets they match) must stay within 1.5x of one stage::Channels call
// for the same 40 paths. Prints each case's best and median against its
// goal.
//
//   cmake -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON && ninja -C build/bench strips_bench
//   build/bench/bench/strips_bench

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/base/net.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/stage/routing/web/web.h"
#include "internal/stage/views/view.h"

namespace {

using namespace tovanel;

struct Fixture : bench::StageFixture {
  std::vector<std::string> paths;
  std::shared_ptr<stage::Service> stage;  // svc, not owned: the route table holds it by pointer
  httpd::Router table;

  Fixture() : StageFixture("strips_bench") {
    std::string band = "band: Forty\nstage: {width_m: 12, depth_m: 8}\nmusicians:\n";
    const char* kinds[] = {"vocal-mic", "di", "instrument-mic", "keyboard"};
    for (int p = 0; p < 10; ++p) {
      band += fmt::format("  - name: Player {}\n    sources:\n", p + 1);
      for (int s = 0; s < 4; ++s) {
        const int ch = p * 4 + s + 1;
        band += fmt::format("      - {{name: Src {}, kind: {}, port: A.{}, channel: {}}}\n", ch, kinds[s], ch, ch);
      }
    }
    UseBand(band);
    for (int ch = 1; ch <= 40; ++ch) paths.push_back(fmt::format("/ch/{}", ch));
    stage = std::shared_ptr<stage::Service>(&svc, [](stage::Service*) {});
    stage::routing::web::Register({.Stage = stage})(table);
    httpd::ResponseRecorder w = Get();
    if (w.Code() != 200 || w.Body().find("\"Src 40\"") == std::string::npos) {
      std::fprintf(stderr, "strips_bench: GET /api/stage/strips answered %d\n", w.Code());
      std::exit(1);
    }
  }

  httpd::ResponseRecorder Get() {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New("GET", "/api/stage/strips", "");
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    table.Serve(w, *r);
    return w;
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Channels(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(stage::views::Channels(f.svc, f.paths));
}

void BM_Strips(benchmark::State& st) {
  auto& f = F();
  size_t bytes = 0;
  for (auto _ : st) {
    httpd::ResponseRecorder w = f.Get();
    bytes = w.Body().size();
    benchmark::DoNotOptimize(w);
  }
  st.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::Repeated(benchmark::RegisterBenchmark("Channels", BM_Channels));
  bench::Repeated(benchmark::RegisterBenchmark("Strips", BM_Strips));
  bench::GoalReporter reporter([](const std::string& name, const bench::Times& times) {
    auto one = times.find("Channels");
    if (one == times.end()) return 0.0;
    if (name == "Strips") return 1.5 * one->second.first;
    return 0.0;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
