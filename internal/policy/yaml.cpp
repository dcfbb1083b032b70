/*
 * Describes to the YAML decoder how roles and users are laid out, with one codec for each struct.
 * The codecs nest: a role's rules go through RuleSpecYaml, whose lists go through ListYaml, and a
 * user's match and login have codecs of their own. Each is a function-local static, built on the
 * first call and handed out by reference, so the order in which files are initialized doesn't
 * matter.
 */
#include "internal/policy/yaml.h"

namespace tovanel::policy {

// Written by hand because a list may also be a single plain value, so "allow: read" and "allow:
// [read]" give the same result.
const base::YamlCodec<List>& ListYaml() {
  static const base::YamlCodec<List> codec = base::YamlCustom<List>(
      "policy.List",
      [](const base::YamlNode& n, List& out) -> base::Error {
        switch (n.kind) {
          case base::YamlNode::Kind::kNull:
            // Cleared rather than left alone, so an explicit null also empties a list that held
            // something before.
            out.clear();
            return {};
          case base::YamlNode::Kind::kScalar:
            // Takes the scalar's text without reading it as a number, so 0x10 stays "0x10".
            out = List{n.value};
            return {};
          case base::YamlNode::Kind::kSequence: {
            // Collected aside and moved into out at the end, so an element that fails leaves out
            // as it was.
            List list;
            list.reserve(n.items.size());
            for (size_t i = 0; i < n.items.size(); ++i) {
              std::string s;
              if (base::Error err = base::YamlReadString(*n.items[i], s)) {
                // Adds the position to the error's path: a nested list in first place is reported
                // as allow[0].
                return base::YamlWithin(std::move(err), fmt::format("[{}]", i));
              }
              list.push_back(std::move(s));
            }
            out = std::move(list);
            return {};
          }
          case base::YamlNode::Kind::kMapping:
            break;
        }
        // Reached by a mapping, which has no reading as a list.
        return base::YamlKindError(n, "[]string");
      },
      base::YamlListShape(base::YamlScalarShape("string")));
  return codec;
}

const base::YamlCodec<ClampSpec>& ClampSpecYaml() {
  // Both bounds are optional; one that isn't written stays unset, which differs from a bound of 0.
  static const base::YamlCodec<ClampSpec> codec =
      base::YamlRecord<ClampSpec>("policy.ClampSpec").Field("min", &ClampSpec::Min).Field("max", &ClampSpec::Max);
  return codec;
}

const base::YamlCodec<RuleSpec>& RuleSpecYaml() {
  // The three text lists name ListYaml explicitly, which is what lets them accept a single value.
  static const base::YamlCodec<RuleSpec> codec = base::YamlRecord<RuleSpec>("policy.RuleSpec")
                                                     .Field("allow", &RuleSpec::Allow, ListYaml())
                                                     .Field("deny", &RuleSpec::Deny, ListYaml())
                                                     .Field("paths", &RuleSpec::Paths, ListYaml())
                                                     .Field("clamp", &RuleSpec::Clamp, ClampSpecYaml());
  return codec;
}

const base::YamlCodec<RoleSpec>& RoleSpecYaml() {
  // The codec given for rules describes one rule, and the decoder applies it to each element. An
  // absent wing_edit stays unset, distinct from false.
  static const base::YamlCodec<RoleSpec> codec = base::YamlRecord<RoleSpec>("policy.RoleSpec")
                                                     .Field("extends", &RoleSpec::Extends)
                                                     .Field("wing_edit", &RoleSpec::WingEdit)
                                                     .Field("macros", &RoleSpec::Macros)
                                                     .Field("rules", &RoleSpec::Rules, RuleSpecYaml());
  return codec;
}

const base::YamlCodec<UserMatch>& UserMatchYaml() {
  static const base::YamlCodec<UserMatch> codec =
      base::YamlRecord<UserMatch>("policy.UserMatch").Field("ip", &UserMatch::IP, ListYaml());
  return codec;
}

const base::YamlCodec<UserLogin>& UserLoginYaml() {
  static const base::YamlCodec<UserLogin> codec =
      base::YamlRecord<UserLogin>("policy.UserLogin").Field("password_hash", &UserLogin::PasswordHash);
  return codec;
}

const base::YamlCodec<UserSpec>& UserSpecYaml() {
  static const base::YamlCodec<UserSpec> codec = base::YamlRecord<UserSpec>("policy.UserSpec")
                                                     .Field("name", &UserSpec::Name)
                                                     .Field("role", &UserSpec::Role)
                                                     .Field("match", &UserSpec::Match, UserMatchYaml())
                                                     .Field("login", &UserSpec::Login, UserLoginYaml())
                                                     .Field("admin", &UserSpec::Admin);
  return codec;
}

}  // namespace tovanel::policy
