/*
 * Checks the access policy end to end: role tables are compiled, messages are put to the roles,
 * and the verdict, the deciding rule, the reason text and the resulting message are compared with
 * literal tables. The fixture compiles one policy against an empty guard slot, which a test fills
 * and empties to see when locks take part. The decision paths are also compared with each other:
 * Judge with Decide, and compiled roles with hand-assembled ones that walk their rules, over
 * generated paths and from several threads. The last tests cover what surrounds a role: finding a
 * user by address, role order and login.
 */
#include "internal/policy/policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "internal/auth/gate.h"
#include "internal/auth/password.h"
#include "internal/policy/rules_test.h"
#include "internal/testkit/messages.h"

namespace tovanel::policy {
namespace {

using rulestest::Allow;
using rulestest::Deny;
using rulestest::Roles;
using testkit::Msg;

// Compiles a table that is expected to be free of faults. A fault is reported with the joined
// error text and gives a null policy; callers dereference the result at once, so a table with a
// deliberate fault doesn't belong here.
std::shared_ptr<const Policy> MustCompile(const Roles& roles, const std::vector<UserSpec>& users = {},
                                          std::shared_ptr<const GuardSlot> guard = nullptr) {
  auto p = Compile(roles, users, std::move(guard));
  // The streamed operand is evaluated when the check fails and not before, so error() isn't
  // touched on a result that holds a policy.
  EXPECT_TRUE(p.has_value()) << p.error().Message();
  return p ? *p : nullptr;
}

TEST(Classify, Kinds) {
  struct Case {
    osc::Message m;
    bool decoded;
    Kind want;
  };
  const Case cases[] = {
      {Msg("/ch/1/fdr"), false, Kind::kOpaque},
      {Msg("/*s"), true, Kind::kSubscribe},
      {Msg("/*S", "i", {int32_t{1}}), true, Kind::kSubscribe},
      {Msg("/*x", "i", {int32_t{1}}), true, Kind::kWrite},
      {Msg("/ch/1/fdr"), true, Kind::kQuery},
      {Msg("/?"), true, Kind::kQuery},
      {Msg("/ch/1", "s", {std::string("*")}), true, Kind::kBulk},
      {Msg("/ch/1", "s", {std::string("**")}), true, Kind::kWrite},
      {Msg("/ch/1", "ss", {std::string("*"), std::string("*")}), true, Kind::kWrite},
      {Msg("/ch/1/fdr", "f", {0.5f}), true, Kind::kWrite},
  };
  // Comparing names instead of enum values makes a failure print "write" or "bulk" rather than a
  // number.
  for (const auto& c : cases) EXPECT_EQ(KindName(Classify(c.m, c.decoded)), KindName(c.want)) << c.m.String();
  EXPECT_EQ(KindOp(Kind::kBulk), Op::kRead);
  EXPECT_EQ(KindOp(Kind::kQuery), Op::kRead);
  EXPECT_EQ(KindOp(Kind::kWrite), Op::kSet);
  EXPECT_EQ(KindOp(Kind::kSubscribe), Op::kSubscribe);
  EXPECT_FALSE(KindOp(Kind::kOpaque).has_value());
}

// Holds the policy most tests share. GoogleTest builds a new fixture for each test, so a guard
// installed by one test can't reach the next.
class Decisions : public ::testing::Test {
 protected:
  void SetUp() override {
    pol_ = MustCompile(
        {
            {"foh", {.Rules = {Deny({"set"}, {"/ch/**"}), Allow({"set"}, {"/**"})}}},
            {"denyread", {.Rules = {Deny({"read"}, {"/**"})}}},
            {"empty-role", {}},
            {"subch", {.Rules = {Allow({"subscribe"}, {"/ch/1/**"})}}},
            {"subdenynarrow", {.Rules = {Deny({"subscribe"}, {"/ch/**"}), Allow({"*"}, {"/bus/**"})}}},
            {"subdenyall", {.Rules = {Deny({"*"}, {"/ch/**", "/**"}), Allow({"*"}, {"/**"})}}},
            {"nosub", {.Rules = {Allow({"read"}, {"/**"})}}},
            {"clamp",
             {.Rules = {RuleSpec{.Allow = {"set"}, .Paths = {"/ch/*/fdr"}, .Clamp = ClampSpec{.Max = 0.75}},
                        RuleSpec{.Allow = {"*"}, .Paths = {"/ch/*/mix/*/lvl"}, .Clamp = ClampSpec{.Min = -20}}}}},
            {"unr", {.Extends = "operator"}},
        },
        {}, guard_);
  }

  // Takes the message by value so that it can be moved into the rvalue overload. The Decision
  // returned holds views of the role's names; they outlive the local r because pol_ keeps the role
  // too.
  Decision Decide(std::string_view role, osc::Message m, bool decoded = true) {
    auto r = pol_->Role(role);
    EXPECT_NE(r, nullptr) << role;
    return r->Decide(std::move(m), decoded);
  }

  // Initialised with the fixture, before SetUp hands it to the compiler. Every role of pol_ shares
  // this one slot.
  std::shared_ptr<GuardSlot> guard_ = std::make_shared<GuardSlot>();
  std::shared_ptr<const Policy> pol_;
};

// One row per way a decision can end, without a guard or a clamp. For foh, a write to "/ch/1/fdr"
// meets rules[0], the deny, and stops there; "/bus/1/fdr" isn't covered by it and falls to
// rules[1]. A query of the same bus path needs read, which no rule of foh covers, so the rule is
// empty and the reason names the role.
TEST_F(Decisions, Table) {
  struct Case {
    std::string role;
    osc::Message m;
    bool decoded;
    bool allowed;
    std::string rule, reason;
  };
  const osc::Message fdr = Msg("/ch/1/fdr", "f", {0.5f});
  // The texts are C++ literals, so "caf\\e9" reaches the role as one backslash followed by e9.
  // That is refused even for the operator. "\\x" passes because x isn't a hex digit, and "a\\9"
  // because a single digit follows. "/?" is let through for denyread although its deny covers
  // every path: the built-in answer comes before the rules.
  const Case cases[] = {
      {"observer", fdr, true, false, "", "role observer has no rule allowing set on /ch/1/fdr"},
      {"operator", fdr, true, true, "operator (built-in)", ""},
      {"operator", Msg("x"), false, true, "", ""},
      {"unr", Msg("x"), false, true, "", ""},
      {"observer", Msg("x"), false, false, "built-in", "bundles and undecodable packets need an unrestricted role"},
      {"denyread", Msg("/?"), true, true, "built-in", ""},
      {"denyread", Msg("/ch/1/fdr"), true, false, "roles.denyread.rules[0]", "read denied by roles.denyread.rules[0]"},
      {"empty-role", Msg("/?"), true, true, "built-in", ""},
      {"operator", Msg("/ch/1/name", "s", {std::string("caf\\e9")}), true, false, "built-in",
       "a string argument contains a backslash and two hex digits, which WING can't read back"},
      {"operator", Msg("/ch/1/name", "s", {std::string("caf\\E9x")}), true, false, "built-in",
       "a string argument contains a backslash and two hex digits, which WING can't read back"},
      {"operator", Msg("/ch/1/name", "s", {std::string("\\x")}), true, true, "operator (built-in)", ""},
      {"operator", Msg("/ch/1/name", "s", {std::string("a\\9")}), true, true, "operator (built-in)", ""},
      {"foh", Msg("/ch/1/fdr", "f", {0.5f}), true, false, "roles.foh.rules[0]", "set denied by roles.foh.rules[0]"},
      {"foh", Msg("/bus/1/fdr", "f", {0.5f}), true, true, "roles.foh.rules[1]", ""},
      {"foh", Msg("/bus/1/fdr"), true, false, "", "role foh has no rule allowing read on /bus/1/fdr"},
      {"foh", Msg("/bus/1", "s", {std::string("*")}), true, false, "", "role foh has no rule allowing read on /bus/1"},
      {"subch", Msg("/*s"), true, true, "roles.subch.rules[0]", ""},
      {"subdenynarrow", Msg("/*S"), true, true, "roles.subdenynarrow.rules[1]", ""},
      {"subdenyall", Msg("/*s"), true, false, "roles.subdenyall.rules[0]", "role subdenyall doesn't allow subscribe"},
      {"nosub", Msg("/*s"), true, false, "", "role nosub doesn't allow subscribe"},
  };
  for (const auto& c : cases) {
    Decision d = Decide(c.role, c.m, c.decoded);
    std::string what = c.role + " " + c.m.String();
    EXPECT_EQ(d.Allowed, c.allowed) << what;
    EXPECT_EQ(d.Rule, c.rule) << what;
    EXPECT_EQ(d.Reason, c.reason) << what;
    EXPECT_EQ(d.Role, c.role) << what;
    // A role doesn't know who is asking; the user is filled in by Subject.
    EXPECT_EQ(d.User, "") << what;
    // The message comes back unchanged on refusals as well, so a caller that moved it in still has
    // it for a log line.
    EXPECT_EQ(d.Message, c.m) << what;
    EXPECT_FALSE(d.Clamped) << what;
  }
}

// Counts the guard's calls to show which questions reach it. The locked write asks once, the query
// not at all, and the write to channel 2 asks and passes, which brings the count to 2.
TEST_F(Decisions, LockGuardMeetsWritesOnly) {
  const osc::Message write = Msg("/ch/1/fdr", "f", {0.5f});
  EXPECT_TRUE(Decide("operator", write).Allowed);  // no guard installed
  int calls = 0;
  guard_->Set([&](std::string_view path) {
    ++calls;
    if (path.starts_with("/ch/1/")) return GuardAnswer{"Ch 1 fader (soundcheck)", true};
    return GuardAnswer{};
  });
  Decision d = Decide("operator", write);
  EXPECT_FALSE(d.Allowed);
  EXPECT_EQ(d.Rule, "lock");
  EXPECT_EQ(d.Reason, "locked in Tovanel: Ch 1 fader (soundcheck)");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(Decide("operator", Msg("/ch/1/fdr")).Allowed);  // a query passes
  EXPECT_TRUE(Decide("operator", Msg("/ch/2/fdr", "f", {0.5f})).Allowed);
  EXPECT_EQ(calls, 2);
  // Allows looks at the rules alone, so it says yes for a path whose write was just refused, and
  // the count stays at 2.
  EXPECT_TRUE(pol_->Role("operator")->Allows(Op::kSet, "/ch/1/fdr"));  // not consulted
  EXPECT_EQ(calls, 2);
  // Emptying the slot brings back the first answer, and from here on the lambda that refers to the
  // local counter is no longer asked.
  guard_->Set(nullptr);
  EXPECT_TRUE(Decide("operator", write).Allowed);
}

// A list of writes asks the guard's list form once, and the answers it
// gave decide each write as the guard's own would have.
TEST_F(Decisions, LockGuardAskedOnceForAList) {
  // Locked, free, locked: answers returned out of order or shifted by one would show up against
  // the paths.
  const std::vector<std::string> paths = {"/ch/1/fdr", "/ch/2/fdr", "/ch/1/mute"};
  const auto locked = [](std::string_view path) {
    return path.starts_with("/ch/1/") ? GuardAnswer{"Ch 1 (soundcheck)", true} : GuardAnswer{};
  };
  int ones = 0, lists = 0;
  guard_->Set(
      [&](std::string_view path) {
        ++ones;
        return locked(path);
      },
      [&](std::span<const std::string> list) {
        ++lists;
        std::vector<GuardAnswer> out;
        for (const std::string& p : list) out.push_back(locked(p));
        return out;
      });
  // The shared pointer returned by Role ends with this statement; the reference stays valid
  // because pol_ still owns the role.
  const Role& op = *pol_->Role("operator");
  const std::vector<GuardAnswer> asked = op.AskGuard(paths);
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(ones, 0);
  ASSERT_EQ(asked.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    osc::Message m = Msg(paths[i], "f", {0.5f});
    // Judge may limit arguments in place, so each of the two judgements gets its own copy of the
    // same message.
    osc::Message again = m;
    // With the answer handed in, the guard isn't asked again; the call below, without one, adds
    // one to ones for each path.
    const Verdict given = op.Judge(m, true, asked[i]);
    const Verdict own = op.Judge(again, true);
    EXPECT_EQ(given.Allowed, own.Allowed) << paths[i];
    EXPECT_EQ(given.Reason(paths[i]), own.Reason(paths[i])) << paths[i];
  }
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(ones, 3);  // the three plain judgements only

  // Without a list form each path is asked on its own; without a guard, none.
  guard_->Set(locked);
  const std::vector<GuardAnswer> each = op.AskGuard(paths);
  ASSERT_EQ(each.size(), paths.size());
  EXPECT_TRUE(each[0].Locked);
  EXPECT_FALSE(each[1].Locked);
  EXPECT_TRUE(each[2].Locked);
  guard_->Set(nullptr);
  for (const GuardAnswer& a : op.AskGuard(paths)) {
    EXPECT_FALSE(a.Locked);
  }
}

// Each policy asks the slot it was compiled with and no other: two runs'
// locks never refuse each other's writes, and a policy made without a slot
// (the configuration check's) asks none.
TEST(GuardSlot, EachPolicyAsksItsOwn) {
  // The three policies share the same roles, so any difference in their answers comes from the
  // slot.
  const Roles roles{{"foh", {.Rules = {Allow({"*"}, {"/**"})}}}};
  auto first = std::make_shared<GuardSlot>(), second = std::make_shared<GuardSlot>();
  auto a = MustCompile(roles, {}, first), b = MustCompile(roles, {}, second), none = MustCompile(roles);
  // The reason is filled in for every path, locked or not. Locked alone decides, so a text without
  // the flag must not refuse a write.
  first->Set([](std::string_view path) { return GuardAnswer{"Ch 1 (first)", path.starts_with("/ch/1/")}; });
  second->Set([](std::string_view path) { return GuardAnswer{"Ch 2 (second)", path.starts_with("/ch/2/")}; });
  struct Case {
    const char* path;
    std::string a, b;  // each policy's refusal; empty when allowed
  };
  const Case cases[] = {
      {"/ch/1/fdr", "locked in Tovanel: Ch 1 (first)", ""},
      {"/ch/2/fdr", "", "locked in Tovanel: Ch 2 (second)"},
      {"/ch/3/fdr", "", ""},
  };
  for (const auto& c : cases) {
    // The observer has no rule for writes and would refuse these anyway. Getting the lock's reason
    // from it shows that the guard is asked before the rules.
    for (const char* role : {"foh", "operator", "observer"}) {
      const osc::Message m = Msg(c.path, "f", {0.5f});
      Decision da = a->Role(role)->Decide(m, true), db = b->Role(role)->Decide(m, true);
      std::string what = std::string(role) + " " + c.path;
      if (!c.a.empty()) {
        EXPECT_EQ(da.Reason, c.a) << what;
      } else {
        // Checks the rule and not the verdict, since the observer still refuses an unlocked write
        // for a reason of its own.
        EXPECT_NE(da.Rule, "lock") << what;
      }
      if (!c.b.empty()) {
        EXPECT_EQ(db.Reason, c.b) << what;
      } else {
        EXPECT_NE(db.Rule, "lock") << what;
      }
      EXPECT_NE(none->Role(role)->Decide(m, true).Rule, "lock") << what;
    }
  }
  // Emptying the first slot frees channel 1 in the first policy and leaves the second policy's
  // lock on channel 2 in force.
  first->Set(nullptr);
  EXPECT_TRUE(a->Role("foh")->Decide(Msg("/ch/1/fdr", "f", {0.5f}), true).Allowed);
  EXPECT_FALSE(b->Role("foh")->Decide(Msg("/ch/2/fdr", "f", {0.5f}), true).Allowed);
}

// Runs a role with Max 0.75 on the faders and Min -20 on the send levels. A clamp changes
// arguments and doesn't refuse, so every row must be allowed, including those whose text isn't a
// number.
TEST_F(Decisions, Clamps) {
  struct Case {
    osc::Message in;
    bool clamped;
    osc::Message out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each row is the message in, whether it must count as clamped, and the message out. Integer 20
  // becomes 0, the nearest whole number not above 0.75. "1k00" reads as 1000 and turns into
  // "0.75", while "2.5k" isn't taken as a number and stays. "-oo" reads as -144: under a maximum
  // it keeps its spelling, under the minimum of -20 it is rewritten as "-20". Several arguments
  // are limited one by one, so 0.9 and 2.0 both become 0.75.
  const Case cases[] = {
      {Msg("/ch/1/fdr", "f", {0.9f}), true, Msg("/ch/1/fdr", "f", {0.75f})},
      {Msg("/ch/1/fdr", "f", {0.5f}), false, Msg("/ch/1/fdr", "f", {0.5f})},
      {Msg("/ch/1/fdr", "s", {std::string("0.9")}), true, Msg("/ch/1/fdr", "s", {std::string("0.75")})},
      {Msg("/ch/1/fdr", "s", {std::string("loud")}), false, Msg("/ch/1/fdr", "s", {std::string("loud")})},
      {Msg("/ch/1/fdr", "ff", {0.9f, 2.0f}), true, Msg("/ch/1/fdr", "ff", {0.75f, 0.75f})},
      {Msg("/ch/1/fdr", "d", {1e300}), true, Msg("/ch/1/fdr", "d", {0.75})},
      {Msg("/ch/1/fdr", "i", {int32_t{20}}), true, Msg("/ch/1/fdr", "i", {int32_t{0}})},
      {Msg("/ch/1/fdr", "h", {int64_t{-5}}), false, Msg("/ch/1/fdr", "h", {int64_t{-5}})},
      {Msg("/ch/1/fdr", "Tbs", {true, osc::Blob{1, 2}, std::string("x")}), false,
       Msg("/ch/1/fdr", "Tbs", {true, osc::Blob{1, 2}, std::string("x")})},
      // Texts are read as the console reads them.
      {Msg("/ch/1/fdr", "s", {std::string("1k00")}), true, Msg("/ch/1/fdr", "s", {std::string("0.75")})},
      {Msg("/ch/1/fdr", "s", {std::string(" 0.9 ")}), true, Msg("/ch/1/fdr", "s", {std::string("0.75")})},
      {Msg("/ch/1/fdr", "s", {std::string("1e999")}), true, Msg("/ch/1/fdr", "s", {std::string("0.75")})},
      {Msg("/ch/1/fdr", "s", {std::string("-oo")}), false, Msg("/ch/1/fdr", "s", {std::string("-oo")})},
      {Msg("/ch/1/fdr", "s", {std::string("2.5k")}), false, Msg("/ch/1/fdr", "s", {std::string("2.5k")})},
      // A NaN never passes.
      {Msg("/ch/1/fdr", "f", {std::numeric_limits<float>::quiet_NaN()}), true, Msg("/ch/1/fdr", "f", {0.75f})},
      {Msg("/ch/1/fdr", "d", {nan}), true, Msg("/ch/1/fdr", "d", {0.75})},
      {Msg("/ch/1/fdr", "f", {-std::numeric_limits<float>::infinity()}), false,
       Msg("/ch/1/fdr", "f", {-std::numeric_limits<float>::infinity()})},
      // min -20 on the send levels
      {Msg("/ch/1/mix/2/lvl", "s", {std::string("-oo")}), true, Msg("/ch/1/mix/2/lvl", "s", {std::string("-20")})},
      {Msg("/ch/1/mix/2/lvl", "f", {-90.0f}), true, Msg("/ch/1/mix/2/lvl", "f", {-20.0f})},
      {Msg("/ch/1/mix/2/lvl", "s", {std::string("-1e5")}), true, Msg("/ch/1/mix/2/lvl", "s", {std::string("-20")})},
      {Msg("/ch/1/mix/2/lvl", "s", {std::string("-1K5")}), true, Msg("/ch/1/mix/2/lvl", "s", {std::string("-20")})},
      {Msg("/ch/1/mix/2/lvl", "h", {std::numeric_limits<int64_t>::min()}), true,
       Msg("/ch/1/mix/2/lvl", "h", {int64_t{-20}})},
  };
  for (const auto& c : cases) {
    Decision d = Decide("clamp", c.in);
    ASSERT_TRUE(d.Allowed) << c.in.String() << ": " << d.Reason;
    EXPECT_EQ(d.Clamped, c.clamped) << c.in.String();
    EXPECT_EQ(d.Message.String(), c.out.String()) << c.in.String();
    // A limited value keeps its type: a text stays a text and an integer an integer, so the tags
    // still describe the arguments.
    EXPECT_EQ(d.Message.Tags, c.in.Tags);
  }
  // A read through a clamping rule is not clamped.
  EXPECT_FALSE(Decide("clamp", Msg("/ch/1/mix/2/lvl")).Clamped);
}

// Calls Clamp directly, without a role, for limits that the argument's type can't express exactly.
TEST(Clamp, IntegersAndWidths) {
  struct Case {
    Clamp c;
    osc::Value in, out;
  };
  // Saturation wins over the limit: Min 1e12 on an int32 gives 2147483647, still below Min,
  // because nothing larger fits. With limits -0.5 and 0.5 the value 0 already lies inside, so no
  // rounding takes place and it counts as unchanged. Max 1e18 fits an int64 and is met exactly.
  const Case cases[] = {
      {{.Min = 0.5}, int32_t{0}, int32_t{1}},                            // raised: rounded up
      {{.Max = 10.5}, int32_t{20}, int32_t{10}},                         // lowered: rounded down
      {{.Min = 1e12}, int32_t{0}, std::numeric_limits<int32_t>::max()},  // saturates
      {{.Max = -1e12}, int32_t{0}, std::numeric_limits<int32_t>::min()},
      {{.Min = 1e30}, int64_t{0}, std::numeric_limits<int64_t>::max()},
      {{.Max = -1e30}, int64_t{0}, std::numeric_limits<int64_t>::min()},
      {{.Min = -0.5, .Max = 0.5}, int32_t{0}, int32_t{0}},
      {{.Max = 1e18}, std::numeric_limits<int64_t>::max(), int64_t{1000000000000000000}},
      {{.Min = 1e300}, 0.0f, std::numeric_limits<float>::max()},  // a float saturates too
      {{.Max = -1e300}, 0.0f, std::numeric_limits<float>::lowest()},
  };
  for (const auto& c : cases) {
    osc::Message m{"/x", "", {c.in}};
    // The tag is derived from the type the value holds, which lets one table serve int32, int64
    // and float.
    m.Tags = std::holds_alternative<int32_t>(c.in) ? "i" : std::holds_alternative<float>(c.in) ? "f" : "h";
    auto [out, clamped] = c.c.apply(m);
    EXPECT_EQ(out.Args[0], c.out) << m.String();
    // The flag has to mean that the value changed, not that a limit was looked at.
    EXPECT_EQ(clamped, !(c.in == c.out)) << m.String();
  }
  // NaN compares false with every number, so comparisons against the limits alone would let it
  // pass. It becomes 2 here and, with no Min, 3 below.
  Clamp minOnly{.Min = 2};
  EXPECT_EQ(minOnly.limit(std::nan("")), 2);
  Clamp maxOnly{.Max = 3};
  EXPECT_EQ(maxOnly.limit(std::nan("")), 3);
}

// A subject without a role lets everything pass, even an undecoded datagram with an empty address,
// and leaves role and rule empty. With a role, the role's verdict stands and the user's name is
// added.
TEST_F(Decisions, SubjectDecide) {
  Subject nobody;
  osc::Message m = Msg("/ch/1/fdr", "f", {0.5f});
  Decision d = nobody.Decide(m, true);
  EXPECT_TRUE(d.Allowed);
  EXPECT_EQ(KindName(d.Kind), "write");
  EXPECT_EQ(d.Role, "");
  EXPECT_EQ(d.Rule, "");
  EXPECT_EQ(d.Message, m);
  EXPECT_TRUE(nobody.Decide(Msg(""), false).Allowed);

  Subject ana{"ana", pol_->Role("observer")};
  d = ana.Decide(m, true);
  EXPECT_FALSE(d.Allowed);
  EXPECT_EQ(d.User, "ana");
  EXPECT_EQ(d.Role, "observer");
  // The explicit copy is a temporary and so picks the rvalue overload, which must fill in the user
  // just as the const one does.
  d = ana.Decide(osc::Message(m), true);
  EXPECT_EQ(d.User, "ana");
}

// Judge decides the caller's message where it lies; it must give what
// Decide gives, the reason written from its verdict, the clamp in place.
TEST_F(Decisions, JudgeAgreesWithDecide) {
  // Chosen to reach the different endings: a clamp that changes the value, one that doesn't, a
  // text, two arguments limited together (-90 and -30 both to -20), a query, a bulk read, the hex
  // escape, the built-in answer and subscriptions.
  const osc::Message msgs[] = {
      Msg("/ch/1/fdr", "f", {0.9f}),
      Msg("/ch/1/fdr", "f", {0.5f}),
      Msg("/ch/1/fdr", "s", {std::string("1k00")}),
      Msg("/ch/1/mix/2/lvl", "ff", {-90.0f, -30.0f}),
      Msg("/ch/1/mix/2/lvl"),
      Msg("/bus/1/fdr", "f", {0.5f}),
      Msg("/bus/1", "s", {std::string("*")}),
      Msg("/ch/1/name", "s", {std::string("caf\\e9")}),
      Msg("/?"),
      Msg("/*s"),
      Msg("/*S", "i", {int32_t{1}}),
  };
  // Decide works from a const message, while Judge gets a copy it may change; afterwards that copy
  // has to equal the message Decide returned. The role is held in r because both results carry
  // views of its names.
  auto check = [&](const std::string& role, const osc::Message& m, bool decoded) {
    auto r = pol_->Role(role);
    Decision d = r->Decide(m, decoded);
    osc::Message here = m;
    Verdict v = r->Judge(here, decoded);
    std::string what = role + " " + m.String();
    EXPECT_EQ(v.Allowed, d.Allowed) << what;
    EXPECT_EQ(v.Kind, d.Kind) << what;
    EXPECT_EQ(v.Role, d.Role) << what;
    EXPECT_EQ(v.Rule, d.Rule) << what;
    // A Verdict doesn't hold the message, so the caller supplies the address for the text.
    EXPECT_EQ(v.Reason(here.Address), d.Reason) << what;
    EXPECT_EQ(v.Refusal == Refusal::kNone, d.Allowed) << what;
    EXPECT_EQ(v.Clamped, d.Clamped) << what;
    EXPECT_EQ(here, d.Message) << what;
  };
  // Roles also returns the built-ins, so unrestricted, restricted and clamping roles all go
  // through the comparison.
  for (const auto& role : pol_->Roles()) {
    for (const auto& m : msgs) check(role->Name, m, true);
    check(role->Name, Msg("x"), false);
  }
  guard_->Set([](std::string_view path) { return GuardAnswer{"Ch 1 (show)", path.starts_with("/ch/1/")}; });
  for (const auto& m : msgs) check("operator", m, true);
  // The clamp role would lower 0.9 to 0.75 on this path. The guard refuses first, so the caller's
  // message has to keep its 0.9.
  osc::Message locked = Msg("/ch/1/fdr", "f", {0.9f});
  Verdict v = pol_->Role("clamp")->Judge(locked, true);
  EXPECT_EQ(v.Refusal, Refusal::kLocked);
  EXPECT_EQ(v.Reason(locked.Address), "locked in Tovanel: Ch 1 (show)");
  EXPECT_EQ(locked, Msg("/ch/1/fdr", "f", {0.9f}));  // refused: not clamped
  guard_->Set(nullptr);

  Subject nobody;
  osc::Message m = Msg("/ch/1/fdr", "f", {0.5f});
  v = nobody.Judge(m, true);
  EXPECT_TRUE(v.Allowed);
  EXPECT_EQ(KindName(v.Kind), "write");
  EXPECT_EQ(v.Rule, "");
  Subject ana{"ana", pol_->Role("observer")};
  v = ana.Judge(m, true);
  EXPECT_FALSE(v.Allowed);
  EXPECT_EQ(v.Reason(m.Address), "role observer has no rule allowing set on /ch/1/fdr");
}

// Allows and MayRunMacro answer from the rules, without a message.
TEST_F(Decisions, AllowsAndMacros) {
  auto foh = pol_->Role("foh");
  EXPECT_FALSE(foh->Allows(Op::kSet, "/ch/1/fdr"));
  EXPECT_TRUE(foh->Allows(Op::kSet, "/bus/1/fdr"));
  EXPECT_FALSE(foh->Allows(Op::kRead, "/bus/1/fdr"));
  // Decide lets this query pass as built-in for the same role; Allows leaves such fixed checks out
  // and reports the deny.
  EXPECT_FALSE(pol_->Role("denyread")->Allows(Op::kRead, "/?"));

  // For foh, bus paths are writable and channel paths aren't. One refused path out of two is
  // enough to stop a macro, and an empty list is refused unless the role has RunMacros, as the
  // operator does.
  const std::vector<std::string> none, bus{"/bus/1/fdr", "/bus/2/fdr"}, mixed{"/bus/1/fdr", "/ch/1/fdr"};
  EXPECT_FALSE(foh->MayRunMacro(none));
  EXPECT_TRUE(foh->MayRunMacro(bus));
  EXPECT_FALSE(foh->MayRunMacro(mixed));
  EXPECT_TRUE(pol_->Role("operator")->MayRunMacro(none));
  EXPECT_FALSE(MayRunMacro(nullptr, bus));
  EXPECT_TRUE(MayRunMacro(foh.get(), bus));
}

// A compiled role finds its deciding rule through a merged automaton; a
// role assembled by hand walks its rules in order. Both must agree.
TEST(Role, CompiledAndHandMadeRolesDecideAlike) {
  // Builds a chain in which r5 extends r4 and so on down to r0. Own rules come before the
  // parent's, so r5 ends up with 6 times 5 = 30 rules whose globs overlap across levels: many
  // paths match several of them, and picking any but the first would show.
  Roles roles;
  for (int i = 0; i < 6; ++i) {
    RoleSpec def;
    if (i > 0) def.Extends = "r" + std::to_string(i - 1);
    def.Rules = {
        RuleSpec{.Allow = {"set"},
                 .Paths = {"/dca/" + std::to_string(i + 1) + "/fdr", "/dca/*/fdr"},
                 .Clamp = ClampSpec{.Max = 0.75}},
        Deny({"set"}, {"/ch/" + std::to_string(i) + "..5/**"}),
        Allow({"*"}, {"/ch/1..8/mix/*/lvl", "/ch/**/eq/" + std::to_string(i % 3 + 1) + "/*"}),
        Deny({"*"}, {"/fx/[" + std::to_string(i) + "-9]*/**"}),
        Allow({"read", "subscribe"}, {"/**/name", "/bus/**"}),
    };
    roles.emplace("r" + std::to_string(i), def);
  }
  auto pol = MustCompile(roles);
  auto compiled = pol->Role("r5");
  // Filled through the public fields, so it has no index and is decided by walking the rules. The
  // name is copied because the reasons mention it.
  Role hand;
  hand.Name = compiled->Name;
  hand.Rules = compiled->Rules;

  const char* parts[] = {"ch", "dca", "fx", "bus", "1", "3", "5", "12", "mix", "lvl", "eq", "fdr", "name", "7a", "x"};
  // A fixed seed gives the same paths on every run, so a failure can be repeated.
  uint64_t seed = 7;
  auto rnd = [&](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of a generator that wraps at a power of two repeat after short periods, so the
    // higher bits are used.
    return (seed >> 33) % n;
  };
  for (int q = 0; q < 3000; ++q) {
    std::string path;
    // Zero to five segments from a small vocabulary, which makes matches frequent; zero segments
    // become "/".
    size_t len = rnd(6);
    for (size_t k = 0; k < len; ++k) path += "/" + std::string(parts[rnd(std::size(parts))]);
    if (path.empty()) path = "/";
    for (Op op : {Op::kRead, Op::kSubscribe, Op::kSet}) {
      ASSERT_EQ(compiled->Allows(op, path), hand.Allows(op, path)) << OpName(op) << " " << path;
    }
    // About half are writes of 0.9, above the 0.75 limit, so the clamped messages are compared
    // too; the rest are queries.
    osc::Message m = rnd(2) ? Msg(path, "f", {0.9f}) : Msg(path);
    Decision a = compiled->Decide(m, true), b = hand.Decide(m, true);
    osc::Message here = m;
    Verdict v = compiled->Judge(here, true);
    ASSERT_EQ(v.Rule, a.Rule) << path;
    ASSERT_EQ(v.Reason(path), a.Reason) << path;
    ASSERT_EQ(here, a.Message) << path;
    ASSERT_EQ(a.Allowed, b.Allowed) << path;
    ASSERT_EQ(a.Rule, b.Rule) << path;
    ASSERT_EQ(a.Reason, b.Reason) << path;
    ASSERT_EQ(a.Message, b.Message) << path;
  }
}

// A compiled role remembers the deciding rule of recent paths. Asked again,
// by several threads at once, in another order, after its slots were taken
// by other paths, it must answer as the rules do: paths that differ in one
// byte, in length only, by a zero byte, or that are too long to remember.
TEST(Role, RememberedPathsDecideAsTheRules) {
  // The denies sit before wider allows, so a mixed-up entry changes the answer: "/ch/1/fdr" is
  // denied for set, while "/ch/10/fdr" lies outside 1..9 and is allowed by the next rule.
  auto pol = MustCompile({{"foh",
                           {.Rules = {
                                Deny({"set"}, {"/ch/1..9/fdr"}),
                                Allow({"set", "read"}, {"/ch/**"}),
                                Allow({"read"}, {"/bus/*/x"}),
                                Deny({"*"}, {"/chan/x/*[02468]"}),
                                Allow({"*"}, {"/chan/**"}),
                            }}}});
  auto compiled = pol->Role("foh");
  Role hand;
  hand.Name = compiled->Name;
  hand.Rules = compiled->Rules;

  using namespace std::string_literals;
  // The s suffix keeps the bytes after the zero byte; a plain literal converted to a string would
  // end there.
  std::vector<std::string> paths = {
      "/ch/1/fdr",       "/ch/10/fdr",     "/ch/1/fd",    "/ch/1/fdrx",  "/bus/1/x", "/bus/1/x/",
      "/bus/12345678/x", "/bus/1234567/x", "/bus/1\0/x"s, "/ch/1\0fdr"s, "/",        ""};
  const std::string longer = "/ch/" + std::string(40, 'a') + "/fdr";  // 48 bytes: remembered
  paths.push_back(longer);
  paths.push_back(longer + "x");  // 49 bytes: not remembered
  paths.push_back("/bus/" + std::string(60, 'b') + "/x");
  // Far more paths than the cache holds, so entries replace each other;
  // many alike in their first bytes and length, decided by their last.
  for (int i = 0; i < 1000; ++i)
    paths.push_back((i % 2 ? "/ch/" : "/bus/") + std::to_string(i) + (i % 3 ? "/fdr" : "/x"));
  // The deny takes even last digits: 1234 is refused and 1235 allowed, so neighbours of equal
  // length have opposite answers.
  for (int i = 0; i < 3000; ++i) paths.push_back("/chan/x/" + std::to_string(i));

  // Two entries per path, read at 2 * i and set at 2 * i + 1; the threads below index it the same
  // way.
  std::vector<int> want;  // per path and operation: 1 allowed, 0 refused
  for (const auto& p : paths) {
    for (Op op : {Op::kRead, Op::kSet}) want.push_back(hand.Allows(op, p));
  }
  std::atomic<int> wrong{0};
  {
    // The jthreads join when this vector is destroyed at the end of the block, so the count is
    // read after all of them have finished.
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < 4; ++t) {
      // t is copied because the loop goes on changing it; the objects taken by reference outlive
      // the threads.
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round) {
          for (size_t k = 0; k < paths.size(); ++k) {
            // Each thread walks with its own start and stride: thread 0 goes 0, 1, 2 and thread 1
            // goes 1, 4, 7. They therefore fill and replace entries in different orders, and the
            // later rounds ask again after that.
            size_t i = (k * (2 * t + 1) + t) % paths.size();
            for (int o = 0; o < 2; ++o) {
              if (compiled->Allows(o ? Op::kSet : Op::kRead, paths[i]) != (want[2 * i + o] == 1)) ++wrong;
            }
          }
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
  // Allows gives just yes or no; this pass also compares which rule decided and the text of the
  // reason.
  for (const auto& p : paths) {
    osc::Message m = Msg(p, "f", {0.5f});
    Decision a = compiled->Decide(m, true), b = hand.Decide(m, true);
    EXPECT_EQ(a.Rule, b.Rule) << p;
    EXPECT_EQ(a.Reason, b.Reason) << p;
  }
}

TEST(Policy, IdentifyAndSubject) {
  auto pol = MustCompile({{"foh", {}}}, {
                                            {.Name = "wide", .Role = "observer", .Match = {.IP = {"10.0.0.0/8"}}},
                                            {.Name = "narrow", .Role = "foh", .Match = {.IP = {"10.1.0.0/16"}}},
                                            {.Name = "twin", .Role = "observer", .Match = {.IP = {"10.1.0.0/16"}}},
                                            {.Name = "six", .Role = "operator", .Match = {.IP = {"fd00::/64"}}},
                                        });
  auto ep = [](const char* a) { return *base::Endpoint::FromAddress(a, 5000); };
  EXPECT_EQ(pol->Identify(ep("10.1.2.3"))->Name, "narrow");  // longest prefix; first among equals
  EXPECT_EQ(pol->Identify(ep("::ffff:10.1.2.3"))->Name, "narrow");
  EXPECT_EQ(pol->Identify(ep("10.2.0.1"))->Name, "wide");
  EXPECT_EQ(pol->Identify(ep("fd00::9"))->Name, "six");
  EXPECT_FALSE(pol->Identify(ep("192.168.1.1")).has_value());

  // An identified user keeps its own role; the default given here is used when nobody matches.
  Subject s = pol->Subject(ep("10.1.2.3"), "observer");
  EXPECT_EQ(s.User, "narrow");
  EXPECT_EQ(s.Role->Name, "foh");
  s = pol->Subject(ep("192.168.1.1"), "observer");
  EXPECT_EQ(s.User, "");
  EXPECT_EQ(s.Role->Name, "observer");
  // An unknown default role leaves the subject without a role instead of failing.
  EXPECT_EQ(pol->Subject(ep("192.168.1.1"), "nobody").Role, nullptr);
}

// By bytes, "Alpha" sorts before "observer", yet the built-ins come first; within the configured
// group the capital A precedes z.
TEST(Policy, RolesSorted) {
  auto pol = MustCompile({{"zeta", {}}, {"Alpha", {}}});
  std::vector<std::string> names;
  for (const auto& r : pol->Roles()) names.push_back(r->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"observer", "operator", "Alpha", "zeta"}));
}

// The gate counts derivations, which shows that a wrong password, an unknown name and a user
// without a login each cost the same single one as a success.
TEST(Policy, LoginVerifiesOneHashWhateverHappens) {
  auth::MemoryGate gate;
  const std::string hash = *auth::HashPasswordWith("secret", {8192, 1, 1}, gate);
  auto pol = MustCompile({}, {
                                 {.Name = "ipOnly", .Role = "observer", .Match = {.IP = {"10.0.0.1"}}},
                                 {.Name = "ana", .Role = "operator", .Login = {.PasswordHash = hash}},
                             });
  struct Case {
    std::string name, password;
    bool ok;
  };
  const Case cases[] = {
      {"ana", "secret", true},
      {"ana", "wrong", false},
      {"nobody", "secret", false},
      {"ipOnly", "secret", false},
  };
  for (const auto& c : cases) {
    // Making the hash went through this gate as well, so each case is measured from the current
    // count and not from zero.
    uint64_t before = gate.Arrivals();
    auto u = pol->Login(c.name, c.password, gate);
    EXPECT_EQ(u.has_value(), c.ok) << c.name;
    EXPECT_EQ(gate.Arrivals(), before + 1) << c.name;
    if (u) {
      EXPECT_EQ(u->Name, "ana");
      EXPECT_EQ(u->Role->Name, "operator");
    }
  }
}

}  // namespace
}  // namespace tovanel::policy
