/*
 * Runs an engine's client against a mock of the cloud service on loopback and asks that service
 * for pages as a phone would, so that each answer has crossed the whole relay. A fixture owns both
 * ends: a test sets its hooks, publishes links, starts the client and waits until the service
 * holds the links before it asks anything. Handlers and hooks run on other threads than the test,
 * so what they record is atomic or kept under a mutex, and outcomes that take time are polled for.
 * Where the timing of link lists matters, a fake clock stands in for the real one. The last tests
 * need no connection: they check the rule for a phone being near, and the text and raw forms of
 * the frames.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <re2/re2.h>

#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/cloud/client.h"
#include "internal/cloud/frames.h"
#include "internal/cloud/mock.h"
#include "internal/httpd/server.h"
#include "internal/httpd/testclient.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/serving.h"
#include "internal/testkit/threadlimit.h"
#include "internal/testkit/waiters.h"

namespace tovanel::cloud {
namespace {

using namespace std::chrono_literals;

// The key the mock takes, and the one the client offers unless a test passes another.
constexpr const char* kKey = "k-relay-1";

// The mock service on loopback and an engine's client linked to it, its
// relayed requests served by handler.
struct Relay {
  // The service already listens when the constructor returns, but the client isn't started: a test
  // still has time to set hooks, its clock or MaxRequests and to publish links. The mock's key
  // stays kKey whatever key is passed, so passing another one makes a client the service turns
  // away.
  explicit Relay(httpd::Handler handler, std::string key = kKey) {
    mock.Key = kKey;
    // Port 0 lets the system pick a free port, so the real address is known only from the
    // listener, and everything that needs it is set after this.
    listener = std::move(*base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0")));
    addr = listener.LocalEndpoint();
    mock.PublicURL = "http://" + addr.String() + "/";
    mock.Assets = [](httpd::ResponseWriter& w, httpd::Request& r) { w.Write("file " + r.Path); };
    // OnMock is looked up at each request and runs before the mock does, on the serving thread;
    // the mock's own handler is made once and kept in h.
    server.Handler = [this, h = mock.Handler()](httpd::ResponseWriter& w, httpd::Request& r) {
      if (OnMock) OnMock(r);
      h(w, r);
    };
    serve = std::jthread([this](std::stop_token st) { server.Serve(listener, st); });
    client.URL = "ws://" + addr.String() + "/connect";
    client.Key = std::move(key);
    client.Name = "FOH rack";
    client.Handler = std::move(handler);
    // The marks are plain headers here, so a test's handler can read back that a request came by
    // the relay and whether its phone was near.
    client.Mark = [](httpd::Request& r, bool near) {
      r.Header.Set("X-Tovanel-Via", "relay");
      if (near) r.Header.Set("X-Tovanel-Near", "1");
    };
    // Hands out a copy made under mu, since a test may publish a new list while the client runs.
    client.Links = [this] {
      std::lock_guard lock(mu);
      return links;
    };
  }
  // The client stops first, while the service it is linked to still runs; then the serving thread
  // is joined while the listener and server it uses still exist.
  ~Relay() {
    running.Stop();
    serve.request_stop();
    serve.join();
  }
  void Start() { running.Start(client); }
  // Being connected isn't enough, since the links reach the service a moment later and a phone's
  // request before that would get a 404. Only the number of links is compared: a list of the same
  // length with other links in it isn't told apart, and a list longer than the service holds would
  // never count as up.
  bool Up() {
    return testkit::Eventually([&] { return client.Status().Connected && mock.LinksOf(Rig()).size() == links.size(); });
  }
  // Known before Start, which lets a test build its tokens from it and publish them first.
  std::string Rig() { return client.RigID(); }
  // Replaces the whole list and tells nobody: the client finds the change when it next asks for
  // the links, at its own interval or after LinksChanged.
  void Publish(std::vector<Link> l) {
    std::lock_guard lock(mu);
    links = std::move(l);
  }
  // Asks the service, not the engine, as a phone does.
  base::Result<httpd::TestClient::Response> Get(std::string_view target) { return httpd::Fetch(addr, "GET", target); }

  // Guards links only.
  std::mutex mu;
  std::vector<Link> links;
  // Sees each request at the service before the service does; set before
  // Start.
  std::function<void(const httpd::Request&)> OnMock;
  Mock mock;
  base::TcpListener listener;
  base::Endpoint addr;
  httpd::Server server;
  std::jthread serve;
  Client client;
  // Declared after client, so it is destroyed before the client it runs.
  testkit::Serving running;
};

// The handler keeps what it saw of the request and echoes the path, so one request shows both
// directions: the marks on the way in, and status, type and body on the way back.
TEST(Relay, APhonesRequestReachesTheEngineWithTheMarks) {
  std::mutex mu;
  std::string seen_via, seen_near, seen_remote, seen_host;
  Relay r([&](httpd::ResponseWriter& w, httpd::Request& req) {
    {
      std::lock_guard lock(mu);
      seen_via = req.Header.Get("X-Tovanel-Via");
      seen_near = req.Header.Get("X-Tovanel-Near");
      // A request whose phone's address wasn't passed on has an invalid Remote, written here as a
      // word the test can compare.
      seen_remote = req.Remote.IsValid() ? req.Remote.String() : "unknown";
    }
    w.Header().Set("Content-Type", "application/json");
    w.Write(R"({"path":")" + req.Path + "\"}");
  });
  const std::string token = r.Rig() + "-tok1";
  // Links are published by their page's path, while a phone's calls have /api in front: /h/x is
  // asked for as /api/h/x.
  r.Publish({{.Path = "/h/" + token}});
  r.Start();
  ASSERT_TRUE(r.Up());
  EXPECT_EQ(r.client.Status().State, "connected");
  EXPECT_EQ(r.client.Status().Mode, "websocket");
  EXPECT_EQ(r.client.Origin(), "http://" + r.addr.String());
  EXPECT_EQ(r.mock.Rigs(), std::vector<std::string>{r.Rig()});

  auto got = r.Get("/api/h/" + token);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Status, 200);
  EXPECT_EQ(got->Body, R"({"path":"/api/h/)" + token + "\"}");
  EXPECT_EQ(got->Header.Get("Content-Type"), "application/json");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen_via, "relay");
    // The phone and the engine both reach the service from 127.0.0.1.
    EXPECT_EQ(seen_near, "1");
    // A loopback phone would pass for this computer: it stays unknown.
    EXPECT_EQ(seen_remote, "unknown");
  }
  EXPECT_EQ(r.client.Status().Requests, 1);
  EXPECT_GT(r.client.Status().MessagesHour, 0);

  // What the engine didn't publish, or another rig's, goes nowhere; the
  // phone pages' files come from the service itself.
  struct Case {
    std::string target;
    int status;
  };
  // In turn: this rig's prefix with a token it never published, a rig that isn't there, an engine
  // path that belongs to no link, and a file.
  for (const Case& c : std::vector<Case>{{"/api/h/" + r.Rig() + "-other", 404},
                                         {"/api/h/rzzzz-tok1", 404},
                                         {"/api/settings", 404},
                                         {"/handoff/h.js", 200}}) {
    SCOPED_TRACE(c.target);
    auto a = r.Get(c.target);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Status, c.status);
  }
  // Still the one request from above: the service answered these four itself, without the engine
  // seeing them.
  EXPECT_EQ(r.client.Status().Requests, 1);
}

// The handler would go on for ever, so its flag is set only if word of the phone's leaving travels
// from the service over the link to the engine.
TEST(Relay, AStreamComesInChunksAndEndsWhenThePhoneGoes) {
  std::atomic<bool> ended{false};
  Relay r([&](httpd::ResponseWriter& w, httpd::Request& req) {
    w.Header().Set("Content-Type", "text/event-stream");
    // There are three ways out: the server stops the request, the phone is known to be gone, or a
    // write or flush reports an error, which counts as true.
    for (int i = 0; !req.Stop().stop_requested() && !req.ClientGone(); i++) {
      if (w.Write("event: meters\ndata: " + std::to_string(i) + "\n\n") || w.Flush()) break;
      std::this_thread::sleep_for(20ms);
    }
    ended = true;
  });
  const std::string token = r.Rig() + "-stream";
  r.Publish({{.Path = "/h/" + token}});
  r.Start();
  ASSERT_TRUE(r.Up());
  // A connection of the test's own, since a call that waits for the whole answer would never
  // return from this stream.
  auto c = httpd::TestClient::Dial(r.addr);
  ASSERT_TRUE(c);
  // Send returns an error if there is one, so false is success.
  ASSERT_FALSE(c->Send("GET", "/api/h/" + token + "/meters"));
  auto head = c->ReadHeader();
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(head->Status, 200);
  EXPECT_EQ(head->Header.Get("Content-Type"), "text/event-stream");
  // The handler numbers its events from 0, so reading 0, 1 and 2 shows that none was lost, doubled
  // or held back until the end.
  for (int i = 0; i < 3; i++) {
    auto ev = c->NextEvent();
    ASSERT_TRUE(ev) << ev.error().Message();
    EXPECT_EQ(ev->Name, "meters");
    EXPECT_EQ(ev->Data, std::to_string(i));
  }
  c->Close();
  EXPECT_TRUE(testkit::Eventually([&] { return ended.load(); }));
}

// Two slow requests fill both places, a third is turned away, and once the two are let go the
// places must be usable again.
TEST(Relay, AtMostMaxRequestsAtOnceAndTheThreadsServeTheNextOnes) {
  std::mutex mu;
  std::condition_variable_any cv;
  bool open = false;
  std::atomic<int> waiting{0};
  Relay r([&](httpd::ResponseWriter& w, httpd::Request& req) {
    if (req.Path.ends_with("/slow")) {
      waiting++;
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return open; });
    }
    w.Write("done " + req.Path);
  });
  r.client.MaxRequests = 2;
  const std::string token = r.Rig() + "-busy";
  r.Publish({{.Path = "/h/" + token}});
  r.Start();
  ASSERT_TRUE(r.Up());
  const std::string slow = "/api/h/" + token + "/slow";
  std::vector<std::jthread> held;
  // Each thread writes its own element, and the test reads them only after the threads are joined,
  // so no lock is needed.
  std::vector<int> statuses(2);
  for (int i = 0; i < 2; i++) {
    held.emplace_back([&, i] {
      auto a = r.Get(slow);
      statuses[i] = a ? a->Status : 0;
    });
  }
  // Both must be inside the handler before the third is sent, or it could still find a free place
  // and be served.
  ASSERT_TRUE(testkit::Eventually([&] { return waiting.load() == 2; }));
  auto over = r.Get("/api/h/" + token);
  ASSERT_TRUE(over);
  // Beyond the limit a request is refused at once; it doesn't queue, or this call would hang until
  // the slow ones end.
  EXPECT_EQ(over->Status, 503);
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  // Destroying the threads joins them, which makes both statuses final.
  held.clear();
  EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
  // A thread counts as busy until its handler returned, a moment after
  // its answer went out.
  EXPECT_TRUE(testkit::Eventually([&] {
    auto a = r.Get("/api/h/" + token);
    return a && a->Status == 200;
  }));
  // Three in a row is more than the limit of 2: if a served request kept its place, these would
  // run out.
  for (int i = 0; i < 3; i++) {
    auto a = r.Get("/api/h/" + token);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Status, 200);
    EXPECT_EQ(a->Body, "done /api/h/" + token);
  }
}

// Short of threads (or memory for one): a phone's request that needs a
// thread of the link's pool to start is refused in a sentence, and a
// thread that finds no other to take over from it goes on alone, where
// either ended the engine; the link goes on, the request being served is
// answered, and once threads start again so is the next.
TEST(RelayThreads, ARequestWithoutAThreadIsRefusedAndTheLinkGoesOn) {
  // The test's body hands back 0 when all its checks held; everything it uses is made inside it,
  // under the helper that can refuse threads.
  int rc = testkit::WithThreadsRefused([](testkit::ThreadRefusal& refusal) -> int {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, open = false;
    Relay r([&](httpd::ResponseWriter& w, httpd::Request& req) {
      if (req.Path.ends_with("/slow")) {
        std::unique_lock lock(mu);
        // Set under mu before the wait, so the test knows the slow request holds its thread before
        // it sends the second one.
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
      }
      w.Write("done " + req.Path);
    });
    testkit::LogWaiter logs;
    r.client.Log = logs.Logger();
    const std::string token = r.Rig() + "-short";
    const std::string path = "/api/h/" + token;
    r.Publish({{.Path = "/h/" + token}});
    // At the service, before it relays the slow request: from then on no
    // thread starts.
    r.OnMock = [&](const httpd::Request& req) {
      // Only the slow request sets it off. Begun any earlier, the refusal could hit the threads
      // that the link or the phones' connections need.
      if (req.Path.ends_with("/slow")) refusal.Begin();
    };
    r.Start();
    CHILD_CHECK(r.Up());
    // Both phones' connections have their threads at the service first.
    auto slow = httpd::TestClient::Dial(r.addr);
    auto next = httpd::TestClient::Dial(r.addr);
    CHILD_CHECK(slow && next);
    // Three connections: the engine's link and the two phones.
    CHILD_CHECK(testkit::Eventually([&] { return r.server.OpenConns.load() == 3; }));

    CHILD_CHECK(!slow->Send("GET", path + "/slow"));
    {
      std::unique_lock lock(mu);
      CHILD_CHECK(cv.wait_for(lock, 10s, [&] { return entered; }));
    }
    // Goes over the connection opened earlier, so the thread that is lacking is the engine's and
    // not one at the service.
    auto refused = next->Do("GET", path);
    CHILD_CHECK(refused);
    CHILD_CHECK(refused->Status == 503);
    CHILD_CHECK(refused->Body == "Tovanel is short of memory or threads just now: try again in a moment.\n");
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
    // The slow request began before the shortage was felt and must still get its full answer
    // during it.
    auto done = slow->ReadResponse();
    CHILD_CHECK(done && done->Status == 200 && done->Body == "done " + path + "/slow");
    refusal.End();

    // A thread of the pool counts as busy until its handler returned.
    CHILD_CHECK(testkit::Eventually([&] {
      // Asks on a new connection, so it needs threads to start again at the service as well as in
      // the engine.
      auto a = r.Get(path);
      return a && a->Status == 200 && a->Body == "done " + path;
    }));
    CHILD_CHECK(r.client.Status().Connected);
    // The one refused request left one line in the log.
    CHILD_CHECK(logs.Count("msg=\"relay: requests refused: no thread starts for them\"") == 1);
    return 0;
  });
  // A machine that can't limit threads has a code of its own, so it isn't taken for a failed
  // check.
  if (rc == testkit::kNoThreadLimit) TOVANEL_NEEDS("this machine lets no process limit its threads");
  EXPECT_EQ(rc, 0);
}

// Every request carries its own number n, and the handler puts it into each answer that has a
// body: an answer handed to the wrong phone, or chunks of two answers mixed, show up as a wrong
// body.
TEST(Relay, ManyRequestsAtOnceOverOneLinkEachGetTheirOwnAnswer) {
  std::atomic<bool> cancelled_ended{false};
  Relay r([&](httpd::ResponseWriter& w, httpd::Request& req) {
    const std::string n = req.Query("n");
    if (req.Path.ends_with("/quick")) {
      w.Write("quick " + n);
    } else if (req.Path.ends_with("/big")) {
      // Beyond one frame: a head, chunks and an end.
      w.Write("big " + n + " " + std::string(100 * 1024, 'b'));
    } else if (req.Path.ends_with("/events")) {
      w.Header().Set("Content-Type", "text/event-stream");
      for (int i = 0; i < 3; i++) {
        w.Write("data: " + n + "." + std::to_string(i) + "\n\n");
        w.Flush();
      }
    } else if (req.Path.ends_with("/empty")) {
      w.WriteHeader(204);
    } else if (req.Path.ends_with("/missing")) {
      // The text goes out with a newline at its end, which the expected body below has too.
      httpd::WriteError(w, "no " + n, 404);
    } else if (req.Path.ends_with("/endless")) {
      w.Header().Set("Content-Type", "text/event-stream");
      for (int i = 0; !req.Stop().stop_requested() && !req.ClientGone(); i++) {
        if (w.Write("data: " + std::to_string(i) + "\n\n") || w.Flush()) break;
        std::this_thread::sleep_for(5ms);
      }
      cancelled_ended = true;
    }
  });
  const std::string token = r.Rig() + "-many";
  r.Publish({{.Path = "/h/" + token}});
  r.Start();
  ASSERT_TRUE(r.Up());
  const std::string base = "/api/h/" + token;
  // One sort of answer: where to ask, the status, and how the expected body is built from the
  // request's number.
  struct Kind {
    std::string path;
    int status;
    std::function<std::string(const std::string& n)> body;
  };
  const std::vector<Kind> kinds = {
      {"/quick", 200, [](const std::string& n) { return "quick " + n; }},
      {"/big", 200, [](const std::string& n) { return "big " + n + " " + std::string(100 * 1024, 'b'); }},
      {"/events", 200, [](const std::string& n) { return "data: " + n + ".0\n\ndata: " + n + ".1\n\ndata: " + n + ".2\n\n"; }},
      {"/empty", 204, [](const std::string&) { return std::string(); }},
      {"/missing", 404, [](const std::string& n) { return "no " + n + "\n"; }},
  };
  // 90 requests in all. With five kinds and 15 turns, each phone asks for each kind three times.
  constexpr int kPhones = 6, kEach = 15;
  // One text for each phone, written only by that phone's thread and read after all are joined; it
  // stays empty if nothing went wrong.
  std::vector<std::string> wrong(kPhones);
  {
    std::vector<std::jthread> phones;
    for (int p = 0; p < kPhones; p++) {
      phones.emplace_back([&, p] {
        auto c = httpd::TestClient::Dial(r.addr);
        // The cast to void lets the lambda note the failure and return in one statement, though it
        // returns nothing.
        if (!c) return void(wrong[p] = c.error().Message());
        for (int i = 0; i < kEach; i++) {
          // Phones start at different kinds, so unlike answers are under way together: at i = 0,
          // phone 0 asks for /quick, phone 1 for /big and phone 2 for /events.
          const Kind& k = kinds[(p + i) % kinds.size()];
          // Unique over all phones since i stays below 100: phone 2 at i = 3 asks with 203.
          const std::string n = std::to_string(p * 100 + i);
          auto a = c->Do("GET", base + k.path + "?n=" + n);
          if (!a) return void(wrong[p] = k.path + ": " + a.error().Message());
          if (a->Status != k.status || a->Body != k.body(n)) {
            // The body is cut to 40 characters, as a wrong /big would otherwise print 100 KB.
            return void(wrong[p] = k.path + "?n=" + n + ": " + std::to_string(a->Status) + " " + a->Body.substr(0, 40));
          }
        }
      });
    }
    // One phone gives up on a stream in the middle of the others.
    auto c = httpd::TestClient::Dial(r.addr);
    ASSERT_TRUE(c);
    ASSERT_FALSE(c->Send("GET", base + "/endless"));
    auto head = c->ReadHeader();
    ASSERT_TRUE(head) << head.error().Message();
    auto ev = c->NextEvent();
    ASSERT_TRUE(ev) << ev.error().Message();
    // Leaving this block also joins the phones' threads, so the checks below see their final
    // results.
    c->Close();
  }
  EXPECT_EQ(wrong, std::vector<std::string>(kPhones));
  EXPECT_TRUE(testkit::Eventually([&] { return cancelled_ended.load(); }));
  // The link must still serve after one of its streams was cancelled.
  auto after = r.Get(base + "/quick?n=last");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Body, "quick last");
}

TEST(Relay, ADroppedLinkComesBackAndAReconnectDialsAtOnce) {
  Relay r([](httpd::ResponseWriter& w, httpd::Request&) { w.Write("ok"); });
  const std::string token = r.Rig() + "-back";
  r.Publish({{.Path = "/h/" + token}});
  // Counts links made, which tells a new link from the old one still standing; Status alone can't.
  std::atomic<int> connects{0};
  r.client.OnConnect = [&] { connects++; };
  r.Start();
  ASSERT_TRUE(r.Up());
  EXPECT_TRUE(testkit::Eventually([&] { return connects.load() == 1; }));

  // Cut from the service's side, so the client has to notice it and dial again by itself.
  r.mock.DropAll();
  EXPECT_TRUE(testkit::Eventually([&] { return !r.client.Status().Connected; }));
  EXPECT_TRUE(testkit::Eventually([&] { return connects.load() == 2 && r.client.Status().Connected; }));
  // The links go out just after the hook ran.
  ASSERT_TRUE(r.Up());
  auto a = r.Get("/api/h/" + token);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Body, "ok");

  // Called while the link is up: it is given up for a new one, the third.
  r.client.Reconnect();
  EXPECT_TRUE(testkit::Eventually([&] { return connects.load() == 3 && r.client.Status().Connected; }));
}

// Declined turns the service's 401 or 403 into the state "refused" and puts the service's own
// words after its sentence, which is how "unknown proxy" gets into the error.
TEST(Relay, AWrongKeyIsRefused) {
  Relay r([](httpd::ResponseWriter&, httpd::Request&) {}, "k-wrong");
  r.Start();
  EXPECT_TRUE(testkit::Eventually([&] { return r.client.Status().State == "refused"; }));
  auto s = r.client.Status();
  EXPECT_FALSE(s.Connected);
  EXPECT_NE(s.Error.find("unknown proxy"), std::string::npos) << s.Error;
  // The error is there to be shown, so the key must not be part of it.
  EXPECT_EQ(s.Error.find("k-wrong"), std::string::npos);
  EXPECT_TRUE(r.mock.Rigs().empty());
}

TEST(Relay, TheKeyGoesOnlyOverTLSOrToThisComputer) {
  Client c;
  c.URL = "ws://cloud.example.org/connect";
  c.Key = kKey;
  testkit::Serving running;
  running.Start(c);
  EXPECT_TRUE(testkit::Eventually([&] { return c.Status().State == "refused"; }));
  // The state is the same as for a key the service turned down, so the error has to name the host.
  EXPECT_NE(c.Status().Error.find("cloud.example.org"), std::string::npos) << c.Status().Error;
  running.Stop();
}

TEST(Relay, LinksGoEveryFiveSecondsWhenChangedOrAfterHalfAnHour) {
  // Declared before the Relay, so it outlives the client that waits on it.
  base::FakeClock clock;
  Relay r([](httpd::ResponseWriter&, httpd::Request&) {});
  r.client.Clock = &clock;
  const std::string rig = r.Rig();
  r.Publish({{.Path = "/h/" + rig + "-a"}});
  r.Start();
  ASSERT_TRUE(r.Up());
  // The list sent when the link came up is the first.
  EXPECT_EQ(r.mock.LinkSends(rig), 1);

  // Moves the clock only once someone waits for a deadline on it; moved sooner, the step could
  // pass before the client starts its wait. The 5s here are real time. A failed ASSERT leaves only
  // this lambda, not the test.
  auto tick = [&](base::Duration d) {
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(5s));
    clock.Advance(d);
  };
  tick(5s);  // unchanged: nothing sent
  // The client waiting again means it is done with the last tick, so a list it was going to send
  // would have been sent by now.
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(5s));
  EXPECT_EQ(r.mock.LinkSends(rig), 1);

  std::vector<Link> many;
  for (int i = 0; i < 600; i++) many.push_back({.Path = "/h/" + rig + "-" + std::to_string(i)});
  r.Publish(many);
  tick(5s);
  EXPECT_TRUE(testkit::Eventually([&] { return r.mock.LinkSends(rig) == 2; }));
  // Of the 600 links the first 500 arrive, numbered 0 to 499.
  EXPECT_EQ(r.mock.LinksOf(rig).size(), 500u);
  EXPECT_EQ(r.mock.LinksOf(rig).back().Path, "/h/" + rig + "-499");

  // The same list again only once half an hour has passed.
  for (int i = 0; i < 359; i++) tick(5s);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(5s));
  EXPECT_EQ(r.mock.LinkSends(rig), 2);
  tick(5s);
  EXPECT_TRUE(testkit::Eventually([&] { return r.mock.LinkSends(rig) == 3; }));
}

TEST(Relay, ALinkMadeOrTakenBackReachesTheServiceAtOnce) {
  // The helper's clock never moves: only LinksChanged can send a list.
  base::FakeClock clock;
  Relay r([](httpd::ResponseWriter& w, httpd::Request&) { (void)w.Write("ok"); });
  r.client.Clock = &clock;
  const std::string rig = r.Rig();
  const Link a{.Path = "/h/" + rig + "-a"}, b{.Path = "/h/" + rig + "-b"};
  r.Publish({a});
  r.Start();
  ASSERT_TRUE(r.Up());
  ASSERT_EQ(r.mock.LinkSends(rig), 1);
  // Asks for the link as a phone would: 404 means the service doesn't know it, 0 that no answer
  // came at all.
  auto status = [&](const Link& l) {
    auto got = r.Get("/api" + l.Path);
    return got ? got->Status : 0;
  };
  EXPECT_EQ(status(b), 404);

  r.Publish({a, b});
  // Publish only changed what the client will read; this call makes it read the list and send it.
  r.client.LinksChanged();
  EXPECT_TRUE(testkit::Eventually([&] { return status(b) == 200; }));
  EXPECT_EQ(r.mock.LinkSends(rig), 2);
  // Told with nothing changed, it sends nothing: the next send is the
  // third.
  r.client.LinksChanged();
  r.Publish({a});
  r.client.LinksChanged();
  EXPECT_TRUE(testkit::Eventually([&] { return status(b) == 404; }));
  // One at the start, one with b and one without it. Had the call with nothing changed sent a
  // list, this would be 4.
  EXPECT_EQ(r.mock.LinkSends(rig), 3);
  EXPECT_EQ(status(a), 200);

  // Without a link up there is nothing to tell: the next connection
  // sends the list first.
  Client none;
  none.Links = [] { return std::vector<Link>{}; };
  none.LinksChanged();
}

// Pairs a phone through the service, stops the engine's client while the service runs on, and
// starts it again. In between, the service must tell a phone or link it knows, which should wait,
// from one it never had.
TEST(Relay, ACrewPhoneWaitsWhileItsRigIsAway) {
  // The engine's phone gate, as far as the claim page and the phone's own
  // copy of the pages ask it: the session is the token claimed with.
  std::mutex mu;
  // Guarded by mu; set by the claim and compared on each later call. It outlives the client's
  // stop, so the same cookie works afterwards.
  std::string session;
  // The claim's answer carries this time, and the cookie's age is checked against it below.
  const base::Time ends = base::ClockOr(nullptr).Now().Add(3h);
  Relay r([](httpd::ResponseWriter& w, httpd::Request&) { (void)w.Write("ok"); });
  r.client.Phone = [&](httpd::ResponseWriter& w, httpd::Request& req) {
    w.Header().Set("Content-Type", "application/json");
    if (req.Path == "/api/pair/peek") {
      (void)w.Write(R"({"role":"volunteer","role_label":"Volunteer","until_text":"9:00 PM"})");
      return;
    }
    if (req.Path == "/api/pair/claim") {
      auto body = base::Json::parse(req.ReadBody(4096).value_or("{}"), nullptr, false);
      {
        std::lock_guard lock(mu);
        session = body.value("token", std::string());
      }
      (void)w.Write(base::Json{{"ok", true}, {"id", "abcdefghijkl"}, {"role", "volunteer"}, {"expires", ends}}.dump());
      return;
    }
    std::lock_guard lock(mu);
    // Before any claim the session is empty, and a request without the header must not match that.
    if (session.empty() || req.Header.Get("X-Tovanel-Phone-Session") != session) {
      w.WriteHeader(401);
      (void)w.Write(R"({"error":"this phone isn't connected any more: scan a new code on the mixer","ended":true})");
      return;
    }
    (void)w.Write(R"({"phone":true})");
  };
  const std::string link = r.Rig() + "-showLink";
  r.Publish({{.Path = "/h/" + link}});
  r.Start();
  ASSERT_TRUE(r.Up());

  httpd::Headers form;
  form.Set("Content-Type", "application/x-www-form-urlencoded");
  // The code in the path starts with the rig's ID, as the links do; the service puts the claim to
  // the engine through the Phone hook and answers with a redirect to the phone's own path, made
  // from the id it got.
  auto claimed = httpd::Fetch(r.addr, "POST", "/p/" + r.Rig() + "-code0123456789abcdef", form, "name=Ana");
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->Status, 303) << claimed->Body;
  EXPECT_EQ(claimed->Header.Get("Location"), "/phone/abcdefghijkl/");
  // The cookie lasts as the session does, so closing the browser keeps the
  // phone paired.
  const std::string cookie = std::string(claimed->Header.Get("Set-Cookie"));
  std::string token, age;
  // The whole header must match, so an attribute more or less fails the test. The cookie's value
  // is kept, as the later calls send it back.
  ASSERT_TRUE(RE2::FullMatch(
      cookie, "tov_phone=([0-9a-f]+); Path=/phone/abcdefghijkl/; Max-Age=([0-9]+); HttpOnly; SameSite=Lax", &token,
      &age))
      << cookie;
  // The age was worked out before this moment and both are whole seconds, hence the margins: with
  // 10799 left, 10739 to 10800 will do.
  const int64_t left = std::chrono::duration_cast<std::chrono::seconds>(ends.Sub(base::ClockOr(nullptr).Now())).count();
  EXPECT_LE(std::stoll(age), left + 1);
  EXPECT_GE(std::stoll(age), left - 60);

  // One call to the service and what must come back, used while the engine is linked, away and
  // back again.
  struct Ask {
    std::string target;
    bool cookie;
    int status;
    std::string body;  // "" for any
  };
  auto ask = [&](const Ask& a) {
    SCOPED_TRACE(a.target + (a.cookie ? " with the cookie" : " without it"));
    httpd::Headers h;
    if (a.cookie) h.Set("Cookie", "tov_phone=" + token);
    auto got = httpd::Fetch(r.addr, "GET", a.target, h);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Status, a.status) << got->Body;
    if (!a.body.empty()) {
      EXPECT_EQ(got->Body, a.body);
    }
    // Away is a state to wait out: the page is told when to try again, and nothing says that the
    // phone's session is over.
    if (a.status == 503) {
      EXPECT_EQ(got->Header.Get("Content-Type"), "application/json");
      EXPECT_FALSE(got->Header.Get("Retry-After").empty());
      EXPECT_TRUE(got->Header.Get("X-Phone-Ended").empty());
    }
  };
  // The full body is compared, so the page can count on offline being there and true.
  const std::string away = base::Json{{"error", kRigAway}, {"offline", true}}.dump();
  // The same text the Phone hook writes. With the engine away the service answers this itself, and
  // the phone's page sees no difference.
  const std::string ended =
      R"({"error":"this phone isn't connected any more: scan a new code on the mixer","ended":true})";
  ask({"/phone/abcdefghijkl/api/pair/me", true, 200, R"({"phone":true})"});

  // The engine goes (a restart, the internet gone): its phone's calls and
  // its link wait for it, where a phone or link the service never had is
  // still over, and the pages' files still load.
  r.running.Stop();
  // Until the service has noticed that the link is gone, it might still try to pass the calls on.
  ASSERT_TRUE(testkit::Eventually([&] { return r.mock.Rigs().empty(); }));
  // The cookie counts only for the phone it was made for: the same one sent for another phone's
  // path gets 401. A token that was never published gets 404 even though its rig is known.
  for (const Ask& a : std::vector<Ask>{{"/phone/abcdefghijkl/api/pair/me", true, 503, away},
                                       {"/phone/abcdefghijkl/", true, 200, "file /index.html"},
                                       {"/phone/abcdefghijkl/api/pair/me", false, 401, ended},
                                       {"/phone/zzzzzzzzzzzz/api/pair/me", true, 401, ended},
                                       {"/api/h/" + link, false, 503, away},
                                       {"/api/h/" + r.Rig() + "-never", false, 404, ""}}) {
    ask(a);
  }

  // Back, with the same session and link.
  r.Start();
  // Waits for the link list too, not just the connection, as the second call below needs it.
  ASSERT_TRUE(r.Up());
  ask({"/phone/abcdefghijkl/api/pair/me", true, 200, R"({"phone":true})"});
  ask({"/api/h/" + link, false, 200, "ok"});
}

// The plans hook runs because the test has the service send word of a change. The tunnel's answer
// needs no such push: with a port given before Start, it comes by itself, and here it carries an
// error.
TEST(Relay, PlansAndTunnelAnswersReachTheirHooks) {
  Relay r([](httpd::ResponseWriter&, httpd::Request&) {});
  std::atomic<int> plans{0};
  std::mutex mu;
  std::string tunnel_error;
  r.client.OnPlans = [&] { plans++; };
  r.client.TunnelPort = [] { return 4567; };
  r.client.OnTunnel = [&](const std::string&, const std::string&, const std::string& err) {
    // The hook runs on a thread of the client's, while the test polls the text under the same
    // lock.
    std::lock_guard lock(mu);
    tunnel_error = err;
  };
  r.Start();
  ASSERT_TRUE(r.Up());
  r.mock.PlansChanged(r.Rig());
  EXPECT_TRUE(testkit::Eventually([&] { return plans.load() == 1; }));
  EXPECT_TRUE(testkit::Eventually([&] {
    std::lock_guard lock(mu);
    return !tunnel_error.empty();
  }));
}

// Ports are left out of the comparison, and an IPv4 address written in its IPv6 form equals the
// plain one. IPv4 must match whole. For IPv6 the first four groups decide: 1:2 in the last two of
// them matches 1:2 whatever follows, but not 1:3. An empty text or a host name is never near, even
// when both sides are the same.
TEST(Relay, APhoneIsNearWhenItSharesTheEnginesPublicAddress) {
  struct Case {
    const char* phone;
    const char* engine;
    bool near;
  };
  for (const Case& c : std::vector<Case>{
           {"203.0.113.9", "203.0.113.9", true},
           {"203.0.113.9:51234", "203.0.113.9", true},
           {"203.0.113.9", "203.0.113.10", false},
           {"::ffff:203.0.113.9", "203.0.113.9", true},
           {"[::ffff:203.0.113.9]:443", "203.0.113.9:80", true},
           {"2001:db8:1:2::5", "2001:db8:1:2:aaaa::1", true},
           {"[2001:db8:1:2::5]:443", "2001:db8:1:2::1", true},
           {"2001:db8:1:3::5", "2001:db8:1:2::5", false},
           {"203.0.113.9", "2001:db8::1", false},
           {"", "203.0.113.9", false},
           {"203.0.113.9", "", false},
           {"phone.example", "phone.example", false},
       }) {
    SCOPED_TRACE(std::string(c.phone) + " / " + c.engine);
    EXPECT_EQ(detail::Near(c.phone, c.engine), c.near);
  }
}

TEST(Frames, RoundTripAndRefuseWhatTheyCantRead) {
  // The length is given since the body starts with a zero byte, at which a plain C string would
  // end.
  frame::Request req{.ID = 7, .Method = "POST", .Target = "/api/h/x?y=1", .Headers = {{"A", "b"}},
                     .Body = std::string("\0bin", 4), .Remote = "203.0.113.9:5", .Phone = true};
  // An answer done at once comes whole in its response frame.
  frame::Response whole{.ID = 8, .Status = 201, .Headers = {{"Content-Type", "text/plain"}},
                        .Data = std::string("ok\0\n\xff", 5), .End = true};
  frame::Chunk chunk{.ID = 9, .Data = "data: {\"a\":1}\n\n"};
  // Base64 in JSON, and the bytes raw after it.
  for (auto encode : {frame::Encode, frame::EncodeRaw}) {
    // Decode returns one of several frame types, so the type is checked first and then what the
    // frame carries.
    auto back = frame::Decode(encode(req));
    ASSERT_TRUE(back);
    auto* r = std::get_if<frame::Request>(&*back);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ID, 7);
    EXPECT_EQ(r->Target, req.Target);
    EXPECT_EQ(r->Headers, req.Headers);
    EXPECT_EQ(r->Body, req.Body);
    EXPECT_EQ(r->Remote, req.Remote);
    EXPECT_TRUE(r->Phone);
    auto again = frame::Decode(encode(whole));
    ASSERT_TRUE(again);
    auto* w = std::get_if<frame::Response>(&*again);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Status, 201);
    EXPECT_EQ(w->Headers, whole.Headers);
    EXPECT_EQ(w->Data, whole.Data);
    EXPECT_TRUE(w->End);
    auto piece = frame::Decode(encode(chunk));
    ASSERT_TRUE(piece);
    ASSERT_TRUE(std::holds_alternative<frame::Chunk>(*piece));
    EXPECT_EQ(std::get<frame::Chunk>(*piece).Data, chunk.Data);
  }
  // A frame without bytes is the same JSON either way.
  EXPECT_EQ(frame::EncodeRaw(frame::End{.ID = 3}), frame::Encode(frame::End{.ID = 3}));
  // With no data there is nothing to announce, so no count of raw bytes is written.
  EXPECT_EQ(frame::EncodeRaw(frame::Response{.ID = 3, .Status = 204, .End = true}),
            frame::Encode(frame::Response{.ID = 3, .Status = 204, .End = true}));
  // The first ones are empty text, a list, an unknown type, a chunk without an id, data that isn't
  // Base64, and a target without its leading slash. In the raw ones, a count of 3 over the two
  // bytes ab is refused, not cut or padded.
  for (const char* bad : {"", "[]", R"({"type":"nope"})", R"({"type":"chunk"})", R"({"type":"chunk","id":1,"data":"%%"})",
                          R"({"type":"response","id":1,"status":200,"data":"%%"})",
                          R"({"type":"request","id":1,"method":"GET","target":"relative"})",
                          // Raw bytes: their count wrong, missing, unannounced, doubled, or on a frame without bytes.
                          "{\"type\":\"chunk\",\"id\":1,\"raw\":3}\nab", R"({"type":"chunk","id":1,"raw":2})",
                          "{\"type\":\"chunk\",\"id\":1}\nab", "{\"type\":\"chunk\",\"id\":1,\"raw\":2,\"data\":\"YWI=\"}\nab",
                          "{\"type\":\"end\",\"id\":1,\"raw\":2}\nab"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(frame::Decode(bad));
  }
}

// The frames' text, as both ends have read and written it from the first:
// a request's and an answer's frames are written without a tree now, in
// the tree's very words.
TEST(Frames, TextKeepsItsForm) {
  // The second header's value holds a quote, a letter of two bytes, a tab, a control character and
  // a byte that isn't UTF-8, each of which is written in its own way.
  const frame::Request req{.ID = 7, .Method = "POST", .Target = "/api/h/x?y=1",
                           .Headers = {{"A", "b"}, {"Q", "say \"caf\xc3\xa9\"\t\x01\xff"}},
                           .Body = std::string("\0bin", 4), .Remote = "203.0.113.9:5", .Phone = true};
  // Valid UTF-8 goes out as it is, the control character as an escape, and the bad byte as the
  // escape of the replacement character. In this raw literal both escapes are the six characters
  // that go over the wire.
  const std::string head = R"({"type":"request","id":7,"method":"POST","target":"/api/h/x?y=1",)"
                           R"("headers":[["A","b"],["Q","say \"café\"\t\u0001\ufffd"]],)";
  // Encode writes the body as Base64 within the JSON; EncodeRaw writes its count, 4, in the same
  // place and the bytes after a newline.
  EXPECT_EQ(frame::Encode(req), head + R"("body":"AGJpbg==","remote":"203.0.113.9:5","phone":true})");
  EXPECT_EQ(frame::EncodeRaw(req), head + R"("raw":4,"remote":"203.0.113.9:5","phone":true})" + "\n" +
                                       std::string("\0bin", 4));
  struct Case {
    frame::Any f;
    std::string text;
  };
  // These fix what is left out as well: headers and a request's remote are written even when
  // empty, while body, data, phone and end appear only when set.
  const Case cases[] = {
      {frame::Request{.ID = -3, .Method = "GET", .Target = "/"},
       R"({"type":"request","id":-3,"method":"GET","target":"/","headers":[],"remote":""})"},
      {frame::Response{.ID = 8, .Status = 201, .Headers = {{"Content-Type", "text/plain"}}, .Data = "ok", .End = true},
       R"({"type":"response","id":8,"status":201,"headers":[["Content-Type","text/plain"]],"data":"b2s=","end":true})"},
      {frame::Response{.ID = 9, .Status = 200}, R"({"type":"response","id":9,"status":200,"headers":[]})"},
      {frame::Chunk{.ID = 10, .Data = "ab"}, R"({"type":"chunk","id":10,"data":"YWI="})"},
      {frame::End{.ID = 11}, R"({"type":"end","id":11})"},
      {frame::Cancel{.ID = 12}, R"({"type":"cancel","id":12})"},
      {frame::TunnelAsk{.Port = 8080}, R"({"type":"tunnel_ask","port":8080})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(frame::Encode(c.f), c.text);
    // Reading the text back must give an equal frame, so a key that was left out has to read as
    // the field's default.
    auto back = frame::Decode(c.text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == c.f);
  }
}

// Whatever JSON spells a frame reads as that frame, however it is laid
// out; what isn't a frame is refused.
TEST(Frames, ReadEveryFormOfTheirJSON) {
  // The largest id that fits, nineteen digits long.
  const int64_t most = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    std::string text;
    std::optional<frame::Any> want;  // nullopt: refused
  };
  // An optional key of the wrong kind reads as if it weren't there: "phone":"yes" is false and a
  // null body is empty. An id, a status or a header of the wrong kind refuses the frame. Raw bytes
  // start after the first newline and run for their count, so a newline among them is data: 3
  // bytes give a, newline, b. The response expected with mended UTF-8 names no status, since 200
  // is the default.
  const Case cases[] = {
      {"keys in any order, spaces between", R"( { "id" : 3 ,	"type" : "end" } )", frame::End{.ID = 3}},
      {"escapes", R"({"type":"request","id":1,"method":"GET","target":"\/a","headers":[["X","say \"hi\"\t\\\/"]]})",
       frame::Request{.ID = 1, .Method = "GET", .Target = "/a", .Headers = {{"X", "say \"hi\"\t\\/"}}}},
      {"unicode escapes", R"({"type":"request","id":1,"method":"GET","target":"/","headers":[["X","caf\u00e9 \ud83c\udfb8"]]})",
       frame::Request{.ID = 1, .Method = "GET", .Target = "/", .Headers = {{"X", "caf\xc3\xa9 \xf0\x9f\x8e\xb8"}}}},
      {"invalid UTF-8 mended", "{\"type\":\"response\",\"id\":2,\"status\":200,\"headers\":[[\"X\",\"a\xff\"]]}",
       frame::Response{.ID = 2, .Headers = {{"X", "a\xef\xbf\xbd"}}}},
      {"a key twice: the last", R"({"type":"end","id":1,"id":2})", frame::End{.ID = 2}},
      {"unknown keys, nested", R"({"type":"cancel","id":4,"why":{"a":[1,2.5,null]},"n":1e3})", frame::Cancel{.ID = 4}},
      {"minus zero", R"({"type":"end","id":-0})", frame::End{.ID = 0}},
      {"negative", R"({"type":"end","id":-12})", frame::End{.ID = -12}},
      {"nineteen digits", R"({"type":"end","id":9223372036854775807})", frame::End{.ID = most}},
      {"a chunk's headers are none of its own", R"({"type":"chunk","id":1,"headers":[["A"]],"data":"YQ=="})",
       frame::Chunk{.ID = 1, .Data = "a"}},
      {"switches that aren't, a null body",
       R"({"type":"request","id":1,"method":"GET","target":"/a","phone":"yes","body":null})",
       frame::Request{.ID = 1, .Method = "GET", .Target = "/a"}},
      {"end not a switch", R"({"type":"response","id":1,"status":204,"end":1})", frame::Response{.ID = 1, .Status = 204}},
      {"no headers", R"({"type":"response","id":1,"status":204,"headers":[]})", frame::Response{.ID = 1, .Status = 204}},
      {"raw bytes", "{\"raw\":3,\"type\":\"chunk\",\"id\":1}\na\nb", frame::Chunk{.ID = 1, .Data = "a\nb"}},
      {"a fraction for an id", R"({"type":"end","id":1.0})", std::nullopt},
      {"an exponent for an id", R"({"type":"end","id":1e2})", std::nullopt},
      {"a leading zero", R"({"type":"end","id":01})", std::nullopt},
      {"an id in quotes", R"({"type":"end","id":"1"})", std::nullopt},
      {"a null id", R"({"type":"end","id":null})", std::nullopt},
      {"a minus alone", R"({"type":"end","id":-})", std::nullopt},
      {"a trailing comma", R"({"type":"end","id":1,})", std::nullopt},
      {"text after it", R"({"type":"end","id":1}x)", std::nullopt},
      {"cut short", R"({"type":"end","id":1)", std::nullopt},
      {"a control character", "{\"type\":\"end\",\"id\":1,\"n\":\"a\x01\"}", std::nullopt},
      {"a bad word", R"({"type":"end","id":1,"a":tru})", std::nullopt},
      {"a status in quotes", R"({"type":"response","id":1,"status":"200"})", std::nullopt},
      {"a header of one", R"({"type":"request","id":1,"method":"GET","target":"/","headers":[["A"]]})", std::nullopt},
      {"a header of three", R"({"type":"request","id":1,"method":"GET","target":"/","headers":[["A","b","c"]]})",
       std::nullopt},
      {"headers not a list", R"({"type":"request","id":1,"method":"GET","target":"/","headers":"A: b"})", std::nullopt},
      {"a header not a text", R"({"type":"response","id":1,"status":200,"headers":[["A",1]]})", std::nullopt},
      {"a negative count of raw bytes", "{\"type\":\"chunk\",\"id\":1,\"raw\":-2}\nab", std::nullopt},
      {"raw bytes on a cancel", "{\"type\":\"cancel\",\"id\":1,\"raw\":2}\nab", std::nullopt},
      {"a list", R"([{"type":"end","id":1}])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = frame::Decode(c.text);
    if (!c.want) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    // On a mismatch the frame that was read is printed in its JSON form.
    EXPECT_TRUE(*got == *c.want) << frame::Encode(*got);
  }
}

}  // namespace
}  // namespace tovanel::cloud
