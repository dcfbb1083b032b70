#include "internal/ratelimit/ratelimit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovanel::ratelimit {

namespace {

// Seconds as a duration, saturating: a tiny rate may ask for centuries.
Duration FromSeconds(double s) {
  constexpr double kMax = 1e17;  // ns, about three years short of overflow
  double ns = s * 1e9;
  if (!(ns < kMax)) return Duration(static_cast<int64_t>(kMax));
  if (ns <= 0) return Duration(0);
  return Duration(std::llround(ns));
}

double Seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

constexpr size_t kInline = 4;

}  // namespace

std::shared_ptr<Limiter> Limit::New() const {
  if (!(PerSec > 0)) return nullptr;
  int burst = Burst;
  if (burst <= 0) {
    double whole = std::floor(PerSec);
    burst = whole >= static_cast<double>(std::numeric_limits<int>::max())
                ? std::numeric_limits<int>::max()
                : static_cast<int>(whole);
    if (burst < 1) burst = 1;
  }
  return std::make_shared<Limiter>(PerSec, burst);
}

Limiter::Limiter(double perSec, int burst) : rate_(perSec), burst_(burst), tokens_(burst) {}

double Limiter::Advance(TimePoint t) const {
  if (!started_) return tokens_;
  TimePoint last = std::min(last_, t);
  double tokens = tokens_ + Seconds(t - last) * rate_;
  return std::min(tokens, static_cast<double>(burst_));
}

Reservation Limiter::ReserveAt(TimePoint t, Duration maxWait) {
  if (burst_ < 1) return {};
  if (std::isinf(rate_)) return {true, t};
  base::MutexLock lock(mu_);
  double tokens = Advance(t) - 1;
  Duration wait = tokens < 0 ? FromSeconds(-tokens / rate_) : Duration(0);
  if (wait > maxWait) return {};
  Reservation r{true, t + wait};
  started_ = true;
  last_ = t;
  tokens_ = tokens;
  lastEvent_ = r.timeToAct;
  return r;
}

Duration Limiter::DelayFrom(const Reservation& r, TimePoint t) {
  if (!r.ok || r.timeToAct <= t) return Duration(0);
  return r.timeToAct - t;
}

void Limiter::CancelAt(const Reservation& r, TimePoint t) {
  if (!r.ok || std::isinf(rate_)) return;
  base::MutexLock lock(mu_);
  if (r.timeToAct < t) return;
  // Tokens reserved after this one keep their places in the queue: only the
  // part not yet promised to them comes back.
  double restore = 1 - Seconds(lastEvent_ - r.timeToAct) * rate_;
  if (restore <= 0) return;
  double tokens = std::min(Advance(t) + restore, static_cast<double>(burst_));
  last_ = t;
  tokens_ = tokens;
  if (r.timeToAct == lastEvent_) {
    TimePoint prev = r.timeToAct - FromSeconds(1 / rate_);
    if (prev >= t) lastEvent_ = prev;
  }
}

double Limiter::TokensAt(TimePoint t) const {
  base::MutexLock lock(mu_);
  return Advance(t);
}

Reserved ReserveAt(TimePoint now, Duration maxWait, std::span<Limiter* const> limiters) {
  struct Taken {
    Limiter* l;
    Reservation r;
  };
  Taken inline_[kInline];
  std::unique_ptr<Taken[]> heap;
  Taken* taken = inline_;
  if (limiters.size() > kInline) {
    heap = std::make_unique<Taken[]>(limiters.size());
    taken = heap.get();
  }
  size_t n = 0;
  auto cancelAll = [&] {
    for (size_t i = 0; i < n; ++i) taken[i].l->CancelAt(taken[i].r, now);
  };
  // Each bucket refuses a token beyond maxWait by itself, without being
  // touched, so a refusal gives back only the tokens of the buckets before.
  Duration wait(0);
  for (Limiter* l : limiters) {
    if (l == nullptr) continue;
    Reservation r = l->ReserveAt(now, maxWait);
    if (!r.ok) {
      cancelAll();
      return {};
    }
    taken[n++] = {l, r};
    wait = std::max(wait, Limiter::DelayFrom(r, now));
  }
  return {wait, true};
}

Reserved Reserve(Duration maxWait, std::span<Limiter* const> limiters) {
  return ReserveAt(Clock::now(), maxWait, limiters);
}

}  // namespace tovanel::ratelimit
