#include "internal/app/budget.h"

#include <gtest/gtest.h>

namespace tovanel::app {
namespace {

// Whatever the limit the engine starts with, what all its listeners may
// hold together stays inside it, beside what the engine keeps for its own;
// with room to spare each listener holds what it held before there was a
// budget.
TEST(Budget, TheSharesFitTheLimitTheEngineFinds) {
  struct Case {
    uint64_t limit;
    size_t listeners;
  } cases[] = {{1024, 0}, {1024, 1}, {1024, 4}, {4096, 2}, {16384, 8}, {65536, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " descriptors, " << c.listeners << " listeners");
    const Budget b = BudgetFor(c.limit, c.listeners);
    EXPECT_LE(b.Descriptors(c.listeners) + kReserved, c.limit);
    EXPECT_GE(b.ConsoleConns, b.ConsoleSessions + 8);  // room for the page and a login beside the sessions
    EXPECT_GE(b.ConsoleSessions, 2u);
  }
  const Budget roomy = BudgetFor(1 << 20, 2);
  EXPECT_EQ(roomy.AdminConns, 512u);
  EXPECT_EQ(roomy.Streams, 2048u);
  EXPECT_EQ(roomy.ConsoleSessions, 256u);
  EXPECT_EQ(roomy.PhoneConns, 512u);
  EXPECT_EQ(roomy.RelayClients, 64);
  EXPECT_EQ(roomy.Editors, 32);
}

}  // namespace
}  // namespace tovanel::app
