// One large body at a time: a photo, a plan file or a wiring sheet is many
// megabytes as text and as much again once read, and the web server takes
// hundreds of connections. The routes that read such a body take the one
// turn first; the others wait for it.

#include <chrono>
#include <utility>

#include "internal/admin/kit/largebody.h"

namespace tovanel::admin::kit {

namespace {

using namespace std::chrono_literals;

// How often a waiting request looks whether its client went.
constexpr auto kLookForTheClient = 250ms;

}  // namespace

std::optional<LargeBodyTurn> LargeBodyGate::Wait(httpd::Request& r) {
  std::function<void(bool)> hook;
  {
    base::MutexLock lock(mu_);
    const std::stop_token stop = r.Stop();
    if (taken_ && hook_) hook_(false);
    // A request that stops or whose client goes while it waits leaves
    // without reading its body at all.
    while (taken_) {
      if (stop.stop_requested() || r.ClientGone()) return std::nullopt;
      freed_.WaitFor(lock, kLookForTheClient, [&]() NO_THREAD_SAFETY_ANALYSIS { return !taken_; });
    }
    if (stop.stop_requested() || r.ClientGone()) return std::nullopt;
    taken_ = true;
    hook = hook_;
  }
  LargeBodyTurn turn(*this);
  if (hook) hook(true);
  return turn;
}

void LargeBodyGate::SetHook(std::function<void(bool holds)> hook) {
  base::MutexLock lock(mu_);
  hook_ = std::move(hook);
}

void LargeBodyGate::Free() {
  {
    base::MutexLock lock(mu_);
    taken_ = false;
  }
  // Every waiter looks again: one whose client went passes the turn on.
  freed_.NotifyAll();
}

LargeBodyTurn::LargeBodyTurn(LargeBodyTurn&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}

LargeBodyTurn::~LargeBodyTurn() {
  if (gate_ != nullptr) gate_->Free();
}

}  // namespace tovanel::admin::kit
