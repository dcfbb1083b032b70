// The relays wired as the engine's start-up code wires them (policy, state
// cache, subscription hub, session and message callbacks), with apps on
// 127.0.0.2 and up, the relays on 127.0.0.1 and the scripted fake console
// (and a native-protocol echo peer) behind them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "internal/base/clock.h"
#include "internal/policy/policy.h"
#include "internal/relay/relay_test.h"
#include "internal/relay/tcp.h"
#include "internal/relay/udp.h"
#include "internal/state/cache.h"
#include "internal/subs/hub.h"
#include "internal/testkit/fake_console.h"

namespace tovanel::relay {
namespace {

using namespace std::chrono_literals;
using testing::App;
using testing::Msg;
using testing::Text;
using Kind = testkit::FakeConsole::Kind;

// ann (127.0.0.2) and ed (127.0.0.5) are operators; bob (127.0.0.3) may read
// and follow channel 2 only; anybody else gets the listener's default role,
// observer.
std::shared_ptr<const policy::Policy> EnginePolicy() {
  policy::RuleSpec ch2;
  ch2.Allow = {"read", "subscribe"};
  ch2.Paths = {"/ch/2/**"};
  policy::RoleSpec mon;
  mon.Rules = {ch2};
  policy::UserSpec ann;
  ann.Name = "ann";
  ann.Role = "operator";
  ann.Match.IP = {"127.0.0.2"};
  policy::UserSpec bob;
  bob.Name = "bob";
  bob.Role = "mon";
  bob.Match.IP = {"127.0.0.3"};
  policy::UserSpec ed = ann;
  ed.Name = "ed";
  ed.Match.IP = {"127.0.0.5"};
  auto p = policy::Compile({{"mon", mon}}, {ann, bob, ed});
  EXPECT_TRUE(p) << p.error().Message();
  return *p;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = testkit::FakeConsole::Start();
    ASSERT_TRUE(c) << c.error().Message();
    console = std::move(*c);
    pol = EnginePolicy();
    log = logs.Logger();
    hub.Upstream = console->Addr();
    hub.Log = log;
    hub.Renew = 1h;  // one subscription request for the whole test
    hub.OnEvent = [this](const osc::Message& m) { cache.Event(m); };
    hub_thread = std::jthread([this](std::stop_token st) { EXPECT_FALSE(hub.Serve(st)); });
    ASSERT_TRUE(hub.Ready().WaitFor(10s));
    ASSERT_TRUE(console->WaitReceived(1));
    hub_peer = console->ReceivedAll()[0].from;
  }
  void TearDown() override {
    for (auto* t : {&osc_thread, &native_thread}) {
      if (t->joinable()) {
        t->request_stop();
        t->join();
      }
    }
    hub_thread.request_stop();
    hub_thread.join();
  }

  // The message callback feeds the state cache as the engine's does; the
  // collector comes last here, so a test that saw a report sees the cache
  // updated.
  void OnMessage(const Message& m) {
    if (m.Dir == Direction::kUp && m.Kind == MessageKind::kWrite && m.Allowed && !m.Address.empty()) {
      cache.Write(m.OSC, m.User);
    }
    if (m.Dir == Direction::kDown && m.Kind == MessageKind::kNone && !m.Address.empty()) cache.Learn(m.OSC);
    reports.Func()(m);
  }

  bool Allowed(const base::Endpoint& ip) {
    std::lock_guard lock(block_mu);
    return !blocked.contains(ip.Address());
  }
  void Block(std::string ip) {
    std::lock_guard lock(block_mu);
    blocked.insert(std::move(ip));
  }

  void StartOSC(ratelimit::Limit client_limit = {}) {
    osc.Name = "foh/osc";
    osc.Listen = base::Endpoint::Loopback(0);
    osc.Upstream = console->Addr();
    osc.Allow = [this](const base::Endpoint& ip) { return Allowed(ip); };
    osc.Log = log;
    osc.Identity = [] {
      return std::optional<wing::Identity>(wing::Identity{"WING", "127.0.0.1", "FOH Proxy", "wing-rack", "PX-FOH", "3.1-0"});
    };
    osc.Subject = [p = pol](const base::Endpoint& ip) { return p->Subject(ip, "observer"); };
    osc.OnMessage = [this](const Message& m) { OnMessage(m); };
    osc.ClientLimit = client_limit;
    osc.CachedRead = [this](const osc::Message& m) -> std::optional<osc::Message> {
      if (!m.Args.empty() || !hub.Healthy()) return std::nullopt;
      return cache.Answer(m.Address, 30s);
    };
    osc.Hub = &hub;
    osc.OnStart = started.Func();
    osc.OnSession = ended.Func();
    osc.clock = osc_clock;
    osc.Readers = osc_readers;
    osc.MaxClients = osc_max_clients;
    osc_thread = std::jthread([this](std::stop_token st) { EXPECT_FALSE(osc.Serve(st)); });
    auto a = osc.Ready().PopFor(std::stop_token(), 10s);
    ASSERT_TRUE(a);
    osc_addr = *a;
  }

  void StartNative() {
    native.Name = "foh";
    native.Listen = base::Endpoint::Loopback(0);
    native.Upstream = peer.Addr().String();
    native.Allow = [this](const base::Endpoint& ip) { return Allowed(ip); };
    native.Authorize = [p = pol](const base::Endpoint& ip) {
      policy::Subject s = p->Subject(ip, "observer");
      if (s.Role && s.Role->WingEdit) return Authorization{s.User, ""};
      return Authorization{s.User, "role " + (s.Role ? s.Role->Name : std::string()) +
                                       " doesn't allow WING Edit (it can't be limited to the role's rules)"};
    };
    native.Log = log;
    native.OnStart = started.Func();
    native.OnSession = ended.Func();
    native_thread = std::jthread([this](std::stop_token st) { EXPECT_FALSE(native.Serve(st)); });
    auto a = native.Ready().PopFor(std::stop_token(), 10s);
    ASSERT_TRUE(a);
    native_addr = *a;
  }

  // A change event from the console to the hub.
  void Event(const osc::Message& m) { ASSERT_FALSE(console->Send(hub_peer, m)); }

  size_t CountAt(std::string_view address) {
    size_t n = 0;
    for (const auto& m : console->Messages()) n += m.Address == address;
    return n;
  }

  // The OSC relay's clock (the system's when null), readers and slots (the
  // defaults when zero); set before StartOSC.
  base::Clock* osc_clock = nullptr;
  int osc_readers = 0;
  int osc_max_clients = 0;
  base::FakeClock clock;
  testing::LogWaiter logs;
  std::shared_ptr<base::Logger> log;
  testing::Collector<Message> reports;
  testing::Collector<Session> started, ended;
  std::mutex block_mu;
  std::set<std::string> blocked;
  std::shared_ptr<const policy::Policy> pol;
  state::Cache cache;
  std::unique_ptr<testkit::FakeConsole> console;
  testing::EchoPeer peer;
  subs::Hub hub;
  base::Endpoint hub_peer;
  UDP osc;
  TCP native;
  base::Endpoint osc_addr, native_addr;
  std::jthread hub_thread, osc_thread, native_thread;
};

TEST_F(Engine, IdentityAnswerAndDeniedReplies) {
  StartOSC();
  App anon("127.0.0.4"), ann("127.0.0.2");
  anon.Send(osc_addr, Msg("/?"));
  auto id = anon.Recv();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, Text("/*", "WING,127.0.0.1,FOH Proxy,wing-rack,PX-FOH,3.1-0"));
  EXPECT_TRUE(osc.Sessions().empty());

  anon.Send(osc_addr, Msg("/ch/1/fdr", "f", {0.5f}));
  auto denied = anon.Recv();
  ASSERT_TRUE(denied);
  EXPECT_EQ(*denied, Text("/*", "denied"));
  auto r = reports.WaitFor([](const Message& m) { return m.Dir == Direction::kUp && !m.Allowed; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Role, "observer");
  EXPECT_EQ(r->Reason, "role observer has no rule allowing set on /ch/1/fdr");

  ann.Send(osc_addr, Msg("/ch/1/fdr", "f", {0.5f}));
  ASSERT_TRUE(
      reports.WaitFor([](const Message& m) { return m.Dir == Direction::kUp && m.Allowed && m.User == "ann"; }));
  auto v = cache.Get("/ch/1/fdr");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Source, "write");
  EXPECT_EQ(v->User, "ann");
  ASSERT_TRUE(console->WaitReceived(2));
  EXPECT_NE(console->ReceivedAll()[1].from, hub_peer);
  EXPECT_EQ(CountAt("/ch/1/fdr"), 1u);
}

TEST_F(Engine, AppsShareTheHubsOneSubscription) {
  StartOSC();
  App a("127.0.0.2"), b("127.0.0.3");
  a.Send(osc_addr, Msg("/*s"));
  b.Send(osc_addr, Msg("/*S"));
  ASSERT_TRUE(reports.Wait([](const std::vector<Message>& v) {
    return std::count_if(v.begin(), v.end(), [](const Message& m) { return m.Kind == MessageKind::kSubscribe; }) == 2;
  }));
  for (const auto& m : reports.Where([](const Message& m) { return m.Kind == MessageKind::kSubscribe; })) {
    EXPECT_EQ(m.Dir, Direction::kLocal);
    EXPECT_TRUE(m.Allowed);
  }

  Event(Msg("/ch/2/fdr", "sff", {std::string("-6.0"), 0.5f, -6.0f}));
  auto fa = a.Recv();
  auto fb = b.Recv();
  ASSERT_TRUE(fa && fb);
  EXPECT_EQ(*fa, Msg("/ch/2/fdr", "sff", {std::string("-6.0"), 0.5f, -6.0f}));
  EXPECT_EQ(*fb, Msg("/ch/2/fdr", "f", {-6.0f}));  // the compact form

  // bob's role follows channel 2 only; ann's own write is not echoed to her.
  Event(Msg("/ch/1/mute", "i", {int32_t{1}}));
  auto mute = a.Recv();
  ASSERT_TRUE(mute);
  EXPECT_EQ(mute->Address, "/ch/1/mute");
  a.Send(osc_addr, Msg("/ch/3/fdr", "f", {0.25f}));
  ASSERT_TRUE(reports.WaitFor([](const Message& m) { return m.Address == "/ch/3/fdr" && m.Dir == Direction::kUp; }));
  Event(Msg("/ch/3/fdr", "sff", {std::string("-20.0"), 0.25f, -20.0f}));
  Event(Msg("/ch/2/mute", "i", {int32_t{1}}));
  auto next = a.Recv();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Address, "/ch/2/mute");
  next = b.Recv();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Address, "/ch/2/mute");

  // The console saw one subscription request, the hub's, and the write.
  ASSERT_TRUE(console->WaitReceived(2));
  EXPECT_EQ(CountAt("/*s") + CountAt("/*S"), 1u);
  EXPECT_EQ(CountAt("/ch/3/fdr"), 1u);
  EXPECT_TRUE(reports.Wait([](const std::vector<Message>& v) {  // a: 3, b: 2
    return std::count_if(v.begin(), v.end(), [](const Message& m) { return m.Kind == MessageKind::kEvent; }) == 5;
  }));
  auto stats = hub.Stats();
  EXPECT_EQ(stats.Subscribers, 2);
}

TEST_F(Engine, ReadsAreAnsweredFromTheCacheOnceTheConsoleAnsweredThem) {
  console->SetValue("/ch/5/fdr", "-3.0", 0.6f, -3.0f);
  StartOSC();
  App a("127.0.0.2");
  for (int i = 0; i < 2; i++) {
    a.Send(osc_addr, Msg("/ch/5/fdr"));
    auto got = a.Recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Msg("/ch/5/fdr", "sff", {std::string("-3.0"), 0.6f, -3.0f}));
  }
  EXPECT_EQ(CountAt("/ch/5/fdr"), 1u);
  auto s = osc.Sessions();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Queries, 1);
  EXPECT_EQ(s[0].Replies, 1);
  EXPECT_EQ(s[0].Cached, 1);
}

TEST_F(Engine, ClientRateLimitTurnsAwayABurst) {
  StartOSC({.PerSec = 1, .Burst = 1});
  App a("127.0.0.2");
  a.Send(osc_addr, Msg("/ch/1/fdr", "f", {0.1f}));
  a.Send(osc_addr, Msg("/ch/1/fdr", "f", {0.2f}));
  auto limited = reports.WaitFor([](const Message& m) { return m.Reason == "rate limited"; });
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->Args, "0.2");
  ASSERT_TRUE(console->WaitReceived(2));
  EXPECT_EQ(CountAt("/ch/1/fdr"), 1u);
  EXPECT_EQ(osc.Sessions()[0].Limited, 1);
}

TEST_F(Engine, AnUnansweredReadIsRetried) {
  console->SetValue("/ch/9/fdr", "0.0", 0.75f, 0.0f);
  console->Silence(Kind::kRead, "/ch/9/fdr", 1);
  StartOSC();
  App a("127.0.0.2");
  a.Send(osc_addr, Msg("/ch/9/fdr"));
  auto got = a.Recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Address, "/ch/9/fdr");
  EXPECT_EQ(CountAt("/ch/9/fdr"), 2u);
  auto s = osc.Sessions()[0];
  EXPECT_EQ(s.Retries, 1);
  EXPECT_EQ(s.Replies, 1);
  auto down = reports.WaitFor([](const Message& m) { return m.Dir == Direction::kDown && m.Address == "/ch/9/fdr"; });
  ASSERT_TRUE(down);
  EXPECT_GE(down->LatencyMs, 300);  // measured from the first send
}

TEST_F(Engine, ABlockedClientIsRefusedWhileItsSessionLastsUntilEnded) {
  console->SetValue("/x", 1);
  StartOSC();
  App a("127.0.0.2");
  a.Send(osc_addr, Msg("/x"));
  ASSERT_TRUE(a.Recv());
  Block("127.0.0.2");
  a.Send(osc_addr, Msg("/x"));
  ASSERT_TRUE(ended.WaitCount(1));
  EXPECT_FALSE(ended.All()[0].Allowed);
  EXPECT_EQ(osc.Sessions().size(), 1u);  // the session itself stays
  EXPECT_EQ(osc.DisconnectClient(*base::Endpoint::FromAddress("127.0.0.2", 0), "blocked by admin"), 1);
  ASSERT_TRUE(ended.WaitCount(2));
  EXPECT_EQ(ended.All()[1].Reason, "blocked by admin");
  EXPECT_FALSE(a.RecvRaw(0ms));
}

TEST_F(Engine, NativeSessionsNeedARoleWithWingEdit) {
  StartNative();
  base::TcpConn ann = testing::Dial(native_addr, "127.0.0.2");
  ASSERT_FALSE(ann.WriteAll(std::string_view("native"), std::stop_token(), 10s));
  EXPECT_EQ(testing::ReadN(ann, 6), "native");
  base::TcpConn bob = testing::Dial(native_addr, "127.0.0.3");
  EXPECT_TRUE(testing::SeesEnd(bob));
  base::TcpConn anon = testing::Dial(native_addr, "127.0.0.4");
  EXPECT_TRUE(testing::SeesEnd(anon));
  ASSERT_TRUE(ended.WaitCount(2));
  auto refused = ended.All();
  std::sort(refused.begin(), refused.end(), [](const Session& x, const Session& y) { return x.ID < y.ID; });
  EXPECT_FALSE(refused[0].Allowed);
  EXPECT_EQ(refused[0].User, "bob");
  EXPECT_EQ(refused[0].Reason, "role mon doesn't allow WING Edit (it can't be limited to the role's rules)");
  EXPECT_FALSE(refused[1].Allowed);
  EXPECT_EQ(refused[1].User, "");
  EXPECT_EQ(refused[1].Reason, "role observer doesn't allow WING Edit (it can't be limited to the role's rules)");
  ASSERT_TRUE(started.WaitCount(1));
  EXPECT_EQ(started.All()[0].User, "ann");
  EXPECT_EQ(native.Sessions().size(), 1u);
  EXPECT_EQ(peer.Accepted(), 1);
}

// Sixty-four apps on one computer, each reading every 4 s, hold that
// computer's share of the slots; an app on another computer gets in beside
// them all the while, and the ports beyond the share are named once.
TEST_F(Engine, ManyPortsOfOneComputerLeaveRoomForOthers) {
  console->SetValue("/ch/1/fdr", "-6.0", 0.5f, -6.0f);
  osc_clock = &clock;
  osc_readers = 1;  // the other computer's read comes after the crowd's
  StartOSC();
  std::vector<std::unique_ptr<App>> crowd;
  for (int i = 0; i < 64; i++) crowd.push_back(std::make_unique<App>("127.0.0.2"));
  App other("127.0.0.3");
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    for (auto& a : crowd) a->Send(osc_addr, Msg("/ch/1/fdr"));
    other.Send(osc_addr, Msg("/ch/1/fdr"));
    ASSERT_TRUE(other.Recv());
    std::set<base::Endpoint> seated;
    for (const Session& s : osc.Sessions()) seated.insert(s.Client);
    EXPECT_EQ(seated.size(), 17u);
    EXPECT_TRUE(seated.contains(other.Addr()));
    for (auto& a : crowd) {
      if (seated.contains(a->Addr())) {
        EXPECT_TRUE(a->Recv());
      } else {
        EXPECT_FALSE(a->RecvRaw(0ms));
      }
    }
    clock.Advance(4s);
  }
  EXPECT_EQ(logs.Count("error=\"client limit per address (16) reached\""), 1u);
  EXPECT_TRUE(ended.All().empty());
}

// Twenty apps that only follow changes are quiet for longer than a slot is
// kept for a newcomer, but they renewed their subscription: a burst of new
// ports from one computer takes the free slots and none of theirs, and every
// one of them still gets the console's changes.
TEST_F(Engine, ABurstOfNewPortsLeavesQuietSubscribedAppsTheirSlots) {
  osc_clock = &clock;
  osc_readers = 1;
  osc_max_clients = 24;  // four free beside the followers, six an address
  StartOSC();
  std::vector<std::unique_ptr<App>> followers;
  for (int i = 0; i < 20; i++) followers.push_back(std::make_unique<App>("127.0.0." + std::to_string(10 + i)));
  for (auto& f : followers) f->Send(osc_addr, Msg("/*s"));
  ASSERT_TRUE(reports.Wait([](const std::vector<Message>& v) {
    return std::count_if(v.begin(), v.end(), [](const Message& m) { return m.Kind == MessageKind::kSubscribe; }) == 20;
  }));
  clock.Advance(kReplaceQuiet + 1s);

  std::vector<std::unique_ptr<App>> burst;
  for (int i = 0; i < 200; i++) burst.push_back(std::make_unique<App>("127.0.0.9"));
  for (auto& b : burst) b->Send(osc_addr, Msg("/ch/1/fdr"));
  ASSERT_TRUE(logs.WaitFor("error=\"client limit (24) reached\"", 196));
  EXPECT_EQ(started.Size(), 24u);
  EXPECT_TRUE(ended.All().empty());  // nobody replaced

  Event(Msg("/ch/2/fdr", "sff", {std::string("-6.0"), 0.5f, -6.0f}));
  for (auto& f : followers) {
    auto got = f->Recv();
    ASSERT_TRUE(got) << f->Addr().String();
    EXPECT_EQ(got->Address, "/ch/2/fdr");
  }
}

// A flood of idle native connections from one computer stops at that
// computer's limit, named once: the console sees only those, and the
// console's editor on another computer still connects.
TEST_F(Engine, AFloodOfNativeConnectionsStopsAtTheAddressLimit) {
  StartNative();
  std::vector<base::TcpConn> flood;
  for (int i = 0; i < 40; i++) flood.push_back(testing::Dial(native_addr, "127.0.0.2"));
  EXPECT_TRUE(testing::SeesEnd(flood.back()));
  ASSERT_TRUE(started.WaitCount(kDefaultMaxPerAddress));
  base::TcpConn editor = testing::Dial(native_addr, "127.0.0.5");
  ASSERT_FALSE(editor.WriteAll(std::string_view("native"), std::stop_token(), 10s));
  EXPECT_EQ(testing::ReadN(editor, 6), "native");
  EXPECT_EQ(native.Sessions().size(), kDefaultMaxPerAddress + 1u);
  EXPECT_EQ(peer.Accepted(), kDefaultMaxPerAddress + 1);
  EXPECT_EQ(logs.Count("msg=\"tcp relay: connection not accepted\""), 1u);
  EXPECT_TRUE(ended.All().empty());
}

}  // namespace
}  // namespace tovanel::relay
