// Volunteer mixes and balance on a phone: the routes on the simulated
// console over loopback, with plans of the test's own where a planner would
// have to go wrong.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/handoff/store.h"
#include "internal/handoff/web/web.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/pairing/pairing.h"
#include "internal/policy/policy.h"
#include "internal/stage/errors.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/service.h"
#include "internal/stage/volunteer/volunteer.h"
#include "internal/testkit/tempdir.h"
#include "internal/texting/texting.h"

namespace tovanel::handoff::web {
namespace {

using tovanel::admin::kit::Answer;
using tovanel::admin::kit::Ask;
using json = base::Json;
using std::string;

// ---- Routes on the simulated console ----

class MixRoutes : public assistant::SimServiceTest {
 protected:
  // Gives every test three named channels at 0 dB, each on and at 0 dB into main 1: Guitar and
  // Keys come out as the music, Pastor as the talking. Then it wires a stage service, a link store
  // in a temporary folder and a captured log into fresh routes.
  void SetUp() override {
    SimServiceTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be looked
    // for here before the simulator is used.
    if (HasFatalFailure()) return;
    for (const auto& [ch, name] : std::vector<std::pair<int, string>>{{1, "Guitar"}, {2, "Keys"}, {5, "Pastor"}}) {
      const string at = "/ch/" + std::to_string(ch);
      ASSERT_FALSE(sim_->Sim().Set(at + "/name", name));
      ASSERT_FALSE(sim_->Sim().Set(at + "/fdr", 0.0));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/on", int32_t{1}));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/lvl", 0.0));
    }
    ASSERT_FALSE(sim_->Sim().Set("/main/1/fdr", 0.0));
    // The engine works from a cache of the console. Values set straight on the simulator have to
    // be read in again before a plan or a view can count on them, here and after each change
    // below.
    Fill();
    stage_->Assistant = std::make_shared<assistant::Service>(svc_);
    // Read at each call, so a test locks or unlocks the rack by setting locked_, without building
    // the routes again.
    stage_->RackLocked = [this] { return locked_; };
    links_->File = dir_.Path("handoffs.json");
    // The store runs on the test's own clock, which Tap moves on.
    links_->clock = &lclock_;
    c_.Handoffs = links_;
    // Log lines are kept in memory under the mutex, for Logged to count.
    c_.Log = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
      return base::Error();
    });
    Build();
  }
  // The routes get a copy of c_, so a test that changes a planner or the texter must call this
  // again for it to count. What the copy points to, such as stage_ and links_, stays shared with
  // the test.
  void Build() {
    table_ = std::make_unique<httpd::Router>();
    Context c = c_;
    c.Stage = stage_;
    Register(c)(*table_);
  }
  Answer Post(std::string_view target, const json& body) { return Ask(*table_, "POST", target, body.dump()); }
  Answer Get(std::string_view target) { return Ask(*table_, "GET", target); }
  // A phone's tap, a second after the one before.
  Answer Tap(const string& token, const json& body) {
    lclock_.Advance(std::chrono::seconds(1));
    return Post("/api/h/" + token + "/do", body);
  }
  // Counts the lines that contain the message, each line once however often it appears there.
  size_t Logged(std::string_view msg) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(msg) != string::npos;
    return n;
  }
  // Puts a link straight into the store, with no PIN and past the routes, so a test can hand out a
  // grant of exactly the paths it wants.
  handoff::Link Make(handoff::Link l) {
    auto [made, err] = links_->Create(std::move(l), "");
    EXPECT_FALSE(err) << err.Message();
    return made;
  }
  // The group buses set up through the route, the cache read again.
  void SetUpBuses() {
    // The set-up is applied with its preview's token and leaves one journal entry, which the tests
    // using this helper count in their totals.
    Answer preview = Post("/api/groups/setup", json::object());
    ASSERT_EQ(preview.code, 200) << preview.body;
    ASSERT_TRUE(preview.json["plan"].is_object()) << preview.body;
    Answer done = Post("/api/groups/setup", {{"expect", preview.json["plan"]["token"]}});
    ASSERT_EQ(done.code, 200) << done.body;
    Fill();
  }
  // Reads the value from the simulated console, not from the engine's cache, so it shows what was
  // really written. Text that isn't a number throws and fails the test.
  double Sim(const string& path) { return std::stod(SimText(path)); }

  testkit::TempDir dir_;
  base::FakeClock lclock_;
  std::shared_ptr<tovanel::stage::Service> stage_ = std::make_shared<tovanel::stage::Service>();
  std::shared_ptr<handoff::Store> links_ = std::make_shared<handoff::Store>();
  // The rack lock as the stage service sees it.
  bool locked_ = false;
  Context c_;
  std::unique_ptr<httpd::Router> table_;
  // Guards lines_, which the logger writes and Logged reads.
  std::mutex mu_;
  std::vector<string> lines_;
};

TEST_F(MixRoutes, TheGroupsThenTheSetUpPreviewedStaleLockedAndApplied) {
  Answer view = Get("/api/groups");
  ASSERT_EQ(view.code, 200) << view.body;
  EXPECT_EQ(view.json["groups"]["mix"], "/main/1");
  EXPECT_EQ(view.json["links"], json::array());
  EXPECT_EQ(view.json["step_db"], 3);
  EXPECT_EQ(view.json["master_step_db"], 2);
  EXPECT_EQ(view.json["window_db"], 6);
  EXPECT_FALSE(view.json.contains("set_up"));
  // A channel is no mix, so asking for its groups is refused.
  EXPECT_EQ(Get("/api/groups?mix=/ch/1").code, 422);

  locked_ = true;
  Answer preview = Post("/api/groups/setup", json::object());
  ASSERT_EQ(preview.code, 200) << "the preview is never refused: " << preview.body;
  const json token = preview.json["plan"]["token"];
  // The same token is refused while locked and accepted later: the lock stops the write and leaves
  // the plan as it was.
  Answer refused = Post("/api/groups/setup", {{"expect", token}});
  EXPECT_EQ(refused.code, 409);
  EXPECT_EQ(refused.json["error"], "The rack is locked: unlock it to change settings, saved setups or the band");
  locked_ = false;
  Answer stale = Post("/api/groups/setup", {{"expect", "abc"}});
  EXPECT_EQ(stale.code, 409);
  EXPECT_EQ(stale.json["error"], tovanel::stage::ErrStale.Message());
  // Nothing on the console has changed since the preview, so planning again gives the same token.
  // The page can go on from the plan in this answer.
  EXPECT_EQ(stale.json["plan"]["token"], token) << "the plan as made now";
  // Neither refusal may leave an entry behind.
  EXPECT_EQ(journal_->Size(), 0u);

  Answer done = Post("/api/groups/setup", {{"expect", token}});
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_TRUE(done.json["entry"]["id"].is_number());
  EXPECT_TRUE(done.json["entry"].contains("changes")) << "the whole journal entry";
  Fill();
  Answer after = Get("/api/groups");
  // The view finds the set-up in force by its journal entry, so the ids must agree.
  EXPECT_EQ(after.json["set_up"]["id"], done.json["entry"]["id"]);

  Answer step = Post("/api/groups/step", {{"group", "talking"}, {"dir", 5}, {"carve", true}});
  ASSERT_EQ(step.code, 200) << step.body;
  EXPECT_TRUE(step.json["entry"].is_number()) << "a step answers the id alone";
  EXPECT_EQ(step.json["said"], step.json["plan"]["words"]);
  EXPECT_EQ(Post("/api/groups/step", {{"group", "talking"}, {"dir", 0}}).json["error"], "a step is more or less");
  Fill();
  // The step is now the newest entry, yet the view still names the set-up's.
  EXPECT_EQ(Get("/api/groups").json["set_up"]["id"], done.json["entry"]["id"]) << "steps since change nothing";

  // Undone newest first, the step and then the set-up it was made on, with the cache read again
  // after each.
  for (const json& id : {step.json["entry"], done.json["entry"]["id"]}) {
    auto [undone, err] = assistant::Outcome(svc_.Undo(ctx_, id.get<int64_t>(), false));
    ASSERT_FALSE(err) << err.Message();
    Fill();
  }
  // With its entry undone the set-up is no longer in force, so the key is gone altogether.
  EXPECT_FALSE(Get("/api/groups").json.contains("set_up")) << "undone";
}

// A step refused with the console gone says so and carries no plan: its
// moves came from the engine's copy, which a power-cycled console may no
// longer match; nothing is written or journalled.
TEST_F(MixRoutes, AStepRefusedWithTheConsoleGoneCarriesNoPlan) {
  Answer preview = Post("/api/groups/setup", json::object());
  ASSERT_EQ(preview.code, 200) << preview.body;
  ASSERT_EQ(Post("/api/groups/setup", {{"expect", preview.json["plan"]["token"]}}).code, 200);
  Fill();
  // Counted after the set-up, whose entry is there already, so the check at the end is about the
  // step alone.
  const size_t entries = journal_->Size();
  // Wraps the console the service already has. Only the copy named away uses the wrapper; svc_
  // keeps its own.
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(svc_.Console);
  quiet->armed = true;
  quiet->wrote = true;
  assistant::Service away = svc_;
  away.Console = quiet;
  away.Gone = [] { return true; };
  // The copy replaces the stage's service, so the step below runs against the console that has
  // gone.
  stage_->Assistant = std::make_shared<assistant::Service>(away);
  Build();
  Answer step = Post("/api/groups/step", {{"group", "talking"}, {"dir", 1}});
  EXPECT_EQ(step.code, 422) << step.body;
  EXPECT_EQ(step.json["error"], std::string(assistant::kNotAnswering));
  EXPECT_FALSE(step.json.contains("plan")) << step.body;
  // No entry was added, so there is nothing to undo for a step that never happened.
  EXPECT_EQ(journal_->Size(), entries);
}

TEST_F(MixRoutes, TheGroupsSetUpAndStepsAreMadeAsWhoAsked) {
  // Stands for a paired phone whose role is operator; its Actor is the name the journal should
  // show.
  const assistant::Caller ana{.Actor = "Ana (phone)", .Role = pairing::PhonePolicy()->Role("operator")};
  // The name for requests that come without a caller. It is set before the service is copied into
  // the stage, since the copy wouldn't see it later.
  svc_.User = "sam";
  stage_->Assistant = std::make_shared<assistant::Service>(svc_);
  Build();
  Answer preview = Post("/api/groups/setup", json::object());
  ASSERT_EQ(preview.code, 200) << preview.body;
  struct Case {
    const char* name;
    std::optional<assistant::Caller> caller;
    string target;
    json body;
    string actor;
  };
  // Run in this order: the set-up uses the token previewed above, and the two steps follow on the
  // buses it made, one up and one back down.
  const std::vector<Case> cases = {
      {"the set-up from a phone", ana, "/api/groups/setup", {{"expect", preview.json["plan"]["token"]}}, "Ana (phone)"},
      {"a step from a phone", ana, "/api/groups/step", {{"group", "talking"}, {"dir", 1}}, "Ana (phone)"},
      {"a step from the desk", std::nullopt, "/api/groups/step", {{"group", "talking"}, {"dir", -1}}, "sam"},
  };
  for (const Case& c : cases) {
    // Each request must add exactly one entry, so the newest one read below is known to be this
    // case's.
    const int64_t before = journal_->Newest();
    // No caller means the desk, and the entry falls back to the service's user.
    Answer a = Ask(*table_, "POST", c.target, c.body.dump(), {}, c.caller);
    ASSERT_EQ(a.code, 200) << c.name << ": " << a.body;
    ASSERT_EQ(journal_->Newest(), before + 1) << c.name;
    EXPECT_EQ(journal_->Entries(1).front().Actor, c.actor) << c.name;
    // The next case plans from the cache, which has to hold this one's changes first.
    Fill();
  }
}

TEST_F(MixRoutes, AVolunteersLinkItsGroupsItsTapsAndSharingItAgain) {
  SetUpBuses();
  // Every way of asking for a mix link that must fail, with its sentence word for word, since the
  // page shows it to the engineer. The first asks for music as well, yet only the missing groups
  // are named.
  struct Refusal {
    json body;
    int code;
    string error;
  } refusals[] = {
      {{{"name", "Ana"}, {"groups", {"drums", "music", "choir"}}},
       422,
       "there's no drums or choir in " + Get("/api/groups").json["groups"]["mix_label"].get<string>() +
           " yet: give its channels their source types on the Sources page"},
      {{{"name", "Ana"}, {"groups", json::array()}}, 422, "choose at least one: the music, the talking or the master"},
      {{{"name", "Ana"}, {"groups", {"music"}}, {"phone", "12"}},
       422,
       "\"12\" doesn't look like a mobile number: use the full number, with + and the country code outside North "
       "America"},
      {{{"name", " "}, {"groups", {"music"}}}, 422, "give their name: it goes in the undo history"},
      {{{"replace", "nope"}}, 404, "that link isn't here any more: make a new one"},
  };
  for (const auto& r : refusals) {
    Answer a = Post("/api/handoff/mix", r.body);
    EXPECT_EQ(a.code, r.code) << r.body.dump();
    EXPECT_EQ(a.json["error"], r.error) << r.body.dump();
  }
  // A refused request mustn't leave a half-made link in the store.
  EXPECT_TRUE(links_->Active("mix").empty());

  Answer made = Post("/api/handoff/mix", {{"name", "Ana Lee"}, {"phone", "  "}, {"groups", {"music", "talking", "master"}},
                                          {"parts", true}, {"carve", true}});
  ASSERT_EQ(made.code, 200) << made.body;
  EXPECT_FALSE(made.json.contains("text_error")) << "a blank number is none";
  const string token = made.json["link"]["token"];
  EXPECT_EQ(made.json["link"]["kind"], "mix");
  EXPECT_EQ(made.json["link"]["space"], "main");
  handoff::Link link = links_->Get(token).first;
  // Three were asked for but two are groups: the master is kept as a level of its own, the main
  // fader, which also serves as the link's feedback path.
  ASSERT_EQ(link.Grant.Groups.size(), 2u);
  EXPECT_EQ(link.Grant.Feedback, "/main/1/fdr");
  EXPECT_EQ(link.Grant.Levels.at(0).Path, "/main/1/fdr");

  Answer state = Get("/api/h/" + token);
  ASSERT_EQ(state.code, 200) << state.body;
  EXPECT_EQ(state.json["groups"][0]["key"], "music");
  EXPECT_EQ(state.json["groups"][0]["words"], "Guitar, Keys");
  // The phone matches meters to groups by key. The talking's one channel is written with
  // json::array, so it's plainly a list and not a bare number.
  EXPECT_EQ(state.json["meters"], (json{{"music", {1, 2}}, {"talking", json::array({5})}}));

  // A group the link doesn't have, a channel of another group, and a step with no direction. The
  // second path belongs to the music, so being in the console's groups isn't enough.
  struct Refused {
    json body;
    int code;
    string error;
  } refused[] = {
      {{{"do", "group"}, {"group", "drums"}, {"dir", 1}}, 403, "this link can't change that"},
      {{{"do", "group"}, {"group", "talking"}, {"path", "/ch/1/fdr"}, {"dir", 1}}, 403, "this link can't change that channel"},
      {{{"do", "group"}, {"group", "talking"}, {"dir", 0}}, 400, "a step is more or less"},
  };
  for (const auto& t : refused) {
    Answer a = Tap(token, t.body);
    EXPECT_EQ(a.code, t.code) << t.body.dump();
    EXPECT_EQ(a.json["error"], t.error) << t.body.dump();
  }
  // The two 403s are logged; the missing direction is a malformed request, answered 400 without
  // that warning.
  EXPECT_EQ(Logged("admin: handoff link refused a change outside its grant"), 2u);
  EXPECT_EQ(journal_->Size(), 1u) << "the set-up only";

  // Groups keep the order music, talking; after the set-up a group's first level is its bus, so a
  // tap should move this one path.
  const string bus = link.Grant.Groups[1].Levels.at(0).Path;
  const double before = Sim(bus);
  // A dir of 4 is still one step up, so the bus rises 3 dB and not 12.
  Answer more = Tap(token, {{"do", "group"}, {"group", "talking"}, {"dir", 4}});
  ASSERT_EQ(more.code, 200) << more.body;
  EXPECT_TRUE(more.json["entry"].is_number());
  // Read back from the console with a small tolerance, as it needn't keep the exact value it was
  // sent.
  EXPECT_NEAR(Sim(bus), before + 3, 0.05) << bus;
  // The offset below comes from cached levels, so without this it could still be the old one.
  Fill();
  Answer moved = Get("/api/h/" + token);
  EXPECT_EQ(moved.json["groups"][1]["offset_db"], 3.0);
  // The journal's reason is the link's prefix and the words the phone was told, so the engineer
  // and the volunteer read the same sentence.
  EXPECT_EQ(moved.json["mine"][0]["reason"], "Mix, Ana Lee: " + more.json["said"].get<string>());

  // The engineer's view lists the link with its groups and entries; a
  // paired phone reads it without the link's token and address.
  json listed = Get("/api/groups").json["links"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["token"], token);
  EXPECT_EQ(listed[0]["mix_path"], "/main/1");
  EXPECT_EQ(listed[0]["master"]["label"], "Master");
  EXPECT_EQ(listed[0]["master"]["step_db"], 2);
  EXPECT_EQ(listed[0]["groups"].size(), 2u);
  // The volunteer's one step; the set-up is the engineer's and isn't listed under the link.
  EXPECT_EQ(listed[0]["entries"].size(), 1u);
  {
    // Built by hand because the paired-phone mark is a value on the request itself, set before it
    // is served.
    auto r = httpd::Request::New("GET", "/api/groups");
    r->SetValue(admin::kit::kPairedPhoneKey, true);
    httpd::ResponseRecorder w;
    table_->Serve(w, *r);
    // A body that isn't JSON becomes null, whose links have size 0, so the check below fails with
    // the body printed.
    json phone = base::ParseJSON(w.Body()).value_or(json())["links"];
    ASSERT_EQ(phone.size(), 1u) << w.Body();
    EXPECT_FALSE(phone[0].contains("token"));
    EXPECT_FALSE(phone[0].contains("link"));
    EXPECT_EQ(phone[0]["name"], "Ana Lee");
  }

  // Shared again without a number: the old link works until the page ends it.
  Answer again = Post("/api/handoff/mix", {{"replace", token}});
  ASSERT_EQ(again.code, 200) << again.body;
  // No text was sent, so the old token goes back to the page, which ends that link once the new
  // one is shown.
  EXPECT_EQ(again.json["old_token"], token);
  handoff::Link fresh = links_->Get(again.json["link"]["token"].get<string>()).first;
  EXPECT_EQ(fresh.Name, "Ana Lee");
  // The new link remembers which one it stands in for, and takes name, groups, master and dip from
  // it without their being sent again.
  EXPECT_EQ(fresh.Replaces, token);
  EXPECT_EQ(fresh.Grant.Groups.size(), 2u);
  EXPECT_EQ(fresh.Grant.Levels.size(), 1u) << "the master comes along";
  EXPECT_TRUE(fresh.Grant.Carve);
  EXPECT_TRUE(links_->Lookup(token)) << "still working";
}

TEST_F(MixRoutes, ASetUpWithAGroupBusInTheMusicAndALiveLink) {
  // The drums reach the house through their own group bus, one of the
  // music's parts: the console has no send from a bus to a bus.
  for (int ch : {3, 4}) {
    const string at = "/ch/" + std::to_string(ch);
    ASSERT_FALSE(sim_->Sim().Set(at + "/name", string(ch == 3 ? "Kick" : "Snare")));
    ASSERT_FALSE(sim_->Sim().Set(at + "/fdr", 0.0));
    // Off the main and on into bus 7, so these two reach the house through that bus alone.
    ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/on", int32_t{0}));
    ASSERT_FALSE(sim_->Sim().Set(at + "/send/7/on", int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set(at + "/send/7/lvl", 0.0));
  }
  ASSERT_FALSE(sim_->Sim().Set("/bus/7/name", string("DRUMS")));
  ASSERT_FALSE(sim_->Sim().Set("/bus/7/fdr", 0.0));
  ASSERT_FALSE(sim_->Sim().Set("/bus/7/main/1/on", int32_t{1}));
  // An odd level on purpose: if the set-up reset the bus to 0 dB, the check for -4 at the end
  // would show it.
  ASSERT_FALSE(sim_->Sim().Set("/bus/7/main/1/lvl", -4.0));
  Fill();
  // Made before the set-up, so its grant holds the levels the mix is moved by now. That is what
  // the set-up will put out of date.
  Answer made = Post("/api/handoff/mix", {{"name", "Ana Lee"}, {"groups", {"music", "talking", "master"}}});
  ASSERT_EQ(made.code, 200) << made.body;
  const string token = made.json["link"]["token"];

  // The preview names the link the set-up would leave behind, and plans
  // only sends the console has.
  Answer preview = Post("/api/groups/setup", json::object());
  ASSERT_EQ(preview.code, 200) << preview.body;
  const json plan = preview.json["plan"];
  ASSERT_TRUE(plan.is_object()) << preview.body;
  // Named in the preview, while the engineer can still decide not to go on.
  EXPECT_EQ(plan["breaks"], json::array({"Ana Lee"}));
  for (const json& c : plan["changes"]) {
    // Looks for a numbered target, a bus; a send to a matrix is written with MX and isn't caught
    // here.
    EXPECT_FALSE(re2::RE2::FullMatch(c["path"].get<string>(), R"(/(bus|main)/\d+/send/\d+/.*)")) << c["path"];
  }
  const string mix = Get("/api/groups").json["groups"]["mix_label"];
  string bus;  // the music's new bus
  // The bus is the planner's choice, so its number is read out of the plan's words and used for
  // the sentence and the path below.
  ASSERT_TRUE(re2::RE2::FullMatch(plan["words"][0].get<string>(), R"(the music on bus (\d+) \(MUSIC M1\))", &bus))
      << plan["words"];
  const json kept = "DRUMS keeps its own level into " + mix +
                    ": the console sends a bus only to the matrices, never to another bus, so music moves by bus " +
                    bus + " and DRUMS together.";
  // The plan must say openly that the drums bus stays as it is, because the music is then moved by
  // two levels at once.
  EXPECT_NE(std::find(plan["lines"].begin(), plan["lines"].end(), kept), plan["lines"].end()) << plan["lines"].dump();
  json listed = Get("/api/groups").json;
  EXPECT_EQ(listed["groups"]["setup"]["breaks"], json::array({"Ana Lee"}));
  ASSERT_EQ(listed["links"].size(), 1u);
  EXPECT_FALSE(listed["links"][0].contains("out_of_date")) << "it works until the set-up";

  // The routing changes here, with the link still live.
  Answer done = Post("/api/groups/setup", {{"expect", plan["token"]}});
  ASSERT_EQ(done.code, 200) << done.body;
  // The preview's breaks come back as out_of_date now that the set-up is done.
  EXPECT_EQ(done.json["out_of_date"], json::array({"Ana Lee"}));
  Fill();
  EXPECT_EQ(SimText("/ch/1/send/" + bus + "/on"), "1") << "the guitar through the music's bus";
  EXPECT_EQ(SimText("/bus/7/main/1/on"), "1") << "the drums on their own level, as they were";
  // The drums' own level is untouched, which shows the plan left bus 7 alone.
  EXPECT_NEAR(Sim("/bus/7/main/1/lvl"), -4, 0.05);

  // The engineer's block marks it, the phone's taps are refused, and
  // shared again it moves the mix.
  listed = Get("/api/groups").json;
  EXPECT_FALSE(listed["groups"].contains("setup")) << "nothing left to set up: " << listed["groups"]["setup"].dump();
  ASSERT_EQ(listed["links"].size(), 1u);
  // The mark is there only when true, so the earlier check looks for a missing key rather than
  // false.
  EXPECT_EQ(listed["links"][0]["out_of_date"], true);
  // The console's groups now move by their buses, which the old grant doesn't hold, so the plan
  // falls outside it and is refused whole.
  Answer tap = Tap(token, {{"do", "group"}, {"group", "talking"}, {"dir", 1}});
  EXPECT_EQ(tap.code, 403) << tap.body;
  EXPECT_EQ(tap.json["error"], "the console's groups have changed since this link was made: ask for a new one");
  Answer again = Post("/api/handoff/mix", {{"replace", token}});
  ASSERT_EQ(again.code, 200) << again.body;
  const string fresh = again.json["link"]["token"];
  // Ended by hand, as the page would do it; otherwise the list would show both links and the count
  // of one would fail.
  ASSERT_EQ(Post("/api/handoff/revoke", {{"token", again.json["old_token"]}}).code, 200);
  listed = Get("/api/groups").json;
  ASSERT_EQ(listed["links"].size(), 1u);
  EXPECT_FALSE(listed["links"][0].contains("out_of_date"));
  // The same tap goes through on the new link, whose grant was made from the groups as they stand
  // now.
  Answer moved = Tap(fresh, {{"do", "group"}, {"group", "talking"}, {"dir", 1}});
  EXPECT_EQ(moved.code, 200) << moved.body;
}

// A sender that reaches phones, keeping what it was given.
class Carrier final : public texting::Sender {
 public:
  // An empty list, not an error: this sender keeps no outbox.
  base::Result<std::vector<texting::Receipt>> Outbox(size_t) override { return std::vector<texting::Receipt>{}; }
  // Each message is kept as given and receipted at once, so a test can read the exact text and
  // number.
  base::Result<texting::Receipt> Send(std::stop_token, const texting::Message& msg) override {
    sent.push_back(msg);
    return texting::Receipt{.To = msg.To, .Name = msg.Name, .Body = msg.Body};
  }
  std::string Source() const override { return "text messages through the carrier"; }
  std::vector<texting::Message> sent;
};

TEST_F(MixRoutes, TheTextsOfANewLinkAndOfOneSharedAgain) {
  auto carrier = std::make_shared<Carrier>();
  c_.Texter = carrier;
  // The texter was put into c_ after SetUp registered the routes, so they have to be built again.
  Build();
  const string base = "http://192.168.1.20:8089";
  Answer made = Post("/api/handoff/mix",
                     {{"name", "Ana Lee"}, {"phone", "+44 7700 900123"}, {"groups", {"master"}}, {"base", base}});
  ASSERT_EQ(made.code, 200) << made.body;
  ASSERT_EQ(carrier->sent.size(), 1u) << made.body;
  const string token = made.json["link"]["token"];
  // The end time depends on when the test runs, so the text is checked in two halves: the fixed
  // start word for word, and the time by its shape.
  const re2::RE2 until(R"( \(until \d{1,2}:\d\d [AP]M\)$)");
  EXPECT_TRUE(carrier->sent[0].Body.starts_with("Tovanel: hi Ana, here's the mix. Tap for the music, the talking and the "
                                                "master: " + base + "/h/" + token + " (until "))
      << carrier->sent[0].Body;
  EXPECT_TRUE(re2::RE2::PartialMatch(carrier->sent[0].Body, until)) << carrier->sent[0].Body;
  // The receipt carries the number without the spaces it was typed with.
  EXPECT_EQ(made.json["receipt"]["to"], "+447700900123");

  // No number is sent along: the new link is texted to the one kept with the old link.
  Answer again = Post("/api/handoff/mix", {{"replace", token}, {"base", base}});
  ASSERT_EQ(again.code, 200) << again.body;
  ASSERT_EQ(carrier->sent.size(), 2u);
  const string fresh = again.json["link"]["token"];
  // This text tells the volunteer that the old link has stopped, which is so only because the text
  // was delivered.
  EXPECT_TRUE(carrier->sent[1].Body.starts_with("Tovanel: hi Ana, here's a new link for the mix (the old one has "
                                                "stopped): " + base + "/h/" + fresh + " (until "))
      << carrier->sent[1].Body;
  EXPECT_EQ(carrier->sent[1].To, "+447700900123") << "the old link's number";
  // Nothing is left for the page to end, so there is no old token in the answer. With no texter or
  // only the outbox there would be one.
  EXPECT_FALSE(again.json.contains("old_token"));
  EXPECT_FALSE(links_->Lookup(token)) << "delivered: the old link stopped";
}

// Through the outbox the text is kept, not delivered: sharing again leaves
// the old link working until the page has shown the new one.
TEST_F(MixRoutes, AMixLinksTextGoesToTheOutbox) {
  auto outbox = std::make_shared<texting::Mock>();
  outbox->File = dir_.Path("texts-outbox.jsonl");
  c_.Texter = outbox;
  Build();
  const string base = "http://192.168.1.20:8089";
  Answer made = Post("/api/handoff/mix",
                     {{"name", "Ana Lee"}, {"phone", "+44 7700 900123"}, {"groups", {"master"}}, {"base", base}});
  ASSERT_EQ(made.code, 200) << made.body;
  // Keeping a text in the outbox isn't a failure; texting_live is what tells the page that no
  // phone was reached.
  EXPECT_FALSE(made.json.contains("text_error")) << made.body;
  EXPECT_EQ(made.json["texting_live"], false);
  const string token = made.json["link"]["token"];
  Answer again = Post("/api/handoff/mix", {{"replace", token}, {"base", base}});
  ASSERT_EQ(again.code, 200) << again.body;
  // The page gets the old token, as the volunteer may have nothing but the old link until the new
  // one is shown.
  EXPECT_EQ(again.json["old_token"], token);
  EXPECT_TRUE(links_->Lookup(token)) << "kept in the outbox: the old link still works";
  // The outbox lists the newest first, so entry 1 is the first link's text and entry 0 the one
  // shared again.
  auto kept = outbox->Outbox(5);
  ASSERT_TRUE(kept && kept->size() == 2u);
  EXPECT_NE((*kept)[1].Body.find(base + "/h/" + token), std::string::npos) << (*kept)[1].Body;
  EXPECT_NE((*kept)[0].Body.find(base + "/h/" + string(again.json["link"]["token"])), std::string::npos);
}

TEST_F(MixRoutes, PlansOutsideTheGrantOrTheMixAreRefusedWhole) {
  // Written by hand with one direct level per group and Carve left off, so any EQ change falls
  // outside the grant.
  handoff::Link mix = Make({.Kind = "mix",
                            .Name = "Ana",
                            .Grant = {.Groups = {{.Key = "music", .Label = "Music",
                                                  .Levels = {{.Path = "/ch/1/main/1/lvl", .Label = "Music", .Step = 3}}},
                                                 {.Key = "talking", .Label = "Talking",
                                                  .Levels = {{.Path = "/ch/5/main/1/lvl", .Label = "Talking", .Step = 3}}}},
                                      .Mix = "/main/1"}});
  // Both faders are in the balance set, so a level tap on either goes through Balance and its
  // planner.
  handoff::Link show = Make({.Kind = "show",
                             .Name = "Bo",
                             .Grant = {.Levels = {{.Path = "/ch/1/fdr", .Label = "Guitar", .Step = 2},
                                                  {.Path = "/ch/2/fdr", .Label = "Keys", .Step = 2}},
                                       .Balance = {"/ch/1/fdr", "/ch/2/fdr"}}});
  // One part only, "/mtx/3": a tap on "/mtx/4" is stopped before planning, and a plan for 3 may
  // touch sends to MX3 alone.
  handoff::Link usher = Make({.Kind = "usher", .Name = "Cy", .Room = "Hall",
                              .Grant = {.Mutes = {{.Path = "/mtx/3/mute", .Label = "Hall"}}, .Parts = {"/mtx/3"}}});
  // Turns paths into changes. The value is the same for all of them, since the grant checks look
  // only at the path.
  auto changes = [](std::vector<string> paths) {
    std::vector<assistant::SetRequest> out;
    for (auto& p : paths) out.push_back({.Path = p, .Value = osc::Value(0.0f)});
    return out;
  };
  // The planners below read these by reference when a tap comes in, so each row can set its own
  // plan after the routes are built.
  std::vector<assistant::SetRequest> group_changes, balance_changes, part_changes;
  bool group_limit = false, part_failed = false;
  base::Error part_err;
  // Answers with whatever the row set up, however wrong, which the real planner couldn't be made
  // to do on demand.
  c_.PlanGroupStep = [&](const tovanel::stage::volunteer::GroupStep&) {
    return tovanel::stage::volunteer::PlannedStep{
        .Plan = tovanel::stage::volunteer::GroupStepPlan{.Words = "Talking up 3.0 dB", .Changes = group_changes, .Limit = group_limit}};
  };
  c_.PlanRebalance = [&](const tovanel::stage::levels::RebalanceRequest&) {
    return tovanel::stage::rebalance::Planned{.Plan = tovanel::stage::rebalance::RebalancePlan{.Changes = balance_changes}};
  };
  c_.PlanRoomHears = [&](std::string_view, std::string_view, int) {
    // The error and the plan are set apart from each other, because PartTap tells a limit from a
    // failure by whether an empty plan came with the error.
    tovanel::stage::rooms::RoomStep s{.Err = part_err};
    if (!part_failed) s.Plan = tovanel::stage::rebalance::RebalancePlan{.Changes = part_changes};
    return s;
  };
  Build();

  // One tap each: what the planners should return, the link and body, then the answer in full and
  // the warning to be logged, empty for none. The rows share the planners' variables and nothing
  // resets them, so their order matters: the balance "and down" relies on the row before it having
  // emptied the changes.
  struct Row {
    string name;
    std::function<void()> plan;
    const handoff::Link* link;
    json tap;
    int code;
    json answer;
    string logged;
  } rows[] = {
      {"a group plan on a channel's EQ",
       [&] { group_changes = changes({"/ch/5/main/1/lvl", "/ch/1/eq/1g"}); },
       &mix,
       {{"do", "group"}, {"group", "talking"}, {"dir", 1}},
       403,
       {{"error", "the console's groups have changed since this link was made: ask for a new one"}},
       "admin: volunteer mix went outside its grant"},
      {"a bus EQ while the dip is off",
       [&] { group_changes = changes({"/bus/6/eq/2g"}); },
       &mix,
       {{"do", "group"}, {"group", "talking"}, {"dir", 1}},
       403,
       {{"error", "the console's groups have changed since this link was made: ask for a new one"}},
       "admin: volunteer mix went outside its grant"},
      {"a group at its limit",
       [&] {
         group_changes = {};
         // Stays on for the rest of the table, which has no later group row to be disturbed by it.
         group_limit = true;
       },
       &mix,
       {{"do", "group"}, {"group", "talking"}, {"dir", 1}},
       409,
       {{"error", "Talking up 3.0 dB."}, {"limit", true}},
       ""},
      {"a balance touching a level outside the grant",
       [&] { balance_changes = changes({"/ch/2/fdr", "/ch/9/fdr"}); },
       &show,
       {{"do", "level"}, {"path", "/ch/1/fdr"}, {"dir", 1}},
       403,
       {{"error", "this link can't change the fader on channel 9"}},
       "admin: handoff rebalance went outside its grant"},
      {"a balance that can go no further, up",
       [&] { balance_changes = {}; },
       &show,
       {{"do", "level"}, {"path", "/ch/1/fdr"}, {"dir", 1}},
       409,
       {{"error", "That's as loud as it goes from here."}, {"limit", true}},
       ""},
      {"and down", [] {}, &show, {{"do", "level"}, {"path", "/ch/1/fdr"}, {"dir", 0}}, 409,
       {{"error", "That's as quiet as it goes from here."}, {"limit", true}}, ""},
      {"a part of a mix the link doesn't have",
       [] {},
       &usher,
       {{"do", "part"}, {"path", "/mtx/4"}, {"part", "music"}, {"dir", 1}},
       403,
       {{"error", "this link can't change that"}},
       "admin: handoff link refused a change outside its grant"},
      {"a part step that sends into another matrix",
       [&] { part_changes = changes({"/ch/4/send/MX3/lvl", "/ch/4/send/MX4/lvl"}); },
       &usher,
       {{"do", "part"}, {"path", "/mtx/3"}, {"part", "music"}, {"dir", 1}},
       403,
       {{"error", "this link can't change the send MX4 level on channel 4"}},
       "admin: handoff balance went outside its mix"},
      {"a part at its limit",
       [&] {
         // Empty changes together with an error: the plan is there, so PartTap answers 409 with
         // limit true.
         part_changes = {};
         part_err = base::NewError("Music can't go further up in Hall");
       },
       &usher,
       {{"do", "part"}, {"path", "/mtx/3"}, {"part", "music"}, {"dir", 1}},
       409,
       {{"error", "Music can't go further up in Hall"}, {"limit", true}},
       ""},
      {"a part that can't be planned",
       [&] {
         // Now no plan comes at all, so the same kind of error is answered 422 with limit false.
         part_failed = true;
         part_err = base::NewError("Hall hears only the music");
       },
       &usher,
       {{"do", "part"}, {"path", "/mtx/3"}, {"part", "music"}, {"dir", -1}},
       422,
       {{"error", "Hall hears only the music"}, {"limit", false}},
       ""},
  };
  for (const auto& row : rows) {
    row.plan();
    // Several rows log the same warning, so each is measured against the count just before its own
    // tap.
    const size_t warned = row.logged.empty() ? 0 : Logged(row.logged);
    Answer a = Tap(row.link->Token, row.tap);
    EXPECT_EQ(a.code, row.code) << row.name << ": " << a.body;
    // The whole body is compared, so a key too many fails as well as a wrong sentence.
    EXPECT_EQ(a.json, row.answer) << row.name;
    if (!row.logged.empty()) {
      EXPECT_EQ(Logged(row.logged), warned + 1) << row.name;
    }
  }
  // Everything above was refused before an apply, so the journal must still be empty.
  EXPECT_EQ(journal_->Size(), 0u) << "nothing applied";
}

// Taps a phone made while its last one was on its way come as one step of
// that many: the group's bus moves by them all and the master by each of
// its steps, each one journal entry; more than three at once is refused.
TEST_F(MixRoutes, TapsSummedIntoOneStep) {
  SetUpBuses();
  Answer made = Post("/api/handoff/mix", {{"name", "Ana Lee"}, {"groups", {"music", "talking", "master"}}});
  ASSERT_EQ(made.code, 200) << made.body;
  const string token = made.json["link"]["token"];
  handoff::Link link = links_->Get(token).first;
  // The talking's bus, read from the stored grant so as not to depend on which bus the planner
  // chose.
  const string bus = link.Grant.Groups[1].Levels.at(0).Path;

  // Just below the range, just above it, and negative. All are refused outright rather than cut to
  // the nearest allowed number.
  for (int taps : {0, 4, -1}) {
    Answer a = Tap(token, {{"do", "group"}, {"group", "talking"}, {"dir", 1}, {"taps", taps}});
    EXPECT_EQ(a.code, 400) << taps;
    EXPECT_EQ(a.json, json({{"error", "taps is 1 to 3"}})) << taps;
  }
  EXPECT_EQ(journal_->Size(), 1u) << "the set-up only";

  const double talking = Sim(bus);
  Answer two = Tap(token, {{"do", "group"}, {"group", "talking"}, {"dir", 1}, {"taps", 2}});
  ASSERT_EQ(two.code, 200) << two.body;
  // Two taps of 3 dB make 6 dB, written as one entry that one undo takes back.
  EXPECT_NEAR(Sim(bus), talking + 6, 0.05) << bus;
  EXPECT_EQ(journal_->Size(), 2u);

  const double master = Sim("/main/1/fdr");
  // The master steps by 2 dB, so three taps down take it 6 dB lower, from 0 to -6, the edge of its
  // window.
  Answer three = Tap(token, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", -1}, {"taps", 3}});
  ASSERT_EQ(three.code, 200) << three.body;
  EXPECT_EQ(three.json["said"], "Master 6 dB quieter");
  EXPECT_NEAR(Sim("/main/1/fdr"), master - 6, 0.05);
  EXPECT_EQ(journal_->Size(), 3u);
  // At the bottom of its window the rest of the taps stop there.
  Answer last = Tap(token, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", -1}, {"taps", 3}});
  // With no room left, the step is answered as a limit and adds no entry.
  EXPECT_EQ(last.code, 409) << last.body;
  EXPECT_EQ(last.json, json({{"error", "That's as quiet as it goes from here."}, {"limit", true}}));
  EXPECT_EQ(journal_->Size(), 3u);
}

// The taps reach the planners of a balance and of a room's part as one
// step of that size.
TEST_F(MixRoutes, TapsReachThePlanners) {
  // Both levels step by 2 dB, so the size of a request shows how many taps reached the planner.
  handoff::Link show = Make({.Kind = "show",
                             .Name = "Bo",
                             .Grant = {.Levels = {{.Path = "/ch/1/fdr", .Label = "Guitar", .Step = 2},
                                                  {.Path = "/ch/2/fdr", .Label = "Keys", .Step = 2}},
                                       .Balance = {"/ch/1/fdr", "/ch/2/fdr"}}});
  handoff::Link usher = Make({.Kind = "usher",
                              .Name = "Cy",
                              .Room = "Hall",
                              .Grant = {.Mutes = {{.Path = "/mtx/3/mute", .Label = "Hall"}}, .Parts = {"/mtx/3"}}});
  std::vector<double> deltas;
  std::vector<int> steps;
  c_.PlanRebalance = [&](const tovanel::stage::levels::RebalanceRequest& req) {
    deltas.push_back(req.Delta);
    // An empty plan ends the tap as a limit, so the sizes can be recorded without anything being
    // applied.
    return tovanel::stage::rebalance::Planned{.Plan = tovanel::stage::rebalance::RebalancePlan{}};
  };
  c_.PlanRoomHears = [&](std::string_view, std::string_view, int n) {
    steps.push_back(n);
    // The error ends the part's tap right after planning; the number of steps is all this test
    // needs from it.
    return tovanel::stage::rooms::RoomStep{.Plan = tovanel::stage::rebalance::RebalancePlan{}, .Err = base::NewError("Music can't go further in Hall")};
  };
  Build();
  for (int taps : {1, 3}) {
    Tap(show.Token, {{"do", "level"}, {"path", "/ch/1/fdr"}, {"dir", -1}, {"taps", taps}});
    Tap(usher.Token, {{"do", "part"}, {"path", "/mtx/3"}, {"part", "music"}, {"dir", 1}, {"taps", taps}});
  }
  // A body without taps, as a phone sends for a single one, has to count as 1.
  Tap(usher.Token, {{"do", "part"}, {"path", "/mtx/3"}, {"part", "music"}, {"dir", 1}});
  // One tap down is -2, three are -6: the sign comes from the direction, the size from step times
  // taps.
  EXPECT_EQ(deltas, (std::vector<double>{-2, -6}));
  EXPECT_EQ(steps, (std::vector<int>{1, 3, 1}));
}

TEST_F(MixRoutes, ABalanceTapThroughTheRealPlanner) {
  // The same grant as the made-up plans use, but here the routes keep the real planner and the
  // apply is journalled.
  handoff::Link show = Make({.Kind = "show",
                             .Name = "Bo",
                             .Grant = {.Levels = {{.Path = "/ch/1/fdr", .Label = "Guitar", .Step = 2},
                                                  {.Path = "/ch/2/fdr", .Label = "Keys", .Step = 2}},
                                       .Balance = {"/ch/1/fdr", "/ch/2/fdr"}}});
  Answer up = Tap(show.Token, {{"do", "level"}, {"path", "/ch/1/fdr"}, {"dir", 1}});
  ASSERT_EQ(up.code, 200) << up.body;
  // How the move is shared between the two faders is the planner's business, so only the start of
  // the sentence is fixed.
  EXPECT_TRUE(up.json["said"].get<string>().starts_with("Guitar ")) << up.body;
  EXPECT_EQ(journal_->Size(), 1u);
}

// Handing off locks the rack; the volunteer it was handed to still moves
// the channels handed over, in their own name, while the rack stays locked
// for everyone else. A plan reaching outside the grant is refused as ever.
TEST_F(MixRoutes, ABalanceTapGoesThroughTheRackLockItsHandoffTurnedOn) {
  handoff::Link show = Make({.Kind = "show",
                             .Name = "Val",
                             .Grant = {.Levels = {{.Path = "/ch/1/fdr", .Label = "Guitar", .Step = 2},
                                                  {.Path = "/ch/2/fdr", .Label = "Keys", .Step = 2}},
                                       .Balance = {"/ch/1/fdr", "/ch/2/fdr"}}});
  // Locked before the tap; Balance marks its request as confirmed once the plan has passed the
  // grant check, and that carries it through.
  locked_ = true;
  const double before = Sim("/ch/1/fdr");
  Answer up = Tap(show.Token, {{"do", "level"}, {"path", "/ch/1/fdr"}, {"dir", 1}});
  ASSERT_EQ(up.code, 200) << up.body;
  // Only that it rose is checked, since the planner decides how far.
  EXPECT_GT(Sim("/ch/1/fdr"), before) << "on the console";
  ASSERT_EQ(journal_->Size(), 1u);
  // The entry names the volunteer, so the engineer can tell these changes from the desk's.
  EXPECT_EQ(journal_->Entries(1).front().Actor, "Val (volunteer)");
  EXPECT_TRUE(locked_);

  // A plan for a fader that was never handed over, to show that getting past the lock doesn't get
  // past the grant.
  c_.PlanRebalance = [](const tovanel::stage::levels::RebalanceRequest&) {
    return tovanel::stage::rebalance::Planned{.Plan = tovanel::stage::rebalance::RebalancePlan{.Changes = {{.Path = "/ch/9/fdr", .Value = osc::Value(0.0f)}}}};
  };
  Build();
  Answer outside = Tap(show.Token, {{"do", "level"}, {"path", "/ch/2/fdr"}, {"dir", 1}});
  EXPECT_EQ(outside.code, 403) << outside.body;
  // Still the one entry from the allowed tap.
  EXPECT_EQ(journal_->Size(), 1u);
}

TEST_F(MixRoutes, TheMetersOfALink) {
  // A show link has no groups or rooms to take channels from, so its table is empty and the stream
  // is refused before it starts.
  handoff::Link show = Make({.Kind = "show", .Name = "Bo", .Grant = {.Feedback = "/main/1/fdr"}});
  Answer none = Get("/api/h/" + show.Token + "/meters");
  EXPECT_EQ(none.code, 404);
  EXPECT_EQ(none.json["error"], "nothing to meter on this link");

  // The grant names the group by key and lists no levels, so the channels to meter have to come
  // from the console's own groups.
  handoff::Link mix = Make({.Kind = "mix", .Name = "Ana", .Grant = {.Groups = {{.Key = "music", .Label = "Music"}}, .Mix = "/main/1"}});
  // Meters off: one frame that says so, then nothing until the phone goes.
  auto r = httpd::Request::New("GET", "/api/h/" + mix.Token + "/meters");
  // The phone counts as gone from the start, so the stream ends after its first frame; otherwise
  // Serve would go on waiting and the test would hang.
  r->SetGone([] { return true; });
  httpd::ResponseRecorder w;
  table_->Serve(w, *r);
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Sent().Get("Content-Type"), "text/event-stream");
  // Byte for byte, with the blank line that ends an event: without it a browser wouldn't deliver
  // the frame to the page.
  EXPECT_EQ(w.Body(), "event: meters\ndata: {\"live\":false,\"reason\":\"meters are off (meters.enabled)\"}\n\n");
}

}  // namespace
}  // namespace tovanel::handoff::web
