/*
 * Turns two names and a deadline into the wording and the remaining time of the start-up question.
 * Make fills in missing names once, so the text methods insert them unchecked. The caller passes
 * the current time, and Countdown takes its number from SecondsLeft.
 */
#include "internal/appcore/startup.h"

#include <algorithm>

namespace tovanel::appcore {

StartupQuestion StartupQuestion::Make(std::string copy, std::string real, base::Time deadline) {
  if (copy.empty()) copy = "the virtual WING";
  if (real.empty()) real = "the real console";
  return {std::move(copy), std::move(real), deadline};
}

std::string StartupQuestion::Title() const {
  return "You were working on " + copy + ". Stay on it, or connect to " + real + "?";
}
std::string StartupQuestion::Stay() const { return "Stay on " + copy; }
std::string StartupQuestion::StayNote() const {
  return "Keep planning on the virtual WING. The real console stays disconnected.";
}
std::string StartupQuestion::Connect() const { return "Connect to " + real; }
std::string StartupQuestion::ConnectNote() const { return copy + " stays saved: you can switch to it again any time."; }

int64_t StartupQuestion::SecondsLeft(base::Time now) const {
  base::Duration d = std::max(deadline.Sub(now), base::Duration::zero());
  // The cast drops the fraction, so the next line adds one for a remainder: 29.2 s gives 29 + 1 =
  // 30.
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return whole.count() + (whole < d ? 1 : 0);
}

std::string StartupQuestion::Countdown(base::Time now) const {
  int64_t n = SecondsLeft(now);
  if (n < 1) return "Connecting to " + real + "…";
  return "If nobody chooses, Tovanel connects to " + real + " in " + std::to_string(n) + " second" +
         (n == 1 ? "" : "s") + ".";
}

double StartupQuestion::Left(base::Time now) const {
  double left = std::chrono::duration<double>(deadline.Sub(now)) / std::chrono::duration<double>(kWait);
  // A deadline 45 s off against a 30 s window gives 1.5, held at 1; a passed one is held at 0.
  return std::clamp(left, 0.0, 1.0);
}

}  // namespace tovanel::appcore
