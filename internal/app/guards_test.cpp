// The guards in front of the run's own route table, as the composition root
// builds it: every route marked; what each paired phone's role may call,
// what a show being planned refuses and what waits for the console's first
// full read, on a sample of every room's routes. No console answers here,
// so the first read never ends.

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/phone_gate.h"
#include "internal/admin/server.h"
#include "internal/app/app.h"
#include "internal/app/ask_test.h"
#include "internal/app/core.h"
#include "internal/app/web.h"
#include "internal/base/files.h"
#include "internal/base/net.h"
#include "internal/config/config.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/testclient.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phones.h"
#include "internal/state/cache.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/env.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/waiters.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::app {
namespace {

using ::testing::HasSubstr;

class GuardsTest : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    // A show to plan, on a small console of its own.
    std::filesystem::create_directories(dir + "/planning/shows/gala");
    ASSERT_FALSE(base::WriteFileAtomic(dir + "/planning/shows/gala/show.json",
                                       R"({"id":"gala","name":"Gala","date":"2026-10-04"})", 0640));
    wingsim::Snapshot snap;
    snap.Identity = "WING,10.0.0.2,FOH,wing-compact,S1,3.2-1";
    snap.Nodes["/"] = {"ch"};
    snap.Nodes["/ch"] = {"1"};
    snap.Nodes["/ch/1"] = {"name"};
    snap.Leaves["/ch/1/name"] = wingsim::Reply{"s", {std::string("Kick")}};
    ASSERT_FALSE(snap.Save(dir + "/planning/shows/gala/console.json.gz"));

    // A band, so that the stage's routes get as far as the console.
    ASSERT_FALSE(base::WriteFileAtomic(dir + "/band.yaml", R"(band: Grace
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Elin
    role: vocals
    sings: lead
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Elin Vox, kind: vocal-mic, channel: 3}
)", 0640));
    // No console answers at 127.0.0.3.
    std::string text = fmt::format(
        "band: {{file: {}/band.yaml}}\n"
        "console:\n  host: 127.0.0.3\n  osc_port: {}\n  native_port: {}\n"
        "assistant:\n  journal: {}/journal.jsonl\n"
        "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n"
        "meters:\n  enabled: false\n"
        "admin:\n  listen: \"127.0.0.1:0\"\n",
        dir, testkit::FreeUDPPort(), testkit::FreeUDPPort(), dir);
    auto cfg = config::Parse(text);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    auto got = std::make_shared<std::promise<app::Built>>();
    auto future = got->get_future();
    run = std::jthread([this, cfg = *cfg, got](std::stop_token st) {
      RunOptions opts{.OnBuilt = [this, got](const app::Built& b) {
        // What the walking thread reads of the console's values; the
        // engine's own threads read them too, and are not counted.
        if (b.Core && b.Core->Cache) {
          b.Core->Cache->OnRead = [this](std::string_view what) {
            if (std::this_thread::get_id() != walker.load()) return;
            std::lock_guard lock(readsMu);
            reads.emplace_back(what);
          };
        }
        got->set_value(b);
      }};
      runErr = app::RunWith(st, cfg, logs.Logger(), opts);
    });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    built = future.get();
    ASSERT_TRUE(built.Admin && built.Web) << logs.Text();
    ASSERT_TRUE(logs.WaitFor("msg=\"admin UI listening\"")) << logs.Text();
    std::string all = logs.Text();
    size_t at = all.find("url=http://") + 11;
    auto a = base::Endpoint::Parse(all.substr(at, all.find('/', at) - at));
    ASSERT_TRUE(a) << all;
    admin = *a;
  }
  void TearDown() override {
    if (run.joinable()) {
      run.request_stop();
      run.join();
      EXPECT_FALSE(runErr) << runErr.Message();
    }
  }

  // One request to the live server's pages over loopback.
  httpd::TestClient::Response Ask(std::string method, std::string target, const base::Json& body = nullptr) {
    return testing::AskServer(admin, method, target, body);
  }

  // The reads of the cache on the thread walker names.
  std::vector<std::string> TakeReads() {
    std::lock_guard lock(readsMu);
    return std::exchange(reads, {});
  }

  std::atomic<std::thread::id> walker{};
  std::mutex readsMu;
  std::vector<std::string> reads;
  testkit::ScopedEnv closedFeed{"TOVANEL_UPDATE_FEED", "http://127.0.0.1:9/latest.json"};
  testkit::LogWaiter logs;
  std::jthread run;
  base::Error runErr;
  app::Built built;
  base::Endpoint admin;
};

TEST_F(GuardsTest, EveryRouteOfTheRunIsMarked) {
  std::vector<std::string> patterns = built.Admin->RoutePatterns();
  EXPECT_GT(patterns.size(), 300u);
  for (const std::string& p : patterns) EXPECT_TRUE(built.Admin->RouteMarks(p).Given()) << "unmarked: " << p;
}

// Each role of paired phone against a sample of every room's routes: r
// read-only, o operator, v volunteer, b band. What a role may not call is
// refused by the gate with its sentence; what it may is the route's own
// answer, whatever that is here.
TEST_F(GuardsTest, WhatEachPhoneMayCall) {
  std::shared_ptr<pairing::Store> pairings = built.Web->Phones->Pairings;
  ASSERT_TRUE(pairings);
  httpd::Handler gate = admin::PhoneGate(built.Web->Phones, false, built.Admin->SessionHandler());
  std::map<char, std::string> tokens;
  int n = 0;
  for (auto [role, letter] : {std::pair{"readonly", 'r'}, {"operator", 'o'}, {"volunteer", 'v'}, {"band", 'b'}}) {
    // Two hours, not the night: the same length whatever hour the test
    // runs at.
    auto code = pairings->NewFor(role, base::Now().Add(std::chrono::hours(2)), "Sam",
                                 role == std::string("band") ? "Nora" : "");
    ASSERT_TRUE(code) << code.error().Message();
    std::string token = fmt::format("guards-phone-{}-{}", ++n, std::string(30, 'g'));
    ASSERT_TRUE(pairings->Claim(code->Code, token, "127.0.0.1"));
    tokens[letter] = token;
  }
  struct Case {
    std::string method, target, who;
    std::string body = "{}";
  } cases[] = {
      // The core, settings and set-up.
      {"GET", "/api/status", "rovb"},
      {"GET", "/api/settings", ""},
      {"POST", "/api/settings/save", ""},
      {"POST", "/api/restart", ""},
      {"POST", "/api/setup/console", "", R"({"address":"127.0.0.9"})"},
      {"POST", "/api/virtual/switch", "", R"({"id":"x"})"},
      {"GET", "/api/virtual", "rovb"},
      {"POST", "/api/units", "", R"({"units":"ft"})"},
      {"GET", "/", ""},
      {"GET", "/api/osc", ""},
      // Secrets: share codes, accept addresses, QR codes, link tokens.
      {"GET", "/api/share", ""},
      {"GET", "/api/plan-shares", ""},
      {"GET", "/api/plan-shares/qr", ""},
      {"GET", "/api/handoff/link", ""},
      {"GET", "/api/pair", ""},
      {"GET", "/api/stage/people", ""},
      // The stage and its rooms.
      {"POST", "/api/stage/apply", "ovb"},
      {"GET", "/api/stage/floorplan", "rovb"},
      {"POST", "/api/stage/floorplan/items", "o"},
      {"POST", "/api/stage/rooms/set", "ov"},
      {"GET", "/api/stage/strips", "rovb"},
      {"GET", "/api/power", "rovb"},
      {"POST", "/api/power/plan", "o"},
      {"POST", "/api/room/start", "o"},
      {"GET", "/api/stage/patchbay", "rovb"},
      // House music: a volunteer starts and stops it, an operator sets it up.
      {"GET", "/api/stage/house", "rovb"},
      {"POST", "/api/stage/house/transport", "ov"},
      {"POST", "/api/stage/house", "o"},
      // Tools, cues, locks, shows being planned.
      {"GET", "/api/cues", "rovb"},
      {"POST", "/api/cues/save", "o"},
      {"POST", "/api/locks/add", "o"},
      {"GET", "/api/chain", "rovb"},
      {"POST", "/api/backups/restore", ""},
      {"GET", "/api/sourcetypes", "rovb"},
      {"POST", "/api/sourcetypes", ""},
      {"GET", "/api/services", "rovb"},
      {"GET", "/api/golive", "rovb"},
      {"GET", "/api/theater", "rovb"},
      {"POST", "/api/theater/go", "o"},
      {"POST", "/api/theater/log", ""},
      {"POST", "/api/theater/scenes", ""},
      {"POST", "/api/theater/check", ""},
      {"POST", "/api/theater/print", ""},
      {"POST", "/api/golive/step", "ov"},
      {"POST", "/api/golive/undo", "ov"},
      {"POST", "/api/golive/go", "ov"},
      {"POST", "/api/golive/lead", "ov"},
      {"POST", "/api/golive/press", "ov"},
      {"GET", "/api/golive/panel", "v"},
      {"POST", "/api/golive/panel", ""},
      {"GET", "/api/golive/log", "rovb"},
      {"GET", "/api/services/contacts", ""},
      {"POST", "/api/planning/open", "o"},
      {"GET", "/guides/monitors", "rovb"},
      // A handoff's view is a phone's without its tokens; making one is not.
      {"GET", "/api/handoff", "rovb"},
      {"POST", "/api/handoff", ""},
      // The stage manager's link likewise; announcing is the engineer's.
      {"GET", "/api/festival/handoff", "rovb"},
      {"POST", "/api/festival/handoff", ""},
      // The stage manager's Go link: seen by any phone, made by no phone.
      {"GET", "/api/golive/handoff", "rovb"},
      {"POST", "/api/golive/handoff", ""},
      {"GET", "/api/golive/handoff/qr", ""},
      // The theater's stage manager link: made, taken back and drawn by no phone.
      {"POST", "/api/theater/handoff", ""},
      {"GET", "/api/theater/handoff/qr", ""},
      {"POST", "/api/stage/mics/announce", ""},
      // The running order prints that link's token; the house's locks are the engineer's.
      {"POST", "/api/lineup/print", ""},
      {"POST", "/api/house/locks", ""},
      {"POST", "/api/changes/undo", "ovb"},
      // A change's warning on any phone's page asks whether the console
      // has answered for it since.
      {"GET", "/api/changes/confirmed?id=1", "rovb"},
      // Macros: a volunteer runs the show, an operator the rest but the
      // rack lock.
      {"GET", "/api/macros", "rovb"},
      {"POST", "/api/macros/go", "ov"},
      {"POST", "/api/macros/zz/run", "ov"},
      {"POST", "/api/macros/zz/next", "ov"},
      {"POST", "/api/macros/undo", "o"},
      {"POST", "/api/macros/zz/delete", "o"},
      {"POST", "/api/macros/lock", "", R"({"locked":false})"},
      // Buttons: an operator edits them; any player taps or sets the
      // tempo from the Tap page; MIDI comes from the computer only.
      {"GET", "/api/tempo", "rovb"},
      {"POST", "/api/tempo/tap", "ovb"},
      {"POST", "/api/tempo/set", "ovb", R"({"bpm":120})"},
      {"POST", "/api/tempo/settings", "o"},
      {"GET", "/api/buttons", "o"},
      {"POST", "/api/buttons/assign", "o"},
      {"POST", "/api/buttons/midi", "", R"({"message":[]})"},
      // Show mode: on from an operator's phone, never off.
      {"POST", "/api/show", "o", R"({"on":true})"},
  };
  for (const auto& c : cases) {
    for (auto [letter, token] : tokens) {
      SCOPED_TRACE(fmt::format("{} {} as {}", c.method, c.target, letter));
      auto once = [&] {
        auto r = httpd::Request::New(c.method, c.target, c.method == "POST" ? c.body : "");
        EXPECT_TRUE(r);
        r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
        r->Header.Set("X-Tovanel-Phone-Session", token);
        if (c.method == "POST") r->Header.Set("Content-Type", "application/json");
        auto w = std::make_unique<httpd::ResponseRecorder>();
        gate(*w, *r);
        return w;
      };
      auto got = once();
      // Each phone has its pace (20 a second): a busy one waits its turn.
      for (int i = 0; i < 50 && got->Code() == 429; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        got = once();
      }
      const httpd::ResponseRecorder& w = *got;
      bool refused = w.Code() == 403 && w.Body().find("phone can't do that") != std::string::npos;
      EXPECT_EQ(refused, c.who.find(letter) == std::string::npos) << w.Code() << " " << w.Body();
    }
  }
  auto off = [&] {
    auto r = httpd::Request::New("POST", "/api/show", R"({"on":false})");
    EXPECT_TRUE(r);
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    r->Header.Set("X-Tovanel-Phone-Session", tokens['o']);
    r->Header.Set("Content-Type", "application/json");
    auto w = std::make_unique<httpd::ResponseRecorder>();
    gate(*w, *r);
    return w;
  };
  // The operator's phone has spent its pace on the cases above.
  auto w = off();
  for (int i = 0; i < 50 && w->Code() == 429; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    w = off();
  }
  EXPECT_EQ(w->Code(), 403) << w->Body();
}

// A band member's phone reads the stage as the engineer does, but for where
// the server keeps the band file: no path of the computer reaches a phone.
TEST_F(GuardsTest, APhoneReadsTheStageWithoutTheServersPaths) {
  std::shared_ptr<pairing::Store> pairings = built.Web->Phones->Pairings;
  ASSERT_TRUE(pairings);
  httpd::Handler gate = admin::PhoneGate(built.Web->Phones, false, built.Admin->SessionHandler());
  auto code = pairings->NewFor("band", base::Now().Add(std::chrono::hours(2)), "Sam", "Elin");
  ASSERT_TRUE(code) << code.error().Message();
  const std::string token = "guards-stage-phone-" + std::string(30, 's');
  ASSERT_TRUE(pairings->Claim(code->Code, token, "127.0.0.1"));
  auto phoneAsks = [&] {
    auto r = httpd::Request::New("GET", "/api/stage", "");
    EXPECT_TRUE(r);
    auto w = std::make_unique<httpd::ResponseRecorder>();
    if (!r) return w;
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    r->Header.Set("X-Tovanel-Phone-Session", token);
    gate(*w, *r);
    return w;
  };
  const auto w = phoneAsks();
  ASSERT_EQ(w->Code(), 200) << w->Body();
  auto j = nlohmann::ordered_json::parse(w->Body());
  EXPECT_EQ(j["band"], "Grace");
  EXPECT_FALSE(j.contains("file")) << w->Body();
  EXPECT_THAT(w->Body(), ::testing::Not(HasSubstr(dir))) << "the data folder";
  EXPECT_THAT(w->Body(), ::testing::Not(HasSubstr("band.yaml")));
  // The engineer's own page still says which file is on stage.
  auto own = Ask("GET", "/api/stage");
  ASSERT_EQ(own.Status, 200) << own.Body;
  EXPECT_EQ(nlohmann::json::parse(own.Body)["file"], dir + "/band.yaml");

  // The band file gone: the phone is told so without where it was.
  std::filesystem::remove(dir + "/band.yaml");
  const auto gone = phoneAsks();
  EXPECT_EQ(gone->Code(), 404) << gone->Body();
  EXPECT_EQ(nlohmann::json::parse(gone->Body())["error"], "there's no band on stage yet: ask the engineer");
  EXPECT_THAT(gone->Body(), ::testing::Not(HasSubstr(dir)));
}

// Until the first full read, what plans or writes against the console's
// state waits: making a handoff (its levels start from the read), the
// venue patch and a cue's preview among them.
TEST_F(GuardsTest, TheFirstReadHoldsWhatPlansAgainstTheConsole) {
  struct Case {
    std::string method, target;
    bool held;
  } cases[] = {
      {"POST", "/api/handoff", true},
      {"POST", "/api/handoff/takeback", true},
      {"POST", "/api/stage/frontofhouse/patch", true},
      {"POST", "/api/stage/house", true},
      {"POST", "/api/stage/house/mac", true},
      {"GET", "/api/stage/house", false},
      {"POST", "/api/cues/preview", true},
      {"POST", "/api/stage/treatment/all", true},
      {"POST", "/api/stage/outputs/plan", true},
      {"POST", "/api/stage/outputs/assign", true},
      {"GET", "/api/stage/console", true},
      {"POST", "/api/stage/rooms/eq", true},
      {"POST", "/api/stage/floorplan/room", true},
      {"GET", "/api/groups", true},
      {"GET", "/api/changeover", true},
      {"POST", "/api/changeover/step", true},
      {"POST", "/api/changeover/cancel", false},
      {"GET", "/api/house/locks", true},
      {"POST", "/api/house/locks/undo", false},
      {"POST", "/api/stage/mics/announce", true},
      {"GET", "/api/festival/handoff", false},
      {"GET", "/api/lineup/strips", true},
      {"POST", "/api/lineup/import", false},
      {"POST", "/api/macros/go", true},
      {"POST", "/api/macros/record", true},
      {"GET", "/api/macros", false},
      {"POST", "/api/tempo/plan", true},
      {"POST", "/api/buttons/plan", true},
      {"GET", "/api/buttons", false},
      {"POST", "/api/tempo/tap", false},
      {"GET", "/api/status", false},
      {"GET", "/api/handoff", false},
      {"GET", "/api/cues", false},
      {"GET", "/api/golive", false},
      {"GET", "/api/theater", true},
      {"POST", "/api/theater/go", true},
      {"GET", "/api/theater/log", false},
      {"POST", "/api/golive/step", true},
      {"POST", "/api/golive/undo", true},
      {"GET", "/api/golive/handoff", false},
      {"POST", "/api/h/zz/timeline", true},
      {"POST", "/api/h/zz/scenes", true},
      {"GET", "/api/h/zz/scenes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = Ask(c.method, c.target, c.method == "POST" ? base::Json::object() : base::Json(nullptr));
    if (c.held) {
      EXPECT_EQ(r.Status, 503) << r.Body;
      EXPECT_THAT(r.Body, HasSubstr("Still reading the console ("));
    } else {
      EXPECT_THAT(r.Body, ::testing::Not(HasSubstr("Still reading the console"))) << r.Status;
    }
  }
}

// Every route of the run, asked through the guards before the console's
// first full read, with an empty body: a change that reads the console's
// values all the same was registered without the first read's mark, and
// plans against what nobody has read yet (a level of 0 dB for a strip not
// read). A view (GET) may show what has been read so far. What changes the
// configuration is not asked: it may restart the run.
TEST_F(GuardsTest, NoChangeReadsTheConsoleBeforeItsFirstRead) {
  httpd::Handler guarded = built.Admin->SessionHandler();
  walker.store(std::this_thread::get_id());
  int asked = 0;
  for (const std::string& pattern : built.Admin->RoutePatterns()) {
    if (built.Admin->RouteMarks(pattern).Any(mark::kSettings)) continue;
    size_t space = pattern.find(' ');
    std::string method = space == std::string::npos ? "GET" : pattern.substr(0, space);
    std::string path = space == std::string::npos ? pattern : pattern.substr(space + 1);
    // Every wildcard stands for a name no store holds.
    for (size_t at; (at = path.find('{')) != std::string::npos;) path.replace(at, path.find('}', at) - at + 1, "zz");
    if (path.ends_with("/")) path += "zz";
    auto r = httpd::Request::New(method, path, method == "POST" ? "{}" : "");
    ASSERT_TRUE(r) << pattern;
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    if (method == "POST") r->Header.Set("Content-Type", "application/json");
    // An event stream ends as soon as it opens: its client is gone.
    std::stop_source stop;
    r->SetStop(stop.get_token());
    r->SetOnStream([&stop] { stop.request_stop(); });
    r->SetGone([] { return true; });
    httpd::ResponseRecorder w;
    (void)TakeReads();
    guarded(w, *r);
    ++asked;
    std::vector<std::string> read = TakeReads();
    if (read.empty() || method == "GET") continue;
    ADD_FAILURE() << pattern << " (" << httpd::MarkWords(built.Admin->RouteMarks(pattern)) << ") read "
                  << read.front() << " before the first read: " << w.Code() << " " << w.Body().substr(0, 200);
  }
  walker.store({});
  EXPECT_GT(asked, 300);
}

// A show's window: what belongs to the live console is refused with its
// sentence, the live configuration untouched; once the show is closed, a
// page of its window shows the closed page with the way back in.
TEST_F(GuardsTest, AShowsWindowKeepsToThePlan) {
  auto opened = Ask("GET", "/plan/gala/");
  ASSERT_EQ(opened.Status, 200) << opened.Body;
  const std::string settings =
      "This is a show being planned: its settings belong to the live console. Change them and restart from there.";
  struct Case {
    std::string target, error;
    base::Json body = base::Json::object();
  } cases[] = {
      {"/plan/gala/api/settings/save", settings, {{"yaml", "admin:\n  listen: off\n"}}},
      {"/plan/gala/api/restart", settings},
      {"/plan/gala/api/units", settings, {{"units", "ft"}}},
      {"/plan/gala/api/profiles/Sunday/activate",
       "This is a show being planned: switch saved setups from the live console."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = Ask("POST", c.target, c.body);
    EXPECT_EQ(r.Status, 409) << r.Body;
    auto j = base::ParseJSON(r.Body).value_or(base::Json());
    EXPECT_EQ(j.value("error", ""), c.error);
    EXPECT_EQ(j.value("planning", false), true);
  }
  // A show's own server registers no phone pages, yet a phone link into
  // its window gets the page that says why, and the phones' API the
  // sentence.
  const std::string links =
      "This is a show being planned, not the live console. Make and share links from the live console.";
  for (const char* target : {"/plan/gala/m/tok", "/plan/gala/h/tok", "/plan/gala/h/tok/cues"}) {
    SCOPED_TRACE(target);
    auto r = Ask("GET", target);
    EXPECT_EQ(r.Status, 503) << r.Body;
    EXPECT_EQ(r.Header.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(r.Body, HasSubstr("Not right now"));
    EXPECT_THAT(r.Body, HasSubstr(links));
  }
  for (const char* target : {"/plan/gala/api/me/tok", "/plan/gala/api/h/tok/scenes"}) {
    SCOPED_TRACE(target);
    auto r = Ask("GET", target);
    EXPECT_EQ(r.Status, 409) << r.Body;
    EXPECT_EQ(base::ParseJSON(r.Body).value_or(base::Json()).value("error", ""), links);
  }
  // The show's own macros answer in its window.
  auto macros = Ask("GET", "/plan/gala/api/macros");
  EXPECT_EQ(macros.Status, 200) << macros.Body;
  EXPECT_TRUE(base::ParseJSON(macros.Body).value_or(base::Json()).contains("macros")) << macros.Body;
  // Nothing was restarted: the live server still answers.
  EXPECT_EQ(Ask("GET", "/api/status").Status, 200);

  auto closed = Ask("POST", "/api/planning/close", {{"id", "gala"}});
  ASSERT_EQ(closed.Status, 200) << closed.Body;
  auto page = Ask("GET", "/plan/gala/stage.html");
  EXPECT_EQ(page.Status, 409);
  EXPECT_EQ(page.Header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(page.Body, HasSubstr("This show was closed"));
  EXPECT_THAT(page.Body, HasSubstr(R"(<a href="./">Open it again</a>)"));
  auto api = Ask("GET", "/plan/gala/api/state");
  EXPECT_EQ(api.Status, 409);
  EXPECT_EQ(base::ParseJSON(api.Body).value_or(base::Json()).value("planning_closed", false), true);
}

}  // namespace
}  // namespace tovanel::app
