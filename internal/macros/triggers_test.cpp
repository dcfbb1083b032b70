// The OSC triggers' replies and refusals.

#include <gtest/gtest.h>

#include "internal/macros/macros_test.h"
#include "internal/policy/policy.h"

namespace tovanel::macros {
namespace {

// Sends OSC messages straight to the manager and compares one line of text for each, a refusal
// being marked by a leading "error: ". The fixture stores Chorus and then Loud, so the cue list
// starts at Chorus with Loud after it. State carries over within a test: each go or back starts
// from where the last one left the next pointer, so the order of the lines matters. Roles are
// compiled from a real policy to check who may play what.
class TriggersTest : public MacrosTest {
 protected:
  void SetUp() override {
    MacrosTest::SetUp();
    // These starting levels give the refusals their numbers: Loud takes main 1 from -30 to 0,
    // hence "raises main 1 by 30 dB". Chorus raises a channel by 10 dB and needs no confirmation.
    Have("/ch/1/fdr", -20.0);
    Have("/main/1/fdr", -30.0);
    chorus = Stored("Chorus", {{"/ch/1/fdr", -10.0, 0}});
    loud_one = Stored("Loud", {{"/main/1/fdr", 0.0, 0}});
  }
  // Whatever isn't a string is tagged 'i', so pass only strings and int32 values here. The role is
  // a bare pointer: the caller keeps its owner alive during the call.
  std::string Send(const std::string& address, std::vector<osc::Value> args = {},
                   const policy::Role* role = nullptr) {
    // The tags are built before args is moved into the message, since the loop still reads them.
    std::string tags;
    for (const auto& a : args) tags += std::holds_alternative<std::string>(a) ? 's' : 'i';
    auto reply = m->OSC(base::Context(), role, osc::Message{address, tags, std::move(args)});
    return reply ? *reply : "error: " + reply.error().Message();
  }
  // With no paths the role gets no rule at all, so it may set nothing.
  static std::shared_ptr<const policy::Role> RoleOf(std::vector<std::string> set_paths) {
    policy::RoleSpec role;
    if (!set_paths.empty()) {
      policy::List paths;
      for (auto& p : set_paths) paths.push_back(p);
      role.Rules.push_back(policy::RuleSpec{.Allow = {"set"}, .Paths = paths});
    }
    auto pol = policy::Compile({{"crew", role}}, {});
    return (*pol)->Role("crew");
  }
  Macro chorus, loud_one;
};

// The pointer goes 0, 1 (Chorus ran), 1 (Loud refused), 2 (Loud confirmed), then back through 1 to
// 0. A refused go must not move it, or the confirmed one would find the end of the list.
TEST_F(TriggersTest, Replies) {
  EXPECT_EQ(Send("/proxy/macro/go"), "go: Chorus");
  EXPECT_EQ(Send("/proxy/macro/go"),
            "error: this macro is marked loud: confirm to run it (raises main 1 by 30 dB)");
  EXPECT_EQ(Send("/proxy/macro/go", {std::string("CONFIRM")}), "go: Loud");
  EXPECT_EQ(console->At("/main/1/fdr"), 0.0);
  EXPECT_EQ(Send("/proxy/macro/go"), "error: the end of the cue list: choose a macro to go next");
  EXPECT_EQ(Send("/proxy/macro/back"), "next: Loud") << "after the last, back names it";
  EXPECT_EQ(Send("/proxy/macro/back"), "next: Chorus");
  EXPECT_EQ(Send("/proxy/macro/back"), "next: Chorus") << "at 0 it stays";
  EXPECT_EQ(Send("/proxy/macro/run", {std::string("chorus"), std::string("confirm")}), "ran: Chorus");
  // A lone "confirm" is taken as the confirmation, which leaves no name, so the answer is the same
  // as for no arguments.
  EXPECT_EQ(Send("/proxy/macro/run", {std::string("confirm")}), "error: name the macro: /proxy/macro/run ,s \"Chorus\"");
  EXPECT_EQ(Send("/proxy/macro/run"), "error: name the macro: /proxy/macro/run ,s \"Chorus\"");
  EXPECT_EQ(Send("/proxy/macro/run", {std::string("Verse")}), "error: no macro named \"Verse\"");
  EXPECT_EQ(Send("/proxy/macro/run", {int32_t{7}}), "error: no macro named \"7\"") << "a number's printed text";
  EXPECT_EQ(Send("/proxy/macro/run", {std::string("loud"), std::string("now")}),
            "error: this macro is marked loud: confirm to run it (raises main 1 by 30 dB)");
  EXPECT_EQ(Send("/proxy/macro/run", {std::string("confirm"), std::string("loud")}),
            "error: no macro named \"confirm\"") << "only the last argument confirms";
  EXPECT_EQ(Send("/proxy/macro/GO"), "error: /proxy/macro/GO: use /proxy/macro/go, /proxy/macro/back or /proxy/macro/run");
  EXPECT_EQ(Send("/proxy/macro/"), "error: /proxy/macro/: use /proxy/macro/go, /proxy/macro/back or /proxy/macro/run");
}

TEST_F(TriggersTest, RunByNumber) {
  // Only three macros are stored, so 7 can't be a position: the number's text is matched against
  // the name.
  Stored("7", {{"/ch/1/fdr", -7.0, 0}});
  EXPECT_EQ(Send("/proxy/macro/run", {int32_t{7}}), "ran: 7");
}

TEST_F(TriggersTest, TheRoleIsCheckedOnTheMacroThatPlays) {
  auto channels = RoleOf({"/ch/**"});
  auto nothing = RoleOf({});
  EXPECT_EQ(Send("/proxy/macro/go", {}, channels.get()), "go: Chorus");
  // Confirmed on purpose, so that the role and not the loud rule is what refuses it.
  EXPECT_EQ(Send("/proxy/macro/go", {std::string("confirm")}, channels.get()),
            "error: your role can't run this macro: it needs macros: run");
  EXPECT_EQ(Send("/proxy/macro/run", {std::string("Loud"), std::string("confirm")}, channels.get()),
            "error: your role can't run this macro: it needs macros: run");
  EXPECT_EQ(Send("/proxy/macro/back", {}, channels.get()), "next: Chorus") << "one macro it may run is enough";
  EXPECT_EQ(Send("/proxy/macro/back", {}, nothing.get()), "error: your role can't run this macro: it needs macros: run");
  // The allowed back took the pointer from 1 to 0, and the refused one left it there.
  EXPECT_EQ(m->Status().Next, 0);
}

TEST(StringArgs, TextsAsTheyAreOthersPrinted) {
  // 1.5 is exact in binary, so its printed text has no rounding digits.
  osc::Message msg{"/x", "sifT", {std::string("a b"), int32_t{3}, 1.5f, true}};
  EXPECT_EQ(stringArgs(msg), (std::vector<std::string>{"a b", "3", "1.5", "true"}));
}

}  // namespace
}  // namespace tovanel::macros
