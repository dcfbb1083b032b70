/*
 * Feeds role and user specs to Compile and checks either the policy that comes back or the exact
 * fault text. The fault tests go through one helper that turns a result into a string, so wording,
 * order and line breaks of the whole message are pinned. The success tests look roles and users up
 * in the compiled policy and read their fields. Each test builds its own specs, and the cases
 * share no state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "internal/auth/gate.h"
#include "internal/auth/password.h"
#include "internal/policy/policy.h"
#include "internal/policy/rules_test.h"

namespace tovanel::policy {
namespace {

using rulestest::Allow;
using rulestest::Deny;
using rulestest::Roles;
using Users = std::vector<UserSpec>;

// Sets only name, role and addresses. Login and admin keep their defaults, so with an empty ips
// list the user has no way to be identified until the caller adds a password hash.
UserSpec IPUser(std::string name, std::string role, List ips) {
  UserSpec u;
  u.Name = std::move(name);
  u.Role = std::move(role);
  u.Match.IP = std::move(ips);
  return u;
}

// Gives "" when the specs compile, so a case that expects a fault also fails if Compile accepts
// its input. Several faults arrive in one message, one per line.
std::string Faults(const Roles& roles, const Users& users) {
  auto p = Compile(roles, users);
  if (p) return "";
  return p.error().Message();
}

TEST(Compile, NothingGivesTheBuiltins) {
  auto p = Compile({}, {});
  ASSERT_TRUE(p.has_value());
  auto roles = (*p)->Roles();
  // The lookups by index below need exactly two entries, and they rely on observer coming before
  // operator.
  ASSERT_EQ(roles.size(), 2u);
  EXPECT_EQ(roles[0]->Name, "observer");
  EXPECT_EQ(roles[1]->Name, "operator");
  EXPECT_TRUE((*p)->Users().empty());

  auto op = (*p)->Role("operator");
  ASSERT_EQ(op->Rules.size(), 1u);
  EXPECT_EQ(op->Rules[0].Name, "operator (built-in)");
  EXPECT_TRUE(op->Rules[0].Allow);
  EXPECT_TRUE(op->Rules[0].Ops.Has(Op::kRead) && op->Rules[0].Ops.Has(Op::kSubscribe) &&
              op->Rules[0].Ops.Has(Op::kSet));
  EXPECT_EQ(op->Rules[0].Paths[0].String(), "/**");
  EXPECT_FALSE(op->Rules[0].Clamp);
  EXPECT_TRUE(op->WingEdit);
  EXPECT_TRUE(op->RunMacros);
  EXPECT_TRUE(op->Unrestricted());
  EXPECT_EQ(op->Extends, "");

  auto obs = (*p)->Role("observer");
  EXPECT_EQ(obs->Rules[0].Name, "observer (built-in)");
  EXPECT_TRUE(obs->Rules[0].Ops.Has(Op::kRead) && obs->Rules[0].Ops.Has(Op::kSubscribe));
  EXPECT_FALSE(obs->Rules[0].Ops.Has(Op::kSet));
  EXPECT_FALSE(obs->WingEdit);
  EXPECT_FALSE(obs->RunMacros);
  EXPECT_FALSE(obs->Unrestricted());

  // Every compile builds its own built-ins.
  auto again = Compile({}, {});
  // Compares addresses, not contents. The first policy is still alive here, so its role's address
  // can't have been reused by the second.
  EXPECT_NE((*again)->Role("operator").get(), op.get());
  EXPECT_EQ(builtins().size(), 2u);
}

// The bad macros value and the empty user would each be a fault of their own, yet neither is in
// the expected text: a clash with a built-in name ends the compile first. Both clashes are still
// reported, in name order and not in the order written here.
TEST(Compile, BuiltinNameStopsEverythingElse) {
  Roles roles{{"operator", {}}, {"observer", {}}, {"bad", {.Macros = "walk"}}};
  Users users{UserSpec{}};
  EXPECT_EQ(Faults(roles, users),
            "roles.observer: observer is a built-in role\n"
            "roles.operator: operator is a built-in role");
}

TEST(Compile, RoleFaults) {
  struct Case {
    std::string name;
    Roles roles;
    std::string want;
  };
  // Within one role the checks run macros, own rules, parent, and the first fault ends that role.
  // Other roles are still checked, in name order, and a child repeats its parent's fault behind
  // its own prefix: with p broken and a and z extending it, the fault appears three times. Each
  // member of a cycle likewise reports the cycle as seen from itself.
  const Case cases[] = {
      {"unknown parent", {{"foh", {.Extends = "nobody"}}}, R"(roles.foh.extends: role "nobody" is not defined)"},
      {"two-role cycle",
       {{"a", {.Extends = "b"}}, {"b", {.Extends = "a"}}},
       "roles.a.extends: roles.b.extends: roles.a: extends forms a cycle (a \u2192 b \u2192 a)\n"
       "roles.b.extends: roles.a.extends: roles.b: extends forms a cycle (b \u2192 a \u2192 b)"},
      {"self cycle", {{"x", {.Extends = "x"}}}, "roles.x.extends: roles.x: extends forms a cycle (x \u2192 x)"},
      {"bad macros", {{"foh", {.Macros = "Run"}}}, R"(roles.foh.macros "Run": use run (or leave it out))"},
      {"failing parent is reported for each child",
       {{"a", {.Extends = "p"}}, {"p", {.Macros = "x"}}, {"z", {.Extends = "p"}}},
       "roles.a.extends: roles.p.macros \"x\": use run (or leave it out)\n"
       "roles.p.macros \"x\": use run (or leave it out)\n"
       "roles.z.extends: roles.p.macros \"x\": use run (or leave it out)"},
      {"bad macros is reported before rules",
       {{"foh", {.Macros = "x", .Rules = {RuleSpec{}}}}},
       R"(roles.foh.macros "x": use run (or leave it out))"},
      {"only the first failing rule",
       {{"foh", {.Rules = {Allow({"read"}, {"/**"}), RuleSpec{}, Deny({"nope"}, {"/**"})}}}},
       "roles.foh.rules[1]: needs allow or deny (read, subscribe, set or *)"},
      {"rules fail before the parent is looked at",
       {{"foh", {.Extends = "nobody", .Rules = {Allow({"read"}, {})}}}},
       "roles.foh.rules[0]: paths is required (use /** for everything)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Faults(c.roles, {}), c.want) << c.name;
}

TEST(Compile, RuleFaults) {
  struct Case {
    RuleSpec rule;
    std::string want;  // after "roles.foh.rules[0]: "
  };
  // One rule yields one fault: of read, write and x only write is named. The path texts are those
  // ParseGlob builds: a** contains ** without being exactly that, 5..2 splits into 5 and 2 with
  // the upper end below the lower, and [a runs out before its closing bracket. NaN needs its own
  // check because comparing it with the other bound is false either way. Allowing * includes set,
  // so a clamp is accepted there and its bounds are checked next.
  const Case cases[] = {
      {{.Allow = {"read"}, .Deny = {"set"}, .Paths = {"/**"}}, "use allow or deny, not both"},
      {{.Paths = {"/**"}}, "needs allow or deny (read, subscribe, set or *)"},
      {Allow({"Read"}, {"/**"}), R"(operation "Read" must be read, subscribe, set or *)"},
      {Allow({"read", "write", "x"}, {"/**"}), R"(operation "write" must be read, subscribe, set or *)"},
      {Allow({"read"}, {}), "paths is required (use /** for everything)"},
      {Allow({"read"}, {"/ok", "ch/1"}), R"(path "ch/1" must start with /)"},
      {Allow({"read"}, {"/ch/a**"}), R"(path "/ch/a**": ** must be a whole segment)"},
      {Allow({"read"}, {"/ch/5..2"}), R"(path "/ch/5..2": range "5..2" must be N..M with N <= M)"},
      {Allow({"read"}, {"/ch/[a"}), R"(path "/ch/[a": bad pattern "[a")"},
      {{.Deny = {"set"}, .Paths = {"/**"}, .Clamp = ClampSpec{.Max = 1}}, "clamp only applies to rules that allow set"},
      {{.Allow = {"read"}, .Paths = {"/**"}, .Clamp = ClampSpec{.Max = 1}},
       "clamp only applies to rules that allow set"},
      {{.Allow = {"set"}, .Paths = {"/**"}, .Clamp = ClampSpec{}}, "clamp needs min, max or both"},
      {{.Allow = {"set"}, .Paths = {"/**"}, .Clamp = ClampSpec{.Min = 1, .Max = 0.5}}, "clamp min 1 is above max 0.5"},
      {{.Allow = {"*"}, .Paths = {"/**"}, .Clamp = ClampSpec{.Min = 1e6, .Max = 1e-5}},
       "clamp min 1e+06 is above max 1e-05"},
      {{.Allow = {"set"}, .Paths = {"/**"}, .Clamp = ClampSpec{.Min = std::nan("")}}, "clamp min is not a number"},
      {{.Allow = {"set"}, .Paths = {"/**"}, .Clamp = ClampSpec{.Min = 0, .Max = std::nan("")}},
       "clamp max is not a number"},
  };
  for (const auto& c : cases) {
    // Every case is wrapped as the only rule of role foh, hence the fixed prefix with index 0.
    EXPECT_EQ(Faults({{"foh", {.Rules = {c.rule}}}}, {}), "roles.foh.rules[0]: " + c.want) << c.want;
  }
  // The second rule's fault names its own index.
  EXPECT_EQ(Faults({{"foh", {.Rules = {Allow({"read"}, {"/**"}), Allow({}, {"/**"})}}}}, {}),
            "roles.foh.rules[1]: needs allow or deny (read, subscribe, set or *)");
}

TEST(Compile, Rules) {
  Roles roles{
      {"foh",
       {.Extends = "operator",
        .WingEdit = true,
        .Rules = {Allow({"*"}, {"/ch/**", "/bus/**"}), Deny({"set"}, {"/main/**"}),
                  RuleSpec{.Allow = {"set"}, .Paths = {"/ch/*/fdr"}, .Clamp = ClampSpec{.Max = 0.75}}}}},
      {"same", {.Rules = {Allow({"read"}, {"/**"})}}},
      {"list", {.Rules = {Allow({"read"}, {"/**"})}}},
  };
  auto p = Compile(roles, {});
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  auto foh = (*p)->Role("foh");
  // Three own rules plus the one inherited from operator.
  ASSERT_EQ(foh->Rules.size(), 4u);
  EXPECT_EQ(foh->Rules[0].Name, "roles.foh.rules[0]");
  EXPECT_EQ(foh->Rules[0].Paths.size(), 2u);
  EXPECT_EQ(foh->Rules[1].Name, "roles.foh.rules[1]");
  EXPECT_FALSE(foh->Rules[1].Allow);
  EXPECT_TRUE(foh->Rules[1].Ops.Has(Op::kSet));
  EXPECT_FALSE(foh->Rules[1].Ops.Has(Op::kRead));
  ASSERT_TRUE(foh->Rules[2].Clamp);
  // A bound that was left out stays absent and does not turn into 0.
  EXPECT_FALSE(foh->Rules[2].Clamp->Min);
  EXPECT_EQ(*foh->Rules[2].Clamp->Max, 0.75);
  EXPECT_EQ(foh->Rules[3].Name, "operator (built-in)");  // inherited, after the own rules
  EXPECT_EQ(foh->Extends, "operator");
  EXPECT_TRUE(foh->WingEdit);
  EXPECT_TRUE(foh->RunMacros);
  // The parent is unrestricted, but own rules, here with a deny and a clamp, take that away.
  EXPECT_FALSE(foh->Unrestricted());
}

TEST(Compile, Inheritance) {
  Roles roles{
      {"a", {.Extends = "z"}},  // a parent that sorts after its child
      {"z", {.Extends = "operator", .Macros = ""}},
      {"obs", {.Extends = "observer"}},
      {"mac", {.Macros = "run"}},
      {"child", {.Extends = "mac", .Rules = {Allow({"read"}, {"/**"})}}},
      {"empty", {}},
  };
  auto p = Compile(roles, {});
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  auto a = (*p)->Role("a"), z = (*p)->Role("z");
  EXPECT_TRUE(a->Unrestricted());  // no own rules on an unrestricted parent
  EXPECT_TRUE(a->RunMacros);
  EXPECT_FALSE(a->WingEdit);  // never inherited
  EXPECT_TRUE(z->Unrestricted());
  // The built-in rule passes from operator through z to a and still appears once.
  ASSERT_EQ(a->Rules.size(), 1u);
  EXPECT_EQ(a->Rules[0].Name, "operator (built-in)");
  EXPECT_FALSE((*p)->Role("obs")->Unrestricted());
  EXPECT_TRUE((*p)->Role("child")->RunMacros);
  EXPECT_FALSE((*p)->Role("child")->Unrestricted());
  auto empty = (*p)->Role("empty");
  // A role with neither rules nor parent compiles, and having no rules does not make it
  // unrestricted.
  EXPECT_TRUE(empty->Rules.empty());
  EXPECT_FALSE(empty->Unrestricted());
  EXPECT_EQ((*p)->Role("nobody"), nullptr);
}

TEST(Compile, ScalarAndListFormsCompileAlike) {
  // One list starts from a string literal and the other from a std::string; both must lead to the
  // same set of operations.
  List one = {"read"};
  List many{std::string("read")};
  auto p = Compile({{"x", {.Rules = {Allow(one, {"/ch/**"})}}}, {"y", {.Rules = {Allow(many, List{"/ch/**"})}}}}, {});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ((*p)->Role("x")->Rules[0].Ops, (*p)->Role("y")->Rules[0].Ops);
}

TEST(Compile, UserFaults) {
  auth::MemoryGate gate;
  const std::string hash = *auth::HashPasswordWith("pw", {8192, 1, 1}, gate);
  UserSpec admin = IPUser("adm", "operator", {"10.0.0.1"});
  admin.Admin = true;
  UserSpec badHash = IPUser("h", "operator", {});
  // The fault expected for this hash names only the version, 16 where 19 is wanted, and nothing
  // about the fields after it.
  badHash.Login.PasswordHash = "$argon2id$v=16$m=65536,t=3,p=2$x$y";
  UserSpec loginOnly;
  loginOnly.Name = "lo";
  loginOnly.Role = "observer";
  loginOnly.Login.PasswordHash = hash;
  // Admin is accepted without any address, since a password hash is what it requires.
  loginOnly.Admin = true;

  // Faults name users by position in this list, so inserting or moving an entry changes the
  // expected text below.
  Users users{
      IPUser("", "operator", {"10.0.0.1"}),     // users[0]
      IPUser("", "operator", {"10.0.0.2"}),     // users[1]: no duplicate for empty names
      IPUser("ana", "foh", {"10.0.0.3"}),       // users[2]: unknown role
      IPUser("ana", "observer", {"10.0.0.4"}),  // users[3]: duplicate
      IPUser("bo", "observer", {}),             // users[4]: can't be identified
      admin,                                    // users[5]
      badHash,                                  // users[6]
      IPUser("cy", "observer", {"10.0.0.256", "10.1.2.3/8", "fe80::1%eth0/64", "x"}),  // users[7]
      loginOnly,                                                                       // fine
      IPUser("", "broken", {}),                                                        // users[9]: every check reports
  };
  // This role fails to compile, so it is reported itself and then also counts as not configured
  // for users[9].
  Roles roles{{"broken", {.Macros = "x"}}};
  EXPECT_EQ(Faults(roles, users),
            "roles.broken.macros \"x\": use run (or leave it out)\n"
            "users[0].name is required\n"
            "users[1].name is required\n"
            "users[2].role \"foh\": not a built-in or configured role\n"
            "users[3].name \"ana\": duplicate\n"
            "users[4] needs match.ip (an IP or CIDR), login.password_hash, or both\n"
            "users[5].admin needs login.password_hash\n"
            "users[6].login.password_hash: argon2 version \"v=16\": want v=19\n"
            "users[7].match.ip \"10.0.0.256\": not an IP address: write one such as 192.168.1.20, or a range such as 192.168.1.0/24\n"
            "users[7].match.ip \"fe80::1%eth0/64\": a range names no interface: leave out the % and what follows "
            "it\n"
            "users[7].match.ip \"x\": not an IP address: write one such as 192.168.1.20, or a range such as 192.168.1.0/24\n"
            "users[9].name is required\n"
            "users[9].role \"broken\": not a built-in or configured role\n"
            "users[9] needs match.ip (an IP or CIDR), login.password_hash, or both");
}

TEST(Compile, Users) {
  auth::MemoryGate gate;
  const std::string hash = *auth::HashPasswordWith("pw", {8192, 1, 1}, gate);
  // Three ways to write an address: a single one, a range with host bits set, and an IPv4 address
  // mapped into IPv6.
  UserSpec ana = IPUser("ana", "foh", {"192.168.1.20", "192.168.1.7/24", "::ffff:192.168.1.20"});
  ana.Login.PasswordHash = hash;
  ana.Admin = true;
  auto p = Compile({{"foh", {.Extends = "operator"}}}, {ana, IPUser("bo", "observer", {"fd00::1/64"})});
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  const auto& users = (*p)->Users();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].Name, "ana");
  // The user holds the policy's own role object, not an equal copy.
  EXPECT_EQ(users[0].Role, (*p)->Role("foh"));
  EXPECT_TRUE(users[0].Admin);
  EXPECT_TRUE(users[0].CanLogin());
  // The first and third entries end up as the same range, yet both are kept.
  ASSERT_EQ(users[0].Match.size(), 3u);
  EXPECT_EQ(users[0].Match[0].String(), "192.168.1.20/32");
  EXPECT_EQ(users[0].Match[1].String(), "192.168.1.0/24");
  EXPECT_EQ(users[0].Match[2].String(), "192.168.1.20/32");
  EXPECT_FALSE(users[1].CanLogin());
  EXPECT_EQ(users[1].Match[0].String(), "fd00::/64");
  EXPECT_EQ((*p)->User("bo")->Name, "bo");
  // An unknown user gives an empty optional, where an unknown role gives null.
  EXPECT_FALSE((*p)->User("nobody").has_value());
}

}  // namespace
}  // namespace tovanel::policy
