// A failed subscription request makes a new socket, and a console with no
// route to it at start is waited for. The failure is made real by taking the
// console's address away, so this runs only inside a network namespace of
// its own (a child process with only loopback up).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "internal/subs/collect_test.h"
#include "internal/subs/hub.h"
#include "internal/testkit/fake_console.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/needs.h"

namespace tovanel::subs {
namespace {

using namespace std::chrono_literals;

TEST(HubRenew, FailedRequestMakesANewSocket) {
  int rc = testkit::InNetns([]() -> int {
    CHILD_CHECK(std::system("ip addr add 10.9.9.1/24 dev lo") == 0);
    auto c = testkit::FakeConsole::Start("10.9.9.1:0");
    CHILD_CHECK(c);
    auto& console = **c;

    base::FakeClock clock;
    testing::LogWaiter logs;
    Hub hub;
    hub.Upstream = console.Addr();
    hub.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
    hub.clock = &clock;
    base::Error serveErr;
    std::jthread serve([&](std::stop_token st) { serveErr = hub.Serve(st); });
    CHILD_CHECK(console.WaitReceived(1));
    CHILD_CHECK(clock.BlockUntilWaiters(1));

    // The console's address goes away: the next request cannot be written.
    CHILD_CHECK(std::system("ip addr del 10.9.9.1/24 dev lo") == 0);
    clock.Advance(5s);
    CHILD_CHECK(logs.WaitFor("level=WARN msg=\"subscription: renew failed, making a new socket\""));
    CHILD_CHECK(logs.WaitFor("level=WARN msg=\"subscription: no socket to the console yet\""));
    CHILD_CHECK(hub.Stats().Renewals == 1);

    // It comes back: within a second a new socket asks at once.
    CHILD_CHECK(std::system("ip addr add 10.9.9.1/24 dev lo") == 0);
    CHILD_CHECK(clock.BlockUntilDeadlineWithin(1s));
    clock.Advance(1s);
    CHILD_CHECK(logs.WaitFor("level=INFO msg=\"subscription: new socket to the console\" console=" +
                             console.Addr() + " local=10.9.9.1:"));
    CHILD_CHECK(console.WaitReceived(2));
    auto got = console.ReceivedAll();
    CHILD_CHECK(got[1].msg.Address == "/*s");
    CHILD_CHECK(got[1].from.Port() != got[0].from.Port());
    CHILD_CHECK(hub.Healthy());

    // Events flow on the new socket.
    testing::Collector col;
    hub.Subscribe({.Key = "c", .Deliver = col.Func()});
    CHILD_CHECK(!console.Send(got[1].from, osc::Message{"/ch/1/mute", "i", {int32_t{1}}}));
    CHILD_CHECK(col.WaitFor(1));

    serve.request_stop();
    serve.join();
    CHILD_CHECK(!serveErr);
    return 0;
  });
  if (rc == testkit::kNoNetns) TOVANEL_NEEDS("network namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

TEST(HubRenew, AConsoleWithNoRouteAtStartIsWaitedFor) {
  int rc = testkit::InNetns([]() -> int {
    // The console's socket is opened while its address exists, then the
    // address goes: the hub starts with no route to it.
    CHILD_CHECK(std::system("ip addr add 10.9.9.1/24 dev lo") == 0);
    auto c = testkit::FakeConsole::Start("10.9.9.1:0");
    CHILD_CHECK(c);
    auto& console = **c;
    CHILD_CHECK(std::system("ip addr del 10.9.9.1/24 dev lo") == 0);

    base::FakeClock clock;
    testing::LogWaiter logs;
    Hub hub;
    hub.Upstream = console.Addr();
    hub.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
    hub.clock = &clock;
    base::Error serveErr;
    std::atomic<bool> served{false};
    std::jthread serve([&](std::stop_token st) {
      serveErr = hub.Serve(st);
      served = true;
    });
    CHILD_CHECK(logs.WaitFor("level=WARN msg=\"subscription: no socket to the console yet\" error=\"udp connect " +
                             console.Addr() + ": network is unreachable\" failed=1"));
    // Tries go on every second, and only the first is logged.
    for (int i = 0; i < 3; ++i) {
      CHILD_CHECK(clock.BlockUntilDeadlineWithin(1s));
      clock.Advance(1s);
    }
    CHILD_CHECK(clock.BlockUntilDeadlineWithin(1s));
    CHILD_CHECK(logs.Count("no socket to the console yet") == 1);
    CHILD_CHECK(!hub.Ready().Notified());
    CHILD_CHECK(!served);

    // The console's network comes up: the next try subscribes.
    CHILD_CHECK(std::system("ip addr add 10.9.9.1/24 dev lo") == 0);
    clock.Advance(1s);
    CHILD_CHECK(hub.Ready().WaitFor(10s));
    CHILD_CHECK(console.WaitReceived(1));
    CHILD_CHECK(console.ReceivedAll()[0].msg.Address == "/*s");
    CHILD_CHECK(logs.WaitFor("level=INFO msg=\"subscription: holding the console's change subscription\""));
    CHILD_CHECK(hub.Healthy());
    testing::Collector col;
    hub.Subscribe({.Key = "c", .Deliver = col.Func()});
    CHILD_CHECK(!console.Send(console.LastPeer(), osc::Message{"/ch/1/mute", "i", {int32_t{1}}}));
    CHILD_CHECK(col.WaitFor(1));

    serve.request_stop();
    serve.join();
    CHILD_CHECK(!serveErr);
    return 0;
  });
  if (rc == testkit::kNoNetns) TOVANEL_NEEDS("network namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace tovanel::subs
