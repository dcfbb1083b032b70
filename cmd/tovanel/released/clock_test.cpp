// The test clock as a released engine is built: cmd/tovanel/testclock.cpp
// compiled without the test hooks, as a build without the tests compiles it.
// TOVANEL_TEST_NOW moves nothing and is never read, whatever it holds.

#include <chrono>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "cmd/tovanel/testclock.h"
#include "internal/base/time.h"
#include "internal/testkit/env.h"

namespace tovanel::cmd {
namespace {

TEST(ReleasedClock, TheMachinesTimeWhateverTheTestClockSays) {
  for (const char* at : {"2001-02-03T04:05:06Z", "not a time"}) {
    testkit::ScopedEnv env{"TOVANEL_TEST_NOW", at};
    std::ostringstream err;
    EXPECT_EQ(UseTestClock(err), 0) << at;
    EXPECT_EQ(err.str(), "") << at;
    const auto machine = std::chrono::system_clock::now();
    EXPECT_LT(std::chrono::abs(base::Now().ToSys() - machine), std::chrono::minutes(1)) << at;
  }
}

}  // namespace
}  // namespace tovanel::cmd
