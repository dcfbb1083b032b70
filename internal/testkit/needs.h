#pragma once
// A test that needs something of the machine (Xvfb, a session bus, a sound
// server, a network namespace, a tool) and doesn't find it: skipped, saying
// why, on a developer's machine; failed in CI (TOVANEL_CI set, as .ci/run
// does), where a test that didn't run must not pass, and scripts/setup.sh
// installs all of them.
//
//   if (!testing::SharedDisplay()) TOVANEL_NEEDS("no Xvfb on this machine");

#include <cstdlib>

#include <gtest/gtest.h>

namespace tovanel::testkit {

inline bool InCI() {
  const char* ci = std::getenv("TOVANEL_CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace tovanel::testkit

// Returns from the test (or its SetUp) either way, as GTEST_SKIP does.
#define TOVANEL_NEEDS(why)                                                                    \
  do {                                                                                        \
    if (::tovanel::testkit::InCI()) {                                                         \
      GTEST_FAIL() << (why) << " (in CI every test runs: scripts/setup.sh installs what it needs)"; \
    }                                                                                         \
    GTEST_SKIP() << (why);                                                                    \
  } while (0)
