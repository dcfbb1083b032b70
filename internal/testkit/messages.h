#pragma once
// OSC messages written in short, as the tests send and expect them.
//
//   testkit::Msg("/ch/1/fdr", "sff", {std::string("-6.0"), 0.5f, -6.0f})
//   testkit::Float("/ch/1/fdr", 0.5f)
//   testkit::Msg("/?")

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

}  // namespace tovanel::testkit
