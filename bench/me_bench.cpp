// A musician's own mix page's read against its goal:
//   Mix   one read of the person's monitor mix (stage::PersonMix) for a
//         40-input band on a console-sized cache: the yardstick;
//   Read  GET /api/me/{token} on the same engine: the token check, the mix,
//         the band's name and colour, whether the balance can be reset:
//         within 2 times Mix, since every phone with a link open asks
//         every 3 s.
// The end prints the best and the median of nine runs against the goal.
//
//   me_bench [--benchmark_filter=Read]

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/people_store.h"
#include "internal/stage/service.h"
#include "internal/stage/views/mix.h"
#include "internal/stage/views/web/web.h"

namespace {

using namespace tovanel;

struct Fixture : bench::StageFixture {
  httpd::Router table;
  std::string target;

  Fixture() : StageFixture("me_bench") {
    // Eight players of five inputs each, every one on a matrix of their own.
    std::string band = "band: Forty\nstage: {width_m: 12, depth_m: 8}\nmusicians:\n";
    for (int p = 0; p < 8; ++p) {
      band += fmt::format(
          "  - name: Player {}\n    role: guitar\n    position: {{x_m: {}, y_m: 2}}\n"
          "    monitor: {{type: iem, mix: P{}.IEM, path: /mtx/{}}}\n    sources:\n",
          p + 1, p - 4, p + 1, p + 1);
      for (int s = 0; s < 5; ++s) {
        const int n = p * 5 + s;
        band += fmt::format("      - {{name: Src {}, kind: di, channel: {}}}\n", n + 1, n + 1);
      }
    }
    UseBand(band);
    svc.People = std::make_shared<stage::People>();
    svc.People->File = dir + "/people.json";
    auto [link, err] = svc.People->Link(svc.File(), "Player 3");
    if (err) {
      std::fprintf(stderr, "me_bench: %s\n", err.Message().c_str());
      std::exit(1);
    }
    // The routes hold the service shared; this one lives as long as the fixture.
    stage::views::web::Register({.Stage = std::shared_ptr<stage::Service>(std::shared_ptr<void>(), &svc)})(table);
    target = "/api/me/" + link.Token;
    auto mix = stage::views::PersonMix(svc, "Player 3");
    if (!mix || mix->Sources.empty() || Read().find("\"sources\"") == std::string::npos) {
      std::fprintf(stderr, "me_bench: the mix is not what the fixture says: %s\n",
                   mix ? Read().substr(0, 200).c_str() : mix.error().Message().c_str());
      std::exit(1);
    }
  }

  std::string Read() {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New("GET", target, "");
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    table.Serve(w, *r);
    return w.Body();
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Mix(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(stage::views::PersonMix(f.svc, "Player 3"));
}

void BM_Read(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(f.Read());
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Mix", BM_Mix));
  bench::Repeated(benchmark::RegisterBenchmark("Read", BM_Read));
  return bench::RunWithGoals(argc, argv, bench::MultiplesOf("Mix", {{"Read", 2.0}}));
}
