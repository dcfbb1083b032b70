/*
 * Checks what the outer layers decide before a route is reached: security headers, path cleaning,
 * logins and their throttle, media types, cross-origin access, relay marks and faults. Two
 * fixtures stand for the two modes of Secure: one configures logins, the other none, and only
 * without a login do the host and origin checks apply. Requests go through the whole handler in
 * memory, by default from loopback, and small echo routes show whether and how a request arrived.
 * A fake clock steps over the throttle's and the login cache's time limits, and the gate's arrival
 * count shows whether a password was really hashed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "internal/admin/admin_test.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/auth/gate.h"
#include "internal/auth/password.h"
#include "internal/base/sync.h"
#include "internal/config/config.h"
#include "internal/mcp/mcp.h"
#include "internal/policy/policy.h"

namespace tovanel::admin {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::Basic;
using testing::Req;
using testing::Call;

// Low cost settings: SetUp hashes three passwords for every test of the fixture, and logins are
// checked against those hashes, so expensive settings would slow the whole suite.
constexpr auth::Params kCheap{.memory = 8192, .passes = 1, .threads = 1};

std::string Hash(std::string_view password) {
  // A gate of its own, so that making a hash does not add to srv.Login.Gate->Arrivals(), which the
  // cache and throttle tests compare.
  auth::MemoryGate gate;
  auto h = auth::HashPasswordWith(password, kCheap, gate);
  EXPECT_TRUE(h);
  return *h;
}

// A route that answers who reached it, for the tests of the outer layers.
void EchoRoutes(httpd::Router& t) {
  // Returns the two relay headers as the handler sees them, after the outer layers have dealt with
  // them.
  t.Handle("GET /api/echo", [](httpd::ResponseWriter& w, httpd::Request& r) {
    kit::WriteJSON(w, base::Json{{"via", r.Header.Get("X-Tovanel-Via")}, {"near", r.Header.Get("X-Tovanel-Near")}});
  });
  t.Handle("POST /api/echo", [](httpd::ResponseWriter& w, httpd::Request&) { kit::WriteJSON(w, base::Json{{"ok", true}}); });
  t.Handle("POST /api/mac/report", [](httpd::ResponseWriter& w, httpd::Request&) {
    kit::WriteJSON(w, base::Json{{"mac", true}});
  });
  // Begins with the same letters as /api/mac/report, so a check for "/api/mac" without the final
  // slash would wrongly let the app's key open it.
  t.Handle("GET /api/macros", [](httpd::ResponseWriter& w, httpd::Request&) { kit::WriteJSON(w, base::Json::array()); });
  // A public path that has a real handler: a 200 here means the request passed without a login.
  t.Handle("GET /api/me/{token}", [](httpd::ResponseWriter& w, httpd::Request&) {
    kit::WriteJSON(w, base::Json{{"me", true}});
  });
  // JSON cannot express NaN, so this answer has to fail while it is being written.
  t.Handle("GET /api/nan", [](httpd::ResponseWriter& w, httpd::Request&) { kit::WriteJSON(w, base::Json(std::nan(""))); });
  t.Handle("GET /api/throw", [](httpd::ResponseWriter&, httpd::Request&) -> void { throw std::runtime_error("boom"); });
  // Sends the status before it throws, so a 500 can no longer take the answer's place.
  t.Handle("GET /api/throw-late", [](httpd::ResponseWriter& w, httpd::Request&) -> void {
    w.WriteHeader(200);
    throw std::runtime_error("late");
  });
}

// Both strings can be changed between requests; DirectOrigin asks for them each time, so a test
// can play a link that is first unconfigured and later greeted.
class FakeCloud final : public cloud::ClientView {
 public:
  std::string origin, url;
  std::string Origin() const override { return origin; }
  std::string URL() const override { return url; }
};

class SecureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<policy::UserSpec> users;
    // Has the same role as "op" below; only the Admin flag differs, and that flag decides who may
    // log in here.
    policy::UserSpec boss{.Name = "boss", .Role = "operator", .Match = {}, .Login = {Hash("boss-pw")}, .Admin = true};
    policy::UserSpec op{.Name = "op", .Role = "operator", .Match = {}, .Login = {Hash("op-pw")}, .Admin = false};
    // Shares its name with the built-in admin login, so for "admin" both "pw" and this user's
    // "own-pw" must be accepted.
    policy::UserSpec admin_user{
        .Name = "admin", .Role = "operator", .Match = {}, .Login = {Hash("own-pw")}, .Admin = true};
    users = {boss, op, admin_user};
    auto pol = policy::Compile({}, users);
    ASSERT_TRUE(pol) << pol.error().Message();
    srv.Login.Policy = *pol;
    srv.Login.Password = "pw";
    srv.AppKey = std::string(48, 'a');
    srv.clock = &clock;
    // Writes to the buffer as text, so tests can search for a log line literally.
    srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
    srv.Routes = {monitor::web::Register({.Monitor = srv.Monitor, .Log = srv.Log}), EchoRoutes};
    h = srv.Handler();
  }

  // The clock and the log buffer are declared before the server, so they are destroyed after it;
  // the server keeps a pointer to the clock and a logger that writes to the buffer.
  base::FakeClock clock;
  base::LogBuffer logs;
  Server srv;
  httpd::Handler h;
};

TEST_F(SecureTest, SecurityHeadersOnEveryAnswer) {
  // The last target is answered by the path check and never reaches the login. It still carries
  // the headers, because the outermost function sets them before anything else runs.
  for (auto target : {"/api/health", "/api/status", "/nothing", "/m/../x"}) {
    auto w = Call(h, Req{.Target = target, .Client = "10.0.0.5:1000"});
    const auto& hd = w.Sent();
    EXPECT_EQ(hd.Get("X-Content-Type-Options"), "nosniff") << target;
    EXPECT_EQ(hd.Get("X-Frame-Options"), "DENY") << target;
    EXPECT_EQ(hd.Get("Referrer-Policy"), "no-referrer") << target;
    EXPECT_EQ(hd.Get("Content-Security-Policy"),
              "default-src 'self'; style-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self' data:")
        << target;
  }
}

TEST_F(SecureTest, LoopbackHealthNeedsNoLogin) {
  // The client defaults to loopback, which is what Secure asks for before it answers health ahead
  // of the login.
  auto w = Call(h, Req{.Target = "/api/health", .Headers = {{"Accept-Encoding", "gzip"}}});
  EXPECT_EQ(w.Code(), 200);
  EXPECT_FALSE(w.Sent().Has("Content-Encoding"));  // answered before compression
  EXPECT_THAT(w.Body(), HasSubstr("\"version\":\"0.4.8\""));

  // From elsewhere: a login, and then no such page.
  w = Call(h, Req{.Target = "/api/health", .Client = "10.0.0.5:1000"});
  EXPECT_EQ(w.Code(), 401);
  w = Call(
      h, Req{.Target = "/api/health", .Client = "10.0.0.5:1000", .Headers = {{"Authorization", Basic("admin", "pw")}}});
  // Health is answered inside Secure for loopback only and is no route of the table, so a
  // logged-in remote client ends at the web application, which has no such page.
  EXPECT_EQ(w.Code(), 404);
}

TEST_F(SecureTest, Logins) {
  struct Case {
    std::string name, user, password;
    int status;
  } cases[] = {
      {"admin password", "admin", "pw", 200},
      {"policy admin", "boss", "boss-pw", 200},
      {"admin name with the policy user's own password", "admin", "own-pw", 200},
      {"admin name, wrong password", "admin", "nope", 401},
      {"policy user without the admin flag", "op", "op-pw", 401},
      {"unknown user", "who", "pw", 401},
  };
  // All cases share one client address. Only three of them fail, which stays below the limit of
  // five, so no case is turned away with 429 because of the ones before it.
  for (const auto& c : cases) {
    auto w = Call(
        h,
        Req{.Target = "/api/echo", .Client = "10.0.0.9:1", .Headers = {{"Authorization", Basic(c.user, c.password)}}});
    EXPECT_EQ(w.Code(), c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(w.Sent().Get("WWW-Authenticate"), "Basic realm=\"Tovanel\", charset=\"UTF-8\"") << c.name;
      EXPECT_EQ(w.Body(), "authentication required\n") << c.name;
      EXPECT_EQ(w.Sent().Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
    }
  }
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: login failed\" user=admin remote=10.0.0.9:1"));
}

TEST_F(SecureTest, MissingCredentialsDoNotCount) {
  // Eight is more than the five failures an address may have. Without credentials Secure refuses
  // without calling Login.Try, so nothing is counted and the right password still gets in
  // afterwards.
  for (int i = 0; i < 8; ++i) {
    auto w = Call(h, Req{.Target = "/api/echo", .Client = "10.0.0.8:1"});
    EXPECT_EQ(w.Code(), 401);
  }
  auto w =
      Call(h, Req{.Target = "/api/echo", .Client = "10.0.0.8:1", .Headers = {{"Authorization", Basic("admin", "pw")}}});
  EXPECT_EQ(w.Code(), 200);
  EXPECT_THAT(logs.Text(), ::testing::Not(HasSubstr("login failed")));
}

TEST_F(SecureTest, ThrottleAfterFiveFailures) {
  Req bad{.Target = "/api/echo", .Client = "10.0.0.7:1", .Headers = {{"Authorization", Basic("boss", "wrong")}}};
  // These are the five failures allowed; the next request from this address gets 429, whatever it
  // carries.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Call(h, bad).Code(), 401) << i;
  Req good = bad;
  // A different user with the right password is turned away too, since Secure asks Tries->Allowed
  // for the address before it looks at the credentials.
  good.Headers = {{"Authorization", Basic("admin", "pw")}};
  auto w = Call(h, good);
  EXPECT_EQ(w.Code(), 429);
  EXPECT_EQ(w.Sent().Get("Retry-After"), "60");
  EXPECT_EQ(w.Body(), "too many failed logins; try again in a minute\n");
  Req none = bad;
  none.Headers.clear();
  EXPECT_EQ(Call(h, none).Code(), 429);  // even without credentials

  Req other = good;
  // Failures are kept by client address, so the same login from another address is unaffected.
  other.Client = "10.0.0.6:1";
  EXPECT_EQ(Call(h, other).Code(), 200);

  // One second past the minute named in Retry-After, the address may try again.
  clock.Advance(61s);
  EXPECT_EQ(Call(h, good).Code(), 200);
}

TEST_F(SecureTest, ParallelGuessesCannotOutrunTheThrottle) {
  // Every slow check is counted before it runs: of ten guesses at once from
  // one address, five are checked (and refused) and five are turned away.
  uint64_t before = srv.Login.Gate->Arrivals();
  std::atomic<int> refused{0}, throttled{0};
  {
    // The threads join when this block ends, so both counters are final when they are read below.
    std::vector<std::jthread> guesses;
    for (int i = 0; i < 10; ++i) {
      guesses.emplace_back([&, i] {
        // Each thread guesses a different password, as a real search would.
        Req bad{.Target = "/api/echo",
                .Client = "10.0.0.11:1",
                .Headers = {{"Authorization", Basic("boss", "guess" + std::to_string(i))}}};
        int code = Call(h, bad).Code();
        (code == 401 ? refused : throttled).fetch_add(1);
      });
    }
  }
  // Which guesses are refused depends on timing, but the split does not: the limit is five, so ten
  // guesses give 5 and 5.
  EXPECT_EQ(refused.load(), 5);
  EXPECT_EQ(throttled.load(), 5);
  // The five that were turned away never arrived at the gate, so they cost no hashing.
  EXPECT_EQ(srv.Login.Gate->Arrivals() - before, 5u);
}

// Only a failure is counted, after it failed: right passwords at once from
// one address wait their turn behind each other and all get in, also behind
// failures the address already has. Answers 200s and the others' codes.
std::pair<int, std::vector<int>> rightPasswordsAtOnce(const httpd::Handler& h, int failures_first) {
  // One address for the failures and the logins, so that they meet the same count.
  const std::string client = "10.0.0.21:1";
  // Run one after another before any thread starts, so the address has exactly this many failures
  // when the logins begin.
  for (int i = 0; i < failures_first; ++i) {
    Req bad{.Target = "/api/echo", .Client = client, .Headers = {{"Authorization", Basic("boss", "wrong")}}};
    EXPECT_EQ(Call(h, bad).Code(), 401);
  }
  std::atomic<int> ok{0};
  base::Mutex mu;
  std::vector<int> other;
  {
    // Joined at the end of the block; only then is it right to read ok and other without the lock.
    std::vector<std::jthread> logins;
    for (int i = 0; i < 20; ++i) {
      logins.emplace_back([&] {
        Req good{.Target = "/api/echo", .Client = client, .Headers = {{"Authorization", Basic("boss", "boss-pw")}}};
        const int code = Call(h, good).Code();
        if (code == 200) {
          ok.fetch_add(1);
          return;
        }
        // The count of successes is atomic, but a vector may not be changed by two threads at
        // once.
        base::MutexLock lock(mu);
        other.push_back(code);
      });
    }
  }
  return {ok.load(), other};
}

TEST_F(SecureTest, ParallelRightPasswordsAllGetIn) {
  // Twenty logins at once is four times the failure limit, so counting a login as failed while it
  // is still running would show up here as a 429.
  auto [ok, other] = rightPasswordsAtOnce(h, 0);
  EXPECT_EQ(ok, 20);
  EXPECT_THAT(other, ::testing::IsEmpty());
}

TEST_F(SecureTest, ParallelRightPasswordsGetInOneFailureShortOfTheLimit) {
  // With four failures on record one more closes the address. A single running login mistaken for
  // a failure would shut out the others.
  auto [ok, other] = rightPasswordsAtOnce(h, 4);
  EXPECT_EQ(ok, 20);
  EXPECT_THAT(other, ::testing::IsEmpty());
}

TEST_F(SecureTest, LoginCacheSparesTheHash) {
  Req boss{.Target = "/api/echo", .Client = "10.0.0.9:1", .Headers = {{"Authorization", Basic("boss", "boss-pw")}}};
  // The first login does the slow check and fills the cache; the count is read after it, so only
  // further hashing would show.
  ASSERT_EQ(Call(h, boss).Code(), 200);
  uint64_t before = srv.Login.Gate->Arrivals();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Call(h, boss).Code(), 200);
  EXPECT_EQ(srv.Login.Gate->Arrivals(), before);
  // A direct call to Check finds the same cached entry as the requests did.
  EXPECT_TRUE(srv.Login.Check("boss", "boss-pw"));
  EXPECT_EQ(srv.Login.Gate->Arrivals(), before);

  // One second past five minutes the entry no longer counts, and the next login hashes exactly
  // once more.
  clock.Advance(5min + 1s);
  ASSERT_EQ(Call(h, boss).Code(), 200);
  EXPECT_EQ(srv.Login.Gate->Arrivals(), before + 1);

  // The plain admin password is compared, never cached.
  ASSERT_EQ(Call(h, Req{.Target = "/api/echo", .Headers = {{"Authorization", Basic("admin", "pw")}}}).Code(), 200);
  // The single entry is boss's; the admin login just above has added none.
  EXPECT_EQ(srv.Login.Cached(), 1u);
}

TEST_F(SecureTest, HashedAdminPasswordIsCached) {
  Server s;
  // Here the admin password is configured as a hash, so checking it is slow and, unlike the plain
  // "pw", worth caching.
  s.Login.Password = Hash("secret");
  s.clock = &clock;
  s.Routes.push_back(monitor::web::Register({.Monitor = s.Monitor, .Log = s.Log}));
  auto hh = s.Handler();
  Req req{.Target = "/api/status", .Client = "10.0.0.9:1", .Headers = {{"Authorization", Basic("admin", "secret")}}};
  EXPECT_EQ(Call(hh, req).Code(), 404);  // logged in; no monitor in this server
  uint64_t before = s.Login.Gate->Arrivals();
  EXPECT_EQ(Call(hh, req).Code(), 404);
  EXPECT_EQ(s.Login.Gate->Arrivals(), before);
  // The cached success holds for that password only: the same user with a wrong one is still
  // refused.
  req.Headers = {{"Authorization", Basic("admin", "wrong")}};
  EXPECT_EQ(Call(hh, req).Code(), 401);
}

TEST_F(SecureTest, PostsMustBeJSON) {
  struct Case {
    std::string type;
    int status;
  } cases[] = {
      {"application/json", 200},
      {"application/json; charset=utf-8", 200},
      {"Application/JSON", 200},
      {"text/plain", 415},
      {"", 415},
      {"application/json; charset", 415},  // does not parse
      {"application/x-www-form-urlencoded", 415},
  };
  for (const auto& c : cases) {
    Req req{
        .Method = "POST", .Target = "/api/echo", .Headers = {{"Authorization", Basic("admin", "pw")}}, .Body = "{}"};
    // An empty type stands for a request without the header, not for a header with an empty value.
    if (!c.type.empty()) req.Headers.emplace_back("Content-Type", c.type);
    auto w = Call(h, req);
    EXPECT_EQ(w.Code(), c.status) << c.type;
    if (c.status == 415) {
      EXPECT_EQ(w.Body(), "Content-Type must be application/json\n") << c.type;
    }
  }
  // The login comes first.
  auto w = Call(h, Req{.Method = "POST",
                       .Target = "/api/echo",
                       .Client = "10.0.0.3:1",
                       .Headers = {{"Content-Type", "text/plain"}}});
  // Both the login and the media type are wrong here, and the login's answer wins, so a stranger
  // learns nothing about what the route accepts.
  EXPECT_EQ(w.Code(), 401);
  // Public paths and the app's requests still need the media type.
  w = Call(h, Req{.Method = "POST", .Target = "/api/me/x", .Client = "10.0.0.3:1"});
  // Only a GET route exists for this path, yet the answer is 415 and not 405, because the media
  // type is checked before the table is asked.
  EXPECT_EQ(w.Code(), 415);
}

// The MCP endpoint's own refusal of another media type reaches its client:
// a JSON-RPC error, still after the login and still a 415.
TEST_F(SecureTest, TheMCPEndpointAnswersAWrongMediaTypeItself) {
  // A real MCP server instead of a stub, because the test is about the body of its own refusal.
  mcp::Server tools({.Name = "tovanel", .Title = "Tovanel", .Version = "0"}, "");
  srv.MCP = tools.Handler();
  // A new handler is needed: the fixture's was built while MCP was unset, so its table has no /mcp
  // routes.
  auto hh = srv.Handler();
  Req req{.Method = "POST",
          .Target = "/mcp",
          .Headers = {{"Authorization", Basic("admin", "pw")}, {"Content-Type", "text/plain"}},
          .Body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"};
  auto w = Call(hh, req);
  EXPECT_EQ(w.Code(), 415);
  EXPECT_EQ(w.Sent().Get("Content-Type"), "application/json");
  auto body = base::ParseJSON(w.Body());
  ASSERT_TRUE(body) << w.Body();
  EXPECT_EQ((*body)["error"]["message"], "Unsupported Media Type: send application/json");
  // The exception for /mcp covers the media type check alone; without credentials the login still
  // refuses first.
  req.Headers = {{"Content-Type", "text/plain"}};
  EXPECT_EQ(Call(hh, req).Code(), 401);
  // Every other path keeps the plain answer.
  req = Req{.Method = "POST", .Target = "/api/echo", .Headers = {{"Authorization", Basic("admin", "pw")}}};
  EXPECT_EQ(Call(hh, req).Body(), "Content-Type must be application/json\n");
}

TEST_F(SecureTest, MacAppKeyOpensOnlyTheAppsPaths) {
  // Must equal the AppKey given in SetUp; the failing cases change the path, the client address or
  // the key, one at a time.
  std::string key(48, 'a');
  struct Case {
    std::string name, method, target, client, key;
    int status;
  } cases[] = {
      {"the app's report", "POST", "/api/mac/report", "127.0.0.1:5", key, 200},
      {"the key does not open the status", "GET", "/api/status", "127.0.0.1:5", key, 401},
      {"nor the macros", "GET", "/api/macros", "127.0.0.1:5", key, 401},
      {"not from another machine", "POST", "/api/mac/report", "10.0.0.2:5", key, 401},
      {"wrong key", "POST", "/api/mac/report", "127.0.0.1:5", std::string(48, 'b'), 401},
      {"shorter key", "POST", "/api/mac/report", "127.0.0.1:5", key.substr(1), 401},
  };
  for (const auto& c : cases) {
    // No Authorization header, so a 200 can only be due to the app's key and a 401 means that the
    // key did not count.
    Req req{.Method = c.method,
            .Target = c.target,
            .Client = c.client,
            .Headers = {{"X-Tovanel-App", c.key}, {"Content-Type", "application/json"}},
            .Body = "{}"};
    EXPECT_EQ(Call(h, req).Code(), c.status) << c.name;
  }
}

TEST_F(SecureTest, PublicPathsAndLocalFindings) {
  struct Case {
    std::string method, target, client;
    bool login;
  } cases[] = {
      {"GET", "/kit/index.js", "10.0.0.2:1", false},
      {"GET", "/editions/venue.js", "10.0.0.2:1", false},
      {"GET", "/fonts/a.woff2", "10.0.0.2:1", false},
      {"GET", "/fonts/a..b.woff2", "10.0.0.2:1", true},
      {"GET", "/fonts/a.ttf", "10.0.0.2:1", true},
      {"GET", "/m/tok", "10.0.0.2:1", false},
      {"GET", "/api/h/tok/direct", "10.0.0.2:1", false},
      {"GET", "/index.html", "10.0.0.2:1", true},
      {"GET", "/api/feedback", "127.0.0.1:1", false},
      {"GET", "/api/feedback", "10.0.0.2:1", true},
      {"POST", "/api/feedback/findings", "127.0.0.1:1", false},
      {"GET", "/api/feedback/findings", "127.0.0.1:1", true},
      {"GET", "/api/feedback", "[::1]:1", false},
      {"POST", "/api/feedback/findings", "[::1]:1", false},
      {"POST", "/api/feedback/findings", "10.0.0.2:1", true},
      {"POST", "/api/feedback/channel", "127.0.0.1:1", true},
      {"POST", "/api/feedback/preempt", "[::1]:1", true},
  };
  for (const auto& c : cases) {
    Req req{
        .Method = c.method, .Target = c.target, .Client = c.client, .Headers = {{"Content-Type", "application/json"}}};
    int code = Call(h, req).Code();
    // Only a 401 tells whether a login was asked for. Several of these paths have no route in this
    // server, so any other code counts as having passed the login.
    EXPECT_EQ(code == 401, c.login) << c.method << " " << c.target << " " << c.client << " " << code;
  }
}

// The relay, the tunnel site and the phone-only listener hand their
// requests in from loopback: findings through them need the login.
TEST_F(SecureTest, FindingsThroughAnotherDoorNeedTheLogin) {
  struct Case {
    std::string name;
    std::function<void(httpd::Request&)> door;
  } cases[] = {
      {"the cloud relay", [](httpd::Request& r) { kit::MarkRelayed(r, false); }},
      {"a side door", [](httpd::Request& r) { r.SetValue(kit::kSideDoorKey, true); }},
  };
  for (const auto& c : cases) {
    // The two requests LocalFindings accepts from loopback, which makes the mark set by the door
    // the only reason for a refusal.
    for (auto [method, target] : {std::pair{"POST", "/api/feedback/findings"}, {"GET", "/api/feedback"}}) {
      // Made into a request by hand, because the door has to mark it before the handler sees it
      // and Call offers no step in between.
      httpd::Request r = Req{.Method = method,
                             .Target = target,
                             .Client = "127.0.0.1:1",
                             .Headers = {{"Content-Type", "application/json"}},
                             .Body = "{}"}
                             .Make();
      c.door(r);
      httpd::ResponseRecorder w;
      h(w, r);
      EXPECT_EQ(w.Code(), 401) << c.name << " " << target;
    }
  }
}

TEST_F(SecureTest, PathsAreCleanedBeforeAnyPrefixDecides) {
  // Each looks like a public path before cleaning and is not one after.
  auto w = Call(h, Req{.Target = "/m/../api/status", .Client = "10.0.0.2:1"});
  // The path check redirects before the login is considered. The client must come back with
  // /api/status, and that request is judged as what it is.
  EXPECT_EQ(w.Code(), 301);
  EXPECT_EQ(w.Sent().Get("Location"), "/api/status");
  w = Call(h, Req{.Target = "/m%2F..%2Fapi/status", .Client = "10.0.0.2:1"});
  // Encoded slashes hide the ".." from plain cleaning, so such a path is refused instead of
  // redirected.
  EXPECT_EQ(w.Code(), 400);
  w = Call(h, Req{.Target = "/fonts/..%2F..%2Fapi/status.woff2", .Client = "10.0.0.2:1"});
  EXPECT_EQ(w.Code(), 400);
  // Cleaning drops the doubled slashes to give /m/x/../../api/echo, and the two ".." then remove x
  // and m, leaving /api/echo.
  w = Call(h, Req{.Target = "//m//x/../../api/echo", .Client = "10.0.0.2:1"});
  EXPECT_EQ(w.Code(), 301);
  EXPECT_EQ(w.Sent().Get("Location"), "/api/echo");
}

TEST_F(SecureTest, CrossOriginForThePhoneAPI) {
  auto cloud = std::make_shared<FakeCloud>();
  // Set after SetUp built the handler, which works because DirectOrigin reads the server's Cloud
  // on each request.
  srv.Cloud = cloud;
  const std::string learned = "https://relay.example.test";
  // Before the first greeting, only the default origin, and only with an address configured.
  Req pre{.Method = "OPTIONS",
          .Target = "/api/me/tok/state",
          .Client = "10.0.0.2:1",
          .Headers = {{"Origin", std::string(config::kCloudOrigin)}}};
  auto w = Call(h, pre);
  // The link exists but both of its strings are empty, so not even the default origin is accepted.
  EXPECT_FALSE(w.Sent().Has("Access-Control-Allow-Origin"));
  // A configured address is enough for the default origin to count, even though nothing has been
  // learned yet.
  cloud->url = "wss://relay.example.test/connect";
  w = Call(h, pre);
  EXPECT_EQ(w.Code(), 204);
  EXPECT_EQ(w.Sent().Get("Access-Control-Allow-Origin"), config::kCloudOrigin);
  EXPECT_FALSE(w.Sent().Has("Access-Control-Allow-Private-Network"));

  cloud->origin = learned + "/some/path";
  pre.Headers = {{"Origin", learned}, {"Access-Control-Request-Private-Network", "true"}};
  w = Call(h, pre);
  EXPECT_EQ(w.Code(), 204);
  EXPECT_EQ(w.Sent().Get("Access-Control-Allow-Origin"), learned);
  EXPECT_THAT(w.Sent().Values("Vary"), ::testing::Contains("Origin"));
  EXPECT_EQ(w.Sent().Get("Access-Control-Allow-Methods"), "GET, POST");
  EXPECT_EQ(w.Sent().Get("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(w.Sent().Get("Access-Control-Max-Age"), "600");
  EXPECT_EQ(w.Sent().Get("Access-Control-Allow-Private-Network"), "true");
  // The preflight asked under the private-network name only; either name gets both answers.
  EXPECT_EQ(w.Sent().Get("Access-Control-Allow-Local-Network"), "true");

  // A cross-origin GET carries the headers and reaches its handler.
  w = Call(h, Req{.Target = "/api/me/tok", .Client = "10.0.0.2:1", .Headers = {{"Origin", learned}}});
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Sent().Get("Access-Control-Allow-Origin"), learned);

  // Any other origin or path: no headers at all.
  for (Req other :
       {Req{.Method = "OPTIONS",
       .Target = "/api/me/tok",
       .Client = "10.0.0.2:1",
       .Headers = {{"Origin", "https://evil.test"}}},
        Req{.Method = "OPTIONS", .Target = "/api/status", .Client = "10.0.0.2:1", .Headers = {{"Origin", learned}}},
        Req{.Method = "OPTIONS",
        .Target = "/api/me/tok",
        .Client = "10.0.0.2:1",
        .Headers = {{"Origin", "HTTPS://relay.example.test"}}}}) {
    // In turn an unknown origin, a path outside the phone API, and the learned origin with its
    // scheme in capitals, which fails because DirectOrigin compares the text exactly.
    w = Call(h, other);
    EXPECT_FALSE(w.Sent().Has("Access-Control-Allow-Origin")) << other.Target;
    EXPECT_NE(w.Code(), 204) << other.Target;
  }
}

TEST_F(SecureTest, RelayMarksOnlyFromTheEnginesRelay) {
  // A client that sends the relay's headers itself: the handler must see both as empty.
  Req outside{
      .Target = "/api/echo",
      .Headers = {{"Authorization", Basic("admin", "pw")}, {"X-Tovanel-Via", "relay"}, {"X-Tovanel-Near", "1"}}};
  auto w = Call(h, outside);
  EXPECT_EQ(testing::ParseBody(w), (base::Json{{"via", ""}, {"near", ""}}));

  httpd::Request relayed =
      Req{.Target = "/api/echo", .Headers = {{"Authorization", Basic("admin", "pw")}, {"X-Tovanel-Near", "1"}}}.Make();
  // Marked as relayed but not near, so the X-Tovanel-Near that the request brought along must be
  // gone when it reaches the handler.
  kit::MarkRelayed(relayed, false);
  httpd::ResponseRecorder rec;
  h(rec, relayed);
  EXPECT_EQ(testing::ParseBody(rec), (base::Json{{"via", "relay"}, {"near", ""}}));

  httpd::Request near = Req{.Target = "/api/echo", .Headers = {{"Authorization", Basic("admin", "pw")}}}.Make();
  kit::MarkRelayed(near, true);
  httpd::ResponseRecorder rec2;
  h(rec2, near);
  EXPECT_EQ(testing::ParseBody(rec2), (base::Json{{"via", "relay"}, {"near", "1"}}));
}

TEST_F(SecureTest, FaultsAnswer500) {
  // Accepts gzip, so that the check below can show that the error answer goes out uncompressed.
  Req req{.Target = "/api/throw", .Headers = {{"Authorization", Basic("admin", "pw")}, {"Accept-Encoding", "gzip"}}};
  auto w = Call(h, req);
  EXPECT_EQ(w.Code(), 500);
  EXPECT_EQ(w.Body(), "something went wrong in Tovanel: try again\n");
  EXPECT_FALSE(w.Sent().Has("Content-Encoding"));
  EXPECT_THAT(logs.Text(), HasSubstr("admin: handler failed"));
  // An answer that cannot be written is a fault too, not an empty success.
  req.Target = "/api/nan";
  auto nan = Call(h, req);
  EXPECT_EQ(nan.Code(), 500);
  EXPECT_EQ(nan.Body(), "something went wrong in Tovanel: try again\n");
  // An answer already under way is cut off rather than finished as a success.
  req.Target = "/api/throw-late";
  // The 200 has already gone out, so the fault leaves the handler as AbortHandler instead of
  // becoming an error page.
  EXPECT_THROW(Call(h, req), httpd::AbortHandler);
}

// ---- Without a login ----

class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unspecified address says nothing about a name the server is known by, so HostAllowed
    // skips it and the host cases must pass by another rule.
    srv.Listen = "0.0.0.0:8089";
    // Capitals and a final dot on purpose: HostName normalises both sides, so the entry matches a
    // request for mixer.example.
    srv.Hosts = {"tovanel.local", "Mixer.Example."};
    srv.Routes = {monitor::web::Register({.Monitor = srv.Monitor, .Log = srv.Log}), EchoRoutes};
    h = srv.Handler();
  }
  Server srv;
  httpd::Handler h;
};

TEST_F(OpenTest, EverythingPassesWithoutCredentials) {
  EXPECT_FALSE(srv.Login.Required());
  EXPECT_EQ(Call(h, Req{.Target = "/api/echo", .Client = "10.0.0.2:1"}).Code(), 200);
  auto w = Call(h, Req{.Method = "POST", .Target = "/api/echo", .Client = "10.0.0.2:1"});
  // Running without a login does not lift the media type rule.
  EXPECT_EQ(w.Code(), 415);
}

TEST_F(OpenTest, RelayedRequestsReachOnlyThePhonePagesWithoutALogin) {
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/api/me/tok", 200},
      {"/api/echo", 403},
      {"/api/macros", 403},
  };
  for (const auto& c : cases) {
    // This host name would be refused with 421 on a direct request. Relayed ones skip the host
    // check, so the path alone decides.
    httpd::Request r = Req{.Target = c.target, .Client = "203.0.113.9:1", .Host = "evil.example"}.Make();
    kit::MarkRelayed(r, false);
    httpd::ResponseRecorder w;
    h(w, r);
    EXPECT_EQ(w.Code(), c.status) << c.target;
    if (c.status == 403) {
      EXPECT_THAT(w.Body(), HasSubstr("admin.password")) << c.target;
    }
  }
}

TEST_F(OpenTest, OnlyKnownHostNames) {
  struct Case {
    std::string host, local;
    int status;
  } cases[] = {
      {"127.0.0.1:8089", "127.0.0.1:8089", 200},
      {"127.0.0.2", "127.0.0.1:8089", 200},
      {"localhost:8089", "127.0.0.1:8089", 200},
      {"LOCALHOST.", "127.0.0.1:8089", 200},
      {"[::1]:8089", "127.0.0.1:8089", 200},
      {"192.168.1.5:8089", "192.168.1.5:8089", 200},  // the address the client reached
      {"tovanel.local:8089", "192.168.1.5:8089", 200},
      {"mixer.example", "192.168.1.5:8089", 200},
      {"", "192.168.1.5:8089", 200},
      {"evil.example:8089", "127.0.0.1:8089", 421},
      {"192.168.1.6:8089", "192.168.1.5:8089", 421},
      {"localhost.evil.example", "127.0.0.1:8089", 421},
  };
  for (const auto& c : cases) {
    httpd::Request r = Req{.Target = "/api/echo", .Host = c.host}.Make();
    r.Local = *base::Endpoint::Parse(c.local);
    httpd::ResponseRecorder w;
    h(w, r);
    EXPECT_EQ(w.Code(), c.status) << c.host;
    if (c.status == 421) {
      EXPECT_THAT(w.Body(), HasSubstr("web.hosts")) << c.host;
    }
  }

  // The listener's configured address counts too.
  Server own;
  own.Listen = "192.168.1.7:8089";
  own.Routes.push_back(EchoRoutes);
  auto oh = own.Handler();
  EXPECT_EQ(Call(oh, Req{.Target = "/api/echo", .Host = "192.168.1.7:8089"}).Code(), 200);

  // With a login configured, the host is no longer the guard.
  Server locked;
  locked.Login.Password = "pw";
  locked.Routes.push_back(EchoRoutes);
  auto lh = locked.Handler();
  // 401 instead of 421: with a password set, Secure skips the host check and the login refuses the
  // request.
  EXPECT_EQ(Call(lh, Req{.Target = "/api/echo", .Host = "evil.example"}).Code(), 401);
  EXPECT_EQ(
      Call(lh, Req{.Target = "/api/echo", .Headers = {{"Authorization", Basic("admin", "pw")}}, .Host = "evil.example"})
          .Code(),
      200);
}

TEST_F(OpenTest, OriginsOfPostsStreamsAndUpgrades) {
  auto json = std::pair<std::string, std::string>{"Content-Type", "application/json"};
  struct Case {
    std::string name;
    Req req;
    int status;
  } cases[] = {
      {"same-origin post",
       Req{.Method = "POST",
           .Target = "/api/echo",
           .Headers = {json, {"Origin", "http://127.0.0.1:8089"}},
           .Body = "{}"},
       200},
      {"post without origin", Req{.Method = "POST", .Target = "/api/echo", .Headers = {json}, .Body = "{}"}, 200},
      {"foreign post",
       Req{.Method = "POST", .Target = "/api/echo", .Headers = {json, {"Origin", "http://evil.example"}}, .Body = "{}"},
       403},
      {"null origin post",
       Req{.Method = "POST", .Target = "/api/echo", .Headers = {json, {"Origin", "null"}}, .Body = "{}"}, 403},
      {"other port",
       Req{.Method = "POST",
           .Target = "/api/echo",
           .Headers = {json, {"Origin", "http://127.0.0.1:3000"}},
           .Body = "{}"},
       403},
      {"foreign event stream", Req{.Target = "/api/events", .Headers = {{"Origin", "http://evil.example"}}}, 403},
      {"foreign upgrade",
       Req{.Target = "/api/echo",
           .Headers = {{"Origin", "http://evil.example"}, {"Upgrade", "websocket"}, {"Connection", "Upgrade"}}},
       403},
      {"foreign plain read", Req{.Target = "/api/echo", .Headers = {{"Origin", "http://evil.example"}}}, 200},
  };
  for (const auto& c : cases) {
    auto w = Call(h, c.req);
    EXPECT_EQ(w.Code(), c.status) << c.name;
    if (c.status == 403) {
      // Tells this refusal from the other 403, which asks for admin.password.
      EXPECT_THAT(w.Body(), HasSubstr("is not allowed")) << c.name;
    }
  }
}

}  // namespace
}  // namespace tovanel::admin
