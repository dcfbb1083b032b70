// The admin web server on a loopback listener: the whole chain over real
// connections, and the event stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "internal/admin/admin_test.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/auth/gate.h"
#include "internal/auth/password.h"
#include "internal/httpd/gzip.h"
#include "internal/httpd/server.h"
#include "internal/httpd/testclient.h"
#include "internal/pairing/pairing.h"
#include "internal/policy/policy.h"
#include "internal/testkit/eventually.h"

namespace tovanel::admin {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::Basic;

class AdminServer : public ::testing::Test {
 protected:
  void SetUp() override {
    mon = monitor::New("tovanel", "0.4.8", "127.0.0.1", 2223, {}, &clock);
    srv.Monitor = mon;
    srv.State = cache;
    srv.clock = &clock;
    srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
    srv.Routes.push_back(monitor::web::Register({.Monitor = srv.Monitor, .Log = srv.Log}));
  }
  void TearDown() override { Stop(); }

  // Serves the server itself.
  void Start() {
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(l) << l.error().Message();
    listener = std::move(*l);
    addr = listener.LocalEndpoint();
    srv.Listen = addr.String();
    serving = std::jthread([this](std::stop_token st) { serve_err = srv.ServeListener(listener, st); });
  }
  // Serves the server's handler wrapped by the test (as the phone listener does).
  void StartWrapped(std::function<httpd::Handler(httpd::Handler)> wrap) {
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(l);
    listener = std::move(*l);
    addr = listener.LocalEndpoint();
    srv.Listen = addr.String();
    srv.StatusEvery = 1s;
    plain.Handler = wrap(srv.Handler());
    serving = std::jthread([this](std::stop_token st) { serve_err = plain.Serve(listener, st); });
  }
  void Stop() {
    if (!serving.joinable()) return;
    serving.request_stop();
    serving.join();
    EXPECT_FALSE(serve_err) << serve_err.Message();
  }

  // Opens the event stream and checks its header.
  httpd::TestClient Stream(httpd::Headers h = {}) {
    auto c = httpd::TestClient::Dial(addr);
    EXPECT_TRUE(c);
    EXPECT_FALSE(c->Send("GET", "/api/events", h));
    auto head = c->ReadHeader();
    EXPECT_TRUE(head) << head.error().Message();
    EXPECT_EQ(head->Status, 200);
    EXPECT_EQ(head->Header.Get("Content-Type"), "text/event-stream");
    EXPECT_EQ(head->Header.Get("Cache-Control"), "no-store");
    EXPECT_EQ(head->Header.Get("X-Accel-Buffering"), "no");
    EXPECT_FALSE(head->Header.Has("Content-Encoding"));
    return std::move(*c);
  }
  static std::string Next(httpd::TestClient& c) {
    auto ev = c.NextEvent();
    EXPECT_TRUE(ev) << ev.error().Message();
    return ev ? ev->Name : std::string();
  }
  static httpd::TestClient::Event NextEv(httpd::TestClient& c) {
    auto ev = c.NextEvent();
    EXPECT_TRUE(ev) << ev.error().Message();
    return ev ? *ev : httpd::TestClient::Event{};
  }
  // Moves the clock one tick once the stream waits for it.
  void Tick() {
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(1s));
    clock.Advance(1s);
  }
  // Moves the clock to the stream's next look at the monitor.
  void Batch() {
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(1s));
    clock.Advance(250ms);
  }

  base::FakeClock clock;
  base::LogBuffer logs;
  std::shared_ptr<monitor::Monitor> mon;
  std::shared_ptr<state::Cache> cache = std::make_shared<state::Cache>();
  Server srv;
  httpd::Server plain;
  base::TcpListener listener;
  base::Endpoint addr;
  std::jthread serving;
  base::Error serve_err;
};

relay::Session Sess(uint64_t id) { return testing::Session(id, "10.0.0.2:5000"); }

// The console record carries the newest journal entry's id.
// The start-up line says whether the pages ask for a login as they do: an
// admin user of the access policy asks for one as an admin password does.
TEST_F(AdminServer, TheStartUpLineSaysWhetherALoginIsAsked) {
  auth::MemoryGate gate;
  auto hash = auth::HashPasswordWith("boss-pw", auth::Params{.memory = 8192, .passes = 1, .threads = 1}, gate);
  ASSERT_TRUE(hash);
  policy::UserSpec boss{.Name = "boss", .Role = "operator", .Match = {}, .Login = {*hash}, .Admin = true};
  auto pol = policy::Compile({}, {boss});
  ASSERT_TRUE(pol) << pol.error().Message();
  srv.Login.Policy = *pol;
  ASSERT_TRUE(srv.Login.Required());
  Start();
  ASSERT_TRUE(testkit::Eventually([&] { return logs.Text().find("admin UI listening") != std::string::npos; }));
  EXPECT_THAT(logs.Text(), HasSubstr(" auth=true")) << logs.Text();
}

TEST_F(AdminServer, ConsoleRecordCarriesTheNewestEntry) {
  srv.NewestEntry = [] { return int64_t{7}; };
  Start();
  httpd::TestClient c = Stream({});
  for (int i = 0; i < 10; ++i) {
    auto ev = NextEv(c);
    if (ev.Name != "console") continue;
    EXPECT_EQ(ev.Data, "{\"changes\":0,\"entry\":7,\"ready\":{\"complete\":true,\"percent\":100}}");
    return;
  }
  ADD_FAILURE() << "no console record";
}

TEST_F(AdminServer, NewStreamGetsTheFullPictureFirst) {
  mon->SessionStarted(Sess(1));
  mon->SessionStarted(Sess(2));
  Start();
  httpd::TestClient c = Stream({});
  auto status = NextEv(c);
  EXPECT_EQ(status.Name, "status");
  EXPECT_EQ(status.Data.find('\n'), std::string::npos);
  EXPECT_THAT(status.Data, HasSubstr("\"proxy\":{\"name\":\"tovanel\""));
  auto e1 = NextEv(c);
  EXPECT_EQ(e1.Name, "event");
  EXPECT_THAT(e1.Data, HasSubstr("\"type\":\"session_started\""));
  EXPECT_THAT(e1.Data, HasSubstr("\"session\":1"));
  EXPECT_EQ(Next(c), "event");
  auto console = NextEv(c);
  EXPECT_EQ(console.Name, "console");
  EXPECT_EQ(console.Data, "{\"changes\":0,\"entry\":0,\"ready\":{\"complete\":true,\"percent\":100}}");
  auto alerts = NextEv(c);
  EXPECT_EQ(alerts.Name, "alerts");
  EXPECT_EQ(alerts.Data, "{\"alerts\":[],\"rev\":0}");

  // Live events and OSC messages follow at the stream's next look.
  mon->SessionStarted(Sess(3));
  Batch();
  auto live = NextEv(c);
  EXPECT_EQ(live.Name, "event");
  EXPECT_THAT(live.Data, HasSubstr("\"session\":3"));
  relay::Message m;
  m.Listener = "foh/osc";
  m.Client = *base::Endpoint::Parse("10.0.0.2:5000");
  m.Dir = relay::Direction::kUp;
  m.Address = "/ch/1/fdr";
  m.Allowed = true;
  mon->OSC(m);
  Batch();
  auto osc = NextEv(c);
  EXPECT_EQ(osc.Name, "osc");
  EXPECT_THAT(osc.Data, HasSubstr("\"address\":\"/ch/1/fdr\""));
}

// A page cannot follow a flood message by message: each look writes the
// newest few and says how many it skipped.
TEST_F(AdminServer, AStreamBehindSkipsAheadAndSaysHowMany) {
  Start();
  httpd::TestClient c = Stream({});
  for (auto want : {"status", "console", "alerts"}) ASSERT_EQ(Next(c), want);
  relay::Message m;
  m.Listener = "foh/osc";
  m.Client = *base::Endpoint::Parse("10.0.0.2:5000");
  m.Allowed = true;
  const size_t sent = monitor::kStreamOSC + 10;
  for (size_t i = 1; i <= sent; ++i) {
    m.Address = fmt::format("/ch/{}/fdr", i);
    mon->OSC(m);
  }
  Batch();
  auto skipped = NextEv(c);
  EXPECT_EQ(skipped.Name, "event");
  EXPECT_THAT(skipped.Data, HasSubstr("\"type\":\"osc_skipped\",\"detail\":\"10 messages skipped\""));
  for (size_t i = 11; i <= sent; ++i) {
    auto osc = NextEv(c);
    ASSERT_EQ(osc.Name, "osc");
    EXPECT_THAT(osc.Data, HasSubstr(fmt::format("\"address\":\"/ch/{}/fdr\"", i)));
  }
}

// Events come as they happen, without waiting for the stream's next look;
// a stream held up while the event log moved on says how many events it
// skipped, and skips no alert.
TEST_F(AdminServer, EventsComeAtOnceAndAStreamBehindSkipsNoAlert) {
  std::atomic<bool> hold{false};
  base::Notifier holding, release;
  srv.NewestEntry = [&] {
    if (hold.exchange(false)) {
      holding.Notify();
      EXPECT_TRUE(release.WaitFor(10s));
    }
    return int64_t{0};
  };
  Start();
  httpd::TestClient c = Stream({});
  for (auto want : {"status", "console", "alerts"}) ASSERT_EQ(Next(c), want);
  mon->SessionStarted(Sess(3));
  auto live = NextEv(c);  // the clock has not moved
  EXPECT_EQ(live.Name, "event");
  EXPECT_THAT(live.Data, HasSubstr("\"session\":3"));

  // The stream is held at its next tick, in the middle of its frames.
  hold = true;
  Tick();
  ASSERT_TRUE(holding.WaitFor(10s));
  for (int i = 0; i < 50; ++i) mon->SessionStarted(Sess(10));
  mon->LogsState(true, "logs: less than 256 MB free on the disk; lines are not written");
  for (size_t i = 0; i < monitor::kMaxEvents; ++i) mon->SessionStarted(Sess(11));
  release.Notify();
  EXPECT_EQ(Next(c), "status");
  auto skipped = NextEv(c);
  EXPECT_EQ(skipped.Name, "event");
  EXPECT_THAT(skipped.Data, HasSubstr("\"type\":\"events_skipped\",\"detail\":\"50 events skipped\""));
  auto alert = NextEv(c);
  EXPECT_EQ(alert.Name, "event");
  EXPECT_THAT(alert.Data, HasSubstr("\"type\":\"logs_stopped\""));
  for (size_t i = 0; i < monitor::kMaxEvents; ++i) {
    auto ev = NextEv(c);
    ASSERT_EQ(ev.Name, "event");
    ASSERT_THAT(ev.Data, HasSubstr("\"session\":11"));
  }
}

// The threads of this process.
size_t Threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Pages cost no thread each: every stream is written by the fan-out's
// threads. A page that stops reading is dropped once it falls far behind,
// and the others go on getting every batch meanwhile.
TEST_F(AdminServer, StreamsShareTheirWritersAndASlowOneIsDropped) {
  Start();
  {
    httpd::TestClient first = Stream({});  // the fan-out's threads start with the first stream
    for (auto want : {"status", "console", "alerts"}) ASSERT_EQ(Next(first), want);
    const size_t before = Threads();
    std::vector<httpd::TestClient> pages;
    for (int i = 0; i < 40; ++i) {
      pages.push_back(Stream({}));
      for (auto want : {"status", "console", "alerts"}) ASSERT_EQ(Next(pages.back()), want);
    }
    // The connections' threads end once their streams are handed over.
    EXPECT_TRUE(testkit::Eventually([&] { return Threads() <= before + 2; }, 10s)) << Threads() - before;
  }

  // A page that reads nothing, its receive buffer as small as can be.
  const int slow = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(slow, 0);
  int small = 4096;
  ASSERT_EQ(::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_EQ(::connect(slow, addr.Sockaddr(), addr.SockaddrLen()), 0);
  const std::string get = fmt::format("GET /api/events HTTP/1.1\r\nHost: {}\r\n\r\n", addr.String());
  ASSERT_EQ(::send(slow, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  httpd::TestClient fast = Stream({});
  for (auto want : {"status", "console", "alerts"}) ASSERT_EQ(Next(fast), want);

  // Far more than the slow page's buffers and its backlog hold, in steps
  // the fast page reads to their end: it is never held up.
  relay::Session big = Sess(1);
  big.User = std::string(4000, 'u');
  for (uint64_t step = 1; step <= 400; ++step) {
    for (int i = 0; i < 9; ++i) mon->SessionStarted(big);
    mon->SessionStarted(Sess(1000000 + step));
    for (;;) {
      auto ev = NextEv(fast);
      ASSERT_EQ(ev.Name, "event") << "step " << step;
      if (ev.Data.find(fmt::format("\"session\":{}", 1000000 + step)) != std::string::npos) break;
    }
  }

  // The slow page was dropped: reading it now comes to the stream's end.
  pollfd p{slow, POLLIN, 0};
  bool ended = false;
  std::array<char, 65536> buf{};
  for (base::Deadline until(20s); !ended && !until.Expired();) {
    if (::poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = ::recv(slow, buf.data(), buf.size(), 0);
    ended = n <= 0;
  }
  ::close(slow);
  EXPECT_TRUE(ended);
}

// One page asking for the event stream from the computer at from: its
// answer's status, and a refusal's body (a stream's first picture read).
struct Asked {
  httpd::TestClient c;
  int status = 0;
  std::string body;
};
Asked AskStream(const base::Endpoint& addr, std::string_view from) {
  Asked a;
  auto c = httpd::TestClient::DialFrom(addr, from);
  EXPECT_TRUE(c) << c.error().Message();
  if (!c) return a;
  a.c = std::move(*c);
  EXPECT_FALSE(a.c.Send("GET", "/api/events"));
  auto head = a.c.ReadHeader();
  EXPECT_TRUE(head) << head.error().Message();
  if (!head) return a;
  a.status = head->Status;
  if (a.status == 200) {
    // The status first, the recent events, the records last.
    auto first = a.c.NextEvent();
    EXPECT_TRUE(first && first->Name == "status") << from;
    for (auto ev = a.c.NextEvent(); ev && ev->Name != "alerts"; ev = a.c.NextEvent()) {
    }
    return a;
  }
  EXPECT_EQ(head->Header.Get("Content-Type"), "application/json");
  for (auto more = a.c.ReadSome(); more && !more->empty(); more = a.c.ReadSome()) a.body += *more;
  return a;
}

// The streams the fan-out writes are bounded in all and for each computer
// other than this one: a page past a bound is refused in a sentence before
// its stream starts, the pages in keep theirs and get the next event, and
// a place given back is taken again.
TEST_F(AdminServer, StreamsPastTheirBoundsAreRefusedInASentence) {
  srv.MaxStreams = 8;  // a quarter of them for one other computer
  Start();
  std::vector<Asked> in;
  for (auto from :
       {"127.0.0.2", "127.0.0.2", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.3", "127.0.0.3", "127.0.0.4"}) {
    in.push_back(AskStream(addr, from));
    ASSERT_EQ(in.back().status, 200) << from;
  }
  struct Case {
    const char* from;
    std::string refusal;
  };
  const std::string full =
      "{\"error\":\"8 pages follow the engine already, as many as it can serve: close one of them, then reload this "
      "page.\"}\n";
  const std::string share =
      "{\"error\":\"This computer has 2 pages following the engine already, as many as one computer may: close one, "
      "then reload this page.\"}\n";
  for (const Case& c :
       {Case{"127.0.0.2", share}, Case{"127.0.0.3", share}, Case{"127.0.0.5", full}, Case{"127.0.0.1", full}}) {
    Asked past = AskStream(addr, c.from);
    EXPECT_EQ(past.status, 503) << c.from;
    EXPECT_EQ(past.body, c.refusal) << c.from;
  }
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: event streams refused\""));

  mon->SessionStarted(Sess(21));
  Batch();
  for (auto& a : in) {
    auto ev = NextEv(a.c);
    EXPECT_EQ(ev.Name, "event");
    EXPECT_THAT(ev.Data, HasSubstr("\"session\":21"));
  }

  // A page that goes gives its place back, to its own computer too.
  in.front().c.Close();
  EXPECT_TRUE(testkit::Eventually([&] { return AskStream(addr, "127.0.0.2").status == 200; }, 10s));
}

TEST_F(AdminServer, TicksSendStatusAndOnlyChangedConsoleAndAlerts) {
  cache->Set("/ch/1/fdr", 0.5, "", std::string(state::kSourceEvent));  // a first value is no change
  Start();
  httpd::TestClient c = Stream({});
  for (auto want : {"status", "console", "alerts"}) ASSERT_EQ(Next(c), want);

  // Nothing happening: one status a tick and nothing else; the marker event
  // shows that nothing came in between.
  Tick();
  EXPECT_EQ(Next(c), "status");
  mon->Block(*base::Endpoint::Parse("10.9.9.9:0"));
  Batch();
  auto marker = NextEv(c);
  EXPECT_EQ(marker.Name, "event");
  EXPECT_THAT(marker.Data, HasSubstr("client_blocked"));

  // A console change shows in the next tick's console frame.
  cache->Set("/ch/1/fdr", 0.8, "", std::string(state::kSourceEvent));
  Tick();
  EXPECT_EQ(Next(c), "status");
  auto console = NextEv(c);
  EXPECT_EQ(console.Name, "console");
  EXPECT_THAT(console.Data, HasSubstr("\"changes\":1"));
  Tick();
  EXPECT_EQ(Next(c), "status");
  mon->Unblock(*base::Endpoint::Parse("10.9.9.9:0"));
  Batch();
  EXPECT_EQ(Next(c), "event");
}

TEST_F(AdminServer, PhonesGetNoOSC) {
  StartWrapped([](httpd::Handler h) {
    return [h](httpd::ResponseWriter& w, httpd::Request& r) {
      r.SetValue(kit::kPairedPhoneKey, true);
      pairing::Session s;
      s.Role = "readonly";
      r.SetValue(kit::kPhoneSessionKey, s);
      h(w, r);
    };
  });
  httpd::TestClient c = Stream({});
  for (auto want : {"status", "console", "alerts"}) ASSERT_EQ(Next(c), want);
  relay::Message m;
  m.Listener = "foh/osc";
  m.Client = *base::Endpoint::Parse("10.0.0.2:5000");
  m.Address = "/ch/1/fdr";
  m.Allowed = true;
  mon->OSC(m);
  mon->SessionStarted(Sess(4));
  Batch();
  auto ev = NextEv(c);
  EXPECT_EQ(ev.Name, "event");  // the OSC message never came
  EXPECT_THAT(ev.Data, HasSubstr("\"session\":4"));
}

TEST_F(AdminServer, StreamsEndWithTheServer) {
  Start();
  httpd::Headers gz;
  gz.Set("Accept-Encoding", "gzip");
  httpd::TestClient c = Stream(gz);
  for (auto want : {"status", "console", "alerts"}) ASSERT_EQ(Next(c), want);
  Stop();
  EXPECT_TRUE(c.WaitClosed());
}

TEST_F(AdminServer, StreamEndsWhenTheBrowserGoesAway) {
  base::Notifier returned;
  StartWrapped([&](httpd::Handler h) {
    return [h, &returned](httpd::ResponseWriter& w, httpd::Request& r) {
      h(w, r);
      if (r.Path == "/api/events") returned.Notify();
    };
  });
  {
    httpd::TestClient c = Stream({});
    for (auto want : {"status", "console", "alerts"}) ASSERT_EQ(Next(c), want);
    c.Close();
  }
  // The stream notices at its next tick at the latest.
  for (int i = 0; i < 3; ++i) {
    if (clock.BlockUntilDeadlineWithin(1s, 5s)) clock.Advance(1s);
    if (returned.WaitFor(2s)) break;
  }
  EXPECT_TRUE(returned.Notified());
}

TEST_F(AdminServer, ChainOverTheWire) {
  srv.Login.Password = "pw";
  Start();
  auto c = httpd::TestClient::Dial(addr);
  ASSERT_TRUE(c);
  auto res = c->Do("GET", "/api/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Status, 401);
  EXPECT_EQ(res->Header.Get("WWW-Authenticate"), "Basic realm=\"Tovanel\", charset=\"UTF-8\"");
  EXPECT_EQ(res->Body, "authentication required\n");

  httpd::Headers auth;
  auth.Set("Authorization", Basic("admin", "pw"));
  auth.Set("Accept-Encoding", "gzip");
  res = c->Do("GET", "/api/status", auth);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Status, 200);
  EXPECT_EQ(res->Header.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(res->Header.Get("Vary"), "Accept-Encoding");
  auto body = httpd::Gunzip(res->Body);
  ASSERT_TRUE(body);
  EXPECT_THAT(*body, HasSubstr("\"proxy\""));

  res = c->Do("HEAD", "/api/history", auth);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Status, 200);
  EXPECT_EQ(res->Body, "");

  res = c->Do("DELETE", "/api/status", auth);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Status, 405);
  EXPECT_EQ(res->Header.Get("Allow"), "GET, HEAD");

  res = c->Do("GET", "/api/health");  // loopback: no login
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Status, 200);
  EXPECT_THAT(res->Body, HasSubstr("\"version\":\"0.4.8\""));

  auth.Set("Content-Type", "application/json");
  res = c->Do("POST", "/api/clients/block", auth, R"({"client":"10.1.2.3:4"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Status, 200);
  EXPECT_EQ(*httpd::Gunzip(res->Body), "{\"ok\":true,\"sessions_ended\":0}\n");

  res = c->Do("GET", "/m/../api/status", auth);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Status, 301);
  EXPECT_EQ(res->Header.Get("Location"), "/api/status");
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin UI listening\" url=http://127.0.0.1:"));
}

}  // namespace
}  // namespace tovanel::admin
