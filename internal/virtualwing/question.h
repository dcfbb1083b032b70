#pragma once
// The start-up question: an engine that starts switched to a virtual console
// connects to nothing until someone chooses to stay on it or to connect to
// the real console; nobody answering by the deadline means "connect".
//
//   auto q = virtualwing::NewQuestion(active, wing, edition, now, 30s);
//   auto answer = q->Wait(stop);                     // the start-up thread
//   q->Answer(true, "the Mac app");                  // any request thread
//
// The first answer wins, the deadline's default included.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/virtualwing/store.h"

namespace tovanel::virtualwing {

struct Answer {
  bool Stay = false;
  bool Default = false;  // given at the deadline, not by a person
  std::string Who{};

  // "stay" or "connect".
  std::string Choice() const { return Stay ? "stay" : "connect"; }

  static constexpr auto Fields() {
    return base::Fields(base::Field("stay", &Answer::Stay, "stay on the virtual console"),
                        base::Field("default", &Answer::Default, "nobody answered in time"),
                        base::Field("who", &Answer::Who, base::kOmitEmpty, "who answered"));
  }
  friend bool operator==(const Answer&, const Answer&) = default;
};

class Question {
 public:
  std::string ID;
  std::string Copy;
  std::string Real;
  std::string Edition;
  base::Time Deadline;

  // Records the answer when it is the first; true when it was.
  bool Answer(bool stay, const std::string& who) EXCLUDES(mu_);
  std::pair<virtualwing::Answer, bool> Answered() const EXCLUDES(mu_);
  // Time until the deadline, never below zero.
  base::Duration Left() const;
  // Waits for an answer, the deadline (then "connect", by "nobody answered")
  // or stop (an empty answer and stop's error).
  base::Result<virtualwing::Answer> Wait(std::stop_token stop) EXCLUDES(mu_);

 private:
  friend std::unique_ptr<Question> NewQuestion(const Active&, const Wing&, const std::string&, base::Time,
                                               base::Duration, base::Clock*);
  bool Give(virtualwing::Answer a) EXCLUDES(mu_);

  base::Clock* clock_ = nullptr;
  base::MonoTime mono_deadline_{};
  mutable base::Mutex mu_;  // a leaf: the answer
  base::CondVar cv_;
  std::optional<virtualwing::Answer> answer_ GUARDED_BY(mu_);  // set once
};

std::unique_ptr<Question> NewQuestion(const Active& active, const Wing& wing, const std::string& edition,
                                      base::Time now, base::Duration wait, base::Clock* clock = nullptr);

void to_json(base::Json& j, const Answer& v);

}  // namespace tovanel::virtualwing
