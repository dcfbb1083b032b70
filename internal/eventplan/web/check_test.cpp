// The Mic Check's routes on the simulated console over loopback, its meters
// read by the engine's own meter reader: an input listened for, heard where
// it should be or on another channel, and its gain set on the console
// through auto gain; the confirmation's levels as a table, on a session the
// test fills; and the answers without a stage, a setup or the meters.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/console/client.h"
#include "internal/eventplan/check.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/web/web.h"
#include "internal/meters/meters.h"
#include "internal/stage/errors.h"
#include "internal/stage/memory.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/web/route_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/endpoints.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::eventplan::web {
namespace {

using namespace std::chrono_literals;
using admin::kit::Answer;

constexpr std::string_view kCheckBand = R"(band: Gala
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Officiant
    sources:
      - {name: OFFICIANT LAV, kind: vocal-mic, port: A.1, channel: 1}
  - name: Bo
    sources:
      - {name: Bass, kind: di, port: A.2, channel: 2}
  - name: Kit
    sources:
      - {name: Drums.Snare, kind: instrument-mic, port: A.3, channel: 3}
)";

constexpr std::string_view kCheckLocked = "The rack is locked: unlock it to change settings, saved setups or the band";

class MicCheckRoutes : public stage::web::RouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    return Register(std::make_shared<const eventplan::Service>(
        eventplan::Service::Parts{.Stage = std::move(stage), .Events = store_, .Log = log_, .Check = check_}));
  }

  void SetUp() override {
    wingsim::TestConsole::Options opts;
    opts.Discovery = false;
    opts.Native = true;
    auto c = wingsim::TestConsole::Start(std::move(opts));
    ASSERT_TRUE(c) << c.error().Message();
    sim_ = std::move(*c);
    for (int ch = 1; ch <= 6; ++ch) {
      const std::string p = "/ch/" + std::to_string(ch);
      ASSERT_FALSE(sim_->Sim().Set(p + "/in/conn/grp", std::string("A")));
      ASSERT_FALSE(sim_->Sim().Set(p + "/in/conn/in", int32_t{ch}));
      // Every input silent until the test plays into it.
      ASSERT_FALSE(sim_->Sim().Set("/io/in/A/" + std::to_string(ch) + "/mute", int32_t{1}));
    }
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/name", std::string("Officiant")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/name", std::string("Bass")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/3/name", std::string("Snare")));
    SetGains();

    client_ = std::make_shared<console::Client>();
    client_->Addr = sim_->OSCAddr();
    journal_ = *assistant::OpenJournal("", &clock_);
    assistant::Service a;
    a.Cache = cache_;
    a.Console = assistant::ClientConsole(client_);
    a.Journal = journal_;
    a.clock = &clock_;
    a.Snapshots = Path("snapshots");
    svc_->Assistant = std::make_shared<assistant::Service>(a);
    svc_->RackLocked = [this] { return locked_; };

    store_ = std::make_shared<eventplan::Store>();
    store_->File = Path("data/events.json");
    ASSERT_FALSE(base::EnsureDir(Path("data"), 0750));
    UseBand(kCheckBand);
    KeepLog();
    Build();
  }
  void TearDown() override {
    reader_stop_.request_stop();
    reader_thread_ = {};
    (void)stage::soundcheck::StopAutoGain(*svc_);
    stage::soundcheck::ResetLineCheck(*svc_);
    RouteTest::TearDown();
  }

  void SetGains() {
    ASSERT_FALSE(sim_->Sim().Set("/io/in/A/1/g", 20.0f));
    ASSERT_FALSE(sim_->Sim().Set("/io/in/A/2/g", 30.0f));
    ASSERT_FALSE(sim_->Sim().Set("/io/in/A/3/g", 25.0f));
    for (const auto& [path, reply] : sim_->Sim().Snapshot().Leaves) assistant::CacheDump(*cache_, path, reply);
  }
  std::string ConsoleText(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    return v ? v->String() : "(" + v.error().Message() + ")";
  }
  // Channel n's input socket on the console: "A.2".
  std::string Patched(int ch) {
    const std::string p = "/ch/" + std::to_string(ch) + "/in/conn/";
    return ConsoleText(p + "grp") + "." + ConsoleText(p + "in");
  }
  // The band file's socket of one input.
  std::string BandPort(std::string_view name) {
    band::Parsed loaded = band::Load(Path("band.yaml"));
    if (!loaded.file) return "(" + loaded.err.Message() + ")";
    for (const stage::SrcRef& r : stage::SourceRefs(*loaded.file)) {
      if (r.Src && r.Src->Name == name) return r.Src->Port;
    }
    return "(none)";
  }
  double ConsoleGain(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    if (!v) return -999;
    return std::stod(v->String());
  }
  void Play(int input, bool on) {
    ASSERT_FALSE(sim_->Sim().Set("/io/in/A/" + std::to_string(input) + "/mute", int32_t{on ? 0 : 1}));
  }

  // The engine's meter reader on the simulator's native port, live.
  void StartMeters() {
    auto reader = std::make_shared<meters::Client>();
    reader->Host = "127.0.0.1";
    reader->Port = sim_->NativePort();
    reader->UDPPort = testkit::FreeUDPPort();
    ASSERT_NE(reader->UDPPort, 0);
    auto sub = reader->Subscribe();
    reader_thread_ = std::jthread([reader](std::stop_token st) { (void)reader->Serve(st); });
    reader_stop_ = reader_thread_.get_stop_source();
    ASSERT_TRUE(sub.Queue->PopFor(std::stop_token(), 10s)) << "a meter report";
    sub.Cancel();
    ASSERT_TRUE(reader->Status().Live);
    svc_->Meters = reader;
    meters_ = reader;
  }
  // Hears until the verdict is state (or the tries run out); the last answer.
  Answer HearUntil(std::string_view id, std::string_view state) {
    auto sub = meters_->Subscribe();
    Answer a;
    for (int i = 0; i < 200; ++i) {
      a = Do("GET", "/api/event/check/hear?id=" + std::string(id));
      if (a.code != 200 || a.json["verdict"]["state"] == state) break;
      (void)sub.Queue->PopFor(std::stop_token(), 2s);  // the next report
    }
    sub.Cancel();
    return a;
  }
  // Channel ch's level once a report satisfies done (or the tries run out).
  meters::Level LevelUntil(int ch, const std::function<bool(const meters::Level&)>& done) {
    auto sub = meters_->Subscribe();
    meters::Level l;
    for (int i = 0; i < 200; ++i) {
      if (auto got = meters_->Level(ch)) {
        l = *got;
        if (done(l)) break;
      }
      (void)sub.Queue->PopFor(std::stop_token(), 2s);
    }
    sub.Cancel();
    return l;
  }
  stage::Mark MarkOf(const std::string& id) {
    return svc_->Soundcheck->LineMarks.With([&](auto& all) { return all[Path("band.yaml")][id]; });
  }

  std::unique_ptr<wingsim::TestConsole> sim_;
  std::shared_ptr<console::Client> client_;
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::FileJournal> journal_;
  base::FakeClock clock_;
  assistant::Settler settler_{clock_};
  std::shared_ptr<eventplan::Store> store_;
  std::shared_ptr<MicCheck> check_ = std::make_shared<MicCheck>();
  std::shared_ptr<meters::Client> meters_;
  std::jthread reader_thread_;
  std::stop_source reader_stop_;
};

TEST_F(MicCheckRoutes, ListensHearsTheWrongChannelThenTheMicAndSetsItsGain) {
  StartMeters();
  Answer view = Do("GET", "/api/event/check");
  ASSERT_EQ(view.code, 200) << view.body;
  EXPECT_EQ(view.json["target_db"], -18);
  EXPECT_EQ(view.json["meters"], true);
  EXPECT_EQ(view.json["locked"], false);
  EXPECT_TRUE(view.json["swap"].is_null());
  EXPECT_EQ(view.json["total"], 3);
  ASSERT_EQ(view.json["items"].size(), 3u);
  const base::Json& lav = view.json["items"][0];
  EXPECT_EQ(lav["id"], "OFFICIANT LAV@A.1");
  EXPECT_EQ(lav["speech"], true);
  EXPECT_EQ(lav["prompt"], "Say something into the officiant's lav");
  EXPECT_EQ(view.json["items"][1]["speech"], false) << "always written";
  EXPECT_EQ(view.json["items"][1]["prompt"], "Ask Bo to play something through Bass");
  EXPECT_EQ(view.json["items"][2]["prompt"], "Tap the snare mic, or ask someone to play for a moment");

  const std::string id = "Bass@A.2";
  Answer a = Do("GET", "/api/event/check/hear?id=" + id);
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], "not listening to that mic: start again");
  a = Post("/api/event/check/listen", {{"id", id}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["item"]["prompt"], "Ask Bo to play something through Bass");
  a = Do("GET", "/api/event/check/hear?id=" + id);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["verdict"]["state"], "waiting") << "nothing plays yet";
  EXPECT_EQ(a.json["meters"], true);
  EXPECT_LT(a.json["level_db"].get<double>(), -60) << a.body;
  EXPECT_EQ(Do("GET", "/api/event/check/hear?id=OFFICIANT%20LAV@A.1").code, 409) << "another input";

  // The bass is plugged into the snare's socket: channel 3 answers.
  Play(3, true);
  a = HearUntil(id, "wrong");
  ASSERT_EQ(a.json["verdict"]["state"], "wrong") << a.body;
  EXPECT_EQ(a.json["verdict"]["channel"], 3);
  EXPECT_EQ(a.json["heard_on"], (base::Json{{"channel", 3}, {"label", "Snare"}, {"source", "A.3"}}));

  // Moved to its own socket, and listened for again.
  Play(3, false);
  Play(2, true);
  ASSERT_EQ(Post("/api/event/check/listen", {{"id", id}}).code, 200);
  a = HearUntil(id, "heard");
  ASSERT_EQ(a.json["verdict"]["state"], "heard") << a.body;
  EXPECT_EQ(a.json["verdict"]["channel"], 2);
  EXPECT_FALSE(a.json.contains("heard_on"));
  EXPECT_GE(a.json["level_db"].get<double>(), -30);

  // Auto gain not switched on: heard, no gain.
  a = Post("/api/event/check/confirm", {{"id", id}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["warning"], stage::ErrAutoGainOff.Message());
  EXPECT_EQ(a.json["message"], "Bass: heard, but its gain wasn't set: " + stage::ErrAutoGainOff.Message());
  EXPECT_EQ(ConsoleGain("/io/in/A/2/g"), 30);
  EXPECT_TRUE(MarkOf(id).Heard);

  ASSERT_TRUE(stage::soundcheck::StartAutoGain(*svc_, nullptr, false));
  a = Post("/api/event/check/confirm", {{"id", id}});
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_TRUE(a.json["result"].is_object()) << a.body;
  const double to = a.json["result"]["to_db"].get<double>();
  EXPECT_EQ(a.json["result"]["from_db"], 30);
  // Its gain stands 30 dB over the simulator's first, so it plays at full
  // scale: brought down 12 dB to the line check's -12 dBFS.
  EXPECT_EQ(a.json["peak_db"], 0);
  EXPECT_EQ(to, 18);
  EXPECT_EQ(ConsoleGain("/io/in/A/2/g"), to) << "the console holds the new gain";
  ASSERT_TRUE(a.json["entry"].is_object());
  EXPECT_EQ(journal_->Get(a.json["entry"]["id"].get<int64_t>())->Changes.size(), 1u);
  EXPECT_EQ(a.json["message"], "Bass: gain 30.0 → 18.0 dB");
  auto live = store_->Live();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->TrimBase.count("/ch/2"), 1u) << "the soundcheck trim kept for the Live page";
  bool logged = false;
  for (const std::string& l : Lines()) logged = logged || l.find("admin: mic check") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(Do("GET", "/api/event/check").json["heard"], 1);
}

// The meter reader holds a peak for 3 s, longer than the walk waits before
// it listens for the next input: a listen begun while a level from before
// it is still held hears nothing of it and sets no gain from it.
TEST_F(MicCheckRoutes, AListenCountsOnlyTheLevelsAfterItBegan) {
  StartMeters();
  ASSERT_TRUE(stage::soundcheck::StartAutoGain(*svc_, nullptr, false));
  const std::string id = "Bass@A.2";
  Play(2, true);
  ASSERT_GE(LevelUntil(2, [](const meters::Level& l) { return l.In >= -30; }).In, -30);
  Play(2, false);
  const meters::Level held = LevelUntil(2, [](const meters::Level& l) { return l.In < -60; });
  ASSERT_LT(held.In, -60);
  ASSERT_GE(held.Peak, -30) << "the bass's peak still held when listening begins";

  ASSERT_EQ(Post("/api/event/check/listen", {{"id", id}}).code, 200);
  auto sub = meters_->Subscribe();
  for (int i = 0; i < 4; ++i) {
    (void)sub.Queue->PopFor(std::stop_token(), 2s);  // a report after the listen
    Answer a = Do("GET", "/api/event/check/hear?id=" + id);
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json["verdict"]["state"], "waiting") << a.body;
    EXPECT_LT(a.json["level_db"].get<double>(), -60) << a.body;
  }
  sub.Cancel();
  Answer a = Post("/api/event/check/confirm", {{"id", id}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["message"], "Bass: heard. It was too quiet to set its gain from: check it again louder");
  EXPECT_EQ(ConsoleGain("/io/in/A/2/g"), 30) << "no gain set from a level before listening began";

  // Played while listening: heard, and its gain set from what it played.
  Play(2, true);
  a = HearUntil(id, "heard");
  ASSERT_EQ(a.json["verdict"]["state"], "heard") << a.body;
  a = Post("/api/event/check/confirm", {{"id", id}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(ConsoleGain("/io/in/A/2/g"), 18) << a.body;
}

// The confirmation's arithmetic on a session the test fills: what the
// console holds afterwards.
TEST_F(MicCheckRoutes, ConfirmHandsAutoGainTheRightPeak) {
  struct Case {
    std::string id;
    std::optional<double> measured;  // none: listening to another input
    double gain;                     // the console's gain afterwards
    std::string message;
    bool quiet;
  };
  const std::vector<Case> cases{
      {"Bass@A.2", -60, 42, "Bass: gain 30.0 → 42.0 dB. It's still quiet: say something again, closer", false},
      {"Bass@A.2", -60.1, 30, "Bass: heard. It was too quiet to set its gain from: check it again louder", true},
      {"OFFICIANT LAV@A.1", 2, 2, "OFFICIANT LAV: gain 20.0 → 2.0 dB", false},
      {"OFFICIANT LAV@A.1", -18, 20, "OFFICIANT LAV: heard, and its gain is right (20.0 dB)", false},
      {"Bass@A.2", std::nullopt, 30, "Bass: heard. It was too quiet to set its gain from: check it again louder",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SetGains();
    stage::soundcheck::ResetLineCheck(*svc_);
    (void)stage::soundcheck::StopAutoGain(*svc_);
    ASSERT_TRUE(stage::soundcheck::StartAutoGain(*svc_, nullptr, false));
    std::vector<double> rest(kCheckMeters, -100);
    const int ch = c.id.starts_with("Bass") ? 2 : 1;
    if (c.measured) {
      check_->Listen(c.id, ch, rest);
      rest[ch - 1] = *c.measured;
      ASSERT_TRUE(check_->Hear(c.id, rest));
    } else {
      check_->Listen("Drums.Snare@A.3", 3, rest);
    }
    Answer a = Post("/api/event/check/confirm", {{"id", c.id}});
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json["ok"], true);
    EXPECT_EQ(a.json["message"], c.message);
    EXPECT_EQ(ConsoleGain(ch == 2 ? "/io/in/A/2/g" : "/io/in/A/1/g"), c.gain);
    EXPECT_TRUE(MarkOf(c.id).Heard);
    if (c.measured) {
      EXPECT_EQ(a.json["peak_db"], *c.measured);
    } else {
      EXPECT_TRUE(a.json["peak_db"].is_null()) << "no measurement is null, never an empty answer: " << a.body;
    }
    EXPECT_EQ(a.json.contains("result"), !c.quiet);
  }
}

TEST_F(MicCheckRoutes, WithoutStageSetupOrMetersAndWhileLocked) {
  // No meters: the listen is refused, the earlier session stays.
  check_->Listen("Bass@A.2", 2, std::vector<double>(kCheckMeters, -100));
  Answer a = Post("/api/event/check/listen", {{"id", "OFFICIANT LAV@A.1"}});
  EXPECT_EQ(a.code, 503);
  EXPECT_EQ(a.json["error"],
            "the meters aren't coming in from the WING, so Tovanel can't listen: check the Back Panel, or mark each "
            "mic by ear");
  EXPECT_EQ(a.json["meters"], false);
  a = Do("GET", "/api/event/check/hear?id=Bass@A.2");
  ASSERT_EQ(a.code, 200) << "still listening to the bass: " << a.body;
  EXPECT_EQ(a.json, (base::Json{{"verdict", {{"state", "waiting"}, {"channel", 2}, {"peak_db", 0}}}, {"meters", false}}));
  EXPECT_EQ(Do("GET", "/api/event/check").json["meters"], false);

  a = Post("/api/event/check/listen", {{"id", "Nobody@A.9"}});
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["error"], "that input isn't in the setup any more");
  EXPECT_EQ(Post("/api/event/check/confirm", {{"id", "Nobody@A.9"}}).json["error"],
            "that input isn't in the setup any more");

  locked_ = true;
  a = Post("/api/event/check/confirm", {{"id", "Bass@A.2"}});
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], kCheckLocked);
  EXPECT_FALSE(MarkOf("Bass@A.2").Heard) << "nothing marked";
  EXPECT_EQ(Do("GET", "/api/event/check").json["locked"], true);
  EXPECT_EQ(Do("GET", "/api/event/check/hear?id=Bass@A.2").code, 200) << "hearing still works";
  locked_ = false;

  svc_->SetBandFile("");
  for (const char* target : {"/api/event/check", "/api/event/check/listen", "/api/event/check/confirm"}) {
    a = Do(target == std::string_view("/api/event/check") ? "GET" : "POST", target, R"({"id":"Bass@A.2"})");
    EXPECT_EQ(a.code, 422) << target;
    EXPECT_EQ(a.json["error"], stage::ErrNoBandFile.Message()) << target;
    EXPECT_EQ(a.json["no_setup"], true) << target;
  }
  svc_->SetBandFile(Path("missing.yaml"));
  a = Do("GET", "/api/event/check");
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["no_setup"], false);

  Build(nullptr);
  for (const char* target : {"/api/event/check", "/api/event/check/listen", "/api/event/check/confirm"}) {
    a = Do(target == std::string_view("/api/event/check") ? "GET" : "POST", target, R"({"id":"Bass@A.2"})");
    EXPECT_EQ(a.code, 404) << target;
    EXPECT_EQ(a.json["error"], "Mic Check needs the state cache and the assistant (both on by default)") << target;
  }
}

// The lav heard on the bass's channel: the setup and the console follow the
// plugs, the swap is recorded and shown, and its undo puts both back.
TEST_F(MicCheckRoutes, SwapFollowsThePlugsAndItsUndoPutsThemBack) {
  const std::string id = "OFFICIANT LAV@A.1";
  check_->Listen(id, 1, std::vector<double>(kCheckMeters, -100));
  Answer a = Post("/api/event/check/swap", {{"id", id}, {"channel", 2}, {"preview", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["words"], "OFFICIANT LAV and Bass swap inputs (A.1 and A.2), to match the plugs");
  EXPECT_EQ(a.json["ports"], (base::Json{{"Bo", {{"Bass", "A.1"}}}, {"Officiant", {{"OFFICIANT LAV", "A.2"}}}}));
  EXPECT_EQ(BandPort("OFFICIANT LAV"), "A.1") << "a preview changes nothing";
  EXPECT_EQ(Patched(1), "A.1");
  EXPECT_TRUE(check_->Listened(id)) << "and listening goes on";
  EXPECT_TRUE(Do("GET", "/api/event/check").json["swap"].is_null());

  for (const auto& [channel, why] : std::vector<std::pair<int, std::string>>{{1, "its own"}, {41, "an aux"}, {0, "none"}}) {
    a = Post("/api/event/check/swap", {{"id", id}, {"channel", channel}});
    EXPECT_EQ(a.code, 422) << why;
    EXPECT_EQ(a.json["error"], "choose the mic and the channel it answered on") << why;
  }
  ASSERT_FALSE(sim_->Sim().Set("/ch/7/in/conn/grp", std::string("OFF")));
  for (const auto& [path, reply] : sim_->Sim().Snapshot().Leaves) assistant::CacheDump(*cache_, path, reply);
  a = Post("/api/event/check/swap", {{"id", id}, {"channel", 7}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "channel 7 has no input on the console");

  a = Post("/api/event/check/swap", {{"id", id}, {"channel", 2}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  ASSERT_TRUE(a.json["entry"].is_object()) << a.body;
  EXPECT_EQ(a.json["entry"]["reason"],
            "Mic check: OFFICIANT LAV and Bass swap inputs (A.1 and A.2), to match the plugs");
  EXPECT_EQ(a.json["swap"]["id"], "w1");
  EXPECT_TRUE(a.json["warnings"].is_array());
  EXPECT_EQ(BandPort("OFFICIANT LAV"), "A.2");
  EXPECT_EQ(BandPort("Bass"), "A.1");
  EXPECT_EQ(Patched(1), "A.2") << "the console follows the plugs";
  EXPECT_EQ(Patched(2), "A.1");
  EXPECT_FALSE(check_->Listened(id)) << "a swap ends listening";

  base::Json view = Do("GET", "/api/event/check").json;
  ASSERT_TRUE(view["swap"].is_object()) << view.dump();
  EXPECT_EQ(view["swap"]["id"], "w1");
  EXPECT_EQ(view["swap"]["console_undone"], false);
  EXPECT_EQ(view["swap"]["before"], (base::Json{{"Bo", {{"Bass", "A.2"}}}, {"Officiant", {{"OFFICIANT LAV", "A.1"}}}}));

  a = Post("/api/event/check/swap/undo", {{"id", "w9"}});
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["error"], "there's no such swap");
  a = Post("/api/event/check/swap/undo", {{"id", "w1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_TRUE(a.json["entry"].is_object()) << a.body;
  EXPECT_EQ(a.json["warnings"], base::Json::array());
  EXPECT_EQ(BandPort("OFFICIANT LAV"), "A.1");
  EXPECT_EQ(BandPort("Bass"), "A.2");
  EXPECT_EQ(Patched(1), "A.1");
  EXPECT_EQ(Patched(2), "A.2");
  EXPECT_TRUE(Do("GET", "/api/event/check").json["swap"].is_null());
  a = Post("/api/event/check/swap/undo", {{"id", "w1"}});
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], "that swap was undone already");
  bool logged = false;
  for (const std::string& l : Lines()) logged = logged || l.find("admin: mic check swap undone") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Two inputs of one person, an input alone on its new socket, and a swap
// whose re-patch is blocked.
TEST_F(MicCheckRoutes, SwapOnFixtureBands) {
  UseBand(R"(band: Gala
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Kit
    sources:
      - {name: Snare, kind: instrument-mic, port: A.3, channel: 3}
      - {name: Kick, kind: instrument-mic, port: A.4, channel: 4}
  - name: Bo
    sources:
      - {name: Bass, kind: di, port: A.2, channel: 2}
      - {name: Spare, kind: di, port: A.6, channel: 6}
)");
  ASSERT_FALSE(sim_->Sim().Set("/ch/4/in/conn/in", int32_t{4}));
  for (const auto& [path, reply] : sim_->Sim().Snapshot().Leaves) assistant::CacheDump(*cache_, path, reply);

  Answer a = Post("/api/event/check/swap", {{"id", "Snare@A.3"}, {"channel", 4}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["swap"]["after"], (base::Json{{"Kit", {{"Kick", "A.3"}, {"Snare", "A.4"}}}}));
  EXPECT_EQ(a.json["swap"]["before"], (base::Json{{"Kit", {{"Kick", "A.4"}, {"Snare", "A.3"}}}}));
  EXPECT_EQ(BandPort("Snare"), "A.4");
  EXPECT_EQ(BandPort("Kick"), "A.3");

  a = Post("/api/event/check/swap", {{"id", "Bass@A.2"}, {"channel", 5}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["words"], "Bass is plugged into A.5: the setup and the console follow the plug");
  EXPECT_EQ(a.json["swap"]["id"], "w2");
  EXPECT_EQ(BandPort("Bass"), "A.5");
  EXPECT_EQ(Patched(2), "A.5");
  EXPECT_EQ(Do("GET", "/api/event/check").json["swap"]["id"], "w2") << "the last one in place";

  // Channel 1 carries A.6, which the spare already has: two inputs would
  // share it.
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/conn/in", int32_t{6}));
  for (const auto& [path, reply] : sim_->Sim().Snapshot().Leaves) assistant::CacheDump(*cache_, path, reply);
  const size_t entries = journal_->Size();
  a = Post("/api/event/check/swap", {{"id", "Bass@A.5"}, {"channel", 1}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_TRUE(a.json.value("error", "").ends_with("two inputs can't share a socket.")) << "the plan's blocked text";
  EXPECT_EQ(BandPort("Bass"), "A.5") << "the old socket written back";
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_EQ(Do("GET", "/api/event/check").json["swap"]["id"], "w2");
}

// The journal undid the swap's console change: the view says so, and the
// swap's undo puts only the setup back.
TEST_F(MicCheckRoutes, UndoAfterTheJournalUndidTheEntry) {
  Answer a = Post("/api/event/check/swap", {{"id", "OFFICIANT LAV@A.1"}, {"channel", 2}});
  ASSERT_EQ(a.code, 200) << a.body;
  const int64_t entry = a.json["entry"]["id"].get<int64_t>();
  auto [undone, err] = assistant::Outcome(svc_->Assistant->Undo(assistant::Context(), entry, false));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Patched(1), "A.1");
  base::Json view = Do("GET", "/api/event/check").json;
  ASSERT_TRUE(view["swap"].is_object()) << view.dump();
  EXPECT_EQ(view["swap"]["console_undone"], true);
  const size_t entries = journal_->Size();
  a = Post("/api/event/check/swap/undo", {{"id", "w1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(a.json["entry"].is_null());
  EXPECT_EQ(journal_->Size(), entries) << "the console was left alone";
  EXPECT_EQ(BandPort("OFFICIANT LAV"), "A.1");
  EXPECT_EQ(BandPort("Bass"), "A.2");
  EXPECT_EQ(Patched(1), "A.1");
  EXPECT_EQ(Patched(2), "A.2");
}

// Sockets changed by other means: the swap drops out of the view and can't
// be undone here; the rack lock refuses both.
TEST_F(MicCheckRoutes, ASwapNoLongerInPlaceOrLocked) {
  ASSERT_EQ(Post("/api/event/check/swap", {{"id", "OFFICIANT LAV@A.1"}, {"channel", 2}}).code, 200);
  locked_ = true;
  for (const char* target : {"/api/event/check/swap", "/api/event/check/swap/undo"}) {
    Answer a = Post(target, {{"id", "w1"}, {"channel", 3}});
    EXPECT_EQ(a.code, 409) << target;
    EXPECT_EQ(a.json["error"], kCheckLocked) << target;
  }
  locked_ = false;
  ASSERT_FALSE(stage::patch::SetPorts(*svc_, {{"bo", {{"Bass", "A.6"}}}}));
  EXPECT_TRUE(Do("GET", "/api/event/check").json["swap"].is_null());
  Answer a = Post("/api/event/check/swap/undo", {{"id", "w1"}});
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], "the setup has changed since the swap: check the inputs on the Patch Bay");
  EXPECT_EQ(BandPort("OFFICIANT LAV"), "A.2");
}

// A venue mic moves like any input, so its swap is in place and undone.
TEST_F(MicCheckRoutes, AVenueMicsSwapIsShownAndUndone) {
  UseBand(R"(band: Gala
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Officiant
    sources:
      - {name: OFFICIANT LAV, kind: vocal-mic, port: A.1, channel: 1}
venue:
  room_mic: {use: rta, source: {name: Room, kind: vocal-mic, port: A.5, channel: 5}}
)");
  Answer a = Post("/api/event/check/swap", {{"id", "Room@A.5"}, {"channel", 1}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(BandPort("Room"), "A.1");
  base::Json view = Do("GET", "/api/event/check").json;
  ASSERT_TRUE(view["swap"].is_object()) << view.dump();
  EXPECT_TRUE(view["swap"]["after"].contains("Venue mics"));
  a = Post("/api/event/check/swap/undo", {{"id", view["swap"]["id"]}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(BandPort("Room"), "A.5");
  EXPECT_EQ(BandPort("OFFICIANT LAV"), "A.1");
}

// The lav powered on A.1, the bass's DI without 48 V on A.2, and a choir
// mic whose channel is on another socket than the band file says: the
// swap gives the two moved inputs their old sockets' 48 V and gain and
// changes no other socket's, though the band file says all three need
// 48 V; an undo that the journal can't make re-patches them back the same
// way. The sockets are read back from the console.
TEST_F(MicCheckRoutes, ASwapCarriesOnlyTheMovedSocketsOwn48VAndGain) {
  UseBand(R"(band: Gala
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Officiant
    sources:
      - {name: OFFICIANT LAV, kind: vocal-mic, port: A.1, channel: 1, phantom: true}
  - name: Bo
    sources:
      - {name: Bass, kind: di, port: A.2, channel: 2, phantom: true}
  - name: Kit
    sources:
      - {name: Snare, kind: instrument-mic, port: A.3, channel: 3}
      - {name: Choir, kind: instrument-mic, port: A.5, channel: 5, phantom: true}
)");
  ASSERT_FALSE(sim_->Sim().Set("/ch/5/in/conn/in", int32_t{6}));
  for (const auto& [n, on] : std::vector<std::pair<int, int32_t>>{{1, 1}, {2, 0}, {3, 0}, {4, 1}, {5, 0}, {6, 1}}) {
    ASSERT_FALSE(sim_->Sim().Set("/io/in/A/" + std::to_string(n) + "/vph", on));
  }
  SetGains();
  // Every socket's 48 V and gain, as the console answers them.
  auto sockets = [&] {
    std::map<std::string, std::string> out;
    for (int n = 1; n <= 8; ++n) {
      const std::string at = "/io/in/A/" + std::to_string(n) + "/";
      out["A." + std::to_string(n)] = "48V " + ConsoleText(at + "vph") + ", gain " + ConsoleText(at + "g");
    }
    return out;
  };
  const std::map<std::string, std::string> before = sockets();

  Answer a = Post("/api/event/check/swap", {{"id", "OFFICIANT LAV@A.1"}, {"channel", 2}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(Patched(1), "A.2");
  EXPECT_EQ(Patched(2), "A.1");
  std::map<std::string, std::string> want = before;
  want["A.1"] = before.at("A.2");
  want["A.2"] = before.at("A.1");
  const std::map<std::string, std::string> swapped = sockets();
  EXPECT_EQ(swapped, want);

  // The bass's gain touched since: the journal won't undo the entry, so
  // the undo re-patches, the sockets' own settings going back with them.
  ASSERT_FALSE(sim_->Sim().Set("/io/in/A/1/g", 33.0f));
  for (const auto& [path, reply] : sim_->Sim().Snapshot().Leaves) assistant::CacheDump(*cache_, path, reply);
  const std::map<std::string, std::string> touched = sockets();
  a = Post("/api/event/check/swap/undo", {{"id", "w1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_TRUE(a.json["entry"].is_object()) << a.body;
  EXPECT_EQ(a.json["entry"]["reason"], "Mic check: undo the swap");
  EXPECT_EQ(Patched(1), "A.1");
  EXPECT_EQ(Patched(2), "A.2");
  want = touched;
  want["A.1"] = touched.at("A.2");
  want["A.2"] = touched.at("A.1");
  EXPECT_EQ(sockets(), want);
}

TEST_F(MicCheckRoutes, MarksByHand) {
  EXPECT_EQ(Post("/api/event/check/mark", {{"id", "Bass@A.2"}, {"state", "heard"}}).code, 200);
  EXPECT_TRUE(MarkOf("Bass@A.2").Heard);
  EXPECT_EQ(Post("/api/event/check/mark", {{"id", "Bass@A.2"}, {"state", "skipped"}}).code, 200);
  EXPECT_TRUE(MarkOf("Bass@A.2").Skipped);
  EXPECT_TRUE(MarkOf("Bass@A.2").Heard) << "a heard mark stays";
  EXPECT_EQ(Post("/api/event/check/mark", {{"id", "Bass@A.2"}, {"state", "Heard"}}).code, 422);
  EXPECT_EQ(Post("/api/event/check/mark", {{"state", "reset-all"}}).code, 200) << "needs no id";
  EXPECT_FALSE(MarkOf("Bass@A.2").Heard);
}

// The console takes the writes but answers no read-back after them.
class MicCheckQuiet : public MicCheckRoutes {
 protected:
  void SetUp() override {
    MicCheckRoutes::SetUp();
    if (HasFatalFailure()) return;
    quiet_ = std::make_shared<assistant::QuietAfterAWrite>(svc_->Assistant->Console);
    svc_->Assistant->Console = quiet_;
  }
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
};

// A swap and its undo written but not read back are made: 200 with the
// entry and the warning, the console and the band file on the new (or the
// old) sockets, the swap recorded so that its undo is offered, and an undo
// the console took isn't patched over a second time. Refused, the swap left
// the band file behind the console; the undo wrote the old sockets twice.
TEST_F(MicCheckQuiet, ASwapAndItsUndoTheConsoleDidntConfirmAreMade) {
  const std::string id = "OFFICIANT LAV@A.1";
  std::string swap;  // the recorded swap the rows undo
  struct Row {
    std::string name;
    std::function<void()> before;  // unfrozen
    std::function<base::Json()> body;
    std::string target;
    std::function<void(const Answer&)> after;  // the console and the records
  };
  auto swapped = [&](const Answer&) {
    EXPECT_EQ(Patched(1), "A.2");
    EXPECT_EQ(Patched(2), "A.1");
    EXPECT_EQ(BandPort("OFFICIANT LAV"), "A.2");
    EXPECT_EQ(BandPort("Bass"), "A.1");
  };
  auto back = [&](const Answer& a) {
    EXPECT_EQ(a.json["warnings"], base::Json::array());
    EXPECT_EQ(Patched(1), "A.1");
    EXPECT_EQ(Patched(2), "A.2");
    EXPECT_EQ(BandPort("OFFICIANT LAV"), "A.1");
    EXPECT_EQ(BandPort("Bass"), "A.2");
    EXPECT_TRUE(Do("GET", "/api/event/check").json["swap"].is_null());
  };
  auto swapUnfrozen = [&] {
    SetGains();
    Answer a = Post("/api/event/check/swap", {{"id", id}, {"channel", 2}});
    ASSERT_EQ(a.code, 200) << a.body;
    swap = a.json["swap"]["id"];
    SetGains();  // the cache as the console holds it
  };
  const Row rows[] = {
      {.name = "the swap",
       .before = [] {},
       .body = [&] { return base::Json{{"id", id}, {"channel", 2}}; },
       .target = "/api/event/check/swap",
       .after =
           [&](const Answer& a) {
             ASSERT_TRUE(a.json["swap"].is_object()) << a.body;
             swap = a.json["swap"]["id"];
             swapped(a);
             base::Json view = Do("GET", "/api/event/check").json;
             ASSERT_TRUE(view["swap"].is_object()) << "its undo is offered: " << view.dump();
             EXPECT_EQ(view["swap"]["id"], swap);
           }},
      {.name = "its undo",
       .before = [&] { SetGains(); },
       .body = [&] { return base::Json{{"id", swap}}; },
       .target = "/api/event/check/swap/undo",
       .after = back},
      {.name = "its undo re-patched, the console moved since the swap",
       .before =
           [&] {
             swapUnfrozen();
             // A socket moved by hand: the journal's undo is refused, so the
             // undo patches the old sockets itself.
             ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/conn/in", int32_t{5}));
             SetGains();
           },
       .body = [&] { return base::Json{{"id", swap}}; },
       .target = "/api/event/check/swap/undo",
       .after =
           [&](const Answer& a) {
             EXPECT_EQ(a.json["entry"]["reason"], "Mic check: undo the swap");
             back(a);
           }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(row.before());
    const base::Json body = row.body();
    const size_t entries = journal_->Size();
    quiet_->armed = true;
    Answer a = Post(row.target, body);
    quiet_->Answer();
    ASSERT_EQ(a.code, 200) << a.body;
    ASSERT_TRUE(a.json["entry"].is_object()) << a.body;
    const int64_t entry = a.json["entry"]["id"];
    EXPECT_EQ(a.json["warning"],
              "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
              "connected, and what it holds (entry " +
                  std::to_string(entry) + " in the history)");
    EXPECT_EQ(journal_->Size(), entries + 1) << "one entry: the console written once";
    auto held = journal_->Get(entry);
    ASSERT_TRUE(held);
    ASSERT_FALSE(held->Changes.empty());
    EXPECT_TRUE(held->Changes[0].Unconfirmed);
    row.after(a);
  }
}

}  // namespace
}  // namespace tovanel::eventplan::web
