// Every live action of the events edition ends in one UpdateLive, which
// writes the whole events.json. On a full store (100 events of 40
// segments with every segment done and 500 cue log lines each, 50 own
// templates each keeping a 50 KB band file, 20 setup swaps) it is measured
// against base::WriteFileAtomic of the same bytes: what the store adds to
// the write itself is its copy of the live state and the encoding of the
// document. Goal: within 2x.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/goal_reporter.h"
#include "bench/scratch.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/eventplan/store.h"

namespace {

using namespace tovanel;
namespace fs = std::filesystem;

// A band file of about 50 KB, as its YAML text.
std::string bandYAML(int n) {
  std::string y = fmt::format("band: Band {}\nmusicians:\n", n);
  // The size is tested before each musician is added, so the text ends at or just past 50,000
  // bytes with its last entry whole.
  for (int m = 0; y.size() < 50'000; ++m) {
    // Ports cycle through A.1 to A.48: musician 47 gets A.48 and musician 48 starts again at A.1,
    // so a port repeats once there are more than 48 musicians.
    y += fmt::format("  - name: Musician {}\n    sources:\n      - name: Vocal {}\n        port: A.{}\n", m, m,
                     m % 48 + 1);
  }
  return y;
}

// Builds the document in memory from the inside out: each event's segments, done ids and log
// first, then the event, then the templates, which borrow from event 0 and so need the events
// filled before them.
base::Json fullStore() {
  base::Json events = base::Json::array(), done = base::Json::object(), logs = base::Json::object();
  for (int e = 0; e < 100; ++e) {
    // 28 days to a month keeps every date valid and every id different: event 27 is 2027-01-28,
    // event 28 is 2027-02-01 and event 99 is 2027-04-16. A repeated id would overwrite an entry in
    // the done and logs objects, which are keyed by it, and shrink the file.
    const std::string id = fmt::format("2027-{:02}-{:02}", e / 28 + 1, e % 28 + 1);
    base::Json segments = base::Json::array(), ids = base::Json::array(), log = base::Json::array();
    for (int s = 0; s < 40; ++s) {
      // Four segments an hour from 08:00: segment 5 is at 09:15 and the last, 39, at 17:45, so the
      // times rise within one day.
      const std::string time = fmt::format("{:02}:{:02}", 8 + s / 4, s % 4 * 15);
      segments.push_back({{"id", fmt::format("s{}", s + 1)},
                          {"time", time},
                          {"name", fmt::format("Segment {} of the evening", s + 1)},
                          {"kind", "speech"},
                          {"actions",
                           {{{"kind", "mics-open"}, {"target", "Host, Presenter"}, {"label", "open the lectern"}},
                            {{"kind", "music-down"}}}},
                          {"who", "Host"}});
      ids.push_back(fmt::format("s{}", s + 1));
    }
    for (int l = 0; l < 500; ++l) {
      log.push_back({{"at", fmt::format("{}T18:{:02}:{:02}Z", id, l / 60 % 60, l % 60)},
                     {"id", fmt::format("s{}", l % 40 + 1)},
                     {"name", fmt::format("Segment {} of the evening", l % 40 + 1)},
                     {"kind", "anchor"},
                     {"how", "prompt"},
                     {"planned", "18:00"}});
    }
    events.push_back({{"id", id},
                      {"date", id},
                      {"title", fmt::format("Gala {}", e)},
                      {"template", "gala"},
                      {"setup", "gala"},
                      {"notes", "Parking at the back.\nCake at 21:30."},
                      {"roles", {{{"role", "MC"}, {"name", "Ann"}}, {{"role", "Honoree"}, {"name", "Bea"}}}},
                      {"segments", segments},
                      {"rev", 3},
                      {"updated", "2026-12-01T10:00:00Z"}});
    // Holds all 40 segment ids, which is what marks the whole event as done.
    done[id] = ids;
    logs[id] = log;
  }
  base::Json templates = base::Json::array();
  for (int t = 0; t < 50; ++t) {
    // Roles and segments are copied from event 0, so each template has the full 40 segments
    // besides its own band text; the 50 band texts alone come to about 2.5 MB.
    templates.push_back({{"id", fmt::format("my-gala-{}", t)},
                         {"name", fmt::format("Gala {}", t)},
                         {"for", "40 segments from 8:00 AM"},
                         {"title", fmt::format("Gala {}", t)},
                         {"setup", "gala"},
                         {"roles", events[0]["roles"]},
                         {"segments", events[0]["segments"]},
                         {"own", true},
                         {"base", "gala"},
                         {"setup_name", fmt::format("Band {}", t)},
                         {"updated", "2026-12-01T10:00:00Z"},
                         {"setup_yaml", bandYAML(t)}});
  }
  base::Json swaps = base::Json::array();
  for (int w = 0; w < 20; ++w) {
    swaps.push_back({{"id", fmt::format("w{}", w + 1)},
                     {"at", "2026-12-01T10:00:00Z"},
                     {"words", "Vocal 1 and Vocal 2 traded sockets"},
                     {"file", "/bands/gala.yaml"},
                     {"before", {{"Ann", {{"Vocal 1", "A.1"}}}}},
                     {"after", {{"Ann", {{"Vocal 1", "A.2"}}}}},
                     {"entry", 40 + w}});
  }
  return {{"events", events},
          {"done", done},
          {"settings", {{"duck_db", -12}, {"talk_over", true}}},
          {"live", {{"trim_base", {{"/ch/1", 12.5}, {"/ch/2", 18}}}}},
          {"templates", templates},
          {"swaps", swaps},
          {"logs", logs}};
}

// The scratch folder is declared first, so it is made before the store that keeps its file there
// and destroyed after it. Any failure while setting up aborts, since timings on a partly filled
// store would mean nothing.
struct FullStore {
  bench::Scratch tmp{"eventplan-bench"};
  eventplan::Store store;
  std::string bytes;  // the file as the store writes it

  FullStore() {
    store.File = tmp.dir + "/events.json";
    auto text = base::MarshalJSON(fullStore());
    if (!text || base::WriteFileAtomic(store.File, *text, 0640)) std::abort();
    // The first change reads the file; from then on the store keeps it.
    if (store.UpdateLive([](eventplan::Live& l) { l.Automix = false; }).second) std::abort();
    // Read back only after that first change, so the bytes are in the store's own encoding and not
    // the one the fixture was written with. The baseline then writes what an update writes.
    auto written = base::ReadFile(store.File);
    if (!written) std::abort();
    bytes = std::move(*written);
  }
};

FullStore& full() {
  static FullStore f;  // made on first use, its folder removed at exit
  return f;
}

// The fixture is fetched before the loop, so building it is not timed. The flag flips on each
// pass, so successive updates alternate between two live states: automix on with one ducked fader,
// then automix off with none.
void updateLive(benchmark::State& state) {
  FullStore& f = full();
  bool on = false;
  for (auto _ : state) {
    on = !on;
    auto [live, err] = f.store.UpdateLive([on](eventplan::Live& l) {
      l.Automix = on;
      if (on) {
        l.Ducked["/ch/39/fdr"] = -5;
      } else {
        l.Ducked.clear();
      }
    });
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(live);
  }
  // Millions of bytes, not MiB, taken from the copy read at setup.
  state.counters["file_MB"] = static_cast<double>(f.bytes.size()) / 1e6;
}

// The baseline writes to a second file in the same folder, so both cases use the same file system
// and the store's own file is left alone.
void writeFileAtomic(benchmark::State& state) {
  FullStore& f = full();
  const std::string path = f.tmp.dir + "/copy.json";
  for (auto _ : state) {
    if (base::Error err = base::WriteFileAtomic(path, f.bytes, 0640)) state.SkipWithError(err.Message().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("WriteFileAtomic/full-events-json", writeFileAtomic));
  bench::Repeated(benchmark::RegisterBenchmark("UpdateLive/full-store", updateLive));
  benchmark::Initialize(&argc, argv);
  // An unknown flag ends the run here, before the large fixture is built, as that happens only
  // when a case first runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::Times seen;
  // The times are copied out on each call so that the summary below can use them. The goal is 0
  // for the baseline itself, and also when a filter has left the baseline out; otherwise a 4 ms
  // baseline gives UpdateLive a goal of 8 ms.
  bench::GoalReporter reporter([&seen](const std::string& name, const bench::Times& times) {
    seen = times;
    auto base = times.find("WriteFileAtomic/full-events-json");
    if (name != "UpdateLive/full-store" || base == times.end()) return 0.0;
    return 2 * base->second.first;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  // The look-ups wait until the reporter is finished, because only its callback fills this map. If
  // either case did not run, the summary is left out.
  auto base = seen.find("WriteFileAtomic/full-events-json"), update = seen.find("UpdateLive/full-store");
  if (base != seen.end() && update != seen.end()) {
    // Both times are in nanoseconds, so the ratio has no unit: 6 ms against 4 ms is 1.50x and met,
    // and exactly 2 still counts as met.
    const double ratio = update->second.first / base->second.first;
    std::printf(
        "\nUpdateLive on a full events store (%.1f MB): %.2f ms, WriteFileAtomic of the same bytes %.2f ms: "
        "%.2fx (goal: within 2x) %s\n",
        static_cast<double>(full().bytes.size()) / 1e6, update->second.first / 1e6, base->second.first / 1e6, ratio,
        ratio <= 2 ? "met" : "NOT MET");
  }
  benchmark::Shutdown();
  return 0;
}
