/*
 * Checks what phones are told about reaching this computer, what the phone-only listener lets
 * through, and how the tunnel program's download runs. Some tests ask PhoneLinks directly; others
 * send requests through a test site's handler, so routing and JSON are covered too. Fakes hold the
 * cloud and tunnel states, and two rigs wire them to a site: one puts the phones' handler in front
 * of the site's own, the other holds a download on its background thread until the test releases
 * or stops it. The wording is compared in full, so changing a message means changing it here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "internal/admin/admin_test.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/phone_gate.h"
#include "internal/admin/server.h"
#include "internal/settings/current.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phone_local.h"
#include "internal/phones/tunnel_view.h"
#include "internal/proxyenv/proxyenv.h"
#include "internal/settings/current.h"
#include "internal/testkit/eventually.h"

namespace tovanel::phones::web {
namespace {

using admin::testing::Call;
using admin::testing::ParseBody;
using admin::testing::Req;

// A cloud link whose state is set by hand. It has no lock, so a test fills it in before requests
// read it. key and registered are separate because a registered mixer without a key still counts
// as set up.
class ReachCloud final : public cloud::ClientView {
 public:
  cloud::ClientStatus status;
  bool key = false, registered = false;
  std::string Origin() const override { return {}; }
  // Always has an address, so a case for "no cloud link" must leave the client out altogether.
  std::string URL() const override { return "wss://tovanel.app/connect"; }
  cloud::ClientStatus Status() const override { return status; }
  bool HasKey() const override { return key; }
  bool Registered() const override { return registered; }
};

// A tunnel whose state a test can change while a download runs. Set is called from the download's
// thread while the test's thread reads Status or URL, hence the lock, and the counter is atomic
// for the same reason.
class ReachTunnel final : public Tunnel {
 public:
  TunnelStatus Status() const override {
    std::lock_guard lock(mu);
    return status;
  }
  std::string URL() const override {
    std::lock_guard lock(mu);
    // Keeps the interface's rule: an address only while up. A host name set with Up false still
    // gives "".
    return status.Up ? "https://" + status.Hostname : "";
  }
  // Counts the calls, so a test can tell that a successful download asks for a recheck and a
  // failed one doesn't.
  void Recheck() override { ++rechecks; }
  void Set(TunnelStatus s) {
    std::lock_guard lock(mu);
    status = std::move(s);
  }

  mutable std::mutex mu;
  TunnelStatus status;
  std::atomic<int> rechecks{0};
};

// Clears the proxy variables around each test, so the reach view's proxy is
// the test's own.
class PhoneReachTest : public ::testing::Test {
 protected:
  // Both spellings of the proxy variables are listed, since either may be set on the computer
  // running the tests.
  static constexpr const char* kVars[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                          "NO_PROXY",   "no_proxy",   "TOVANEL_PROXY_FROM"};
  void SetUp() override {
    for (const char* v : kVars) {
      // The value is copied before unsetenv, which may invalidate the pointer getenv gave. A
      // variable that wasn't set gets no entry, and so stays unset afterwards.
      if (const char* old = std::getenv(v)) saved_[v] = old;
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    // Clears first, so a variable the test itself set doesn't leak into the next one; then the
    // saved values go back, an empty one included.
    for (const char* v : kVars) ::unsetenv(v);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

const std::string kReachNotRegistered =
    "Phones can't reach this computer yet. Register this mixer with tovanel.app (Settings → tovanel.app) so links "
    "work from anywhere.";
// These two begin with a space because they are added to the end of another message. When both
// apply, this one comes first and the rig's address second.
const std::string kReachUntil = " Until then, phones on this network can still open links.";
const std::string kReachRig = " The rig's own address is up, so paired phones still connect.";
const std::string kReachUnreachable =
    "Tovanel can't reach tovanel.app. Check this computer's internet connection; phone links work again by themselves "
    "once it's back. On a venue's network, Test the connection in Settings → tovanel.app says what's blocked, and "
    "ask the venue's IT to allow outbound HTTPS to tovanel.app (port 443).";
const std::string kReachReconnecting =
    "The connection to tovanel.app isn't up right now (it dropped, or tovanel.app answered with an error). Tovanel "
    "keeps reconnecting by itself; phone links pause until it's back, and nothing on the console changes.";

// Goes through the states of the cloud link and compares every part of the view: state, level,
// words, advice and the local address. The level depends on more than the state: without a key it
// is "info" where phones on this network can still open links, and "warning" where they can't.
TEST_F(PhoneReachTest, TheViewByTheCloudLinksState) {
  // lan is an address other devices can open; alone is loopback, so it gives no local link and no
  // "Until then" sentence.
  const std::string lan = "192.168.1.20:8089", alone = "127.0.0.1:8089";
  // Carries an error left from before on purpose: the connected cases expect no error in the view.
  const cloud::ClientStatus ws{.Connected = true,
                               .State = "connected",
                               .PublicURL = "https://rig7.example.org",
                               .Mode = "websocket",
                               .Error = "an old error"};
  cloud::ClientStatus https = ws;
  https.Mode = "https";
  // Connected, but at a loopback address that a phone would look for on itself. The view must then
  // say ok false, with a warning.
  cloud::ClientStatus test_service = ws;
  test_service.PublicURL = "http://127.0.0.1:9999";
  // Leaves Connected false and PublicURL empty, so the view has just the state's name and the
  // error to go by.
  auto state = [](std::string s, std::string err = "") {
    cloud::ClientStatus st;
    st.State = std::move(s);
    st.Error = std::move(err);
    return st;
  };

  // The defaults describe a link that has a key and isn't ok, with advice pointing to the cloud
  // settings. A case that expects no advice must therefore set fix to "" itself.
  struct Case {
    std::string name;
    bool cloud = true, key = true, registered = false;
    cloud::ClientStatus status{};
    std::string listen{};
    std::string edition{};
    bool proxy_login = false, tunnel_up = false;
    // What the view says.
    std::string want_state, level, summary, message;
    bool ok = false;
    std::string fix = "#settings/cloud", error{}, mode{};
    bool it_note = false;
  } cases[] = {
      {.name = "no cloud link, no LAN", .cloud = false, .listen = alone, .want_state = "no_key", .level = "warning",
       .summary = "Not registered yet", .message = kReachNotRegistered},
      {.name = "no key, LAN", .key = false, .status = state("connecting"), .listen = lan, .want_state = "no_key",
       .level = "info", .summary = "Not registered yet",
       .message = "Phones on this network can open links, but not from anywhere. Register this mixer with tovanel.app "
                  "(Settings → tovanel.app) so links for a friend at FOH work on any network."},
      {.name = "the church's crew noun", .cloud = false, .listen = lan, .edition = "church", .want_state = "no_key",
       .level = "info", .summary = "Not registered yet",
       .message = "Phones on this network can open links, but not from anywhere. Register this mixer with tovanel.app "
                  "(Settings → tovanel.app) so links for a volunteer work on any network."},
      {.name = "a key, connecting", .status = state("connecting"), .listen = lan, .want_state = "connecting",
       .level = "info", .summary = "Connecting", .message = "Connecting to tovanel.app…" + kReachUntil, .fix = ""},
      {.name = "registered without a key, connecting", .key = false, .registered = true,
       .status = state("connecting"), .listen = alone, .want_state = "connecting", .level = "info",
       .summary = "Connecting", .message = "Connecting to tovanel.app…", .fix = ""},
      {.name = "key refused", .status = state("refused", "401"), .listen = alone, .want_state = "refused",
       .level = "problem", .summary = "Key refused",
       .message = "tovanel.app turned this computer's key down: it may be mistyped, or it was taken back. Register "
                  "this mixer in Settings → tovanel.app, or paste the key again under Settings › Cloud (cloud.key).",
       .error = "401"},
      {.name = "certificate refused", .registered = true, .status = state("refused"), .listen = alone,
       .want_state = "refused", .level = "problem", .summary = "Certificate refused",
       .message = "tovanel.app turned this mixer's certificate down. Tovanel keeps trying; if it goes on, register "
                  "this mixer again in Settings → tovanel.app."},
      {.name = "revoked, even without a key", .key = false, .status = state("revoked"), .listen = lan,
       .want_state = "revoked", .level = "problem", .summary = "Registration ended",
       .message = "tovanel.app doesn't accept this mixer's certificate any more: it was revoked or released, or it "
                  "ran out. Register this mixer again in Settings → tovanel.app." +
                  kReachUntil},
      {.name = "connected", .status = ws, .listen = lan, .tunnel_up = true, .want_state = "connected", .level = "ok",
       .summary = "Connected",
       .message = "Connected to tovanel.app: QR codes and links for a friend at FOH work on any network, cellular "
                  "too.",
       .ok = true, .fix = "", .mode = "websocket"},
      {.name = "connected over HTTPS", .status = https, .listen = alone, .want_state = "connected", .level = "ok",
       .summary = "Connected over plain HTTPS",
       .message = "Connected to tovanel.app: QR codes and links for a friend at FOH work on any network, cellular "
                  "too. This network blocks WebSockets, so Tovanel uses plain HTTPS instead: phones are a little "
                  "slower. It switches back by itself when WebSockets get through. To speed it up, ask the venue's "
                  "IT to allow WebSockets to tovanel.app.",
       .ok = true, .fix = "", .mode = "https", .it_note = true},
      {.name = "connected to a test service", .status = test_service, .listen = lan, .want_state = "connected",
       .level = "warning", .summary = "Connected to a test service",
       .message = "Connected, but the service gave an address phones can't open (http://127.0.0.1:9999). Use "
                  "tovanel.app in Settings → tovanel.app." +
                  kReachUntil,
       .mode = "websocket"},
      {.name = "proxy wants a login", .status = state("proxy_login"), .listen = alone, .want_state = "proxy_login",
       .level = "problem", .summary = "The network's proxy wants a login",
       .message = "This network's proxy asks for a login before Tovanel can reach tovanel.app. Put its user name and "
                  "password in Settings → tovanel.app (under Show advanced options), or ask the venue's IT to let "
                  "tovanel.app through without one.",
       .it_note = true},
      {.name = "proxy turned the login down", .status = state("proxy_login"), .listen = alone, .proxy_login = true,
       .want_state = "proxy_login", .level = "problem", .summary = "The network's proxy turned the login down",
       .message = "This network's proxy turned down the login in Settings → tovanel.app. Check the user name and "
                  "password there, or ask the venue's IT for the right ones.",
       .it_note = true},
      {.name = "unreachable", .status = state("unreachable", "no route to host"), .listen = alone,
       .want_state = "unreachable", .level = "problem", .summary = "Can't reach tovanel.app",
       .message = kReachUnreachable, .error = "no route to host", .it_note = true},
      {.name = "reconnecting with the rig's address up", .status = state("reconnecting"), .listen = lan,
       .tunnel_up = true, .want_state = "reconnecting", .level = "warning", .summary = "Reconnecting",
       .message = kReachReconnecting + kReachUntil + kReachRig},
      {.name = "no key, the rig's address up", .cloud = false, .listen = alone, .tunnel_up = true,
       .want_state = "no_key", .level = "warning", .summary = "Not registered yet", .message = kReachNotRegistered + kReachRig},
  };
  for (const auto& c : cases) {
    proxyenv::Settings login;
    // The comma keeps both assignments under the one if. With a login configured, the same
    // proxy_login state must read as "turned the login down" instead of "wants a login".
    if (c.proxy_login) login.User = "crew", login.Password = "pw";
    auto proxies = std::make_shared<proxyenv::Proxies>();
    // Configure returns an error that is true on failure, so false here means the login was taken.
    ASSERT_FALSE(proxies->Configure(login));
    PhoneLinks links;
    links.Proxies = proxies;
    links.Listen = c.listen;
    // The words for whom a link is handed to come from the edition: "church" gives "a volunteer",
    // an empty one "a friend at FOH". The lambda holds the settings by shared_ptr, so they live as
    // long as the links can ask.
    links.CrewNoun = [s = std::make_shared<settings::Current>(settings::Choices{.Edition = c.edition})] { return s->CurrentCrew().HandedTo; };
    // Without a cloud link, the case's key, registered and status play no part.
    if (c.cloud) {
      auto cloud = std::make_shared<ReachCloud>();
      cloud->status = c.status;
      cloud->key = c.key;
      cloud->registered = c.registered;
      links.Cloud = cloud;
    }
    auto tunnel = std::make_shared<ReachTunnel>();
    // The host name is there in every case and only Up varies, so a tunnel that is down mustn't
    // add its sentence to the message. The "connected" case has it up and expects no mention
    // either.
    tunnel->Set({.Up = c.tunnel_up, .Hostname = "rig7.tunnel.example.org"});
    links.Tunnel = tunnel;
    base::Json v = links.PhoneReach();
    EXPECT_EQ(v["state"], c.want_state) << c.name;
    EXPECT_EQ(v["ok"], c.ok) << c.name;
    EXPECT_EQ(v["level"], c.level) << c.name;
    EXPECT_EQ(v["title"], "Phones from anywhere") << c.name;
    EXPECT_EQ(v["summary"], c.summary) << c.name;
    EXPECT_EQ(v["message"], c.message) << c.name;
    // value() with a default treats an absent key like an empty one, so these checks don't tell
    // the two apart.
    EXPECT_EQ(v.value("fix", ""), c.fix) << c.name;
    EXPECT_EQ(v.value("error", ""), c.error) << c.name;
    EXPECT_EQ(v.value("mode", ""), c.mode) << c.name;
    EXPECT_EQ(v.value("local", ""), c.listen == lan ? "http://192.168.1.20:8089" : "") << c.name;
    EXPECT_EQ(v.value("it_note", ""), c.it_note ? ITNote() : "") << c.name;
    // Holds because SetUp cleared the proxy variables; otherwise the result would depend on the
    // computer running the test.
    EXPECT_FALSE(v.contains("proxy")) << c.name << ": no proxy in the way";
  }
}

// The order of the keys is part of the check, and it isn't alphabetical, so the view relies on a
// JSON type that keeps the order of insertion. With no cloud link, the keys error, mode and
// it_note don't appear.
TEST_F(PhoneReachTest, KeysInOrderAndTheProxyOfTheCloudService) {
  ::setenv("HTTPS_PROXY", "http://proxy.example.net:3128", 1);
  PhoneLinks links;
  links.Listen = "192.168.1.20:8089";
  base::Json v = links.PhoneReach();
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "ok", "level", "title", "summary", "message", "local", "fix",
                                             "proxy", "proxy_from"}));
  EXPECT_EQ(v["proxy"], "proxy.example.net:3128");
  EXPECT_EQ(v["proxy_from"], "environment");
}

// Asks the route itself and checks which base it chooses: the relay, the page's own address or
// this network's. Keys that appear only on failure, or only with a tunnel, are checked for absence
// as well.
TEST(PhoneLinksRoute, EveryKeyWithTheBaseChosen) {
  auto unreachable = [] {
    auto c = std::make_shared<ReachCloud>();
    c->key = true;
    c->status.State = "unreachable";
    return c;
  };
  auto connected = std::make_shared<ReachCloud>();
  connected->key = true;
  connected->status = {.Connected = true, .State = "connected", .PublicURL = "https://rig7.example.org"};
  // The cases fill these fields by position, so their order matters. The relay's case has to spell
  // out an empty error and unreachable false to get to anywhere.
  struct Case {
    std::string name, listen, query;
    std::shared_ptr<const cloud::ClientView> cloud;
    bool tunnel = false;
    bool ok = false;
    std::string base{}, error{};
    bool unreachable = false, anywhere = false;
  } cases[] = {
      {"the page's own address", "127.0.0.1:8089", "?base=http%3A%2F%2F192.168.1.20%3A8089%2F", nullptr, false, true,
       "http://192.168.1.20:8089"},
      {"a localhost page falls to the LAN base", "10.0.0.5:8089", "?base=http%3A%2F%2Flocalhost%3A8089", nullptr, true,
       true, "http://10.0.0.5:8089"},
      {"an ftp page fails at once", "10.0.0.5:8089", "?base=ftp%3A%2F%2F10.0.0.5", nullptr, false, false, "",
       std::string(kBadLinkAddress)},
      {"nothing phones can open", "127.0.0.1:8089", "", unreachable(), false, false, "", kReachUnreachable, true},
      {"the relay", "127.0.0.1:8089", "?base=http%3A%2F%2F10.0.0.5", connected, false, true,
       "https://rig7.example.org", "", false, true},
  };
  for (const auto& c : cases) {
    admin::testserver::Site site;
    site.links->Listen = c.listen;
    site.srv.Cloud = c.cloud;
    if (c.tunnel) site.links->Tunnel = std::make_shared<ReachTunnel>();
    // The base in a query is percent-encoded: %3A is a colon and %2F a slash. In the first case it
    // ends in a slash, and the base in the answer doesn't.
    auto w = Call(site.Handler(), Req{.Target = "/api/phone-links" + c.query});
    ASSERT_EQ(w.Code(), 200) << c.name << w.Body();
    base::Json j = ParseBody(w);
    EXPECT_EQ(j["reach"]["title"], "Phones from anywhere") << c.name;
    EXPECT_EQ(j["ok"], c.ok) << c.name;
    EXPECT_EQ(j["base"], c.base) << c.name;
    EXPECT_EQ(j["anywhere"], c.anywhere) << c.name;
    EXPECT_EQ(j["it_note"], ITNote()) << c.name;
    EXPECT_EQ(j.value("error", ""), c.error) << c.name;
    // The key comes only with a failure, and its value tells the two kinds apart: false for an ftp
    // address, which is a bad request, and true when there is no address phones could open.
    EXPECT_EQ(j.contains("phones_unreachable"), !c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(j["phones_unreachable"], c.unreachable) << c.name;
      EXPECT_EQ(j["fix"], "#settings/cloud") << c.name;
    }
    EXPECT_EQ(j.contains("tunnel"), c.tunnel) << c.name;
    if (c.tunnel) {
      EXPECT_EQ(j["tunnel"]["on"], true) << c.name;
    }
    // Without a phone listener the view is just "on": false, with no up or listen key.
    EXPECT_EQ(j["local"], base::Json({{"on", false}})) << c.name;
  }
}

// ---- The phone-only listener ----

struct ListenerRig {
  // Sets up a site behind a password with a phones' listener beside it. Both the server and the
  // links listen on loopback, so a LAN address in an answer can only come from the phones'
  // listener.
  ListenerRig() {
    site.srv.clock = &clock;
    site.srv.Listen = "127.0.0.1:8089";
    site.links->Listen = "127.0.0.1:8089";
    site.srv.Login.Password = "stage-door";
    site.links->InterfaceAddrs = [] {
      return base::Result<std::vector<std::string>>(std::vector<std::string>{"192.168.1.20/24"});
    };
    local->Listen = "0.0.0.0:8090";
    site.links->Local = local;
    site.routes.push_back([](httpd::Router& t) {
      // Tells what of the request's credentials got through.
      t.Handle("GET /api/me/{token}", [](httpd::ResponseWriter& w, httpd::Request& r) {
        // Echoes the credentials that arrived, which shows whether the listener dropped them on
        // the way.
        admin::kit::WriteJSON(w, base::Json{{"authorization", r.Header.Get("Authorization")}, {"cookie", r.Header.Get("Cookie")}});
      });
      t.Handle("POST /api/me/{token}/set", [](httpd::ResponseWriter& w, httpd::Request&) { w.WriteHeader(204); });
    });
    // Made last, after the settings and extra routes are in place, because it wraps the handler
    // built from them.
    phones = admin::LocalPhoneHandler(site.links, site.Handler());
  }
  // The order of the members matters: clock comes before site, which keeps a pointer to it, so it
  // is destroyed after it. links is a reference into site and must follow it.
  base::FakeClock clock;
  std::shared_ptr<PhoneLocal> local = std::make_shared<PhoneLocal>();
  admin::testserver::Site site;
  PhoneLinks& links = *site.links;
  httpd::Handler phones;
};

// Sends requests that carry the right admin login, so a 404 comes from the listener's own choice
// of paths and not from a failed login.
TEST(PhoneListener, OnlyTheLinkPagesPass) {
  ListenerRig l;
  const std::string login = admin::testing::Basic("admin", "stage-door");
  // Link pages, their API and their assets pass; settings, pairing and the listener's own start
  // don't. The path with ".." ends like a font file but leads to the settings, and PUT and DELETE
  // are turned down even on link paths.
  struct Case {
    std::string method, target;
    int code;
  } cases[] = {
      {"GET", "/api/me/tok1", 200},
      {"POST", "/api/me/tok1/set", 204},
      {"GET", "/style.css", 200},
      {"HEAD", "/handoff/h.js", 200},
      {"GET", "/", 404},
      {"GET", "/api/settings", 404},
      {"GET", "/api/pair", 404},
      {"POST", "/api/feedback/findings", 404},
      {"GET", "/api/feedback", 404},
      {"GET", "/api/phone-links", 404},
      {"POST", "/api/phones/local/start", 404},
      {"GET", "/fonts/../api/settings.woff2", 404},
      {"PUT", "/m/tok1", 404},
      {"DELETE", "/api/me/tok1", 404},
  };
  for (const auto& c : cases) {
    // The admin login goes with every request: on this listener it opens nothing.
    auto w = Call(l.phones, Req{.Method = c.method, .Target = c.target, .Client = "192.168.1.44:5000",
                                .Headers = {{"Authorization", login}, {"Content-Type", "application/json"}},
                                .Body = c.method == "POST" ? "{}" : "", .Host = "192.168.1.20:8090"});
    EXPECT_EQ(w.Code(), c.code) << c.method << " " << c.target << ": " << w.Body();
    // A refusal looks like an unknown page, with the same body and header, so it doesn't show that
    // the path exists on the main server.
    if (c.code == 404) {
      EXPECT_EQ(w.Body(), "404 page not found\n") << c.target;
      EXPECT_EQ(w.Header().Get("X-Content-Type-Options"), "nosniff") << c.target;
    }
  }
  auto echo = Call(l.phones, Req{.Target = "/api/me/tok1", .Client = "192.168.1.44:5000",
                                 .Headers = {{"Authorization", login}, {"Cookie", "tov_session=abc"}},
                                 .Host = "192.168.1.20:8090"});
  // Both headers were sent and both arrive empty: the listener removes them before the site's
  // handler sees the request.
  EXPECT_EQ(ParseBody(echo), base::Json({{"authorization", ""}, {"cookie", ""}}));
}

TEST(PhoneListener, SeenOnlyFromOtherComputersAndHeldByNoLogin) {
  ListenerRig l;
  auto ask = [&](std::string client) {
    return Call(l.phones, Req{.Target = "/api/me/tok1", .Client = std::move(client), .Host = "192.168.1.20:8090"});
  };
  EXPECT_EQ(ask("127.0.0.1:5000").Code(), 200);
  EXPECT_TRUE(l.local->Now().Seen.IsZero()) << "this computer's own browser is no phone";
  // Moves off the starting time, so that Seen can be matched to this visit.
  l.clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(ask("192.168.1.44:5000").Code(), 200);
  EXPECT_EQ(l.local->Now().Seen, l.clock.Now());

  // The login's misses from the phones' one address (a venue's router)
  // hold no phone: each link's door behind the listener counts its own.
  auto r = Req{.Client = "192.168.1.66:5000"}.Make();
  for (int i = 0; i < 5; ++i) l.site.tries->TryFailed(r);
  // Makes sure the address really is held by the login. Without this, the 200 below would prove
  // nothing.
  ASSERT_FALSE(l.site.tries->TryAllowed(r));
  EXPECT_EQ(ask("192.168.1.66:5001").Code(), 200);
}

// Follows one listener from waiting for its start, through up with a link shown, to failed. The
// steps build on each other: the warning counts from the moment a link was shown, so the time
// noted early on decides the later results.
TEST(PhoneListener, TheViewTheGateAndTheWarning) {
  ListenerRig l;
  l.local->Gate = true;
  const base::Time t0 = l.clock.Now();
  // A time for the view to be asked at, s seconds after the start, without moving the clock the
  // links read.
  auto at = [&](int s) { return t0.Add(std::chrono::seconds(s)); };
  base::Json gate = l.links.PhoneLocalView(t0);
  EXPECT_EQ(gate, base::Json({{"on", true}, {"up", false}, {"listen", "0.0.0.0:8090"}, {"gate", true}}));

  l.local->SetUp(true, {});
  // Coming up gives the links a base: the interface's address with the listener's port.
  EXPECT_EQ(l.links.PhoneLANBase(), "http://192.168.1.20:8090");
  {
    // This server is on loopback only, and links go out on the phones'
    // listener: the reach view says phones on this network can open them.
    const base::Json reach = l.links.PhoneReach();
    EXPECT_EQ(reach.value("level", ""), "info") << reach.dump();
    EXPECT_EQ(reach.value("local", ""), "http://192.168.1.20:8090");
  }
  // A link on this network is noted as shown; a mix link's base too.
  ASSERT_EQ(l.links.LinkBaseLocal("http://10.0.0.5:8089").value_or(""), "http://192.168.1.20:8090");
  // LinkBaseLocal noted the moment, and the clock hasn't moved yet, so it is t0.
  EXPECT_EQ(l.local->Now().Shown, t0);
  // The step makes a wrongly noted time visible: had LinkBase noted one too, Shown would now be t0
  // plus 30 seconds.
  l.clock.Advance(std::chrono::seconds(30));
  ASSERT_EQ(l.links.LinkBase("").value_or(""), "http://192.168.1.20:8090");
  EXPECT_EQ(l.local->Now().Shown, t0) << "LinkBase prefers the listener but notes nothing";

  // The warning needs more than two minutes since the link was shown: none at 120 seconds, there
  // at 121.
  struct Case {
    int now;
    bool warning;
  } cases[] = {{120, false}, {121, true}};
  for (const auto& c : cases) {
    base::Json v = l.links.PhoneLocalView(at(c.now));
    EXPECT_EQ(v["gate"], false);
    EXPECT_EQ(v["base"], "http://192.168.1.20:8090");
    EXPECT_EQ(v.contains("warning"), c.warning) << c.now;
  }
  EXPECT_EQ(l.links.PhoneLocalView(at(121))["warning"],
            "No phone on this Wi-Fi has reached Tovanel since its link was shown. If the computer asked about "
            "incoming connections, choose Allow (on a Mac: System Settings, Network, Firewall, Tovanel). On a guest "
            "network that keeps devices apart, connect the phones to the venue's own Wi-Fi, or register this mixer "
            "with tovanel.app.");
  // One visit a second after the link was shown is enough to keep the warning away, however late
  // the view is asked.
  l.local->MarkSeen(at(1));
  EXPECT_FALSE(l.links.PhoneLocalView(at(500)).contains("warning")) << "a phone came after the link was shown";

  // A failed start ends the gate as well, and takes the base away, so no link is offered that
  // can't be opened.
  l.local->SetUp(false, base::NewError("listen tcp 0.0.0.0:8090: address already in use"));
  base::Json failed = l.links.PhoneLocalView(at(500));
  EXPECT_EQ(failed["gate"], false);
  EXPECT_FALSE(failed.contains("base"));
  EXPECT_EQ(failed["error"], "Phones on this Wi-Fi can't connect: listen tcp 0.0.0.0:8090: address already in use");
}

TEST(PhoneListener, TheStartRoute) {
  ListenerRig l;
  l.local->Gate = true;
  // Start captures this by reference, so the test changes the next outcome by assigning to it. An
  // empty error means success.
  base::Error next = base::NewError("address already in use");
  l.local->Start = [&] {
    // The listener is marked up only on success, as a real start would do before returning.
    if (!next) l.local->SetUp(true, {});
    return next;
  };
  auto start = [&] {
    // Goes to the main handler with the admin login: the phones' listener answers 404 for this
    // route.
    return Call(l.site.Handler(), Req{.Method = "POST", .Target = "/api/phones/local/start",
                                     .Headers = {{"Authorization", admin::testing::Basic("admin", "stage-door")},
                                                 {"Content-Type", "application/json"}},
                                     .Body = "{}"});
  };
  auto failed = start();
  EXPECT_EQ(failed.Code(), 409);
  EXPECT_EQ(ParseBody(failed), base::Json({{"error", "Phones on this Wi-Fi can't connect: address already in use"}}));
  next = {};
  auto ok = start();
  EXPECT_EQ(ok.Code(), 200) << ok.Body();
  base::Json v = ParseBody(ok);
  EXPECT_EQ(v["up"], true);
  EXPECT_EQ(v["gate"], false);
  EXPECT_EQ(v["base"], "http://192.168.1.20:8090");
  auto get = Call(l.site.Handler(), Req{.Target = "/api/phones/local",
                                       .Headers = {{"Authorization", admin::testing::Basic("admin", "stage-door")}}});
  // The later GET equals the start's answer in full, which works because the fake clock stands
  // still between them.
  EXPECT_EQ(ParseBody(get), v);

  // A site without a listener answers 404, unlike the 409 for one that is there but couldn't
  // start.
  admin::testserver::Site off;
  auto none = Call(off.Handler(), Req{.Method = "POST", .Target = "/api/phones/local/start",
                                      .Headers = {{"Content-Type", "application/json"}}, .Body = "{}"});
  EXPECT_EQ(none.Code(), 404);
  EXPECT_EQ(ParseBody(none), base::Json({{"error", "phone pages on this Wi-Fi are off in Settings"}}));
}

// ---- The rig's own address and its download ----

struct DownloadRig {
  // Begins with the program not found and a folder to put it in, the state in which a download is
  // allowed. Nothing is written to /data, since Fetch is a fake.
  DownloadRig() {
    site.srv.Log = std::make_shared<base::Logger>(base::Level::kInfo, base::LogFormat::kText, logs.Output());
    links.Tunnel = tunnel;
    links.TunnelDir = "/data";
    tunnel->Set({.Missing = true});
    links.TunnelFetch.Possible = [this] { return mac.load(); };
    links.TunnelFetch.Fetch = [this](std::stop_token stop, const std::string& dir) -> base::Result<std::string> {
      // Counted before the wait, so a test can see that a fetch has begun while it is still held.
      ++fetches;
      std::unique_lock lock(mu);
      // Waits for Release or for a stop, whichever comes first. The overload that takes a stop
      // token needs condition_variable_any.
      cv.wait(lock, stop, [&] { return release; });
      // Looked at before the outcome, so a stopped fetch fails even if it was released as well.
      if (stop.stop_requested()) return std::unexpected(base::NewError("couldn't download cloudflared: stopped"));
      if (!fail.empty()) return std::unexpected(base::NewError(fail));
      // The program counts as found before the fetch returns, because the view says "downloaded"
      // only when the download is done and Missing is false.
      tunnel->Set({});
      return dir + "/cloudflared";
    };
  }
  httpd::ResponseRecorder Post() {
    return Call(site.Handler(), Req{.Method = "POST", .Target = "/api/tunnel/download",
                                   .Headers = {{"Content-Type", "application/json"}}, .Body = "{}"});
  }
  void Release(std::string error = "") {
    {
      // Both values are set under the lock the waiting fetch checks them with, so its wake-up
      // can't be lost. release stays true, so calling this before Post lets the fetch run straight
      // through.
      std::lock_guard lock(mu);
      release = true;
      fail = std::move(error);
    }
    cv.notify_all();
  }
  // Also true before anything was started. It means "finished" only after a Post, which marks the
  // download as running before it answers.
  bool Idle() { return !links.TunnelView()["downloading"].get<bool>(); }

  base::LogBuffer logs;
  std::shared_ptr<ReachTunnel> tunnel = std::make_shared<ReachTunnel>();
  std::atomic<bool> mac{true};
  std::atomic<int> fetches{0};
  std::mutex mu;
  std::condition_variable_any cv;
  bool release = false;
  std::string fail;
  admin::testserver::Site site;  // last: the download thread of its links goes before the fakes it calls
  PhoneLinks& links = *site.links;
};

// The fetch is held until Release, so both posts surely meet a download still under way.
TEST(TunnelDownload, OneAtATimeThenRecheck) {
  DownloadRig d;
  auto first = d.Post();
  EXPECT_EQ(first.Code(), 202);
  base::Json j = ParseBody(first);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["tunnel"]["downloading"], true);
  auto second = d.Post();
  // The second post gets 202 as well: the route doesn't look at whether it was the one that
  // started the download, and the view in the answer says it is running.
  EXPECT_EQ(second.Code(), 202);
  EXPECT_EQ(ParseBody(second)["tunnel"]["downloading"], true);
  // The thread may not have reached Fetch when the answer comes, so the count is waited for and
  // then checked for a second one.
  EXPECT_TRUE(testkit::Eventually([&] { return d.fetches.load() == 1; }));
  EXPECT_EQ(d.fetches.load(), 1) << "a second post starts nothing";
  std::string logs = d.logs.Text();
  size_t at = logs.find("admin: cloudflared download started");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(logs.find("admin: cloudflared download started", at + 1), std::string::npos) << "logged for both";

  d.Release();
  EXPECT_TRUE(testkit::Eventually([&] { return d.Idle(); }));
  EXPECT_EQ(d.tunnel->rechecks.load(), 1);
  base::Json v = d.links.TunnelView();
  EXPECT_EQ(v["downloaded"], true);
  EXPECT_EQ(v["missing"], false);
  EXPECT_EQ(v["can_download"], false);
  // Waited for, because the log line is written after the download stops counting as running.
  EXPECT_TRUE(testkit::Eventually([&] { return d.logs.Text().find("tunnel: cloudflared downloaded") != std::string::npos; }));
  auto present = d.Post();
  // With the program found, the route answers 200 with the view and starts nothing.
  EXPECT_EQ(present.Code(), 200);
  EXPECT_EQ(d.fetches.load(), 1);
  // The program gone again: it may be fetched once more.
  d.tunnel->Set({.Missing = true});
  v = d.links.TunnelView();
  // The finished download is still on record, but "downloaded" also needs the program to be there,
  // so it goes back to false.
  EXPECT_EQ(v["downloaded"], false);
  EXPECT_EQ(v["can_download"], true);
}

TEST(TunnelDownload, AFailureStaysInTheView) {
  DownloadRig d;
  // Released before the post, so the fetch fails at once instead of waiting.
  d.Release("the cloudflared download doesn't match its checksum, so it wasn't kept (got 0123456789ab…)");
  EXPECT_EQ(d.Post().Code(), 202);
  EXPECT_TRUE(testkit::Eventually([&] { return d.Idle(); }));
  base::Json v = d.links.TunnelView();
  EXPECT_EQ(v["download_error"],
            "the cloudflared download doesn't match its checksum, so it wasn't kept (got 0123456789ab…)");
  EXPECT_EQ(v["downloaded"], false);
  EXPECT_EQ(d.tunnel->rechecks.load(), 0);
  EXPECT_TRUE(testkit::Eventually(
      [&] { return d.logs.Text().find("tunnel: couldn't download cloudflared") != std::string::npos; }));
  // The program turns up by some other way. The next post then starts no download, and as only a
  // start clears the old error, it stays in the view.
  d.tunnel->Set({});
  auto present = d.Post();
  EXPECT_EQ(present.Code(), 200);
  EXPECT_EQ(ParseBody(present)["tunnel"]["download_error"], v["download_error"]) << "kept until the next starts";
}

// The three refusals come before any thread starts: no tunnel first, then a download that isn't
// possible. A computer that can't download and an empty folder get the same words.
TEST(TunnelDownload, RefusedWhereItCantWork) {
  struct Case {
    std::string name;
    bool tunnel, mac;
    std::string dir, error;
  } cases[] = {
      {"the rig's address off", false, true, "/data", "turn on the rig's own address first (Settings → tovanel.app)"},
      {"not a Mac", true, false, "/data",
       "Tovanel downloads cloudflared on a Mac only: install the cloudflared package from Cloudflare instead"},
      {"no folder", true, true, "",
       "Tovanel downloads cloudflared on a Mac only: install the cloudflared package from Cloudflare instead"},
  };
  for (const auto& c : cases) {
    DownloadRig d;
    // Taken away after the rig was built, so the other conditions still hold and this one alone
    // causes the refusal.
    if (!c.tunnel) d.links.Tunnel = nullptr;
    d.mac = c.mac;
    d.links.TunnelDir = c.dir;
    auto w = d.Post();
    EXPECT_EQ(w.Code(), 409) << c.name;
    EXPECT_EQ(ParseBody(w), base::Json({{"error", c.error}})) << c.name;
    EXPECT_EQ(d.fetches.load(), 0) << c.name;
    if (c.tunnel) {
      // Missing is still true here, so false can come only from the download not being possible.
      EXPECT_EQ(d.links.TunnelView()["can_download"], false) << c.name;
    }
  }
}

// The run's stop ends a download under way (the run asks once its web
// server has stopped), and the links join it before they go.
TEST(TunnelDownload, EndsWithTheRun) {
  DownloadRig d;
  EXPECT_EQ(d.Post().Code(), 202);
  // Waits until the fetch is under way, so the stop reaches a download that is being held and not
  // a thread that has yet to begin.
  EXPECT_TRUE(testkit::Eventually([&] { return d.fetches.load() == 1; }));
  // Nothing calls Release in this test, so the stop alone can wake the fetch. It passes from the
  // thread's token to the download's own limit, whose token the fetch waits on.
  d.links.StopTunnelDownload();
  EXPECT_TRUE(testkit::Eventually([&] { return d.Idle(); }));
  // The stop is recorded like another failure, with the fetch's own words.
  EXPECT_EQ(d.links.TunnelView()["download_error"], "couldn't download cloudflared: stopped");
}

// The states have an order: up first, then a program not found, then an error, and with none of
// them, starting. The second case has an error too, which the message leaves out because Missing
// comes first.
TEST(TunnelView, TheMessageByTheTunnelsState) {
  struct Case {
    TunnelStatus status;
    std::string message;
  } cases[] = {
      {{.Up = true, .Hostname = "rig7.tunnel.example.org"},
       "The rig's own address is up: paired phones connect straight to this computer at rig7.tunnel.example.org."},
      {{.Error = "ignored", .Missing = true},
       "The rig's own address is on, but cloudflared isn't installed on this computer, so it can't start. Phones keep "
       "connecting through tovanel.app meanwhile."},
      {{.Error = "the token was refused"},
       "The rig's own address isn't up: the token was refused. Phones keep connecting through tovanel.app meanwhile."},
      {{}, "The rig's own address is starting. Phones connect through tovanel.app until it's up."},
  };
  for (const auto& c : cases) {
    DownloadRig d;
    d.tunnel->Set(c.status);
    base::Json v = d.links.TunnelView();
    EXPECT_EQ(v["message"], c.message);
    EXPECT_EQ(v["on"], true);
    // The address comes from the tunnel and is empty unless it is up, whatever the message says.
    EXPECT_EQ(v["url"], c.status.Up ? "https://rig7.tunnel.example.org" : "");
    EXPECT_EQ(v["size"], "about 40 MB");
    EXPECT_FALSE(v["version"].get<std::string>().empty());
    // The rig allows downloads and names a folder, so here Missing alone decides.
    EXPECT_EQ(v["can_download"], c.status.Missing);
  }
}

}  // namespace
}  // namespace tovanel::phones::web
