/*
 * Holds the answer to the start-up question and keeps previous.json, the note of a wing that may
 * be offered again. NewQuestion fixes a wall-clock deadline and a monotonic one; waiting uses the
 * monotonic one. Answer and the timeout in Wait both store through Give, which accepts the first
 * under mu_, so neither can overwrite the other. On the Store side, reading back a note that is
 * unreadable, too old or about a wing that can't be loaded counts as having none.
 */
#include "internal/virtualwing/question.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/record_json.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/planning/files.h"

namespace tovanel::virtualwing {

void to_json(base::Json& j, const Answer& v) { base::ToJSON(j, v); }

namespace {
// How long a virtual console left at start-up is offered again.
constexpr auto kPreviousFor = std::chrono::hours(1);
}  // namespace

std::unique_ptr<Question> NewQuestion(const Active& active, const Wing& wing, const std::string& edition,
                                      base::Time now, base::Duration wait, base::Clock* clock) {
  auto q = std::make_unique<Question>();
  q->ID = active.ID;
  q->Copy = base::TrimSpace(wing.Name).empty() ? "the virtual WING" : wing.Name;
  q->Real = base::TrimSpace(active.Real.Name).empty() ? "the real console" : active.Real.Name;
  // A blank edition falls back to the one in the wing's record.
  q->Edition = base::TrimSpace(edition).empty() ? wing.Edition : edition;
  q->Deadline = now.Add(wait);
  q->clock_ = clock;
  q->mono_deadline_ = base::ClockOr(clock).Mono() + wait;
  return q;
}

// Notifies after the lock is released, so a woken waiter doesn't run straight into a held mutex.
bool Question::Give(virtualwing::Answer a) {
  {
    base::MutexLock lock(mu_);
    if (answer_) return false;
    answer_ = std::move(a);
  }
  cv_.NotifyAll();
  return true;
}

bool Question::Answer(bool stay, const std::string& who) { return Give(virtualwing::Answer{stay, false, who}); }

std::pair<Answer, bool> Question::Answered() const {
  base::MutexLock lock(mu_);
  if (!answer_) return {virtualwing::Answer{}, false};
  return {*answer_, true};
}

base::Duration Question::Left() const {
  // Measured on the monotonic clock, so setting the system time neither shortens nor extends the
  // wait.
  base::Duration d = mono_deadline_ - base::ClockOr(clock_).Mono();
  return d < base::Duration::zero() ? base::Duration::zero() : d;
}

base::Result<Answer> Question::Wait(std::stop_token stop) {
  {
    base::MutexLock lock(mu_);
    base::ClockOr(clock_).WaitUntil(lock, cv_, stop, mono_deadline_,
                                    [&]() NO_THREAD_SAFETY_ANALYSIS { return answer_.has_value(); });
    // Looked at before the stop, so an answer that is already in counts even when the run is
    // ending.
    if (answer_) return *answer_;
    if (stop.stop_requested()) return std::unexpected(base::ErrStopped);
  }
  // Called without mu_, which Give takes itself. Its result is ignored on purpose: reading the
  // answer back returns whichever one was stored first.
  Give(virtualwing::Answer{false, true, "nobody answered"});  // a person's answer in the same instant stays
  return Answered().first;
}

// ---- previous.json ----

base::Error Store::SetPrevious(virtualwing::Previous p) {
  // A time set by the caller is kept; a zero one becomes now, which starts the hour of the offer.
  if (p.At.IsZero()) p.At = Now();
  return planning::WriteJSON(Dir + "/previous.json", base::ToJSON(p));
}

std::pair<Previous, bool> Store::Previous() const {
  base::Json j;
  if (planning::ReadJSON(Dir + "/previous.json", j)) return {virtualwing::Previous{}, false};
  virtualwing::Previous p;
  try {
    base::FromJSON(j, p);
  } catch (const std::exception&) {
    return {virtualwing::Previous{}, false};
  }
  if (p.ID.empty()) return {virtualwing::Previous{}, false};
  // Strictly greater, so an age of exactly one hour still counts. A note without a time has no age
  // and doesn't expire.
  if (!p.At.IsZero() && Now().Sub(p.At) > kPreviousFor) return {virtualwing::Previous{}, false};
  // The wing may have been deleted since the note was written.
  if (!Get(p.ID)) return {virtualwing::Previous{}, false};
  return {p, true};
}

base::Error Store::ClearPrevious() {
  // A file that is already gone counts as cleared, so calling this twice is fine.
  if (::unlink((Dir + "/previous.json").c_str()) != 0 && errno != ENOENT) {
    return base::ErrnoError("remove " + Dir + "/previous.json", errno);
  }
  return {};
}

}  // namespace tovanel::virtualwing
