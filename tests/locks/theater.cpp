// The theater's locks as the compiler proves them: read by
// scripts/lockrefusal.sh, never built. Case 0 takes each lock as the show
// does; each other case makes one mistake the proof must refuse. The
// show's helpers are private: this file is the friend the show and its
// stores name for their proof and their tests.
#include "internal/theater/live.h"

namespace tovanel::theater {

struct LiveForTests {
  static void Steps(const Live& l, Store& store, ShowStores& s) {
#if TOVANEL_CASE == 0
    {
      base::MutexLock hold(l.parts_.Stores->step_mu_);
      (void)l.step({}, store, "", {});
    }
    (void)l.Step({}, {});
    {
      base::MutexLock hold(s.mu_);
      (void)s.stores_.size();
    }
    {
      base::MutexLock hold(s.cast_mu_);
      (void)s.cast_.get();
    }
#endif
#if TOVANEL_CASE == 1  // refused: calling function 'step' requires holding mutex 'l.parts_.Stores->step_mu_'
    (void)l.step({}, store, "", {});
#endif
#if TOVANEL_CASE == 2  // refused: cannot call function 'Step' while mutex 'l.parts_.Stores->step_mu_' is held
    base::MutexLock hold(l.parts_.Stores->step_mu_);
    (void)l.Step({}, {});
#endif
#if TOVANEL_CASE == 3  // refused: reading variable 'stores_' requires holding mutex 's.mu_'
    (void)s.stores_.size();
#endif
#if TOVANEL_CASE == 4  // refused: reading variable 'cast_' requires holding mutex 's.cast_mu_'
    (void)s.cast_.get();
#endif
  }
};

}  // namespace tovanel::theater
