// The browser console's routes as tables of requests: the security layer's
// headers and refusals on every answer, the login with its throttle and
// cookie, the session from a bearer token or the cookie, and the macro
// panel over a real manager on a console held in a map.

#include "internal/web/web.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <thread>

#include "internal/auth/gate.h"
#include "internal/auth/password.h"
#include "internal/httpd/recorder.h"
#include "internal/macros/macros_test.h"
#include "internal/policy/policy.h"
#include "internal/state/cache.h"

namespace tovanel::state {
// Ends the cache's first read as the refresher would.
struct CacheInternals {
  static void readDone(Cache& c, int values, int requests, bool ok) { c.readDone(values, requests, ok); }
};
}  // namespace tovanel::state

namespace tovanel::web {
namespace {

// SetUp derives three password hashes at this cost before every test, and some tests then log in
// twenty times or more, so a dearer setting slows the entire suite.
constexpr auth::Params kCheap{.memory = 8192, .passes = 1, .threads = 1};

// Hashes through a gate of its own, so nothing here touches the server's Gate. The check is an
// EXPECT because gtest's ASSERT macros need a function returning void; after a failure the empty
// string goes into the policy and the test is already marked failed.
std::string Hash(std::string_view password) {
  auth::MemoryGate gate;
  auto h = auth::HashPasswordWith(password, kCheap, gate);
  EXPECT_TRUE(h) << h.error().Message();
  return h ? *h : std::string();
}

class WebTest : public macros::MacrosTest {
 protected:
  // The base class goes first, since it supplies the macro manager that srv.Macros takes here. The
  // handler is built last, from a filled server; a test that later changes Allow, State or Macros
  // builds it again.
  void SetUp() override {
    macros::MacrosTest::SetUp();
    // ana runs every macro; sam may set channel 1's fader only; lee sets
    // nothing.
    policy::RoleSpec sam_role{};
    // sam's role has no Macros setting at all: whatever sam may run follows from this one rule,
    // which covers the fader of channel 1 and no other path.
    sam_role.Rules.push_back(policy::RuleSpec{.Allow = {"set"}, .Paths = {"/ch/1/fdr"}});
    auto pol = policy::Compile({{"crew", policy::RoleSpec{.Macros = "run"}}, {"ch1", sam_role}, {"none", {}}},
                               {{.Name = "ana", .Role = "crew", .Login = {.PasswordHash = Hash("right")}},
                                {.Name = "sam", .Role = "ch1", .Login = {.PasswordHash = Hash("sams")}},
                                {.Name = "lee", .Role = "none", .Login = {.PasswordHash = Hash("lees")}}});
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with a
    // server that has no policy.
    ASSERT_TRUE(pol) << pol.error().Message();
    srv.Policy = *pol;
    srv.Macros = m;
    srv.Log = log;
    handler = srv.Handler();
  }

  struct Answer {
    int status = 0;
    httpd::Headers header;
    std::string body;
    // A body that isn't JSON, such as the plain text refusals, gives a null value. Indexing that
    // by name gives null again, so a comparison fails normally, while value() throws and gtest
    // reports the exception as the failure.
    base::Json json() const {
      auto j = base::ParseJSON(body);
      return j ? *j : base::Json();
    }
  };

  // Runs one request through the whole handler on the calling thread, with no socket: the client's
  // address is simply set from the text in from. A POST gets the JSON content type unless the
  // caller passed one in any letter case, because the security layer would otherwise answer 415
  // before the route is reached.
  Answer Do(std::string method, std::string target, std::string body = {},
            std::vector<std::pair<std::string, std::string>> headers = {}, std::string from = "192.0.2.7:5000") {
    auto r = httpd::Request::New(std::move(method), target, std::move(body));
    EXPECT_TRUE(r);
    r->Remote = *base::Endpoint::Parse(from);
    bool typed = false;
    for (auto& [k, v] : headers) {
      r->Header.Add(k, v);
      typed = typed || base::EqualFold(k, "Content-Type");
    }
    if (r->Method == "POST" && !typed) r->Header.Set("Content-Type", "application/json");
    httpd::ResponseRecorder w;
    handler(w, *r);
    return Answer{w.Code(), w.Sent(), w.Body()};
  }
  // Logins share one client address unless from is given, and so share one throttle count. A test
  // that needs a fresh count passes another address.
  Answer Login(std::string user, std::string password, std::string from = "192.0.2.7:5000") {
    return Do("POST", "/api/login", base::Json{{"user", user}, {"password", password}}.dump(), {}, from);
  }
  // A logged-in user's token.
  std::string TokenOf(std::string user, std::string password) {
    Answer a = Login(user, password);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json().value("token", "");
  }
  std::vector<std::pair<std::string, std::string>> Bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
  }

  std::shared_ptr<base::Logger> log = base::DiscardLogger();
  Server srv;
  // Declared after srv, so it is destroyed before the server it calls into.
  httpd::Handler handler;
};

// Builds its requests by hand instead of through Do, which would add the JSON type and hide the
// 415 cases. Both "" and "-" as the type send no Content-Type header; the dash marks the POST
// where its absence is the point.
TEST_F(WebTest, EveryAnswerCarriesTheSecurityHeaders) {
  srv.Allow = [](const base::Endpoint& ip) { return ip.Address() != "198.51.100.1"; };
  handler = srv.Handler();
  struct Case {
    std::string what, method, target, ctype, from;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"the page", "GET", "/", "", "192.0.2.7:1", 200, ""},
      {"its script", "GET", "/app.js", "", "192.0.2.7:1", 200, ""},
      {"no such file", "GET", "/nothing.txt", "", "192.0.2.7:1", 404, ""},
      {"a client not allowed, on the page", "GET", "/", "", "198.51.100.1:1", 403, "client not allowed\n"},
      {"a client not allowed, on the API", "POST", "/api/login", "application/json", "198.51.100.1:1", 403,
       "client not allowed\n"},
      {"a client not allowed, on the socket", "GET", "/ws", "", "198.51.100.1:1", 403, "client not allowed\n"},
      {"a client not allowed, mapped into IPv6", "GET", "/", "", "[::ffff:198.51.100.1]:1", 403,
       "client not allowed\n"},
      {"a POST without a type", "POST", "/api/logout", "-", "192.0.2.7:1", 415,
       "Content-Type must be application/json\n"},
      {"a POST as a form", "POST", "/api/logout", "application/x-www-form-urlencoded", "192.0.2.7:1", 415,
       "Content-Type must be application/json\n"},
      {"JSON with a charset", "POST", "/api/logout", "Application/JSON; charset=utf-8", "192.0.2.7:1", 200, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> h;
    if (c.ctype != "" && c.ctype != "-") h.emplace_back("Content-Type", c.ctype);
    auto r = httpd::Request::New(c.method, c.target, "{}");
    ASSERT_TRUE(r);
    r->Remote = *base::Endpoint::Parse(c.from);
    for (auto& [k, v] : h) r->Header.Add(k, v);
    httpd::ResponseRecorder w;
    handler(w, *r);
    EXPECT_EQ(w.Code(), c.status) << c.what << ": " << w.Body();
    // An empty body in the table means that the body isn't checked, not that it must be empty.
    if (!c.body.empty()) {
      EXPECT_EQ(w.Body(), c.body) << c.what;
    }
    const httpd::Headers& sent = w.Sent();
    EXPECT_EQ(sent.Get("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_EQ(sent.Get("X-Frame-Options"), "DENY") << c.what;
    EXPECT_EQ(sent.Get("Referrer-Policy"), "no-referrer") << c.what;
    EXPECT_EQ(sent.Get("Content-Security-Policy"),
              "default-src 'self'; style-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self' data:")
        << c.what;
    // The fixture leaves srv.TLS unset, so this header must be absent from every case, refusals
    // included.
    EXPECT_FALSE(sent.Has("Strict-Transport-Security")) << c.what << ": not without TLS";
  }
  auto page = Do("GET", "/");
  EXPECT_NE(page.body.find("<title>Tovanel</title>"), std::string::npos);
  EXPECT_EQ(page.header.Get("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(WebTest, FiveWrongPasswordsStopTheAddressNotOthers) {
  for (int i = 0; i < 5; i++) {
    Answer a = Login("ana", "wrong");
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body, "wrong user name or password\n");
  }
  Answer held = Login("ana", "right");
  EXPECT_EQ(held.status, 429) << "even the right password";
  EXPECT_EQ(held.header.Get("Retry-After"), "60");
  EXPECT_EQ(held.body, "too many failed logins; try again in a minute\n");
  EXPECT_FALSE(held.header.Has("Set-Cookie"));
  EXPECT_EQ(Login("ana", "right", "192.0.2.8:5000").status, 200) << "another address";
  // A body that does not read is not counted.
  EXPECT_EQ(Do("POST", "/api/login", "{", {}, "192.0.2.9:1").status, 400);
  // 5000 bytes is past kMaxBody (4096), and spaces alone hold no JSON either; the answer is the
  // same 400 as for a broken body.
  EXPECT_EQ(Do("POST", "/api/login", std::string(5000, ' '), {}, "192.0.2.9:1").status, 400);
  EXPECT_EQ(Do("POST", "/api/login", "", {}, "192.0.2.9:1").body, "bad request\n");
  EXPECT_EQ(srv.throttle().Size(), 1u) << "only the address that guessed";
}

// Eight wrong passwords pass here where five in a row would stop the address. Without the reset,
// the second loop's first failure would be the fifth and its next login would get 429 instead of
// 401.
TEST_F(WebTest, ARightPasswordClearsTheCount) {
  for (int i = 0; i < 4; i++) EXPECT_EQ(Login("ana", "wrong").status, 401);
  EXPECT_EQ(Login("ana", "right").status, 200);
  for (int i = 0; i < 4; i++) EXPECT_EQ(Login("ana", "wrong").status, 401);
  EXPECT_EQ(Login("ana", "right").status, 200);
}

TEST_F(WebTest, ParallelGuessesAreAllCounted) {
  // No more guesses are checked at once than the address has failures
  // left: of many at once from one address, five are checked and the rest
  // refused.
  std::atomic<int> checked{0}, refused{0};
  {
    // The threads join when this vector leaves its block, so both counters are final when they are
    // read. They are declared outside the block to outlive the threads.
    std::vector<std::jthread> guesses;
    for (int i = 0; i < 16; i++) {
      guesses.emplace_back([&] {
        // Any status other than 401 counts as refused, so the two totals must add up to 16: five
        // checked and eleven not.
        int s = Login("ana", "wrong").status;
        (s == 401 ? checked : refused)++;
      });
    }
  }
  EXPECT_EQ(checked.load(), 5);
  EXPECT_EQ(refused.load(), 11);
}

TEST_F(WebTest, ParallelRightPasswordsAllGetIn) {
  // Only what failed is counted, after it failed: right passwords at once
  // from one address (a festival's browser consoles after a restart) wait
  // their turn and all get in, also one failure short of the limit.
  for (int failures : {0, 4}) {
    SCOPED_TRACE(failures);
    const std::string from = "192.0.2." + std::to_string(40 + failures) + ":1";
    // With four failures only one more is allowed, so if logins still being checked were counted
    // as failures, most of the twenty that follow would be turned away.
    for (int i = 0; i < failures; i++) EXPECT_EQ(Login("ana", "wrong", from).status, 401);
    std::atomic<int> in{0}, other{0};
    {
      std::vector<std::jthread> logins;
      for (int i = 0; i < 20; i++) {
        logins.emplace_back([&] { (Login("ana", "right", from).status == 200 ? in : other)++; });
      }
    }
    EXPECT_EQ(in.load(), 20);
    EXPECT_EQ(other.load(), 0);
  }
}

TEST_F(WebTest, ALoginSetsTheCookieAndAnswersTheToken) {
  std::vector<relay::Session> refused;
  // Set after the handler was built and still called, so the server looks this callback up when a
  // login is refused, not when the routes are made.
  srv.OnSession = [&](const relay::Session& s) { refused.push_back(s); };
  Answer bad = Login("Ana", "right");
  EXPECT_EQ(bad.status, 401) << "names are compared as written";
  ASSERT_EQ(refused.size(), 1u);
  // NextID adds one to a counter that starts at zero, so the first record of a new server has id
  // 1.
  EXPECT_EQ(refused[0].ID, 1u);
  EXPECT_EQ(refused[0].Listener, "web");
  EXPECT_EQ(refused[0].User, "Ana");
  EXPECT_EQ(refused[0].Reason, "login failed");
  EXPECT_FALSE(refused[0].Allowed);
  EXPECT_EQ(refused[0].Client.String(), "192.0.2.7:5000");
  // A refused login never became a session, so its record starts and ends at the same moment.
  EXPECT_EQ(refused[0].Start, refused[0].End);

  Answer a = Login("ana", "right");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.header.Get("Cache-Control"), "no-store");
  base::Json j = a.json();
  EXPECT_EQ(j["user"], "ana");
  EXPECT_EQ(j["role"], "crew");
  EXPECT_EQ(j["macros"], true);
  const std::string token = j["token"];
  EXPECT_EQ(token.size(), 43u);
  std::string cookie(a.header.Get("Set-Cookie"));
  EXPECT_TRUE(cookie.starts_with("tovanel_session=" + token + "; Path=/; Expires=")) << cookie;
  // The prefix check above and this pattern, anchored at the end, fix the cookie's full text apart
  // from the date. The login cookie runs out by Expires; Max-Age appears only in the cookie that
  // logout sends.
  EXPECT_TRUE(
      std::regex_search(cookie, std::regex("; Expires=(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} "
                                           "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT; HttpOnly; SameSite=Strict$")))
      << cookie;
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "not without TLS";
  EXPECT_EQ(cookie.find("Max-Age"), std::string::npos);

  // me by the cookie, without the token in the answer.
  Answer me = Do("GET", "/api/me", "", {{"Cookie", "tovanel_session=" + token}});
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_FALSE(me.json().contains("token"));
  // Asking who is logged in reports the expiry that the login gave.
  EXPECT_EQ(me.json()["expires"], j["expires"]);
}

// Two users are logged in so that the name in the answer shows which credential was used. With
// both sent, a well-formed Bearer header wins; a header whose scheme is spelled differently is
// passed over and the cookie decides.
TEST_F(WebTest, TheSessionFromTheBearerHeaderElseTheCookie) {
  const std::string ana = TokenOf("ana", "right");
  const std::string sam = TokenOf("sam", "sams");
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string user;
  };
  const std::vector<Case> cases = {
      {"Bearer alone", {{"Authorization", "Bearer " + ana}}, 200, "ana"},
      {"Bearer before the cookie",
       {{"Authorization", "Bearer " + ana}, {"Cookie", "tovanel_session=" + sam}},
       200,
       "ana"},
      {"bearer in lower case is not read",
       {{"Authorization", "bearer " + ana}, {"Cookie", "tovanel_session=" + sam}},
       200,
       "sam"},
      {"bearer in lower case alone", {{"Authorization", "bearer " + ana}}, 401, ""},
      {"an unknown token", {{"Authorization", "Bearer nope"}}, 401, ""},
      {"an empty cookie", {{"Cookie", "tovanel_session="}}, 401, ""},
      {"nothing", {}, 401, ""},
  };
  for (const Case& c : cases) {
    Answer a = Do("GET", "/api/me", "", c.headers);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
    if (c.status == 200) {
      EXPECT_EQ(a.json()["user"], c.user) << c.what;
    }
    if (c.status == 401) {
      EXPECT_EQ(a.body, "not logged in\n") << c.what;
    }
  }
}

TEST_F(WebTest, LogoutEndsTheSessionAndDeletesTheCookie) {
  const std::string token = TokenOf("ana", "right");
  for (int i = 0; i < 2; i++) {
    // The second time without a session: the same answer.
    Answer out = Do("POST", "/api/logout", "{}", Bearer(token));
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.json(), base::Json({{"ok", true}}));
    EXPECT_EQ(out.header.Get("Set-Cookie"), "tovanel_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  }
  // The token is sent again by header, which shows that the session itself has ended on the server
  // and not just the browser's cookie.
  EXPECT_EQ(Do("GET", "/api/me", "", Bearer(token)).status, 401);
}

// One changes only the fader that sam may set and Two changes another, so sam can run the first
// without the "run" setting that ana's role has. lee may set nothing and is refused the panel as
// well.
TEST_F(WebTest, TheMacrosOpenToEachRole) {
  Have("/ch/1/fdr", -10.0);
  Have("/ch/2/fdr", -10.0);
  macros::Macro one = Stored("One", {{"/ch/1/fdr", -12.0, 0}});
  macros::Macro two = Stored("Two", {{"/ch/2/fdr", -12.0, 0}});
  EXPECT_EQ(Login("lee", "lees").json()["macros"], false);
  EXPECT_EQ(Login("sam", "sams").json()["macros"], true);

  Answer none = Do("GET", "/api/macros", "", Bearer(TokenOf("lee", "lees")));
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(none.json(),
            base::Json({{"error", "your role can't run this macro: it needs macros: run"}, {"role", "none"}}));

  const auto sam = Bearer(TokenOf("sam", "sams"));
  Answer panel = Do("GET", "/api/macros", "", sam);
  ASSERT_EQ(panel.status, 200) << panel.body;
  base::Json p = panel.json();
  ASSERT_EQ(p["macros"].size(), 2u);
  EXPECT_EQ(p["macros"][0]["name"], "One");
  EXPECT_EQ(p["macros"][0]["can_run"], true);
  EXPECT_EQ(p["macros"][1]["can_run"], false);
  // A macro that has not run yet still carries the field, holding the zero time, so a reader of
  // the panel must not take it for a real date.
  EXPECT_EQ(p["macros"][0]["last_run"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(p["run_all"], false);
  EXPECT_EQ(p["next"], 0);

  Answer run2 = Do("POST", "/api/macros/run", base::Json{{"id", two.ID}}.dump(), sam);
  EXPECT_EQ(run2.status, 403);
  EXPECT_EQ(run2.json(), base::Json({{"error", "your role can't run this macro: it needs macros: run"}}));
  // The refusal comes before anything is sent: the fader keeps the value set at the top.
  EXPECT_EQ(console->At("/ch/2/fdr"), -10.0);
  // An id that matches no macro gets 422 and its own sentence, even for a role that may not run
  // everything, so it is not confused with a refusal by role.
  Answer unknown = Do("POST", "/api/macros/run", R"({"id":"nope"})", sam);
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(unknown.json(), base::Json({{"error", "no such macro"}}));
  Answer run1 = Do("POST", "/api/macros/run", base::Json{{"id", one.ID}}.dump(), sam);
  EXPECT_EQ(run1.status, 200) << run1.body;
  EXPECT_EQ(console->At("/ch/1/fdr"), -12.0);

  Answer all = Do("GET", "/api/macros", "", Bearer(TokenOf("ana", "right")));
  EXPECT_EQ(all.json()["run_all"], true);
  EXPECT_EQ(all.json()["macros"][1]["can_run"], true);
  EXPECT_EQ(Do("GET", "/api/macros").status, 401);
}

// The marks of the browser console's routes are read by the admin
// server's guard: while the console is first read, what plans against it
// waits (the WebSocket, GO and a macro's run), the panel and Back do not;
// once it is read, the run plays.
TEST_F(WebTest, WhatPlansAgainstTheConsoleWaitsForItsFirstRead) {
  Have("/ch/1/fdr", -10.0);
  macros::Macro one = Stored("One", {{"/ch/1/fdr", -12.0, 0}});
  srv.State = cache;
  handler = srv.Handler();
  // From here until readDone the cache counts as still being read. The login on the next line must
  // succeed in that state, so logging in is not held.
  cache->ExpectFullRead();
  const auto ana = Bearer(TokenOf("ana", "right"));
  struct Case {
    std::string method, target, body;
    bool held;
  } cases[] = {
      {"GET", "/ws", "", true},
      {"POST", "/api/macros/run", base::Json{{"id", one.ID}}.dump(), true},
      {"POST", "/api/macros/go", "{}", true},
      {"GET", "/api/macros", "", false},
      {"POST", "/api/macros/back", "{}", false},
  };
  for (const Case& c : cases) {
    Answer a = Do(c.method, c.target, c.body, ana);
    if (c.held) {
      EXPECT_EQ(a.status, 503) << c.target << " " << a.body;
      EXPECT_EQ(a.json().value("error", ""), "Still reading the console (0%)…") << c.target;
    } else {
      // Checks only that the route isn't held; what the panel and Back answer is covered by other
      // tests.
      EXPECT_NE(a.status, 503) << c.target << " " << a.body;
    }
  }
  EXPECT_EQ(console->At("/ch/1/fdr"), -10.0) << "nothing played while reading";
  // Without a login the route's own refusal comes first.
  EXPECT_EQ(Do("POST", "/api/macros/run", base::Json{{"id", one.ID}}.dump()).status, 401);

  // Ends the first read as a success, with the same handler still in use: the hold is judged on
  // each request and lifts without building the routes again.
  state::CacheInternals::readDone(*cache, 1, 1, true);
  Answer run = Do("POST", "/api/macros/run", base::Json{{"id", one.ID}}.dump(), ana);
  EXPECT_EQ(run.status, 200) << run.body;
  EXPECT_EQ(console->At("/ch/1/fdr"), -12.0);
}

// A GO or a run the console took but didn't confirm has run: answered as
// made, with what is unsure beside it, so nobody runs it again; the journal
// holds it unconfirmed and the console its value.
TEST_F(WebTest, AMadeButUnconfirmedGoOrRunIsSaidAsMadeWithTheWarning) {
  macros::Macro one = Stored("One", {{"/ch/1/fdr", -12.0, 0}});
  const auto ana = Bearer(TokenOf("ana", "right"));
  struct Case {
    std::string target, body;
  } cases[] = {
      {"/api/macros/go", "{}"},
      {"/api/macros/run", base::Json{{"id", one.ID}}.dump()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Each round starts from -10.0 again, as the round before left the fader at -12.0 and the
    // journal entry should record a real change.
    Have("/ch/1/fdr", -10.0);
    // GO moves the pointer past the only macro, so it is put back each round. The call returns an
    // error value, which is false on success.
    ASSERT_FALSE(m->SetNext(one.ID));
    console->Quiet = true;
    const size_t entries = Entries().size();
    Answer a = Do("POST", c.target, c.body, ana);
    // Restored before the checks, since a failing ASSERT leaves the test at once.
    console->Quiet = false;
    EXPECT_EQ(a.status, 200) << a.body;
    const std::vector<assistant::Entry> now = Entries();
    ASSERT_EQ(now.size(), entries + 1);
    // The newest entry comes first in the list; the comparison with the answered entry id below
    // confirms it is the one just made.
    EXPECT_EQ(now.front().Reason, "macro: One");
    ASSERT_EQ(now.front().Changes.size(), 1u);
    EXPECT_TRUE(now.front().Changes[0].Unconfirmed);
    EXPECT_EQ(console->At("/ch/1/fdr"), -12.0);
    EXPECT_EQ(a.json().value("warning", ""),
              "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
              "connected, and what it holds (entry " +
                  std::to_string(now.front().ID) + " in the history)");
    // GO wraps the run's result in "run" beside the macro's id, while a direct run answers the
    // result itself. The warning sits at the top level in both.
    const base::Json run = c.target.ends_with("/go") ? a.json()["run"] : a.json();
    EXPECT_EQ(run["entry"]["id"], now.front().ID) << a.body;
  }
}

// The role is checked against the macro the pointer stands on when GO arrives, not the one the
// panel showed. The pointer at index 1 is Two, so sam's GO is refused and neither plays nor moves
// on.
TEST_F(WebTest, GoPlaysOnlyWhatTheRoleMayRunWhenItPlays) {
  Have("/ch/1/fdr", -10.0);
  Have("/ch/2/fdr", -10.0);
  Stored("One", {{"/ch/1/fdr", -12.0, 0}});
  macros::Macro two = Stored("Two", {{"/ch/2/fdr", -12.0, 0}});
  const auto sam = Bearer(TokenOf("sam", "sams"));
  // Another client moves the cue pointer on to a macro sam may not run
  // (between sam's look at the panel and sam's GO).
  ASSERT_FALSE(m->SetNext(two.ID));
  Answer go = Do("POST", "/api/macros/go", "{}", sam);
  EXPECT_EQ(go.status, 403) << go.body;
  EXPECT_EQ(console->At("/ch/2/fdr"), -10.0) << "nothing played";
  EXPECT_EQ(m->Status().Next, 1) << "the pointer stays";
}

TEST_F(WebTest, ALoudGoAsksFirstAndBackStopsAtTheTop) {
  Have("/main/1/fdr", -20.0);
  macros::Macro up = Stored("Up", {{"/main/1/fdr", 0.0, 0}});
  const auto ana = Bearer(TokenOf("ana", "right"));
  // GO needs a JSON object even when it has nothing to say, while Back further down accepts an
  // empty body.
  EXPECT_EQ(Do("POST", "/api/macros/go", "", ana).status, 400) << "an empty body";
  EXPECT_EQ(Do("POST", "/api/macros/go", "", ana).body, "bad request\n");

  Answer loud = Do("POST", "/api/macros/go", "{}", ana);
  EXPECT_EQ(loud.status, 422);
  EXPECT_EQ(loud.json()["loud"], true);
  // Only the start is compared, because the sentence goes on with the reason in brackets.
  EXPECT_TRUE(std::string(loud.json()["error"]).starts_with("this macro is marked loud: confirm to run it ("))
      << loud.body;
  EXPECT_EQ(m->Status().Next, 0) << "the pointer stays";
  EXPECT_EQ(console->At("/main/1/fdr"), -20.0);

  // The same GO with the confirmation plays the macro and moves the pointer to 1, one past the end
  // of a list of one. The next GO therefore finds nothing to play and gets 422.
  Answer go = Do("POST", "/api/macros/go", R"({"confirmed":true})", ana);
  ASSERT_EQ(go.status, 200) << go.body;
  EXPECT_EQ(go.json()["id"], up.ID);
  EXPECT_TRUE(go.json()["run"].contains("entry"));
  EXPECT_EQ(console->At("/main/1/fdr"), 0.0);
  EXPECT_EQ(m->Status().Next, 1);

  Answer end = Do("POST", "/api/macros/go", "{}", ana);
  EXPECT_EQ(end.status, 422);
  EXPECT_EQ(end.json(), base::Json({{"error", "the end of the cue list: choose a macro to go next"}}));

  // The first Back moves the pointer from 1 to 0; the second finds it at the top, leaves it there
  // and still answers ok.
  for (int i = 0; i < 2; i++) {
    Answer back = Do("POST", "/api/macros/back", "", ana);
    EXPECT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(back.json(), base::Json({{"ok", true}}));
    EXPECT_EQ(m->Status().Next, 0);
  }
}

// ana's role may run every macro, so false at login and 404 on the panel come from the absent
// manager and not from the role. Logging in works without it.
TEST_F(WebTest, WithoutMacrosThePanelIsA404) {
  srv.Macros = nullptr;
  handler = srv.Handler();
  Answer login = Login("ana", "right");
  EXPECT_EQ(login.json()["macros"], false);
  Answer a = Do("GET", "/api/macros", "", Bearer(login.json()["token"]));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.json(), base::Json({{"error", "macros need the state cache and the assistant (both on by default)"}}));
}

}  // namespace
}  // namespace tovanel::web
