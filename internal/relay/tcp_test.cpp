#include "internal/relay/tcp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <thread>

#include "internal/base/clock.h"
#include "internal/relay/relay_test.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/serving.h"
#include "internal/testkit/threadlimit.h"

namespace tovanel::relay {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::BoundSocket;
using testing::Connect;
using testing::Dial;
using testing::EchoPeer;
using testing::ReadN;
using testing::SeesEnd;

using testkit::IP;

using testkit::Eventually;

class TcpRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    peer = std::make_unique<EchoPeer>();
    relay.Name = "foh";
    relay.Listen = base::Endpoint::Loopback(0);
    relay.Upstream = peer->Addr().String();
    relay.Allow = [](const base::Endpoint&) { return true; };
    relay.Log = logs.Logger();
    relay.OnStart = started.Func();
    relay.OnSession = ended.Func();
  }
  void TearDown() override { Stop(); }

  void Start() {
    serving.Start(relay);
    auto a = relay.Ready().PopFor(std::stop_token(), 10s);
    ASSERT_TRUE(a);
    addr = *a;
  }
  void Stop() { serving.Stop(); }
  // A connected session whose bytes flow both ways.
  base::TcpConn Session(std::string_view from = "127.0.0.2") {
    base::TcpConn c = Dial(addr, from);
    EXPECT_FALSE(c.WriteAll(std::string_view("ping"), std::stop_token(), 10s));
    EXPECT_EQ(ReadN(c, 4), "ping");
    return c;
  }

  base::FakeClock clock;
  testing::LogWaiter logs;
  testing::Collector<relay::Session> started;
  testing::Collector<relay::Session> ended;
  std::unique_ptr<EchoPeer> peer;
  TCP relay;
  testkit::Serving serving;
  base::Endpoint addr;
};

// Connections beyond the limits are closed at once, before the console is
// dialled, and are no sessions; a warning names the first of a burst from an
// address, and a place that frees is taken again.
TEST_F(TcpRelay, ConnectionsBeyondTheLimitsAreClosedAtOnce) {
  relay.clock = &clock;  // nobody falls idle however slowly this runs
  relay.MaxSessions = 3;
  relay.MaxPerAddress = 2;
  Start();
  base::TcpConn a1 = Session("127.0.0.2");
  base::TcpConn a2 = Session("127.0.0.2");
  std::vector<base::TcpConn> flood;
  for (int i = 0; i < 5; i++) flood.push_back(Dial(addr, "127.0.0.2"));
  for (auto& c : flood) EXPECT_TRUE(SeesEnd(c));
  base::TcpConn b = Session("127.0.0.3");
  base::TcpConn c = Dial(addr, "127.0.0.4");
  EXPECT_TRUE(SeesEnd(c));
  EXPECT_EQ(logs.Count("msg=\"tcp relay: connection not accepted\" listener=foh"), 2u);
  EXPECT_THAT(logs.Text(), HasSubstr("error=\"connection limit per address (2) reached\""));
  EXPECT_THAT(logs.Text(), HasSubstr("error=\"connection limit (3) reached\""));
  EXPECT_EQ(peer->Accepted(), 3);
  EXPECT_EQ(relay.Sessions().size(), 3u);
  EXPECT_TRUE(ended.All().empty());

  a1.Close();
  ASSERT_TRUE(ended.WaitCount(1));
  base::TcpConn again = Session("127.0.0.4");
  EXPECT_EQ(relay.Sessions().size(), 3u);
  EXPECT_EQ(peer->Accepted(), 4);
}

// Four computers that each left eight editor connections open take every
// place: a fifth computer's editor gets in once one of them has been silent
// past the idle time, in the place of the one silent longest, and the log
// says which session it closed. At its own address's limit a computer only
// takes the place of one of its own.
TEST_F(TcpRelay, IdleSessionsGiveTheirPlaceToANewcomer) {
  relay.clock = &clock;
  relay.Log = logs.Logger(&clock);
  relay.IdleTimeout = 10s;
  Start();
  std::vector<base::TcpConn> held;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    for (int i = 0; i < kDefaultMaxPerAddress; i++) held.push_back(Session(from));
  }
  ASSERT_EQ(relay.Sessions().size(), static_cast<size_t>(kDefaultMaxSessions));

  clock.Advance(5s);
  base::TcpConn early = Dial(addr, "127.0.0.6");
  EXPECT_TRUE(SeesEnd(early)) << "nobody is idle yet";
  EXPECT_EQ(relay.Sessions().size(), static_cast<size_t>(kDefaultMaxSessions));
  // Session 1 speaks, so session 2 is the one silent longest.
  ASSERT_FALSE(held[0].WriteAll(std::string_view("ping"), std::stop_token(), 10s));
  EXPECT_EQ(ReadN(held[0], 4), "ping");

  clock.Advance(6s);
  base::TcpConn fifth = Session("127.0.0.6");
  EXPECT_TRUE(SeesEnd(held[1]));
  ASSERT_TRUE(ended.WaitCount(1));
  EXPECT_EQ(ended.All()[0].ID, 2u);
  EXPECT_EQ(ended.All()[0].Reason, kReplacedIdle);
  EXPECT_TRUE(logs.WaitFor("msg=\"tcp relay: idle session closed for a new connection\" listener=foh session=2 client=" +
                           held[1].LocalEndpoint().String() + " user=\"\" idle=11s new_client=" +
                           fifth.LocalEndpoint().String()));
  EXPECT_EQ(relay.Sessions().size(), static_cast<size_t>(kDefaultMaxSessions));

  // 127.0.0.6 fills its own share; at it, its next connection takes the
  // place of its own idle one (its first), not of the others' idle ones.
  std::vector<base::TcpConn> sixth;
  for (int i = 1; i < kDefaultMaxPerAddress; i++) {
    clock.Advance(11s);
    sixth.push_back(Session("127.0.0.6"));
  }
  ASSERT_TRUE(ended.WaitCount(kDefaultMaxPerAddress));
  const size_t before = ended.All().size();
  clock.Advance(11s);
  base::TcpConn own = Session("127.0.0.6");
  ASSERT_TRUE(ended.WaitCount(before + 1));
  EXPECT_EQ(ended.All().back().Client, fifth.LocalEndpoint());
  EXPECT_EQ(ended.All().back().Reason, kReplacedIdle);
  EXPECT_TRUE(SeesEnd(fifth));
}

TEST_F(TcpRelay, CopiesBytesBothWaysAndReportsTheSessionWhenASideCloses) {
  Start();
  EXPECT_TRUE(logs.WaitFor("msg=\"tcp relay listening\" listener=foh address=" + addr.String() +
                           " upstream=" + peer->Addr().String()));
  base::TcpConn c = Dial(addr);
  const std::string hello(10000, 'h');
  ASSERT_FALSE(c.WriteAll(hello, std::stop_token(), 10s));
  EXPECT_EQ(ReadN(c, hello.size()), hello);

  ASSERT_TRUE(started.WaitCount(1));
  relay::Session s0 = started.All()[0];
  EXPECT_EQ(s0.ID, 1u);
  EXPECT_EQ(s0.Listener, "foh");
  EXPECT_EQ(s0.Client, c.LocalEndpoint());
  EXPECT_TRUE(s0.Allowed);
  EXPECT_EQ(s0.User, "");
  auto live = relay.Sessions();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_TRUE(live[0].End.IsZero());
  // Live counts follow the copies (each added right after its write).
  EXPECT_TRUE(Eventually([&] {
    auto now = relay.Sessions().at(0);
    return now.BytesUp == 10000 && now.BytesDown == 10000;
  }));
  EXPECT_TRUE(logs.WaitFor("msg=\"session started\" listener=foh session=1 client=" + c.LocalEndpoint().String() +
                           " user=\"\" upstream=" + peer->Addr().String()));

  c.Close();  // the client leaves: the console connection goes too
  ASSERT_TRUE(peer->WaitClosed(1));
  ASSERT_TRUE(ended.WaitCount(1));
  relay::Session s = ended.All()[0];
  EXPECT_TRUE(s.Allowed);
  EXPECT_EQ(s.Reason, "");
  EXPECT_EQ(s.BytesUp, 10000);
  EXPECT_EQ(static_cast<size_t>(s.BytesUp), peer->Received());
  EXPECT_EQ(s.BytesDown, 10000);
  EXPECT_FALSE(s.End.IsZero());
  EXPECT_EQ(s.Queries + s.Replies + s.Unanswered + s.Retries + s.Limited + s.Cached, 0);
  EXPECT_TRUE(relay.Sessions().empty());
  EXPECT_TRUE(logs.WaitFor("msg=\"session ended\" listener=foh session=1"));
  EXPECT_THAT(logs.Text(), HasSubstr("bytes_up=10000 bytes_down=10000 reason=\"\""));
}

TEST_F(TcpRelay, RefusalsAreReportedAndNeverReachTheConsole) {
  struct Case {
    std::string name;
    bool allow;
    std::function<Authorization(const base::Endpoint&)> authorize;
    std::string user, reason;
  } cases[] = {
      {"allow absent", false, nullptr, "", "client not allowed"},
      {"not allowed", false, [](const base::Endpoint&) { return Authorization{"ann", ""}; }, "",
       "client not allowed"},
      {"authorize refuses", true,
       [](const base::Endpoint&) {
         return Authorization{"ann", "role observer doesn't allow WING Edit (it can't be limited to the role's rules)"};
       },
       "ann", "role observer doesn't allow WING Edit (it can't be limited to the role's rules)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TCP r;
    r.Name = "foh";
    r.Listen = base::Endpoint::Loopback(0);
    r.Upstream = peer->Addr().String();
    if (tc.name != "allow absent") r.Allow = [ok = tc.allow](const base::Endpoint&) { return ok; };
    r.Authorize = tc.authorize;
    testing::LogWaiter rlogs;
    r.Log = rlogs.Logger();
    testing::Collector<relay::Session> st, en;
    r.OnStart = st.Func();
    r.OnSession = en.Func();
    std::jthread t([&](std::stop_token stop) { EXPECT_FALSE(r.Serve(stop)); });
    auto at = r.Ready().PopFor(std::stop_token(), 10s);
    ASSERT_TRUE(at);
    base::TcpConn c = Dial(*at, "127.0.0.3");
    EXPECT_TRUE(SeesEnd(c));
    ASSERT_TRUE(en.WaitCount(1));
    relay::Session s = en.All()[0];
    EXPECT_FALSE(s.Allowed);
    EXPECT_EQ(s.User, tc.user);
    EXPECT_EQ(s.Reason, tc.reason);
    EXPECT_EQ(s.Client, c.LocalEndpoint());
    EXPECT_EQ(s.BytesUp + s.BytesDown, 0);
    EXPECT_GE(s.End, s.Start);
    EXPECT_EQ(st.Size(), 0u);
    EXPECT_TRUE(r.Sessions().empty());
    EXPECT_TRUE(rlogs.WaitFor("msg=\"connection refused\""));
    t.request_stop();
  }
  EXPECT_EQ(peer->Accepted(), 0);
}

TEST_F(TcpRelay, AnUnreachableConsoleEndsTheAdmittedSession) {
  testkit::ClosedPort closed;
  relay.Upstream = closed.Endpoint().String();
  relay.Authorize = [](const base::Endpoint&) { return Authorization{"ann", ""}; };
  Start();
  base::TcpConn c = Dial(addr);
  EXPECT_TRUE(SeesEnd(c));
  ASSERT_TRUE(ended.WaitCount(1));
  relay::Session s = ended.All()[0];
  EXPECT_TRUE(s.Allowed);
  EXPECT_EQ(s.User, "ann");
  EXPECT_EQ(s.Reason, "console unreachable: tcp connect " + closed.Endpoint().String() + ": connection refused");
  EXPECT_EQ(s.BytesUp + s.BytesDown, 0);
  EXPECT_EQ(started.Size(), 0u);
  EXPECT_TRUE(logs.WaitFor("level=ERROR msg=\"connection failed\" listener=foh session=1"));
}

TEST_F(TcpRelay, DisconnectAndDisconnectClientEndRunningSessions) {
  Start();
  std::vector<base::TcpConn> mine;
  for (int i = 0; i < 3; i++) mine.push_back(Session("127.0.0.2"));
  base::TcpConn other = Session("127.0.0.3");
  ASSERT_TRUE(started.WaitCount(4));
  auto live = relay.Sessions();
  ASSERT_EQ(live.size(), 4u);
  for (size_t i = 1; i < live.size(); i++) EXPECT_LT(live[i - 1].ID, live[i].ID);

  EXPECT_FALSE(relay.Disconnect(99, "disconnected by admin"));
  EXPECT_EQ(relay.DisconnectClient(IP("127.0.0.2"), "blocked by admin"), 3);
  for (auto& c : mine) EXPECT_TRUE(SeesEnd(c));
  ASSERT_TRUE(ended.WaitCount(3));
  for (const auto& s : ended.All()) {
    EXPECT_EQ(s.Reason, "blocked by admin");
    EXPECT_EQ(s.BytesUp, 4);
  }
  // The other client runs on.
  ASSERT_FALSE(other.WriteAll(std::string_view("more"), std::stop_token(), 10s));
  EXPECT_EQ(ReadN(other, 4), "more");

  uint64_t id = relay.Sessions().at(0).ID;
  EXPECT_TRUE(relay.Disconnect(id, "disconnected by admin"));
  relay.Disconnect(id, "blocked by admin");  // a second close keeps the first reason
  EXPECT_TRUE(SeesEnd(other));
  ASSERT_TRUE(ended.WaitCount(4));
  EXPECT_EQ(ended.All()[3].Reason, "disconnected by admin");
  EXPECT_EQ(ended.All()[3].BytesUp, 8);
  EXPECT_FALSE(relay.Disconnect(id, "disconnected by admin"));
}

// A close from outside while the console connection is still being made
// closes the client at once; the console connection is closed as soon as
// it is made.
TEST_F(TcpRelay, DisconnectWhileDialling) {
  // A console whose accept queue is full: a new connection waits for room.
  auto stuck = base::TcpListener::Listen(base::Endpoint::Loopback(0), 0);
  ASSERT_TRUE(stuck);
  base::TcpConn filler = Dial(stuck->LocalEndpoint(), "127.0.0.9");
  relay.Upstream = stuck->LocalEndpoint().String();
  relay.DialTimeout = 20s;
  Start();
  base::TcpConn c = Dial(addr);
  ASSERT_TRUE(Eventually([&] { return relay.Sessions().size() == 1; }));
  ASSERT_TRUE(relay.Disconnect(relay.Sessions()[0].ID, "disconnected by admin"));
  EXPECT_TRUE(SeesEnd(c));
  EXPECT_EQ(ended.Size(), 0u);  // the dial goes on

  auto first = stuck->Accept(std::stop_token(), 10s);  // room for the relay's connection
  ASSERT_TRUE(first);
  auto second = stuck->Accept(std::stop_token(), 30s);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_TRUE(SeesEnd(*second));
  ASSERT_TRUE(ended.WaitCount(1, 30s));
  relay::Session s = ended.All()[0];
  EXPECT_TRUE(s.Allowed);
  EXPECT_EQ(s.Reason, "disconnected by admin");
  EXPECT_EQ(started.Size(), 1u);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"session started\""));
}

TEST_F(TcpRelay, StopEndsEverySessionWithProxyStopped) {
  Start();
  base::TcpConn a = Session("127.0.0.2");
  base::TcpConn b = Session("127.0.0.3");
  Stop();
  auto all = ended.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Reason, "proxy stopped");
  EXPECT_EQ(all[1].Reason, "proxy stopped");
  EXPECT_TRUE(SeesEnd(a));
  EXPECT_TRUE(SeesEnd(b));
  EXPECT_TRUE(relay.Sessions().empty());
}

TEST_F(TcpRelay, ListenFailureIsServesError) {
  auto taken = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(taken);
  relay.Listen = taken->LocalEndpoint();
  base::Error err = relay.Serve(std::stop_token());
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), StartsWith("relay foh: "));
  EXPECT_THAT(err.Message(), HasSubstr("address already in use"));
}

TEST_F(TcpRelay, AMappedIPv4ClientIsRecordedAsPlainIPv4) {
  if (auto v6 = base::TcpListener::Listen(base::Endpoint::Any6(0)); !v6) {
    GTEST_SKIP() << "no IPv6 here: " << v6.error().Message();
  }
  relay.Listen = base::Endpoint::Any6(0);
  Start();
  base::TcpConn c = Dial(base::Endpoint::Loopback(addr.Port()), "127.0.0.2");
  ASSERT_TRUE(started.WaitCount(1));
  EXPECT_EQ(started.All()[0].Client, c.LocalEndpoint());
  EXPECT_TRUE(started.All()[0].Client.IsV4());
  EXPECT_EQ(relay.DisconnectClient(IP("127.0.0.2"), "blocked by admin"), 1);
}

// ---- Faults mended ----

// Out of descriptors, accepting fails again at once for as long as the
// client waits in the queue: the relay waits a little, longer each time,
// instead of spinning and flooding the log.
// Short of threads (or memory for one): a connection whose thread can't
// start is closed as one beyond a limit is, said once for the burst, and
// no session; one whose copy to the client can't start ends at once, the
// console's connection with it, saying why; and the relay goes on, so the
// next editor gets its session.
TEST(TcpRelayThreads, AConnectionWithoutAThreadIsClosedAndTheRelayGoesOn) {
  int rc = testkit::WithThreadsRefused([](testkit::ThreadRefusal& refusal) -> int {
    // The console's side is a bare listener, answered here: a peer that
    // started a thread for each connection would fail too.
    auto console = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    CHILD_CHECK(console);
    testing::LogWaiter logs;
    testing::Collector<relay::Session> ended;
    TCP relay;
    relay.Name = "foh";
    relay.Listen = base::Endpoint::Loopback(0);
    relay.Upstream = console->LocalEndpoint().String();
    relay.Allow = [](const base::Endpoint&) { return true; };
    // The session of 127.0.0.3 starts its handler, then finds no thread
    // for its copy to the client.
    relay.Authorize = [&](const base::Endpoint& ip) {
      if (ip.Address() == "127.0.0.3") refusal.Begin();
      return Authorization{};
    };
    relay.Log = logs.Logger();
    relay.OnSession = ended.Func();
    base::Error served;
    std::jthread serving([&](std::stop_token st) { served = relay.Serve(st); });
    auto addr = relay.Ready().PopFor(std::stop_token(), 10s);
    CHILD_CHECK(addr);

    refusal.Begin();
    for (int i = 0; i < 2; ++i) {
      base::TcpConn c = Dial(*addr, "127.0.0.2");
      CHILD_CHECK(SeesEnd(c));
    }
    refusal.End();
    CHILD_CHECK(ended.Size() == 0);
    CHILD_CHECK(logs.Count("msg=\"tcp relay: connections not accepted: no thread starts for them\" listener=foh") == 1);

    base::TcpConn short_of_copy = Dial(*addr, "127.0.0.3");
    CHILD_CHECK(SeesEnd(short_of_copy));
    refusal.End();
    CHILD_CHECK(ended.WaitCount(1));
    const relay::Session s = ended.All()[0];
    CHILD_CHECK(s.Allowed);
    CHILD_CHECK(s.Reason == kNoThread);
    auto dialled = console->Accept(std::stop_token(), 10s);
    CHILD_CHECK(dialled);
    CHILD_CHECK(SeesEnd(*dialled));
    CHILD_CHECK(relay.Sessions().empty());

    base::TcpConn c = Dial(*addr, "127.0.0.2");
    CHILD_CHECK(!c.WriteAll(std::string_view("ping"), std::stop_token(), 10s));
    auto up = console->Accept(std::stop_token(), 10s);
    CHILD_CHECK(up);
    CHILD_CHECK(ReadN(*up, 4) == "ping");
    CHILD_CHECK(!up->WriteAll(std::string_view("pong"), std::stop_token(), 10s));
    CHILD_CHECK(ReadN(c, 4) == "pong");
    CHILD_CHECK(logs.Count("msg=\"tcp relay: connections accepted again\" listener=foh refused=2") == 1);
    c.Close();
    CHILD_CHECK(ended.WaitCount(2));
    serving.request_stop();
    serving.join();
    CHILD_CHECK(!served);
    return 0;
  });
  if (rc == testkit::kNoThreadLimit) TOVANEL_NEEDS("this machine lets no process limit its threads");
  EXPECT_EQ(rc, 0);
}

TEST_F(TcpRelay, AcceptBacksOffWhenOutOfDescriptors) {
  relay.clock = &clock;
  relay.Log = logs.Logger(&clock);
  Start();
  // No session runs meanwhile: its threads could fail for want of a
  // descriptor too.
  {
    // While descriptors are short the sanitizers cannot check a type they
    // meet for the first time (they probe memory through a pipe): meet the
    // failure's types now.
    base::Result<base::TcpConn> failed = std::unexpected(base::ErrnoError("tcp accept", EMFILE));
    relay.Log->Debug("warm-up", {{"error", failed.error()}});
    // The back-off's wait lets go of its lock through the clock's held-lock
    // type, met here once on a clock of its own.
    base::FakeClock warm;
    std::jthread sleeper([&] { warm.Sleep({}, 1ms); });
    ASSERT_TRUE(warm.BlockUntilWaiters(1, 10s));
    warm.Advance(1ms);
  }

  // The client's socket is made before descriptors run short: one freed
  // for it afterwards could be taken by another thread first.
  const int client = BoundSocket("127.0.0.3");
  ASSERT_GE(client, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> fillers;
  {
    // Lower the limit just above what is open now, then take every number left.
    int highest = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (dirent* e = ::readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
      ::closedir(d);
    }
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        ASSERT_EQ(errno, EMFILE);
        break;
      }
      fillers.push_back(fd);
    }
    ASSERT_FALSE(fillers.empty());
  }
  base::TcpConn pending = Connect(client, addr);
  bool backed_off = clock.BlockUntilDeadlineWithin(kAcceptBackoffFirst, 10s);
  size_t failures = logs.Count("msg=\"accept failed\"");
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(backed_off) << logs.Text();
  EXPECT_EQ(failures, 1u);
  EXPECT_THAT(logs.Text(), HasSubstr("too many open files"));

  clock.Advance(kAcceptBackoffFirst);
  ASSERT_TRUE(started.WaitCount(1));
  ASSERT_FALSE(pending.WriteAll(std::string_view("late"), std::stop_token(), 10s));
  EXPECT_EQ(ReadN(pending, 4), "late");
}

}  // namespace
}  // namespace tovanel::relay
