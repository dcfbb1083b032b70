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

leadAlert Talk(std::string who, std::string what) {
  return leadAlert{.kind = "talk", .title = "Request", .who = std::move(who), .where = "on their phone",
                   .what = std::move(what), .at = base::Time::Date(2026, 3, 1, 20, 15, 0, 0)};
}

std::vector<int64_t> Ids(const alertBox& box) {
  std::vector<int64_t> ids;
  for (const auto& a : box.waiting().first) ids.push_back(a.id);
  return ids;
}

TEST(AlertBox, KeepsTheNewestTwenty) {
  alertBox box;
  for (int i = 0; i < 21; ++i) box.raise(Talk("Sam", "please " + std::to_string(i)));
  auto [list, rev] = box.waiting();
  EXPECT_EQ(rev, 21);
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().id, 2);
  EXPECT_EQ(list.back().id, 21);
  EXPECT_EQ(list.front().what, "please 1");
}

TEST(AlertBox, RepeatCheckAndAcknowledgement) {
  alertBox box;
  auto first = box.raise(Talk("Sam (bass)", "More vocals"));
  EXPECT_EQ(first.id, 1);
  EXPECT_TRUE(box.waitingFor("Sam (bass)", "More vocals"));
  EXPECT_FALSE(box.waitingFor("Sam (bass)", "Less vocals"));
  EXPECT_FALSE(box.waitingFor("Ann", "More vocals"));

  EXPECT_FALSE(box.ack(99));
  EXPECT_EQ(box.waiting().second, 1) << "nothing removed, no new revision";
  EXPECT_TRUE(box.ack(1));
  EXPECT_EQ(box.waiting().second, 2);
  EXPECT_FALSE(box.waitingFor("Sam (bass)", "More vocals"));
  EXPECT_EQ(box.raise(Talk("Sam (bass)", "More vocals")).id, 2) << "a new alert after \u201cGot it\u201d";

  // Feedback! has no repeat check: its raiser raises every press.
  leadAlert fb{.kind = "feedback", .title = "Feedback!", .who = "Ann (helper)", .where = "Handoff",
               .what = "The mains went down 6 dB."};
  box.raise(fb);
  box.raise(fb);
  EXPECT_THAT(Ids(box), ::testing::ElementsAre(2, 3, 4));
  EXPECT_TRUE(box.ack(0));
  EXPECT_TRUE(Ids(box).empty());
  EXPECT_FALSE(box.ack(0));
}

TEST(AlertBox, ManyThreadsRaiseAndAcknowledge) {
  alertBox box;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&box, t] {
        for (int i = 0; i < 200; ++i) {
          auto a = box.raise(Talk("t" + std::to_string(t), std::to_string(i)));
          if (i % 2 == 0) box.ack(a.id);
          (void)box.waiting();
        }
      });
    }
  }
  auto [list, rev] = box.waiting();
  EXPECT_LE(list.size(), kMaxAlerts);
  EXPECT_GE(rev, 800);
  for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].id, list[i].id);
}

class AlertPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output());
    h = srv.Handler();
  }
  httpd::ResponseRecorder Ack(std::string body, std::string target = "/api/alerts/ack") {
    return Call(h, Req{.method = "POST", .target = std::move(target),
                       .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)});
  }
  base::LogBuffer logs;
  Server srv;
  httpd::Handler h;
};

TEST_F(AlertPagesTest, EmptyViewIsAList) {
  for (std::string target : {"/api/alerts", "/api/mac/alerts"}) {
    auto w = Call(h, Req{.target = target});
    EXPECT_EQ(w.Code(), 200) << target;
    EXPECT_EQ(w.Body(), "{\"alerts\":[],\"rev\":0}\n") << target;
    EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
  }
}

TEST_F(AlertPagesTest, ViewAndAcknowledge) {
  srv.alerts().raise(Talk("Sam <bass>", "More vocals & keys"));
  srv.alerts().raise(Talk("Ann", "Less drums"));
  auto w = Call(h, Req{.target = "/api/alerts"});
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
  EXPECT_EQ(j["rev"], 3);
  ASSERT_EQ(j["alerts"].size(), 1u);
  EXPECT_EQ(j["alerts"][0]["id"], 2);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: alert acknowledged\" id=1 remote=127.0.0.1:40000"));

  srv.alerts().raise(Talk("Kim", "Hi"));
  j = ParseBody(Ack("{}"));
  EXPECT_EQ(j["alerts"], base::Json::array());
  EXPECT_EQ(j["rev"], 5) << "clearing two alerts is one change";

  EXPECT_EQ(Ack("[1]").Code(), 400);
  EXPECT_EQ(Ack(R"({"id":"one"})").Code(), 400);
}

TEST_F(AlertPagesTest, APlanningSessionUsesTheLiveBox) {
  Server session;
  session.Live = &srv;
  Server deeper;
  deeper.Live = &session;
  deeper.alerts().raise(Talk("Sam", "Hello"));
  EXPECT_EQ(&deeper.alerts(), &srv.alerts());
  EXPECT_EQ(srv.alertsNow().rev, 1);
  EXPECT_EQ(srv.alertsNow().alerts.size(), 1u);
  auto sh = session.SessionHandler();
  EXPECT_EQ(ParseBody(Call(sh, Req{.target = "/api/alerts"}))["alerts"][0]["who"], "Sam");
}

}  // namespace
}  // namespace tovanel::admin
