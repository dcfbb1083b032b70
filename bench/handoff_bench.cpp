// A handoff phone's state read against its goal:
//   Empty  GET /api/h/{token} for a volunteer's show link on a console-sized
//          cache with an empty journal: the yardstick;
//   Full   the same read with 20,000 journal entries made before the link:
//          within 1.5 times Empty, since every open phone reads it every
//          3 s and the entries that count are only the link's own.
// The end prints the best and the median of nine runs against the goal.
//
//   handoff_bench [--benchmark_filter=Full]

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/handoff/store.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/handoff/web/web.h"

namespace {

using namespace tovanel;

constexpr int kEntries = 20000;

// One engine's handoff routes over a journal of n entries made an hour
// before the link.
struct Engine {
  std::shared_ptr<assistant::FileJournal> journal = std::make_shared<assistant::FileJournal>("");
  std::shared_ptr<stage::Service> svc = std::make_shared<stage::Service>();
  httpd::Router table;
  std::string target;

  Engine(const std::string& dir, int n) {
    auto change = std::make_shared<assistant::Service>();
    change->Cache = bench::ConsoleCache();
    change->Journal = journal;
    svc->Assistant = change;
    base::Time before = base::Now().Add(-std::chrono::hours(1));
    for (int i = 0; i < n; ++i) {
      assistant::Entry e{.Time = before, .Actor = i % 2 ? "Ana Lee (volunteer)" : "admin", .Reason = "earlier"};
      e.Changes.push_back({.Path = fmt::format("/ch/{}/fdr", i % 40 + 1), .Before = -10.0, .After = -9.0});
      if (auto [stored, err] = journal->Add(std::move(e)); err) {
        std::fprintf(stderr, "handoff_bench: %s\n", err.Message().c_str());
        std::exit(1);
      }
    }
    auto links = std::make_shared<handoff::Store>();
    links->File = dir + "/handoffs-" + std::to_string(n) + ".json";
    auto [link, err] = links->Create({.Kind = "show",
                                      .Name = "Ana Lee",
                                      .Grant = {.Levels = {{.Path = "/main/1/fdr", .Label = "Main", .Step = 2}},
                                                .Mutes = {{.Path = "/ch/1/mute", .Label = "Vox"}},
                                                .Feedback = "/main/1/fdr",
                                                .Mics = {"/ch/1/mute"}}},
                                     "");
    if (err) {
      std::fprintf(stderr, "handoff_bench: %s\n", err.Message().c_str());
      std::exit(1);
    }
    handoff::web::Context pages;
    pages.Stage = svc;
    pages.Handoffs = links;
    handoff::web::Register(std::move(pages))(table);
    target = "/api/h/" + link.Token;
    if (Read().size() < 100) {
      std::fprintf(stderr, "handoff_bench: the state is not what the fixture says\n");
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

struct Fixture {
  std::string dir;
  std::unique_ptr<Engine> empty, full;
  Fixture() {
    char tmpl[] = "/tmp/handoff_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::perror("handoff_bench");
      std::exit(1);
    }
    dir = tmpl;
    empty = std::make_unique<Engine>(dir, 0);
    full = std::make_unique<Engine>(dir, kEntries);
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Empty(benchmark::State& st) {
  auto& e = *F().empty;
  for (auto _ : st) benchmark::DoNotOptimize(e.Read());
}

void BM_Full(benchmark::State& st) {
  auto& e = *F().full;
  for (auto _ : st) benchmark::DoNotOptimize(e.Read());
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Empty", BM_Empty));
  bench::Repeated(benchmark::RegisterBenchmark("Full", BM_Full));
  return bench::RunWithGoals(argc, argv, bench::MultiplesOf("Empty", {{"Full", 1.5}}));
}
