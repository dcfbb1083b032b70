#include "internal/cloud/mockstores.h"

#include <gtest/gtest.h>

namespace tovanel::cloud {
namespace {

// A shared plan is titled as the people it goes to know it: a stage plot
// by its band, a floorplan by its room, either by its own name first, and
// by its kind when it names nothing.
TEST(MockShares, ASharedPlanIsTitledByWhatItNames) {
  struct Case {
    std::string kind;
    base::Json plan;
    std::string title;
  };
  const Case cases[] = {
      {"stageplot", {{"format", "tovanel-band"}, {"band", "The Smith Trio"}}, "The Smith Trio"},
      {"stageplot", {{"name", "Festival set"}, {"band", "The Smith Trio"}}, "Festival set"},
      {"stageplot", {{"band", ""}}, "Stage plot"},
      {"floorplan", {{"format", "tovanel-floorplan"}, {"room", "Blue Room"}}, "Blue Room"},
      {"floorplan", {{"width", 2000}}, "Floorplan"},
  };
  int n = 0;
  for (const Case& c : cases) {
    MockShares store;
    const MockCaller who{.Mixer = "ana", .Org = {.ID = "org-1", .Name = "Venue"}};
    const MockAnswer sent =
        store.SendPlan(who, {{"kind", c.kind}, {"source", "src-" + std::to_string(++n)}, {"plan", c.plan}});
    ASSERT_EQ(sent.Status, 200) << sent.Body.dump();
    const std::string id = sent.Body["plan"]["id"].get<std::string>();
    const MockAnswer made = store.Share(who, id, {{"how", "page"}}, "https://plans.test");
    ASSERT_EQ(made.Status, 200) << made.Body.dump();
    EXPECT_EQ(made.Body["share"]["title"], c.title) << c.plan.dump();
  }
}

}  // namespace
}  // namespace tovanel::cloud
