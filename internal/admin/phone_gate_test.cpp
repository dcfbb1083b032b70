/*
 * Exercises the rules for what a paired phone may do, first as the plain function PhoneMay over
 * role, method and marks, then through the handler PhoneGate builds. The Gate fixture puts that
 * handler in front of a wired test site, with a pairing store in its own folder and a clock that
 * the tests move by hand. A test makes a code in the store, claims it through the gate and sends
 * the claimed token as a header with later requests. Rate, lockout and stream state lives on
 * between requests, so the number and order of requests within a test matter.
 */
#include <openssl/sha.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/admin/admin_test.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/phone.h"
#include "internal/admin/phone_gate.h"
#include "internal/admin/server.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/httpd/path.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/pairing/pairing.h"
#include "internal/telemetry/errors.h"
#include "internal/testkit/eventually.h"

namespace tovanel::admin {
namespace {

using testing::Call;
using testing::Req;

// Reading needs a GET and the any-phone mark; a POST needs a mark that covers the role. That is
// why a read-only phone's POST fails on an any-phone route, and why a volunteer passes a route
// marked operator and volunteer where a band phone doesn't. Methods other than GET and POST are
// refused even for an operator, HEAD included, and so is a role the function doesn't know.
TEST(PhoneMay, ByRoleMethodAndMarks) {
  struct Case {
    std::string_view role, method;
    httpd::Marks marks;
    bool want;
  } cases[] = {
      {"readonly", "GET", mark::kAnyPhone, true},
      {"readonly", "POST", mark::kAnyPhone, false},
      {"readonly", "GET", mark::kOperator, false},
      {"operator", "GET", mark::kConsole | mark::kAnyPhone, true},
      {"operator", "POST", mark::kOperator, true},
      {"operator", "POST", mark::kPlayers, true},
      {"band", "POST", mark::kOperator, false},
      {"band", "POST", mark::kPlayers, true},
      {"volunteer", "POST", mark::kOperator | mark::kVolunteer, true},
      {"band", "POST", mark::kOperator | mark::kVolunteer, false},
      // Settings and secrets are never a phone's, whatever else is marked.
      {"operator", "POST", mark::kSettings | mark::kOperator, false},
      {"operator", "GET", mark::kSecret | mark::kAnyPhone, false},
      {"operator", "POST", mark::kNone, false},
      {"operator", "GET", httpd::Marks(), false},  // unmarked
      {"drummer", "GET", mark::kAnyPhone, false},
      {"", "GET", mark::kAnyPhone, false},
      {"operator", "PUT", mark::kOperator, false},
      {"operator", "DELETE", mark::kOperator, false},
      {"operator", "HEAD", mark::kAnyPhone, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PhoneMay(c.role, c.method, c.marks), c.want)
        << c.role << " " << c.method << " " << httpd::MarkWords(c.marks);
  }
}

// Every route of this package's table, with who of read-only (r),
// operator (o), volunteer (v) and band (b) phones may call it. A new route
// needs its line here.
TEST(PhoneMay, EveryRouteOfTheTable) {
  // Each value lists the letters in the order r, o, v, b, since it is compared as a whole string;
  // "" means no role may call the route. The pair/me route is "" here although phones do use it:
  // the gate answers a phone's own view before it asks for the role's permission, so the table
  // never decides it.
  const std::map<std::string, std::string, std::less<>> want = {
      {"GET /", ""},
      {"GET /api/alerts", "rovb"},
      {"GET /api/edition", "rovb"},
      {"GET /api/events", "rovb"},
      {"GET /api/history", "rovb"},
      {"GET /api/history.jsonl", ""},
      {"GET /api/mac", "rovb"},
      {"GET /api/mac/alerts", "rovb"},
      {"GET /api/mac/beta", "rovb"},
      {"GET /api/mac/privacy", ""},
      {"GET /api/mac/update", "rovb"},
      {"GET /api/osc", ""},
      {"GET /api/osc.jsonl", ""},
      {"GET /api/pair", ""},
      {"GET /api/pair/me", ""},
      {"GET /api/pair/qr", ""},
      {"GET /api/phone-links", "rovb"},
      {"GET /api/phones/local", "rovb"},
      {"GET /api/phones/now", ""},
      {"GET /api/planning", "rovb"},
      {"GET /api/policy", "rovb"},
      {"GET /api/privacy", ""},
      {"GET /api/profiles", ""},
      {"GET /api/profiles/{name}", ""},
      {"GET /api/register", ""},
      {"GET /api/register/qr", ""},
      {"GET /api/settings", ""},
      {"GET /api/state", "rovb"},
      {"GET /api/state/values", "rovb"},
      {"GET /api/status", "rovb"},
      {"GET /api/units", "rovb"},
      {"GET /api/updates", "rovb"},
      {"GET /api/whatsnew", "rovb"},
      {"POST /api/alerts/ack", "o"},
      {"POST /api/clients/block", ""},
      {"POST /api/clients/unblock", ""},
      {"POST /api/cloud/test", "o"},
      {"POST /api/edition", ""},
      {"POST /api/mac/alerts/ack", "o"},
      {"POST /api/mac/beta/preview", "o"},
      {"POST /api/mac/beta/report", "o"},
      {"POST /api/mac/house", "o"},
      {"POST /api/mac/privacy", ""},
      {"POST /api/mac/report", "o"},
      {"POST /api/mac/update/check", "o"},
      // Installing restarts: never from a phone.
      {"POST /api/mac/update/install", ""},
      {"POST /api/mac/update/result", "o"},
      {"POST /api/mac/update/rollback", ""},
      {"POST /api/pair", ""},
      {"POST /api/pair/revoke", ""},
      {"POST /api/phones/local/start", "o"},
      {"POST /api/planning/close", "o"},
      {"POST /api/planning/compare", "o"},
      {"POST /api/planning/open", "o"},
      {"POST /api/planning/profiles", "o"},
      {"POST /api/planning/profiles/delete", "o"},
      {"POST /api/planning/save", "o"},
      {"POST /api/planning/shows", "o"},
      {"POST /api/planning/shows/copy", "o"},
      {"POST /api/planning/shows/delete", "o"},
      {"POST /api/policy/test", ""},
      {"POST /api/privacy", ""},
      {"POST /api/profiles", ""},
      {"POST /api/profiles/{name}/activate", ""},
      {"POST /api/profiles/{name}/delete", ""},
      {"POST /api/profiles/{name}/link", ""},
      {"POST /api/register/cancel", ""},
      {"POST /api/register/start", ""},
      {"POST /api/restart", ""},
      {"POST /api/sessions/disconnect", ""},
      {"POST /api/settings/check", ""},
      {"POST /api/settings/save", ""},
      {"POST /api/state/refresh", "o"},
      {"POST /api/telemetry/error", ""},
      {"POST /api/telemetry/view", ""},
      {"POST /api/tunnel/download", "o"},
      // The units are kept in the configuration file.
      {"POST /api/units", ""},
      {"POST /api/updates/check", ""},
      {"POST /api/updates/install", ""},
      {"POST /api/updates/rollback", ""},
      {"POST /api/updates/settings", ""},
  };
  testserver::Site site;
  site.Wire();
  std::map<std::string, std::string, std::less<>> got;
  for (const std::string& p : site.srv.RoutePatterns()) {
    httpd::Marks marks = site.srv.RouteMarks(p);
    // A route with no marks and one marked as nobody's both come out as "" below, so the
    // comparison of letters couldn't tell a forgotten mark from a deliberate refusal. Given()
    // tells them apart.
    EXPECT_TRUE(marks.Given()) << "unmarked: " << p;
    // A pattern is the method, one space and the path, so "POST /api/pair" gives "POST".
    std::string method = p.substr(0, p.find(' '));
    std::string who;
    // The order of these pairs fixes the order of the letters, and must stay that of the expected
    // strings: a route open to all four gives "rovb".
    for (auto [role, letter] : {std::pair{"readonly", 'r'}, {"operator", 'o'}, {"volunteer", 'v'}, {"band", 'b'}}) {
      if (PhoneMay(role, method, marks)) who += letter;
    }
    got[p] = who;
  }
  // Compared in both directions: this loop finds routes that are new or whose callers changed, and
  // the last line finds expected routes that are gone. For a new route the message prints the
  // entry in the form the map above takes.
  for (const auto& [p, who] : got) {
    auto it = want.find(p);
    if (it == want.end()) {
      ADD_FAILURE() << "a new route: {\"" << p << "\", \"" << who << "\"},";
    } else {
      EXPECT_EQ(who, it->second) << p;
    }
  }
  for (const auto& [p, who] : want) EXPECT_TRUE(got.contains(p)) << "no route " << p;
}

// The lowercase hex SHA-256 of a token, 64 characters, which is the form a session record keeps in
// place of the token. It lets a test write sessions into the store's file that the gate then finds
// by their tokens.
std::string Hex(std::string_view token) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), sum);
  std::string out;
  for (unsigned char c : sum) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The high four bits come first: the byte 0x3a gives '3' and then 'a'.
    out += {kHex[c >> 4], kHex[c & 15]};
  }
  return out;
}

// A cloud link that is connected for good, with fixed answers. Its name is what a claimed or
// looked-at code reports as the mixer, so ClaimsAndLooks expects "FOH rack".
class Link final : public cloud::ClientView {
 public:
  std::string Origin() const override { return "https://phones.example.org"; }
  std::string URL() const override { return "wss://cloud.example.org/connect"; }
  std::string Name() const override { return "FOH rack"; }
  cloud::ClientStatus Status() const override {
    return {.Connected = true, .State = "connected", .PublicURL = "https://phones.example.org"};
  }
};

// A server with a pairing store in a folder of its own, a fake clock and
// a connected cloud link; the gate built as the cloud relay's.
struct Gate : ::testing::Test {
  // Time stands still unless a test calls Advance, so no bucket refills between two requests and
  // the tests can count to the exact request that is refused.
  base::FakeClock clock{base::Time::Date(2026, 3, 14, 20, 0, 0, 0, base::Zone::Local())};
  std::string dir;
  testserver::Site site;
  // A reference into site, so it must be declared after it: members are initialised in the order
  // of their declaration. It stays bound to this one object, and a test that replaced site.phones
  // would go on changing the old one.
  phones::Phones& phones = *site.phones;
  httpd::Handler gate;
  // Run by the waiting route's stop callback, on the thread that asks for the stop. Set it before
  // ending the phone; left empty, it is skipped.
  std::function<void()> onStop;
  // Counts the phones paired in this test, to give each a token of its own.
  int paired = 0;

  void SetUp() override {
    // The process id and the test's name keep runs side by side from sharing one phones.json.
    dir = ::testing::TempDir() + "phone-gate-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    // The server and the store get the same clock, so one Advance moves both.
    site.srv.clock = &clock;
    phones.Pairings = std::make_shared<pairing::Store>();
    phones.Pairings->File = dir + "/phones.json";
    phones.Pairings->clock = &clock;
    site.srv.Cloud = std::make_shared<Link>();
    // Nora is the only person with a monitor mix. Band phones made for any other name therefore
    // have nothing to change, which BandPhonesSayWhatTheyCanChange relies on.
    site.bandMixes = [] { return std::vector<phones::BandMix>{{"Nora", "Nora's mix", "/bus/3"}}; };
    // Routes only the tests have, marked for any phone so that a GET gets past the role check and
    // shows what the gate does around a route.
    site.routes.push_back([this](httpd::Router& t) {
      // Stands for an event stream: open until its request is stopped.
      t.Handle("GET /api/test/wait", mark::kAnyPhone, [this](httpd::ResponseWriter& w, httpd::Request& r) {
        // Nothing ever notifies this condition variable and its predicate is always false, so only
        // the request's stop token ends the wait. The client therefore sees the 204 only once the
        // gate has cut the request off.
        std::mutex mu;
        std::condition_variable_any cv;
        // Runs on the thread that requests the stop. The callback's destructor waits for a call
        // still running on another thread, so the route can't return, nor the stream stop being
        // counted, before onStop has finished.
        std::stop_callback ends(r.Stop(), [this] {
          if (onStop) onStop();
        });
        std::unique_lock lock(mu);
        cv.wait(lock, r.Stop(), [] { return false; });
        w.WriteHeader(204);
      });
      t.Handle("GET /api/test/throw", mark::kAnyPhone, [](httpd::ResponseWriter&, httpd::Request&) -> void {
        throw std::runtime_error("broken");
      });
      t.Handle("GET /api/test/who", mark::kAnyPhone, [](httpd::ResponseWriter& w, httpd::Request& r) {
        // Reports what the gate attached to the request. The caller may be null, and so may its
        // role; both then read as empty strings, so a missing caller shows up as a failed
        // comparison and not as a crash.
        const auto* c = r.Value(kit::kCallerKey);
        kit::WriteJSON(w, base::Json{{"actor", c ? c->Actor : ""},
                                {"role", c && c->Role ? c->Role->Name : ""},
                                {"lock_user", kit::LockUser(r)},
                                {"direct", r.Has(kit::kDirectKey)},
                                {"relay", kit::ThroughRelay(r)}});
      });
    });
    // As the run builds it: a fault inside a route is answered here.
    gate = PhoneGate(site.phones, false, telemetry::Recover("admin", nullptr, site.SessionHandler(), site.srv.Log));
    // The marks come from the server's own table, so what a phone is told it may call is judged by
    // the routes as they are really registered, the three test routes included.
    phones.RouteMarks = site.srv.RouteMarker();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A session of the role through a claim; its token.
  std::string Pair(std::string_view role, std::string_view name, std::string_view for_name = "") {
    // The code is made in the store, but the claim goes through the gate, so each test that pairs
    // a phone also takes the path a phone takes. The claim takes nothing from the phone's bucket:
    // FortyAtOnceThenTwentyASecond still gets its full 40 afterwards.
    auto code = phones.Pairings->NewFor(role, {}, "Sam", for_name);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns a string.
    EXPECT_TRUE(code);
    // 45 characters for the first phone. The length matters: ClaimsAndLooks shows a token of 20
    // being refused.
    std::string token = "session-token-" + std::to_string(++paired) + std::string(30, 't');
    auto w = Claim(code->Code, token, name);
    EXPECT_EQ(w.Code(), 200) << w.Body();
    return token;
  }
  // Sent without a session header, as a phone has no session yet. With look set, the same body
  // goes to the peek address, which describes the code and leaves it unclaimed; the token may then
  // be empty.
  httpd::ResponseRecorder Claim(std::string_view code, std::string_view token, std::string_view name = "",
                                bool look = false) {
    base::Json body{{"code", code}, {"token", token}, {"name", name}};
    return Call(gate, {.Method = "POST", .Target = look ? "/api/pair/peek" : "/api/pair/claim",
                       .Headers = {{"Content-Type", "application/json"}}, .Body = body.dump()});
  }
  // An empty token sends no session header at all. The content type is sent with a POST only, so a
  // PUT arrives without one.
  httpd::ResponseRecorder Ask(std::string_view token, std::string method, std::string target, std::string body = "",
                              std::string type = "application/json") {
    Req q{.Method = std::move(method), .Target = std::move(target), .Body = std::move(body)};
    if (!token.empty()) q.Headers.push_back({"X-Tovanel-Phone-Session", std::string(token)});
    if (q.Method == "POST") q.Headers.push_back({"Content-Type", type});
    return Call(gate, q);
  }
  // Asks the gate as the phone itself, so it needs a live session and takes one request from that
  // phone's bucket. Count it in when a test works up to the limit.
  std::string IDOf(std::string_view token) {
    auto me = testing::ParseBody(Ask(token, "GET", "/api/pair/me"));
    return me["id"].get<std::string>();
  }
};

// Where several refusals could apply, the first check wins: the session (401), then the body's
// type (415), then the role (403). Plain text to the phone's own view shows that the type is
// checked before that view answers, though any role may use it.
TEST_F(Gate, RefusalsInTheirOrder) {
  const std::string vol = Pair("volunteer", "Ana");
  const std::string op = Pair("operator", "");
  const std::string watch = Pair("readonly", "");
  const std::string band = Pair("band", "", "nora");
  // An empty type sends no Content-Type, and an empty error leaves the JSON error unchecked.
  struct Case {
    std::string_view what, token, method, target, body, type;
    int status;
    std::string_view error;
  } cases[] = {
      {"no session header", "", "GET", "/api/status", "", "", 401,
       "this phone isn't connected any more: scan a new code on the mixer"},
      {"an unknown session", std::string_view("u0123456789u0123456789u0123456789"), "GET", "/api/status", "", "",
       401, "this phone isn't connected any more: scan a new code on the mixer"},
      {"plain text to its own view", vol, "POST", "/api/pair/me", "{}", "text/plain", 415, ""},
      {"the settings", vol, "GET", "/api/settings", "", "", 403, "a volunteer's phone can't do that"},
      {"below the settings", op, "GET", "/api/settings/x", "", "", 403, "an operator's phone can't do that"},
      {"the pairing pages", op, "GET", "/api/pair", "", "", 403, "an operator's phone can't do that"},
      {"a page outside the API", vol, "GET", "/index.html", "", "", 403, "a volunteer's phone can't do that"},
      {"a PUT", vol, "PUT", "/api/status", "", "", 403, "a volunteer's phone can't do that"},
      {"a read-only phone's settings", watch, "GET", "/api/settings", "", "", 403, "a read-only phone can't do that"},
      {"a band member's settings", band, "GET", "/api/settings", "", "", 403, "a band member's phone can't do that"},
      {"a volunteer's apply of another kind", vol, "POST", "/api/units", "{}", "application/json", 403,
       "a volunteer's phone can't do that"},
  };
  for (const auto& c : cases) {
    Req q{.Method = std::string(c.method), .Target = std::string(c.target), .Body = std::string(c.body)};
    if (!c.token.empty()) q.Headers.push_back({"X-Tovanel-Phone-Session", std::string(c.token)});
    if (!c.type.empty()) q.Headers.push_back({"Content-Type", std::string(c.type)});
    auto w = Call(gate, q);
    EXPECT_EQ(w.Code(), c.status) << c.what << ": " << w.Body();
    // An ended session is told both in a header and in the body, and the two must agree.
    if (c.status == 401) {
      EXPECT_EQ(w.Header().Get("X-Phone-Ended"), "1") << c.what;
      EXPECT_EQ(testing::ParseBody(w)["ended"], true) << c.what;
    }
    // This refusal is plain text, newline included, so it is compared whole; parsing it as JSON
    // would fail.
    if (c.status == 415) {
      EXPECT_EQ(w.Body(), "Content-Type must be application/json\n") << c.what;
    }
    if (!c.error.empty()) {
      EXPECT_EQ(testing::ParseBody(w)["error"], c.error) << c.what;
    }
  }
}

TEST_F(Gate, WhatPassesAndAsWhom) {
  const std::string vol = Pair("volunteer", "Ana");
  const std::string anon = Pair("band", "", "nora");
  // The actor is the phone's name and " (phone)". Without a name, the first four characters of its
  // id stand in: an id beginning "ab12" gives "Phone ab12 (phone)". An empty role is not compared.
  struct Case {
    std::string_view what, token;
    std::string actor, role;
  } cases[] = {
      {"a named phone", vol, "Ana (phone)", "phone-volunteer"},
      {"a phone without a name", anon, "Phone " + IDOf(anon).substr(0, 4) + " (phone)", ""},
  };
  for (const auto& c : cases) {
    auto w = Ask(c.token, "GET", "/api/test/who");
    ASSERT_EQ(w.Code(), 200) << c.what << ": " << w.Body();
    auto j = testing::ParseBody(w);
    EXPECT_EQ(j["actor"], c.actor) << c.what;
    // Locks are held under the same words as the actor, so two phones without names are still told
    // apart by their ids.
    EXPECT_EQ(j["lock_user"], c.actor) << c.what;
    if (!c.role.empty()) {
      EXPECT_EQ(j["role"], c.role) << c.what;
    }
    EXPECT_EQ(j["direct"], false) << c.what;
  }
  // A charset is still JSON.
  auto named = Ask(vol, "POST", "/api/pair/me", R"({"name": "Ana Lee"})", "application/json; charset=utf-8");
  EXPECT_EQ(named.Code(), 200) << named.Body();
  EXPECT_EQ(testing::ParseBody(named)["name"], "Ana Lee");
  // Any method reaches the phone's own view.
  EXPECT_EQ(Ask(vol, "PUT", "/api/pair/me").Code(), 200);
  // A handler's fault is answered here, not thrown at the relay's thread.
  EXPECT_EQ(Ask(vol, "GET", "/api/test/throw").Code(), 500);
  // Requests that have ended, the one that threw included, must leave no stream counted, or the
  // phone would go on being listed as connected.
  EXPECT_EQ(phones.PhoneStreams(IDOf(vol)), 0);
}

TEST_F(Gate, AnOperatorsPathIsJudgedClean) {
  const std::string op = Pair("operator", "Bo");
  auto w = Ask(op, "POST", "/api/stage/../settings/save", "{}");
  // "stage/.." cancels out, leaving /api/settings/save. The gate redirects there and runs nothing;
  // the clean path then comes back as a request of its own and is refused by its marks.
  EXPECT_EQ(w.Code(), 301);
  EXPECT_EQ(w.Header().Get("Location"), "/api/settings/save");
  EXPECT_EQ(Ask(op, "POST", "/api/settings/save", "{}").Code(), 403);
  // Escaped slashes would hide the same ".." inside one path segment. This form is turned down
  // outright and not redirected.
  EXPECT_EQ(Ask(op, "GET", "/api/stage%2F..%2Fsettings").Code(), 400);
}

// A phone's page asks which of its calls it may make before it offers
// them: each answered by the route's marks, as the gate judges the call.
TEST_F(Gate, APageLearnsWhatItsRoleMayCall) {
  // Keyed by the letter used in the who column, so that looking the key up in that string gives
  // the expected answer.
  const std::map<std::string, std::string> tokens = {{"r", Pair("readonly", "Sam")},
                                                     {"o", Pair("operator", "Kim")},
                                                     {"v", Pair("volunteer", "Ana")},
                                                     {"b", Pair("band", "Nora", "nora")}};
  struct Case {
    std::string call, who;  // who: the roles the gate lets through
  } cases[] = {
      {"GET /api/status", "robv"},        {"GET /api/history.jsonl", ""},
      {"GET /api/osc.jsonl", ""},         {"GET /api/osc", ""},
      {"POST /api/alerts/ack", "o"},      {"POST /api/clients/block", ""},
      {"GET /api/settings", ""},          {"GET /api/nothing/here", ""},
      {"GET /api/stage/../settings", ""},  // not a path a page calls
      {"HEAD /api/status", ""},           {"GET api/status", ""},
  };
  // Builds "?call=...&call=...", with each call escaped because it holds a space between method
  // and path.
  std::string query;
  for (const Case& c : cases) query += (query.empty() ? "?call=" : "&call=") + httpd::EscapePath(c.call);
  for (const auto& [letter, token] : tokens) {
    // Two extras that must not be answered: "nospace" has no method and path to split, and "other"
    // isn't the parameter that is read.
    auto w = Ask(token, "GET", "/api/pair/me" + query + "&call=nospace&other=GET%20/api/status");
    ASSERT_EQ(w.Code(), 200) << w.Body();
    base::Json may = testing::ParseBody(w)["may"];
    for (const Case& c : cases) {
      // A call left out of the answer reads as null here, which equals neither true nor false, so
      // leaving one out fails even where the role may not make the call.
      EXPECT_EQ(may[c.call], c.who.find(letter) != std::string::npos) << letter << ": " << c.call;
    }
    // The check for too many answers: 11 calls are asked about properly, so 13 entries would mean
    // that the two extras got in.
    EXPECT_EQ(may.size(), std::size(cases)) << "only the calls asked about, each once: " << may.dump();
  }
  // Asked nothing, it says nothing of calls.
  EXPECT_FALSE(testing::ParseBody(Ask(tokens.at("r"), "GET", "/api/pair/me")).contains("may"));
}

// A refusal a person opens, a download's link followed, is a sentence; a
// page's own call still gets the JSON it reads.
TEST_F(Gate, ARefusalOpenedInTheBrowserIsASentence) {
  const std::string watch = Pair("readonly", "Sam");
  const std::string band = Pair("band", "Nora", "nora");
  struct Case {
    std::string token, target, accept, mode;
    std::string type, body;
  } cases[] = {
      {watch, "/api/history.jsonl", "text/html,application/xhtml+xml,*/*;q=0.8", "", "text/plain; charset=utf-8",
       "A read-only phone can't open this: it's for the computer at the mixer.\n"},
      {band, "/api/osc.jsonl", "*/*", "navigate", "text/plain; charset=utf-8",
       "A band member's phone can't open this: it's for the computer at the mixer.\n"},
      {watch, "/", "text/html", "", "text/plain; charset=utf-8",
       "A read-only phone can't open this: it's for the computer at the mixer.\n"},
      {watch, "/api/history.jsonl", "application/json", "", "application/json",
       R"({"error":"a read-only phone can't do that"})"},
      {band, "/api/osc.jsonl", "", "", "application/json", R"({"error":"a band member's phone can't do that"})"},
  };
  for (const Case& c : cases) {
    Req q{.Target = c.target, .Headers = {{"X-Tovanel-Phone-Session", c.token}}};
    if (!c.accept.empty()) q.Headers.push_back({"Accept", c.accept});
    if (!c.mode.empty()) q.Headers.push_back({"Sec-Fetch-Mode", c.mode});
    auto w = Call(gate, q);
    EXPECT_EQ(w.Code(), 403) << c.target;
    // Compares only as much as the expected type is long, so a charset after "application/json" is
    // allowed.
    EXPECT_EQ(w.Header().Get("Content-Type").substr(0, c.type.size()), c.type) << c.target << " " << c.accept;
    // A trailing newline is dropped for JSON only; the sentences keep theirs, as it is part of
    // what is expected.
    std::string body = w.Body();
    while (!body.empty() && body.back() == '\n' && c.type == "application/json") body.pop_back();
    EXPECT_EQ(body, c.body) << c.target << " " << c.accept;
  }
}

TEST_F(Gate, BodiesUpToHalfAMebibyte) {
  const std::string vol = Pair("volunteer", "Ana");
  // The whole body passes the gate; the phone's own view then reads only
  // what its decoder allows, and answers what is over it as too large.
  auto fits = Ask(vol, "POST", "/api/pair/me", std::string(524288, ' '));
  // Both sizes end in 413, so the status alone doesn't say who refused. This plain-text body comes
  // from the decoder behind the gate, which proves that 524,288 bytes, 512 times 1,024, got
  // through.
  EXPECT_EQ(fits.Code(), 413) << fits.Body();
  EXPECT_EQ(fits.Body(), "http: request body too large\n");
  // One byte more and the gate itself answers, with its own JSON sentence.
  auto over = Ask(vol, "POST", "/api/pair/me", std::string(524289, ' '));
  EXPECT_EQ(over.Code(), 413);
  EXPECT_EQ(testing::ParseBody(over)["error"], "that's too big to send from a phone");
}

TEST_F(Gate, FortyAtOnceThenTwentyASecond) {
  const std::string vol = Pair("volunteer", "Ana");
  // The clock doesn't move, so these are exactly the 40 the bucket holds and the next request
  // finds it empty.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Ask(vol, "GET", "/api/pair/me").Code(), 200) << i;
  auto w = Ask(vol, "GET", "/api/pair/me");
  EXPECT_EQ(w.Code(), 429);
  EXPECT_EQ(w.Header().Get("Retry-After"), "1");
  EXPECT_EQ(testing::ParseBody(w)["error"], "lots of requests from this phone: wait a moment");
  // Half a second at 20 a second gives back 10 requests: ten pass and the eleventh is refused.
  clock.Advance(std::chrono::milliseconds(500));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Ask(vol, "GET", "/api/pair/me").Code(), 200) << i;
  EXPECT_EQ(Ask(vol, "GET", "/api/pair/me").Code(), 429);
  // Cut off, a phone starts again with a full bucket.
  phones.EndPhone(phones.Pairings->Active().Sessions.at(0).ID);
  // Ending the phone drops its bucket but not its session: the same token works on, with 40 more
  // requests though no time has passed. The id above is read from the store because asking the
  // gate for it would itself have been refused.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Ask(vol, "GET", "/api/pair/me").Code(), 200) << i;
}

TEST_F(Gate, ATableOfMoreThanAThousandPhonesStartsAgain) {
  // 1,001 phones written straight into the store's file, seen just now.
  base::Json sessions = base::Json::object();
  // Adding 100000 keeps the number at six digits, so the tokens are all of one length and differ
  // only there.
  auto token = [](int i) { return "phone-token-" + std::to_string(100000 + i) + std::string(20, 'x'); };
  for (int i = 0; i < 1001; ++i) {
    std::string id = "id" + std::to_string(1000000000 + i);
    sessions[id] = pairing::Session{.ID = id, .Hash = Hex(token(i)), .Role = "readonly",
                                    .Created = clock.Now(), .Expires = clock.Now().Add(std::chrono::hours(4)),
                                    .LastSeen = clock.Now(), .Addr = "127.0.0.1"};
  }
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the first request needs it.
  std::ofstream(dir + "/phones.json") << base::Json{{"codes", base::Json::object()}, {"sessions", sessions}}.dump();
  // Empties the first phone's bucket, which then serves as the probe: as long as it is refused,
  // the table has not been cleared.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Ask(token(0), "GET", "/api/units").Code(), 200) << i;
  ASSERT_EQ(Ask(token(0), "GET", "/api/units").Code(), 429);
  // 999 more phones make 1,000 buckets with the first one, the most that are kept.
  for (int i = 1; i < 1000; ++i) ASSERT_EQ(Ask(token(i), "GET", "/api/units").Code(), 200) << i;
  ASSERT_EQ(Ask(token(0), "GET", "/api/units").Code(), 429) << "1,000 buckets are kept";
  // This phone's bucket would be number 1,001, so the table is emptied first. The first phone then
  // gets a new, full bucket without any time passing.
  EXPECT_EQ(Ask(token(1000), "GET", "/api/units").Code(), 200);
  EXPECT_EQ(Ask(token(0), "GET", "/api/units").Code(), 200) << "past 1,000 the table starts again";
}

TEST_F(Gate, ClaimsAndLooks) {
  auto code = phones.Pairings->NewFor("volunteer", {}, "Sam", "");
  ASSERT_TRUE(code);
  // A look needs no token and must not use the code up, or the claims below would find it gone.
  auto look = Claim(code->Code, "", "", true);
  ASSERT_EQ(look.Code(), 200) << look.Body();
  auto j = testing::ParseBody(look);
  EXPECT_EQ(j["role"], "volunteer");
  EXPECT_EQ(j["role_label"], "Volunteer");
  EXPECT_EQ(j["until_text"], "4:00 AM");
  EXPECT_EQ(j["can"], "Cues, levels and mutes");
  EXPECT_EQ(j["mixer"], "FOH rack");

  // The rows share one code and run in order. The short token is refused without spending the
  // code, the second row claims it, and only then can the third find it used.
  struct Case {
    std::string_view what, code, token, name;
    int status;
    std::string_view error, flag;
  } cases[] = {
      {"a short token", code->Code, std::string_view("twenty-characters-xx"), "", 400, "that isn't a session token",
       ""},
      {"a name of spaces", code->Code, std::string_view("a-token-of-forty-characters-xxxxxxxxxxxx"), "   ", 200, "",
       ""},
      {"used", code->Code, std::string_view("another-token-of-forty-characters-xxxxxx"), "", 410,
       "this code was already used: ask for a new one on the mixer", "used"},
  };
  for (const auto& c : cases) {
    auto w = Claim(c.code, c.token, c.name);
    EXPECT_EQ(w.Code(), c.status) << c.what << ": " << w.Body();
    auto b = testing::ParseBody(w);
    if (!c.error.empty()) {
      EXPECT_EQ(b["error"], c.error) << c.what;
    }
    if (!c.flag.empty()) {
      EXPECT_EQ(b[std::string(c.flag)], true) << c.what;
    }
  }
  // The spaces given at the claim were trimmed to no name, and the claim still went through.
  // Setting a blank name later is an error instead, as the next request shows.
  auto me = testing::ParseBody(Ask("a-token-of-forty-characters-xxxxxxxxxxxx", "GET", "/api/pair/me"));
  EXPECT_EQ(me["name"], "");
  auto blank = Ask("a-token-of-forty-characters-xxxxxxxxxxxx", "POST", "/api/pair/me", R"({"name": " "})");
  EXPECT_EQ(blank.Code(), 422);
  EXPECT_EQ(testing::ParseBody(blank)["error"], "give a name: it goes in the undo history");
  // A look at a used code counts no failure.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Claim(code->Code, "", "", true).Code(), 410) << i;
}

TEST_F(Gate, FiveWrongCodesStopTheAddress) {
  auto code = phones.Pairings->NewFor("readonly", {}, "Sam", "");
  ASSERT_TRUE(code);
  // Five different wrong codes, "NOPE0" to "NOPE4", each still answered as a wrong code; the fifth
  // fills the limit for what comes after it.
  for (int i = 0; i < 5; ++i) {
    auto w = Claim("NOPE" + std::to_string(i), std::string(40, 'z'));
    EXPECT_EQ(w.Code(), 404) << w.Body();
    EXPECT_EQ(testing::ParseBody(w)["error"], "this code has ended or isn't right: ask for a new one on the mixer");
  }
  // The code is right this time, and both looking and claiming are refused, so the limit is
  // applied before the code is judged.
  for (bool look : {true, false}) {
    auto w = Claim(code->Code, std::string(40, 'z'), "", look);
    EXPECT_EQ(w.Code(), 429) << look;
    EXPECT_EQ(w.Header().Get("Retry-After"), "60");
    EXPECT_EQ(testing::ParseBody(w)["error"], "too many tries: wait a minute");
  }
  // One second past the 60 that Retry-After named. The code was not spent by the refused tries and
  // can be claimed now.
  clock.Advance(std::chrono::seconds(61));
  EXPECT_EQ(Claim(code->Code, std::string(40, 'z')).Code(), 200);
}

TEST_F(Gate, BandPhonesSayWhatTheyCanChange) {
  // The person's name is matched without regard to case, so "NORA" finds Nora's mix, while the
  // sentence repeats the name as the code was made for it.
  struct Case {
    std::string_view for_name;
    std::string can;
    std::vector<std::string> mixes;
  } cases[] = {
      {"NORA", "Can change only NORA's monitor mix (Nora's mix)", {"Nora's mix"}},
      {"Ana",
       "Can't change anything yet: Ana doesn't have a monitor mix of their own yet, so a band member's phone would "
       "change nothing. Ask the tech lead.",
       {}},
  };
  for (const auto& c : cases) {
    // A code for someone without a mix can't be made on the page; the
    // store makes it all the same, and the phone says why it does nothing.
    const std::string token = Pair("band", "", c.for_name);
    auto j = testing::ParseBody(Ask(token, "GET", "/api/pair/me"));
    EXPECT_EQ(j["phone"], true);
    EXPECT_EQ(j["can"], c.can) << c.for_name;
    EXPECT_EQ(j["mixes"], base::Json(c.mixes)) << c.for_name;
    EXPECT_EQ(j["role_label"], "Band member");
  }
}

TEST_F(Gate, CuttingAPhoneOffEndsWhatItHasOpen) {
  const std::string vol = Pair("volunteer", "Ana");
  const std::string id = IDOf(vol);
  std::atomic<int> status{0};
  // Ask returns only when the route does, so the open stream needs a thread of its own. It ends
  // only through EndPhone, which must come before the join.
  std::thread stream([&] { status = Ask(vol, "GET", "/api/test/wait").Code(); });
  // Ending the phone before its stream is counted could miss it, and the join below would then
  // wait for ever.
  ASSERT_TRUE(testkit::Eventually([&] { return phones.PhoneStreams(id) == 1; })) << phones.PhoneStreams(id);
  // The id and the stream have already taken two requests, so some of these 40 are refused. Their
  // answers don't matter; the bucket only has to be empty afterwards.
  for (int i = 0; i < 40; ++i) (void)Ask(vol, "GET", "/api/pair/me");
  ASSERT_EQ(Ask(vol, "GET", "/api/pair/me").Code(), 429);
  // The stream's end asks the record again, on the thread that cuts it
  // off: the record's lock must be free by then.
  std::atomic<int> seen{-1};
  onStop = [&] { seen = phones.PhoneStreams(id); };
  phones.EndPhone(id);
  stream.join();
  EXPECT_EQ(status.load(), 204);
  // Still 1, as the route can't return while the callback runs. The count falls to 0 only once the
  // stream's thread is done, hence the check after the join.
  EXPECT_EQ(seen.load(), 1);
  EXPECT_EQ(phones.PhoneStreams(id), 0);
  EXPECT_EQ(Ask(vol, "GET", "/api/pair/me").Code(), 200) << "a fresh bucket";
}

// A paired phone counts while it holds a stream open, once however many it
// holds, and is named after its session.
TEST_F(Gate, PhonesNowListsAPairedPhoneOnce) {
  const std::string vol = Pair("volunteer", "Nils");
  const std::string id = IDOf(vol);
  // A phone of the other kind, known by its link's token and not by a pairing. It holds no stream
  // here, so it stays listed when the paired phone is ended.
  phones.PhoneSeen("link-token", "Ana");
  std::thread a([&] { (void)Ask(vol, "GET", "/api/test/wait"); });
  std::thread b([&] { (void)Ask(vol, "GET", "/api/test/wait"); });
  // Both streams must be counted first, or the list could be right merely because one of them
  // hadn't started.
  ASSERT_TRUE(testkit::Eventually([&] { return phones.PhoneStreams(id) == 2; })) << phones.PhoneStreams(id);
  // Two streams give one entry. Each entry carries either a token or a pairing id, by its kind,
  // and a name ending in s takes a bare apostrophe: "Nils' phone".
  EXPECT_EQ(phones.PhonesNow(), (std::vector<phones::Connected>{{.Words = "Ana's phone", .Token = "link-token"},
                                                                {.Words = "Nils' phone", .Pairing = id}}));
  EXPECT_EQ(phones.PhonesConnected(), 2);
  // One call ends both streams; if it ended only one, a join below would hang.
  phones.EndPhone(id);
  a.join();
  b.join();
  EXPECT_EQ(phones.PhonesConnected(), 1);
}

}  // namespace
}  // namespace tovanel::admin
