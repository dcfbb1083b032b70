#pragma once
// Written values: how a value a client writes becomes what a leaf holds, and
// the reply shapes the simulated behaviours store.

#include <chrono>
#include <cstdint>

#include "internal/base/error.h"
#include "internal/osc/osc.h"
#include "internal/wingsim/param.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::wingsim {

// The refusal of a write to a read-only parameter.
inline const base::Error ErrReadOnly = base::NewError("read-only");

// The value a leaf holds after v was written to it: converted and snapped
// with its parameter record p (nullptr when it has none), in the form of its
// current value cur. Errors: "read-only" is not checked here; "%q isn't a
// number", "unexpected %T", "%q isn't one of %v", "%v isn't one of %v".
base::Result<Reply> ValueOf(const Param* p, const Reply& cur, const osc::Value& v);

// A leaf's number as a whole number: truncated, saturating, NaN as 0.
int64_t whole(double v);

// The reply shapes the simulated behaviours write: "sfi" [v truncated, v/max
// within 0..1, v truncated] and "sff" ["H:MM:SS", ms / 36,000,000 within
// 0..1, ms].
Reply IntReply(double v, double max);
Reply TimeReply(std::chrono::milliseconds d);

}  // namespace tovanel::wingsim
