/*
 * Runs the start-up question against a real store in a temporary folder and a real listener on a
 * loopback port. Each test starts with one virtual console marked active, runs Ask, and then
 * checks three places: the store's markers, the id remembered in startup, and the captured log.
 * Where a client or a stop has to act during the wait, Ask runs on a second thread and Listening
 * holds the test back until the server has logged its address.
 */
#include "internal/app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "internal/base/net.h"
#include "internal/config/config.h"
#include "internal/httpd/testclient.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/waiters.h"
#include "internal/virtualwing/store.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class StartupTest : public testkit::TempDirTest {
 protected:
  // The stored edition "gone" is deliberately not a valid one, so the fallback to the configured
  // edition gets exercised.
  void SetUp() override {
    wingsim::Snapshot snap;
    snap.Identity = "WING,10.0.0.2,FOH,wing-compact,S1,3.2-1";
    auto w = store.Create({.Name = "Sunday", .Snapshot = &snap, .Edition = "gone"});
    ASSERT_TRUE(w) << w.error().Message();
    id = w->ID;
    // An Error is true when it holds a failure, so ASSERT_FALSE here demands success.
    ASSERT_FALSE(store.SetActive({.ID = id, .Since = {}, .Real = {.Name = "FOH WING", .Model = "wing"}}));
  }
  // admin is the indented body of the YAML admin section and must end in a newline, since "ui:"
  // follows it directly.
  config::Config Cfg(const std::string& admin) {
    auto c = config::Parse(
        "console:\n  host: 127.0.0.3\nlisteners:\n  - {name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}\nadmin:\n" +
        admin + "ui:\n  edition: venue\n");
    EXPECT_TRUE(c) << c.error().Message();
    return c ? *c : config::Config{};
  }

  // The question's listener as its log line names it.
  base::Endpoint Listening() {
    EXPECT_TRUE(logs.WaitFor("msg=\"admin UI listening\"")) << logs.Text();
    std::string text = logs.Text();
    size_t at = text.find("url=http://");
    size_t end = text.find('/', at + 11);
    auto ep = base::Endpoint::Parse(text.substr(at + 11, end - at - 11));
    EXPECT_TRUE(ep) << text;
    return ep ? *ep : base::Endpoint{};
  }

  Startup startup;  // the process's, fresh for each test
  virtualwing::Store store{dir + "/virtual"};
  std::string id;
  testkit::LogWaiter logs;
};

TEST_F(StartupTest, NoMarkerNoQuestion) {
  ASSERT_FALSE(store.ClearActive());
  EXPECT_FALSE(startup.Ask({}, Cfg("  listen: \"127.0.0.1:0\"\n"), store, logs.Logger()));
  // Ask returns on the missing marker before its first log line.
  EXPECT_EQ(logs.Text(), "");
}

TEST_F(StartupTest, ABrowserAnsweringStayKeepsTheMarkerAndARestartDoesNotAskAgain) {
  base::Error err;
  // err is written on this thread and read only after the join, which makes the read well ordered.
  std::jthread asking([&] { err = startup.Ask({}, Cfg("  listen: \"127.0.0.1:0\"\n"), store, logs.Logger()); });
  base::Endpoint at = Listening();
  auto c = httpd::TestClient::Dial(at);
  ASSERT_TRUE(c) << c.error().Message();

  // The question's page is worded for the configured edition: the record's
  // is no edition any more.
  auto q = c->Do("GET", "/api/virtual/startup");
  ASSERT_TRUE(q) << q.error().Message();
  ASSERT_EQ(q->Status, 200) << q->Body;
  EXPECT_THAT(q->Body, HasSubstr(R"("copy":"Sunday","real":"FOH WING","edition":"venue")"));
  auto other = c->Do("GET", "/api/status");
  ASSERT_TRUE(other);
  // While the question is open, other API addresses answer 503.
  EXPECT_EQ(other->Status, 503);

  httpd::Headers json;
  json.Set("Content-Type", "application/json");
  auto a = c->Do("POST", "/api/virtual/startup", json, R"({"choice":"stay"})");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->Status, 200) << a->Body;
  asking.join();
  EXPECT_FALSE(err) << err.Message();

  EXPECT_EQ(startup.ChosenID(), id);
  EXPECT_TRUE(store.Active().second);
  EXPECT_FALSE(store.Previous().second);
  EXPECT_EQ(logs.Count(fmt::format("level=WARN msg=\"virtual WING: startup choice\" choice=stay default=false "
                                   "by=\"a browser at 127.0.0.1\" id={} name=Sunday real=\"FOH WING\"",
                                   id)),
            1u)
      << logs.Text();
  // The listener is closed again before the question returns.
  EXPECT_FALSE(httpd::TestClient::Dial(at, 2s));

  // The run restarting in the same process: nothing asked.
  EXPECT_FALSE(startup.Ask({}, Cfg("  listen: \"127.0.0.1:0\"\n"), store, logs.Logger()));
  // Still 1, from the first Ask: the second finds the marked id equal to ChosenID and returns
  // before it logs.
  EXPECT_EQ(logs.Count("connecting to nothing until someone chooses"), 1u);
}

TEST_F(StartupTest, NobodyAnsweringOrNowhereToAskMeansConnect) {
  struct Case {
    std::string name;
    std::string admin;
    std::string by;
    // True when the wait ran out; false when Ask answered the question itself for want of an admin
    // page.
    bool deflt;
  };
  // A port another program holds: the page can't be shown, the wait runs out.
  auto taken = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(taken);
  const std::vector<Case> cases = {
      {"nobody answering", "  listen: \"127.0.0.1:0\"\n", "\"nobody answered\"", true},
      {"admin listener off", "  listen: \"off\"\n", "\"no admin page to ask on\"", false},
      {"admin port taken", fmt::format("  listen: \"{}\"\n", taken->LocalEndpoint().String()), "\"nobody answered\"",
       true},
  };
  // Two of the three cases sit out the whole wait, which would be 30 s each by default.
  startup.SetWait(300ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case ends in "connect", which clears the marker and writes the previous record, so
    // both are put back first. The shared startup still asks each time because "connect" doesn't
    // set the chosen id.
    ASSERT_FALSE(store.SetActive({.ID = id, .Since = {}, .Real = {.Name = "FOH WING", .Model = "wing"}}));
    ASSERT_FALSE(store.ClearPrevious());
    size_t before = logs.Count("virtual WING: startup choice");
    // The first and third cases give the same text, so counts are compared with those taken
    // before: the third goes from 1 to 2.
    const std::string line = fmt::format("choice=connect default={} by={}", c.deflt, c.by);
    size_t lines = logs.Count(line);
    EXPECT_FALSE(startup.Ask({}, Cfg(c.admin), store, logs.Logger()));
    EXPECT_EQ(logs.Count(line), lines + 1) << logs.Text();
    EXPECT_EQ(logs.Count("virtual WING: startup choice"), before + 1);
    EXPECT_FALSE(store.Active().second);
    auto [prev, found] = store.Previous();
    ASSERT_TRUE(found);
    EXPECT_EQ(prev.ID, id);
    EXPECT_EQ(prev.Default, c.deflt);
    EXPECT_EQ(startup.ChosenID(), "");
  }
  // Only the taken port makes Serve fail. That failure is logged but doesn't end the question,
  // which is why the case still reports that nobody answered.
  EXPECT_EQ(logs.Count("level=ERROR msg=\"virtual WING: the question can't be shown; connecting to the real console "
                       "when the wait is over\" error=\"admin.listen: the port 127.0.0.1:"),
            1u)
      << logs.Text();
}

TEST_F(StartupTest, StoppingWhileItWaitsEndsTheRun) {
  std::stop_source stop;
  base::Error err;
  std::jthread asking(
      [&] { err = startup.Ask(stop.get_token(), Cfg("  listen: \"127.0.0.1:0\"\n"), store, logs.Logger()); });
  // Waits for the listener, so the stop arrives after Ask has put up the question and not before
  // it began.
  Listening();
  stop.request_stop();
  asking.join();
  EXPECT_TRUE(err);
  EXPECT_TRUE(store.Active().second);  // asked again at the next start
  EXPECT_EQ(logs.Count("virtual WING: startup choice"), 0u);
}

}  // namespace
}  // namespace tovanel::app
