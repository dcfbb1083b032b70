// Lead alerts and the privacy consent against a loopback stub of the
// engine's routes, on a fake clock.

#include "internal/appshell/leadalerts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/appshell/privacy.h"
#include "internal/appshell/shell_test.h"
#include "internal/base/clock.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::appshell {
namespace {

using namespace std::chrono_literals;

// Keeps each notification as one "id | title | body" string. Notify is called on the loop's thread
// while the test reads from its own, so both go through mu and Shown hands out a copy.
class RecordingNotifier : public Notifier {
 public:
  bool Notify(const std::string& id, const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu);
    shown.push_back(id + " | " + title + " | " + body);
    return answers;
  }
  std::vector<std::string> Shown() {
    std::lock_guard lock(mu);
    return shown;
  }
  std::mutex mu;
  std::vector<std::string> shown;
  bool answers = true;
};

// A complete alert as the engine would send it. Who and where are fixed, so a title of "Cue" gives
// the headline "Cue from Sam Stage left".
nlohmann::json Alert(int id, std::string title = "Talkback") {
  return {{"id", id},         {"kind", "talkback"}, {"title", title}, {"who", "Sam"},
          {"where", "Stage left"}, {"what", "Sam needs more guitar."}, {"at", "2026-05-01T18:00:00Z"}};
}

// Runs a real main loop on a thread of its own, with a fake clock and a stub HTTP server in place
// of the engine. Time moves only when a test advances the clock, while requests and answers still
// cross real threads. Tests therefore touch loop-owned objects through On and wait for results
// with Until.
class EngineStubTest : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    // The config names the stub's port, which is how requests built from paths.AdminURL() reach
    // it.
    Write("home/config.yaml", "admin:\n  listen: 127.0.0.1:" + std::to_string(stub.Port()) + "\n");
    // Set before the thread starts, as Serve already runs on this clock.
    loop.clock = &clock;
    main = std::jthread([this](std::stop_token st) { loop.Serve(st); });
  }
  // The stub stops here, before the fixtures' members go: a poll still on
  // a worker would otherwise be answered from a list already freed.
  void TearDown() override {
    // The loop is joined first, so no timer can start another poll while the stub is stopping.
    main.request_stop();
    main.join();
    stub.Stop();
  }
  // Runs fn on the loop's thread and returns its result once it has run. A result type must be
  // default-constructible and assignable, because it is filled in from inside the call.
  template <class F>
  auto On(F fn) {
    using R = decltype(fn());
    // A void result can't be held in a variable, so it takes a branch of its own.
    if constexpr (std::is_void_v<R>) {
      loop.Call(fn);
    } else {
      R out{};
      loop.Call([&] { out = fn(); });
      return out;
    }
  }
  // Moves the fake clock on by d once the loop waits for it, then waits
  // until the stub has seen count requests for route.
  void AdvanceUntil(base::Duration d, const std::string& route, size_t count) {
    // Advancing before the loop has set its timer would put the deadline d after the new time, and
    // the expected poll wouldn't come.
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(d));
    clock.Advance(d);
    // The count shows that the request arrived, not that the loop has taken in the answer; tests
    // wait for that separately.
    ASSERT_TRUE(testkit::Eventually([&] { return stub.Count(route) >= count; })) << route << " " << count;
  }
  // Waits until the loop has taken in what the stub answered last.
  template <class P>
  void Until(P pred) {
    ASSERT_TRUE(testkit::Eventually([&] { return On(pred); }));
  }

  testing::Stub stub;
  appengine::Paths paths{Path("home")};
  base::FakeClock clock;
  appcore::MainLoop loop;
  appcore::Workers workers{2};
  std::jthread main;
};

// Adds a watch with a fake child and key, and a stub that behaves like the engine: an
// acknowledgement removes alerts from list, and the next GET shows what is left.
class LeadAlertsTest : public EngineStubTest {
 protected:
  void SetUp() override {
    EngineStubTest::SetUp();
    // The GET route has to exist before the watch starts, and begins with no alerts.
    Answer({});
    stub.On("POST /api/mac/alerts/ack", [this](const testing::Stub::Seen& s) {
      // A body without an id becomes -1, which matches no alert, while 0 removes them all.
      int id = nlohmann::json::parse(s.body).value("id", -1);
      std::lock_guard lock(mu);
      std::erase_if(list, [&](const nlohmann::json& a) { return id == 0 || a["id"] == id; });
      return std::pair{200, nlohmann::json{{"alerts", list}, {"rev", 2}}.dump()};
    });
    watch = LeadAlertWatch::Make(loop, workers, paths);
    // Read on the loop at each poll, so tests change child through On.
    watch->child = [this] { return child; };
    watch->appKey = [] { return std::string("k3y"); };
    watch->notifier = &notifier;
    // Observing doesn't report the initial 0: the tests expect only ids that arrived later.
    watch->newest.Observe([this](const int64_t& id) { newestSeen.push_back(id); });
    // The first poll comes one period after this, not at once, so a test must advance 2 s to see a
    // first request.
    On([&] { watch->Start(); });
  }
  void Answer(std::vector<nlohmann::json> alerts) {
    {
      std::lock_guard lock(mu);
      list = std::move(alerts);
    }
    // The handler reads list when a request comes in, so an acknowledgement made after Answer
    // shows in the next poll. It locks mu itself; the lock above has ended by then.
    stub.On("GET /api/mac/alerts", [this](const testing::Stub::Seen&) {
      std::lock_guard lock(mu);
      return std::pair{200, nlohmann::json{{"alerts", list}, {"rev", 1}}.dump()};
    });
  }
  size_t Polls() { return stub.Count("GET /api/mac/alerts"); }
  std::vector<int64_t> Waiting() {
    return On([&] {
      std::vector<int64_t> ids;
      for (const auto& a : watch->waiting.Get()) ids.push_back(a.id);
      return ids;
    });
  }

  // Guards list, which the test replaces while the stub's handlers read and trim it.
  std::mutex mu;
  std::vector<nlohmann::json> list;
  // A made-up process id; the watch only compares it with the one before.
  std::optional<pid_t> child = 4242;
  RecordingNotifier notifier;
  std::shared_ptr<LeadAlertWatch> watch;
  std::vector<int64_t> newestSeen;  // on the loop
};

// The first answer fills waiting and moves newest to 2, but notifies nothing; only an id missing
// from it does so later.
TEST_F(LeadAlertsTest, AlertsWaitingAtStartNotifyNothing) {
  Answer({Alert(1), Alert(2, "Tuner")});
  AdvanceUntil(2s, "GET /api/mac/alerts", 1);
  Until([&] { return watch->waiting.Get().size() == 2; });
  EXPECT_EQ(On([&] { return watch->newest.Get(); }), 2);
  EXPECT_TRUE(notifier.Shown().empty());
  EXPECT_EQ(stub.Requests()[0].key, "k3y");

  // A new one: exactly one notification, and newest moves.
  Answer({Alert(1), Alert(2, "Tuner"), Alert(3, "Cue")});
  AdvanceUntil(2s, "GET /api/mac/alerts", 2);
  Until([&] { return watch->waiting.Get().size() == 3; });
  EXPECT_EQ(notifier.Shown(),
            std::vector<std::string>{"alert-3 | Cue from Sam Stage left | Sam needs more guitar."});
  // The same list again: nothing more.
  AdvanceUntil(2s, "GET /api/mac/alerts", 3);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(2s));
  EXPECT_EQ(notifier.Shown().size(), 1u);
  // One entry for each answer that brought something new: 2 for the first batch, 3 for the second,
  // none for the repeated list.
  EXPECT_EQ(On([&] { return newestSeen; }), (std::vector<int64_t>{2, 3}));
}

// The clock stands still after the first poll, so the list can only empty through the poll that
// follows an acknowledgement.
TEST_F(LeadAlertsTest, GotItEmptiesTheListAtOnce) {
  Answer({Alert(1)});
  AdvanceUntil(2s, "GET /api/mac/alerts", 1);
  Until([&] { return watch->waiting.Get().size() == 1; });
  // The acknowledgement polls at once, without waiting for the clock.
  On([&] { watch->Ack(watch->waiting.Get()[0]); });
  Until([&] { return watch->waiting.Get().empty(); });
  Answer({Alert(2), Alert(3)});
  On([&] { watch->Ack(std::nullopt); });
  ASSERT_TRUE(testkit::Eventually([&] { return stub.Count("POST /api/mac/alerts/ack") == 2; }));
  auto acks = stub.Requests();
  std::vector<std::string> bodies;
  // The polls are recorded among the acknowledgements, so only the POST bodies are compared.
  for (const auto& r : acks)
    if (r.method == "POST") bodies.push_back(r.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"id":1})", R"({"id":0})"}));
  Until([&] { return watch->waiting.Get().empty(); });
}

// Neither a list holding an incomplete alert nor a 503 disturbs what the last good answer left:
// waiting stays at alert 1.
TEST_F(LeadAlertsTest, AnAnswerWithoutWhereIsIgnored) {
  Answer({Alert(1)});
  AdvanceUntil(2s, "GET /api/mac/alerts", 1);
  Until([&] { return watch->waiting.Get().size() == 1; });
  auto bad = Alert(2);
  bad.erase("where");
  Answer({Alert(1), bad});
  AdvanceUntil(2s, "GET /api/mac/alerts", 2);
  stub.On("GET /api/mac/alerts", 503, "{}");
  AdvanceUntil(2s, "GET /api/mac/alerts", 3);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(2s));
  EXPECT_EQ(Waiting(), std::vector<int64_t>{1});
  EXPECT_TRUE(notifier.Shown().empty());
}

// Three periods pass with no child, and each tick must end before a request is made.
TEST_F(LeadAlertsTest, NoPollWithoutTheAppsOwnChild) {
  On([&] { child = std::nullopt; });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(2s));
    clock.Advance(2s);
  }
  // An empty call gives the loop a turn after the last advance, before the polls are counted.
  On([] {});
  EXPECT_EQ(Polls(), 0u);
}

// The engine numbers its alerts from 1 again after a restart: a new child's
// alert 1 is news, though the old child's alert 1 was seen.
TEST_F(LeadAlertsTest, ANewEngineChildStartsANewMemory) {
  Answer({Alert(1)});
  AdvanceUntil(2s, "GET /api/mac/alerts", 1);
  Until([&] { return watch->waiting.Get().size() == 1; });
  On([&] { watch->Ack(watch->waiting.Get()[0]); });
  Until([&] { return watch->waiting.Get().empty(); });
  On([&] { child = 4343; });
  Answer({Alert(1, "Cue")});
  // The third poll: the first came from the timer, the second from the acknowledgement, and this
  // one is the first to ask for child 4343.
  AdvanceUntil(2s, "GET /api/mac/alerts", 3);
  Until([&] { return watch->waiting.Get().size() == 1; });
  EXPECT_EQ(notifier.Shown(), std::vector<std::string>{"alert-1 | Cue from Sam Stage left | Sam needs more guitar."});
  // Alert 1 is announced twice, so setting newest to the value it already holds still reaches
  // observers.
  EXPECT_EQ(On([&] { return newestSeen; }), (std::vector<int64_t>{1, 1}));
}

class PrivacyTest : public EngineStubTest {
 protected:
  // Made on the loop, where its state is read and where the tests also release it.
  std::shared_ptr<PrivacySetting> Make() {
    return On([&] { return PrivacySetting::Make(loop, workers, paths, [] { return std::string("k3y"); }); });
  }
  // Both values are read in one call on the loop, so no answer can come between them.
  std::pair<bool, bool> State(const std::shared_ptr<PrivacySetting>& p) {
    return On([&] { return std::pair{p->available.Get(), p->on.Get()}; });
  }
};

// Only a 200 with well-formed fields and enabled true makes the setting available. In the other
// rows on ends false as well, even where the body says true.
TEST_F(PrivacyTest, Answers) {
  struct Case {
    int status;
    std::string body;
    std::pair<bool, bool> want;  // available, on
  };
  const Case cases[] = {
      {200, R"({"enabled":true,"asked":false,"on":false})", {true, false}},
      {200, R"({"enabled":true,"asked":true,"on":true})", {true, true}},
      {200, R"({"enabled":false,"asked":false,"on":true})", {false, false}},
      {200, R"({"enabled":true})", {false, false}},
      {200, R"({"enabled":"yes","on":true})", {false, false}},
      {500, R"({"enabled":true,"on":true})", {false, false}},
  };
  for (const auto& c : cases) {
    stub.On("GET /api/mac/privacy", c.status, c.body);
    // The stub's count runs on across the cases, so each one expects a single request more than
    // before.
    size_t before = stub.Count("GET /api/mac/privacy");
    auto p = Make();  // asks at once
    ASSERT_TRUE(testkit::Eventually([&] { return stub.Count("GET /api/mac/privacy") == before + 1; }));
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(30s));
    EXPECT_EQ(State(p), c.want) << c.body;
    On([&] { p.reset(); });
  }
  EXPECT_EQ(stub.Requests().back().key, "k3y");
}

// A 404 takes available away but leaves on as it was, so the state goes from true, true to false,
// true.
TEST_F(PrivacyTest, PollsEvery30sAndKeepsTheLastChoiceWhenTheEngineIsGone) {
  stub.On("GET /api/mac/privacy", 200, R"({"enabled":true,"asked":true,"on":true})");
  auto p = Make();
  ASSERT_TRUE(testkit::Eventually([&] { return stub.Count("GET /api/mac/privacy") == 1; }));
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(30s));
  EXPECT_EQ(State(p), std::pair(true, true));
  stub.On("GET /api/mac/privacy", 404, "not here");
  AdvanceUntil(30s, "GET /api/mac/privacy", 2);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(30s));
  EXPECT_EQ(State(p), std::pair(false, true));
  On([&] { p.reset(); });
}

TEST_F(PrivacyTest, SetFollowsTheClickThenTheEngine) {
  stub.On("GET /api/mac/privacy", 200, R"({"enabled":true,"asked":false,"on":false})");
  auto p = Make();
  ASSERT_TRUE(testkit::Eventually([&] { return stub.Count("GET /api/mac/privacy") == 1; }));
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(30s));
  // The engine stores the choice: on at once and it stays.
  stub.On("POST /api/mac/privacy", 200, R"({"enabled":true,"asked":true,"on":true})");
  // Set and the read share one call on the loop, so on must change at once, before any answer can
  // be taken in.
  EXPECT_TRUE(On([&] {
    p->Set(true);
    return p->on.Get();
  }));
  ASSERT_TRUE(testkit::Eventually([&] { return stub.Count("POST /api/mac/privacy") == 1; }));
  EXPECT_EQ(stub.Requests().back().body, R"({"on":true})");
  Until([&] { return p->available.Get() && p->on.Get(); });
  // Refused: the toggle flips, then the engine's own answer puts it back.
  stub.On("GET /api/mac/privacy", 200, R"({"enabled":true,"asked":true,"on":true})");
  stub.On("POST /api/mac/privacy", 404, "install counts and error reports aren't available in this copy of Tovanel");
  EXPECT_FALSE(On([&] {
    p->Set(false);
    return p->on.Get();
  }));
  // The first GET came from Make and the second follows the refusal; the accepted POST caused
  // none.
  ASSERT_TRUE(testkit::Eventually([&] { return stub.Count("GET /api/mac/privacy") == 2; }));
  Until([&] { return p->on.Get(); });
  On([&] { p.reset(); });
}

// The two openers write different prefixes, which shows that each action used the right one.
TEST_F(PrivacyTest, TheMenusItems) {
  stub.On("GET /api/mac/privacy", 200, R"({"enabled":true,"asked":false,"on":false})");
  auto p = Make();
  std::vector<std::string> opened;
  auto items = [&] {
    return On([&] {
      return PrivacyMenu(
          *p, [&](const std::string& page) { opened.push_back("page " + page); },
          [&](const std::string& url) { opened.push_back("url " + url); });
    });
  };
  // Before the engine answers: only the policy.
  auto before = items();
  // Only the titles are checked here: the setting asks as soon as it is made, so the answer may or
  // may not be in yet.
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[0].title, "Help us improve the app by reporting errors and anonymous usage statistics");
  EXPECT_EQ(before[1].title, "See what's sent\u2026");
  EXPECT_EQ(before[2].title, "Privacy policy\u2026");
  Until([&] { return p->available.Get(); });
  auto after = items();
  EXPECT_TRUE(after[0].enabled);
  EXPECT_FALSE(after[0].checked);
  EXPECT_TRUE(after[1].enabled);
  EXPECT_TRUE(after[2].enabled);
  On([&] {
    after[1].action();
    after[2].action();
  });
  EXPECT_EQ(opened, (std::vector<std::string>{"page #settings/privacy", "url https://tovanel.app/privacy#app"}));
  On([&] { p.reset(); });
}

}  // namespace
}  // namespace tovanel::appshell
