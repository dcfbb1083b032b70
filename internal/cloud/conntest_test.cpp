/*
 * Runs TestConnection against a local stub server, a port that refuses and a namespace with no way
 * out, and compares the reports. A test sets the stub's answers at / and /connect, passes the
 * stub's address in, and reads the checks through States and Find. The expected strings pin the
 * order proxy, dns, captive, tls, https, websocket along with the states. In the table of blocked
 * networks, Blocked names the check whose message is also the summary.
 */
#include "internal/cloud/conntest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/cloud/stub_test.h"
#include "internal/config/config.h"
#include "internal/proxyenv/proxyenv.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/needs.h"

namespace tovanel::cloud {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Ctx;
using testing::Stub;

const Answer kUpgrade{101, "Switching Protocols", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}}, ""};

// Joins the checks as id:state with single spaces, so one comparison pins their number, order and
// states together; a report without checks gives an empty string.
std::string States(const Report& r) {
  std::string out;
  for (const Check& c : r.Checks) out += (out.empty() ? "" : " ") + c.ID + ":" + c.State;
  return out;
}

// Returns a reference into r, so r must outlive it. A missing id records a failure but doesn't end
// the test: the caller goes on with an empty Check.
const Check& Find(const Report& r, std::string_view id) {
  for (const Check& c : r.Checks) {
    if (c.ID == id) return c;
  }
  // Static, since the reference handed back has to stay valid after the return.
  static const Check none;
  ADD_FAILURE() << "no check " << id;
  return none;
}

TEST(TestConnection, EverythingGetsThrough) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    Stub stub(tls);
    stub.Server().Serve("/", Answer{200, "OK", {}, "hello"});
    stub.Server().Serve("/connect", kUpgrade);
    Report r = TestConnection(Ctx(), stub.Link(), stub.CA());
    EXPECT_TRUE(r.OK) << States(r) << " " << r.Summary;
    // For a wss:// address plain web pages are tried on port 80, which this
    // computer may or may not answer.
    EXPECT_NE(Find(r, "captive").State, "problem");
    // A copy, so that masking the captive state with "-" leaves r whole for the expectations
    // below.
    Report same = r;
    for (Check& c : same.Checks) {
      if (c.ID == "captive") c.State = "-";
    }
    EXPECT_EQ(States(same), tls ? "proxy:info dns:ok captive:- tls:ok https:ok websocket:ok"
                                : "proxy:info dns:ok captive:- tls:skipped https:ok websocket:ok");
    EXPECT_EQ(r.Summary, "This network lets Tovanel reach the cloud service");
    EXPECT_EQ(r.Blocked, "");
    EXPECT_EQ(r.Note, "Tested " + stub.Link());
    EXPECT_FALSE(r.At.empty());
    auto upgrade = stub.Server().RequestsFor("/connect");
    // Fatal, because the next line reads upgrade[0].
    ASSERT_EQ(upgrade.size(), 1u);
    EXPECT_EQ(base::ToLower(upgrade[0].Header("upgrade")), "websocket");
    // The JSON form leaves "blocked" out altogether where the struct holds an empty string.
    base::Json j = r;
    EXPECT_FALSE(j.contains("blocked"));
    EXPECT_EQ(j["checks"][0]["title"], "Proxy");
  }
}

// The test sends no key: the relay's own refusal of it answers the upgrade,
// which got through; the link itself, with its key, upgrades.
TEST(TestConnection, TheServiceAskingForTheKeyIsNoBlock) {
  Stub stub(false);
  stub.Server().Serve("/", Answer{200, "OK", {}, "hello"});
  // A 401 to the upgrade counts as ok, while the 426 in the table below counts as WebSockets
  // turned away.
  stub.Server().Serve("/connect", Answer{401, "Unauthorized", {}, "unknown proxy\n"});
  Report r = TestConnection(Ctx(), stub.Link());
  EXPECT_TRUE(r.OK) << States(r) << " " << r.Summary;
  const Check& ws = Find(r, "websocket");
  EXPECT_EQ(ws.State, "ok");
  EXPECT_EQ(ws.Message, "WebSockets get through: the cloud service answered the upgrade itself");
  EXPECT_EQ(ws.Message.find("Ask IT"), std::string::npos);
}

TEST(TestConnection, WhatBlocksItInPlainWords) {
  struct Case {
    const char* name;
    bool tls;
    bool trust;  // the test trusts the stub's certificate
    std::function<void(Stub&)> setup;
    std::string states;
    std::string blocked;
    std::string says;  // in the blocking check's message
    std::string path = "/connect";  // the cloud address's
  };
  // The sign-in page case shows that a captive problem alone fails the report, as https and
  // websocket are ok there. In the certificate case the checks after tls are skipped, not failed.
  const Case cases[] = {
      {"a sign-in page", false, false,
       [](Stub& s) {
         s.Server().Serve("/", updates::testing::Redirect("http://login.example.net/portal"));
         s.Server().Serve("/connect", kUpgrade);
       },
       "proxy:info dns:ok captive:problem tls:skipped https:ok websocket:ok", "captive", "A sign-in page is in the way"},
      {"an untrusted certificate", true, false, [](Stub& s) { s.Server().Serve("/connect", kUpgrade); },
       "proxy:info dns:ok captive:info tls:problem https:skipped websocket:skipped", "tls",
       "isn't one this computer trusts"},
      {"the upgrade refused", false, false,
       [](Stub& s) {
         s.Server().Serve("/", Answer{200, "OK", {}, ""});
         s.Server().Serve("/connect", Answer{426, "Upgrade Required", {}, ""});
       },
       "proxy:info dns:ok captive:ok tls:skipped https:ok websocket:problem", "websocket",
       "turns WebSockets away"},
      // The service answers from where the relay isn't: the address is
      // wrong, and IT can't mend it.
      {"a cloud address without its path", false, false, [](Stub&) {},
       "proxy:info dns:ok captive:ok tls:skipped https:ok websocket:problem", "websocket",
       "answers, but has no relay at /: the cloud address lacks its path or names another. Give the cloud "
       "address (cloud.url) the whole address the cloud service gave, such as wss://cloud.tovanel.app/connect",
       ""},
      {"a cloud address with another path", false, false,
       [](Stub& s) { s.Server().Serve("/", Answer{200, "OK", {}, ""}); },
       "proxy:info dns:ok captive:ok tls:skipped https:ok websocket:problem", "websocket",
       "has no relay at /relay: the cloud address lacks its path or names another", "/relay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stub for each case, so answers set by one don't carry into the next.
    Stub stub(c.tls);
    c.setup(stub);
    std::string link = stub.Link();
    // The 8 is the length of "/connect". An empty path leaves scheme, host and port alone, which
    // the expected message calls /; "/relay" gives an address that ends in /relay.
    link.replace(link.rfind("/connect"), 8, c.path);
    Report r = TestConnection(Ctx(), link, c.trust ? stub.CA() : "");
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(States(r), c.states);
    EXPECT_EQ(r.Blocked, c.blocked);
    EXPECT_NE(Find(r, c.blocked).Message.find(c.says), std::string::npos) << Find(r, c.blocked).Message;
    // Picks out the two cases that blame the address by the words they expect.
    if (c.says.find("the cloud address") != std::string::npos) {
      EXPECT_EQ(Find(r, c.blocked).Message.find("Ask IT"), std::string::npos) << "IT can't mend it";
    }
    EXPECT_EQ(r.Summary, Find(r, c.blocked).Message);
  }
}

TEST(TestConnection, AServerThatRefuses) {
  std::string hp = updates::testing::GoneURL("").substr(7);
  Report r = TestConnection(Ctx(), "ws://" + hp + "/connect");
  EXPECT_EQ(States(r), "proxy:info dns:ok captive:info tls:skipped https:problem websocket:skipped");
  EXPECT_EQ(Find(r, "https").Message,
            "127.0.0.1 refused the connection on port " + hp.substr(hp.find(':') + 1) + ": a firewall may block it");
  EXPECT_EQ(r.Blocked, "https");

  // An address with the wrong scheme leaves a single check in the report, which says why; none of
  // the network checks are listed.
  r = TestConnection(Ctx(), "https://cloud.example.org");
  EXPECT_FALSE(r.OK);
  ASSERT_EQ(r.Checks.size(), 1u);
  EXPECT_EQ(r.Checks[0].Message, "\"https://cloud.example.org\" isn't a cloud service address: it starts with wss://");
}

TEST(TestConnection, TheDefaultEndpointWhereNothingLeavesTheMachine) {
  // The lambda reports through its return value, 0 when its checks held. kNoNetns is a separate
  // value, so a computer that permits no namespaces isn't taken for a failed test.
  int rc = testkit::InNetns([]() -> int {
    Report r = TestConnection(Ctx(), config::kCloudConnectURL);
    CHILD_CHECK(!r.OK);
    // Comes before the loop, which indexes six checks.
    CHILD_CHECK(r.Checks.size() == 6);
    const char* ids[] = {"proxy", "dns", "captive", "tls", "https", "websocket"};
    for (size_t i = 0; i < 6; i++) CHILD_CHECK(r.Checks[i].ID == ids[i]);
    // Something has to block, but which check it is stays open here.
    CHILD_CHECK(!r.Blocked.empty());
    CHILD_CHECK(r.Note == "Tested " + std::string(config::kCloudConnectURL));
    return 0;
  });
  if (rc == testkit::kNoNetns) TOVANEL_NEEDS("network namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace tovanel::cloud
