#include "internal/relay/tasks.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <latch>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tovanel::relay::detail {
namespace {

// Pages of [p, p + size) that are in memory now.
size_t Resident(const std::byte* p, size_t size) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size + page - 1) / page);
  if (::mincore(const_cast<std::byte*>(p), size, in.data()) != 0) {
    ADD_FAILURE() << "mincore failed";
    return 0;
  }
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// A receive buffer for sixteen of the largest datagrams takes memory only
// where a datagram was written.
TEST(UntouchedBytes, TakeMemoryOnlyWhereWritten) {
  constexpr size_t kSize = 16 * 65536;
  UntouchedBytes b(kSize);
  EXPECT_EQ(Resident(b.data(), kSize), 0u);
  b.data()[3 * 65536] = std::byte{1};
  b.data()[3 * 65536 + 100] = std::byte{2};
  EXPECT_EQ(Resident(b.data(), kSize), 1u);

  UntouchedBytes moved(std::move(b));
  EXPECT_EQ(moved.data()[3 * 65536 + 100], std::byte{2});
}

base::UdpSocket LoopbackSocket() {
  auto s = base::UdpSocket::Listen(base::Endpoint::Loopback());
  EXPECT_TRUE(s.has_value());
  return s ? std::move(*s) : base::UdpSocket();
}

// Two groups started at the same moment on one port, as two relays of one
// engine configured on the same address start: however their binds
// interleave, never both get the port (they would split its datagrams),
// and the one turned away is told the port is in use.
TEST(ListenShared, TwoGroupsStartedAtOnceNeverBothGetThePort) {
  constexpr int kRounds = 300;
  int won = 0;
  for (int round = 0; round < kRounds; round++) {
    base::Endpoint at;
    {
      base::UdpSocket probe = LoopbackSocket();
      at = probe.LocalEndpoint();
    }
    std::latch start(2);
    std::array<std::optional<base::Result<std::vector<base::UdpSocket>>>, 2> got;
    {
      std::array<std::jthread, 2> starts;
      for (size_t i = 0; i < starts.size(); i++) {
        starts[i] = std::jthread([&, i] {
          start.arrive_and_wait();
          got[i] = ListenShared(at, 4);
        });
      }
    }
    const int holders = static_cast<int>(got[0]->has_value()) + static_cast<int>(got[1]->has_value());
    ASSERT_LE(holders, 1) << "round " << round << ": both groups hold port " << at.Port();
    if (holders == 0) continue;  // a stranger took the port between the probe and the starts
    ++won;
    const auto& lost = got[0]->has_value() ? *got[1] : *got[0];
    EXPECT_NE(lost.error().Message().find("address already in use"), std::string::npos) << lost.error().Message();
  }
  EXPECT_GT(won, kRounds / 2);
}

// A session's socket toward the console is shut when the session ends, while
// the reader that takes its answers may still be reading it: sends fail at
// once, what had already come can still be read, and Close ends it for good.
TEST(SharedSocket, ShutStopsSendsButKeepsTheDescriptorForItsReader) {
  base::UdpSocket peer = LoopbackSocket();
  auto dialled = base::UdpSocket::Dial(peer.LocalEndpoint());
  ASSERT_TRUE(dialled);
  SharedSocket s(std::move(*dialled));
  ASSERT_FALSE(peer.SendTo(std::string_view("late answer"), s.LocalEndpoint()));

  s.Shut();
  EXPECT_TRUE(s.Closed());
  EXPECT_TRUE(base::Is(s.Send(base::AsBytes(std::string_view("x"))), ErrClosed));
  BatchReceiver rx(2, 64);
  std::stop_source stop;
  auto n = rx.Receive(s.Receiver(), stop.get_token());
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 1u);
  EXPECT_EQ(rx.Data(0).size(), std::string_view("late answer").size());

  s.Close();
  s.Close();  // twice is harmless
  EXPECT_LT(s.Receiver().fd(), 0);
}

// A reader's wait: the tags of what is readable, a wake-up, and a stop.
TEST(Poller, GivesTheReadyTagsAWakeUpAndAStop) {
  Poller p;
  ASSERT_FALSE(p.Open());
  base::UdpSocket a = LoopbackSocket(), b = LoopbackSocket();
  ASSERT_FALSE(p.Add(a.fd(), 7));
  ASSERT_FALSE(p.Add(b.fd(), 9));
  ASSERT_FALSE(a.SendTo(std::string_view("to b"), b.LocalEndpoint()));

  std::stop_source stop;
  std::array<uint64_t, 8> ready{};
  auto n = p.Wait(stop.get_token(), ready);
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 1u);
  EXPECT_EQ(ready[0], 9u);

  p.Remove(b.fd());  // b's datagram is still unread, but no longer watched
  p.Wake();
  n = p.Wait(stop.get_token(), ready);
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 1u);
  EXPECT_EQ(ready[0], Poller::kWoken);

  std::jthread stopper([&] { stop.request_stop(); });
  n = p.Wait(stop.get_token(), ready);
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), base::ErrStopped));
}

}  // namespace
}  // namespace tovanel::relay::detail
