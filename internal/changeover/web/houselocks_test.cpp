// The house locks routes on the simulated console over loopback, with the
// lock store in a file of a temporary folder: what looks like the house's,
// locking the chosen things all or nothing against the count the page saw,
// and taking exactly the given locks back.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/stageconsole.h"
#include "internal/changeover/web/web.h"
#include "internal/locks/locks.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::changeover::web {
namespace {

using admin::kit::Answer;

// The band has just channel 1 on LCL.1, which keeps it clear of the channels and stage box sockets
// the tests name and lock.
constexpr std::string_view kHouseBand = R"(band: Duo
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
)";

// Compared whole with the 409's error, so a change of the wording in the rules has to be made here
// too.
constexpr std::string_view kHouseStale = "The console or the locks changed since you looked: check again.";
// "Basic" for sam:pw.
const admin::kit::RequestHeaders kSam = {{"Authorization", "Basic c2FtOnB3"}};

// The locks store's clock, which on one reading of the time lets another
// page lock that target first, as a second browser locking at once would.
class RacingClock final : public base::Clock {
 public:
  // The race is moved out before it runs and the counter is already past its mark: with at_ at 3,
  // a reading made inside the race is number 4 and can't start it again. The time is read after
  // the race, as it would be for the slower of two pages.
  base::Time Now() override {
    if (++reads_ == at_ && race_) {
      auto r = std::move(race_);
      r();
    }
    return inner_.Now();
  }
  // The other calls go straight to the inner clock; readings of Mono don't count towards the race.
  base::MonoTime Mono() override { return inner_.Mono(); }
  bool Sleep(std::stop_token stop, base::Duration d) override { return inner_.Sleep(stop, d); }
  bool WaitHeld(Held& lock, std::condition_variable_any& cv, std::stop_token stop, base::MonoTime deadline,
                const std::function<bool()>& pred) override {
    return inner_.WaitHeld(lock, cv, stop, deadline, pred);
  }
  // On the nth reading from now, race is run first.
  void RaceAt(int nth, std::function<void()> race) {
    // Counting starts afresh, so locks added while a test was being set up don't use up readings.
    reads_ = 0;
    at_ = nth;
    race_ = std::move(race);
  }

 private:
  base::FakeClock inner_;
  // With at_ at 0 no race starts, because the first reading already makes reads_ 1.
  int reads_ = 0, at_ = 0;
  std::function<void()> race_;
};

// Each test gets its own lock file, lock store and line-up. The store sits behind the racing clock
// throughout, which acts as a plain fake clock until RaceAt is called.
class HouseLocksRoutes : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    lineup_ = std::make_shared<changeover::Store>();
    // The console is built from a copy of stage before the Parts below move it away; in the other
    // order it would be given an empty pointer.
    auto console = ConsoleOf({.Stage = stage, .Log = log_});
    return Register(std::make_shared<const Night>(
        Night::Parts{.Stage = std::move(stage), .Lineup = lineup_, .Console = std::move(console), .Log = log_}));
  }
  void SetUp() override {
    StartSim(
        [](wingsim::Sim& s) {
          // Nothing named yet: the candidates are read once names arrive.
          (void)s;
        },
        kHouseBand);
    locks_->File = Path("data/locks.json");
    // A plain pointer, so the clock has to stay alive for as long as the store may read the time;
    // both are members of the fixture.
    locks_->clock = &clock_locks_;
    // The routes reach the locks through change_, which is why a test can take the store away by
    // setting this to null.
    change_->Locks = assistant::LocksOf(locks_);
  }
  // Sets the strip's name, and its input's source when grp is given; socket is ignored without
  // one, as for a bus. The ASSERTs here leave just this helper, not the test that called it.
  void Name(const std::string& strip, const std::string& name, const std::string& grp = "", int socket = 0) {
    ASSERT_FALSE(sim_->Sim().Set(strip + "/name", name)) << strip;
    if (!grp.empty()) {
      ASSERT_FALSE(sim_->Sim().Set(strip + "/in/conn/grp", grp)) << strip;
      ASSERT_FALSE(sim_->Sim().Set(strip + "/in/conn/in", static_cast<int32_t>(socket))) << strip;
    }
  }
  // The host's mic, the lectern, the lobby feed and a band's channel.
  void NameTheHouse() {
    // The three channels get a socket each on stage box A and the bus gets none, which later
    // decides how many locks each one needs. Refill comes last, so that the routes work from the
    // new names.
    Name("/ch/10", "Host", "A", 10);
    Name("/ch/11", "Lectern", "A", 11);
    Name("/ch/12", "Keys", "A", 12);
    Name("/bus/5", "Lobby");
    Refill();
  }
  // Uses EXPECT, not ASSERT, because ASSERT can't be used in a function that returns a value.
  base::Json Candidates() {
    Answer a = Do("GET", "/api/house/locks");
    EXPECT_EQ(a.code, 200) << a.body;
    return a.json;
  }
  // Null when the id isn't listed. Looking up a field of that null gives null again, so a
  // comparison with true or false fails as an expectation instead of throwing.
  static base::Json Find(const base::Json& view, std::string_view id) {
    for (const base::Json& c : view["candidates"]) {
      if (c["id"] == id) return c;
    }
    return nullptr;
  }
  // What the lock file holds: target (and dir) of each lock, in order.
  std::vector<std::string> Held() {
    // Reads the file, not the store, so the tests see what was really saved. No file yet gives an
    // empty list. A socket's lock reads as "A.10 in", a strip's, which has no dir, as "/ch/10".
    std::vector<std::string> out;
    auto text = base::ReadFile(Path("data/locks.json"));
    if (!text) return out;
    base::Json j = base::ParseJSON(*text).value_or(base::Json());
    for (const base::Json& l : j["locks"]) {
      out.push_back(l.value("target", "") + (l.contains("dir") ? " " + l.value("dir", "") : ""));
    }
    return out;
  }
  std::vector<changeover::LogEntry> NightLog() { return lineup_->Get().first.Log; }

  RacingClock clock_locks_;
  std::shared_ptr<locks::Store> locks_ = std::make_shared<locks::Store>();
  std::shared_ptr<changeover::Store> lineup_;
};

// This Night has a line-up but no stage, so each route has to refuse before it touches the console
// or the locks.
TEST_F(HouseLocksRoutes, EveryRouteNeedsTheStage) {
  stage::web::ExpectEachNeedsTheStage(
      Register(std::make_shared<const Night>(Night::Parts{.Lineup = std::make_shared<changeover::Store>()})),
      {{"GET", "/api/house/locks"}, {"POST", "/api/house/locks"}, {"POST", "/api/house/locks/undo"}});
}

TEST_F(HouseLocksRoutes, WithoutTheLockStoreOrABody) {
  // Takes away what SetUp put in, leaving the rest of the stage working.
  change_->Locks = nullptr;
  // An empty error marks a body that can't be read: its wording is left to RefusedBody. Those
  // cases get 400 although the lock store is missing too, because the body is decoded before the
  // locks are asked for.
  struct Case {
    std::string method, target, body;
    int code;
    std::string error;
  } cases[] = {
      {"GET", "/api/house/locks", "", 404, "locks need the assistant (on by default)"},
      {"POST", "/api/house/locks", R"({"ids":[],"expect":0})", 422, "locks need the assistant (on by default)"},
      {"POST", "/api/house/locks/undo", R"({"ids":["abc"]})", 422, "locks need the assistant (on by default)"},
      {"POST", "/api/house/locks", "{", 400, ""},
      {"POST", "/api/house/locks/undo", "", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    Answer a = Do(c.method, c.target, c.body);
    EXPECT_EQ(a.code, c.code) << a.body;
    if (c.error.empty()) {
      EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << a.body;
    } else {
      EXPECT_EQ(a.json["error"], c.error) << a.body;
    }
  }
}

TEST_F(HouseLocksRoutes, NothingNamedAndNothingChosen) {
  base::Json view = Candidates();
  // Checks for an array and not for its size: what matters is that the page gets a list and not
  // null.
  EXPECT_TRUE(view["candidates"].is_array()) << view.dump();
  EXPECT_EQ(view["locks"], 0);
  EXPECT_EQ(view["house_locks"], 0);

  // Choosing nothing and expecting 0 agree, so this is a success and not a stale count. It reaches
  // the admin log but leaves no entry in the night's log and writes no lock file.
  Answer a = Post("/api/house/locks", {{"ids", base::Json::array()}, {"expect", 0}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, (base::Json{{"ok", true}, {"added", nullptr}, {"lines", nullptr}}));
  EXPECT_TRUE(NightLog().empty());
  EXPECT_EQ(Logged("admin: house locked"), 1u);
  EXPECT_TRUE(Held().empty());
}

TEST_F(HouseLocksRoutes, LockTheGuessesCheckTheCountAndUndo) {
  NameTheHouse();
  // A lock made elsewhere whose reason reads as the house's, and another.
  ASSERT_FALSE(locks_->Add({.Target = "/ch/30", .Reason = "House feed to the bar"}).second);
  // Just the other lock's reason begins with "House", so the view counts 2 locks but 1 of the
  // house's.
  ASSERT_FALSE(locks_->Add({.Target = "/ch/31", .Reason = "guest's talkback"}).second);
  base::Json view = Candidates();
  EXPECT_EQ(view["locks"], 2);
  EXPECT_EQ(view["house_locks"], 1);
  const base::Json host = Find(view, "in:/ch/10"), keys = Find(view, "in:/ch/12"), lobby = Find(view, "mix:/bus/5");
  ASSERT_TRUE(host.is_object() && keys.is_object() && lobby.is_object()) << view.dump();
  EXPECT_EQ(host["guess"], true);
  EXPECT_EQ(Find(view, "in:/ch/11")["guess"], true);
  // The band's keys are offered as a candidate but not guessed to be the house's, so the user has
  // to choose them.
  EXPECT_EQ(keys["guess"], false);
  EXPECT_EQ(host["locked"], false);

  // Each channel takes two locks, its socket and its strip, and the bus takes one: 2 + 2 + 1 = 5.
  // An expect of 4 is therefore stale.
  const base::Json ids = {"in:/ch/10", "in:/ch/11", "mix:/bus/5"};
  // A page that counted otherwise locks nothing.
  Answer a = Post("/api/house/locks", {{"ids", ids}, {"expect", 4}});
  ASSERT_EQ(a.code, 409) << a.body;
  EXPECT_EQ(a.json["error"], kHouseStale);
  EXPECT_EQ(a.json["would_add"], 5);
  EXPECT_EQ(Held(), (std::vector<std::string>{"/ch/30", "/ch/31"}));

  // Sent with Do and not Post, because it needs the header that names the user.
  a = Do("POST", "/api/house/locks", base::Json{{"ids", ids}, {"expect", 5}}.dump(), kSam);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  ASSERT_EQ(a.json["added"].size(), 5u) << a.body;
  EXPECT_EQ(a.json["lines"], (base::Json{"Host: channel 10, stage box A, input 10",
                                         "Lectern: channel 11, stage box A, input 11", "Lobby: bus 5"}));
  // The order is part of the check: new locks follow the two older ones, and each channel's socket
  // comes before its strip.
  EXPECT_EQ(Held(), (std::vector<std::string>{"/ch/30", "/ch/31", "A.10 in", "/ch/10", "A.11 in", "/ch/11",
                                              "/bus/5"}));
  for (const locks::Lock& l : locks_->List().first) {
    // The two locks made straight on the store have no user from a request, so they are left out.
    if (l.Target == "/ch/30" || l.Target == "/ch/31") continue;
    EXPECT_EQ(l.By, "sam") << l.Target;
    EXPECT_TRUE(l.Reason.starts_with("House: ")) << l.Reason;
  }
  auto log = NightLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text, "House locked: 5 locks");
  EXPECT_EQ(log[0].Kind, "locks");
  EXPECT_EQ(Logged("admin: house locked"), 1u);

  view = Candidates();
  // The 2 earlier locks and the 5 new ones make 7. Of the house's there was 1 and now there are 6,
  // since the new reasons begin with "House: ".
  EXPECT_EQ(view["locks"], 7);
  EXPECT_EQ(view["house_locks"], 6);
  EXPECT_EQ(Find(view, "in:/ch/10")["locked"], true);
  // The page still showing them unlocked counts them again: nothing is left to add.
  Answer again = Post("/api/house/locks", {{"ids", ids}, {"expect", 5}});
  // Everything chosen is locked already, so 0 would be added against the 5 expected: a repeated
  // click is refused and doesn't lock twice.
  ASSERT_EQ(again.code, 409) << again.body;
  EXPECT_EQ(again.json["would_add"], 0);

  // Taken back while the rack is locked: refused, nothing removed.
  base::Json undo = {{"ids", a.json["added"]}};
  // An id that no lock has, to show that it neither fails the request nor counts as removed: six
  // are sent, 5 go.
  undo["ids"].push_back("ffffffffffff");
  locked_ = true;
  Answer refused = Post("/api/house/locks/undo", undo);
  EXPECT_EQ(refused.code, 409) << refused.body;
  EXPECT_EQ(refused.json["show_mode"], true);
  EXPECT_EQ(Held().size(), 7u);
  locked_ = false;

  Answer back = Post("/api/house/locks/undo", undo);
  ASSERT_EQ(back.code, 200) << back.body;
  EXPECT_EQ(back.json, (base::Json{{"ok", true}, {"removed", 5}}));
  EXPECT_EQ(Held(), (std::vector<std::string>{"/ch/30", "/ch/31"}));
  // Still the one entry from locking: taking the locks back adds nothing to the night's log, just
  // a line in the admin log.
  EXPECT_EQ(NightLog().size(), 1u);
  EXPECT_EQ(Logged("admin: house locks taken back"), 1u);
}

TEST_F(HouseLocksRoutes, TwoCandidatesSharingASocketLockItOnce) {
  Name("/ch/10", "Host", "A", 10);
  Name("/ch/20", "Host spare", "A", 10);
  Refill();
  // Two strips and the one socket they share make 3 locks, not 4; counting the socket twice would
  // make this a stale count.
  Answer a = Post("/api/house/locks", {{"ids", {"in:/ch/10", "in:/ch/20"}}, {"expect", 3}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(Held(), (std::vector<std::string>{"A.10 in", "/ch/10", "/ch/20"}));
  EXPECT_EQ(NightLog().at(0).Text, "House locked: 3 locks");
}

TEST_F(HouseLocksRoutes, AFailedAddTakesBackWhatThisRequestAdded) {
  NameTheHouse();
  ASSERT_FALSE(locks_->Add({.Target = "/ch/30", .Reason = "House feed to the bar"}).second);
  // Read before the race is set up, so that the count at the end can be held against it.
  const int64_t before = Candidates()["locks"];
  // The five locks: A.10 in, /ch/10, A.11 in, /ch/11, /bus/5. While the
  // third is being added another page locks its socket.
  clock_locks_.RaceAt(3, [this] {
    // Runs inside the route's own request, after the count of 5 was found right: it is the add
    // that fails, not the check of the count.
    ASSERT_FALSE(locks_->Add({.Target = "A.11", .Dir = "in", .Reason = "stage box spare"}).second);
  });
  // A.10 and /ch/10 are already in when A.11 turns out to be taken, so the request has two locks
  // of its own to take back.
  Answer a = Post("/api/house/locks", {{"ids", {"in:/ch/10", "in:/ch/11", "mix:/bus/5"}}, {"expect", 5}});
  ASSERT_EQ(a.code, 422) << a.body;
  EXPECT_EQ(a.json["error"], "stage box A, input 11: A.11 is already locked");
  // Neither the lock from before nor the other page's may go with them: what is left is /ch/30 and
  // the A.11 added by the race, one more than before.
  EXPECT_EQ(Held(), (std::vector<std::string>{"/ch/30", "A.11 in"}));
  EXPECT_EQ(Candidates()["locks"], before + 1);
  // A request that was taken back leaves no trace of success in either log.
  EXPECT_TRUE(NightLog().empty());
  EXPECT_EQ(Logged("admin: house locked"), 0u);
}

}  // namespace
}  // namespace tovanel::changeover::web
