/*
 * Decodes YAML texts with the policy codecs and checks the structs or the error messages that
 * result. Doc plays the part of the configuration that holds roles and users, so error paths begin
 * at the top, as in roles.foh.rule. One test carries the decoded values on into Compile, which
 * shows that the two fit together. DecodeYAML returns an error that is true on failure, so
 * ASSERT_FALSE means the text was read.
 */
#include "internal/policy/yaml.h"

#include <gtest/gtest.h>

namespace tovanel::policy {
namespace {

struct Doc {
  std::map<std::string, RoleSpec> roles;
  std::vector<UserSpec> users;
};

const base::YamlCodec<Doc>& DocYaml() {
  static const base::YamlCodec<Doc> codec = base::YamlRecord<Doc>("config.Config")
                                                .Field("roles", &Doc::roles, RoleSpecYaml())
                                                .Field("users", &Doc::users, UserSpecYaml());
  return codec;
}

TEST(PolicyYaml, ReadsAndCompiles) {
  // Mixes the flow and block styles, and single values with lists, so that each way of writing a
  // field is met in one document.
  const char* text = R"(
roles:
  foh:
    extends: operator
    wing_edit: true
    macros: run
    rules:
      - allow: read
        paths: /ch/**
      - deny: [set, subscribe]
        paths: [/main/**, "/mtx/**"]
      - allow: set
        paths: /ch/*/fdr
        clamp: {max: 0.75}
      - allow: set
        paths: /bus/*/fdr
        clamp:
          min: -10
          max: 1e6
  quiet:
users:
  - name: ana
    role: foh
    match: {ip: 10.0.0.5}
  - name: bo
    role: observer
    match:
      ip: [10.0.0.0/8, "fd00::/64"]
    login:
      password_hash: ""
    admin: false
)";
  Doc doc;
  ASSERT_FALSE(base::DecodeYAML(text, DocYaml(), doc));
  // Has to come before the lookups below: operator[] on a map would quietly add a missing role.
  ASSERT_EQ(doc.roles.size(), 2u);
  const RoleSpec& foh = doc.roles["foh"];
  EXPECT_EQ(foh.Extends, "operator");
  EXPECT_EQ(foh.WingEdit, std::optional<bool>(true));
  EXPECT_EQ(foh.Macros, "run");
  ASSERT_EQ(foh.Rules.size(), 4u);
  EXPECT_EQ(foh.Rules[0].Allow, (List{"read"}));
  EXPECT_EQ(foh.Rules[0].Paths, (List{"/ch/**"}));
  EXPECT_EQ(foh.Rules[1].Deny, (List{"set", "subscribe"}));
  EXPECT_EQ(foh.Rules[1].Paths, (List{"/main/**", "/mtx/**"}));
  ASSERT_TRUE(foh.Rules[2].Clamp);
  // With max alone written, min must stay unset rather than become 0.
  EXPECT_FALSE(foh.Rules[2].Clamp->Min);
  EXPECT_EQ(foh.Rules[2].Clamp->Max, 0.75);
  EXPECT_EQ(foh.Rules[3].Clamp->Min, -10);
  EXPECT_EQ(foh.Rules[3].Clamp->Max, 1e6);
  // quiet has no body, so it reads as a role with nothing set.
  EXPECT_FALSE(doc.roles["quiet"].WingEdit.has_value());
  ASSERT_EQ(doc.users.size(), 2u);
  EXPECT_EQ(doc.users[0].Match.IP, (List{"10.0.0.5"}));
  EXPECT_EQ(doc.users[1].Match.IP, (List{"10.0.0.0/8", "fd00::/64"}));

  auto pol = Compile(doc.roles, doc.users);
  ASSERT_TRUE(pol.has_value()) << pol.error().Message();
  // The compiled role holds five rules where the YAML wrote four; foh extends operator.
  EXPECT_EQ((*pol)->Role("foh")->Rules.size(), 5u);
  EXPECT_EQ((*pol)->Identify(*base::Endpoint::FromAddress("10.0.0.5", 1))->Name, "ana");
}

TEST(PolicyYaml, Lists) {
  struct Case {
    std::string yaml;
    List want;
    std::string err;  // part of the error, when it fails
  };
  // An empty err marks a row that must decode; in the rows that fail, want isn't looked at.
  const Case cases[] = {
      {"allow: read", {"read"}, ""},
      {"allow: [read]", {"read"}, ""},
      {"allow: 5", {"5"}, ""},
      {"allow: 0x10", {"0x10"}, ""},  // the scalar's text as written
      {"allow: true", {"true"}, ""},
      {"allow: '*'", {"*"}, ""},
      {"allow:", {}, ""},
      {"allow: ~", {}, ""},
      {"allow: []", {}, ""},
      {"allow: [read, 1]", {"read", "1"}, ""},
      {"allow: {a: b}", {}, "allow wants a list, not a group of settings"},
      {"allow: [[read]]", {}, "allow[0] wants a text, not a list"},
  };
  for (const auto& c : cases) {
    // A fresh rule for each row, so an empty list can't be mistaken for one left from the row
    // before.
    RuleSpec r;
    base::Error err = base::DecodeYAML(c.yaml, RuleSpecYaml(), r);
    if (c.err.empty()) {
      ASSERT_FALSE(err) << c.yaml << ": " << err.Message();
      EXPECT_EQ(r.Allow, c.want) << c.yaml;
    } else {
      ASSERT_TRUE(err) << c.yaml;
      // Looks for the wording anywhere in the message, so the line number in front of it doesn't
      // matter here.
      EXPECT_NE(err.Message().find(c.err), std::string::npos) << err.Message();
    }
  }
}

TEST(PolicyYaml, UnknownKeysAreRefused) {
  struct Case {
    std::string yaml, err;
  };
  // These rows give the whole message: the line, the full path and, for a near miss such as mx for
  // max, a suggestion. password and nick get no suggestion.
  const Case cases[] = {
      {"roles:\n  foh:\n    rule: []\n", "yaml: line 3: roles.foh.rule is not a key Tovanel knows: did you mean rules?"},
      {"roles:\n  foh:\n    rules:\n      - allow: read\n        path: /x\n",
       "yaml: line 5: roles.foh.rules[0].path is not a key Tovanel knows: did you mean paths?"},
      {"roles:\n  foh:\n    rules:\n      - allow: set\n        paths: /x\n        clamp: {mx: 1}\n",
       "yaml: line 6: roles.foh.rules[0].clamp.mx is not a key Tovanel knows: did you mean max?"},
      {"users:\n  - name: a\n    match: {ips: 1.2.3.4}\n", "yaml: line 3: users[0].match.ips is not a key Tovanel knows: did you mean ip?"},
      {"users:\n  - name: a\n    login: {password: x}\n",
       "yaml: line 3: users[0].login.password is not a key Tovanel knows"},
      {"users:\n  - name: a\n    nick: b\n", "yaml: line 3: users[0].nick is not a key Tovanel knows"},
  };
  for (const auto& c : cases) {
    Doc doc;
    base::Error err = base::DecodeYAML(c.yaml, DocYaml(), doc);
    ASSERT_TRUE(err) << c.yaml;
    EXPECT_EQ(err.Message(), c.err);
  }
}

}  // namespace
}  // namespace tovanel::policy
