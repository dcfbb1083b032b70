/*
 * Checks that a body run by InNetns sees another network namespace than the test does, and that
 * its exit code comes back.
 */
#include "internal/testkit/netns.h"
#include "internal/testkit/needs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace tovanel::testkit {
namespace {

std::string NetNamespace() {
  char buf[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/ns/net", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

TEST(InNetns, RunsTheBodyInANamespaceOfItsOwn) {
  const std::string outside = NetNamespace();
  int rc = InNetns([&]() -> int {
    CHILD_CHECK(!outside.empty() && NetNamespace() != outside);
    return 3;  // the body's own code comes back
  });
  if (rc == kNoNetns) TOVANEL_NEEDS("network namespaces are not permitted here");
  EXPECT_EQ(rc, 3);
  // A failed CHILD_CHECK comes back as 1, so the 3 above shows that the body ran to its end.
  EXPECT_EQ(InNetns([]() -> int { CHILD_CHECK(1 + 1 == 3); return 0; }), 1);
}

}  // namespace
}  // namespace tovanel::testkit
