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
  std::vector<Service> services{Waiter("a", ended), Waiter("b", ended),
                                // A service that reports the stop itself counts as clean.
                                Waiter("c", ended, base::Wrap(base::ErrStopped, "relay c")),
                                // One that ends early without an error ends only itself.
                                Service{"short", [](std::stop_token) { return base::Error(); }}};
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

TEST(RunAll, AThrowingServiceIsAFailure) {
  std::atomic<int> ended{0};
  std::stop_source stop;
  std::vector<Service> services{Waiter("a", ended),
                                Service{"bad", [](std::stop_token) -> base::Error { throw std::runtime_error("boom"); }}};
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
