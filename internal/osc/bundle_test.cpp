/*
 * Checks that bundles unpack in order through nesting, and that damaged ones are refused whole.
 * Valid packets come from the test helpers, and the broken ones are made by altering those bytes.
 */
#include "internal/osc/bundle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/testkit/messages.h"

namespace tovanel::osc {
namespace {

using testkit::Bundle;
using testkit::Bytes;
using testkit::Msg;

TEST(DecodeBundle, ReadsEveryMessageNestedOnesInTheirPlace) {
  const auto a = Bytes(Msg("/ch/1/mix/fdr", "f", {0.5f}));
  const auto b = Bytes(Msg("/ch/2/mix/on", "i", {int32_t{1}}));
  const auto c = Bytes(Msg("/bus/1/mix/fdr", "f", {0.25f}));
  auto got = DecodeBundle(Bundle({a, Bundle({b, Bundle({c})})}));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].Address, "/ch/1/mix/fdr");
  EXPECT_EQ((*got)[1].Address, "/ch/2/mix/on");
  EXPECT_EQ((*got)[2].Address, "/bus/1/mix/fdr");
  // A bundle without elements is valid and gives an empty list.
  EXPECT_TRUE(DecodeBundle(Bundle({}))->empty());
}

TEST(DecodeBundle, RefusesWhatDoesNotReadWhole) {
  const auto a = Bytes(Msg("/ch/1/mix/fdr", "f", {0.5f}));
  std::vector<uint8_t> cut = Bundle({a});
  // The size field still says 24, but only 20 bytes follow it.
  cut.resize(cut.size() - 4);
  std::vector<uint8_t> odd = Bundle({a});
  // The 16-byte start puts the size in bytes 16 to 19; 24 becomes 22 here.
  odd[19] = static_cast<uint8_t>(a.size() - 2);  // the size's low byte: not a multiple of 4
  std::vector<uint8_t> deep = Bundle({a});
  // One bundle wrapped eight more times makes nine levels, one over the limit.
  for (int i = 0; i < kMaxBundleDepth; ++i) deep = Bundle({deep});
  const struct {
    const char* name;
    std::vector<uint8_t> packet;
  } cases[] = {
      {"not a bundle", a},
      {"no time tag", std::vector<uint8_t>{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0}},
      {"an element past the end", cut},
      {"an element size not a multiple of 4", odd},
      {"an element that isn't a message", Bundle({std::vector<uint8_t>{'x', 0, 0, 0}})},
      {"nested too deep", deep},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeBundle(c.packet)) << c.name;
}

}  // namespace
}  // namespace tovanel::osc
