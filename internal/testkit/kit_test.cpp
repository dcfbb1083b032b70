/*
 * Checks the testkit's own helpers: temporary folders, bounded waiting, refusing new threads, and
 * loopback endpoints. Each test uses the real file system, threads or sockets. The thread test
 * runs its checks in a callback that reports through an int, and it is skipped, or failed in CI,
 * where the machine cannot limit threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "internal/base/net.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/threadlimit.h"

namespace tovanel::testkit {
namespace {

using namespace std::chrono_literals;

TEST(TempDir, IsPrivateAndRemovedWithEverythingInIt) {
  std::string dir;
  {
    // The inner scope ends tmp's life before the last check; dir keeps a copy of the path to look
    // for afterwards.
    TempDir tmp("kit");
    dir = tmp.Dir();
    EXPECT_EQ(TempDir::Mode(dir), 0700u);
    std::string p = tmp.Write("a/b/c.txt", "hello", 0600);
    EXPECT_EQ(p, dir + "/a/b/c.txt");
    EXPECT_EQ(tmp.Read("a/b/c.txt"), "hello");
    EXPECT_EQ(TempDir::Mode(p), 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

class Fixture : public TempDirTest {};

TEST_F(Fixture, GivesEachTestAFolder) {
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(Path("x"), dir + "/x");
  Write("x", "1");
  EXPECT_EQ(Read("x"), "1");
}

TEST(Eventually, WaitsForAnotherThreadAndGivesUpAtItsBound) {
  std::atomic<bool> done{false};
  // Declared after done, so the thread is joined before the flag it writes goes away.
  std::jthread t([&] { done = true; });
  EXPECT_TRUE(Eventually([&] { return done.load(); }));
  EXPECT_FALSE(Eventually([] { return false; }, 20ms));
}

// Threads started before the refusal run on; none starts during it, and
// they start again after it.
TEST(ThreadRefusal, NoThreadStartsBetweenBeginAndEnd) {
  // Whether a thread starts; a refusal is the system's EAGAIN.
  auto starts = [](std::string* why) {
    try {
      std::thread t([] {});
      t.join();
      return true;
    } catch (const std::system_error& e) {
      *why = e.what();
      // Marks any other error in the text, which the caller searches for after a refused start.
      if (e.code() != std::errc::resource_unavailable_try_again) *why += " (not EAGAIN)";
      return false;
    }
  };
  int rc = WithThreadsRefused([&](ThreadRefusal& refusal) -> int {
    std::atomic<bool> ran{false};
    std::jthread before([&](std::stop_token st) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // The predicate is never true, so only a stop request ends the wait. ran therefore stays
      // false until the refusal is over, and shows that a thread started earlier lived through it.
      cv.wait(lock, st, [] { return false; });
      ran = true;
    });
    std::string why;
    refusal.Begin();
    CHILD_CHECK(!starts(&why));
    CHILD_CHECK(why.find("not EAGAIN") == std::string::npos);
    // Tried again to show that the refusal lasts beyond the first failed start.
    CHILD_CHECK(!starts(&why));
    refusal.End();
    CHILD_CHECK(starts(&why));
    before.request_stop();
    // The join must come before ran is read, since the thread sets it only after waking.
    before.join();
    CHILD_CHECK(ran.load());
    return 0;
  });
  if (rc == kNoThreadLimit) TOVANEL_NEEDS("this machine lets no process limit its threads");
  EXPECT_EQ(rc, 0);
}

TEST(Endpoints, HostsAreOnLoopback) {
  EXPECT_EQ(Host(2, 7).String(), "127.0.0.2:7");
  auto hs = Hosts(3);
  ASSERT_EQ(hs.size(), 3u);
  EXPECT_EQ(hs[0].String(), "127.0.0.1:0");
  EXPECT_EQ(hs[2].String(), "127.0.0.3:0");
  EXPECT_EQ(EP("[fe80::1]:51234").Port(), 51234);
}

TEST(Endpoints, ClosedPortRefusesAndStaysTaken) {
  ClosedPort closed;
  ASSERT_NE(closed.Port(), 0);
  auto c = base::TcpConn::Connect(closed.Endpoint(), std::chrono::seconds(5), std::stop_token());
  EXPECT_FALSE(c);
  // Connecting fails although the port is taken, and this failing listen shows that nobody else
  // can get it meanwhile.
  EXPECT_FALSE(base::TcpListener::Listen(closed.Endpoint())) << "the port should still be held";
}

TEST(Endpoints, OwnHostPortsAreFreeForBothProtocols) {
  auto own = OwnHostPorts(2);
  ASSERT_EQ(own.Ports.size(), 2u);
  EXPECT_NE(own.Ports[0], own.Ports[1]);
  EXPECT_TRUE(own.Host.IsLoopback());
  for (uint16_t p : own.Ports) {
    auto at = own.Host.WithPort(p);
    // TCP and UDP ports are separate, so a number free for one may be taken for the other; both
    // are tried.
    EXPECT_TRUE(base::TcpListener::Listen(at)) << at.String();
    EXPECT_TRUE(base::UdpSocket::Listen(at)) << at.String();
  }
}

}  // namespace
}  // namespace tovanel::testkit
