// The Recent changes page's read against its goal:
//   History  the history tool's answer (through the MCP server) for a
//            journal whose newest entry holds 3,000 changes, on a
//            console-sized read model: the yardstick;
//   Recent   GET /api/changes/recent for the same journal, through the
//            run's own wiring (app::RecentChangesOf), the same entries with
//            each change's undo sentence: within 2 times History, since the
//            page reads it every 3 s while it is open.
// The end prints the best and the median of nine runs against the goal.
//
//   changes_bench [--benchmark_filter=Recent]

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/app/adapters.h"
#include "internal/app/core.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/tools.h"
#include "internal/assistant/web/changes.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/mcp/mcp.h"

namespace {

using namespace tovanel;

constexpr int kChanges = 3000;

struct Fixture : bench::StageFixture {
  std::shared_ptr<assistant::FileJournal> journal;
  app::Core core;
  httpd::Router table;
  std::unique_ptr<mcp::Server> tools;

  Fixture() : StageFixture("changes_bench") {
    journal = std::make_shared<assistant::FileJournal>(dir + "/journal.jsonl");
    change->Journal = journal;
    change->Cache = cache;
    assistant::Entry small{.Actor = "admin", .Reason = "line check"};
    small.Changes.push_back({.Path = "/ch/1/fdr", .Before = -10.0f, .After = 0.0f});
    assistant::Entry big{.Actor = "admin", .Reason = "scene"};
    for (int i = 0; i < kChanges; ++i) {
      big.Changes.push_back({.Path = fmt::format("/ch/{}/send/{}/lvl", i % 40 + 1, i / 40 % 16 + 1),
                             .Before = static_cast<float>(-(i % 60)),
                             .After = 0.0f});
    }
    for (auto& e : {small, big}) {
      if (auto [stored, err] = journal->Add(e); err) {
        std::fprintf(stderr, "changes_bench: %s\n", err.Message().c_str());
        std::exit(1);
      }
    }
    core.Assistant = change;
    core.Journal = journal;
    assistant::web::RegisterChanges(app::RecentChangesOf(core))(table);
    tools = assistant::NewServer(change);
    // Both answers hold the big entry whole, or the comparison is void.
    if (Recent()["entries"][0]["undo"].size() != kChanges || History()["entries"][0]["changes"].size() != kChanges) {
      std::fprintf(stderr, "changes_bench: the answers are not what the fixture says\n");
      std::exit(1);
    }
  }

  base::Json Recent() {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New("GET", "/api/changes/recent", "");
    table.Serve(w, *r);
    return base::ParseJSON(w.Body()).value_or(base::Json());
  }
  base::Json History() {
    const std::string call =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"history","arguments":{}}})";
    auto a = tools->Handle(call, mcp::Call{});
    auto j = base::ParseJSON(a.Body);
    return j ? (*j)["result"]["structuredContent"] : base::Json();
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_History(benchmark::State& st) {
  auto& f = F();
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"history","arguments":{}}})";
  for (auto _ : st) benchmark::DoNotOptimize(f.tools->Handle(call, mcp::Call{}));
}

void BM_Recent(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New("GET", "/api/changes/recent", "");
    f.table.Serve(w, *r);
    benchmark::DoNotOptimize(w.Body());
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("History", BM_History));
  bench::Repeated(benchmark::RegisterBenchmark("Recent", BM_Recent));
  return bench::RunWithGoals(argc, argv, bench::MultiplesOf("History", {{"Recent", 2}}));
}
