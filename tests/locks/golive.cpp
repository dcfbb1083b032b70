// Go Live's locks as the compiler proves them: read by
// scripts/lockrefusal.sh, never built. Case 0 takes each lock as the run
// does; each other case makes one mistake the proof must refuse.
#include "internal/golive/run.h"
#include "internal/golive/smlink/smlink.h"
#include "internal/stage/routingreads.h"

namespace tovanel::stage {

void Steps(const GoLive& c, const serviceplan::Service& service) {
#if TOVANEL_CASE == 0
  GoLive::Hold hold(c);
  (void)FollowUndos(c, service.ID);
  (void)GoStepFrom(c, {}, service, "go", "", "", "");
#endif
#if TOVANEL_CASE == 1  // refused: calling function 'GoStepFrom' requires holding mutex 'c.mu_'
  (void)GoStepFrom(c, {}, service, "go", "", "", "");
#endif
#if TOVANEL_CASE == 2  // refused: calling function 'FollowUndos' requires holding mutex 'c.mu_'
  (void)FollowUndos(c, service.ID);
#endif
#if TOVANEL_CASE == 3  // refused: cannot call function 'MoveGoLive' while mutex 'c.mu_' is held
  GoLive::Hold hold(c);
  (void)MoveGoLive(c, {}, service.ID, "go", "", "", "");
#endif
}

void Outside(const GoOutside& c) {
#if TOVANEL_CASE == 0
  (void)StepGoLive(c, {}, "go", "");
#endif
#if TOVANEL_CASE == 4  // refused: cannot call function 'StepGoLive' while mutex 'c.Go->mu_' is held
  GoLive::Hold hold(*c.Go);
  (void)StepGoLive(c, {}, "go", "");
#endif
}

void Reads(RoutingReads& reads) {
#if TOVANEL_CASE == 0
  RoutingReads::Hold hold(reads);
  reads.Last() = nullptr;
#endif
#if TOVANEL_CASE == 5  // refused: calling function 'Last' requires holding mutex 'reads.mu_'
  reads.Last() = nullptr;
#endif
}

}  // namespace tovanel::stage
