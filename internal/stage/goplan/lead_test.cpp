// The lead vocal's switches on the boost bus, from a model and a band file.

#include "internal/stage/goplan/lead.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "internal/assistant/service.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::goplan {
namespace {

// The band's boost bus on bus 4 (labelled in other letter case), three
// singers: Ana (channel 1, on the bus), Bo (channel 2, two vocal sources on
// it and a guitar), Cy (no channel); the console as a full read left it in
// the cache.
class LeadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    change_->Cache = cache_;
    Put("/bus/4/name", std::string("LEAD BOOST"));
    Put("/ch/1/send/4/on", 1.0);
    Put("/ch/2/send/4/on", 0.0);
    file_.Band = "Trio";
    file_.Mix = band::Mix{.Boost = band::Boost{.Bus = "Lead Boost"}};
    band::Musician ana{.Name = "Ana"}, bo{.Name = "Bo"}, cy{.Name = "Cy"};
    ana.Sources = {{.Name = "Vox", .Kind = "vocal-mic", .Channel = 1}};
    bo.Sources = {{.Name = "Vox", .Kind = "vocal-mic", .Channel = 2},
                  {.Name = "Vox 2", .Kind = "vocal-headset", .Channel = 2},
                  {.Name = "Gtr", .Kind = "di", .Channel = 1}};
    cy.Sources = {{.Name = "Vox", .Kind = "vocal-mic"}};
    file_.Musicians = {ana, bo, cy};
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  band::File file_;
};

TEST_F(LeadTest, LeadChanges) {
  const assistant::Model model = change_->Model();
  auto same = LeadChanges(model, file_, "/ch/1");
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_TRUE(same->empty());

  auto to_bo = LeadChanges(model, file_, "/ch/2");
  ASSERT_TRUE(to_bo);
  ASSERT_EQ(to_bo->size(), 3u);
  EXPECT_EQ((*to_bo)[0].Path, "/ch/1/send/4/on");
  EXPECT_EQ((*to_bo)[1].Path, "/ch/2/send/4/on");
  EXPECT_EQ((*to_bo)[2].Path, "/ch/2/send/4/on");
  EXPECT_EQ(PlanToken(*to_bo), PlanToken({{"/ch/1/send/4/on", int32_t{0}},
                                          {"/ch/2/send/4/on", int32_t{1}},
                                          {"/ch/2/send/4/on", int32_t{1}}}));
  for (const auto& c : *to_bo) EXPECT_TRUE(std::holds_alternative<int64_t>(c.Value)) << "integers, not switches";

  // The vocal plan's boost name serves when there is no boost plan.
  band::File vocals = file_;
  vocals.Mix = band::Mix{.Vocals = band::VocalMix{.Boost = "lead boost"}};
  EXPECT_TRUE(LeadChanges(model, vocals, "/ch/1"));

  band::File none = file_;
  none.Mix.reset();
  EXPECT_EQ(LeadChanges(model, none, "/ch/1").error().Message(), "the band file has no boost bus (mix.boost)");
  band::File other = file_;
  other.Mix->Boost->Bus = "Solo";
  EXPECT_EQ(LeadChanges(model, other, "/ch/1").error().Message(), "no bus named Solo on the console");
}

}  // namespace
}  // namespace tovanel::stage::goplan
