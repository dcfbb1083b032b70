#include "internal/meters/meters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/net.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/serving.h"
#include "internal/testkit/waiters.h"

namespace tovanel::meters {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A console's native port on loopback: it records what each connection
// sends, can close the connection from its side, and sends meter reports
// from 127.0.0.1 (or another loopback address).
class FakeMeterConsole {
 public:
  FakeMeterConsole() {
    ln_ = *base::TcpListener::Listen(base::Endpoint::Loopback(0));
    thread_ = std::jthread([this](std::stop_token st) {
      for (;;) {
        auto c = ln_.Accept(st);
        if (!c) return;
        size_t index;
        std::stop_source conn;
        {
          std::lock_guard lock(mu_);
          index = conns_.size();
          conns_.emplace_back();
          closer_ = conn;
        }
        cv_.notify_all();
        std::stop_callback relay(st, [&conn] { conn.request_stop(); });
        std::array<std::byte, 4096> buf;
        for (;;) {
          auto n = c->ReadSome(buf, conn.get_token());
          if (!n || *n == 0) break;
          {
            std::lock_guard lock(mu_);
            auto* p = reinterpret_cast<const uint8_t*>(buf.data());
            conns_[index].insert(conns_[index].end(), p, p + *n);
          }
          cv_.notify_all();
        }
        c->Close();
      }
    });
  }
  uint16_t Port() const { return ln_.LocalEndpoint().Port(); }

  // Waits until connection i has sent at least n bytes; gives them.
  std::vector<uint8_t> WaitBytes(size_t i, size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return conns_.size() > i && conns_[i].size() >= n; });
    return conns_.size() > i ? conns_[i] : std::vector<uint8_t>{};
  }
  // Closes the current connection from the console's side.
  void CloseConnection() {
    std::lock_guard lock(mu_);
    closer_.request_stop();
  }

  static uint32_t IDOf(const std::vector<uint8_t>& req) {
    return (uint32_t{req[6]} << 24) | (uint32_t{req[7]} << 16) | (uint32_t{req[8]} << 8) | req[9];
  }

  // Connection i's meter request, its escapes undone: the report port it
  // names and the report id. A port the system chose may need an escape.
  struct Asked {
    uint16_t Port = 0;
    uint32_t ID = 0;
  };
  std::optional<Asked> WaitRequest(size_t i) {
    for (size_t n = 67; n <= 69; ++n) {
      std::vector<uint8_t> got = WaitBytes(i, n);
      std::vector<uint8_t> p;  // the payload after DF D3
      for (size_t k = 2; k < got.size(); ++k) {
        p.push_back(got[k]);
        if (got[k] == 0xDF && k + 1 < got.size() && got[k + 1] == 0xDE) ++k;
      }
      if (p.size() < 65) continue;
      return Asked{static_cast<uint16_t>((p[1] << 8) | p[2]),
                   (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7]};
    }
    return std::nullopt;
  }

  // Sends one datagram to the client's report port.
  void Send(uint16_t udpPort, const std::vector<uint8_t>& d, std::string_view from = "127.0.0.1") {
    auto s = base::UdpSocket::Listen(*base::Endpoint::FromAddress(from, 0));
    ASSERT_TRUE(s) << s.error().Message();
    ASSERT_FALSE(s->SendTo(d, base::Endpoint::Loopback(udpPort)));
  }

 private:
  base::TcpListener ln_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<uint8_t>> conns_;
  std::stop_source closer_;
  std::jthread thread_;
};

// A report of 52 strips, silent but for channel 1's input.
std::vector<uint8_t> Report(uint32_t id, double ch1In, size_t size = kFullReport) {
  std::vector<uint8_t> d(size);
  d[0] = id >> 24;
  d[1] = id >> 16;
  d[2] = id >> 8;
  d[3] = id;
  for (size_t i = 4; i + 1 < size; i += 2) {
    d[i] = 0x80;
    d[i + 1] = 0;
  }
  auto w = static_cast<uint16_t>(static_cast<int16_t>(ch1In * 256));
  for (int k = 0; k < 2; ++k) {
    d[4 + 2 * k] = w >> 8;
    d[5 + 2 * k] = w & 0xFF;
  }
  return d;
}

// A free UDP port whose bytes need no escaping in the request.
uint16_t FreeUDPPort() {
  return testkit::FreeUDPPort([](uint16_t p) { return (p >> 8) != 0xDF && (p & 0xFF) != 0xDF; });
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
    m.Host = "127.0.0.1";
    m.Port = console.Port();
    m.UDPPort = udpPort;
    m.Log = log;
    m.clock = &clock;
  }
  void TearDown() override { serving.Stop(); }
  // Starts the service and returns the first session's report id.
  uint32_t Start() {
    serving.Start(m);
    auto req = console.WaitBytes(0, 67);
    EXPECT_EQ(req.size(), 67u);
    if (req.size() < 67) return 0;
    EXPECT_TRUE(clock.BlockUntilDeadlineWithin(3s));  // the renewer waits
    return FakeMeterConsole::IDOf(req);
  }
  // Sends a report and waits until it is handled.
  void Report(uint32_t id, double ch1In) {
    console.Send(udpPort, meters::Report(id, ch1In));
    ASSERT_TRUE(sub.Queue->PopFor(std::stop_token(), 10s));
  }

  base::FakeClock clock;
  testkit::LogWaiter logs;
  std::shared_ptr<base::Logger> log;
  FakeMeterConsole console;
  uint16_t udpPort = FreeUDPPort();
  Client m;
  Subscription sub = m.Subscribe();
  testkit::Serving serving;
};

TEST_F(ClientTest, RequestsRenewsAndReads) {
  uint32_t id = Start();
  EXPECT_EQ(console.WaitBytes(0, 67), Request(udpPort, id));
  EXPECT_THAT(logs.Text(), HasSubstr(fmt::format("level=INFO msg=\"meters: subscribed\" console=127.0.0.1 "
                                                 "udp_port={} channels=40",
                                                 udpPort)));
  EXPECT_FALSE(m.Status().Live);
  EXPECT_FALSE(m.Levels());

  Report(id, -10);
  auto l = m.Level(1);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->In, -10);
  EXPECT_EQ(l->Updated, clock.Now());
  EXPECT_EQ(m.Levels()->size(), 40u);
  EXPECT_TRUE(m.Status().Live);
  EXPECT_EQ(m.Status().Last, clock.Now());

  clock.Advance(3s);
  auto bytes = console.WaitBytes(0, 74);
  ASSERT_EQ(bytes.size(), 74u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 67, bytes.end()), Renewal(id));
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(3s));
  clock.Advance(3s);
  EXPECT_EQ(console.WaitBytes(0, 81).size(), 81u);
  EXPECT_FALSE(m.Level(1));  // 6 s after the last report
}

TEST_F(ClientTest, WakeUpsCoalesceAndStopOnCancel) {
  uint32_t id = Start();
  Subscription idle = m.Subscribe();
  Report(id, -10);
  Report(id, -11);
  Report(id, -12);
  EXPECT_EQ(idle.Queue->Size(), 1u);
  idle.Cancel();
  idle.Cancel();  // changes nothing
  ASSERT_TRUE(idle.Queue->TryPop());
  Report(id, -13);
  EXPECT_EQ(idle.Queue->Size(), 0u);
  EXPECT_EQ(m.Level(1)->In, -13);
}

TEST_F(ClientTest, ReportsOnlyFromTheConsoleAndWithItsID) {
  uint32_t id = Start();
  console.Send(udpPort, meters::Report(id, -20), "127.0.0.3");   // not the console
  console.Send(udpPort, meters::Report(id + 1, -30));            // another report
  console.Send(udpPort, meters::Report(id, -40, 643));           // too short
  Report(id, -10);
  EXPECT_THAT(*m.Window(1, 10s), ElementsAre(-10));
}

TEST_F(ClientTest, OnlyDecodedReportsKeepTheSessionAlive) {
  std::atomic<int> lost = 0;
  m.OnLinkLost = [&lost] { ++lost; };
  uint32_t id = Start();
  Report(id, -10);
  // For ten seconds only datagrams that do not count: the session ends.
  for (int s = 1; s <= 9; ++s) {
    clock.Advance(1s);
    console.Send(udpPort, meters::Report(id, -20), "127.0.0.3");
    console.Send(udpPort, meters::Report(id + 1, -20));
    console.Send(udpPort, {1, 2, 3});
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
  }
  EXPECT_EQ(m.Status().LastError, "");
  clock.Advance(1s);
  ASSERT_TRUE(logs.WaitFor("level=WARN msg=\"meters: reconnecting\" error=\"no meters arriving: i/o timeout\""));
  EXPECT_EQ(m.Status().LastError, "no meters arriving: i/o timeout");
  EXPECT_EQ(lost.load(), 0) << "a console that stops reporting but keeps the link closed nothing";

  // Five seconds later a new session with a new report id.
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(5s));
  clock.Advance(5s);
  auto req = console.WaitBytes(1, 67);
  ASSERT_EQ(req.size(), 67u);
  uint32_t next = FakeMeterConsole::IDOf(req);
  EXPECT_NE(next, id);
  EXPECT_TRUE(clock.BlockUntilDeadlineWithin(3s));
  Report(next, -5);
  EXPECT_EQ(m.Status().LastError, "");  // a good report clears it
}

// A console that closes the link may be restarting: the session up again
// tells the engine so at its first report, the first session never did. A
// frozen console's computer still accepts the link and takes the request.
TEST_F(ClientTest, ConsoleClosingTheConnectionEndsTheSession) {
  std::atomic<int> back = 0;
  std::atomic<int> lost = 0;
  m.OnLinkBack = [&back] { ++back; };
  m.OnLinkLost = [&lost] { ++lost; };
  uint32_t id = Start();
  Report(id, -10);
  EXPECT_EQ(back.load(), 0) << "the first session is no return";
  console.CloseConnection();
  ASSERT_TRUE(logs.WaitFor("msg=\"meters: reconnecting\" error=\"console connection: EOF\""));
  EXPECT_EQ(lost.load(), 1);
  EXPECT_EQ(m.Status().LastError, "console connection: EOF");
  // The levels survive the session.
  EXPECT_EQ(m.Level(1)->In, -10);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(5s));
  clock.Advance(5s);
  auto req = console.WaitBytes(1, 67);
  ASSERT_EQ(req.size(), 67u);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(3s));  // subscribed, the renewer waits
  EXPECT_EQ(back.load(), 0) << "a link taken but no report is no console back";
  Report(FakeMeterConsole::IDOf(req), -5);
  EXPECT_TRUE(testkit::Eventually([&] { return back.load() == 1; })) << back.load();
  Report(FakeMeterConsole::IDOf(req), -6);
  EXPECT_EQ(back.load(), 1);
}

TEST_F(ClientTest, SessionErrors) {
  // Nothing listens on the console's port.
  uint16_t closed;
  {
    auto ln = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    closed = ln->LocalEndpoint().Port();
  }
  m.Port = closed;
  serving.Start(m);
  ASSERT_TRUE(logs.WaitFor("meters: reconnecting"));
  EXPECT_THAT(m.Status().LastError, HasSubstr("connection refused"));
  serving.Stop();

  // The report port is taken.
  auto holder = base::UdpSocket::Listen(base::Endpoint::Any(0));
  ASSERT_TRUE(holder);
  Client other;
  other.Host = "127.0.0.1";
  other.Port = console.Port();
  other.UDPPort = holder->LocalEndpoint().Port();
  other.clock = &clock;
  std::jthread t([&](std::stop_token st) { other.Serve(st); });
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(5s));  // waiting after the failed session
  EXPECT_EQ(other.Status().LastError,
            fmt::format("meter port {0}: udp bind 127.0.0.1:{0}: address already in use", other.UDPPort));
}

// Two engines on one computer, each with its console: the reports' port is
// one the system chose on the address each connection comes from, so
// neither takes the other's, and each gets its own console's levels.
TEST(Clients, TwoOnOneComputerEachGetTheirOwnReports) {
  base::FakeClock clock;
  FakeMeterConsole consoles[2];
  Client clients[2];
  Subscription subs[2];
  testkit::Serving serving[2];
  FakeMeterConsole::Asked asked[2];
  for (int i = 0; i < 2; ++i) {
    clients[i].Host = "127.0.0.1";
    clients[i].Port = consoles[i].Port();
    clients[i].clock = &clock;
    subs[i] = clients[i].Subscribe();
    serving[i].Start(clients[i]);
    auto got = consoles[i].WaitRequest(0);
    ASSERT_TRUE(got);
    asked[i] = *got;
    EXPECT_NE(asked[i].Port, 0);
  }
  EXPECT_NE(asked[0].Port, asked[1].Port);
  for (int i = 0; i < 2; ++i) {
    // The port is this address's alone: another address may take it.
    EXPECT_TRUE(base::UdpSocket::Listen(*base::Endpoint::FromAddress("127.0.0.2", asked[i].Port)));
    consoles[i].Send(asked[i].Port, Report(asked[i].ID, i == 0 ? -10 : -20));
    ASSERT_TRUE(subs[i].Queue->PopFor(std::stop_token(), 10s));
  }
  EXPECT_EQ(clients[0].Level(1)->In, -10);
  EXPECT_EQ(clients[1].Level(1)->In, -20);
  for (auto& s : serving) s.Stop();
}

TEST_F(ClientTest, AConsoleThatStaysAwayIsLoggedFirstAndThenEveryHundredth) {
  uint16_t closed;
  {
    auto ln = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    closed = ln->LocalEndpoint().Port();
  }
  m.Port = closed;
  serving.Start(m);
  // 101 refused sessions, 5 s apart on the clock.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(5s)) << "session " << i + 1;
    clock.Advance(5s);
  }
  ASSERT_TRUE(logs.WaitFor("msg=\"meters: reconnecting\""));
  ASSERT_TRUE(logs.WaitFor("failed=101"));
  EXPECT_EQ(logs.Count("msg=\"meters: reconnecting\""), 2u) << logs.Text();
  EXPECT_EQ(logs.Count("failed=1\n"), 1u) << logs.Text();
  EXPECT_THAT(m.Status().LastError, HasSubstr("connection refused"));
}

TEST(Client, StartingWritesTheDefaultPortIntoTheRecord) {
  Client c;
  c.Host = "127.0.0.1";
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(c.Serve(stopped.get_token()));
  EXPECT_EQ(c.Port, 2222);
  EXPECT_EQ(c.UDPPort, 0);  // the system chooses one for each session

  Client set;
  set.Port = 7;
  set.UDPPort = 9;
  EXPECT_FALSE(set.Serve(stopped.get_token()));
  EXPECT_EQ(set.Port, 7);
  EXPECT_EQ(set.UDPPort, 9);
}

TEST(LevelJSON, KeysInOrder) {
  Level l;
  l.In = -6;
  l.Out = -144;
  l.Peak = -3.5;
  l.Signal = true;
  l.Updated = base::Time::FromUnix(1767225600, 250'000'000);
  base::Json j = l;
  EXPECT_EQ(*base::MarshalJSON(j),
            R"({"in":-6,"out":-144,"peak":-3.5,"gate_gr":0,"dyn_gr":0,"gate_key":0,"dyn_key":0,"signal":true,)"
            R"("clip":false,"updated":"2026-01-01T00:00:00.25Z"})");
}

TEST(Decode, LevelsFromTheWords) {
  auto d = Report(9, -3, kChannels * kStripBytes + kReportHeader);
  auto l = Decode(d, 9);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 40u);
  EXPECT_EQ((*l)[0].In, -3);
  EXPECT_EQ((*l)[0].Out, -144);
  EXPECT_EQ((*l)[0].Peak, 0);
  EXPECT_FALSE((*l)[0].Signal);
  EXPECT_EQ(Decode(d, 8).error().Message(), "another report");
}

}  // namespace
}  // namespace tovanel::meters
