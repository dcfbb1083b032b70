// virtualwing::Blank and virtualwing::FromBackup run while a person waits on
// the request that makes a virtual console. Both start from the built-in
// tree and a simulator on it, so that is the named baseline: Builtin + New.
// Goal: each within 3x of it.
//
// The backup is a whole console backup of the built-in tree, read once over
// loopback before the timing starts.
//
//   cmake -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON && ninja -C build/bench virtualwing_bench
//   build/bench/bench/virtualwing_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stop_token>
#include <vector>

#include "internal/console/backup.h"
#include "internal/console/client.h"
#include "internal/virtualwing/tree.h"
#include "internal/wingsim/sim.h"

namespace {

using namespace tovanel;
using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

double median(const std::function<bool()>& f) {
  std::vector<double> v;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    if (!f()) return -1;
    v.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // A backup of the whole built-in tree, taken once.
  auto snap = wingsim::Builtin();
  if (!snap) return 1;
  auto sim = wingsim::New(std::move(*snap));
  std::stop_source stop;
  auto addr = sim->Listen(stop.get_token(), "127.0.0.1:0");
  if (!addr) return 1;
  console::Client client;
  client.Addr = *addr;
  client.ReadOnly = true;
  auto backup = client.TakeBackup(console::Context(stop.get_token()), "bench");
  if (!backup) {
    std::fprintf(stderr, "backup: %s\n", backup.error().Message().c_str());
    return 1;
  }
  std::printf("backup: %zu node dumps, %zu values\n", backup->Nodes.size(), backup->Settings());

  const virtualwing::Devices boxes{.AES50 = {{"A", {"SD16"}, ""}, {"B", {"DL32"}, ""}}};
  double base = median([] {
    auto s = wingsim::Builtin();
    if (!s) return false;
    auto sim = wingsim::New(std::move(*s));
    return sim != nullptr;
  });
  double blank = median([&] { return virtualwing::Blank("wing-rack", boxes).has_value(); });
  double from = median([&] { return virtualwing::FromBackup(&*backup, "wing-rack", boxes).has_value(); });
  std::printf("baseline Builtin + New: %.1f ms\n", base);
  std::printf("Blank:      %.1f ms (%.2fx the baseline; goal within 3x)\n", blank, blank / base);
  std::printf("FromBackup: %.1f ms (%.2fx the baseline; goal within 3x)\n", from, from / base);
  stop.request_stop();
  return 0;
}
