#include "internal/admin/kit/largebody.h"

#include <gtest/gtest.h>

#include <string>

namespace tovanel::admin::kit {
namespace {

// A turn held at one gate keeps a second request at that gate waiting, and
// none at another: two engines in one process read their bodies apart. The
// waiting request's client "goes" as soon as it begins to wait, so a wrong
// answer ends at once instead of hanging.
TEST(LargeBody, ATurnIsItsGatesAlone) {
  struct Case {
    std::string name;
    bool sameGate;
    bool wantTurn;
  } cases[] = {
      {"the same gate", true, false},
      {"another gate", false, true},
  };
  for (const auto& c : cases) {
    LargeBodyGate held, other;
    LargeBodyGate& asked = c.sameGate ? held : other;
    bool waited = false;
    asked.SetHook([&](bool holds) {
      if (!holds) waited = true;
    });
    auto first = httpd::Request::New("POST", "/api/x", "a");
    auto second = httpd::Request::New("POST", "/api/x", "b");
    ASSERT_TRUE(first && second);
    second->SetGone([&] { return waited; });

    auto turn = held.Wait(*first);
    ASSERT_TRUE(turn) << c.name;
    EXPECT_EQ(asked.Wait(*second).has_value(), c.wantTurn) << c.name;
    EXPECT_EQ(waited, !c.wantTurn) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::admin::kit
