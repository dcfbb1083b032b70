#include "internal/base/limit.h"

#include <algorithm>
#include <chrono>

namespace tovanel::base {

namespace {
// Longer waits are as good as none, and stay clear of the clock's overflow.
constexpr Duration kForever = std::chrono::hours(24 * 365 * 100);
}  // namespace

LimitedStop::LimitedStop(std::stop_token parent, Duration limit, Clock* clock)
    : link_(parent, std::function<void()>([this] { source_.request_stop(); })),
      timer_([this, limit, clock](std::stop_token own) {
        if (ClockOr(clock).Sleep(own, std::min(limit, kForever))) source_.request_stop();
      }) {}

LimitedStop::~LimitedStop() {
  timer_.request_stop();
  timer_.join();
}

}  // namespace tovanel::base
