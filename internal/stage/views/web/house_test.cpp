// House music's routes against the simulated console on loopback, whose
// card slot holds a WING-LIVE card: SD card 2 set up from its plan with the
// three cues stored as macros, the stale refusals with the fresh plan, the
// transport, the rack lock, a console without the card, and the Mac's
// channel with its house flag.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/simservice_test.h"
#include "internal/macros/macros.h"
#include "internal/stage/house/house.h"
#include "internal/stage/views/web/web.h"
#include "internal/stage/web/simroute_test.h"
#include "internal/state/cache.h"
#include "internal/wingsim/desk.h"

namespace tovanel::stage::views::web {
namespace {

using std::string;
using admin::kit::Answer;

const std::vector<string> kCues = {"Walk-in music", "Band on", "Walk-out music"};

TEST(HouseBare, EveryRouteNeedsTheStage) {
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/house"},
                                                     {"POST", "/api/stage/house"},
                                                     {"POST", "/api/stage/house/cues"},
                                                     {"GET", "/api/stage/house/card"},
                                                     {"POST", "/api/stage/house/transport"},
                                                     {"GET", "/api/stage/house/mac"},
                                                     {"POST", "/api/stage/house/mac"}});
}

class HouseRoutes : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage),
                     .Log = log_,
                     .Macros = [this] { return with_macros_ ? macros_ : nullptr; },
                     .MacNow = [this] { return base::Json{{"house_from_mac", from_mac_}, {"fresh", false}}; },
                     .SetMacHouse = [this](bool on) {
                       ++flag_sets_;
                       if (!flag_error_.empty()) return base::NewError(flag_error_);
                       from_mac_ = on;
                       return base::Error();
                     }});
  }
  void SetUp() override {
    auto opened = macros::Open(change_, Path("macros.json"));
    ASSERT_TRUE(opened) << opened.error().Message();
    macros_ = *opened;
    StartSim(
        [this](wingsim::Sim& sim) {
          // A card read that waits past its time falls back to the cache.
          client_->Timeout = std::chrono::seconds(5);
          // Every strip of the built-in console listens to an input: channel
          // 30 is freed for the music, and main 1 is opened.
          ASSERT_FALSE(sim.Set("/ch/30/in/conn/grp", string("OFF")));
          ASSERT_FALSE(sim.Set("/main/1/fdr", 0.0f));
          // Card 2 holds one session, recorded here, to play. It runs five
          // minutes: one as long as the simulator's clock ticked between the
          // two commands would end the moment it played.
          ASSERT_FALSE(sim.Set("/cards/wlive/2/$ctl/control", string("REC")));
          {
            std::vector<wingsim::Outgoing> shown;
            base::MutexLock lock(sim.Desk().Mu());
            sim.Desk().Advance(std::chrono::minutes(5), shown);
          }
          ASSERT_FALSE(sim.Set("/cards/wlive/2/$ctl/control", string("STOP")));
        },
        "band: Duo\nstage: {width_m: 6, depth_m: 4}\n"
        "musicians:\n"
        "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n",
        // The simulated card has no session names: that read fails at once,
        // as a console without the leaf answers.
        [](std::shared_ptr<assistant::Console> c) -> std::shared_ptr<assistant::Console> {
          return std::make_shared<assistant::DeafTo>(std::move(c), "/cards/wlive/2/$stat/snamelist");
        });
  }
  void TearDown() override {
    if (macros_) macros_->Finish();
    macros_.reset();
    stage::web::SimRouteTest::TearDown();
  }
  // The plan as the page reads it, after the cache caught up with the console.
  Answer Plan(std::string_view target = "/api/stage/house") {
    Refill();
    return Do("GET", target);
  }
  size_t Stored() { return macros_->Status().Macros.size(); }
  string IdOf(const string& name) {
    auto [id, found] = macros_->Find(name);
    return found ? id : "";
  }

  std::shared_ptr<macros::Manager> macros_;
  bool with_macros_ = true;
  bool from_mac_ = false;
  int flag_sets_ = 0;
  string flag_error_;
};

TEST_F(HouseRoutes, CardTwoIsSetUpWithItsCuesAndThenReady) {
  Answer plan = Plan();
  ASSERT_EQ(plan.code, 200) << plan.body;
  EXPECT_TRUE(plan.json["fresh"]);
  EXPECT_TRUE(plan.json["can_cues"]);
  EXPECT_EQ(plan.json["cues"], (base::Json{{"Walk-in music", false}, {"Band on", false}, {"Walk-out music", false}}));
  EXPECT_EQ(plan.json["card"]["sd"], "READY");
  const auto n = static_cast<int64_t>(plan.json["changes"].size());
  ASSERT_GT(n, 0);
  const string strip = plan.json["strip"];

  // Cues before the strip exists fade nothing: refused, nothing stored.
  Answer early = Post("/api/stage/house/cues", base::Json::object());
  EXPECT_EQ(early.code, 409) << early.body;
  EXPECT_EQ(early.json["error"], "set up house music first: the cues fade its strip");
  EXPECT_TRUE(early.json["plan"]["fresh"]);
  EXPECT_EQ(Stored(), 0u);

  // A count or a token other than the reviewed plan's applies nothing and
  // answers the plan as it is now.
  struct Stale {
    base::Json body;
  } stale[] = {{{{"expect", n + 1}, {"token", plan.json["token"]}}},
               {{{"expect", n}, {"token", "0000000000000000"}}}};
  for (const Stale& s : stale) {
    Answer refused = Post("/api/stage/house", s.body);
    EXPECT_EQ(refused.code, 409) << s.body.dump() << " " << refused.body;
    EXPECT_EQ(refused.json["error"], "the console or band file changed since you looked: review the changes again");
    EXPECT_EQ(refused.json["plan"]["changes"].size(), static_cast<size_t>(n));
    EXPECT_TRUE(refused.json["plan"].contains("cues"));
  }
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_NE(SimText(strip + "/name"), "HOUSE");

  Answer applied = Post("/api/stage/house", {{"expect", n}, {"token", plan.json["token"]}});
  ASSERT_EQ(applied.code, 200) << applied.body;
  EXPECT_TRUE(applied.json["ok"]);
  EXPECT_EQ(applied.json["entry"]["reason"], "house music on SD card 2");
  EXPECT_FALSE(applied.json.contains("cues_error"));
  // The plan as it was applied, still listing what was just changed.
  EXPECT_EQ(applied.json["plan"]["changes"].size(), static_cast<size_t>(n));
  EXPECT_EQ(applied.json["plan"]["cues"], (base::Json{{"Walk-in music", true}, {"Band on", true}, {"Walk-out music", true}}));
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_EQ(SimText(strip + "/name"), "HOUSE");
  EXPECT_EQ(SimText(strip + "/in/conn/grp"), "CRD");
  EXPECT_EQ(Stored(), 3u);
  EXPECT_EQ(Logged("admin: house music"), 1u);
  const string walk_in = IdOf("Walk-in music");
  ASSERT_FALSE(walk_in.empty());
  // The walk-in cue plays the card and fades the house strip.
  const auto paths = macros_->Paths(walk_in);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/cards/wlive/2/$ctl/control"), paths.end());

  Answer ready = Plan();
  ASSERT_EQ(ready.code, 200) << ready.body;
  EXPECT_TRUE(ready.json["ready"]) << ready.body;
  EXPECT_FALSE(ready.json["fresh"]);
  // Nothing left to change: no entry, and the cues stored again replace
  // themselves, keeping their ids.
  Answer again = Post("/api/stage/house", {{"expect", 0}, {"token", ready.json["token"]}});
  ASSERT_EQ(again.code, 200) << again.body;
  EXPECT_TRUE(again.json["entry"].is_null());
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_EQ(Stored(), 3u);
  EXPECT_EQ(IdOf("Walk-in music"), walk_in);
  Answer cues = Post("/api/stage/house/cues", base::Json::object());
  ASSERT_EQ(cues.code, 200) << cues.body;
  EXPECT_EQ(Stored(), 3u);
  EXPECT_EQ(IdOf("Walk-in music"), walk_in);
}

TEST_F(HouseRoutes, ACueNamedInAnotherCaseCountsAndIsReplaced) {
  auto mine = macros_->Put("WALK-IN MUSIC", "snap", 0, "", {{.Path = "/ch/1/fdr", .Value = 0.0, .At = 0}});
  ASSERT_TRUE(mine) << mine.error().Message();
  Answer plan = Plan();
  ASSERT_EQ(plan.code, 200) << plan.body;
  EXPECT_TRUE(plan.json["cues"]["Walk-in music"]);
  EXPECT_FALSE(plan.json["cues"]["Band on"]);
  Answer applied = Post("/api/stage/house", {{"expect", plan.json["changes"].size()}, {"token", plan.json["token"]}});
  ASSERT_EQ(applied.code, 200) << applied.body;
  EXPECT_EQ(Stored(), 3u);
  EXPECT_EQ(IdOf("Walk-in music"), mine->ID);
  EXPECT_EQ(macros_->Name(mine->ID), "Walk-in music");
}

TEST_F(HouseRoutes, TheTransportDrivesTheCardWithoutAnEntry) {
  struct Case {
    base::Json body;
    int code;
    string error;  // or the card's state afterwards
  } cases[] = {
      {{{"action", "Play"}}, 422, "\"Play\": play, pause, stop or open"},
      {{{"action", "open"}, {"session", 0}}, 422, "choose a session on SD card 2"},
      {{{"action", "open"}, {"session", 101}}, 422, "choose a session on SD card 2"},
      {{{"action", "open"}, {"session", 100}}, 200, ""},
      {{{"action", "play"}}, 200, "PLAY"},
      {{{"action", "pause"}}, 200, "PPAUSE"},
      {{{"action", "stop"}}, 200, "STOP"},
  };
  for (const Case& c : cases) {
    Answer got = Post("/api/stage/house/transport", c.body);
    EXPECT_EQ(got.code, c.code) << c.body.dump() << " " << got.body;
    if (c.code != 200) {
      EXPECT_EQ(got.json["error"], c.error) << c.body.dump();
    } else if (!c.error.empty()) {
      EXPECT_EQ(got.json["state"], c.error) << c.body.dump();
      EXPECT_EQ(SimText("/cards/wlive/2/$stat/state"), c.error) << c.body.dump();
    }
  }
  EXPECT_EQ(SimText("/cards/wlive/2/$ctl/opensession"), "100");
  EXPECT_EQ(journal_->Size(), 0u);
  Answer card = Do("GET", "/api/stage/house/card");
  ASSERT_EQ(card.code, 200) << card.body;
  EXPECT_EQ(card.json["sd"], "READY");
  EXPECT_EQ(card.json["state"], "STOP");

  Answer bad = PostText("/api/stage/house/transport", "");
  EXPECT_EQ(bad.code, 400);
  EXPECT_TRUE(admin::kit::RefusedBody(bad.body)) << bad.body;
}

TEST_F(HouseRoutes, ALockedRackRefusesTheSetUpsButNotTheMusic) {
  locked_ = true;
  ASSERT_FALSE(macros_->Lock(true));
  for (const char* target : {"/api/stage/house", "/api/stage/house/mac"}) {
    Answer refused = PostText(target, "not json");
    EXPECT_EQ(refused.code, 409) << target << " " << refused.body;
    EXPECT_TRUE(refused.json["show_mode"]) << target;
  }
  Answer play = Post("/api/stage/house/transport", {{"action", "play"}});
  EXPECT_EQ(play.code, 200) << play.body;
  EXPECT_EQ(Plan("/api/stage/house/mac").code, 200);

  // The strip set up by hand while the lock was off: the cues are the macro
  // manager's to refuse.
  locked_ = false;
  ASSERT_FALSE(macros_->Lock(false));
  Answer plan = Plan();
  ASSERT_EQ(plan.code, 200) << plan.body;
  ASSERT_EQ(Post("/api/stage/house", {{"expect", plan.json["changes"].size()}, {"token", plan.json["token"]}}).code, 200);
  ASSERT_FALSE(macros_->Lock(true));
  Refill();
  Answer cues = Post("/api/stage/house/cues", base::Json::object());
  EXPECT_EQ(cues.code, 409) << cues.body;
  EXPECT_TRUE(cues.json["locked"]);
  EXPECT_EQ(cues.json["error"], "the rack is locked: unlock it to record, edit or reorder macros");
}

TEST_F(HouseRoutes, WithoutTheCardTheCardsRoutesSayNoCard) {
  cache_->Set("/cards/$type", osc::Value(string("NONE")), "", string(state::kSourceDump));
  struct Case {
    string method, target;
    base::Json body;
  } cases[] = {{"GET", "/api/stage/house", nullptr},
               {"POST", "/api/stage/house", {{"expect", 0}}},
               {"GET", "/api/stage/house/card", nullptr},
               {"POST", "/api/stage/house/transport", {{"action", "play"}}}};
  for (const Case& c : cases) {
    Answer got = Do(c.method, c.target, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(got.code, 404) << c.target << " " << got.body;
    EXPECT_TRUE(got.json["no_card"]) << c.target;
    EXPECT_EQ(got.json["error"], "house music plays from SD card 2 of a WING-LIVE card, and this console doesn't have one");
  }
  // The Mac's music needs no card.
  Answer mac = Do("GET", "/api/stage/house/mac");
  EXPECT_EQ(mac.code, 200) << mac.body;
  EXPECT_EQ(journal_->Size(), 0u);
}

TEST_F(HouseRoutes, WithoutAMacroManagerNoCuesAreOffered) {
  with_macros_ = false;
  Answer plan = Plan();
  ASSERT_EQ(plan.code, 200) << plan.body;
  EXPECT_FALSE(plan.json["can_cues"]);
  EXPECT_EQ(plan.json["cues"], (base::Json{{"Walk-in music", false}, {"Band on", false}, {"Walk-out music", false}}));
  Answer applied = Post("/api/stage/house", {{"expect", plan.json["changes"].size()}, {"token", plan.json["token"]}});
  ASSERT_EQ(applied.code, 200) << applied.body;
  EXPECT_FALSE(applied.json.contains("cues_error"));
  Answer cues = Post("/api/stage/house/cues", base::Json::object());
  EXPECT_EQ(cues.code, 404) << cues.body;
  EXPECT_EQ(cues.json["error"], "cues need the state cache and the assistant (both on by default)");
  Answer mac = Plan("/api/stage/house/mac");
  ASSERT_EQ(mac.code, 200) << mac.body;
  EXPECT_EQ(mac.json["cues"], base::Json::object());
  EXPECT_FALSE(mac.json["can_cues"]);
  EXPECT_EQ(Stored(), 0u);
}

TEST_F(HouseRoutes, TheMacsChannelIsSetUpWithTheFlagAndItsFaderCues) {
  // The card's cues first: the Mac's replace them, keeping their ids.
  Answer card = Plan();
  ASSERT_EQ(card.code, 200) << card.body;
  ASSERT_EQ(Post("/api/stage/house", {{"expect", card.json["changes"].size()}, {"token", card.json["token"]}}).code, 200);
  const string walk_in = IdOf("Walk-in music");

  Answer plan = Plan("/api/stage/house/mac");
  ASSERT_EQ(plan.code, 200) << plan.body;
  EXPECT_FALSE(plan.json["house_from_mac"]);
  EXPECT_EQ(plan.json["usb_words"], "USB 1–2");
  EXPECT_EQ(plan.json["cues"]["Walk-in music"], walk_in);
  const size_t n = plan.json["changes"].size();
  ASSERT_GT(n, 0u);
  const string strip = plan.json["strip"];

  Answer stale = Post("/api/stage/house/mac", {{"expect", n + 1}, {"token", plan.json["token"]}});
  EXPECT_EQ(stale.code, 409) << stale.body;
  EXPECT_EQ(stale.json["error"], "the console or band file changed since you looked: review the changes again");
  EXPECT_EQ(stale.json["plan"]["changes"].size(), n);
  EXPECT_EQ(flag_sets_, 0);
  EXPECT_EQ(journal_->Size(), 1u);

  Answer applied = Post("/api/stage/house/mac", {{"expect", n}, {"token", plan.json["token"]}});
  ASSERT_EQ(applied.code, 200) << applied.body;
  EXPECT_EQ(applied.json["entry"]["reason"], "house music from the Mac (USB 1–2)");
  EXPECT_EQ(applied.json["before"], plan.json["before"]);
  EXPECT_EQ(applied.json["after"], plan.json["after"]);
  EXPECT_TRUE(applied.json["others"].is_object());
  EXPECT_FALSE(applied.json.contains("setting_error"));
  EXPECT_FALSE(applied.json.contains("cues_error"));
  EXPECT_TRUE(applied.json["plan"]["house_from_mac"]);
  EXPECT_TRUE(from_mac_);
  EXPECT_EQ(SimText(strip + "/name"), "MAC MUSIC");
  EXPECT_EQ(journal_->Size(), 2u);
  EXPECT_EQ(Logged("admin: house music from the Mac"), 1u);
  EXPECT_EQ(Stored(), 3u);
  EXPECT_EQ(IdOf("Walk-in music"), walk_in);
  for (const string& name : kCues) {
    for (const string& p : macros_->Paths(IdOf(name))) EXPECT_EQ(p.rfind(strip + "/", 0), 0u) << name << " " << p;
  }

  // "Add the fades" on the ready channel: nothing applied, the flag set
  // again, and a flag that can't be saved said beside the success.
  from_mac_ = false;
  flag_error_ = "disk full";
  Answer ready = Plan("/api/stage/house/mac");
  ASSERT_TRUE(ready.json["ready"]) << ready.body;
  Answer fades = Post("/api/stage/house/mac", {{"expect", 0}, {"token", ready.json["token"]}});
  ASSERT_EQ(fades.code, 200) << fades.body;
  EXPECT_TRUE(fades.json["entry"].is_null());
  EXPECT_EQ(fades.json["setting_error"], "disk full");
  EXPECT_EQ(flag_sets_, 2);
  EXPECT_EQ(journal_->Size(), 2u);
}

}  // namespace
}  // namespace tovanel::stage::views::web
