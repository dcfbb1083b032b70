// A planning session saving a changed console of the built-in tree (about
// 36,000 parameters): the copy of what changes (values, rebuilt nodes),
// taken under the simulator's one lock, then, outside it, the snapshot put
// together around the shared loaded tree, the gzip-compressed write and the
// rename.
//
// The lock is what matters: while it is held, the simulator answers no OSC
// request and sends no meter packet. The named baseline is the simulator's
// 50 ms meter period; the copy must stay well under it so a save never makes
// meters or answers stall. The whole save is printed beside it.
//
//   cmake -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON && ninja -C build/bench planning_bench
//   build/bench/bench/planning_bench

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "internal/planning/session.h"
#include "internal/planning/store.h"
#include "internal/wingsim/desk.h"
#include "internal/wingsim/sim.h"

namespace {

using namespace tovanel;
using Clock = std::chrono::steady_clock;

constexpr double kMeterPeriodMs = 50;
constexpr int kRounds = 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0, worst = 0;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "planning-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  struct Cleanup {
    std::string Dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(Dir, ec);
    }
  } cleanup{dir};
  planning::Store store(dir + "/planning");
  auto snap = wingsim::Builtin();
  if (!snap) {
    std::fprintf(stderr, "built-in tree: %s\n", snap.error().Message().c_str());
    return 1;
  }
  std::printf("tree: %s\n", snap->Stats().c_str());
  auto profile = store.SaveProfile("Bench", "stock", *snap);
  if (!profile) {
    std::fprintf(stderr, "profile: %s\n", profile.error().Message().c_str());
    return 1;
  }
  auto show = store.CreateShow({.Name = "Bench", .Date = "2026-10-04", .From = "profile", .Source = profile->ID});
  if (!show) {
    std::fprintf(stderr, "show: %s\n", show.error().Message().c_str());
    return 1;
  }
  std::stop_source stop;
  auto session = planning::StartSession(stop.get_token(), store, show->ID, nullptr);
  if (!session) {
    std::fprintf(stderr, "session: %s\n", session.error().Message().c_str());
    return 1;
  }
  wingsim::Sim& sim = *(*session)->Sim;

  std::vector<double> lock_ms, build_ms, write_ms, save_ms;
  for (int i = 0; i < kRounds; ++i) {
    (void)sim.Set("/ch/1/name", std::string("Round ") + std::to_string(i));
    // Sim::Snapshot's two steps apart: the copy under the lock, then the
    // snapshot made from it with no lock held.
    auto t0 = Clock::now();
    wingsim::TreeCopy held = sim.Desk().Read([](const wingsim::Tree& tree) { return tree.Copy(); });
    auto t1 = Clock::now();
    wingsim::Snapshot copy = std::move(held).ToSnapshot(sim.Identity);
    auto t2 = Clock::now();
    if (base::Error err = store.SaveShowSnapshot(show->ID, copy)) {
      std::fprintf(stderr, "write: %s\n", err.Message().c_str());
      return 1;
    }
    auto t3 = Clock::now();
    lock_ms.push_back(ms(t1 - t0));
    build_ms.push_back(ms(t2 - t1));
    write_ms.push_back(ms(t3 - t2));

    (void)sim.Set("/ch/2/name", std::string("Round ") + std::to_string(i));
    auto s0 = Clock::now();
    if (base::Error err = (*session)->Save(false)) {
      std::fprintf(stderr, "save: %s\n", err.Message().c_str());
      return 1;
    }
    save_ms.push_back(ms(Clock::now() - s0));
  }
  Figures lock = figures(lock_ms), build = figures(build_ms), write = figures(write_ms), save = figures(save_ms);
  std::printf("%d saves of a changed console\n", kRounds);
  std::printf("  simulator lock held (copy of what changes): median %.2f ms, worst %.2f ms\n", lock.median,
              lock.worst);
  std::printf("  snapshot made from the copy (no simulator lock): median %.2f ms, worst %.2f ms\n", build.median,
              build.worst);
  std::printf("  gzip, write and rename (no simulator lock): median %.2f ms, worst %.2f ms\n", write.median,
              write.worst);
  std::printf("  whole Session::Save: median %.2f ms, worst %.2f ms\n", save.median, save.worst);
  std::printf("baseline: the simulator's meter period, %.0f ms\n", kMeterPeriodMs);
  std::printf("  lock held: %.0f%% of it (worst %.0f%%)\n", 100 * lock.median / kMeterPeriodMs,
              100 * lock.worst / kMeterPeriodMs);
  stop.request_stop();
  return 0;
}
