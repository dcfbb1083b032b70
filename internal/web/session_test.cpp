// Browser console sessions on the TLS listener, with a real WebSocket
// client on loopback and the scripted fake console: the login and Origin
// checks of the upgrade, "hello" first, an acknowledgement before the
// console's answer, refusals, a clamped write, the rate limit, a trigger
// pool that is full, logout and the monitor's disconnects.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/httpd/tls.h"
#include "internal/policy/policy.h"
#include "internal/subs/hub.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/fake_console.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/threadlimit.h"
#include "internal/tlsutil/tlsutil.h"
#include "internal/web/session_internal.h"
#include "internal/web/web.h"

namespace tovanel::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wsock = boost::beast::websocket;
namespace http = boost::beast::http;

using WS = wsock::stream<beast::ssl_stream<asio::ip::tcp::socket>>;
using namespace std::chrono_literals;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cert = tlsutil::LoadOrCreate(tmp.Path("web.crt"), tmp.Path("web.key"), {"127.0.0.1"});
    ASSERT_TRUE(cert) << cert.error().Message();
    pem = cert->Cert.CertPEM;
    auto tls = httpd::NewTLS(cert->Cert.CertPEM, cert->Cert.KeyPEM);
    ASSERT_TRUE(tls) << tls.error().Message();
    auto f = testkit::FakeConsole::Start();
    ASSERT_TRUE(f) << f.error().Message();
    fake = std::move(*f);
    fake->SetValue("/ch/1/fdr", -6.0f);

    // ana may do anything; sam may set faders between -20 and 0 and nothing else.
    policy::RoleSpec sam{};
    sam.Rules.push_back(policy::RuleSpec{
        .Allow = {"set", "read"}, .Paths = {"/ch/*/fdr"}, .Clamp = policy::ClampSpec{.Min = -20, .Max = 0}});
    auto pol = policy::Compile({{"faders", sam}}, {{.Name = "ana", .Role = "operator", .Match = {.IP = {"192.0.2.1"}}},
                                                        {.Name = "sam", .Role = "faders", .Match = {.IP = {"192.0.2.2"}}}});
    ASSERT_TRUE(pol) << pol.error().Message();

    srv.Listen = "127.0.0.1:0";
    srv.TLS = *tls;
    srv.Policy = *pol;
    srv.Upstream = fake->Addr();
    srv.Log = base::NewLogger("info", "text", [this](std::string_view line) -> base::Error {
      std::lock_guard lock(mu);
      logged += line;
      return {};
    });
    srv.OnSession = [this](const relay::Session& s) {
      std::lock_guard lock(mu);
      ended.push_back(s);
    };
    serving = std::jthread([this](std::stop_token st) { (void)srv.Serve(st); });
    auto bound = srv.Ready().Pop(std::stop_token());
    ASSERT_TRUE(bound);
    port = bound->Port();
  }
  void TearDown() override {
    serving.request_stop();
    if (serving.joinable()) serving.join();
  }

  std::string Token(const std::string& user) {
    auto s = srv.sessions().New(user, "127.0.0.1");
    return s ? s->Token : std::string();
  }

  // Opens the WebSocket with the token (none: no login) and an Origin.
  std::unique_ptr<WS> Open(const std::string& token, const std::string& origin, beast::error_code& ec,
                           int* status = nullptr) {
    auto ws = std::make_unique<WS>(io, ctx);
    beast::get_lowest_layer(*ws).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws->next_layer().handshake(asio::ssl::stream_base::client);
    ws->set_option(wsock::stream_base::decorator([&](wsock::request_type& req) {
      if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    wsock::response_type res;
    ws->handshake(res, "127.0.0.1:" + std::to_string(port), "/ws", ec);
    if (status != nullptr) *status = res.result_int();
    return ws;
  }
  std::unique_ptr<WS> Open(const std::string& token) {
    beast::error_code ec;
    auto ws = Open(token, "https://127.0.0.1:" + std::to_string(port), ec);
    EXPECT_FALSE(ec) << ec.message();
    return ws;
  }
  static base::Json Next(WS& ws) {
    beast::flat_buffer buf;
    ws.read(buf);
    auto j = base::ParseJSON(beast::buffers_to_string(buf.data()));
    return j ? *j : base::Json();
  }
  static void Say(WS& ws, const std::string& text) { ws.write(asio::buffer(text)); }
  // Reads until the close; its code and reason. A close that doesn't come
  // within 10 s fails the test instead of holding it: the link is shut.
  static std::pair<int, std::string> Closed(WS& ws) {
    const int fd = beast::get_lowest_layer(ws).native_handle();
    std::jthread patience([fd](std::stop_token st) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, st, std::chrono::seconds(10), [] { return false; }) && !st.stop_requested()) {
        ::shutdown(fd, SHUT_RDWR);
      }
    });
    beast::flat_buffer buf;
    beast::error_code ec;
    while (!ec) ws.read(buf, ec);
    return {ws.reason().code, std::string(ws.reason().reason.c_str())};
  }

  testkit::TempDir tmp{"web-session"};
  std::string pem;
  std::unique_ptr<testkit::FakeConsole> fake;
  Server srv;
  std::jthread serving;
  uint16_t port = 0;
  // What the monitor heard. It is the fixture's so that a report after a
  // test's last look still has somewhere to go until the server stops.
  void Watch() {
    srv.OnMessage = [this](const relay::Message& m) {
      std::lock_guard lock(mu);
      seen.push_back(m);
      heard.notify_all();
    };
  }
  // The browser has a message before the monitor hears of it, so a test
  // waits for the reports it checks.
  bool WaitSeen(relay::Direction dir, std::size_t n) {
    std::unique_lock lock(mu);
    return heard.wait_for(lock, std::chrono::seconds(10), [&] {
      return static_cast<std::size_t>(std::ranges::count(seen, dir, &relay::Message::Dir)) >= n;
    });
  }

  std::mutex mu;
  std::condition_variable heard;
  std::vector<relay::Message> seen;
  std::string logged;
  std::vector<relay::Session> ended;
  asio::io_context io;
  asio::ssl::context ctx{asio::ssl::context::tls_client};
  bool ctxReady = [this] {
    ctx.set_verify_mode(asio::ssl::verify_none);
    return true;
  }();
};

TEST_F(SessionTest, TheUpgradeWantsALoginAndTheSameOrigin) {
  struct Case {
    std::string token, origin;
    int status;
  };
  const std::string self = "https://127.0.0.1:" + std::to_string(port);
  for (const Case& c : std::vector<Case>{{"", self, 401},
                                         {"not-a-token", self, 401},
                                         {Token("ana"), "https://evil.example", 403},
                                         {Token("ana"), "https://127.0.0.1:1", 403},
                                         {Token("ana"), self, 101}}) {
    beast::error_code ec;
    int status = 0;
    auto ws = Open(c.token, c.origin, ec, &status);
    EXPECT_EQ(status, c.status) << c.origin;
  }
  // A user the policy no longer has.
  beast::error_code ec;
  int status = 0;
  auto ws = Open(Token("gone"), self, ec, &status);
  EXPECT_EQ(status, 401);
}

TEST_F(SessionTest, HelloThenAnAckBeforeTheConsolesAnswer) {
  auto ws = Open(Token("ana"));
  EXPECT_EQ(Next(*ws), (base::Json{{"type", "hello"}, {"user", "ana"}, {"role", "operator"}}));

  Say(*ws, R"({"id":7,"address":"/ch/1/fdr"})");
  EXPECT_EQ(Next(*ws), (base::Json{{"type", "ack"}, {"id", 7}, {"sent", "/ch/1/fdr"}}));
  base::Json answer = Next(*ws);
  EXPECT_EQ(answer["type"], "osc");
  EXPECT_EQ(answer["address"], "/ch/1/fdr");
  EXPECT_EQ(answer["args"], base::Json::array({-6}));

  // What the console got is the message as typed.
  Say(*ws, R"({"id":"w","text":"/ch/1/fdr ,f -10"})");
  EXPECT_EQ(Next(*ws)["sent"], "/ch/1/fdr ,f -10");
  ASSERT_TRUE(fake->WaitReceived(2));
  EXPECT_EQ(fake->Messages()[1].String(), "/ch/1/fdr ,f -10");

  Say(*ws, "not json");
  base::Json err = Next(*ws);
  EXPECT_EQ(err["type"], "error");
  EXPECT_FALSE(err.contains("id"));
  EXPECT_TRUE(err["error"].get<std::string>().starts_with("not a JSON message: ")) << err;
  Say(*ws, R"({"id":1,"address":"/x","tags":"i","args":[1.5]})");
  EXPECT_EQ(Next(*ws), (base::Json{{"type", "error"}, {"id", 1}, {"error", "1.5 isn't a valid ,i argument"}}));
  // Without a trigger handler, a trigger is refused in words.
  Say(*ws, R"({"id":2,"address":"/proxy/undo"})");
  base::Json denied = Next(*ws);
  EXPECT_EQ(denied["type"], "denied");
  EXPECT_EQ(denied["rule"], "proxy");
  EXPECT_EQ(denied["reason"], relay::kNoTriggers);
}

TEST_F(SessionTest, RefusedClampedAndRateLimited) {
  srv.Console = ratelimit::Limit{.PerSec = 0.001, .Burst = 1}.New();
  auto ws = Open(Token("sam"));
  (void)Next(*ws);
  Say(*ws, R"({"id":1,"address":"/ch/1/mute","args":[1]})");
  base::Json denied = Next(*ws);
  EXPECT_EQ(denied["type"], "denied");
  EXPECT_EQ(denied["address"], "/ch/1/mute");
  EXPECT_FALSE(denied["reason"].get<std::string>().empty());

  Say(*ws, R"({"id":2,"address":"/ch/1/fdr","args":[5.0]})");
  EXPECT_EQ(Next(*ws), (base::Json{{"type", "ack"}, {"id", 2}, {"sent", "/ch/1/fdr ,f 0"}, {"clamped", true}}));
  ASSERT_TRUE(fake->WaitReceived(1));
  EXPECT_EQ(fake->Messages()[0].String(), "/ch/1/fdr ,f 0");

  // The console limiter's one token is spent.
  Say(*ws, R"({"id":3,"address":"/ch/1/fdr","args":[-3.0]})");
  EXPECT_EQ(Next(*ws), (base::Json{{"type", "error"}, {"id", 3}, {"error", "rate limited"}}));
  auto list = srv.Sessions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Limited, 1);
}

TEST_F(SessionTest, LogoutAndTheMonitorsDisconnects) {
  const std::string ana = Token("ana");
  auto a = Open(ana);
  auto b = Open(ana);
  (void)Next(*a);
  (void)Next(*b);
  ASSERT_EQ(srv.Sessions().size(), 2u);

  // Disconnect leaves the login valid.
  EXPECT_TRUE(srv.Disconnect(srv.Sessions()[0].ID, "kicked"));
  EXPECT_EQ(Closed(*a), (std::pair<int, std::string>{1008, "kicked"}));
  a = Open(ana);
  (void)Next(*a);

  // DisconnectClient ends both sessions and the login.
  EXPECT_EQ(srv.DisconnectClient(base::Endpoint::Loopback(0), "blocked"), 2);
  EXPECT_EQ(Closed(*a), (std::pair<int, std::string>{1008, "blocked"}));
  EXPECT_EQ(Closed(*b), (std::pair<int, std::string>{1008, "blocked"}));
  EXPECT_FALSE(srv.sessions().Get(ana));

  // A logout closes its token's sessions with 1000 "logged out".
  const std::string sam = Token("sam");
  auto c = Open(sam);
  (void)Next(*c);
  EXPECT_EQ(srv.closeLogin(sam, 1000, "logged out"), 1);
  EXPECT_EQ(Closed(*c), (std::pair<int, std::string>{1000, "logged out"}));

  serving.request_stop();
  serving.join();
  std::lock_guard lock(mu);
  ASSERT_EQ(ended.size(), 4u);
  std::vector<std::string> reasons;
  for (const auto& s : ended) reasons.push_back(s.Reason);
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons, (std::vector<std::string>{"blocked", "blocked", "kicked", "logged out"}));
  EXPECT_NE(logged.find("web session ended"), std::string::npos);
}

// Room for sessions: past the login's most or the console's, the session
// idle longest gives its place (closed with the reason its page shows),
// else the newcomer is refused with a sentence and 1013, try again later.
// What is refused costs no socket to the console and no session id.
TEST_F(SessionTest, SessionsAreBoundedPerLoginAndInAll) {
  const std::string ana1 = Token("ana"), ana2 = Token("ana"), sam = Token("sam");
  struct Case {
    const char* what;
    size_t total, per_login;
    base::Duration quiet;
    std::vector<std::string> open;  // the logins of the sessions open first
    std::string newcomer;
    std::pair<int, std::string> refused;  // the newcomer's close; code 0: it opens
    size_t replaced;                      // which of the first was closed for it, when one was
  };
  const std::string kLoginFull =
      "This login has 2 browser console sessions open already: close one of its other tabs, then try again.";
  const std::string kFull = "The browser console is full (2 sessions): close one on another device, then try again.";
  const Case cases[] = {
      {"the login at its most, none idle", 10, 2, 1h, {ana1, ana1}, ana1, {1013, kLoginFull}, 0},
      {"the login at its most, one idle", 10, 2, 1ns, {ana1, ana1}, ana1, {0, ""}, 0},
      {"another login of the same user has its own room", 10, 2, 1h, {ana1, ana1}, ana2, {0, ""}, SIZE_MAX},
      {"all at their most, none idle", 2, 8, 1h, {ana1, sam}, ana2, {1013, kFull}, 0},
      {"all at their most, the idlest gives its place", 2, 8, 1ns, {sam, ana1}, ana2, {0, ""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    srv.MaxSessions = c.total;
    srv.MaxPerLogin = c.per_login;
    srv.ReplaceQuiet = c.quiet;
    std::vector<std::unique_ptr<WS>> first;
    for (const auto& t : c.open) {
      first.push_back(Open(t));
      EXPECT_EQ(Next(*first.back())["type"], "hello");
    }
    const uint64_t next_id = srv.NextID() + 1;  // the id the newcomer would take after this one
    auto late = Open(c.newcomer);
    if (c.refused.first != 0) {
      EXPECT_EQ(Closed(*late), c.refused);
      EXPECT_EQ(srv.Sessions().size(), c.open.size());
      EXPECT_EQ(srv.NextID(), next_id);  // none was taken for it
    } else {
      EXPECT_EQ(Next(*late)["type"], "hello");
      if (c.replaced != SIZE_MAX) {
        EXPECT_EQ(Closed(*first[c.replaced]), (std::pair<int, std::string>{1000, "replaced by a newer session"}));
      }
    }
    for (auto& ws : first) ws->next_layer().next_layer().close();
    late->next_layer().next_layer().close();
    ASSERT_TRUE(testkit::Eventually([&] { return srv.Sessions().empty(); }, 10s));
  }
}

// An idle session whose login ends is closed then, not at its next message.
TEST_F(SessionTest, AnIdleSessionClosesWhenItsLoginExpires) {
  srv.sessions().TTL = std::chrono::milliseconds(300);
  auto ws = Open(Token("ana"));
  (void)Next(*ws);
  EXPECT_EQ(Closed(*ws), (std::pair<int, std::string>{1008, "login expired"}));
}

// A browser that doesn't read loses what doesn't fit the queue, with one
// warning, and its session goes on.
TEST(SessionQueue, The257thMessageIsDroppedWithOneWarning) {
  std::string logged;
  auto log = base::NewLogger("info", "text", [&](std::string_view line) -> base::Error {
    logged += line;
    return {};
  });
  Server srv;
  Conn c;
  c.info.ID = 3;
  c.info.User = "ana";
  for (int i = 0; i < 258; i++) send(srv, c, *log, Outbound{.type = "osc", .address = "/ch/1/fdr"});
  EXPECT_EQ(c.out.Size(), kQueue);
  EXPECT_EQ(c.dropped.load(), 2);
  size_t first = logged.find("web: client is too slow; dropping messages");
  ASSERT_NE(first, std::string::npos) << logged;
  EXPECT_EQ(logged.find("web: client is too slow", first + 1), std::string::npos) << logged;
  EXPECT_NE(logged.find("session=3"), std::string::npos) << logged;
  // Nothing closed it.
  EXPECT_TRUE(c.reason.empty());
}

// Trigger messages run on a bounded pool: a flood of them is refused in
// words instead of starting a thread each.
TEST_F(SessionTest, TriggersBeyondThePoolAreRefused) {
  std::mutex gate;
  std::unique_lock hold(gate);
  srv.Local = [&](const console::Context&, const policy::Subject&, const osc::Message&) -> base::Result<std::string> {
    std::lock_guard pass(gate);
    return std::string("done");
  };
  auto ws = Open(Token("ana"));
  (void)Next(*ws);
  for (int i = 0; i < 21; i++) Say(*ws, R"({"id":)" + std::to_string(i) + R"(,"address":"/proxy/undo"})");
  base::Json first = Next(*ws);
  EXPECT_EQ(first["type"], "denied");
  EXPECT_EQ(first["rule"], "proxy");
  EXPECT_EQ(first["reason"], "too many proxy commands at once");
  hold.unlock();
  // The ones that were taken run once the handler is free; every one of
  // the 21 is answered, refused or run.
  int denied = 1, ran = 0;
  while (denied + ran < 21) {
    base::Json m = Next(*ws);
    if (m["type"] == "denied") denied++;
    if (m["type"] == "osc") {
      EXPECT_EQ(m["args"], base::Json::array({"done"}));
      ran++;
    }
  }
  EXPECT_GE(ran, 16);
}

// Pattern subscriptions through the engine's one change subscription:
// the request's answers, and only matching events delivered.
TEST_F(SessionTest, APatternSubscriptionGetsTheEventsItAsksFor) {
  auto hub = std::make_shared<subs::Hub>();
  hub->Upstream = fake->Addr();
  hub->Log = base::DiscardLogger();
  std::jthread hubbing([hub](std::stop_token st) { (void)hub->Serve(st); });
  ASSERT_TRUE(fake->WaitReceived(1));
  const base::Endpoint hubPeer = fake->LastPeer();
  srv.Hub = hub;

  auto ws = Open(Token("ana"));
  (void)Next(*ws);
  struct Case {
    std::string frame;
    base::Json want;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"id":1,"subscribe":["/ch/*/fdr","/ch/[","/x"]})",
            {{"type", "error"}, {"id", 1}, {"error", ""}}},
           {R"({"id":2,"subscribe":["/ch/*/fdr"],"format":"Full"})",
            {{"type", "error"}, {"id", 2}, {"error", R"(format must be "full" or "compact")"}}},
           {R"({"subscribe":[]})", {{"type", "ack"}, {"sent", "(unsubscribed)"}}},
           {R"({"id":3,"subscribe":["/ch/*/fdr","/ch/*/mute"]})",
            {{"type", "ack"}, {"id", 3}, {"sent", "(subscribed to /ch/*/fdr /ch/*/mute)"}}},
       }) {
    Say(*ws, c.frame);
    base::Json got = Next(*ws);
    if (c.want["type"] == "error" && c.want["error"] == "") {
      EXPECT_EQ(got["type"], "error") << c.frame;
      EXPECT_FALSE(got["error"].get<std::string>().empty()) << c.frame;
      continue;
    }
    EXPECT_EQ(got, c.want) << c.frame;
  }
  fake->Send(hubPeer, *osc::New("/ch/3/eq/on", 1));
  fake->Send(hubPeer, *osc::New("/ch/3/fdr", -5.0));
  base::Json ev = Next(*ws);
  EXPECT_EQ(ev["type"], "osc");
  EXPECT_EQ(ev["address"], "/ch/3/fdr");
  EXPECT_EQ(ev["args"], base::Json::array({-5}));
  hubbing.request_stop();
}

// A datagram from the console that isn't OSC is listed for the monitor with
// its size and bytes, and nothing of it reaches the browser.
TEST_F(SessionTest, ADatagramThatIsntOSCReachesOnlyTheMonitor) {
  Watch();
  auto ws = Open(Token("ana"));
  (void)Next(*ws);
  Say(*ws, R"({"address":"/ch/1/mute","args":[1]})");
  ASSERT_TRUE(fake->WaitReceived(1));
  const base::Endpoint session = fake->ReceivedAll()[0].from;
  ASSERT_FALSE(fake->Send(session, testkit::Packet::Raw(std::string("no\0osc", 6))));
  ASSERT_FALSE(fake->Send(session, *osc::New("/ch/1/mute", 0)));
  // The console reader takes datagrams in turn: the OSC one after it is the
  // browser's next message.
  base::Json next = Next(*ws);
  EXPECT_EQ(next["type"], "osc");
  EXPECT_EQ(next["address"], "/ch/1/mute");

  ASSERT_TRUE(WaitSeen(relay::Direction::kDown, 2));
  std::lock_guard lock(mu);
  std::vector<relay::Message> down;
  for (const auto& m : seen) {
    if (m.Dir == relay::Direction::kDown) down.push_back(m);
  }
  ASSERT_EQ(down.size(), 2u);
  EXPECT_EQ(down[0].Address, "");
  EXPECT_EQ(down[0].Size, 6);
  EXPECT_EQ(down[0].Hex, "6e6f006f7363");
  EXPECT_EQ(down[0].Listener, "web");
  EXPECT_EQ(down[0].User, "ana");
  EXPECT_TRUE(down[0].Allowed);
  EXPECT_EQ(down[1].Address, "/ch/1/mute");
  // Both datagrams count: 6 bytes, and 20 of "/ch/1/mute ,i 0".
  EXPECT_EQ(srv.Sessions()[0].BytesDown, 26);
}

// A bare read the cache can answer never reaches the console; a dump of a
// node does, even when the cache would answer it.
TEST_F(SessionTest, ACachedReadIsAnsweredWithoutTheConsole) {
  srv.CachedRead = [](const osc::Message& m) -> std::optional<osc::Message> {
    if (m.Address == "/ch/1/fdr") return std::nullopt;
    return osc::Message{m.Address, "f", {-12.5f}};
  };
  Watch();
  auto ws = Open(Token("ana"));
  (void)Next(*ws);
  Say(*ws, R"({"id":1,"address":"/ch/2/fdr"})");
  EXPECT_EQ(Next(*ws), (base::Json{{"type", "ack"}, {"id", 1}, {"sent", "(answered from the cache)"}}));
  EXPECT_EQ(Next(*ws), (base::Json{{"type", "osc"}, {"address", "/ch/2/fdr"}, {"tags", "f"}, {"args", base::Json::array({-12.5})}}));
  // A read the cache doesn't know, then a dump: both go to the console.
  Say(*ws, R"({"id":2,"address":"/ch/1/fdr"})");
  EXPECT_EQ(Next(*ws), (base::Json{{"type", "ack"}, {"id", 2}, {"sent", "/ch/1/fdr"}}));
  EXPECT_EQ(Next(*ws)["args"], base::Json::array({-6}));
  Say(*ws, R"({"id":3,"address":"/ch/2","args":["*"]})");
  EXPECT_EQ(Next(*ws), (base::Json{{"type", "ack"}, {"id", 3}, {"sent", R"(/ch/2 ,s "*")"}}));
  ASSERT_TRUE(fake->WaitReceived(2));
  std::vector<std::string> console;
  for (const auto& m : fake->Messages()) console.push_back(m.String());
  EXPECT_EQ(console, (std::vector<std::string>{"/ch/1/fdr", R"(/ch/2 ,s "*")"}));
  EXPECT_EQ(srv.Sessions()[0].Cached, 1);

  std::lock_guard lock(mu);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].Dir, relay::Direction::kLocal);
  EXPECT_EQ(seen[0].Kind, relay::MessageKind::kQuery);
  EXPECT_EQ(seen[0].Reason, "from cache");
  EXPECT_EQ(seen[0].Address, "/ch/2/fdr");
  EXPECT_EQ(seen[1].Dir, relay::Direction::kDown);
  EXPECT_EQ(seen[1].Kind, relay::MessageKind::kCache);
  EXPECT_EQ(seen[1].Args, "-12.5");
}

// Without a socket to the console the WebSocket closes with 1011 before a
// session exists: no id is taken and nothing is reported.
TEST_F(SessionTest, NoSocketToTheConsoleClosesWith1011) {
  for (const std::string up : {"[::1]:10023", "127.0.0.1", "127.0.0.1:notaport"}) {
    srv.Upstream = up;
    auto ws = Open(Token("ana"));
    EXPECT_EQ(Closed(*ws), (std::pair<int, std::string>{1011, "console unreachable"})) << up;
    EXPECT_TRUE(srv.Sessions().empty()) << up;
  }
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(ended.empty());
    EXPECT_NE(logged.find("web: console socket failed"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("web session started"), std::string::npos) << logged;
  }
  srv.Upstream = fake->Addr();
  auto ws = Open(Token("ana"));
  EXPECT_EQ(Next(*ws)["type"], "hello");
  ASSERT_EQ(srv.Sessions().size(), 1u);
  EXPECT_EQ(srv.Sessions()[0].ID, 1u);
}

// The fixture set up in a child process, where threads can be refused.
class SessionThreads : public SessionTest {
 protected:
  void SetUp() override {}
  void TearDown() override {}
};

// A session whose writer can't start (the system short of threads or
// memory) ends at once, closed with 1013 and why, and is reported ended
// with that reason, where it stayed among the sessions, never ended; the
// browser console goes on, and the next session gets its hello.
TEST_F(SessionThreads, ASessionWithoutItsWriterEndsAndTheNextIsServed) {
  int rc = testkit::WithThreadsRefused([this](testkit::ThreadRefusal& refusal) -> int {
    std::atomic<bool> refuse{true};
    // Called on the session's own thread, just before its writer starts.
    srv.OnStart = [&](const relay::Session&) {
      if (refuse.exchange(false)) refusal.Begin();
    };
    SessionTest::SetUp();
    CHILD_CHECK(!HasFatalFailure());
    auto ws = Open(Token("ana"));
    CHILD_CHECK(testkit::Eventually([&] {
      std::lock_guard lock(mu);
      return !ended.empty();
    }));
    refusal.End();
    CHILD_CHECK(Closed(*ws) == (std::pair<int, std::string>{kTryAgainLater, std::string(kNoThread)}));
    {
      std::lock_guard lock(mu);
      CHILD_CHECK(ended.size() == 1);
      CHILD_CHECK(ended[0].Reason == kNoThread);
      CHILD_CHECK(logged.find("msg=\"web: session ended: no thread starts for it\" session=1") != std::string::npos);
    }
    CHILD_CHECK(srv.Sessions().empty());
    auto next = Open(Token("ana"));
    CHILD_CHECK(Next(*next)["type"] == "hello");
    CHILD_CHECK(srv.Sessions().size() == 1);
    SessionTest::TearDown();
    return 0;
  });
  if (rc == testkit::kNoThreadLimit) TOVANEL_NEEDS("this machine lets no process limit its threads");
  EXPECT_EQ(rc, 0);
}

// The console's change event for a write from the browser doesn't come
// back through the session's shared subscription within the hub's echo
// window; the session's pattern subscription has a key of its own and gets
// it.
TEST_F(SessionTest, TheSharedSubscriptionIsSparedItsOwnEcho) {
  auto hub = std::make_shared<subs::Hub>();
  hub->Upstream = fake->Addr();
  hub->Log = base::DiscardLogger();
  // Far longer than a loaded machine takes from the write to its event.
  hub->Echo = std::chrono::hours(1);
  std::jthread hubbing([hub](std::stop_token st) { (void)hub->Serve(st); });
  ASSERT_TRUE(fake->WaitReceived(1));
  const base::Endpoint hubPeer = fake->LastPeer();
  srv.Hub = hub;

  auto ws = Open(Token("ana"));
  (void)Next(*ws);
  Say(*ws, R"({"id":1,"address":"/*s"})");
  EXPECT_EQ(Next(*ws), (base::Json{{"type", "ack"}, {"id", 1}, {"sent", "(shared subscription)"}}));
  Say(*ws, R"({"id":2,"subscribe":["/ch/*/fdr"]})");
  EXPECT_EQ(Next(*ws)["sent"], "(subscribed to /ch/*/fdr)");
  Say(*ws, R"({"id":3,"address":"/ch/4/fdr","args":[-8.0]})");
  EXPECT_EQ(Next(*ws)["sent"], "/ch/4/fdr ,f -8");
  ASSERT_TRUE(fake->WaitReceived(2));
  EXPECT_EQ(fake->Messages()[1].String(), "/ch/4/fdr ,f -8");

  // The console echoes the write, then another client moves channel 5.
  ASSERT_FALSE(fake->Send(hubPeer, *osc::New("/ch/4/fdr", -8.0f)));
  ASSERT_FALSE(fake->Send(hubPeer, *osc::New("/ch/5/fdr", -3.0f)));
  // The hub hands each event to both subscribers before the next event.
  std::vector<std::string> got;
  for (int i = 0; i < 3; i++) got.push_back(Next(*ws)["address"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"/ch/4/fdr", "/ch/5/fdr", "/ch/5/fdr"}));
  auto keys = hub->Stats().Clients;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].Key, "web 1");
  EXPECT_EQ(keys[1].Key, "web 1 patterns");

  // The session's end takes both keys off the hub.
  beast::error_code ec;
  ws->close(wsock::close_code::normal, ec);
  serving.request_stop();
  serving.join();
  EXPECT_TRUE(hub->Stats().Clients.empty());
  hubbing.request_stop();
}

// The server's stop closes every session with 1001 "proxy stopped", and
// each is reported once with that reason.
TEST_F(SessionTest, TheServersStopClosesItsSessions) {
  auto a = Open(Token("ana"));
  auto b = Open(Token("sam"));
  (void)Next(*a);
  (void)Next(*b);
  serving.request_stop();
  EXPECT_EQ(Closed(*a), (std::pair<int, std::string>{1001, "proxy stopped"}));
  EXPECT_EQ(Closed(*b), (std::pair<int, std::string>{1001, "proxy stopped"}));
  serving.join();
  EXPECT_TRUE(srv.Sessions().empty());
  std::lock_guard lock(mu);
  ASSERT_EQ(ended.size(), 2u);
  for (const auto& s : ended) EXPECT_EQ(s.Reason, "proxy stopped");
}

}  // namespace
}  // namespace tovanel::web
