#pragma once
// The update helper of a test's engine: TOVANEL_TEST_UPDATE_HELPER names a
// folder that stands in for the package's helper (its path unit "unit", the
// request and status files beside it), so that the pages' installs and
// roll-backs go the way an installed package's do, to a request the test
// reads. Only a build with the tests has it (TOVANEL_TEST_HOOKS); a released
// engine looks for the package's own helper whatever the variable says.

namespace tovanel::app {
struct RunOptions;
}

namespace tovanel::cmd {

// Has each run of opts take the folder as its update helper once built.
void UseTestUpdateHelper(app::RunOptions& opts);

}  // namespace tovanel::cmd
