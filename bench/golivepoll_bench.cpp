// Every open page asks for the Go Live view every 5 s. On a console-sized
// cache (bench/stage_fixture.h) and today's service of 40 steps (eight time
// points of four cues each), the view at 10:00 with the 09:30 start due,
// planned against the console, must stay within 2x of the same view at
// 09:00, with nothing due yet. Prints the best and median against the goal.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/serviceplan/store.h"
#include "internal/golive/web/web.h"

namespace {

using namespace tovanel;

// Builds the service and its cue library as the JSON the store's file holds. Eight time points
// with four items each give the 40 steps the fixture checks for: 8 + 8 * 4.
base::Json Plans() {
  base::Json timeline = base::Json::array();
  for (int p = 0; p < 8; ++p) {
    base::Json items = base::Json::array();
    for (int i = 0; i < 4; ++i) {
      // Ids run on across the time points, so they stay unique: p = 2, i = 1 gives i10. Odd i
      // takes c1, even i takes c2, so both cues come up in every part.
      items.push_back({{"id", fmt::format("i{}", p * 4 + i + 1)}, {"name", fmt::format("Song {}", p * 4 + i + 1)},
                       {"cue", i % 2 ? "c1" : "c2"}});
    }
    // Times step by an hour from 09:30 (p = 0) to 16:30 (p = 7). At 10:00 only the first has
    // passed, at 09:00 none.
    timeline.push_back({{"id", fmt::format("p{}", p + 1)},
                        {"time", fmt::format("{:02}:30", 9 + p)},
                        {"name", fmt::format("Part {}", p + 1)},
                        {"kind", p == 0 ? "start" : "sermon"},
                        {"actions", base::Json::array()},
                        {"items", items}});
  }
  // The date must be the day Poll's clock stands at, or the service would not be today's.
  base::Json service{{"id", "2026-10-04"}, {"date", "2026-10-04"}, {"title", "Sunday"}, {"timeline", timeline}};
  base::Json library{{"cues", base::Json::array({{{"id", "c1"}, {"name", "Band"}, {"unmute", {"/ch/1", "/ch/2"}}},
                                                  {{"id", "c2"}, {"name", "Talk"}, {"mute", {"/ch/3"}}}})},
                     {"groups", base::Json::array()}};
  return {{"services", base::Json::array({service})}, {"library", library}};
}

// One Go Live route group with a clock of its own, stopped at the given hour, so every request
// meets the same moment. The store keeps a plain pointer to that clock: a Poll must stay where it
// was built.
struct Poll {
  base::FakeClock clock;
  std::shared_ptr<serviceplan::Store> plans = std::make_shared<serviceplan::Store>();
  httpd::Router table;

  Poll(bench::StageFixture& f, int hour, std::shared_ptr<stage::Service> svc)
      : clock(base::Time::Date(2026, 10, 4, hour, 0, 0, 0, base::Zone::Fixed(7200))) {
    plans->File = f.dir + "/services.json";
    plans->clock = &clock;
    auto go = std::make_shared<const golive::Run>(golive::Run::Parts{.Services = plans, .Stage = std::move(svc)});
    golive::web::Register(std::move(go))(table);
  }
  // Sends one request through the router in this process, with no socket. Parsing the reply is
  // part of the time in both cases; a body that doesn't parse comes back as null.
  base::Json Ask() {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New("GET", "/api/golive", "");
    table.Serve(w, *r);
    return base::ParseJSON(w.Body()).value_or(base::Json());
  }
};

struct Fixture : bench::StageFixture {
  std::shared_ptr<stage::Service> shared;
  std::unique_ptr<Poll> due, idle;

  Fixture() : StageFixture("golivepoll_bench") {
    std::string band = "band: Forty\nstage: {width_m: 12, depth_m: 8}\nmusicians:\n";
    for (int p = 0; p < 8; ++p) {
      band += fmt::format("  - name: Player {}\n    position: {{x_m: {}, y_m: 2}}\n    sources:\n", p + 1, p - 4);
      for (int s = 0; s < 5; ++s) {
        // Channels run from 1 to 40: the last, p = 7 and s = 4, gives 7 * 5 + 4 + 1.
        band += fmt::format("      - {{name: Src {}, kind: di, channel: {}}}\n", p * 5 + s + 1, p * 5 + s + 1);
      }
    }
    cache->Set("/mtx/3/name", std::string("LOBBY"), "", "dump");
    UseBand(band);
    if (base::WriteFileAtomic(dir + "/services.json", Plans().dump(), 0640)) std::exit(1);
    // The route group holds the stage service by a shared pointer; the
    // fixture's own one lives as long as the process.
    shared = std::shared_ptr<stage::Service>(&svc, [](stage::Service*) {});
    due = std::make_unique<Poll>(*this, 10, shared);
    idle = std::make_unique<Poll>(*this, 9, shared);
    // Asks each once before any timing, and ends the bench unless 10:00 has a planned due step,
    // 09:00 has none and the run counts 40 steps.
    const base::Json d = due->Ask(), i = idle->Ask();
    if (d["due"].is_null() || d["due"]["plan"].is_null() || !i["due"].is_null() || d["run"]["count"] != 40) {
      std::fprintf(stderr, "golivepoll_bench: the views aren't what the bench measures: %s\n",
                   d.dump().substr(0, 400).c_str());
      std::exit(1);
    }
  }
};

// Built at the first call, which both cases make ahead of their timed loop, so the setup isn't
// measured.
Fixture& F() {
  static Fixture f;
  return f;
}

void BM_NothingDue(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(f.idle->Ask());
}

void BM_Due(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(f.due->Ask());
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("NothingDue", BM_NothingDue));
  bench::Repeated(benchmark::RegisterBenchmark("Due", BM_Due));
  // With NothingDue's best at 300 µs, Due's goal is 600 µs. A filter that leaves NothingDue out
  // leaves Due without a goal.
  return bench::RunWithGoals(argc, argv, bench::MultiplesOf("NothingDue", {{"Due", 2}}));
}
