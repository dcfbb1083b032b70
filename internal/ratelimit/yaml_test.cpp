#include "internal/ratelimit/yaml.h"

#include <gtest/gtest.h>

namespace tovanel::ratelimit {
namespace {

TEST(LimitYaml, Reads) {
  Limit l;
  ASSERT_FALSE(base::DecodeYAML("per_sec: 0.5\nburst: 0\n", LimitYaml(), l));
  EXPECT_EQ(l, (Limit{0.5, 0}));
  auto made = l.New();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Burst(), 1);
  ASSERT_FALSE(base::DecodeYAML("per_sec: 20\n", LimitYaml(), l));
  EXPECT_EQ(l, (Limit{20, 0}));
  base::Error err = base::DecodeYAML("per_sec: 20\nburst: 1.5\n", LimitYaml(), l);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("line 2"), std::string::npos) << err.Message();
  err = base::DecodeYAML("persec: 20\n", LimitYaml(), l);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "yaml: line 1: persec is not a key Tovanel knows: did you mean per_sec?");
}

}  // namespace
}  // namespace tovanel::ratelimit
