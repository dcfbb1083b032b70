// The festival mics and the stage manager's link on the simulated console
// over loopback: the guess, the save and its refusals, the talkback set-up
// and Talk, an announcement started and ended from the page and from a
// link's phone (read back from the simulator), the store failing under a
// start, two starts at once, the link made and taken back (on a full disk
// too), and the night's schedule with the act the phone offers to mark.

#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/changeover/lineup.h"
#include "internal/festival/festival.h"
#include "internal/festival/web/web.h"
#include "internal/handoff/store.h"
#include "internal/handoff/web/web.h"
#include "internal/httpd/recorder.h"
#include "internal/locks/locks.h"
#include "internal/osc/osc.h"
#include "internal/stage/service.h"
#include "internal/stage/testbands_test.h"
#include "internal/stage/web/simroute_test.h"
#include "internal/testkit/fulldisk.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"

namespace tovanel::festival::web {
namespace {

using admin::kit::Answer;

constexpr std::string_view kBand = stage::testbands::kDuo;

class FestivalRoutes : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    if (!lineup_) {
      lineup_ = std::make_shared<changeover::Store>();
      lineup_->File = Path("data/lineup.json");
      handoffs_ = std::make_shared<handoff::Store>();
      handoffs_->File = Path("data/handoffs.json");
      std::filesystem::create_directories(Path("data"));
    }
    f_ = std::make_shared<Festival>(
        Festival::Parts{.Stage = stage, .Lineup = lineup_, .Handoffs = handoffs_, .clock = &wall_});
    handoff::web::Context hc;
    hc.Stage = stage;
    hc.Log = log_;
    hc.Handoffs = handoffs_;
    HandoffSeams(hc, f_);
    auto festival = Register({.Festival = f_, .Log = log_});
    auto links = handoff::web::Register(std::move(hc));
    return [festival, links](httpd::Router& t) {
      festival(t);
      links(t);
    };
  }
  void SetUp() override { StartSim(Stage, kBand); }
  // TB, Host and the walk-in music on channels 1 to 3, two monitor mixes.
  static void Stage(wingsim::Sim& s) {
    ASSERT_FALSE(s.Set("/ch/1/name", std::string("TB")));
    ASSERT_FALSE(s.Set("/ch/2/name", std::string("Host")));
    ASSERT_FALSE(s.Set("/ch/3/name", std::string("Walk-in Music")));
    ASSERT_FALSE(s.Set("/ch/2/fdr", -20.0f));
    ASSERT_FALSE(s.Set("/ch/2/mute", 1));
    ASSERT_FALSE(s.Set("/ch/3/fdr", -10.0f));
    ASSERT_FALSE(s.Set("/ch/3/mute", 0));
    ASSERT_FALSE(s.Set("/bus/1/name", std::string("Mon 1")));
    ASSERT_FALSE(s.Set("/bus/2/name", std::string("Wedge 2")));
  }
  // The console's answers since the last change, as the cache hears them.
  void Hear() { Refill(); }
  // The three strips saved as talkback, announcement and music.
  void SaveMics() {
    Answer a = Post("/api/stage/mics", {{"talkback", "/ch/1"}, {"announce", "/ch/2"}, {"music", {"/ch/3"}}});
    ASSERT_EQ(a.code, 200) << a.body;
  }
  double Fader(const std::string& strip) { return std::stod(SimText(strip + "/fdr")); }

  base::FakeClock wall_{base::Time::Date(2026, 9, 29, 21, 30, 0, 0, base::Zone::Local())};
  std::shared_ptr<changeover::Store> lineup_;
  std::shared_ptr<handoff::Store> handoffs_;
  std::shared_ptr<Festival> f_;
};

// Without the stage, its change service or the handoff links each route
// says what is missing, and a save still answers with an empty state.
TEST(FestivalWithout, TheServicesItNeeds) {
  httpd::Router table;
  auto lineup = std::make_shared<changeover::Store>();
  Register({.Festival = std::make_shared<Festival>(Festival::Parts{.Lineup = lineup})})(table);
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/stage/mics"}, {"POST", "/api/stage/mics/talkback"}, {"POST", "/api/stage/mics/talk"},
           {"POST", "/api/stage/mics/announce"}, {"GET", "/api/festival/handoff"}, {"POST", "/api/festival/handoff"}}) {
    Answer a = admin::kit::Ask(table, method, target, method == "POST" ? "{}" : "");
    const bool links = target.starts_with("/api/festival");
    EXPECT_EQ(a.code, links || method == "GET" ? 404 : 422) << method << " " << target;
    EXPECT_EQ(a.json["error"], links ? "handing off needs the assistant (assistant.journal in the config)"
                                     : std::string(kMicsNeedServices))
        << method << " " << target;
  }
  Answer a = admin::kit::Ask(table, "POST", "/api/stage/mics", R"({"talkback":"/ch/1"})");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["strips"], base::Json::array());
  EXPECT_EQ(a.json["state"]["setup"], base::Json::array());
  EXPECT_EQ(a.json["state"]["changes"], 0);
  EXPECT_EQ(lineup->Get().first.Mics.Talkback, "/ch/1");
  EXPECT_EQ(Festival({.Lineup = lineup}).AnnounceReady(), (base::Json{{"ready", false}}));
}

TEST_F(FestivalRoutes, TheGuessThenTheSavedChoice) {
  Answer a = Do("GET", "/api/stage/mics");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["guessed"], true);
  EXPECT_EQ(a.json["mics"]["talkback"], "/ch/1");
  EXPECT_EQ(a.json["mics"]["announce"], "/ch/2");
  EXPECT_EQ(a.json["mics"]["music"], base::Json::array({"/ch/3"}));
  EXPECT_EQ(a.json["mics"]["duck_db"], 15);
  EXPECT_EQ(a.json["mixes"], 2);
  EXPECT_GT(a.json["changes"].get<int>(), 0);
  EXPECT_EQ(a.json["talking"], true);  // TB's mute is off on the console
  EXPECT_EQ(a.json["announcing"], false);
  EXPECT_TRUE(a.json["setup"].is_array());
  // Nothing stored by looking.
  EXPECT_EQ(lineup_->Get().first.Mics, changeover::Mics());

  a = Post("/api/stage/mics", {{"talkback", "/ch/01"}, {"announce", "/ch/2"}, {"music", {"/ch/3"}}, {"duck_db", 0}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  EXPECT_FALSE(a.json["state"].contains("guessed"));
  EXPECT_EQ(a.json["state"]["mics"]["duck_db"], 15);
  const changeover::Mics stored = lineup_->Get().first.Mics;
  EXPECT_EQ(stored.Talkback, "/ch/01");
  EXPECT_EQ(stored.DuckDB, 0);

  // Only music saved: no guess over it.
  a = Post("/api/stage/mics", {{"music", {"/ch/3"}}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json["state"].contains("guessed"));
  EXPECT_FALSE(a.json["state"]["mics"].contains("talkback"));
  EXPECT_FALSE(a.json["state"]["mics"].contains("announce"));
}

TEST_F(FestivalRoutes, NoStripLooksLikeAMic) {
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/name", std::string("Kick")));
  ASSERT_FALSE(sim_->Sim().Set("/ch/2/name", std::string("Snare")));
  ASSERT_FALSE(sim_->Sim().Set("/ch/3/name", std::string("Bass")));
  Hear();
  Answer a = Do("GET", "/api/stage/mics");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json.contains("guessed"));
  EXPECT_FALSE(a.json["mics"].contains("talkback"));
  EXPECT_FALSE(a.json["mics"].contains("announce"));
  EXPECT_FALSE(a.json["mics"].contains("music"));
  EXPECT_EQ(a.json["changes"], 0);
}

TEST_F(FestivalRoutes, SavesRefused) {
  struct Case {
    base::Json body;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"talkback", "/ch/41"}}, "\"/ch/41\" isn't a channel or aux"},
           {{{"announce", "/aux/9"}}, "\"/aux/9\" isn't a channel or aux"},
           {{{"talkback", "/ch/0"}}, "\"/ch/0\" isn't a channel or aux"},
           {{{"music", {"/ch/3", "/bus/1"}}}, "\"/bus/1\" isn't a channel or aux"},
           {{{"talkback", "/ch/x"}, {"announce", "/bus/1"}}, "\"/ch/x\" isn't a channel or aux"},
           {{{"talkback", "/ch/99999999999999999999"}}, "\"/ch/99999999999999999999\" isn't a channel or aux"},
           {{{"music", {"/ch/3\n"}}}, "\"/ch/3\\n\" isn't a channel or aux"},
           {{{"talkback", "/ch/2"}, {"announce", "/ch/2"}}, "talkback and announcements need a mic each"},
           {{{"duck_db", 40.5}}, "duck the music by up to 40 dB"},
           {{{"duck_db", -1}}, "duck the music by up to 40 dB"},
       }) {
    Answer a = Post("/api/stage/mics", c.body);
    EXPECT_EQ(a.code, 422) << c.body.dump();
    EXPECT_EQ(a.json["error"], c.error) << c.body.dump();
  }
  EXPECT_EQ(lineup_->Get().first.Version, 0);
  // A body of none of the set-up's fields is no set-up: refused, nothing kept.
  EXPECT_EQ(Post("/api/stage/mics", base::Json::object()).code, 400);
  EXPECT_EQ(lineup_->Get().first.Version, 0);
  // Accepted: no mics at all, aux 8 and 40 dB.
  for (const base::Json& ok : {base::Json{{"talkback", ""}, {"announce", ""}, {"music", base::Json::array()}},
                               base::Json{{"announce", "/aux/8"}, {"duck_db", 40}}}) {
    Answer a = Post("/api/stage/mics", ok);
    EXPECT_EQ(a.code, 200) << ok.dump() << a.body;
  }
  EXPECT_EQ(PostText("/api/stage/mics", "{").code, 400);
  locked_ = true;
  Answer a = Post("/api/stage/mics", {{"talkback", "/ch/1"}});
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["show_mode"], true);
}

TEST_F(FestivalRoutes, TalkbackSetUpAndTalk) {
  Answer st = Do("GET", "/api/stage/mics");
  const int changes = st.json["changes"];
  ASSERT_GT(changes, 0);
  // No count, then the right count with another plan's token: stale.
  for (const base::Json& body : {base::Json::object(), base::Json{{"expect", changes}, {"token", "elsewhere"}}}) {
    Answer a = Post("/api/stage/mics/talkback", body);
    EXPECT_EQ(a.code, 409) << body.dump();
    EXPECT_EQ(a.json["error"], "the console changed since you looked: check again");
    EXPECT_EQ(a.json["state"]["changes"], changes);
  }
  EXPECT_EQ(SimText("/ch/1/send/1/on"), "0");
  locked_ = true;
  EXPECT_EQ(Post("/api/stage/mics/talkback", {{"expect", changes}}).code, 409);
  locked_ = false;

  Answer a = Post("/api/stage/mics/talkback", {{"expect", changes}, {"token", st.json["token"]}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["entry"]["reason"], "set up talkback to the monitors");
  EXPECT_EQ(a.json["entry"]["changes"].size(), static_cast<size_t>(changes));
  EXPECT_EQ(SimText("/ch/1/send/1/on"), "1");
  EXPECT_EQ(SimText("/ch/1/send/2/on"), "1");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  EXPECT_EQ(Logged("admin: talkback set up"), 1u);
  // The guessed choice is the saved one now.
  EXPECT_EQ(lineup_->Get().first.Mics.Talkback, "/ch/1");
  Hear();
  a = Do("GET", "/api/stage/mics");
  EXPECT_FALSE(a.json.contains("guessed"));
  EXPECT_EQ(a.json["changes"], 0);
  a = Post("/api/stage/mics/talkback", base::Json::object());
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json.contains("entry"));

  // Talk works with the rack locked.
  locked_ = true;
  a = Post("/api/stage/mics/talk", {{"on", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["entry"]["reason"], "talkback on");
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_EQ(a.json["state"]["talking"], true);
  a = Post("/api/stage/mics/talk", base::Json::object());
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["entry"]["reason"], "talkback off");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  EXPECT_EQ(a.json["state"]["talking"], false);
}

// Before the set-up the talkback strip still feeds the mains (the console's
// own default): holding Talk would open it in the house. Each press is
// refused with the sentence that leads to the set-up, and the strip's mains,
// sends and mute stay as the console had them; closing still goes ahead,
// and once set up Talk opens it.
TEST_F(FestivalRoutes, TalkBeforeTheSetUpIsRefused) {
  SaveMics();
  const std::vector<std::string> paths = {"/ch/1/main/1/on", "/ch/1/main/2/on", "/ch/1/main/3/on", "/ch/1/main/4/on",
                                          "/ch/1/send/1/on", "/ch/1/send/2/on", "/ch/1/mute",      "/ch/1/fdr"};
  struct Case {
    std::vector<int> mains;  // left on, the others off
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{1, 2, 3, 4},
            "Talk would reach the house: TB is still on mains 1, 2, 3 and 4. Set up talkback on the Talkback page "
            "first: it takes the mic off the mains."},
           {{3},
            "Talk would reach the house: TB is still on main 3. Set up talkback on the Talkback page first: it takes "
            "the mic off the mains."},
           {{1, 4},
            "Talk would reach the house: TB is still on mains 1 and 4. Set up talkback on the Talkback page first: "
            "it takes the mic off the mains."},
       }) {
    for (int n = 1; n <= 4; ++n) {
      const bool on = std::find(c.mains.begin(), c.mains.end(), n) != c.mains.end();
      ASSERT_FALSE(sim_->Sim().Set("/ch/1/main/" + std::to_string(n) + "/on", on ? 1 : 0));
    }
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", 1));
    Hear();
    std::vector<std::string> before;
    for (const auto& p : paths) before.push_back(SimText(p));
    const int64_t newest = journal_->Newest();

    Answer st = Do("GET", "/api/stage/mics");
    EXPECT_EQ(st.json["house"], base::Json(c.mains));
    EXPECT_EQ(st.json["set_up"], false);
    Answer a = Post("/api/stage/mics/talk", {{"on", true}});
    EXPECT_EQ(a.code, 422) << a.body;
    EXPECT_EQ(a.json["error"], c.error);
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(SimText(paths[i]), before[i]) << paths[i];
    EXPECT_EQ(SimText("/ch/1/mute"), "1");
    EXPECT_EQ(journal_->Newest(), newest);
  }

  // Opened on the desk itself, it can still be shut from here.
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", 0));
  Hear();
  Answer a = Post("/api/stage/mics/talk", {{"on", false}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  Hear();

  // A lock on main 4 keeps the assignment on whatever the set-up does: the
  // way out starts at the lock.
  auto locks = std::make_shared<locks::Store>();
  ASSERT_FALSE(locks->Add({.Target = "/main/4", .Reason = "House: the PA"}).second);
  change_->Locks = assistant::LocksOf(locks);
  a = Post("/api/stage/mics/talk", {{"on", true}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_EQ(a.json["error"],
            "Talk would reach the house: TB is still on mains 1 and 4, which a lock keeps (main 4: House: the PA). "
            "Unlock it on the Back Panel first, then set up talkback on the Talkback page.");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  change_->Locks = {};

  // Set up: off the mains, and Talk opens it.
  Answer st = Do("GET", "/api/stage/mics");
  a = Post("/api/stage/mics/talkback", {{"expect", st.json["changes"]}, {"token", st.json["token"]}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["house"], base::Json::array());
  EXPECT_EQ(a.json["state"]["set_up"], true);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(SimText("/ch/1/main/" + std::to_string(n) + "/on"), "0") << n;
  Hear();
  a = Post("/api/stage/mics/talk", {{"on", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  // Open, it is still set up: the mute is Talk's own.
  EXPECT_EQ(a.json["state"]["set_up"], true);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(SimText("/ch/1/main/" + std::to_string(n) + "/on"), "0") << n;
}

TEST_F(FestivalRoutes, ALockedMixIsLeftAlone) {
  auto locks = std::make_shared<locks::Store>();
  ASSERT_FALSE(locks->Add({.Target = "/ch/1", .Reason = "House: TB"}).second);
  change_->Locks = assistant::LocksOf(locks);
  Answer a = Do("GET", "/api/stage/mics");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["changes"], 0);
  const base::Json& setup = a.json["setup"];
  ASSERT_FALSE(setup.empty());
  int locked = 0;
  for (const auto& l : setup) locked += l.get<std::string>().starts_with("Locked, so left alone: ");
  EXPECT_EQ(locked, 1) << setup.dump();
  EXPECT_NE(setup.back().get<std::string>().find("House: TB"), std::string::npos) << setup.dump();
}

TEST_F(FestivalRoutes, AnAnnouncementFromThePage) {
  Answer a = Post("/api/stage/mics/announce", {{"on", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["entry"]["reason"], "announcement: mic up, music down");
  ASSERT_FALSE(a.json["lines"].empty());
  EXPECT_EQ(a.json["lines"][0], "Announcement mic up at 0 dB");
  EXPECT_EQ(a.json["state"]["announcing"], true);
  EXPECT_EQ(SimText("/ch/2/mute"), "0");
  EXPECT_NEAR(Fader("/ch/2"), 0, 0.1);
  EXPECT_NEAR(Fader("/ch/3"), -25, 0.1);
  const changeover::Mics stored = lineup_->Get().first.Mics;
  EXPECT_EQ(stored.Announce, "/ch/2");  // the guess it started with
  ASSERT_EQ(stored.Ducked.count("/ch/3"), 1u);
  EXPECT_NEAR(stored.Ducked.at("/ch/3"), -10, 0.1);
  ASSERT_TRUE(stored.AnnounceWas);
  EXPECT_TRUE(stored.AnnounceWas->Muted);
  Hear();

  // While it is on: the choice stays, a second start changes nothing.
  a = Post("/api/stage/mics", {{"talkback", "/ch/1"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "an announcement is on: end it first");
  a = Post("/api/stage/mics/announce", {{"on", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json.contains("entry"));
  EXPECT_FALSE(a.json.contains("lines"));

  a = Post("/api/stage/mics/announce", {{"on", false}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["entry"]["reason"], "announcement over: music back");
  EXPECT_EQ(a.json["state"]["announcing"], false);
  EXPECT_EQ(SimText("/ch/2/mute"), "1");
  EXPECT_NEAR(Fader("/ch/2"), -20, 0.1);
  EXPECT_NEAR(Fader("/ch/3"), -10, 0.1);
  EXPECT_TRUE(lineup_->Get().first.Mics.Ducked.empty());
  EXPECT_FALSE(lineup_->Get().first.Mics.AnnounceWas);
  Hear();
  a = Post("/api/stage/mics/announce", base::Json::object());
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json.contains("entry"));

  // Without an announcement mic.
  ASSERT_FALSE(lineup_->Update([](changeover::Lineup& l) {
                 l.Mics = {.Talkback = "/ch/1"};
                 return base::Error();
               }).second);
  a = Post("/api/stage/mics/announce", {{"on", true}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "choose the announcement mic first");
}

TEST_F(FestivalRoutes, AnAnnouncementWhoseStoreFailsIsUndone) {
  SaveMics();
  const int64_t version = lineup_->Get().first.Version;
  // The store writes through lineup.json.tmp: a folder there stops it.
  std::filesystem::create_directories(Path("data/lineup.json.tmp"));
  Answer a = Post("/api/stage/mics/announce", {{"on", true}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_FALSE(a.json["error"].get<std::string>().empty());
  // The console is as it was, and the journal says why.
  EXPECT_EQ(SimText("/ch/2/mute"), "1");
  EXPECT_NEAR(Fader("/ch/2"), -20, 0.1);
  EXPECT_NEAR(Fader("/ch/3"), -10, 0.1);
  auto newest = journal_->Get(journal_->Newest());
  ASSERT_TRUE(newest);
  EXPECT_NE(newest->Undoes, 0);
  std::filesystem::remove(Path("data/lineup.json.tmp"));
  EXPECT_EQ(lineup_->Get().first.Version, version);
  EXPECT_TRUE(lineup_->Get().first.Mics.Ducked.empty());
}

TEST_F(FestivalRoutes, TwoStartsAtOnceDuckTheMusicOnce) {
  SaveMics();
  std::vector<Answer> answers(2);
  {
    std::vector<std::jthread> both;
    for (auto& out : answers) both.emplace_back([&] { out = Post("/api/stage/mics/announce", {{"on", true}}); });
  }
  int entries = 0;
  for (const auto& a : answers) {
    ASSERT_EQ(a.code, 200) << a.body;
    entries += a.json.contains("entry");
  }
  EXPECT_EQ(entries, 1);
  EXPECT_NEAR(Fader("/ch/3"), -25, 0.1);
  EXPECT_NEAR(lineup_->Get().first.Mics.Ducked.at("/ch/3"), -10, 0.1);
}

TEST_F(FestivalRoutes, AnAnnouncementFromAHandoffName) {
  // On guessed mics a link can neither start nor end.
  for (bool on : {true, false}) {
    auto done = f_->Announce(assistant::Context(), on, "Jordan (stage manager)");
    ASSERT_FALSE(done);
    EXPECT_TRUE(base::Is(done.error(), handoff::web::ErrNoAnnounceMic));
  }
  SaveMics();
  auto done = f_->Announce(assistant::Context(), true, "Jordan (stage manager)");
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ((*done)["entry"]["reason"], "Handoff, Jordan: announcement: mic up, music down");
  EXPECT_EQ((*done)["entry"]["actor"], "Jordan (stage manager)");
  Hear();
  done = f_->Announce(assistant::Context(), false, "Sam (usher)");
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ((*done)["entry"]["reason"], "Handoff, Sam (usher): announcement over: music back");
  EXPECT_NEAR(Fader("/ch/3"), -10, 0.1);
  Hear();

  // What a link's announcement may change, path by path.
  changeover::Mics mics{.Announce = "/ch/2", .Music = {"/ch/3", ""}, .Ducked = {{"/aux/4", -5}}};
  for (const auto& [path, error] : std::vector<std::pair<std::string, std::string>>{
           {"/ch/2/fdr", ""}, {"/ch/2/mute", ""}, {"/ch/3/mute", ""}, {"/aux/4/fdr", ""},
           {"/aux/4/mute", "an announcement can't change /aux/4/mute"},
           {"/ch/3/send/1/lvl", "an announcement can't change /ch/3/send/1/lvl"},
           {"/ch/1/mute", "an announcement can't change /ch/1/mute"},
           {"/fdr", "an announcement can't change /fdr"}}) {
    EXPECT_EQ(festival::HandoffMayChange(mics, {{.Path = "/ch/2/fdr", .Value = osc::Value(0.0)},
                                                {.Path = path, .Value = osc::Value(0.0)}})
                  .Message(),
              error)
        << path;
  }
  // The link's page says that refusal in words of its own, without the path.
  EXPECT_TRUE(base::Is(festival::HandoffMayChange(mics, {{.Path = "/fdr", .Value = osc::Value(0.0)}}),
                       handoff::ErrAnnounceReach));
}

TEST_F(FestivalRoutes, AnAnnouncementThroughTheLink) {
  Answer made = Post("/api/festival/handoff", {{"name", "Jordan"}});
  ASSERT_EQ(made.code, 200) << made.body;
  const std::string token = made.json["handoff"]["token"];
  Answer st = Do("GET", "/api/h/" + token);
  ASSERT_EQ(st.code, 200) << st.body;
  EXPECT_EQ(st.json["announce"], (base::Json{{"ready", false}}));
  EXPECT_TRUE(st.json["schedule"]["acts"].is_array());
  Answer tap = Post("/api/h/" + token + "/do", {{"do", "announce"}, {"on", true}});
  EXPECT_EQ(tap.code, 409) << tap.body;
  EXPECT_EQ(tap.json["error"], "the announcement mic isn't set up yet: ask the sound tech");

  SaveMics();
  st = Do("GET", "/api/h/" + token);
  EXPECT_EQ(st.json["announce"], (base::Json{{"ready", true}, {"on", false}, {"mic", "Host"}}));
  tap = Post("/api/h/" + token + "/do", {{"do", "announce"}, {"on", true}});
  ASSERT_EQ(tap.code, 200) << tap.body;
  EXPECT_NEAR(Fader("/ch/3"), -25, 0.1);
  auto e = journal_->Get(journal_->Newest());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Reason, "Handoff, Jordan: announcement: mic up, music down");
  EXPECT_EQ(e->Actor, "Jordan (stage manager)");
  Hear();
  st = Do("GET", "/api/h/" + token);
  EXPECT_EQ(st.json["announce"]["on"], true);

  // On stage from the phone.
  auto [l, act, err] = lineup_->PutAct({.Name = "Juniper Lane"});
  ASSERT_FALSE(err);
  tap = Post("/api/h/" + token + "/do", {{"do", "onstage"}, {"act", act.ID}, {"on", true}});
  ASSERT_EQ(tap.code, 200) << tap.body;
  EXPECT_EQ(tap.json["said"], "Juniper Lane on stage");
  EXPECT_EQ(lineup_->Get().first.OnStage, act.ID);
}

TEST_F(FestivalRoutes, TheStageManagersLink) {
  Answer a = Do("GET", "/api/festival/handoff");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(a.json["handoff"].is_null());
  EXPECT_EQ(a.json["public"], "");

  for (const base::Json& body : {base::Json{{"name", ""}}, base::Json{{"name", "   "}}, base::Json::object()}) {
    Answer bad = Post("/api/festival/handoff", body);
    EXPECT_EQ(bad.code, 422) << body.dump();
    EXPECT_EQ(bad.json["error"], "give their name: it goes in the undo history");
  }
  EXPECT_EQ(PostText("/api/festival/handoff", "[").code, 400);

  Answer first = Post("/api/festival/handoff", {{"name", std::string(50, 'J')}});
  ASSERT_EQ(first.code, 200) << first.body;
  EXPECT_EQ(first.json["handoff"]["name"], std::string(40, 'J'));
  EXPECT_FALSE(first.json.contains("ok"));
  EXPECT_FALSE(first.json.contains("public"));
  Answer second = Post("/api/festival/handoff", {{"name", "Jordan"}});
  ASSERT_EQ(second.code, 200) << second.body;
  const std::string token = second.json["handoff"]["token"];
  EXPECT_EQ(second.json["handoff"]["path"], "/h/" + token);
  a = Do("GET", "/api/festival/handoff");
  EXPECT_EQ(a.json["handoff"]["token"], token);
  EXPECT_EQ(a.json["handoff"]["name"], "Jordan");
  auto [link, found] = handoffs_->Get(token);
  ASSERT_TRUE(found);
  EXPECT_TRUE(link.Grant.Announce);
  EXPECT_TRUE(link.Grant.OnStage);
  EXPECT_TRUE(link.PIN.empty());
  EXPECT_EQ(Logged("admin: stage manager link"), 2u);
  for (const std::string& l : Lines()) EXPECT_EQ(l.find(token), std::string::npos) << l;

  // A paired phone reads that a link is live, not its token.
  auto marked = httpd::Request::New("GET", "/api/festival/handoff", "");
  ASSERT_TRUE(marked);
  marked->SetValue(admin::kit::kPairedPhoneKey, true);
  httpd::ResponseRecorder w;
  table_->Serve(w, *marked);
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body().find(token), std::string::npos) << w.Body();
  EXPECT_NE(w.Body().find("\"name\":\"Jordan\""), std::string::npos) << w.Body();

  // Another kind of link can't be taken back here.
  handoff::Link show{.Kind = "show", .Name = "Ana"};
  show.Grant.Cues = true;
  auto [other, err] = handoffs_->Create(show, "");
  ASSERT_FALSE(err) << err.Message();
  for (const std::string& t : {other.Token, std::string("nothing")}) {
    Answer no = Post("/api/festival/handoff", {{"revoke", t}});
    EXPECT_EQ(no.code, 404);
    EXPECT_EQ(no.json["error"], "no such link");
  }
  EXPECT_EQ(handoffs_->Active("show").size(), 1u);

  // Taken back, and again without complaint; the earlier one too.
  for (const std::string& t : {token, token, first.json["handoff"]["token"].get<std::string>()}) {
    Answer back = Post("/api/festival/handoff", {{"revoke", t}, {"name", "ignored"}});
    EXPECT_EQ(back.code, 200) << back.body;
    EXPECT_EQ(back.json, (base::Json{{"ok", true}}));
  }
  EXPECT_TRUE(Do("GET", "/api/festival/handoff").json["handoff"].is_null());
}

// While handoffs.json can't be read the card is told so in words, never
// that there is no link: it would offer a second over one that may be live,
// and that one works again once the file is back.
TEST_F(FestivalRoutes, TheStageManagersLinkWhileItsFileCannotBeRead) {
  Answer made = Post("/api/festival/handoff", {{"name", "Jordan"}});
  ASSERT_EQ(made.code, 200) << made.body;
  const std::string token = made.json["handoff"]["token"];
  std::filesystem::rename(Path("data/handoffs.json"), Path("data/handoffs.kept"));
  ASSERT_TRUE(std::filesystem::create_directory(Path("data/handoffs.json")));
  Answer unread = Do("GET", "/api/festival/handoff");
  std::filesystem::remove(Path("data/handoffs.json"));
  std::filesystem::rename(Path("data/handoffs.kept"), Path("data/handoffs.json"));

  EXPECT_EQ(unread.code, 503) << unread.body;
  EXPECT_FALSE(unread.json.contains("handoff")) << unread.body;
  const std::string words = unread.json.value("error", "");
  EXPECT_TRUE(words.starts_with("The hand-offs can't be read")) << words;
  EXPECT_EQ(words.find('/'), std::string::npos) << words;
  EXPECT_EQ(Logged("admin: stage manager link not read"), 1u);
  Answer back = Do("GET", "/api/festival/handoff");
  ASSERT_EQ(back.code, 200) << back.body;
  EXPECT_EQ(back.json["handoff"]["token"], token);
  EXPECT_TRUE(handoffs_->Lookup(token).has_value());
}

// A take-back on a full disk shuts the phone out at once, saved or not:
// the answer says it is taken back and not yet saved, and the first save
// after space is freed keeps it taken back for the next start. In a child
// on a memory disk of its own.
TEST_F(FestivalRoutes, TheStageManagersLinkTakenBackOnAFullDisk) {
  int rc = testkit::OnFullDisk([this](const std::string& dir) -> int {
    const std::string path = dir + "/handoffs.json", filler = dir + "/.filled";
    CHILD_CHECK(::truncate(filler.c_str(), 0) == 0);
    handoffs_->File = path;
    Answer made = Post("/api/festival/handoff", {{"name", "Jordan"}});
    CHILD_CHECK(made.code == 200);
    const std::string token = made.json["handoff"]["token"];
    const auto kept = base::ReadFile(path);
    CHILD_CHECK(kept.has_value());
    CHILD_CHECK(testkit::FillUp(filler));

    Answer back = Post("/api/festival/handoff", {{"revoke", token}});
    CHILD_CHECK(back.code == 200);
    CHILD_CHECK(back.json["ok"] == true);
    CHILD_CHECK(back.json["warning"].is_string() &&
                back.json["warning"].get<std::string>().starts_with(
                    "The link is taken back, but the disk is full, so that isn't saved yet: free some space"));
    CHILD_CHECK(Do("GET", "/api/festival/handoff").json["handoff"].is_null());
    CHILD_CHECK(!handoffs_->Lookup(token));
    CHILD_CHECK(base::ReadFile(path).value_or("") == *kept);

    CHILD_CHECK(::truncate(filler.c_str(), 0) == 0);
    CHILD_CHECK(Do("GET", "/api/festival/handoff").code == 200);
    handoff::Store restarted;
    restarted.File = path;
    CHILD_CHECK(restarted.Get(token).second && !restarted.Get(token).first.Revoked.IsZero());
    return 0;
  });
  if (rc == testkit::kNoFullDisk) TOVANEL_NEEDS("mount namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

// A take back the file can't keep for another reason than a full disk (a
// folder where its replacement goes) says what to check as the engineer's
// and the stage manager's take backs do, permissions too.
TEST_F(FestivalRoutes, TheStageManagersLinkTakenBackWhereItsFileCannotBeWritten) {
  Answer made = Post("/api/festival/handoff", {{"name", "Jordan"}});
  ASSERT_EQ(made.code, 200) << made.body;
  ASSERT_TRUE(std::filesystem::create_directory(Path("data/handoffs.json.tmp")));
  Answer back = Post("/api/festival/handoff", {{"revoke", made.json["handoff"]["token"]}});
  std::filesystem::remove(Path("data/handoffs.json.tmp"));
  ASSERT_EQ(back.code, 200) << back.body;
  const std::string said = back.json["warning"].get<std::string>();
  EXPECT_TRUE(said.starts_with("The link is taken back, but handoffs.json in the data folder can't be written, so "
                               "that isn't saved yet: check that folder's disk and permissions, and it's saved with "
                               "the next change that can be. Until then, restarting Tovanel opens the link again"))
      << said;
  EXPECT_TRUE(Do("GET", "/api/festival/handoff").json["handoff"].is_null());
}

TEST_F(FestivalRoutes, TheSchedule) {
  base::Json s = f_->Schedule();
  EXPECT_EQ(s["acts"], base::Json::array());
  EXPECT_EQ(s["phase"], "unscheduled");
  EXPECT_FALSE(s.contains("on_stage"));
  EXPECT_FALSE(s.contains("mark"));

  // Without a date: no times, and the first act offered.
  std::vector<std::string> ids;
  for (const auto& [name, start] : std::vector<std::pair<std::string, std::string>>{
           {"Juniper Lane", "21:00"}, {"The Foos", "22:00"}, {"Mira", "23:00"}}) {
    auto [l, act, err] = lineup_->PutAct({.Name = name, .Start = start});
    ASSERT_FALSE(err) << err.Message();
    ids.push_back(act.ID);
  }
  s = f_->Schedule();
  EXPECT_EQ(s["phase"], "unscheduled");
  EXPECT_FALSE(s["acts"][0].contains("start"));
  EXPECT_EQ(s["mark"]["id"], ids[0]);
  ASSERT_FALSE(lineup_->MarkOnStage(ids[2], true, "Jordan").second);
  s = f_->Schedule();
  EXPECT_FALSE(s.contains("mark")) << s.dump();  // the last act is on, nothing after it
  EXPECT_EQ(s["on_stage"]["id"], ids[2]);
  EXPECT_TRUE(s["on_stage"]["since"].is_string());
  EXPECT_EQ(s["acts"][2]["on_stage"], true);
  ASSERT_FALSE(lineup_->MarkOnStage(ids[0], true, "Jordan").second);
  EXPECT_EQ(f_->Schedule()["mark"]["id"], ids[1]);  // the act after it

  // On the night at 21:30: the first set is on, the second next.
  ASSERT_FALSE(lineup_->Update([](changeover::Lineup& l) {
                 l.Date = "2026-09-29";
                 l.Place = "Main stage";
                 return base::Error();
               }).second);
  ASSERT_FALSE(lineup_->MarkOnStage(ids[0], false, "Jordan").second);
  s = f_->Schedule();
  EXPECT_EQ(s["phase"], "set");
  EXPECT_EQ(s["place"], "Main stage");
  EXPECT_EQ(s["ends_in"], 15 * 60);
  EXPECT_EQ(s["starts_in"], 30 * 60);
  EXPECT_EQ(s["acts"][0]["now"], true);
  EXPECT_EQ(s["acts"][1]["next"], true);
  EXPECT_FALSE(s["acts"][1].contains("now"));
  EXPECT_EQ(s["acts"][0]["start"], base::Json(base::Time::Date(2026, 9, 29, 21, 0, 0, 0, base::Zone::Local()).UTC()));
  EXPECT_EQ(s["mark"]["id"], ids[0]);  // nobody on: the set now
  ASSERT_FALSE(lineup_->MarkOnStage(ids[0], true, "Jordan").second);
  EXPECT_EQ(f_->Schedule()["mark"]["id"], ids[1]);  // the set now is on: the next

  // Past the last set: nothing counts down.
  wall_.Set(base::Time::Date(2026, 9, 30, 1, 0, 0, 0, base::Zone::Local()));
  s = f_->Schedule();
  EXPECT_EQ(s["phase"], "after");
  EXPECT_FALSE(s.contains("ends_in"));
  EXPECT_FALSE(s.contains("starts_in"));
}

// A stage whose talkback could reach the house by ways other than its own
// main assignments. Around every case: Ana's in-ears on matrix 1, which
// the band file calls hers; a named matrix nobody calls a monitor ("Side
// fill"); and a bus named as a monitor that is on main 1 ("Mon 3").
struct HouseCase {
  std::string name;
  std::vector<std::pair<std::string, osc::Value>> set;  // besides the stage's own
  std::string refused;   // Talk's words before the set-up
  std::string switched;  // the talkback's switch the set-up turns off
  std::string line;      // the set-up's line for it
  std::vector<std::pair<std::string, std::string>> kept;  // what the set-up leaves as it was
};

void PrintTo(const HouseCase& c, std::ostream* os) { *os << c.name; }

constexpr std::string_view kBandWithInEars = R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    monitor: {type: iem, mix: Ana IEM, path: /mtx/1}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
)";

class FestivalHouse : public FestivalRoutes, public ::testing::WithParamInterface<HouseCase> {
 protected:
  void SetUp() override {
    StartSim(
        [](wingsim::Sim& s) {
          Stage(s);
          ASSERT_FALSE(s.Set("/mtx/1/name", std::string("Ana IEM")));
          ASSERT_FALSE(s.Set("/mtx/3/name", std::string("Side fill")));
          ASSERT_FALSE(s.Set("/bus/3/name", std::string("Mon 3")));
          ASSERT_FALSE(s.Set("/bus/3/main/1/on", 1));
          ASSERT_FALSE(s.Set("/ch/1/mute", 1));
          for (const auto& [path, value] : GetParam().set) ASSERT_FALSE(s.Set(path, value)) << path;
        },
        kBandWithInEars);
  }
};

// Talk is refused, in words naming each way in, while the talkback can be
// heard in the house through a mix; the set-up turns the talkback's own
// switch into that mix off and leaves the mix itself alone, sends talkback
// into the monitor mixes the band file names and the buses named so, and
// never into a matrix only named, nor a "monitor" on a main. Then Talk
// opens the mic. Before, the set-up looked at the main assignments alone
// and sent talkback into every named matrix, the front fill too.
TEST_P(FestivalHouse, TalkNeverReachesTheHouse) {
  const HouseCase& c = GetParam();
  SaveMics();
  Answer st = Do("GET", "/api/stage/mics");
  ASSERT_EQ(st.code, 200) << st.body;
  EXPECT_EQ(st.json["set_up"], false);
  EXPECT_FALSE(st.json["house"].empty());
  const int64_t newest = journal_->Newest();
  Answer a = Post("/api/stage/mics/talk", {{"on", true}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_EQ(a.json["error"], c.refused);
  // The state names the same ways for the cards.
  const size_t from = std::string_view("Talk would reach the house: ").size();
  EXPECT_EQ(st.json["ways"], c.refused.substr(from, c.refused.find(". Set up") - from));
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  EXPECT_EQ(journal_->Newest(), newest);

  const auto& setup = st.json["setup"];
  EXPECT_NE(std::find(setup.begin(), setup.end(), c.line), setup.end()) << setup.dump();
  EXPECT_NE(std::find(setup.begin(), setup.end(), "Mon 3 reaches main 1, so talkback stays out of it"), setup.end())
      << setup.dump();
  EXPECT_NE(std::find(setup.begin(), setup.end(), "TB reaches all 3 monitor mixes"), setup.end()) << setup.dump();
  a = Post("/api/stage/mics/talkback", {{"expect", st.json["changes"]}, {"token", st.json["token"]}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(SimText(c.switched), "0");
  for (const auto& [path, was] : c.kept) EXPECT_EQ(SimText(path), was) << path;
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(SimText("/ch/1/main/" + std::to_string(n) + "/on"), "0") << n;
  EXPECT_EQ(SimText("/ch/1/send/MX1/on"), "1") << "Ana's in-ears, as the band file says";
  EXPECT_EQ(SimText("/ch/1/send/1/on"), "1");
  EXPECT_EQ(SimText("/ch/1/send/2/on"), "1");
  EXPECT_EQ(SimText("/ch/1/send/MX3/on"), "0") << "a matrix only named";
  EXPECT_EQ(SimText("/ch/1/send/3/on"), "0") << "a monitor on a main";
  EXPECT_EQ(SimText("/bus/3/main/1/on"), "1");
  EXPECT_EQ(a.json["state"]["house"], base::Json::array());
  EXPECT_FALSE(a.json["state"].contains("ways"));
  EXPECT_EQ(a.json["state"]["set_up"], true);
  EXPECT_EQ(a.json["state"]["mixes"], 3);

  Hear();
  a = Post("/api/stage/mics/talk", {{"on", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
}

const std::pair<std::string, osc::Value> kOffTheMains[] = {
    {"/ch/1/main/1/on", osc::Value(0)}, {"/ch/1/main/2/on", osc::Value(0)},
    {"/ch/1/main/3/on", osc::Value(0)}, {"/ch/1/main/4/on", osc::Value(0)}};

std::vector<std::pair<std::string, osc::Value>> offTheMains(std::vector<std::pair<std::string, osc::Value>> more) {
  more.insert(more.begin(), std::begin(kOffTheMains), std::end(kOffTheMains));
  return more;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FestivalHouse,
    ::testing::Values(
        HouseCase{.name = "VocalGroup",
                  .set = offTheMains({{"/bus/5/name", osc::Value(std::string("Vocals"))},
                                      {"/bus/5/main/1/on", osc::Value(1)},
                                      {"/ch/1/send/5/on", osc::Value(1)}}),
                  .refused = "Talk would reach the house: TB sends to Vocals (it reaches main 1). Set up talkback on "
                             "the Talkback page first: it turns off the sends that reach the house.",
                  .switched = "/ch/1/send/5/on",
                  .line = "TB: out of Vocals, which reaches main 1 (never the house)",
                  .kept = {{"/bus/5/main/1/on", "1"}}},
        HouseCase{.name = "VocalGroupAndTheMains",
                  .set = {{"/bus/5/name", osc::Value(std::string("Vocals"))},
                          {"/bus/5/main/1/on", osc::Value(1)},
                          {"/ch/1/send/5/on", osc::Value(1)}},
                  .refused = "Talk would reach the house: TB is still on mains 1, 2, 3 and 4 and sends to Vocals (it "
                             "reaches main 1). Set up talkback on the Talkback page first: it takes the mic off the "
                             "mains and turns off the sends that reach the house.",
                  .switched = "/ch/1/send/5/on",
                  .line = "TB: out of Vocals, which reaches main 1 (never the house)",
                  .kept = {{"/bus/5/main/1/on", "1"}}},
        HouseCase{.name = "FrontFill",
                  .set = offTheMains({{"/mtx/2/name", osc::Value(std::string("Front fill"))},
                                      {"/main/1/send/MX2/on", osc::Value(1)},
                                      {"/ch/1/send/MX2/on", osc::Value(1)}}),
                  .refused = "Talk would reach the house: TB sends to Front fill (it carries main 1). Set up "
                             "talkback on the Talkback page first: it turns off the sends that reach the house.",
                  .switched = "/ch/1/send/MX2/on",
                  .line = "TB: out of Front fill, which carries main 1 (never the house)",
                  .kept = {{"/main/1/send/MX2/on", "1"}}},
        HouseCase{.name = "BusIntoTheFrontFill",
                  .set = offTheMains({{"/mtx/2/name", osc::Value(std::string("Front fill"))},
                                      {"/main/1/send/MX2/on", osc::Value(1)},
                                      {"/bus/6/name", osc::Value(std::string("Vox FX"))},
                                      {"/bus/6/send/MX2/on", osc::Value(1)},
                                      {"/ch/1/send/6/on", osc::Value(1)}}),
                  .refused = "Talk would reach the house: TB sends to Vox FX (it reaches the house through Front "
                             "fill). Set up talkback on the Talkback page first: it turns off the sends that reach the house.",
                  .switched = "/ch/1/send/6/on",
                  .line = "TB: out of Vox FX, which reaches the house through Front fill (never the house)",
                  .kept = {{"/bus/6/send/MX2/on", "1"}, {"/ch/1/send/MX2/on", "0"}}},
        HouseCase{.name = "BusIntoADelayMatrixsOwnInput",
                  .set = offTheMains({{"/mtx/4/name", osc::Value(std::string("Delay"))},
                                      {"/mtx/4/dir/on", osc::Value(1)},
                                      {"/mtx/4/dir/in", osc::Value(std::string("BUS.7"))},
                                      {"/main/2/send/MX4/on", osc::Value(1)},
                                      {"/bus/7/name", osc::Value(std::string("Band"))},
                                      {"/ch/1/send/7/on", osc::Value(1)}}),
                  .refused = "Talk would reach the house: TB sends to Band (it reaches the house through Delay). Set "
                             "up talkback on the Talkback page first: it turns off the sends that reach the house.",
                  .switched = "/ch/1/send/7/on",
                  .line = "TB: out of Band, which reaches the house through Delay (never the house)",
                  .kept = {{"/mtx/4/dir/in", "BUS.7"}, {"/ch/1/send/MX4/on", "0"}}},
        // A matrix the Mixes page calls a house fill is the house though
        // no main feeds it, sent into straight or through a bus.
        HouseCase{.name = "AHouseFillNoMainFeeds",
                  .set = offTheMains({{"/mtx/2/name", osc::Value(std::string("Front fill"))},
                                      {"/ch/1/send/MX2/on", osc::Value(1)}}),
                  .refused = "Talk would reach the house: TB sends to Front fill (it is a house fill). Set up "
                             "talkback on the Talkback page first: it turns off the sends that reach the house.",
                  .switched = "/ch/1/send/MX2/on",
                  .line = "TB: out of Front fill, which is a house fill (never the house)",
                  .kept = {}},
        HouseCase{.name = "BusIntoAHouseFillNoMainFeeds",
                  .set = offTheMains({{"/mtx/2/name", osc::Value(std::string("Front fill"))},
                                      {"/bus/6/name", osc::Value(std::string("Vox FX"))},
                                      {"/bus/6/send/MX2/on", osc::Value(1)},
                                      {"/ch/1/send/6/on", osc::Value(1)}}),
                  .refused = "Talk would reach the house: TB sends to Vox FX (it reaches the house through Front "
                             "fill). Set up talkback on the Talkback page first: it turns off the sends that reach "
                             "the house.",
                  .switched = "/ch/1/send/6/on",
                  .line = "TB: out of Vox FX, which reaches the house through Front fill (never the house)",
                  .kept = {{"/bus/6/send/MX2/on", "1"}, {"/ch/1/send/MX2/on", "0"}}}),
    [](const ::testing::TestParamInfo<HouseCase>& info) { return info.param.name; });

// Mix types set by hand for the venue are the last word on which mixes are
// monitors: a matrix set as a wedge gets talkback, a bus named Mon 1 but
// set as the house doesn't.
TEST_F(FestivalRoutes, MixTypesSetByHandSayWhichMixesAreMonitors) {
  ASSERT_FALSE(sim_->Sim().Set("/mtx/5/name", std::string("Drum fill")));
  Hear();
  ASSERT_NO_FATAL_FAILURE(UseVenues(R"({"current": "hall", "venues": [{"id": "hall", "name": "Main Hall",
      "floorplan": {"mixes": {"/mtx/5": "wedge", "/bus/1": "house"}}}]})"));
  Answer st = Do("GET", "/api/stage/mics");
  ASSERT_EQ(st.code, 200) << st.body;
  EXPECT_EQ(st.json["mixes"], 2) << st.body;
  Answer a = Post("/api/stage/mics/talkback", {{"expect", st.json["changes"]}, {"token", st.json["token"]}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(SimText("/ch/1/send/MX5/on"), "1");
  EXPECT_EQ(SimText("/ch/1/send/2/on"), "1");
  EXPECT_EQ(SimText("/ch/1/send/1/on"), "0");
}

// A lock on the way in keeps it open whatever the set-up does: the set-up
// leaves it and says so, and Talk stays refused with the way to the lock.
TEST_F(FestivalRoutes, ALockedWayIntoTheHouseKeepsTalkRefused) {
  for (const auto& [path, value] : offTheMains({{"/bus/5/name", osc::Value(std::string("Vocals"))},
                                                {"/bus/5/main/1/on", osc::Value(1)},
                                                {"/ch/1/send/5/on", osc::Value(1)}})) {
    ASSERT_FALSE(sim_->Sim().Set(path, value)) << path;
  }
  Hear();
  SaveMics();
  auto locks = std::make_shared<locks::Store>();
  ASSERT_FALSE(locks->Add({.Target = "/bus/5", .Reason = "the vocal group"}).second);
  change_->Locks = assistant::LocksOf(locks);
  Answer st = Do("GET", "/api/stage/mics");
  ASSERT_EQ(st.code, 200) << st.body;
  Answer a = Post("/api/stage/mics/talkback", {{"expect", st.json["changes"]}, {"token", st.json["token"]}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(SimText("/ch/1/send/5/on"), "1");
  const auto& setup = a.json["state"]["setup"];
  EXPECT_NE(std::find(setup.begin(), setup.end(), "Locked, so left alone: bus 5: the vocal group"), setup.end())
      << setup.dump();
  EXPECT_EQ(a.json["state"]["house"], base::Json::array({1}));
  EXPECT_EQ(a.json["state"]["set_up"], false);
  Hear();
  a = Post("/api/stage/mics/talk", {{"on", true}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_EQ(a.json["error"],
            "Talk would reach the house: TB sends to Vocals (it reaches main 1), which a lock keeps (bus 5: the vocal "
            "group). Unlock it on the Back Panel first, then set up talkback on the Talkback page.");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
}

// The console takes the writes but answers no read-back after them.
class FestivalQuiet : public FestivalRoutes {
 protected:
  void SetUp() override {
    StartSim(Stage, kBand, [this](std::shared_ptr<assistant::Console> c) {
      quiet_ = std::make_shared<assistant::QuietAfterAWrite>(std::move(c));
      return quiet_;
    });
  }
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
};

// Each change written but not read back is made: it answers 200 with its
// entry and the warning, the console holds it, and what follows a
// confirmed one follows it too (the mics remembered, the music's levels
// kept to bring back), so the set-up isn't offered again and the end of an
// announcement brings the music back. Refused, as these were, the set-up
// stayed on offer and the ducked music had nothing to come back from.
TEST_F(FestivalQuiet, ChangesTheConsoleTookButDidntConfirmAreMade) {
  std::string token;  // the stage manager's link
  struct Row {
    std::string name;
    std::function<void()> before;          // unfrozen
    std::function<std::string()> target;  // the route pressed frozen
    std::function<base::Json()> body;
    std::function<void()> after;  // the console and the records
    bool phone = false;           // the link's page: its own answer
  };
  const Row rows[] = {
      {.name = "talkback set up",
       .before = [] {},
       .target = [] { return std::string("/api/stage/mics/talkback"); },
       .body =
           [&] {
             Answer st = Do("GET", "/api/stage/mics");
             return base::Json{{"expect", st.json["changes"]}, {"token", st.json["token"]}};
           },
       .after =
           [&] {
             EXPECT_EQ(SimText("/ch/1/send/1/on"), "1");
             EXPECT_EQ(SimText("/ch/1/send/2/on"), "1");
             EXPECT_EQ(SimText("/ch/1/mute"), "1");
             EXPECT_EQ(lineup_->Get().first.Mics.Talkback, "/ch/1") << "the guessed mics are saved";
             Hear();
             Answer st = Do("GET", "/api/stage/mics");
             EXPECT_EQ(st.json["changes"], 0) << "the set-up isn't offered again";
             EXPECT_EQ(st.json["set_up"], true);
           }},
      {.name = "talk on",
       .before = [] {},
       .target = [] { return std::string("/api/stage/mics/talk"); },
       .body = [] { return base::Json{{"on", true}}; },
       .after = [&] { EXPECT_EQ(SimText("/ch/1/mute"), "0"); }},
      {.name = "talk off",
       .before = [] {},
       .target = [] { return std::string("/api/stage/mics/talk"); },
       .body = [] { return base::Json{{"on", false}}; },
       .after = [&] { EXPECT_EQ(SimText("/ch/1/mute"), "1"); }},
      {.name = "announcement on",
       .before = [&] { SaveMics(); },
       .target = [] { return std::string("/api/stage/mics/announce"); },
       .body = [] { return base::Json{{"on", true}}; },
       .after =
           [&] {
             EXPECT_EQ(SimText("/ch/2/mute"), "0");
             EXPECT_NEAR(Fader("/ch/2"), 0, 0.1);
             EXPECT_NEAR(Fader("/ch/3"), -25, 0.1);
             const changeover::Mics kept = lineup_->Get().first.Mics;
             ASSERT_EQ(kept.Ducked.count("/ch/3"), 1u) << "the music's level to bring back";
             EXPECT_NEAR(kept.Ducked.at("/ch/3"), -10, 0.1);
             EXPECT_TRUE(kept.AnnounceWas);
           }},
      {.name = "announcement off",
       .before = [] {},
       .target = [] { return std::string("/api/stage/mics/announce"); },
       .body = [] { return base::Json{{"on", false}}; },
       .after =
           [&] {
             EXPECT_EQ(SimText("/ch/2/mute"), "1");
             EXPECT_NEAR(Fader("/ch/2"), -20, 0.1);
             EXPECT_NEAR(Fader("/ch/3"), -10, 0.1);
             EXPECT_TRUE(lineup_->Get().first.Mics.Ducked.empty());
             EXPECT_FALSE(lineup_->Get().first.Mics.AnnounceWas);
           }},
      {.name = "announcement on from the link",
       .before =
           [&] {
             Answer made = Post("/api/festival/handoff", {{"name", "Jordan"}});
             ASSERT_EQ(made.code, 200) << made.body;
             token = made.json["handoff"]["token"];
           },
       .target = [&] { return "/api/h/" + token + "/do"; },
       .body = [] { return base::Json{{"do", "announce"}, {"on", true}}; },
       .after =
           [&] {
             EXPECT_NEAR(Fader("/ch/3"), -25, 0.1);
             EXPECT_EQ(lineup_->Get().first.Mics.Ducked.count("/ch/3"), 1u);
           },
       .phone = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(row.before());
    Hear();
    const base::Json body = row.body();
    const size_t entries = journal_->Size();
    quiet_->armed = true;
    Answer a = Post(row.target(), body);
    quiet_->Answer();
    ASSERT_EQ(a.code, 200) << a.body;
    ASSERT_EQ(journal_->Size(), entries + 1);
    const int64_t id = journal_->Newest();
    // The link's page answers the entry's id alone; every answer says the
    // warning beside the made change.
    if (row.phone) {
      EXPECT_EQ(a.json["entry"], id) << a.body;
    } else {
      ASSERT_TRUE(a.json["entry"].is_object()) << a.body;
      EXPECT_EQ(a.json["entry"]["id"], id);
    }
    EXPECT_EQ(a.json["warning"],
              "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
              "connected, and what it holds (entry " +
                  std::to_string(id) + " in the history)");
    auto held = journal_->Get(id);
    ASSERT_TRUE(held);
    ASSERT_FALSE(held->Changes.empty());
    EXPECT_TRUE(held->Changes[0].Unconfirmed);
    row.after();
  }
}

// The console takes the writes, but once one puts the host's mic back to
// muted (the undo of an announcement) it answers no read-back after it.
class QuietOnceTheHostIsMuted final : public assistant::ForwardingConsole {
 public:
  using ForwardingConsole::ForwardingConsole;
  std::atomic<bool> quiet{false};
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    if (quiet) return std::unexpected(console::ErrNoReply);
    return inner_->Get(ctx, path);
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    if (path == "/ch/2/mute" && osc::ValueText(value) == "1") quiet = true;
    return inner_->Set(path, value, current);
  }
};

class FestivalQuietUndo : public FestivalRoutes {
 protected:
  void SetUp() override {
    StartSim(Stage, kBand, [this](std::shared_ptr<assistant::Console> c) {
      quiet_ = std::make_shared<QuietOnceTheHostIsMuted>(std::move(c));
      return quiet_;
    });
  }
  std::shared_ptr<QuietOnceTheHostIsMuted> quiet_;
};

// An announcement whose store fails is undone, and the console goes quiet
// after the undo's writes: the music is back up on the console, and the
// words say it was put back, only unconfirmed, where they said it couldn't
// be put back.
TEST_F(FestivalQuietUndo, AnAnnouncementWhoseStoreFailsIsUndoneUnconfirmed) {
  SaveMics();
  Hear();
  const size_t entries = journal_->Size();
  // The store writes through lineup.json.tmp: a folder there stops it.
  std::filesystem::create_directories(Path("data/lineup.json.tmp"));
  Answer a = Post("/api/stage/mics/announce", {{"on", true}});
  quiet_->quiet = false;
  std::filesystem::remove(Path("data/lineup.json.tmp"));
  EXPECT_EQ(a.code, 422) << a.body;
  ASSERT_EQ(journal_->Size(), entries + 2) << "the announcement and its undo: " << a.body;
  const int64_t undo = journal_->Newest();
  auto newest = journal_->Get(undo);
  ASSERT_TRUE(newest);
  EXPECT_NE(newest->Undoes, 0);
  const std::string error = a.json["error"];
  EXPECT_TRUE(error.ends_with(
      "; the console was put back, but the console didn't answer after the change, so it isn't confirmed: check "
      "that the console is on and connected, and what it holds (entry " +
      std::to_string(undo) + " in the history)"))
      << error;
  EXPECT_EQ(SimText("/ch/2/mute"), "1");
  EXPECT_NEAR(Fader("/ch/2"), -20, 0.1);
  EXPECT_NEAR(Fader("/ch/3"), -10, 0.1);
  EXPECT_TRUE(lineup_->Get().first.Mics.Ducked.empty());
}

}  // namespace
}  // namespace tovanel::festival::web
