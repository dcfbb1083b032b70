// Whole runs of the engine in this process, on loopback, for what Run wires
// beside the core: the discovery responder, the outbound proxy's notice and
// warning, and the web listener this build does not serve.

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/app/app.h"
#include "internal/base/net.h"
#include "internal/config/config.h"
#include "internal/proxyenv/proxyenv.h"
#include "internal/testkit/waiters.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;

// A UDP port free on every address just now.
uint16_t FreeUDPPort() {
  auto s = base::UdpSocket::Listen(base::Endpoint::Any(0));
  return s ? s->LocalEndpoint().Port() : 0;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "app-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    native = FreeUDPPort();
    osc = FreeUDPPort();
    ASSERT_NE(native, 0);
    ASSERT_NE(osc, 0);
  }
  void TearDown() override {
    Stop();
    (void)proxyenv::Configure({});
    std::filesystem::remove_all(dir);
  }

  // No console answers at 127.0.0.3; the one listener is on 127.0.0.2.
  config::Config Cfg(const std::string& extra) {
    std::string text = fmt::format(
        "console:\n  host: 127.0.0.3\n  osc_port: {}\n  native_port: {}\n"
        "assistant:\n  journal: {}/journal.jsonl\n"
        "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n"
        "meters:\n  enabled: false\n"
        "{}",
        osc, native, dir, extra);
    auto c = config::Parse(text);
    EXPECT_TRUE(c) << c.error().Message() << "\n" << text;
    return c ? *c : config::Config{};
  }

  void Start(const config::Config& cfg) {
    run = std::jthread([this, cfg](std::stop_token st) { runErr = app::Run(st, cfg, logs.Logger()); });
  }
  void Stop() {
    if (!run.joinable()) return;
    run.request_stop();
    run.join();
    EXPECT_FALSE(runErr) << runErr.Message();
  }

  std::string dir;
  uint16_t native = 0, osc = 0;
  testkit::LogWaiter logs;
  std::jthread run;
  base::Error runErr;
};

TEST_F(RunTest, TheDiscoveryResponderAnswersForTheListenersAtTheConsolesPort) {
  Start(Cfg(""));
  ASSERT_TRUE(logs.WaitFor(fmt::format("msg=\"discovery responder listening\" address=0.0.0.0:{} listeners=1", native)))
      << logs.Text();

  // A request to the listener's address reaches the listener's target; with
  // no console to learn the identity from, it stays silent and says why.
  auto app = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(app);
  ASSERT_FALSE(app->SendTo(std::string_view("WING?"), *base::Endpoint::Parse(fmt::format("127.0.0.2:{}", native))));
  EXPECT_TRUE(
      logs.WaitFor("msg=\"discovery: console identity unknown (console unreachable?); not answering\" listener=foh"))
      << logs.Text();
  // The identity is asked of the configured console at its native port.
  EXPECT_TRUE(
      logs.WaitFor("msg=\"discovery: console identity unavailable\" error=\"console 127.0.0.3 did not answer WING?\""))
      << logs.Text();
}

TEST_F(RunTest, TheOutboundProxyIsToldAndABadOneWarnedAbout) {
  Start(Cfg("cloud:\n  proxy: 127.0.0.1:3128\n  proxy_user: stage\n  proxy_password: s3cret\n"));
  ASSERT_TRUE(logs.WaitFor("msg=\"tovanel starting\"")) << logs.Text();
  Stop();
  EXPECT_THAT(logs.Text(),
              ::testing::HasSubstr(fmt::format(
                  "msg=\"{} through a proxy\" proxy=127.0.0.1:3128 from=settings login=true", config::kCloudHost)));
  EXPECT_THAT(logs.Text(), ::testing::Not(::testing::HasSubstr("s3cret")));
  EXPECT_EQ(logs.Count("cloud.proxy: not used"), 0u);

  // One that the checks let through but the proxy settings refuse: warned
  // about, and the run goes on without it.
  (void)proxyenv::Configure({});
  config::Config bad = Cfg("");
  bad.Cloud.Proxy = "http://[::1";
  Start(bad);
  ASSERT_TRUE(logs.WaitFor("msg=\"tovanel starting\"", 2)) << logs.Text();
  Stop();
  EXPECT_EQ(logs.Count("level=WARN msg=\"cloud.proxy: not used\" error="), 1u) << logs.Text();
  EXPECT_EQ(logs.Count("through a proxy"), 1u) << logs.Text();
}

TEST_F(RunTest, AWebListenerIsWarnedAboutAsNotServed) {
  // Web logins need a user who can log in.
  const std::string user =
      "users: [{name: u, role: operator, login: {password_hash: "
      "'$argon2id$v=19$m=65536,t=3,p=2$dG92YW5lbC1maXh0dXJlMQ$X7LYX8SdGTBolgVkJ9M71vbpP4qOFLrNtL7UvDl3Xyc'}}]\n";
  Start(Cfg("web:\n  listen: 127.0.0.1:0\n" + user));
  ASSERT_TRUE(logs.WaitFor("web.listen is not served")) << logs.Text();
  Stop();
  EXPECT_EQ(logs.Count("level=WARN msg=\"web: the browser console isn't in this build; web.listen is not served\" "
                       "listen=127.0.0.1:0"),
            1u)
      << logs.Text();

  Start(Cfg("web:\n  listen: \"off\"\n" + user));
  ASSERT_TRUE(logs.WaitFor("msg=\"tovanel starting\"", 2)) << logs.Text();
  Stop();
  EXPECT_EQ(logs.Count("web.listen is not served"), 1u) << logs.Text();
}

}  // namespace
}  // namespace tovanel::app
