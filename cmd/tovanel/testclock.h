#pragma once
// The test clock: a test's engine lives on the day and hour its test gives
// it (TOVANEL_TEST_NOW, RFC 3339), so no test hangs on the time it runs at.
// Only a build with the tests has it (TOVANEL_TEST_HOOKS); a released
// engine reads the machine's clock whatever the variable says.

#include <ostream>

namespace tovanel::cmd {

// Moves the engine's clock to TOVANEL_TEST_NOW, once, before any thread
// starts. 0, or 2 after saying on err why the value does not read as a
// time. In a build without the test hooks: 0, the clock untouched.
int UseTestClock(std::ostream& err);

}  // namespace tovanel::cmd
