/*
 * Drives the connection test's route through the whole admin site against a loopback server, once
 * with the WebSocket upgrade accepted and once refused. Each case checks both the JSON report and
 * the log line.
 */
#include "internal/cloud/web/web.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/admin/admin_test.h"
#include "internal/base/log.h"
#include "internal/cloud/view.h"
#include "internal/updates/fakeserver_test.h"

namespace tovanel::cloud::web {
namespace {

using admin::testing::Call;
using admin::testing::Req;
using ::testing::HasSubstr;
using updates::testing::Answer;
using updates::testing::FakeServer;

// Overrides just the two pure virtual methods; the route reads only URL() from it.
class RelayAt final : public cloud::ClientView {
 public:
  std::string url;
  std::string Origin() const override { return {}; }
  std::string URL() const override { return url; }
};

TEST(ConnectionTest, TheReportWhateverItSays) {
  struct Case {
    const char* name;
    Answer upgrade;
    bool ok;
    std::string log;
  };
  // In the expected log text an empty value appears as "" while a plain word such as websocket
  // stands unquoted.
  const Case cases[] = {
      {"all through", Answer{101, "Switching Protocols", {{"Upgrade", "websocket"}}, ""}, true,
       "msg=\"cloud: connection test\" ok=true blocked=\"\" proxy=\"\""},
      {"websockets turned away", Answer{403, "Forbidden", {}, ""}, false,
       "msg=\"cloud: connection test\" ok=false blocked=websocket proxy=\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer stub;
    stub.Serve("/", Answer{200, "OK", {}, ""});
    stub.Serve("/connect", c.upgrade);
    auto cloud = std::make_shared<RelayAt>();
    // Must not be empty: the route would then fall back to the configured public relay instead of
    // this stub.
    cloud->url = "ws://" + stub.HostPort() + "/connect";
    base::LogBuffer logs;
    admin::testserver::Site site;
    site.srv.Cloud = cloud;
    site.srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output());
    auto w = Call(site.Handler(), Req{.Method = "POST",
                                     .Target = "/api/cloud/test",
                                     .Headers = {{"Content-Type", "application/json"}},
                                     .Body = "{}"});
    // A blocked relay still answers 200; the verdict is in the body's ok.
    ASSERT_EQ(w.Code(), 200);
    auto j = base::Json::parse(w.Body());
    EXPECT_EQ(j["ok"], c.ok);
    // Six entries are expected even when a step fails, and the assertion keeps index 5 below in
    // range.
    ASSERT_EQ(j["checks"].size(), 6u);
    EXPECT_EQ(j["checks"][5]["id"], "websocket");
    EXPECT_EQ(j["note"], "Tested " + cloud->url);
    EXPECT_THAT(logs.Text(), HasSubstr(c.log));
  }
}

}  // namespace
}  // namespace tovanel::cloud::web
