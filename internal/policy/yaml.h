#pragma once
// The configuration form of the access policy in YAML: the descriptions the
// configuration's strict decoder reads roles and users with.
//
//   base::YamlRecord<Config>("config.Config")
//       .Field("roles", &Config::roles, policy::RoleSpecYaml())   // std::map<std::string, RoleSpec>
//       .Field("users", &Config::users, policy::UserSpecYaml());  // std::vector<UserSpec>

#include "internal/base/yaml.h"
#include "internal/policy/policy.h"

namespace tovanel::policy {

// A scalar (text, number, any plain value) is a list of one element holding
// the scalar's text as written; a sequence is a list of texts; null or
// nothing is an empty list; anything else fails ("allow wants a list, not a
// group of settings").
const base::YamlCodec<List>& ListYaml();

// min, max.
const base::YamlCodec<ClampSpec>& ClampSpecYaml();
// allow, deny, paths, clamp.
const base::YamlCodec<RuleSpec>& RuleSpecYaml();
// extends, wing_edit, macros, rules.
const base::YamlCodec<RoleSpec>& RoleSpecYaml();
// ip.
const base::YamlCodec<UserMatch>& UserMatchYaml();
// password_hash.
const base::YamlCodec<UserLogin>& UserLoginYaml();
// name, role, match (ip), login (password_hash), admin.
const base::YamlCodec<UserSpec>& UserSpecYaml();

}  // namespace tovanel::policy
