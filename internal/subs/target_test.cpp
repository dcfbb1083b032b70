#include "internal/subs/target.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "internal/base/net.h"
#include "internal/policy/glob.h"
#include "internal/subs/collect_test.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/messages.h"

namespace tovanel::subs {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using testkit::Msg;

// ---- Webhook bodies ----

TEST(WebhookBody, ValueAndDisplayFromTheArguments) {
  base::Time t = base::Time::FromUnix(1767225600, 500'000'000);  // 2026-01-01T00:00:00.5Z
  struct Case {
    osc::Message m;
    std::string valueAndDisplay;  // the body between "address" and "time"
  };
  for (const Case& c : {
           Case{Msg("/ch/1/fdr", "sff", {std::string("-6.0"), 0.5f, -6.0f}), R"("value":-6,"display":"-6.0")"},
           Case{Msg("/ch/1/fdr", "sff", {std::string("Vox"), 0.75f, -3.0f}), R"("value":-3,"display":"Vox")"},
           Case{Msg("/ch/1/fdr", "f", {0.75f}), R"("value":0.75)"},
           Case{Msg("/ch/1/fdr", "f", {0.1f}), R"("value":0.1)"},
           Case{Msg("/x", "ii", {int32_t{1}, int32_t{2}}), R"("value":1)"},
           Case{Msg("/x", "", {}), R"("value":null)"},
           Case{Msg("/x", "s", {std::string("a<b")}), R"("value":"a\u003cb")"},
           Case{Msg("/x", "sd", {std::string(""), 2.5}), R"("value":2.5)"},  // empty display left out
           Case{Msg("/x", "h", {int64_t{-9000000000}}), R"("value":-9000000000)"},
           Case{Msg("/x", "t", {osc::Timetag{18446744073709551615u}}), R"("value":18446744073709551615)"},
           Case{Msg("/x", "b", {osc::Blob{'a', 'b', 'c', 'd', 'e'}}), R"("value":"YWJjZGU=")"},
           Case{Msg("/x", "T", {true}), R"("value":true)"},
           Case{Msg("/x", "N", {nullptr}), R"("value":null)"},
           Case{Msg("/x", "I", {osc::Impulse{}}), R"("value":{})"},
       }) {
    auto body = WebhookBody(MakeWebhookEvent("desk", c.m, t));
    ASSERT_TRUE(body) << body.error().Message();
    EXPECT_EQ(*body, R"({"subscription":"desk","path":")" + c.m.Address + R"(","address":")" + c.m.Address +
                         R"(",)" + c.valueAndDisplay + R"(,"time":"2026-01-01T00:00:00.5Z"})")
        << c.m.String();
  }
}

TEST(WebhookBody, DollarPathAndAddress) {
  auto ev = MakeWebhookEvent("s", Msg("/ch/1/$solo", "i", {int32_t{1}}), base::Time::FromUnix(1767225600));
  EXPECT_EQ(*WebhookBody(ev),
            R"({"subscription":"s","path":"/ch/1/solo","address":"/ch/1/$solo","value":1,"time":"2026-01-01T00:00:00Z"})");
}

TEST(WebhookBody, NotANumberIsAnError) {
  for (float f : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    auto body = WebhookBody(MakeWebhookEvent("s", Msg("/x", "f", {f}), base::Time()));
    ASSERT_FALSE(body);
    EXPECT_THAT(body.error().Message(), HasSubstr("json: unsupported value"));
  }
}

TEST(RedactURL, DropsUserInfoAndQuery) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : {
           Case{"https://user:secret@hooks.example/in?token=abc", "https://hooks.example/in"},
           Case{"http://127.0.0.1:8080/hook", "http://127.0.0.1:8080/hook"},
           Case{"https://hooks.example/a/b?x=1&y=2", "https://hooks.example/a/b"},
           Case{"https://token@hooks.example/", "https://hooks.example/"},
           Case{"not a url", "(invalid URL)"},
       }) {
    EXPECT_EQ(RedactURL(c.in), c.want) << c.in;
  }
}

// ---- Start ----

TEST(TargetStart, Errors) {
  struct Case {
    std::string osc, webhook, prefix;
  };
  for (const Case& c : {
           Case{"", "", "subscription t: nothing to deliver to"},
           Case{"no-such-host.invalid:9000", "", "subscription t: osc \"no-such-host.invalid:9000\": "},
           Case{"127.0.0.1", "", "subscription t: osc \"127.0.0.1\": "},
       }) {
    Target t;
    t.Name = "t";
    t.OSC = c.osc;
    t.Webhook = c.webhook;
    auto err = t.Start(std::stop_token());
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), ::testing::StartsWith(c.prefix));
  }
}

// ---- OSC delivery ----

class OSCTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
    target.Name = "desk";
    target.OSC = rx.Addr();
    target.Log = log;
    target.clock = &clock;
  }
  void Start() {
    ASSERT_FALSE(target.Start(stop.get_token()));
    deliver = target.Subscriber().Deliver;
  }
  // Delivers m and waits until the receiver holds n messages.
  void Deliver(const osc::Message& m) { deliver(m); }

  base::FakeClock clock;
  base::LogBuffer logs;
  std::shared_ptr<base::Logger> log;
  testing::OSCReceiver rx;
  std::stop_source stop;
  Target target;
  DeliverFunc deliver;
};

TEST_F(OSCTargetTest, FullFormWithTheNormalizedAddress) {
  Start();
  Deliver(Msg("/ch/1/$solo", "sfi", {std::string("ON"), 1.0f, int32_t{1}}));
  Deliver(Msg("/ch/1/fdr", "f", {0.5f}));
  ASSERT_TRUE(rx.got.WaitFor(2));
  EXPECT_THAT(rx.got.Got(), ElementsAre(Msg("/ch/1/solo", "sfi", {std::string("ON"), 1.0f, int32_t{1}}),
                                        Msg("/ch/1/fdr", "f", {0.5f})));
  EXPECT_EQ(target.Stats().Sent, 2);
}

TEST_F(OSCTargetTest, CompactForm) {
  target.Format = Format::kCompact;
  Start();
  Deliver(Msg("/ch/1/fdr", "sff", {std::string("-6.0"), 0.5f, -6.0f}));
  Deliver(Msg("/ch/1/mute", "i", {int32_t{1}}));
  ASSERT_TRUE(rx.got.WaitFor(2));
  EXPECT_THAT(rx.got.Got(), ElementsAre(Msg("/ch/1/fdr", "f", {-6.0f}), Msg("/ch/1/mute", "i", {int32_t{1}})));
  EXPECT_EQ(target.Stats().Format, "compact");
}

TEST_F(OSCTargetTest, OSCWinsOverWebhook) {
  target.Webhook = "http://127.0.0.1:1/never";
  Start();
  Deliver(Msg("/x", "i", {int32_t{1}}));
  ASSERT_TRUE(rx.got.WaitFor(1));
  EXPECT_EQ(target.Stats().Deliver, "osc " + rx.Addr());
}

TEST_F(OSCTargetTest, ThrottleSendsFirstAndLatestPerPath) {
  target.Throttle = 100ms;
  Start();
  auto fdr = [](float v) { return Msg("/ch/1/fdr", "f", {v}); };
  Deliver(fdr(1));  // E1 at 0 ms: at once
  ASSERT_TRUE(rx.got.WaitFor(1));
  clock.Advance(30ms);
  Deliver(fdr(2));                             // E2 at 30 ms: held
  Deliver(Msg("/ch/2/fdr", "f", {9.0f}));     // another path: at once
  ASSERT_TRUE(rx.got.WaitFor(2));
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(70ms));
  clock.Advance(30ms);
  Deliver(fdr(3));  // E3 at 60 ms replaces E2
  clock.Advance(39ms);
  EXPECT_EQ(rx.got.Size(), 2u);
  clock.Advance(1ms);  // 100 ms: E3 goes out
  ASSERT_TRUE(rx.got.WaitFor(3));
  clock.Advance(50ms);
  Deliver(fdr(4));  // E4 at 150 ms: held until 200 ms
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(50ms));
  clock.Advance(49ms);
  EXPECT_EQ(rx.got.Size(), 3u);
  clock.Advance(1ms);
  ASSERT_TRUE(rx.got.WaitFor(4));
  EXPECT_THAT(rx.got.Got(), ElementsAre(fdr(1), Msg("/ch/2/fdr", "f", {9.0f}), fdr(3), fdr(4)));
  EXPECT_EQ(target.Stats().Throttle, 100);
}

TEST_F(OSCTargetTest, NoThrottleSendsEveryEventInOrder) {
  Start();
  for (int i = 0; i < 20; ++i) Deliver(Msg("/ch/1/fdr", "i", {int32_t{i}}));
  ASSERT_TRUE(rx.got.WaitFor(20));
  auto got = rx.got.Got();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i].Args[0], osc::Value(int32_t{i}));
  EXPECT_EQ(target.Stats().Throttle, 0);
}

TEST_F(OSCTargetTest, FailuresAreCountedAndLoggedOneInAHundred) {
  Start();
  stop.request_stop();  // the run ended: the socket is closed
  for (int i = 0; i < 101; ++i) Deliver(Msg("/x", "i", {int32_t{1}}));
  Deliver(Msg("/x", "f", {0.5f}));
  auto st = target.Stats();
  EXPECT_EQ(st.Failed, 102);
  EXPECT_EQ(st.Sent, 0);
  EXPECT_THAT(st.LastError, HasSubstr("closed"));
  auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_THAT(l, HasSubstr("level=WARN msg=\"subscription: delivery failed\" subscription=desk error="));
  }
}

TEST_F(OSCTargetTest, PatternsFromGlobs) {
  auto g = policy::ParseGlob("/ch/1..8/**");
  ASSERT_TRUE(g);
  target.Paths = {[g = *g](std::string_view p) { return g.Match(p); }};
  target.Patterns = {"/ch/1..8/**"};
  Start();
  Hub hub;
  auto shared = std::shared_ptr<Target>(&target, [](Target*) {});
  hub.AddTarget(shared);
  auto st = hub.Stats();
  ASSERT_EQ(st.Targets.size(), 1u);
  EXPECT_THAT(st.Targets[0].Paths, ElementsAre("/ch/1..8/**"));
  EXPECT_EQ(st.Subscribers, 0);
  auto sub = target.Subscriber();
  EXPECT_EQ(sub.Key, "config: desk");
  EXPECT_TRUE(sub.Permanent);
  EXPECT_EQ(sub.Format, Format::kFull);
  ASSERT_EQ(sub.Paths.size(), 1u);
  EXPECT_TRUE(sub.Paths[0]("/ch/8/solo"));
  EXPECT_FALSE(sub.Paths[0]("/ch/9/solo"));
}

// ---- Webhook delivery ----

class WebhookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, waiter.Output());
    target = std::make_unique<Target>();
    target->Name = "hook";
    target->Log = log;
  }
  void Start(std::string url) {
    target->Webhook = std::move(url);
    ASSERT_FALSE(target->Start(stop.get_token()));
    deliver = target->Subscriber().Deliver;
  }
  // Delivers an event and waits until the receiver has it: the worker has
  // then recorded the result of every event before it.
  void DeliverAndWait(const osc::Message& m) {
    deliver(m);
    ASSERT_TRUE(rx.WaitRequests(++posted));
  }

  testing::LogWaiter waiter;
  std::shared_ptr<base::Logger> log;
  testing::HTTPReceiver rx;
  std::stop_source stop;
  std::unique_ptr<Target> target;
  DeliverFunc deliver;
  size_t posted = 0;
};

TEST_F(WebhookTest, PostsOneJSONBodyPerEvent) {
  Start(rx.URL("/hook?token=abc"));
  DeliverAndWait(Msg("/ch/1/$solo", "sfi", {std::string("ON"), 1.0f, int32_t{1}}));
  DeliverAndWait(Msg("/ch/1/fdr", "f", {0.5f}));
  auto r = rx.Requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/hook?token=abc");
  EXPECT_EQ(r.headers["content-type"], "application/json");
  EXPECT_EQ(r.headers["user-agent"], "tovanel");
  auto j = base::ParseJSON(r.body);
  ASSERT_TRUE(j) << r.body;
  EXPECT_EQ((*j)["subscription"], "hook");
  EXPECT_EQ((*j)["path"], "/ch/1/solo");
  EXPECT_EQ((*j)["address"], "/ch/1/$solo");
  EXPECT_EQ((*j)["value"], 1);
  EXPECT_EQ((*j)["display"], "ON");
  EXPECT_THAT(r.body, ::testing::EndsWith("\"}"));
  auto st = target->Stats();
  EXPECT_GE(st.Sent, 1);
  EXPECT_EQ(st.Failed, 0);
  EXPECT_EQ(st.Deliver, "webhook " + rx.URL("/hook"));  // no query
}

TEST_F(WebhookTest, StatusDecidesAndLastErrorStays) {
  Start(rx.URL());
  for (int status : {500, 204, 302, 200, 204}) {
    rx.SetStatus(status);
    DeliverAndWait(Msg("/a", "i", {int32_t{status}}));
  }
  auto st = target->Stats();
  EXPECT_GE(st.Sent, 2);
  EXPECT_EQ(st.Failed, 2);
  EXPECT_EQ(st.LastError, "HTTP 302");
  base::Json j = st;
  EXPECT_EQ(j["last_error"], "HTTP 302");
}

TEST_F(WebhookTest, TokensStayOutOfStatisticsAndLogs) {
  // Nothing listens on this port: every post fails.
  testkit::ClosedPort closed;
  std::string port = std::to_string(closed.Port());
  Start("http://user:hunter2@127.0.0.1:" + port + "/in?token=SECRET");
  deliver(Msg("/a", "i", {int32_t{1}}));
  ASSERT_TRUE(waiter.WaitFor("delivery failed"));
  auto st = target->Stats();
  EXPECT_EQ(st.Failed, 1);
  EXPECT_EQ(st.Deliver, "webhook http://127.0.0.1:" + port + "/in");
  base::Json j = st;
  std::string all = j.dump() + waiter.Text();
  EXPECT_THAT(all, HasSubstr("delivery failed"));
  EXPECT_THAT(all, Not(HasSubstr("SECRET")));
  EXPECT_THAT(all, Not(HasSubstr("hunter2")));
}

TEST_F(WebhookTest, FullQueueDropsAndLogsOneInAHundred) {
  rx.SetStatus(0);  // takes the first post and never answers
  Start(rx.URL());
  deliver(Msg("/a", "i", {int32_t{0}}));
  ASSERT_TRUE(rx.WaitRequests(1));
  for (int i = 0; i < 1000 + 101; ++i) deliver(Msg("/a", "i", {int32_t{i}}));
  auto st = target->Stats();
  EXPECT_EQ(st.Dropped, 101);
  std::string text = waiter.Text();
  EXPECT_THAT(text, HasSubstr("msg=\"subscription: webhook is too slow; dropping events\" subscription=hook dropped=1\n"));
  EXPECT_THAT(text, HasSubstr("dropped=101\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  // The run ends: the request in flight is cancelled and counts as failed.
  stop.request_stop();
  target.reset();
}

TEST_F(WebhookTest, AStopEndsThePostInFlightAtOnce) {
  rx.SetStatus(0);  // takes the post and never answers
  Start(rx.URL());
  deliver(Msg("/a", "i", {int32_t{1}}));
  ASSERT_TRUE(rx.WaitRequests(1));
  auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_TRUE(waiter.WaitFor("context canceled"));
  target.reset();  // joins the worker
  // Woken by the stop, long before the post's own timeout would end it.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kWebhookTimeout / 2);
  EXPECT_THAT(waiter.Text(), HasSubstr("msg=\"subscription: delivery failed\" subscription=hook"));
}

}  // namespace
}  // namespace tovanel::subs
