#pragma once
// Pieces shared by the policy package's tests: roles and rules written
// in short.

#include <map>
#include <string>

#include "internal/policy/policy.h"

namespace tovanel::policy::rulestest {

using Roles = std::map<std::string, RoleSpec>;

inline RuleSpec Allow(List ops, List paths) { return RuleSpec{.Allow = std::move(ops), .Paths = std::move(paths)}; }
inline RuleSpec Deny(List ops, List paths) { return RuleSpec{.Deny = std::move(ops), .Paths = std::move(paths)}; }

}  // namespace tovanel::policy::rulestest
