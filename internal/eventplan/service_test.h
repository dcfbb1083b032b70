#pragma once
// The Service's private room, for the tests that plan in it: the friend the
// Service names for its tests.

#include "internal/base/error.h"
#include "internal/eventplan/live.h"
#include "internal/eventplan/service.h"

namespace tovanel::eventplan {

struct ServiceForTests {
  // The room a live call would plan in now.
  static base::Result<EventRoom> Room(const Service& s) { return s.room(); }
  // The segment whose GO is planned ahead, "" for none.
  static std::string ArmedSegment(const Service& s) { return s.armedSegment(); }
  // Whether a GO of the request now sends the plan held, not one made afresh.
  static bool SendsHeld(const Service& s, const GoRequest& go) { return s.sendsHeld(go); }
};

}  // namespace tovanel::eventplan
