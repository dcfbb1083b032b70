/*
 * Checks the box directly, without HTTP: the cap on open alerts, the repeat check, what moves the
 * revision, and the order of IDs when several threads raise and acknowledge at once.
 */
#include "internal/alerts/alerts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovanel::alerts {
namespace {

LeadAlert Talk(std::string who, std::string what) {
  return LeadAlert{.Kind = "talk", .Title = "Request", .Who = std::move(who), .Where = "on their phone",
                   .What = std::move(what), .At = base::Time::Date(2026, 3, 1, 20, 15, 0, 0)};
}

std::vector<int64_t> Ids(const Box& box) {
  std::vector<int64_t> ids;
  for (const auto& a : box.Waiting().Alerts) ids.push_back(a.ID);
  return ids;
}

TEST(Box, KeepsTheNewestTwenty) {
  Box box;
  // Message i gets ID i + 1, so the raise of "please 20" pushes out ID 1, "please 0".
  for (int i = 0; i < 21; ++i) box.Raise(Talk("Sam", "please " + std::to_string(i)));
  auto [list, rev] = box.Waiting();
  EXPECT_EQ(rev, 21);
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().ID, 2);
  EXPECT_EQ(list.back().ID, 21);
  EXPECT_EQ(list.front().What, "please 1");
}

TEST(Box, RepeatCheckAndAcknowledgement) {
  Box box;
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
  EXPECT_EQ(box.Raise(Talk("Sam (bass)", "More vocals")).ID, 2) << "a new alert after \u201cGot it\u201d";

  // Feedback! has no repeat check: its raiser raises every press.
  LeadAlert fb{.Kind = "feedback", .Title = "Feedback!", .Who = "Ann (helper)", .Where = "Handoff",
               .What = "The mains went down 6 dB."};
  box.Raise(fb);
  box.Raise(fb);
  // 2 is the talk alert raised again after ID 1 was acknowledged. Raise takes its argument by
  // value, so fb is unchanged by the first call and the second gives a separate alert, 4.
  EXPECT_THAT(Ids(box), ::testing::ElementsAre(2, 3, 4));
  EXPECT_TRUE(box.Ack(0));
  EXPECT_TRUE(Ids(box).empty());
  EXPECT_FALSE(box.Ack(0));
}

TEST(Box, ManyThreadsRaiseAndAcknowledge) {
  Box box;
  {
    // The jthreads join when this block ends, so the checks below see the finished box.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&box, t] {
        for (int i = 0; i < 200; ++i) {
          auto a = box.Raise(Talk("t" + std::to_string(t), std::to_string(i)));
          if (i % 2 == 0) box.Ack(a.ID);
          (void)box.Waiting();
        }
      });
    }
  }
  auto [list, rev] = box.Waiting();
  EXPECT_LE(list.size(), kMaxOpen);
  // 4 threads times 200 raises give 800. An Ack adds one more only if its alert is still open;
  // other threads' raises may have pushed it out, so the exact total varies.
  EXPECT_GE(rev, 800);
  // The ID is given and the alert appended under one lock, so list order is ID order.
  for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].ID, list[i].ID);
}

}  // namespace
}  // namespace tovanel::alerts
