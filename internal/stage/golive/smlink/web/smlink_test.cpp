// The stage manager's Go link and the outside triggers on the simulated
// console over loopback: the link made, shown, read back from its QR code
// and taken back; the phone's state and its GO and Back, each tap's
// refusals against what the console, the journal and golive.json hold;
// StepGoLive, PressGoLive and the Go panel's labels.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/request.h"
#include "internal/admin/phone_local.h"
#include "internal/band/paper_test_tools.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/cues/web/web.h"
#include "internal/handoff/store.h"
#include "internal/httpd/recorder.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/golive/smlink/smlink.h"
#include "internal/stage/golive/smlink/web/web.h"
#include "internal/stage/golive/golive_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/stage/web/simroute_test.h"
#include "internal/state/cache.h"

namespace tovanel::stage::smlinkweb {
namespace {

using stage::web::Answer;

// The one source sits on channel 1, the channel the song's cue mutes, so a single mute tells
// whether a step reached the console.
constexpr std::string_view kBand = R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, channel: 1}
)";

// Doors, Welcome with its song (which mutes channel 1), Talk, Goodbye.
base::Json Sunday() {
  // Time points and the items under them form one run of five steps: p1, p2, i1, p3, p4. These ids
  // are what "at" and "done_points" hold in the tests. The array is made explicitly because empty
  // braces would not give an empty JSON array.
  const base::Json none = base::Json::array();
  return {{"id", "2026-10-04"},
          {"date", "2026-10-04"},
          {"title", "Sunday"},
          {"timeline",
           base::Json::array(
               {{{"id", "p1"}, {"time", "09:30"}, {"name", "Doors"}, {"kind", "rehearsal"}, {"actions", none},
                 {"items", none}},
                {{"id", "p2"},
                 {"time", "10:00"},
                 {"name", "Welcome"},
                 {"kind", "start"},
                 {"actions", none},
                 {"items", base::Json::array({{{"id", "i1"},
                                               {"name", "Opening song"},
                                               {"notes", "Band in on the count"},
                                               {"cue", "c1"},
                                               {"bpm", 96.5}}})}},
                {{"id", "p3"}, {"time", "10:15"}, {"name", "Talk"}, {"kind", "sermon"}, {"actions", none},
                 {"items", none}},
                {{"id", "p4"}, {"time", "11:00"}, {"name", "Goodbye"}, {"kind", "shutdown"}, {"actions", none},
                 {"items", none}}})}};
}

// The song's item i1 names c1, so a GO onto it mutes channel 1 and a Back from it opens the
// channel again.
base::Json Library() {
  return {{"cues", base::Json::array({{{"id", "c1"}, {"name", "Song"}, {"mute", {"/ch/1"}}}})}};
}

// The phone's routes and the outside triggers share one GoLive, one plan store and one link store,
// so a step taken on one side is what the other side finds. Plans and runs are put in place by
// writing their files.
class SMTest : public stage::web::SimRouteTest {
 protected:
  admin::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    go_->Stage = stage;
    go_->Services = plans_;
    go_->Log = log_;
    go_->Tasks = tasks_;
    // The edition is read through the member at each call, so a test can switch it halfway without
    // building the routes again.
    go_->Edition = [this] { return edition_; };
    ctx_.Links.Stage = std::move(stage);
    ctx_.Links.Handoffs = links_;
    ctx_.Links.Services = plans_;
    ctx_.Links.clock = &wall_;
    ctx_.Links.Log = log_;
    return Register(ctx_);
  }
  void SetUp() override {
    // The stores get their files and the test's clock before StartSim brings up the console and
    // what works on it.
    plans_->File = Path("services.json");
    plans_->clock = &wall_;
    links_->File = Path("handoffs.json");
    links_->clock = &wall_;
    StartSim([](wingsim::Sim& sim) { (void)sim.Set("/ch/1/mute", osc::Value(int32_t{0})); }, kBand);
  }
  void TearDown() override {
    // Tasks that a step left running are waited for first, before the base class takes down what
    // they may still be using.
    tasks_->Wait();
    SimRouteTest::TearDown();
  }
  void Plans(const base::Json& services) {
    // Writes the plan file itself, with the library put in each time. Tests call this again
    // halfway through and expect the next request to see the new plan.
    base::Json doc{{"services", services}, {"library", Library()}};
    ASSERT_FALSE(base::WriteFileAtomic(Path("services.json"), doc.dump(), 0640));
  }
  void State(const base::Json& state) {
    // Replaces the whole of golive.json with one run under Sunday's id. Tests use it to start from
    // a given step without tapping their way there.
    base::Json doc{{"states", {{"2026-10-04", state}}}};
    ASSERT_FALSE(base::WriteFileAtomic(Path("golive.json"), doc.dump(), 0640));
  }
  // The run's position as golive.json holds it.
  std::string StoredAt() {
    // A missing file, date or field reads as empty text, which is also the position before the
    // first step.
    auto doc = base::ParseJSON(base::ReadFile(Path("golive.json")).value_or("{}")).value_or(base::Json::object());
    const base::Json st = doc.value("states", base::Json::object()).value("2026-10-04", base::Json::object());
    return st.value("at", std::string());
  }
  std::string Journaled(size_t n) {
    // Entry 0 is the newest one. A number past the end gives "(none)", so the comparison fails
    // with readable words instead of reading outside the list.
    auto all = journal_->Entries(0);
    return n < all.size() ? all[n].Reason : "(none)";
  }
  // A link straight in the store, as the theater's page or another card makes it.
  std::string Link(std::string kind, std::string name, const handoff::Grant& grant) {
    auto [l, err] = links_->Create({.Kind = std::move(kind), .Name = std::move(name), .Grant = grant}, "");
    EXPECT_FALSE(err) << err.Message();
    return l.Token;
  }
  std::string GoLink(std::string name = "Sam Reyes") {
    // Goes through the engineer's route and not the store, so the link gets the grant and the
    // checks that the card gives it. As the link store keeps one cues link at a time, each call
    // ends the link made before it.
    Answer a = Post("/api/golive/handoff", {{"name", name}});
    EXPECT_EQ(a.code, 200) << a.body;
    return a.json["handoff"].value("token", std::string());
  }
  Answer Tap(const std::string& token, const std::string& how, const std::string& at) {
    // "at" is the step the phone believes the run is on, empty before the first. The server
    // compares it with the real position, so a phone with an old page can't step twice.
    return Post("/api/h/" + token + "/timeline", {{"do", how}, {"at", at}});
  }
  Answer Read(const std::string& token) { return Do("GET", "/api/h/" + token + "/timeline"); }

  // 10:00 on 2026-10-04, at +02:00.
  base::FakeClock wall_{base::Time::Date(2026, 10, 4, 10, 0, 0, 0, base::Zone::Fixed(7200))};
  std::shared_ptr<serviceplan::Store> plans_ = std::make_shared<serviceplan::Store>();
  std::shared_ptr<handoff::Store> links_ = std::make_shared<handoff::Store>();
  std::shared_ptr<stage::GoTasks> tasks_ = std::make_shared<stage::GoTasks>();
  std::string edition_ = "church";
  std::shared_ptr<GoLive> go_ = std::make_shared<GoLive>();
  // This and out_ copy go_ when the fixture is made. Members are initialised in the order they are
  // declared, so both have to stay below go_.
  Context ctx_{.Go = go_};
  GoOutside out_{.Go = go_};
};

// ---- The engineer's side ----

TEST_F(SMTest, TheLinkIsMadeShownReadFromItsQRAndTakenBack) {
  Plans(base::Json::array({Sunday()}));
  // A name of spaces only counts as no name.
  Answer a = Post("/api/golive/handoff", {{"name", "  "}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "give their name: it goes in the undo history");

  const std::string token = GoLink();
  ASSERT_FALSE(token.empty());
  auto [stored, found] = links_->Get(token);
  ASSERT_TRUE(found);
  EXPECT_EQ(stored.Kind, "cues");
  // The link gives the timeline and nothing else. That grant, more than its kind, sets it apart
  // from the theater's link, which is of kind "cues" as well.
  EXPECT_EQ(stored.Grant, handoff::Grant{.Timeline = true});
  EXPECT_TRUE(stored.PIN.empty());
  EXPECT_EQ(stored.CreatedBy, "127.0.0.1:40000");
  EXPECT_EQ(Logged("admin: go live stage manager link"), 1u);

  a = Do("GET", "/api/golive/handoff");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["handoff"]["name"], "Sam Reyes");
  EXPECT_EQ(a.json["handoff"]["token"], token);
  EXPECT_EQ(a.json["handoff"]["path"], "/h/" + token + "/golive");
  EXPECT_TRUE(a.json["handoff"].contains("expires"));

  // A paired phone sees who has GO, never the token that would give it GO.
  {
    // The request is built by hand so that it can carry the paired-phone value, and then goes
    // straight to the route table. That value is what makes the answer leave out the token and the
    // path, which contains the token.
    auto r = httpd::Request::New("GET", "/api/golive/handoff");
    ASSERT_TRUE(r);
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    r->SetValue(admin::kPairedPhoneKey, true);
    httpd::ResponseRecorder w;
    table_->Serve(w, *r);
    const base::Json seen = base::ParseJSON(w.Body()).value_or(base::Json());
    EXPECT_EQ(seen["handoff"]["name"], "Sam Reyes");
    EXPECT_FALSE(seen["handoff"].contains("token"));
    EXPECT_FALSE(seen["handoff"].contains("path"));
  }

  // The QR code reads back to the page on the phone listener.
  ctx_.Links.Links->Local = std::make_shared<admin::PhoneLocal>();
  // The phone listener is put in after the routes were registered, so they are rebuilt before the
  // QR code is asked for.
  ctx_.Links.Links->Local->Listen = "192.168.1.20:8090";
  ctx_.Links.Links->Local->SetUp(true, {});
  Rebuild();
  // The base in the query is another host on purpose: with a phone listener set up, the code must
  // lead to the listener and not to the address the engineer's browser used.
  Answer qr = Do("GET", "/api/golive/handoff/qr?token=" + token + "&base=http://10.0.0.5:8089");
  ASSERT_EQ(qr.code, 200) << qr.body;
  EXPECT_EQ(qr.headers.Get("Content-Type"), "image/png");
  EXPECT_EQ(qr.headers.Get("Cache-Control"), "no-store");
  ASSERT_FALSE(base::WriteFileAtomic(Path("qr.png"), qr.body, 0600));
  // The picture is decoded by the zbarimg program, which has to be installed, so the test checks
  // what a phone would read. The line break at the end is the program's own.
  EXPECT_EQ(band::papertest::Shell("zbarimg --quiet --raw '" + Path("qr.png") + "'"),
            "http://192.168.1.20:8090/h/" + token + "/golive\n");

  // Another kind's link is none of this card's: no QR, no taking it back.
  const std::string helper = Link("helper", "Jo", {.Levels = {{.Path = "/ch/1/fdr"}}});
  // This route refuses in plain text, while the route that takes links back refuses in JSON.
  qr = Do("GET", "/api/golive/handoff/qr?token=" + helper);
  EXPECT_EQ(qr.code, 404);
  EXPECT_EQ(qr.headers.Get("Content-Type").substr(0, 10), "text/plain");
  EXPECT_EQ(qr.body, "no such link\n");
  a = Post("/api/golive/handoff", {{"revoke", helper}});
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["error"], "no such link");
  EXPECT_TRUE(links_->Lookup(helper).has_value()) << "the helper's link still works";

  a = Post("/api/golive/handoff", {{"revoke", token}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  EXPECT_FALSE(links_->Lookup(token).has_value());
  // Once the link is taken back the card shows none, so the engineer can see that nobody else has
  // GO.
  EXPECT_TRUE(Do("GET", "/api/golive/handoff").json["handoff"].is_null());
  EXPECT_EQ(Logged("admin: go live stage manager link taken back"), 1u);

  // The phone then hears the link is gone.
  a = Read(token);
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["gone"], true);
}

TEST_F(SMTest, OneCuesLinkAtATimeWhicheverPageMadeIt) {
  Plans(base::Json::array({Sunday()}));
  // Both pages make links of the same kind, "cues", and the store keeps one of that kind: a new
  // one ends the one before, whatever each of them grants.
  const std::string go = GoLink();
  // The theater's stage manager link ends it, and shows as no Go link.
  const std::string theater = Link("cues", "Jordan", {.Scenes = true});
  EXPECT_FALSE(links_->Lookup(go).has_value());
  EXPECT_TRUE(Do("GET", "/api/golive/handoff").json["handoff"].is_null());
  // The theater's link on the timeline: refused as gone, named in the log.
  Answer a = Read(theater);
  // The link itself is alive, so this is 403 and not 404; what it lacks is the timeline in its
  // grant. It still says "gone", as a dead link does.
  EXPECT_EQ(a.code, 403);
  EXPECT_EQ(a.json["error"], "this link can't call the cues");
  EXPECT_EQ(a.json["gone"], true);
  bool named = false;
  // The log line has to name the link's holder, so that whoever reads it knows which link was used
  // in the wrong place.
  for (const std::string& l : Lines()) {
    named |= l.find("a link without the timeline tried to call it") != std::string::npos &&
             l.find("Jordan (stage manager)") != std::string::npos;
  }
  EXPECT_TRUE(named);
  // And the other way round.
  GoLink("Kim");
  EXPECT_FALSE(links_->Lookup(theater).has_value());
}

TEST_F(SMTest, ThePageAndScriptAreServedWhateverTheToken) {
  // The page and its script are the same for everyone and tell nothing about the run, so the token
  // isn't looked at until the page asks for the timeline.
  Answer a = Do("GET", "/h/nope/golive");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
  EXPECT_NE(a.body.find("Cues"), std::string::npos);
  a = Do("GET", "/h/nope/golive.js");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
  // Its first poll then says the link is gone.
  a = Read("nope");
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["gone"], true);

  // Called directly, because no route leads to a name that isn't there.
  httpd::ResponseRecorder w;
  SMFile(w, "no-such-page.html", "text/html; charset=utf-8");
  EXPECT_EQ(w.Code(), 404);
  EXPECT_EQ(w.Body(), "not found\n");
}

// ---- The phone ----

TEST_F(SMTest, GOAndBackFromThePhone) {
  Plans(base::Json::array({Sunday()}));
  const std::string token = GoLink();
  Answer a = Read(token);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["name"], "Sam Reyes");
  EXPECT_EQ(a.json["service"], "Sunday");
  EXPECT_EQ(a.json["edition"], "church");
  EXPECT_EQ(a.json["console"]["reachable"], true);
  // Four time points and one song make five. Position 0 with an empty "at" means that nothing has
  // been taken yet, so there is no current step and "next" is the first one.
  EXPECT_EQ(a.json["count"], 5);
  EXPECT_EQ(a.json["position"], 0);
  EXPECT_EQ(a.json["at"], "");
  EXPECT_TRUE(a.json["current"].is_null());
  EXPECT_EQ(a.json["next"], (base::Json{{"name", "Doors"}}));
  EXPECT_EQ(a.json["anchor"]["name"], "Doors");
  EXPECT_EQ(a.json["anchor"]["time"], "09:30");
  // The time comes from the fixture's clock and keeps its offset, so the phone can count from the
  // console's time and not its own.
  EXPECT_EQ(a.json["now"], "2026-10-04T10:00:00+02:00");

  // Each tap names the step that the one before it landed on: empty, p1, p2. The third GO lands on
  // i1, the only one of the three with a cue, and so the first to change the console.
  a = Tap(token, "go", "");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["said"], "GO: Doors");
  EXPECT_EQ(a.json["warning"], "");
  EXPECT_EQ(StoredAt(), "p1");
  a = Tap(token, "go", "p1");
  ASSERT_EQ(a.code, 200) << a.body;
  a = Tap(token, "go", "p2");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["said"], "GO: Opening song");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  auto entries = journal_->Entries(0);
  ASSERT_FALSE(entries.empty());
  // The journal has the link holder's name in the reason and in the actor, which is why a link
  // can't be made without a name.
  EXPECT_EQ(entries[0].Reason, "Handoff, Sam Reyes: GO: Opening song");
  EXPECT_EQ(entries[0].Actor, "Sam Reyes (stage manager)");

  a = Read(token);
  // The song is the third of the five steps. An item's section is the time point it belongs to,
  // and the step before it is that time point itself.
  EXPECT_EQ(a.json["position"], 3);
  EXPECT_EQ(a.json["section"], "Welcome");
  EXPECT_EQ(a.json["current"], (base::Json{{"name", "Opening song"}, {"notes", "Band in on the count"}}));
  EXPECT_EQ(a.json["prev"], (base::Json{{"name", "Welcome"}}));

  // Back does more than move the position: it takes back what the step did, so channel 1 is open
  // again and the run stands on p2.
  a = Tap(token, "back", "i1");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["said"], "Back to Welcome");
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_EQ(StoredAt(), "p2");
  EXPECT_EQ(Logged("admin: go live stage manager go"), 3u);
  EXPECT_EQ(Logged("admin: go live stage manager back"), 1u);
}

// Every refusal leaves the console, the journal and the run where they were.
TEST_F(SMTest, TheTapsRefusals) {
  Plans(base::Json::array({Sunday()}));
  // The run stands on p2, just before the song. A tap that got through by mistake would mute
  // channel 1, make a journal entry and change the stored step, and all three are checked after
  // the loop.
  State({{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  // Three links are made in a row and each ends the one before, so only the last one still works.
  // The first two serve as dead links in the cases below.
  const std::string token = GoLink();
  const std::string theater = Link("cues", "Jordan", {.Scenes = true});
  const std::string go = GoLink();  // the theater's link ended the first
  struct Case {
    const char* name;
    std::string token, how, at;
    int code;
    std::string error;
    bool run = false;  // the answer carries the run
  };
  // The jump is refused for what it asks, although its "at" is right. The old "at" is the one
  // refusal that brings the run along, so the phone can show where things really stand. The
  // theater's link gets 404 here and not 403, because it has ended by now.
  const std::vector<Case> cases = {
      {"a jump", go, "jump", "p2", 403, "this link can only GO and go Back"},
      {"an old at", go, "go", "p1", 409, "another device already moved on", true},
      {"a link ended by a newer one", token, "go", "p2", 404,
       "this link has expired or been taken back: ask for a new one"},
      {"the theater's link", theater, "go", "p2", 404, "this link has expired or been taken back: ask for a new one"},
      {"an unknown token", "nope", "go", "p2", 404, "this link has expired or been taken back: ask for a new one"},
  };
  for (const Case& c : cases) {
    Answer a = Tap(c.token, c.how, c.at);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["error"], c.error) << c.name;
    EXPECT_EQ(a.json.contains("run"), c.run) << c.name;
    if (c.run) { EXPECT_EQ(a.json["run"]["at"], "p2") << c.name; }
  }
  // The journal is still empty after all the refusals, so none of them reached the console as an
  // entry.
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(StoredAt(), "p2");
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_EQ(Logged("admin: go live stage manager link refused"), 1u);

  // Back on the first step and GO on the last: the step machine's words.
  State({{"done_points", base::Json::array()}});
  Answer a = Tap(go, "back", "");
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], "this is the first cue: there's nothing before it");
  // On the last step "at" is right and the link is good, so this refusal comes from the run
  // itself, not from the link.
  State({{"done_points", {"p1", "p2", "p3", "p4"}}, {"at", "p4"}, {"finished", true}});
  a = Tap(go, "go", "p4");
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], "that was the last cue: there's nothing after it");
  EXPECT_EQ(journal_->Size(), 0u);
}

TEST_F(SMTest, ASixthTapInASecondWaitsAndOtherLinksDoNot) {
  Plans(base::Json::array({Sunday()}));
  const std::string token = GoLink();
  // Jumps are refused before the limit: they cost no turn.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Tap(token, "jump", "").code, 403);
  // Back before the first step is always refused and moves nothing, so five taps can be spent
  // while the run stays where it is. A refused tap still costs its turn.
  for (int i = 0; i < 5; ++i) {
    // Each refused by the step machine, none by the limit.
    EXPECT_EQ(Tap(token, "back", "").code, 409) << i;
  }
  // This GO would be allowed by the run, so the 429 can only come from the limit; the stored step
  // shows that it was not taken.
  Answer a = Tap(token, "go", "");
  EXPECT_EQ(a.code, 429);
  EXPECT_EQ(a.headers.Get("Retry-After"), "2");
  EXPECT_EQ(a.json["error"], "one moment: wait a second between taps");
  EXPECT_EQ(StoredAt(), "");
  // A second later there is one more turn.
  wall_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(Tap(token, "go", "").code, 200);
  EXPECT_EQ(StoredAt(), "p1");
  // The one turn that came back went to the GO just above, so the next tap is refused again even
  // though its "at" is right.
  EXPECT_EQ(Tap(token, "go", "p1").code, 429);
  // Another link's taps have turns of their own.
  const std::string other = GoLink("Kim");
  // Three taps in the same second go through, because the count is kept for each link and not for
  // the whole console. They take the run over p2 and i1 to p3.
  for (const std::string at : {"p1", "p2", "i1"}) EXPECT_EQ(Tap(other, "go", at).code, 200) << at;
  EXPECT_EQ(StoredAt(), "p3");
}

TEST_F(SMTest, WithNothingPlannedTheRunIsEmptyAndATapSaysSo) {
  Plans(base::Json::array());
  const std::string token = GoLink();
  // Reading an empty run is no error: the page shows a count of 0, and only a tap is refused.
  Answer a = Read(token);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["count"], 0);
  EXPECT_FALSE(a.json.contains("service"));
  for (const auto& [edition, words] : std::vector<std::pair<std::string, std::string>>{
           {"church", "there's no service planned"}, {"standard", "there's no show planned"}}) {
    // The refusal is worded by the edition at the moment of the tap, "service" in one and "show"
    // in the other.
    edition_ = edition;
    a = Tap(token, "go", "");
    EXPECT_EQ(a.code, 404) << edition;
    EXPECT_EQ(a.json["error"], words);
  }
}

// ---- The outside triggers ----

TEST_F(SMTest, StepsFromOutside) {
  Plans(base::Json::array({Sunday()}));
  std::vector<std::pair<double, std::string>> tempos;
  std::string refuse;
  // Notes each call before it answers, so a refused tempo is seen as well. The variables are
  // captured by reference, which lets the test switch the refusal on later by setting the text.
  out_.SetTempo = [&](const assistant::Context&, double bpm, std::string_view who) {
    tempos.emplace_back(bpm, std::string(who));
    return refuse.empty() ? base::Error() : base::NewError(refuse);
  };
  // Two GOs in a row both step, each from where the run is.
  auto got = StepGoLive(out_, {}, "go", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "go: Doors");
  got = StepGoLive(out_, {}, "go", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "go: Welcome");
  EXPECT_TRUE(tempos.empty()) << "a time point has no tempo";
  got = StepGoLive(out_, {}, "go", "");
  ASSERT_TRUE(got) << got.error().Message();
  // The tempo is the item's own 96.5, and it is passed on with words that say where it came from.
  EXPECT_EQ(*got, "go: Opening song, 96.5 BPM");
  EXPECT_EQ(tempos, (std::vector<std::pair<double, std::string>>{{96.5, "from Opening song"}}));
  EXPECT_EQ(Journaled(0), "GO: Opening song");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");

  got = StepGoLive(out_, {}, "back", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "back: Welcome");
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  // A tempo that is refused doesn't fail the step: the GO has been taken, so the answer is still a
  // success and only its words tell what went wrong.
  refuse = "the tempo is set by hand on this console";
  got = StepGoLive(out_, {}, "go", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "go: Opening song, the tempo wasn't set: the tempo is set by hand on this console");

  State({{"done_points", {"p1", "p2", "p3", "p4"}}, {"at", "p4"}, {"finished", true}});
  // Counted after the run was put on its last step, so the check behind the loop covers the
  // refusals alone.
  const size_t entries = journal_->Size();
  struct Refusal {
    const char* name;
    std::string edition, what, arg;
    std::string error;
  };
  // The unknown step is quoted back together with the ones that exist. The lead's name is given
  // back just as it came in, spaces included, even though the search trims it.
  const std::vector<Refusal> cases = {
      {"GO on the last step", "church", "go", "", "that was the last cue: there's nothing after it"},
      {"an unknown step", "standard", "jump", "", R"("jump": go, back or lead)"},
      {"a lead nobody sings", "church", "lead", " Nobody ", " Nobody  isn't one of this song's leads"},
      {"the theater runs its own GO", "theater", "go", "",
       "this edition runs its own GO: the service timeline isn't shown here, so it doesn't step"},
      {"and the festival", "festival", "back", "",
       "this edition runs its own GO: the service timeline isn't shown here, so it doesn't step"},
  };
  for (const Refusal& c : cases) {
    edition_ = c.edition;
    got = StepGoLive(out_, {}, c.what, c.arg);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.error) << c.name;
  }
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_EQ(StoredAt(), "p4");

  // The edition is checked before the lock: it answers while a step holds it.
  {
    edition_ = "theater";
    // This thread holds the mutex itself, so if the edition were checked behind the lock the call
    // below would never return.
    base::MutexLock hold(go_->Mu);
    EXPECT_FALSE(StepGoLive(out_, {}, "go", ""));
  }
  edition_ = "church";
  Plans(base::Json::array());
  got = StepGoLive(out_, {}, "go", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "no service is planned: plan one on the Service page");
  edition_ = "standard";
  EXPECT_EQ(StepGoLive(out_, {}, "go", "").error().Message(), "no show is planned: plan one on the Set list page");
  // A step's warning comes before the tempo; without a buttons service
  // there are no tempo words.
  base::Json saved = Sunday();
  // The song now uses a cue that asks for a backup, which this setup can't make. The file is
  // written out here because Plans puts in Library(), which has only c1.
  saved["timeline"][1]["items"][0]["cue"] = "c2";
  base::Json doc{{"services", base::Json::array({saved})},
                 {"library", {{"cues", base::Json::array({{{"id", "c2"}, {"name", "Song"}, {"backup", true}}})}}}};
  ASSERT_FALSE(base::WriteFileAtomic(Path("services.json"), doc.dump(), 0640));
  edition_ = "church";
  refuse.clear();
  // The run goes back to p2, so that the next GO lands on the song.
  State({{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  got = StepGoLive(out_, {}, "go", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "go: Opening song (no backup was saved: console backups aren't available here), 96.5 BPM");
  out_.SetTempo = nullptr;
  // The GO above moved the run to the song, so it is put back once more before the same step is
  // tried without a tempo setter.
  State({{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  got = StepGoLive(out_, {}, "go", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "go: Opening song (no backup was saved: console backups aren't available here)");

  // Without a GoLive behind it, a step or a press gives an error that says so, while the list of
  // buttons is just empty.
  GoOutside bare;
  EXPECT_EQ(StepGoLive(bare, {}, "go", "").error().Message(),
            "Go Live isn't set up here (it needs the service plan and the assistant)");
  EXPECT_EQ(PressGoLive(bare, {}, "x").error().Message(),
            "Go Live isn't set up here (it needs the service plan and the assistant)");
  EXPECT_TRUE(GoLiveButtons(bare).empty());
}

TEST_F(SMTest, PressesFromOutside) {
  base::Json s = Sunday();
  // The first two labels differ only in case and do opposite things to channel 1, so the mute
  // shows which of them was pressed.
  s["panel"] = base::Json::array({{{"id", "b1"}, {"label", "Pastor"}, {"kind", "speaker"}, {"unmute", {"/ch/1"}}},
                                  {{"id", "b2"}, {"label", "pastor"}, {"kind", "speaker"}, {"mute", {"/ch/1"}}},
                                  {{"id", "b3"}, {"label", "Mute Ana"}, {"kind", "cue"}, {"mute", {"/ch/1"}}}});
  Plans(base::Json::array({s}));
  State({{"done_points", base::Json::array()}});
  EXPECT_EQ(GoLiveButtons(out_), (std::vector<std::string>{"Pastor", "pastor", "Mute Ana"}));

  // A button can be pressed by its id as well as its label. This one mutes channel 1 first, so
  // that the unmute by "Pastor" further down has something to change.
  auto got = PressGoLive(out_, {}, "b3");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "pressed: Mute Ana");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  // Any case, trimmed, the first of two of one label.
  got = PressGoLive(out_, {}, "  PASTOR ");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "pressed: Pastor");
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_EQ(Journaled(0), "Go panel: Pastor");

  // A warning of the press comes with its words: no backups are kept here.
  s["panel"].push_back({{"id", "b4"}, {"label", "Save"}, {"kind", "cue"}, {"backup", true}});
  // The plan is written again with the new button, and the press after it finds the button without
  // anything being restarted.
  Plans(base::Json::array({s}));
  got = PressGoLive(out_, {}, "save");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "pressed: Save (no backup was saved: console backups aren't available here)");

  got = PressGoLive(out_, {}, " Organ ");
  ASSERT_FALSE(got);
  // The name in the message is trimmed, unlike the one in the refusal of an unknown lead.
  EXPECT_EQ(got.error().Message(), R"(no Go panel button named "Organ")");

  Plans(base::Json::array());
  EXPECT_TRUE(GoLiveButtons(out_).empty());
  // With no service there is no panel either, and the missing plan is named before the missing
  // button.
  EXPECT_EQ(PressGoLive(out_, {}, "b1").error().Message(), "no service is planned: plan one on the Service page");
}

// Three singers on the simulator, the boost bus a song's lead is raised on.
class SMSingers : public SMTest {
 protected:
  void SetUp() override {
    // Repeats the setup of SMTest instead of calling it, because that one would start the
    // simulator with its own band.
    plans_->File = Path("services.json");
    plans_->clock = &wall_;
    links_->File = Path("handoffs.json");
    links_->clock = &wall_;
    StartSim(
        [](wingsim::Sim& sim) {
          // The strips are named differently from the labels in the run: channel 3 is "TENOR" here
          // and "Third voice" there, so a match by the console's name can be told from one by the
          // label. The send to bus 4 starts off, so a 1 there later is the boost at work.
          const std::vector<std::string> names = {"ANNA", "ALTO", "TENOR"};
          for (int n = 1; n <= 3; ++n) {
            const std::string at = "/ch/" + std::to_string(n);
            (void)sim.Set(at + "/name", osc::Value(names[n - 1]));
            (void)sim.Set(at + "/fdr", osc::Value(0.0f));
            (void)sim.Set(at + "/main/1/on", osc::Value(int32_t{1}));
            (void)sim.Set(at + "/main/1/lvl", osc::Value(0.0f));
            (void)sim.Set(at + "/send/4/on", osc::Value(int32_t{0}));
          }
          (void)sim.Set("/bus/4/name", osc::Value(std::string("LEAD BOOST")));
        },
        stage::golive_test::kSingers);
    // The namer is made at each call, so it always works on the service that the test has now.
    out_.StripName = [this](std::string_view path) { return cues::web::CueNamer({.Stage = svc_})(path); };
  }
  // On the song, Alto leading, with these leads.
  void OnTheSong() {
    // Alto on channel 2 leads at the start and is in none of the cases, so each case has to move
    // the lead to another singer.
    State({{"done_points", {"p1", "p2"}},
           {"at", "i1"},
           {"lead", "/ch/2"},
           {"leads",
            {{{"label", "Anna (the lead)"}, {"path", "/ch/1"}},
             {{"label", "Alto"}, {"path", "/ch/2"}},
             {{"label", "Third voice"}, {"path", "/ch/3"}}}}});
  }
};

TEST_F(SMSingers, TheLeadByItsLabelThenByTheStripsName) {
  Plans(base::Json::array({Sunday()}));
  struct Case {
    const char* name;
    std::string given, words, path;
  };
  // The given name is trimmed and compared without case: " the LEAD " is part of "Anna (the
  // lead)". No label contains "tenor", so the console's names are tried next and channel 3 fits;
  // the words still use its label.
  const std::vector<Case> cases = {
      {"part of a label, any case", " the LEAD ", "lead: Anna (the lead)", "/ch/1"},
      {"the console's name of the strip", "tenor", "lead: Third voice", "/ch/3"},
      {"an empty name is the first lead", "", "lead: Anna (the lead)", "/ch/1"},
  };
  for (const Case& c : cases) {
    // The run is put back before each case, because the case before it left another singer
    // leading.
    OnTheSong();
    auto got = StepGoLive(out_, {}, "lead", c.given);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.words) << c.name;
    EXPECT_EQ(SimText(c.path + "/send/4/on"), "1") << c.name;
    EXPECT_EQ(plans_->State("2026-10-04").first.Lead, c.path) << c.name;
    // Cuts off the six characters of "lead: ", since the journal writes the same label behind
    // "Lead: ".
    EXPECT_EQ(Journaled(0), "Lead: " + c.words.substr(6)) << c.name;
    // Takes the change back on the console too. Two cases end on channel 1, and without this the
    // second would find the send already on from the first.
    ASSERT_FALSE(change_->Undo({}, journal_->Entries(1).front().ID, false).second) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::stage::smlinkweb
