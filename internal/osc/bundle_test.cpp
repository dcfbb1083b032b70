#include "internal/osc/bundle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovanel::osc {
namespace {

Message Msg(std::string address, std::string tags, std::vector<Value> args) {
  return Message{.Address = std::move(address), .Tags = std::move(tags), .Args = std::move(args)};
}

std::vector<uint8_t> bytesOf(const Message& m) {
  auto b = m.Encode();
  EXPECT_TRUE(b) << b.error().Message();
  return b ? *b : std::vector<uint8_t>{};
}

// A bundle of the elements given (messages' or bundles' bytes), each with
// its size before it, as a sender lays it out.
std::vector<uint8_t> bundle(const std::vector<std::vector<uint8_t>>& elements) {
  std::vector<uint8_t> out = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (const auto& e : elements) {
    const auto n = static_cast<uint32_t>(e.size());
    out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n)});
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

TEST(DecodeBundle, ReadsEveryMessageNestedOnesInTheirPlace) {
  const auto a = bytesOf(Msg("/ch/1/mix/fdr", "f", {0.5f}));
  const auto b = bytesOf(Msg("/ch/2/mix/on", "i", {int32_t{1}}));
  const auto c = bytesOf(Msg("/bus/1/mix/fdr", "f", {0.25f}));
  auto got = DecodeBundle(bundle({a, bundle({b, bundle({c})})}));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].Address, "/ch/1/mix/fdr");
  EXPECT_EQ((*got)[1].Address, "/ch/2/mix/on");
  EXPECT_EQ((*got)[2].Address, "/bus/1/mix/fdr");
  EXPECT_TRUE(DecodeBundle(bundle({}))->empty());
}

TEST(DecodeBundle, RefusesWhatDoesNotReadWhole) {
  const auto a = bytesOf(Msg("/ch/1/mix/fdr", "f", {0.5f}));
  std::vector<uint8_t> cut = bundle({a});
  cut.resize(cut.size() - 4);
  std::vector<uint8_t> odd = bundle({a});
  odd[19] = static_cast<uint8_t>(a.size() - 2);  // the size's low byte: not a multiple of 4
  std::vector<uint8_t> deep = bundle({a});
  for (int i = 0; i < kMaxBundleDepth; ++i) deep = bundle({deep});
  const struct {
    const char* name;
    std::vector<uint8_t> packet;
  } cases[] = {
      {"not a bundle", a},
      {"no time tag", std::vector<uint8_t>{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0}},
      {"an element past the end", cut},
      {"an element size not a multiple of 4", odd},
      {"an element that isn't a message", bundle({std::vector<uint8_t>{'x', 0, 0, 0}})},
      {"nested too deep", deep},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeBundle(c.packet)) << c.name;
}

}  // namespace
}  // namespace tovanel::osc
