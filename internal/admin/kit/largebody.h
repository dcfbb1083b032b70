#pragma once
// The one turn to read a large body: a photo upload, a plan file import or a
// wiring print is many megabytes as text and as much again once read, and
// the web server takes hundreds of connections, so such bodies pass one at
// a time. The engine keeps one gate, handed to every room whose routes read
// such bodies.
//
//   auto turn = c.LargeBodies->Wait(r);
//   if (!turn) return;                 // stopped or gone while waiting: nothing to answer
//   auto body = r.ReadBody(kPhotoLimit);

#include <functional>
#include <optional>

#include "internal/base/sync.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin::kit {

class LargeBodyGate;

// A held turn; it passes on when this ends.
class LargeBodyTurn {
 public:
  LargeBodyTurn(LargeBodyTurn&& o) noexcept;
  LargeBodyTurn& operator=(LargeBodyTurn&&) = delete;
  ~LargeBodyTurn();

 private:
  friend class LargeBodyGate;
  explicit LargeBodyTurn(LargeBodyGate& gate) : gate_(&gate) {}
  LargeBodyGate* gate_;  // none once moved from
};

// Must outlive the turns it gives. Safe from every connection's thread.
class LargeBodyGate {
 public:
  // Waits for the turn; none once the request stopped or its client went
  // while it waited: its body is not read then, and nothing is answered.
  std::optional<LargeBodyTurn> Wait(httpd::Request& r) EXCLUDES(mu_);

  // Tests: called with false when a request begins to wait for the turn
  // (under the gate's lock: it must not block), with true once one holds it,
  // before its body is read.
  void SetHook(std::function<void(bool holds)> hook) EXCLUDES(mu_);

 private:
  friend class LargeBodyTurn;
  void Free() EXCLUDES(mu_);

  base::Mutex mu_;
  base::CondVar freed_;
  bool taken_ GUARDED_BY(mu_) = false;
  std::function<void(bool holds)> hook_ GUARDED_BY(mu_);
};

}  // namespace tovanel::admin::kit
