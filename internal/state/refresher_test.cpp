#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/state/readagain.h"
#include "internal/state/reader.h"
#include "internal/state/refresher.h"
#include "internal/testkit/fake_console.h"

namespace tovanel::state {
namespace {

using namespace std::chrono_literals;
using std::string;
using Kind = testkit::FakeConsole::Kind;

class RefresherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = testkit::FakeConsole::Start();
    ASSERT_TRUE(f) << f.error().Message();
    fake = std::move(*f);
    cache->clock = &clock;
    reader->Upstream = fake->Addr();
    reader->MinInterval = 1us;
    reader->Timeout = 5s;  // generous: answers are expected, however busy the machine
    r.Cache = cache;
    r.Reader = reader;
    r.Log = base::NewLogger("debug", "text", logs.Output(), &clock);
    r.clock = &clock;
  }
  void TearDown() override { Stop(); }

  // A console of two leaves; /b fails when failB.
  void Script(bool failB) {
    fake->SetNode("/", {"a", "b"});
    fake->SetValue("/a", 1.0f);
    if (failB) {
      fake->SetError(Kind::kRead, "/b", "NODE NOT FOUND");
    } else {
      fake->SetValue("/b", 2.0f);
    }
  }

  void Start() {
    thread = std::jthread([this](std::stop_token st) { served = r.Serve(st); });
  }
  void Stop() {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
  }
  // Waits until Serve is waiting after its n-th read, which sent `requests`
  // requests in all.
  void AwaitIdle(size_t requests) {
    ASSERT_TRUE(fake->WaitReceived(requests)) << fake->Count() << " requests\n" << logs.Text();
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
  }
  int Lines(const string& msg) const {
    int n = 0;
    for (const auto& l : logs.Lines()) n += l.find("msg=\"" + msg + "\"") != string::npos;
    return n;
  }

  base::FakeClock clock;
  std::unique_ptr<testkit::FakeConsole> fake;
  std::shared_ptr<Cache> cache = std::make_shared<Cache>();
  std::shared_ptr<Reader> reader = std::make_shared<Reader>();
  base::LogBuffer logs;
  Refresher r;
  base::Error served = base::NewError("not returned");
  std::jthread thread;
};

TEST_F(RefresherTest, ReadsOnceWithoutEveryUntilAsked) {
  Script(false);
  cache->ExpectFullRead();
  Start();
  AwaitIdle(3);
  auto st = cache->Stats();
  EXPECT_FALSE(st.Reading);
  EXPECT_TRUE(st.NextRead.IsZero());
  EXPECT_EQ(st.LastRead, clock.Now());
  EXPECT_EQ(st.ReadRequests, 3);
  EXPECT_EQ(st.ReadErrors, 0);
  EXPECT_EQ(st.LastError, "");
  EXPECT_EQ(st.Values, 2);
  EXPECT_EQ(cache->Get("/a")->Source, "dump");
  EXPECT_TRUE(cache->Readiness().Complete);
  EXPECT_EQ(Lines("state: reading the console"), 1);
  EXPECT_EQ(Lines("state: read complete"), 1);
  EXPECT_EQ(Lines("state: some paths couldn't be read"), 0);

  clock.Advance(24h);
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_EQ(fake->Count(), 3u);

  EXPECT_TRUE(r.Refresh());
  AwaitIdle(6);
  EXPECT_EQ(Lines("state: read complete"), 2);
  EXPECT_TRUE(cache->Stats().NextRead.IsZero());
  Stop();
  EXPECT_FALSE(served);
}

// A console back from an outage may hold other values: the cache stops
// vouching for what it holds and the whole console is read again at once,
// not at the next timed read; health is told so until a read brings all of
// it, a read with a path failing leaving it told.
TEST_F(RefresherTest, AConsoleBackAfterAnOutageIsReadAgainAtOnce) {
  std::mutex told_mu;
  std::vector<string> told;
  auto Told = [&] {
    std::lock_guard lock(told_mu);
    return told;
  };
  r.Told = [&](std::string_view text) {
    std::lock_guard lock(told_mu);
    told.emplace_back(text);
  };
  Script(false);
  r.Every = 10min;
  cache->ExpectFullRead();
  Start();
  AwaitIdle(3);
  cache->Learn(*osc::New("/a", "1.0", 1.0f, 0));  // a reply a relay carried: confirmed
  ASSERT_FALSE(cache->Get("/a")->Confirmed.IsZero());
  ASSERT_TRUE(cache->Answer("/a", 1h));

  fake->SetValue("/a", -144.0f);  // restarted with another value
  r.AfterOutage();
  EXPECT_TRUE(cache->Get("/a")->Confirmed.IsZero());
  EXPECT_FALSE(cache->Answer("/a", 1h));
  AwaitIdle(6);  // no clock step: the read did not wait for its time
  EXPECT_TRUE(cache->Readiness().Complete);
  EXPECT_EQ(std::get<double>(cache->Get("/a")->Value), -144.0);
  EXPECT_EQ(Lines("state: console back, reading it again"), 1);
  EXPECT_EQ(Told(), (std::vector<string>{string(kReadingAgain), ""}));

  Script(true);
  r.AfterOutage();
  AwaitIdle(9);
  EXPECT_EQ(Told().size(), 3u) << "still said after a read with a path failing";
  Script(false);
  clock.Advance(30s);
  AwaitIdle(12);
  EXPECT_EQ(Told(), (std::vector<string>{string(kReadingAgain), "", string(kReadingAgain), ""}));
}

// A first read the console answered nothing of (off when the engine
// started) still stamps the time of the last read, yet the read once the
// console is on is the first one, said as such rather than as a console
// come back; once a read brought the console, a read after its return is a
// read again.
TEST_F(RefresherTest, OnlyAReadAfterOneThatBroughtTheConsoleIsAReadAgain) {
  fake->SetError(Kind::kRead, "/", "NODE NOT FOUND");
  r.Every = 10min;
  r.Retry = 10min;
  reader->Timeout = 60s;
  cache->ExpectFullRead();
  Start();
  AwaitIdle(1);
  ASSERT_FALSE(cache->Stats().LastRead.IsZero()) << "the read ended";
  ASSERT_FALSE(cache->Readiness().Complete);
  EXPECT_FALSE(ReadAfterAWhole(*cache)) << "after the read that got nothing";

  // Each read below is held at /b, so the words are asked while it runs.
  struct Step {
    const char* name;
    std::function<void()> start;
    bool again;
  };
  const Step steps[] = {
      {"the console on, its first read", [&] { clock.Advance(10min); }, false},
      {"the console back after that read", [&] { r.AfterOutage(); }, true},
  };
  Script(false);
  size_t requests = 1;
  for (const Step& s : steps) {
    fake->Silence(Kind::kRead, "/b", 1);
    s.start();
    requests += 3;
    ASSERT_TRUE(fake->WaitReceived(requests)) << s.name;
    ASSERT_FALSE(cache->Readiness().Complete) << s.name;
    EXPECT_EQ(ReadAfterAWhole(*cache), s.again) << s.name;
    ASSERT_FALSE(fake->Send(fake->LastPeer(), *osc::New("/b", 2.0f)));
    AwaitIdle(requests);
    EXPECT_TRUE(cache->Readiness().Complete) << s.name;
  }
}

// One read a return: the same return told again while its read runs (the
// monitor's probe and the meter link each see it) reads nothing more, where
// a console seen gone since that read began, which may have restarted
// under it, is read once more after it.
TEST_F(RefresherTest, AReturnIsReadOnceUnlessTheConsoleWentAgainDuringItsRead) {
  struct Case {
    string name;
    bool gone;  // seen gone while the return's read waits for /b
    size_t reads;
  };
  const std::vector<Case> cases = {
      {"the same return told twice", false, 1},
      {"gone and back again during its read", true, 2},
  };
  Script(false);
  r.Every = 10min;
  reader->Timeout = 60s;  // /b waits for the test's own answer
  cache->ExpectFullRead();
  Start();
  AwaitIdle(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->ClearReceived();
    fake->Silence(Kind::kRead, "/b", 1);
    r.AfterOutage();
    ASSERT_TRUE(fake->WaitReceived(3));  // the root, /a, and /b still unanswered
    ASSERT_TRUE(cache->Stats().Reading);
    if (c.gone) r.ConsoleAway();
    r.AfterOutage();
    ASSERT_FALSE(fake->Send(fake->LastPeer(), *osc::New("/b", 2.0f)));
    AwaitIdle(3 * c.reads);
    EXPECT_EQ(fake->Count(), 3 * c.reads) << logs.Text();
    EXPECT_TRUE(cache->Readiness().Complete);
  }
}

TEST_F(RefresherTest, RetryAfterAFailedPath) {
  Script(true);
  r.Every = 10min;
  Start();
  AwaitIdle(3);
  auto st = cache->Stats();
  EXPECT_EQ(st.NextRead, clock.Now().Add(30s));
  EXPECT_EQ(st.ReadErrors, 1);
  EXPECT_EQ(st.LastError, "/b: console error \"NODE NOT FOUND\"");
  EXPECT_EQ(Lines("state: some paths couldn't be read"), 1);
  EXPECT_NE(logs.Text().find("count=1 first="), string::npos) << logs.Text();
  clock.Advance(29s);
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_EQ(fake->Count(), 3u);
  Script(false);
  clock.Advance(1s);
  AwaitIdle(6);
  // A read without failures: the next is Every away.
  EXPECT_EQ(cache->Stats().NextRead, clock.Now().Add(10min));
  EXPECT_EQ(cache->Stats().LastError, "");
}

TEST_F(RefresherTest, EveryShorterThanRetry) {
  Script(true);
  r.Every = 10s;
  r.Retry = 30s;
  Start();
  AwaitIdle(3);
  EXPECT_EQ(cache->Stats().NextRead, clock.Now().Add(10s));
  clock.Advance(10s);
  AwaitIdle(6);
}

TEST_F(RefresherTest, RetryWithoutEvery) {
  // Nothing below the root can be read: a read without values.
  fake->SetError(Kind::kRead, "/a", "X");
  fake->SetError(Kind::kRead, "/b", "Y");
  fake->SetError(Kind::kRead, "/c", "Z");
  fake->SetNode("/", {"a", "b", "c"});
  cache->ExpectFullRead();
  Start();
  AwaitIdle(4);
  EXPECT_EQ(cache->Stats().LastError, "/a: console error \"X\" (and 2 more)");
  EXPECT_EQ(cache->Stats().ReadErrors, 3);
  EXPECT_EQ(cache->Stats().NextRead, clock.Now().Add(30s));
  EXPECT_FALSE(cache->Readiness().Complete);
  clock.Advance(30s);
  AwaitIdle(8);
}

TEST_F(RefresherTest, RefreshesWaitingForOneRead) {
  Script(false);
  EXPECT_TRUE(r.Refresh());
  EXPECT_FALSE(r.Refresh());  // the first signal still waits
  Start();
  AwaitIdle(6);  // the first read, then one more for both signals
  clock.Advance(1h);
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_EQ(fake->Count(), 6u);
}

TEST_F(RefresherTest, RefreshDuringAReadAndStopping) {
  reader->Timeout = 60s;  // the root never answers
  Start();
  ASSERT_TRUE(fake->WaitReceived(1));
  EXPECT_TRUE(cache->Stats().Reading);
  EXPECT_FALSE(r.Refresh());
  Stop();
  EXPECT_FALSE(served);
  auto st = cache->Stats();
  EXPECT_FALSE(st.Reading);
  EXPECT_EQ(st.LastError, "stopped");
  EXPECT_EQ(Lines("state: reading the console"), 1);
  EXPECT_EQ(Lines("state: read complete"), 0);
  EXPECT_EQ(Lines("state: some paths couldn't be read"), 0);
}

// A read that got nothing of the console is not said to be complete: the
// log says it ended with nothing read and why, the statistics that it read
// no value.
TEST_F(RefresherTest, NothingRead) {
  struct Case {
    string name;
    string upstream;  // "" for the fake console, which answers nothing
    string why;
    int errors;
  };
  const std::vector<Case> cases = {
      {"no address to send to", "no port here", "address no port here: missing port in address", 0},
      {"a console that answers nothing", "", "/: no reply", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.Clear();
    reader->Timeout = 50ms;
    reader->Upstream = c.upstream.empty() ? fake->Addr() : c.upstream;
    Start();
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
    Stop();
    auto st = cache->Stats();
    EXPECT_EQ(st.ReadErrors, c.errors);
    EXPECT_EQ(st.ReadValues, 0);
    EXPECT_EQ(st.Values, 0);
    EXPECT_EQ(Lines("state: read complete"), 0) << logs.Text();
    EXPECT_EQ(Lines("state: read ended with nothing read"), 1) << logs.Text();
    EXPECT_NE(logs.Text().find("why=" + base::Quote(c.why)), string::npos) << logs.Text();
  }
}

TEST_F(RefresherTest, ProgressReachesTheCache) {
  // Nine leaves answer, the tenth never does: while it is read the cache
  // counts 9 values and 11 requests, 11 of the 571 a first read is assumed
  // to take.
  std::vector<string> names;
  for (int i = 0; i < 10; ++i) {
    names.push_back("n" + std::to_string(i));
    if (i < 9) fake->SetValue("/" + names.back(), 1.0f);
  }
  fake->SetNode("/", names);
  reader->Timeout = 60s;
  cache->ExpectFullRead();
  Start();
  ASSERT_TRUE(fake->WaitReceived(11));
  // The requests go out on several sockets at once: the last answers may
  // still be on their way to the cache when the tenth leaf is asked.
  for (int i = 0; i < 1000 && cache->Stats().Values < 9; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(cache->Readiness(), (Readiness{false, 1}));
  EXPECT_EQ(cache->Stats().Values, 9);
  Stop();
}

}  // namespace
}  // namespace tovanel::state
