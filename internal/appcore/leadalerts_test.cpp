// The engine's lead alerts: what decodes, the headline, what is fresh.

#include "internal/appcore/leadalerts.h"

#include <gtest/gtest.h>

namespace tovanel::appcore {
namespace {

TEST(LeadAlerts, Decodes) {
  // Decode does not look at "at", "extra" or "rev", so their presence must not make it refuse the
  // answer.
  auto list = LeadAlerts::Decode(
      R"({"alerts":[{"id":1,"kind":"talkback","title":"Talkback","who":"Sam","where":"Stage left","what":"Sam needs more guitar.","at":"2026-05-01T18:00:00Z"},
                    {"id":2,"kind":"k","title":"T","who":"","where":"","what":"w","extra":[1]}],"rev":4})");
  // ASSERT rather than EXPECT, since the lines below dereference list and index into it.
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (LeadAlert{1, "talkback", "Talkback", "Sam", "Stage left", "Sam needs more guitar."}));
  EXPECT_EQ((*list)[0].Headline(), "Talkback from Sam Stage left");
  // Empty parts still leave their spaces.
  EXPECT_EQ((*list)[1].Headline(), "T from  ");
  // An empty list is a usable answer and differs from none, which stands for a refused one.
  EXPECT_EQ(LeadAlerts::Decode(R"({"alerts":[],"rev":0})"), std::vector<LeadAlert>{});
}

TEST(LeadAlerts, RefusesAWholeAnswerForOneBadAlert) {
  // Five of the six keys, without braces, so that the first two bodies can leave "where" out or
  // add it as a number.
  const char* good = R"("id":3,"kind":"k","title":"T","who":"W","what":"x")";
  for (std::string body : {
           std::string(R"({"alerts":[{)") + good + R"(}]})",                         // no "where"
           std::string(R"({"alerts":[{)") + good + R"(,"where":7}]})",               // a number
           std::string(R"({"alerts":[{"id":"3","kind":"k","title":"T","who":"W","where":"P","what":"x"}]})"),
           std::string(R"({"alerts":[{"id":1.5,"kind":"k","title":"T","who":"W","where":"P","what":"x"}]})"),
           std::string(R"({"alerts":null})"),
           std::string(R"({"rev":1})"),
           std::string(R"([])"),
           std::string("not json"),
       }) {
    EXPECT_FALSE(LeadAlerts::Decode(body)) << body;
  }
}

// Of the ids 3, 1 and 4, with 1 and 2 seen, 3 and 4 remain; the seen id 2 matches no alert and
// changes nothing.
TEST(LeadAlerts, FreshKeepsTheEnginesOrder) {
  std::vector<LeadAlert> list{{.id = 3}, {.id = 1}, {.id = 4}};
  auto fresh = LeadAlerts::Fresh(list, {1, 2});
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].id, 3);
  EXPECT_EQ(fresh[1].id, 4);
  EXPECT_TRUE(LeadAlerts::Fresh(list, {1, 3, 4}).empty());
}

}  // namespace
}  // namespace tovanel::appcore
