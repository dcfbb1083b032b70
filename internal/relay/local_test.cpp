/*
 * Checks the parts the relays are built from, without starting a relay: recognising and answering
 * local commands, the texts and durations of records, and the timer queue, worker pool and shared
 * socket. The timer test moves a fake clock, and only once the queue is waiting for its next
 * deadline. The pool test holds the one worker with gates to fill the backlog predictably. The
 * socket test runs real threads over loopback, so it checks totals and rules that hold however the
 * threads interleave.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/base/clock.h"
#include "internal/relay/relay.h"
#include "internal/relay/relay_test.h"
#include "internal/relay/tasks.h"

namespace tovanel::relay {
namespace {

using namespace std::chrono_literals;
using testing::Gate;

TEST(IsLocal, ProxyAndItsSubPathsOnly) {
  // Near misses fill the second half of the table: a longer word, another letter case, the word
  // deeper in the path, no leading slash, and nothing at all.
  struct Case {
    std::string_view address;
    bool local;
  } cases[] = {
      {"/proxy", true},          {"/proxy/", true},     {"/proxy/macro/1", true}, {"/proxy/golive/on", true},
      {"/proxyx", false},        {"/proxy.x", false},   {"/proxies/1", false},    {"/Proxy/macro", false},
      {"/x/proxy/macro", false}, {"proxy/macro", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLocal(c.address), c.local) << c.address;
}

TEST(RunLocal, AnswersTheHandlersReplyOrItsErrorAfterErrorColon) {
  osc::Message m{"/proxy/macro/run", "s", {std::string("intro")}};
  policy::Subject who{.User = "ann", .Role = nullptr};
  console::Context ctx;

  // A null handler is a valid input: it gives a fixed error instead of a call through an empty
  // function.
  auto none = RunLocal(ctx, nullptr, who, m);
  EXPECT_EQ(none.Reply,
            "error: Tovanel's triggers aren't available here (they need the assistant and the state cache)");
  EXPECT_EQ(none.Err.Message(),
            "Tovanel's triggers aren't available here (they need the assistant and the state cache)");

  LocalFunc fails = [](const console::Context&, const policy::Subject& s, const osc::Message&) -> base::Result<std::string> {
    return std::unexpected(base::Errorf("role of {} may not run macros", s.User));
  };
  auto bad = RunLocal(ctx, fails, who, m);
  EXPECT_EQ(bad.Reply, "error: role of ann may not run macros");
  EXPECT_EQ(bad.Err.Message(), "role of ann may not run macros");

  // The handler gets the caller's own context and message, and its text comes back without a
  // prefix.
  LocalFunc runs = [](const console::Context& c, const policy::Subject&, const osc::Message& msg) -> base::Result<std::string> {
    EXPECT_FALSE(c.Err());
    return "ran " + std::get<std::string>(msg.Args[0]);
  };
  auto good = RunLocal(ctx, runs, who, m);
  EXPECT_EQ(good.Reply, "ran intro");
  EXPECT_FALSE(good.Err);
}

TEST(Records, DirectionsAndKindsKeepTheirTexts) {
  EXPECT_EQ(DirectionName(Direction::kUp), "up");
  EXPECT_EQ(DirectionName(Direction::kDown), "down");
  EXPECT_EQ(DirectionName(Direction::kLocal), "local");
  struct Case {
    MessageKind kind;
    std::string_view text;
  } cases[] = {
      {MessageKind::kNone, ""},           {MessageKind::kOpaque, "opaque"}, {MessageKind::kSubscribe, "subscribe"},
      {MessageKind::kQuery, "query"},     {MessageKind::kBulk, "bulk"},     {MessageKind::kWrite, "write"},
      {MessageKind::kTrigger, "trigger"}, {MessageKind::kCache, "cache"},   {MessageKind::kEvent, "event"},
  };
  for (const auto& c : cases) EXPECT_EQ(KindName(c.kind), c.text);
  // The policy's access kinds keep the policy's texts.
  for (auto k : {policy::Kind::kOpaque, policy::Kind::kSubscribe, policy::Kind::kQuery, policy::Kind::kBulk,
                 policy::Kind::kWrite}) {
    // Compares the texts on both sides, so renaming a kind in the policy or in the relay alone
    // fails here.
    EXPECT_EQ(KindName(KindOf(k)), policy::KindName(k));
  }
}

TEST(HexPrefix, LowerCaseAndAtMost64Bytes) {
  std::vector<uint8_t> bytes(100);
  // The first bytes are 0, 7, 14 and 21, hence "00070e15"; from i = 37 the product passes 255 and
  // the cast wraps it (259 becomes 3).
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7);
  std::string hex = HexPrefix(bytes);
  // 64 of the 100 bytes are kept, at two digits each.
  EXPECT_EQ(hex.size(), 128u);
  EXPECT_EQ(hex.substr(0, 8), "00070e15");
  EXPECT_EQ(HexPrefix(std::vector<uint8_t>{0xAB, 0x01}), "ab01");
  EXPECT_EQ(HexPrefix({}), "");
}

TEST(SessionDuration, EndMinusStartOrTimeSinceStart) {
  Session s;
  s.Start = base::Time::Date(2026, 1, 1, 20, 0, 0, 0);
  EXPECT_EQ(s.DurationAt(s.Start.Add(1500ms)), 1500ms);
  s.End = s.Start.Add(250ms);
  // Once End is set the given time no longer counts: an hour later the answer is still 250 ms.
  EXPECT_EQ(s.DurationAt(s.Start.Add(1h)), 250ms);
  EXPECT_EQ(s.Duration(), 250ms);
}

// ---- Plumbing ----

TEST(Timers, RunInDueOrderOnTheClockAndDropWhatIsLeftAtStop) {
  base::FakeClock clock;
  detail::Timers timers;
  timers.Start(clock);
  std::mutex mu;
  std::vector<int> ran;
  auto note = [&](int i) {
    return [&, i] {
      std::lock_guard lock(mu);
      ran.push_back(i);
    };
  };
  // The reference count shows whether the queue still holds a callback: this pointer and the
  // lambda's copy make 2.
  auto held = std::make_shared<int>(0);
  // Added out of order, so the order in ran comes from the due times and not from the calls.
  timers.After(300ms, note(3));
  timers.After(100ms, note(1));
  timers.After(200ms, note(2));
  timers.After(10s, [held] {});
  // The earliest task is due in 100 ms; the clock may move only once that deadline is being waited
  // for.
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(100ms));
  clock.Advance(250ms);
  // At 250 ms the next deadline is task 3's, 50 ms on. When the queue waits for it, tasks 1 and 2
  // have already run, so the list can be compared.
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(50ms));
  {
    // Held for this block only, because task 3 needs the same mutex to add itself after the next
    // advance.
    std::lock_guard lock(mu);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  }
  clock.Advance(50ms);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(10s));  // only the far one is left
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  }
  EXPECT_EQ(held.use_count(), 2);
  timers.Stop();
  EXPECT_EQ(held.use_count(), 1);  // dropped, with what it held
  timers.After(0ms, note(4));      // after the stop: never runs
  std::lock_guard lock(mu);
  EXPECT_EQ(ran.size(), 3u);
}

TEST(Pool, RefusesJobsBeyondWorkersAndBacklog) {
  detail::Pool pool;
  pool.Start(1, 1);
  Gate started, release;
  std::atomic<int> done{0};
  ASSERT_TRUE(pool.TrySubmit([&] {
    started.Open();
    release.Wait();
    done++;
  }));
  // The worker must have taken the first job before the next is submitted; otherwise that job
  // could still fill the one backlog place and the second would be refused.
  ASSERT_TRUE(started.Wait());
  EXPECT_TRUE(pool.TrySubmit([&] { done++; }));   // waits in the backlog
  EXPECT_FALSE(pool.TrySubmit([&] { done++; }));  // no room
  // Has to come before Stop: the running job sits at this gate and could not finish otherwise.
  release.Open();
  pool.Stop();
  // Only the job that was already running is counted on; the queued one may run or be dropped at
  // the stop, so done is 1 or 2.
  EXPECT_GE(done.load(), 1);
  EXPECT_FALSE(pool.TrySubmit([] {}));
}

// Many threads send on one socket while it is closed: every send either
// goes out whole or fails with ErrClosed, and none reaches a closed
// descriptor.
TEST(SharedSocket, ConcurrentSendsAndCloseAreSafe) {
  auto rx = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(rx);
  auto tx = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(tx);
  detail::SharedSocket s(std::move(*tx));
  const base::Endpoint to = rx->LocalEndpoint();
  std::atomic<int> sent{0}, closed{0}, other{0};
  {
    std::vector<std::jthread> senders;
    for (int t = 0; t < 6; t++) {
      senders.emplace_back([&, t] {
        // Thread t sends 100 + t copies of its own letter, from 100 times 'a' to 105 times 'f', so
        // a cut or mixed datagram can be told at the receiver.
        std::string payload(100 + t, static_cast<char>('a' + t));
        for (int i = 0; i < 2000; i++) {
          base::Error err = s.SendTo(base::AsBytes(payload), to);
          if (!err) {
            sent++;
          } else if (err == detail::ErrClosed) {
            closed++;
          } else {
            other++;  // a full receive buffer is fine too
          }
        }
      });
    }
    std::this_thread::yield();
    // May fall before, between or after the sends; no check depends on how many got out first.
    s.Close();
  }
  EXPECT_TRUE(s.Closed());
  // The senders were joined at the end of the block above, so the counters are final and each of
  // the 12000 sends must be in exactly one of them.
  EXPECT_EQ(sent + closed + other, 6 * 2000);
  EXPECT_TRUE(s.SendTo(base::AsBytes(std::string_view("x")), to) == detail::ErrClosed);
  // Whatever arrived arrived whole.
  std::string buf(2048, '\0');
  // Drains what is queued without waiting. The number received isn't checked, since UDP may drop
  // datagrams.
  for (;;) {
    auto d = rx->RecvFrom(buf, std::stop_token(), 0ms);
    if (!d) break;
    ASSERT_GE(d->size, 100u);
    ASSERT_LE(d->size, 105u);
    EXPECT_EQ(std::string(d->size, buf[0]), buf.substr(0, d->size));
  }
}

}  // namespace
}  // namespace tovanel::relay
