// The Stage page asks for its view and its strip list again whenever the
// console changes. On a console-sized cache (30,336 values, as the state
// page's benchmark has it) with a band of 40 inputs on channels 1 to 40:
//   - View must stay within 2x of one assistant::Build of the same values
//     (the model and its lint are shared per cache version; ViewAfterChange
//     shows the first view after a change, which builds and lints again);
//   - Channels of the 40 strips (each with its tips and their impact) must
//     stay within 10x of that one build.
// The Outputs page asks for its view every 4 seconds from every browser
// that shows it: on the same cache with its outputs routed, a stage box on
// AES50 A, a band file with monitors and a venue with output notes,
// Outputs builds the model once and must do the rest within one more build
// (2x in all).
// Prints each case's best and median against its goal.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/assistant/lint.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/service.h"
#include "internal/stage/views/view.h"
#include "internal/state/cache.h"

namespace {

using namespace tovanel;

struct Fixture : bench::StageFixture {
  std::vector<std::string> paths;

  Fixture() : StageFixture("view_bench") {
    std::string band = "band: Forty\nstage: {width_m: 12, depth_m: 8}\nmusicians:\n";
    const char* kinds[] = {"vocal-mic", "di", "instrument-mic", "keyboard"};
    for (int p = 0; p < 10; ++p) {
      band += fmt::format("  - name: Player {}\n    role: {}\n    position: {{x_m: {}, y_m: 2, facing: 0}}\n",
                          p + 1, p % 2 ? "guitar" : "vocals", p - 5);
      band += fmt::format("    monitor: {{type: iem, path: /mtx/{}}}\n    sources:\n", p % 8 + 1);
      for (int s = 0; s < 4; ++s) {
        const int ch = p * 4 + s + 1;
        band += fmt::format("      - {{name: Src {}, kind: {}, port: A.{}, channel: {}}}\n", ch, kinds[s], ch, ch);
      }
    }
    UseBand(band);
    for (int ch = 1; ch <= 40; ++ch) paths.push_back(fmt::format("/ch/{}", ch));
    if (!stage::views::ViewOf(svc)) {
      std::fprintf(stderr, "view_bench: the band file does not load\n");
      std::exit(1);
    }
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Build(benchmark::State& st) { bench::BuildOnce(st, F()); }

// What the view's one lint of the model costs by itself.
void BM_Lint(benchmark::State& st) {
  auto& f = F();
  const assistant::Model model = f.change->Model();
  for (auto _ : st) benchmark::DoNotOptimize(model.Lint());
}

void BM_View(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(stage::views::ViewOf(f.svc));
}

// The first view after a console change: the model is built and linted
// again, once, for every caller of that version.
void BM_ViewAfterChange(benchmark::State& st) {
  auto& f = F();
  double fader = 0;
  for (auto _ : st) {
    fader = fader == 0 ? -1 : 0;
    f.cache->Set("/ch/64/fdr", fader, "", "dump");
    benchmark::DoNotOptimize(stage::views::ViewOf(f.svc));
  }
}

void BM_Channels(benchmark::State& st) {
  auto& f = F();
  size_t tips = 0;
  for (auto _ : st) {
    auto cards = stage::views::Channels(f.svc, f.paths);
    tips = 0;
    for (const auto& [_, c] : cards) tips += c.Tips.size();
    benchmark::DoNotOptimize(cards);
  }
  st.counters["tips"] = static_cast<double>(tips);
}

// The console cache with every local, aux, AES50 A and USB output routed,
// a box reported on AES50 A, a band file whose players have monitors on
// buses and sockets, and a current venue with notes on half the sockets.
struct OutputsFixture : bench::StageFixture {
  OutputsFixture() : StageFixture("outputs_bench") {
    auto set = [&](const std::string& path, osc::Value v) { cache->Set(path, std::move(v), "", "dump"); };
    const char* groups[] = {"MAIN", "BUS", "MTX", "LCL", "A"};
    for (const char* g : {"LCL", "AUX"}) {
      for (int n = 1; n <= 8; ++n) {
        set(fmt::format("/io/out/{}/{}/grp", g, n), std::string(groups[n % 3]));
        set(fmt::format("/io/out/{}/{}/in", g, n), static_cast<double>(n));
      }
    }
    for (int n = 1; n <= 48; ++n) {
      set(fmt::format("/io/out/A/{}/grp", n), std::string(groups[n % 5]));
      set(fmt::format("/io/out/A/{}/in", n), static_cast<double>(n % 32 + 1));
      set(fmt::format("/io/out/USB/{}/grp", n), std::string("A"));
      set(fmt::format("/io/out/USB/{}/in", n), static_cast<double>(n));
    }
    set("/$stat/A/dev", std::string("SD16"));
    for (int b = 1; b <= 16; ++b) set(fmt::format("/bus/{}/name", b), fmt::format("Player {} IEM", b));
    for (int m = 1; m <= 8; ++m) set(fmt::format("/mtx/{}/name", m), m % 2 ? std::string("Lobby") : std::string("Stream"));
    std::string band = "band: Ten\nstage: {width_m: 12, depth_m: 8}\nmusicians:\n";
    for (int p = 0; p < 10; ++p) {
      band += fmt::format("  - name: Player {}\n    monitor: {{type: iem, path: /bus/{}, output: 'A.{}-{}'}}\n"
                          "    sources:\n      - {{name: Src {}, kind: di, port: A.{}, channel: {}}}\n",
                          p + 1, p + 1, 2 * p + 1, 2 * p + 2, p + 1, p + 1, p + 1);
    }
    UseBand(band);
    svc.Venues = std::make_shared<stage::floor::Venues>();
    svc.Venues->File = dir + "/venues.json";
    svc.Venues->Add("Hall", "");
    for (int n = 1; n <= 24; ++n) {
      (void)stage::patch::SetOutputLabel(svc, {.Ports = {fmt::format("A.{}", n)}, .GoesTo = "Amp", .Dest = "monitors"});
    }
    auto view = stage::patch::Outputs(svc);
    if (!view || view->Groups.empty()) {
      std::fprintf(stderr, "view_bench: the outputs view is empty\n");
      std::exit(1);
    }
  }
};

void BM_Outputs(benchmark::State& st) {
  static OutputsFixture f;
  size_t rows = 0;
  for (auto _ : st) {
    auto view = stage::patch::Outputs(f.svc);
    rows = 0;
    for (const auto& g : view->Groups) rows += g.Rows.size();
    benchmark::DoNotOptimize(view);
  }
  st.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Build", BM_Build));
  bench::Repeated(benchmark::RegisterBenchmark("Lint", BM_Lint));
  bench::Repeated(benchmark::RegisterBenchmark("View", BM_View));
  bench::Repeated(benchmark::RegisterBenchmark("ViewAfterChange", BM_ViewAfterChange));
  bench::Repeated(benchmark::RegisterBenchmark("Channels", BM_Channels));
  bench::Repeated(benchmark::RegisterBenchmark("Outputs", BM_Outputs));
  return bench::RunWithGoals(argc, argv, bench::MultiplesOf("Build", {{"View", 2}, {"Channels", 10}, {"Outputs", 2}}));
}
