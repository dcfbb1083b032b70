// The room tuner's routes on the simulated console over loopback: the view
// with the inputs a mic could be on, the session's controls and their
// refusals, the rack lock that never stops the noise from being stopped,
// and saving the applied correction with the venue, also when the session
// ends while the save runs.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/router.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/testbands_test.h"
#include "internal/stage/tuner/tuner.h"
#include "internal/stage/tuner/web/web.h"
#include "internal/stage/web/ask_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::tuner::web {
namespace {

using admin::kit::Answer;
using admin::kit::Ask;

// The fixture's Post and Get hand a request straight to table_; the handlers work on stage_ and
// tuner_, and the tests then compare the answer, the log lines, the simulator's values and the
// current venue's tunings. Time is tclock_, pushed forward by a background thread, and the room is
// a formula in SetUp that noise_ switches between quiet and loud. A tuning test walks start, floor
// measurement, noise, position measurement, apply and save in that order, because later steps are
// refused until earlier ones are done. The last test needs no fixture, as it registers the routes
// without a stage.
constexpr std::string_view kBand = stage::testbands::kDuo;

class TunerRoutes : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    auto& sim = sim_->Sim();
    // Two spare channels at the top, main 1 on two speaker outputs.
    for (int ch = 1; ch <= 40; ++ch) {
      const std::string p = "/ch/" + std::to_string(ch);
      // Channels 1 to 37 get a name, a local input and main 1, so they count as in use. The ones
      // above lose their input here and their main, bus and matrix sends below, since one send
      // left on would still make a channel look used.
      if (ch <= 37) {
        ASSERT_FALSE(sim.Set(p + "/name", "Ch " + std::to_string(ch)));
      }
      ASSERT_FALSE(sim.Set(p + "/in/conn/grp", std::string(ch <= 37 ? "LCL" : "OFF")));
      ASSERT_FALSE(sim.Set(p + "/main/1/on", int32_t{ch <= 37 ? 1 : 0}));
      if (ch <= 37) continue;
      for (int m = 2; m <= 4; ++m) ASSERT_FALSE(sim.Set(p + "/main/" + std::to_string(m) + "/on", int32_t{0}));
      for (int b = 1; b <= 16; ++b) ASSERT_FALSE(sim.Set(p + "/send/" + std::to_string(b) + "/on", int32_t{0}));
      for (int m = 1; m <= 8; ++m) ASSERT_FALSE(sim.Set(p + "/send/MX" + std::to_string(m) + "/on", int32_t{0}));
    }
    for (int n : {1, 2}) {
      ASSERT_FALSE(sim.Set("/io/out/LCL/" + std::to_string(n) + "/grp", std::string("MAIN")));
      ASSERT_FALSE(sim.Set("/io/out/LCL/" + std::to_string(n) + "/in", int32_t{n}));
    }
    ASSERT_FALSE(sim.Set("/main/1/fdr", -30.0f));
    ASSERT_FALSE(sim.Set("/io/in/LCL/24/g", 12.0f));
    // The inputs the view lists.
    ASSERT_FALSE(sim.Set("/io/in/LCL/1/name", std::string("FOH ref")));
    ASSERT_FALSE(sim.Set("/io/in/LCL/2/vph", int32_t{1}));
    ASSERT_FALSE(sim.Set("/io/in/A/7/name", std::string("Room Mic")));
    ASSERT_FALSE(sim.Set("/io/in/A/8/name", std::string("")));
    ASSERT_FALSE(sim.Set("/io/in/B/2/name", std::string("Spare")));
    // One changed gain on matrix 3 gives the view test a main_eq with exactly one entry, while
    // main 1 stays flat and lists none.
    ASSERT_FALSE(sim.Set("/mtx/3/eq/2g", 4.0f));
    Fill();

    tuner_->clock = &tclock_;
    tuner_->roomFast = true;
    // A room with 6 dB of boom at 160 Hz while the noise plays.
    tuner_->roomLevel = [this](int) {
      double hz = 0;
      try {
        // The filter frequency is read back from the simulator, so the reading follows what the
        // tuner wrote to channel 40. Text that is no number throws, and hz then stays 0, which
        // lands outside the boom.
        hz = std::stod(SimText("/ch/40/dynsc/f"));
      } catch (...) {
      }
      // With noise on, 160 Hz reads -14 and a band such as 1000 Hz reads -20, which makes the 6
      // dB. With noise off everything reads -60, the room's floor. The switch is noise_, not the
      // console's state, so a test has to set it itself before measuring a position.
      const double key = noise_ ? (hz > 150 && hz < 170 ? -14.0 : -20.0) : -60.0;
      return tuner::RoomReading{.In = -24, .Key = key, .Ok = true};
    };
    // Nobody steps the fake clock by hand: this thread advances it by 1 ms whenever the wait
    // reports true, so sweeps that sleep on tclock_ finish quickly in real time. The bounded wait
    // lets the loop come back to see a stop request.
    advancing_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        if (tclock_.BlockUntilDeadlineWithin(std::chrono::milliseconds(1), std::chrono::milliseconds(20))) {
          tclock_.Advance(std::chrono::milliseconds(1));
        }
      }
    });

    ASSERT_FALSE(base::WriteFileAtomic(dir_.Path("band.yaml"), kBand, 0640));
    stage_->Assistant = std::make_shared<assistant::Service>(svc_);
    stage_->SetBandFile(dir_.Path("band.yaml"));
    stage_->Venues = std::make_shared<floor::Venues>();
    stage_->Venues->File = dir_.Path("venues.json");
    // Reads the flag at call time, so a test can lock and unlock the rack between two requests.
    stage_->RackLocked = [this] { return locked_.load(); };
    log_ = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
      return base::Error();
    });
    Register({.Stage = stage_,
              .Tuner = tuner_,
              .Log = log_,
              .BeforeSaveReads = [this] {
                if (before_save_reads_) before_save_reads_();
              }})(table_);
    // The venue list the page picks a venue in, as the engine serves it.
    floor::web::Register({.Stage = stage_, .Log = log_})(table_);
  }
  void TearDown() override {
    // The tuner closes while the clock thread still runs; with the order reversed, anything in
    // Close that waits on the fake clock would have nobody to move it on.
    tuner_->Close(nullptr);
    advancing_.request_stop();
  }

  Answer Post(std::string_view target, std::string body = "{}") { return Ask(table_, "POST", target, body); }
  Answer Get(std::string_view target) { return Ask(table_, "GET", target); }
  // Counts the lines that contain the text anywhere, so the fields logged after a message don't
  // matter. The lock is the one the log sink takes.
  size_t Logged(std::string_view msg) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(msg) != std::string::npos;
    return n;
  }
  // No current venue counts as 0, the same as a venue without tunings, so a test that wants to
  // prove nothing was stored creates a venue first.
  size_t Tunings() {
    auto v = stage_->Venues->Current();
    return v ? v->Tunings.size() : 0;
  }
  // The route answers before the sweep is over, so JoinSweep waits for it; the next request would
  // otherwise race the measurement. A failed ASSERT leaves just this helper, and the calling test
  // goes on.
  void Measure(std::string_view kind) {
    auto a = Post("/api/room/measure", base::Json{{"kind", kind}}.dump());
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json, (base::Json{{"ok", true}}));
    tuner_->JoinSweep();
  }

  testkit::TempDir dir_;
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  std::shared_ptr<tuner::RoomTuner> tuner_ = std::make_shared<tuner::RoomTuner>();
  base::FakeClock tclock_;
  std::atomic<bool> noise_{false}, locked_{false};
  // Declared after tclock_ and noise_, so it is destroyed before them: the jthread's destructor
  // joins the loop while the clock it uses still exists.
  std::jthread advancing_;
  std::shared_ptr<base::Logger> log_;
  httpd::Router table_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  // What the route calls once a save has planned its correction.
  std::function<void()> before_save_reads_;
};

TEST_F(TunerRoutes, TheViewListsTheLocalInputsThenTheNamedAES50Ones) {
  auto a = Get("/api/room?eq_on=/mtx/3");
  ASSERT_EQ(a.code, 200) << a.body;
  const base::Json& j = a.json;
  EXPECT_TRUE(j["session"].is_null());
  EXPECT_EQ(j["in_ears"],
            "the band is on in-ears, so the speakers are only a check: tuning them changes nothing the band hears, "
            "and an EQ on the main would change the in-ears and the recording");
  EXPECT_FALSE(j.contains("level"));
  EXPECT_FALSE(j.contains("gain_advice"));
  EXPECT_EQ(j["bands"].size(), 24u);
  EXPECT_EQ(j["bands"].front(), 63);
  EXPECT_EQ(j["main_eq"].size(), 1u) << "matrix 3's EQ";
  EXPECT_EQ(j["venues"], base::Json::array());
  EXPECT_EQ(j["current"], "");
  const base::Json& in = j["inputs"];
  // 24 local sockets plus A.7 and B.2. A.8 was given an empty name in SetUp, so it is left out,
  // while local sockets are listed with or without a name.
  ASSERT_EQ(in.size(), 26u) << in.dump();
  for (int n = 1; n <= 24; ++n) EXPECT_EQ(in[n - 1]["port"], "LCL." + std::to_string(n));
  EXPECT_EQ(in[0]["name"], "FOH ref");
  EXPECT_TRUE(in[0].contains("used_by")) << "the band's vocal is on LCL.1";
  EXPECT_FALSE(in[0].contains("suggest"));
  EXPECT_EQ(in[1]["phantom"], true);
  EXPECT_FALSE(in[2].contains("phantom"));
  EXPECT_EQ(in[24], (base::Json{{"port", "A.7"}, {"name", "Room Mic"}, {"suggest", true}}));
  EXPECT_EQ(in[25], (base::Json{{"port", "B.2"}, {"name", "Spare"}}));

  EXPECT_EQ(Get("/api/room").json["main_eq"], base::Json::array()) << "main 1 without a query";

  // The body isn't JSON, yet the beat answers 200, so the handler must not parse it.
  auto beat = Post("/api/room/beat", "not read");
  ASSERT_EQ(beat.code, 200);
  EXPECT_EQ(beat.json, (base::Json{{"session", nullptr}}));
}

TEST_F(TunerRoutes, RefusalsWithoutASessionAndWhileLocked) {
  struct Case {
    std::string target, body;
    bool locked;
    int code;
    // Left empty where only the status matters; the loop then skips the comparison of the text.
    std::string error;
  };
  const std::string none = "no tuning session";
  const Case cases[] = {
      {"/api/room/stop", "", false, 422, none},
      {"/api/room/noise", R"({"on":false})", false, 422, none},
      {"/api/room/noise", R"({"on":true,"db":-10})", false, 422, none},
      {"/api/room/main", R"({"what":"unmute"})", false, 422, none},
      {"/api/room/gain", R"({"db":6})", false, 422, none},
      {"/api/room/ab", R"({"bypass":true})", false, 422, none},
      {"/api/room/measure", R"({"kind":"floor"})", false, 422, none},
      {"/api/room/apply", "{}", false, 422, none},
      {"/api/room/save", "{}", false, 422, none},
      {"/api/room/start", "nope", false, 400, ""},
      {"/api/room/noise", "", false, 400, ""},
      // The lock refuses what starts or plays something, never stopping it.
      {"/api/room/start", R"({"mic":"LCL.24"})", true, 409, ""},
      {"/api/room/noise", R"({"on":true})", true, 409, ""},
      {"/api/room/main", R"({"what":"level"})", true, 409, ""},
      {"/api/room/apply", "{}", true, 409, ""},
      {"/api/room/noise", R"({"on":false})", true, 422, none},
      {"/api/room/stop", "", true, 422, none},
  };
  for (const Case& c : cases) {
    locked_ = c.locked;
    auto a = Post(c.target, c.body);
    EXPECT_EQ(a.code, c.code) << c.target << " " << c.body << ": " << a.body;
    if (!c.error.empty()) {
      EXPECT_EQ(a.json["error"], c.error) << c.target;
    }
    if (c.code == 409) {
      EXPECT_EQ(a.json["show_mode"], true) << c.target;
    }
  }
  locked_ = false;
  auto corr = Get("/api/room/correction");
  EXPECT_EQ(corr.code, 422);
  EXPECT_EQ(corr.json["error"], none);

  // Finish without a session still answers and logs.
  auto fin = Post("/api/room/finish", "not read");
  ASSERT_EQ(fin.code, 200) << fin.body;
  EXPECT_EQ(fin.json, (base::Json{{"ok", true}, {"session", nullptr}}));
  EXPECT_EQ(Logged("admin: room tuning finished"), 1u);
}

TEST_F(TunerRoutes, TuneApplyAndSaveWithTheVenue) {
  auto start = Post("/api/room/start", R"({"mic":"LCL.24","mic_type":"measurement"})");
  ASSERT_EQ(start.code, 200) << start.body;
  EXPECT_EQ(start.json["ok"], true);
  // The analyser is channel 40, the same channel whose filter the simulated room reads. If the
  // tuner picked another one, the boom would never show up in a measurement.
  const base::Json session = start.json["session"];
  EXPECT_EQ(session["eq_on"], "/main/1");
  EXPECT_EQ(session["analyser"], 40);
  EXPECT_EQ(Logged("admin: room tuning started"), 1u);
  EXPECT_EQ(Post("/api/room/start", R"({"mic":"LCL.24"})").json["error"],
            "a tuning session is already running: finish it first");

  // With a session its strip is described, whatever the query says.
  auto view = Get("/api/room?eq_on=/mtx/3");
  EXPECT_EQ(view.json["main_eq"], base::Json::array()) << "main 1's EQ, not matrix 3's";
  EXPECT_EQ(view.json["session"]["id"], session["id"]);
  // -24 is the In value of the simulated reading, which doesn't depend on the noise.
  EXPECT_EQ(view.json["level"], -24);
  auto beat = Post("/api/room/beat");
  EXPECT_EQ(beat.json["level"], -24);
  EXPECT_FALSE(beat.json.contains("ok"));

  Measure("floor");
  EXPECT_EQ(Post("/api/room/measure", R"({"kind":"position"})").json["error"], "play the noise first");
  // Two switches are needed: noise_ makes the simulated room loud, and the request below makes the
  // tuner count the noise as playing. The refusal just above came from the tuner's side alone.
  noise_ = true;
  auto noise = Post("/api/room/noise", R"({"on":true,"db":-10})");
  ASSERT_EQ(noise.code, 200) << noise.body;
  EXPECT_EQ(noise.json["session"]["noise_on"], true);
  EXPECT_EQ(noise.json["session"]["noise_db"], -10);
  noise = Post("/api/room/noise", R"({"on":true})");
  EXPECT_EQ(noise.json["session"]["noise_db"], -10) << "no db leaves the level";
  Measure("position");

  auto corr = Get("/api/room/correction?target=");
  ASSERT_EQ(corr.code, 200) << corr.body;
  EXPECT_EQ(corr.json["correction"]["target"], "natural");
  EXPECT_TRUE(corr.json["main_eq"].is_array());
  EXPECT_EQ(Post("/api/room/ab", R"({"bypass":true})").json["error"], "apply the correction first, then compare");

  // A save before the apply stores nothing.
  ASSERT_EQ(Post("/api/venues", R"({"name":"The Blue Room"})").code, 200);
  auto early = Post("/api/room/save", "{}");
  EXPECT_EQ(early.code, 422);
  EXPECT_EQ(early.json["error"], "apply the correction first, so what's saved is what's on the console");
  EXPECT_EQ(Tunings(), 0u);

  auto applied = Post("/api/room/apply", R"({"target":""})");
  ASSERT_EQ(applied.code, 200) << applied.body;
  EXPECT_EQ(applied.json["correction"]["target"], "natural");
  EXPECT_TRUE(applied.json["entry"]["id"].is_number());
  EXPECT_EQ(Logged("admin: room correction applied"), 1u);
  // The same request was refused before the apply. The bypass is taken off again afterwards, so
  // the save runs with the correction in effect.
  auto ab = Post("/api/room/ab", R"({"bypass":true})");
  ASSERT_EQ(ab.code, 200) << ab.body;
  EXPECT_EQ(ab.json["session"]["bypassed"], true);
  ASSERT_EQ(Post("/api/room/ab", R"({"bypass":false})").code, 200);

  auto saved = Post("/api/room/save", "{}");
  ASSERT_EQ(saved.code, 200) << saved.body;
  const base::Json& tuning = saved.json["venue"]["tunings"].back();
  EXPECT_EQ(tuning["at"], session["started"]) << "the session's start, not the save's time";
  EXPECT_EQ(tuning["strip"], "/main/1");
  EXPECT_EQ(tuning["eq"], applied.json["correction"]["eq"]);
  EXPECT_EQ(tuning["target"], "natural");
  EXPECT_EQ(tuning["purpose"], "audience");
  EXPECT_EQ(Tunings(), 1u);

  auto fin = Post("/api/room/finish");
  ASSERT_EQ(fin.code, 200);
  // Finish still hands back the session it ended, while the view right after it has none.
  EXPECT_TRUE(fin.json["session"].is_object());
  EXPECT_TRUE(Get("/api/room").json["session"].is_null());
}

// The session may end between planning the correction and reading the
// session again (the watchdog, another page's finish): nothing is stored.
TEST_F(TunerRoutes, ASaveAfterTheSessionEndedStoresNothing) {
  ASSERT_EQ(Post("/api/venues", R"({"name":"Hall"})").code, 200);
  ASSERT_EQ(Post("/api/room/start", R"({"mic":"LCL.24"})").code, 200);
  Measure("floor");
  noise_ = true;
  ASSERT_EQ(Post("/api/room/noise", R"({"on":true})").code, 200);
  Measure("position");
  ASSERT_EQ(Post("/api/room/apply", "{}").code, 200);
  // Set after the apply, so the save gets as far as planning its correction; the hook then ends
  // the session inside that same request, without threads or timing.
  before_save_reads_ = [this] { tuner_->RoomFinish(assistant::Context()); };
  auto a = Post("/api/room/save", R"({"target":"natural"})");
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "the tuning session has ended: nothing was saved");
  EXPECT_EQ(Tunings(), 0u);
  EXPECT_FALSE(tuner_->RoomState(false));
}

// The console frozen between the writes and their read-back: the two
// channels freed and the correction applied, each answered 200 as a made
// change with the body a confirmed one has and the warning naming its
// entry; the simulator holds the writes, the journal the entry, and the
// tuner goes on from them (the channels spare, the correction on).
TEST_F(TunerRoutes, ChangesTheConsoleDidntConfirmAreMade) {
  // SetUp left both channels off main 1, so there would be nothing to free. Putting them back
  // gives the plan its two channels, which it lists from the highest down.
  for (int ch : {39, 40}) ASSERT_FALSE(sim_->Sim().Set("/ch/" + std::to_string(ch) + "/main/1/on", int32_t{1}));
  Fill();
  // The wrapper stands in front of the real console and passes through until armed. Each case arms
  // it right before the one request under test, so the steps leading there are confirmed as usual.
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(stage_->Assistant->Console);
  stage_->Assistant->Console = quiet;
  struct Case {
    std::string name;
    std::function<Answer()> apply;  // arms the freeze after what comes first
    std::vector<std::string> keys;  // of the answer
    std::function<void()> after;
  };
  // The cases share one fixture and run in this order: the first takes 39 and 40 off main 1 again
  // before the second starts a session that needs spare channels.
  const std::vector<Case> cases = {
      {"two channels freed",
       [&] {
         const tuner::FreeChannelsPlan plan = tuner::PlanFreeChannels(*stage_);
         EXPECT_EQ(plan.Channels, (std::vector<int>{40, 39}));
         quiet->armed = true;
         return Post("/api/room/free", base::Json{{"token", plan.Token}}.dump());
       },
       {"ok", "plan", "entry", "warning"},
       [&] {
         EXPECT_EQ(SimText("/ch/40/main/1/on"), "0");
         EXPECT_TRUE(tuner::PlanFreeChannels(*stage_).Ready) << "planned no more";
       }},
      {"the correction",
       [&] {
         EXPECT_EQ(Post("/api/room/start", R"({"mic":"LCL.24"})").code, 200);
         Measure("floor");
         noise_ = true;
         EXPECT_EQ(Post("/api/room/noise", R"({"on":true})").code, 200);
         Measure("position");
         quiet->armed = true;
         return Post("/api/room/apply", R"({"target":"flat"})");
       },
       {"ok", "correction", "entry", "warning"},
       [&] {
         // The first EQ band sits on the boom of the simulated room, so the write arrived although
         // it wasn't confirmed. The second apply is then refused because the tuner already counts
         // the correction as on.
         EXPECT_NEAR(std::stod(SimText("/main/1/eq/1f")), 160, 0.1);
         auto again = Post("/api/room/apply", R"({"target":"flat"})");
         EXPECT_EQ(again.code, 422);
         EXPECT_EQ(again.json["error"], "the correction is on already: measure to check it, or undo it first");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = journal_->Size();
    Answer done = c.apply();
    std::optional<int64_t> id;
    // The id is read on a 200 alone: a refusal carries no entry, and get on the missing number
    // would throw instead of failing the test with a message.
    if (done.code == 200) id = done.json["entry"]["id"].get<int64_t>();
    const std::string warning = id ? done.json.value("warning", std::string()) : std::string();
    const bool made = assistant::MadeWhileQuiet(*quiet, *journal_, before, id, warning, done.body);
    Fill();
    if (!made) continue;
    std::vector<std::string> keys;
    for (const auto& [key, value] : done.json.items()) keys.push_back(key);
    // Compares vectors, so the order of the keys counts as well as which ones are there.
    EXPECT_EQ(keys, c.keys);
    c.after();
  }
}

TEST_F(TunerRoutes, SaveNeedsTheVenueLibrary) {
  // No session is running either, yet the answer names the venue database, so that check comes
  // first. The view drops the venues key altogether, unlike the empty list it gives when the
  // library is there but empty.
  stage_->Venues.reset();
  auto a = Post("/api/room/save", "{}");
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "the venue database needs the assistant (assistant.journal)");
  EXPECT_FALSE(Get("/api/room").json.contains("venues"));
}

TEST(RoomRoutesWithoutStage, EachNeedsTheStage) {
  // An empty Context has no Stage. A route added to the group needs its own line here, as the list
  // isn't taken from the router.
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/room"},
                                                     {"POST", "/api/room/start"},
                                                     {"POST", "/api/room/beat"},
                                                     {"POST", "/api/room/noise"},
                                                     {"POST", "/api/room/stop"},
                                                     {"POST", "/api/room/main"},
                                                     {"POST", "/api/room/gain"},
                                                     {"POST", "/api/room/ab"},
                                                     {"POST", "/api/room/measure"},
                                                     {"GET", "/api/room/correction"},
                                                     {"POST", "/api/room/apply"},
                                                     {"POST", "/api/room/save"},
                                                     {"POST", "/api/room/finish"}});
}

}  // namespace
}  // namespace tovanel::stage::tuner::web
