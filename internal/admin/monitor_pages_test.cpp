/*
 * Sends requests through the server's handler and checks the session, OSC log, block and health
 * routes by status, body, headers and log text. The fixture joins a real monitor to a fake relay,
 * a fake clock and a captured log. Tests prepare state by calling the monitor directly or by
 * filling the relay's session list, then look at it over HTTP. The disk test builds its own
 * servers with nothing but a DiskFree callback, so the health route is also run without a monitor.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/admin/admin_test.h"
#include "internal/admin/kit/answer.h"

namespace tovanel::admin {
namespace {

using ::testing::HasSubstr;
using testing::Req;
using testing::Call;

class MonitorPagesTest : public ::testing::Test {
 protected:
  // The relay is registered as "foh", the listener name the disconnect requests use. The handler
  // is taken last, when the server already has its monitor and log.
  void SetUp() override {
    mon = monitor::New("tovanel", "0.4.8", "127.0.0.1", 2223, {}, &clock);
    relay = std::make_shared<testing::FakeRelay>();
    mon->AddRelay("foh", relay);
    srv.Monitor = mon;
    srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
    h = srv.Handler();
  }

  httpd::ResponseRecorder Post(std::string target, std::string body) {
    return Call(h, Req{.Method = "POST", .Target = std::move(target),
                      .Headers = {{"Content-Type", "application/json"}}, .Body = std::move(body)});
  }

  base::FakeClock clock;
  base::LogBuffer logs;
  std::shared_ptr<monitor::Monitor> mon;
  std::shared_ptr<testing::FakeRelay> relay;
  Server srv;
  httpd::Handler h;
};

TEST_F(MonitorPagesTest, EmptyViews) {
  auto w = Call(h, Req{.Target = "/api/history"});
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(), "[]\n");
  w = Call(h, Req{.Target = "/api/osc"});
  // Unlike the history, an empty OSC log is null here. The export route below turns that same
  // missing list into an empty one, hence its empty body.
  EXPECT_EQ(w.Body(), "null\n");
  for (auto [target, file] : {std::pair{"/api/history.jsonl", "tovanel-sessions.jsonl"}, std::pair{"/api/osc.jsonl", "tovanel-osc.jsonl"}}) {
    // Asks for gzip to show that the exports go out unencoded even to a client that accepts it.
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

TEST_F(MonitorPagesTest, HistoryAndOSCLog) {
  auto s1 = testing::Session(1, "10.0.0.2:5000");
  auto s2 = testing::Session(2, "10.0.0.3:5000");
  // Session 1 ends before session 2, so the newest-first history must start with id 2.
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
  // Two newlines for two sessions: each object ends with its own, the last one included.
  ASSERT_EQ(std::count(w.Body().begin(), w.Body().end(), '\n'), 2);
  ASSERT_TRUE(w.Body().ends_with("}\n"));
  // The first line must parse by itself, which is what makes the file readable line by line.
  EXPECT_EQ(base::ParseJSON(w.Body().substr(0, w.Body().find('\n'))).value()["id"], 2);

  w = Call(h, Req{.Target = "/api/osc"});
  j = testing::ParseBody(w);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["address"], "/ch/1/fdr");
  w = Call(h, Req{.Target = "/api/osc.jsonl"});
  EXPECT_EQ(std::count(w.Body().begin(), w.Body().end(), '\n'), 1);
}

TEST_F(MonitorPagesTest, Disconnect) {
  relay->sessions = {testing::Session(7, "10.0.0.2:5000")};
  auto w = Post("/api/sessions/disconnect", R"({"listener":"foh","id":7})");
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(), "{\"ok\":true}\n");
  EXPECT_EQ(relay->ended, std::vector<std::string>{"disconnected by admin"});
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: session disconnected\" listener=foh session=7 remote=127.0.0.1:40000"));

  w = Post("/api/sessions/disconnect", R"({"listener":"foh","id":7})");  // already ended
  EXPECT_EQ(w.Code(), 404);
  EXPECT_EQ(w.Body(), "no such open session\n");
  // The id field is unsigned, so -1 is refused while reading the field, before any session is
  // looked up.
  w = Post("/api/sessions/disconnect", R"({"listener":"foh","id":-1})");
  EXPECT_EQ(w.Code(), 400);
  EXPECT_EQ(w.Body(), "{\"error\":\"id must be a whole number from 0 up, like 9\",\"field\":\"id\"}\n");
  // Blanks alone are no JSON either, but the size limit is met first, so the answer is 413 and not
  // 400.
  w = Post("/api/sessions/disconnect", std::string(5000, ' '));
  EXPECT_EQ(w.Code(), 413);
  EXPECT_EQ(w.Body(), "http: request body too large\n");
}

TEST_F(MonitorPagesTest, BlockAndUnblock) {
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
  for (const auto& c : cases) {
    // Filled anew for each case, since a block in an earlier pass has ended the matching sessions.
    relay->sessions = {testing::Session(1, "10.0.0.2:5000"), testing::Session(2, "10.0.0.2:6000"),
                       testing::Session(3, "10.0.0.4:6000")};
    auto w = Post("/api/clients/block", fmt::format(R"({{"client":"{}"}})", c.client));
    EXPECT_EQ(w.Code(), c.status) << c.client;
    if (c.status == 400) {
      // By the field, as JSON the page reads.
      const std::string said =
          c.client.empty() ? "say which client: its IP address" : "client must be an IP address, like 192.168.1.30";
      EXPECT_EQ(testing::ParseBody(w), (base::Json{{"error", said}, {"field", "client"}})) << c.client;
      continue;
    }
    auto j = testing::ParseBody(w);
    EXPECT_EQ(j["ok"], true);
    // Sessions 1 and 2 share an address and differ in port, so both end. Session 3 has another
    // address and stays, and ::1 matches none of them.
    EXPECT_EQ(j["sessions_ended"], c.client == "::1" ? 0 : 2) << c.client;
    // Unblocking inside the loop lets the next case start from an unblocked address, and
    // was_blocked proves that the block took hold.
    auto u = Post("/api/clients/unblock", fmt::format(R"({{"client":"{}"}})", c.client));
    EXPECT_EQ(u.Code(), 200);
    EXPECT_EQ(testing::ParseBody(u), (base::Json{{"ok", true}, {"was_blocked", true}})) << c.client;
  }
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: client blocked\" client=10.0.0.2 sessions_ended=2"));
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: client unblocked\" client=10.0.0.2 was_blocked=true"));
  // Unblocking an address that was never blocked is reported as false, not as an error.
  auto w = Post("/api/clients/unblock", R"({"client":"10.9.9.9"})");
  EXPECT_EQ(testing::ParseBody(w)["was_blocked"], false);
}

// Nothing has checked the console yet, so last_check is the zero time. Name, model, error,
// warnings and disk have nothing to say and are left out, not sent empty.
TEST_F(MonitorPagesTest, Health) {
  auto w = Call(h, Req{.Target = "/api/health"});
  EXPECT_EQ(w.Code(), 200);
  // Compact, so the app can find "version":"..." in the text.
  EXPECT_EQ(w.Body(),
            "{\"console\":{\"host\":\"127.0.0.1\",\"reachable\":false,\"last_check\":\"0001-01-01T00:00:00Z\"},"
            "\"version\":\"0.4.8\"}\n");
}

// The disk of the data folder: its room said, and full when not even a
// small store fits, with what to do about it.
TEST(HealthDisk, SaysAFullDisk) {
  // The limit is 1 MiB and the comparison is strict: exactly 1 << 20 bytes is not full, one byte
  // less is. free_mb is shifted down by 20 bits, so 5 << 30 bytes give 5120 and anything under 1
  // MiB gives 0.
  struct Case {
    int64_t free;
    std::string want;
  } cases[] = {
      {int64_t{5} << 30, R"({"free_mb":5120,"full":false})"},
      {int64_t{1} << 20, R"({"free_mb":1,"full":false})"},
      {(int64_t{1} << 20) - 1,
       R"({"free_mb":0,"full":true,"message":"The disk is full, so nothing was saved: free some space and try again"})"},
      {0, R"({"free_mb":0,"full":true,"message":"The disk is full, so nothing was saved: free some space and try again"})"},
  };
  for (const Case& c : cases) {
    Server srv;
    srv.DiskFree = [&c]() -> base::Result<int64_t> { return c.free; };
    auto j = testing::ParseBody(Call(srv.Handler(), Req{.Target = "/api/health"}));
    EXPECT_EQ(j["disk"].dump(), c.want) << c.free;
  }
  // A disk that can't be asked says nothing of it.
  Server srv;
  // A failed query drops the whole "disk" field, so a client can't mistake it for a disk with no
  // room.
  srv.DiskFree = []() -> base::Result<int64_t> { return std::unexpected(base::NewError("statvfs /x: gone")); };
  EXPECT_FALSE(testing::ParseBody(Call(srv.Handler(), Req{.Target = "/api/health"})).contains("disk"));
}

}  // namespace
}  // namespace tovanel::admin
