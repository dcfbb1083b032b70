// Finding the console again: the scan runs only inside a network namespace
// of its own (a child process with only loopback up), where a console of
// the test's answers from an address of that namespace (the configured
// one, so it is marked in use); using a console
// writes its address into a configuration file of the test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/settings/settings.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/tempdir.h"
#include "internal/console/web/web.h"
#include "internal/testkit/needs.h"

namespace tovanel::console::web {
namespace {

// The tests post JSON to the registered routes through an in-memory router and read back the
// status and body, so no web server runs. The scan test plays the console with real UDP sockets,
// while the address tests check the configuration file and count restarts instead of restarting
// anything. A default answer, code 0 with null JSON, stands for a request that couldn't be built
// and matches no expected status.
struct ScanAnswer {
  int code = 0;
  base::Json json;
};

ScanAnswer ScanPost(httpd::Router& t, std::string_view target, const base::Json& body) {
  httpd::ResponseRecorder w;
  auto r = httpd::Request::New("POST", target, body.dump());
  if (!r) return {};
  r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
  r->Header.Set("Content-Type", "application/json");
  t.Serve(w, *r);
  // A body that isn't JSON becomes null, so the checks on its fields fail rather than the parsing.
  return {w.Code(), base::ParseJSON(w.Body()).value_or(base::Json())};
}

TEST(ConsoleScan, EachConsoleThatAnswersWithItsAddress) {
  // The checks inside run in the child, so they report through its return code; 0 is reached only
  // at the end of the lambda.
  int rc = testkit::InNetns([]() -> int {
    for (const char* a : {"10.9.9.1", "10.9.9.5"}) {
      CHILD_CHECK(std::system((std::string("ip addr add ") + a + "/24 brd + dev lo").c_str()) == 0);
    }
    auto in = base::UdpSocket::Listen(base::Endpoint::Any(0), base::UdpOptions{.reuseAddr = true});
    CHILD_CHECK(in);
    const uint16_t port = in->LocalEndpoint().Port();
    auto out = base::UdpSocket::Listen(testkit::IP("10.9.9.5"));
    CHILD_CHECK(out);
    // Declared after both sockets, so it is stopped and joined before they close, even when a
    // failed check returns early.
    std::jthread console([&](std::stop_token st) {
      std::array<std::byte, 1500> buf;
      for (;;) {
        auto d = in->RecvFrom(buf, st);
        if (!d) return;
        (void)out->SendTo("WING,10.9.9.5,FOH <b>,ngc-full,S5,3.1-0", d->from);
      }
    });

    httpd::Router t;
    // The scan's own addresses are passed over, so it is told of 10.9.9.1
    // alone.
    Context pages{.DiscoveryPort = port};
    pages.Host = "10.9.9.5";
    pages.ScanInterfaces = []() -> base::Result<std::vector<discovery::Interface>> {
      return std::vector<discovery::Interface>{{.Index = 1, .Name = "lo", .Addrs = {{testkit::IP("10.9.9.1"), 24}}}};
    };
    Register(pages)(t);
    ScanAnswer a = ScanPost(t, "/api/setup/scan", base::Json::object());
    CHILD_CHECK(a.code == 200);
    CHILD_CHECK(a.json["consoles"].size() == 1);
    const base::Json& c = a.json["consoles"][0];
    // The markup in the name must come through unchanged: the route answers with the raw text.
    CHILD_CHECK(c["name"] == "FOH <b>");
    CHILD_CHECK(c["model"] == "ngc-full");
    CHILD_CHECK(c["address"] == "10.9.9.5");
    CHILD_CHECK(c["in_use"] == true);
    console.request_stop();
    return 0;
  });
  if (rc == testkit::kNoNetns) TOVANEL_NEEDS("network namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

class UseConsoleTest : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    Write("config.yaml", "console:\n  host: 192.168.1.62\nlisteners: [{name: foh, address: 127.0.0.1}]\n");
    store_ = std::make_shared<settings::Store>();
    store_->Path = Path("config.yaml");
    web_.Settings->Store = store_;
    // Counting stands in for the restart, so a test can tell none from one.
    web_.Settings->Restart = [this] { ++restarts_; };
    Register(web_)(t_);
  }
  std::shared_ptr<settings::Store> store_;
  Context web_;
  httpd::Router t_;
  int restarts_ = 0;
};

TEST_F(UseConsoleTest, TheAddressGoesIntoTheSettingsAndTheEngineRestarts) {
  ScanAnswer a = ScanPost(t_, "/api/setup/console", {{"address", "192.168.2.40"}});
  ASSERT_EQ(a.code, 200) << a.json.dump();
  EXPECT_EQ(a.json["restarting"], true);
  EXPECT_EQ(restarts_, 1);
  EXPECT_THAT(Read("config.yaml"), ::testing::HasSubstr("host: 192.168.2.40"));
}

// Each text fails the route's check for a plain IPv4 address: a name, a port, 400 as an octet,
// IPv6 or a stray space. The one with line breaks would otherwise carry extra settings lines
// towards the file.
TEST_F(UseConsoleTest, OnlyAPlainAddressIsTaken) {
  for (const char* bad : {"", "wing.local", "192.168.2.40:2223", "192.168.2.400", "fe80::1",
                          "192.168.2.40\nadmin:\n  password: x", " 192.168.2.40"}) {
    ScanAnswer a = ScanPost(t_, "/api/setup/console", {{"address", bad}});
    EXPECT_EQ(a.code, 400) << bad;
    EXPECT_EQ(a.json["error"], "the console's address should look like 192.168.1.62") << bad;
  }
  // Checked once after all the refusals: none of them restarted the engine or changed the host.
  EXPECT_EQ(restarts_, 0);
  EXPECT_THAT(Read("config.yaml"), ::testing::HasSubstr("host: 192.168.1.62"));
}

TEST_F(UseConsoleTest, WhileTheRackIsLockedNothingChanges) {
  web_.RackLocked = [] { return true; };
  // The router from SetUp was registered before the lock was set, so the locked pages get a router
  // of their own.
  httpd::Router locked;
  Register(web_)(locked);
  ScanAnswer a = ScanPost(locked, "/api/setup/console", {{"address", "192.168.2.40"}});
  // The address is a valid one, so only the lock can be the reason for the refusal.
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["show_mode"], true);
  EXPECT_EQ(restarts_, 0);
}

}  // namespace
}  // namespace tovanel::console::web
