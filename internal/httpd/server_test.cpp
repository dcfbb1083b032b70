#include "internal/httpd/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal/base/stop.h"
#include "internal/httpd/router.h"
#include "internal/httpd/testclient.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/threadlimit.h"
#include "internal/testkit/waiters.h"

namespace tovanel::httpd {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class ServerTest : public ::testing::Test {
 protected:
  void Start(Handler h) {
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(l) << l.error().Message();
    listener = std::move(*l);
    addr = listener.LocalEndpoint();
    srv.Handler = std::move(h);
    serving = std::jthread([this](std::stop_token st) {
      serve_err = srv.Serve(listener, st);
      stopped.Notify();
    });
  }
  void TearDown() override { StopServing(); }
  void StopServing() {
    if (serving.joinable()) {
      serving.request_stop();
      serving.join();
      EXPECT_FALSE(serve_err) << serve_err.Message();
    }
  }
  // Stops the server when it goes, so a test's local that handlers still
  // use (declared before it) outlives every connection thread.
  struct StopFirst {
    ServerTest* t;
    ~StopFirst() { t->StopServing(); }
  };
  TestClient Dial() {
    auto c = TestClient::Dial(addr);
    EXPECT_TRUE(c) << c.error().Message();
    return std::move(*c);
  }

  Server srv;
  base::TcpListener listener;
  base::Endpoint addr;
  std::jthread serving;
  base::Error serve_err;
  base::Notifier stopped;
};

Handler Text(std::string body) {
  return [body](ResponseWriter& w, Request&) {
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(body);
  };
}

TEST_F(ServerTest, KeepAliveHeadAndLengths) {
  Router r;
  ASSERT_FALSE(r.Handle("GET /hello", Text("hello\n")));
  ASSERT_FALSE(r.Handle("GET /empty", [](ResponseWriter& w, Request&) { w.WriteHeader(204); }));
  ASSERT_FALSE(r.Handle("GET /echo/{name}", [](ResponseWriter& w, Request& req) {
    (void)w.Write(fmt::format("{} {} {} {}", req.Method, req.PathValue("name"), req.Query("q"), req.Remote.Address()));
  }));
  Start(ToHandler(std::make_shared<Router>(std::move(r))));
  TestClient c = Dial();
  auto res = c.Do("GET", "/hello");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Status, 200);
  EXPECT_EQ(res->Body, "hello\n");
  EXPECT_EQ(res->Header.Get("Content-Length"), "6");
  EXPECT_THAT(std::string(res->Header.Get("Date")), HasSubstr(" GMT"));
  EXPECT_FALSE(res->Header.Has("Transfer-Encoding"));

  // The same connection carries the next requests.
  res = c.Do("HEAD", "/hello");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Status, 200);
  EXPECT_EQ(res->Header.Get("Content-Length"), "6");
  EXPECT_EQ(res->Body, "");

  res = c.Do("GET", "/empty");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Status, 204);
  EXPECT_FALSE(res->Header.Has("Content-Length"));

  res = c.Do("GET", "/echo/a%20b?q=x+y");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Body, "GET a b x y 127.0.0.1");

  res = c.Do("GET", "/nothing");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Status, 404);
}

TEST_F(ServerTest, FlushStreamsPieceByPiece) {
  base::Notifier first_seen;
  Start([&](ResponseWriter& w, Request&) {
    w.Header().Set("Content-Type", "text/event-stream");
    ASSERT_TRUE(w.CanFlush());
    (void)w.Write("event: a\ndata: 1\n\n");
    ASSERT_FALSE(w.Flush());
    ASSERT_TRUE(first_seen.WaitFor(10s));
    (void)w.Write("event: b\ndata: 2\n\n");
    (void)w.Flush();
  });
  TestClient c = Dial();
  ASSERT_FALSE(c.Send("GET", "/events"));
  auto head = c.ReadHeader();
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(head->Header.Get("Transfer-Encoding"), "chunked");
  auto ev = c.NextEvent();
  ASSERT_TRUE(ev) << ev.error().Message();
  EXPECT_EQ(ev->Name, "a");
  EXPECT_EQ(ev->Data, "1");
  first_seen.Notify();
  ev = c.NextEvent();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Name, "b");
  auto rest = c.ReadSome();
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "");  // the stream ended with the handler
}

TEST_F(ServerTest, LargeAnswersAndHTTP10) {
  std::string big(200000, 'x');
  big[123456] = 'y';
  Start(Text(big));
  TestClient c = Dial();
  auto res = c.Do("GET", "/big");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Body, big);
  EXPECT_EQ(res->Header.Get("Transfer-Encoding"), "chunked");

  // HTTP/1.0 has no chunks: the end of the connection ends the body.
  TestClient old = Dial();
  ASSERT_FALSE(old.SendRaw("GET /big HTTP/1.0\r\n\r\n"));
  res = old.ReadResponse();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Body, big);
  EXPECT_TRUE(old.WaitClosed());
}

TEST_F(ServerTest, RequestBodies) {
  Start([](ResponseWriter& w, Request& r) {
    auto body = r.ReadBody(r.Path == "/small" ? 10 : 1 << 20);
    if (!body) {
      WriteError(w, body.error().Message(), 400);
      return;
    }
    (void)w.Write(fmt::format("{} bytes", body->size()));
  });
  struct Case {
    std::string name, request;
    int status;
    std::string body;
    bool closes;
  } cases[] = {
      {"within the limit", "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789", 200, "10 bytes",
       false},
      {"declared over the limit", "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n01234567890", 400,
       "http: request body too large\n", true},
      {"chunked over the limit",
       "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n6\r\n012345\r\n0\r\n\r\n",
       400, "http: request body too large\n", true},
      {"chunked within", "POST /big HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200,
       "3 bytes", false},
  };
  for (const auto& c : cases) {
    TestClient cl = Dial();
    ASSERT_FALSE(cl.SendRaw(c.request));
    auto res = cl.ReadResponse();
    ASSERT_TRUE(res) << c.name << ": " << res.error().Message();
    EXPECT_EQ(res->Status, c.status) << c.name;
    EXPECT_EQ(res->Body, c.body) << c.name;
    if (c.closes) {
      EXPECT_EQ(res->Header.Get("Connection"), "close") << c.name;
      EXPECT_TRUE(cl.WaitClosed()) << c.name;
    } else {
      auto again = cl.Do("POST", "/big", {}, "x");
      ASSERT_TRUE(again) << c.name;
      EXPECT_EQ(again->Body, "1 bytes") << c.name;
    }
  }
}

// A body far over the limit is answered, not reset: the answer reaches the
// client that is still sending, whether the handler read some of the body
// or none, or the server refused the request's path before any handler.
TEST_F(ServerTest, ABodyOverTheLimitIsAnsweredWhileItIsStillSent) {
  Start([](ResponseWriter& w, Request& r) {
    if (r.Path == "/read") {
      auto body = r.ReadBody(1 << 20);
      if (!body) return WriteError(w, body.error().Message(), 413);
    }
    WriteError(w, "not now", 503);
  });
  const std::string big(20 << 20, 'x');
  for (auto [path, status] : {std::pair{"/read", 413}, {"/unread", 503}, {"/a%00b", 400}}) {
    TestClient c = Dial();
    auto res = c.Do("POST", path, {}, big);
    ASSERT_TRUE(res) << path << ": " << res.error().Message();
    EXPECT_EQ(res->Status, status) << path;
    EXPECT_EQ(res->Header.Get("Connection"), "close") << path;
  }
}

TEST_F(ServerTest, ExpectContinueAndUnreadBodies) {
  Start([](ResponseWriter& w, Request& r) {
    if (r.Path == "/read") {
      auto body = r.ReadBody(1 << 20);
      (void)w.Write(body ? *body : body.error().Message());
    } else {
      (void)w.Write("ignored");
    }
  });
  TestClient c = Dial();
  ASSERT_FALSE(c.SendRaw("POST /read HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  auto cont = c.ReadResponse();
  ASSERT_TRUE(cont) << cont.error().Message();
  EXPECT_EQ(cont->Status, 100);
  ASSERT_FALSE(c.SendRaw("hello"));
  auto res = c.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Body, "hello");

  // A small body the handler never read is dropped; the connection goes on.
  res = c.Do("POST", "/ignore", {}, std::string(1000, 'z'));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Body, "ignored");
  res = c.Do("GET", "/ignore");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Status, 200);
}

TEST_F(ServerTest, BadRequestsAreRefused) {
  srv.MaxHeaderBytes = 1024;
  Start(Text("ok"));
  struct Case {
    std::string name, request;
    int status;
  } cases[] = {
      {"garbage", "HELLO\r\n\r\n", 400},
      {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"header too large", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"two hosts", "GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      {"two hosts in other case", "GET / HTTP/1.1\r\nHost: x\r\nhOST: x\r\n\r\n", 400},
      {"folded line", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n X-B: 2\r\n\r\n", 400},
      {"folded with a tab", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n\tmore\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    TestClient cl = Dial();
    ASSERT_FALSE(cl.SendRaw(c.request));
    auto res = cl.ReadResponse();
    ASSERT_TRUE(res) << c.name << ": " << res.error().Message();
    EXPECT_EQ(res->Status, c.status) << c.name;
    EXPECT_TRUE(cl.WaitClosed()) << c.name;
  }
}

TEST_F(ServerTest, HeaderValuesCannotStartHeaders) {
  Start([](ResponseWriter& w, Request&) {
    w.Header().Set("X-Name", "a\r\nX-Evil: 1");
    w.Header().Set("Bad Name", "x");
    (void)w.Write("ok");
  });
  auto res = Fetch(addr, "GET", "/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Header.Get("X-Name"), "a  X-Evil: 1");
  EXPECT_FALSE(res->Header.Has("X-Evil"));
  EXPECT_FALSE(res->Header.Has("Bad Name"));
}

TEST_F(ServerTest, HandlerFaults) {
  Start([](ResponseWriter& w, Request& r) {
    if (r.Path == "/throw") throw std::runtime_error("boom");
    if (r.Path == "/abort") throw AbortHandler();
    if (r.Path == "/late") {
      (void)w.Write("partial");
      (void)w.Flush();
      throw std::runtime_error("late");
    }
    (void)w.Write("ok");
  });
  TestClient c = Dial();
  auto res = c.Do("GET", "/throw");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Status, 500);
  EXPECT_EQ(res->Body, "Internal Server Error\n");
  EXPECT_TRUE(c.WaitClosed());

  TestClient a = Dial();
  ASSERT_FALSE(a.Send("GET", "/abort"));
  EXPECT_TRUE(a.WaitClosed());

  TestClient l = Dial();
  ASSERT_FALSE(l.Send("GET", "/late"));
  auto head = l.ReadHeader();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Status, 200);
  EXPECT_TRUE(l.WaitClosed());
}

TEST_F(ServerTest, HeaderAndIdleTimeouts) {
  srv.HeaderTimeout = 200ms;
  srv.IdleTimeout = 200ms;
  Start(Text("ok"));
  TestClient slow = Dial();
  ASSERT_FALSE(slow.SendRaw("GET / HTTP/1.1\r\nHost: x\r\n"));  // never finishes its header
  EXPECT_TRUE(slow.WaitClosed());

  TestClient silent = Dial();  // never sends anything
  EXPECT_TRUE(silent.WaitClosed());

  TestClient idle = Dial();
  auto res = idle.Do("GET", "/");
  ASSERT_TRUE(res);
  EXPECT_TRUE(idle.WaitClosed());  // after the idle timeout
}

// A handler that holds its connection until released (or the server stops).
struct Busy {
  base::Notifier release;
  std::atomic<int> running{0};
  Handler Serve() {
    return [this](ResponseWriter& w, Request& r) {
      if (r.Path == "/busy") {
        running++;
        release.Wait(r.Stop());
      }
      w.Header().Set("Content-Type", "text/plain");
      (void)w.Write("ok");
    };
  }
};

// At the limit an idle kept-alive connection makes room for a new one; busy
// connections keep theirs and the newcomer waits.
TEST_F(ServerTest, ConnectionsAreBoundedAndIdleOnesMakeRoom) {
  srv.MaxConns = 2;
  srv.ShortReserve = 0;  // the total alone
  Busy busy;
  StopFirst stop_first{this};
  Start(busy.Serve());
  TestClient working = Dial();
  ASSERT_FALSE(working.Send("GET", "/busy"));
  TestClient idle = Dial();
  ASSERT_TRUE(idle.Do("GET", "/"));  // kept alive, waiting for its next request
  ASSERT_TRUE(testkit::Eventually([&] { return busy.running.load() == 1; }));

  TestClient next = Dial();
  auto res = next.Do("GET", "/");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Body, "ok");
  EXPECT_TRUE(idle.WaitClosed());

  // Both held now (one busy, one idle that comes back with a request): a
  // newcomer waits until one ends.
  ASSERT_FALSE(next.Send("GET", "/busy"));
  ASSERT_TRUE(testkit::Eventually([&] { return busy.running.load() == 2; }));
  TestClient waiting = Dial();  // the kernel accepts it; the server does not take it yet
  waiting.SetTimeout(300ms);
  ASSERT_FALSE(waiting.Send("GET", "/"));
  res = waiting.ReadResponse();
  ASSERT_FALSE(res);
  EXPECT_TRUE(base::Is(res.error(), base::ErrTimeout)) << res.error().Message();
  EXPECT_EQ(srv.OpenConns.load(), 2u);
  busy.release.Notify();
  ASSERT_TRUE(working.ReadResponse());
  ASSERT_TRUE(next.ReadResponse());
  waiting.SetTimeout(10s);
  res = waiting.ReadResponse();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Body, "ok");
}

// At the limit, with nothing idle after an answer, a connection still waiting
// for its first request makes room for a newcomer, and is told why in a
// sentence rather than closed in silence (the page that opened it has
// nothing else to go by).
TEST_F(ServerTest, AtTheLimitAConnectionNeverAnsweredIsToldWhyItMakesRoom) {
  srv.MaxConns = 2;
  srv.ShortReserve = 0;
  Busy busy;
  StopFirst stop_first{this};
  Start(busy.Serve());
  TestClient working = Dial();
  ASSERT_FALSE(working.Send("GET", "/busy"));
  ASSERT_TRUE(testkit::Eventually([&] { return busy.running.load() == 1; }));
  TestClient silent = Dial();  // its request not sent yet

  TestClient next = Dial();
  auto res = next.Do("GET", "/");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Body, "ok");
  auto refused = silent.ReadResponse();
  ASSERT_TRUE(refused) << "closed without an answer: " << refused.error().Message();
  EXPECT_EQ(refused->Status, 503);
  EXPECT_EQ(refused->Body,
            "The engine has 2 connections open already, as many as it can serve: try again in a moment.\n");
  EXPECT_EQ(refused->Header.Get("Connection"), "close");
  EXPECT_TRUE(silent.WaitClosed());
  busy.release.Notify();
  EXPECT_TRUE(working.ReadResponse());
}

// A connection whose thread can't start (the system short of threads or
// memory) is refused in a sentence and closed, its slot given back; the
// server says so once for the burst and goes on, serving the next
// connection once threads start again.
TEST(ServerThreads, AConnectionWithoutAThreadIsRefusedAndTheServerGoesOn) {
  int rc = testkit::WithThreadsRefused([](testkit::ThreadRefusal& refusal) -> int {
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    CHILD_CHECK(l);
    const base::Endpoint addr = l->LocalEndpoint();
    testkit::LogWaiter logs;
    Server srv;
    srv.Handler = Text("ok");
    srv.MaxConns = 4;
    srv.Log = logs.Logger();
    base::Error served;
    std::jthread serving([&](std::stop_token st) { served = srv.Serve(*l, st); });
    auto get = [&]() -> base::Result<TestClient::Response> {
      auto c = TestClient::Dial(addr);
      if (!c) return std::unexpected(c.error());
      return c->Do("GET", "/");
    };
    auto first = get();
    CHILD_CHECK(first && first->Body == "ok");

    refusal.Begin();
    // More than the server's slots: each refused one gave its slot back.
    for (int i = 0; i < 6; ++i) {
      auto res = get();
      CHILD_CHECK(res);
      CHILD_CHECK(res->Status == 503);
      CHILD_CHECK(res->Body ==
                  "The engine can't take another connection just now (this computer is short of memory or threads): "
                  "try again in a moment.\n");
      CHILD_CHECK(res->Header.Get("Connection") == "close");
    }
    CHILD_CHECK(srv.OpenConns.load() == 0);
    refusal.End();

    auto again = get();
    CHILD_CHECK(again && again->Status == 200 && again->Body == "ok");
    CHILD_CHECK(logs.Count("msg=\"http: connections refused: no thread starts for them\"") == 1);
    CHILD_CHECK(logs.Count("msg=\"http: connections served again\" refused=6") == 1);
    serving.request_stop();
    serving.join();
    CHILD_CHECK(!served);
    return 0;
  });
  if (rc == testkit::kNoThreadLimit) TOVANEL_NEEDS("this machine lets no process limit its threads");
  EXPECT_EQ(rc, 0);
}

// A computer at its limit whose connections wait for their first request
// keeps them: the newcomer is refused in a sentence, and they are served.
TEST_F(ServerTest, AClientAtItsLimitKeepsTheConnectionsNotYetAnswered) {
  srv.MaxPerClient = 2;
  StopFirst stop_first{this};
  Start(Text("ok"));
  std::vector<TestClient> waiting;
  for (int i = 0; i < 2; ++i) {
    auto c = TestClient::DialFrom(addr, "127.0.0.2");
    ASSERT_TRUE(c) << c.error().Message();
    waiting.push_back(std::move(*c));
  }
  ASSERT_TRUE(testkit::Eventually([&] { return srv.OpenConns.load() == 2; }));
  auto next = TestClient::DialFrom(addr, "127.0.0.2");
  ASSERT_TRUE(next) << next.error().Message();
  auto refused = next->Do("GET", "/");
  ASSERT_TRUE(refused) << refused.error().Message();
  EXPECT_EQ(refused->Status, 503);
  EXPECT_EQ(refused->Body,
            "This computer has 2 connections open to the engine already, as many as one computer may: close a page, "
            "then try again.\n");
  for (auto& c : waiting) {
    auto res = c.Do("GET", "/");
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->Body, "ok");
  }
}

// One address cannot take every connection, and a short request finds a
// slot kept for short ones, from another computer or the engine's own.
TEST_F(ServerTest, ConnectionsPerClientAndTheShortReserve) {
  srv.MaxConns = 4;
  srv.ShortReserve = 2;
  srv.MaxPerClient = 1;
  Busy busy;
  StopFirst stop_first{this};
  Start(busy.Serve());
  auto from = [&](std::string_view ip) {
    auto c = TestClient::DialFrom(addr, ip);
    EXPECT_TRUE(c) << c.error().Message();
    return std::move(*c);
  };
  TestClient a = from("127.0.0.2");
  ASSERT_FALSE(a.Send("GET", "/busy"));
  ASSERT_TRUE(testkit::Eventually([&] { return busy.running.load() == 1; }));

  struct Case {
    std::string name, ip;
    int status;
  };
  auto check = [&](const Case& c) {
    TestClient cl = from(c.ip);
    auto res = cl.Do("GET", "/");
    ASSERT_TRUE(res) << c.name << ": " << res.error().Message();
    EXPECT_EQ(res->Status, c.status) << c.name;
  };
  check({"a second from a busy address", "127.0.0.2", 503});

  TestClient b = from("127.0.0.3");
  ASSERT_FALSE(b.Send("GET", "/busy"));
  ASSERT_TRUE(testkit::Eventually([&] { return busy.running.load() == 2; }));
  check({"another computer once the other slots are busy", "127.0.0.4", 200});
  check({"the engine's own computer", "127.0.0.1", 200});
  TestClient kept = from("127.0.0.5");
  auto once = kept.Do("GET", "/");
  ASSERT_TRUE(once) << once.error().Message();
  EXPECT_EQ(once->Status, 200);
  EXPECT_TRUE(kept.WaitClosed());  // one short request, then closed

  // An idle connection of the same address gives way (once its thread is
  // back waiting for a request, a moment after the answer went out).
  busy.release.Notify();
  ASSERT_TRUE(a.ReadResponse());
  EXPECT_TRUE(testkit::Eventually([&] {
    TestClient cl = from("127.0.0.2");
    auto res = cl.Do("GET", "/");
    return res && res->Status == 200;
  }));
  EXPECT_TRUE(a.WaitClosed());
}

// Event streams that say so and hold their answer until told to stop, and
// request bodies read slowly.
struct Streams {
  std::atomic<int> open{0};
  std::atomic<int> reading{0};
  std::atomic<int> failed{0};
  Handler Serve() {
    return [this](ResponseWriter& w, Request& r) {
      if (r.Path == "/stream") {
        r.StreamOpened();
        // Counted before the first frame goes out: a client that has read it
        // must find its stream counted.
        open++;
        w.Header().Set("Content-Type", "text/event-stream");
        (void)w.Write("event: hello\ndata: {}\n\n");
        (void)w.Flush();
        base::Notifier never;
        (void)never.Wait(r.Stop());
        open--;
        return;
      }
      if (r.Path == "/upload") {
        reading++;
        if (!r.ReadBody(4096)) failed++;
        reading--;
      }
      w.Header().Set("Content-Type", "text/plain");
      (void)w.Write("ok");
    };
  }
};

// An open event stream, its first frame read.
TestClient OpenStream(const base::Endpoint& addr, std::string_view from = "127.0.0.1") {
  auto c = TestClient::DialFrom(addr, from);
  EXPECT_TRUE(c) << c.error().Message();
  EXPECT_FALSE(c->Send("GET", "/stream"));
  auto head = c->ReadHeader();
  EXPECT_TRUE(head) << head.error().Message();
  auto ev = c->NextEvent();
  EXPECT_TRUE(ev) << ev.error().Message();
  return std::move(*c);
}

// Event streams from the engine's own computer take the slots for any
// request only: one more takes the place of the oldest, and a short request
// still finds a slot kept for it.
TEST_F(ServerTest, LocalEventStreamsLeaveRoomForShortRequests) {
  srv.MaxConns = 4;
  srv.ShortReserve = 1;
  Streams streams;
  StopFirst stop_first{this};
  Start(streams.Serve());
  TestClient s1 = OpenStream(addr), s2 = OpenStream(addr), s3 = OpenStream(addr);
  TestClient s4 = OpenStream(addr);
  EXPECT_TRUE(s1.WaitClosed());  // its page reconnects by itself
  EXPECT_TRUE(testkit::Eventually([&] { return streams.open.load() == 3; }));
  for (int i = 0; i < 3; ++i) {
    auto res = Fetch(addr, "GET", "/api/health");
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->Status, 200);
  }
  EXPECT_EQ(streams.open.load(), 3);
}

// With every connection taken, the oldest event stream makes room for a
// newcomer rather than keep it waiting.
TEST_F(ServerTest, AtTheLimitTheOldestStreamMakesRoom) {
  srv.MaxConns = 2;
  srv.ShortReserve = 0;
  Streams streams;
  StopFirst stop_first{this};
  Start(streams.Serve());
  TestClient s1 = OpenStream(addr), s2 = OpenStream(addr);
  auto res = Fetch(addr, "GET", "/api/health");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Status, 200);
  EXPECT_TRUE(s1.WaitClosed());
  EXPECT_EQ(streams.open.load(), 1);
}

// A computer at its own limit gets in in place of its oldest event stream.
TEST_F(ServerTest, AClientAtItsLimitTakesThePlaceOfItsOldestStream) {
  srv.MaxPerClient = 2;
  Streams streams;
  StopFirst stop_first{this};
  Start(streams.Serve());
  TestClient s1 = OpenStream(addr, "127.0.0.2"), s2 = OpenStream(addr, "127.0.0.2");
  auto c = TestClient::DialFrom(addr, "127.0.0.2");
  ASSERT_TRUE(c);
  auto res = c->Do("GET", "/");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Status, 200);
  EXPECT_TRUE(s1.WaitClosed());
}

// Slow uploads from the engine's own computer hold the slots for any request;
// a short request is answered in a slot kept for it, and an upload there
// must come whole within the short time.
TEST_F(ServerTest, SlowUploadsLeaveRoomForShortRequests) {
  srv.MaxConns = 3;
  srv.ShortReserve = 1;
  srv.ShortRequestTimeout = 300ms;
  Streams streams;
  StopFirst stop_first{this};
  Start(streams.Serve());
  const std::string_view upload = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n";
  TestClient u1 = Dial(), u2 = Dial();
  ASSERT_FALSE(u1.SendRaw(upload));
  ASSERT_FALSE(u2.SendRaw(upload));
  ASSERT_TRUE(testkit::Eventually([&] { return streams.reading.load() == 2; }));
  auto res = Fetch(addr, "GET", "/api/health");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Status, 200);

  TestClient u3 = Dial();
  ASSERT_FALSE(u3.SendRaw(upload));
  EXPECT_TRUE(u3.WaitClosed());
  EXPECT_EQ(streams.failed.load(), 1);
  EXPECT_EQ(streams.reading.load(), 2);  // the others keep their time
}

// A request must arrive whole within its time, however steadily it trickles.
TEST_F(ServerTest, AWholeRequestHasOneDeadline) {
  srv.RequestTimeout = 300ms;
  base::Notifier failed;
  Start([&](ResponseWriter& w, Request& r) {
    auto body = r.ReadBody(1024);
    if (!body) failed.Notify();
    (void)w.Write("ok");
  });
  TestClient cl = Dial();
  ASSERT_FALSE(cl.SendRaw("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"));
  // One byte at a time, each well within the stall time-out, until the
  // server gives up on the request (bounded, so a fault cannot hang the test).
  for (int i = 0; i < 1000 && !failed.Notified(); ++i) {
    if (cl.SendRaw("a")) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(failed.WaitFor(10s));
  EXPECT_TRUE(cl.WaitClosed());
}

TEST_F(ServerTest, GracefulStop) {
  srv.ShutdownGrace = 10s;  // the late answer goes out within it, however loaded the machine
  base::Notifier lateStarted, streamStarted, streamEnded, releaseLate;
  Start([&](ResponseWriter& w, Request& r) {
    if (r.Path == "/stream") {
      (void)w.Write("event: hello\ndata: {}\n\n");
      (void)w.Flush();
      streamStarted.Notify();
      base::Notifier never;
      never.Wait(r.Stop());  // until the server stops
      streamEnded.Notify();
      return;
    }
    if (r.Path == "/late") {
      lateStarted.Notify();
      releaseLate.WaitFor(30s);  // a console round trip that ignores the stop
      (void)w.Write("late answer");
      return;
    }
    (void)w.Write("ok");
  });
  TestClient idle = Dial();
  ASSERT_TRUE(idle.Do("GET", "/"));
  TestClient stream = Dial();
  ASSERT_FALSE(stream.Send("GET", "/stream"));
  ASSERT_TRUE(stream.ReadHeader());
  ASSERT_TRUE(streamStarted.WaitFor(10s));
  TestClient late = Dial();
  ASSERT_FALSE(late.Send("GET", "/late"));
  ASSERT_TRUE(lateStarted.WaitFor(10s));

  serving.request_stop();
  EXPECT_TRUE(streamEnded.WaitFor(10s));
  EXPECT_TRUE(idle.WaitClosed());
  auto ev = stream.NextEvent();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Name, "hello");
  EXPECT_TRUE(stream.WaitClosed());

  releaseLate.Notify();  // within the grace period: the answer still goes out
  auto res = late.ReadResponse();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Body, "late answer");
  EXPECT_EQ(res->Header.Get("Connection"), "close");
  EXPECT_TRUE(stopped.WaitFor(10s));
  TestClient after = Dial();  // the listener is still open, but nobody serves it
  after.SetTimeout(300ms);
  EXPECT_FALSE(after.Do("GET", "/"));
}

// A request whose body is still coming when the server stops is cut: its
// handler's read fails at once and its answer goes out, and the stop does
// not wait out the grace kept for answers being written.
TEST_F(ServerTest, ABodyStillComingIsCutAtTheStop) {
  srv.ShutdownGrace = 60s;
  base::Notifier reading;
  Start([&](ResponseWriter& w, Request& r) {
    reading.Notify();
    auto body = r.ReadBody(1 << 20);
    (void)w.Write(body ? "whole" : "cut: " + body.error().Message());
  });
  TestClient upload = Dial();
  ASSERT_FALSE(upload.SendRaw("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nthe first bytes"));
  ASSERT_TRUE(reading.WaitFor(10s));

  serving.request_stop();
  auto res = upload.ReadResponse();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_THAT(res->Body, ::testing::StartsWith("cut: http: reading the body"));
  EXPECT_EQ(res->Header.Get("Connection"), "close");
  EXPECT_TRUE(stopped.WaitFor(30s)) << "the stop waited for the body";
}

TEST_F(ServerTest, AnAnswerStuckOnAClientThatDoesNotReadHoldsTheStopOnlyForTheGrace) {
  base::Notifier writing, failed;
  Start([&](ResponseWriter& w, Request&) {
    const std::string block(256 * 1024, 'x');
    (void)w.Write(block);
    (void)w.Flush();
    writing.Notify();
    // Goes on writing, the stop ignored, until a write fails.
    while (!w.Write(block)) {
    }
    failed.Notify();
  });
  TestClient stuck = Dial();  // never reads its answer
  ASSERT_FALSE(stuck.Send("GET", "/"));
  ASSERT_TRUE(writing.WaitFor(10s));

  auto asked = std::chrono::steady_clock::now();
  serving.request_stop();
  ASSERT_TRUE(stopped.WaitFor(10s));
  EXPECT_TRUE(failed.Notified());
  // Within the engine's budget for its whole stop, with room for the rest.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
}

}  // namespace
}  // namespace tovanel::httpd
