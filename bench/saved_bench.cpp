// Listing the saved floorplan versions of a venue: 50 versions that each
// embed a 40 MB photo (as the base64 text a floorplan file carries) against
// 50 versions without a photo. A listing reads each file's header only, so
// the goal is within 2x of the listing without photos.
//
// The 50 files of each set are hard links to one version file: the listing
// opens and reads each of them as it would 50 different files, and the
// bench does not fill the disk with 2.7 GB of copies.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/goal_reporter.h"
#include "bench/scratch.h"
#include "internal/base/files.h"
#include "internal/stage/floor/saved.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace {

using namespace tovanel;
namespace fs = std::filesystem;

struct Store {
  bench::Scratch tmp{"saved-bench"};
  std::shared_ptr<stage::floor::Venues> venues = std::make_shared<stage::floor::Venues>();
  stage::Service svc;

  explicit Store(size_t photoBytes) {
    venues->File = (fs::path(tmp.Dir()) / "venues.json").string();
    svc.Venues = venues;
    auto [hall, err] = venues->Add("Hall", "");
    if (err) std::abort();
    const std::string dir = (fs::path(tmp.Dir()) / "saved-plans").string();
    if (base::EnsureDir(dir, 0750)) std::abort();
    std::string body = R"({"id":"floorplan-1","name":"Sunday layout","kind":"floorplan","scope":")" + hall.ID +
                       R"(","saved":"2026-12-17T10:00:00Z","items":12,"file":{"format":"tovanel-floorplan",)"
                       R"("version":1,"width":4096,"height":3072,"areas":[],"items":[],"cables":[],"boxes":[],"rooms":[])";
    if (photoBytes > 0) {
      body += R"(,"photo":{"type":"image/jpeg","data":")";
      body.append(photoBytes / 3 * 4, 'A');
      body += "\"}";
    }
    body += "}}";
    const std::string first = dir + "/floorplan-100.json";
    if (base::WriteFileAtomic(first, body, 0640)) std::abort();
    for (int i = 101; i < 150; ++i) {
      if (::link(first.c_str(), (dir + "/floorplan-" + std::to_string(i) + ".json").c_str()) != 0) std::abort();
    }
  }
};

void List(benchmark::State& state, size_t photoBytes) {
  Store store(photoBytes);
  for (auto _ : state) {
    auto list = stage::floor::PlanVersions(store.svc, "floorplan");
    if (!list || list->size() != 50) state.SkipWithError("the listing didn't find 50 versions");
    benchmark::DoNotOptimize(list);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("List/50-without-photos", [](benchmark::State& s) { List(s, 0); }));
  bench::Repeated(
      benchmark::RegisterBenchmark("List/50-with-40MB-photos", [](benchmark::State& s) { List(s, 40u << 20); }));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::Times seen;
  bench::GoalReporter reporter([&seen](const std::string& name, const bench::Times& times) {
    seen = times;
    auto base = times.find("List/50-without-photos");
    if (name != "List/50-with-40MB-photos" || base == times.end()) return 0.0;
    return 2 * base->second.first;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  auto base = seen.find("List/50-without-photos"), with = seen.find("List/50-with-40MB-photos");
  if (base != seen.end() && with != seen.end()) {
    const double ratio = with->second.first / base->second.first;
    std::printf("\n50 floorplan versions: with 40 MB photos %.2f ms, without %.2f ms: %.2fx (goal: within 2x) %s\n",
                with->second.first / 1e6, base->second.first / 1e6, ratio, ratio <= 2 ? "met" : "NOT MET");
  }
  benchmark::Shutdown();
  return 0;
}
