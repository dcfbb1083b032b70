/*
 * Runs the hub over real UDP sockets, mostly against a fake console, while a fake clock drives
 * renewals, sweeps, lapses and echo windows. The fixture starts Serve on another thread, sends
 * datagrams to the port the hub subscribed from, and reads the results from collectors, the log
 * and Stats. Two steps replace sleeping: a marker event sent last shows that the events before it
 * have been handed out, and waiting for the ticker to sleep again shows that a clock step has been
 * acted on. Callbacks and the marker subscriber are therefore set up before the hub starts. Cases
 * without a reachable console build their own hub and wait on log lines instead.
 */
#include "internal/subs/hub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/subs/collect_test.h"
#include "internal/subs/target.h"
#include "internal/testkit/fake_console.h"
#include "internal/testkit/messages.h"
#include "internal/testkit/serving.h"
#include "internal/testkit/waiters.h"

namespace tovanel::subs {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Collector;

using testkit::Msg;

// Three arguments for one value, so full and compact delivery can be told apart: compact keeps
// just the last one, -6.0.
osc::Message Fdr(std::string addr = "/ch/1/fdr") {
  return Msg(std::move(addr), "sff", {std::string("-6.0"), 0.5f, -6.0f});
}

size_t CountSubscribeRequests(const testkit::FakeConsole& c) {
  size_t n = 0;
  for (const auto& m : c.Messages()) n += m.Address == "/*s" ? 1 : 0;
  return n;
}

// The reader thread calls into marker, which is declared after serving and so destroyed before it;
// TearDown has to stop serving while marker still exists. Collectors local to a test are gone even
// before TearDown, so a test must have its events handled before its body ends, which Events sees
// to.
class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = testkit::FakeConsole::Start();
    ASSERT_TRUE(c) << c.error().Message();
    console = std::move(*c);
    log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
    hub.Upstream = console->Addr();
    hub.Log = log;
    hub.clock = &clock;
  }
  void TearDown() override { serving.Stop(); }

  // The order matters. The console has to have received the first request before LastPeer can name
  // the hub's socket, and the ticker has to be asleep before a test moves the clock. A failed
  // ASSERT in this or another helper leaves the helper, not the test that called it.
  void Start() {
    serving.Start(hub);
    ASSERT_TRUE(hub.Ready().WaitFor(10s));
    ASSERT_TRUE(console->WaitReceived(1));
    ASSERT_TRUE(clock.BlockUntilWaiters(1));  // the ticker sleeps
  }

  // Sends events from the console to the hub and waits until the marker
  // subscriber has seen them, so everything before is handled.
  void Events(std::vector<osc::Message> ms) {
    for (auto& m : ms) ASSERT_FALSE(console->Send(console->LastPeer(), m));
    // The count runs over the whole test: a second call sends marker 2 and waits until the
    // collector holds two in total. Without AddMarker beforehand the wait can't succeed.
    ASSERT_FALSE(console->Send(console->LastPeer(), Msg("/marker", "i", {static_cast<int32_t>(++markers)})));
    ASSERT_TRUE(marker.WaitFor(markers));
  }

  // Moves the clock and waits until the ticker has done its work.
  void Advance(base::Duration d) {
    clock.Advance(d);
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
  }

  // The path filter keeps the marker's count equal to the markers sent, and Permanent keeps it
  // subscribed when a test steps past the ten-second lifetime.
  void AddMarker() {
    // Last in key order, so it is handed each event after every other subscriber.
    hub.Subscribe({.Key = "~marker",
                   .Deliver = marker.Func(),
                   .Paths = {[](std::string_view p) { return p == "/marker"; }},
                   .Permanent = true});
  }

  // Declared first so that it outlives the logger and the hub, which both hold a pointer to it.
  base::FakeClock clock;
  base::LogBuffer logs;
  std::shared_ptr<base::Logger> log;
  std::unique_ptr<testkit::FakeConsole> console;
  Hub hub;
  testkit::Serving serving;
  Collector marker;
  size_t markers = 0;
};

TEST_F(HubTest, SubscribesAtStartAndEveryRenew) {
  EXPECT_FALSE(hub.Healthy());
  Start();
  auto got = console->ReceivedAll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].msg, Msg("/*s", "", {}));
  EXPECT_TRUE(hub.Healthy());
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"subscription: holding the console's change subscription\" console=" +
                                     console->Addr()));
  EXPECT_THAT(logs.Text(), HasSubstr("renew=5s"));

  // 4.9 s is short of the default five-second renewal; the next 100 ms reach it exactly.
  Advance(4900ms);
  EXPECT_EQ(console->Count(), 1u);
  Advance(100ms);
  ASSERT_TRUE(console->WaitReceived(2));
  auto all = console->ReceivedAll();
  EXPECT_EQ(all[1].msg.Address, "/*s");
  EXPECT_EQ(all[1].from, all[0].from);  // one local port
  // The request made at start counts as a renewal too.
  EXPECT_EQ(hub.Stats().Renewals, 2);
}

// Names under .invalid are reserved and don't resolve, so the hub stays in its redial wait.
TEST(HubConsoleAway, AConsoleWhoseNameDoesntResolveIsWaitedFor) {
  base::FakeClock clock;
  testkit::LogWaiter logs;
  Hub hub;
  hub.Upstream = "no-such-host.invalid:2223";
  hub.Log = logs.Logger(&clock);
  hub.clock = &clock;
  base::Error serveErr;
  std::jthread serve([&](std::stop_token st) { serveErr = hub.Serve(st); });
  ASSERT_TRUE(
      logs.WaitFor("level=WARN msg=\"subscription: no socket to the console yet\" error=\"lookup no-such-host"));
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(1s));  // the next try is a second away
  EXPECT_FALSE(hub.Ready().Notified());
  EXPECT_FALSE(hub.Healthy());
  serve.request_stop();
  // serveErr is written by the serving thread, so it may be read only after the join.
  serve.join();
  EXPECT_FALSE(serveErr) << serveErr.Message();
}

// Serve runs on the test's own thread with a token that can't be stopped, so retrying instead of
// failing would hang here.
TEST_F(HubTest, AnAddressWithoutItsPortEndsServeAtOnce) {
  hub.Upstream = "127.0.0.1";
  // Nothing to wait for: the configuration is wrong.
  EXPECT_EQ(hub.Serve(std::stop_token()).Message(), "subscription: address 127.0.0.1: missing port in address");
}

TEST(HubConsoleOff, ReadFailuresAreToldFirstAndThenEveryHundredth) {
  uint16_t off;
  {
    // Binds a free port to learn its number and releases it at the end of the block, so requests
    // sent there are refused.
    auto s = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(s);
    off = s->LocalEndpoint().Port();
  }
  base::FakeClock clock;
  testkit::LogWaiter logs;
  Hub hub;
  hub.Upstream = "127.0.0.1:" + std::to_string(off);
  hub.Log = logs.Logger(&clock);
  hub.clock = &clock;
  std::jthread serve([&](std::stop_token st) { EXPECT_FALSE(hub.Serve(st)); });
  ASSERT_TRUE(hub.Ready().WaitFor(10s));
  ASSERT_TRUE(logs.WaitFor("msg=\"subscription: read failed\" error=\"udp recv"));
  // Every renewal is refused, though a refusal may reach the next renewal
  // rather than the reader: go on until the reader has had 101.
  for (int i = 0; i < 5000 && logs.Count("failed=101") == 0; ++i) {
    // Each round waits until the ticker is armed, then steps one full renewal, which sends one
    // more request.
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(5s));  // the next renewal is armed
    clock.Advance(5s);
  }
  ASSERT_TRUE(logs.WaitFor("failed=101")) << logs.Text();
  // Failures 1 and 101 are logged; those between are only counted.
  EXPECT_EQ(logs.Count("subscription: read failed"), 2u) << logs.Text();
  // The newline keeps failed=101 from matching as well.
  EXPECT_EQ(logs.Count("failed=1\n"), 1u) << logs.Text();
  serve.request_stop();
}

TEST_F(HubTest, FansOutInEachSubscribersForm) {
  Collector full, compact, seen;
  std::vector<osc::Message> cacheSaw;
  // OnEvent is a plain member, so it is set before the serving thread starts. The vector has no
  // lock and is read only after Events has returned.
  hub.OnEvent = [&](const osc::Message& m) { cacheSaw.push_back(m); };
  AddMarker();
  hub.Subscribe({.Key = "full", .Deliver = full.Func()});
  hub.Subscribe({.Key = "compact", .Format = Format::kCompact, .Deliver = compact.Func()});
  Start();

  Events({Fdr(), Msg("/ch/1/mute", "i", {int32_t{1}}), Msg("/ch/1/$solo", "sfi", {std::string("ON"), 1.0f, int32_t{1}})});

  EXPECT_THAT(full.Got(), ElementsAre(Fdr(), Msg("/ch/1/mute", "i", {int32_t{1}}),
                                      Msg("/ch/1/$solo", "sfi", {std::string("ON"), 1.0f, int32_t{1}}),
                                      Msg("/marker", "i", {int32_t{1}})));
  // Compact reduces ("ON", 1.0, 1) to the integer 1 and leaves a message with a single argument as
  // it is.
  EXPECT_THAT(compact.Got(), ElementsAre(Msg("/ch/1/fdr", "f", {-6.0f}), Msg("/ch/1/mute", "i", {int32_t{1}}),
                                         Msg("/ch/1/$solo", "i", {int32_t{1}}), Msg("/marker", "i", {int32_t{1}})));
  // The cache saw every event first, as received.
  ASSERT_EQ(cacheSaw.size(), 4u);
  EXPECT_EQ(cacheSaw[2].Address, "/ch/1/$solo");
  auto st = hub.Stats();
  // Events are counted once each, however many subscribers get them: three and the marker. The
  // marker is also one of the three subscribers.
  EXPECT_EQ(st.Events, 4);
  EXPECT_EQ(st.Subscribers, 3);
}

TEST_F(HubTest, AllowAndPathsSeeTheNormalizedPath) {
  Collector soloOnly, allowed, both;
  AddMarker();
  // Predicates get the path without "$", while the message delivered still carries /ch/1/$solo.
  auto isSolo = [](std::string_view p) { return p == "/ch/1/solo"; };
  auto notMute = [](std::string_view p) { return p != "/ch/1/mute"; };
  hub.Subscribe({.Key = "paths", .Deliver = soloOnly.Func(), .Paths = {isSolo}});
  hub.Subscribe({.Key = "allow", .Allow = notMute, .Deliver = allowed.Func()});
  hub.Subscribe({.Key = "two", .Deliver = both.Func(),
                 .Paths = {isSolo, [](std::string_view p) { return p == "/ch/1/fdr"; }}});
  Start();
  Events({Fdr(), Msg("/ch/1/mute", "i", {int32_t{1}}), Msg("/ch/1/$solo", "i", {int32_t{1}})});
  EXPECT_THAT(soloOnly.Addresses(), ElementsAre("/ch/1/$solo"));
  EXPECT_THAT(allowed.Addresses(), ElementsAre("/ch/1/fdr", "/ch/1/$solo", "/marker"));
  EXPECT_THAT(both.Addresses(), ElementsAre("/ch/1/fdr", "/ch/1/$solo"));
}

TEST_F(HubTest, OwnEchoIsWithheldFromTheWriterOnly) {
  Collector writer, other;
  AddMarker();
  hub.Subscribe({.Key = "writer", .Deliver = writer.Func(), .Permanent = true});
  hub.Subscribe({.Key = "other", .Deliver = other.Func(), .Permanent = true});
  Start();

  hub.Wrote("writer", "/ch/1/fdr");
  Advance(300ms);
  Events({Fdr(), Fdr("/ch/1/mute")});
  EXPECT_THAT(writer.Addresses(), ElementsAre("/ch/1/mute", "/marker"));
  EXPECT_THAT(other.Addresses(), ElementsAre("/ch/1/fdr", "/ch/1/mute", "/marker"));

  Advance(199ms);  // 499 ms after the write: still withheld
  Events({Fdr()});
  // The mute and two markers; the second fader event was held back.
  EXPECT_EQ(writer.Size(), 3u);
  Advance(101ms);  // 600 ms after the write
  Events({Fdr()});
  EXPECT_THAT(writer.Addresses(), ElementsAre("/ch/1/mute", "/marker", "/marker", "/ch/1/fdr", "/marker"));

  // A "$" address written is the same path as its event without it.
  hub.Wrote("writer", "/ch/2/$solo");
  Events({Msg("/ch/2/solo", "i", {int32_t{1}})});
  EXPECT_EQ(writer.Addresses().back(), "/marker");
  // One more than the five before: the marker arrived, the solo echo did not.
  EXPECT_EQ(writer.Size(), 6u);
}

TEST_F(HubTest, UnrenewedSubscriberLapses) {
  Collector c, renewed;
  AddMarker();
  hub.Subscribe({.Key = "gone", .Deliver = c.Func()});
  hub.Subscribe({.Key = "kept", .Deliver = renewed.Func()});
  Start();
  Events({Fdr()});
  EXPECT_EQ(c.Size(), 2u);

  Advance(9s);
  // Moves its expiry from 10 s to 19 s.
  hub.Subscribe({.Key = "kept", .Deliver = renewed.Func()});  // renewal keeps the count
  Advance(1s);
  Events({Fdr()});  // 10 s after: still in
  EXPECT_EQ(c.Size(), 4u);
  Advance(1ms);
  Events({Fdr()});  // lapsed: not delivered, even if the sweep has not removed it yet
  EXPECT_EQ(c.Size(), 4u);
  // Three fader events and three markers, since a subscriber without Paths gets the markers too.
  EXPECT_EQ(renewed.Size(), 6u);
  Advance(250ms);  // a sweep removes it
  auto st = hub.Stats();
  ASSERT_EQ(st.Clients.size(), 2u);
  EXPECT_EQ(st.Clients[0].Key, "kept");
  // Includes the two delivered before the renewal, as the count is carried over to the new entry.
  EXPECT_EQ(st.Clients[0].Delivered, 6);
  EXPECT_EQ(st.Clients[1].Key, "~marker");
  EXPECT_EQ(st.Clients[1].Expires, base::Time());
  EXPECT_THAT(logs.Text(), HasSubstr("level=DEBUG msg=\"subscription: client lapsed\" client=gone"));
  hub.Unsubscribe("kept");
  EXPECT_EQ(hub.Stats().Subscribers, 1);
}

TEST_F(HubTest, MissedEchoesMakeItStaleAndItRecovers) {
  std::vector<std::pair<bool, std::string>> states;
  std::mutex statesMu;
  // Called from the hub's side while the test thread reads the list, hence the lock.
  hub.OnState = [&](bool stale, const std::string& detail) {
    std::lock_guard lock(statesMu);
    states.emplace_back(stale, detail);
  };
  AddMarker();
  Start();
  // Only a path already seen as an event can set an expectation, so these three are made known
  // first.
  Events({Fdr("/a"), Fdr("/b"), Fdr("/c")});

  hub.Wrote("someone", "/never/seen");  // sets no expectation
  hub.Wrote("someone", "/a");
  hub.Wrote("someone", "/b");
  Advance(500ms);
  // /a stays due at 1 s, while /c, first written at 500 ms, is due at 1.5 s.
  hub.Wrote("someone", "/a");  // a second write keeps the first deadline
  hub.Wrote("someone", "/c");
  Advance(750ms);  // 1.25 s: /a and /b missed
  EXPECT_TRUE(hub.Healthy());
  size_t before = CountSubscribeRequests(*console);
  Advance(500ms);  // 1.75 s: /c missed: three misses
  EXPECT_FALSE(hub.Healthy());
  EXPECT_TRUE(hub.Stats().Stale);
  ASSERT_TRUE(console->WaitReceived(before + 1));
  // The regular renewal is not due until 5 s, so at 1.75 s the extra request can only come from
  // turning stale.
  EXPECT_EQ(CountSubscribeRequests(*console), before + 1);  // asked again at once
  {
    std::lock_guard lock(statesMu);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].first);
    // Names just the path missed in the sweep that tipped it, not /a and /b from the earlier one.
    EXPECT_EQ(states[0].second,
              "changes the proxy forwarded produced no events (latest: /c); another client may be subscribing to "
              "the console directly");
  }
  EXPECT_THAT(logs.Text(), HasSubstr("level=WARN msg=\"subscription: stale\""));

  // The first two misses are now past the window and one remains. That is below the three needed
  // to turn stale, yet the hub stays stale: recovery takes a window with no misses at all.
  Advance(30s);  // the newest miss is 30 s old: not more
  EXPECT_FALSE(hub.Healthy());
  Advance(250ms);
  EXPECT_TRUE(hub.Healthy());
  {
    std::lock_guard lock(statesMu);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1], std::make_pair(false, std::string("no missed events for 30s")));
  }
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"subscription: healthy again\""));
}

TEST_F(HubTest, EchoThatArrivesIsNoMiss) {
  AddMarker();
  Start();
  Events({Fdr("/a"), Fdr("/b"), Fdr("/c")});
  // The writer needs no subscription; its writes count towards health all the same.
  for (const char* p : {"/a", "/b", "/c"}) hub.Wrote("someone", p);
  Advance(500ms);
  // The echoes come 500 ms after the writes, inside the one-second deadline, and clear the
  // expectations.
  Events({Fdr("/a"), Fdr("/b"), Fdr("/c")});
  Advance(2s);
  EXPECT_TRUE(hub.Healthy());
}

TEST_F(HubTest, MissesInOneSweepCountOneEach) {
  AddMarker();
  Start();
  Events({Fdr("/a"), Fdr("/b"), Fdr("/c")});
  // Written out of order to show that the detail lists the paths sorted.
  for (const char* p : {"/c", "/a", "/b"}) hub.Wrote("someone", p);
  Advance(1250ms);
  EXPECT_FALSE(hub.Healthy());
  EXPECT_THAT(logs.Text(), HasSubstr("(latest: /a, /b, /c)"));
}

TEST_F(HubTest, EventsPerSecondOverFiveSeconds) {
  AddMarker();
  Start();
  std::vector<osc::Message> ten(9, Fdr());
  Events(ten);  // nine and the marker: ten events in this second
  for (int s = 0; s < 5; ++s) {
    // Ten events over five seconds give 2, for as long as their second is among the last five.
    EXPECT_EQ(hub.Stats().EventsPerSec, 2) << s;
    Advance(1s);
  }
  EXPECT_EQ(hub.Stats().EventsPerSec, 0);
  EXPECT_EQ(hub.Stats().Events, 10);
}

TEST(HubStats, EmptyJSON) {
  Hub hub;
  base::Json j = hub.Stats();
  // Empty lists are written as [], and the zero time is written out, not omitted.
  EXPECT_EQ(*base::MarshalJSON(j),
            R"({"active":false,"stale":false,"last_event":"0001-01-01T00:00:00Z","events":0,"events_per_sec":0,)"
            R"("renewals":0,"subscribers":0,"clients":[],"targets":[]})");
  EXPECT_FALSE(hub.Healthy());
}

TEST_F(HubTest, StatsListClientsByKeyAndTargetsApart) {
  // Subscribed before "a", so the order in Stats has to come from the key.
  hub.Subscribe({.Key = "b", .User = "ann", .Format = Format::kCompact, .Deliver = [](const osc::Message&) {}});
  hub.Subscribe({.Key = "a", .Deliver = [](const osc::Message&) {}});
  auto t = std::make_shared<Target>();
  t->Name = "lights";
  t->OSC = "127.0.0.1:9";
  t->Patterns = {"/ch/**"};
  std::stop_source stop;
  ASSERT_FALSE(t->Start(stop.get_token()));
  hub.AddTarget(t);
  auto st = hub.Stats();
  // The target is subscribed as well but is listed apart and not counted here.
  EXPECT_EQ(st.Subscribers, 2);
  base::Json j = st;
  // Expiry depends on the clock's start, so it is taken out of the text comparison and checked as
  // a time at the end.
  j["clients"][0].erase("expires");
  j["clients"][1].erase("expires");
  EXPECT_EQ(j["clients"].dump(), R"([{"key":"a","format":"full","delivered":0},)"
                                  R"({"key":"b","user":"ann","format":"compact","delivered":0}])");
  EXPECT_EQ(*base::MarshalJSON(j["targets"]),
            R"([{"name":"lights","paths":["/ch/**"],"deliver":"osc 127.0.0.1:9","format":"full","throttle_ms":0,)"
            R"("sent":0,"dropped":0,"failed":0}])");
  EXPECT_EQ(st.Clients[0].Expires, clock.Now().Add(10s));
}

}  // namespace
}  // namespace tovanel::subs
