#pragma once
// The one turn to read a large body: a photo upload, a plan file import or a
// wiring print is many megabytes as text and as much again once read, and
// the web server takes hundreds of connections, so such bodies pass one at
// a time.
//
//   auto turn = admin::LargeBodyTurn::Wait(r);
//   if (!turn) return;                 // stopped or gone while waiting: nothing to answer
//   auto body = r.ReadBody(kPhotoLimit);

#include <functional>
#include <optional>

#include "internal/httpd/httpd.h"

namespace tovanel::admin {

class LargeBodyTurn {
 public:
  // Waits for the turn; none once the request stopped or its client went
  // while it waited: its body is not read then, and nothing is answered.
  static std::optional<LargeBodyTurn> Wait(httpd::Request& r);
  LargeBodyTurn(LargeBodyTurn&& o) noexcept;
  LargeBodyTurn& operator=(LargeBodyTurn&&) = delete;
  ~LargeBodyTurn();

 private:
  LargeBodyTurn() = default;
  bool held_ = true;
};

// Tests: called with false when a request begins to wait for the turn
// (under the gate's lock: it must not block), with true once one holds it,
// before its body is read.
void SetLargeBodyHook(std::function<void(bool holds)> hook);

}  // namespace tovanel::admin
