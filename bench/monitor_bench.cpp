// What the session monitor and the audit log add to every relayed message.
// Monitor::OSC runs on the relays' receive paths: its cost is shown against
// the floor of copying the report once (Baseline/CopyReport), with 0, 1 and 4
// pages reading the ring at their own pace on other threads (they must not
// slow the writer) and for denied messages (one table look-up more). The audit line is shown
// against encoding the same record without writing it.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/audit/audit.h"
#include "internal/monitor/monitor.h"

namespace {

using namespace tovanel;

relay::Message Report(bool allowed) {
  relay::Message m;
  m.Time = base::Now();
  m.Listener = "foh/osc";
  m.Session = 12;
  m.Client = *base::Endpoint::Parse("192.168.1.20:53211");
  m.Dir = relay::Direction::kUp;
  m.Address = "/ch/12/fdr";
  m.Tags = "f";
  m.Args = "0.75";
  m.Size = 20;
  m.Hex = "2f63682f31322f6664720000002c6600003f400000";
  m.Allowed = allowed;
  m.Kind = relay::MessageKind::kWrite;
  m.User = "anna";
  m.Role = "operator";
  m.Rule = "roles.operator.rules[0]";
  if (!allowed) m.Reason = "operator may not set /ch/12/fdr";
  return m;
}

void BaselineCopyReport(benchmark::State& state) {
  relay::Message m = Report(true);
  std::deque<relay::Message> log;
  for (auto _ : state) {
    log.push_back(m);
    if (log.size() > monitor::kMaxOSC) log.pop_front();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BaselineCopyReport)->Name("Baseline/CopyReport");

void MonitorOSC(benchmark::State& state) {
  auto mon = monitor::New("Tovanel", "bench", "127.0.0.1", 2222, {});
  std::vector<std::jthread> pages;
  for (int i = 0; i < state.range(0); ++i) {
    pages.emplace_back([&mon](std::stop_token st) {
      for (uint64_t seq = 0; !st.stop_requested(); std::this_thread::sleep_for(std::chrono::milliseconds(250))) {
        seq = mon->OSCAfter(seq).Last;
      }
    });
  }
  relay::Message m = Report(state.range(1) != 0);
  for (auto _ : state) {
    m.Time = m.Time.Add(std::chrono::milliseconds(1));
    mon->OSC(m);
  }
  pages.clear();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MonitorOSC)->Name("Monitor/OSC")->ArgNames({"pages", "allowed"})->ArgsProduct({{0, 1, 4}, {1, 0}});

void EncodeAuditLine(benchmark::State& state) {
  relay::Message m = Report(true);
  for (auto _ : state) {
    base::Json j = base::Json::object();
    j["time"] = m.Time;
    j["event"] = "osc";
    j["listener"] = m.Listener;
    j["session"] = m.Session;
    j["client"] = m.Client.String();
    j["user"] = m.User;
    j["role"] = m.Role;
    j["verdict"] = "allowed";
    j["rule"] = m.Rule;
    j["kind"] = m.Kind;
    j["address"] = m.Address;
    j["tags"] = m.Tags;
    j["args"] = m.Args;
    auto text = base::MarshalJSON(j);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EncodeAuditLine)->Name("Baseline/EncodeAuditLine");

void AuditWrite(benchmark::State& state) {
  std::string path =
      (std::filesystem::temp_directory_path() / fmt::format("monitor-bench-{}.jsonl", ::getpid())).string();
  auto log = audit::Open(path);
  if (!log) {
    state.SkipWithError(log.error().Message().c_str());
    return;
  }
  relay::Message m = Report(true);
  for (auto _ : state) {
    if (auto err = (*log)->OSC(m)) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
  }
  (void)(*log)->Close();
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AuditWrite)->Name("Audit/OSC");

}  // namespace

BENCHMARK_MAIN();
