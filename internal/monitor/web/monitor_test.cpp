/*
 * Sends requests through the admin server's whole handler to a real monitor, with a fake relay
 * standing in for the sessions. The fixture ties the monitor, the relay, the log buffer and the
 * routes together, and the tests then check the answers, the log text and what the relay recorded.
 * The test framework builds a new fixture for each test, so nothing carries over between tests,
 * but blocks, history and ended sessions do last from one request to the next within a test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/admin/admin_test.h"
#include "internal/admin/kit/answer.h"
#include "internal/monitor/web/web.h"

namespace tovanel::monitor::web {
namespace {

using ::testing::HasSubstr;
using admin::testing::Call;
using admin::testing::Req;
namespace testing = admin::testing;

class MonitorRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mon = monitor::New("tovanel", "0.4.8", "127.0.0.1", 2223, {}, &clock);
    relay = std::make_shared<testing::FakeRelay>();
    // The disconnect requests below name their listener by this "foh".
    mon->AddRelay("foh", relay);
    srv.Monitor = mon;
    srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
    // The routes get the same monitor and log as the server, so a test can act on mon directly and
    // read in logs what a handler wrote.
    srv.Routes = {Register({.Monitor = mon, .Log = srv.Log})};
    h = srv.Handler();
  }

  httpd::ResponseRecorder Post(std::string target, std::string body) {
    return Call(h, Req{.Method = "POST", .Target = std::move(target),
                      .Headers = {{"Content-Type", "application/json"}}, .Body = std::move(body)});
  }

  // The monitor and the logger hold a pointer to this clock. Members are destroyed in reverse
  // order, so it must stay declared ahead of them.
  base::FakeClock clock;
  base::LogBuffer logs;
  std::shared_ptr<monitor::Monitor> mon;
  std::shared_ptr<testing::FakeRelay> relay;
  admin::Server srv;
  httpd::Handler h;
};

TEST_F(MonitorRoomTest, EmptyViews) {
  auto w = Call(h, Req{.Target = "/api/history"});
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(), "[]\n");
  w = Call(h, Req{.Target = "/api/osc"});
  // No list at all, where the empty history above is an empty list. The OSC download turns the
  // same state into an empty body.
  EXPECT_EQ(w.Body(), "null\n");
  for (auto [target, file] : {std::pair{"/api/history.jsonl", "tovanel-sessions.jsonl"}, std::pair{"/api/osc.jsonl", "tovanel-osc.jsonl"}}) {
    // The request offers gzip, so the missing Content-Encoding checked below shows that a download
    // goes out uncompressed even to a client that would take it.
    w = Call(h, Req{.Target = target, .Headers = {{"Accept-Encoding", "gzip"}}});
    EXPECT_EQ(w.Code(), 200) << target;
    EXPECT_EQ(w.Body(), "") << target;
    EXPECT_EQ(w.Sent().Get("Content-Type"), "application/x-ndjson") << target;
    EXPECT_EQ(w.Sent().Get("Content-Disposition"), fmt::format("attachment; filename=\"{}\"", file)) << target;
    EXPECT_FALSE(w.Sent().Has("Cache-Control")) << target;
    EXPECT_FALSE(w.Sent().Has("Content-Encoding")) << target;
  }
  w = Call(h, Req{.Target = "/api/status"});
  EXPECT_EQ(w.Code(), 200);
  auto j = testing::ParseBody(w);
  EXPECT_EQ(j["proxy"]["name"], "tovanel");
  EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
}

TEST_F(MonitorRoomTest, HistoryAndOSCLog) {
  auto s1 = testing::Session(1, "10.0.0.2:5000");
  auto s2 = testing::Session(2, "10.0.0.3:5000");
  // The order of these two calls matters: session 2 ends last, so it must come first in both the
  // view and the download.
  mon->SessionEnded(s1);
  mon->SessionEnded(s2);
  relay::Message m;
  m.Listener = "foh/osc";
  m.Session = 2;
  m.Client = s2.Client;
  m.Dir = relay::Direction::kUp;
  m.Address = "/ch/1/fdr";
  m.Allowed = true;
  mon->OSC(m);

  auto w = Call(h, Req{.Target = "/api/history"});
  auto j = testing::ParseBody(w);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["id"], 2);  // newest first

  w = Call(h, Req{.Target = "/api/history.jsonl"});
  // Each object brings one newline, the last one too, so the count of newlines is the count of
  // items. The first line is then parsed by itself, to show it is a complete object.
  ASSERT_EQ(std::count(w.Body().begin(), w.Body().end(), '\n'), 2);
  ASSERT_TRUE(w.Body().ends_with("}\n"));
  EXPECT_EQ(base::ParseJSON(w.Body().substr(0, w.Body().find('\n'))).value()["id"], 2);

  w = Call(h, Req{.Target = "/api/osc"});
  j = testing::ParseBody(w);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["address"], "/ch/1/fdr");
  w = Call(h, Req{.Target = "/api/osc.jsonl"});
  EXPECT_EQ(std::count(w.Body().begin(), w.Body().end(), '\n'), 1);
}

TEST_F(MonitorRoomTest, Disconnect) {
  relay->sessions = {testing::Session(7, "10.0.0.2:5000")};
  auto w = Post("/api/sessions/disconnect", R"({"listener":"foh","id":7})");
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(), "{\"ok\":true}\n");
  // The reason reaches the relay with the call, and a single entry shows that the session was
  // ended once.
  EXPECT_EQ(relay->ended, std::vector<std::string>{"disconnected by admin"});
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: session disconnected\" listener=foh session=7 remote=127.0.0.1:40000"));

  w = Post("/api/sessions/disconnect", R"({"listener":"foh","id":7})");  // already ended
  EXPECT_EQ(w.Code(), 404);
  EXPECT_EQ(w.Body(), "no such open session\n");
  // The id field is unsigned, so -1 must be refused by name and not wrap round to
  // 18446744073709551615.
  w = Post("/api/sessions/disconnect", R"({"listener":"foh","id":-1})");
  EXPECT_EQ(w.Code(), 400);
  EXPECT_EQ(w.Body(), "{\"error\":\"id must be a whole number from 0 up, like 9\",\"field\":\"id\"}\n");
  // Blanks aren't valid JSON either, but the size is what gets reported: 5000 bytes is over the
  // limit, so the answer is 413 and not 400.
  w = Post("/api/sessions/disconnect", std::string(5000, ' '));
  EXPECT_EQ(w.Code(), 413);
  EXPECT_EQ(w.Body(), "http: request body too large\n");
}

TEST_F(MonitorRoomTest, BlockAndUnblock) {
  struct Case {
    std::string client;
    int status;
  } cases[] = {
      {"10.0.0.2:5000", 200},
      {"10.0.0.2", 200},
      {"[::ffff:10.0.0.2]:1", 200},
      {"::1", 200},
      {"mixer.local", 400},
      {":5000", 400},
      {"", 400},
  };
  // The sessions are set afresh in each pass because a block ends those it matches. Sessions 1 and
  // 2 share an address on different ports, and session 3 has another address and must never be
  // counted.
  for (const auto& c : cases) {
    relay->sessions = {testing::Session(1, "10.0.0.2:5000"), testing::Session(2, "10.0.0.2:6000"),
                       testing::Session(3, "10.0.0.4:6000")};
    auto w = Post("/api/clients/block", fmt::format(R"({{"client":"{}"}})", c.client));
    EXPECT_EQ(w.Code(), c.status) << c.client;
    if (c.status == 400) {
      // By the field, as JSON the page reads.
      const std::string said =
          c.client.empty() ? "say which client: its IP address" : "client must be an IP address, like 192.168.1.30";
      EXPECT_EQ(testing::ParseBody(w), (base::Json{{"error", said}, {"field", "client"}})) << c.client;
      // A refused client was never blocked, so there is nothing to unblock.
      continue;
    }
    auto j = testing::ParseBody(w);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["sessions_ended"], c.client == "::1" ? 0 : 2) << c.client;
    // Lifting the block leaves the next pass a clean start, and was_blocked true proves that the
    // block had been stored, even for ::1.
    auto u = Post("/api/clients/unblock", fmt::format(R"({{"client":"{}"}})", c.client));
    EXPECT_EQ(u.Code(), 200);
    EXPECT_EQ(testing::ParseBody(u), (base::Json{{"ok", true}, {"was_blocked", true}})) << c.client;
  }
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: client blocked\" client=10.0.0.2 sessions_ended=2"));
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: client unblocked\" client=10.0.0.2 was_blocked=true"));
  // This address was never blocked.
  auto w = Post("/api/clients/unblock", R"({"client":"10.9.9.9"})");
  EXPECT_EQ(testing::ParseBody(w)["was_blocked"], false);
}

}  // namespace
}  // namespace tovanel::monitor::web
