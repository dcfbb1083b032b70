// The night's locks as the compiler proves them: read by
// scripts/lockrefusal.sh, never built. Case 0 takes each of the line-up
// store's turns as the step engine and the acts' saves do; each other case
// makes one mistake the proof must refuse. The store's locks and its
// line-up are private: this file is the friend the store names for its
// proof.
#include <cstdint>
#include <optional>

#include "internal/changeover/lineup.h"

namespace tovanel::changeover {

struct StoreForTests {
  static void Turns(Store& s) {
#if TOVANEL_CASE == 0
    {
      Store::StepTurn turn(s);
      (void)s.Get();
      (void)s.UpdateStep([](Lineup&) { return base::Error(); });
    }
    (void)s.EditActsAt(std::nullopt, [&] { return s.RemoveAct("x").second; });
    {
      base::MutexLock hold(s.mu_);
      (void)s.load();
      const int64_t version = s.data_.Version;
      (void)version;
    }
#endif
#if TOVANEL_CASE == 1  // refused: calling function 'UpdateStep' requires holding mutex 's.steps_'
    (void)s.UpdateStep([](Lineup&) { return base::Error(); });
#endif
#if TOVANEL_CASE == 2  // refused: acquiring mutex 's.steps_' that is already held
    Store::StepTurn turn(s);
    Store::StepTurn again(s);
#endif
#if TOVANEL_CASE == 3  // refused: cannot call function 'EditActsAt' while mutex 's.saves_' is held
    base::MutexLock hold(s.saves_);
    (void)s.EditActsAt(std::nullopt, [] { return base::Error(); });
#endif
#if TOVANEL_CASE == 4  // refused: cannot call function 'Get' while mutex 's.mu_' is held
    base::MutexLock hold(s.mu_);
    (void)s.Get();
#endif
#if TOVANEL_CASE == 5  // refused: reading variable 'data_' requires holding mutex 's.mu_'
    const int64_t version = s.data_.Version;
    (void)version;
#endif
#if TOVANEL_CASE == 6  // refused: calling function 'load' requires holding mutex 's.mu_'
    (void)s.load();
#endif
  }
};

}  // namespace tovanel::changeover
