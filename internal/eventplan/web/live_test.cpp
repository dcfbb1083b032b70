// The live run of show on the simulated console over loopback: what is due
// as a table, the live view with and without an event today, one GO per
// segment checked on the console, in the journal and in events.json (a
// preview, two devices, a stale revision, a segment gone), a GO whose
// console change fails taking its mark back, and the music lowered with
// an input that is off.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/eventplan/live.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/service_test.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/web/web.h"
#include "internal/feedback/feedback.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/locks/locks.h"
#include "internal/stage/roster/mics.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::state {
// What the refresher tells the cache of a whole read, for a cache that
// holds the console without reading it.
struct CacheInternals {
  static void ReadWhole(Cache& c) {
    c.readStarted();
    c.readDone(1, 1, true);
    c.updateStats([](Stats& s) { s.LastRead = base::Time::Date(2026, 6, 20, 17, 0, 0, 0, base::Zone::UTC()); });
  }
};
}  // namespace tovanel::state

namespace tovanel::eventplan::web {
namespace {

using admin::kit::Answer;
using admin::kit::Ask;

constexpr std::string_view kTalk = R"(band: Gala
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Host
    sources:
      - {name: HOST LECTERN, kind: vocal-mic, channel: 1}
playback:
  sources:
    - {name: Walk-in, kind: playback, channel: 5}
    - {name: Video, kind: playback, channel: 6}
)";

// A conference: the host's lectern, the keynote's headset, the walk-in
// music and a video.
constexpr std::string_view kConference = R"(band: Conference
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Host
    sources:
      - {name: HOST LECTERN, kind: vocal-mic, channel: 1}
  - name: Keynote
    sources:
      - {name: KEYNOTE HEADSET, kind: vocal-mic, channel: 2}
playback:
  sources:
    - {name: Walk-in, kind: playback, channel: 5}
    - {name: Video, kind: playback, channel: 6}
)";

constexpr std::string_view kMusicOnly = R"(band: Party
stage: {width_m: 6, depth_m: 4}
playback:
  sources:
    - {name: Walk-in, kind: playback, channel: 5}
    - {name: Video, kind: playback, channel: 6}
)";

eventplan::Segment Seg(std::string time, std::string name, std::vector<eventplan::Action> actions = {}) {
  return {.Time = std::move(time), .Name = std::move(name), .Kind = "other", .Actions = std::move(actions)};
}

class LiveRoutes : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/name", std::string("Lectern")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/set/trim", 3.0f));
    for (int ch : {1, 5, 6}) {
      const std::string at = "/ch/" + std::to_string(ch);
      ASSERT_FALSE(sim_->Sim().Set(at + "/fdr", 0.0f));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/on", int32_t{1}));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/lvl", 0.0f));
      for (int main = 2; main <= 4; ++main) {
        ASSERT_FALSE(sim_->Sim().Set(at + "/main/" + std::to_string(main) + "/on", int32_t{0}));
      }
    }
    ASSERT_FALSE(sim_->Sim().Set("/ch/5/name", std::string("Walk-in")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/6/name", std::string("Video")));
    ASSERT_FALSE(sim_->Sim().Set("/main/1/fdr", 0.0f));
    Fill();
    ASSERT_FALSE(base::EnsureDir(dir_.Path("data"), 0750));
    events_->File = dir_.Path("data/events.json");
    events_->clock = &wall_;
    stage_->Assistant = std::make_shared<assistant::Service>(svc_);
    UseBand(kTalk);
    Build();
  }
  void UseBand(std::string_view text) {
    ASSERT_FALSE(base::WriteFileAtomic(dir_.Path("band.yaml"), text, 0640));
    stage_->SetBandFile(dir_.Path("band.yaml"));
  }
  // The conference, its headset on ch 2 up in main 1 alone.
  void UseConference() {
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/name", std::string("Headset")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/fdr", 0.0f));
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/main/1/on", int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/main/1/lvl", 0.0f));
    for (int main = 2; main <= 4; ++main) {
      ASSERT_FALSE(sim_->Sim().Set("/ch/2/main/" + std::to_string(main) + "/on", int32_t{0}));
    }
    UseBand(kConference);
  }
  void Build() {
    table_ = std::make_unique<httpd::Router>();
    Register(std::make_shared<const eventplan::Service>(eventplan::Service::Parts{
        .Stage = stage_, .Events = events_, .FinishPlaying = [this] { ++finished_; }}))(*table_);
  }
  Answer Post(std::string_view target, const base::Json& body) { return Ask(*table_, "POST", target, body.dump()); }
  Answer Get(std::string_view target) { return Ask(*table_, "GET", target); }

  // Tonight's gala: the welcome at 18:00 opens the host's lectern and
  // lowers the music, the dinner at 19:00 does nothing on the console.
  eventplan::Event Tonight() {
    eventplan::Event e{.Date = "2026-06-20", .Title = "Gala"};
    e.Segments = {Seg("18:00", "Welcome", {{.Kind = "mics-open", .Target = "Host"}, {.Kind = "music-down"}}),
                  Seg("19:00", "Dinner")};
    auto [saved, err] = events_->Save(e);
    EXPECT_FALSE(err) << err.Message();
    return saved;
  }
  base::Json Stored() { return base::Json::parse(*base::ReadFile(events_->File)); }

  testkit::TempDir dir_{"eventlive"};
  base::FakeClock wall_{base::Time::Date(2026, 6, 20, 18, 10, 0, 0, base::Zone::Local())};
  std::shared_ptr<eventplan::Store> events_ = std::make_shared<eventplan::Store>();
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  std::unique_ptr<httpd::Router> table_;
  int finished_ = 0;
};

TEST_F(LiveRoutes, TheViewWithoutAnEventTodayHasEveryKeyButDone) {
  Answer a = Get("/api/event/live");
  ASSERT_EQ(a.code, 200) << a.body;
  for (const char* key : {"event", "due", "next", "current"}) EXPECT_TRUE(a.json[key].is_null()) << key;
  EXPECT_FALSE(a.json.contains("done"));
  EXPECT_EQ(a.json["time"], "18:10");
  EXPECT_EQ(a.json["setup"], "Gala");
  EXPECT_EQ(a.json["trim_max"], 6);
  EXPECT_EQ(a.json["automix_max"], 16);
  EXPECT_EQ(a.json["mics"], 1);
  EXPECT_EQ(a.json["muted_all"], false);
  EXPECT_EQ(a.json["meters"], false);
  ASSERT_EQ(a.json["speech"].size(), 1u);
  const base::Json& mic = a.json["speech"][0];
  EXPECT_EQ(mic["path"], "/ch/1");
  EXPECT_EQ(mic["open"], false);
  EXPECT_EQ(mic["trim_db"], 0) << "never nudged: counted from where it stands";
  EXPECT_FALSE(mic.contains("guard"));
  ASSERT_EQ(a.json["music"].size(), 2u);
  EXPECT_EQ(a.json["music"][0]["open"], true);
}

// The view marks the music a console lock keeps where it is, and only
// that, so the Live page offers no Lower the music that would change
// nothing: with every music line locked, lowering it plans no change.
TEST_F(LiveRoutes, TheViewMarksTheMusicALockKeeps) {
  struct Case {
    std::string name;
    std::vector<std::string> locked;
    std::vector<bool> marked;  // Walk-in, Video
  };
  const Case cases[] = {
      {"no lock", {}, {false, false}},
      {"the walk-in locked", {"/ch/5"}, {true, false}},
      {"the lectern locked", {"/ch/1"}, {false, false}},
      {"every music line locked", {"/ch/5", "/ch/6"}, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto locks = std::make_shared<locks::Store>();
    for (const std::string& target : c.locked) ASSERT_FALSE(locks->Add({.Target = target, .Reason = "house"}).second);
    stage_->Assistant->Locks = assistant::LocksOf(locks);
    Answer a = Get("/api/event/live");
    ASSERT_EQ(a.code, 200) << a.body;
    ASSERT_EQ(a.json["music"].size(), c.marked.size());
    for (size_t i = 0; i < c.marked.size(); ++i) {
      EXPECT_EQ(a.json["music"][i].value("locked", false), c.marked[i]) << a.json["music"][i]["label"];
    }
    Answer down = Post("/api/event/music", {{"down", true}, {"preview", true}});
    ASSERT_EQ(down.code, 200) << down.body;
    const bool every = std::find(c.marked.begin(), c.marked.end(), false) == c.marked.end();
    EXPECT_EQ(down.json["plan"]["changes"].empty(), every) << down.body;
  }
}

TEST_F(LiveRoutes, WithoutAStageTheLivePageSaysWhatItNeeds) {
  stage_.reset();
  Build();
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/event/live"}, {"POST", "/api/event/go"}}) {
    Answer a = Ask(*table_, method, target, "{}");
    EXPECT_EQ(a.code, 404) << target;
    EXPECT_EQ(a.json["error"], "the Live page needs the state cache and the assistant (both on by default)");
  }
}

TEST_F(LiveRoutes, OneGoPerSegmentOpensTheLecternAndLowersTheMusic) {
  const eventplan::Event e = Tonight();
  Answer view = Get("/api/event/live");
  ASSERT_EQ(view.code, 200) << view.body;
  ASSERT_TRUE(view.json["due"].is_object()) << view.body;
  EXPECT_EQ(view.json["due"]["segment"]["name"], "Welcome");
  EXPECT_EQ(view.json["due"]["rev"], e.Rev);
  EXPECT_TRUE(view.json["due"]["question"].get<std::string>().starts_with("It looks like it's time for the welcome: "))
      << view.json["due"]["question"];
  EXPECT_EQ(view.json["done"], base::Json::array());
  EXPECT_EQ(view.json["next"]["name"], "Dinner");
  EXPECT_EQ(view.json["current"]["name"], "Welcome");

  const base::Json go{{"event_id", e.ID}, {"segment_id", "s1"}, {"rev", e.Rev}};
  base::Json preview = go;
  preview["preview"] = true;
  Answer seen = Post("/api/event/go", preview);
  ASSERT_EQ(seen.code, 200) << seen.body;
  EXPECT_EQ(seen.json.size(), 1u) << "the plan alone";
  EXPECT_FALSE(seen.json["plan"]["changes"].empty());
  EXPECT_EQ(SimText("/ch/1/mute"), "1") << "still muted: a preview changes nothing";
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_FALSE(Stored()["done"].contains(e.ID));

  Answer done = Post("/api/event/go", go);
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_EQ(done.json["entry"]["reason"], "Run of show: Welcome");
  EXPECT_EQ(journal_->Size(), 1u) << "one entry";
  EXPECT_EQ(finished_, 1) << "a playing macro is finished first";
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_LT(std::stod(SimText("/ch/5/main/1/lvl")), -1) << "the music went down";
  const base::Json stored = Stored();
  EXPECT_EQ(stored["done"][e.ID], base::Json::parse(R"(["s1"])"));
  EXPECT_FALSE(stored["live"]["ducked"].empty()) << "what the music was, to bring it back";
  EXPECT_EQ(done.json["live"], stored["live"]);

  Answer again = Post("/api/event/go", go);
  EXPECT_EQ(again.code, 409);
  EXPECT_EQ(again.json["error"], "Welcome was done already");
  EXPECT_EQ(journal_->Size(), 1u);

  base::Json stale = go;
  stale["rev"] = e.Rev + 1;
  Answer changed = Post("/api/event/go", stale);
  EXPECT_EQ(changed.code, 409);
  EXPECT_EQ(changed.json["error"], "the run of show changed on another device: here it is as it is now");
  EXPECT_EQ(changed.json["current"]["rev"], e.Rev);

  base::Json gone = go;
  gone["segment_id"] = "s9";
  Answer missing = Post("/api/event/go", gone);
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.json["error"], "that segment isn't in the run of show any more");

  Answer nobody = Post("/api/event/go", {{"event_id", "2026-01-01"}, {"segment_id", "s1"}, {"rev", 1}});
  EXPECT_EQ(nobody.code, 404) << nobody.body;

  // Dinner changes nothing on the console: no entry, but done.
  wall_.Advance(std::chrono::hours(1));
  Answer dinner = Post("/api/event/go", {{"event_id", e.ID}, {"segment_id", "s2"}, {"rev", e.Rev}});
  ASSERT_EQ(dinner.code, 200) << dinner.body;
  EXPECT_TRUE(dinner.json["entry"].is_null());
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_EQ(Stored()["done"][e.ID], base::Json::parse(R"(["s1","s2"])"));

  Answer log = Get("/api/event/log?event=" + e.ID);
  ASSERT_EQ(log.code, 200) << log.body;
  EXPECT_EQ(log.json["date"], "2026-06-20");
  EXPECT_EQ(log.json["report"]["rows"].size(), 2u);
}

// A done run of show walked again starts over, as a rehearsal before the
// event needs: the reset forgets every segment done and the cue report,
// and the welcome's GO opens the lectern closed at the desk since.
TEST_F(LiveRoutes, ARunWalkedAgainForgetsEverySegmentDone) {
  const eventplan::Event e = Tonight();
  const base::Json welcome{{"event_id", e.ID}, {"segment_id", "s1"}, {"rev", e.Rev}};
  ASSERT_EQ(Post("/api/event/go", welcome).code, 200);
  wall_.Advance(std::chrono::hours(1));
  ASSERT_EQ(Post("/api/event/go", {{"event_id", e.ID}, {"segment_id", "s2"}, {"rev", e.Rev}}).code, 200);
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", int32_t{1}));  // closed at the desk since
  Fill();

  ASSERT_EQ(Post("/api/event/reset", {{"id", e.ID}}).code, 200);
  EXPECT_FALSE(Stored()["done"].contains(e.ID));
  EXPECT_FALSE(Stored().contains("logs"));

  Answer again = Post("/api/event/go", welcome);
  ASSERT_EQ(again.code, 200) << again.body;
  EXPECT_EQ(SimText("/ch/1/mute"), "0") << "the welcome opened the lectern again";
  const base::Json stored = Stored();
  EXPECT_EQ(stored["done"][e.ID], base::Json::parse(R"(["s1"])"));
  ASSERT_EQ(stored["logs"][e.ID].size(), 1u);
  EXPECT_EQ(stored["logs"][e.ID][0]["name"], "Welcome");
}

// The keynote closes the host's lectern and opens the keynote's headset
// with the music down since the welcome: the music stays down, so the GO
// sends the two mutes alone and says only them, and the duck stays
// remembered for the break to bring back.
TEST_F(LiveRoutes, AKeynoteAfterTheWelcomeSendsOnlyItsMics) {
  UseConference();
  ASSERT_FALSE(sim_->Sim().Set("/ch/2/mute", int32_t{1}));
  Fill();
  eventplan::Event e{.Date = "2026-06-20", .Title = "Conference"};
  e.Segments = {Seg("18:00", "Welcome", {{.Kind = "mics-open", .Target = "Host"}, {.Kind = "music-down"}}),
                Seg("18:05", "Keynote", {{.Kind = "mics-close", .Target = "Host"}, {.Kind = "mics-open", .Target = "Keynote"}})};
  auto [saved, err] = events_->Save(e);
  ASSERT_FALSE(err) << err.Message();
  Answer welcome = Post("/api/event/go", {{"event_id", saved.ID}, {"segment_id", "s1"}, {"rev", saved.Rev}});
  ASSERT_EQ(welcome.code, 200) << welcome.body;
  const base::Json ducked = Stored()["live"]["ducked"];
  ASSERT_FALSE(ducked.empty()) << "the welcome lowered the music";
  const std::string walk_in = SimText("/ch/5/main/1/lvl"), video = SimText("/ch/6/main/1/lvl");

  Answer view = Get("/api/event/live");
  ASSERT_EQ(view.json["due"]["segment"]["name"], "Keynote") << view.body;
  EXPECT_EQ(view.json["due"]["question"],
            "It looks like it's time for the keynote: close the host's lectern mic and open the keynote's headset?");
  EXPECT_EQ(view.json["due"]["plan"]["lines"], base::Json::parse(R"(["Close: Host's lectern mic","Open: Keynote's headset"])"));

  Answer keynote = Post("/api/event/go", {{"event_id", saved.ID}, {"segment_id", "s2"}, {"rev", saved.Rev}});
  ASSERT_EQ(keynote.code, 200) << keynote.body;
  EXPECT_EQ(keynote.json["entry"]["changes"].size(), 2u) << keynote.body;
  EXPECT_EQ(keynote.json["plan"]["words"],
            base::Json::parse(R"(["close the host's lectern mic","open the keynote's headset"])"));
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  EXPECT_EQ(SimText("/ch/2/mute"), "0");
  EXPECT_EQ(SimText("/ch/5/main/1/lvl"), walk_in) << "the music stays down";
  EXPECT_EQ(SimText("/ch/6/main/1/lvl"), video);
  EXPECT_EQ(Stored()["live"]["ducked"], ducked) << "brought back to where it was before the welcome";
}

// A GO from a button (the face itself, no page) with no press before it,
// while the console back from being away is read again, is refused in the
// words of the read again: nothing planned on what the copy held before a
// restart, the lectern still closed, a playing macro left playing, nothing
// journalled or marked done.
// Once the copy is read again the same GO opens it.
TEST_F(LiveRoutes, AFirstGoWaitsForTheReadAgainAfterTheConsolesReturn) {
  const eventplan::Event e = Tonight();
  state::CacheInternals::ReadWhole(*cache_);
  cache_->Unconfirm();  // the console's return told
  const eventplan::Service events(
      eventplan::Service::Parts{.Stage = stage_, .Events = events_, .FinishPlaying = [this] { ++finished_; }});
  const eventplan::GoRequest go{.EventID = e.ID, .SegmentID = "s1", .Rev = e.Rev};
  auto held = events.Go(assistant::Context(), go);
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().Message().starts_with("The console came back and is being read again ("))
      << held.error().Message();
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  EXPECT_EQ(finished_, 0) << "a playing macro is left playing";
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_FALSE(Stored()["done"].contains(e.ID));

  state::CacheInternals::ReadWhole(*cache_);
  auto went = events.Go(assistant::Context(), go);
  ASSERT_TRUE(went) << went.error().Message();
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
}

TEST_F(LiveRoutes, AGoWhoseChangeFailsIsNotDoneAndAsksAgain) {
  const eventplan::Event e = Tonight();
  // The lectern's mute, the GO's first write, fails: nothing is written.
  assistant::Service refusing = svc_;
  refusing.Console = std::make_shared<assistant::RefusesWriteOf>(svc_.Console, "/ch/1/mute");
  stage_->Assistant = std::make_shared<assistant::Service>(refusing);

  Answer a = Post("/api/event/go", {{"event_id", e.ID}, {"segment_id", "s1"}, {"rev", e.Rev}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_TRUE(a.json["plan"].is_object());
  EXPECT_EQ(journal_->Size(), 0u);
  const base::Json stored = Stored();
  EXPECT_FALSE(stored["done"].contains(e.ID)) << stored.dump();
  EXPECT_FALSE(stored.contains("logs")) << "no cue line for a GO that didn't happen";
  EXPECT_TRUE(stored["live"].empty()) << "the live state untouched";

  Answer view = Get("/api/event/live");
  ASSERT_TRUE(view.json["due"].is_object()) << "the prompt asks again";
  EXPECT_EQ(view.json["due"]["segment"]["id"], "s1");

  stage_->Assistant = std::make_shared<assistant::Service>(svc_);
  Answer retry = Post("/api/event/go", {{"event_id", e.ID}, {"segment_id", "s1"}, {"rev", e.Rev}});
  EXPECT_EQ(retry.code, 200) << retry.body;
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
}

// With the console known gone, a Welcome whose copy already has the
// lectern open writes nothing: it is refused in words, not marked done,
// so when the console is back from a power-on with the lectern muted the
// prompt still asks and the same GO opens it on the console.
TEST_F(LiveRoutes, AGoThatWritesNothingWaitsForAConsoleKnownGone) {
  eventplan::Event e{.Date = "2026-06-20", .Title = "Gala"};
  e.Segments = {Seg("18:00", "Welcome", {{.Kind = "mics-open", .Target = "Host"}})};
  auto [saved, err] = events_->Save(e);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", int32_t{0}));
  Fill();
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(svc_.Console);
  quiet->armed = true;
  quiet->wrote = true;
  std::atomic<bool> gone{true};
  assistant::Service away = svc_;
  away.Console = quiet;
  away.Gone = [&gone] { return gone.load(); };
  stage_->Assistant = std::make_shared<assistant::Service>(away);

  const base::Json go{{"event_id", saved.ID}, {"segment_id", "s1"}, {"rev", saved.Rev}};
  Answer refused = Post("/api/event/go", go);
  EXPECT_EQ(refused.code, 422) << refused.body;
  EXPECT_EQ(refused.json["error"], std::string(assistant::kNotAnswering));
  EXPECT_FALSE(refused.json.contains("plan")) << "no plan from a copy the console may not hold";
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_FALSE(Stored()["done"].contains(saved.ID));

  ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", int32_t{1}));  // back at power-on
  quiet->Answer();
  gone = false;
  Fill();
  Answer view = Get("/api/event/live");
  ASSERT_TRUE(view.json["due"].is_object()) << view.body;
  EXPECT_EQ(view.json["due"]["segment"]["id"], "s1");
  Answer done = Post("/api/event/go", go);
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_EQ(Stored()["done"][saved.ID], base::Json::parse(R"(["s1"])"));
}

// The console takes a GO before events.json is written: a file that can't
// be written leaves the lectern open and says why, and the segment's mark
// reaches the file with the next write.
TEST_F(LiveRoutes, AGoReachesTheConsoleBeforeTheFile) {
  const eventplan::Event e = Tonight();
  // A folder where the store writes its next file: every write fails.
  ASSERT_TRUE(std::filesystem::create_directory(events_->File + ".tmp"));
  Answer a = Post("/api/event/go", {{"event_id", e.ID}, {"segment_id", "s1"}, {"rev", e.Rev}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_FALSE(a.json.value("error", "").empty()) << a.body;
  EXPECT_EQ(SimText("/ch/1/mute"), "0") << "the lectern open all the same";
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_FALSE(Stored()["done"].contains(e.ID)) << "nothing on disk yet";

  Answer again = Post("/api/event/go", {{"event_id", e.ID}, {"segment_id", "s1"}, {"rev", e.Rev}});
  EXPECT_EQ(again.code, 409) << again.body;
  EXPECT_EQ(again.json["error"], "Welcome was done already");
  EXPECT_EQ(journal_->Size(), 1u);

  ASSERT_TRUE(std::filesystem::remove(events_->File + ".tmp"));
  ASSERT_FALSE(events_->UpdateLive([](eventplan::Live&) {}).second);
  EXPECT_EQ(Stored()["done"][e.ID], base::Json::parse(R"(["s1"])"));
  EXPECT_FALSE(Stored()["live"]["ducked"].empty()) << "what the music was, kept with the mark";
}

TEST_F(LiveRoutes, MusicPutBackByHandIsForgottenWithinATwentiethOfADecibel) {
  const eventplan::Event e = Tonight();
  ASSERT_EQ(Post("/api/event/go", {{"event_id", e.ID}, {"segment_id", "s1"}, {"rev", e.Rev}}).code, 200);
  const base::Json ducked = Stored()["live"]["ducked"];
  ASSERT_FALSE(ducked.empty());
  // Back by hand, but one level 0.06 dB off: still remembered.
  bool first = true;
  for (const auto& [path, was] : ducked.items()) {
    ASSERT_FALSE(sim_->Sim().Set(path, static_cast<float>(was.get<double>() - (first ? 0.06 : 0))));
    first = false;
  }
  Fill();
  ASSERT_EQ(Get("/api/event/live").code, 200);
  EXPECT_EQ(Stored()["live"]["ducked"], ducked);
  for (const auto& [path, was] : ducked.items()) ASSERT_FALSE(sim_->Sim().Set(path, was.get<float>()));
  Fill();
  Answer a = Get("/api/event/live");
  EXPECT_EQ(a.json["ducking"], false) << a.body;
  EXPECT_FALSE(Stored()["live"].contains("ducked"));
}

// Music back up pressed on a second phone while a GO that lowers it is on
// its way to the console: the press waits for the GO and plans from what
// it left, so the music comes back up and the live state says so. Planned
// beside the GO instead, it found nothing down, and the GO then lowered
// the music with nobody's "back up" left to answer for it.
TEST_F(LiveRoutes, ASwitchPressedDuringAGoPlansFromWhatTheGoLeft) {
  const eventplan::Event e = Tonight();
  std::future<Answer> up;
  bool first = true;
  table_ = std::make_unique<httpd::Router>();
  Register(std::make_shared<const eventplan::Service>(eventplan::Service::Parts{
      .Stage = stage_, .Events = events_, .FinishPlaying = [&] {
        if (!std::exchange(first, false)) return;
        up = std::async(std::launch::async, [&] { return Post("/api/event/music", {{"down", false}}); });
        // Held back by the GO, the press can't answer while the GO is here:
        // waiting a moment gives a press that isn't held back its time.
        (void)up.wait_for(std::chrono::seconds(1));
      }}))(*table_);

  Answer go = Post("/api/event/go", {{"event_id", e.ID}, {"segment_id", "s1"}, {"rev", e.Rev}});
  ASSERT_EQ(go.code, 200) << go.body;
  ASSERT_TRUE(up.valid());
  const Answer back = up.get();
  ASSERT_EQ(back.code, 200) << back.body;
  ASSERT_TRUE(back.json["entry"].is_object()) << "it found nothing down: " << back.body;
  EXPECT_EQ(back.json["entry"]["reason"], "Live: music back up");
  EXPECT_GT(go.json["entry"]["id"].get<int64_t>(), 0);
  EXPECT_GT(back.json["entry"]["id"], go.json["entry"]["id"]) << "the press after the GO";
  EXPECT_NEAR(std::stod(SimText("/ch/5/main/1/lvl")), 0, 0.05) << "the music is back up";
  EXPECT_FALSE(Stored()["live"].contains("ducked")) << Stored()["live"];
}

// The welcome's GO lowers the keys and the walk-in music under the lectern
// and leaves the singers on the console where they were, whatever their
// names say: a vocal mic named for a drum, and a source of no kind given
// the vocal answer in Read your setup.
TEST_F(LiveRoutes, AGoLowersTheMusicAndLeavesTheSingers) {
  UseBand(R"(band: Gala
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Host
    sources:
      - {name: HOST LECTERN, kind: vocal-mic, channel: 1}
  - name: Sam
    sources:
      - {name: Kick Vox, kind: vocal-mic, channel: 2}
      - {name: Tracks 2, source_type: vocal, channel: 3}
      - {name: Keys, kind: di, channel: 4}
playback:
  sources:
    - {name: Walk-in, kind: playback, channel: 5}
)");
  for (int ch : {2, 3, 4}) {
    const std::string at = "/ch/" + std::to_string(ch);
    ASSERT_FALSE(sim_->Sim().Set(at + "/fdr", 0.0f));
    ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/on", int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/lvl", 0.0f));
    for (int main = 2; main <= 4; ++main) {
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/" + std::to_string(main) + "/on", int32_t{0}));
    }
  }
  Fill();
  const eventplan::Event e = Tonight();
  Answer done = Post("/api/event/go", {{"event_id", e.ID}, {"segment_id", "s1"}, {"rev", e.Rev}});
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_LT(std::stod(SimText("/ch/4/main/1/lvl")), -1) << "the keys went down";
  EXPECT_LT(std::stod(SimText("/ch/5/main/1/lvl")), -1) << "the walk-in music went down";
  for (int ch : {2, 3}) {
    const std::string at = "/ch/" + std::to_string(ch);
    EXPECT_NEAR(std::stod(SimText(at + "/main/1/lvl")), 0, 0.05) << "the singer on " << at;
    EXPECT_NEAR(std::stod(SimText(at + "/fdr")), 0, 0.05) << "the singer on " << at;
  }
}

TEST_F(LiveRoutes, WithoutSpeechAnInputThatIsOffLeavesTheMusicAndTheRestGoesDown) {
  UseBand(kMusicOnly);
  ASSERT_FALSE(sim_->Sim().Set("/ch/6/main/1/lvl", -144.0f));  // up on its fader, heard nowhere
  Fill();
  const eventplan::Service events({.Stage = stage_, .Events = events_});
  auto room = ServiceForTests::Room(events);
  ASSERT_TRUE(room) << room.error().Message();
  ASSERT_TRUE(room->Setup.Speech.empty());
  auto duck = room->Duck({}, {"/ch/5", "/ch/6"}, -12);
  ASSERT_TRUE(duck) << duck.error().Message();
  ASSERT_FALSE(duck->Changes.empty());
  for (const auto& c : duck->Changes) EXPECT_TRUE(c.Path.starts_with("/ch/5/")) << c.Path;

  ASSERT_FALSE(sim_->Sim().Set("/ch/5/main/1/lvl", -144.0f));
  Fill();
  room = ServiceForTests::Room(events);
  ASSERT_TRUE(room);
  duck = room->Duck({}, {"/ch/5", "/ch/6"}, -12);
  ASSERT_TRUE(duck) << "nothing playing is no error: " << duck.error().Message();
  EXPECT_TRUE(duck->Changes.empty());

  for (int ch : {5, 6}) ASSERT_FALSE(sim_->Sim().Set("/ch/" + std::to_string(ch) + "/fdr", -144.0f));
  Fill();
  room = ServiceForTests::Room(events);
  ASSERT_TRUE(room);
  duck = room->Duck({"/ch/1"}, {"/ch/5", "/ch/6"}, -12);
  ASSERT_TRUE(duck);
  EXPECT_TRUE(duck->Changes.empty()) << "faders all the way down: nothing playing";
}

// ---- The Live page's controls ----

class LiveControls : public LiveRoutes {
 protected:
  // A nudge as the page sends it, then the console read again.
  Answer Nudge(const base::Json& body) {
    Answer a = Post("/api/event/trim", body);
    Fill();
    return a;
  }
  double Trim() { return std::stod(SimText("/ch/1/in/set/trim")); }
  std::string LastReason() {
    auto entries = journal_->Entries(1);
    return entries.empty() ? "" : entries.front().Reason;
  }
};

TEST_F(LiveControls, TrimCountsFromItsSoundcheckLevelWithinSixDecibels) {
  const base::Json up{{"path", "/ch/1"}, {"step", 1}}, down{{"path", "/ch/1"}, {"step", -1}};
  Answer a = Nudge(up);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_NEAR(Trim(), 4, 0.05);
  EXPECT_EQ(a.json["trim_db"], 1);
  EXPECT_EQ(a.json["entry"]["reason"], "Live: Host's lectern mic +1 dB from the soundcheck") << a.body;
  EXPECT_EQ(Stored()["live"]["trim_base"]["/ch/1"], 3) << "the trim before the first nudge";
  a = Nudge(down);
  EXPECT_EQ(a.json["entry"]["reason"], "Live: Host's lectern mic back to its soundcheck level");
  EXPECT_NEAR(Trim(), 3, 0.05);
  a = Nudge(down);
  a = Nudge(down);
  EXPECT_EQ(a.json["entry"]["reason"], "Live: Host's lectern mic \u22122 dB from the soundcheck") << "the minus sign";
  EXPECT_EQ(Get("/api/event/live").json["speech"][0]["trim_db"], -2);

  Answer reset = Nudge({{"path", "/ch/1"}, {"reset", true}, {"step", 7}});
  ASSERT_EQ(reset.code, 200) << "with reset any step is ignored: " << reset.body;
  EXPECT_NEAR(Trim(), 3, 0.05);
  Answer again = Nudge({{"path", "/ch/1"}, {"reset", true}});
  EXPECT_EQ(again.code, 422);
  EXPECT_EQ(again.json["error"], "It's at its soundcheck level already");
  EXPECT_EQ(again.json["trim_db"], 0);

  for (int i = 1; i <= 6; ++i) ASSERT_EQ(Nudge(up).code, 200) << i;
  EXPECT_NEAR(Trim(), 9, 0.05);
  const size_t entries = journal_->Size();
  Answer far = Nudge(up);
  EXPECT_EQ(far.code, 422);
  EXPECT_EQ(far.json["error"], "That's as far as it goes: 6 dB from the soundcheck");
  EXPECT_EQ(far.json["trim_db"], 6);
  EXPECT_EQ(journal_->Size(), entries) << "nothing written";

  // Moved on the console past the reach (it keeps a trim on half-decibel
  // steps): 6.5 dB above goes up to exactly 6; 5.5 dB above counts as 6
  // and goes down to 5.
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/set/trim", 9.5f));
  Fill();
  Answer moved_up = Nudge(up);
  EXPECT_EQ(moved_up.code, 200) << moved_up.body;
  EXPECT_EQ(moved_up.json["trim_db"], 6);
  EXPECT_NEAR(Trim(), 9, 0.05);
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/set/trim", 8.5f));
  Fill();
  Answer moved_down = Nudge(down);
  EXPECT_EQ(moved_down.code, 200) << moved_down.body;
  EXPECT_EQ(moved_down.json["trim_db"], 5) << moved_down.body;
  EXPECT_NEAR(Trim(), 8, 0.05);
}

TEST_F(LiveControls, ABaseOfFifteenStopsAtTheConsolesEighteen) {
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/set/trim", 15.0f));
  Fill();
  const base::Json up{{"path", "/ch/1"}, {"step", 1}};
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Nudge(up).code, 200) << i;
  EXPECT_NEAR(Trim(), 18, 0.05);
  Answer a = Nudge(up);
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "That's as far as it goes: 6 dB from the soundcheck");
  EXPECT_EQ(a.json["trim_db"], 3);
}

TEST_F(LiveControls, WhatTheControlsRefuse) {
  for (double step : {2.0, 0.5, 0.0}) {
    Answer a = Post("/api/event/trim", {{"path", "/ch/1"}, {"step", step}});
    EXPECT_EQ(a.code, 400) << step;
    EXPECT_EQ(a.json["error"], "a trim goes 1 dB at a time") << step;
  }
  // A music input is no speech mic, for any control that names one.
  for (const char* route : {"/api/event/mic", "/api/event/trim"}) {
    Answer a = Post(route, {{"path", "/ch/5"}, {"open", true}, {"step", 1}});
    EXPECT_EQ(a.code, 404) << route;
    EXPECT_EQ(a.json["error"], "that isn't one of the setup's speech mics") << route;
  }
  Answer guard = Post("/api/event/guard", {{"path", "/ch/5"}, {"on", true}});
  EXPECT_EQ(guard.code, 404);
  EXPECT_EQ(guard.json["error"], "the feedback guard isn't running") << "before the mic is looked at";
  EXPECT_FALSE(Get("/api/event/live").json["speech"][0].contains("guard"));

  // A trim the console never reported.
  auto fresh = std::make_shared<state::Cache>();
  for (const auto& [path, reply] : sim_->Sim().Snapshot().Leaves) {
    if (path != "/ch/1/in/set/trim") assistant::CacheDump(*fresh, path, reply);
  }
  assistant::Service unread_svc = svc_;
  unread_svc.Cache = fresh;
  stage_->Assistant = std::make_shared<assistant::Service>(unread_svc);
  Answer unread = Post("/api/event/trim", {{"path", "/ch/1"}, {"step", 1}});
  EXPECT_EQ(unread.code, 422) << unread.body;
  EXPECT_EQ(unread.json["error"], "Tovanel hasn't read this mic's trim yet");
  EXPECT_FALSE(Get("/api/event/live").json["speech"][0].contains("trim_db"));
}

TEST_F(LiveControls, EachControlIsOneEntryWithItsReason) {
  Answer open = Post("/api/event/mic", {{"path", "/ch/1"}, {"open", true}});
  ASSERT_EQ(open.code, 200) << open.body;
  EXPECT_EQ(open.json["entry"]["reason"], "Live: open Host's lectern mic");
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_FALSE(Stored()["live"]["ducked"].empty()) << "talk-over lowered the music";
  Fill();
  const size_t entries = journal_->Size();
  Answer already = Post("/api/event/mic", {{"path", "/ch/1"}, {"open", true}});
  ASSERT_EQ(already.code, 200) << already.body;
  EXPECT_TRUE(already.json["entry"].is_null()) << "open already: nothing planned";
  EXPECT_EQ(journal_->Size(), entries);

  Answer up = Post("/api/event/music", {{"down", false}});
  ASSERT_EQ(up.code, 200) << up.body;
  EXPECT_EQ(up.json["entry"]["reason"], "Live: music back up");
  EXPECT_FALSE(up.json["live"].contains("ducked"));
  Fill();
  Answer down = Post("/api/event/music", {{"down", true}});
  ASSERT_EQ(down.code, 200) << down.body;
  EXPECT_EQ(down.json["entry"]["reason"], "Live: music -12 dB under speech") << "the hyphen kept";
  Fill();

  Answer preview = Post("/api/event/muteall", {{"on", true}, {"preview", true}});
  ASSERT_EQ(preview.code, 200);
  EXPECT_EQ(preview.json.size(), 1u);
  Answer mute = Post("/api/event/muteall", {{"on", true}});
  ASSERT_EQ(mute.code, 200) << mute.body;
  EXPECT_EQ(mute.json["entry"]["reason"], "Live: mute all mics");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  Fill();
  EXPECT_EQ(Get("/api/event/live").json["muted_all"], true);
  Answer unmute = Post("/api/event/muteall", {{"on", false}});
  ASSERT_EQ(unmute.code, 200) << unmute.body;
  EXPECT_EQ(unmute.json["entry"]["reason"], "Live: unmute the mics");
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_FALSE(Stored()["live"].contains("muted"));
  EXPECT_FALSE(Stored()["live"]["ducked"].empty()) << "the music stays under speech";
}

// A single control sends only what the console doesn't hold already, as a
// GO does: with a music level put back by hand under the duck, Bring the
// music back and closing the last open mic (talk-over) send the other
// levels alone; with the keynote opened at the desk under mute all,
// Unmute sends the host's mute alone. Each leaves every value where the
// press promised and the live state clear.
TEST_F(LiveControls, AControlSendsOnlyWhatTheConsoleDoesntHold) {
  UseConference();
  struct Case {
    std::string name;
    bool mute_all;  // the press undoes a mute all, else a duck
    std::string route;
    base::Json body;
    std::vector<std::string> also;  // sent beside the levels still down
  };
  const Case cases[] = {
      {"Bring the music back", false, "/api/event/music", {{"down", false}}, {}},
      {"the last open mic closed", false, "/api/event/mic", {{"path", "/ch/1"}, {"open", false}}, {"/ch/1/mute"}},
      {"Unmute the mics", true, "/api/event/muteall", {{"on", false}}, {"/ch/1/mute"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* mute : {"/ch/1/mute", "/ch/2/mute"}) {
      ASSERT_FALSE(sim_->Sim().Set(mute, int32_t{c.mute_all ? 0 : 1}));
    }
    Fill();
    std::vector<std::string> want = c.also;
    base::Json ducked;
    if (c.mute_all) {
      ASSERT_EQ(Post("/api/event/muteall", {{"on", true}}).code, 200);
      ASSERT_EQ(SimText("/ch/2/mute"), "1");
      ASSERT_FALSE(sim_->Sim().Set("/ch/2/mute", int32_t{0}));  // the keynote opened at the desk
    } else {
      ASSERT_EQ(Post("/api/event/mic", {{"path", "/ch/1"}, {"open", true}}).code, 200);
      ducked = Stored()["live"]["ducked"];
      ASSERT_GE(ducked.size(), 2u) << "talk-over lowered both music lines";
      bool first = true;
      for (const auto& [path, was] : ducked.items()) {
        if (std::exchange(first, false)) {
          ASSERT_FALSE(sim_->Sim().Set(path, was.get<float>()));  // put back by hand
        } else {
          want.push_back(path);
        }
      }
    }
    Fill();
    const size_t entries = journal_->Size();
    Answer press = Post(c.route, c.body);
    ASSERT_EQ(press.code, 200) << press.body;
    ASSERT_TRUE(press.json["entry"].is_object()) << press.body;
    std::vector<std::string> sent;
    for (const base::Json& change : press.json["entry"]["changes"]) sent.push_back(change["path"]);
    std::sort(sent.begin(), sent.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sent, want) << press.body;
    EXPECT_EQ(journal_->Size(), entries + 1);
    for (const auto& [path, was] : ducked.items()) {
      EXPECT_NEAR(std::stod(SimText(path)), was.get<double>(), 0.05) << path;
    }
    EXPECT_EQ(SimText("/ch/1/mute"), c.route == "/api/event/mic" ? "1" : "0");
    if (c.mute_all) {
      EXPECT_EQ(SimText("/ch/2/mute"), "0");
    }
    EXPECT_FALSE(Stored()["live"].contains("ducked")) << Stored()["live"];
    EXPECT_FALSE(Stored()["live"].contains("muted")) << Stored()["live"];
  }
}

// A nudge the console takes but doesn't read back is made: 200 with its
// entry and the warning, the trim on the console, and the soundcheck level
// remembered, so the next nudge counts from it (+2 dB, not +1 from the
// unconfirmed trim). Refused, the level was forgotten and the reach of
// 6 dB moved with every unconfirmed nudge.
TEST_F(LiveControls, ATrimTheConsoleDidntConfirmIsMade) {
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(stage_->Assistant->Console);
  stage_->Assistant->Console = quiet;
  const base::Json up{{"path", "/ch/1"}, {"step", 1}};
  const size_t entries = journal_->Size();
  quiet->armed = true;
  Answer a = Post("/api/event/trim", up);
  quiet->Answer();
  Fill();
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_TRUE(a.json["entry"].is_object()) << a.body;
  const int64_t id = a.json["entry"]["id"];
  EXPECT_EQ(a.json["entry"]["reason"], "Live: Host's lectern mic +1 dB from the soundcheck");
  EXPECT_EQ(a.json["warning"],
            "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
            "connected, and what it holds (entry " +
                std::to_string(id) + " in the history)");
  EXPECT_EQ(a.json["trim_db"], 1);
  EXPECT_NEAR(Trim(), 4, 0.05);
  EXPECT_EQ(Stored()["live"]["trim_base"]["/ch/1"], 3) << "the soundcheck level remembered";
  ASSERT_EQ(journal_->Size(), entries + 1);
  auto held = journal_->Get(id);
  ASSERT_TRUE(held);
  ASSERT_FALSE(held->Changes.empty());
  EXPECT_TRUE(held->Changes[0].Unconfirmed);

  Answer next = Nudge(up);
  ASSERT_EQ(next.code, 200) << next.body;
  EXPECT_EQ(next.json["trim_db"], 2) << next.body;
  EXPECT_FALSE(next.json.contains("warning")) << "confirmed";
  EXPECT_NEAR(Trim(), 5, 0.05);
}

// The Welcome's GO opens the host's lectern mic, but the console doesn't
// read it back: the cache still has the mic closed, so a Close planned
// from it writes nothing and says done with the mic open in the house. The
// next change is refused in words while the console stays silent, the
// console and the journal as they were; once the console answers, the same
// change is planned from what it holds and closes the mic.
TEST_F(LiveControls, AChangeAfterAnUnconfirmedGoWaitsForTheConsole) {
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(stage_->Assistant->Console);
  stage_->Assistant->Console = quiet;
  const eventplan::Event e = Tonight();
  quiet->armed = true;
  Answer go = Post("/api/event/go", {{"event_id", e.ID}, {"segment_id", "s1"}, {"rev", e.Rev}});
  ASSERT_EQ(go.code, 200) << go.body;
  ASSERT_TRUE(go.json.contains("warning")) << "not confirmed: " << go.body;
  ASSERT_EQ(SimText("/ch/1/mute"), "0");
  const size_t entries = journal_->Size();

  const base::Json close{{"path", "/ch/1"}, {"open", false}};
  Answer a = Post("/api/event/mic", close);
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_EQ(a.json.value("error", ""),
            "the console hasn't confirmed Welcome yet and isn't answering, so nothing was changed: check that it is "
            "on and connected, then try again");
  EXPECT_EQ(journal_->Size(), entries) << "nothing journalled";

  quiet->Answer();
  a = Post("/api/event/mic", close);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(a.json["entry"].is_object()) << "the close was planned from the console: " << a.body;
  EXPECT_EQ(SimText("/ch/1/mute"), "1") << "the mic is closed, as the page says";
}

// The guard as the engine runs it: the band's PA mics (the host's lectern
// on its stand), its file in the data folder.
class LiveGuard : public LiveRoutes {
 protected:
  void SetUp() override {
    LiveRoutes::SetUp();
    if (HasFatalFailure()) return;
    std::string band(kTalk);
    const std::string lectern = "HOST LECTERN, kind: vocal-mic, channel: 1";
    band.replace(band.find(lectern), lectern.size(), "Lectern, kind: vocal-mic, channel: 1, stand: lectern");
    UseBand(band);
    auto console = std::make_shared<feedback::AssistantConsole>();
    console->A = stage_->Assistant;
    guard_->Console = console;
    guard_->Channels = [svc = stage_] { return stage::roster::PAMics(*svc); };
    guard_->File = dir_.Path("data/feedback.json");
    ASSERT_FALSE(guard_->SetChannel(1, std::nullopt, "high"));
    table_ = std::make_unique<httpd::Router>();
    Register(std::make_shared<const eventplan::Service>(
        eventplan::Service::Parts{.Stage = stage_, .Events = events_, .Guard = guard_}))(*table_);
  }
  std::optional<bool> GuardOn(int64_t ch) {
    for (const feedback::ChannelStatus& c : guard_->Status().Channels) {
      if (c.Ch == ch) return c.On;
    }
    return std::nullopt;
  }
  std::shared_ptr<feedback::Engine> guard_ = std::make_shared<feedback::Engine>();
};

TEST_F(LiveGuard, TheSwitchTurnsTheGuardsWatchOnAndOffKeepingItsSensitivity) {
  ASSERT_EQ(GuardOn(1), false) << "the lectern is a PA mic, off without the events edition's default";
  base::Json view = Get("/api/event/live").json;
  EXPECT_EQ(view["guard"], true);
  EXPECT_EQ(view["speech"][0]["guard"], false);

  Answer on = Post("/api/event/guard", {{"path", "/ch/1"}, {"on", true}});
  ASSERT_EQ(on.code, 200) << on.body;
  EXPECT_EQ(on.json, (base::Json{{"ok", true}, {"on", true}}));
  EXPECT_EQ(GuardOn(1), true);
  EXPECT_EQ(Get("/api/event/live").json["speech"][0]["guard"], true);
  const base::Json file = base::Json::parse(*base::ReadFile(dir_.Path("data/feedback.json")));
  EXPECT_NE(file.dump().find("\"high\""), std::string::npos) << file.dump();
  for (const feedback::ChannelStatus& c : guard_->Status().Channels) {
    if (c.Ch == 1) {
      EXPECT_EQ(c.Sensitivity, "high") << "the sensitivity stays";
    }
  }

  Answer off = Post("/api/event/guard", {{"path", "/ch/1"}, {"on", false}});
  ASSERT_EQ(off.code, 200) << off.body;
  EXPECT_EQ(GuardOn(1), false);
  EXPECT_EQ(Get("/api/event/live").json["speech"][0]["guard"], false);
  EXPECT_TRUE(journal_->Entries(1).empty()) << "the switch changes nothing on the console";

  // A music input is no speech mic; the guard is left as it was.
  Answer music = Post("/api/event/guard", {{"path", "/ch/5"}, {"on", true}});
  EXPECT_EQ(music.code, 404);
  EXPECT_EQ(music.json["error"], "that isn't one of the setup's speech mics");
  EXPECT_FALSE(GuardOn(5).has_value());
}

TEST_F(LiveGuard, AChannelTheGuardDoesntWatchIsRefused) {
  // The same band, but a guard that watches no channel.
  guard_->Channels = {};
  guard_->File = dir_.Path("data/other-feedback.json");
  Answer a = Post("/api/event/guard", {{"path", "/ch/1"}, {"on", true}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_EQ(a.json["error"], feedback::ErrNotPAMic.Message());
  EXPECT_FALSE(Get("/api/event/live").json["speech"][0].contains("guard")) << "not a channel the guard lists";
  EXPECT_EQ(Get("/api/event/live").json["guard"], true);
}

}  // namespace
}  // namespace tovanel::eventplan::web
