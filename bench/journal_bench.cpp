// The change service over a season of shows: one fader `set` against the
// simulator on loopback with the journal of a season (2,000 entries of 100
// changes, about 20 MB) next to the same with an empty journal, and the
// resident memory of the process after 20 sets.
//   set with the season's journal      within 1.2 times the empty journal's
//                                      (median of 20 sets);
//   memory after 20 sets               within 1.3 times the empty journal's.
// Each side runs in a process of its own (this binary again, with --one), a
// few times by turns; the end prints the medians and their ratios against
// the goals.
//
//   journal_bench [rounds, default 3]

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/console/client.h"
#include "internal/state/cache.h"
#include "internal/wingsim/testconsole.h"

namespace {

using namespace tovanel;
namespace fs = std::filesystem;

constexpr int kSeasonEntries = 2000;
constexpr int kChangesPerEntry = 100;
constexpr int kSets = 20;
constexpr double kSetGoal = 1.2;
constexpr double kMemoryGoal = 1.3;

long residentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// A season of channel moves: every entry changes 100 settings, each with
// its display texts, as the journal's own encoder writes them.
void writeSeason(const std::string& path) {
  std::string bytes;
  for (int id = 1; id <= kSeasonEntries; ++id) {
    assistant::Entry e{.ID = id,
                       .Time = base::Now(),
                       .Actor = "ana",
                       .Reason = fmt::format("channel move {} for the band of week {}", id, id / 40 + 1)};
    for (int c = 0; c < kChangesPerEntry; ++c) {
      float before = -10.0f - static_cast<float>(c % 7);
      float after = before + 2.5f;
      e.Changes.push_back(assistant::Change{.Path = fmt::format("/ch/{}/eq/{}g", c % 40 + 1, c % 6 + 1),
                                            .Before = before,
                                            .BeforeDisplay = fmt::format("{:.1f} dB", before),
                                            .After = after,
                                            .AfterDisplay = fmt::format("{:.1f} dB", after)});
    }
    bytes += assistant::EncodeEntry(e);
    bytes += '\n';
  }
  if (auto err = base::WriteFileAtomic(path, bytes, 0640)) {
    std::fprintf(stderr, "journal_bench: %s\n", err.Message().c_str());
    std::exit(1);
  }
}

// One side: the journal at path (empty: none yet), 20 sets; prints the
// median set in nanoseconds and the resident memory after them.
int one(const std::string& path) {
  auto c = wingsim::TestConsole::Start();
  if (!c) {
    std::fprintf(stderr, "simulator: %s\n", c.error().Message().c_str());
    return 1;
  }
  auto client = std::make_shared<console::Client>();
  client->Addr = (*c)->OSCAddr();
  assistant::Service svc;
  svc.Cache = std::make_shared<state::Cache>();
  svc.Console = assistant::ClientConsole(client);
  auto j = assistant::OpenJournal(path);
  if (!j) {
    std::fprintf(stderr, "journal: %s\n", j.error().Message().c_str());
    return 1;
  }
  svc.Journal = *j;
  assistant::Context ctx;
  std::vector<double> ns;
  double v = -10;
  for (int i = 0; i <= kSets; ++i) {
    v = v == -10 ? -20 : -10;
    auto t0 = std::chrono::steady_clock::now();
    auto done = svc.Set(ctx, "bench", {{"/ch/1/fdr", v}});
    auto took = std::chrono::steady_clock::now() - t0;
    if (!done || done->Unsure) {
      const std::string why = !done ? done.error().Message() : done->Unsure->Message();
      std::fprintf(stderr, "set: %s\n", why.c_str());
      return 1;
    }
    if (i > 0) ns.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
  }
  std::sort(ns.begin(), ns.end());
  std::printf("%.0f %ld\n", ns[ns.size() / 2], residentKiB());
  return 0;
}

struct Side {
  std::vector<double> set_ns;
  std::vector<double> rss_kib;
};

bool run(const std::string& self, const std::string& path, Side& side) {
  std::string cmd = fmt::format("'{}' --one '{}'", self, path);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  double ns = 0, kib = 0;
  int got = std::fscanf(p, "%lf %lf", &ns, &kib);
  int status = ::pclose(p);
  if (got != 2 || status != 0) return false;
  side.set_ns.push_back(ns);
  side.rss_kib.push_back(kib);
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one") return one(argv[2]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::string tmpl = (fs::temp_directory_path() / "journal-bench-XXXXXX").string();
  const std::string dir = ::mkdtemp(tmpl.data());
  const std::string season = dir + "/season.jsonl";
  writeSeason(season);
  std::printf("journal of the season: %d entries of %d changes, %.1f MB\n", kSeasonEntries, kChangesPerEntry,
              static_cast<double>(fs::file_size(season)) / 1e6);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  Side empty, full;
  for (int r = 0; r < rounds; ++r) {
    // Each round on a copy of its own: the sets add to the journal.
    const std::string fresh = fmt::format("{}/empty-{}.jsonl", dir, r);
    const std::string copy = fmt::format("{}/season-{}.jsonl", dir, r);
    fs::copy_file(season, copy);
    if (!run(self, fresh, empty) || !run(self, copy, full)) {
      std::fprintf(stderr, "journal_bench: a run failed\n");
      fs::remove_all(dir);
      return 1;
    }
  }
  fs::remove_all(dir);
  const double set_e = median(empty.set_ns) / 1e6, set_f = median(full.set_ns) / 1e6;
  const double mem_e = median(empty.rss_kib) / 1024, mem_f = median(full.rss_kib) / 1024;
  std::printf("median of %d rounds of %d sets each:\n", rounds, kSets);
  std::printf("%-38s %8.1f ms\n", "set, empty journal", set_e);
  std::printf("%-38s %8.1f ms   %.2fx of empty (goal %.1fx)\n", "set, the season's journal", set_f, set_f / set_e,
              kSetGoal);
  std::printf("%-38s %8.1f MB\n", "memory after 20 sets, empty journal", mem_e);
  std::printf("%-38s %8.1f MB   %.2fx of empty (goal %.1fx)\n", "memory after 20 sets, the season's", mem_f,
              mem_f / mem_e, kMemoryGoal);
  return 0;
}
