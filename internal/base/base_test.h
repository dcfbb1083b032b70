#pragma once
// Pieces shared by the base package's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/base/json.h"
#include "internal/base/text.h"

namespace tovanel::base::basetest {

// Generous: only for things that must happen.
inline constexpr Duration kLong = std::chrono::seconds(30);

// The JSON text of a value, on one line.
inline std::string Compact(const Json& v) {
  auto s = MarshalJSON(v);
  EXPECT_TRUE(s) << s.error().Message();
  return s ? *s : "";
}

}  // namespace tovanel::base::basetest
