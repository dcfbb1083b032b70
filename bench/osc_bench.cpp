// osc::Decode and osc::Message::Encode beside liblo's deserialise and
// serialise on the traffic the engine sees most: a fader change, a channel
// name, and a node-dump reply of about 2 KB. After the runs it prints the
// ratio ours/liblo per case (below 1 means faster than liblo).
//
//   cmake -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON && ninja -C build/bench osc_bench
//   build/bench/bench/osc_bench

#include <benchmark/benchmark.h>
#include <lo/lo.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/goal_reporter.h"
#include "internal/osc/osc.h"

namespace {

using tovanel::osc::Message;

// A channel's node dump of about 2 KB in the console's own text form.
std::string DumpText() {
  std::string out;
  // The length is tested before each strip is added, so the text always ends on a whole strip. One
  // strip is about 170 characters: eleven stay below 2000 and the twelfth takes it just past, with
  // col wrapping to 0 on that last one.
  for (int i = 1; out.size() < 2000; ++i) {
    if (!out.empty()) out += ',';
    out += "name='Vox " + std::to_string(i) + "',icon=105,col=" + std::to_string(i % 12) +
           ",led=1,in.set.inv=0,trim=-3.5,bal=0,dlymode=M,dly=0.5,.conn.grp=A,in=" + std::to_string(i) +
           ",..flt.lc=0,lcf=80.2,hc=0,hcf=18000,tf=0,..mute=0,fdr=-6.5,pan=0,wid=100";
  }
  return out;
}

// One message in the three forms the runs need: ours, liblo's, and the encoded bytes that both
// decoders read. The liblo message is a raw pointer kept for the life of the process.
struct Case {
  const char* name;
  Message msg;
  lo_message lo = nullptr;
  std::vector<uint8_t> packet;
};

std::vector<Case>& Cases() {
  // Built once, on the first call. The vector doesn't change size afterwards, so the indices and
  // references the benchmarks take stay valid.
  static std::vector<Case> cases = [] {
    std::vector<Case> cs;
    cs.push_back({"fader", Message{"/ch/1/fdr", "f", {0.75f}}, nullptr, {}});
    cs.push_back({"name", Message{"/ch/1/name", "s", {std::string("Vox 1")}}, nullptr, {}});
    cs.push_back({"dump", Message{"/ch/1", "s", {DumpText()}}, nullptr, {}});
    for (auto& c : cs) {
      c.lo = lo_message_new();
      // Tags and Args run in parallel. Only f and s are carried over, so a case with another tag
      // would fail the byte comparison below until it is handled here.
      for (size_t i = 0; i < c.msg.Tags.size(); ++i) {
        if (c.msg.Tags[i] == 'f') lo_message_add_float(c.lo, std::get<float>(c.msg.Args[i]));
        if (c.msg.Tags[i] == 's') lo_message_add_string(c.lo, std::get<std::string>(c.msg.Args[i]).c_str());
      }
      c.packet = *c.msg.Encode();
      size_t size = 0;
      // Given a null buffer, liblo allocates the result with malloc. The bytes are copied out
      // before the free.
      void* lo_bytes = lo_message_serialise(c.lo, c.msg.Address.c_str(), nullptr, &size);
      std::vector<uint8_t> theirs(static_cast<uint8_t*>(lo_bytes), static_cast<uint8_t*>(lo_bytes) + size);
      std::free(lo_bytes);
      // The timings compare only if both sides do the same work, so a case whose bytes differ ends
      // the program.
      if (theirs != c.packet) {
        std::fprintf(stderr, "osc_bench: %s: liblo and osc encode differently\n", c.name);
        std::exit(1);
      }
    }
    return cs;
  }();
  return cases;
}

void DecodeOurs(benchmark::State& state, size_t i) {
  const Case& c = Cases()[i];
  for (auto _ : state) {
    auto m = tovanel::osc::Decode(c.packet);
    benchmark::DoNotOptimize(m);
  }
  // The packet's size gives the throughput: the fader is 12 bytes of address, 4 of tags and 4 of
  // float, 20 per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.packet.size()));
}

void DecodeLiblo(benchmark::State& state, size_t i) {
  Case& c = Cases()[i];
  for (auto _ : state) {
    int result = 0;
    // liblo's deserialise doesn't hand back the address, so it is fetched separately to match what
    // our Decode returns in one call.
    const char* path = lo_get_path(c.packet.data(), static_cast<ssize_t>(c.packet.size()));
    lo_message m = lo_message_deserialise(c.packet.data(), c.packet.size(), &result);
    lo_arg** argv = lo_message_get_argv(m);
    benchmark::DoNotOptimize(path);
    benchmark::DoNotOptimize(argv);
    lo_message_free(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.packet.size()));
}

void EncodeOurs(benchmark::State& state, size_t i) {
  const Case& c = Cases()[i];
  for (auto _ : state) {
    auto bytes = c.msg.Encode();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.packet.size()));
}

void EncodeLiblo(benchmark::State& state, size_t i) {
  Case& c = Cases()[i];
  for (auto _ : state) {
    size_t size = 0;
    // The allocation and the free are both timed, as our own result's buffer is in EncodeOurs.
    void* bytes = lo_message_serialise(c.lo, c.msg.Address.c_str(), nullptr, &size);
    benchmark::DoNotOptimize(bytes);
    std::free(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.packet.size()));
}

// The ratio of our codec to liblo for each case and direction.
void PrintRatios(const tovanel::bench::TimesReporter& times) {
  std::printf("\n%-8s %-7s %12s %12s %14s\n", "op", "case", "ours ns", "liblo ns", "ours/liblo");
  for (const char* op : {"Decode", "Encode"}) {
    for (const auto& c : Cases()) {
      // Must match the names registered in main, such as "Decode/fader/ours".
      std::string base = std::string(op) + "/" + c.name + "/";
      auto ours = times.Time(base + "ours");
      auto theirs = times.Time(base + "liblo");
      // A case left out by --benchmark_filter has no time, so its row is skipped.
      if (!ours || !theirs) continue;
      std::printf("%-8s %-7s %12.1f %12.1f %14.2f\n", op, c.name, *ours, *theirs, *ours / *theirs);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // This first use of Cases() builds and checks the messages before anything is timed.
  for (size_t i = 0; i < Cases().size(); ++i) {
    std::string name = Cases()[i].name;
    benchmark::RegisterBenchmark(("Decode/" + name + "/ours").c_str(), DecodeOurs, i);
    benchmark::RegisterBenchmark(("Decode/" + name + "/liblo").c_str(), DecodeLiblo, i);
    benchmark::RegisterBenchmark(("Encode/" + name + "/ours").c_str(), EncodeOurs, i);
    benchmark::RegisterBenchmark(("Encode/" + name + "/liblo").c_str(), EncodeLiblo, i);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tovanel::bench::TimesReporter reporter;
  // The reporter collects the times as the runs finish, so the ratios can only be printed after
  // this.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
