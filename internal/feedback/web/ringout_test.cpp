// The ring-out routes over a scripted controller that writes down what it
// is asked (the guard's sentence, show mode, the mics and their mixes, the
// start's look-up), the plans and their recommended level as a table, and
// a whole ring-out on the simulated console through the routes with the
// real guard and controller: what the console and the journal hold.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/json.h"
#include "internal/feedback/ringout.h"
#include "internal/feedback/web/ringout.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::feedback::web {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// The guard's side of the routes without an engine. Preempt, EndHandsOff, ClearLeft and SetWatch
// append to calls, so a test can check which were asked and in what order. The other methods
// answer quietly and leave no trace in calls.
class RingGuard final : public Ops {
 public:
  feedback::Status status;
  std::map<int64_t, RingOutState> saved;
  std::vector<std::string> calls;
  base::Error refuse;  // Preempt's refusal when set
  // HandsOffOf hands this back whatever the channel, and it stays set until a test changes it.
  // Clearing refuse alone therefore leaves the old notches visible to the plan.
  AfterHandsOff after;
  feedback::Status Status() override { return status; }
  base::Error SetChannel(int64_t, std::optional<bool>, std::string_view) override { return {}; }
  base::Error Accept(const Report&) override { return {}; }
  void Alive() override {}
  std::pair<Action, base::Error> Preempt(const assistant::Context&, int64_t ch, const std::vector<Preemptive>& n) override {
    // Recorded before the refusal is looked at, so a refused call still shows in calls. The
    // hands-off test relies on that to tell "asked and refused" from "not asked".
    calls.push_back(fmt::format("preempt {} ({})", ch, n.size()));
    if (refuse) return {{}, refuse};
    // Entry 9 here and 11 in ClearLeft differ so that a response shows which of the two actions it
    // carries.
    return {Action{.Ch = ch, .What = "notches", .Entry = 9}, {}};
  }
  void EndHandsOff(int64_t ch) override { calls.push_back(fmt::format("hand back {}", ch)); }
  AfterHandsOff HandsOffOf(int64_t) override { return after; }
  std::pair<Action, base::Error> ClearLeft(const assistant::Context&, int64_t ch) override {
    calls.push_back(fmt::format("clear {}", ch));
    return {Action{.Ch = ch, .What = "cleared", .Entry = 11}, {}};
  }
  void SetWatch(int64_t ch, const std::vector<double>& hz) override {
    calls.push_back(fmt::format("watch {} ({})", ch, hz.size()));
  }
  std::map<int64_t, RingOutState> RingOuts() override { return saved; }
};

// Answers what the test sets; writes down every call.
class ScriptedRingOut final : public Controller {
 public:
  // Empty means no ring-out. Tests put a session here directly to begin from a chosen moment, such
  // as mid-raise or finished, without going through a start.
  std::optional<RingOutState> state;
  // State, Forget and Close ignore it. State has to, because a route that is refused still needs
  // the session to send along with the error.
  std::string refuse;  // every call's refusal when set
  std::vector<std::string> calls;

  base::Result<RingOutState> StartOn(const assistant::Context&, int64_t ch, std::string_view target,
                                     std::string_view name, std::vector<RingSpot> spots) override {
    // The {:?} format puts quotes around the strings, so a start into the mains reads as start 9
    // "" "The mains" 1 and the empty target stays visible.
    calls.push_back(fmt::format("start {} {:?} {:?} {}", ch, target, name, spots.size()));
    // Refusing comes before state is assigned, so a refused start leaves state as the preceding
    // Forget left it.
    if (!refuse.empty()) return std::unexpected(base::NewError(refuse));
    state = RingOutState{.Ch = ch, .Target = std::string(target), .TargetName = std::string(name), .Spots = spots};
    return *state;
  }
  std::optional<RingOutState> State(bool beat) override {
    calls.push_back(beat ? "beat" : "state");
    return state;
  }
  base::Result<RingOutState> Select(int64_t spot) override { return answer(fmt::format("select {}", spot)); }
  base::Result<RingOutState> RaiseNow() override { return answer("raise"); }
  std::pair<RingOutState, base::Error> Stop() override {
    auto r = answer("stop");
    // Stop returns a pair instead of a Result, so a failed answer becomes an empty state with the
    // error beside it.
    return r ? std::pair{*r, base::Error()} : std::pair{RingOutState{}, r.error()};
  }
  base::Result<RingOutState> Unmute() override { return answer("unmute"); }
  std::pair<std::optional<RingOutState>, base::Error> Finish(const assistant::Context&) override {
    auto r = answer("finish");
    if (!r) return {std::nullopt, r.error()};
    // answer already copied the session into r, before this flag is set. That is why state itself
    // is returned and not *r, whose Finished would still be false.
    state->Finished = true;
    return {state, {}};
  }
  void Forget() override {
    calls.push_back("forget");
    // A session still running survives Forget; a finished one is dropped, which lets a test see
    // that a start clears the last result first.
    if (state && state->Finished) state.reset();
  }
  void Close() override { calls.push_back("close"); }

 private:
  // The shared path of Select, RaiseNow, Stop, Unmute and Finish. The call is written down first,
  // then refuse wins over a missing session, so a test that sets refuse gets that sentence whether
  // or not state is filled.
  base::Result<RingOutState> answer(std::string call) {
    calls.push_back(std::move(call));
    if (!refuse.empty()) return std::unexpected(base::NewError(refuse));
    if (!state) return std::unexpected(ErrNoRingOut);
    return *state;
  }
};

// Builds one channel of the guard's status. A non-empty held stands for a mic the guard is
// holding, as the listing test uses with "Ringing out".
ChannelStatus Guarded(int64_t ch, std::string name, std::string kind, std::string held = "") {
  ChannelStatus c;
  c.Ch = ch;
  c.Name = std::move(name);
  c.Kind = std::move(kind);
  c.Held = std::move(held);
  return c;
}

// Two mics to start with: channel 2 comes from the guard's status, channel 9 from the vocal list
// with the player Ana, whose mix is /mtx/3. Requests go straight to the router table, and levels
// come from the cache that Put fills.
class RingOutRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    guard_->status.Channels = {Guarded(2, "Lectern", "lectern")};
    change_->Cache = cache_;
    stage_->Assistant = change_;
    // Reads locked_ at the time of each request, so a test can flip the flag midway without
    // registering the routes again.
    stage_->RackLocked = [this] { return locked_; };
    Put("/ch/2/fdr", -5.0);
    Put("/ch/9/fdr", -3.0);
    // The send is named MX3 where the mix is /mtx/3. Both the on value and the level are needed
    // for the mix to report -7.5.
    Put("/ch/9/send/MX3/on", int32_t{1});
    Put("/ch/9/send/MX3/lvl", -7.5);
    // The slot calls its factory when it needs a controller, and made_ counts those calls.
    // VocalMics and PlayerMix read the fixture's members when asked, so tests can add singers and
    // mixes after SetUp.
    ctx_ = {.Guard = guard_,
            .Stage = stage_,
            .Slot = std::make_shared<RingOutSlot>([this]() -> std::shared_ptr<Controller> {
              ++made_;
              return ctl_;
            }),
            .VocalMics = [this] { return vocals_; },
            .PlayerMix = [this](const std::string& who) -> std::optional<std::pair<std::string, std::string>> {
              auto it = mixes_.find(who);
              if (it == mixes_.end()) return std::nullopt;
              return it->second;
            }};
    Build();
  }
  void Build() {
    table_ = std::make_unique<httpd::Router>();
    RegisterRingOut(ctx_)(*table_);
  }
  // Writes into the console model's cache as if it came from a dump. A path that was not put here
  // counts as unknown to the model, which several tests depend on.
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", std::string(state::kSourceDump)); }
  admin::kit::Served Post(std::string_view target, std::string body = "") {
    return admin::kit::Serve(*table_, "POST", target, std::move(body));
  }
  admin::kit::Served Get(std::string_view target) { return admin::kit::Serve(*table_, "GET", target, ""); }

  std::shared_ptr<RingGuard> guard_ = std::make_shared<RingGuard>();
  std::shared_ptr<ScriptedRingOut> ctl_ = std::make_shared<ScriptedRingOut>();
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  std::vector<Channel> vocals_{{9, "Ana vox", "vocal", "Ana"}};
  // Keyed by the player's name, not by channel. The pair is the mix's path and its kind, and the
  // kind decides how the target is worded.
  std::map<std::string, std::pair<std::string, std::string>> mixes_{{"Ana", {"/mtx/3", "iem"}}};
  bool locked_ = false;
  int made_ = 0;
  RingOutContext ctx_;
  std::unique_ptr<httpd::Router> table_;
};

// A route added to RegisterRingOut belongs here too, or the test of missing services will not
// reach it.
const std::vector<std::pair<std::string, std::string>> kRoutes = {
    {"GET", "/api/ringout"},         {"POST", "/api/ringout/start"},  {"POST", "/api/ringout/beat"},
    {"POST", "/api/ringout/select"}, {"POST", "/api/ringout/raise"},  {"POST", "/api/ringout/stop"},
    {"POST", "/api/ringout/unmute"}, {"POST", "/api/ringout/finish"}, {"GET", "/api/ringout/plan?ch=2"},
    {"POST", "/api/ringout/apply"},  {"POST", "/api/ringout/clear"}};

TEST_F(RingOutRoutes, WithoutTheirServicesEveryRouteSaysWhatTurnsItOn) {
  for (int lack = 0; lack < 3; ++lack) {
    // A copy of the context with one service taken away per round. The slot is shared by the
    // copies, so made_ would show a controller made in any of the three rounds.
    RingOutContext c = ctx_;
    if (lack == 0) c.Guard = nullptr;
    if (lack == 1) c.Stage = nullptr;
    if (lack == 2) c.Stage = std::make_shared<stage::Service>();  // no change service
    table_ = std::make_unique<httpd::Router>();
    RegisterRingOut(c)(*table_);
    for (const auto& [method, path] : kRoutes) {
      admin::kit::Served s = admin::kit::Serve(*table_, method, path, "{}");
      EXPECT_EQ(s.code, 404) << lack << " " << path;
      // The refusal is plain text ending in a newline, not a JSON object with an error, so it is
      // compared with body and not json.
      EXPECT_EQ(s.body, std::string(kNeedsRingOut).append("\n")) << path;
    }
  }
  EXPECT_EQ(made_, 0) << "no controller without its services";
}

TEST_F(RingOutRoutes, EveryRouteIsMarked) {
  EXPECT_THAT(table_->Unmarked(), ::testing::IsEmpty());
}

TEST_F(RingOutRoutes, ALockedRackStillStopsSteersAndFinishes) {
  ctl_->state = RingOutState{.Ch = 2, .Name = "Lectern", .Spots = {{.Name = "A"}, {.Name = "B"}}};
  locked_ = true;
  for (const char* path : {"/api/ringout/start", "/api/ringout/raise", "/api/ringout/unmute"}) {
    // The same body goes to all three routes. It is a valid start, so the 409 can't be mistaken
    // for a complaint about the request itself.
    admin::kit::Served s = Post(path, R"({"ch":2,"spots":[{"name":"A"}]})");
    EXPECT_EQ(s.code, 409) << path;
    EXPECT_TRUE(s.json.contains("show_mode")) << path << s.body;
  }
  EXPECT_EQ(Post("/api/ringout/beat").code, 200);
  EXPECT_EQ(Post("/api/ringout/select", R"({"spot":1})").code, 200);
  EXPECT_EQ(Post("/api/ringout/stop").code, 200);
  admin::kit::Served f = Post("/api/ringout/finish");
  EXPECT_EQ(f.code, 200);
  EXPECT_EQ(f.json["session"]["finished"], true);
  // The exact list also proves that start, raise and unmute were turned away before the
  // controller: neither their own calls nor the forget of a start appear.
  EXPECT_THAT(ctl_->calls, ElementsAre("beat", "select 1", "stop", "finish"));
  EXPECT_EQ(made_, 1) << "one controller for every request";
}

TEST_F(RingOutRoutes, WithoutASession) {
  admin::kit::Served b = Post("/api/ringout/beat");
  // A beat with nothing running is an ordinary answer with a null session, while the steering
  // routes below treat the same situation as an error.
  EXPECT_EQ(b.code, 200);
  EXPECT_TRUE(b.json["session"].is_null()) << b.body;
  for (const char* path : {"/api/ringout/select", "/api/ringout/raise", "/api/ringout/stop", "/api/ringout/unmute",
                           "/api/ringout/finish"}) {
    admin::kit::Served s = Post(path, "{}");
    EXPECT_EQ(s.code, 422) << path;
    // This text comes from ErrNoRingOut, which the scripted controller returns when its state is
    // empty.
    EXPECT_EQ(s.json["error"], "no ring-out running") << path;
    EXPECT_TRUE(s.json["session"].is_null()) << path;
  }
  admin::kit::Served v = Get("/api/ringout");
  EXPECT_TRUE(v.json["session"].is_null());
}

TEST_F(RingOutRoutes, ARefusalCarriesTheSessionAsItStands) {
  ctl_->state = RingOutState{.Ch = 2, .Raising = true};
  ctl_->refuse = "wait for this spot to finish, or press STOP";
  admin::kit::Served s = Post("/api/ringout/select", R"({"spot":0})");
  EXPECT_EQ(s.code, 422);
  EXPECT_EQ(s.json["error"], "wait for this spot to finish, or press STOP");
  // Shows the route asked for the state after the refusal: raising is true in the session that was
  // set, and a refused Select returns no session of its own.
  EXPECT_EQ(s.json["session"]["raising"], true);
  // A body that doesn't parse is a 400, kept apart from the 422 of a controller that understood
  // the request and said no.
  EXPECT_EQ(Post("/api/ringout/select", "{").code, 400);
}

TEST_F(RingOutRoutes, TheMicsTheirLevelsAndTheirMixes) {
  // Channel 9 is now in the guard's list and in the vocal list. The order checked below, 2, 9, 11,
  // 12, 13, has it once.
  guard_->status.Channels.push_back(Guarded(9, "Ana vox", "vocal", "Ringing out"));  // held: listed once
  guard_->saved[2] = RingOutState{.Ch = 2, .Name = "Lectern", .Finished = true};
  vocals_.push_back({11, "Bo vox", "vocal", "Bo"});
  vocals_.push_back({12, "Cy vox", "vocal", "Cy"});
  vocals_.push_back({13, "Di vox", "vocal", ""});
  mixes_["Bo"] = {"/mtx/5", "sidefill"};
  mixes_["Cy"] = {"/mtx/6", "wedge"};
  Put("/ch/11/send/MX5/on", int32_t{0});
  // With 0.0 stored, a listing that looked at the level without the on value would report 0 dB;
  // -144 is expected instead.
  Put("/ch/11/send/MX5/lvl", 0.0);  // known, but the send is off
  admin::kit::Served v = Get("/api/ringout");
  ASSERT_EQ(v.code, 200) << v.body;
  std::vector<int64_t> order;
  for (const auto& m : v.json["mics"]) order.push_back(m["ch"]);
  EXPECT_THAT(order, ElementsAre(2, 9, 11, 12, 13));
  const base::Json& lectern = v.json["mics"][0];
  EXPECT_EQ(lectern["fader_db"], -5.0);
  EXPECT_EQ(lectern["last"]["ch"], 2);
  // The mains are the first target, with an empty mix, and their level is the fader's. A singer's
  // own mix follows at index 1 with the level of the send, not of the fader.
  EXPECT_EQ(lectern["targets"], base::Json::parse(R"([{"mix":"","name":"The mains","level_db":-5.0}])"));
  EXPECT_FALSE(lectern.contains("player"));
  const base::Json& ana = v.json["mics"][1];
  EXPECT_FALSE(ana.contains("last"));
  EXPECT_EQ(ana["targets"][1],
            base::Json::parse(R"({"mix":"/mtx/3","name":"Ana's in-ears","type":"iem","level_db":-7.5})"));
  // Of the three kinds tried, iem reads as in-ears and wedge as wedge, while sidefill gets the
  // general wording "monitor mix".
  EXPECT_EQ(v.json["mics"][2]["targets"][1]["name"], "Bo's monitor mix");
  EXPECT_EQ(v.json["mics"][2]["targets"][1]["level_db"], -144.0) << "the send is off";
  EXPECT_EQ(v.json["mics"][2]["fader_db"], -144.0) << "a fader the model doesn't know";
  EXPECT_EQ(v.json["mics"][3]["targets"][1]["name"], "Cy's wedge");
  EXPECT_EQ(v.json["mics"][3]["targets"][1]["level_db"], -144.0) << "the send's on value unknown";
  EXPECT_EQ(v.json["mics"][4]["targets"].size(), 1u) << "no player, no mix";
  EXPECT_FALSE(v.json.contains("floorplan"));
}

// The route settles the mic and its target before the controller hears of it. Channel 9 may go to
// the mains or to /mtx/3, so /mtx/4 is refused, and channel 5 is in neither list.
TEST_F(RingOutRoutes, AStartFindsTheMicAndItsMix) {
  struct Case {
    std::string body;
    int code;
    std::string said;  // the error, or the controller's call
  };
  const std::vector<Case> cases = {
      {R"({"ch":9,"target":"/mtx/4","spots":[{"name":"A"}]})", 422,
       "Ana vox can be rung out into the mains or its singer's own monitor mix only"},
      {R"({"ch":5,"spots":[{"name":"A"}]})", 422,
       "that channel isn't a speech mic or a singer's mic in the band: ring-out works on those"},
      {R"({"ch":9,"target":"/mtx/3","spots":[{"name":"A"},{"name":"B"}]})", 200, R"(start 9 "/mtx/3" "Ana's in-ears" 2)"},
      {R"({"ch":9,"target":"","spots":[{"name":"A"}]})", 200, R"(start 9 "" "The mains" 1)"},
      {R"({"ch":2,"spots":[]})", 200, R"(start 2 "" "The mains" 0)"},
      {R"({"ch":2,)", 400, ""},
  };
  for (const Case& c : cases) {
    ctl_->calls.clear();
    ctl_->state.reset();
    admin::kit::Served s = Post("/api/ringout/start", c.body);
    EXPECT_EQ(s.code, c.code) << c.body << s.body;
    if (c.code == 422) {
      EXPECT_EQ(s.json["error"], c.said);
      EXPECT_TRUE(ctl_->calls.empty()) << "a mic not found starts nothing";
    } else if (c.code == 200) {
      // Forget has to come before the start, so that a finished session makes room for the new
      // one.
      EXPECT_THAT(ctl_->calls, ElementsAre("forget", c.said));
      EXPECT_EQ(s.json["ok"], true);
      EXPECT_EQ(s.json["session"]["ch"], ctl_->state->Ch);
    }
  }
  // The controller's refusal: the last finished state is forgotten all the same.
  ctl_->state = RingOutState{.Ch = 2, .Finished = true};
  ctl_->refuse = "mark a spot or two first";
  ctl_->calls.clear();
  admin::kit::Served s = Post("/api/ringout/start", R"({"ch":2,"spots":[]})");
  EXPECT_EQ(s.code, 422);
  EXPECT_EQ(s.json["error"], "mark a spot or two first");
  EXPECT_EQ(ctl_->calls.front(), "forget");
  // Forget emptied the state and the refused start put nothing in its place, so the old result is
  // gone although nothing new began.
  EXPECT_FALSE(ctl_->state);
}

TEST_F(RingOutRoutes, TheServerClosedMidRaiseClosesItsController) {
  ctl_->state = RingOutState{.Ch = 2, .Raising = true};
  ASSERT_EQ(Post("/api/ringout/raise").code, 200);
  ctx_.Slot->Close();
  // The second Close must do nothing: the count below expects a single close to reach the
  // controller. The simulated tests rely on this as well, closing once in the test and again in
  // TearDown.
  ctx_.Slot->Close();
  EXPECT_EQ(std::count(ctl_->calls.begin(), ctl_->calls.end(), "close"), 1);
  // The scripted controller still holds its session, so the 404 comes from the closed slot, and
  // made_ staying at 1 shows no second controller was made.
  EXPECT_EQ(Post("/api/ringout/raise").code, 404) << "nothing starts again on a closed server";
  EXPECT_EQ(made_, 1);
}

// The recommended level from the level now, the ring-out's start and its
// least margin.
TEST(RingOutRecommend, Table) {
  struct Case {
    double now, start;
    std::optional<double> least;  // none: nothing rang
    bool rang;
    double least_db, recommended;
  };
  const std::vector<Case> cases = {
      {0, 0, 3, true, 3, -3},     {8, 8, 12, true, 12, 10},   {-2.3, -2.3, 20, true, 20, 3.5},
      {2, 0, 9, true, 7, 3},      {-4, -4, std::nullopt, false, 0, -4},
      {0, 0, 6.25, true, 6.3, 0.5},  // 0.25 rounds away from zero
      {0, 0, 5.75, true, 5.8, -0.5},  // and -0.25 to -0.5
  };
  for (const Case& c : cases) {
    // The first spot finished without ringing and has no margin set, so the least margin must be
    // taken from spots that rang. With no second spot, the recommendation stays at the level now.
    RingOutState st{.Spots = {{.Name = "A", .Done = true}}, .StartDB = c.start};
    if (c.least) st.Spots.push_back({.Name = "B", .Done = true, .Rang = true, .Hz = 2500, .Margin = *c.least});
    RingOutPlan plan{.FaderDB = c.now, .RecommendedDB = c.now};
    Recommend(plan, c.now, st);
    EXPECT_EQ(plan.Rang, c.rang) << c.now << "/" << c.start;
    EXPECT_NEAR(plan.LeastDB, c.least_db, 1e-9) << c.now << "/" << c.start;
    EXPECT_NEAR(plan.RecommendedDB, c.recommended, 1e-9) << c.now << "/" << c.start;
  }
}

// A finished run over three spots. Front rang at a margin of 3 and Back at 5; Side did not ring,
// so its 12 counts for nothing in the plan. An empty target means the mains.
RingOutState Rung(int64_t ch, double start, std::string target = "") {
  return RingOutState{.Ch = ch,
                      .Name = ch == 2 ? "Lectern" : "Ana vox",
                      .Target = target,
                      .TargetName = target.empty() ? "" : "Ana's in-ears",
                      .Spots = {{.Name = "Front", .Done = true, .Rang = true, .Hz = 2500, .Margin = 3},
                                {.Name = "Back", .Done = true, .Rang = true, .Hz = 630, .Margin = 5},
                                {.Name = "Side", .Done = true, .Margin = 12}},
                      .StartDB = start,
                      .Finished = true};
}

TEST_F(RingOutRoutes, PlansForTheMainsAndForAMonitorMix) {
  guard_->saved[2] = Rung(2, -5);
  admin::kit::Served m = Get("/api/ringout/plan?ch=2");
  ASSERT_EQ(m.code, 200) << m.body;
  EXPECT_EQ(m.json["name"], "Lectern");
  EXPECT_FALSE(m.json.contains("target"));
  // Two of the three spots, since Side did not ring, with the 3 dB one first.
  EXPECT_EQ(m.json["ring_map"]["worst"].size(), 2u) << m.body;
  EXPECT_EQ(m.json["ring_map"]["worst"][0]["hz"], 2500.0);
  EXPECT_LE(m.json["notches"].size(), 2u);
  EXPECT_GE(m.json["notches"].size(), 1u) << "3 dB is under the 6 wanted";
  EXPECT_EQ(m.json["rang"], true);
  EXPECT_EQ(m.json["least_db"], 3.0);
  EXPECT_EQ(m.json["fader_db"], -5.0);
  // The fader is still at the start level, so the margin stays 3: -5 + 3 - 6 = -8.
  EXPECT_EQ(m.json["recommended_db"], -8.0);
  EXPECT_EQ(m.json["spots"].size(), 3u);

  // The fader unknown to the model: taken where the ring-out found it, not
  // as 0 dB, which would say the mic rang 2 dB under where it is now.
  cache_ = std::make_shared<state::Cache>();
  change_->Cache = cache_;
  admin::kit::Served u = Get("/api/ringout/plan?ch=2");
  ASSERT_EQ(u.code, 200) << u.body;
  EXPECT_EQ(u.json["fader_db"], -5.0);
  EXPECT_EQ(u.json["recommended_db"], -8.0);
  EXPECT_EQ(u.json["least_db"], 3.0);
  EXPECT_EQ(u.json["ring_map"], m.json["ring_map"]) << "the same offset either way";

  struct Refused {
    std::string query;
    std::string error;
  };
  ctl_->state = Rung(2, -5, "");  // another mic's, into the mains
  for (const Refused& c : std::vector<Refused>{
           {"ch=9", "ring this mic out first"},
           {"ch=x", "ring this mic out first"},
           {"ch=9&target=/mtx/3", "ring this mic out into that mix first"},
           {"ch=2&target=/mtx/3", "ring this mic out into that mix first"},
       }) {
    admin::kit::Served s = Get("/api/ringout/plan?" + c.query);
    EXPECT_EQ(s.code, 422) << c.query;
    EXPECT_EQ(s.json["error"], c.error) << c.query;
  }
  // Channel 9 is not among the guard's saved runs, so this plan can come from nowhere but the
  // controller's session, and that counts once it is finished.
  ctl_->state = Rung(9, -7.5, "/mtx/3");
  ctl_->state->Finished = false;
  EXPECT_EQ(Get("/api/ringout/plan?ch=9&target=/mtx/3").code, 422) << "still running";
  ctl_->state->Finished = true;
  Put("/ch/9/send/MX3/lvl", -6.5);  // up 1 dB since
  admin::kit::Served x = Get("/api/ringout/plan?ch=9&target=/mtx/3");
  ASSERT_EQ(x.code, 200) << x.body;
  EXPECT_EQ(x.json["target_name"], "Ana's in-ears");
  // A plan for a monitor mix carries no notches and no watch list; what it offers is the send's
  // level.
  EXPECT_TRUE(x.json["notches"].empty());
  EXPECT_TRUE(x.json["watch"].empty());
  EXPECT_EQ(x.json["ring_map"]["margin_db"], 0.0);
  EXPECT_EQ(x.json["fader_db"], -6.5);
  // The send rose from -7.5 to -6.5, so 3 dB of margin has become 2, and -6.5 + 2 - 6 = -10.5.
  EXPECT_EQ(x.json["least_db"], 2.0);
  EXPECT_EQ(x.json["recommended_db"], -10.5);
}

TEST_F(RingOutRoutes, ApplyingWhatChangedOnly) {
  RingOutState quiet = Rung(2, -5);
  for (RingSpot& s : quiet.Spots) s.Rang = false;
  guard_->saved[2] = quiet;
  admin::kit::Served s = Post("/api/ringout/apply", R"({"ch":2,"notches":true,"fader":true})");
  ASSERT_EQ(s.code, 200) << s.body;
  EXPECT_EQ(s.json["plan"]["rang"], false);
  // With nothing rung, the recommended level is the level now. There is no change to write, so the
  // answer has no fader part even though the request asked for one.
  EXPECT_FALSE(s.json.contains("fader"));
  EXPECT_FALSE(s.json.contains("notches"));
  EXPECT_TRUE(guard_->calls.empty()) << "nothing rang: no notches and no watch list";

  guard_->saved[2] = Rung(2, -5);
  s = Post("/api/ringout/apply", R"({"ch":2,"notches":true})");
  ASSERT_EQ(s.code, 200) << s.body;
  // The watch list follows the notches. That order matters in the refusal below, where a failed
  // preempt must leave the watch list untouched.
  EXPECT_THAT(guard_->calls, ElementsAre(::testing::StartsWith("preempt 2"), ::testing::StartsWith("watch 2")));
  EXPECT_EQ(s.json["notches"]["entry"], 9);

  // Refused while hands off: said with until when, and nothing kept, the
  // watch list included; asked anyway, the channel is handed back first.
  guard_->calls.clear();
  // The sentence is wrapped around ErrHandsOff, so the answer shows the friendly text while the
  // kind of error can still be recognised for the hands_off fields.
  guard_->refuse = base::WrapMessage("Hands off until 9:40 PM: someone changed this channel's EQ", ErrHandsOff);
  guard_->after = {.Left = {Notch{.Band = 3, .Hz = 2500, .Gain = -3}},
                   .Until = base::Time::Date(2026, 9, 29, 21, 40, 0, 0, base::Zone::UTC())};
  s = Post("/api/ringout/apply", R"({"ch":2,"notches":true,"fader":true})");
  EXPECT_EQ(s.code, 422) << s.body;
  EXPECT_EQ(s.json["error"], "Hands off until 9:40 PM: someone changed this channel's EQ");
  EXPECT_EQ(s.json["hands_off"], true);
  EXPECT_EQ(s.json["hands_off_until"], "2026-09-29T21:40:00Z");
  EXPECT_EQ(s.json["left"][0]["band"], 3);
  EXPECT_THAT(guard_->calls, ElementsAre(::testing::StartsWith("preempt 2"))) << "no watch list saved";
  // The request also asked for the fader. A refusal of the notches stops the whole request, so the
  // level isn't moved on its own.
  EXPECT_FALSE(s.json.contains("fader"));
  guard_->calls.clear();
  // Only the refusal is lifted; after keeps its old notch, which is what the plan is expected to
  // name further down.
  guard_->refuse = {};
  s = Post("/api/ringout/apply", R"({"ch":2,"notches":true,"anyway":true})");
  ASSERT_EQ(s.code, 200) << s.body;
  EXPECT_THAT(guard_->calls, ElementsAre("hand back 2", ::testing::StartsWith("preempt 2"),
                                         ::testing::StartsWith("watch 2")));
  admin::kit::Served plan = Get("/api/ringout/plan?ch=2");
  EXPECT_EQ(plan.json["left"][0]["hz"], 2500.0) << "the plan names the old notches";
  admin::kit::Served cleared = Post("/api/ringout/clear", R"({"ch":2})");
  ASSERT_EQ(cleared.code, 200) << cleared.body;
  EXPECT_EQ(cleared.json["cleared"]["entry"], 11);
  EXPECT_EQ(guard_->calls.back(), "clear 2");

  // A singer's mic is no PA mic: its watch list is not saved.
  guard_->calls.clear();
  guard_->saved[9] = Rung(9, -3);
  s = Post("/api/ringout/apply", R"({"ch":9,"notches":true})");
  ASSERT_EQ(s.code, 200) << s.body;
  EXPECT_THAT(guard_->calls, ElementsAre(::testing::StartsWith("preempt 9")));

  locked_ = true;
  EXPECT_EQ(Post("/api/ringout/apply", R"({"ch":2,"fader":true})").code, 409);
  locked_ = false;
  // The lock is lifted first, so the unparsable body is what gets answered, with 400 and not 409.
  EXPECT_EQ(Post("/api/ringout/apply", R"({"ch":2,)").code, 400);
}

// A whole ring-out through the routes on the simulated console, with the
// real guard and controller made by the server's slot.
class RingOutSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so this check is needed
    // to keep from building on a console that didn't come up.
    if (HasFatalFailure()) return;
    Sim("/ch/7/fdr", -5.0f);
    Sim("/ch/7/mute", int32_t{0});
    Fill();
    change_ = std::make_shared<assistant::Service>(svc_);
    auto console = std::make_shared<AssistantConsole>();
    console->A = change_;
    guard_ = std::make_shared<Engine>();
    guard_->Console = console;
    guard_->Channels = [] { return std::vector<Channel>{{7, "Pastor", "lectern", ""}}; };
    guard_->Edition = [] { return std::string("church"); };
    // The guard runs on the test's clock, so time passes when Step advances it and not by itself.
    guard_->clock = &clock_;
    guard_->File = tmp_.Path("feedback.json");
    stage_->Assistant = change_;
    slot_ = NewRingOutSlot(guard_, stage_);
    // Log lines are collected under a lock, because the sink can be called from a thread other
    // than the one reading log_.
    auto log = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(log_mu_);
      log_ += std::string(l);
      return base::Error();
    });
    // VocalMics and PlayerMix are left unset, so the one mic to be found is the guard's channel 7,
    // and its target is the mains.
    RegisterRingOut({.Guard = Of(guard_), .Stage = stage_, .Slot = slot_, .Log = log})(table_);
  }
  void TearDown() override {
    // slot_ is null if SetUp returned early. Otherwise closing it here ends a run still going
    // before the fixture's members are destroyed.
    if (slot_) slot_->Close();
  }
  void Sim(const std::string& path, const osc::Value& v) {
    auto err = sim_->Sim().Set(path, v);
    ASSERT_FALSE(err) << path << ": " << err.Message();
  }
  // Asks the console through the client, not the cached model. A failed or non-numeric read gives
  // -1000, far from the levels and mute values compared here, so it fails the expectation.
  double Num(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    if (!v) return -1000;
    return state::Number(v->Raw).value_or(-1000);
  }
  admin::kit::Served Post(std::string_view target, std::string body = "") {
    return admin::kit::Serve(table_, "POST", target, std::move(body));
  }
  // Rung out on the mains from -5 dB: two raises, a finding, a stop and an
  // unmute, then finished with the fader back where it started.
  void RingOutToTheFinish() {
    guard_->Alive();
    admin::kit::Served s =
        Post("/api/ringout/start", R"({"ch":7,"spots":[{"name":"Lectern"},{"name":"Front row"}]})");
    ASSERT_EQ(s.code, 200) << s.body;
    EXPECT_NEAR(s.json["session"]["start_db"].get<double>(), -5, 0.1) << "as the console steps it";
    // The stepping thread must be waiting on the clock before time is advanced, or the first step
    // could be missed.
    ASSERT_TRUE(clock_.BlockUntilWaiters(1));
    ASSERT_EQ(Post("/api/ringout/raise").code, 200);
    // Twelve steps of 250 ms make 3 s, and a raise of 1 dB comes each 1.5 s: -5 to -4 to -3.
    for (int i = 0; i < 12; ++i) Step();  // two raises
    EXPECT_NEAR(Num("/ch/7/fdr"), -3, 0.1);
    ASSERT_FALSE(guard_->Accept(Report{.Ch = 7, .Findings = {{.Hz = 2500, .Confidence = 0.9}}}));
    // No Step lies between the report and this read, so the fader must already be down by the time
    // Accept returns.
    EXPECT_NEAR(Num("/ch/7/fdr"), -5, 0.1) << "down at once";

    admin::kit::Served stop = Post("/api/ringout/stop");
    ASSERT_EQ(stop.code, 200) << stop.body;
    EXPECT_EQ(Num("/ch/7/mute"), 1);
    EXPECT_EQ(Post("/api/ringout/raise").json["error"], "the mic is muted: unmute it first");
    ASSERT_EQ(Post("/api/ringout/unmute").code, 200);
    EXPECT_EQ(Num("/ch/7/mute"), 0);

    admin::kit::Served f = Post("/api/ringout/finish");
    ASSERT_EQ(f.code, 200) << f.body;
    EXPECT_EQ(f.json["session"]["finished"], true);
    EXPECT_NEAR(Num("/ch/7/fdr"), -5, 0.1);
    // The raises, the drop, the mute and the unmute add up to one journal entry, so later tests
    // can count the applied level as the second.
    ASSERT_EQ(journal_->Size(), 1u);
  }
  // One step of the stepping thread: the page and the listener check in.
  void Step() {
    ASSERT_EQ(Post("/api/ringout/beat").code, 200);
    guard_->Alive();
    clock_.Advance(250ms);
    ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  }

  // Declared before guard_, so it is destroyed after it: the guard's file keeps its directory for
  // as long as the fixture holds the guard.
  testkit::TempDir tmp_{"ringout-web"};
  std::shared_ptr<assistant::Service> change_;
  std::shared_ptr<Engine> guard_;
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  std::shared_ptr<RingOutSlot> slot_;
  httpd::Router table_;
  std::mutex log_mu_;
  std::string log_;
};

TEST_F(RingOutSim, RungOutStoppedFinishedAndSetToItsLevel) {
  // A failed ASSERT inside the helper leaves the helper alone; this wrapper is what stops the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(RingOutToTheFinish());
  {
    std::lock_guard lock(log_mu_);
    EXPECT_THAT(log_, ::testing::HasSubstr("admin: ring-out started"));
    EXPECT_THAT(log_, ::testing::HasSubstr("target=\"The mains\" spots=2 remote=127.0.0.1"));
    EXPECT_THAT(log_, ::testing::HasSubstr("admin: ring-out finished"));
  }

  admin::kit::Served plan = admin::kit::Serve(table_, "GET", "/api/ringout/plan?ch=7", "");
  ASSERT_EQ(plan.code, 200) << plan.body;
  // The fader went up 2 dB, from -5 to -3, before the finding. Less the last step that leaves a
  // margin of 1, and the level below is -5 + 1 - 6 = -10.
  EXPECT_EQ(plan.json["least_db"], 1.0) << "it rang just after the second step: one step less";
  EXPECT_EQ(plan.json["recommended_db"], -10.0);
  admin::kit::Served a = Post("/api/ringout/apply", R"({"ch":7,"fader":true})");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json.contains("warning")) << "confirmed";
  EXPECT_NEAR(Num("/ch/7/fdr"), -10, 0.1);
  ASSERT_EQ(journal_->Size(), 2u);
  const assistant::Entry e = *journal_->Get(a.json["fader"]["id"].get<int64_t>());
  // The minus in the reason is the character U+2212, not a hyphen, so a plain "-10 dB" would not
  // match.
  EXPECT_EQ(e.Reason, "Pastor at the level its ring-out recommends (\u221210 dB)");
  ASSERT_EQ(e.Changes.size(), 1u);
  EXPECT_EQ(e.Changes[0].Path, "/ch/7/fdr");
}

// The recommended level written but not read back is set: 200 with the
// fader's entry and the warning beside it, the console at the level and the
// journal holding the one entry. Refused, the page offered it again though
// the console had it.
TEST_F(RingOutSim, ALevelTheConsoleDidntConfirmIsSet) {
  ASSERT_NO_FATAL_FAILURE(RingOutToTheFinish());
  // The console is wrapped after the ring-out has finished, so the silence meets the apply's write
  // and none of the writes before it.
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(change_->Console);
  change_->Console = quiet;
  quiet->armed = true;
  admin::kit::Served a = Post("/api/ringout/apply", R"({"ch":7,"fader":true})");
  quiet->Answer();
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_TRUE(a.json["fader"].is_object()) << a.body;
  const int64_t id = a.json["fader"]["id"];
  EXPECT_EQ(a.json["warning"],
            "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
            "connected, and what it holds (entry " +
                std::to_string(id) + " in the history)");
  // Read from the simulated console itself: the level did arrive, and what was missing was the
  // confirmation, which the entry keeps as Unconfirmed.
  EXPECT_NEAR(Num("/ch/7/fdr"), -10, 0.1);
  ASSERT_EQ(journal_->Size(), 2u);
  auto e = journal_->Get(id);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->Changes.size(), 1u);
  EXPECT_EQ(e->Changes[0].Path, "/ch/7/fdr");
  EXPECT_TRUE(e->Changes[0].Unconfirmed);
}

TEST_F(RingOutSim, TheServerClosedMidRaisePutsTheMicBack) {
  guard_->Alive();
  ASSERT_EQ(Post("/api/ringout/start", R"({"ch":7,"spots":[{"name":"Lectern"}]})").code, 200);
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  ASSERT_EQ(Post("/api/ringout/raise").code, 200);
  // Six steps are 1.5 s, enough for one raise, so the close happens with the fader 1 dB above its
  // start.
  for (int i = 0; i < 6; ++i) Step();
  EXPECT_NEAR(Num("/ch/7/fdr"), -4, 0.1);
  // Close must have put the fader back by the time it returns, since the next line reads it with
  // no step of the clock in between.
  slot_->Close();
  EXPECT_NEAR(Num("/ch/7/fdr"), -5, 0.1);
  EXPECT_EQ(Num("/ch/7/mute"), 0);
  EXPECT_EQ(journal_->Size(), 1u) << "the run is one entry";
  EXPECT_EQ(Post("/api/ringout/beat").code, 404);
}

}  // namespace
}  // namespace tovanel::feedback::web
