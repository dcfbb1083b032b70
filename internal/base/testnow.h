#pragma once
// The tests' engine reads its day from the test (TOVANEL_TEST_NOW), not from
// the hour the test happens to run at.

#include "internal/base/time.h"

namespace tovanel::base {

// Moves what Now (and so the system clock) reads to `at` from this moment
// on, the time still running. Called once, before any thread starts.
void SetNowForTests(Time at);

}  // namespace tovanel::base
