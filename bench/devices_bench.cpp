// The device watch reads the console's ports every 5 s all show long. On a
// console-sized cache (bench/stage_fixture.h) with boxes on A and B and a
// DN4816-O on StageConnect, the fake console answering all sixteen status
// reads over loopback, one pass (the fresh read, the readings, the
// observation with its store lock) must stay within 1.2x of one
// freshDevices call on the same values. No pass commits: the reading holds.
// Prints each case's best and median against its goal.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/assistant/service.h"
#include "internal/console/client.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/patch/chains.h"
#include "internal/testkit/fake_console.h"

namespace {

using namespace tovanel;

struct Fixture : bench::StageFixture {
  std::unique_ptr<testkit::FakeConsole> fake;

  Fixture() : StageFixture("devices_bench") {
    auto started = testkit::FakeConsole::Start();
    if (!started) {
      std::fprintf(stderr, "devices_bench: %s\n", started.error().Message().c_str());
      std::exit(1);
    }
    fake = std::move(*started);
    const std::map<std::string, std::string> texts = {
        {"/$stat/A/dev", "SD16,SD8"}, {"/$stat/B/dev", "DL32"}, {"/$stat/C/dev", "-"},
        {"/$stat/A/stat", "OK"},      {"/$stat/B/stat", "OK"},  {"/$stat/C/stat", "-"},
        {"/$stat/sc_devices", "DN4816-O"}, {"/$stat/sc_stat", "OK"}};
    for (const std::string& path : stage::patch::freshDevicePaths()) {
      auto t = texts.find(path);
      if (t != texts.end()) {
        cache->Set(path, t->second, "", "dump");
        fake->SetValue(path, t->second);
      } else {
        const int32_t n = path == "/$stat/sc_dncnt" ? 32 : 0;
        cache->Set(path, static_cast<float>(n), "", "dump");
        fake->SetValue(path, n);
      }
    }
    auto client = std::make_shared<console::Client>();
    client->Addr = fake->Addr();
    change->Console = assistant::ClientConsole(client);
    stage::devices::DeviceStoreOf(svc).File = dir + "/devices.json";
    UseBand("band: Boxes\nstage_boxes:\n  - {port: A, model: SD16}\n  - {port: A, model: SD8}\n"
            "  - {port: B, model: DL32}\n");
    auto reading = stage::devices::readPorts(svc);
    if (!reading || reading->size() != 4 || reading->at("A").Models.size() != 2) {
      std::fprintf(stderr, "devices_bench: the ports are not what the fixture says\n");
      std::exit(1);
    }
    stage::devices::observePorts(svc, *reading);
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Fresh(benchmark::State& st) {
  auto& f = F();
  const std::shared_ptr<const assistant::Values> values = f.change->Model().Values;
  for (auto _ : st) benchmark::DoNotOptimize(stage::patch::freshDevices(f.svc, values));
}

void BM_Pass(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) {
    if (auto reading = stage::devices::readPorts(f.svc)) stage::devices::observePorts(f.svc, *reading);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Fresh", BM_Fresh));
  bench::Repeated(benchmark::RegisterBenchmark("Pass", BM_Pass));
  return bench::RunWithGoals(argc, argv, bench::MultiplesOf("Fresh", {{"Pass", 1.2}}));
}
