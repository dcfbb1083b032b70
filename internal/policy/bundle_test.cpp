/*
 * Checks the lock guard on bundles through a compiled policy and a guard that locks one fader.
 * Each case follows the order of the relay: the undecoded packet is judged first, and what it
 * carries only if the role lets bundles through. The cases cover flat, nested, truncated and
 * lock-free bundles, and a role refused before the inside is read.
 */
#include "internal/policy/bundle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/osc/bundle.h"
#include "internal/policy/rules_test.h"
#include "internal/testkit/messages.h"

namespace tovanel::policy {
namespace {

using testkit::Msg;

using testkit::Bundle;
using testkit::Bytes;

class Bundles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The role has no rules of its own, so it stays as unrestricted as the operator it extends and
    // gets as far as the inner check.
    auto p = Compile({{"unr", {.Extends = "operator"}}}, {}, guard_);
    ASSERT_TRUE(p) << p.error().Message();
    pol_ = *p;
    // Set after compiling: the roles hold the shared slot, so they see an answer put there later.
    guard_->Set([](std::string_view path) {
      if (path == "/ch/1/mix/fdr") return GuardAnswer{.Reason = "Lead Vox's fader, for the show", .Locked = true};
      return GuardAnswer{};
    });
  }

  // The verdict the relay reaches on a packet from the role: judged as it
  // comes, and inside when it is a bundle the role may send.
  Verdict judge(std::string_view role, const std::vector<uint8_t>& packet) {
    Subject who{.Role = pol_->Role(role)};
    osc::Message none;
    Verdict v = who.Judge(none, false);
    // An observer is refused above and skips this, which keeps the role's own reason instead of
    // the lock's.
    if (v.Allowed && osc::IsBundle(packet)) v = JudgeBundle(who, packet, v);
    return v;
  }

  std::shared_ptr<GuardSlot> guard_ = std::make_shared<GuardSlot>();
  std::shared_ptr<const Policy> pol_;
};

TEST_F(Bundles, ALockedPathInsideRefusesTheBundleForEveryRole) {
  const auto locked = Bytes(Msg("/ch/1/mix/fdr", "f", {0.9f}));
  const auto free = Bytes(Msg("/ch/2/mix/fdr", "f", {0.9f}));
  std::vector<uint8_t> unreadable = Bundle({free});
  // Cuts off the four bytes of the float, so the element is shorter than its stated size.
  unreadable.resize(unreadable.size() - 4);
  const struct {
    const char* name;
    std::string role;
    std::vector<uint8_t> packet;
    bool allowed;
    std::string reason;
  } cases[] = {
      {"the locked fader in a bundle", "operator", Bundle({free, locked}), false,
       "locked in Tovanel: Lead Vox's fader, for the show"},
      {"the locked fader in a nested bundle", "unr", Bundle({free, Bundle({Bundle({locked})})}), false,
       "locked in Tovanel: Lead Vox's fader, for the show"},
      {"a bundle that doesn't read whole", "operator", unreadable, false,
       "locked in Tovanel: " + std::string(kUnreadableBundle)},
      {"nothing locked inside", "operator", Bundle({free, free}), true, ""},
      {"a restricted role's bundle, as before", "observer", Bundle({locked}), false,
       "bundles and undecodable packets need an unrestricted role"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = judge(c.role, c.packet);
    EXPECT_EQ(v.Allowed, c.allowed);
    EXPECT_EQ(v.Reason(""), c.reason);
    EXPECT_EQ(KindName(v.Kind), KindName(Kind::kOpaque)) << "the audit still says what came: a bundle";
  }
}

}  // namespace
}  // namespace tovanel::policy
