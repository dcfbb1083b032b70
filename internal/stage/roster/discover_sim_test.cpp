// A first connect of the simulated console's built-in show, read over
// loopback the way the engine reads a real console.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/roster/discover.h"
#include "internal/stage/roster/mics.h"
#include "internal/stage/service.h"

namespace tovanel::stage {
namespace {

class DiscoverSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    Fill();
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
  }
  Service stage_;
};

TEST_F(DiscoverSim, TheBuiltInConsoleAnswers) {
  auto d = Discover(stage_);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_FALSE(d->Reading);
  ASSERT_FALSE(d->Mixes.empty());
  EXPECT_EQ(d->Mixes.front().Path, "/main/1");
  ASSERT_FALSE(d->Rooms.empty());
  EXPECT_TRUE(d->Rooms.front().Main);
  for (const DiscSource& s : d->Sources) {
    EXPECT_FALSE(s.Type.empty()) << s.Key;
    EXPECT_FALSE(s.TypeWhy.empty()) << s.Key;
  }
  const base::Json j = *d;
  for (const char* key : {"people", "sources", "mixes", "boxes", "ports", "rooms", "mismatches", "notes"}) {
    EXPECT_TRUE(j[key].is_array()) << key;
  }
  EXPECT_TRUE(PAMics(stage_).empty()) << "no band file in use";
}

}  // namespace
}  // namespace tovanel::stage
