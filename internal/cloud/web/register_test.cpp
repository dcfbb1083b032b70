/*
 * Tests the registration routes end to end: requests go straight to an admin site's handler, while
 * the registry behind it talks HTTP to a mock cloud service served on a thread of its own. The
 * fixture starts the mock first, because the registry's base is the address the mock listens on.
 * The console sits in one shared variable, and Fresh puts it, the key and the registry back to
 * known values, so that a table row can spoil just what it is about. Two further tables check how
 * hardware and model texts become model names.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "internal/admin/admin_test.h"
#include "internal/admin/server.h"
#include "internal/buttons/buttons.h"
#include "internal/cloud/mock.h"
#include "internal/cloud/registry.h"
#include "internal/cloud/view.h"
#include "internal/cloud/web/web.h"
#include "internal/httpd/server.h"
#include "internal/monitor/monitor.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::cloud::web {
namespace {

using admin::testing::Call;
using admin::testing::ParseBody;
using admin::testing::Req;

constexpr std::string_view kKey = "k-register";

class Keyed final : public cloud::ClientView {
 public:
  // Open to the tests, which change it while the site already holds the link.
  std::string key;
  std::string Origin() const override { return {}; }
  std::string URL() const override { return {}; }
  bool HasKey() const override { return !key.empty(); }
  base::Result<std::string> Bearer(std::stop_token) const override { return key; }
};

// The console as the session monitor last saw it, for every server of a
// test.
monitor::Console regSeen;
// Ignores the monitor it is given, so a test changes the console by writing regSeen alone.
monitor::Console RegSeen(const monitor::Monitor&) { return regSeen; }

// The mock cloud service on loopback, a registry talking to it and a
// server with both, a monitor and the configured key.
struct Registering : ::testing::Test {
  testkit::TempDir dir;
  // Port 0 lets the system pick a free port; SetUp reads the real one back through LocalEndpoint.
  base::TcpListener listener = std::move(*base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0")));
  cloud::Mock mock;
  httpd::Server http;
  // Declared after the listener, the mock and the server its thread uses, so on destruction it is
  // stopped and joined before they go.
  std::jthread serve;
  admin::testserver::Site site;
  std::shared_ptr<Keyed> link = std::make_shared<Keyed>();
  int registries = 0;

  void SetUp() override {
    mock.Key = kKey;
    mock.PublicURL = "http://" + listener.LocalEndpoint().String();
    http.Handler = mock.Handler();
    serve = std::jthread([this](std::stop_token st) { http.Serve(listener, st); });
    site.srv.Monitor =
        std::make_shared<monitor::Monitor>("test", "0", "127.0.0.1", 1, std::vector<monitor::Listener>{});
    site.srv.Cloud = link;
    site.consoleStatus = RegSeen;
    // Has to follow the setting of PublicURL, which Fresh copies into the registry's Base.
    Fresh();
  }
  // A registry of its own in a new folder, the known console and the key.
  void Fresh() {
    site.registry = std::make_shared<cloud::Registry>();
    // The counter only grows within a test, giving cloud-1, cloud-2 and so on, so no registry
    // finds files an earlier one left.
    site.registry->Dir = dir.Dir() + "/cloud-" + std::to_string(++registries);
    site.registry->Base = mock.PublicURL;
    link->key = kKey;
    regSeen = {.Model = "ngc-full", .Name = "FOH", .Hardware = "NGC-FULL", .Serial = "S-100"};
  }
  void TearDown() override {
    site.registry.reset();
    // join waits until Serve returns, so the stop request must reach Serve's token first.
    serve.request_stop();
    serve.join();
  }

  httpd::ResponseRecorder Ask(admin::testserver::Site& s, std::string method, std::string target) {
    Req q{.Method = std::move(method), .Target = std::move(target)};
    // Looks at q.Method, since method itself was moved from in the line above.
    if (q.Method == "POST") {
      q.Headers.push_back({"Content-Type", "application/json"});
      q.Body = "{}";
    }
    return Call(s.Handler(), q);
  }
};

// Letter case doesn't matter, "compact rack" shows compact winning over rack, and a text of no
// known family gives an empty string.
TEST(KnownModel, TheFamilyOfAHardwareText) {
  struct Case {
    std::string_view hardware, want;
  } cases[] = {
      {"NGC-FULL", "wing"},
      {"wing", "wing"},
      {"Wing Rack", "wing-rack"},
      {"WING Compact", "wing-compact"},
      {"compact rack", "wing-compact"},
      {"", ""},
      {"X32", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(buttons::KnownModel(c.hardware), c.want) << c.hardware;
}

// The hardware text decides first: as a tidy name when its family is known, else as it stands, so
// "Console 9" stays even beside a known model. The model text counts only when the hardware is
// empty.
TEST_F(Registering, TheConsoleItIsFor) {
  struct Case {
    std::string_view hardware, model, want;
  } cases[] = {
      {"ngc-full", "", "WING"},       {"wing-compact", "ngc-compact", "WING Compact"},
      {"WING RACK", "", "WING Rack"}, {"Console 9", "ngc-full", "Console 9"},
      {"", "ngc-x", "ngc-x"},
  };
  for (const auto& c : cases) {
    regSeen.Hardware = std::string(c.hardware);
    regSeen.Model = std::string(c.model);
    EXPECT_EQ(RegisterConsole(Context{.Console = [] { return regSeen; }}).Model, c.want) << c.hardware;
  }
  // With no Console function set there is nothing to call, and the answer is an empty record.
  EXPECT_EQ(RegisterConsole(Context{}).Name, "");
}

TEST_F(Registering, StartedWaitingCancelledAndItsCode) {
  auto none = Ask(site, "GET", "/api/register");
  ASSERT_EQ(none.Code(), 200);
  // The whole body is compared, so the order of the keys and the closing newline are part of what
  // is checked.
  EXPECT_EQ(none.Body(),
            "{\"state\":\"none\",\"console\":{\"name\":\"FOH\",\"model\":\"WING\",\"serial\":\"S-100\"},"
            "\"ready\":true,\"old_key\":true,\"service\":\"" +
                mock.PublicURL + "\",\"off\":false}\n");
  for (std::string_view c : {"", "?c=ABCD"}) {
    auto qr = Ask(site, "GET", "/api/register/qr" + std::string(c));
    EXPECT_EQ(qr.Code(), 404);
    EXPECT_EQ(qr.Body(), "no code is showing\n");
  }

  auto started = Ask(site, "POST", "/api/register/start");
  ASSERT_EQ(started.Code(), 200) << started.Body();
  auto v = ParseBody(started);
  EXPECT_EQ(v["state"], "waiting");
  const std::string code = v["code"];
  EXPECT_EQ(v["url_complete"], mock.PublicURL + "/approve?code=" + code);
  // Collects the keys in the order iteration gives them; url and expires are checked here for
  // their presence and place only.
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "code", "url", "url_complete", "expires", "console", "ready",
                                            "old_key", "service", "off"}));
  // While a code is showing, c doesn't have to match it: a missing or wrong value gets the picture
  // too.
  for (std::string_view c : {"", "?c=whatever"}) {
    auto qr = Ask(site, "GET", "/api/register/qr" + std::string(c));
    ASSERT_EQ(qr.Code(), 200);
    EXPECT_EQ(qr.Sent().Get("Content-Type"), "image/png");
    EXPECT_EQ(qr.Sent().Get("Cache-Control"), "no-store");
    EXPECT_TRUE(qr.Body().starts_with("\x89PNG"));
  }

  auto cancelled = Ask(site, "POST", "/api/register/cancel");
  ASSERT_EQ(cancelled.Code(), 200);
  EXPECT_EQ(ParseBody(cancelled)["state"], "none");
  EXPECT_EQ(Ask(site, "GET", "/api/register/qr").Code(), 404);
}

TEST_F(Registering, Refusals) {
  struct Case {
    std::string_view what;
    // Runs after Fresh, so each row spoils one thing in an otherwise working setup.
    std::function<void(Registering&)> set;
    int status;
    std::string error;
  } cases[] = {
      {"before the serial is known", [](Registering&) { regSeen.Serial = ""; }, 409,
       "Tovanel hasn't read the console's serial number yet: connect to the console, then try again"},
      {"the service doesn't know the key", [](Registering& t) { t.link->key = "k-other"; }, 422,
       "tovanel.app doesn't know this computer's key (cloud.key): it may be mistyped, or it was taken back. Paste "
       "the key again under Settings › Cloud, then register."},
      // The service's answer says nothing: the sentence names it and the status.
      {"the service has no such route", [](Registering& t) { t.site.registry->Base += "/old"; }, 502, ""},
      {"the service can't be reached", [](Registering& t) { t.site.registry->Base = "http://127.0.0.1:9"; }, 502,
       "Tovanel couldn't reach cloud.tovanel.app. Check this computer's internet connection, then try again."},
  };
  for (const auto& c : cases) {
    Fresh();
    c.set(*this);
    auto w = Ask(site, "POST", "/api/register/start");
    EXPECT_EQ(w.Code(), c.status) << c.what << ": " << w.Body();
    auto j = ParseBody(w);
    // An empty error stands for a sentence built from the Base the row has just set, here the
    // mock's address with "/old" at its end, followed by " answered 404".
    EXPECT_EQ(j["error"], c.error.empty() ? site.registry->Base + " answered 404" : c.error) << c.what;
    if (c.status == 409) {
      EXPECT_EQ(j["off"], false) << c.what;
      EXPECT_EQ(ParseBody(Ask(site, "GET", "/api/register"))["ready"], false) << c.what;
    }
    // A refused start must leave nothing waiting, whatever the reason was.
    EXPECT_EQ(ParseBody(Ask(site, "GET", "/api/register"))["state"], "none") << c.what;
  }
}

TEST_F(Registering, APlanningSessionsServerHasNone) {
  admin::testserver::Site show(site);
  // The link with its key is given on purpose: old_key must still be false, because without a
  // registry the view reports nothing of the key.
  show.srv.Cloud = link;
  const std::string off =
      "{\"state\":\"none\",\"console\":{\"name\":\"\",\"model\":\"\",\"serial\":\"\"},\"ready\":false,"
      "\"old_key\":false,\"service\":\"\",\"off\":true}\n";
  EXPECT_EQ(Ask(show, "GET", "/api/register").Body(), off);
  auto cancel = Ask(show, "POST", "/api/register/cancel");
  EXPECT_EQ(cancel.Code(), 200);
  EXPECT_EQ(cancel.Body(), off);
  auto start = Ask(show, "POST", "/api/register/start");
  EXPECT_EQ(start.Code(), 404);
  EXPECT_EQ(ParseBody(start)["error"], "registering works on the live console's Tovanel, not in planning");
  // The router's own not-found text, unlike "no code is showing", which a server with a registry
  // answers.
  auto qr = Ask(show, "GET", "/api/register/qr?c=X");
  EXPECT_EQ(qr.Code(), 404);
  EXPECT_EQ(qr.Body(), "404 page not found\n");
}

}  // namespace
}  // namespace tovanel::cloud::web
