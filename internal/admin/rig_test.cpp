/*
 * Exercises the tunnel-side handler end to end, with requests shaped like those the tunnel program
 * sends and the phone's address in an edge header. The fixture joins a pairing store, a clock that
 * stands still and the site's own session handler behind a phone gate, so an API call runs through
 * RigHandler, RigApp and the gate to a small echo route. Most tests first get a code from the
 * store, claim it through the page and then use the id and cookie token from that answer. Refused
 * codes are counted per address in state shared within one test, so the address a request comes
 * from matters as much as its path.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/admin/admin_test.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/phone_gate.h"
#include "internal/admin/rig.h"
#include "internal/admin/server.h"
#include "internal/base/clock.h"
#include "internal/base/html.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/server.h"
#include "internal/httpd/testclient.h"
#include "internal/pairing/pairing.h"

namespace tovanel::admin {
namespace {

using testing::Call;
using testing::Req;

constexpr std::string_view kHost = "rig-7.phones.example.org";
// Two headings that both come with 404 tell two branches apart: this one means the path matched no
// pattern, kEnded that the path looked like a claim but the code was refused.
constexpr std::string_view kScan = "Scan the code on the mixer";
constexpr std::string_view kEnded = "This code has ended";

// The cloud link whose Name the claim page puts in front of the role.
class Named final : public cloud::ClientView {
 public:
  std::string Origin() const override { return "https://phones.example.org"; }
  std::string URL() const override { return "wss://cloud.example.org/connect"; }
  // The angle brackets are there on purpose: the claim page must show them as &lt;rack&gt;.
  std::string Name() const override { return "FOH <rack>"; }
};

// The text of the page's heading, "" when the answer has no such heading. It is returned as it
// stands in the HTML, entities included, so a title with an apostrophe compares as &#39;.
std::string TitleOf(const httpd::ResponseRecorder& w) {
  const std::string& b = w.Body();
  size_t at = b.find("<h1 class=\"text-2xl\">");
  if (at == std::string::npos) return {};
  at += std::string_view("<h1 class=\"text-2xl\">").size();
  return b.substr(at, b.find("</h1>", at) - at);
}

// A server with a pairing store of its own, a fake clock and a named cloud
// link, and the handler of its tunnel address; requests come from the
// tunnel program on loopback, with the phone's address from the edge.
struct RigSite : ::testing::Test {
  // Nothing in these tests moves this clock, so times computed from it in a test match those the
  // handler computes, to the second.
  base::FakeClock clock{base::Time::Date(2026, 3, 14, 20, 0, 0, 0, base::Zone::Local())};
  std::string dir;
  testserver::Site site;
  // Bound to an object the site owns, so it has to be declared after site: members are initialised
  // in the order they are declared.
  phones::Phones& phones = *site.phones;
  // The fixture's strong hold on the gate. RigHandler keeps a weak pointer, and with the gate gone
  // every request would get a 503.
  std::shared_ptr<const httpd::Handler> gate;
  httpd::Handler h;
  int tokens = 0;

  void SetUp() override {
    // The process id and the test's name keep the stores of tests running side by side in separate
    // directories.
    dir = ::testing::TempDir() + "rig-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    site.srv.clock = &clock;
    phones.Pairings = std::make_shared<pairing::Store>();
    phones.Pairings->File = dir + "/phones.json";
    phones.Pairings->clock = &clock;
    site.srv.Cloud = std::make_shared<Named>();
    site.routes.push_back([](httpd::Router& t) {
      auto who = [](httpd::ResponseWriter& w, httpd::Request& r) {
        // A null session is reported as an empty id, so a call that arrived without one shows up
        // in the comparison instead of crashing the route.
        const auto* s = r.Value(kit::kPhoneSessionKey);
        kit::WriteJSON(w, base::Json{{"path", r.Path}, {"query", r.Query("q")}, {"id", s ? s->ID : ""},
                                {"direct", r.Has(kit::kDirectKey)}, {"relay", kit::ThroughRelay(r)}});
      };
      // This route echoes what is left of a request after RigApp has rewritten it: the path
      // without its /phone/ prefix, the query, the session and how it came in.
      t.Handle("GET /api/test/who", mark::kAnyPhone, who);
      t.Handle("POST /api/test/who", mark::kPlayers, who);
      t.Handle("GET /guides/test", mark::kAnyPhone, who);
      // Reports the mark that RigApp sets just before it hands a call to the gate.
      t.Handle("POST /api/test/door", mark::kPlayers, [](httpd::ResponseWriter& w, httpd::Request& r) {
        kit::WriteJSON(w, base::Json{{"side_door", r.Has(kit::kSideDoorKey)}});
      });
    });
    // As the run holds them: the site's direct gate, which the handler holds
    // weakly.
    gate = std::make_shared<const httpd::Handler>(PhoneGate(site.phones, true, site.SessionHandler()));
    h = RigHandler(site.phones, gate);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // One request handed straight to the handler, without a socket. An empty from sends no edge
  // header at all, which stands for a tunnel that named no phone address.
  httpd::ResponseRecorder Ask(std::string method, std::string target, std::string from = "198.51.100.7",
                              std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = "") {
    Req q{.Method = std::move(method), .Target = std::move(target), .Headers = std::move(headers),
          .Body = std::move(body), .Host = std::string(kHost)};
    if (!from.empty()) q.Headers.push_back({"Cf-Connecting-Ip", from});
    return Call(h, q);
  }
  // A fresh code from the store, not yet used. The claim page offers it until the end of the
  // night, since it is made without an end of its own.
  std::string Code(std::string_view role = "volunteer") {
    auto c = phones.Pairings->NewFor(role, {}, "Sam", "");
    EXPECT_TRUE(c);
    return c->Code;
  }
  // The name goes into the form body as given, so callers write it already encoded: "+" for a
  // space, "%09" for a tab.
  httpd::ResponseRecorder Claim(std::string_view code, std::string_view name, std::string from = "198.51.100.7") {
    return Ask("POST", "/p/" + std::string(code), std::move(from),
               {{"Content-Type", "application/x-www-form-urlencoded"}}, "name=" + std::string(name));
  }
  // A phone claimed through the claim page: its id and cookie token.
  std::pair<std::string, std::string> Phone(std::string_view name = "Ana") {
    auto w = Claim(Code(), name);
    EXPECT_EQ(w.Code(), 303) << w.Body();
    // The token is what lies between the first "=" and the first ";". In "tov_phone=abc; Path=..."
    // these are at 9 and 13, so 13 - 9 - 1 = 3 characters are taken from 10 on.
    std::string cookie(w.Sent().Get("Set-Cookie"));
    std::string token = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
    std::string loc(w.Sent().Get("Location"));
    // "/phone/" is 7 characters long and an id 12, so this cuts the id out of "/phone/<id>/".
    return {loc.substr(7, 12), token};
  }
  httpd::ResponseRecorder App(std::string method, std::string_view id, std::string_view rest, std::string_view token) {
    // Another cookie comes first, so the handler has to find the token by its name and not by its
    // place. No Content-Type is sent, which is what the POST case of the API table relies on.
    return Ask(std::move(method), "/phone/" + std::string(id) + "/" + std::string(rest), "198.51.100.7",
               {{"Cookie", "theme=dark; tov_phone=" + std::string(token)}});
  }
};

// The tunnel program posts from loopback: a findings post through it gets
// no further than any other request without a phone's session, and what a
// phone's session lets through is marked as come in by a side door, which
// the admin login's loopback exemption never holds for.
TEST_F(RigSite, FindingsThroughTheTunnelNeedAPhone) {
  const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
  // The path fits neither the claim nor the app pattern, so it ends at the scan page's 404 before
  // any session is looked at. The loopback address in the edge header counts as no address and
  // gains nothing.
  EXPECT_EQ(Ask("POST", "/api/feedback/findings", "127.0.0.1", json, "{}").Code(), 404);
  // A well-formed phone path without a cookie reaches RigApp and is refused there, before the gate
  // is called.
  EXPECT_EQ(Ask("POST", "/phone/abcdefghijkl/api/feedback/findings", "127.0.0.1", json, "{}").Code(), 401);
  auto [id, token] = Phone();
  auto w = Ask("POST", "/phone/" + id + "/api/test/door", "198.51.100.7",
               {{"Content-Type", "application/json"}, {"Cookie", "tov_phone=" + token}}, "{}");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(base::ParseJSON(w.Body()).value_or(base::Json()), (base::Json{{"side_door", true}}));
}

TEST_F(RigSite, DispatchesByPathMethodAndSite) {
  const std::string same = "https://" + std::string(kHost);
  // The shortest and the longest code the claim pattern takes. Both are unknown to the store, so
  // they get as far as the ended page, while 15 or 65 characters never reach RigClaim.
  const std::string c16(16, 'c'), c64(64, 'c');
  struct Case {
    std::string_view what;
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    // The status alone often can't tell the branches apart. "/fonts/../style.css" fails the file
    // pattern and falls through to the scan page, while "/fonts/none.woff2" passes it and is
    // missed in the asset table: both are 404, with different titles.
    int status;
    std::string_view title;  // the page's; "" when it is no page of this handler
  } cases[] = {
      {"the root", "GET", "/", {}, 404, kScan},
      {"a path of the admin pages", "GET", "/api/status", {}, 404, kScan},
      {"a phone's path without its slash", "GET", "/phone/abcdefghijkl", {}, 302, ""},
      {"an id of 11", "GET", "/phone/abcdefghijk/", {}, 404, kScan},
      {"an id of 13", "GET", "/phone/abcdefghijklm/", {}, 404, kScan},
      {"a code of 15", "GET", "/p/" + std::string(15, 'c'), {}, 404, kScan},
      {"a code of 16", "GET", "/p/" + c16, {}, 404, kEnded},
      {"a code of 64", "GET", "/p/" + c64, {}, 404, kEnded},
      {"a code of 65", "GET", "/p/" + std::string(65, 'c'), {}, 404, kScan},
      {"a code with a dot", "GET", "/p/cccccccccccccccc.c", {}, 404, kScan},
      {"a POST from another host", "POST", "/p/" + c16, {{"Origin", "https://evil.example"}}, 403, ""},
      {"a POST from plain http", "POST", "/p/" + c16, {{"Origin", "http://" + std::string(kHost)}}, 403, ""},
      {"a POST from this host", "POST", "/p/" + c16, {{"Origin", same}}, 404, kEnded},
      {"a POST of the same site", "POST", "/p/" + c16, {{"Sec-Fetch-Site", "same-site"}}, 403, ""},
      {"a POST across sites", "POST", "/p/" + c16, {{"Sec-Fetch-Site", "cross-site"}}, 403, ""},
      {"a POST of the same origin", "POST", "/p/" + c16, {{"Sec-Fetch-Site", "same-origin"}}, 404, kEnded},
      {"a POST typed in", "POST", "/p/" + c16, {{"Sec-Fetch-Site", "none"}, {"Origin", same}}, 404, kEnded},
      {"a POST without either", "POST", "/p/" + c16, {}, 404, kEnded},
      {"a GET from another site", "GET", "/p/" + c16,
       {{"Origin", "https://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, 404, kEnded},
      {"a PUT of a claim", "PUT", "/p/" + c16, {}, 405, "Not found"},
      {"a font with a dot dot", "GET", "/fonts/../style.css", {}, 404, kScan},
      {"a font that isn't there", "GET", "/fonts/none.woff2", {}, 404, "Not found"},
      {"the style sheet with a slash", "GET", "/style.css/", {}, 404, kScan},
      {"a POST of the style sheet", "POST", "/style.css", {}, 405, ""},
      {"the style sheet", "GET", "/style.css", {}, 200, ""},
      {"the theme script", "HEAD", "/kit/theme.js", {}, 200, ""},
      {"another file of the app", "GET", "/index.html", {}, 404, kScan},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each from an address of its own: the refused codes add up per address.
    auto w = Ask(c.method, c.target, "203.0.113." + std::to_string(++n), c.headers);
    EXPECT_EQ(w.Code(), c.status) << c.what << ": " << w.Body();
    const auto& sent = w.Sent();
    // These four are set before anything else is decided, so they must be on redirects, files and
    // refusals as well as on pages.
    EXPECT_EQ(sent.Get("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_EQ(sent.Get("Referrer-Policy"), "same-origin") << c.what;
    EXPECT_EQ(sent.Get("Strict-Transport-Security"), "max-age=31536000") << c.what;
    EXPECT_EQ(sent.Get("X-Robots-Tag"), "noindex") << c.what;
    // The checks below hold for answers written by RigPage. Redirects, the plain 405 and the JSON
    // refusals have no heading and are left out by their empty title.
    if (!c.title.empty()) {
      EXPECT_EQ(TitleOf(w), c.title) << c.what;
      EXPECT_EQ(sent.Get("Content-Type"), "text/html; charset=utf-8") << c.what;
      EXPECT_EQ(sent.Get("Cache-Control"), "no-store") << c.what;
      EXPECT_EQ(sent.Get("X-Frame-Options"), "DENY") << c.what;
      EXPECT_TRUE(sent.Get("Content-Security-Policy").starts_with("default-src 'self'; ")) << c.what;
    }
    // The cross-site check comes before the path is looked at, and it answers in JSON even for the
    // claim page's address.
    if (c.status == 403) {
      EXPECT_EQ(testing::ParseBody(w), (base::Json{{"error", "that came from another site"}})) << c.what;
    }
  }
  // The slash matters to the browser: the session cookie's path is "/phone/<id>/", so it would not
  // be sent with the bare "/phone/<id>".
  auto moved = Ask("GET", "/phone/abcdefghijkl");
  EXPECT_EQ(moved.Sent().Get("Location"), "/phone/abcdefghijkl/");
  auto post = Ask("POST", "/style.css");
  EXPECT_EQ(post.Body(), "method not allowed\n");
  auto css = Ask("GET", "/style.css");
  EXPECT_EQ(css.Sent().Get("Cache-Control"), "public, max-age=300");
  EXPECT_TRUE(css.Sent().Get("Content-Type").starts_with("text/css"));
  EXPECT_EQ(css.Sent().Get("X-Frame-Options"), "DENY");
  // The claim pattern is anchored at its end, so a trailing slash makes a valid code's path an
  // unknown one.
  EXPECT_EQ(TitleOf(Ask("GET", "/p/" + c16 + "/")), kScan);
}

TEST_F(RigSite, TheConfirmationPageAndTheClaim) {
  const std::string code = Code();
  auto look = Ask("GET", "/p/" + code);
  ASSERT_EQ(look.Code(), 200) << look.Body();
  EXPECT_EQ(TitleOf(look), "Connect this phone");
  EXPECT_NE(look.Body().find("<title>Connect this phone · Tovanel</title>"), std::string::npos);
  auto role = pairing::Roles()[2];
  // Stops here if the order of the roles changes, rather than in a long comparison of HTML further
  // down.
  ASSERT_EQ(role.ID, "volunteer");
  const std::string until = pairing::EndOfNight(clock.Now()).Local().Format("3:04 PM");
  // The role's text follows its label after ": ", and a second part would follow after ". ". The
  // expected sentence has one part only, so nothing empty may stand between it and "Until".
  const std::string form =
      "<p>To FOH &lt;rack&gt;, as <b>Volunteer</b>: Cues, levels and mutes. Until " + until +
      ".</p>\n<form method=\"post\" class=\"grid gap-3\"><label class=\"grid gap-1\">"
      "<span>Your name</span><input class=\"input\" name=\"name\" maxlength=\"30\" required autocomplete=\"name\" "
      "placeholder=\"So the mixer knows who changed what\"></label>\n<button class=\"btn btn-primary min-h-11\" "
      "type=\"submit\">Connect</button></form></main>";
  EXPECT_NE(look.Body().find(form), std::string::npos) << look.Body();
  // Looking doesn't use the code.
  EXPECT_EQ(Ask("HEAD", "/p/" + code).Code(), 200);

  // "+Ana+Lee+" decodes to " Ana Lee " and is trimmed to "Ana Lee"; the space inside stays.
  auto w = Claim(code, "+Ana+Lee+", "2001:db8::7");
  ASSERT_EQ(w.Code(), 303) << w.Body();
  auto sessions = phones.Pairings->Active().Sessions;
  ASSERT_EQ(sessions.size(), 1u);
  const auto& s = sessions[0];
  EXPECT_EQ(s.Name, "Ana Lee");
  EXPECT_EQ(s.Role, "volunteer");
  EXPECT_EQ(s.Addr, "2001:db8::7");
  EXPECT_EQ(w.Sent().Get("Location"), "/phone/" + s.ID + "/");
  EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
  std::string cookie(w.Sent().Get("Set-Cookie"));
  // The same truncation to whole seconds as in PhoneCookie, from the same standing clock, so
  // Max-Age can be compared exactly.
  const long left = std::chrono::duration_cast<std::chrono::seconds>(s.Expires.Sub(clock.Now())).count();
  const std::string tail =
      "; Path=/phone/" + s.ID + "/; Max-Age=" + std::to_string(left) + "; HttpOnly; Secure; SameSite=Lax";
  ASSERT_TRUE(cookie.starts_with("tov_phone=")) << cookie;
  EXPECT_TRUE(cookie.ends_with(tail)) << cookie;
  // 43 is the length of the token: 32 bytes are 256 bits, and at 6 bits a character without
  // padding that takes 43 characters.
  EXPECT_EQ(cookie.size(), std::string("tov_phone=").size() + 43 + tail.size()) << cookie;

  // A used code counts as no guess, however often it is tried.
  for (int i = 0; i < 7; ++i) {
    auto again = Claim(code, "Bo");
    EXPECT_EQ(again.Code(), 410);
    EXPECT_EQ(TitleOf(again), "Already used");
  }
  // From the same address as the seven refusals, which shows that its budget is untouched.
  EXPECT_EQ(Claim(Code(), "Bo").Code(), 303);
}

TEST_F(RigSite, ABlankNameLeavesThePhoneUnnamed) {
  // Nothing, three spaces, and a space with a tab: each is blank after trimming, so RigClaim skips
  // SetName and the claim still goes through.
  for (std::string_view name : {"", "+++", "%20%09"}) {
    auto w = Claim(Code(), name);
    EXPECT_EQ(w.Code(), 303) << name;
  }
  for (const auto& s : phones.Pairings->Active().Sessions) EXPECT_EQ(s.Name, "") << s.ID;
}

TEST_F(RigSite, RefusedCodesAddUpPerAddress) {
  // The clock stands on the evening of the 14th, so a code for the 16th exists in the store but
  // can't be used yet.
  auto later = phones.Pairings->NewForDay("volunteer", base::Time::Date(2026, 3, 16, 0, 0, 0, 0, base::Zone::Local()),
                                       "Sam", "");
  ASSERT_TRUE(later);
  const std::string taken = Code();
  ASSERT_TRUE(phones.Pairings->Revoke(taken).first);
  // An unknown code, one taken back, one of a coming day: each a failed try.
  for (const std::string& bad :
       {std::string(20, 'x'), taken, later->Code, std::string(30, 'y'), std::string(40, 'z')}) {
    // The coming day's code is only looked at, the others are claimed, so both the GET and the
    // POST path have to add to the count.
    auto w = bad == later->Code ? Ask("GET", "/p/" + bad) : Claim(bad, "Ana");
    EXPECT_EQ(w.Code(), 404) << bad;
    EXPECT_EQ(TitleOf(w), kEnded) << bad;
    EXPECT_NE(w.Body().find("It was made more than 15 minutes ago"), std::string::npos);
  }
  const std::string good = Code();
  // Five refusals have been counted, so this sixth request is turned away before the store is
  // asked. That is why the good code is still unused for the other address below.
  auto w = Claim(good, "Ana");
  EXPECT_EQ(w.Code(), 429);
  EXPECT_EQ(TitleOf(w), "Too many tries");
  EXPECT_EQ(w.Sent().Get("Retry-After"), "60");
  EXPECT_EQ(Ask("GET", "/p/" + good).Code(), 429);
  // Another phone's address has its own tries, and the good code is still good.
  EXPECT_EQ(Claim(good, "Ana", "198.51.100.8").Code(), 303);
}

TEST_F(RigSite, WithoutThePhonesAddressTriesAreNotTheLocalLogins) {
  // The tunnel program reaches the listener on loopback; without a usable
  // address from the edge, refused codes count apart from this computer's.
  for (std::string from : {"", "not an address", "127.0.0.1", "", ""}) {
    EXPECT_EQ(Claim(std::string(20, 'x'), "Ana", from).Code(), 404) << from;
  }
  EXPECT_EQ(Claim(Code(), "Ana", "").Code(), 429);
  // A login made on this computer is counted under its loopback address, a different key, so it
  // must still be allowed.
  httpd::Request local = Req{.Client = "127.0.0.1:40000"}.Make();
  EXPECT_TRUE(site.tries->TryAllowed(local));
  EXPECT_EQ(Claim(Code(), "Ana", "198.51.100.9").Code(), 303);
  // The session keeps the phone's own address.
  auto sessions = phones.Pairings->Active().Sessions;
  // One session only: neither the refused codes nor the 429 left anything behind in the store.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].Addr, "198.51.100.9");
}

TEST_F(RigSite, APhonesOwnCopy) {
  auto [id, token] = Phone();
  // An empty rest stands for index.html, the one file sent with no-store; the other files of a
  // phone's copy may be kept for 300 seconds.
  auto page = App("GET", id, "", token);
  ASSERT_EQ(page.Code(), 200) << page.Body();
  EXPECT_EQ(page.Sent().Get("Cache-Control"), "no-store");
  EXPECT_NE(page.Body().find("<nav aria-label=\"Pages\">"), std::string::npos);
  EXPECT_EQ(page.Sent().Get("X-Frame-Options"), "DENY");
  auto css = App("GET", id, "style.css", token);
  EXPECT_EQ(css.Code(), 200);
  // Private, unlike the same style sheet at the root, because this address belongs to one phone.
  EXPECT_EQ(css.Sent().Get("Cache-Control"), "private, max-age=300");

  struct Case {
    std::string_view what;
    std::string method, rest;
    // The 415 for the POST is none of RigApp's own answers, so it shows that the call was passed
    // on behind the gate. "ui.test.js" already fails the file pattern, which allows one dot.
    int status;
  } cases[] = {
      {"a source", "GET", "src/ui.js", 404},
      {"a test", "GET", "ui.test.js", 404},
      {"a name with a dot dot", "GET", "editions/../ui.js", 404},
      {"a file that isn't there", "GET", "none.js", 404},
      {"a POST of a file", "POST", "ui.js", 405},
      {"a PUT to the API", "PUT", "api/test/who", 405},
      {"a HEAD of the API", "HEAD", "api/test/who", 405},
      {"a guide", "GET", "guides/test", 200},
      {"the API", "GET", "api/test/who?q=7", 200},
      {"a POST to the API", "POST", "api/test/who", 415},
  };
  for (const auto& c : cases) {
    auto w = App(c.method, id, c.rest, token);
    EXPECT_EQ(w.Code(), c.status) << c.what << ": " << w.Body();
    if (c.status == 404) {
      EXPECT_EQ(TitleOf(w), "Not found") << c.what;
    }
    if (c.method == "PUT" || c.method == "HEAD") {
      EXPECT_EQ(testing::ParseBody(w), (base::Json{{"error", "not allowed"}})) << c.what;
    }
  }
  auto who = testing::ParseBody(App("GET", id, "api/test/who?q=7", token));
  // The "/phone/<id>" prefix is gone and the query has survived, as RigApp rebuilds the target
  // from both.
  EXPECT_EQ(who["path"], "/api/test/who");
  EXPECT_EQ(who["query"], "7");
  EXPECT_EQ(who["id"], id);
  EXPECT_EQ(who["direct"], true);
  EXPECT_EQ(who["relay"], false);
  EXPECT_EQ(testing::ParseBody(App("GET", id, "guides/test", token))["id"], id);
  // The session header is the cookie's, whatever the phone sends.
  auto forged = Ask("GET", "/phone/" + id + "/api/test/who", "198.51.100.7",
                    {{"Cookie", "tov_phone=" + token}, {"X-Tovanel-Phone-Session", "someone else's"}});
  EXPECT_EQ(testing::ParseBody(forged)["id"], id);
}

// The page's event stream under the phone's path, on a real listener: its
// frames arrive while it is open, and taking the phone off on the Phones
// page ends it.
TEST_F(RigSite, APhonesEventStreamComesAsItIsWritten) {
  auto [id, token] = Phone();
  auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(l) << l.error().Message();
  httpd::Server tunnel;
  tunnel.Handler = h;
  // Declared after the listener and the server, so it is destroyed before them: its destructor
  // asks for a stop and joins while both still exist.
  std::jthread serving([&](std::stop_token st) { (void)tunnel.Serve(*l, st); });
  auto c = httpd::TestClient::Dial(l->LocalEndpoint());
  ASSERT_TRUE(c) << c.error().Message();
  httpd::Headers hd;
  // No tunnel program runs here, so the test sends the headers itself, including the edge's
  // address.
  hd.Set("Host", kHost);
  hd.Set("Cf-Connecting-Ip", "198.51.100.7");
  hd.Set("Cookie", "tov_phone=" + token);
  // Send returns an error, so false means that the request went out.
  ASSERT_FALSE(c->Send("GET", "/phone/" + id + "/api/events", hd));
  auto head = c->ReadHeader();
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(head->Status, 200);
  EXPECT_EQ(head->Header.Get("Content-Type"), "text/event-stream");
  auto first = c->NextEvent();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Name, "alerts");
  // The open stream is counted under the phone's id, which is how EndPhone finds what to end.
  EXPECT_EQ(phones.PhoneStreams(id), 1);
  phones.EndPhone(id);
  EXPECT_FALSE(c->NextEvent());
}

TEST_F(RigSite, APhoneThatIsntConnected) {
  auto [id, token] = Phone("Ana");
  auto [other, theirs] = Phone("Bo");
  // The path in the clearing cookie has to be that of the page asked for, since a browser replaces
  // a cookie only under the same name and path.
  const std::string clear = "tov_phone=; Path=/phone/" + id + "/; Max-Age=0; HttpOnly; Secure; SameSite=Lax";
  struct Case {
    std::string_view what;
    std::string rest, token;
    // Whether the answer takes the cookie back: it does so whenever a token was sent, and without
    // one there is nothing to clear. Another phone's token is valid in itself, but its session has
    // a different id. 129 characters is one over the limit and is refused without asking the
    // store.
    bool cleared;
  } cases[] = {
      {"no cookie", "", "", false},
      {"another phone's cookie", "", theirs, true},
      {"another phone's cookie, an API call", "api/test/who", theirs, true},
      {"a token too long", "api/test/who", std::string(129, 'a'), true},
      {"an unknown token", "stage.html", std::string(43, 'a'), true},
      {"no cookie, an API call", "guides/test", "", false},
  };
  for (const auto& c : cases) {
    // An empty token means no Cookie header at all, not a cookie with an empty value.
    auto w = c.token.empty() ? Ask("GET", "/phone/" + id + "/" + c.rest) : App("GET", id, c.rest, c.token);
    EXPECT_EQ(w.Code(), 401) << c.what;
    EXPECT_EQ(w.Sent().Get("Set-Cookie"), c.cleared ? clear : "") << c.what;
    // Pages get HTML a person can read; paths under api/ and guides/ get JSON, where "ended" tells
    // the web application that the session is over.
    if (c.rest.empty() || c.rest.ends_with(".html")) {
      EXPECT_EQ(TitleOf(w), "This phone isn&#39;t connected") << c.what;
    } else {
      EXPECT_EQ(testing::ParseBody(w),
                (base::Json{{"error", "this phone isn't connected any more: scan a new code on the mixer"},
                            {"ended", true}}))
          << c.what;
    }
  }
  // Revoke takes a session's id here and a code's text in the test of refused codes.
  ASSERT_TRUE(phones.Pairings->Revoke(id).first);
  EXPECT_EQ(App("GET", id, "api/test/who", token).Code(), 401);
  // Taking one phone off must leave the other's session alone.
  EXPECT_EQ(App("GET", other, "api/test/who", theirs).Code(), 200);
}

TEST_F(RigSite, WithoutAPairingStore) {
  // The handler reads the store anew for each request through the shared phones object, so
  // resetting it after SetUp takes effect at once.
  phones.Pairings.reset();
  auto w = Ask("GET", "/p/" + std::string(20, 'c'));
  EXPECT_EQ(w.Code(), 404);
  EXPECT_EQ(TitleOf(w), kEnded);
  // Only the advice to ask for a new code is shown, without the reasons why a code ends, as no
  // code was checked.
  EXPECT_NE(w.Body().find("<p>Ask for a new code on the mixer: Show Control, Connect a phone.</p></main>"),
            std::string::npos);
  EXPECT_EQ(Ask("GET", "/phone/abcdefghijkl/", "1.2.3.4", {{"Cookie", "tov_phone=" + std::string(43, 'a')}}).Code(),
            401);
}

TEST(RigPage, TheDocumentWithItsTitleEscaped) {
  httpd::ResponseRecorder w;
  // The title is escaped in both places it appears, while the body is trusted to be HTML and goes
  // out unchanged.
  RigPage(w, 418, "Tom & \"Jerry's\" <b>", "<p>as <i>is</i></p>", "c=1");
  EXPECT_EQ(w.Code(), 418);
  EXPECT_EQ(w.Sent().Get("Set-Cookie"), "c=1");
  const std::string t = "Tom &amp; &#34;Jerry&#39;s&#34; &lt;b&gt;";
  EXPECT_EQ(w.Body(),
            "<!doctype html><html lang=\"en\" class=\"dark\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
            "content=\"width=device-width, initial-scale=1\"><title>" + t + " · Tovanel</title><link "
            "rel=\"stylesheet\" href=\"/style.css\"></head>\n<body class=\"bg-zinc-950 text-zinc-100\"><main "
            "class=\"mx-auto grid min-h-screen max-w-md content-center gap-4 p-5\"><h1 class=\"text-2xl\">" + t +
            "</h1><p>as <i>is</i></p></main></body></html>");
  EXPECT_EQ(w.Sent().Get("Content-Security-Policy"),
            "default-src 'self'; style-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self' data: "
            "blob:; frame-ancestors 'none'; base-uri 'self'; form-action 'self'");
}

TEST(PhoneCookie, ForTheSecondsLeftAndAtLeastOne) {
  const base::Time now = base::Time::Date(2026, 3, 14, 20, 0, 0, 0, base::Zone::UTC());
  struct Case {
    // 8 hours are 8 * 3600 = 28800 seconds. 1500 ms is cut to 1, 400 ms to 0 and then raised to 1,
    // and a session 5 seconds past its end gets 1 as well, because a Max-Age of 0 or less would
    // make the browser drop the cookie.
    base::Duration left;
    std::string_view age;
  } cases[] = {
      {std::chrono::hours(8), "28800"},
      {std::chrono::milliseconds(1500), "1"},
      {std::chrono::milliseconds(400), "1"},
      {-std::chrono::seconds(5), "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PhoneCookie("tok", "abcdefghijkl", now.Add(c.left), now),
              "tov_phone=tok; Path=/phone/abcdefghijkl/; Max-Age=" + std::string(c.age) +
                  "; HttpOnly; Secure; SameSite=Lax");
  }
  auto a = NewPhoneToken(), b = NewPhoneToken();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  // With this alphabet a token never contains "=" or ";", so it can stand in a cookie unquoted.
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

}  // namespace
}  // namespace tovanel::admin
