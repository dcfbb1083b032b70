// The theater's scene-step lock as the compiler proves it: read by
// scripts/lockrefusal.sh, never built. Case 0 steps as the web room does;
// the other makes the mistake the proof must refuse.
#include "internal/theater/live.h"

namespace tovanel::theater {

void Step(const Context& c, Store& store) {
#if TOVANEL_CASE == 0
  (void)StepScene(c, {}, store, "", {});
#endif
#if TOVANEL_CASE == 1  // refused: cannot call function 'StepScene' while mutex 'c.Stores->step_mu_' is held
  ShowStores::StepHold hold(*c.Stores);
  (void)StepScene(c, {}, store, "", {});
#endif
}

}  // namespace tovanel::theater
