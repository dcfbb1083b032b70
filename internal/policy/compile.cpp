// Compiling the configuration form of the access policy.

#include <algorithm>
#include <cmath>
#include <set>

#include "internal/base/text.h"
#include "internal/policy/policy.h"

namespace tovanel::policy {

namespace {

// Makes a role with one allow rule over every path: read and subscribe, and with set also writing,
// wing edits and macros. The caller still has to give it the guard and call Finish.
std::shared_ptr<Role> Builtin(std::string name, bool set) {
  auto r = std::make_shared<Role>();
  r->Name = name;
  Rule rule;
  rule.Name = name + " (built-in)";
  rule.Allow = true;
  rule.Ops.Add(Op::kRead);
  rule.Ops.Add(Op::kSubscribe);
  if (set) rule.Ops.Add(Op::kSet);
  rule.Paths.push_back(*ParseGlob("/**"));
  r->Rules.push_back(std::move(rule));
  r->WingEdit = set;
  r->RunMacros = set;
  return r;
}

// Puts arrows between the names for the cycle error: a, b, a reads as "a → b → a".
std::string JoinChain(const std::vector<std::string>& chain) {
  std::string out;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) out += " \u2192 ";
    out += chain[i];
  }
  return out;
}

}  // namespace

// Turns role and user specs into one Policy. It serves a single Run, during which roles resolve
// one another through the policy being filled.
class Compiler {
 public:
  Compiler(const std::map<std::string, RoleSpec>& specs, std::shared_ptr<const GuardSlot> guard)
      : specs_(specs), guard_(std::move(guard)) {}

  // Only the operator is marked unrestricted; its allow-all rule alone would not do that. Finish
  // comes last, once the rules and the guard are in place.
  static std::map<std::string, std::shared_ptr<const Role>> Builtins(const std::shared_ptr<const GuardSlot>& guard) {
    auto op = Builtin("operator", true);
    op->unrestricted_ = true;
    op->guard_ = guard;
    op->Finish();
    auto obs = Builtin("observer", false);
    obs->guard_ = guard;
    obs->Finish();
    return {{"operator", op}, {"observer", obs}};
  }

  // Gathers errors instead of stopping at the first, so one attempt reports as much as it can.
  // Clashes with built-in names return early; role and user errors are then reported together.
  base::Result<std::shared_ptr<const Policy>> Run(const std::vector<UserSpec>& users) {
    auto pol = std::make_shared<Policy>();
    for (auto& [name, role] : Builtins(guard_)) pol->roles_.emplace(name, role);
    policy_ = pol.get();

    std::vector<base::Error> errs;
    for (const auto& [name, def] : specs_) {  // a std::map: byte order
      // Has to come before resolving: Resolve would find the built-in under that name and return
      // it, silently ignoring the configured role.
      if (policy_->roles_.contains(name)) errs.push_back(base::Errorf("roles.{}: {} is a built-in role", name, name));
    }
    if (!errs.empty()) return std::unexpected(base::Join(std::move(errs)));

    for (const auto& [name, def] : specs_) {
      // A role already resolved as another's parent comes straight back from the policy. A failed
      // one isn't kept, so it is reported for itself and again, wrapped, for each role that
      // extends it.
      auto r = Resolve(name, {});
      if (!r) errs.push_back(r.error());
    }

    std::set<std::string, std::less<>> seen;
    for (size_t i = 0; i < users.size(); ++i) {
      const UserSpec& u = users[i];
      std::string where = fmt::format("users[{}]", i);
      User cu;
      cu.Name = u.Name;
      cu.Admin = u.Admin;
      if (u.Name.empty()) {
        errs.push_back(base::Errorf("{}.name is required", where));
      } else if (seen.contains(u.Name)) {
        errs.push_back(base::Errorf("{}.name {}: duplicate", where, base::Quote(u.Name)));
      }
      seen.insert(u.Name);
      // A role that failed to compile isn't in the policy either, so its users get this error as
      // well.
      if (auto it = policy_->roles_.find(u.Role); it != policy_->roles_.end()) {
        cu.Role = it->second;
      } else {
        errs.push_back(base::Errorf("{}.role {}: not a built-in or configured role", where, base::Quote(u.Role)));
      }
      const std::string& hashText = u.Login.PasswordHash;
      if (!hashText.empty()) {
        if (auto h = auth::ParseHash(hashText)) {
          cu.hash_ = std::move(*h);
        } else {
          errs.push_back(base::Errorf("{}.login.password_hash: {}", where, h.error().Message()));
        }
      }
      if (u.Match.IP.empty() && hashText.empty()) {
        errs.push_back(base::Errorf("{} needs match.ip (an IP or CIDR), login.password_hash, or both", where));
      }
      // Matching by IP is not enough for an admin, even though it is for other users.
      if (u.Admin && hashText.empty()) errs.push_back(base::Errorf("{}.admin needs login.password_hash", where));
      for (const auto& entry : u.Match.IP) {
        if (auto p = ParsePrefix(entry)) {
          cu.Match.push_back(*p);
        } else {
          errs.push_back(base::Errorf("{}.match.ip {}: {}", where, base::Quote(entry), p.error().Message()));
        }
      }
      // Added even when it had errors; the check below then drops the whole policy.
      pol->users_.push_back(std::move(cu));
    }

    if (!errs.empty()) return std::unexpected(base::Join(std::move(errs)));
    return std::shared_ptr<const Policy>(std::move(pol));
  }

 private:
  // Resolves the parent first, then stores the finished role in the policy. The chain holds the
  // names being resolved on the way here and is passed by value, so each call extends its own
  // copy.
  base::Result<std::shared_ptr<const Role>> Resolve(const std::string& name, std::vector<std::string> chain) {
    if (auto it = policy_->roles_.find(name); it != policy_->roles_.end()) return it->second;
    auto sit = specs_.find(name);
    if (sit == specs_.end()) return std::unexpected(base::Errorf("role {} is not defined", base::Quote(name)));
    // With a extending b and b extending a, the third call gets a with the chain a, b, and reports
    // "a → b → a". Without this the recursion would not end.
    if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
      chain.push_back(name);
      return std::unexpected(base::Errorf("roles.{}: extends forms a cycle ({})", name, JoinChain(chain)));
    }
    const RoleSpec& def = sit->second;
    auto role = std::make_shared<Role>();
    role->Name = name;
    role->Extends = def.Extends;
    role->WingEdit = def.WingEdit.value_or(false);
    role->guard_ = guard_;
    if (def.Macros == "run") {
      role->RunMacros = true;
    } else if (!def.Macros.empty()) {
      return std::unexpected(
          base::Errorf("roles.{}.macros {}: use run (or leave it out)", name, base::Quote(def.Macros)));
    }
    for (size_t i = 0; i < def.Rules.size(); ++i) {
      auto rule = CompileRule(fmt::format("roles.{}.rules[{}]", name, i), def.Rules[i]);
      if (!rule) return std::unexpected(rule.error());
      role->Rules.push_back(std::move(*rule));
    }
    if (!def.Extends.empty()) {
      chain.push_back(name);
      auto parent = Resolve(def.Extends, std::move(chain));
      if (!parent) return std::unexpected(base::Wrap(parent.error(), fmt::format("roles.{}.extends", name)));
      const Role& p = **parent;
      // Must be worked out before the parent's rules are appended, while Rules still holds only
      // the role's own. One rule of its own, even an allow, ends the unrestricted state.
      role->unrestricted_ = role->Rules.empty() && p.unrestricted_;
      // Rules are walked in order, so the role's own stand ahead of the inherited ones.
      role->Rules.insert(role->Rules.end(), p.Rules.begin(), p.Rules.end());
      // Macros granted by a parent can't be taken away here: leaving the field out still inherits
      // them.
      role->RunMacros = role->RunMacros || p.RunMacros;
    }
    // Finish needs the full list of rules, inherited ones included; from here on the role is
    // shared as const.
    role->Finish();
    std::shared_ptr<const Role> done = role;
    policy_->roles_.emplace(name, done);
    return done;
  }

  // The place in the configuration, such as roles.foh.rules[0], serves both as the rule's name and
  // as the start of its error messages.
  static base::Result<Rule> CompileRule(const std::string& where, const RuleSpec& def) {
    if (!def.Allow.empty() && !def.Deny.empty()) {
      return std::unexpected(base::Errorf("{}: use allow or deny, not both", where));
    }
    if (def.Allow.empty() && def.Deny.empty()) {
      return std::unexpected(base::Errorf("{}: needs allow or deny (read, subscribe, set or *)", where));
    }
    Rule r;
    r.Name = where;
    r.Allow = !def.Allow.empty();
    for (const auto& word : r.Allow ? def.Allow : def.Deny) {
      if (word == "*") {
        r.Ops.Add(Op::kRead);
        r.Ops.Add(Op::kSubscribe);
        r.Ops.Add(Op::kSet);
      } else if (word == "read") {
        r.Ops.Add(Op::kRead);
      } else if (word == "subscribe") {
        r.Ops.Add(Op::kSubscribe);
      } else if (word == "set") {
        r.Ops.Add(Op::kSet);
      } else {
        return std::unexpected(
            base::Errorf("{}: operation {} must be read, subscribe, set or *", where, base::Quote(word)));
      }
    }
    if (def.Paths.empty()) return std::unexpected(base::Errorf("{}: paths is required (use /** for everything)", where));
    for (const auto& text : def.Paths) {
      auto g = ParseGlob(text);
      if (!g) return std::unexpected(base::Errorf("{}: {}", where, g.error().Message()));
      r.Paths.push_back(std::move(*g));
    }
    if (def.Clamp) {
      const ClampSpec& c = *def.Clamp;
      // A rule allowing * passes too, as the star has added set by now.
      if (!r.Allow || !r.Ops.Has(Op::kSet)) {
        return std::unexpected(base::Errorf("{}: clamp only applies to rules that allow set", where));
      }
      if (!c.Min && !c.Max) return std::unexpected(base::Errorf("{}: clamp needs min, max or both", where));
      // A limit that is not a number would let every number through.
      if (c.Min && std::isnan(*c.Min)) return std::unexpected(base::Errorf("{}: clamp min is not a number", where));
      if (c.Max && std::isnan(*c.Max)) return std::unexpected(base::Errorf("{}: clamp max is not a number", where));
      // Comes after the NaN checks, since a comparison with NaN is false and would pass here.
      // Equal limits are accepted: 0.5 and 0.5 compile, 0.5 and 0.2 don't.
      if (c.Min && c.Max && *c.Min > *c.Max) {
        return std::unexpected(base::Errorf("{}: clamp min {} is above max {}", where, base::FormatFloat(*c.Min),
                                            base::FormatFloat(*c.Max)));
      }
      r.Clamp = Clamp{c.Min, c.Max};
    }
    return r;
  }

  // Held by reference, so the caller's map must outlive the compiler.
  const std::map<std::string, RoleSpec>& specs_;
  const std::shared_ptr<const GuardSlot> guard_;
  // Not owning: points at the policy Run is building, and is set before the first Resolve.
  Policy* policy_ = nullptr;
};

base::Result<std::shared_ptr<const Policy>> Compile(const std::map<std::string, RoleSpec>& roles,
                                                    const std::vector<UserSpec>& users,
                                                    std::shared_ptr<const GuardSlot> guard) {
  // The compiler is a temporary that ends with this statement, within the life of the roles it
  // refers to.
  return Compiler(roles, std::move(guard)).Run(users);
}

std::map<std::string, std::shared_ptr<const Role>> builtins() { return Compiler::Builtins(nullptr); }

}  // namespace tovanel::policy
