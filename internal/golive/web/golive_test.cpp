// Go Live's routes on the simulated console over loopback: the view polled
// at a stopped clock, the service a Go acts on, the moves through the
// route, a due point's Go, the lead, the Go panel and the cue log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/recent.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/assistant/web/changes.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/console/backups.h"
#include "internal/console/convert.h"
#include "internal/cues/web/web.h"
#include "internal/golive/run_test_fixtures.h"
#include "internal/golive/web/web.h"
#include "internal/httpd/recorder.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/goplan/goplan_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::golive::web {
namespace {

using admin::kit::Answer;
using namespace run_test;

class GoLiveTest : public GoLiveBase {
 protected:
  admin::kit::RouteGroup Group() override { return Register(go_); }
};

// ---- The view ----

TEST_F(GoLiveTest, TheViewAtTenWithPointsAtHalfNineTenAndAQuarterPast) {
  base::Json s = Sunday();
  s["timeline"][0]["actions"] = {{{"kind", "mains-unmute"}}};
  Plans(base::Json::array({s}), Library());
  State("2026-10-04", {{"done_points", base::Json::array()}, {"started_at", "2026-10-04T07:55:00Z"}});
  Answer a = Do("GET", "/api/golive?n=3");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["now"], "2026-10-04T10:00:00+02:00");
  EXPECT_EQ(a.json["time"], "10:00");
  EXPECT_EQ(a.json["due"]["point"]["id"], "p2");
  EXPECT_FALSE(a.json["due"]["plan"].is_null());
  EXPECT_EQ(a.json["due"]["words"], a.json["due"]["plan"]["words"]);
  EXPECT_EQ(a.json["next"]["id"], "p3");
  EXPECT_EQ(a.json["running"], true);
  EXPECT_EQ(a.json["on_go"], false);
  EXPECT_EQ(a.json["run"]["count"], 6);
  EXPECT_TRUE(a.json["room_alerts"].is_array());
  EXPECT_FALSE(a.json.contains("upcoming"));

  // Finished: nothing is due, nothing runs.
  State("2026-10-04", {{"done_points", base::Json::array()}, {"finished", true}});
  a = Do("GET", "/api/golive");
  EXPECT_TRUE(a.json["due"].is_null());
  EXPECT_EQ(a.json["running"], false);
  EXPECT_EQ(a.json["room_alerts"], base::Json::array());
}

TEST_F(GoLiveTest, OpenedRoomsMutedAgainUntilTheServiceEnds) {
  ASSERT_FALSE(sim_->Sim().Set("/mtx/3/name", osc::Value(std::string("Lobby"))));
  ASSERT_FALSE(sim_->Sim().Set("/mtx/3/mute", osc::Value(int32_t{1})));
  Refill();
  const base::Json running{{"done_points", base::Json::array()},
                           {"started_at", "2026-10-04T07:55:00Z"},
                           {"rooms", {"/mtx/3"}}};
  base::Json s = Sunday();
  Plans(base::Json::array({s}), Library());
  State("2026-10-04", running);
  Answer a = Do("GET", "/api/golive");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["room_alerts"], (base::Json::array({{{"path", "/mtx/3"}, {"name", "Lobby"}}})));

  // An end at 09:45: past it, a muted room is no longer news, though the
  // state still runs.
  s["timeline"][1]["kind"] = "end";
  s["timeline"][1]["time"] = "09:45";
  Plans(base::Json::array({s}), Library());
  a = Do("GET", "/api/golive");
  EXPECT_EQ(a.json["running"], true);
  EXPECT_EQ(a.json["room_alerts"], base::Json::array());
}


TEST_F(GoLiveTest, TheViewsStates) {
  base::Json later = Sunday();
  later["id"] = "2026-10-11";
  later["date"] = "2026-10-11";
  later["title"] = "Next Sunday";
  struct Case {
    const char* name;
    base::Json services;
    bool upcoming;  // an upcoming key that isn't null
  };
  const std::vector<Case> cases = {
      {"nothing planned", base::Json::array(), false},
      {"one next week", base::Json::array({later}), true},
  };
  for (const Case& c : cases) {
    Plans(c.services);
    Answer a = Do("GET", "/api/golive");
    ASSERT_EQ(a.code, 200) << c.name;
    EXPECT_TRUE(a.json["service"].is_null()) << c.name;
    EXPECT_FALSE(a.json.contains("state") || a.json.contains("run") || a.json.contains("running")) << c.name;
    ASSERT_TRUE(a.json.contains("upcoming")) << c.name;
    EXPECT_EQ(!a.json["upcoming"].is_null(), c.upcoming) << c.name;
  }
  Plans(base::Json::array({later}));
  Answer a = Do("GET", "/api/golive");
  EXPECT_EQ(a.json["upcoming"],
            (base::Json{{"id", "2026-10-11"}, {"title", "Next Sunday"}, {"date", "2026-10-11"}, {"time", "09:30"},
                        {"steps", 6}}));

  // Without the service plans Go Live is simply off.
  parts_.Services = nullptr;
  Remake();
  Answer off = admin::kit::Ask(*[&] {
    auto t = std::make_shared<httpd::Router>();
    Register(go_)(*t);
    return t;
  }(), "GET", "/api/golive");
  EXPECT_EQ(off.json, (base::Json{{"enabled", false}}));
}

TEST_F(GoLiveTest, BeforeTheFirstFullReadNothingIsPlanned) {
  Plans(base::Json::array({Sunday()}), Library());
  cache_->ExpectFullRead();  // a console just connected, its first full read under way
  Answer a = Do("GET", "/api/golive");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["due"]["point"]["id"], "p2");
  EXPECT_TRUE(a.json["due"]["plan"].is_null());
  ASSERT_EQ(a.json["due"]["words"].size(), 1u);
  EXPECT_TRUE(a.json["due"]["words"][0].get<std::string>().starts_with("Still reading the console"));
  EXPECT_EQ(a.json["service"]["id"], "2026-10-04");
}

TEST_F(GoLiveTest, TheServiceAGoActsOn) {
  base::Json tomorrow = Sunday();
  tomorrow["id"] = "2026-10-05";
  tomorrow["date"] = "2026-10-05";
  tomorrow["title"] = "Monday";
  Plans(base::Json::array({Sunday(), tomorrow}));
  struct Case {
    const char* name;
    std::string edition;
    std::string id;
    bool today;
    int code;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"today's", "church", "", true, 200, ""},
      {"an unknown id, church", "church", "x", false, 404,
       "there's no service planned for today: plan one on the Service page"},
      {"an unknown id, a gig", "standard", "x", false, 404,
       "there's no show planned for today: plan one on the Set list page"},
      {"tomorrow's, today only", "church", "2026-10-05", true, 409, "Monday isn't today's service"},
      {"tomorrow's by id", "church", "2026-10-05", false, 200, ""},
  };
  for (const Case& c : cases) {
    parts_.Edition = [e = c.edition] { return e; };
    Remake();
    httpd::ResponseRecorder w;
    auto got = ServiceOr(*go_, w, c.id, c.today);
    EXPECT_EQ(got.has_value(), c.code == 200) << c.name;
    if (c.code == 200) continue;
    EXPECT_EQ(w.Code(), c.code) << c.name;
    EXPECT_EQ(base::ParseJSON(w.Body()).value_or(base::Json())["error"], c.error) << c.name;
  }
  Plans(base::Json::array());
  parts_.Edition = [] { return std::string("church"); };
  Remake();
  httpd::ResponseRecorder w;
  EXPECT_FALSE(ServiceOr(*go_, w, "", false));
  EXPECT_EQ(w.Code(), 404);
}

TEST_F(GoLiveTest, TheServiceWhosePanelIsInUse) {
  auto dated = [](const char* date) {
    base::Json s = Sunday();
    s["id"] = date;
    s["date"] = date;
    return s;
  };
  struct Case {
    const char* name;
    base::Json services;
    std::string id;
    std::string want;  // "" for none, "!" for the not-found error
  };
  const std::vector<Case> cases = {
      {"by its id", base::Json::array({dated("2026-09-27"), dated("2026-10-04")}), "2026-09-27", "2026-09-27"},
      {"an unknown id", base::Json::array({dated("2026-10-04")}), "x", "!"},
      {"today's", base::Json::array({dated("2026-09-27"), dated("2026-10-04"), dated("2026-10-11")}), "",
       "2026-10-04"},
      {"else the next", base::Json::array({dated("2026-09-27"), dated("2026-10-11")}), "", "2026-10-11"},
      {"else the last", base::Json::array({dated("2026-09-20"), dated("2026-09-27")}), "", "2026-09-27"},
      {"none planned", base::Json::array(), "", ""},
  };
  for (const Case& c : cases) {
    Plans(c.services);
    auto got = cues::web::PanelService(*plans_, c.id);
    if (c.want == "!") {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(base::Is(got.error(), serviceplan::ErrNotFound)) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got ? (*got)->ID : "", c.want) << c.name;
  }
}

TEST_F(GoLiveTest, ReadinessNamesWhatIsMissing) {
  struct Case {
    const char* name;
    bool plans, stage;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"neither", false, false,
       "Go Live needs the service plan, kept next to the assistant's undo history (assistant.journal)"},
      {"no stage", true, false, "Go Live needs the state cache and the assistant (both on by default)"},
      {"both", true, true, ""},
  };
  for (const Case& c : cases) {
    const golive::Run rc({.Services = c.plans ? plans_ : nullptr, .Stage = c.stage ? svc_ : nullptr});
    httpd::ResponseRecorder w;
    EXPECT_EQ(Ready(rc, w), c.error.empty()) << c.name;
    if (c.error.empty()) continue;
    EXPECT_EQ(w.Code(), 404) << c.name;
    EXPECT_EQ(base::ParseJSON(w.Body()).value_or(base::Json())["error"], c.error) << c.name;
  }
}


// ---- Moving along the run ----

// GO, Back and jumps through the route, two devices, what the console and
// the journal hold after each.
TEST_F(GoLiveTest, MovesThroughTheRoute) {
  Plans(base::Json::array({Sunday()}), Library());
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
  Refill();
  auto step = [&](const std::string& how, const std::string& at, const std::string& to = "") {
    return Post("/api/golive/step", {{"do", how}, {"at", at}, {"to", to}});
  };
  struct Refusal {
    const char* name;
    std::string how, at;
    std::string error;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {"back before the first", "back", "", "this is the first cue: there's nothing before it"},
           {"prompt isn't the route's", "prompt", "", R"(do is "go", "back" or "jump")"},
           {"a stale at", "go", "p2", "another device already moved on: here's where it is now"},
       }) {
    Answer a = step(c.how, c.at);
    EXPECT_EQ(a.code, 409) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["error"], c.error) << c.name;
    EXPECT_EQ(a.json["run"]["at"], "") << c.name;
  }
  EXPECT_EQ(journal_->Size(), 0u);

  Answer a = step("go", "");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["at"], "p1");
  EXPECT_EQ(a.json["run"]["current"]["id"], "p1");
  EXPECT_EQ(a.json["state"]["done_points"], base::Json::array({"p1"}));

  // The second device still shows the start: refused with where it is now.
  a = step("go", "");
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["run"]["at"], "p1");

  // A jump ahead plays the song: one entry with the move in its reason.
  a = step("jump", "p1", "i1");
  ASSERT_EQ(a.code, 200) << a.body;
  const size_t first = journal_->Size();
  ASSERT_GE(first, 1u);
  EXPECT_EQ(Journaled(0), "Jump to Opening song");  // newest first
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  const int64_t song = a.json["entry"]["id"];
  EXPECT_EQ(a.json["state"]["at_entry"], song);

  // A jump to the step it is on takes it back and plays it again.
  a = step("jump", "i1", "i1");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["log"].back()["took_back"], base::Json::array({song}));
  EXPECT_EQ(journal_->Get(song)->UndoneBy != 0, true);
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  const int64_t again = a.json["entry"]["id"];

  // Back undoes the song and stands on the point before it.
  a = step("back", "i1");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["at"], "p2");
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_EQ(a.json["state"]["log"].back()["how"], "back");
  EXPECT_EQ(a.json["state"]["log"].back()["took_back"], base::Json::array({again}));

  // Onto the last step: the shutdown finishes the service; GO then goes nowhere.
  a = step("jump", "p2", "p4");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["finished"], true);
  const size_t entries = journal_->Size();
  a = step("go", "p4");
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], "that was the last cue: there's nothing after it");
  EXPECT_EQ(a.json["run"]["at"], "p4");
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_EQ(Logged("admin: go live step"), 5u);
}

TEST_F(GoLiveTest, BackTakesTheLeadSwitchesOnTheStepBackFirst) {
  Plans(base::Json::array({Sunday()}), Library());
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
  Refill();
  State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  Answer a = Post("/api/golive/step", {{"do", "go"}, {"at", "p2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  const int64_t song = a.json["entry"]["id"];
  const std::string fader = SimText("/ch/1/fdr");
  // A lead switch made on the song, as the switch records it.
  auto applied = svc_->Apply({}, "Lead: Ana", {{.Path = "/ch/1/fdr", .Value = -12.0}});
  ASSERT_FALSE(assistant::ErrorOf(applied)) << assistant::ErrorOf(applied).Message();
  const assistant::Entry& sw = applied->Entry;
  plans_->UpdateState("2026-10-04", [&](live::ServiceState& st) {
    live::Pos p = st.Before();
    p.Entry = sw.ID;
    st.Switched(p);
  });

  a = Post("/api/golive/step", {{"do", "back"}, {"at", "i1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["log"].back()["took_back"], base::Json::array({sw.ID, song}));
  EXPECT_EQ(SimText("/ch/1/fdr"), fader);
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_EQ(a.json["state"]["at"], "p2");
  EXPECT_FALSE(a.json.contains("warning"));
}

TEST_F(GoLiveTest, AStepThatCannotBeTakenBackStaysAndTheMoveGoesOn) {
  Plans(base::Json::array({Sunday()}), Library());
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
  Refill();
  State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  Answer a = Post("/api/golive/step", {{"do", "go"}, {"at", "p2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  // Someone unmutes it at the desk's page since.
  const base::Error err = assistant::ErrorOf(svc_->Apply({}, "by hand", {{.Path = "/ch/1/mute", .Value = int32_t{0}}}));
  ASSERT_FALSE(err) << err.Message();

  a = Post("/api/golive/step", {{"do", "back"}, {"at", "i1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["at"], "p2");
  const std::string warning = a.json["warning"];
  EXPECT_EQ(warning,
            "Opening song couldn't be taken back, so it stays (channel 1 mute was changed after this change: it is "
            "unmuted now, not muted. Look in Recent changes for who changed it, or undo anyway to put it back.)");
  EXPECT_EQ(a.json["state"]["log"].back().contains("took_back"), false);
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
}

using GoLiveQuiet = QuietConsole<GoLiveTest>;

// A Back whose undo of the step went out but wasn't read back has taken
// the step back all the same: it is off the run, said with the caveat.
TEST_F(GoLiveQuiet, AStepTakenBackThoughItsUndoIsntConfirmedIsOffTheRun) {
  Plans(base::Json::array({Sunday()}), Library());
  State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  Answer a = Post("/api/golive/step", {{"do", "go"}, {"at", "p2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  const int64_t song = a.json["entry"]["id"];
  ASSERT_EQ(SimText("/ch/1/mute"), "1");

  quiet_->armed = true;
  a = Post("/api/golive/step", {{"do", "back"}, {"at", "i1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["at"], "p2");
  EXPECT_EQ(a.json["state"]["log"].back()["took_back"], base::Json::array({song}));
  EXPECT_NE(journal_->Get(song)->UndoneBy, 0);
  const std::string warning = a.json.value("warning", "");
  EXPECT_THAT(warning, ::testing::HasSubstr("isn't confirmed")) << a.body;
  EXPECT_THAT(warning, ::testing::Not(::testing::HasSubstr("couldn't be taken back")));
  quiet_->armed = false;
  EXPECT_EQ(SimText("/ch/1/mute"), "0") << "the undo reached the console";
}

// The console as a stopped process is once frozen: no write arrives, no
// read is answered.
class Freezable final : public assistant::ForwardingConsole {
 public:
  using ForwardingConsole::ForwardingConsole;
  std::atomic<bool> frozen{false};
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    if (frozen) return std::unexpected(console::ErrNoReply);
    return inner_->Get(ctx, path);
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    if (frozen) return osc::Message{std::string(path), "f", {value}};  // UDP "succeeds"
    return inner_->Set(path, value, current);
  }
  base::Result<osc::Message> Request(const console::Context& ctx, std::string_view expect,
                                     const osc::Message& msg) override {
    if (frozen) return std::unexpected(console::ErrNoReply);
    return inner_->Request(ctx, expect, msg);
  }
};

class GoLiveGone : public GoLiveTest {
 protected:
  void SetUp() override {
    plans_->File = Path("services.json");
    plans_->clock = &wall_;
    StartSim(
        [](wingsim::Sim& sim) {
          ASSERT_FALSE(sim.Set("/ch/1/mute", osc::Value(int32_t{0})));
          ASSERT_FALSE(sim.Set("/ch/2/mute", osc::Value(int32_t{0})));
        },
        kBand,
        [this](std::shared_ptr<assistant::Console> c) {
          frozen_ = std::make_shared<Freezable>(std::move(c));
          return frozen_;
        });
    change_->Gone = [this] { return gone_.load(); };
  }
  std::shared_ptr<Freezable> frozen_;
  std::atomic<bool> gone_{false};
};

// With the console known gone, a Back is refused as a GO is: one sentence,
// the run, its log and the journal as they were, the step on the desk.
// Once the console answers again, the same Back takes the step back.
TEST_F(GoLiveGone, ABackWithTheConsoleGoneIsRefusedAsAGoIs) {
  base::Json s = Sunday();
  s["timeline"][1]["items"] = base::Json::array(
      {{{"id", "i1"}, {"name", "Opening song"}, {"cue", "c1"}}, {{"id", "i3"}, {"name", "Prayer"}, {"cue", "c2"}}});
  base::Json lib = Library();
  lib["cues"].push_back({{"id", "c2"}, {"name", "Prayer"}, {"mute", {"/ch/2"}}});
  Plans(base::Json::array({s}), lib);
  State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  Answer a = Post("/api/golive/step", {{"do", "go"}, {"at", "p2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  const int64_t song = a.json["entry"]["id"];
  ASSERT_EQ(SimText("/ch/1/mute"), "1");
  const size_t entries = journal_->Size();
  const size_t logged = a.json["state"]["log"].size();

  frozen_->frozen = true;
  gone_ = true;
  const std::string refused(assistant::kNotAnswering);
  struct Move {
    std::string what;
    base::Json body;
  };
  const std::vector<Move> moves = {
      {"GO", {{"do", "go"}, {"at", "i1"}}},
      {"Back", {{"do", "back"}, {"at", "i1"}}},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    a = Post("/api/golive/step", m.body);
    EXPECT_EQ(a.code, 422) << a.body;
    EXPECT_EQ(a.json.value("error", ""), refused) << a.body;
    auto state = plans_->State("2026-10-04");
    ASSERT_TRUE(state) << state.error().Message();
    EXPECT_EQ(state->At, "i1") << "the run stays on the song";
    EXPECT_EQ(state->AtEntry, song);
    EXPECT_EQ(state->LogEntries.size(), logged) << "nothing in the cue log";
    EXPECT_EQ(journal_->Size(), entries) << "nothing journalled";
    EXPECT_EQ(journal_->Get(song)->UndoneBy, 0);
  }
  frozen_->frozen = false;
  EXPECT_EQ(SimText("/ch/1/mute"), "1") << "the song stays on the desk";
  EXPECT_EQ(SimText("/ch/2/mute"), "0") << "the prayer never reached it";

  gone_ = false;
  a = Post("/api/golive/step", {{"do", "back"}, {"at", "i1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["at"], "p2");
  EXPECT_FALSE(a.json.contains("warning")) << a.body;
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
}

TEST_F(GoLiveTest, ABackWhoseTargetFailsKeepsWhatItTookBack) {
  // Before the song, a cue whose macro is gone: the Back onto it plans but
  // can't apply, after the song's undo reached the console.
  base::Json s = Sunday();
  s["timeline"][1]["items"] = base::Json::array({{{"id", "i0"}, {"name", "Intro"}, {"cue", "c0"}},
                                                 {{"id", "i1"}, {"name", "Opening song"}, {"cue", "c1"}}});
  base::Json lib = Library();
  lib["cues"].push_back({{"id", "c0"}, {"name", "Intro"}, {"macros", {"m9"}}});
  Plans(base::Json::array({s}), lib);
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
  Refill();
  State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  Answer a = Post("/api/golive/step", {{"do", "jump"}, {"at", "p2"}, {"to", "i1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  const int64_t song = a.json["entry"]["id"];
  ASSERT_EQ(SimText("/ch/1/mute"), "1");

  a = Post("/api/golive/step", {{"do", "back"}, {"at", "i1"}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_EQ(a.json["error"], "no such cue: choose another on the Go panel or the timeline");
  EXPECT_EQ(SimText("/ch/1/mute"), "0") << "the song was taken back on the console";
  EXPECT_NE(journal_->Get(song)->UndoneBy, 0);
  // golive.json stands where the song was played from, so the next GO
  // doesn't take it back a second time.
  auto state = plans_->State("2026-10-04");
  ASSERT_TRUE(state) << state.error().Message();
  EXPECT_EQ(state->At, "p2");
  EXPECT_EQ(state->AtEntry, 0);
}

// A jump back to the song from the reading after it takes the reading
// back and plays the song again; its Undo is one step, as the page gives
// it: the run, the cue log and the console stand where the jump began, and
// a Back from there takes the reading back as if no jump had been made.
TEST_F(GoLiveTest, AJumpsUndoPutsTheRunTheLogAndTheConsoleBackWhereItBegan) {
  base::Json s = Sunday();
  s["timeline"][1]["items"] = base::Json::array(
      {{{"id", "i1"}, {"name", "Opening song"}, {"cue", "c1"}}, {{"id", "i2"}, {"name", "Reading"}, {"cue", "c2"}}});
  base::Json lib = Library();
  lib["cues"].push_back({{"id", "c2"}, {"name", "Reading"}, {"levels", {{{"path", "/ch/2"}, {"db", -10}}}}});
  Plans(base::Json::array({s}), lib);
  const auto fader = [this](const std::string& strip) { return std::stod(SimText(strip + "/fdr")); };
  struct Case {
    const char* name;
    bool switched;  // a lead switch made on the reading, which the jump takes back first
    bool by_hand;   // the song's mute lifted at the desk: the jump mutes it again, in its own entry
  };
  for (const Case& c : std::vector<Case>{{"the jump changes nothing of its own", false, false},
                                         {"the jump mutes the song again", false, true},
                                         {"a lead switch on the reading", true, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
    for (const char* strip : {"/ch/1", "/ch/2"})
      ASSERT_FALSE(sim_->Sim().Set(std::string(strip) + "/fdr", osc::Value(0.0f)));
    Refill();
    State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
    ASSERT_EQ(Post("/api/golive/step", {{"do", "go"}, {"at", "p2"}}).code, 200);
    Answer a = Post("/api/golive/step", {{"do", "go"}, {"at", "i1"}});
    ASSERT_EQ(a.code, 200) << a.body;
    const int64_t reading = a.json["entry"]["id"];
    if (c.switched) {
      auto applied = svc_->Apply({}, "Lead: Ana", {{.Path = "/ch/1/fdr", .Value = -12.0}});
      ASSERT_FALSE(assistant::ErrorOf(applied)) << assistant::ErrorOf(applied).Message();
      const assistant::Entry& sw = applied->Entry;
      plans_->UpdateState("2026-10-04", [&](live::ServiceState& st) {
        live::Pos p = st.Before();
        p.Entry = sw.ID;
        st.Switched(p);
      });
    }
    if (c.by_hand) {
      ASSERT_FALSE(assistant::ErrorOf(svc_->Apply({}, "by hand", {{.Path = "/ch/1/mute", .Value = int32_t{0}}})));
    }
    const std::string mute = SimText("/ch/1/mute");
    const double lead = fader("/ch/1");
    const auto began = plans_->State("2026-10-04").value();
    ASSERT_EQ(began.LogEntries.back().ID, "i2");

    a = Post("/api/golive/step", {{"do", "jump"}, {"at", "i2"}, {"to", "i1"}});
    ASSERT_EQ(a.code, 200) << a.body;
    ASSERT_EQ(a.json["state"]["at"], "i1");
    EXPECT_EQ(SimText("/ch/1/mute"), "1");
    EXPECT_NEAR(fader("/ch/2"), 0, 0.05) << "the reading taken back";
    EXPECT_FALSE(a.json.contains("warning")) << a.json["warning"];
    EXPECT_EQ(a.json["entry"].is_null(), !c.by_hand);
    const int64_t jump = a.json["entry"].is_null() ? 0 : a.json["entry"]["id"].get<int64_t>();

    a = Post("/api/golive/undo", {{"at", "i1"}, {"entry", jump}});
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_FALSE(a.json.contains("warning")) << a.json["warning"];
    EXPECT_EQ(a.json["run"]["current"]["id"], "i2");
    EXPECT_EQ(SimText("/ch/1/mute"), mute);
    EXPECT_NEAR(fader("/ch/2"), -10, 0.05) << "the reading's level back";
    EXPECT_NEAR(fader("/ch/1"), lead, 0.05) << "the lead as it was switched";
    const auto stored = plans_->State("2026-10-04").value();
    EXPECT_EQ(stored.At, "i2");
    EXPECT_EQ(stored.DonePoints, began.DonePoints);
    EXPECT_EQ(stored.Steps.size(), began.Steps.size());
    EXPECT_EQ(stored.Steps.back().Switch, c.switched);
    EXPECT_FALSE(stored.TookBack);
    // The show log's last line, the one it marks as on now, is the reading.
    Answer log = Do("GET", "/api/golive/log");
    const base::Json& last = log.json["report"]["rows"].back();
    EXPECT_EQ(last["id"], "i2");
    EXPECT_EQ(last["how"], "undo");
    EXPECT_FALSE(last.contains("planned"));
    EXPECT_EQ(log.json["report"]["rows"][log.json["report"]["rows"].size() - 2]["how"], "jump")
        << "the jump stays logged";

    // Back from the reading takes it back, switch first, with no force.
    a = Post("/api/golive/step", {{"do", "back"}, {"at", "i2"}});
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_FALSE(a.json.contains("warning")) << a.json["warning"];
    EXPECT_EQ(a.json["state"]["at"], "i1");
    EXPECT_EQ(a.json["state"]["log"].back()["took_back"].size(), c.switched ? 2u : 1u);
    EXPECT_NEAR(fader("/ch/2"), 0, 0.05);
    EXPECT_NEAR(fader("/ch/1"), 0, 0.05);
    EXPECT_NE(journal_->Get(reading)->UndoneBy, 0);
  }
}

// Go Live's routes beside Recent changes', wired as the engine wires them:
// the journal's undo, with Go Live's undo of the move it stands on asked
// first.
class GoLiveRecent : public GoLiveTest {
 protected:
  admin::kit::RouteGroup Group() override {
    assistant::ChangeFeed feed;
    feed.Undo = [this](const assistant::Context& ctx, int64_t id, bool force) -> base::Result<base::Json> {
      auto undone = change_->Undo(ctx, id, force);
      if (!undone) return std::unexpected(undone.error());
      return EntryJSON(undone->Entry);
    };
    admin::kit::RouteGroup changes = assistant::web::RegisterChanges({.Changes = feed, .StepUndos = {RecentUndo(go_)}});
    admin::kit::RouteGroup run = Register(go_);
    return [changes, run](httpd::Router& t) {
      run(t);
      changes(t);
    };
  }
};

// A jump from the reading back to the song, undone from Recent changes, is
// undone as Go Live's own Undo does it: the run back on the reading with
// its level, the song's mute as the desk left it, the show log's last line
// the reading's; and a Back from there takes the reading back once more.
TEST_F(GoLiveRecent, AJumpUndoneFromRecentChangesLandsWhereItBegan) {
  base::Json s = Sunday();
  s["timeline"][1]["items"] = base::Json::array(
      {{{"id", "i1"}, {"name", "Opening song"}, {"cue", "c1"}}, {{"id", "i2"}, {"name", "Reading"}, {"cue", "c2"}}});
  base::Json lib = Library();
  lib["cues"].push_back({{"id", "c2"}, {"name", "Reading"}, {"levels", {{{"path", "/ch/2"}, {"db", -10}}}}});
  Plans(base::Json::array({s}), lib);
  const auto fader = [this](const std::string& strip) { return std::stod(SimText(strip + "/fdr")); };
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
  ASSERT_FALSE(sim_->Sim().Set("/ch/2/fdr", osc::Value(0.0f)));
  Refill();
  State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  ASSERT_EQ(Post("/api/golive/step", {{"do", "go"}, {"at", "p2"}}).code, 200);
  ASSERT_EQ(Post("/api/golive/step", {{"do", "go"}, {"at", "i1"}}).code, 200);
  // The song's mute lifted at the desk: the jump mutes it again, in its own entry.
  ASSERT_FALSE(assistant::ErrorOf(svc_->Apply({}, "by hand", {{.Path = "/ch/1/mute", .Value = int32_t{0}}})));
  const auto began = plans_->State("2026-10-04").value();

  Answer a = Post("/api/golive/step", {{"do", "jump"}, {"at", "i2"}, {"to", "i1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_EQ(SimText("/ch/1/mute"), "1");
  ASSERT_NEAR(fader("/ch/2"), 0, 0.05) << "the reading taken back";
  const int64_t jump = a.json["entry"]["id"];

  a = Post("/api/changes/undo", {{"id", jump}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["kind"], "undo");
  EXPECT_EQ(a.json["undoes"], jump);
  EXPECT_FALSE(a.json.contains("warning")) << a.json["warning"];
  const auto stored = plans_->State("2026-10-04").value();
  EXPECT_EQ(stored.At, "i2") << "on the reading, where the jump began";
  EXPECT_EQ(stored.Steps.size(), began.Steps.size());
  EXPECT_FALSE(stored.TookBack);
  EXPECT_NEAR(fader("/ch/2"), -10, 0.05) << "the reading's level back";
  EXPECT_EQ(SimText("/ch/1/mute"), "0") << "the song's mute as the desk left it";
  Answer log = Do("GET", "/api/golive/log");
  const base::Json& last = log.json["report"]["rows"].back();
  EXPECT_EQ(last["id"], "i2");
  EXPECT_EQ(last["how"], "undo");

  a = Post("/api/golive/step", {{"do", "back"}, {"at", "i2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json.contains("warning")) << a.json["warning"];
  EXPECT_EQ(a.json["state"]["at"], "i1");
  EXPECT_NEAR(fader("/ch/2"), 0, 0.05);
}

// Three singers and the boost bus, beside Recent changes.
class GoLiveBackTest : public GoLiveRecent {
 protected:
  void SetUp() override {
    plans_->File = Path("services.json");
    plans_->clock = &wall_;
    StartSim(stage::goplan::golive_test::SingersOnDesk, stage::goplan::golive_test::kSingers);
  }
  std::map<std::string, wingsim::Reply> Desk() { return sim_->Sim().Snapshot().Leaves; }
  // The desk given its leaves as they were, the cache reading it so.
  void PutDesk(const std::map<std::string, wingsim::Reply>& desk) {
    for (const auto& [path, v] : desk) {
      auto now = sim_->Sim().Leaf(path);
      if (now && now->Message(path) == v.Message(path)) continue;
      const osc::Message m = v.Message(path);
      ASSERT_FALSE(m.Args.empty()) << path;
      const base::Error err = sim_->Sim().Set(path, m.Args[0]);
      ASSERT_FALSE(err) << path << ": " << err.Message() << " " << v.Tags;
    }
    Refill();
    ASSERT_EQ(Differs(Desk(), desk), "") << "the desk put back";
  }
  // Two lead songs, a prayer that mutes the tenor and lowers Anna, and an
  // amen that changes nothing after it.
  void Songs() {
    base::Json s = Sunday();
    s["timeline"][1]["items"] = base::Json::array({{{"id", "i1"}, {"name", "Anna leads"}, {"cue", "c1"}},
                                                   {{"id", "i2"}, {"name", "Alto leads"}, {"cue", "c2"}},
                                                   {{"id", "i3"}, {"name", "Prayer"}, {"cue", "c3"}},
                                                   {{"id", "i4"}, {"name", "Amen"}, {"cue", "c4"}}});
    const base::Json lib = {
        {"cues", base::Json::array({{{"id", "c1"}, {"name", "Anna leads"}, {"lead", "/ch/1"}},
                                    {{"id", "c2"}, {"name", "Alto leads"}, {"lead", "/ch/2"}},
                                    {{"id", "c3"},
                                     {"name", "Prayer"},
                                     {"mute", {"/ch/3"}},
                                     {"levels", {{{"path", "/ch/1"}, {"db", -10}}}}},
                                    {{"id", "c4"}, {"name", "Amen"}, {"mute", {"/ch/3"}}}})}};
    Plans(base::Json::array({s}), lib);
  }
  // The leaves where the desk differs from want, a few of them named.
  static std::string Differs(const std::map<std::string, wingsim::Reply>& got,
                             const std::map<std::string, wingsim::Reply>& want) {
    std::string out;
    int n = 0;
    for (const auto& [path, v] : want) {
      auto it = got.find(path);
      if (it != got.end() && it->second.Message(path) == v.Message(path)) continue;
      if (++n <= 8) {
        out += " " + path + " " + (it == got.end() ? "(none)" : it->second.Message(path).ArgsString()) + " (was " +
               v.Message(path).ArgsString() + ")";
      }
    }
    return out;
  }
};

// However the run came to the step it stands on, Back puts the console
// where the run was before it came there, and again from there, and a jump
// back puts it where the step it lands on had it: leaf by leaf, the desk
// after the Backs and jumps is the desk the run had when it first stood on
// the step they land on, reached by GO from the start. The start point
// before the songs has no lead: there nobody is boosted or ducked.
TEST_F(GoLiveBackTest, BackPutsTheDeskWhereTheStepItLandsOnLeftIt) {
  Songs();
  const base::Json start = {{"done_points", {"p1", "p2"}}, {"at", "p2"}};

  // The desk at each step, reached by GO from the start.
  std::map<std::string, std::map<std::string, wingsim::Reply>> at;
  State("2026-10-04", start);
  at["p2"] = Desk();
  std::string on = "p2";
  for (const char* id : {"i1", "i2", "i3", "i4"}) {
    Answer a = Post("/api/golive/step", {{"do", "go"}, {"at", on}});
    ASSERT_EQ(a.code, 200) << a.body;
    on = a.json["state"]["at"];
    ASSERT_EQ(on, id);
    at[id] = Desk();
  }
  ASSERT_NE(at["i1"], at["p2"]) << "the lead writes";
  ASSERT_EQ(at["i4"], at["i3"]) << "the amen writes nothing";

  struct Case {
    const char* name;
    // "go", "back", "jump <id>", and the last move undone: "undo" on the
    // page, "recent" on Recent changes; "recent newest" undoes there the
    // journal's newest entry, a move's undo of a step it took back when it
    // wrote nothing of its own. Asked of the journal itself, as the bar, the
    // tools and the history do, with the page polling after: "journal own"
    // undoes the last move's own entry, "journal taken" the newest of its
    // undos of the steps it took back not undone yet, "redo" redoes.
    std::vector<std::string> moves;
    std::string lands;
  };
  const std::vector<Case> cases = {
      {"a lead song reached by GO from another", {"go", "go", "back", "back"}, "p2"},
      {"a step reached by GO, once", {"go", "go", "go", "back"}, "i2"},
      {"a step that wrote nothing", {"go", "go", "go", "go", "back", "back"}, "i2"},
      {"a step reached by a jump", {"jump i3", "back", "back"}, "i1"},
      {"a jump back onto the step on now", {"go", "go", "jump i2", "back"}, "i1"},
      {"the step before undone on Recent changes", {"go", "go", "recent", "back"}, "p2"},
      {"back three times", {"go", "go", "go", "back", "back", "back"}, "p2"},
      {"the Back over a step that wrote nothing, undone", {"go", "go", "go", "go", "back", "undo"}, "i4"},
      {"the second of two Backs, undone", {"go", "go", "back", "back", "undo"}, "i1"},
      {"a jump back to the start from a lead song", {"go", "go", "jump p2"}, "p2"},
      {"a jump back over two steps, then Back", {"go", "go", "go", "jump i1", "back"}, "p2"},
      {"a jump back over two steps, undone", {"go", "go", "go", "jump i1", "undo"}, "i3"},
      {"a Back undone, then a jump back to the start", {"go", "go", "back", "undo", "jump p2"}, "p2"},
      {"a jump back over three steps to the start", {"go", "go", "go", "jump p2"}, "p2"},
      {"a jump back over four steps to the start", {"go", "go", "go", "go", "jump p2"}, "p2"},
      {"a Back that wrote nothing, its undo undone on Recent changes, then GO",
       {"go", "go", "back", "recent newest", "go"},
       "i3"},
      {"a jump back that wrote nothing, its newest undo undone on Recent changes, then GO",
       {"go", "go", "go", "jump i1", "recent newest", "go"},
       "i4"},
      {"a Back that wrote nothing, its undo undone by the journal itself, then GO",
       {"go", "go", "back", "journal taken", "go"},
       "i3"},
      {"a Back that wrote nothing, redone by the journal, then GO", {"go", "go", "back", "redo", "go"}, "i3"},
      {"a jump back onto the step on now, its own entry then its undo undone by the journal itself, then GO",
       {"go", "go", "jump i2", "journal own", "journal taken", "go"},
       "i3"},
      {"a jump back over two steps that wrote nothing, both its undos undone by the journal itself, then GO",
       {"go", "go", "go", "jump i1", "journal taken", "journal taken", "go"},
       "i4"},
      {"a jump back over two steps that wrote nothing, its newest undo undone by the journal itself, then Back",
       {"go", "go", "go", "jump i1", "journal taken", "back"},
       "i1"},
      {"a Back undone, a jump back, two GOs, three Backs and a jump to the step on now",
       {"go", "go", "go", "back", "undo", "jump i1", "go", "go", "back", "back", "back", "jump p2"},
       "p2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutDesk(at["p2"]);
    State("2026-10-04", start);
    std::string where = "p2";
    int64_t last = 0;
    std::vector<int64_t> undos;  // the last move's undos of what it took back, newest first
    for (const std::string& m : c.moves) {
      Answer a;
      if (m.starts_with("journal ") || m == "redo") {
        base::Result<assistant::Recorded> done;
        if (m == "redo") {
          done = change_->Redo({}, false);
        } else if (m == "journal own") {
          ASSERT_NE(last, 0) << "the move wrote an entry of its own";
          done = change_->Undo({}, last, false);
        } else {
          ASSERT_FALSE(undos.empty()) << m;
          done = change_->Undo({}, undos.front(), false);
          undos.erase(undos.begin());
        }
        ASSERT_FALSE(assistant::ErrorOf(done)) << m << ": " << assistant::ErrorOf(done).Message();
        a = Do("GET", "/api/golive");
        ASSERT_EQ(a.code, 200) << a.body;
        where = a.json["state"].value("at", "");
        continue;
      }
      if (m.starts_with("recent")) {
        a = Post("/api/changes/undo", {{"id", m == "recent" ? last : journal_->Newest()}});
        ASSERT_EQ(a.code, 200) << m << ": " << a.body;
        where = plans_->State("2026-10-04").value().At;
        continue;
      }
      if (m == "undo") {
        a = Post("/api/golive/undo", {{"at", where}, {"entry", last}});
        ASSERT_EQ(a.code, 200) << m << ": " << a.body;
        EXPECT_FALSE(a.json.contains("warning")) << m << ": " << a.json["warning"];
        where = a.json["state"]["at"];
        continue;
      }
      const bool jump = m.starts_with("jump ");
      a = Post("/api/golive/step", {{"do", jump ? "jump" : m}, {"at", where}, {"to", jump ? m.substr(5) : ""}});
      ASSERT_EQ(a.code, 200) << m << ": " << a.body;
      EXPECT_FALSE(a.json.contains("warning")) << m << ": " << a.json["warning"];
      where = a.json["state"]["at"];
      last = a.json["entry"].is_null() ? 0 : a.json["entry"]["id"].get<int64_t>();
      undos.clear();
      if (a.json["state"].contains("taken")) {
        for (int64_t id : a.json["state"]["taken"]["undos"].get<std::vector<int64_t>>()) {
          if (id != 0) undos.push_back(id);
        }
      }
    }
    EXPECT_EQ(where, c.lands);
    EXPECT_EQ(Differs(Desk(), at[c.lands]), "");
  }
}

// A level of the lead changed at the desk after its GO, to another value
// than the GO wrote, is the person's own: the Back that would take the song
// back can't, so the song stays on the desk, the words name the level and
// what to do, and the run goes on to the song before, played over it. On
// the simulator, read back whole: every leaf the Back didn't write itself
// is as the song and the person left it, the Back's entry holds the
// person's level as its value before, and the Back's Undo puts the desk
// back leaf by leaf with the run on the song; a GO goes on from there.
TEST_F(GoLiveBackTest, ABackOverALevelChangedByHandKeepsTheDeskAndTheStep) {
  Songs();
  State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  std::string on = "p2";
  int64_t song = 0;
  for (int i = 0; i < 2; ++i) {
    Answer a = Post("/api/golive/step", {{"do", "go"}, {"at", on}});
    ASSERT_EQ(a.code, 200) << a.body;
    on = a.json["state"]["at"];
    song = a.json["entry"]["id"];
  }
  ASSERT_EQ(on, "i2");
  // Anna's level in the main mix, which Alto's GO ducked.
  const std::string level = "/ch/1/main/1/lvl";
  ASSERT_TRUE(plans_->State("2026-10-04").value().Ducked.contains(level));
  ASSERT_FALSE(sim_->Sim().Set(level, osc::Value(-20.0f)));
  Refill();
  const auto before = Desk();

  Answer a = Post("/api/golive/step", {{"do", "back"}, {"at", "i2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json.value("warning", ""),
            "Alto leads couldn't be taken back, so it stays (ANNA level to main1 was changed after this change: it is "
            "−20 dB now, not −4 dB. Look in Recent changes for who changed it, or undo anyway to put it "
            "back.)")
      << a.body;
  EXPECT_EQ(a.json["state"]["at"], "i1");
  EXPECT_FALSE(a.json["state"]["log"].back().contains("took_back")) << a.body;
  EXPECT_EQ(journal_->Get(song)->UndoneBy, 0) << "Alto's song stays applied";
  ASSERT_TRUE(a.json["entry"].is_object()) << a.body;
  const int64_t back = a.json["entry"]["id"];
  auto kept = before;
  std::optional<double> was;
  for (const base::Json& ch : a.json["entry"]["changes"]) {
    const std::string path = ch["path"];
    kept.erase(path);
    if (path == level) was = ch["before"].get<double>();
  }
  ASSERT_TRUE(was) << "the song before played over the person's level: " << a.body;
  EXPECT_NEAR(*was, -20, 0.05) << "the person's level, for the Undo";
  EXPECT_EQ(Differs(Desk(), kept), "") << "the rest of Alto's song and the desk as the person left it";

  a = Post("/api/golive/undo", {{"at", "i1"}, {"entry", back}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["at"], "i2");
  EXPECT_EQ(Differs(Desk(), before), "") << "the Back's Undo puts the person's level back";

  a = Post("/api/golive/step", {{"do", "go"}, {"at", "i2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["at"], "i3");
}

// A jump back onto a lead song over a ducked level changed by hand plays
// the song again, writing the song's ducked level over the person's: the
// desk is then as the song left it, so a Back from there, or a jump back
// further, takes the song back with nothing changed since, each leaf
// written once, none of them through the person's old level on the way,
// and its Undo puts the song back. Read back whole on the simulator, with
// the journal's entries of the move.
TEST_F(GoLiveBackTest, ABackAfterAJumpBackOntoALeadSongOverAHandChangeTakesTheSongBack) {
  base::Json s = Sunday();
  s["timeline"][1]["items"] = base::Json::array({{{"id", "i1"}, {"name", "Song One"}, {"cue", "c1"}},
                                                 {{"id", "i2"}, {"name", "Song Two"}, {"cue", "c2"}},
                                                 {{"id", "i3"}, {"name", "Song Three"}, {"cue", "c3"}},
                                                 {{"id", "i4"}, {"name", "Song Four"}, {"cue", "c4"}},
                                                 {{"id", "i5"}, {"name", "Goodbye"}, {"cue", "c5"}}});
  const base::Json lib = {{"cues", base::Json::array({{{"id", "c1"}, {"name", "Song One"}, {"mute", {"/ch/3"}}},
                                                      {{"id", "c2"}, {"name", "Song Two"}, {"lead", "/ch/1"}},
                                                      {{"id", "c3"}, {"name", "Song Three"}, {"mute", {"/ch/3"}}},
                                                      {{"id", "c4"}, {"name", "Song Four"}, {"lead", "/ch/2"}},
                                                      {{"id", "c5"}, {"name", "Goodbye"}, {"mute", {"/ch/3"}}}})}};
  Plans(base::Json::array({s}), lib);
  const auto first = Desk();
  struct Case {
    const char* name;
    std::string move, lands;
  };
  for (const Case& c : std::vector<Case>{{"Back", "back", "i1"},
                                         {"a jump back to the song before", "jump i1", "i1"},
                                         {"a jump back to the start", "jump p2", "p2"}}) {
    SCOPED_TRACE(c.name);
    PutDesk(first);
    State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
    std::map<std::string, std::map<std::string, wingsim::Reply>> at = {{"p2", first}};
    std::string on = "p2";
    const auto go = [&] {
      Answer a = Post("/api/golive/step", {{"do", "go"}, {"at", on}});
      ASSERT_EQ(a.code, 200) << a.body;
      on = a.json["state"]["at"];
      at[on] = Desk();
    };
    go();
    go();
    ASSERT_EQ(on, "i2");
    // Alto's level in the main mix, which Anna's song ducked.
    const std::string level = "/ch/2/main/1/lvl";
    ASSERT_TRUE(plans_->State("2026-10-04").value().Ducked.contains(level));
    ASSERT_NE(at["i2"].at(level).Message(level), at["i1"].at(level).Message(level)) << "the song ducks Alto";
    ASSERT_FALSE(sim_->Sim().Set(level, osc::Value(-10.0f)));
    Refill();
    for (int i = 0; i < 3; ++i) go();
    ASSERT_EQ(on, "i5");

    Answer a = Post("/api/golive/step", {{"do", "jump"}, {"at", "i5"}, {"to", "i2"}});
    ASSERT_EQ(a.code, 200) << a.body;
    ASSERT_EQ(a.json["state"]["at"], "i2");
    EXPECT_EQ(Differs(Desk(), at["i2"]), "") << "the jump plays the song as its GO did";

    const int64_t newest = journal_->Newest();
    const bool jump = c.move.starts_with("jump ");
    a = Post("/api/golive/step", {{"do", jump ? "jump" : c.move}, {"at", "i2"}, {"to", jump ? c.move.substr(5) : ""}});
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_FALSE(a.json.contains("warning")) << a.json["warning"];
    EXPECT_EQ(a.json["state"]["at"], c.lands);
    EXPECT_EQ(Differs(Desk(), at[c.lands]), "") << "the desk as the step landed on left it";
    std::map<std::string, int> writes;
    for (int64_t id = newest + 1; id <= journal_->Newest(); ++id) {
      const auto e = journal_->Get(id);
      ASSERT_TRUE(e) << id;
      for (const assistant::Change& ch : e->Changes) {
        EXPECT_EQ(++writes[ch.Path], 1) << ch.Path << " written again by " << e->Reason << ": "
                                        << console::DefaultText(ch.Before) << " to " << console::DefaultText(ch.After);
      }
    }
    EXPECT_TRUE(writes.contains(level)) << "Alto's level comes back up";

    // Its Undo stands the run on the song again, the desk as the jump left it.
    const int64_t back = a.json["entry"].is_null() ? 0 : a.json["entry"]["id"].get<int64_t>();
    a = Post("/api/golive/undo", {{"at", c.lands}, {"entry", back}});
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_FALSE(a.json.contains("warning")) << a.json["warning"];
    EXPECT_EQ(a.json["state"]["at"], "i2");
    EXPECT_EQ(Differs(Desk(), at["i2"]), "") << "the song's desk put back";
  }
}

// An Undo for a move the run has left, or another move there, changes
// nothing and says where the run is now; one the console refuses changes
// nothing either.
TEST_F(GoLiveTest, AnUndoOfAMoveTheRunHasLeftIsRefused) {
  Plans(base::Json::array({Sunday()}), Library());
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
  Refill();
  State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  Answer a = Post("/api/golive/step", {{"do", "go"}, {"at", "p2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  const int64_t song = a.json["entry"]["id"];
  struct Refusal {
    const char* name;
    base::Json body;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {"seen at another step", {{"at", "p2"}, {"entry", song}}},
           {"another move's entry", {{"at", "i1"}, {"entry", song + 1}}},
           {"a move that changed nothing", {{"at", "i1"}, {"entry", 0}}},
       }) {
    const size_t entries = journal_->Size();
    a = Post("/api/golive/undo", c.body);
    EXPECT_EQ(a.code, 409) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["error"], "another device already moved on: here's where it is now") << c.name;
    EXPECT_EQ(a.json["run"]["at"], "i1") << c.name;
    EXPECT_EQ(journal_->Size(), entries) << c.name;
    EXPECT_EQ(SimText("/ch/1/mute"), "1") << c.name;
  }
  // Undone elsewhere since: the run followed, and there is nothing to take back.
  ASSERT_FALSE(assistant::ErrorOf(change_->Undo({}, song, false)));
  a = Post("/api/golive/undo", {{"at", "i1"}, {"entry", song}});
  EXPECT_EQ(a.code, 409) << a.body;
  EXPECT_EQ(a.json["run"]["at"], "p2");

  // Changed at the desk since: the console refuses the undo, and the run
  // stays where the console is.
  a = Post("/api/golive/step", {{"do", "go"}, {"at", "p2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  const int64_t again = a.json["entry"]["id"];
  ASSERT_FALSE(assistant::ErrorOf(svc_->Apply({}, "by hand", {{.Path = "/ch/1/mute", .Value = int32_t{0}}})));
  a = Post("/api/golive/undo", {{"at", "i1"}, {"entry", again}});
  EXPECT_EQ(a.code, 422) << a.body;
  // Said as the change lines say it, never the journal's entry and path.
  EXPECT_EQ(a.json["error"],
            "channel 1 mute was changed after this change: it is unmuted now, not muted. Look in Recent changes for "
            "who changed it, or undo anyway to put it back.")
      << a.body;
  EXPECT_EQ(plans_->State("2026-10-04").value().At, "i1");
  EXPECT_EQ(journal_->Get(again)->UndoneBy, 0);
}

TEST_F(GoLiveTest, AMoveFromAHandoffLinkNamesThePerson) {
  Plans(base::Json::array({Sunday()}), Library());
  struct Case {
    std::string who, reason;
  };
  const std::vector<Case> cases = {
      {"Sam (stage manager)", "Handoff, Sam: Jump to Opening song"},
      {"Jo (helper)", "Handoff, Jo (helper): Jump to Opening song"},
      {"", "Jump to Opening song"},
  };
  for (const Case& c : cases) {
    State("2026-10-04", {{"done_points", base::Json::array()}});
    const bool muted = SimText("/ch/1/mute") == "1";
    if (muted) {
      ASSERT_FALSE(assistant::ErrorOf(svc_->Apply({}, "reset", {{.Path = "/ch/1/mute", .Value = int32_t{0}}})));
    }
    const serviceplan::Service s = plans_->Get("2026-10-04").value();
    auto moved = go_->Step({}, {.Which = {.ID = s.ID}, .How = "jump", .To = "i1", .At = "", .Who = c.who});
    ASSERT_TRUE(moved) << c.who << ": " << moved.error().Message();
    const Moved& got = *moved;
    EXPECT_EQ(Journaled(0), c.reason) << c.who;
    EXPECT_EQ(got.State.LogEntries.back().Who, c.who);
  }
}

TEST_F(GoLiveTest, TheDuePointsGo) {
  base::Json s = Sunday();
  Plans(base::Json::array({s}), Library());
  auto go = [&](const base::Json& body) { return Post("/api/golive/go", body); };
  struct Case {
    const char* name;
    base::Json state;
    base::Json body;
    int code;
    std::string error;
    std::string key;  // the key the page acts on
  };
  const std::vector<Case> cases = {
      {"a stale rev", base::Json::object(), {{"point_id", "p2"}, {"rev", 3}}, 409,
       "the plan changed on another device: here it is as it is now", "current"},
      {"a point gone", base::Json::object(), {{"point_id", "p9"}}, 404,
       "that time point isn't on today's timeline any more", ""},
      {"done already", {{"done_points", {"p2"}}}, {{"point_id", "p2"}}, 409, "Welcome was done already", "state"},
      {"on GO", {{"done_points", {"p1"}}, {"at", "p1"}}, {{"point_id", "p2"}}, 409,
       "the show is running on GO (Doors is on now): jump to Welcome from the bar or the cue list",
       "run"},
      {"tomorrow's", base::Json::object(), {{"service_id", "2026-10-05"}, {"point_id", "p2"}}, 404,
       "there's no show planned for today: plan one on the Set list page", ""},
  };
  for (const Case& c : cases) {
    base::Json st = c.state;
    if (!st.contains("done_points")) st["done_points"] = base::Json::array();
    State("2026-10-04", st);
    Answer a = go(c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["error"], c.error) << c.name;
    if (!c.key.empty()) { EXPECT_TRUE(a.json.contains(c.key)) << c.name; }
  }
  EXPECT_EQ(journal_->Size(), 0u);

  // Two devices press Go at once: one plays it, the other is told so.
  State("2026-10-04", {{"done_points", base::Json::array()}});
  Answer one, two;
  {
    std::jthread a([&] { one = go({{"point_id", "p2"}}); });
    std::jthread b([&] { two = go({{"point_id", "p2"}}); });
  }
  std::vector<int> codes{one.code, two.code};
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{200, 409})) << one.body << " / " << two.body;
  const Answer& won = one.code == 200 ? one : two;
  const Answer& lost = one.code == 200 ? two : one;
  EXPECT_EQ(lost.json["error"], "Welcome was done already");
  EXPECT_EQ(won.json["state"]["at"], "p2");
  EXPECT_EQ(won.json["state"]["log"].back()["how"], "prompt");
  EXPECT_TRUE(won.json["state"].contains("started_at"));
  auto stored = plans_->State("2026-10-04").value();
  EXPECT_EQ(stored.At, "p2");
  EXPECT_EQ(stored.LogEntries.size(), 1u);
  EXPECT_EQ(Logged("admin: go live"), 1u);
}


// ---- The lead, the Go panel and the log ----

base::Json Panel() {
  return base::Json::array({{{"id", "b1"}, {"label", "Pastor"}, {"kind", "speaker"}, {"unmute", {"/ch/1"}}},
                            {{"id", "b2"}, {"label", "Quiet"}, {"kind", "cue"}},
                            {{"id", "b3"}, {"label", "Goodnight"}, {"kind", "shutdown"}, {"do", {"shutdown"}}}});
}

TEST_F(GoLiveTest, TheGoPanelAsThePageReadsIt) {
  Plans(base::Json::array());
  Answer a = Do("GET", "/api/golive/panel");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(a.json["service"].is_null());
  EXPECT_EQ(a.json["locked"], false);
  EXPECT_TRUE(a.json["channels"].is_array());
  EXPECT_EQ(a.json["cues"], (base::Json::array({{{"id", "m1"}, {"name", "Intro"}}, {{"id", "m2"}, {"name", "Walk-in"}}})));
  EXPECT_EQ(a.json["max"], 8);
  EXPECT_FALSE(a.json.contains("state") || a.json.contains("template"));

  base::Json s = Sunday();
  s["panel"] = Panel();
  s["profile"] = "sunday";
  base::Json doc{{"services", {s}},
                 {"profiles", {{{"id", "sunday"}, {"name", "Sunday morning"}, {"title", "Sunday"}}}},
                 {"library", Library()}};
  ASSERT_FALSE(base::WriteFileAtomic(Path("services.json"), doc.dump(), 0640));
  a = Do("GET", "/api/golive/panel");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["service"]["id"], "2026-10-04");
  EXPECT_EQ(a.json["template"], "Sunday morning");
  EXPECT_TRUE(a.json.contains("state"));
  EXPECT_EQ(Do("GET", "/api/golive/panel?service=x").json["error"], "there's no such service or template");

  // Without a macro manager: no cues, never locked.
  scripted_ = false;
  parts_.Macros.reset();
  Remake();
  Answer bare = admin::kit::Ask(*[&] {
    auto t = std::make_shared<httpd::Router>();
    Register(go_)(*t);
    return t;
  }(), "GET", "/api/golive/panel");
  EXPECT_EQ(bare.json["cues"], base::Json::array());
  EXPECT_EQ(bare.json["locked"], false);
}

// A Go panel save without its buttons, which are all a save changes.
constexpr const char* kNoButtons =
    R"(the body holds none of "buttons" ([] for none): nothing was saved; send them with the service_id and rev of )"
    "the service they are for";

TEST_F(GoLiveTest, SavingTheGoPanelCarriesItsRevision) {
  base::Json s = Sunday();
  s["rev"] = 4;
  Plans(base::Json::array({s}), Library());
  const base::Json buttons = Panel();
  Answer a = Post("/api/golive/panel", {{"service_id", "2026-10-04"}, {"rev", 3}, {"buttons", buttons}});
  EXPECT_EQ(a.code, 409) << a.body;
  EXPECT_EQ(a.json["error"], "this service was changed on another device: here it is as it is now");
  EXPECT_EQ(a.json["current"]["rev"], 4);
  EXPECT_TRUE(plans_->Get("2026-10-04")->Panel.empty());

  locked_ = true;
  a = Post("/api/golive/panel", {{"service_id", "2026-10-04"}, {"rev", 4}, {"buttons", buttons}});
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["show_mode"], true);
  locked_ = false;

  a = Post("/api/golive/panel", {{"service_id", "2026-10-04"}, {"rev", 4}, {"buttons", buttons}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["service"]["rev"], 5);
  EXPECT_EQ(plans_->Get("2026-10-04")->Panel.size(), 3u);
  EXPECT_EQ(Logged("admin: go panel saved"), 1u);

  // A body that leaves the buttons out names no panel to save: it used to
  // save an empty one over the three.
  a = Post("/api/golive/panel", {{"service_id", "2026-10-04"}, {"rev", 5}});
  EXPECT_EQ(a.code, 400) << a.body;
  EXPECT_EQ(a.json["error"], kNoButtons);
  EXPECT_EQ(a.json["field"], "buttons");
  EXPECT_EQ(plans_->Get("2026-10-04")->Panel.size(), 3u);
  EXPECT_EQ(plans_->Get("2026-10-04")->Rev, 5);
}

// A body of none of a route's fields is refused as such, never called a
// change made on another device: the run, the plan and the journal stay.
TEST_F(GoLiveTest, AnEmptyBodyIsRefusedAsOne) {
  Plans(base::Json::array({Sunday()}), Library());
  State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  const auto before = plans_->State("2026-10-04");
  ASSERT_TRUE(before);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/golive/go", R"(the body holds none of "service_id", "point_id", "rev": nothing was saved)"},
      {"/api/golive/undo", R"(the body holds none of "service_id", "at", "entry": nothing was saved)"},
      // The service and its revision say which panel, and change nothing.
      {"/api/golive/panel", kNoButtons},
  };
  for (const auto& [route, want] : cases) {
    for (const std::string body : {"{}", "null"}) {
      SCOPED_TRACE(route + " " + body);
      Answer a = PostText(route, body);
      EXPECT_EQ(a.code, 400) << a.body;
      EXPECT_EQ(a.json.value("error", ""), want);
      EXPECT_FALSE(a.json.contains("current")) << "not a stale save";
    }
  }
  EXPECT_EQ(plans_->State("2026-10-04").value(), *before);
  EXPECT_TRUE(plans_->Get("2026-10-04")->Panel.empty());
  EXPECT_EQ(journal_->Size(), 0u);
}

TEST_F(GoLiveTest, PressingAGoPanelButton) {
  base::Json s = Sunday();
  s["panel"] = Panel();
  Plans(base::Json::array({s}), Library());
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{1})));
  Refill();
  State("2026-10-04", {{"done_points", base::Json::array()}});
  struct Refusal {
    base::Json body;
    int code;
    std::string error;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {{{"id", "b9"}}, 404, "that button isn't on the Go panel any more"},
           {{{"id", "b1"}, {"lead", "/ch/1"}}, 422, "only a song has leads"},
       }) {
    Answer a = Post("/api/golive/press", c.body);
    EXPECT_EQ(a.code, c.code) << a.body;
    EXPECT_EQ(a.json["error"], c.error);
  }

  Answer a = Post("/api/golive/press", {{"id", "b1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_EQ(Journaled(0), "Go panel: Pastor");
  EXPECT_EQ(a.json["state"]["pressed"], "b1");
  const base::Json line = a.json["state"]["log"].back();
  EXPECT_EQ(line["name"], "Pastor");
  EXPECT_EQ(line["kind"], "button");
  EXPECT_EQ(line["how"], "press");
  EXPECT_EQ(line["entry"], a.json["entry"]["id"]);

  // A button that changes nothing still counts as pressed.
  a = Post("/api/golive/press", {{"id", "b2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(a.json["entry"].is_null());
  EXPECT_EQ(a.json["state"]["pressed"], "b2");
  EXPECT_FALSE(a.json["state"]["log"].back().contains("entry"));

  // Shut down: finished only once the service had started.
  State("2026-10-04", {{"done_points", base::Json::array()}, {"leads", {{{"label", "Ana"}, {"path", "/ch/1"}}}}});
  a = Post("/api/golive/press", {{"id", "b3"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json["state"].value("finished", false));
  EXPECT_FALSE(a.json["state"].contains("leads"));
  State("2026-10-04", {{"done_points", base::Json::array()}, {"started_at", "2026-10-04T07:55:00Z"}});
  a = Post("/api/golive/press", {{"id", "b3"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["finished"], true);
  EXPECT_EQ(Logged("admin: go panel"), 4u);
}

// With the console known gone, a Go panel button that would write nothing
// is refused in words as one that writes is: not pressed, nothing logged.
// Once the console answers, the same press is made.
TEST_F(GoLiveGone, APressThatWritesNothingWaitsForTheConsole) {
  base::Json s = Sunday();
  s["panel"] = Panel();
  Plans(base::Json::array({s}), Library());
  State("2026-10-04", {{"done_points", base::Json::array()}});
  frozen_->frozen = true;
  gone_ = true;
  Answer a = Post("/api/golive/press", {{"id", "b2"}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_EQ(a.json.value("error", ""), std::string(assistant::kNotAnswering));
  auto state = plans_->State("2026-10-04");
  ASSERT_TRUE(state) << state.error().Message();
  EXPECT_EQ(state->Pressed, "");
  EXPECT_TRUE(state->LogEntries.empty());

  frozen_->frozen = false;
  a = Post("/api/golive/press", {{"id", "b2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["pressed"], "b2");
}

TEST_F(GoLiveTest, TheShowsCueLog) {
  Plans(base::Json::array());
  Answer a = Do("GET", "/api/golive/log");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(a.json["service"].is_null());
  EXPECT_EQ(a.json["report"]["rows"], base::Json::array());
  EXPECT_FALSE(a.json["report"].contains("started"));

  Plans(base::Json::array({Sunday()}), Library());
  // Planned 10:00 and 10:15 at +02:00: 61 s late, then exactly 60 s late.
  base::Json log = base::Json::array(
      {{{"at", "2026-10-04T08:01:01Z"}, {"id", "p2"}, {"name", "Welcome"}, {"kind", "anchor"}, {"how", "go"},
        {"planned", "10:00"}},
       {{"at", "2026-10-04T08:16:00Z"}, {"id", "p3"}, {"name", "Talk"}, {"kind", "anchor"}, {"how", "jump"},
        {"planned", "10:15"}, {"who", "Sam (stage manager)"}}});
  State("2026-10-04", {{"done_points", base::Json::array()}, {"log", log}});
  a = Do("GET", "/api/golive/log");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["service"], (base::Json{{"id", "2026-10-04"}, {"title", "Sunday"}, {"date", "2026-10-04"},
                                           {"kind", ""}}));
  const base::Json& r = a.json["report"];
  EXPECT_EQ(r["anchors"], 2);
  EXPECT_EQ(r["late"], 1);
  EXPECT_EQ(r["on_time"], 1);
  EXPECT_EQ(r["rows"][0]["late_s"], 61);
  EXPECT_EQ(r["rows"][0]["lasted_s"], 899);
  EXPECT_EQ(r["rows"][1]["late_s"], 60);
  EXPECT_FALSE(r["rows"][1].contains("lasted_s"));
  EXPECT_EQ(r["rows"][1]["who"], "Sam (stage manager)");
}

// Three singers and the boost bus, for the lead's switches.
class GoLiveSingers : public GoLiveTest {
 protected:
  void SetUp() override {
    plans_->File = Path("services.json");
    plans_->clock = &wall_;
    StartSim(stage::goplan::golive_test::SingersOnDesk, stage::goplan::golive_test::kSingers);
  }
};

TEST_F(GoLiveSingers, HandingTheLeadToAnotherSinger) {
  base::Json s = Sunday();
  s["panel"] = base::Json::array({{{"id", "b1"}, {"label", "Hymn"}, {"kind", "song"}, {"lead", "/ch/1"},
                                   {"leads", {{{"label", "Alto"}, {"path", "/ch/2"}}}}}});
  Plans(base::Json::array({s}), Library());
  State("2026-10-04", {{"done_points", base::Json::array()}, {"at", "i1"}});
  Answer a = Post("/api/golive/lead", {{"path", "/ch/2"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "that isn't one of this song's leads");

  // The song's press, with its other lead.
  a = Post("/api/golive/press", {{"id", "b1"}, {"lead", "/ch/2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(Journaled(0), "Go panel: Hymn (Alto)");
  EXPECT_EQ(a.json["state"]["log"].back()["name"], "Hymn (Alto)");
  EXPECT_EQ(SimText("/ch/2/send/4/on"), "1");

  const base::Json leads = {{{"label", "ANNA (the lead)"}, {"path", "/ch/1"}}, {{"label", "Alto"}, {"path", "/ch/2"}}};
  auto st = plans_->State("2026-10-04").value();
  State("2026-10-04", {{"done_points", base::Json::array()}, {"at", "i1"}, {"lead", st.Lead},
                       {"ducked", st.Ducked}, {"leads", leads}});
  a = Post("/api/golive/lead", {{"path", "/ch/1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(Journaled(0), "Lead: ANNA (the lead)");
  EXPECT_EQ(SimText("/ch/1/send/4/on"), "1");
  EXPECT_EQ(SimText("/ch/2/send/4/on"), "0");
  EXPECT_EQ(a.json["state"]["lead"], "/ch/1");
  ASSERT_EQ(a.json["state"]["steps"].size(), 1u);
  EXPECT_EQ(a.json["state"]["steps"][0]["switch"], true);
  EXPECT_EQ(a.json["state"]["steps"][0]["lead"], "/ch/2");
  EXPECT_EQ(a.json["run"]["leads"][0]["on"], true);

  // Undone anywhere: the next read has Alto leading again.
  ASSERT_FALSE(assistant::ErrorOf(change_->Undo({}, a.json["entry"]["id"].get<int64_t>(), false)));
  a = Do("GET", "/api/golive");
  EXPECT_EQ(a.json["state"]["lead"], "/ch/2");
  EXPECT_FALSE(a.json["state"].contains("steps"));

  // The same lead again, when nothing changes: no entry, no position.
  const size_t entries = journal_->Size();
  a = Post("/api/golive/lead", {{"path", "/ch/2"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(a.json["entry"].is_null());
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_FALSE(a.json["state"].contains("steps"));
  EXPECT_EQ(a.json["state"]["lead"], "/ch/2");
}

}  // namespace
}  // namespace tovanel::golive::web
