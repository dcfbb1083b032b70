// The virtual-console routes over a manager on a temporary store, with a
// host that records the switches it is asked for, one console backup, and a
// test console on loopback for the copy of the live console.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/console/backup.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"
#include "internal/virtualwing/host_test_fixtures.h"
#include "internal/virtualwing/manager.h"
#include "internal/virtualwing/web/web.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::virtualwing::web {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Answers both calls with an empty Error, which counts as success, and keeps one line for each in
// the order they came. An empty Calls therefore proves that a refused request never got as far as
// the host.
class RecordingHost : public virtualwing::Host {
 public:
  std::vector<std::string> Calls;
  base::Error SwitchBack() override {
    Calls.push_back("back");
    return {};
  }
  base::Error SwitchTo(const std::string& id, const virtualwing::RealConsole& real) override {
    // The real console's name is written too, so "to sunday for FOH" also shows that the manager
    // passed on what m_->Console reported.
    Calls.push_back("to " + id + " for " + real.Name);
    return {};
  }
};

// A body that doesn't parse leaves json null. Calling value() on that throws, so a test reading a
// field of it fails instead of passing on a default.
struct Got {
  int code = 0;
  base::Json json;
};

class VirtualRoutesTest : public testkit::TempDirTest {
 protected:
  // Fills the manager before Build hands it to the routes. They share this one object, so a test
  // may still change a field such as Upstream later without building again.
  void SetUp() override {
    store_ = std::make_shared<virtualwing::Store>(Path("virtual"), &clock_);
    m_->Store = store_;
    m_->Host = host_;
    m_->Upstream = "127.0.0.1:1";
    m_->Backups = Path("backups");
    m_->Console = [] { return virtualwing::LiveConsole{"FOH", "wing", "FOH S1", true}; };
    // Knows the id "b1" alone. The error for the others comes back word for word in the route's
    // 422 answer, which MakingOnes checks with "b9".
    m_->LoadBackup = [](const std::string& id) -> base::Result<console::Backup> {
      if (id != "b1") return std::unexpected(base::NewError("no such backup"));
      console::Backup b;
      b.Name = "Saturday";
      b.Console = "FOH S1";
      b.Nodes = {{"/ch/1", "name='Kick'"}};
      b.Source = console::Source{.Hardware = "wing-compact", .AES50 = {{"A", {"SD16"}}}};
      return b;
    };
    // The sink takes the lock because lines may come off the test's own thread: one test posts
    // from a second thread, and a live copy runs in the background.
    ctx_.Log = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(log_mu_);
      log_ += std::string(l);
      return base::Error();
    });
    // Read through this at each call, so a test turns the rack lock on and off by setting locked_
    // alone.
    stage_->RackLocked = [this] { return locked_; };
    Build(true);
  }

  // The run a switch starts: a manager of its own, as the start-up code
  // builds one for every run, on the same store and host.
  void NextRun() {
    // A manager that has accepted a switch refuses the next with 409, so a test that goes on after
    // one needs a new manager. Active isn't carried over, which puts the new run on the real
    // console.
    auto next = std::make_shared<virtualwing::Manager>();
    next->Store = m_->Store;
    next->Host = m_->Host;
    next->Upstream = m_->Upstream;
    next->Backups = m_->Backups;
    next->Console = m_->Console;
    next->LoadBackup = m_->LoadBackup;
    // Has to come before Build, which registers whatever m_ points to at that moment.
    m_ = std::move(next);
    Build(true);
  }

  // Replaces the whole route table. The routes keep the manager pointer they were given, so a new
  // manager needs another Build, while asked_ and cut_ are fetched through callbacks and can
  // simply be assigned.
  void Build(bool with_manager) {
    ctx_.Virtual = with_manager ? m_ : nullptr;
    table_ = std::make_unique<httpd::Router>();
    Register({.Virtual = ctx_.Virtual,
              .Stage = stage_,
              .Asked = [this] { return asked_; },
              .RealHost = "",
              .DiscoveryPort = 2222,
              .Monitor = ctx_.Monitor,
              .CutOffNow = [this] { return cut_; },
              .Log = ctx_.Log})(*table_);
  }

  // Serves the request straight into a recorder, with no socket, so the handler has finished when
  // this returns. A request that can't be made is recorded as a failure and gives code 0, which
  // matches no status the tests expect.
  Got Do(std::string method, std::string_view target, std::string body = "") {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New(std::move(method), target, std::move(body));
    EXPECT_TRUE(r);
    if (!r) return {};
    // No connection stands behind the request, so the peer address a server would fill in is set
    // by hand.
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    r->Header.Set("Content-Type", "application/json");
    table_->Serve(w, *r);
    return {w.Code(), base::ParseJSON(w.Body()).value_or(base::Json())};
  }
  Got Post(std::string_view target, const base::Json& body) { return Do("POST", target, body.dump()); }
  // Returns a copy made under the lock, so a matcher never reads the text while another thread
  // adds to it.
  std::string Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  // A store that can't be listed reads as an empty one here, so a test expecting ids fails on the
  // comparison.
  std::vector<std::string> Stored() {
    std::vector<std::string> ids;
    for (const auto& w : store_->List().value_or(std::vector<virtualwing::Wing>{})) ids.push_back(w.ID);
    return ids;
  }

  base::FakeClock clock_{base::Time::Date(2026, 3, 7, 21, 5, 0, 0)};
  std::shared_ptr<virtualwing::Store> store_;
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  std::shared_ptr<virtualwing::Manager> m_ = std::make_shared<virtualwing::Manager>();
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  bool locked_ = false;
  admin::kit::CutOff cut_;  // who a switch would cut off now
  // Empty stands for a process that was never asked; the start-up route then answers with
  // "pending" alone.
  std::optional<virtualwing::Answer> asked_;
  Context ctx_;  // the services the routes are built on (Build adds the rest)
  std::unique_ptr<httpd::Router> table_;
  std::mutex log_mu_;
  std::string log_;
};

TEST_F(VirtualRoutesTest, WithoutAManagerOnlyTheStatusAnswers) {
  // Builds again over the table from SetUp, this time with a null manager in the context.
  Build(false);
  Got st = Do("GET", "/api/virtual");
  EXPECT_EQ(st.code, 200);
  EXPECT_FALSE(st.json["available"].get<bool>());
  EXPECT_EQ(st.json["models"].size(), 3u);
  for (const char* path : {"/api/virtual/new", "/api/virtual/rename", "/api/virtual/duplicate",
                           "/api/virtual/delete", "/api/virtual/backup", "/api/virtual/previous/forget",
                           "/api/virtual/switch", "/api/virtual/back"}) {
    // One body serves all eight routes: it has both an id and a from, so the refusal comes from
    // the absent manager and not from a missing field.
    Got g = Post(path, {{"id", "a"}, {"from", "blank"}});
    EXPECT_EQ(g.code, 404) << path;
    EXPECT_EQ(g.json.value("error", ""), "Virtual WINGs need the assistant's undo history turned on") << path;
  }
}

// Runs the cases in order on one store. The expected code decides how name_or_error is read: at
// 200 it is the new console's name, otherwise the exact error, and an empty one asks only that
// some error is given.
TEST_F(VirtualRoutesTest, MakingOnes) {
  struct Case {
    const char* what;
    base::Json body;
    int code;
    std::string name_or_error;  // the new console's name, or the error's text
  };
  const std::vector<Case> cases = {
      {"a blank rack with boxes on AES50 A",
       {{"from", "blank"}, {"model", "wing-rack"}, {"devices", {{"aes50", {{{"port", "A"}, {"boxes", {"SD16", "DL32"}}}}}}}},
       200,
       "Blank WING Rack"},
      {"a blank one of no model", {{"from", "blank"}, {"model", "wing-xl"}}, 422, ""},
      {"from the backup", {{"from", "backup"}, {"backup", "b1"}}, 200, "Saturday"},
      {"from a backup that isn't there", {{"from", "backup"}, {"backup", "b9"}}, 422, "no such backup"},
      {"from nowhere", {{"from", "thin air"}}, 422, R"(from is "live", "backup" or "blank")"},
      {"a copy with a blank name", {{"from", "live"}, {"name", " "}}, 422, "give the virtual WING a name, like the show's"},
  };
  for (const Case& c : cases) {
    Got g = Post("/api/virtual/new", c.body);
    EXPECT_EQ(g.code, c.code) << c.what << ": " << g.json.dump();
    if (c.code == 200) {
      EXPECT_EQ(g.json.value("name", ""), c.name_or_error) << c.what;
      EXPECT_FALSE(g.json.contains("error")) << c.what;
    } else if (!c.name_or_error.empty()) {
      EXPECT_EQ(g.json.value("error", ""), c.name_or_error) << c.what;
    } else {
      EXPECT_FALSE(g.json.value("error", "").empty()) << c.what;
    }
  }
  // Ids are made from the names, as "Blank WING Rack" becomes "blank-wing-rack". Two entries for
  // six cases also show that the four refused ones stored nothing.
  EXPECT_THAT(Stored(), ElementsAre("blank-wing-rack", "saturday"));
  // The port and boxes of the request's JSON were kept in the stored record, in the order they
  // were sent.
  EXPECT_EQ(store_->Get("blank-wing-rack")->Devices.Words(), "AES50 A: SD16, DL32");
  EXPECT_THAT(Log(), HasSubstr("admin: virtual WING"));
  EXPECT_THAT(Log(), HasSubstr("action=blank"));
}

TEST_F(VirtualRoutesTest, ACopyOfTheLiveConsoleRunsInTheBackground) {
  // A console of one parameter: each Nodes entry lists the children of its path, so the walk goes
  // from "/" by way of ch and 1 to the leaf mute.
  wingsim::Snapshot tree;
  tree.Identity = "WING,127.0.0.1,FOH,wing,S1,3.1-0";
  tree.Nodes["/"] = {"ch"};
  tree.Nodes["/ch"] = {"1"};
  tree.Nodes["/ch/1"] = {"mute"};
  // The reply holds one value three ways, in the order of its type tags: text for s, a float for f
  // and an integer for i.
  tree.Leaves["/ch/1/mute"] = wingsim::Reply{"sfi", {std::string("ON"), 1.0, int64_t{1}}};
  wingsim::TestConsole::Options o;
  o.Snapshot = std::move(tree);
  auto live = wingsim::TestConsole::Start(std::move(o));
  ASSERT_TRUE(live);
  // Set after the routes were built, which works because they hold the same manager object.
  m_->Upstream = (*live)->OSCAddr();
  Got g = Post("/api/virtual/new", {{"from", "live"}, {"name", "Live copy"}});
  ASSERT_EQ(g.code, 200) << g.json.dump();
  EXPECT_TRUE(g.json["ok"].get<bool>());
  // The answer describes a copy under way, so it gives the name asked for; the id appears only in
  // the later status.
  EXPECT_EQ(g.json["build"].value("name", ""), "Live copy");
  // Without this wait the status below could still report the copy as running.
  m_->Copies->Wait();
  Got st = Do("GET", "/api/virtual");
  EXPECT_EQ(st.json["build"].value("done", ""), "live-copy");
  EXPECT_FALSE(st.json["build"]["running"].get<bool>());
}

TEST_F(VirtualRoutesTest, ChangingStoredOnes) {
  // Stored under the id "sunday", which the cases below use.
  ASSERT_TRUE(m_->Blank("Sunday", "wing", {}));
  struct Case {
    const char* what;
    const char* path;
    base::Json body;
    int code;
    std::string name;  // the answer's name, when it has one
  };
  // The order matters. A rename leaves the id alone, so "sunday" still works after it, and the
  // duplicate has to make "evening" before the delete can remove it.
  const std::vector<Case> cases = {
      {"a rename", "/api/virtual/rename", {{"id", "sunday"}, {"name", "Sunday <b>AM</b>"}}, 200, "Sunday <b>AM</b>"},
      {"a rename of none", "/api/virtual/rename", {{"id", "monday"}, {"name", "x"}}, 404, ""},
      {"a rename of a path", "/api/virtual/rename", {{"id", "../x"}, {"name", "x"}}, 404, ""},
      {"a duplicate", "/api/virtual/duplicate", {{"id", "sunday"}, {"name", "Evening"}}, 200, "Evening"},
      {"a duplicate of a path", "/api/virtual/duplicate", {{"id", "../../etc"}, {"name", "x"}}, 404, ""},
      {"a delete of a path", "/api/virtual/delete", {{"id", "a/b"}}, 404, ""},
      {"a delete of none", "/api/virtual/delete", {{"id", "monday"}}, 404, ""},
      {"a delete", "/api/virtual/delete", {{"id", "evening"}}, 200, ""},
      {"a backup of a path", "/api/virtual/backup", {{"id", ".."}}, 404, ""},
      {"a backup", "/api/virtual/backup", {{"id", "sunday"}, {"name", "For the real one"}}, 200, "For the real one"},
  };
  for (const Case& c : cases) {
    Got g = Post(c.path, c.body);
    EXPECT_EQ(g.code, c.code) << c.what << ": " << g.json.dump();
    // Ids shaped like paths get the same 404 and the same words as ids that simply don't exist.
    if (c.code == 404) {
      EXPECT_THAT(g.json.value("error", ""), HasSubstr("no such virtual WING")) << c.what;
    }
    if (!c.name.empty()) {
      EXPECT_EQ(g.json.value("name", ""), c.name) << c.what;
    }
  }
  EXPECT_THAT(Stored(), ElementsAre("sunday"));
  // The new name sits under the old id, and its markup is stored just as it was sent.
  EXPECT_EQ(store_->Get("sunday")->Name, "Sunday <b>AM</b>");
  // No path was made from the refused ids.
  EXPECT_FALSE(std::filesystem::exists(Path("x")));
  // Joined to the store's folder, the id "../x" would lead to x beside that folder, so both places
  // are checked.
  EXPECT_FALSE(std::filesystem::exists(Path("virtual/x")));
  // Counts the folder's entries: the backup of "sunday" made one, and the refused ".." added none.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("backups")), {}), 1);
  EXPECT_THAT(Log(), HasSubstr("action=duplicate"));
  EXPECT_THAT(Log(), HasSubstr("action=delete"));
}

TEST_F(VirtualRoutesTest, SwitchingWaitsForShowModeToEnd) {
  ASSERT_TRUE(m_->Blank("Sunday", "wing", {}));
  locked_ = true;
  EXPECT_EQ(Post("/api/virtual/switch", {{"id", "sunday"}}).code, 409);
  // The lock is checked before anything else here: even a back that would restart nothing, and is
  // answered with 200 further down, gets 409 while it holds.
  EXPECT_EQ(Post("/api/virtual/back", base::Json::object()).code, 409);
  EXPECT_THAT(host_->Calls, IsEmpty());

  locked_ = false;
  // This run is on the real console: back answers so and restarts nothing,
  // where every app and browser was dropped.
  Got back = Post("/api/virtual/back", base::Json::object());
  ASSERT_EQ(back.code, 200) << back.json.dump();
  EXPECT_EQ(back.json, (base::Json{{"ok", true},
                                   {"restarting", false},
                                   {"message", "Tovanel is already on the real console: nothing was restarted"}}));
  EXPECT_THAT(host_->Calls, IsEmpty());
  // A switch to an unknown id must not leave the manager marked as switching, or the real one that
  // follows would get 409.
  EXPECT_EQ(Post("/api/virtual/switch", {{"id", "monday"}}).code, 404);
  Got g = Post("/api/virtual/switch", {{"id", "sunday"}});
  ASSERT_EQ(g.code, 200) << g.json.dump();
  EXPECT_EQ(g.json, (base::Json{{"ok", true}, {"restarting", true}}));
  // The run ends with that switch: until it does, another is refused.
  g = Post("/api/virtual/back", base::Json::object());
  // The same request was answered with 200 before the switch. The refusal names the console by its
  // name, "Sunday", and not by its id.
  EXPECT_EQ(g.code, 409) << g.json.dump();
  EXPECT_EQ(g.json, (base::Json{{"error", "Tovanel is already switching to Sunday"}}));
  // One call for the whole test: neither the locked requests, the idle back, the unknown id nor
  // the late back reached the host.
  EXPECT_THAT(host_->Calls, ElementsAre("to sunday for FOH"));
  EXPECT_THAT(Log(), HasSubstr("action=switch"));
}

// What the cut-off question names with a phone, a hand-off and the mains
// passing sound.
const base::Json kCutOffWords = base::Json::array({"Cut off while Tovanel restarts: Val's phone.",
                                                   "Handed off now: Val (volunteer). Their buttons stop until Tovanel is back.",
                                                   "Sound is passing Main 1 now (0 dB)."});

// A switch there and back restarts the engine: while it would cut a phone
// or a hand-off off, or sound passes the mains, it asks first with their
// names and switches nothing; confirmed, it goes.
TEST_F(VirtualRoutesTest, ASwitchThatCutsPeopleOffAsksFirst) {
  ASSERT_TRUE(m_->Blank("Sunday", "wing", {}));
  // Everything that raises the question at once: a phone, a hand-off and a main passing sound.
  // Main 1 at 0 dB gives the last sentence of kCutOffWords.
  cut_ = {.Phones = {"Val's phone"}, .Handoffs = {"Val (volunteer)"},
          .Mains = {.Main = 1, .DB = 0, .Passing = true, .Known = true}};
  Got g = Post("/api/virtual/switch", {{"id", "sunday"}});
  ASSERT_EQ(g.code, 409) << g.json.dump();
  // The rack lock and a switch under way answer 409 as well; "ask" is what tells a page that this
  // one can be confirmed.
  EXPECT_EQ(g.json["ask"], true);
  EXPECT_EQ(g.json["cut_off"]["words"], kCutOffWords);
  // Back to the real console this run is on restarts nothing, so it cuts
  // nobody off and asks nothing.
  g = Post("/api/virtual/back", base::Json::object());
  ASSERT_EQ(g.code, 200) << g.json.dump();
  EXPECT_EQ(g.json["restarting"], false);
  EXPECT_THAT(host_->Calls, IsEmpty());
  // cut_ is unchanged since the refusal, so it is the confirm field alone that lets this through.
  EXPECT_EQ(Post("/api/virtual/switch", {{"id", "sunday"}, {"confirm", true}}).code, 200);
  EXPECT_THAT(host_->Calls, ElementsAre("to sunday for FOH"));
  NextRun();  // a switch ends the run
  // Nobody on and the mains quiet: no question.
  cut_ = {.Phones = {}, .Handoffs = {}, .Mains = {.Known = true}};
  // Sent without confirm, so a 200 shows that no question was raised.
  EXPECT_EQ(Post("/api/virtual/switch", {{"id", "sunday"}}).code, 200);
}

// On a virtual console, back restarts the run: asked first, then gone.
TEST_F(VirtualRoutesTest, BackFromAVirtualConsoleAsksFirst) {
  auto sunday = m_->Blank("Sunday", "wing", {});
  ASSERT_TRUE(sunday);
  cut_ = {.Phones = {"Val's phone"}, .Handoffs = {"Val (volunteer)"},
          .Mains = {.Main = 1, .DB = 0, .Passing = true, .Known = true}};
  // The store gives back an Error, which is true when something failed, so ASSERT_FALSE here
  // demands success.
  ASSERT_FALSE(store_->SetActive({.ID = sunday->ID, .Since = {}, .Real = {.Name = "FOH", .Model = "wing"}}));
  std::stop_source stop;
  auto run = virtualwing::Start(stop.get_token(), *store_, sunday->ID, nullptr, &clock_);
  ASSERT_TRUE(run) << run.error().Message();
  // Together with the active record in the store, this puts the manager on a virtual console,
  // where back has something to restart.
  m_->Active = std::move(*run);
  Got g = Post("/api/virtual/back", base::Json::object());
  ASSERT_EQ(g.code, 409) << g.json.dump();
  EXPECT_EQ(g.json["ask"], true);
  EXPECT_EQ(g.json["cut_off"]["words"], kCutOffWords);
  EXPECT_THAT(host_->Calls, IsEmpty());
  EXPECT_EQ(Post("/api/virtual/back", {{"confirm", true}}).code, 200);
  // The confirmed request goes to SwitchBack, which records no id or console name.
  EXPECT_THAT(host_->Calls, ElementsAre("back"));
  stop.request_stop();
}

// Two screens switching to two virtual consoles at once: one is told it
// restarts, the other that Tovanel is already switching to the first's.
TEST_F(VirtualRoutesTest, TwoSwitchesAtOnce) {
  ASSERT_TRUE(m_->Blank("Big Desk", "wing", {}));
  ASSERT_TRUE(m_->Blank("Small Desk", "wing", {}));
  // Holds the first switch inside the host call, so that the second request arrives while the
  // first is still unfinished.
  auto held = std::make_shared<host_test::HeldHost>();
  m_->Host = held;
  Got first;
  std::thread a([&] { first = Post("/api/virtual/switch", {{"id", "big-desk"}}); });
  // Fixes which request is first. Without it "small-desk" could win the race and the two expected
  // answers would trade places.
  held->WaitForCall();
  // Has to be answered while the first is held, since Release comes only afterwards. A manager
  // that made this request wait for the first would hang the test.
  Got second = Post("/api/virtual/switch", {{"id", "small-desk"}});
  held->Release();
  // Joined before first is read, because the other thread writes it.
  a.join();
  EXPECT_EQ(first.code, 200) << first.json.dump();
  EXPECT_EQ(first.json, (base::Json{{"ok", true}, {"restarting", true}}));
  EXPECT_EQ(second.code, 409) << second.json.dump();
  EXPECT_EQ(second.json, (base::Json{{"error", "Tovanel is already switching to Big Desk"}}));
  EXPECT_THAT(held->Calls(), ElementsAre("to big-desk"));
}

// A damaged one is listed with what is wrong and deleted from the page.
TEST_F(VirtualRoutesTest, ADamagedOneIsListedAndDeleted) {
  ASSERT_TRUE(m_->Blank("Sunday", "wing", {}));
  // Overwrites the record Blank has just made with JSON that breaks off after the key, so the
  // console's folder exists but its record can't be parsed.
  Write("virtual/sunday/wing.json", "{\"id\": ");
  Got st = Do("GET", "/api/virtual");
  EXPECT_THAT(st.json["wings"], IsEmpty());
  ASSERT_EQ(st.json["damaged"].size(), 1u) << st.json.dump();
  EXPECT_EQ(st.json["damaged"][0].value("id", ""), "sunday");
  Got g = Post("/api/virtual/switch", {{"id", "sunday"}});
  // Not the 404 of an unknown id: the console is there, but its record can't be read.
  EXPECT_EQ(g.code, 422);
  EXPECT_THAT(g.json.value("error", ""), HasSubstr("its record, wing.json, is damaged"));
  // Deleting goes by the id and must work without a readable record, or a damaged console could
  // not be cleared from the page.
  EXPECT_EQ(Post("/api/virtual/delete", {{"id", "sunday"}}).code, 200);
  // With nothing damaged the key is left out altogether, not sent as an empty list.
  EXPECT_FALSE(Do("GET", "/api/virtual").json.contains("damaged"));
}

TEST_F(VirtualRoutesTest, ThePreviousOfferIsForgotten) {
  ASSERT_TRUE(m_->Blank("Sunday", "wing", {}));
  ASSERT_FALSE(store_->SetPrevious({.ID = "sunday", .At = {}, .Default = true}));
  EXPECT_EQ(Do("GET", "/api/virtual").json["previous"].value("id", ""), "sunday");
  EXPECT_EQ(Post("/api/virtual/previous/forget", base::Json::object()).code, 200);
  // Once forgotten, the offer's key is gone from the status, not set to null.
  EXPECT_FALSE(Do("GET", "/api/virtual").json.contains("previous"));
}

TEST_F(VirtualRoutesTest, TheStartUpAnswerOfThisProcess) {
  EXPECT_EQ(Do("GET", "/api/virtual/startup").json, (base::Json{{"pending", false}}));
  // Assigned after Build and still seen, because the route calls Asked on each request.
  asked_ = virtualwing::Answer{.Stay = false, .Default = true, .Who = "nobody answered"};
  EXPECT_EQ(Do("GET", "/api/virtual/startup").json,
            (base::Json{{"pending", false}, {"stay", false}, {"default", true}, {"who", "nobody answered"}}));
}

TEST_F(VirtualRoutesTest, OnTheRealConsoleConnectedIsTheMonitorsWord) {
  // No session monitor: nothing is known, and nothing is asked on the network.
  Got g = Do("GET", "/api/virtual/connected");
  EXPECT_EQ(g.code, 200);
  // The fixture leaves ctx_.Monitor null, and that is answered as not connected with a 200, not as
  // an error.
  EXPECT_FALSE(g.json["connected"].get<bool>());
}

TEST_F(VirtualRoutesTest, OnAVirtualConsoleTheRealOneIsAsked) {
  auto w = m_->Blank("Sunday", "wing", {});
  ASSERT_TRUE(w);
  ASSERT_FALSE(store_->SetActive({.ID = w->ID, .Since = {}, .Real = {.Name = "FOH", .Model = "wing"}}));
  std::stop_source stop;
  auto r = virtualwing::Start(stop.get_token(), *store_, w->ID, nullptr, &clock_);
  ASSERT_TRUE(r) << r.error().Message();
  m_->Active = std::move(*r);
  m_->Upstream.clear();
  // The running virtual console answers discovery on its native port: it
  // stands in for a real console that answers.
  const int port = m_->Active->Ports().second;
  // The lambda holds its own shared pointer, so the console stays alive for as long as the thread
  // serves it.
  std::jthread serving([run = m_->Active](std::stop_token st) { (void)run->Serve(st); });
  // Build fixes an empty RealHost and port 2222, so the routes are registered by hand with
  // loopback and the port just read. CutOffNow is left unset, which counts as nobody to cut off.
  Register({.Virtual = ctx_.Virtual,
            .Stage = stage_,
            .Asked = nullptr,
            .RealHost = "127.0.0.1",
            .DiscoveryPort = port,
            .Monitor = ctx_.Monitor,
            .Log = ctx_.Log})(*(table_ = std::make_unique<httpd::Router>()));
  Got g = Do("GET", "/api/virtual/connected");
  EXPECT_TRUE(g.json["connected"].get<bool>()) << g.json.dump();
  EXPECT_EQ(g.json.value("host", ""), "127.0.0.1");
  // Making a copy of the live console is refused on a virtual one.
  EXPECT_THAT(Post("/api/virtual/new", {{"from", "live"}, {"name", "x"}}).json.value("error", ""),
              HasSubstr("Tovanel is on a virtual WING"));
  // Ends the serving thread and waits for it before the token given to Start is stopped, so that
  // Serve has returned by then.
  serving.request_stop();
  serving.join();
  stop.request_stop();
}

}  // namespace
}  // namespace tovanel::virtualwing::web
