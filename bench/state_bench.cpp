// The state cache and the tree reader against their goals:
//   - console events applied per second, from one thread and with four
//     readers querying at the same time (goal: 1,000,000 a second on one core);
//   - memory the cache holds for 30,000 parameters (goal: under 30 MB);
//   - a full read of a 6,000-node fake console over loopback against the
//     pacing floor, the sum of the waits between requests (goal: within 10%);
//   - queries of a 30,336-value cache as the state page asks them (first 500
//     in natural order, and how many match), with Google Benchmark; the
//     whole state's first page against one strip's (goal: within 1.5x);
//   - one store to a path the cache holds (a fader moved, a relayed write,
//     a read-back), and the first store of each of 30,336 new paths.
//
//   state_bench                  everything, full read paced at 5ms and 1ms
//   state_bench events memory    only those parts
//   state_bench writer           the events without readers only
//   state_bench read=5ms,100us   the full read at these intervals
//   state_bench query [--benchmark_filter=...]   only the queries

#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/goal_reporter.h"
#include "internal/base/text.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/state/reader.h"
#include "internal/testkit/fake_console.h"

namespace {

using namespace tovanel;
using Clock = std::chrono::steady_clock;
using std::string;

constexpr int kParams = 30000;
constexpr int kTop = 20;            // top-level nodes
constexpr int kPerTop = 299;        // nodes under each: 20 + 20 * 299 = 6,000 nodes
constexpr int kParamsPerNode = 5;   // 5,980 * 5 = 29,900 parameters

string NodePath(int t, int n) { return fmt::format("/strip{:02}/block{:03}", t, n); }

// 30,000 console-like paths of 22 to 30 bytes.
std::vector<string> Paths() {
  std::vector<string> out;
  out.reserve(kParams);
  for (int i = 0; i < kParams; ++i) {
    out.push_back(fmt::format("{}/param{}", NodePath(i / (kPerTop * kParamsPerNode) % kTop,
                                                      i / kParamsPerNode % kPerTop),
                              i % kParamsPerNode));
  }
  return out;
}

// Two events per path whose values differ, so every event is a change that
// is logged: half reply-shaped (,sff "-3.2" 0.6 -3.2), half a bare float.
std::vector<osc::Message> Events(const std::vector<string>& paths) {
  std::vector<osc::Message> out;
  out.reserve(paths.size() * 2);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < paths.size(); ++i) {
      float v = round == 0 ? -3.2f : -12.5f;
      if (i % 2 == 0) {
        out.push_back(osc::Message{paths[i], "sff", {base::FormatFloat(v, 'g', 32), 0.6f, v}});
      } else {
        out.push_back(osc::Message{paths[i], "f", {v}});
      }
    }
  }
  return out;
}

double Rate(size_t n, Clock::duration d) { return static_cast<double>(n) / std::chrono::duration<double>(d).count(); }

Clock::duration ThreadCPU() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                     std::chrono::nanoseconds(ts.tv_nsec));
}

void Fill(state::Cache& c, const std::vector<string>& paths) {
  for (const auto& p : paths) c.Set(p, 0.0, "", "dump");
}

// writerOnly: the cases without readers alone (for a profiler).
void BenchEvents(bool writerOnly) {
  auto paths = Paths();
  auto all = Events(paths);
  // A show's traffic: the same 1,000 parameters (faders, mutes, sends)
  // moving again and again.
  std::vector<osc::Message> hot(all.begin(), all.begin() + 1000);
  hot.insert(hot.end(), all.begin() + kParams, all.begin() + kParams + 1000);
  constexpr size_t kTotal = 3000000;

  auto run = [&](int readers, const std::vector<osc::Message>& events, const char* what) {
    const size_t rounds = kTotal / events.size();
    const size_t total = rounds * events.size();
    state::Cache cache;
    Fill(cache, paths);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> reads{0};
    std::vector<std::jthread> threads;
    for (int r = 0; r < readers; ++r) {
      threads.emplace_back([&, r] {
        std::mt19937 rng(static_cast<unsigned>(r));
        uint64_t n = 0;
        while (!done.load(std::memory_order_relaxed)) {
          for (int i = 0; i < 16; ++i) {
            auto v = cache.Get(paths[rng() % paths.size()]);
            (void)v;
            ++n;
          }
          // One strip's block, as a web page asks for it.
          auto q = cache.Query(NodePath(static_cast<int>(rng() % kTop), static_cast<int>(rng() % kPerTop)), "", 0);
          (void)q;
          ++n;
        }
        reads += n;
      });
    }
    auto start = Clock::now();
    auto cpuStart = ThreadCPU();
    for (size_t round = 0; round < rounds; ++round) {
      for (const auto& e : events) cache.Event(e);
    }
    auto took = Clock::now() - start;
    auto cpu = ThreadCPU() - cpuStart;
    done = true;
    threads.clear();
    // Per second of the storing thread's own processor time ("on one
    // core"), and per second of wall time, which a busy machine lowers.
    double rate = Rate(total, cpu);
    fmt::print("events to {}, {} readers: {:>9.0f} events/s of processor time ({:.0f} ns/event), {:.0f}/s of wall "
               "time; goal 1,000,000/s: {:.2f}x{}\n",
               what, readers, rate, 1e9 / rate, Rate(total, took), rate / 1e6,
               readers > 0 ? fmt::format("; reader operations {:.0f}/s", Rate(reads.load(), took)) : "");
  };
  run(0, all, "30,000 paths in turn");
  if (!writerOnly) run(4, all, "30,000 paths in turn");
  run(0, hot, "1,000 paths");
  if (!writerOnly) run(4, hot, "1,000 paths");
}

size_t Allocated() {
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

void BenchMemory() {
  auto paths = Paths();
  auto events = Events(paths);
  size_t before = Allocated();
  auto cache = std::make_unique<state::Cache>();
  Fill(*cache, paths);
  size_t dumped = Allocated() - before;
  // Every path then changes twice: half of them keep a console reply, and
  // the change log fills to its bound of 20,000.
  for (const auto& e : events) cache->Event(e);
  size_t live = Allocated() - before;
  auto mb = [](size_t b) { return static_cast<double>(b) / (1 << 20); };
  fmt::print("memory, {} parameters after a full read:            {:6.1f} MB ({:.0f} bytes each)\n", kParams,
             mb(dumped), static_cast<double>(dumped) / kParams);
  fmt::print("memory, {} parameters with replies and a full log:   {:6.1f} MB; goal under 30 MB: {:.0f}% of it\n",
             kParams, mb(live), 100 * mb(live) / 30);
  cache.reset();
}

// A fake console of 6,000 nodes: the root lists 20 nodes that turn down
// their dump ("BUFFER OVERFLOW", as a big node does), each lists 299 nodes
// that answer a dump of their 5 parameters.
void Script(testkit::FakeConsole& c) {
  using Kind = testkit::FakeConsole::Kind;
  std::vector<string> top;
  for (int t = 0; t < kTop; ++t) top.push_back(fmt::format("strip{:02}", t));
  c.SetNode("/", top);
  for (int t = 0; t < kTop; ++t) {
    std::vector<string> blocks;
    for (int n = 0; n < kPerTop; ++n) blocks.push_back(fmt::format("block{:03}", n));
    c.SetNode("/" + top[t], blocks);
    c.SetError(Kind::kDump, "/" + top[t], "BUFFER OVERFLOW");
    for (int n = 0; n < kPerTop; ++n) {
      string node = NodePath(t, n);
      c.SetNode(node, {"param0", "param1", "param2", "param3", "param4"});
      c.SetDump(node, "param0=0.5,param1='Vox 1',param2=-3.5,param3=1,param4=-oo");
    }
  }
}

void BenchRead(const std::vector<base::Duration>& intervals) {
  auto fake = testkit::FakeConsole::Start();
  if (!fake) {
    fmt::print(stderr, "fake console: {}\n", fake.error().Message());
    std::exit(1);
  }
  Script(**fake);
  for (auto interval : intervals) {
    state::Cache cache;
    state::Reader reader;
    reader.Upstream = (*fake)->Addr();
    reader.MinInterval = interval;
    auto [report, err] = reader.Read({}, "/", [&](const string& p, const state::Any& v, const string& d) {
      cache.Set(p, v, d, "dump");
    });
    if (err || !report.Errors.empty()) {
      fmt::print(stderr, "read failed: {} {}\n", err.Message(), report.Errors.empty() ? "" : report.Errors[0]);
      std::exit(1);
    }
    auto floor = interval * (report.Requests - 1);
    double ratio = std::chrono::duration<double>(report.Duration) / std::chrono::duration<double>(floor);
    fmt::print("full read, {} nodes, {} values, {} requests at {}: {} against a pacing floor of {}: {:+.2f}%{}\n",
               6000, report.Values, report.Requests, base::FormatDuration(interval),
               base::FormatDuration(std::chrono::round<std::chrono::milliseconds>(report.Duration)),
               base::FormatDuration(std::chrono::round<std::chrono::milliseconds>(floor)), (ratio - 1) * 100,
               interval == std::chrono::milliseconds(5) ? " (goal: within +10%)" : "");
  }
}

// A console's worth of parameters as a full read leaves them: 64 strips of
// 474 values each (names, faders, mutes, pans and the rest), 30,336 in all.
void FillConsole(state::Cache& c) {
  for (int ch = 1; ch <= 64; ++ch) {
    string base = fmt::format("/ch/{}", ch);
    c.Set(base + "/name", fmt::format("Input {}", ch), "", "dump");
    c.Set(base + "/fdr", ch % 7 == 0 ? -144.0 : 0.75, ch % 7 == 0 ? "-oo" : "-2.5", "dump");
    c.Set(base + "/mute", 0.0, "", "dump");
    c.Set(base + "/pan", 0.0, "", "dump");
    for (int i = 1; i <= 470; ++i) c.Set(fmt::format("{}/p/{}", base, i), i * 0.001, "", "dump");
  }
}

const state::Cache& ConsoleCache() {
  static const auto* cache = [] {
    auto* c = new state::Cache;
    FillConsole(*c);
    return c;
  }();
  return *cache;
}

// Query(prefix, q, limit): the entries only.
void BM_Query(benchmark::State& st, const char* prefix, const char* q, int limit) {
  const auto& cache = ConsoleCache();
  size_t n = 0;
  for (auto _ : st) {
    auto es = cache.Query(prefix, q, limit);
    n = es.size();
    benchmark::DoNotOptimize(es);
  }
  st.counters["entries"] = static_cast<double>(n);
}

// The state page's way before it could ask for the total: every match, then
// counted and cut to the limit.
void BM_PageAllThenCut(benchmark::State& st, const char* prefix, const char* q, int limit) {
  const auto& cache = ConsoleCache();
  size_t total = 0;
  for (auto _ : st) {
    auto es = cache.Query(prefix, q, 0);
    total = es.size();
    if (es.size() > static_cast<size_t>(limit)) es.resize(static_cast<size_t>(limit));
    benchmark::DoNotOptimize(es);
  }
  st.counters["total"] = static_cast<double>(total);
}

// The state page's way now: the first limit entries and the number of all.
void BM_PageWithTotal(benchmark::State& st, const char* prefix, const char* q, int limit) {
  const auto& cache = ConsoleCache();
  int total = 0;
  for (auto _ : st) {
    auto r = cache.QueryWithTotal(prefix, q, limit);
    total = r.Total;
    benchmark::DoNotOptimize(r);
  }
  st.counters["total"] = total;
}

// One store to a path the cache already holds, as a GO's fader move comes
// back: every other one a change that is logged.
void BM_StoreExisting(benchmark::State& st, int how) {
  state::Cache cache;
  FillConsole(cache);
  const osc::Message moves[] = {osc::Message{"/ch/33/fdr", "f", {-3.5f}}, osc::Message{"/ch/33/fdr", "f", {0.5f}}};
  size_t i = 0;
  for (auto _ : st) {
    const osc::Message& m = moves[i++ % 2];
    switch (how) {
      case 0:
        cache.Event(m);
        break;
      case 1:
        cache.Write(m, "ann");
        break;
      default:
        cache.ConfirmAs(m.Address, m.Args[0], "", "ann");
        break;
    }
  }
}

// The first store of each path of a console's worth, as the first full read
// makes them: per path.
void BM_StoreNew(benchmark::State& st) {
  size_t paths = 0;
  for (auto _ : st) {
    auto cache = std::make_unique<state::Cache>();
    FillConsole(*cache);
    paths = static_cast<size_t>(cache->Stats().Values);
    st.PauseTiming();  // letting the cache go is not part of it
    cache.reset();
    st.ResumeTiming();
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * paths));
}

// The whole state's first page against one strip's, measured side by side.
void PrintRatios(const bench::TimesReporter& times) {
  auto all = times.Time("Query/all/limit:500"), strip = times.Time("Query/prefix:/ch/1/limit:500");
  if (!all || !strip) return;
  std::printf("\nfirst 500 of all 30,336 values %.3f ms, of /ch/1's %.3f ms: %.2fx (goal: within 1.5x)\n", *all,
              *strip, *all / *strip);
}

int RunQueries(int argc, char** argv) {
  benchmark::RegisterBenchmark("Query/all/limit:500", BM_Query, "", "", 500)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Query/all/limit:0", BM_Query, "", "", 0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Query/q:fdr/limit:500", BM_Query, "", "fdr", 500)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Query/prefix:/ch/1/limit:500", BM_Query, "/ch/1", "", 500)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Page/all-then-cut/limit:500", BM_PageAllThenCut, "", "", 500)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Page/with-total/limit:500", BM_PageWithTotal, "", "", 500)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Page/with-total/q:p/limit:500", BM_PageWithTotal, "", "p", 500)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Page/with-total/prefix:/ch/1/limit:500", BM_PageWithTotal, "/ch/1", "", 500)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Store/existing/event", BM_StoreExisting, 0)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("Store/existing/write", BM_StoreExisting, 1)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("Store/existing/confirm", BM_StoreExisting, 2)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("Store/new/30336-paths", BM_StoreNew)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && string(argv[1]) == "query") {
    argv[1] = argv[0];
    return RunQueries(argc - 1, argv + 1);
  }
  bool events = argc == 1, memory = argc == 1, writer = false;
  std::vector<base::Duration> intervals;
  if (argc == 1) intervals = {std::chrono::milliseconds(5), std::chrono::milliseconds(1)};
  for (int i = 1; i < argc; ++i) {
    string a = argv[i];
    if (a == "events") {
      events = true;
    } else if (a == "writer") {
      events = writer = true;
    } else if (a == "memory") {
      memory = true;
    } else if (a.starts_with("read=")) {
      string list = a.substr(5);
      size_t pos = 0;
      while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        string one = list.substr(pos, comma == string::npos ? string::npos : comma - pos);
        auto d = base::ParseDuration(one);
        if (!d || *d <= base::Duration::zero()) {
          fmt::print(stderr, "bad interval {}\n", one);
          return 2;
        }
        intervals.push_back(*d);
        if (comma == string::npos) break;
        pos = comma + 1;
      }
    } else {
      fmt::print(stderr, "usage: state_bench [events | writer] [memory] [read=5ms,1ms] | query [benchmark flags]\n");
      return 2;
    }
  }
  // Memory first, before other threads have arenas of their own.
  if (memory) BenchMemory();
  if (events) BenchEvents(writer);
  if (!intervals.empty()) BenchRead(intervals);
  if (argc == 1) {
    int one = 1;
    return RunQueries(one, argv);
  }
  return 0;
}
