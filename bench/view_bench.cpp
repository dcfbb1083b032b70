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

#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/goal_reporter.h"
#include "internal/assistant/lint.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/stage/outputs.h"
#include "internal/stage/service.h"
#include "internal/stage/venues.h"
#include "internal/stage/view.h"
#include "internal/state/cache.h"

namespace {

using namespace tovanel;

// 64 strips of 474 values each, 30,336 in all: the routing, equaliser and
// dynamics a show sets, then the rest of each strip's parameters.
std::shared_ptr<state::Cache> ConsoleCache() {
  auto c = std::make_shared<state::Cache>();
  for (int ch = 1; ch <= 64; ++ch) {
    const std::string base = fmt::format("/ch/{}", ch);
    int n = 0;
    auto set = [&](const std::string& path, osc::Value v) {
      c->Set(path, std::move(v), "", "dump");
      ++n;
    };
    set(base + "/name", fmt::format("Input {}", ch));
    set(base + "/fdr", ch % 9 == 0 ? 5.0 : 0.0);
    set(base + "/mute", ch % 11 == 0 ? 1.0 : 0.0);
    set(base + "/pan", 0.0);
    set(base + "/in/conn/grp", std::string("A"));
    set(base + "/in/conn/in", static_cast<double>(ch));
    set(base + "/main/1/on", 1.0);
    set(base + "/main/1/lvl", 0.0);
    set(base + "/flt/lc", ch % 2 == 0 ? 1.0 : 0.0);
    set(base + "/flt/lcf", 90.0);
    set(base + "/dyn/on", ch % 3 == 0 ? 1.0 : 0.0);
    set(base + "/dyn/mdl", std::string("COMP"));
    for (const char* k : {"thr", "peak", "att", "rel", "gain", "mix"}) set(base + "/dyn/" + k, 10.0);
    set(base + "/dyn/ratio", std::string("3:1"));
    for (const char* b : {"l", "1", "2", "3", "4", "h"}) {
      set(fmt::format("{}/eq/{}g", base, b), 0.0);
      set(fmt::format("{}/eq/{}f", base, b), 1000.0);
      set(fmt::format("{}/eq/{}q", base, b), 1.0);
    }
    for (int m = 1; m <= 8; ++m) {
      set(fmt::format("{}/send/MX{}/on", base, m), m == (ch % 8) + 1 ? 1.0 : 0.0);
      set(fmt::format("{}/send/MX{}/lvl", base, m), -10.0);
      set(fmt::format("{}/send/MX{}/mode", base, m), std::string("PRE"));
    }
    for (int b = 1; b <= 16; ++b) {
      set(fmt::format("{}/send/{}/on", base, b), b == 1 && ch % 4 == 0 ? 1.0 : 0.0);
      set(fmt::format("{}/send/{}/lvl", base, b), -5.0);
    }
    for (int i = 1; n < 474; ++i) set(fmt::format("{}/p/{}", base, i), i * 0.001);
  }
  return c;
}

// The service on the console cache and the band file at path. A band file
// written less than 2 s ago is parsed again on every load (its time stamp
// may not show a change yet); a show's file is older, so this one is dated
// a minute back.
void UseBand(stage::Service& svc, const std::shared_ptr<assistant::Service>& change,
             const std::shared_ptr<state::Cache>& cache, const std::string& path) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  change->Cache = cache;
  svc.Assistant = change;
  svc.SetBandFile(path);
}

struct Fixture {
  std::shared_ptr<state::Cache> cache = ConsoleCache();
  std::shared_ptr<assistant::Service> change = std::make_shared<assistant::Service>();
  stage::Service svc;
  std::vector<std::string> paths;

  Fixture() {
    char tmpl[] = "/tmp/view_bench_XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    std::ofstream out(dir + "/band.yaml");
    out << "band: Forty\nstage: {width_m: 12, depth_m: 8}\nmusicians:\n";
    const char* kinds[] = {"vocal-mic", "di", "instrument-mic", "keyboard"};
    for (int p = 0; p < 10; ++p) {
      out << fmt::format("  - name: Player {}\n    role: {}\n    position: {{x_m: {}, y_m: 2, facing: 0}}\n",
                         p + 1, p % 2 ? "guitar" : "vocals", p - 5);
      out << fmt::format("    monitor: {{type: iem, path: /mtx/{}}}\n    sources:\n", p % 8 + 1);
      for (int s = 0; s < 4; ++s) {
        const int ch = p * 4 + s + 1;
        out << fmt::format("      - {{name: Src {}, kind: {}, port: A.{}, channel: {}}}\n", ch, kinds[s], ch, ch);
      }
    }
    out.close();
    UseBand(svc, change, cache, dir + "/band.yaml");
    for (int ch = 1; ch <= 40; ++ch) paths.push_back(fmt::format("/ch/{}", ch));
    if (!svc.View()) {
      std::fprintf(stderr, "view_bench: the band file does not load\n");
      std::exit(1);
    }
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Build(benchmark::State& st) {
  auto& f = F();
  const std::shared_ptr<const assistant::Values> values = f.change->Model().Values;
  for (auto _ : st) benchmark::DoNotOptimize(assistant::Build(values));
}

// What the view's one lint of the model costs by itself.
void BM_Lint(benchmark::State& st) {
  auto& f = F();
  const assistant::Model model = f.change->Model();
  for (auto _ : st) benchmark::DoNotOptimize(model.Lint());
}

void BM_View(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(f.svc.View());
}

// The first view after a console change: the model is built and linted
// again, once, for every caller of that version.
void BM_ViewAfterChange(benchmark::State& st) {
  auto& f = F();
  double fader = 0;
  for (auto _ : st) {
    fader = fader == 0 ? -1 : 0;
    f.cache->Set("/ch/64/fdr", fader, "", "dump");
    benchmark::DoNotOptimize(f.svc.View());
  }
}

void BM_Channels(benchmark::State& st) {
  auto& f = F();
  size_t tips = 0;
  for (auto _ : st) {
    auto cards = f.svc.Channels(f.paths);
    tips = 0;
    for (const auto& [_, c] : cards) tips += c.Tips.size();
    benchmark::DoNotOptimize(cards);
  }
  st.counters["tips"] = static_cast<double>(tips);
}

// The console cache with every local, aux, AES50 A and USB output routed,
// a box reported on AES50 A, a band file whose players have monitors on
// buses and sockets, and a current venue with notes on half the sockets.
struct OutputsFixture {
  std::shared_ptr<state::Cache> cache = ConsoleCache();
  std::shared_ptr<assistant::Service> change = std::make_shared<assistant::Service>();
  stage::Service svc;

  OutputsFixture() {
    char tmpl[] = "/tmp/outputs_bench_XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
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
    std::ofstream out(dir + "/band.yaml");
    out << "band: Ten\nstage: {width_m: 12, depth_m: 8}\nmusicians:\n";
    for (int p = 0; p < 10; ++p) {
      out << fmt::format("  - name: Player {}\n    monitor: {{type: iem, path: /bus/{}, output: 'A.{}-{}'}}\n"
                         "    sources:\n      - {{name: Src {}, kind: di, port: A.{}, channel: {}}}\n",
                         p + 1, p + 1, 2 * p + 1, 2 * p + 2, p + 1, p + 1, p + 1);
    }
    out.close();
    UseBand(svc, change, cache, dir + "/band.yaml");
    svc.Venues = std::make_shared<stage::Venues>();
    svc.Venues->File = dir + "/venues.json";
    svc.Venues->Add("Hall", "");
    for (int n = 1; n <= 24; ++n) {
      (void)stage::SetOutputLabel(svc, {.Ports = {fmt::format("A.{}", n)}, .GoesTo = "Amp", .Dest = "monitors"});
    }
    auto view = stage::Outputs(svc);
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
    auto view = stage::Outputs(f.svc);
    rows = 0;
    for (const auto& g : view->Groups) rows += g.Rows.size();
    benchmark::DoNotOptimize(view);
  }
  st.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::Repeated(benchmark::RegisterBenchmark("Build", BM_Build));
  bench::Repeated(benchmark::RegisterBenchmark("Lint", BM_Lint));
  bench::Repeated(benchmark::RegisterBenchmark("View", BM_View));
  bench::Repeated(benchmark::RegisterBenchmark("ViewAfterChange", BM_ViewAfterChange));
  bench::Repeated(benchmark::RegisterBenchmark("Channels", BM_Channels));
  bench::Repeated(benchmark::RegisterBenchmark("Outputs", BM_Outputs));
  bench::GoalReporter reporter([](const std::string& name, const bench::Times& times) {
    auto build = times.find("Build");
    if (build == times.end()) return 0.0;
    if (name == "View") return 2 * build->second.first;
    if (name == "Channels") return 10 * build->second.first;
    if (name == "Outputs") return 2 * build->second.first;
    return 0.0;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
