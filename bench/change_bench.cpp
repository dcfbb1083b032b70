// The change service against its goals:
//   Set/fader         one fader change against the simulator on loopback,
//                     its median within 1.2 times the median measured
//                     before entries were journaled ahead of the settle wait
//                     and sections locked (kSetBaselineNs);
//   Floor/fader       the floor of a change, printed beside it: the settle
//                     wait and two round trips (the read before and the
//                     read-back), which no change can do without;
//   Undo/1, Undo/20   one client's undo, and twenty clients undoing a
//                     change each at once (each its own fader): the twenty
//                     within 1.5 times the one, since their settle waits
//                     run side by side (they took twenty times as long
//                     while the reversal lock was held through the wait);
//   Journal/Add/10000 one addition to a journal file of 10,000 entries,
//                     under a tenth of the settle wait (15 ms), since the
//                     whole file is rewritten each time;
//   Journal/Newest    the event stream's read of the newest id while
//                     another thread keeps adding: it must not wait for a
//                     save (nanoseconds, not the milliseconds of a save);
//   Snapshots/List/100  the list of 100 snapshots of a full console (the
//                     simulator's tree, some 2 MB a file) once warm, under
//                     100 ms, since the snapshot tool lists after each save;
//                     the first (cold) listing is printed beside it;
//   Snapshots/Diff    two of those snapshots compared, under 200 ms.
// The end prints the best and the median of nine runs against each goal.
// The of-goal column gives both the best and the median against the goal.
//
//   change_bench [--benchmark_filter=Journal]

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>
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
#include "internal/base/clock.h"
#include "internal/console/client.h"
#include "internal/state/cache.h"
#include "internal/wingsim/snapshot.h"
#include "internal/wingsim/testconsole.h"

namespace {

using namespace tovanel;
namespace fs = std::filesystem;

constexpr double kSettleNs = 150e6;
// Set/fader's median before the entry was journaled first and the sections
// locked, on the same machine (nine runs of five: 150.4 ms).
constexpr double kSetBaselineNs = 150.4e6;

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
    auto done = s.svc.Set(ctx, "bench", {{"/ch/1/fdr", v}});
    if (!done) state.SkipWithError(done.error().Message().c_str());
    if (done && done->Unsure) state.SkipWithError(done->Unsure->Message().c_str());
  }
}

// Each of n clients changes a fader of its own, then all undo their
// changes at once; only the undos are timed.
void UndoMany(benchmark::State& state, int n) {
  Sim& s = sim();
  assistant::Context ctx;
  double v = -10;
  for (auto _ : state) {
    state.PauseTiming();
    v = v == -10 ? -20 : -10;
    std::vector<int64_t> ids(static_cast<size_t>(n));
    {
      std::vector<std::jthread> setters;
      for (int i = 0; i < n; ++i) {
        setters.emplace_back([&, i] {
          auto done = s.svc.Set(ctx, "bench", {{fmt::format("/ch/{}/fdr", i + 1), v}});
          ids[static_cast<size_t>(i)] = done && !done->Unsure ? done->Entry.ID : 0;
        });
      }
    }
    state.ResumeTiming();
    std::atomic<int> failed{0};
    {
      std::vector<std::jthread> undoers;
      for (int i = 0; i < n; ++i) {
        undoers.emplace_back([&, i] {
          auto undone = s.svc.Undo(ctx, ids[static_cast<size_t>(i)], true);
          if (!undone || undone->Unsure) ++failed;
        });
      }
    }
    if (failed.load() > 0) state.SkipWithError("an undo failed");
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

// 100 snapshots of the simulator's whole tree with long display texts, each
// a few values apart from the one before.
struct Shelf {
  std::string dir;
  base::FakeClock clock;
  assistant::Service svc;
  double cold_ms = 0;
  Shelf() {
    std::string tmpl = (fs::temp_directory_path() / "snapshot-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto cache = std::make_shared<state::Cache>();
    auto tree = wingsim::Builtin();
    if (!tree) {
      std::fprintf(stderr, "simulator tree: %s\n", tree.error().Message().c_str());
      std::exit(1);
    }
    for (const auto& [path, reply] : tree->Leaves) {
      osc::Message m = reply.Message(path);
      if (m.Args.empty()) continue;
      std::string display = m.Args.size() >= 2 && std::holds_alternative<std::string>(m.Args[0])
                                ? std::get<std::string>(m.Args[0])
                                : std::string();
      cache->Set(path, m.Args.back(), display + " (as shown on the console's screen)", "dump");
    }
    svc.Cache = cache;
    svc.clock = &clock;
    svc.Snapshots = dir + "/snapshots";
    for (int i = 0; i < 100; ++i) {
      for (int ch = 1; ch <= 40; ++ch) cache->Set(fmt::format("/ch/{}/fdr", ch), -i - ch * 0.5, "", "dump");
      clock.Advance(std::chrono::minutes(1));
      if (auto info = svc.TakeSnapshot(fmt::format("show-{}", i), "bench"); !info) {
        std::fprintf(stderr, "snapshot: %s\n", info.error().Message().c_str());
        std::exit(1);
      }
    }
    auto t0 = std::chrono::steady_clock::now();
    auto list = svc.ListSnapshots();
    cold_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    struct stat st {};
    ::stat((dir + "/snapshots/show-0.json").c_str(), &st);
    std::printf("snapshots: %zu files of %.1f MB, first listing (cold) %.1f ms\n", list ? list->size() : 0,
                static_cast<double>(st.st_size) / 1e6, cold_ms);
  }
  ~Shelf() { fs::remove_all(dir); }
};

Shelf& shelf() {
  static Shelf s;
  return s;
}

void SnapshotsList(benchmark::State& state) {
  Shelf& s = shelf();
  size_t n = 0;
  for (auto _ : state) {
    auto list = s.svc.ListSnapshots();
    if (!list) state.SkipWithError(list.error().Message().c_str());
    n = list ? list->size() : 0;
  }
  state.counters["snapshots"] = static_cast<double>(n);
}

void SnapshotsDiff(benchmark::State& state) {
  Shelf& s = shelf();
  size_t n = 0;
  for (auto _ : state) {
    auto d = s.svc.Diff("show-10", "show-90", "", 0);
    if (!d) state.SkipWithError(d.error().Message().c_str());
    n = d ? d->Changes.size() : 0;
  }
  state.counters["changes"] = static_cast<double>(n);
}

double goalOf(const std::string& name, const bench::Times& times) {
  if (name == "Set/fader") return kSetBaselineNs * 1.2;
  if (name == "Undo/20") {
    auto it = times.find("Undo/1");
    return it == times.end() ? 0 : it->second.first * 1.5;
  }
  if (name == "Journal/Add/10000") return kSettleNs / 10;
  if (name == "Journal/Newest") return 1e3;
  if (name == "Snapshots/List/100") return 100e6;
  if (name == "Snapshots/Diff") return 200e6;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Floor/fader", FloorFader)->Iterations(5));
  bench::Repeated(benchmark::RegisterBenchmark("Set/fader", SetFader)->Iterations(5));
  bench::Repeated(benchmark::RegisterBenchmark("Undo/1", UndoMany, 1)->Iterations(3));
  bench::Repeated(benchmark::RegisterBenchmark("Undo/20", UndoMany, 20)->Iterations(3));
  bench::Repeated(benchmark::RegisterBenchmark("Journal/Add/10000", JournalAdd)->Iterations(20));
  bench::Repeated(benchmark::RegisterBenchmark("Journal/Newest", JournalNewest));
  bench::Repeated(benchmark::RegisterBenchmark("Snapshots/List/100", SnapshotsList)->Iterations(5));
  bench::Repeated(benchmark::RegisterBenchmark("Snapshots/Diff", SnapshotsDiff)->Iterations(3));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::GoalReporter reporter(goalOf);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
