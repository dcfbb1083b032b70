// A GO as quick as a fader move: on the console simulator over loopback,
// measured side by side in one run, the time from the request to the
// simulator holding the value for
//   - one bare set (the console link's own write of one mute): the baseline;
//   - a Go Live step (Run::Step "go" onto a cue that mutes a channel);
//   - a theater scene step (Live::Step "go" onto a scene that opens one
//     actor's mic and closes the other's);
//   - a Go Live lead step (Run::Step "go" onto a song whose lead moves
//     from one singer to the other: the boost bus, the other vocal ducked
//     with its EQ cut, the earlier ducking brought back);
//   - today's Go Live step as an outside GO asks it (no service named, so
//     today's is looked up), in a plan of today's service alone and in a
//     season's plan (100 past Sundays, some with an evening service, the
//     newest 20 with finished live states and their cue logs, and a
//     library of their songs);
//   - the same Go Live step with the plans edited before it (someone
//     remembered on the services page), so that the GO planned when its
//     step became next is planned again when pressed; and for both, and
//     for the change service's own press of one write, the time from the
//     request to the first write's send: the armed GO's own work before
//     its send is the difference of the first and the last;
//   - the theater's scene step planned when pressed, its GO held since the
//     Back dropped by a desk change at a mic's tags (which the scene's plan
//     reads), beside the armed one; and for both the time to the first
//     write's send;
//   - the lead step planned when pressed (the plans edited before it, so
//     the song's GO held since the Back is planned again), beside the armed
//     one, and the armed one in the season's plan; and for each the time
//     to the first write's send;
//   - by OSC end to end, on a core of the engine's own (its relay on
//     127.0.0.2, its plan the season, or today's service alone with
//     --osc-plan one): "/proxy/golive/go" against one bare set sent to the
//     same relay, each after the same rest, as a GO follows the last
//     one's read-back.
// The steps run through the same services the engine wires up: the change
// service with its journal file, the stage service with the band file, the
// service plans with golive.json, the theater's store with theater.json,
// all in a scratch folder. A step is put back after each timed GO (Back,
// untimed). As in a show, where faders move all the time, one change event
// from the console reaches the state cache before every timed request. The
// simulator's change subscriber, a socket of the bench's own, says when
// the value landed; it subscribes again before each request and gives the
// simulator a millisecond to fall idle, so the bare set and the steps all
// meet it asleep. Beside it, the simulator's own note of taking the value
// (on its thread, before it tells the subscriber) gives the same GOs to
// the moment the console holds the value. Goal: each step's median
// within 1.5 times the bare set's.
//
//   gostep_bench [--rounds N] [--osc-plan season|one] [--osc N]
//   (default 20 rounds of 20 of each in-process case and 5 of each OSC
//   case, in turns; --osc 0 leaves the OSC cases out)
//
// Prints the medians and 90th percentiles and the ratios, never a verdict
// on time.
//
// On the 15-core machine of the change beside other developers' builds
// (load average 11 to 14), Release, 200 of each: one bare set 30 to 40 us
// at p50; the theater's scene step 410 to 475 us (11.5x to 14x), most of it
// in the change service's read of each value before its first write, one
// round trip per mic; the Go Live step 21.5 ms (540x) after a console
// change, when the shared model of the whole console is built again for
// the cue's plan (Values::Set and the model's build are most of the
// profile), and 0.7 ms (22x) when nothing changed since the last build.
// With the cue's plan read from the cache for the strips it touches (load
// average 3 to 7): the Go Live step 1.0 to 1.4 ms (34x to 53x) after a
// console change, the whole model now built only after the writes, for
// the run's words. Neither meets the goal of 1.5x. The later figures, and
// where the rest of a step's time goes, are in bench/GO.md.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/gorig.h"
#include "bench/scratch.h"
#include "bench/simcount.h"
#include "internal/app/core.h"
#include "internal/app/runner.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/console/client.h"
#include "internal/osc/osc.h"
#include "internal/serviceplan/store.h"
#include "internal/golive/run.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/theater/live.h"
#include "internal/theater/theater.h"
#include "internal/wingsim/sim.h"
#include "internal/wingsim/snapshot.h"
#include "internal/wingsim/testconsole.h"

const char* const tovanel::bench::kBenchName = "gostep_bench";

namespace {

using namespace tovanel;
using namespace tovanel::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBand = R"(band: Woods
stage: {width_m: 8, depth_m: 6}
mix:
  boost: {bus: Lead Boost}
musicians:
  - name: Ana
    sources:
      - {name: Ana, kind: vocal-mic, channel: 1}
  - name: Ben
    sources:
      - {name: Ben, kind: vocal-mic, channel: 2}
  - name: Cal
    sources:
      - {name: Keys, kind: di, channel: 5}
)";

// The day today's services are planned on: the machine's clock moved to
// 11:00 UTC on it when the bench starts, so that a run past midnight still
// finds them today.
class DayClock final : public base::Clock {
 public:
  DayClock()
      : shift_(base::Time::Date(2026, 10, 4, 11, 0, 0, 0).Sub(base::SystemClock().Now())) {}
  base::Time Now() override { return base::SystemClock().Now().Add(shift_).UTC(); }
  base::MonoTime Mono() override { return base::SystemClock().Mono(); }
  bool Sleep(std::stop_token stop, base::Duration d) override { return base::SystemClock().Sleep(std::move(stop), d); }
  bool WaitHeld(Held& lock, std::condition_variable_any& cv, std::stop_token stop, base::MonoTime deadline,
                const std::function<bool()>& pred) override {
    return base::SystemClock().WaitHeld(lock, cv, std::move(stop), deadline, pred);
  }

 private:
  base::Duration shift_;
};
DayClock day_clock;
constexpr std::string_view kDay = "2026-10-04";

// A service of one rehearsal part whose two items cue the two cues given.
base::Json ServiceOf(std::string_view id, std::string_view date, std::string_view title, base::Json items) {
  return base::Json{{"id", id},
                    {"date", date},
                    {"title", title},
                    {"timeline", base::Json::array({{{"id", "p1"},
                                                     {"time", "10:00"},
                                                     {"name", "Songs"},
                                                     {"kind", "rehearsal"},
                                                     {"actions", base::Json::array()},
                                                     {"items", std::move(items)}}})}};
}
// Today's service: its first item unmutes the keys, its second mutes them.
base::Json TodaysService() {
  return ServiceOf(kDay, kDay, "Today",
                   base::Json::array({{{"id", "i1"}, {"name", "Open"}, {"cue", "c1"}},
                                      {{"id", "i2"}, {"name", "Close"}, {"cue", "c2"}}}));
}
// Its two cues, on the strip given.
base::Json KeysOn(std::string_view strip) {
  return base::Json::array({{{"id", "c1"}, {"name", "Keys on"}, {"unmute", {strip}}},
                            {{"id", "c2"}, {"name", "Keys off"}, {"mute", {strip}}}});
}
const base::Json kKeys = KeysOn("/ch/5");
// The lead service: Ben's song, then Ana's.
base::Json LeadsService() {
  return ServiceOf("leads", "2026-10-05", "Leads",
                   base::Json::array({{{"id", "l1"}, {"name", "Ben leads"}, {"cue", "c3"}},
                                      {{"id", "l2"}, {"name", "Ana leads"}, {"cue", "c4"}}}));
}
const base::Json kLeads = base::Json::array({{{"id", "c3"}, {"name", "Ben leads"}, {"lead", "/ch/2"}},
                                             {{"id", "c4"}, {"name", "Ana leads"}, {"lead", "/ch/1"}}});

// A plan's two files in the folder: today's service, after past Sundays
// when past > 0, each with a full morning (its songs cued from the
// library), every fourth with an evening service, the newest 20 (what
// golive.json keeps) finished with a cue log of 30 lines. Today's cues
// mute and unmute strip.
void WritePlan(const std::string& dir, int past, std::string_view strip = "/ch/5") {
  const base::Time day = base::Time::Date(2026, 10, 4, 11, 0, 0, 0);
  base::Json services = base::Json::array();
  base::Json cues = KeysOn(strip);
  base::Json states = base::Json::object();
  constexpr int kSongs = 120;
  for (int song = 1; song <= kSongs && past > 0; ++song) {
    cues.push_back({{"id", fmt::format("s{}", song)},
                    {"name", fmt::format("Song {}", song)},
                    {"levels", {{{"path", "/ch/5"}, {"db", -5.0 - song % 7}}}}});
  }
  const base::Json none = base::Json::array();
  for (int week = past; week >= 1; --week) {
    const std::string date = day.AddDate(0, 0, -7 * week).Format("2006-01-02");
    base::Json songs = base::Json::array();
    for (int i = 1; i <= 5; ++i) {
      songs.push_back({{"id", fmt::format("i{}", i + 2)},
                       {"name", fmt::format("Song {}", (week * 5 + i) % kSongs + 1)},
                       {"cue", fmt::format("s{}", (week * 5 + i) % kSongs + 1)}});
    }
    const base::Json morning = {
        {"id", date},
        {"date", date},
        {"title", "Sunday " + date},
        {"sermon", "The sermon of week " + std::to_string(week)},
        {"roles", {{{"role", "Worship leader"}, {"name", "Ana"}}, {{"role", "Sound"}, {"name", "Ben"}}}},
        {"timeline",
         base::Json::array({{{"id", "p1"}, {"time", "09:00"}, {"name", "Doors"}, {"kind", "rehearsal"},
                             {"actions", none},
                             {"items", base::Json::array({{{"id", "i1"}, {"name", "Warm-up"}, {"cue", "c1"}},
                                                          {{"id", "i2"}, {"name", "Line check"}, {"cue", "c2"}}})}},
                            {{"id", "p2"}, {"time", "10:00"}, {"name", "Service start"}, {"kind", "start"},
                             {"actions", none}, {"items", none}},
                            {{"id", "p3"}, {"time", "10:05"}, {"name", "Worship"}, {"kind", "other"},
                             {"actions", none}, {"items", songs}},
                            {{"id", "p4"}, {"time", "10:30"}, {"name", "Sermon"}, {"kind", "sermon"},
                             {"actions", none}, {"items", none}},
                            {{"id", "p5"}, {"time", "11:30"}, {"name", "End"}, {"kind", "end"},
                             {"actions", none}, {"items", none}}})}};
    services.push_back(morning);
    if (week % 4 == 0) {
      base::Json evening = morning;
      evening["id"] = date + "-2";
      evening["title"] = "Evening " + date;
      evening["timeline"][0]["time"] = "17:00";
      evening["timeline"][1]["time"] = "18:00";
      services.push_back(std::move(evening));
    }
    if (week <= 20) {
      base::Json log = base::Json::array();
      for (int line = 0; line < 30; ++line) {
        log.push_back({{"at", date + "T10:00:00Z"}, {"id", fmt::format("i{}", line % 7 + 1)},
                       {"name", "Song"}, {"kind", ""}, {"how", "go"}});
      }
      states[date] = {{"started_at", date + "T09:58:00Z"}, {"done_points", {"p1", "p2", "p3", "p4", "p5"}},
                      {"finished", true}, {"at", "p5"}, {"log", std::move(log)}};
    }
  }
  services.push_back(TodaysService());
  services.push_back(LeadsService());
  for (const base::Json& cue : kLeads) cues.push_back(cue);
  const base::Json doc{{"services", std::move(services)}, {"library", {{"cues", std::move(cues)}}}};
  if (auto err = base::WriteFileAtomic(dir + "/services.json", doc.dump(), 0640)) Fail(err.Message());
  if (auto err = base::WriteFileAtomic(dir + "/golive.json", base::Json{{"states", states}}.dump(), 0640)) {
    Fail(err.Message());
  }
}

struct Rig : bench::GoRig {
  std::shared_ptr<serviceplan::Store> plans = std::make_shared<serviceplan::Store>();
  std::shared_ptr<golive::Run> go;
  std::shared_ptr<theater::Live> show;
  std::unique_ptr<Watcher> watch;
  assistant::Context ctx;
  std::string at;    // Go Live's step
  std::string song;  // the lead service's step
  std::string scene;
  float fader = -10;

  // A plan stepped as an outside GO steps it: today's service looked up.
  // Each plan's cues are on a strip of its own, so that the other plan's
  // steps between two of its GOs move nothing its armed GO planned from.
  struct Plan {
    std::string strip;
    std::shared_ptr<serviceplan::Store> plans = std::make_shared<serviceplan::Store>();
    std::shared_ptr<golive::Run> go{};
    assistant::Context ctx{};
    void Move(const std::string& how) {
      auto moved = go->Step(
          ctx, {.Which = golive::Which{.ID = "", .Panel = true}, .How = how, .To = "", .At = std::nullopt, .Who = ""});
      if (!moved) Fail("today's go live: " + moved.error().Message());
      if (moved->Service.ID != kDay) Fail("today's go live stepped " + moved->Service.ID);
    }
    // The lead service's step in this plan, from where it stands.
    void Lead(const std::string& how) {
      auto moved = go->Step(ctx, {.Which = golive::Which{.ID = "leads"}, .How = how, .To = "", .At = std::nullopt, .Who = ""});
      if (!moved) Fail("the season's lead: " + moved.error().Message());
    }
  };
  Plan one{.strip = "/ch/6"}, season{.strip = "/ch/8"};

  // A fader moved at the desk, as the console's change subscription brings it.
  void Event() {
    fader = fader == -10 ? -11 : -10;
    cache->Set("/ch/30/fdr", fader, "", std::string(state::kSourceEvent));
  }

  Rig()
      : GoRig("gostep-bench", [](wingsim::Sim& sim) {
          for (const char* path : {"/ch/1/mute", "/ch/2/mute", "/ch/5/mute", "/ch/6/mute", "/ch/7/mute", "/ch/8/mute"}) {
            if (auto err = sim.Set(path, int32_t{0})) Fail(err.Message());
          }
          // The two singers on main 1, the boost bus named for the band file.
          for (const char* path : {"/ch/1/main/1/on", "/ch/2/main/1/on"}) {
            if (auto err = sim.Set(path, int32_t{1})) Fail(err.Message());
          }
          if (auto err = sim.Set("/bus/4/name", std::string("LEAD BOOST"))) Fail(err.Message());
        }) {
    std::ofstream(dir.dir + "/band.yaml", std::ios::binary | std::ios::trunc) << kBand;
    // As in a show, the band file was saved long before: one saved a moment
    // ago is read again for its first seconds, in case it changes once
    // more within the same time stamp.
    std::filesystem::last_write_time(dir.dir + "/band.yaml",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    stage->SetBandFile(dir.dir + "/band.yaml");

    const base::Json service = ServiceOf("bench", "2026-10-04", "Bench",
                                         base::Json::array({{{"id", "i1"}, {"name", "Open"}, {"cue", "c1"}},
                                                            {{"id", "i2"}, {"name", "Close"}, {"cue", "c2"}}}));
    const base::Json leads = LeadsService();
    base::Json cues = kKeys;
    for (const base::Json& cue : kLeads) cues.push_back(cue);
    const base::Json library{{"cues", std::move(cues)}};
    const base::Json doc{{"services", base::Json::array({service, leads})}, {"library", library}};
    if (auto err = base::WriteFileAtomic(dir.dir + "/services.json", doc.dump(), 0640)) Fail(err.Message());
    plans->File = dir.dir + "/services.json";
    go = std::make_shared<golive::Run>(golive::Run::Parts{.Services = plans, .Stage = stage});
    // Today's plans, each in a folder of its own on the bench's day.
    for (auto [plan, past, name] : {std::tuple{&one, 0, "one"}, std::tuple{&season, 100, "season"}}) {
      const std::string folder = dir.dir + "/" + name;
      std::filesystem::create_directory(folder);
      WritePlan(folder, past, plan->strip);
      plan->plans->File = folder + "/services.json";
      plan->plans->clock = &day_clock;
      plan->go = std::make_shared<golive::Run>(golive::Run::Parts{.Services = plan->plans, .Stage = stage});
    }

    show = std::make_shared<theater::Live>(
        theater::Live::Parts{.Stores = std::make_shared<theater::ShowStores>(), .Services = plans, .Stage = stage});
    if (auto err = show->Ready()) Fail("theater: " + err.Message());
    auto now = show->View();
    if (!now || !now->Show) Fail("theater: " + (now ? std::string("no show") : now.error().Message()));
    auto saved = show->Edit(now->Show->Rev, [](theater::Show& s) {
      s.Scenes = {{.ID = "s1", .Name = "Prologue", .Mics = {{.Mic = "/ch/1"}}},
                  {.ID = "s2", .Name = "The woods", .Mics = {{.Mic = "/ch/2"}}}};
      return base::Error{};
    });
    if (!saved) Fail("theater: " + saved.error().Message());

    watch = std::make_unique<Watcher>(sim->OSCAddr(), taken);
    // To the first cue and the first scene, from where each GO starts.
    Move("go");
    Move("go");
    Scene("go");
    // To Ben's song, from where each lead GO starts.
    Lead("go");
    Lead("go");
    for (Plan* plan : {&one, &season}) {
      plan->Move("go");
      plan->Move("go");
    }
    // The season's lead service stands where the bench's does, on the same
    // console: Ben's song, with what it ducked.
    auto stood = plans->State("leads");
    if (!stood) Fail(stood.error().Message());
    auto copied = season.plans->UpdateState("leads", [&stood](golive::live::ServiceState& st) { st = *stood; });
    if (!copied) Fail(copied.error().Message());
  }

  void Move(const std::string& how) {
    auto moved = go->Step(ctx, {.Which = golive::Which{.ID = "bench"}, .How = how, .To = "", .At = at, .Who = ""});
    if (!moved) Fail("go live: " + moved.error().Message());
    at = moved->State.At;
  }
  void Lead(const std::string& how) {
    auto moved = go->Step(ctx, {.Which = golive::Which{.ID = "leads"}, .How = how, .To = "", .At = song, .Who = ""});
    if (!moved) Fail("lead: " + moved.error().Message());
    song = moved->State.At;
  }
  void Scene(const std::string& how) {
    auto done = show->Step(ctx, {.Do = how, .Rev = -1, .At = scene});
    if (!done) Fail("theater: " + done.error().Message());
    scene = done->Show.At;
  }
};

// About what a GO's read-back waits before the next GO can start: each
// OSC case's request comes after it.
constexpr auto kRest = std::chrono::milliseconds(160);

// Go Live from an OSC app: a core of the engine's own on a simulator of
// its own, its relay on 127.0.0.2, its plan on the bench's day. The core
// holds the simulator's one change subscription, so a write's landing is
// told by the simulator's count of writes taken, as macros_bench does.
struct Outside {
  bench::Scratch dir{"gostep-bench-osc"};
  // Before the simulator, so it goes after it.
  std::unique_ptr<bench::SimCount> counted;
  std::unique_ptr<wingsim::TestConsole> sim;
  std::unique_ptr<app::Core> core;
  // The core's console link as its change service sends through it.
  std::shared_ptr<SendStamp> sends;
  std::jthread run;
  base::Endpoint relay;
  base::UdpSocket app;
  float fader = -10;

  explicit Outside(int past) {
    wingsim::TestConsole::Options opts;
    opts.Native = true;
    auto c = wingsim::TestConsole::Start(std::move(opts));
    if (!c) Fail("simulator: " + c.error().Message());
    sim = std::move(*c);
    counted = std::make_unique<bench::SimCount>(sim->Sim().Desk());
    for (const char* path : {"/ch/5/mute", "/ch/7/mute"}) {
      if (auto err = sim->Sim().Set(path, int32_t{0})) Fail(err.Message());
    }
    auto cfg = config::Parse(fmt::format(
        "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
        "assistant:\n  journal: {}/journal.jsonl\n"
        "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n"
        "meters:\n  enabled: false\n",
        sim->OSCPort(), sim->DiscoveryPort(), dir.dir));
    if (!cfg) Fail(cfg.error().Message());
    auto built = app::BuildCoreWith(std::stop_token(), *cfg, dir.dir, nullptr, false, "");
    if (!built) Fail("core: " + built.error().Message());
    core = std::move(*built);
    core->ServicePlans->clock = &day_clock;
    // Where the GO's own work ends and the change service's press begins,
    // as the in-process cases note it; the core's own check still answers.
    sends = std::make_shared<SendStamp>(core->Assistant->Console);
    core->Assistant->Console = sends;
    core->Assistant->Gone = [s = sends.get(), gone = std::move(core->Assistant->Gone)] {
      s->Called();
      return gone ? gone() : false;
    };
    WritePlan(dir.dir, past);
    run = std::jthread([this](std::stop_token st) { (void)app::RunAll(st, core->Services); });
    for (int i = 0; i < 600 && core->Cache->Ready(); ++i) std::this_thread::sleep_for(100ms);
    if (core->Cache->Ready()) Fail("the core's first full read didn't finish");
    relay = *base::Endpoint::Parse(fmt::format("127.0.0.2:{}", sim->OSCPort()));
    auto s = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    if (!s) Fail(s.error().Message());
    app = std::move(*s);
    // To the first cue, from where each GO starts.
    Step("go");
    Step("go");
  }
  ~Outside() {
    run.request_stop();
    run.join();
    core->Close();
  }

  void Send(const osc::Message& m) {
    auto bytes = m.Encode();
    if (!bytes || app.SendTo(*bytes, relay)) Fail("can't send " + m.Address);
  }
  // The relay's answer at the address, in words; fails after ten seconds.
  std::string Answer(std::string_view address) {
    std::array<std::byte, 65536> buf;
    const auto end = Clock::now() + 10s;
    std::string other = "nothing else";
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
      auto got = app.RecvFrom(buf, std::stop_token(), std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
      if (!got) break;
      auto m = osc::Decode(std::string_view(reinterpret_cast<const char*>(buf.data()), got->size));
      if (!m) continue;
      if (m->Address != address) {
        other = m->String();
        continue;
      }
      const auto* text = m->Args.empty() ? nullptr : std::get_if<std::string>(&m->Args.front());
      return text ? *text : std::string();
    }
    Fail(fmt::format("no answer to {} in ten seconds (the last other message: {})", address, other));
  }
  void Step(const std::string& how) {
    const std::string address = "/proxy/golive/" + how;
    Send(osc::Message{address, "", {}});
    const std::string said = Answer(address);
    if (!said.starts_with(how + ": ")) Fail(address + ": " + said);
  }
  // When the simulator has taken one write more than before; fails after
  // ten seconds.
  Clock::time_point Landed(uint64_t before) {
    const std::optional<Clock::time_point> at = counted->After(before);
    if (!at) Fail("the value never reached the simulator");
    return *at;
  }
  // A fader moved at the desk: the simulator tells the core's cache.
  void Event() {
    fader = fader == -10 ? -11 : -10;
    if (auto err = sim->Sim().Set("/ch/30/fdr", fader)) Fail(err.Message());
  }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20, osc_each = 5;
  std::string osc_plan = "season";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--osc") == 0) osc_each = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--osc-plan") == 0) osc_plan = argv[i + 1];
  }
  if (rounds < 1 || osc_each < 0 || (osc_plan != "season" && osc_plan != "one")) {
    Fail("usage: gostep_bench [--rounds N] [--osc-plan season|one] [--osc N]");
  }
  Rig rig;
  std::unique_ptr<Outside> outside;
  if (osc_each > 0) outside = std::make_unique<Outside>(osc_plan == "season" ? 100 : 0);
  PrintLoad();

  auto current = rig.client->Get(console::Context(), "/ch/7/mute");
  if (!current) Fail("bare set: " + current.error().Message());
  std::vector<double> bare, golive, today_one, today_season, scene, lead, osc_bare, osc_go;
  // The OSC GO from its packet's send to the change service's call (the
  // relay's and the GO's own work) and to the first write's send.
  bench::ToSend osc_send;
  // From the request to the first write's send: the armed GO, the same GO
  // planned when pressed (the plans edited before it), and the change
  // service's own press of one write; and the planned GO to the value.
  bench::ToSend armed_send, planned_send, press_send;
  std::vector<double> planned;
  // The same for the theater's scene step, armed and planned when pressed.
  std::vector<double> scene_planned;
  bench::ToSend scene_armed_send, scene_planned_send;
  // The same for the lead step.
  std::vector<double> lead_planned;
  bench::ToSend lead_armed_send, lead_planned_send;
  // And the armed lead step of the season's plan.
  std::vector<double> lead_season;
  bench::ToSend lead_season_send;
  // From the request to the simulator's own taking of the value (its
  // thread's note, before it tells the subscriber), by the times to its
  // landing above.
  std::map<const std::vector<double>*, std::vector<double>> took;
  int tags = 0;
  int people = 0;
  constexpr int kEach = 20;
  int32_t mute = 0, osc_mute = 0;
  // One Go Live step of today's service, stepped and put back; with its
  // own work and the change service's press, as the bench's service has.
  bench::ToSend one_send, season_send;
  const auto today = [&](Rig::Plan& plan, std::vector<double>& into, bench::ToSend& sent, bool timed) {
    rig.watch->Arm({plan.strip + "/mute"});
    rig.Event();
    rig.sends->Reset();
    const auto t0 = Clock::now();
    plan.Move("go");
    const auto landed = rig.watch->Landed();
    if (timed) {
      into.push_back(Micros(landed - t0));
      sent.Add(*rig.sends, t0);
    }
    plan.Move("back");
  };
  // One theater scene step, stepped and put back.
  const auto sceneGo = [&](std::vector<double>& into, bench::ToSend& sent, bool timed) {
    // Either mic's write may be the scene's first to land.
    rig.watch->Arm({"/ch/1/mute", "/ch/2/mute"});
    rig.Event();
    rig.sends->Reset();
    const auto t0 = Clock::now();
    rig.Scene("go");
    const auto landed = rig.watch->Landed();
    if (timed) {
      into.push_back(Micros(landed - t0));
      took[&into].push_back(Micros(rig.watch->Took() - t0));
      sent.Add(*rig.sends, t0);
    }
    rig.Scene("back");
  };
  for (int r = -1; r < rounds; ++r) {  // the first round warms up
    const bool timed = r >= 0;
    for (int i = 0; i < kEach; ++i) {
      mute = 1 - mute;
      rig.watch->Arm({"/ch/7/mute"});
      rig.Event();
      const auto t0 = Clock::now();
      auto sent = rig.client->Set("/ch/7/mute", mute, *current);
      if (!sent) Fail("bare set: " + sent.error().Message());
      const auto landed = rig.watch->Landed();
      if (timed) {
        bare.push_back(Micros(landed - t0));
        took[&bare].push_back(Micros(rig.watch->Took() - t0));
      }
    }
    // One step, stepped and put back, timed until the first of the paths
    // it watches lands; with edit, someone remembered on the services page
    // first: the plans' version moves, so the GO held since the Back is
    // planned again when pressed.
    const auto stepGo = [&](std::vector<double>& into, bench::ToSend& sent, bool edit,
                            std::vector<std::string> watched, const std::function<void(const std::string&)>& step) {
      if (edit) {
        if (auto err = rig.plans->AddPerson("Usher", fmt::format("Usher {}", ++people % 7))) Fail(err.Message());
      }
      rig.watch->Arm(std::move(watched));
      rig.Event();
      rig.sends->Reset();
      const auto t0 = Clock::now();
      step("go");
      const auto landed = rig.watch->Landed();
      if (timed) {
        into.push_back(Micros(landed - t0));
        took[&into].push_back(Micros(rig.watch->Took() - t0));
        sent.Add(*rig.sends, t0);
      }
      step("back");
    };
    const auto move = [&rig](const std::string& how) { rig.Move(how); };
    for (int i = 0; i < kEach; ++i) stepGo(golive, armed_send, false, {"/ch/5/mute"}, move);
    for (int i = 0; i < kEach; ++i) stepGo(planned, planned_send, true, {"/ch/5/mute"}, move);
    for (int i = 0; i < kEach; ++i) {
      mute = 1 - mute;
      rig.watch->Arm({"/ch/7/mute"});
      rig.Event();
      rig.sends->Reset();
      const auto t0 = Clock::now();
      auto pressed = rig.stage->Press(rig.ctx, "bench", {{.Path = "/ch/7/mute", .Value = mute}});
      if (!pressed) Fail("press: " + pressed.error().Message());
      if (timed) press_send.Add(*rig.sends, t0);
      rig.watch->Landed();
    }
    // The two plans' steps in turns, so that both meet the same machine,
    // each first as often as the other.
    for (int i = 0; i < kEach; ++i) {
      if (i % 2 == 0) today(rig.one, today_one, one_send, timed);
      today(rig.season, today_season, season_send, timed);
      if (i % 2 == 1) today(rig.one, today_one, one_send, timed);
    }
    for (int i = 0; i < kEach; ++i) sceneGo(scene, scene_armed_send, timed);
    for (int i = 0; i < kEach; ++i) {
      // The desk renames the opened mic's tags: a value the scene's plan
      // reads moved, so the GO held since the Back is planned again.
      rig.cache->Set("/ch/2/tags", std::string(++tags % 2 ? "lav" : "headset"), "", std::string(state::kSourceEvent));
      sceneGo(scene_planned, scene_planned_send, timed);
    }
    // A lead step is timed to whichever of its writes lands first.
    const std::vector<std::string> leads = {"/ch/1/send/4/on", "/ch/2/send/4/on", "/ch/1/main/1/lvl",
                                            "/ch/2/main/1/lvl", "/ch/1/eq/3g",     "/ch/1/eq/3f",
                                            "/ch/1/eq/3q",      "/ch/2/eq/3g",     "/ch/2/eq/3f",
                                            "/ch/2/eq/3q",      "/ch/1/mute"};
    const auto bench = [&rig](const std::string& how) { rig.Lead(how); };
    const auto seasons = [&rig](const std::string& how) { rig.season.Lead(how); };
    for (int i = 0; i < kEach; ++i) stepGo(lead, lead_armed_send, false, leads, bench);
    for (int i = 0; i < kEach; ++i) stepGo(lead_planned, lead_planned_send, true, leads, bench);
    for (int i = 0; i < kEach; ++i) stepGo(lead_season, lead_season_send, false, leads, seasons);
    for (int i = 0; outside && i < osc_each; ++i) {
      // A bare set from the OSC app through the relay, then a GO, each
      // after the same rest from the last answer.
      Outside& o = *outside;
      osc_mute = 1 - osc_mute;
      o.Event();
      std::this_thread::sleep_for(kRest);
      uint64_t before = o.sim->Sim().Changes();
      auto t0 = Clock::now();
      o.Send(osc::Message{"/ch/7/mute", "i", {osc_mute}});
      auto landed = o.Landed(before);
      if (timed) osc_bare.push_back(Micros(landed - t0));

      o.Event();
      std::this_thread::sleep_for(kRest);
      before = o.sim->Sim().Changes();
      o.sends->Reset();
      t0 = Clock::now();
      o.Send(osc::Message{"/proxy/golive/go", "", {}});
      landed = o.Landed(before);
      if (timed) {
        osc_go.push_back(Micros(landed - t0));
        osc_send.Add(*o.sends, t0);
      }
      if (std::string said = o.Answer("/proxy/golive/go"); !said.starts_with("go: ")) Fail("OSC GO: " + said);
      o.Step("back");
    }
  }

  const Figures b = Of(bare), g = Of(golive), one = Of(today_one), season = Of(today_season), s = Of(scene),
                l = Of(lead);
  fmt::print("request to the simulator holding the value, {} of each (microseconds):\n", bare.size());
  fmt::print("  one bare set (baseline)   p50 {:8.1f}  p90 {:8.1f}\n", b.p50, b.p90);
  fmt::print("  Go Live step (GO)         p50 {:8.1f}  p90 {:8.1f}\n", g.p50, g.p90);
  fmt::print("  today's step, plan of 1   p50 {:8.1f}  p90 {:8.1f}\n", one.p50, one.p90);
  fmt::print("  today's step, season      p50 {:8.1f}  p90 {:8.1f}\n", season.p50, season.p90);
  fmt::print("  theater scene step (GO)   p50 {:8.1f}  p90 {:8.1f}\n", s.p50, s.p90);
  fmt::print("  Go Live lead step (GO)    p50 {:8.1f}  p90 {:8.1f}\n", l.p50, l.p90);
  fmt::print("against one bare set at p50: Go Live {:.2f}x, theater {:.2f}x, lead {:.2f}x (goal {:.1f}x)\n",
             g.p50 / b.p50, s.p50 / b.p50, l.p50 / b.p50, kGoal);
  fmt::print("today's Go Live step against one bare set at p50: plan of 1 {:.2f}x, season of 100 past {:.2f}x "
             "(goal {:.1f}x)\n",
             one.p50 / b.p50, season.p50 / b.p50, kGoal);
  const Figures as = Of(armed_send.send), ps = Of(planned_send.send), cs = Of(press_send.send), pl = Of(planned);
  fmt::print("Go Live step planned when pressed (the plans edited before it) p50 {:8.1f}  p90 {:8.1f}  ({:.2f}x)\n",
             pl.p50, pl.p90, pl.p50 / b.p50);
  fmt::print("request to the first write's send (microseconds): armed GO p50 {:.1f} p90 {:.1f}, planned when "
             "pressed p50 {:.1f} p90 {:.1f}, the change service's press of one write p50 {:.1f} p90 {:.1f}\n",
             as.p50, as.p90, ps.p50, ps.p90, cs.p50, cs.p90);
  fmt::print("the armed GO's own work before the send at p50: {:.1f} us (goal under 5), planned when pressed {:.1f} us\n",
             as.p50 - cs.p50, ps.p50 - cs.p50);
  // A step planned when pressed against the bare set, and its request to
  // the first write's send armed and planned, beside the change service's.
  const auto split = [&](std::string_view step, std::string_view why, std::string_view who,
                         const std::vector<double>& planned_go, const bench::ToSend& armed,
                         const bench::ToSend& planned_sent) {
    const Figures p = Of(planned_go), a = Of(armed.send), ps = Of(planned_sent.send);
    fmt::print("{} planned when pressed ({}) p50 {:8.1f}  p90 {:8.1f}  ({:.2f}x)\n", step, why, p.p50, p.p90,
               p.p50 / b.p50);
    fmt::print("{}, request to the first write's send (microseconds): armed p50 {:.1f} p90 {:.1f}, planned when "
               "pressed p50 {:.1f} p90 {:.1f}; own work before the send at p50: armed {:.1f} us, planned {:.1f} us\n",
               who, a.p50, a.p90, ps.p50, ps.p90, a.p50 - cs.p50, ps.p50 - cs.p50);
  };
  split("theater scene step", "a desk change at a tag it reads", "theater", scene_planned, scene_armed_send,
        scene_planned_send);
  split("Go Live lead step", "the plans edited before it", "lead", lead_planned, lead_armed_send, lead_planned_send);
  const Figures lsn = Of(lead_season), lss = Of(lead_season_send.send);
  fmt::print("Go Live lead step (GO) in the season's plan p50 {:8.1f}  p90 {:8.1f}  ({:.2f}x), to the first write's "
             "send p50 {:.1f}\n",
             lsn.p50, lsn.p90, lsn.p50 / b.p50, lss.p50);
  // Each GO's own work, from its request to the change service's call, and
  // the change service's press from there to its first send.
  fmt::print("request to the change service's call at p50 (microseconds, the GO's own work): Go Live armed {:.1f}, "
             "planned {:.1f}; theater armed {:.1f}, planned {:.1f}; lead armed {:.1f}, planned {:.1f}, season armed "
             "{:.1f}; the bare press {:.1f}\n",
             Of(armed_send.call).p50, Of(planned_send.call).p50, Of(scene_armed_send.call).p50,
             Of(scene_planned_send.call).p50, Of(lead_armed_send.call).p50, Of(lead_planned_send.call).p50,
             Of(lead_season_send.call).p50, Of(press_send.call).p50);
  fmt::print("the change service from its call to the first send at p50 (microseconds): one write {:.1f}, Go Live "
             "armed {:.1f}, theater armed {:.1f}, lead armed {:.1f}\n",
             Of(press_send.Press()).p50, Of(armed_send.Press()).p50, Of(scene_armed_send.Press()).p50,
             Of(lead_armed_send.Press()).p50);
  fmt::print("today's Go Live step, own work and the change service's press at p50 (microseconds): plan of 1 "
             "{:.1f} and {:.1f}, season of 100 past {:.1f} and {:.1f}\n",
             Of(one_send.call).p50, Of(one_send.Press()).p50, Of(season_send.call).p50, Of(season_send.Press()).p50);
  // The same GOs to the simulator's own taking of the value: the
  // subscriber's hop after it is left out, which a GO of many writes pays
  // more of than a bare set (the simulator still taking the others).
  const Figures tb = Of(took[&bare]), tg = Of(took[&golive]), ts = Of(took[&scene]), tl = Of(took[&lead]),
                tls = Of(took[&lead_season]);
  fmt::print("request to the simulator taking the value (microseconds, its own note): bare set p50 {:.1f} p90 {:.1f}, "
             "Go Live {:.1f} ({:.2f}x), theater {:.1f} ({:.2f}x), lead {:.1f} ({:.2f}x), lead in the season {:.1f} "
             "({:.2f}x); its notice to the subscriber at p50 after it: bare set {:.1f}, lead {:.1f}\n",
             tb.p50, tb.p90, tg.p50, tg.p50 / tb.p50, ts.p50, ts.p50 / tb.p50, tl.p50, tl.p50 / tb.p50, tls.p50,
             tls.p50 / tb.p50, b.p50 - tb.p50, l.p50 - tl.p50);
  if (outside) {
    const Figures ob = Of(osc_bare), og = Of(osc_go);
    fmt::print("by OSC through the relay after a rest of {} ms, plan: {}, {} of each (microseconds):\n",
               std::chrono::duration_cast<std::chrono::milliseconds>(kRest).count(),
               osc_plan == "season" ? "a season of 100 past services" : "today's service alone", osc_bare.size());
    fmt::print("  one bare set (baseline)   p50 {:8.1f}  p90 {:8.1f}\n", ob.p50, ob.p90);
    fmt::print("  /proxy/golive/go          p50 {:8.1f}  p90 {:8.1f}\n", og.p50, og.p90);
    fmt::print("  its packet's send to the change service's call p50 {:.1f} (the relay's and the GO's own work), "
               "the press to the first send p50 {:.1f}, to the first send p50 {:.1f}\n",
               Of(osc_send.call).p50, Of(osc_send.Press()).p50, Of(osc_send.send).p50);
    fmt::print("against the bare set at p50: {:.2f}x (goal {:.1f}x)\n", og.p50 / ob.p50, kGoal);
  }
  return 0;
}
