#include "internal/relay/udp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <system_error>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/text.h"
#include "internal/relay/relay_test.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/fake_console.h"
#include "internal/testkit/serving.h"

namespace tovanel::relay {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::App;
using testing::Gate;
using testing::Msg;
using testing::Text;
using Kind = testkit::FakeConsole::Kind;

using testkit::IP;

int64_t Size(const osc::Message& m) { return static_cast<int64_t>(m.Encode()->size()); }

// Roles for the tests: foh may set faders (clamped to 0.75) and read and
// subscribe everywhere; ann on 127.0.0.2 is an operator.
std::shared_ptr<const policy::Policy> TestPolicy(std::shared_ptr<const policy::GuardSlot> guard = nullptr) {
  std::map<std::string, policy::RoleSpec> roles;
  policy::RoleSpec foh;
  policy::RuleSpec faders;
  faders.Allow = {"set"};
  faders.Paths = {"/ch/*/fdr"};
  faders.Clamp = policy::ClampSpec();
  faders.Clamp->Max = 0.75;
  policy::RuleSpec look;
  look.Allow = {"read", "subscribe"};
  look.Paths = {"/**"};
  foh.Rules = {faders, look};
  roles["foh"] = foh;
  policy::UserSpec ann;
  ann.Name = "ann";
  ann.Role = "operator";
  ann.Match.IP = {"127.0.0.2"};
  std::vector<policy::UserSpec> users{ann};
  auto p = policy::Compile(roles, users, std::move(guard));
  EXPECT_TRUE(p) << p.error().Message();
  return *p;
}

class UdpRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = testkit::FakeConsole::Start();
    ASSERT_TRUE(c) << c.error().Message();
    console = std::move(*c);
    relay.Name = "foh/osc";
    relay.Listen = base::Endpoint::Loopback(0);
    // One reader, so a marker from one app also follows what other apps
    // sent before it; the readers' own tests below use four.
    relay.Readers = 1;
    relay.Upstream = console->Addr();
    relay.Allow = [](const base::Endpoint&) { return true; };
    relay.Log = logs.Logger();
    relay.OnMessage = reports.Func();
    relay.OnSession = ended.Func();
    relay.OnStart = started.Func();
  }
  void TearDown() override { Stop(); }

  void UseFakeClock() {
    relay.clock = &clock;
    relay.Log = logs.Logger(&clock);
  }
  void UsePolicy(std::string_view default_role) {
    pol = TestPolicy();
    relay.Subject = [p = pol, role = std::string(default_role)](const base::Endpoint& ip) {
      return p->Subject(ip, role);
    };
  }

  void Start() {
    serving.Start(relay);
    auto a = relay.Ready().PopFor(std::stop_token(), 10s);
    ASSERT_TRUE(a);
    addr = *a;
  }
  void Stop() { serving.Stop(); }

  // A read that the console answers: once its answer is back, everything the
  // app sent before it has been handled by the relay and the console.
  void Marker(App& app) {
    console->SetValue("/marker", ++markers);
    app.Send(addr, Msg("/marker"));
    auto got = app.Recv();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->Address, "/marker");
  }

  std::vector<Message> ReportsAt(std::string_view address) {
    return reports.Where([&](const Message& m) { return m.Address == address; });
  }

  base::FakeClock clock;
  testing::LogWaiter logs;
  testing::Collector<Message> reports;
  testing::Collector<Session> ended;
  testing::Collector<Session> started;
  std::shared_ptr<const policy::Policy> pol;
  std::unique_ptr<testkit::FakeConsole> console;
  UDP relay;
  testkit::Serving serving;
  base::Endpoint addr;
  int markers = 0;
};

TEST_F(UdpRelay, ForwardsAReadAndRelaysTheReplyFromTheListenersAddress) {
  console->SetValue("/ch/1/fdr", "-6.0", -6.0f, 24);
  UsePolicy("foh");
  Start();
  EXPECT_TRUE(logs.WaitFor("msg=\"osc relay listening\" listener=foh/osc address=" + addr.String()));

  App app("127.0.0.3");
  app.Send(addr, Msg("/ch/1/fdr"));
  base::Endpoint from;
  auto got = app.Recv(10s, &from);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Msg("/ch/1/fdr", "sfi", {std::string("-6.0"), -6.0f, int32_t{24}}));
  EXPECT_EQ(from, addr);

  auto rec = console->ReceivedAll();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].msg, Msg("/ch/1/fdr"));
  EXPECT_EQ(rec[0].from.Address(), "127.0.0.1");  // the client's own socket toward the console
  EXPECT_NE(rec[0].from, addr);

  ASSERT_TRUE(reports.WaitCount(2));
  auto up = reports.Where([](const Message& m) { return m.Dir == Direction::kUp; });
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].Listener, "foh/osc");
  EXPECT_EQ(up[0].Session, 1u);
  EXPECT_EQ(up[0].Client, app.Addr());
  EXPECT_EQ(up[0].Address, "/ch/1/fdr");
  EXPECT_EQ(up[0].Tags, "");
  EXPECT_EQ(up[0].Size, 16);
  EXPECT_EQ(up[0].Hex, "2f63682f312f6664720000002c000000");
  EXPECT_TRUE(up[0].Allowed);
  EXPECT_EQ(up[0].Kind, MessageKind::kQuery);
  EXPECT_EQ(up[0].User, "");
  EXPECT_EQ(up[0].Role, "foh");
  EXPECT_EQ(up[0].Rule, "roles.foh.rules[1]");
  EXPECT_FALSE(up[0].Time.IsZero());
  auto down = reports.Where([](const Message& m) { return m.Dir == Direction::kDown; });
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].Kind, MessageKind::kNone);
  EXPECT_TRUE(down[0].Allowed);
  EXPECT_EQ(down[0].Args, "\"-6.0\" -6 24");
  EXPECT_GE(down[0].LatencyMs, 0);

  auto sessions = relay.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const Session& s = sessions[0];
  EXPECT_EQ(s.ID, 1u);
  EXPECT_EQ(s.Listener, "foh/osc");
  EXPECT_EQ(s.Client, app.Addr());
  EXPECT_TRUE(s.Allowed);
  EXPECT_TRUE(s.End.IsZero());
  EXPECT_EQ(s.BytesUp, 16);
  EXPECT_EQ(s.BytesDown, down[0].Size);
  EXPECT_EQ(s.Queries, 1);
  EXPECT_EQ(s.Replies, 1);
  ASSERT_TRUE(started.WaitCount(1));
  EXPECT_EQ(started.All()[0].ID, 1u);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"osc client started\" listener=foh/osc session=1 client=" +
                                     app.Addr().String() + " upstream_port=127.0.0.1:"));
}

TEST_F(UdpRelay, EachAddressAndPortIsASessionOfItsOwn) {
  console->SetValue("/x", 1);
  UsePolicy("foh");
  Start();
  App a1("127.0.0.2"), a2("127.0.0.2"), b("127.0.0.3");
  for (App* app : {&a1, &a2, &b}) {
    app->Send(addr, Msg("/x"));
    ASSERT_TRUE(app->Recv());
  }
  auto sessions = relay.Sessions();
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].Client, a1.Addr());
  EXPECT_EQ(sessions[1].Client, a2.Addr());
  EXPECT_EQ(sessions[2].Client, b.Addr());
  EXPECT_EQ(sessions[0].User, "ann");  // identified by the policy
  EXPECT_EQ(sessions[2].User, "");
  auto rec = console->ReceivedAll();
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_NE(rec[0].from, rec[1].from);
  EXPECT_NE(rec[1].from, rec[2].from);

  EXPECT_FALSE(relay.Disconnect(99, "disconnected by admin"));
  EXPECT_EQ(relay.DisconnectClient(IP("127.0.0.2"), "blocked by admin"), 2);
  ASSERT_EQ(ended.Size(), 2u);
  for (const Session& s : ended.All()) {
    EXPECT_EQ(s.Reason, "blocked by admin");
    EXPECT_TRUE(s.Allowed);
    EXPECT_FALSE(s.End.IsZero());
    EXPECT_EQ(s.Queries, 1);
  }
  uint64_t b_id = sessions[2].ID;
  EXPECT_TRUE(relay.Disconnect(b_id, "disconnected by admin"));
  EXPECT_FALSE(relay.Disconnect(b_id, "disconnected by admin"));
  ASSERT_EQ(ended.Size(), 3u);
  EXPECT_EQ(ended.All()[2].Reason, "disconnected by admin");
  EXPECT_TRUE(relay.Sessions().empty());

  // Sending again makes a new session with a new socket toward the console.
  a1.Send(addr, Msg("/x"));
  ASSERT_TRUE(a1.Recv());
  sessions = relay.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].ID, 4u);
  rec = console->ReceivedAll();
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_NE(rec[3].from, rec[0].from);
  EXPECT_EQ(logs.Count("msg=\"osc client ended\""), 3u);
  EXPECT_THAT(logs.Text(), HasSubstr("reason=\"blocked by admin\""));
}

TEST_F(UdpRelay, RefusedClientIsAnnouncedOncePerQuietSpell) {
  UseFakeClock();
  console->SetValue("/x", 1);
  relay.Allow = [](const base::Endpoint& ip) { return ip.Address() != "127.0.0.3"; };
  Start();
  App bad("127.0.0.3"), good("127.0.0.2");
  for (int i = 0; i < 3; i++) bad.Send(addr, Msg("/x"));
  Marker(good);
  EXPECT_FALSE(bad.RecvRaw(0ms));  // nothing is sent to a refused client
  auto refusals = ended.Where([](const Session& s) { return !s.Allowed; });
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].ID, 1u);  // ids are shared with sessions
  EXPECT_EQ(refusals[0].Listener, "foh/osc");
  EXPECT_EQ(refusals[0].Client, bad.Addr());
  EXPECT_EQ(refusals[0].Reason, "client not allowed");
  EXPECT_EQ(refusals[0].Start, refusals[0].End);
  EXPECT_EQ(refusals[0].BytesUp, 0);
  EXPECT_EQ(relay.Sessions()[0].ID, 2u);
  EXPECT_EQ(logs.Count("msg=\"osc client refused\""), 1u);
  EXPECT_EQ(console->Count(), 1u);

  // Sending again within the quiet spell stays unannounced; after more than
  // the idle timeout of silence it is announced again.
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(15s));
  clock.Advance(30s);
  bad.Send(addr, Msg("/x"));
  Marker(good);
  EXPECT_EQ(logs.Count("msg=\"osc client refused\""), 1u);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(15s));
  clock.Advance(61s);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(15s));
  bad.Send(addr, Msg("/x"));
  ASSERT_TRUE(ended.Wait([](const std::vector<Session>& v) {
    return std::count_if(v.begin(), v.end(), [](const Session& s) { return !s.Allowed; }) == 2;
  }));
  EXPECT_EQ(logs.Count("msg=\"osc client refused\""), 2u);
}

TEST_F(UdpRelay, WithoutAllowEveryClientIsRefused) {
  relay.Allow = nullptr;
  Start();
  App app;
  app.Send(addr, Msg("/x"));
  ASSERT_TRUE(ended.WaitCount(1));
  EXPECT_FALSE(ended.All()[0].Allowed);
  EXPECT_TRUE(relay.Sessions().empty());
  EXPECT_EQ(console->Count(), 0u);
}

TEST_F(UdpRelay, ClientLimitTurnsNewClientsAwayUntilASessionEnds) {
  UseFakeClock();  // no session here goes quiet long enough to give its slot away
  console->SetValue("/x", 1);
  relay.MaxClients = 2;
  Start();
  App a("127.0.0.2"), b("127.0.0.3"), c("127.0.0.4");
  Marker(a);
  Marker(b);
  c.Send(addr, Msg("/x"));
  ASSERT_TRUE(logs.WaitFor("msg=\"osc relay: client not accepted\" listener=foh/osc client=" + c.Addr().String() +
                           " error=\"client limit (2) reached\""));
  EXPECT_FALSE(c.RecvRaw(0ms));
  EXPECT_EQ(relay.Sessions().size(), 2u);
  EXPECT_TRUE(ended.All().empty());  // no refusal record either
  // Turned away again, but named once per idle period.
  for (int i = 0; i < 20; ++i) c.Send(addr, Msg("/x"));
  Marker(a);
  EXPECT_EQ(logs.Count("client not accepted"), 1u);

  ASSERT_TRUE(relay.Disconnect(1, "disconnected by admin"));
  c.Send(addr, Msg("/x"));
  ASSERT_TRUE(c.Recv());
  EXPECT_EQ(relay.Sessions().size(), 2u);
}

TEST_F(UdpRelay, AnswersTheIdentityRequestWhileTheIdentityIsKnown) {
  std::atomic<bool> known{false};
  relay.Identity = [&]() -> std::optional<wing::Identity> {
    if (!known) return std::nullopt;
    return wing::Identity{"WING", "127.0.0.1", "FOH virtual", "wing-rack", "V1234", "3.1-0"};
  };
  console->SetIdentity("WING,127.0.0.1,Real,wing-rack,S1,3.1-0");
  Start();
  App a("127.0.0.2"), b("127.0.0.3");
  a.Send(addr, Msg("/?"));
  auto real = a.Recv();
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, Text("/*", "WING,127.0.0.1,Real,wing-rack,S1,3.1-0"));

  known = true;
  b.Send(addr, Msg("/?"));
  base::Endpoint from;
  auto virt = b.Recv(10s, &from);
  ASSERT_TRUE(virt);
  EXPECT_EQ(*virt, Text("/*", "WING,127.0.0.1,FOH virtual,wing-rack,V1234,3.1-0"));
  EXPECT_EQ(from, addr);
  ASSERT_EQ(relay.Sessions().size(), 1u);  // b has no session
  auto answer = reports.WaitFor([](const Message& m) { return m.Dir == Direction::kLocal; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Session, 0u);
  EXPECT_EQ(answer->Client, b.Addr());
  EXPECT_EQ(answer->Kind, MessageKind::kQuery);
  EXPECT_TRUE(answer->Allowed);
  EXPECT_EQ(answer->Address, "/*");
  EXPECT_EQ(answer->Args, "\"WING,127.0.0.1,FOH virtual,wing-rack,V1234,3.1-0\"");

  // With an argument it is no identity request: the console gets it.
  a.Send(addr, Text("/?", "x"));
  ASSERT_TRUE(console->WaitReceived(2));
  EXPECT_EQ(console->Messages()[1], Text("/?", "x"));
}

TEST_F(UdpRelay, DeniedMessagesAreAnsweredDeniedAndNeverReachTheConsole) {
  console->SetValue("/marker", 0);
  UsePolicy("observer");
  Start();
  App app("127.0.0.3");
  app.Send(addr, Msg("/ch/1/fdr", "f", {0.5f}));
  base::Endpoint from;
  auto got = app.Recv(10s, &from);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Text("/*", "denied"));
  EXPECT_EQ(from, addr);
  Marker(app);
  ASSERT_EQ(console->Count(), 1u);
  EXPECT_EQ(console->Messages()[0].Address, "/marker");
  auto r = ReportsAt("/ch/1/fdr");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Dir, Direction::kUp);
  EXPECT_FALSE(r[0].Allowed);
  EXPECT_EQ(r[0].Kind, MessageKind::kWrite);
  EXPECT_EQ(r[0].Role, "observer");
  EXPECT_EQ(r[0].Rule, "");
  EXPECT_EQ(r[0].Reason, "role observer has no rule allowing set on /ch/1/fdr");
  EXPECT_EQ(r[0].Args, "0.5");
  EXPECT_EQ(relay.Sessions()[0].BytesUp, Size(Msg("/marker")));  // only the marker went up
}

TEST_F(UdpRelay, DropDeniedSendsNoAnswer) {
  UsePolicy("observer");
  relay.DropDenied = true;
  Start();
  App app("127.0.0.3");
  app.Send(addr, Msg("/ch/1/fdr", "f", {0.5f}));
  Marker(app);  // the first datagram back is the marker's answer
  EXPECT_EQ(ReportsAt("/ch/1/fdr").size(), 1u);
}

TEST_F(UdpRelay, ClampedWriteGoesOnClampedAndIsReportedWithTheOriginal) {
  UsePolicy("foh");
  Start();
  App app("127.0.0.3");
  app.Send(addr, Msg("/ch/1/fdr", "f", {0.9f}));
  ASSERT_TRUE(console->WaitReceived(1));
  EXPECT_EQ(console->Messages()[0], Msg("/ch/1/fdr", "f", {0.75f}));
  auto r = reports.WaitFor([](const Message& m) { return m.Address == "/ch/1/fdr"; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Allowed);
  EXPECT_TRUE(r->Clamped);
  EXPECT_EQ(r->Original, "0.9");
  EXPECT_EQ(r->Args, "0.75");
  auto clamped = *Msg("/ch/1/fdr", "f", {0.75f}).Encode();
  EXPECT_EQ(r->Size, static_cast<int64_t>(clamped.size()));
  EXPECT_EQ(r->Hex, HexPrefix(clamped));
  EXPECT_EQ(r->OSC, Msg("/ch/1/fdr", "f", {0.75f}));
  EXPECT_EQ(r->Rule, "roles.foh.rules[0]");

  // Within the clamp nothing changes.
  app.Send(addr, Msg("/ch/2/fdr", "f", {0.5f}));
  ASSERT_TRUE(console->WaitReceived(2));
  EXPECT_EQ(console->Messages()[1], Msg("/ch/2/fdr", "f", {0.5f}));
  r = reports.WaitFor([](const Message& m) { return m.Address == "/ch/2/fdr"; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Clamped);
  EXPECT_EQ(r->Original, "");
}

// All slots full: a new client takes the slot of the session that has been
// quiet longest, once it has been quiet a few seconds; busy sessions keep theirs.
TEST_F(UdpRelay, ANewClientTakesTheSlotOfTheQuietestSession) {
  UseFakeClock();
  relay.MaxClients = 2;
  Start();
  App a("127.0.0.2"), b("127.0.0.3"), c("127.0.0.4"), d("127.0.0.5");
  Marker(a);
  clock.Advance(1s);
  Marker(b);
  clock.Advance(kReplaceQuiet);
  Marker(c);  // a (quiet longest) makes room
  ASSERT_TRUE(ended.WaitCount(1));
  EXPECT_EQ(ended.All()[0].Client, a.Addr());
  EXPECT_EQ(ended.All()[0].Reason, kReplaced);
  EXPECT_TRUE(ended.All()[0].Allowed);

  // b and c both spoke within the last seconds: d waits.
  d.Send(addr, Msg("/marker"));
  ASSERT_TRUE(logs.WaitFor("client not accepted"));
  EXPECT_EQ(relay.Sessions().size(), 2u);
  clock.Advance(kReplaceQuiet - 1s);
  Marker(c);
  clock.Advance(2s);  // b quiet 6 s now, c 2 s
  Marker(d);
  ASSERT_TRUE(ended.WaitCount(2));
  EXPECT_EQ(ended.All()[1].Client, b.Addr());
  std::vector<base::Endpoint> live;
  for (const Session& s : relay.Sessions()) live.push_back(s.Client);
  EXPECT_THAT(live, ::testing::UnorderedElementsAre(c.Addr(), d.Addr()));
}

// One computer holds at most its share of the slots, whatever its ports; the
// ports beyond are named once for all, and another computer still gets in.
TEST_F(UdpRelay, OneAddressHoldsAtMostItsShareOfTheSlots) {
  UseFakeClock();
  relay.MaxClients = 8;  // two slots an address
  Start();
  App a1("127.0.0.2"), a2("127.0.0.2"), a3("127.0.0.2"), a4("127.0.0.2"), b("127.0.0.3");
  Marker(a1);
  Marker(a2);
  a3.Send(addr, Msg("/marker"));
  a4.Send(addr, Msg("/marker"));
  Marker(b);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"osc relay: client not accepted\" listener=foh/osc client=" +
                                     a3.Addr().String() + " error=\"client limit per address (2) reached\""));
  EXPECT_EQ(logs.Count("client not accepted"), 1u);
  EXPECT_FALSE(a3.RecvRaw(0ms));
  EXPECT_FALSE(a4.RecvRaw(0ms));
  EXPECT_EQ(relay.Sessions().size(), 3u);
}

// With no slot free, a newcomer takes only the slot of a session that is
// really idle: an app that renewed its change subscription within the
// subscription's lifetime keeps its slot, however quiet it is otherwise.
TEST_F(UdpRelay, ASessionThatRenewedItsSubscriptionKeepsItsSlot) {
  UseFakeClock();
  relay.MaxClients = 2;
  Start();
  App follower("127.0.0.2"), poller("127.0.0.3"), c("127.0.0.4"), d("127.0.0.5");
  follower.Send(addr, Msg("/*s"));  // with no hub it goes to the console
  Marker(follower);
  Marker(poller);
  clock.Advance(kReplaceQuiet + 1s);
  Marker(c);
  ASSERT_TRUE(ended.WaitCount(1));
  EXPECT_EQ(ended.All()[0].Client, poller.Addr());
  EXPECT_EQ(ended.All()[0].Reason, kReplaced);

  // Its subscription lapsed unrenewed: now the follower is idle like any.
  clock.Advance(subs::kDefaultLifetime);
  Marker(d);
  ASSERT_TRUE(ended.WaitCount(2));
  EXPECT_EQ(ended.All()[1].Client, follower.Addr());
  std::vector<base::Endpoint> live;
  for (const Session& s : relay.Sessions()) live.push_back(s.Client);
  EXPECT_THAT(live, ::testing::UnorderedElementsAre(c.Addr(), d.Addr()));
}

// An address at its share takes the slot of one of its own idle sessions,
// never another computer's, even with slots free elsewhere.
TEST_F(UdpRelay, AnAddressAtItsShareTakesOnlyTheSlotOfOneOfItsOwn) {
  UseFakeClock();
  relay.MaxClients = 4;  // one slot an address
  Start();
  App a1("127.0.0.2"), b("127.0.0.3"), a2("127.0.0.2"), a3("127.0.0.2");
  Marker(b);
  Marker(a1);
  clock.Advance(kReplaceQuiet + 1s);  // b idle longest, then a1
  Marker(a2);
  ASSERT_TRUE(ended.WaitCount(1));
  EXPECT_EQ(ended.All()[0].Client, a1.Addr());
  EXPECT_EQ(ended.All()[0].Reason, kReplaced);

  a3.Send(addr, Msg("/marker"));  // a2 just spoke
  ASSERT_TRUE(logs.WaitFor("error=\"client limit per address (1) reached\""));
  std::vector<base::Endpoint> live;
  for (const Session& s : relay.Sessions()) live.push_back(s.Client);
  EXPECT_THAT(live, ::testing::UnorderedElementsAre(b.Addr(), a2.Addr()));
}

// An address at its share: its sessions, each quiet for its own time when a
// newcomer from the same address comes. The newcomer takes the slot of the
// quietest once that one has been quiet longer than the grace, else it is
// turned away.
struct ShareCase {
  std::string name;
  base::Duration grace;               // the relay's QuietGrace; zero: the default (1 s)
  std::vector<base::Duration> quiet;  // one session each, in the order they started
  int closed;                         // the session that gives its slot; -1: none
};

class UdpRelayShare : public UdpRelay {
 protected:
  // Starts one session per quiet time on 127.0.0.2 and lets each be quiet
  // for its time by the fake clock: the quietest speaks first.
  void StartQuiet(const std::vector<base::Duration>& quiet) {
    for (size_t i = 0; i < quiet.size(); i++) {
      apps.push_back(std::make_unique<App>("127.0.0.2"));
      Marker(*apps.back());
    }
    std::vector<size_t> order(quiet.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return quiet[a] > quiet[b]; });
    const base::Duration longest = quiet[order.front()];
    base::Duration passed{};
    for (size_t i : order) {
      clock.Advance(longest - quiet[i] - passed);
      passed = longest - quiet[i];
      Marker(*apps[i]);
    }
    clock.Advance(longest - passed);
  }
  std::vector<base::Endpoint> Live() {
    std::vector<base::Endpoint> live;
    for (const Session& s : relay.Sessions()) live.push_back(s.Client);
    return live;
  }
  std::vector<std::unique_ptr<App>> apps;
};

class QuietShare : public UdpRelayShare, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(QuietShare, ANewcomerTakesTheQuietestSlotOnlyPastTheGrace) {
  const ShareCase& tc = GetParam();
  UseFakeClock();
  relay.MaxPerAddress = static_cast<int>(tc.quiet.size());
  relay.QuietGrace = tc.grace;
  Start();
  StartQuiet(tc.quiet);
  std::vector<base::Endpoint> kept;
  for (size_t i = 0; i < apps.size(); i++) {
    if (static_cast<int>(i) != tc.closed) kept.push_back(apps[i]->Addr());
  }

  App newcomer("127.0.0.2");
  if (tc.closed < 0) {
    newcomer.Send(addr, Msg("/marker"));
    ASSERT_TRUE(logs.WaitFor("client=" + newcomer.Addr().String() + " error=\"client limit per address (" +
                             std::to_string(tc.quiet.size()) + ") reached\""));
    EXPECT_FALSE(newcomer.RecvRaw(0ms));
    EXPECT_THAT(Live(), ::testing::UnorderedElementsAreArray(kept));
    EXPECT_TRUE(ended.All().empty());
    EXPECT_EQ(logs.Count("osc client replaced"), 0u);
    return;
  }
  Marker(newcomer);
  ASSERT_TRUE(ended.WaitCount(1));
  const Session gone = ended.All()[0];
  const App& closed = *apps[static_cast<size_t>(tc.closed)];
  EXPECT_EQ(gone.Client, closed.Addr());
  EXPECT_EQ(gone.ID, static_cast<uint64_t>(tc.closed + 1));  // sessions were numbered as they started
  EXPECT_EQ(gone.Reason, kReplaced);
  kept.push_back(newcomer.Addr());
  EXPECT_THAT(Live(), ::testing::UnorderedElementsAreArray(kept));
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"osc client replaced\" listener=foh/osc session=" + std::to_string(gone.ID) +
                                     " client=" + closed.Addr().String() +
                                     " quiet=" + base::FormatDuration(tc.quiet[static_cast<size_t>(tc.closed)]) +
                                     " by=" + newcomer.Addr().String()));
  EXPECT_EQ(logs.Count("osc client replaced"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuietShare,
                         ::testing::Values(ShareCase{"AllQuietTheFirstQuietest", {}, {3s, 2s}, 0},
                                           ShareCase{"TheQuietestIsNotTheFirst", {}, {2s, 3s, 1500ms}, 1},
                                           ShareCase{"OneActiveOneQuiet", {}, {0s, 1500ms}, 1},
                                           ShareCase{"JustPastTheGrace", {}, {1001ms}, 0},
                                           ShareCase{"AtTheGraceStillActive", {}, {1s, 1s}, -1},
                                           ShareCase{"AllWithinTheGrace", {}, {500ms, 900ms}, -1},
                                           ShareCase{"LongerGraceNotPassed", 3s, {2s, 2500ms}, -1},
                                           ShareCase{"LongerGracePassed", 3s, {2s, 4s}, 1},
                                           ShareCase{"ShorterGrace", 200ms, {100ms, 300ms}, 1}),
                         [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

// A restarted app's new sockets, more of them than its share: each takes the
// slot of the quietest old one still there, and those beyond the share are
// turned away once only new, active sessions hold the slots.
TEST_F(UdpRelayShare, ARestartedAppsSocketsReplaceItsOldOnesUpToItsShare) {
  UseFakeClock();
  relay.MaxPerAddress = 3;
  Start();
  StartQuiet({2s, 4s, 3s});
  std::vector<std::unique_ptr<App>> fresh;
  for (int i = 0; i < 3; i++) {
    fresh.push_back(std::make_unique<App>("127.0.0.2"));
    Marker(*fresh.back());
  }
  ASSERT_TRUE(ended.WaitCount(3));
  std::vector<base::Endpoint> order;
  for (const Session& s : ended.All()) order.push_back(s.Client);
  EXPECT_EQ(order, (std::vector<base::Endpoint>{apps[1]->Addr(), apps[2]->Addr(), apps[0]->Addr()}));

  App late("127.0.0.2");
  late.Send(addr, Msg("/marker"));
  ASSERT_TRUE(logs.WaitFor("client=" + late.Addr().String() + " error=\"client limit per address (3) reached\""));
  EXPECT_FALSE(late.RecvRaw(0ms));
  EXPECT_THAT(Live(), ::testing::UnorderedElementsAre(fresh[0]->Addr(), fresh[1]->Addr(), fresh[2]->Addr()));
}

// Within its own address a renewed change subscription keeps no slot past
// the grace: the old sockets of a restarted app renewed theirs until it went
// down. (Another address's newcomer still respects it, as above.)
TEST_F(UdpRelayShare, ARenewedSubscriptionKeepsNoSlotFromItsOwnAddress) {
  UseFakeClock();
  relay.MaxPerAddress = 1;
  Start();
  App follower("127.0.0.2"), again("127.0.0.2");
  follower.Send(addr, Msg("/*s"));  // with no hub it goes to the console
  Marker(follower);
  clock.Advance(2s);
  Marker(again);
  ASSERT_TRUE(ended.WaitCount(1));
  EXPECT_EQ(ended.All()[0].Client, follower.Addr());
  EXPECT_THAT(Live(), ::testing::ElementsAre(again.Addr()));
}

// New sessions of one address come at a pace, also when its slots are free.
TEST_F(UdpRelay, NewSessionsOfOneAddressArePaced) {
  UseFakeClock();
  relay.MaxClients = 8;  // bursts of two
  relay.NewPerSecond = 1;
  Start();
  App a1("127.0.0.2"), a2("127.0.0.2"), a3("127.0.0.2"), b("127.0.0.3");
  Marker(a1);
  Marker(a2);
  EXPECT_EQ(relay.DisconnectClient(IP("127.0.0.2"), "disconnected by admin"), 2);
  a3.Send(addr, Msg("/marker"));
  Marker(b);  // other addresses keep their own pace
  EXPECT_THAT(logs.Text(),
              HasSubstr("client=" + a3.Addr().String() + " error=\"new clients per address limited to 1 a second\""));
  EXPECT_FALSE(a3.RecvRaw(0ms));
  clock.Advance(1s);
  Marker(a3);
}

TEST_F(UdpRelay, UndecodableDatagramsPassByteForByteOnlyForUnrestrictedRoles) {
  const std::string garbage("\x01\x02\x03garbage", 10);
  console->On(Kind::kRead, "/raw", {testkit::Packet::Raw("\xff\xfe not osc")});
  UsePolicy("operator");
  Start();
  App op("127.0.0.2");
  op.SendRaw(addr, garbage);
  Marker(op);
  EXPECT_EQ(console->Garbage(), 1u);
  auto r = reports.WaitFor([](const Message& m) { return m.Kind == MessageKind::kOpaque; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Allowed);
  EXPECT_EQ(r->Address, "");
  EXPECT_EQ(r->Args, "");
  EXPECT_EQ(r->Size, 10);
  EXPECT_EQ(r->Hex, "01020367617262616765");

  // A console datagram that does not decode still reaches the client.
  op.Send(addr, Msg("/raw"));
  auto raw = op.RecvRaw();
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "\xff\xfe not osc");
  auto down = reports.WaitFor([](const Message& m) { return m.Dir == Direction::kDown && m.Address.empty(); });
  ASSERT_TRUE(down);
  EXPECT_EQ(down->Hex, HexPrefix(std::vector<uint8_t>(raw->begin(), raw->end())));

}

// The console may read what the relay's decoder refuses, so a role with any
// restriction never gets such a datagram through: neither the read-only
// observer nor a role of the venue's own rules.
class RestrictedGarbage : public UdpRelay, public ::testing::WithParamInterface<const char*> {};

TEST_P(RestrictedGarbage, IsDeniedAndNeverReachesTheConsole) {
  UsePolicy(GetParam());
  Start();
  App app("127.0.0.3");
  for (std::string_view raw : {std::string_view("\x01\x02"), std::string_view("#bundle\0\0\0\0\0\0\0\0\1", 17),
                               std::string_view("/ch/1/fdr\0\0\0,f\0", 15)}) {
    app.SendRaw(addr, std::string(raw));
    auto got = app.Recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Text("/*", "denied"));
  }
  Marker(app);
  EXPECT_EQ(console->Garbage(), 0u);
  auto opaque = reports.Where([](const Message& m) { return m.Kind == MessageKind::kOpaque; });
  ASSERT_EQ(opaque.size(), 3u);
  for (const Message& r : opaque) {
    EXPECT_FALSE(r.Allowed);
    EXPECT_EQ(r.Rule, "built-in");
    EXPECT_EQ(r.Reason, "bundles and undecodable packets need an unrestricted role");
  }
}

INSTANTIATE_TEST_SUITE_P(Roles, RestrictedGarbage, ::testing::Values("observer", "foh"));

// An operator may send bundles, but a bundle's messages reach the console
// as if sent one by one: one carrying a locked path, nested or not, is
// refused whole in the lock's words and never reaches the console.
TEST_F(UdpRelay, ABundleCarryingALockedPathIsRefused) {
  auto guard = std::make_shared<policy::GuardSlot>();
  guard->Set([](std::string_view path) {
    if (path == "/ch/1/fdr") return policy::GuardAnswer{.Reason = "Lead Vox's fader, for the show", .Locked = true};
    return policy::GuardAnswer{};
  });
  pol = TestPolicy(guard);
  relay.Subject = [p = pol](const base::Endpoint& ip) { return p->Subject(ip, "observer"); };
  Start();
  App op("127.0.0.2");  // ann, an operator
  auto element = [](const osc::Message& m) {
    std::vector<uint8_t> b = *m.Encode();
    const auto n = static_cast<uint32_t>(b.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
    return out + std::string(b.begin(), b.end());
  };
  const std::string head("#bundle\0\0\0\0\0\0\0\0\1", 16);
  const std::string locked = element(Msg("/ch/1/fdr", "f", {0.9f}));
  const std::string free = element(Msg("/ch/2/fdr", "f", {0.9f}));
  const std::string inner = head + locked;
  const std::string nested = {static_cast<char>(0), static_cast<char>(0), static_cast<char>(0),
                              static_cast<char>(inner.size())};
  for (const std::string& raw : {head + free + locked, head + free + nested + inner}) {
    op.SendRaw(addr, raw);
    auto got = op.Recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Text("/*", "denied"));
  }
  op.SendRaw(addr, head + free);
  Marker(op);
  EXPECT_EQ(console->Garbage(), 1u) << "only the bundle without a locked path went on";
  auto opaque = reports.Where([](const Message& m) { return m.Kind == MessageKind::kOpaque; });
  ASSERT_EQ(opaque.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(opaque[i].Allowed);
    EXPECT_EQ(opaque[i].Reason, "locked in Tovanel: Lead Vox's fader, for the show");
  }
  EXPECT_TRUE(opaque[2].Allowed);
}

TEST_F(UdpRelay, ClientRateLimitWaitsWithinMaxWaitAndDropsBeyondIt) {
  UseFakeClock();
  relay.ClientLimit = {.PerSec = 1, .Burst = 1};
  Start();
  App app;
  app.Send(addr, Msg("/ch/1/fdr", "f", {0.1f}));
  ASSERT_TRUE(console->WaitReceived(1));

  clock.Advance(500ms);  // a token is 0.5 s away: more than 250 ms
  app.Send(addr, Msg("/ch/1/fdr", "f", {0.2f}));
  auto limited = reports.WaitFor([](const Message& m) { return m.Reason == "rate limited"; });
  ASSERT_TRUE(limited);
  EXPECT_FALSE(limited->Allowed);
  EXPECT_EQ(limited->Args, "0.2");

  clock.Advance(400ms);  // 0.9 s after the first: 0.1 s to wait
  app.Send(addr, Msg("/ch/1/fdr", "f", {0.3f}));
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(100ms));  // the send is scheduled
  EXPECT_EQ(console->Count(), 1u);
  clock.Advance(100ms);
  ASSERT_TRUE(console->WaitReceived(2));
  EXPECT_EQ(console->Messages()[1], Msg("/ch/1/fdr", "f", {0.3f}));
  auto sent = reports.WaitFor([](const Message& m) { return m.Args == "0.3"; });
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->Allowed);
  auto s = relay.Sessions();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Limited, 1);
  EXPECT_EQ(s[0].BytesUp, 2 * Size(Msg("/ch/1/fdr", "f", {0.1f})));
}

TEST_F(UdpRelay, TheConsoleLimiterIsSharedAndAskedAfterTheClients) {
  relay.Console = ratelimit::Limit{.PerSec = 0.001, .Burst = 1}.New();
  Start();
  App a("127.0.0.2"), b("127.0.0.3");
  a.Send(addr, Msg("/ch/1/fdr", "f", {0.1f}));
  ASSERT_TRUE(console->WaitReceived(1));
  b.Send(addr, Msg("/ch/1/fdr", "f", {0.2f}));
  auto limited = reports.WaitFor([](const Message& m) { return m.Reason == "rate limited"; });
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->Client, b.Addr());
}

TEST_F(UdpRelay, UnansweredReadIsSentOnceMoreAndCountedAfterTwoSeconds) {
  UseFakeClock();
  console->Silence(Kind::kRead, "/ch/2/fdr", testkit::FakeConsole::kAlways);
  Start();
  App app;
  app.Send(addr, Msg("/ch/2/fdr"));
  ASSERT_TRUE(console->WaitReceived(1));
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(300ms));
  clock.Advance(300ms);
  ASSERT_TRUE(console->WaitReceived(2));
  auto rec = console->ReceivedAll();
  EXPECT_EQ(rec[1].msg, rec[0].msg);
  EXPECT_EQ(rec[1].from, rec[0].from);

  clock.Advance(1s);  // no second retry
  Marker(app);
  EXPECT_EQ(console->Count(), 3u);
  auto s = relay.Sessions()[0];
  EXPECT_EQ(s.Queries, 2);
  EXPECT_EQ(s.Retries, 1);
  EXPECT_EQ(s.Replies, 1);
  EXPECT_EQ(s.Unanswered, 0);
  EXPECT_EQ(s.BytesUp, 2 * Size(Msg("/ch/2/fdr")) + Size(Msg("/marker")));

  clock.Advance(701ms);  // more than 2 s after the send
  s = relay.Sessions()[0];
  EXPECT_EQ(s.Unanswered, 1);

  // A reply after it was given up still goes to the client, as no reply.
  ASSERT_FALSE(console->Send(rec[0].from, Msg("/ch/2/fdr", "sfi", {std::string("0"), 0.0f, int32_t{0}})));
  auto late = app.Recv();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->Address, "/ch/2/fdr");
  auto r = reports.WaitFor([](const Message& m) { return m.Dir == Direction::kDown && m.Address == "/ch/2/fdr"; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->LatencyMs, 0);
  EXPECT_EQ(relay.Sessions()[0].Replies, 1);
}

TEST_F(UdpRelay, ASecondReadReplacesThePendingTimeAndAReplyAtAnotherAddressClearsNothing) {
  UseFakeClock();
  console->Silence(Kind::kRead, "/ch/3/fdr", testkit::FakeConsole::kAlways);
  Start();
  App app;
  app.Send(addr, Msg("/ch/3/fdr"));
  ASSERT_TRUE(console->WaitReceived(1));
  clock.Advance(100ms);
  app.Send(addr, Msg("/ch/3/fdr"));
  ASSERT_TRUE(console->WaitReceived(2));
  auto peer = console->ReceivedAll()[0].from;
  ASSERT_FALSE(console->Send(peer, Text("/*", "NODE NOT FOUND")));
  ASSERT_TRUE(app.Recv());
  clock.Advance(50ms);
  ASSERT_FALSE(console->Send(peer, Msg("/ch/3/fdr", "i", {int32_t{1}})));
  ASSERT_TRUE(app.Recv());
  auto r = reports.WaitFor([](const Message& m) { return m.Dir == Direction::kDown && m.Address == "/ch/3/fdr"; });
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->LatencyMs, 50);  // from the second read
  // Neither read's retry fires: the first was replaced, the second answered.
  clock.Advance(1s);
  Marker(app);
  EXPECT_EQ(console->Count(), 3u);
  EXPECT_EQ(relay.Sessions()[0].Retries, 0);
}

TEST_F(UdpRelay, CachedReadIsAnsweredWithoutTheConsole) {
  relay.CachedRead = [](const osc::Message& m) -> std::optional<osc::Message> {
    if (m.Address == "/ch/1/fdr") return Msg("/ch/1/fdr", "sfi", {std::string("-6.0"), -6.0f, int32_t{24}});
    if (m.Address == "/bad") return Msg("bad");  // does not encode: goes to the console
    return std::nullopt;
  };
  console->SetValue("/bad", 1);
  Start();
  App app;
  app.Send(addr, Msg("/ch/1/fdr"));
  auto got = app.Recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Msg("/ch/1/fdr", "sfi", {std::string("-6.0"), -6.0f, int32_t{24}}));
  app.Send(addr, Msg("/bad"));
  ASSERT_TRUE(app.Recv());
  Marker(app);
  auto msgs = console->Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].Address, "/bad");

  auto r = ReportsAt("/ch/1/fdr");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Dir, Direction::kLocal);
  EXPECT_EQ(r[0].Kind, MessageKind::kQuery);
  EXPECT_EQ(r[0].Reason, "from cache");
  EXPECT_TRUE(r[0].Allowed);
  EXPECT_EQ(r[1].Dir, Direction::kDown);
  EXPECT_EQ(r[1].Kind, MessageKind::kCache);
  EXPECT_EQ(r[1].Session, 1u);
  auto s = relay.Sessions()[0];
  EXPECT_EQ(s.Cached, 1);
  EXPECT_EQ(s.Queries, 2);  // /bad and the marker
  EXPECT_EQ(s.BytesUp, Size(Msg("/bad")) + Size(Msg("/marker")));
}

TEST_F(UdpRelay, LocalCommandsWithoutAHandlerAnswerTheError) {
  UsePolicy("foh");
  Start();
  App app("127.0.0.2");
  app.Send(addr, Text("/proxy/macro/run", "intro"));
  auto got = app.Recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Text("/proxy/macro/run",
                       "error: Tovanel's triggers aren't available here (they need the assistant and the state cache)"));
  auto r = reports.WaitFor([](const Message& m) { return m.Kind == MessageKind::kTrigger; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Dir, Direction::kLocal);
  EXPECT_EQ(r->Rule, "proxy");
  EXPECT_FALSE(r->Allowed);
  EXPECT_EQ(r->Reason, "Tovanel's triggers aren't available here (they need the assistant and the state cache)");
  EXPECT_EQ(r->User, "ann");
  EXPECT_EQ(r->Role, "operator");
  EXPECT_EQ(r->Session, 1u);

  // "/proxyx" is no local command: it goes through the policy to the console.
  app.Send(addr, Text("/proxyx", "1"));
  ASSERT_TRUE(console->WaitReceived(1));
  EXPECT_EQ(console->Messages()[0].Address, "/proxyx");
}

TEST_F(UdpRelay, LocalCommandsRunTheHandlerWithTheSubject) {
  UsePolicy("foh");
  relay.Local = [](const console::Context& ctx, const policy::Subject& who,
                   const osc::Message& m) -> base::Result<std::string> {
    EXPECT_TRUE(ctx.Deadline.has_value());
    if (m.Address == "/proxy/fail") return std::unexpected(base::NewError("no such macro"));
    return "ok " + who.User + " " + (who.Role ? who.Role->Name : "");
  };
  Start();
  App app("127.0.0.2");
  app.Send(addr, Msg("/proxy/macro/1"));
  auto got = app.Recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Text("/proxy/macro/1", "ok ann operator"));
  app.Send(addr, Msg("/proxy/fail"));
  got = app.Recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Text("/proxy/fail", "error: no such macro"));
  auto r = reports.WaitFor([](const Message& m) { return m.Address == "/proxy/fail"; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Allowed);
  EXPECT_EQ(r->Reason, "no such macro");
  EXPECT_EQ(console->Count(), 0u);
}

// A trigger that throws (a thread it couldn't start, memory it couldn't
// get) fails its command with a sentence: the worker it ran on goes on,
// and so does every command after it.
TEST_F(UdpRelay, ALocalCommandThatThrowsFailsAloneAndTheRelayGoesOn) {
  relay.Local = [](const console::Context&, const policy::Subject&, const osc::Message& m) -> base::Result<std::string> {
    if (m.Address == "/proxy/throw") throw std::system_error(EAGAIN, std::generic_category(), "thread");
    return "ok";
  };
  Start();
  App app;
  for (int i = 0; i < 3; i++) {
    app.Send(addr, Msg("/proxy/throw"));
    auto got = app.Recv();
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(*got, Text("/proxy/throw",
                         "error: Tovanel couldn't run it just now (short of memory or threads): try again in a moment"));
  }
  app.Send(addr, Msg("/proxy/fine"));
  auto got = app.Recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Text("/proxy/fine", "ok"));
}

TEST_F(UdpRelay, FailedLocalCommandsGetNoAnswerWithDropDenied) {
  relay.DropDenied = true;
  relay.Local = [](const console::Context&, const policy::Subject&, const osc::Message&) -> base::Result<std::string> {
    return std::unexpected(base::NewError("nope"));
  };
  Start();
  App app;
  app.Send(addr, Msg("/proxy/x"));
  ASSERT_TRUE(reports.WaitFor([](const Message& m) { return m.Address == "/proxy/x"; }));
  Marker(app);
}

TEST_F(UdpRelay, LocalCommandsSpendOnlyTheClientsToken) {
  UseFakeClock();
  relay.ClientLimit = {.PerSec = 1, .Burst = 1};
  relay.Console = ratelimit::Limit{.PerSec = 1000, .Burst = 1000}.New();
  relay.Local = [](const console::Context&, const policy::Subject&, const osc::Message&) -> base::Result<std::string> {
    return "ok";
  };
  Start();
  App app;
  app.Send(addr, Msg("/proxy/a"));
  ASSERT_TRUE(app.Recv());
  app.Send(addr, Msg("/proxy/b"));
  auto r = reports.WaitFor([](const Message& m) { return m.Address == "/proxy/b"; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Allowed);
  EXPECT_EQ(r->Reason, "rate limited");
  EXPECT_EQ(relay.Sessions()[0].Limited, 1);
  EXPECT_FALSE(app.RecvRaw(0ms));
}

// Local commands run on the reader's own thread (one at a time, its spare
// reading on meanwhile) and on a bounded pool: a flood of slow commands
// cannot grow threads without end; what does not fit is refused with an
// answer.
TEST_F(UdpRelay, LocalCommandsBeyondTheReaderWorkersAndBacklogAreTurnedAway) {
  relay.LocalWorkers = 1;
  relay.LocalBacklog = 1;
  std::mutex mu;
  std::condition_variable changed;
  int running = 0;
  Gate release;
  relay.Local = [&](const console::Context&, const policy::Subject&, const osc::Message& m) -> base::Result<std::string> {
    {
      std::lock_guard lock(mu);
      ++running;
    }
    changed.notify_all();
    release.Wait();
    return "done " + m.Address;
  };
  auto runs = [&](int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return running == n; });
  };
  Start();
  App app;
  app.Send(addr, Msg("/proxy/1"));  // the reader's thread, its spare reading on
  ASSERT_TRUE(runs(1));
  app.Send(addr, Msg("/proxy/2"));  // the worker
  ASSERT_TRUE(runs(2));
  app.Send(addr, Msg("/proxy/3"));  // waits for the worker
  app.Send(addr, Msg("/proxy/4"));  // no room
  auto busy = app.Recv();
  ASSERT_TRUE(busy);
  EXPECT_EQ(*busy, Text("/proxy/4", "error: too many proxy commands at once"));
  auto r = reports.WaitFor([](const Message& m) { return m.Address == "/proxy/4"; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Allowed);
  EXPECT_EQ(r->Reason, "too many proxy commands at once");
  release.Open();
  std::vector<osc::Message> done;
  for (int i = 0; i < 3; ++i) {
    auto got = app.Recv();
    ASSERT_TRUE(got);
    done.push_back(*got);
  }
  EXPECT_THAT(done, ::testing::UnorderedElementsAre(Text("/proxy/1", "done /proxy/1"), Text("/proxy/2", "done /proxy/2"),
                                                    Text("/proxy/3", "done /proxy/3")));
}

// Slow local commands held one after another, each with a read right
// behind it, and quick commands with reads between them: each time the
// port is still read (the reads and the quick commands are answered) while
// the slow ones run, whichever thread took each and whichever read on.
TEST_F(UdpRelay, ASlowLocalCommandLeavesThePortRead) {
  constexpr int kHeld = 6;
  relay.LocalWorkers = kHeld + 2;  // the pool never runs short: only the reading is tested
  Gate release;
  std::mutex mu;
  std::condition_variable changed;
  int held = 0;
  relay.Local = [&](const console::Context&, const policy::Subject&, const osc::Message& m) -> base::Result<std::string> {
    if (m.Address.starts_with("/proxy/slow/")) {
      {
        std::lock_guard lock(mu);
        ++held;
      }
      changed.notify_all();
      if (!release.Wait()) return std::unexpected(base::NewError("never released"));
    }
    return "done " + m.Address;
  };
  auto holding = [&](int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return held == n; });
  };
  Start();
  App app;
  // A datagram and a read sent together: what comes back within the time.
  auto with_read = [&](const std::string& address, size_t answers) {
    console->SetValue("/marker", ++markers);
    app.Send(addr, Msg(address));
    app.Send(addr, Msg("/marker"));
    std::map<std::string, osc::Message> got;
    for (size_t i = 0; i < answers; ++i) {
      auto m = app.Recv();
      if (!m) break;
      got.emplace(m->Address, *m);
    }
    return got;
  };
  for (int n = 1; n <= kHeld; ++n) {
    SCOPED_TRACE(n);
    const std::string slow = "/proxy/slow/" + std::to_string(n);
    EXPECT_THAT(with_read(slow, 1), ::testing::ElementsAre(::testing::Key("/marker")));
    ASSERT_TRUE(holding(n));
    for (int quick = 0; quick < 3; ++quick) {
      auto got = with_read("/proxy/quick", 2);
      ASSERT_THAT(got, ::testing::ElementsAre(::testing::Key("/marker"), ::testing::Key("/proxy/quick")));
      EXPECT_EQ(got.at("/proxy/quick"), Text("/proxy/quick", "done /proxy/quick"));
    }
  }
  release.Open();
  std::set<std::string> done;
  for (int n = 0; n < kHeld; ++n) {
    auto got = app.Recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Text(got->Address, "done " + got->Address));
    done.insert(got->Address);
  }
  std::set<std::string> all;
  for (int n = 1; n <= kHeld; ++n) all.insert("/proxy/slow/" + std::to_string(n));
  EXPECT_EQ(done, all);
}

TEST_F(UdpRelay, IdleClientsAreRemovedButConsoleTrafficKeepsThemAlive) {
  UseFakeClock();
  console->SetValue("/x", 1);
  Start();
  App quiet("127.0.0.2"), fed("127.0.0.3");
  Marker(quiet);
  Marker(fed);
  auto fed_upstream = console->ReceivedAll()[1].from;
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(15s));
  clock.Advance(50s);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(15s));
  ASSERT_FALSE(console->Send(fed_upstream, Msg("/ch/1/mute", "i", {int32_t{1}})));
  ASSERT_TRUE(fed.Recv());
  clock.Advance(15s);  // 65 s: quiet has been silent for more than 60 s
  ASSERT_TRUE(ended.WaitCount(1));
  Session s = ended.All()[0];
  EXPECT_EQ(s.Client, quiet.Addr());
  EXPECT_EQ(s.Reason, "");
  EXPECT_EQ(s.DurationAt(s.End), 65s);
  EXPECT_TRUE(logs.WaitFor("reason=idle"));
  auto live = relay.Sessions();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].Client, fed.Addr());
}

TEST_F(UdpRelay, StopEndsEverySessionOnceWithProxyStopped) {
  console->SetValue("/x", 1);
  Start();
  App a("127.0.0.2"), b("127.0.0.3");
  Marker(a);
  Marker(b);
  Stop();
  auto all = ended.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Reason, "proxy stopped");
  EXPECT_EQ(all[1].Reason, "proxy stopped");
  EXPECT_NE(all[0].ID, all[1].ID);
  EXPECT_TRUE(relay.Sessions().empty());
}

// A port in use is an error for one reader and for several, whether a plain
// socket or another relay's readers hold it: readers sharing a port never
// share it with a stranger.
TEST_F(UdpRelay, BindFailureIsServesError) {
  relay.Readers = 4;
  Start();
  auto plain = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(plain);
  struct Case {
    std::string holder;
    base::Endpoint at;
    int readers;
  };
  for (const Case& tc :
       {Case{"a plain socket", plain->LocalEndpoint(), 1}, Case{"a plain socket", plain->LocalEndpoint(), 4},
        Case{"a relay of 4 readers", addr, 1}, Case{"a relay of 4 readers", addr, 4}}) {
    SCOPED_TRACE(tc.holder + ", readers " + std::to_string(tc.readers));
    UDP second;
    second.Name = "foh/osc";
    second.Listen = tc.at;
    second.Readers = tc.readers;
    second.Upstream = console->Addr();
    second.Allow = [](const base::Endpoint&) { return true; };
    base::Error err = second.Serve(std::stop_token());
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), StartsWith("osc relay foh/osc: "));
    EXPECT_THAT(err.Message(), HasSubstr("address already in use"));
  }
}

TEST_F(UdpRelay, ABurstFromOneClientReachesTheConsoleInOrder) {
  Start();
  App app;
  constexpr int kBurst = 100;
  for (int i = 0; i < kBurst; i++) app.Send(addr, Msg("/ch/1/fdr", "i", {int32_t{i}}));
  ASSERT_TRUE(console->WaitReceived(kBurst));
  auto got = console->Messages();
  for (int i = 0; i < kBurst; i++) EXPECT_EQ(got[static_cast<size_t>(i)].Args[0], osc::Value(int32_t{i}));
  EXPECT_EQ(relay.Sessions()[0].BytesUp, kBurst * Size(Msg("/ch/1/fdr", "i", {int32_t{0}})));
}

// ---- Several readers on one port ----

// Four readers; the threads that reported messages from apps are noted.
class UdpRelayReaders : public UdpRelay {
 protected:
  void SetUp() override {
    UdpRelay::SetUp();
    relay.Readers = 4;
    relay.OnMessage = [this, keep = reports.Func()](const Message& m) {
      if (m.Dir == Direction::kUp) {
        std::lock_guard lock(mu_);
        threads_.insert(std::this_thread::get_id());
      }
      keep(m);
    };
  }
  // Apps on several addresses and ports, so the kernel spreads them over
  // the readers' sockets (with twelve, all on one of four is one chance in
  // four million).
  static std::vector<std::unique_ptr<App>> Apps(int n) {
    std::vector<std::unique_ptr<App>> apps;
    for (int i = 0; i < n; i++) apps.push_back(std::make_unique<App>("127.0.0." + std::to_string(3 + i % 4)));
    return apps;
  }
  size_t Threads() {
    std::lock_guard lock(mu_);
    return threads_.size();
  }

 private:
  std::mutex mu_;
  std::set<std::thread::id> threads_;
};

TEST_F(UdpRelayReaders, EachClientReachesTheConsoleInOrder) {
  console->SetValue("/x", 1);
  Start();
  constexpr int kApps = 12, kRounds = 5, kBlock = 10;
  auto apps = Apps(kApps);
  {
    std::vector<std::jthread> senders;
    for (int a = 0; a < kApps; a++) {
      senders.emplace_back([&, a] {
        App& app = *apps[static_cast<size_t>(a)];
        for (int r = 0; r < kRounds; r++) {
          for (int i = 0; i < kBlock; i++) {
            app.Send(addr, Msg("/ch/1/fdr", "ii", {int32_t{a}, int32_t{r * kBlock + i}}));
          }
          // Answered once the console has the block: few datagrams in flight.
          app.Send(addr, Msg("/x"));
          EXPECT_TRUE(app.Recv());
        }
      });
    }
  }
  std::vector<std::vector<int32_t>> got(kApps);
  for (const auto& m : console->Messages()) {
    if (m.Address != "/ch/1/fdr") continue;
    got[static_cast<size_t>(std::get<int32_t>(m.Args[0]))].push_back(std::get<int32_t>(m.Args[1]));
  }
  std::vector<int32_t> want(kRounds * kBlock);
  std::iota(want.begin(), want.end(), 0);
  for (int a = 0; a < kApps; a++) EXPECT_EQ(got[static_cast<size_t>(a)], want) << "app " << a;
  EXPECT_EQ(relay.Sessions().size(), static_cast<size_t>(kApps));
  EXPECT_GT(Threads(), 1u);
}

TEST_F(UdpRelayReaders, EveryReaderAppliesThePolicy) {
  console->SetValue("/x", 1);
  UsePolicy("observer");
  Start();
  constexpr int kApps = 12;
  auto apps = Apps(kApps);
  for (auto& app : apps) {
    app->Send(addr, Msg("/ch/1/fdr", "f", {0.5f}));
    app->SendRaw(addr, "garbage");
    app->Send(addr, Msg("/x"));
  }
  for (auto& app : apps) {
    for (const osc::Message& want : {Text("/*", "denied"), Text("/*", "denied"), Msg("/x", "i", {int32_t{1}})}) {
      auto got = app->Recv();
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, want);
    }
  }
  auto at_console = console->Messages();
  EXPECT_EQ(at_console.size(), static_cast<size_t>(kApps));  // the reads, nothing else
  for (const auto& m : at_console) EXPECT_EQ(m.Address, "/x");
  auto denied = reports.Where([](const Message& m) { return m.Dir == Direction::kUp && !m.Allowed; });
  EXPECT_EQ(denied.size(), 2u * kApps);
  for (const auto& m : denied) EXPECT_EQ(m.Role, "observer");
  EXPECT_GT(Threads(), 1u);
}

// Readers setting up sessions at the same moment never hand out more slots
// than there are.
TEST_F(UdpRelayReaders, TheClientLimitHoldsWhileReadersStartSessionsAtOnce) {
  UseFakeClock();  // no session goes quiet long enough to give its slot away
  console->SetValue("/x", 1);
  relay.MaxClients = 3;
  relay.MaxPerAddress = 3;  // the total is what is raced for here
  Start();
  constexpr int kApps = 12;
  auto apps = Apps(kApps);
  for (auto& app : apps) app->Send(addr, Msg("/x"));
  ASSERT_TRUE(logs.WaitFor("client not accepted", kApps - 3));
  ASSERT_TRUE(started.WaitCount(3));
  EXPECT_EQ(relay.Sessions().size(), 3u);
  EXPECT_EQ(started.Size(), 3u);
}

// On a dual-stack listener an IPv4 app is keyed, shown and answered by its
// IPv4 address.
TEST_F(UdpRelay, AnIPv4ClientOfAnIPv6ListenerIsKeptAsIPv4) {
  if (auto v6 = base::UdpSocket::Listen(base::Endpoint::Any6(0)); !v6) {
    GTEST_SKIP() << "no IPv6 here: " << v6.error().Message();
  }
  console->SetValue("/x", 1);
  relay.Listen = base::Endpoint::Any6(0);
  Start();
  EXPECT_TRUE(addr.IsV6());
  App app("127.0.0.2");
  app.Send(base::Endpoint::Loopback(addr.Port()), Msg("/x"));
  ASSERT_TRUE(app.Recv());
  auto s = relay.Sessions();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Client, app.Addr());
  EXPECT_TRUE(s[0].Client.IsV4());
}

// A session ended from inside a report of its own console answer (a block
// decided on what the console said), and another ended by an admin while
// its console keeps sending: each ends once, its socket is let go of where
// nothing reads it, and the app gets a new session when it sends again.
TEST_F(UdpRelay, SessionsEndWhileTheirConsoleAnswers) {
  console->SetValue("/bye", 1);
  console->SetValue("/x", 1);
  relay.OnMessage = [this, keep = reports.Func()](const Message& m) {
    keep(m);
    if (m.Dir == Direction::kDown && m.Address == "/bye") relay.DisconnectClient(m.Client.WithPort(0), "bye");
  };
  Start();
  App a("127.0.0.2"), b("127.0.0.3");
  a.Send(addr, Msg("/bye"));
  ASSERT_TRUE(ended.WaitCount(1));
  EXPECT_EQ(ended.All()[0].Reason, "bye");
  EXPECT_TRUE(a.Recv());  // the answer still went out

  Marker(b);
  const base::Endpoint b_upstream = console->ReceivedAll().back().from;
  std::atomic<bool> flooding{true};
  std::jthread flood([&] {
    while (flooding) (void)console->Send(b_upstream, Msg("/ch/1/mute", "i", {int32_t{1}}));
  });
  ASSERT_TRUE(b.Recv());  // the flood reaches the app
  EXPECT_TRUE(relay.Disconnect(relay.Sessions().front().ID, "disconnected by admin"));
  ASSERT_TRUE(ended.WaitCount(2));
  flooding = false;
  flood.join();
  EXPECT_EQ(ended.All()[1].Reason, "disconnected by admin");
  EXPECT_TRUE(relay.Sessions().empty());

  Marker(a);  // a new session
  EXPECT_EQ(relay.Sessions().size(), 1u);
  EXPECT_EQ(ended.Size(), 2u);
}

// ---- Faults mended ----

// A rebooting console answers "connection refused" for a while; the reader
// must go on taking the client's answers so that replies flow again once it
// is back.
TEST_F(UdpRelay, ConsoleReaderSurvivesConnectionRefused) {
  console->SetValue("/x", 1);
  Start();
  App app;
  app.Send(addr, Msg("/x"));
  ASSERT_TRUE(app.Recv());
  const std::string at = console->Addr();
  console->Stop();
  app.Send(addr, Msg("/x"));
  ASSERT_TRUE(logs.WaitFor("msg=\"osc relay: console refused a datagram\""));

  auto back = testkit::FakeConsole::Start(at);
  ASSERT_TRUE(back) << back.error().Message();
  console = std::move(*back);
  console->SetValue("/x", 2);
  app.Send(addr, Msg("/x"));
  auto got = app.Recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Msg("/x", "i", {int32_t{2}}));
  auto s = relay.Sessions();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].ID, 1u);
}

// The console's name is looked up for every new client; that must not hold
// the lock under which the monitor lists sessions and admins end them.
TEST_F(UdpRelay, NameLookUpRunsWithoutTheLock) {
  console->SetValue("/x", 1);
  Gate resolving, release;
  std::atomic<int> calls{0};
  relay.Resolve = [&](std::string_view hostport) -> base::Result<base::Endpoint> {
    if (calls++ == 1) {
      resolving.Open();
      release.Wait(30s);
    }
    return base::Endpoint::Parse(hostport);
  };
  Start();
  App a("127.0.0.2"), b("127.0.0.3");
  a.Send(addr, Msg("/x"));
  ASSERT_TRUE(a.Recv());
  b.Send(addr, Msg("/x"));
  ASSERT_TRUE(resolving.Wait());

  auto listed = std::async(std::launch::async, [&] { return relay.Sessions(); });
  bool listed_in_time = listed.wait_for(10s) == std::future_status::ready;
  auto ended1 = std::async(std::launch::async, [&] { return relay.Disconnect(1, "disconnected by admin"); });
  bool ended_in_time = ended1.wait_for(10s) == std::future_status::ready;
  release.Open();
  ASSERT_TRUE(listed_in_time);
  ASSERT_TRUE(ended_in_time);
  EXPECT_EQ(listed.get().size(), 1u);
  EXPECT_TRUE(ended1.get());
  ASSERT_TRUE(b.Recv());
  EXPECT_EQ(relay.Sessions().size(), 1u);
}

// A deferred send that fails (the session ended meanwhile) is reported as
// refused, not as forwarded, and not counted.
TEST_F(UdpRelay, FailedSendToTheConsoleIsNotReportedAsForwarded) {
  UseFakeClock();
  relay.ClientLimit = {.PerSec = 1, .Burst = 1};
  Start();
  App app;
  app.Send(addr, Msg("/ch/1/fdr", "f", {0.1f}));
  ASSERT_TRUE(console->WaitReceived(1));
  clock.Advance(900ms);
  app.Send(addr, Msg("/ch/1/fdr", "f", {0.2f}));
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(100ms));
  ASSERT_TRUE(relay.Disconnect(1, "disconnected by admin"));
  clock.Advance(100ms);
  auto r = reports.WaitFor([](const Message& m) { return m.Args == "0.2"; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Dir, Direction::kUp);
  EXPECT_EQ(r->Kind, MessageKind::kWrite);
  EXPECT_FALSE(r->Allowed);
  EXPECT_EQ(r->Reason, "send to console failed: use of closed network connection");
  auto forwarded = reports.Where([](const Message& m) { return m.Args == "0.1"; });
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_TRUE(forwarded[0].Allowed);
  ASSERT_EQ(ended.Size(), 1u);
  EXPECT_EQ(ended.All()[0].BytesUp, Size(Msg("/ch/1/fdr", "f", {0.1f})));
  EXPECT_EQ(console->Count(), 1u);
}

// Replies of many clients go out on the listener's socket, next to denials,
// from the reader that serves them.
TEST_F(UdpRelay, ManyClientsAtOnce) {
  console->SetValue("/x", 1);
  UsePolicy("observer");
  Start();
  constexpr int kApps = 8, kReads = 40;
  std::vector<std::unique_ptr<App>> apps;
  for (int i = 0; i < kApps; i++) apps.push_back(std::make_unique<App>(i % 2 ? "127.0.0.4" : "127.0.0.3"));
  std::vector<std::jthread> senders;
  std::atomic<int> answers{0};
  for (auto& app : apps) {
    senders.emplace_back([&, a = app.get()] {
      for (int i = 0; i < kReads; i++) {
        a->Send(addr, i % 4 == 0 ? Msg("/ch/1/fdr", "f", {0.5f}) : Msg("/x"));
        if (a->Recv()) answers++;
      }
    });
  }
  senders.clear();
  EXPECT_EQ(answers.load(), kApps * kReads);
  EXPECT_EQ(relay.Sessions().size(), static_cast<size_t>(kApps));
}

}  // namespace
}  // namespace tovanel::relay
