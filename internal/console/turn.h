#pragma once
// The console client's turn on its socket (not for other packages): handed
// out in the order it was asked for, given up by a caller whose context
// ends or who waits behind a turn held past its time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <set>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"

namespace tovanel::console::detail {

// One holder at a time, in the order they asked. Whoever takes the turn
// says how long it may last (Lasts); a caller queued behind a turn that
// outlasts that (a send that never returns) stops waiting, as it does when
// its own context ends, and its place is passed over, so everyone behind
// it still gets the turn in order. A turn that was just handed on counts
// the time its taker was given last.
class CAPABILITY("mutex") TurnLock {
 public:
  using Clock = base::Context::Clock;

  // Waits for the turn: true once it is held. False when ctx ended first
  // (why is its error) or when the turn ahead stayed held past its time
  // (why is ErrHeldPast).
  bool TryTake(const base::Context& ctx, base::Error& why) TRY_ACQUIRE(true) {
    base::MutexLock l(mu_);
    const uint64_t mine = next_++;
    waiting_.insert(mine);
    for (;;) {
      if (serving_ == mine) {
        waiting_.erase(mine);
        until_ = Clock::now() + lasts_;
        return true;
      }
      if (auto err = ctx.Err()) {
        why = err;
        break;
      }
      if (Clock::now() >= until_) {
        why = ErrHeldPast;
        break;
      }
      auto wake = until_;
      if (ctx.Deadline && *ctx.Deadline < wake) wake = *ctx.Deadline;
      turn_.wait_until(l, ctx.Stop, wake, [&]() NO_THREAD_SAFETY_ANALYSIS { return serving_ == mine; });
    }
    // Never the one being served here: that was taken above.
    waiting_.erase(mine);
    return false;
  }

  // How long the turn just taken may last, from now. Later turns count this
  // too until their takers say theirs.
  void Lasts(base::Duration d) REQUIRES(this) {
    base::MutexLock l(mu_);
    lasts_ = d;
    until_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  }

  // The turn held lasts longer by d (a look-up of the console's name).
  void Lengthen(base::Duration d) REQUIRES(this) {
    base::MutexLock l(mu_);
    until_ += std::chrono::duration_cast<Clock::duration>(d);
  }

  void unlock() RELEASE() {
    base::MutexLock l(mu_);
    ++serving_;
    while (serving_ < next_ && !waiting_.contains(serving_)) ++serving_;
    until_ = Clock::now() + lasts_;
    turn_.notify_all();
  }

  inline static const base::Error ErrHeldPast = base::NewError("the turn ahead was held past its time");

 private:
  base::Mutex mu_;
  std::condition_variable_any turn_;
  uint64_t next_ GUARDED_BY(mu_) = 0;
  uint64_t serving_ GUARDED_BY(mu_) = 0;
  // Tickets still queued; one missing below next_ gave up its place.
  std::set<uint64_t> waiting_ GUARDED_BY(mu_);
  Clock::duration lasts_ GUARDED_BY(mu_) = std::chrono::seconds(1);
  Clock::time_point until_ GUARDED_BY(mu_){};
};

}  // namespace tovanel::console::detail
