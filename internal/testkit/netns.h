#pragma once
// Running a test where broadcasts and scans cannot leave the machine: in a
// child process inside a network namespace of its own, with only loopback
// up. The body runs in the child, so it reports failures through its exit
// code (CHILD_CHECK), not through gtest's assertions.
//
//   int rc = testkit::InNetns([]() -> int {
//     CHILD_CHECK(std::system("ip addr add 10.9.9.1/24 dev lo") == 0);
//     ...
//     return 0;
//   });
//   if (rc == testkit::kNoNetns) TOVANEL_NEEDS("network namespaces are not permitted here");
//   EXPECT_EQ(rc, 0);

#include <cstdio>
#include <functional>

namespace tovanel::testkit {

// What InNetns answers when this machine does not let the test make a
// network namespace.
inline constexpr int kNoNetns = 77;

// Runs body in a child process inside a fresh network namespace with
// loopback up, and waits for it. The child's exit code (128 + the signal
// when a signal ended it), or kNoNetns when namespaces are not allowed.
int InNetns(const std::function<int()>& body);

// Moves this whole process into a network namespace of its own with
// loopback up, for a test binary's main before any thread exists (every
// thread made later is in it), so its fixed ports and broadcasts meet no
// other engine on the machine. False when the namespace or loopback
// could not be had; the process is then where it was, or in a namespace
// without loopback.
bool EnterOwnNetwork();

}  // namespace tovanel::testkit

// In a body run by InNetns: ends it with exit code 1, naming the check that
// failed on stderr, when cond is false.
#define CHILD_CHECK(cond)                                                           \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                                     \
    }                                                                               \
  } while (0)
