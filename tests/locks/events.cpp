// The events edition's live lock as the compiler proves it: read by
// scripts/lockrefusal.sh, never built. Case 0 takes the lock as the
// Service does; each other case makes one mistake the proof must refuse.
// The Service's helpers are private: this file is the friend the Service
// names for its proof and its tests.
#include "internal/eventplan/live.h"
#include "internal/eventplan/service.h"

namespace tovanel::eventplan {

struct ServiceForTests {
  static void Live(const Service& s, const EventRoom& room) {
#if TOVANEL_CASE == 0
    {
      base::MutexLock hold(s.mu_);
      (void)s.go({}, room, {.EventID = "2026-06-20", .SegmentID = "s1"});
      (void)s.apply({}, room, "Live: music back up", {}, false);
      (void)s.trim({}, room, "/ch/1", 1, false);
      (void)s.updateLive([](eventplan::Live&) {});
      (void)s.live_->Live();
    }
    (void)s.Go({}, {.EventID = "2026-06-20", .SegmentID = "s1"});
    (void)s.Switch({}, {.Which = LiveSwitch::What::kMusic});
#endif
#if TOVANEL_CASE == 1  // refused: calling function 'go' requires holding mutex 's.mu_'
    (void)s.go({}, room, {.EventID = "2026-06-20", .SegmentID = "s1"});
#endif
#if TOVANEL_CASE == 2  // refused: calling function 'apply' requires holding mutex 's.mu_'
    (void)s.apply({}, room, "Live: music back up", {}, false);
#endif
#if TOVANEL_CASE == 3  // refused: calling function 'updateLive' requires holding mutex 's.mu_'
    (void)s.updateLive([](eventplan::Live&) {});
#endif
#if TOVANEL_CASE == 4  // refused: cannot call function 'Go' while mutex 's.mu_' is held
    base::MutexLock hold(s.mu_);
    (void)s.Go({}, {.EventID = "2026-06-20", .SegmentID = "s1"});
#endif
#if TOVANEL_CASE == 5  // refused: cannot call function 'Trim' while mutex 's.mu_' is held
    base::MutexLock hold(s.mu_);
    (void)s.Trim({}, "/ch/1", 1, false);
#endif
#if TOVANEL_CASE == 6  // refused: reading variable 'live_' requires holding mutex 's.mu_'
    (void)s.live_->Live();
#endif
  }
};

}  // namespace tovanel::eventplan
