#include "internal/discovery/responder.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/serving.h"
#include "internal/testkit/waiters.h"

#include <net/if.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tovanel::discovery {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using testkit::IP;

auto AllowAll() {
  return [](const base::Endpoint&) { return true; };
}

// Name, virtual name and serial all derive from name, so an answer shows who sent it: "main"
// announces HVmain. With bits at -1 the prefix stays invalid. Tests on loopback leave ifIndex and
// bits alone, as the responder fills them in itself.
Target Listener(std::string name, std::string addr, int ifIndex = 0, int bits = -1) {
  Target t;
  t.Listener = std::move(name);
  t.Address = IP(addr);
  t.VirtualName = t.Listener;
  t.Serial = "HV" + t.Listener;
  t.Allow = AllowAll();
  t.ifIndex = ifIndex;
  if (bits >= 0) t.prefix = Prefix::Of(t.Address, bits);
  return t;
}

// Keeps the order, so the expectations also check who answers first.
std::vector<std::string> Names(const std::vector<const Target*>& ts) {
  std::vector<std::string> out;
  for (const auto* t : ts) out.push_back(t->Listener);
  return out;
}

// ---- Pure rules ----

TEST(IsRequest, OnlyTheFiveBytesWithTrailingZeros) {
  EXPECT_TRUE(IsRequest("WING?"));
  // The length is given because a string built from the bare literal would end at the first zero.
  EXPECT_TRUE(IsRequest(std::string("WING?\0\0\0", 8)));
  EXPECT_FALSE(IsRequest("WING?\n"));
  EXPECT_FALSE(IsRequest("wing?"));
  // Trimming stops at the final '?', so the inner zero stays and six bytes are compared with five.
  EXPECT_FALSE(IsRequest(std::string("WING\0?", 6)));
  EXPECT_FALSE(IsRequest("WING? "));
  EXPECT_FALSE(IsRequest(""));
}

TEST(AnswerText, ListenerFieldsWithTheConsolesModelHardwareFirmware) {
  // The console's address and name differ from the listener's so that the checks below can tell
  // whether they leak into the answer.
  wing::Identity console{"WING", "192.168.1.5", "FOH Desk", "ngc-full", "S12345", "3.1-0"};
  Target t = Listener("stage", "192.168.1.20");
  t.VirtualName = "Stage";
  t.Serial = "HV0123456789AB";
  std::string a = AnswerText(console, t);
  EXPECT_EQ(a, "WING,192.168.1.20,Stage,ngc-full,HV0123456789AB,3.1-0");
  EXPECT_THAT(a, Not(HasSubstr("192.168.1.5")));
  EXPECT_THAT(a, Not(HasSubstr("FOH")));
}

TEST(Choose, Table) {
  // Interface 2 carries a (192.168.1.10/24) and b (192.168.1.11/25); interface 3
  // carries c (10.0.0.2/8); d is on no interface.
  std::vector<Target> conf{Listener("a", "192.168.1.10", 2, 24), Listener("b", "192.168.1.11", 2, 25),
                           Listener("c", "10.0.0.2", 3, 8), Listener("d", "172.16.0.9")};
  std::vector<Target> extra{Listener("x", "192.168.1.50", 2, 24), Listener("y", "10.0.0.50", 3, 8),
                            Listener("z", "172.20.0.1", 4, 16)};
  // An empty dst stands for a destination that is not known, and ifIndex 0 for an unknown
  // interface.
  struct Case {
    std::string name, client, dst;
    int ifIndex;
    std::vector<Target>* extras;
    std::vector<std::string> want;
  };
  std::vector<Target> none;
  for (const Case& c : {
           // Sent to a listener's own address: that one alone, whatever subnet.
           Case{"own address", "192.168.1.99", "10.0.0.2", 2, &extra, {"c"}},
           Case{"own address of one on no interface", "1.2.3.4", "172.16.0.9", 9, &extra, {"d"}},
           Case{"extra's own address", "192.168.1.99", "10.0.0.50", 3, &extra, {"y"}},
           // Broadcast on interface 2: the longest prefix holding the client.
           Case{"longer prefix wins", "192.168.1.100", "255.255.255.255", 2, &none, {"b"}},
           Case{"outside the longer prefix", "192.168.1.200", "192.168.1.255", 2, &none, {"a"}},
           Case{"no subnet holds the client: first on the interface", "8.8.8.8", "255.255.255.255", 2, &none,
                {"a"}},
           Case{"interface without listeners", "8.8.8.8", "255.255.255.255", 7, &none, {}},
           Case{"without packet information: most specific subnet", "192.168.1.100", "", 0, &none, {"b"}},
           Case{"without packet information, no subnet", "8.8.8.8", "", 0, &none, {}},
           // Extras answer after the configured one, on the same interface or subnet.
           Case{"extras on the interface", "192.168.1.100", "255.255.255.255", 2, &extra, {"b", "x"}},
           Case{"extra by subnet only", "10.1.1.1", "", 0, &extra, {"c", "y"}},
           Case{"only an extra fits", "172.20.5.5", "", 0, &extra, {"z"}},
       }) {
    // IP is kept from parsing an empty text; the default endpoint is the invalid one Choose
    // expects.
    base::Endpoint dst = c.dst.empty() ? base::Endpoint() : IP(c.dst);
    EXPECT_THAT(Names(Choose(conf, *c.extras, IP(c.client), dst, c.ifIndex)), ::testing::ElementsAreArray(c.want))
        << c.name;
  }
}

// Both are /24 on interface 2 and hold the client, so neither is more specific and the configured
// order decides.
TEST(Choose, EqualPrefixesFavourTheFirstConfigured) {
  std::vector<Target> conf{Listener("first", "192.168.1.10", 2, 24), Listener("second", "192.168.1.11", 2, 24)};
  EXPECT_THAT(Names(Choose(conf, {}, IP("192.168.1.99"), IP("255.255.255.255"), 2)), ElementsAre("first"));
}

TEST(Locate, FromInterfaceAddresses) {
  std::vector<Target> ts{Listener("a", "192.168.1.10"), Listener("b", "10.0.5.9"), Listener("gone", "172.16.0.1")};
  std::vector<Interface> ins{
      {1, "lo", {{IP("127.0.0.1"), 8}, {IP("::1"), 128}}},
      {2, "eth0", {{IP("192.168.1.10"), 24}, {IP("fe80::1"), 64}}},
      {3, "eth1", {{IP("10.0.5.9"), 22}}},
  };
  Locate(ts, ins);
  EXPECT_EQ(ts[0].ifIndex, 2);
  EXPECT_EQ(ts[0].prefix.Network.Address(), "192.168.1.0");
  EXPECT_EQ(ts[0].prefix.Bits, 24);
  EXPECT_EQ(ts[1].ifIndex, 3);
  EXPECT_EQ(ts[1].prefix.Network.Address(), "10.0.4.0");
  EXPECT_EQ(ts[2].ifIndex, 0);
  EXPECT_FALSE(ts[2].prefix.IsValid());
}

// Nine calls reach the cap twice: 640 ms doubles to 1.28 s and is cut to 1 s, and from there it
// stays.
TEST(Backoff, DoublesToASecondAndResets) {
  Backoff b;
  std::vector<base::Duration> got;
  for (int i = 0; i < 9; ++i) got.push_back(b.Next());
  EXPECT_THAT(got, ElementsAre(10ms, 20ms, 40ms, 80ms, 160ms, 320ms, 640ms, 1s, 1s));
  b.Reset();
  EXPECT_EQ(b.Next(), 10ms);
}

// ---- On loopback ----

// A console's discovery port on 127.0.0.2 that the responder shares.
class FakeDiscoveryConsole {
 public:
  explicit FakeDiscoveryConsole(std::string identity) : identity_(std::move(identity)) {
    // A port nobody else holds on any address, then shared with the
    // responder, which binds it on all of them: a port the system picks
    // for 127.0.0.2 alone may be held on 127.0.0.1 by another test, and a
    // socket that already shares may be given one in use elsewhere.
    for (int tries = 0; tries < 50 && !sock_.IsOpen(); ++tries) {
      uint16_t port = 0;
      // The probe lives only for this statement, so its port is free again when the next step
      // binds it. Another process may take it in between, which is one reason for the repeated
      // tries.
      if (auto probe = base::UdpSocket::Listen(base::Endpoint::Any(0))) port = probe->LocalEndpoint().Port();
      if (port == 0) continue;
      if (auto held = base::UdpSocket::Listen(IP("127.0.0.2").WithPort(port), base::UdpOptions{.reuseAddr = true})) {
        sock_ = std::move(*held);
      }
    }
    // EXPECT and not ASSERT, because ASSERT returns from the function and can't be used in a
    // constructor.
    EXPECT_TRUE(sock_.IsOpen()) << "no port free on every address";
    thread_ = std::jthread([this](std::stop_token st) {
      std::array<std::byte, 1500> buf;
      for (;;) {
        auto d = sock_.RecvFrom(buf, st);
        // A stop ends the wait with an error as well, so this is the thread's way out.
        if (!d) return;
        if (IsRequest(std::string_view(reinterpret_cast<const char*>(buf.data()), d->size))) {
          (void)sock_.SendTo(identity_, d->from);
        }
      }
    });
  }
  uint16_t Port() const { return sock_.LocalEndpoint().Port(); }

 private:
  std::string identity_;
  base::UdpSocket sock_;
  // Declared last and so destroyed first: the thread is stopped and joined while the socket and
  // the identity it uses still exist.
  std::jthread thread_;
};

// An app on 127.0.0.1 asking for consoles.
class App {
 public:
  App() { sock_ = *base::UdpSocket::Listen(base::Endpoint::Loopback(0)); }
  // SendTo returns an error that is false on success, hence ASSERT_FALSE.
  void Ask(std::string_view to, uint16_t port, std::string_view payload = "WING?") {
    ASSERT_FALSE(sock_.SendTo(payload, IP(to).WithPort(port)));
  }
  // A failed or timed-out read comes back as text, so a comparison with the expected answer fails
  // and shows the reason. The 10 s are passed to the socket and don't depend on the fake clock.
  std::string Answer() {
    std::array<std::byte, 1500> buf;
    auto n = sock_.Recv(buf, std::stop_token(), 10s);
    if (!n) return "error: " + n.error().Message();
    return std::string(reinterpret_cast<const char*>(buf.data()), *n);
  }

 private:
  base::UdpSocket sock_;
};

// Packet information carries the kernel's real index for lo, so the made-up interface list has to
// use the same number or nothing would match by interface.
int LoopbackIndex() { return static_cast<int>(::if_nametoindex("lo")); }

class ResponderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Debug level, because "answered", "client not allowed" and "identity unknown" are debug lines
    // that tests wait for or look up.
    log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
    r.Log = log;
    r.clock = &clock;
    r.Port = console.Port();
    r.SharePort = true;  // the fake console holds this port on 127.0.0.2
    r.ConsoleHost = "127.0.0.2";
    r.ConsolePort = console.Port();
    int lo = LoopbackIndex();
    r.Interfaces = [lo]() -> base::Result<std::vector<Interface>> {
      return std::vector<Interface>{{lo,
                                     "lo",
                                     {{IP("127.0.0.1"), 8},
                                      {IP("127.0.0.5"), 8},
                                      {IP("127.0.0.6"), 16},
                                      {IP("127.0.0.7"), 8},
                                      {IP("::1"), 128}}}};
    };
  }
  // The log is added only to a failed test's output. The responder is stopped here, before the
  // fixture's members are destroyed.
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << "log:\n" << logs.Text();
    serving.Stop();
  }
  // Returns once the main socket is bound. The identity may still be unknown then, so tests that
  // need it wait for its log line as well.
  void Start() {
    serving.Start(r);
    auto local = r.Ready().PopFor(std::stop_token(), 10s);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->Port(), console.Port());
  }

  // Stands still unless a test advances it, so the responder asks for the identity once and then
  // sleeps.
  base::FakeClock clock;
  testkit::LogWaiter logs;
  std::shared_ptr<base::Logger> log;
  FakeDiscoveryConsole console{"WING,127.0.0.2,Real Desk,ngc-full,S0001,3.1-0"};
  Responder r;
  testkit::Serving serving;
  App app;
};

TEST_F(ResponderTest, AnswersAsTheListenerWithTheConsolesIdentity) {
  r.Targets = {Listener("main", "127.0.0.1"), Listener("stage", "127.0.0.5")};
  r.Targets[1].VirtualName = "Stage";
  r.Targets[1].Serial = VirtualSerial("Tovanel", "stage");
  Start();
  // Requests that arrive before the identity is known get no answer, so asking earlier could leave
  // the app waiting.
  ASSERT_TRUE(logs.WaitFor("msg=\"discovery: console identity\" model=WING hardware=ngc-full firmware=3.1-0"));

  app.Ask("127.0.0.5", console.Port());
  EXPECT_EQ(app.Answer(), "WING,127.0.0.5,Stage,ngc-full,HV3878E9838C43,3.1-0");

  // Not requests: no answer and no log line; then one with trailing zeros.
  ASSERT_TRUE(logs.WaitFor("discovery: answered"));
  // Counted after "answered" is in the log: that line is written after the reply is sent, so it
  // could otherwise arrive late and be counted with the next ones.
  size_t lines = logs.Count("\n");
  app.Ask("127.0.0.1", console.Port(), "WING?\n");
  app.Ask("127.0.0.1", console.Port(), "wing?");
  app.Ask("127.0.0.1", console.Port(), "NOT A REQUEST");
  app.Ask("127.0.0.1", console.Port(), std::string("WING?\0\0", 7));
  EXPECT_EQ(app.Answer(), "WING,127.0.0.1,main,ngc-full,HVmain,3.1-0");
  ASSERT_TRUE(logs.WaitFor("discovery: answered", 2));
  // The one new line belongs to the fourth request. Its answer was read, so the three payloads
  // sent before it from the same socket had their turn and left no line.
  EXPECT_EQ(logs.Count("\n"), lines + 1);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"discovery responder listening\" address=0.0.0.0:"));
}

// Covers a target with no Allow at all beside one whose Allow looks at the client's address.
TEST_F(ResponderTest, ListenerWithoutAllowNeverAnswers) {
  r.Targets = {Listener("open", "127.0.0.5"), Listener("closed", "127.0.0.6")};
  r.Targets[1].Allow = nullptr;
  r.Targets[0].Allow = [](const base::Endpoint& c) { return c.Address() == "127.0.0.1"; };
  Start();
  ASSERT_TRUE(logs.WaitFor("discovery: console identity"));
  // The refused request goes first. The main loop takes requests in turn, so when the first answer
  // to arrive is from "open", the other has already been refused and logged.
  app.Ask("127.0.0.6", console.Port());
  app.Ask("127.0.0.5", console.Port());
  EXPECT_EQ(app.Answer(), "WING,127.0.0.5,open,ngc-full,HVopen,3.1-0");
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"discovery: client not allowed\" listener=closed client=127.0.0.1"));
}

TEST_F(ResponderTest, RequestToNoListenerMatchesByInterfaceAndSubnet) {
  // Both on lo; 127.0.0.6/16 holds the client 127.0.0.1 more specifically
  // than 127.0.0.5/8.
  r.Targets = {Listener("wide", "127.0.0.5"), Listener("narrow", "127.0.0.6")};
  Start();
  ASSERT_TRUE(logs.WaitFor("discovery: console identity"));
  app.Ask("127.0.0.200", console.Port());
  EXPECT_EQ(app.Answer(), "WING,127.0.0.6,narrow,ngc-full,HVnarrow,3.1-0");
}

TEST_F(ResponderTest, ExtraListenersAnswerWithTheirOwnIdentity) {
  r.Targets = {Listener("main", "127.0.0.5")};
  // Atomic because the test sets it while the responder's thread reads it.
  std::atomic<bool> known{false};
  r.Extra = [&] {
    Target session = Listener("plan", "127.0.0.7");
    session.Identity = [&]() -> std::optional<wing::Identity> {
      if (!known) return std::nullopt;
      return wing::Identity{"WING", "", "", "wing-rack", "", "3.0-9"};
    };
    // The IPv6 extra must be dropped: extras are served by the IPv4 socket alone, so it may not
    // show up among the answers below.
    return std::vector<Target>{session, Listener("v6", "::1")};
  };
  Start();
  ASSERT_TRUE(logs.WaitFor("discovery: console identity"));
  // Sent to the extra listener's address: it alone; silent while it knows nothing.
  app.Ask("127.0.0.7", console.Port());
  // Waiting for this line makes sure the first request was handled while known was still false.
  // Set too early, it would let that request be answered and leave a reply too many.
  ASSERT_TRUE(logs.WaitFor("msg=\"discovery: identity unknown; not answering\" listener=plan"));
  known = true;
  app.Ask("127.0.0.7", console.Port());
  EXPECT_EQ(app.Answer(), "WING,127.0.0.7,plan,wing-rack,HVplan,3.0-9");
  // A request for no listener on lo: the configured one first, then the extra on lo.
  app.Ask("127.0.0.200", console.Port());
  EXPECT_EQ(app.Answer(), "WING,127.0.0.5,main,ngc-full,HVmain,3.1-0");
  // Both replies come from one loop over the chosen targets, so the configured listener's datagram
  // is sent before the extra's.
  EXPECT_EQ(app.Answer(), "WING,127.0.0.7,plan,wing-rack,HVplan,3.0-9");
}

// Takes the identity from unknown to known, through a failed refresh, to changed, and checks what
// is announced and how often each change is logged. The query is a script that hands out one
// result per refresh.
TEST_F(ResponderTest, IdentityLifecycleAndRepeatedWarnings) {
  std::mutex mu;
  std::condition_variable asked;
  std::vector<base::Result<wing::Identity>> script;
  int queries = 0;
  script.push_back(std::unexpected(base::NewError("console 127.0.0.2 did not answer WING?")));
  r.queryConsole = [&](std::stop_token) -> base::Result<wing::Identity> {
    std::lock_guard lock(mu);
    auto next = script.empty() ? script.back() : script.front();
    // The last entry stays, so a query past the end of the script gets the same result again.
    if (script.size() > 1) script.erase(script.begin());
    ++queries;
    asked.notify_all();
    return next;
  };
  r.RefreshInterval = 30s;
  r.Targets = {Listener("main", "127.0.0.5")};
  // The marker has an identity of its own and can answer while the console's is unknown. Its reply
  // shows that the loop has worked through the requests sent before it.
  r.Extra = [] {
    Target marker = Listener("marker", "127.0.0.7");
    marker.Identity = [] { return std::optional(wing::Identity{"WING", "", "", "m", "", "m"}); };
    return std::vector<Target>{marker};
  };
  Start();
  ASSERT_TRUE(logs.WaitFor("msg=\"discovery: console identity unavailable\" error=\"console 127.0.0.2 did not answer WING?\""));

  // Each unanswered request is a warning only at the 1st and every 100th.
  for (int i = 0; i < 101; ++i) app.Ask("127.0.0.5", console.Port());
  app.Ask("127.0.0.7", console.Port());
  EXPECT_EQ(app.Answer(), "WING,127.0.0.7,marker,m,HVmarker,m");
  // 101 unanswered requests give two warnings, at the 1st and the 100th.
  EXPECT_EQ(logs.Count("msg=\"discovery: console identity unknown (console unreachable?); not answering\" "
                       "listener=main"),
            2u);

  // Two identities that differ in firmware alone, which is enough to count as a change.
  wing::Identity one{"WING", "127.0.0.2", "Desk", "ngc-full", "S1", "3.1-0"};
  wing::Identity two = one;
  two.Firmware = "3.2-0";
  {
    std::lock_guard lock(mu);
    script = {one, std::unexpected(base::NewError("gone")), one, two, two};
  }
  // The query at start was number one, so round i waits for number i + 2. Waiting for a sleeper
  // before each advance makes sure the refresh thread has set its deadline; time moved earlier
  // would not wake it.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(30s));
    clock.Advance(30s);
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(asked.wait_for(lock, 10s, [&] { return queries >= i + 2; }));
    }
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(30s));  // the answer is taken in
    if (i == 1) {
      // The console stopped answering: the last identity is still announced.
      app.Ask("127.0.0.5", console.Port());
      EXPECT_EQ(app.Answer(), "WING,127.0.0.5,main,ngc-full,HVmain,3.1-0");
    }
  }
  ASSERT_TRUE(logs.WaitFor("firmware=3.2-0"));
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(30s));
  // Five successful or failed refreshes bring two changes: nothing to one, and one to two. The
  // second "one" comes after a failure, but the last identity was kept, so it counts as unchanged,
  // like the repeated "two".
  EXPECT_EQ(logs.Count("msg=\"discovery: console identity\" "), 2u);
  // The single line is from the start. The "gone" result came when an identity was known and is
  // not logged.
  EXPECT_EQ(logs.Count("console identity unavailable"), 1u);
  app.Ask("127.0.0.5", console.Port());
  EXPECT_EQ(app.Answer(), "WING,127.0.0.5,main,ngc-full,HVmain,3.2-0");
}

// Needs IPv6 on loopback. The app fixture is IPv4, so the test opens a client socket of its own.
TEST_F(ResponderTest, IPv6ListenerHasItsOwnSocket) {
  r.Targets = {Listener("six", "::1")};
  Start();
  ASSERT_TRUE(logs.WaitFor("discovery: console identity"));
  // No wait is needed: the IPv6 sockets are opened and logged before the main one, whose binding
  // Start has waited for.
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"discovery responder listening\" address=[::1]:"));
  auto s = base::UdpSocket::Listen(IP("::1").WithPort(0));
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->SendTo("WING?", IP("::1").WithPort(console.Port())));
  std::array<std::byte, 1500> buf;
  auto n = s->Recv(buf, std::stop_token(), 10s);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), *n), "WING,::1,six,ngc-full,HVsix,3.1-0");
}

TEST(Responder, StartingWritesTheDefaultsIntoTheRecord) {
  Responder r;
  r.ConsoleHost = "127.0.0.1";
  r.ConsolePort = 1;  // never asked: the responder stops at once
  std::stop_source stopped;
  // Stopped before it starts, so Serve fills in the defaults, opens its socket and returns without
  // error. Port stays 0, which is valid and lets the system pick one.
  stopped.request_stop();
  EXPECT_FALSE(r.Serve(stopped.get_token()));
  EXPECT_EQ(r.RefreshInterval, std::chrono::seconds(30));
  EXPECT_TRUE(r.queryConsole);

  // A positive interval is kept; only zero or less is replaced.
  Responder set;
  set.RefreshInterval = std::chrono::seconds(5);
  EXPECT_FALSE(set.Serve(stopped.get_token()));
  EXPECT_EQ(set.RefreshInterval, std::chrono::seconds(5));
}

// A discovery port that can't be opened costs discovery alone: Serve runs
// on (the engine with it), says why in words for people, tries the port
// again every BindRetry and answers once it is free; only a stop ends it.
TEST_F(ResponderTest, APortThatCantBeOpenedIsAProblemNotAStop) {
  struct Case {
    std::string what;
    // Takes a port with holder and points the responder at it. Dropping the holder later frees the
    // port.
    std::function<void(Responder&, std::optional<base::UdpSocket>&)> take;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"held by a program that doesn't share it",
       [](Responder& rr, std::optional<base::UdpSocket>& holder) {
         holder = *base::UdpSocket::Listen(base::Endpoint::Any(0));
         rr.Port = holder->LocalEndpoint().Port();
       },
       "is in use by another program on this computer"},
      {"held by another engine's responder, which would share it",
       [](Responder& rr, std::optional<base::UdpSocket>& holder) {
         // SharePort is off in this responder. Sharing needs both sockets to ask for it, so the
         // holder's option alone doesn't let the second bind succeed.
         holder = *base::UdpSocket::Listen(base::Endpoint::Any(0), base::UdpOptions{.reuseAddr = true});
         rr.Port = holder->LocalEndpoint().Port();
       },
       "is in use by another program on this computer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::FakeClock fake;
    Responder rr;
    rr.clock = &fake;
    rr.Log = log;
    std::optional<base::UdpSocket> holder;
    c.take(rr, holder);
    std::mutex mu;
    std::vector<std::string> told;
    rr.OnProblem = [&](std::string_view p) {
      std::lock_guard lock(mu);
      told.emplace_back(p);
    };
    testkit::Serving running;
    running.Start(rr);
    // Before the port is open no refresh thread runs, so the sleeper found here is Serve waiting
    // for its next try.
    ASSERT_TRUE(fake.BlockUntilDeadlineWithin(kBindRetry)) << "waits to try again, still serving";
    {
      std::lock_guard lock(mu);
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0], "Apps can't find Tovanel on the network: UDP port " + std::to_string(rr.Port) + " " + c.says +
                             ". Close it (Tovanel tries the port again every half minute), or set "
                             "proxy.answer_discovery to false in the settings.");
    }
    fake.Advance(kBindRetry);
    // The second try has failed by now. Its silence is checked at the end, where told may hold one
    // problem only.
    ASSERT_TRUE(fake.BlockUntilDeadlineWithin(kBindRetry)) << "still taken: once more, said once";
    holder.reset();
    fake.Advance(kBindRetry);
    // OnProblem("") is called before the address is queued, so the all-clear is already in told
    // when this returns.
    auto local = rr.Ready().PopFor(std::stop_token(), 10s);
    ASSERT_TRUE(local) << "the port came free";
    EXPECT_EQ(local->Port(), rr.Port);
    running.Stop();
    std::lock_guard lock(mu);
    // Two failed tries and one success give exactly two calls: the problem, then the empty text.
    EXPECT_EQ(told, (std::vector<std::string>{told[0], ""}));
  }
  EXPECT_THAT(logs.Text(), HasSubstr("discovery: can't listen, so apps won't find the listeners"));

  // An IPv6 listener whose address isn't this machine's: the same.
  r.Targets = {Listener("six", "fe80::dead:beef")};
  // Atomic because the callback runs on Serve's thread while the test reads the count.
  std::atomic<int> told{0};
  r.OnProblem = [&](std::string_view p) {
    if (!p.empty()) ++told;
  };
  // Start() isn't used here, since it waits for the main socket to be bound. The IPv6 socket is
  // opened first and its failure ends the try before that.
  serving.Start(r);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(kBindRetry));
  EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace tovanel::discovery
