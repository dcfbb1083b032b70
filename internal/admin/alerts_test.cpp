/*
 * Tests the alert box first by itself, then through its routes on a test site. The box tests
 * follow ids and revisions through raising, acknowledging, overflow and use from several threads.
 * The route tests compare exact JSON and log text, and check that a planning session works on the
 * same box as the live server.
 */
#include "internal/admin/alerts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "internal/admin/admin_test.h"

namespace tovanel::admin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Call;
using testing::ParseBody;
using testing::Req;

// The time is fixed so that the route tests can compare the whole JSON text.
LeadAlert Talk(std::string who, std::string what) {
  return LeadAlert{.Kind = "talk", .Title = "Request", .Who = std::move(who), .Where = "on their phone",
                   .What = std::move(what), .At = base::Time::Date(2026, 3, 1, 20, 15, 0, 0)};
}

std::vector<int64_t> Ids(const AlertBox& box) {
  std::vector<int64_t> ids;
  for (const auto& a : box.Waiting().Alerts) ids.push_back(a.ID);
  return ids;
}

TEST(AlertBox, KeepsTheNewestTwenty) {
  AlertBox box;
  // Ids run from 1 to 21 while i runs from 0 to 20. The last raise pushes out id 1, "please 0", so
  // the list then starts at id 2 with "please 1".
  for (int i = 0; i < 21; ++i) box.Raise(Talk("Sam", "please " + std::to_string(i)));
  auto [list, rev] = box.Waiting();
  EXPECT_EQ(rev, 21);
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().ID, 2);
  EXPECT_EQ(list.back().ID, 21);
  EXPECT_EQ(list.front().What, "please 1");
}

TEST(AlertBox, RepeatCheckAndAcknowledgement) {
  AlertBox box;
  auto first = box.Raise(Talk("Sam (bass)", "More vocals"));
  EXPECT_EQ(first.ID, 1);
  EXPECT_TRUE(box.WaitingFor("Sam (bass)", "More vocals"));
  EXPECT_FALSE(box.WaitingFor("Sam (bass)", "Less vocals"));
  EXPECT_FALSE(box.WaitingFor("Ann", "More vocals"));

  EXPECT_FALSE(box.Ack(99));
  EXPECT_EQ(box.Waiting().Rev, 1) << "nothing removed, no new revision";
  EXPECT_TRUE(box.Ack(1));
  EXPECT_EQ(box.Waiting().Rev, 2);
  EXPECT_FALSE(box.WaitingFor("Sam (bass)", "More vocals"));
  // The box is empty here, yet the id is 2: ids go on counting and are not given out again after
  // an acknowledgement.
  EXPECT_EQ(box.Raise(Talk("Sam (bass)", "More vocals")).ID, 2) << "a new alert after \u201cGot it\u201d";

  // Feedback! has no repeat check: its raiser raises every press.
  LeadAlert fb{.Kind = "feedback", .Title = "Feedback!", .Who = "Ann (helper)", .Where = "Handoff",
               .What = "The mains went down 6 dB."};
  box.Raise(fb);
  box.Raise(fb);
  // The two raises of the same alert stand as separate entries, 3 and 4, beside the repeated
  // request with id 2.
  EXPECT_THAT(Ids(box), ::testing::ElementsAre(2, 3, 4));
  EXPECT_TRUE(box.Ack(0));
  EXPECT_TRUE(Ids(box).empty());
  EXPECT_FALSE(box.Ack(0));
}

TEST(AlertBox, ManyThreadsRaiseAndAcknowledge) {
  AlertBox box;
  {
    // The threads live in a block of their own because jthread joins when it is destroyed; past
    // the block all raises are done and the box is at rest.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&box, t] {
        for (int i = 0; i < 200; ++i) {
          auto a = box.Raise(Talk("t" + std::to_string(t), std::to_string(i)));
          // The alert may be gone already, pushed out by the other threads' raises or not, so the
          // result is not checked.
          if (i % 2 == 0) box.Ack(a.ID);
          (void)box.Waiting();
        }
      });
    }
  }
  auto [list, rev] = box.Waiting();
  EXPECT_LE(list.size(), kMaxAlerts);
  // Four threads with 200 raises each move the revision 800 times. Acknowledgements that removed
  // something come on top, and their number depends on how the threads interleave, so only the
  // lower bound is sure.
  EXPECT_GE(rev, 800);
  // The id is given and the alert stored under one lock, so the list stays in id order whichever
  // thread raised.
  for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].ID, list[i].ID);
}

class AlertPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output());
    h = site.Handler();
  }
  httpd::ResponseRecorder Ack(std::string body, std::string target = "/api/alerts/ack") {
    return Call(h, Req{.Method = "POST", .Target = std::move(target),
                       .Headers = {{"Content-Type", "application/json"}}, .Body = std::move(body)});
  }
  // Declared before site, so it is destroyed after it and outlives the logger's use by the server.
  base::LogBuffer logs;
  testing::Site site;
  // Refers to the site's own box, so it must be declared after site: members are initialised in
  // the order of their declaration.
  AlertBox& alerts = *site.alerts;
  httpd::Handler h;
};

TEST_F(AlertPagesTest, EmptyViewIsAList) {
  for (std::string target : {"/api/alerts", "/api/mac/alerts"}) {
    auto w = Call(h, Req{.Target = target});
    EXPECT_EQ(w.Code(), 200) << target;
    EXPECT_EQ(w.Body(), "{\"alerts\":[],\"rev\":0}\n") << target;
    EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
  }
}

TEST_F(AlertPagesTest, ViewAndAcknowledge) {
  alerts.Raise(Talk("Sam <bass>", "More vocals & keys"));
  alerts.Raise(Talk("Ann", "Less drums"));
  auto w = Call(h, Req{.Target = "/api/alerts"});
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

  // Acknowledges over the other path an alert that was viewed over the first: both routes share
  // one box.
  auto one = Ack(R"({"id": 1})", "/api/mac/alerts/ack");
  auto j = ParseBody(one);
  EXPECT_EQ(j["rev"], 3);
  ASSERT_EQ(j["alerts"].size(), 1u);
  EXPECT_EQ(j["alerts"][0]["id"], 2);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: alert acknowledged\" id=1 remote=127.0.0.1:40000"));

  alerts.Raise(Talk("Kim", "Hi"));
  j = ParseBody(Ack("{}"));
  EXPECT_EQ(j["alerts"], base::Json::array());
  // Two raises make 2, the acknowledgement of id 1 makes 3, Kim's raise 4, and clearing both
  // remaining alerts at once 5.
  EXPECT_EQ(j["rev"], 5) << "clearing two alerts is one change";

  // A body that is no object, or an id that is no number, is refused.
  EXPECT_EQ(Ack("[1]").Code(), 400);
  EXPECT_EQ(Ack(R"({"id":"one"})").Code(), 400);
}

TEST_F(AlertPagesTest, APlanningSessionUsesTheLiveBox) {
  testing::Site session(site);
  session.alerts->Raise(Talk("Sam", "Hello"));
  // Raised through the session's box, yet counted in the live one.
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
}  // namespace tovanel::admin
