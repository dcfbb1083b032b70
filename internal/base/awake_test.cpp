/*
 * Feeds AwakeLooks made-up time points counted from one real clock reading, so the results don't
 * hang on how the machine schedules the test.
 */
#include "internal/base/awake.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tovanel::base {
namespace {

using namespace std::chrono_literals;
using Steady = AwakeLooks::Clock;

TEST(AwakeLooks, ALateLookRestsLookingForEveryoneThenAllowsItAgain) {
  const Steady::time_point t0 = Steady::now();
  AwakeLooks looks;
  ASSERT_TRUE(looks.Allowed(t0));

  struct Case {
    const char* name;
    Steady::duration gap;
    bool on_time;
  };
  // Looks a poll apart, an interrupt apart: the thread kept its processor.
  for (const Case& c : {Case{"back to back", 0us, true}, Case{"a poll apart", 2us, true},
                        Case{"just under", AwakeLooks::kLate - 1us, true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks.OnTime(t0, t0 + c.gap), c.on_time);
    EXPECT_TRUE(looks.Allowed(t0 + c.gap));
  }

  // Taken off its processor between two looks.
  const Steady::time_point late = t0 + AwakeLooks::kLate + 1ms;
  EXPECT_FALSE(looks.OnTime(t0, late));
  EXPECT_FALSE(looks.Allowed(late));
  // The rest is counted from the late look, not from t0, and Allowed compares with >=: late + 200
  // ms is allowed again, 1 us earlier is not.
  EXPECT_FALSE(looks.Allowed(late + AwakeLooks::kRest - 1us));
  EXPECT_TRUE(looks.Allowed(late + AwakeLooks::kRest));
}

TEST(AwakeLooks, ALateLookOnOneThreadRestsTheOthers) {
  AwakeLooks looks;
  const Steady::time_point t0 = Steady::now();
  // A gap of exactly kLate is already late, as OnTime accepts only shorter ones.
  std::thread late([&] { EXPECT_FALSE(looks.OnTime(t0, t0 + AwakeLooks::kLate)); });
  // Joining first makes the other thread's relaxed store visible to the check below.
  late.join();
  EXPECT_FALSE(looks.Allowed(t0 + AwakeLooks::kLate));
}

}  // namespace
}  // namespace tovanel::base
