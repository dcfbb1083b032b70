// eventgo_bench: an events GO on the simulated console over loopback, from
// the request to the simulator holding the value, against one bare set in
// the same run (goal within 1.5x):
//   - a bare set of one mute by the console client;
//   - an events GO (Service::Go of a segment that opens or closes one lav),
//     its plan made when the segment before it landed and held;
//   - the same GO planned when pressed: the settings saved before it (the
//     store's version moves), so the plan held is made again;
//   - with talk-over on, the welcome held and pressed: opening the lav
//     lowers the walk-in under it through the stage's rebalance;
// and for every GO the time from the request to the first write's send.
// Each round steps the welcome and the toast and puts the day back (the
// done list reset, a look at the page plans the welcome again).
//
//   eventgo_bench [--rounds N]   (20 of each step a round, default 20 rounds)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bench/gorig.h"
#include "bench/scratch.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/net.h"
#include "internal/base/time.h"
#include "internal/console/client.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/store.h"
#include "internal/osc/osc.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/wingsim/testconsole.h"

const char* const tovanel::bench::kBenchName = "eventgo_bench";

namespace {

using namespace tovanel;
using namespace tovanel::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBand = R"(band: Wedding
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Officiant
    sources:
      - {name: OFFICIANT LAV, kind: vocal-mic, channel: 1}
  - name: Reader
    sources:
      - {name: READER HH, kind: vocal-mic, channel: 2}
playback:
  sources:
    - {name: Walk-in L, kind: playback, channel: 5}
)";

struct Rig : bench::GoRig {
  std::shared_ptr<eventplan::Store> store = std::make_shared<eventplan::Store>();
  std::shared_ptr<eventplan::Service> events;
  std::unique_ptr<Watcher> watch;
  eventplan::Event day;
  assistant::Context ctx;

  Rig()
      : GoRig("eventgo-bench", [](wingsim::Sim& sim) {
          for (const char* path : {"/ch/1/mute", "/ch/2/mute"}) {
            if (auto err = sim.Set(path, int32_t{1})) Fail(err.Message());
          }
          // The walk-in at 0 dB into main 1 alone, for talk-over to lower.
          for (const char* path : {"/ch/5/fdr", "/ch/5/main/1/lvl", "/main/1/fdr"}) {
            if (auto err = sim.Set(path, 0.0f)) Fail(err.Message());
          }
          if (auto err = sim.Set("/ch/5/main/1/on", int32_t{1})) Fail(err.Message());
          for (const char* path : {"/ch/5/main/2/on", "/ch/5/main/3/on", "/ch/5/main/4/on"}) {
            if (auto err = sim.Set(path, int32_t{0})) Fail(err.Message());
          }
        }) {
    if (auto err = base::WriteFileAtomic(dir.dir + "/band.yaml", kBand, 0640)) Fail(err.Message());
    // As at an event, the band file was saved long before.
    std::filesystem::last_write_time(dir.dir + "/band.yaml",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    stage->SetBandFile(dir.dir + "/band.yaml");

    store->File = dir.dir + "/events.json";
    // Talk-over off until its own part: the plain GOs open a lav alone.
    if (auto err = store->ChangeSettings(std::nullopt, false).second) Fail(err.Message());
    eventplan::Event e{.Date = base::SystemClock().Now().Local().Format("2006-01-02"), .Title = "Bench"};
    e.Segments = {{.Time = "00:00", .Name = "Welcome", .Kind = "other",
                   .Actions = {{.Kind = "mics-open", .Target = "Officiant"}}},
                  {.Time = "23:59", .Name = "Toast", .Kind = "other",
                   .Actions = {{.Kind = "mics-close", .Target = "Officiant"}}}};
    auto [saved, err] = store->Save(e);
    if (err) Fail(err.Message());
    day = saved;
    events = std::make_shared<eventplan::Service>(eventplan::Service::Parts{.Stage = stage, .Events = store});
    watch = std::make_unique<Watcher>(sim->OSCAddr());
  }

  void Go(const std::string& segment) {
    auto went = events->Go(ctx, {.EventID = day.ID, .SegmentID = segment, .Rev = day.Rev});
    if (!went) Fail("GO " + segment + ": " + went.error().Message());
  }
  // The day put back: nothing done, and a look at the page.
  void Again() {
    if (auto err = store->ResetDone(day.ID)) Fail(err.Message());
    if (auto now = events->Live(); !now) Fail("live: " + now.error().Message());
  }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  if (rounds < 1) Fail("usage: eventgo_bench [--rounds N]");
  Rig rig;
  PrintLoad();
  auto current = rig.client->Get(console::Context(), "/ch/7/mute");
  if (!current) Fail("bare set: " + current.error().Message());

  std::vector<double> bare, armed, planned;
  bench::ToSend armed_send, planned_send;
  std::vector<double> talk_armed, talk_planned;
  bench::ToSend talk_armed_send, talk_planned_send;
  constexpr int kEach = 20;
  int32_t mute = 0;
  double duck = -12;
  // One GO of the segment, timed to the simulator and to its first send;
  // with fresh, the settings saved first so the held plan is made again.
  const auto step = [&](const std::string& segment, bool fresh, bool timed, bool talk = false) {
    if (fresh) {
      duck = duck == -12 ? -11 : -12;
      if (auto err = rig.store->ChangeSettings(duck, std::nullopt).second) Fail(err.Message());
    }
    rig.watch->Arm({"/ch/1/mute"});
    rig.sends->Reset();
    const auto t0 = Clock::now();
    rig.Go(segment);
    const auto landed = rig.watch->Landed();
    if (!timed) return;
    if (talk) {
      (fresh ? talk_planned : talk_armed).push_back(Micros(landed - t0));
      (fresh ? talk_planned_send : talk_armed_send).Add(*rig.sends, t0);
      return;
    }
    (fresh ? planned : armed).push_back(Micros(landed - t0));
    (fresh ? planned_send : armed_send).Add(*rig.sends, t0);
  };
  for (int r = -1; r < rounds; ++r) {  // the first round warms up
    const bool timed = r >= 0;
    for (int i = 0; i < kEach; ++i) {
      mute = 1 - mute;
      rig.watch->Arm({"/ch/7/mute"});
      const auto t0 = Clock::now();
      auto sent = rig.client->Set("/ch/7/mute", mute, *current);
      if (!sent) Fail("bare set: " + sent.error().Message());
      const auto landed = rig.watch->Landed();
      if (timed) bare.push_back(Micros(landed - t0));
    }
    for (bool fresh : {false, true}) {
      for (int i = 0; i < kEach / 2; ++i) {
        rig.Again();
        step("s1", fresh, timed);
        step("s2", fresh, timed);
      }
    }
    // The welcome with talk-over: the toast after it brings the music
    // back, untimed.
    if (auto err = rig.store->ChangeSettings(std::nullopt, true).second) Fail(err.Message());
    for (bool fresh : {false, true}) {
      for (int i = 0; i < kEach / 2; ++i) {
        rig.Again();
        step("s1", fresh, timed, true);
        if (!timed && i == 0) {
          auto music = rig.client->Get(console::Context(), "/ch/5/main/1/lvl");
          if (!music || !std::holds_alternative<float>(music->Raw) || std::get<float>(music->Raw) >= -1) {
            Fail("the welcome with talk-over didn't lower the walk-in");
          }
        }
        step("s2", false, false);
      }
    }
    if (auto err = rig.store->ChangeSettings(std::nullopt, false).second) Fail(err.Message());
  }
  const Figures b = Of(bare), a = Of(armed), p = Of(planned), as = Of(armed_send.send), ps = Of(planned_send.send);
  const Figures ta = Of(talk_armed), tp = Of(talk_planned), tas = Of(talk_armed_send.send),
                tps = Of(talk_planned_send.send);
  fmt::print("p50 and p90 in microseconds, {} rounds:\n", rounds);
  fmt::print("  bare set                     p50 {:8.1f}  p90 {:8.1f}\n", b.p50, b.p90);
  fmt::print("  events GO (planned ahead)    p50 {:8.1f}  p90 {:8.1f}  ({:.2f}x)\n", a.p50, a.p90, a.p50 / b.p50);
  fmt::print("  events GO (planned pressed)  p50 {:8.1f}  p90 {:8.1f}  ({:.2f}x)\n", p.p50, p.p90, p.p50 / b.p50);
  fmt::print("  talk-over GO (planned ahead) p50 {:8.1f}  p90 {:8.1f}  ({:.2f}x)\n", ta.p50, ta.p90, ta.p50 / b.p50);
  fmt::print("  talk-over GO (pressed)       p50 {:8.1f}  p90 {:8.1f}  ({:.2f}x)\n", tp.p50, tp.p90, tp.p50 / b.p50);
  fmt::print("talk-over, request to the first write's send: planned ahead p50 {:.1f} p90 {:.1f}, pressed p50 {:.1f} "
             "p90 {:.1f}\n",
             tas.p50, tas.p90, tps.p50, tps.p90);
  fmt::print("request to the first write's send: planned ahead p50 {:.1f} p90 {:.1f}, planned when pressed p50 {:.1f} "
             "p90 {:.1f}\n",
             as.p50, as.p90, ps.p50, ps.p90);
  fmt::print("request to the change service's call at p50 (the GO's own work): planned ahead {:.1f}, planned when "
             "pressed {:.1f}, talk-over planned ahead {:.1f}, pressed {:.1f}; the change service from its call to the "
             "send: planned ahead {:.1f}, talk-over planned ahead {:.1f}\n",
             Of(armed_send.call).p50, Of(planned_send.call).p50, Of(talk_armed_send.call).p50,
             Of(talk_planned_send.call).p50, Of(armed_send.Press()).p50, Of(talk_armed_send.Press()).p50);
  fmt::print("against one bare set at p50: planned ahead {:.2f}x (goal {:.1f}x)\n", a.p50 / b.p50, kGoal);
  std::fflush(stdout);
  std::_Exit(0);
}
