// The monitor and the logs wired to real relays on loopback, as the start-up
// code wires them: an OSC app on 127.0.0.2 and a native client on 127.0.0.1
// through the relays to a scripted fake console, seen in the monitor's views,
// its live queues, the connection log and the audit log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/audit/audit.h"
#include "internal/base/files.h"
#include "internal/base/net.h"
#include "internal/connlog/connlog.h"
#include "internal/monitor/monitor.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"
#include "internal/relay/tcp.h"
#include "internal/relay/udp.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/fake_console.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::monitor {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kIdentity = "WING,127.0.0.1,Fake WING,wing-rack,S123,3.1-0";

// Answers the console's identity question on loopback, as a console does.
class IdentityResponder {
 public:
  IdentityResponder() {
    auto s = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    EXPECT_TRUE(s) << s.error().Message();
    if (!s) return;
    sock_ = std::move(*s);
    thread_ = std::jthread([this](std::stop_token stop) {
      std::string buf(512, '\0');
      while (!stop.stop_requested()) {
        auto d = sock_.RecvFrom(buf, stop);
        if (!d) continue;
        if (std::string_view(buf.data(), d->size) == "WING?") (void)sock_.SendTo(kIdentity, d->from);
      }
    });
  }
  uint16_t Port() const { return sock_.LocalEndpoint().Port(); }

 private:
  base::UdpSocket sock_;
  std::jthread thread_;
};

// The console's native port: echoes what it gets.
class EchoServer {
 public:
  EchoServer() {
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    EXPECT_TRUE(l) << l.error().Message();
    if (!l) return;
    ln_ = std::move(*l);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto c = ln_.Accept(stop);
        if (!c) continue;
        std::string buf(1024, '\0');
        while (true) {
          auto n = c->ReadSome(buf, stop);
          if (!n || *n == 0) break;
          if (c->WriteAll(std::string_view(buf.data(), *n), stop)) break;
        }
      }
    });
  }
  std::string Addr() const { return ln_.LocalEndpoint().String(); }

 private:
  base::TcpListener ln_;
  std::jthread thread_;
};

class Proxy : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = testkit::FakeConsole::Start("127.0.0.1:0");
    ASSERT_TRUE(c) << c.error().Message();
    console = std::move(*c);
    console->SetValue("/ch/1/fdr", "-6.0", -6.0f, 24);

    mon = New("Tovanel", "test", "127.0.0.1", responder.Port(),
              {Listener{.Name = "foh", .Address = "127.0.0.1", .VirtualName = "FOH", .Role = "observer"}});

    auto cl = connlog::Open(dir + "/logs/connections.jsonl");
    ASSERT_TRUE(cl) << cl.error().Message();
    conns = *cl;
    auto al = audit::Open(dir + "/logs/audit.jsonl");
    ASSERT_TRUE(al) << al.error().Message();
    audits = *al;
    auto pol = policy::Compile({}, {});
    ASSERT_TRUE(pol) << pol.error().Message();

    // The core's callbacks: the monitor first, then the logs. They hold the
    // monitor by pointer: the monitor holds the relays, which hold these.
    auto onSession = [m = mon.get(), w = conns](const relay::Session& s) {
      m->SessionEnded(s);
      EXPECT_FALSE(w->Session(s));
    };
    auto onMessage = [m = mon.get(), a = audits](const relay::Message& msg) {
      m->OSC(msg);
      EXPECT_FALSE(a->OSC(msg));
    };
    auto allow = [m = mon.get()](const base::Endpoint& ip) { return m->Allowed(ip); };

    udp = std::make_shared<relay::UDP>();
    udp->Name = "foh/osc";
    udp->Listen = base::Endpoint::Loopback(0);
    udp->Upstream = console->Addr();
    udp->Allow = allow;
    udp->Subject = [p = *pol](const base::Endpoint& ip) { return p->Subject(ip, "observer"); };
    udp->OnMessage = onMessage;
    udp->OnStart = [m = mon.get()](const relay::Session& s) { m->SessionStarted(s); };
    udp->OnSession = onSession;

    tcp = std::make_shared<relay::TCP>();
    tcp->Name = "foh";
    tcp->Listen = base::Endpoint::Loopback(0);
    tcp->Upstream = echo.Addr();
    tcp->Allow = allow;
    tcp->Authorize = [](const base::Endpoint&) { return relay::Authorization{.User = "anna", .Refusal = ""}; };
    tcp->OnStart = [m = mon.get()](const relay::Session& s) { m->SessionStarted(s); };
    tcp->OnSession = [onSession, a = audits](const relay::Session& s) {
      onSession(s);
      EXPECT_FALSE(a->WingEdit(s));
    };

    mon->AddRelay("foh", RelayOf(tcp));
    mon->AddRelay("foh/osc", RelayOf(udp));

    threads.emplace_back([this](std::stop_token st) { EXPECT_FALSE(mon->Serve(st)); });
    threads.emplace_back([this](std::stop_token st) { EXPECT_FALSE(udp->Serve(st)); });
    threads.emplace_back([this](std::stop_token st) { EXPECT_FALSE(tcp->Serve(st)); });
    auto u = udp->Ready().PopFor(std::stop_token(), 10s);
    ASSERT_TRUE(u);
    udpAddr = *u;
    auto t = tcp->Ready().PopFor(std::stop_token(), 10s);
    ASSERT_TRUE(t);
    tcpAddr = *t;

    auto s = base::UdpSocket::Listen(*base::Endpoint::FromAddress("127.0.0.2", 0));
    ASSERT_TRUE(s) << s.error().Message();
    app = std::move(*s);
  }

  void TearDown() override { StopAll(); }

  void StopAll() {
    for (auto& t : threads) t.request_stop();
    threads.clear();  // joins
  }

  // The next event of the live ring that matches, within a generous time
  // (the ring wakes nobody: a page, like this, looks now and then).
  std::optional<Event> WaitEvent(const std::function<bool(const Event&)>& match) {
    std::optional<Event> found;
    testkit::Eventually([&] {
      Feed<Event> f = mon->EventsAfter(eventSeq);
      for (const auto& ev : f.Items) {
        eventSeq++;
        if (match(*ev)) {
          found = *ev;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<Event> WaitEvent(std::string_view type, std::string_view listener) {
    return WaitEvent([&](const Event& e) { return e.Type == type && e.Listener == listener; });
  }

  void Send(const osc::Message& m) {
    auto b = m.Encode();
    ASSERT_TRUE(b);
    ASSERT_FALSE(app.SendTo(*b, udpAddr));
  }
  std::optional<osc::Message> Recv() {
    std::string buf(65536, '\0');
    auto d = app.RecvFrom(buf, std::stop_token(), 10s);
    if (!d) return std::nullopt;
    auto m = osc::Decode(std::string_view(buf.data(), d->size));
    if (!m) return std::nullopt;
    return *m;
  }

  std::vector<base::Json> Lines(const std::string& rel) {
    auto text = base::ReadFile(dir + "/" + rel);
    EXPECT_TRUE(text) << text.error().Message();
    std::vector<base::Json> out;
    if (!text) return out;
    size_t start = 0;
    while (start < text->size()) {
      size_t nl = text->find('\n', start);
      EXPECT_NE(nl, std::string::npos);
      if (nl == std::string::npos) break;
      auto j = base::ParseJSON(std::string_view(*text).substr(start, nl - start));
      EXPECT_TRUE(j);
      if (j) out.push_back(*j);
      start = nl + 1;
    }
    return out;
  }

  testkit::TempDir tmp{"monitor-e2e"};
  std::string dir = tmp.Dir();
  IdentityResponder responder;
  EchoServer echo;
  std::unique_ptr<testkit::FakeConsole> console;
  std::shared_ptr<Monitor> mon;
  uint64_t eventSeq = 0;
  std::shared_ptr<connlog::Writer> conns;
  std::shared_ptr<audit::Log> audits;
  std::shared_ptr<relay::UDP> udp;
  std::shared_ptr<relay::TCP> tcp;
  std::vector<std::jthread> threads;
  base::Endpoint udpAddr, tcpAddr;
  base::UdpSocket app;
};

TEST_F(Proxy, SessionsMessagesBlocksAndLogs) {
  // The probe reaches the console.
  auto up = WaitEvent([](const Event& e) { return e.Type == "console_up"; });
  ASSERT_TRUE(up);
  EXPECT_EQ(up->Detail, "127.0.0.1");
  auto [id, known] = mon->ConsoleIdentity();
  EXPECT_TRUE(known);
  EXPECT_EQ(id.Name, "Fake WING");
  EXPECT_EQ(id.IP, "127.0.0.1");

  // An OSC app reads a fader, then tries to move it as an observer.
  Send(*osc::New("/ch/1/fdr"));
  auto reply = Recv();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Address, "/ch/1/fdr");
  auto started = WaitEvent("session_started", "foh/osc");
  ASSERT_TRUE(started);
  const std::string appClient = app.LocalEndpoint().String();
  EXPECT_EQ(started->Client, appClient);

  Send(*osc::New("/ch/1/fdr", 0.5f));
  auto denied = WaitEvent("osc_denied", "foh/osc");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->Client, appClient);
  EXPECT_THAT(denied->Detail, StartsWith("/ch/1/fdr 0.5 ("));

  // The OSC log holds the read, the console's reply and the denied write.
  std::vector<std::string> seen;
  uint64_t oscSeq = 0;
  testkit::Eventually([&] {
    Feed<OSCMessage> f = mon->OSCAfter(oscSeq);
    oscSeq = f.Last;
    for (const auto& m : f.Items) seen.push_back(fmt::format("{} {} {} {}", m->Dir, m->Address, m->Kind, m->Allowed));
    return seen.size() >= 3;
  });
  // (the reply may be reported before its read: they come from two threads)
  EXPECT_THAT(seen, ::testing::UnorderedElementsAre("up /ch/1/fdr query true", "down /ch/1/fdr  true",
                                                    "up /ch/1/fdr write false"));
  EXPECT_EQ(seen.back(), "up /ch/1/fdr write false");

  // A native client on 127.0.0.1 through the TCP relay to the echoing console.
  auto conn = base::TcpConn::Connect(tcpAddr, 10s, std::stop_token());
  ASSERT_TRUE(conn) << conn.error().Message();
  ASSERT_FALSE(conn->WriteAll(std::string_view("hello"), std::stop_token(), 10s));
  std::string echoed(5, '\0');
  ASSERT_FALSE(conn->ReadFull(base::AsWritableBytes(echoed), std::stop_token(), 10s));
  EXPECT_EQ(echoed, "hello");
  auto native = WaitEvent("session_started", "foh");
  ASSERT_TRUE(native);
  EXPECT_EQ(native->User, "anna");

  // The status view lists the native session before the OSC one.
  Status st = mon->Status();
  ASSERT_EQ(st.Sessions.size(), 2u);
  EXPECT_EQ(st.Sessions[0].Listener, "foh");
  EXPECT_EQ(st.Sessions[0].User, "anna");
  EXPECT_EQ(st.Sessions[1].Listener, "foh/osc");
  EXPECT_EQ(st.Sessions[1].Client, appClient);
  EXPECT_GT(st.Sessions[1].BytesUp, 0);
  EXPECT_EQ(st.Sessions[1].Queries, 1);

  // The administrator ends the native session.
  EXPECT_TRUE(mon->Disconnect("foh", native->Session));
  auto ended = WaitEvent("session_ended", "foh");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->Detail, "disconnected by admin");
  EXPECT_EQ(ended->BytesUp, 5);
  EXPECT_EQ(ended->BytesDown, 5);
  EXPECT_FALSE(mon->Disconnect("foh", native->Session));

  // ... blocks the OSC app, whose next datagram is refused.
  EXPECT_EQ(mon->Block(*base::Endpoint::FromAddress("::ffff:127.0.0.2", 0)), 1);
  auto blocked = WaitEvent("session_ended", "foh/osc");
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->Detail, "blocked by admin");
  Send(*osc::New("/ch/1/fdr"));
  auto refused = WaitEvent("session_refused", "foh/osc");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Detail, "client not allowed");

  // ... and the native client's address: a new connection is refused.
  EXPECT_EQ(mon->Block(base::Endpoint::Loopback()), 0);
  auto again = base::TcpConn::Connect(tcpAddr, 10s, std::stop_token());
  ASSERT_TRUE(again) << again.error().Message();
  auto nativeRefused = WaitEvent("session_refused", "foh");
  ASSERT_TRUE(nativeRefused);

  st = mon->Status();
  EXPECT_TRUE(st.Sessions.empty());
  EXPECT_THAT(st.Blocked, ::testing::ElementsAre("127.0.0.1", "127.0.0.2"));
  EXPECT_EQ(st.Totals.Sessions, 2);
  EXPECT_EQ(st.Totals.Refused, 2);
  EXPECT_EQ(mon->History().size(), 4u);

  StopAll();
  ASSERT_FALSE(conns->Close());
  ASSERT_FALSE(audits->Close());

  // The connection log: one line per session, refusals included.
  std::vector<std::string> lines;
  for (const auto& j : Lines("logs/connections.jsonl")) {
    lines.push_back(
        fmt::format("{} {} {}", j["listener"].get<std::string>(), j["allowed"].get<bool>(), j.value("reason", "")));
  }
  EXPECT_THAT(lines,
              ::testing::UnorderedElementsAre("foh true disconnected by admin", "foh/osc true blocked by admin",
                                              "foh/osc false client not allowed", "foh false client not allowed"));

  // The audit log: the denied write and both native sessions; never the read.
  lines.clear();
  for (const auto& j : Lines("logs/audit.jsonl")) {
    lines.push_back(fmt::format("{} {} {} {}", j["event"].get<std::string>(), j["listener"].get<std::string>(),
                                j["verdict"].get<std::string>(), j.value("address", j.value("reason", ""))));
  }
  EXPECT_THAT(lines, ::testing::UnorderedElementsAre("osc foh/osc denied /ch/1/fdr",
                                                     "wing_edit foh allowed disconnected by admin",
                                                     "wing_edit foh refused client not allowed"));
}

}  // namespace
}  // namespace tovanel::monitor
