#pragma once
// Running a test where no more threads can start, as under a thread or
// memory limit (starting one throws std::system_error, EAGAIN): in a child
// process whose body says when the refusal begins and ends. The body runs in
// the child, so it reports failures through its exit code (CHILD_CHECK,
// netns.h); threads it started before Begin run on.
//
//   int rc = testkit::WithThreadsRefused([](testkit::ThreadRefusal& refusal) -> int {
//     std::jthread serving(...);     // starts as usual
//     refusal.Begin();               // from here no thread starts
//     CHILD_CHECK(...);
//     refusal.End();                 // and from here they start again
//     return 0;
//   });
//   if (rc == testkit::kNoThreadLimit) TOVANEL_NEEDS("this machine lets no process limit its threads");
//   EXPECT_EQ(rc, 0);
//
// The refusal is the system's own limit on a user's threads, set for the
// child alone: a child run as root (which the limit spares) becomes an
// unprivileged user at Begin, for the rest of its life. A child still
// running after kThreadLimitChildFor is ended (SIGALRM), so a body that
// hangs fails rather than holding the test.

#include <chrono>
#include <functional>

namespace tovanel::testkit {

// What WithThreadsRefused answers when this machine starts threads in the
// child all the same.
inline constexpr int kNoThreadLimit = 77;
inline constexpr std::chrono::seconds kThreadLimitChildFor{60};

class ThreadRefusal {
 public:
  // From now on no thread of this process starts; a machine that starts
  // one all the same ends the child with kNoThreadLimit.
  void Begin();
  // Threads start again.
  void End();
};

// Runs body in a child process and waits for it: the child's exit code (128
// + the signal when a signal ended it), or kNoThreadLimit.
int WithThreadsRefused(const std::function<int(ThreadRefusal&)>& body);

}  // namespace tovanel::testkit
