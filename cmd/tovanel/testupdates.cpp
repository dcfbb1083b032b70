/*
 * Wraps the run's OnBuilt callback so that a built engine's update manager works on files in a
 * folder the environment names. Without the test hooks, or with the variable unset or empty, opts
 * stays as it was.
 */
#include "cmd/tovanel/testupdates.h"

#include <cstdlib>
#include <string>

#include "internal/app/app.h"

#if TOVANEL_TEST_HOOKS
#include "internal/app/web.h"
#include "internal/updates/holds/holds.h"
#include "internal/updates/manager.h"
#endif

namespace tovanel::cmd {

void UseTestUpdateHelper([[maybe_unused]] app::RunOptions& opts) {
#if TOVANEL_TEST_HOOKS
  const char* at = std::getenv("TOVANEL_TEST_UPDATE_HELPER");
  if (at == nullptr || *at == '\0') return;
  // The earlier callback runs first, so the folder replaces whatever that callback put in Deb.
  opts.OnBuilt = [built = opts.OnBuilt, dir = std::string(at)](const app::Built& b) {
    if (built) built(b);
    if (b.Web == nullptr || !b.Web->Updates || !b.Web->Updates->Manager) return;
    updates::Manager& m = *b.Web->Updates->Manager;
    m.Deb = {.RequestFile = dir + "/request.json", .StatusFile = dir + "/status.json", .Unit = dir + "/unit"};
    // As the package's engine decides it: a build that has a feed to read.
    if (m.Deb.Installed() && !m.FeedURL.empty()) m.Mode = "deb";
  };
#endif
}

}  // namespace tovanel::cmd
