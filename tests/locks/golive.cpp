// Go Live's locks as the compiler proves them: read by
// scripts/lockrefusal.sh, never built. Case 0 takes each lock as the run
// does; each other case makes one mistake the proof must refuse. The
// run's helpers are private: this file is the friend the run names for
// its proof and its tests.
#include "internal/golive/run.h"
#include "internal/golive/smlink/smlink.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/routingreads.h"

namespace tovanel::golive {

struct RunForTests {
  static void Steps(const Run& r, const serviceplan::Service& service) {
#if TOVANEL_CASE == 0
    {
      base::MutexLock hold(r.mu_);
      (void)r.followUndos(service.ID, true);
      (void)r.stepFrom({}, service, {.How = "go"});
      (void)r.states_->State(service.ID);
    }
    (void)r.Step({}, {.How = "go"});
#endif
#if TOVANEL_CASE == 1  // refused: calling function 'stepFrom' requires holding mutex 'r.mu_'
    (void)r.stepFrom({}, service, {.How = "go"});
#endif
#if TOVANEL_CASE == 2  // refused: calling function 'followUndos' requires holding mutex 'r.mu_'
    (void)r.followUndos(service.ID, true);
#endif
#if TOVANEL_CASE == 3  // refused: cannot call function 'Step' while mutex 'r.mu_' is held
    base::MutexLock hold(r.mu_);
    (void)r.Step({}, {.How = "go"});
#endif
#if TOVANEL_CASE == 4  // refused: reading variable 'states_' requires holding mutex 'r.mu_'
    (void)r.states_->State(service.ID);
#endif
  }
};

}  // namespace tovanel::golive

namespace tovanel::stage {

void Outside(const golive::smlink::Outside& c) {
#if TOVANEL_CASE == 0
  (void)golive::smlink::Step(c, {}, "go", "");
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
