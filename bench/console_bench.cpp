// Console backups at scale.
//
// 1. A capture (Client::TakeBackup) of a fake console tree of 6,000 nodes
//    holding 30,000 parameters (below nine top-level nodes), over loopback. The top-level nodes answer
//    their dumps with BUFFER OVERFLOW, so the capture lists them and reads
//    every node below on its own: about two exchanges per node. The capture
//    inserts no pauses of its own, so the floor it is compared with is the
//    number of exchanges times one exchange's round trip, measured on the
//    same client and fake console just before.
// 2. Listing 200 backups of 5 MB each (most of it the setup bundle): the
//    first listing of a store, a repeated listing, and as the baseline the
//    full decoding of every file (what a listing would cost without reading
//    only what it shows).
//
//   cmake -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON && ninja -C build/bench console_bench
//   build/bench/bench/console_bench

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/console/backup.h"
#include "internal/console/backups.h"
#include "internal/console/client.h"
#include "internal/testkit/fake_console.h"

namespace {

using namespace tovanel;
using Clock = std::chrono::steady_clock;
using Kind = testkit::FakeConsole::Kind;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr int kTop = 9;
constexpr int kNodes = 6000;
constexpr int kParams = 5;

int CaptureBench() {
  auto started = testkit::FakeConsole::Start();
  if (!started) {
    std::fprintf(stderr, "fake console: %s\n", started.error().Message().c_str());
    return 1;
  }
  auto& fake = **started;
  fake.SetIdentity("WING,127.0.0.1,Bench,ngc-full,B1,3.1-0");
  for (const char* dev : {"/$stat/A/dev", "/$stat/B/dev", "/$stat/C/dev", "/$stat/sc_devices"}) {
    fake.SetValue(dev, std::string("-"), 0.0f, 0.0f);
  }
  const char* tops[kTop] = {"io", "ch", "aux", "bus", "main", "mtx", "dca", "mgrp", "fx"};
  fake.SetNode("/", std::vector<std::string>(tops, tops + kTop));
  const int per_top = kNodes / kTop + 1;
  int nodes = 0;
  std::vector<std::string> params;
  std::string dump;
  for (int p = 0; p < kParams; ++p) {
    params.push_back("p" + std::to_string(p));
    dump += (p ? "," : "") + params.back() + "=" + std::to_string(p * 1.5);
  }
  for (int t = 0; t < kTop; ++t) {
    const std::string top = std::string("/") + tops[t];
    fake.SetError(Kind::kDump, top, "BUFFER OVERFLOW");
    std::vector<std::string> children;
    for (int i = 1; i <= per_top && nodes < kNodes; ++i, ++nodes) {
      const std::string name = std::to_string(i);
      children.push_back(name);
      fake.SetNode(top + "/" + name, params);
      fake.SetDump(top + "/" + name, dump);
    }
    fake.SetNode(top, children);
  }

  console::Client client;
  client.Addr = fake.Addr();
  console::Context ctx;

  // One exchange's round trip through the same client and fake console.
  fake.SetValue("/ch/1/p0", 0.5f);
  constexpr int kPings = 5000;
  auto t0 = Clock::now();
  for (int i = 0; i < kPings; ++i) {
    if (!client.Get(ctx, "/ch/1/p0")) {
      std::fprintf(stderr, "ping failed\n");
      return 1;
    }
  }
  const double rtt = Ms(Clock::now() - t0) / kPings;

  fake.ClearReceived();
  t0 = Clock::now();
  auto b = client.TakeBackup(ctx, "bench");
  const double took = Ms(Clock::now() - t0);
  if (!b) {
    std::fprintf(stderr, "capture: %s\n", b.error().Message().c_str());
    return 1;
  }
  const size_t exchanges = fake.Count();
  const double floor = exchanges * rtt;
  std::printf("capture: %zu nodes, %zu parameters, %zu exchanges in %.0f ms (%.1f us per exchange)\n", b->Nodes.size(),
              b->Settings(), exchanges, took, took * 1000 / exchanges);
  std::printf(
      "capture: pauses the capture must make: none (0 ms); round-trip floor %zu x %.1f us = %.0f ms; "
      "capture/floor = %.2f\n",
      exchanges, rtt * 1000, floor, took / floor);
  return 0;
}

int ListBench() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("console_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // One backup of about 5 MB: 30,000 settings in 600 node dumps and a setup
  // bundle of Base64 text.
  console::Backup b;
  b.Name = "bench";
  b.Console = "Bench B1";
  b.Time = base::Time::Date(2025, 3, 3, 19, 5, 12, 0);
  for (int n = 0; n < 600; ++n) {
    std::string bulk;
    for (int p = 0; p < 50; ++p) bulk += (p ? "," : "") + std::string("param") + std::to_string(p) + "=-12.5";
    b.Nodes.push_back({"/ch/" + std::to_string(n), bulk});
  }
  const size_t nodes_size = b.ToJSON().size();
  std::string blob(5'000'000 - nodes_size - 200, 'A');
  b.Setup = "{\"files\":{\"venues.json\":\"d\"},\"blobs\":{\"d\":\"" + blob + "\"}}";
  const std::string text = b.ToJSON();
  constexpr int kBackups = 200;
  for (int i = 0; i < kBackups; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "20250303-%06d", i);
    std::ofstream(dir / (std::string(id) + ".json"), std::ios::binary) << text;
  }

  console::Backups store;
  store.Dir = dir.string();
  auto t0 = Clock::now();
  auto first = store.List();
  const double cold = Ms(Clock::now() - t0);
  t0 = Clock::now();
  auto again = store.List();
  const double warm = Ms(Clock::now() - t0);
  t0 = Clock::now();
  size_t decoded = 0;
  for (const auto& info : *first) decoded += store.Load(info.ID) ? 1 : 0;
  const double full = Ms(Clock::now() - t0);
  fs::remove_all(dir);
  if (!first || first->size() != kBackups || !again || decoded != kBackups) {
    std::fprintf(stderr, "listing failed\n");
    return 1;
  }
  std::printf("list: %d backups of %.1f MB (%lld settings each)\n", kBackups, text.size() / 1e6,
              static_cast<long long>((*first)[0].Values));
  std::printf(
      "list: first listing %.0f ms, repeated listing %.1f ms; baseline decoding every file in full "
      "%.0f ms (first listing = %.2f of it)\n",
      cold, warm, full, cold / full);
  return 0;
}

}  // namespace

int main() {
  if (int rc = CaptureBench()) return rc;
  return ListBench();
}
