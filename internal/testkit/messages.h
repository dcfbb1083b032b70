#pragma once
// OSC messages written in short, as the tests send and expect them.
//
//   testkit::Msg("/ch/1/fdr", "sff", {std::string("-6.0"), 0.5f, -6.0f})
//   testkit::Float("/ch/1/fdr", 0.5f)
//   testkit::Msg("/?")
//   testkit::Bundle({testkit::Bytes(a), testkit::Bundle({testkit::Bytes(b)})})

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/osc/osc.h"

namespace tovanel::testkit {

// A message without arguments when only the address is given.
inline osc::Message Msg(std::string address, std::string tags = "", std::vector<osc::Value> args = {}) {
  return osc::Message{std::move(address), std::move(tags), std::move(args)};
}

// A message of one float.
inline osc::Message Float(std::string address, float f) { return Msg(std::move(address), "f", {f}); }

// A message's bytes as it goes on the wire; a message that can't be laid out
// fails the test rather than sending nothing unnoticed.
inline std::vector<uint8_t> Bytes(const osc::Message& m) {
  auto b = m.Encode();
  EXPECT_TRUE(b) << b.error().Message();
  return b ? std::vector<uint8_t>(b->begin(), b->end()) : std::vector<uint8_t>{};
}

// A bundle of the elements given (messages' or bundles' bytes), each with
// its size before it, as a sender lays it out.
inline std::vector<uint8_t> Bundle(const std::vector<std::vector<uint8_t>>& elements) {
  std::vector<uint8_t> out = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (const auto& e : elements) {
    const auto n = static_cast<uint32_t>(e.size());
    out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n)});
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

}  // namespace tovanel::testkit
