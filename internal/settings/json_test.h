#pragma once
// Pieces shared by the settings package's tests.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string_view>

#include "internal/base/json.h"

namespace tovanel::settings::settingstest {

// A document from its text; text that does not parse fails the test.
inline base::Json J(std::string_view text) {
  auto j = base::ParseJSON(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : base::Json();
}

}  // namespace tovanel::settings::settingstest
