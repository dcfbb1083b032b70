// Opening a planned show on the built-in console (about 36,000 parameters):
// the time from OpenSession until the show's own engine core has read the
// whole of its simulated console, and how much of it OpenSession itself
// takes (starting the simulator, building the core) before it returns.
//
// The named baseline is the engine's own start to its first full read of
// the simulator (read_ms in bench/engine_bench.baseline): a show should
// open no slower than the engine starts.
//
//   cmake -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON && ninja -C build/bench opensession_bench
//   build/bench/bench/opensession_bench [runs, default 5]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "internal/app/plans.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/config/config.h"
#include "internal/wingsim/sim.h"

namespace {

using namespace tovanel;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string baseline(const std::string& key) {
  std::ifstream in(TOVANEL_BASELINE);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// The time the log said "state: read complete".
struct ReadWatch {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Clock::time_point at;

  base::LogOutput Output() {
    return [this](std::string_view line) -> base::Error {
      if (line.find("msg=\"state: read complete\"") != std::string_view::npos) {
        std::lock_guard lock(mu);
        if (!done) at = Clock::now();
        done = true;
        cv.notify_all();
      }
      return {};
    };
  }
  bool Wait(std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return done; });
  }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (runs < 1) runs = 1;
  auto snap = wingsim::Builtin();
  if (!snap) {
    std::fprintf(stderr, "opensession_bench: %s\n", snap.error().Message().c_str());
    return 1;
  }

  std::vector<double> open_ms, read_ms;
  for (int i = 0; i < runs; ++i) {
    std::string dir = (std::filesystem::temp_directory_path() / "opensession-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    std::string show = dir + "/planning/shows/gala";
    std::filesystem::create_directories(show);
    if (base::Error err =
            base::WriteFileAtomic(show + "/show.json", R"({"id":"gala","name":"Gala","date":"2026-10-04"})", 0640)) {
      std::fprintf(stderr, "opensession_bench: %s\n", err.Message().c_str());
      return 1;
    }
    if (base::Error err = snap->Save(show + "/console.json.gz")) {
      std::fprintf(stderr, "opensession_bench: %s\n", err.Message().c_str());
      return 1;
    }
    // Nothing answers for the live console: only the show's is read.
    auto cfg = config::Parse(
        "console: {host: 127.0.0.3}\nmeters: {enabled: false}\n"
        "listeners: [{name: bench, address: 127.0.0.1, allow: [127.0.0.0/8]}]\n"
        "assistant: {journal: " +
        dir + "/journal.jsonl}\n");
    if (!cfg) {
      std::fprintf(stderr, "opensession_bench: %s\n", cfg.error().Message().c_str());
      return 1;
    }

    ReadWatch watch;
    auto log = std::make_shared<base::Logger>(base::Level::kInfo, base::LogFormat::kText, watch.Output());
    std::stop_source stop;
    auto plans = app::Plans::New(
        stop.get_token(), *cfg, dir, [] {}, log);
    Clock::time_point t0 = Clock::now();
    if (base::Error err = plans->OpenSession("gala")) {
      std::fprintf(stderr, "opensession_bench: %s\n", err.Message().c_str());
      return 1;
    }
    Clock::time_point opened = Clock::now();
    if (!watch.Wait(std::chrono::seconds(120))) {
      std::fprintf(stderr, "opensession_bench: the show's console wasn't read within 120 s\n");
      return 1;
    }
    open_ms.push_back(ms(opened - t0));
    read_ms.push_back(ms(watch.at - t0));
    stop.request_stop();
    plans->Wait();
    std::filesystem::remove_all(dir);
  }

  std::string base_read = baseline("read_ms");
  std::printf("opening a planned show on the built-in console, median of %d runs:\n", runs);
  std::printf("%-44s %8.0f ms\n", "OpenSession returned", median(open_ms));
  std::printf("%-44s %8.0f ms", "OpenSession to the first full read", median(read_ms));
  if (!base_read.empty())
    std::printf(" (baseline: the engine's start to its first full read, %s ms)", base_read.c_str());
  std::printf("\n");
  return 0;
}
