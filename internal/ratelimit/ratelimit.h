#pragma once
// Token-bucket rate limits.
//
// A Limiter is a bucket that holds up to Burst tokens and gains PerSec tokens
// per second. Reserving a token always succeeds for a bucket made by
// Limit::New; when the bucket is empty the reservation says how long the
// caller must wait before acting on it, and a reservation the caller will not
// use can be cancelled to give its token back.
//
// Reserve takes one token from each of several buckets, all or nothing,
// provided the longest wait among them is within a bound:
//
//   auto [wait, ok] = ratelimit::Reserve(250ms, {client.get(), console.get()});
//   if (!ok) { ... turned away, nothing was spent ... }
//   else { ... act after wait ... }
//
// Every operation takes the time explicitly (the *At forms) so that callers
// with a clock of their own, and tests, drive the buckets; the plain forms
// read the steady clock.

#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>

#include "internal/base/sync.h"

namespace tovanel::ratelimit {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = std::chrono::nanoseconds;

class Limiter;

// The configuration form of a token bucket (YAML keys per_sec and burst).
struct Limit {
  double PerSec = 0;  // tokens added per second
  int Burst = 0;      // bucket size

  // No limiter (nullptr) when PerSec is zero or less (or not a number).
  // Otherwise a full bucket of Burst tokens or, when Burst is zero or less,
  // of the whole part of PerSec, at least 1.
  std::shared_ptr<Limiter> New() const;

  friend bool operator==(const Limit&, const Limit&) = default;
};

// One token handed out by a Limiter.
struct Reservation {
  bool ok = false;        // a token was reserved
  TimePoint timeToAct{};  // when it may be used
};

// A token bucket. Safe for use from many threads.
class Limiter {
 public:
  // A full bucket. An infinite rate never makes anyone wait.
  Limiter(double perSec, int burst);

  double PerSec() const { return rate_; }
  int Burst() const { return burst_; }

  // Reserves one token at time t. Fails when the bucket cannot hold a token
  // at all (burst below 1) or when the token would lie more than maxWait
  // ahead; a failure leaves the bucket untouched. By default there is no
  // limit on how far ahead the token may lie.
  Reservation ReserveAt(TimePoint t, Duration maxWait = Duration::max()) EXCLUDES(mu_);

  // How long after t the reservation may act; zero once that time is past.
  static Duration DelayFrom(const Reservation& r, TimePoint t);

  // Gives the reservation's token back, as far as no later reservation
  // relies on it; nothing happens once its time to act has passed.
  void CancelAt(const Reservation& r, TimePoint t) EXCLUDES(mu_);

  // The tokens the bucket would hold at time t (negative while reservations
  // are waiting). Changes nothing.
  double TokensAt(TimePoint t) const EXCLUDES(mu_);

 private:
  double Advance(TimePoint t) const REQUIRES(mu_);

  const double rate_;
  const int burst_;
  mutable base::Mutex mu_;  // a leaf: the bucket
  double tokens_ GUARDED_BY(mu_);
  bool started_ GUARDED_BY(mu_) = false;   // last_ and lastEvent_ are set
  TimePoint last_ GUARDED_BY(mu_){};       // when tokens_ was last brought up to date
  TimePoint lastEvent_ GUARDED_BY(mu_){};  // latest time to act handed out
};

// The outcome of Reserve: act after wait when ok.
struct Reserved {
  Duration wait{0};
  bool ok = false;
};

// Reserves one token from every limiter (null entries are skipped) at time
// now. When every bucket hands one out and the longest wait is at most
// maxWait, answers that wait and ok: the tokens are spent whether or not the
// caller then acts. Otherwise every token taken is given back and the answer
// is (0, not ok). With maxWait 0 only tokens usable at once pass.
Reserved ReserveAt(TimePoint now, Duration maxWait, std::span<Limiter* const> limiters);
Reserved Reserve(Duration maxWait, std::span<Limiter* const> limiters);
inline Reserved Reserve(Duration maxWait, std::initializer_list<Limiter*> limiters) {
  return Reserve(maxWait, std::span<Limiter* const>(limiters.begin(), limiters.size()));
}
inline Reserved ReserveAt(TimePoint now, Duration maxWait, std::initializer_list<Limiter*> limiters) {
  return ReserveAt(now, maxWait, std::span<Limiter* const>(limiters.begin(), limiters.size()));
}

}  // namespace tovanel::ratelimit
