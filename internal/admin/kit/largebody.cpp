// One large body at a time: a photo, a plan file or a wiring sheet is many
// megabytes as text and as much again once read, and the web server takes
// hundreds of connections. The routes that read such a body take the one
// turn first; the others wait for it.

#include <chrono>
#include <utility>

#include "internal/admin/kit/largebody.h"

#include "internal/base/sync.h"

namespace tovanel::admin {

namespace {

using namespace std::chrono_literals;

// How often a waiting request looks whether its client went.
constexpr auto kLookForTheClient = 250ms;

struct LargeBodyGate {
  base::Mutex mu;
  base::CondVar freed;
  bool taken GUARDED_BY(mu) = false;
  std::function<void(bool holds)> hook GUARDED_BY(mu);
};

LargeBodyGate& largeBodyGate() {
  static LargeBodyGate gate;
  return gate;
}

}  // namespace

std::optional<LargeBodyTurn> LargeBodyTurn::Wait(httpd::Request& r) {
  LargeBodyGate& g = largeBodyGate();
  std::function<void(bool)> hook;
  {
    base::MutexLock lock(g.mu);
    const std::stop_token stop = r.Stop();
    if (g.taken && g.hook) g.hook(false);
    // A request that stops or whose client goes while it waits leaves
    // without reading its body at all.
    while (g.taken) {
      if (stop.stop_requested() || r.ClientGone()) return std::nullopt;
      g.freed.WaitFor(lock, kLookForTheClient, [&]() NO_THREAD_SAFETY_ANALYSIS { return !g.taken; });
    }
    if (stop.stop_requested() || r.ClientGone()) return std::nullopt;
    g.taken = true;
    hook = g.hook;
  }
  LargeBodyTurn turn;
  if (hook) hook(true);
  return turn;
}

LargeBodyTurn::LargeBodyTurn(LargeBodyTurn&& o) noexcept : held_(std::exchange(o.held_, false)) {}

LargeBodyTurn::~LargeBodyTurn() {
  if (!held_) return;
  LargeBodyGate& g = largeBodyGate();
  {
    base::MutexLock lock(g.mu);
    g.taken = false;
  }
  // Every waiter looks again: one whose client went passes the turn on.
  g.freed.NotifyAll();
}

void SetLargeBodyHook(std::function<void(bool holds)> hook) {
  LargeBodyGate& g = largeBodyGate();
  base::MutexLock lock(g.mu);
  g.hook = std::move(hook);
}

}  // namespace tovanel::admin
