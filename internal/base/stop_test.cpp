#include "internal/base/stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/base_test.h"

namespace tovanel::base {
namespace {

using namespace std::chrono_literals;

using basetest::kLong;

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
  }
  Pipe(const Pipe&) = delete;
  ~Pipe() {
    ::close(r);
    ::close(w);
  }
  void Put() { ASSERT_EQ(::write(w, "x", 1), 1); }
};

TEST(Stop, ErrnoErrorTextAndRecord) {
  Error e = ErrnoError("udp bind 127.0.0.1:0", EADDRINUSE);
  EXPECT_EQ(e.Message(), "udp bind 127.0.0.1:0: address already in use");
  const SysError* se = As<SysError>(Wrap(e, "listener"));
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->code, EADDRINUSE);
  EXPECT_EQ(ErrnoText(ECONNREFUSED), "connection refused");
}

TEST(Stop, EventFdSignalsUntilDrained) {
  auto ev = EventFd::Open();
  ASSERT_TRUE(ev) << ev.error().Message();
  EXPECT_FALSE(ev->Drain());
  ev->Signal();
  ev->Signal();
  EXPECT_EQ(*WaitReadable(ev->fd(), {}, 0s), WaitStatus::kReady);
  EXPECT_TRUE(ev->Drain());
  EXPECT_FALSE(ev->Drain());
  EXPECT_EQ(*WaitReadable(ev->fd(), {}, 0s), WaitStatus::kTimeout);
}

TEST(Stop, WaitReadableOutcomes) {
  struct Case {
    const char* name;
    bool data;
    bool stopped_before;
    Duration timeout;
    WaitStatus want;
  };
  const Case cases[] = {
      {"data ready", true, false, kLong, WaitStatus::kReady},
      {"data ready, no timeout", true, false, kNoTimeout, WaitStatus::kReady},
      {"nothing, short timeout", false, false, 5ms, WaitStatus::kTimeout},
      {"nothing, zero timeout", false, false, 0s, WaitStatus::kTimeout},
      {"stop already requested", false, true, kNoTimeout, WaitStatus::kStopped},
      {"stop wins over ready data", true, true, kLong, WaitStatus::kStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    if (c.data) p.Put();
    std::stop_source src;
    if (c.stopped_before) src.request_stop();
    auto r = WaitReadable(p.r, src.get_token(), c.timeout);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(WaitStatusName(*r), WaitStatusName(c.want));
  }
}

TEST(Stop, StopUnblocksAPendingWait) {
  Pipe p;
  std::stop_source src;
  Notifier started;
  Result<WaitStatus> got;
  std::jthread waiter([&] {
    started.Notify();
    got = WaitReadable(p.r, src.get_token());  // no timeout
  });
  ASSERT_TRUE(started.WaitFor(kLong));
  src.request_stop();
  waiter.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, WaitStatus::kStopped);
}

TEST(Stop, ThreadWakerIsReusedAcrossStops) {
  // Several stopped waits in a row on one thread: each one's signal is cleared.
  Pipe p;
  for (int i = 0; i < 3; i++) {
    std::stop_source src;
    std::jthread stopper([&] { src.request_stop(); });
    auto r = WaitReadable(p.r, src.get_token(), kLong);
    stopper.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, WaitStatus::kStopped);
    std::stop_source fresh;
    r = WaitReadable(p.r, fresh.get_token(), 1ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, WaitStatus::kTimeout);
  }
}

// A server's accept loop waits on its listener with the run's stop: when a
// double close elsewhere hits the number of its thread's waker, the wait must
// fail, not say "stopped", which the loop takes for the run's stop and ends,
// the listener closed and nothing said.
TEST(Stop, AWakerClosedByOtherCodeFailsTheWaitInsteadOfStoppingIt) {
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "its number reused by a readable pipe" : "closed");
    std::jthread fresh([reused] {
      Pipe p;
      std::stop_source run;
      // The thread's first wait makes its waker, on the lowest free number.
      const int next = ::dup(p.r);
      ASSERT_GE(next, 0);
      ::close(next);
      auto first = WaitReadable(p.r, run.get_token(), 1ms);
      ASSERT_TRUE(first) << first.error().Message();
      ASSERT_EQ(*first, WaitStatus::kTimeout);
      char link[64] = {};
      ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(next)).c_str(), link, sizeof link - 1), 0);
      ASSERT_STREQ(link, "anon_inode:[eventfd]");

      ::close(next);  // as other code closing a number it no longer owns
      std::optional<Pipe> other;
      if (reused) {
        other.emplace();
        ASSERT_EQ(other->r, next);
        other->Put();
      }
      auto lost = WaitReadable(p.r, run.get_token(), kLong);
      ASSERT_FALSE(lost) << "reported " << WaitStatusName(*lost) << " with no stop asked for";
      EXPECT_NE(lost.error().Message().find("wakes this wait at a stop"), std::string::npos) << lost.error().Message();
      // The number stays with its new owner, and the thread's next wait has
      // a waker of its own again: a stop still ends it.
      if (reused) {
        EXPECT_EQ(::fcntl(next, F_GETFD), FD_CLOEXEC);
      }
      std::jthread stopper([&] { run.request_stop(); });
      auto stopped = WaitReadable(p.r, run.get_token(), kLong);
      ASSERT_TRUE(stopped) << stopped.error().Message();
      EXPECT_EQ(*stopped, WaitStatus::kStopped);
    });
  }
}

TEST(Stop, PollWithStopReportsWhichIsReady) {
  Pipe a, b;
  b.Put();
  std::stop_source src;
  pollfd fds[2] = {{a.r, POLLIN, 0}, {b.r, POLLIN, 0}};
  auto r = PollWithStop(fds, src.get_token(), kLong);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, WaitStatus::kReady);
  EXPECT_EQ(fds[0].revents, 0);
  EXPECT_NE(fds[1].revents & POLLIN, 0);

  // Many descriptors take the other path for the array.
  std::vector<Pipe> many(12);
  std::vector<pollfd> pf;
  for (auto& p : many) pf.push_back({p.r, POLLIN, 0});
  many[9].Put();
  r = PollWithStop(pf, src.get_token(), kLong);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, WaitStatus::kReady);
  for (size_t i = 0; i < pf.size(); i++) EXPECT_EQ(pf[i].revents != 0, i == 9) << i;
}

TEST(Stop, WaitWritableOnAFreshPipe) {
  Pipe p;
  auto r = WaitWritable(p.w, {}, kLong);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, WaitStatus::kReady);
}

TEST(Stop, SleepFor) {
  EXPECT_TRUE(SleepFor({}, 1ms));
  EXPECT_TRUE(SleepFor({}, 0s));

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(SleepFor(stopped.get_token(), 0s));
  EXPECT_FALSE(SleepFor(stopped.get_token(), kLong));

  // A long sleep ends as soon as the stop comes.
  for (Duration d : {Duration(std::chrono::hours(1)), kNoTimeout}) {
    std::stop_source src;
    bool result = true;
    std::jthread sleeper([&] { result = SleepFor(src.get_token(), d); });
    src.request_stop();
    sleeper.join();
    EXPECT_FALSE(result);
  }
}

TEST(Stop, NotifierWakesEveryWaiterOnce) {
  Notifier n;
  EXPECT_FALSE(n.Notified());
  EXPECT_FALSE(n.WaitFor(1ms));
  std::atomic<int> woken{0};
  {
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 3; i++) {
      waiters.emplace_back([&] {
        if (n.Wait({}, kLong)) woken++;
      });
    }
    n.Notify();
  }
  EXPECT_EQ(woken.load(), 3);
  EXPECT_TRUE(n.Notified());
  EXPECT_TRUE(n.WaitFor(0s));
  n.Notify();  // a second Notify changes nothing
  EXPECT_TRUE(n.Notified());
}

TEST(Stop, NotifierWaitEndsOnStop) {
  Notifier n;
  std::stop_source src;
  bool got = true;
  std::jthread waiter([&] { got = n.Wait(src.get_token()); });
  src.request_stop();
  waiter.join();
  EXPECT_FALSE(got);
}

TEST(Stop, Deadline) {
  Deadline never(kNoTimeout);
  EXPECT_TRUE(never.Infinite());
  EXPECT_FALSE(never.Expired());
  EXPECT_EQ(never.Remaining(), kNoTimeout);
  EXPECT_TRUE(Deadline(Duration::max()).Infinite());  // too far to add to the clock

  Deadline now(0s);
  EXPECT_TRUE(now.Expired());
  EXPECT_EQ(now.Remaining(), Duration::zero());

  Deadline later(kLong);
  EXPECT_FALSE(later.Expired());
  EXPECT_GT(later.Remaining(), Duration::zero());
  EXPECT_LE(later.Remaining(), kLong);
}

}  // namespace
}  // namespace tovanel::base
