#include "internal/band/file.h"

#include <gtest/gtest.h>

namespace tovanel::band {
namespace {

TEST(Parse, ReadsTheBandName) {
  auto p = Parse("band: Smith Trio\nother: [1, 2]\n");
  ASSERT_TRUE(p.file.has_value());
  EXPECT_FALSE(p.err);
  EXPECT_EQ(p.file->Band, "Smith Trio");

  p = Parse("band: \"yes\"\n");
  ASSERT_TRUE(p.file.has_value());
  EXPECT_EQ(p.file->Band, "yes");
}

TEST(Parse, DecodingFaultsGiveNoFile) {
  for (std::string_view in : {"", "   \n", "band: [unclosed\n", "- a\n- b\n", "band: {x: 1}\n", "\"just text\"\n"}) {
    auto p = Parse(in);
    EXPECT_FALSE(p.file.has_value()) << in;
    ASSERT_TRUE(p.err) << in;
    EXPECT_EQ(p.err.Message().rfind("band file: ", 0), 0u) << p.err.Message();
  }
}

TEST(Parse, DeepNestingIsAnErrorNotACrash) {
  std::string deep = "band: " + std::string(20000, '[');
  auto p = Parse(deep);
  EXPECT_FALSE(p.file.has_value());
  EXPECT_TRUE(p.err);
}

}  // namespace
}  // namespace tovanel::band
