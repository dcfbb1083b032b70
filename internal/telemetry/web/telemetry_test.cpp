/*
 * Drives the privacy and telemetry routes through the server's handler, first with no telemetry
 * client and then with a real one whose worker thread sends to a fake cloud service. The rig holds
 * time still on a fake clock, and a test moves it one worker pass at a time, so what has or hasn't
 * been sent can be stated exactly. Requests are checked by their index in arrival order, so the
 * steps of the long test build on each other and can't be reordered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/admin/admin_test.h"
#include "internal/base/clock.h"
#include "internal/telemetry/client.h"
#include "internal/telemetry/fakecloud_test.h"
#include "internal/testkit/eventually.h"
#include "tovanel_version.h"

namespace tovanel::telemetry::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using admin::testing::Call;
using admin::testing::ParseBody;
using admin::testing::Req;

// Ends in a newline because the plain error body is compared whole.
constexpr std::string_view kNoTelemetry = "install counts and error reports aren't available in this copy of Tovanel\n";

// Sends one request as JSON through the handler on the calling thread and gives back the recorded
// answer.
httpd::ResponseRecorder Send(const httpd::Handler& h, std::string method, std::string target, std::string body = "") {
  return Call(h, Req{.Method = std::move(method),
                     .Target = std::move(target),
                     .Headers = {{"Content-Type", "application/json"}},
                     .Body = std::move(body)});
}

// Reading the choice and reporting still answer 200 without a client, so pages need no special
// case; only setting the choice gives 404. The value "yes" gives 400 instead, since the body is
// decoded before the client is looked up.
TEST(Privacy, WithoutATelemetryClient) {
  admin::testserver::Site site;
  auto h = site.Handler();
  struct Case {
    std::string method, target, body;
    int status;
    std::string want;
  } cases[] = {
      {"GET", "/api/privacy", "", 200, R"({"enabled":false})"},
      {"POST", "/api/privacy", R"({"on":true})", 404, std::string(kNoTelemetry)},
      {"POST", "/api/privacy", R"({"on":"yes"})", 400, ""},
      {"POST", "/api/telemetry/error", R"({"area":"stage","message":"boom"})", 200, R"({"ok":true})"},
      {"POST", "/api/telemetry/view", "{}", 200, R"({"ok":true})"},
      {"GET", "/api/mac/privacy", "", 200, R"({"enabled":false,"asked":false,"on":false})"},
  };
  for (const auto& c : cases) {
    auto w = Send(h, c.method, c.target, c.body);
    EXPECT_EQ(w.Code(), c.status) << c.method << " " << c.target << " " << c.body;
    // An empty want checks the status alone.
    if (c.want.empty()) continue;
    std::string body = w.Body();
    // Drops the newline that ends a JSON answer. The plain error doesn't start with a brace, so it
    // keeps its own newline and matches kNoTelemetry.
    if (!body.empty() && body.front() == '{' && body.back() == '\n') body.pop_back();
    EXPECT_EQ(body, c.want) << c.method << " " << c.target;
  }
}

// A server whose telemetry client sends to a fake cloud service on
// loopback, on a fake clock, with the server's callbacks as the run wires
// them.
class PrivacyRig : public ::testing::Test {
 protected:
  // Everything the worker will use is set before its thread starts, as these plain fields have no
  // lock.
  void SetUp() override {
    cloud.Script({telemetry::testing::Status(200, "OK")});
    site.srv.clock = &clock;
    site.srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
    asks.ChannelsInUse = [] { return int64_t{12}; };
    asks.Client = [c = tel] { return c; };
    // Server and callbacks get the same client, so a choice made through a route reaches the
    // worker under test.
    site.srv.Telemetry = asks.Client;
    tel->Base = cloud.Base();
    tel->clock = &clock;
    tel->Info = [this] { return asks.TelemetryInfo(); };
    tel->Counts = [this] { return asks.TelemetryCounts(); };
    tel->Names = [this] { return asks.TelemetryNames(); };
    // Counts finished passes under mu, as the test's thread reads the count while the worker runs.
    // The lock is released before the notify so a woken waiter can take it at once.
    tel->Passed = [this] {
      {
        std::lock_guard lock(mu);
        ++passes;
      }
      cv.notify_all();
    };
    h = site.Handler();
    // The thread holds its own shared pointer, so the client lives at least as long as Serve runs.
    worker = std::jthread([c = tel](std::stop_token st) { (void)c->Serve(st); });
    // Waits out the starting pass, so that it can't be mistaken for the one a later Tick waits
    // for.
    ASSERT_TRUE(WaitPasses(1));
  }
  // The join must happen here: mu and cv are declared after worker and so are destroyed before it,
  // while the Passed callback still uses them until the thread ends.
  void TearDown() override {
    worker.request_stop();
    worker.join();
  }

  int Passes() {
    std::lock_guard lock(mu);
    return passes;
  }
  // The limit is ten seconds of real time, not of the fake clock; false means the pass never came.
  bool WaitPasses(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return passes >= n; });
  }
  // The worker's next timed pass.
  void Tick() {
    // The count is read before the clock moves. Read afterwards, it could already include the new
    // pass, and the wait would be for one more that never comes.
    int n = Passes();
    // Advances only once something waits on a deadline within the next 30 seconds; moving the
    // clock earlier could leave the worker to set its deadline from the new time and sleep on.
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(std::chrono::seconds(30)));
    clock.Advance(std::chrono::seconds(30));
    ASSERT_TRUE(WaitPasses(n + 1));
  }
  // The body of the nth request the service got, as JSON.
  base::Json Sent(size_t n) {
    // The worker sends on its own thread, so the request may not have arrived yet. If it never
    // does, or its body isn't JSON, the caller gets a null value and its comparisons fail.
    EXPECT_TRUE(cloud.WaitRequests(n + 1));
    auto got = cloud.Requests();
    if (got.size() <= n) return {};
    return base::ParseJSON(got[n].Body).value_or(base::Json());
  }

  // A fixed start keeps the day, and with it the daily ping, independent of when the test runs.
  base::FakeClock clock{base::Time::Date(2026, 12, 20, 9, 0, 0, 0, base::Zone::Fixed(0))};
  telemetry::testing::FakeCloud cloud;
  base::LogBuffer logs;
  std::shared_ptr<telemetry::Client> tel = std::make_shared<telemetry::Client>();
  admin::testserver::Site site;
  // A reference into site, so it must stay declared after it.
  admin::Telemetry& asks = *site.telemetry;
  httpd::Handler h;
  std::jthread worker;
  std::mutex mu;
  std::condition_variable cv;
  int passes = 0;
};

TEST_F(PrivacyRig, NothingLeavesBeforeYesThenTheInstallThePingAndACleanedError) {
  // Pages opened and errors raised before anyone said yes stay here.
  EXPECT_EQ(ParseBody(Send(h, "POST", "/api/telemetry/view", "{}")), base::Json({{"ok", true}}));
  EXPECT_EQ(Send(h, "POST", "/api/telemetry/error", R"({"area":"Stage","message":"early"})").Code(), 200);
  // One full pass goes by first, so an empty request list means the worker held back and not that
  // it hadn't run yet.
  Tick();
  EXPECT_TRUE(cloud.Requests().empty());
  base::Json before = ParseBody(Send(h, "GET", "/api/privacy"));
  EXPECT_EQ(before, base::Json::parse(
                        R"({"enabled":true,"asked":false,"on":false,"waiting":0,"sent":[],"sending":true})"));

  auto yes = Send(h, "POST", "/api/privacy", R"({"on":true})");
  ASSERT_EQ(yes.Code(), 200);
  EXPECT_THAT(logs.Text(), HasSubstr("admin: error reports and usage statistics"));
  EXPECT_THAT(logs.Text(), HasSubstr("on=true remote=127.0.0.1:40000"));
  // The clock isn't moved here: the yes alone must bring the install request.
  base::Json install = Sent(0);
  EXPECT_EQ(cloud.Requests()[0].Target, "/v1/telemetry/install");
  EXPECT_EQ(install["version"], build::kVersion);
  EXPECT_EQ(install["edition"], "standard");
  base::Json view = ParseBody(yes);
  EXPECT_EQ(view["enabled"], true);
  EXPECT_EQ(view["on"], true);
  // The page shows the same id that the service received.
  EXPECT_EQ(view["install_id"], install["install_id"]);

  // The day's first ping carries the pages opened since the yes and the
  // server's counts.
  EXPECT_EQ(Send(h, "POST", "/api/telemetry/view", "{}").Code(), 200);
  EXPECT_EQ(Send(h, "POST", "/api/telemetry/view", "{}").Code(), 200);
  Tick();
  base::Json ping = Sent(1);
  EXPECT_EQ(cloud.Requests()[1].Target, "/v1/telemetry/ping");
  // Three pages were opened in all, but the one before the yes is not counted, which leaves 2. The
  // 12 comes from the rig's ChannelsInUse callback.
  EXPECT_EQ(ping["counts"],
            base::Json::parse(R"({"channels_in_use":12,"pages_opened":2,"phones_paired":0})"));

  // A page's error: this engine's address and the assets' versions gone.
  base::Json err = {{"area", "Set Up!"},
                    {"type", "TypeError"},
                    {"message", "x is undefined at https://10.0.0.5:8089/ui.js?v=ab12:40"},
                    {"stack", "draw@https://10.0.0.5:8089/ui.js?v=ab12:40:7\nwss://10.0.0.5:8089/api/events"}};
  EXPECT_EQ(ParseBody(Send(h, "POST", "/api/telemetry/error", err.dump())), base::Json({{"ok", true}}));
  base::Json report = Sent(2);
  EXPECT_EQ(cloud.Requests()[2].Target, "/v1/telemetry/error");
  EXPECT_EQ(report["error"]["source"], "ui");
  // "Set Up!" is lower-cased, then loses its space and exclamation mark.
  EXPECT_EQ(report["error"]["area"], "setup");
  // The version query is cut only up to the next colon, so the line number 40 survives.
  EXPECT_EQ(report["error"]["message"], "x is undefined at /ui.js:40");
  EXPECT_EQ(report["error"]["stack"], "draw@/ui.js:40:7\n/api/events");

  // The sent log the page shows, newest first.
  ASSERT_TRUE(testkit::Eventually([&] { return ParseBody(Send(h, "GET", "/api/privacy"))["sent"].size() == 3; }));
  base::Json log = ParseBody(Send(h, "GET", "/api/privacy"))["sent"];
  EXPECT_EQ(log[0]["kind"], "error");
  EXPECT_EQ(log[2]["kind"], "install");
  EXPECT_EQ(log[2]["result"], "sent");

  // No: nothing more goes.
  auto no = Send(h, "POST", "/api/privacy", R"({"on":false})");
  EXPECT_EQ(ParseBody(no)["on"], false);
  EXPECT_EQ(Send(h, "POST", "/api/telemetry/error", R"({"area":"x","message":"after"})").Code(), 200);
  // Gives the worker a pass in which it could send, so the unchanged count of 3 means the report
  // was dropped.
  Tick();
  EXPECT_EQ(cloud.Requests().size(), 3u);
  EXPECT_THAT(cloud.Requests().back().Body, Not(HasSubstr("after")));
}

// The choice made through the Mac route shows on the Settings route too, as both ask the one
// client.
TEST_F(PrivacyRig, TheMacAppsToggleAnswersItsThreeSwitches) {
  auto w = Send(h, "POST", "/api/mac/privacy", R"({"on":true})");
  EXPECT_EQ(ParseBody(w), base::Json({{"enabled", true}, {"asked", true}, {"on", true}}));
  EXPECT_EQ(ParseBody(Send(h, "GET", "/api/privacy"))["on"], true);
}

}  // namespace
}  // namespace tovanel::telemetry::web
