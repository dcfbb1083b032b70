#pragma once
// What a caller hands a long operation: a stop (the run ending, the asking
// web request gone) and, when it wants one, a moment after which it gives
// up. Waits end at whichever comes first.
//
//   base::Context ctx = base::Context(stop).WithTimeout(30s);
//   if (auto err = ctx.Err()) return err;   // ErrStopped or ErrDeadlineExceeded

#include <chrono>
#include <optional>
#include <stop_token>

#include "internal/base/error.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"

namespace tovanel::base {

// The error of a context whose deadline passed.
inline const Error ErrDeadlineExceeded = NewError("context deadline exceeded");

struct Context {
  using Clock = std::chrono::steady_clock;

  std::stop_token Stop;
  std::optional<Clock::time_point> Deadline;

  Context() = default;
  explicit Context(std::stop_token stop) : Stop(std::move(stop)) {}

  // A context that also ends timeout from now (or at its parent's deadline
  // when that is earlier).
  Context WithTimeout(Duration timeout) const {
    Context c = *this;
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    if (!c.Deadline || end < *c.Deadline) c.Deadline = end;
    return c;
  }

  // ErrStopped once a stop is requested, ErrDeadlineExceeded once the
  // deadline passed, else no error.
  Error Err() const {
    if (Stop.stop_requested()) return ErrStopped;
    if (Deadline && Clock::now() >= *Deadline) return ErrDeadlineExceeded;
    return Error();
  }
};

}  // namespace tovanel::base
