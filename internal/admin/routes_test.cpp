/*
 * Sends in-memory requests through a server's handler to check the route table and the guard in
 * front of it. The fixture gives one server a state cache, the monitor's routes and a set of
 * staged routes whose answers name the matched pattern, so a test can tell a held route from one
 * that was reached. SetUp builds the handler before a test changes the cache, so the read tests
 * also depend on the guard consulting the cache on each request. Other tests cover the failures
 * that stop a server from starting: conflicting patterns and addresses it cannot listen on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/admin/admin_test.h"
#include "internal/admin/kit/answer.h"

namespace tovanel::admin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Req;
using testing::Call;

// Stand-ins for feature routes: held are those marked as reading the
// console; one is registered without marks.
void StageRoutes(httpd::Router& t) {
  // Answers with the pattern, not the path, so a 200 also proves which registration the table
  // chose.
  auto reached = [](httpd::ResponseWriter& w, httpd::Request& r) { kit::WriteJSON(w, base::Json{{"pattern", r.Pattern}}); };
  const std::pair<const char*, httpd::Marks> routes[] = {
      {"POST /api/stage/treatment", mark::kConsole | mark::kOperator},
      {"PUT /api/stage/treatment", mark::kConsole},
      {"DELETE /api/stage/treatment", mark::kConsole},
      {"GET /api/stage/devices/layout", mark::kConsole | mark::kAnyPhone},
      {"GET /api/stage/devices", mark::kAnyPhone},
      {"POST /api/me/{token}/rebalance", mark::kConsole | mark::kLiveLinks},
      {"POST /api/stage/devices/keep", mark::kOperator},
      {"GET /api/handoff/{rest...}", mark::kConsole},
  };
  for (const auto& [p, m] : routes) t.Handle(p, m, reached);
  t.Handle("POST /api/unmarked", reached);
}

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.State = std::make_shared<state::Cache>();
    // Filled in before Handler() is called, because Table() registers whatever Routes holds when
    // it runs.
    srv.Routes = {monitor::web::Register({.Monitor = srv.Monitor, .Log = srv.Log}), StageRoutes};
    h = srv.Handler();
  }
  Server srv;
  httpd::Handler h;
};

TEST_F(RoutesTest, ReadGuardHoldsMarkedRoutesUntilTheConsoleIsRead) {
  // From here a full read is pending, so the guard holds POST and GET routes marked kConsole until
  // readDone below.
  srv.State->ExpectFullRead();
  struct Case {
    std::string method, target;
    bool held;
  } cases[] = {
      {"POST", "/api/stage/treatment", true},
      // Only a GET or a POST is held.
      {"PUT", "/api/stage/treatment", false},
      {"DELETE", "/api/stage/treatment", false},
      {"GET", "/api/stage/devices/layout", true},
      {"GET", "/api/stage/devices", false},
      {"POST", "/api/stage/devices/keep", false},
      // A wildcard route is held for every value.
      {"POST", "/api/me/abc/rebalance", true},
      {"POST", "/api/me/xyz/rebalance", true},
      {"GET", "/api/handoff/a/b", true},
      {"POST", "/api/unmarked", false},
  };
  for (const auto& c : cases) {
    auto w = Call(h, Req{.Method = c.method, .Target = c.target, .Headers = {{"Content-Type", "application/json"}}, .Body = "{}"});
    if (c.held) {
      EXPECT_EQ(w.Code(), 503) << c.method << " " << c.target;
      auto j = testing::ParseBody(w);
      EXPECT_EQ(j["reading"], true);
      EXPECT_EQ(j["percent"], 0);
      EXPECT_EQ(j["error"], "Still reading the console (0%)\xE2\x80\xA6");
    } else {
      EXPECT_EQ(w.Code(), 200) << c.method << " " << c.target;
    }
  }
  // Ends the read on the same cache, and the handler built earlier now lets the same request
  // through.
  state::CacheInternals::readDone(*srv.State, 100, 10, true);
  auto w = Call(h, Req{.Method = "POST", .Target = "/api/stage/treatment", .Headers = {{"Content-Type", "application/json"}}, .Body = "{}"});
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(testing::ParseBody(w)["pattern"], "POST /api/stage/treatment");
}

TEST_F(RoutesTest, NoStateCacheNoGuard) {
  // This server has no State, so the guard is handed a null cache and lets even a kConsole route
  // through.
  Server s;
  s.Routes.push_back(StageRoutes);
  auto hh = s.Handler();
  auto w = Call(hh, Req{.Method = "POST", .Target = "/api/stage/treatment", .Headers = {{"Content-Type", "application/json"}}});
  EXPECT_EQ(w.Code(), 200);
}

TEST_F(RoutesTest, MCPAndFallbacks) {
  // Without an MCP handler, a GET of /mcp falls to the web application.
  EXPECT_EQ(Call(h, Req{.Target = "/mcp"}).Code(), 404);
  // Only "GET /" covers this path, so another method finds the path but no handler: 405 rather
  // than 404.
  EXPECT_EQ(Call(h, Req{.Method = "DELETE", .Target = "/mcp"}).Code(), 405);
  // No planning sessions: /plan/ is the web application's (GET) or 405.
  EXPECT_EQ(Call(h, Req{.Target = "/plan/x"}).Code(), 404);
  auto w = Call(h, Req{.Method = "PUT", .Target = "/plan/x"});
  EXPECT_EQ(w.Code(), 405);
  // A GET pattern serves HEAD as well, which is why both are listed.
  EXPECT_EQ(w.Sent().Get("Allow"), "GET, HEAD");

  Server m;
  // Set before Handler(), since Table() adds the three /mcp routes only if a handler is present.
  m.MCP = [](httpd::ResponseWriter& w, httpd::Request& r) { kit::WriteJSON(w, base::Json{{"mcp", r.Method}}); };
  auto mh = m.Handler();
  for (std::string method : {"GET", "DELETE"}) {
    auto a = Call(mh, Req{.Method = method, .Target = "/mcp"});
    EXPECT_EQ(a.Code(), 200) << method;
    EXPECT_EQ(testing::ParseBody(a)["mcp"], method);
  }
  EXPECT_EQ(Call(mh, Req{.Method = "PUT", .Target = "/mcp"}).Code(), 405);
}

TEST_F(RoutesTest, ConflictsStopServing) {
  Server s;
  // Port 0 takes whichever port is free, so an error from Serve cannot come from a busy port.
  s.Listen = "127.0.0.1:0";
  s.Routes.push_back(monitor::web::Register({.Monitor = s.Monitor, .Log = s.Log}));
  s.Routes.push_back([](httpd::Router& t) {
    // The monitor's room has already registered this very pattern.
    t.Handle("GET /api/status", [](httpd::ResponseWriter&, httpd::Request&) {});
  });
  base::Error err = s.RouteErrors();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("pattern \"GET /api/status\" conflicts with pattern \"GET /api/status\""));
  // No stop is ever requested, so Serve can return here only because of its error.
  std::stop_source never;
  base::Error serve = s.Serve(never.get_token());
  ASSERT_TRUE(serve);
  EXPECT_THAT(serve.Message(), ::testing::StartsWith("admin: route table: pattern"));
}

TEST_F(RoutesTest, TheTableNamesItsUnmarkedRoutes) {
  EXPECT_FALSE(srv.RouteMarks("POST /api/unmarked").Given());
  EXPECT_EQ(srv.RouteMarks("POST /api/stage/treatment"), mark::kConsole | mark::kOperator);
  // The monitor's routes are marked as its room registers them.
  EXPECT_EQ(srv.RouteMarks("GET /api/status"), mark::kAnyPhone);
  EXPECT_EQ(srv.RouteMarks("GET /api/osc"), mark::kNone);
}

TEST_F(RoutesTest, SessionHandlerIsTheTableWithItsGuard) {
  // The request below has no Content-Type and still gets the guard's 503, not the 415 that Secure
  // would give.
  auto sh = srv.SessionHandler();
  srv.State->ExpectFullRead();
  // No outer layers: no security headers and no login.
  auto w = Call(sh, Req{.Method = "POST", .Target = "/api/stage/treatment"});
  EXPECT_EQ(w.Code(), 503);
  EXPECT_FALSE(w.Sent().Has("X-Frame-Options"));
}

TEST(Serve, ListenerErrors) {
  Server s;
  // Above 65535, the highest port number, so this address can never be listened on.
  s.Listen = "127.0.0.1:99999";
  std::stop_source never;
  base::Error err = s.Serve(never.get_token());
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::StartsWith("admin: "));

  // The system picks a free port, and this listener holds it until the test ends, so the second
  // server must find it taken.
  auto taken = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(taken);
  Server t;
  t.Listen = taken->LocalEndpoint().String();
  err = t.Serve(never.get_token());
  ASSERT_TRUE(err);
  // What the app shows a person: the setting to change, never the socket's errno text.
  EXPECT_THAT(err.Message(), HasSubstr("admin.listen: the port " + t.Listen + " is in use by another program"));
  EXPECT_THAT(err.Message(), Not(HasSubstr("address already in use")));
}

}  // namespace
}  // namespace tovanel::admin
