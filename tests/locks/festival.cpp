// The festival's announcement lock as the compiler proves it: read by
// scripts/lockrefusal.sh, never built. Case 0 takes the lock as an
// announcement does; each other case makes one mistake the proof must
// refuse. The start and end under the lock are private: this file is the
// friend the festival names for its proof.
#include <nlohmann/json.hpp>

#include "internal/festival/festival.h"

namespace tovanel::festival {

struct FestivalForTests {
  static void Announcements(Festival& f, const assistant::Values& values) {
#if TOVANEL_CASE == 0
    {
      base::MutexLock hold(f.mu_);
      (void)f.announce({}, true, "");
      (void)f.announceOn(values, {});
    }
    (void)f.Announce({}, true, "");
#endif
#if TOVANEL_CASE == 1  // refused: calling function 'announce' requires holding mutex 'f.mu_'
    (void)f.announce({}, true, "");
#endif
#if TOVANEL_CASE == 2  // refused: calling function 'announceOn' requires holding mutex 'f.mu_'
    (void)f.announceOn(values, {});
#endif
#if TOVANEL_CASE == 3  // refused: cannot call function 'Announce' while mutex 'f.mu_' is held
    base::MutexLock hold(f.mu_);
    (void)f.Announce({}, true, "");
#endif
#if TOVANEL_CASE == 4  // refused: cannot call function 'SaveMics' while mutex 'f.mu_' is held
    base::MutexLock hold(f.mu_);
    (void)f.SaveMics({});
#endif
  }
};

}  // namespace tovanel::festival
