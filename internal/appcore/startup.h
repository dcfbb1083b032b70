#pragma once
// The engine's start-up question as the app shows it: the engine was left
// on a virtual WING (a copy) and can reach the real console; the person
// picks one before the engine connects by itself at the deadline.
//
//   auto q = StartupQuestion::Make("Sunday copy", "FOH", now + 20s);
//   q.Title();            // "You were working on Sunday copy. Stay on it, or connect to FOH?"
//   q.Countdown(now);     // "If nobody chooses, Tovanel connects to FOH in 20 seconds."

#include <cstdint>
#include <string>

#include "internal/base/text.h"
#include "internal/base/time.h"

namespace tovanel::appcore {

struct StartupQuestion {
  // The whole answer window, the scale of Left.
  static constexpr base::Duration kWait = std::chrono::seconds(30);

  std::string copy;
  std::string real;
  base::Time deadline;

  // An empty copy is "the virtual WING", an empty real "the real console".
  static StartupQuestion Make(std::string copy, std::string real, base::Time deadline);

  std::string Title() const;
  std::string Stay() const;
  std::string StayNote() const;
  std::string Connect() const;
  std::string ConnectNote() const;
  // Whole seconds until the deadline, counted up, never below 0.
  int64_t SecondsLeft(base::Time now) const;
  std::string Countdown(base::Time now) const;
  // The part of the window still open, 0 to 1.
  double Left(base::Time now) const;

  friend bool operator==(const StartupQuestion&, const StartupQuestion&) = default;
};

}  // namespace tovanel::appcore
