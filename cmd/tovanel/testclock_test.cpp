// The test clock of a build with the tests: the day a test gives its engine,
// and a value that is no time refused with its reason. A released engine's
// is in released/clock_test.cpp.

#include "cmd/tovanel/testclock.h"

#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/base/testnow.h"
#include "internal/base/time.h"
#include "internal/testkit/env.h"

namespace tovanel::cmd {
namespace {

TEST(TestClock, ATestsEngineLivesOnItsDay) {
  const auto machine = std::chrono::system_clock::now();
  {
    testkit::ScopedEnv env{"TOVANEL_TEST_NOW", "2001-02-03T04:05:06Z"};
    std::ostringstream err;
    ASSERT_EQ(UseTestClock(err), 0) << err.str();
    EXPECT_LT(std::chrono::abs(base::Now().ToSys() - base::Time::Date(2001, 2, 3, 4, 5, 6, 0).ToSys()),
              std::chrono::minutes(1));
    base::SetNowForTests(base::Time::FromSys(machine));  // the machine's again
  }
  testkit::ScopedEnv env{"TOVANEL_TEST_NOW", "not a time"};
  std::ostringstream err;
  EXPECT_EQ(UseTestClock(err), 2);
  EXPECT_EQ(err.str().rfind("tovanel-engine: TOVANEL_TEST_NOW: ", 0), 0u) << err.str();
  EXPECT_LT(std::chrono::abs(base::Now().ToSys() - std::chrono::system_clock::now()), std::chrono::minutes(1));
}

}  // namespace
}  // namespace tovanel::cmd
