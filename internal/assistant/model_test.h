#pragma once
// Pieces shared by the tests of the model and what reads it.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "internal/assistant/model.h"
#include "internal/base/json.h"

namespace tovanel::assistant::modeltest {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The strip at path; a missing one fails the test and reads as an empty strip.
inline const Strip& at(const Model& m, const std::string& path) {
  const Strip* s = m.StripAt(path);
  EXPECT_NE(s, nullptr) << path;
  static const Strip none;
  return s != nullptr ? *s : none;
}

// The JSON text of a value as the engine writes it.
template <class T>
std::string json(const T& v) {
  auto out = base::MarshalJSON(base::Json(v));
  EXPECT_TRUE(out) << out.error().Message();
  return out ? *out : "";
}

}  // namespace tovanel::assistant::modeltest
