#include "internal/app/runner.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/stop.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;

// Serves until stopped, then returns what it was told to.
Service Waiter(std::string name, std::atomic<int>& ended, base::Error at_stop = {}) {
  return Service{std::move(name), [&ended, at_stop](std::stop_token stop) {
                   base::Notifier never;
                   never.Wait(stop);
                   ++ended;
                   return at_stop;
                 }};
}

TEST(RunAll, AnEmptyListEndsAtOnce) {
  std::stop_source stop;
  EXPECT_FALSE(RunAll(stop.get_token(), {}));
}

TEST(RunAll, AStopEndsEveryServiceCleanly) {
  std::atomic<int> ended{0};
  std::stop_source stop;
  std::vector<Service> services{
      Waiter("a", ended), Waiter("b", ended),
      // A service that reports the stop itself counts as clean.
      Waiter("c", ended, base::Wrap(base::ErrStopped, "relay c")),
      // A one-off task done with its work ends only itself.
      Service{.Name = "short", .Serve = [](std::stop_token) { return base::Error(); }, .EndsWhenDone = true}};
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(RunAll(stop.get_token(), services));
  EXPECT_EQ(ended.load(), 3);
}

TEST(RunAll, TheFirstFailureEndsTheGroup) {
  std::atomic<int> ended{0};
  std::stop_source stop;
  std::vector<Service> services{
      Waiter("a", ended),
      Service{"relay", [](std::stop_token) { return base::NewError("relay foh: address already in use"); }},
      // Fails only after the first failure: dropped.
      Waiter("late", ended, base::NewError("late failure")),
      Waiter("b", ended),
  };
  base::Error err = RunAll(stop.get_token(), services);
  EXPECT_EQ(err.Message(), "stopped: relay foh: address already in use");
  EXPECT_EQ(ended.load(), 3);
}

// The group's answer, or no error once a watchdog stopped a group that a
// service's end left running, half of it gone.
base::Error RunWatched(const std::vector<Service>& services) {
  std::stop_source stop;
  base::Notifier returned;
  std::jthread watchdog([&] {
    if (!returned.WaitFor(10s)) stop.request_stop();
  });
  base::Error err = RunAll(stop.get_token(), services);
  returned.Notify();
  return err;
}

TEST(RunAll, AServiceThatEndsBeforeTheStopEndsTheGroupByName) {
  struct Case {
    const char* name;
    Service ends;
    std::string said;
  };
  const Case cases[] = {
      // The admin listener returning as if stopped: the engine went on with
      // no pages and said nothing.
      {"no error", Service{"admin", [](std::stop_token) { return base::Error(); }}, "stopped: admin ended on its own"},
      // A stop reported that nobody asked for counted as the whole engine's
      // clean stop.
      {"a stop nobody asked for",
       Service{"relay foh", [](std::stop_token) { return base::Wrap(base::ErrStopped, "relay foh: accept"); }},
       "stopped: relay foh stopped on its own: relay foh: accept: stopped"},
      {"done, but not a one-off",
       Service{.Name = "journal", .Serve = [](std::stop_token) { return base::Error(); }, .EndsWhenDone = false},
       "stopped: journal ended on its own"},
  };
  for (const Case& c : cases) {
    std::atomic<int> ended{0};
    std::vector<Service> services{Waiter("a", ended), c.ends, Waiter("b", ended)};
    EXPECT_EQ(RunWatched(services).Message(), c.said) << c.name;
    EXPECT_EQ(ended.load(), 2) << c.name;
  }
}

TEST(RunAll, AOneOffTaskEndsAloneAndTheRestServeOn) {
  std::atomic<int> ended{0};
  std::stop_source stop;
  base::Notifier read;
  std::vector<Service> services{Waiter("admin", ended),
                                Service{.Name = "journal",
                                        .Serve =
                                            [&read](std::stop_token) {
                                              read.Notify();
                                              return base::Error();
                                            },
                                        .EndsWhenDone = true},
                                // Stops the group once the task is done.
                                Service{"stopper", [&](std::stop_token st) {
                                          if (read.Wait(st)) stop.request_stop();
                                          return base::Error();
                                        }}};
  EXPECT_FALSE(RunAll(stop.get_token(), services));
  EXPECT_EQ(ended.load(), 1);
}

TEST(RunAll, AThrowingServiceIsAFailure) {
  std::atomic<int> ended{0};
  std::stop_source stop;
  std::vector<Service> services{
      Waiter("a", ended), Service{"bad", [](std::stop_token) -> base::Error { throw std::runtime_error("boom"); }}};
  EXPECT_EQ(RunAll(stop.get_token(), services).Message(), "stopped: bad: boom");
  EXPECT_EQ(ended.load(), 1);
}

TEST(ChildStop, FollowsItsParentOnly) {
  std::stop_source parent;
  ChildStop a(parent.get_token()), b(parent.get_token());
  a.RequestStop();
  EXPECT_TRUE(a.StopRequested());
  EXPECT_FALSE(b.StopRequested());
  EXPECT_FALSE(parent.stop_requested());
  parent.request_stop();
  EXPECT_TRUE(b.Token().stop_requested());
  std::stop_source already;
  already.request_stop();
  ChildStop late(already.get_token());
  EXPECT_TRUE(late.StopRequested());
}

}  // namespace
}  // namespace tovanel::app
