/*
 * Drives the alert routes through a test server's handler and compares the answers, the revision
 * and the log with what the box holds. Alerts are raised straight on the box, since these routes
 * only read and acknowledge. The last test adds a second server built from the first to show that
 * both work on one box.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "internal/admin/admin_test.h"
#include "internal/alerts/alerts.h"
#include "internal/alerts/web/web.h"

namespace tovanel::alerts::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using admin::testing::Call;
using admin::testing::ParseBody;
using admin::testing::Req;

LeadAlert Talk(std::string who, std::string what) {
  return LeadAlert{.Kind = "talk", .Title = "Request", .Who = std::move(who), .Where = "on their phone",
                   .What = std::move(what), .At = base::Time::Date(2026, 3, 1, 20, 15, 0, 0)};
}

class AlertPagesTest : public ::testing::Test {
 protected:
  // Gives the server its logger before taking the handler, so the tests can read in logs what a
  // request wrote.
  void SetUp() override {
    site.srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output());
    h = site.Handler();
  }
  httpd::ResponseRecorder Ack(std::string body, std::string target = "/api/alerts/ack") {
    return Call(h, Req{.Method = "POST", .Target = std::move(target),
                       .Headers = {{"Content-Type", "application/json"}}, .Body = std::move(body)});
  }
  base::LogBuffer logs;
  admin::testserver::Site site;
  // Bound to the box inside site, so it must be declared after site: members are initialised in
  // order of declaration.
  alerts::Box& alerts = *site.alerts;
  httpd::Handler h;
};

TEST_F(AlertPagesTest, EmptyViewIsAList) {
  for (std::string target : {"/api/alerts", "/api/mac/alerts"}) {
    auto w = Call(h, Req{.Target = target});
    EXPECT_EQ(w.Code(), 200) << target;
    // The whole body is compared, including the closing newline. With no alerts the field is still
    // an empty array, because to_json sets it before adding any.
    EXPECT_EQ(w.Body(), "{\"alerts\":[],\"rev\":0}\n") << target;
    EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
  }
}

TEST_F(AlertPagesTest, ViewAndAcknowledge) {
  alerts.Raise(Talk("Sam <bass>", "More vocals & keys"));
  alerts.Raise(Talk("Ann", "Less drums"));
  auto w = Call(h, Req{.Target = "/api/alerts"});
  // Pins the order of the keys as to_json sets them, and the escaping of <, > and & in names and
  // messages.
  EXPECT_EQ(w.Body(),
            "{\"alerts\":["
            "{\"id\":1,\"kind\":\"talk\",\"title\":\"Request\",\"who\":\"Sam \\u003cbass\\u003e\","
            "\"where\":\"on their phone\",\"what\":\"More vocals \\u0026 keys\",\"at\":\"2026-03-01T20:15:00Z\"},"
            "{\"id\":2,\"kind\":\"talk\",\"title\":\"Request\",\"who\":\"Ann\",\"where\":\"on their phone\","
            "\"what\":\"Less drums\",\"at\":\"2026-03-01T20:15:00Z\"}],\"rev\":2}\n");

  // An id that is not open: the same view, nothing logged.
  auto same = Ack(R"({"id": 7})");
  EXPECT_EQ(same.Code(), 200);
  EXPECT_EQ(ParseBody(same)["rev"], 2);
  EXPECT_THAT(logs.Text(), Not(HasSubstr("alert acknowledged")));

  auto one = Ack(R"({"id": 1})", "/api/mac/alerts/ack");
  auto j = ParseBody(one);
  // Two raises made revision 2 and the unknown id 7 left it there, so removing alert 1 makes 3.
  EXPECT_EQ(j["rev"], 3);
  ASSERT_EQ(j["alerts"].size(), 1u);
  EXPECT_EQ(j["alerts"][0]["id"], 2);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: alert acknowledged\" id=1 remote=127.0.0.1:40000"));

  alerts.Raise(Talk("Kim", "Hi"));
  j = ParseBody(Ack("{}"));
  EXPECT_EQ(j["alerts"], base::Json::array());
  // Kim's alert makes revision 4, then one Ack removes alerts 2 and 3 together and makes 5.
  EXPECT_EQ(j["rev"], 5) << "clearing two alerts is one change";

  // A body that isn't an object and an id that isn't a number are both refused while decoding,
  // before Ack is reached.
  EXPECT_EQ(Ack("[1]").Code(), 400);
  EXPECT_EQ(Ack(R"({"id":"one"})").Code(), 400);
}

TEST_F(AlertPagesTest, APlanningSessionUsesTheLiveBox) {
  // Building the session from site gives it the same box, so an alert raised through either shows
  // in both.
  admin::testserver::Site session(site);
  session.alerts->Raise(Talk("Sam", "Hello"));
  EXPECT_EQ(alerts.Waiting().Rev, 1);
  EXPECT_EQ(alerts.Waiting().Alerts.size(), 1u);
  auto sh = session.SessionHandler();
  EXPECT_EQ(ParseBody(Call(sh, Req{.Target = "/api/alerts"}))["alerts"][0]["who"], "Sam");
  ASSERT_EQ(Call(sh, Req{.Method = "POST", .Target = "/api/alerts/ack",
                         .Headers = {{"Content-Type", "application/json"}}, .Body = "{}"})
                .Code(),
            200);
  EXPECT_EQ(ParseBody(Call(h, Req{.Target = "/api/alerts"}))["alerts"], base::Json::array())
      << "acknowledged in the show's window, gone from the live one";
}

}  // namespace
}  // namespace tovanel::alerts::web
