// The change service against its goals:
//   Set/fader         one fader change against the simulator on loopback,
//                     within 10 % of its floor;
//   Floor/fader       that floor: the settle wait and two round trips (the
//                     read before and the read-back), which no change can
//                     do without;
//   Journal/Add/10000 one addition to a journal file of 10,000 entries,
//                     under a tenth of the settle wait (15 ms), since the
//                     whole file is rewritten each time;
//   Journal/Newest    the event stream's read of the newest id while
//                     another thread keeps adding: it must not wait for a
//                     save (nanoseconds, not the milliseconds of a save).
// The end prints the best and the median of nine runs against each goal.
//
//   change_bench [--benchmark_filter=Journal]

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/goal_reporter.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/console/client.h"
#include "internal/state/cache.h"
#include "internal/wingsim/testconsole.h"

namespace {

using namespace tovanel;
namespace fs = std::filesystem;

constexpr double kSettleNs = 150e6;

struct Sim {
  std::unique_ptr<wingsim::TestConsole> console;
  std::shared_ptr<console::Client> client = std::make_shared<console::Client>();
  assistant::Service svc;

  Sim() {
    auto c = wingsim::TestConsole::Start();
    if (!c) {
      std::fprintf(stderr, "simulator: %s\n", c.error().Message().c_str());
      std::exit(1);
    }
    console = std::move(*c);
    client->Addr = console->OSCAddr();
    svc.Cache = std::make_shared<state::Cache>();
    svc.Console = assistant::ClientConsole(client);
    svc.Journal = *assistant::OpenJournal("");
  }
};

Sim& sim() {
  static Sim s;
  return s;
}

void SetFader(benchmark::State& state) {
  Sim& s = sim();
  assistant::Context ctx;
  double v = -10;
  for (auto _ : state) {
    v = v == -10 ? -20 : -10;
    auto [e, err] = s.svc.Set(ctx, "bench", {{"/ch/1/fdr", v}});
    if (err) state.SkipWithError(err.Message().c_str());
  }
}

void FloorFader(benchmark::State& state) {
  Sim& s = sim();
  console::Context ctx;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.client->Get(ctx, "/ch/1/fdr"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the settle wait itself is what is measured
    benchmark::DoNotOptimize(s.client->Get(ctx, "/ch/1/fdr"));
  }
}

struct TempJournal {
  std::string dir;
  std::shared_ptr<assistant::FileJournal> j;
  TempJournal() {
    std::string tmpl = (fs::temp_directory_path() / "journal-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    j = *assistant::OpenJournal(dir + "/journal.jsonl");
    for (int i = 0; i < 10000; ++i) j->Add(entry(i));
  }
  ~TempJournal() { fs::remove_all(dir); }
  static assistant::Entry entry(int i) {
    return assistant::Entry{.Actor = "ana",
                            .Reason = fmt::format("change {}", i),
                            .Changes = {assistant::Change{.Path = fmt::format("/ch/{}/fdr", i % 40 + 1),
                                                          .Before = -10.0f,
                                                          .BeforeDisplay = "-10.0",
                                                          .After = -5.0f,
                                                          .AfterDisplay = "-5.0"}}};
  }
};

void JournalAdd(benchmark::State& state) {
  static TempJournal t;
  int i = 0;
  for (auto _ : state) {
    auto [e, err] = t.j->Add(TempJournal::entry(i++));
    if (err) state.SkipWithError(err.Message().c_str());
  }
}

void JournalNewest(benchmark::State& state) {
  static TempJournal t;
  std::atomic<bool> stop{false};
  std::jthread adder([&] {
    int i = 0;
    while (!stop.load()) t.j->Add(TempJournal::entry(i++));
  });
  for (auto _ : state) benchmark::DoNotOptimize(t.j->Newest());
  stop.store(true);
}

double goalOf(const std::string& name, const bench::Times& times) {
  if (name == "Set/fader") {
    auto it = times.find("Floor/fader");
    return it == times.end() ? 0 : it->second.first * 1.1;
  }
  if (name == "Journal/Add/10000") return kSettleNs / 10;
  if (name == "Journal/Newest") return 1e3;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Floor/fader", FloorFader)->Iterations(5));
  bench::Repeated(benchmark::RegisterBenchmark("Set/fader", SetFader)->Iterations(5));
  bench::Repeated(benchmark::RegisterBenchmark("Journal/Add/10000", JournalAdd)->Iterations(20));
  bench::Repeated(benchmark::RegisterBenchmark("Journal/Newest", JournalNewest));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::GoalReporter reporter(goalOf);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
