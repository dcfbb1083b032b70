// The changeover page asks for the plan on every request: the house step
// compares the whole console with the house backup, the console step
// plans the act's set-up. On a console-sized cache (30,336 values,
// bench/stage_fixture.h) whose house backup differs on every setting the
// last act touched on 48 inputs, and an act of 48 inputs, the plan with
// all five previews must stay within 3x of one whole-console diff of the
// same two states (the comparison the house step asks of the console).
//
// The console here is the bench's own: its diff walks both states the way
// the web API's comparison does (every value, the status tree left out,
// sorted by path, labelled from the console model), and its set-up
// compares the act's 48 inputs with the console; the stage's set-up
// planner has a bench of its own (setup_bench).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/lineup.h"

namespace {

using namespace tovanel;

constexpr int kInputs = 48;

// The value as a change writes it.
osc::Value sent(const assistant::Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return nullptr;
}

struct BenchConsole final : changeover::Console {
  std::shared_ptr<const assistant::Values> live;
  assistant::Model model;
  assistant::Values house;
  std::vector<std::string> locked;  // strips the house locked

  base::Result<changeover::Applied> Apply(const assistant::Context&, std::string_view,
                                          const std::vector<assistant::SetRequest>&) override {
    return changeover::Applied{.Entry = 1};
  }
  base::Result<std::string> Backup(const assistant::Context&, std::string_view) override { return std::string("b"); }
  std::string BandFile() override { return "/bands/before.yaml"; }

  base::Result<changeover::Differences> Differences(std::string_view) override {
    changeover::Differences out{.Name = "House"};
    for (const auto& [path, value] : house) {
      if (path.find("/$") != std::string::npos) continue;
      const assistant::Value* now = live->Find(path);
      if (now && *now == value) continue;
      const size_t second = path.find('/', 1);
      const size_t third = second == std::string::npos ? std::string::npos : path.find('/', second + 1);
      std::string strip = path.substr(0, third);
      std::string label = path;
      if (auto s = model.Strips.find(strip); s != model.Strips.end()) label = s->second.Label + path.substr(strip.size());
      out.Diffs.push_back({.Path = path, .Label = std::move(label), .Strip = std::move(strip), .Value = sent(value)});
    }
    std::sort(out.Diffs.begin(), out.Diffs.end(),
              [](const changeover::Diff& a, const changeover::Diff& b) { return a.Path < b.Path; });
    return out;
  }

  std::pair<std::string, bool> Locked(std::string_view path) override {
    for (const std::string& strip : locked) {
      if (path.starts_with(strip) && path.size() > strip.size() && path[strip.size()] == '/') {
        return {fmt::format("channel {}: House: Lectern", strip.substr(4)), true};
      }
    }
    return {"", false};
  }
  changeover::MusicState Music(const assistant::Context&) override {
    return {.Lines = {"SD card 2 plays through Walk-in."}, .Ready = true};
  }
  base::Result<changeover::Played> PlayMusic(const assistant::Context&) override { return changeover::Played{}; }
  bool RackLocked() override { return false; }

  base::Result<changeover::Setup> Setup(std::string_view) override {
    changeover::Setup s;
    for (int ch = 1; ch <= kInputs; ++ch) {
      const std::string base = fmt::format("/ch/{}", ch);
      auto want = [&](const std::string& path, assistant::Value v) {
        const assistant::Value* now = live->Find(path);
        if (now && *now == v) return;
        s.Changes.push_back({.Path = path, .Value = sent(v)});
      };
      want(base + "/name", fmt::format("Act {}", ch));
      want(base + "/fdr", -5.0);
      want(base + "/flt/lc", 1.0);
      want(base + "/flt/lcf", 100.0);
      want(base + "/dyn/on", 1.0);
      want(base + "/eq/2g", -2.0);
      s.Lines.push_back(fmt::format("Channel {}: Act {}", ch, ch));
    }
    return s;
  }
  base::Error StopMusic(const assistant::Context&) override { return {}; }
  // The bench's act fits as it is: nothing moves.
  base::Result<changeover::Fitting> Fit(std::string_view) override { return changeover::Fitting{}; }
  base::Result<std::string> Undo(const assistant::Context&, int64_t) override { return std::string(); }
  base::Error UseBand(std::string_view) override { return {}; }
  // A bench's steps are never cut off: nothing waits in the journal.
  std::optional<changeover::Unrecorded> EntryAfter(std::string_view, base::Time) override { return std::nullopt; }
};

struct Fixture {
  std::shared_ptr<BenchConsole> console = std::make_shared<BenchConsole>();
  std::shared_ptr<changeover::Store> store = std::make_shared<changeover::Store>();
  changeover::Engine engine{.Console = console, .Store = store};

  Fixture() {
    auto change = std::make_shared<assistant::Service>();
    change->Cache = bench::ConsoleCache();
    console->model = change->Model();
    console->live = console->model.Values;
    // The house backup: the console as the house left it, before the last
    // act changed its 48 inputs.
    for (const auto& [path, value] : *console->live) console->house.Set(path, value);
    for (int ch = 1; ch <= kInputs; ++ch) {
      const std::string base = fmt::format("/ch/{}", ch);
      console->house.Set(base + "/name", fmt::format("House {}", ch));
      console->house.Set(base + "/fdr", -10.0);
      console->house.Set(base + "/mute", 1.0);
      for (const char* k : {"thr", "att", "rel", "gain"}) console->house.Set(base + "/dyn/" + k, 0.0);
      for (const char* b : {"l", "1", "2", "3", "4", "h"}) console->house.Set(fmt::format("{}/eq/{}g", base, b), -1.0);
      for (int m = 1; m <= 8; ++m) console->house.Set(fmt::format("{}/send/MX{}/lvl", base, m), -20.0);
    }
    console->locked = {"/ch/47", "/ch/48"};
    store->Update([](changeover::Lineup& l) {
      l.Acts = {{.ID = "before", .Name = "The Act Before", .Band = "/bands/before.yaml"},
                {.ID = "next", .Name = "Forty-Eight", .Band = "/bands/next.yaml"}};
      l.Current = "before";
      l.House = "house";
      for (int i = 0; i < 200; ++i) l.note("stage", fmt::format("Line {}", i), 0, base::Time::FromUnix(i));
      return base::Error{};
    });
    auto plan = engine.Plan(assistant::Context{}, "next");
    const auto* house = plan ? plan->StepOf("house") : nullptr;
    const auto* setup = plan ? plan->StepOf("console") : nullptr;
    if (!house || house->Changes < 900 || house->Changes > 3000 || setup->Changes < 200) {
      std::fprintf(stderr, "changeover_bench: the plan is not what the fixture says (%s)\n",
                   plan ? fmt::format("{} to put back, {} to set up", house->Changes, setup->Changes).c_str()
                        : plan.error().Message().c_str());
      std::exit(1);
    }
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Diff(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(f.console->Differences("house"));
}

void BM_Plan(benchmark::State& st) {
  auto& f = F();
  int changes = 0;
  for (auto _ : st) {
    auto plan = f.engine.Plan(assistant::Context{}, "next");
    changes = plan ? plan->StepOf("house")->Changes + plan->StepOf("console")->Changes : 0;
    benchmark::DoNotOptimize(plan);
  }
  st.counters["changes"] = changes;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Diff", BM_Diff));
  bench::Repeated(benchmark::RegisterBenchmark("Plan", BM_Plan));
  return bench::RunWithGoals(argc, argv, bench::MultiplesOf("Diff", {{"Plan", 3}}));
}
