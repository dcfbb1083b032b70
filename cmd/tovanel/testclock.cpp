#include "cmd/tovanel/testclock.h"

#include <cstdlib>

#include "internal/base/testnow.h"
#include "internal/base/time.h"

namespace tovanel::cmd {

int UseTestClock([[maybe_unused]] std::ostream& err) {
#if TOVANEL_TEST_HOOKS
  // No user setting: the variable is the tests' own.
  if (const char* at = std::getenv("TOVANEL_TEST_NOW"); at != nullptr && *at != '\0') {
    auto t = base::ParseRFC3339(at);
    if (!t) {
      err << "tovanel-engine: TOVANEL_TEST_NOW: " << t.error().Message() << "\n";
      return 2;
    }
    base::SetNowForTests(*t);
  }
#endif
  return 0;
}

}  // namespace tovanel::cmd
