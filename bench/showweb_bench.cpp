// The changeover page reads the night again every few seconds, and each
// read compares the whole console with the house backup. On the simulator's
// full tree (its console on loopback, a real backup taken from it, the
// state cache filled as a full read fills it) with 3,000 settings moved
// since the house was saved, GET /api/changeover must stay within 1.5 times
// the console adapter's comparison with the house backup alone.
//
//   cmake -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON && ninja -C build/bench showweb_bench
//   build/bench/bench/showweb_bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "bench/goal_reporter.h"
#include "bench/scratch.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/net.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/stageconsole.h"
#include "internal/changeover/web/web.h"
#include "internal/console/backups.h"
#include "internal/console/client.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/wingsim/testconsole.h"

namespace {

using namespace tovanel;

// The benchmark names and the check of the served body spell this number out as text, so a change
// here has to be made there too.
constexpr int kMoved = 3000;

constexpr const char* kBand = R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
      - {name: Keys, kind: di, port: LCL.2, channel: 2}
)";

// Ends the process with status 1 and never returns, which lets the setup use a result right after
// its check.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "showweb_bench: %s\n", what.c_str());
  std::exit(1);
}

// Members are destroyed in reverse order, so the scratch folder, declared first, is removed after
// the objects that were given paths inside it.
struct Fixture {
  bench::Scratch dir{"showweb-bench"};
  std::unique_ptr<wingsim::TestConsole> sim;
  std::shared_ptr<state::Cache> cache = std::make_shared<state::Cache>();
  std::shared_ptr<stage::Service> stage = std::make_shared<stage::Service>();
  std::shared_ptr<console::Backups> backups = std::make_shared<console::Backups>();
  std::shared_ptr<changeover::Store> lineup;
  std::shared_ptr<const changeover::Night> night;
  std::shared_ptr<changeover::Console> adapter;
  httpd::Router table;
  std::string house;

  Fixture() {
    wingsim::TestConsole::Options opts;
    opts.Discovery = false;
    auto started = wingsim::TestConsole::Start(std::move(opts));
    if (!started) Fail(started.error().Message());
    sim = std::move(*started);
    auto client = std::make_shared<console::Client>();
    client->Addr = sim->OSCAddr();
    auto change = std::make_shared<assistant::Service>();
    change->Cache = cache;
    change->Console = assistant::ClientConsole(client);
    change->Journal = *assistant::OpenJournal("");
    stage->Assistant = change;
    if (base::WriteFileAtomic(dir.dir + "/band.yaml", kBand, 0640)) Fail("can't write the band file");
    stage->SetBandFile(dir.dir + "/band.yaml");
    backups->Dir = dir.dir + "/backups";
    backups->Console = client;

    // The console as a full read leaves the cache, then saved as the house.
    const auto leaves = sim->Sim().Snapshot().Leaves;
    // The last argument of a reply becomes the cached value, and a leading string counts as
    // display text only when another argument follows it. A reply of "-6.0", 0.5 and -6.0 is
    // stored as -6.0 shown as "-6.0"; a reply with a single argument is stored with an empty
    // display.
    for (const auto& [path, reply] : leaves) {
      osc::Message m = reply.Message(path);
      if (m.Args.empty()) continue;
      std::string display;
      if (m.Args.size() >= 2 && std::holds_alternative<std::string>(m.Args[0])) display = std::get<std::string>(m.Args[0]);
      cache->Set(path, m.Args.back(), display, std::string(state::kSourceDump));
    }
    // Taken before anything is moved. The moves below change only the cache, so the backup keeps
    // the values the comparison starts from.
    auto info = backups->Take(console::Context(), "House");
    if (!info) Fail("the house backup: " + info.error().Message());
    house = info->ID;

    // Then the night moved 3,000 of the settings the backup holds (a few
    // a move doesn't tell apart, such as a value read as another's, are
    // made up for by the next ones).
    auto saved = backups->Load(house);
    if (!saved) Fail(saved.error().Message());
    const auto values = saved->Values();
    // Kept outside both loops, so each pass goes on where the last one stopped and no setting is
    // moved twice.
    auto next = values.begin();
    const auto compare = changeover::ConsoleOf({.Stage = stage, .Backups = backups, .State = cache});
    // Each pass moves as many settings as are still lacking, then lets the comparison itself count
    // the differences. If 3,000 moves show up as 2,990 differences, the next pass starts at n =
    // 2,990 and moves ten more.
    for (size_t away = 0; away < static_cast<size_t>(kMoved);) {
      for (size_t n = away; n < static_cast<size_t>(kMoved) && next != values.end(); ++next) {
        const auto& [path, stored] = *next;
        // A skipped setting doesn't raise n, so another takes its place.
        if (path.find("/$") != std::string::npos || !cache->Get(path)) continue;
        // The cache gets a float, in which a large number can swallow the added 1: 16,777,216
        // stays as it was. Such a move shows no difference and is replaced in the next pass.
        if (const double* d = std::get_if<double>(&stored)) {
          cache->Set(path, static_cast<float>(*d + 1), "", "bench");
        } else {
          cache->Set(path, std::get<std::string>(stored) + "x", "", "bench");
        }
        ++n;
      }
      // Without this stop, a used-up backup would leave the outer loop comparing forever with
      // nothing left to move.
      if (next == values.end()) Fail("the backup holds too few settings");
      auto d = compare->Differences(house);
      if (!d) Fail(d.error().Message());
      away = d->Diffs.size();
    }

    lineup = std::make_shared<changeover::Store>();
    // Both acts share one band file. The request in Read names the second act, and House ties the
    // lineup to the backup taken above.
    auto [l, err] = lineup->Update([&](changeover::Lineup& l) {
      l.Acts = {{.ID = "before", .Name = "Juniper Lane", .Band = dir.dir + "/band.yaml"},
                {.ID = "next", .Name = "The Foos", .Band = dir.dir + "/band.yaml"}};
      l.Current = "before";
      l.House = house;
      l.HouseName = "House";
      return base::Error();
    });
    if (err) Fail(err.Message());
    // The night gets the same adapter that BM_Differences times alone, so the ratio sets the page
    // against the very comparison it is given.
    adapter = changeover::ConsoleOf({.Stage = stage, .Backups = backups, .State = cache});
    night = std::make_shared<const changeover::Night>(
        changeover::Night::Parts{.Stage = stage, .Backups = backups, .Lineup = lineup, .Console = adapter});
    changeover::web::Register(night)(table);

    // The loop above ends at 3,000 or more differences; here the count must be exact, since the
    // body check below looks for that number.
    auto d = adapter->Differences(house);
    if (!d || d->Diffs.size() != static_cast<size_t>(kMoved)) {
      Fail(d ? "the house is " + std::to_string(d->Diffs.size()) + " settings away, not 3000" : d.error().Message());
    }
    const std::string body = Read();
    if (body.find("\"kind\":\"house\"") == std::string::npos || body.find("\"changes\":3000") == std::string::npos) {
      Fail("the view is not what the fixture says: " + body.substr(0, 300));
    }
  }

  // Goes straight through the router into a recorder, so no HTTP connection is part of the timing.
  // With no connection to supply the client's address, it is set by hand.
  std::string Read() {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New("GET", "/api/changeover?to=next", "");
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    table.Serve(w, *r);
    return w.Body();
  }
};

// Built on the first call and shared by both benchmarks. They call it ahead of their loops, which
// keeps the setup out of the measured time.
Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Differences(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(f.adapter->Differences(f.house));
}

void BM_View(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(f.Read());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::Repeated(benchmark::RegisterBenchmark("Differences/3000", BM_Differences));
  bench::Repeated(benchmark::RegisterBenchmark("ChangeoverView/3000", BM_View));
  double ratio = 0;
  // The limit follows from this run's own baseline: with 10 ms for the comparison and 13 ms for
  // the page, the ratio is 1.3 and the limit 15 ms. The baseline itself, or a page without a
  // usable baseline, gets 0.0.
  bench::GoalReporter reporter([&ratio](const std::string& name, const bench::Times& times) {
    if (name != "ChangeoverView/3000") return 0.0;
    auto base = times.find("Differences/3000");
    auto view = times.find(name);
    if (base == times.end() || base->second.first <= 0) return 0.0;
    ratio = view->second.first / base->second.first;
    return 1.5 * base->second.first;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  // The ratio is still 0 when a filter left out either benchmark, and then there is nothing to
  // print.
  if (ratio > 0) std::printf("GET /api/changeover: %.2fx the comparison with the house backup (goal 1.5x)\n", ratio);
  benchmark::Shutdown();
  return 0;
}
